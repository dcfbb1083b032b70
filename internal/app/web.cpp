#include "internal/app/web.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/plan.h"
#include "internal/admin/telemetry.h"
#include "internal/alerts/alerts.h"
#include "internal/alerts/web/web.h"
#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/app/startup.h"
#include "internal/app/streamdeck.h"
#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/web/changes.h"
#include "internal/assistant/web/web.h"
#include "internal/band/web/web.h"
#include "internal/buttons/web/web.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/web.h"
#include "internal/console/backups.h"
#include "internal/console/web/web.h"
#include "internal/cues/web/web.h"
#include "internal/eventplan/check.h"
#include "internal/eventplan/web/web.h"
#include "internal/feedback/web/ringout.h"
#include "internal/feedback/web/web.h"
#include "internal/festival/festival.h"
#include "internal/festival/web/web.h"
#include "internal/golive/run.h"
#include "internal/golive/smlink/web/web.h"
#include "internal/golive/web/web.h"
#include "internal/guides/web/web.h"
#include "internal/handoff/stage/taps.h"
#include "internal/handoff/web/web.h"
#include "internal/locks/web/web.h"
#include "internal/mac/mac.h"
#include "internal/mac/web/web.h"
#include "internal/macros/macros.h"
#include "internal/macros/web/show.h"
#include "internal/macros/web/web.h"
#include "internal/monitor/web/web.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/phones/web/web.h"
#include "internal/planning/web/web.h"
#include "internal/planshare/web/web.h"
#include "internal/policy/web/web.h"
#include "internal/releases/web/web.h"
#include "internal/serviceplan/web/web.h"
#include "internal/settings/current.h"
#include "internal/settings/edition.h"
#include "internal/settings/settings.h"
#include "internal/settings/web/web.h"
#include "internal/sourcetypes/web/web.h"
#include "internal/stage/bandboxes/web/web.h"
#include "internal/stage/consoles.h"
#include "internal/stage/devices/web/web.h"
#include "internal/stage/floor/web/plotprint.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/mixes/web/web.h"
#include "internal/stage/monitors/web/web.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/power/web/web.h"
#include "internal/stage/rebalance/web/web.h"
#include "internal/stage/rooms/web/web.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/mics.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/tuner/web/web.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/views/web/web.h"
#include "internal/state/refresher.h"
#include "internal/state/web/web.h"
#include "internal/telemetry/web/web.h"
#include "internal/theater/live.h"
#include "internal/theater/web/web.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/web/web.h"
#include "internal/virtualwing/question.h"
#include "internal/virtualwing/web/web.h"

namespace tovanel::app {

void Web::UseCloud(const std::shared_ptr<const cloud::ClientView>& link) const {
  Links->Cloud = link;
  Phones->Cloud = link;
  Cloud->Cloud = link;
  Updates->Bearer = nullptr;
  if (link) Updates->Bearer = [link](std::stop_token stop) { return link->Bearer(std::move(stop)); };
}

Web NewWeb(const config::Config& cfg, const std::string& data_dir, std::shared_ptr<base::Logger> log,
           std::function<void()> restart, std::shared_ptr<const proxyenv::Proxies> proxies) {
  Web w;
  w.Proxies = std::move(proxies);
  w.LoginTries = std::make_shared<admin::kit::Tries>();
  w.PairingTries = std::make_shared<admin::kit::Tries>();
  w.HandoffTries = std::make_shared<admin::kit::Tries>();
  w.Settings = std::make_shared<settings::Current>(settings::Choices{
      .Edition = cfg.UI.Edition, .Units = cfg.UI.Units, .PowerRegion = cfg.UI.PowerRegion, .RoomQR = cfg.UI.RoomQR});
  if (!cfg.Path().empty()) {
    auto store = std::make_shared<settings::Store>();
    store->Path = cfg.Path();
    // A save is tried on this computer as the restart will find it: the
    // places this run listens on count as free, as the restart lets go of
    // them first.
    store->Here = [held = config::Places(cfg)](const config::Config& next) { return config::TryPlaces(next, held); };
    w.Settings->Store = store;
  }
  w.Settings->Restart = std::move(restart);
  w.Settings->Log = log;
  w.Alerts = std::make_shared<alerts::Box>();
  w.Links = std::make_shared<phones::PhoneLinks>();
  w.Links->Listen = cfg.Admin.Listen;
  w.Links->CrewNoun = [s = w.Settings] { return s->CurrentCrew().HandedTo; };
  w.Links->Proxies = w.Proxies;
  w.Links->Log = log;
  w.Phones = std::make_shared<phones::Phones>();
  w.Phones->Tries = w.PairingTries;
  w.Phones->Log = log;
  w.Mac = std::make_shared<mac::MacLink>();
  const char* app_key = std::getenv("TOVANEL_APP_KEY");
  w.Mac->AppKey = app_key != nullptr ? app_key : "";
  w.Mac->File = (std::filesystem::path(data_dir) / "mac.json").string();
  w.Mac->Edition = [s = w.Settings] { return s->CurrentEdition(); };
  w.Mac->PhoneReach = [l = w.Links] { return l->PhoneReach(); };
  w.Cloud = std::make_shared<admin::CloudLinks>();
  w.PlanWrites = std::make_shared<admin::PlanWrites>();
  w.Updates = std::make_shared<updates::holds::Updater>();
  w.Updates->LastPlanningWrite = [writes = w.PlanWrites] { return writes->Last(); };
  w.Telemetry = std::make_shared<admin::Telemetry>();
  w.Telemetry->Settings = w.Settings;
  w.Banners = std::make_shared<admin::kit::Banners>();
  w.Theater = std::make_shared<theater::ShowStores>();
  w.LargeBodies = std::make_shared<admin::kit::LargeBodyGate>();
  return w;
}

std::shared_ptr<admin::kit::ConsoleWatch> ConsoleWatchOf(const Core& core, std::shared_ptr<base::Logger> log,
                                                    bool records) {
  auto w = std::make_shared<admin::kit::ConsoleWatch>();
  w->Monitor = core.Monitor;
  w->State = core.Cache;
  w->Log = std::move(log);
  if (!records || !core.Stage || !core.Stage->Consoles) return w;
  w->RememberConsole = [records = core.Stage->Consoles](const admin::kit::KnownConsole& c) {
    return records->Remember(c.Identity, c.Host, c.Name, c.Model, c.Hardware);
  };
  w->LastKnownConsole = [records = core.Stage->Consoles](std::string_view host) -> std::optional<admin::kit::KnownConsole> {
    auto [rec, ok] = records->LastKnown(host);
    if (!ok) return std::nullopt;
    return admin::kit::KnownConsole{.Identity = rec.Identity,
                               .Host = rec.Host,
                               .Name = rec.Name,
                               .Model = rec.Model,
                               .Hardware = rec.Hardware,
                               .LastSeen = rec.LastSeen};
  };
  return w;
}

changeover::Cues WalkInCuesOf(std::shared_ptr<macros::Manager> macros) {
  return changeover::Cues{
      .Has = [m = macros](std::string_view ref) { return m->Find(ref).second; },
      .Run = [m = macros](const assistant::Context& ctx, std::string_view ref) -> base::Result<changeover::Played> {
        const std::string id = m->Find(ref).first;
        auto ran = m->Run(ctx, id, {.SkipChanged = false, .Confirmed = true});
        if (!ran) return std::unexpected(ran.error());
        return changeover::Played{.Entry = ran->Entry ? ran->Entry->ID : 0, .Unsure = std::move(ran->Unsure)};
      }};
}

namespace {

// Show mode is the stage's rack lock: settings wait for it like the band.
// Unset without a stage.
std::function<bool()> RackLockOf(const Core& core) {
  if (!core.Stage) return nullptr;
  return [stage = core.Stage] { return stage->RackLocked && stage->RackLocked(); };
}

// The console's full read again, when the core has a refresher.
std::function<bool()> RefreshOf(const Core& core) {
  if (!core.Refresher) return nullptr;
  return [r = core.Refresher] { return r->Refresh(); };
}

// What the stage pages and the handoff pages use of the web side.
StageWeb StageWebOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  StageWeb out;
  out.Log = c.Log;
  out.Settings = web.Settings;
  out.RackLocked = RackLockOf(core);
  out.Links = web.Links;
  out.Phones = web.Phones;
  out.Console = c.Watch;
  out.Alerts = web.Alerts;
  out.HandoffTries = web.HandoffTries;
  out.Mac = web.Mac;
  out.Banners = web.Banners;
  out.LargeBodies = web.LargeBodies;
  out.Handoffs = web.Cloud->Handoffs;
  out.Services = core.ServicePlans;
  out.Contacts = core.Contacts;
  out.State = core.Cache;
  out.Monitor = core.Monitor;
  out.RefreshState = RefreshOf(core);
  return out;
}

// The cue list as the cue editor names its macros.
std::optional<cues::web::CueMacros> CueMacrosOf(const Core& core) {
  if (!core.Macros) return std::nullopt;
  return cues::web::CueMacros{.List = [m = core.Macros] {
                                std::vector<cues::web::MacroBrief> out;
                                for (const macros::View& v : m->Status().Macros) out.push_back({.ID = v.ID, .Name = v.Name});
                                return out;
                              },
                              .Name = [m = core.Macros](std::string_view id) { return m->Name(id); }};
}

// The festival mics over the server's line-up, with the run's handoff links:
// one for the routes and a stage link's phone, so that both take its one
// announcement lock.
std::shared_ptr<festival::Festival> FestivalOf(const Web& web, const Core& core,
                                               std::shared_ptr<changeover::Store> lineup) {
  return std::make_shared<festival::Festival>(festival::Festival::Parts{
      .Stage = core.Stage, .Lineup = std::move(lineup), .Handoffs = web.Cloud ? web.Cloud->Handoffs : nullptr});
}

// The venue nights' changeover, line-up and house over the server's line-up:
// the server's one night, its steps on the console through the web room's
// adapter.
std::shared_ptr<const changeover::Night> NightOf(const Web& web, const Core& core,
                                                 std::shared_ptr<changeover::Store> lineup,
                                                 std::shared_ptr<base::Logger> log) {
  changeover::ConsoleParts console{.Stage = core.Stage, .Backups = core.Backups, .State = core.Cache, .Log = log};
  changeover::Night::Parts c{.Stage = core.Stage,
                             .Backups = core.Backups,
                             .Lineup = std::move(lineup),
                             .Handoffs = web.Cloud ? web.Cloud->Handoffs : nullptr,
                             .LinkBase = [links = web.Links](std::string_view hint) -> base::Result<std::string> {
                               if (!links) return std::unexpected(base::NewError("phones can't reach this engine"));
                               return links->LinkBase(hint);
                             },
                             .RefreshState = RefreshOf(core),
                             .Log = std::move(log)};
  if (core.Macros) console.Macros = WalkInCuesOf(core.Macros);
  if (core.StagePages) {
    c.Home = {.BandFor = core.StagePages->BandFor, .Config = web.Settings->Store, .BandsDir = core.StagePages->BandsDir};
    c.Cloud = core.StagePages->Cloud;
  }
  console.Home = c.Home;
  c.Console = changeover::ConsoleOf(std::move(console));
  return std::make_shared<const changeover::Night>(std::move(c));
}

// The cue list as a phone's GO and Back reach it: GO runs as the person the
// show was handed to, and a loud cue is left to the band.
std::optional<handoff::web::HandoffCues> HandoffCuesOf(const Core& core) {
  if (!core.Macros) return std::nullopt;
  const std::shared_ptr<macros::Manager>& m = core.Macros;
  return handoff::web::HandoffCues{
      .Now = [m] {
        const macros::Status st = m->Status();
        handoff::web::HandoffCues::Status out{.Next = static_cast<int>(st.Next), .Playing = st.Playing.has_value()};
        for (const macros::View& v : st.Macros) out.Names.push_back(v.Name);
        return out;
      },
      .Go = [m](std::stop_token stop, std::string_view who) -> base::Result<std::string> {
        auto went = m->Go(assistant::Context(std::move(stop)), {.Actor = std::string(who)});
        if (!went) {
          const base::Error& err = went.error();
          if (base::Is(err, macros::ErrLoud)) {
            return std::unexpected(base::WrapMessage(err.Message(), handoff::web::ErrLoudCue));
          }
          return std::unexpected(err);
        }
        // Ran: what the console or the disk left unsure goes beside its name.
        if (went->Run.Unsure) return m->Name(went->ID) + " (" + went->Run.Unsure->Message() + ")";
        return m->Name(went->ID);
      },
      .Back = [m] { return m->Back(); },
      .FinishPlaying = [m] { m->Finish(); }};
}

// The connected console's record key, as the stage features' routes read it.
std::function<std::optional<std::string>()> ConsoleKeyOf(
    std::function<std::optional<ConnectedConsole>()> console) {
  if (!console) return nullptr;
  return [console = std::move(console)]() -> std::optional<std::string> {
    auto c = console();
    return c ? std::optional(c->Identity) : std::nullopt;
  };
}

// What the console tools use of the web side and the running configuration.
console::web::Context ConsoleToolsOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  console::web::Context out{.Backups = core.Backups, .Stage = core.Stage, .clock = nullptr};
  out.Host = c.Config->Console.Host;
  for (const config::Listener& l : c.Config->Listeners) out.Listeners.push_back({l.Name, l.Address, l.VirtualName});
  out.Log = c.Log;
  out.Settings = web.Settings;
  out.RackLocked = RackLockOf(core);
  out.Console = c.Watch;
  out.Monitor = core.Monitor;
  out.State = core.Cache;
  out.RefreshState = RefreshOf(core);
  return out;
}

// What a saved setup may name as its band: the file in use and those the
// band chooser offers.
std::function<std::vector<std::pair<std::string, std::string>>()> BandFilesOf(const Core& core,
                                                                              const StageWeb& stage_web) {
  if (!core.Stage || !core.StagePages) return nullptr;
  return [stage = core.Stage, pages = core.StagePages, web = stage_web] {
    std::vector<std::pair<std::string, std::string>> out;
    if (std::string now = stage->File(); !now.empty()) out.emplace_back(std::move(now), "");
    // Every file the chooser lists, those that don't load with their problem.
    for (stage::roster::Candidate& c : stage::roster::BandFiles(*stage, BandRoots(*pages, web, *stage))) {
      out.emplace_back(std::move(c.Path), std::move(c.Error));
    }
    return out;
  };
}

std::function<base::Result<std::string>(const std::string&)> BackupNameOf(const Core& core) {
  if (!core.Backups) return nullptr;
  return [backups = core.Backups](const std::string& id) -> base::Result<std::string> {
    auto info = backups->Info(id);
    if (!info) return std::unexpected(info.error());
    return info->Name;
  };
}

}  // namespace

// The ring-out routes' view of the band and the room: its singers' mics,
// a musician's monitor matrix and the floorplan when it has a picture.
feedback::web::RingOutContext RingOutOf(const Core& core, std::shared_ptr<feedback::web::RingOutSlot> slot,
                                        std::shared_ptr<base::Logger> log) {
  feedback::web::RingOutContext c{.Guard = feedback::web::Of(core.Feedback), .Stage = core.Stage, .Slot = std::move(slot),
                                  .Log = std::move(log)};
  if (!core.Stage) return c;
  std::weak_ptr<stage::Service> weak = core.Stage;
  c.VocalMics = [weak] {
    auto svc = weak.lock();
    return svc ? stage::roster::VocalMics(*svc) : std::vector<feedback::Channel>{};
  };
  c.VocalMicsOffConsole = [weak] {
    auto svc = weak.lock();
    return svc ? stage::roster::VocalMicsOffConsole(*svc) : 0;
  };
  c.PlayerMix = [weak](const std::string& who) -> std::optional<std::pair<std::string, std::string>> {
    auto svc = weak.lock();
    if (!svc) return std::nullopt;
    auto mix = stage::roster::PlayerMix(*svc, who);
    if (!mix) return std::nullopt;
    return std::pair{mix->Path, mix->Type};
  };
  c.Floorplan = [weak]() -> std::optional<base::Json> {
    auto svc = weak.lock();
    if (!svc || !svc->Venues) return std::nullopt;
    auto [view, cables, err] = stage::views::floorplanViews(*svc, false);
    if (err || !view.contains("floorplan")) return std::nullopt;
    const base::Json& fp = view["floorplan"];
    if (fp.value("image", std::string()).empty()) return std::nullopt;
    base::Json places = base::Json::object();
    const std::string band = view.value("band", std::string());
    if (fp.contains("places") && fp["places"].contains(band)) {
      for (const auto& [who, at] : fp["places"][band].items()) places[who] = {{"x", at.value("x", 0.0)}, {"y", at.value("y", 0.0)}};
    }
    return base::Json{{"width", fp.value("width", int64_t{0})},
                      {"height", fp.value("height", int64_t{0})},
                      {"places", std::move(places)},
                      {"venue", view.contains("venue") ? view["venue"] : base::Json(nullptr)}};
  };
  return c;
}

namespace {

// What a stage room's context is made from: the server, this console's
// core and the web side the rooms share.
struct RoomWiring {
  const Web& web;
  const WebConsole& c;
  const Core& core;
  const StageWeb& side;
};

stage::patch::web::Context PatchOf(const RoomWiring& w) {
  const Core& core = w.core;
  return {.Stage = core.Stage,
          .Log = w.c.Log,
          .ConsoleReach = [watch = w.c.Watch] { return watch ? base::Json(watch->ConsoleReach()) : base::Json::object(); },
          .MacNow = [mac = w.web.Mac] { return mac->MacNow(); },
          .MacHouse = core.StagePages->MacHouse,
          .FeedbackListening = core.StagePages->FeedbackListening,
          .Edition = [s = w.web.Settings] { return s->CurrentEdition(); },
          .Place = NewPlaceOf(core.StagePages, w.side),
          .LargeBodies = w.side.LargeBodies};
}

stage::bandboxes::web::Context BandBoxesOf(const RoomWiring& w) {
  return {.Stage = w.core.Stage,
          .Log = w.c.Log,
          .Edition = [s = w.web.Settings] { return s->CurrentEdition(); },
          .PlotWords = [s = w.web.Settings] { return s->CurrentPlotWords(); }};
}

stage::views::web::Context ViewsOf(const RoomWiring& w) {
  const Core& core = w.core;
  return {.Stage = core.Stage,
          .Log = w.c.Log,
          .Phones = w.web.Phones,
          .Clock = core.StagePages->clock,
          .LiveWhy = core.StagePages->LiveWhy,
          .Edition = [s = w.web.Settings] { return s->CurrentEdition(); },
          .PlotWords = [s = w.web.Settings] { return s->CurrentPlotWords(); },
          // Asked on every call: a macro manager may come after the pages.
          // The core outlives the server.
          .Macros = [cp = &core] { return cp->Macros; },
          .MacNow = [mac = w.web.Mac] { return mac->MacNow(); },
          .SetMacHouse = [mac = w.web.Mac](bool on) { return mac->SetMacHouse(on); },
          .Console = w.side.Console,
          .Banners = w.side.Banners,
          .Alerts = w.side.Alerts,
          .Handoffs = w.side.Handoffs,
          .Services = w.side.Services,
          .Links = w.side.Links};
}

stage::monitors::web::Context MonitorsOf(const RoomWiring& w) {
  return {.Stage = w.core.Stage,
          .Log = w.c.Log,
          .LiveWhy = w.core.StagePages->LiveWhy,
          .Handoffs = w.side.Handoffs,
          .Links = w.side.Links,
          .Texter = w.core.StagePages->Texter};
}

stage::rooms::web::Context RoomsOf(const RoomWiring& w) {
  return {.Stage = w.core.Stage,
          .Log = w.c.Log,
          .Settings = w.side.Settings,
          .RackLocked = w.side.RackLocked,
          .Place = NewPlaceOf(w.core.StagePages, w.side)};
}

stage::roster::web::Context RosterOf(const RoomWiring& w) {
  const Core& core = w.core;
  return {.Stage = core.Stage,
          .Log = w.c.Log,
          .Services = core.ServicePlans,
          .BandFor = core.StagePages->BandFor,
          .BandsDir = core.StagePages->BandsDir,
          .Config = [s = w.web.Settings] { return s->Store; },
          .Monitor = core.Monitor,
          .Console = ConsoleKeyOf(core.StagePages->Console),
          .RefreshState = w.side.RefreshState,
          .clock = core.StagePages->clock,
          .Texter = core.StagePages->Texter,
          .Links = w.side.Links,
          .Library = core.StagePages->Library,
          .LibraryDown = core.StagePages->LibraryDown};
}

band::web::Context BandOf(const RoomWiring& w) {
  const Core& core = w.core;
  return {.Stage = core.Stage,
          .Log = w.c.Log,
          .State = w.side.State,
          .Console = ConsoleKeyOf(core.StagePages->Console),
          .Cloud = core.StagePages->Cloud,
          .BandShares = core.StagePages->BandShares,
          .clock = core.StagePages->clock};
}

stage::power::web::Context PowerOf(const RoomWiring& w) {
  return {.Stage = w.core.Stage,
          .Log = w.c.Log,
          .Edition = [s = w.web.Settings] { return s->CurrentEdition(); },
          .Region = [s = w.web.Settings] { return s->CurrentPowerRegion(); },
          .SetRegion = [s = w.web.Settings](const std::string& id) {
            if (s->Store) {
              if (auto err = settings::PatchUI(*s->Store, "power_region", id)) return err;
            }
            s->SetPowerRegion(id);
            return base::Error();
          }};
}

// The stage pages over the core's stage service, one line per room.
std::vector<admin::kit::RouteGroup> StageRooms(const RoomWiring& w) {
  const Core& core = w.core;
  const std::shared_ptr<base::Logger>& log = w.c.Log;
  const auto& pages = core.StagePages;
  return {
      stage::floor::web::Register(FloorLibOf(*pages, w.side)),
      stage::tuner::web::Register({.Stage = core.Stage, .Tuner = pages->Tuner, .Log = log}),
      stage::patch::web::Register(PatchOf(w)),
      stage::bandboxes::web::Register(BandBoxesOf(w)),
      stage::views::web::Register(ViewsOf(w)),
      stage::mixes::web::Register({.Stage = core.Stage, .Log = log}),
      stage::monitors::web::Register(MonitorsOf(w)),
      stage::devices::web::Register({.Stage = core.Stage, .Log = log, .LiveWhy = pages->LiveWhy}),
      stage::routing::web::Register({.Stage = core.Stage, .Log = log}),
      stage::rooms::web::Register(RoomsOf(w)),
      stage::rebalance::web::Register({.Stage = core.Stage, .Log = log}),
      stage::soundcheck::web::Register({.Stage = core.Stage, .Log = log, .LiveWhy = pages->LiveWhy}),
      sourcetypes::web::Register({.Stage = core.Stage, .Log = log}),
      guides::web::Register({.Stage = core.Stage}),
      stage::roster::web::Register(RosterOf(w)),
      band::web::Register(BandOf(w)),
      stage::power::web::Register(PowerOf(w)),
  };
}

serviceplan::web::Context ServicePlansOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  return {.Stage = core.Stage,
          .Services = core.ServicePlans,
          .Contacts = core.Contacts,
          .Phones = web.Phones,
          .Links = web.Links,
          .Texter = core.StagePages ? core.StagePages->Texter : nullptr,
          .Reader = c.RundownReader,
          .Log = c.Log};
}

// The events edition over this console's events store, with the server's
// one Mic Check session and one live lock: its pages and any trigger share
// it.
std::shared_ptr<const eventplan::Service> EventsOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  eventplan::Service::Parts parts{.Stage = core.Stage,
                                  .Events = core.Events,
                                  .Log = c.Log,
                                  .FinishPlaying = core.FinishPlaying,
                                  .Check = std::make_shared<eventplan::MicCheck>(),
                                  .Guard = core.Feedback};
  if (core.StagePages) {
    parts.Home = {
        .BandFor = core.StagePages->BandFor, .Config = web.Settings->Store, .BandsDir = core.StagePages->BandsDir};
  }
  return std::make_shared<const eventplan::Service>(std::move(parts));
}

cues::web::Context CuesOf(const WebConsole& c) {
  const Core& core = *c.Console;
  return {.Stage = core.Stage,
          .Services = core.ServicePlans,
          .Macros = CueMacrosOf(core),
          .Backups = core.Backups != nullptr,
          .Reader = c.RundownReader,
          .Log = c.Log};
}

// The real console is the starting configuration's, also on a virtual one.
// Who a restart of the engine cuts off now: the live server's phones, the
// hand-offs and the mains, whichever server asks.
std::function<admin::kit::CutOff()> CutOffOf(const Web& web) {
  return [phones = web.Phones] { return phones ? phones->CutOffNow() : admin::kit::CutOff{}; };
}

virtualwing::web::Context VirtualOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  std::function<std::optional<virtualwing::Answer>()> asked;
  if (c.Startup) asked = [s = c.Startup] { return s->AskedAnswer(); };
  return {.Virtual = web.Banners->Virtual,
          .Stage = core.Stage,
          .Asked = std::move(asked),
          .RealHost = c.Starting->Console.Host,
          .Monitor = core.Monitor,
          .CutOffNow = CutOffOf(web),
          .Log = c.Log};
}

// The handoff pages' context: the server's web side and the core's
// services, with the festival's seams where the server has a line-up. The
// handoff pages, the stage manager's Go link and the theater's links each
// take one, so each checks its phone as the others do.
handoff::web::Context HandoffsOf(const RoomWiring& w, const std::shared_ptr<festival::Festival>& mics) {
  const Core& core = w.core;
  handoff::web::Context c;
  static_cast<admin::kit::WebSide&>(c) = w.side;
  c.Stage = core.Stage;
  c.Taps = std::make_shared<handoff::stage::Taps>(core.Stage);
  // The switch as the Rooms page last set it.
  c.RoomQR = [settings = w.web.Settings] { return settings->RoomQROn(); };
  c.Rooms = handoff::stage::HandoffRoomsOf(core.Stage);
  c.Cues = HandoffCuesOf(core);
  c.Texter = core.StagePages ? core.StagePages->Texter : nullptr;
  // Asked on every handoff: a macro manager may come after the pages. The
  // core outlives the server.
  // A switch that wasn't kept leaves the rack as it was, asked rather than
  // guessed: it may have been locked already.
  c.LockRack = [cp = &core](bool on) -> handoff::web::RackLock {
    if (!cp->LockRack || !cp->Stage || !cp->Stage->RackLocked) return {};
    base::Error err = cp->LockRack(on);
    return {.Locked = cp->Stage->RackLocked(), .Error = err};
  };
  c.CanLockRack = [cp = &core] { return cp->LockRack && cp->Stage && cp->Stage->RackLocked; };
  // A stage link's phone announces on the festival mics and marks the act on stage.
  if (mics) festival::web::HandoffSeams(c, mics);
  return c;
}

// Go Live's routes, with the stage manager's Go link where go_links are
// given, over the core's one run, which its pages, the link and the
// outside triggers step under its lock. Each show being planned has a
// core of its own, so it runs on its own console with a lock of its own.
std::vector<admin::kit::RouteGroup> GoLiveRooms(const WebConsole& c, std::optional<handoff::web::Context> go_links) {
  const std::shared_ptr<golive::Run>& go_live = c.Console->GoLive;
  std::vector<admin::kit::RouteGroup> rooms = {golive::web::Register(go_live)};
  if (go_links) rooms.push_back(golive::smlink::web::Register({.Go = go_live, .Links = std::move(*go_links)}));
  return rooms;
}

// ---- Each room's context, from the server and its console's core ----

settings::web::Context SettingsOf(const RoomWiring& w) {
  const bool show = w.c.Show;
  return {.Settings = w.web.Settings,
          .RackLocked = show ? nullptr : w.side.RackLocked,
          .BandFiles = show ? nullptr : BandFilesOf(w.core, w.side),
          .BackupName = show ? nullptr : BackupNameOf(w.core),
          .Show = show,
          .CutOffNow = CutOffOf(w.web),
          .Log = w.c.Log};
}

settings::web::ChoiceContext ChoicesOf(const RoomWiring& w) { return {.Settings = w.web.Settings, .Log = w.c.Log}; }

state::web::Context StateOf(const RoomWiring& w) {
  return {.State = w.core.Cache, .RefreshState = w.side.RefreshState, .Log = w.c.Log};
}

policy::web::Context PolicyOf(const RoomWiring& w) {
  return {.Policy = w.core.Policy, .Listeners = w.core.Testers, .Monitor = w.core.Monitor};
}

// A show's server reaches no cloud: its checks and registration answer so.
cloud::web::Context CloudOf(const RoomWiring& w) {
  std::shared_ptr<const cloud::ClientView> link = w.c.Show ? nullptr : w.web.Links->Cloud;
  std::function<monitor::Console()> console;
  if (w.core.Monitor) console = [m = w.core.Monitor] { return admin::kit::ConsoleOf({}, *m); };
  return {.Proxies = w.web.Proxies,
          .Cloud = link,
          .Registry = w.c.Show ? nullptr : w.web.Registry,
          .Console = std::move(console),
          .Log = w.c.Log};
}

// A rig profile captured from this console takes the band in use along.
planning::web::Context PlanningOf(const RoomWiring& w) {
  std::function<std::string()> band_file;
  if (w.core.Stage) band_file = [stage = w.core.Stage] { return stage->File(); };
  return {.Planning = w.c.Planning, .BandFile = std::move(band_file), .Log = w.c.Log};
}

updates::web::Context UpdatesOf(const RoomWiring& w) {
  return {.Updates = w.web.Updates,
          .FromApp = [mac = w.web.Mac](const httpd::Request& r) { return mac && mac->FromApp(r); },
          .Edition = [s = w.web.Settings] { return s ? s->CurrentEdition() : "standard"; },
          .Proxies = w.web.Proxies,
          .Recent = w.web.Recent,
          .CutOffNow = CutOffOf(w.web),
          .Log = w.c.Log};
}

// A show's server reaches no phone: its links point nowhere and it names
// no mixes. The pairing and reach pages share the one set of links.
phones::web::Context PhonesOf(const RoomWiring& w, std::shared_ptr<phones::PhoneLinks> links) {
  std::function<std::vector<phones::BandMix>()> mixes;
  if (!w.c.Show && w.core.Stage) mixes = [stage = w.core.Stage] { return BandMixesOf(*stage); };
  return {.Phones = w.web.Phones, .Links = std::move(links), .BandMixes = std::move(mixes), .Log = w.c.Log};
}

std::shared_ptr<phones::PhoneLinks> PhoneLinksOf(const RoomWiring& w) {
  if (!w.c.Show) return w.web.Links;
  auto links = std::make_shared<phones::PhoneLinks>();
  links->CrewNoun = [s = w.web.Settings] { return s->CurrentCrew().HandedTo; };
  links->Proxies = w.web.Proxies;
  links->Log = w.c.Log;
  return links;
}

macros::web::ShowContext ShowOf(const RoomWiring& w) {
  macros::web::ShowContext show = ShowModeOf(w.core);
  show.Log = w.c.Log;
  return show;
}

assistant::web::ChangesContext ChangesOf(const RoomWiring& w) {
  assistant::web::ChangesContext changes = RecentChangesOf(w.core);
  changes.Log = w.c.Log;
  // A Go Live move undone from Recent changes is the run's own Undo, which
  // puts back what the move took back first, so a Jump lands where it began.
  if (w.core.GoLive) changes.StepUndos.push_back(golive::web::RecentUndo(w.core.GoLive));
  if (w.core.Assistant && w.core.Journal) {
    changes.Confirmed = [change = w.core.Assistant](int64_t id) { return assistant::ConfirmedNow(*change, id); };
    if (changes.Changes) {
      changes.Changes->Confirmed = changes.Confirmed;
      changes.Changes->Cache = w.core.Cache;
    }
  }
  return changes;
}

buttons::web::Context ButtonsOf(const RoomWiring& w) {
  return {.Buttons = buttons::web::Of(w.core.Buttons), .Locked = RackLockOf(w.core), .Log = w.c.Log};
}

// The show's own plans: its contacts get no codes and no texts.
serviceplan::web::Context ShowServicePlansOf(const RoomWiring& w) {
  return {.Stage = w.core.Stage,
          .Services = w.core.ServicePlans,
          .Contacts = w.core.Contacts,
          .Reader = w.c.RundownReader,
          .Log = w.c.Log};
}

// The guided ring-out: one controller per server, made on first use and
// closed with the server, so no mic is left raised.
admin::kit::RouteGroup RingOutRoom(const RoomWiring& w) {
  auto ring_out = feedback::web::NewRingOutSlot(w.core.Feedback, w.core.Stage);
  w.c.Console->Closers.push_back([ring_out] { ring_out->Close(); });
  return feedback::web::RegisterRingOut(RingOutOf(w.core, ring_out, w.c.Log));
}

// The theater's show on this server: its view, scene plans, scene steps
// and cue log, on the engine's stores and scene-step lock, which every
// server shares (two may keep their shows in one folder).
theater::web::Context TheaterOf(const RoomWiring& w, handoff::web::Context links) {
  const Core& core = w.core;
  auto handoffs = w.web.Cloud ? w.web.Cloud->Handoffs : nullptr;
  if (!links.Handoffs) links.Handoffs = handoffs;
  if (!links.Stage) links.Stage = core.Stage;
  return {
      .Theater = std::make_shared<const theater::Live>(theater::Live::Parts{.Stores = w.web.Theater,
                                                                            .Services = core.ServicePlans,
                                                                            .Handoffs = std::move(handoffs),
                                                                            .Stage = core.Stage,
                                                                            .Macros = stage::goplan::GoMacrosOf(core.Macros),
                                                                            .Log = w.c.Log}),
      .CueList =
          [m = core.Macros] {
            std::vector<theater::web::CueChoice> out;
            if (m) {
              for (const macros::View& v : m->Status().Macros) out.push_back({.ID = v.ID, .Name = v.Name});
            }
            return out;
          },
      .RelayBase = [links = w.web.Links] { return links ? links->RelayBase() : std::string(); },
      .Links = std::move(links)};
}

planshare::web::Context PlanSharesOf(const RoomWiring& w) {
  return {.Sharing = planshare::web::PlanSharingOf(w.c.Shares),
          .Registry = w.web.Registry,
          .Planning = w.c.Planning,
          .Services = w.core.ServicePlans};
}

festival::web::Context FestivalPagesOf(const RoomWiring& w, std::shared_ptr<festival::Festival> mics) {
  return {.Festival = std::move(mics),
          .RelayBase = [links = w.web.Links] { return links ? links->RelayBase() : std::string(); },
          .Log = w.c.Log};
}

void Append(std::vector<admin::kit::RouteGroup>& to, std::vector<admin::kit::RouteGroup> more) {
  for (admin::kit::RouteGroup& g : more) to.push_back(std::move(g));
}

}  // namespace

std::vector<admin::kit::RouteGroup> WebFeatures(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  const std::shared_ptr<base::Logger>& log = c.Log;
  const StageWeb stage_web = StageWebOf(web, c);
  const RoomWiring w{.web = web, .c = c, .core = core, .side = stage_web};
  const std::shared_ptr<phones::PhoneLinks> links = PhoneLinksOf(w);

  // ---- Every server's, the live console's and a planning show's ----
  std::vector<admin::kit::RouteGroup> f = {
      monitor::web::Register({.Monitor = core.Monitor, .Log = log}),
      settings::web::Register(SettingsOf(w)),
      settings::web::RegisterEdition(ChoicesOf(w)),
      settings::web::RegisterUnits(ChoicesOf(w)),
      state::web::Register(StateOf(w)),
      alerts::web::Register({.Alerts = web.Alerts, .Log = log}),
      mac::web::Register({.Mac = web.Mac, .Log = log}),
      policy::web::Register(PolicyOf(w)),
      cloud::web::Register(CloudOf(w)),
      planning::web::Register(PlanningOf(w)),
      updates::web::Register(UpdatesOf(w)),
      telemetry::web::Register({.Client = [t = web.Telemetry] { return t ? t->Now() : nullptr; }, .Log = log}),
      releases::web::Register({.Edition = [s = w.web.Settings] { return s->CurrentEdition(); }, .Log = w.c.Log}),
      phones::web::Register(PhonesOf(w, links)),
  };
  if (c.Show) {
    // The show's own plans and Go Live on its own console, so a crew
    // rehearses GO, Back and the Go panel here, undone from this window's
    // recent changes; nothing of it reaches the live console's run. Its
    // buttons' GO steps the show's run; its macros are recorded and played
    // on its own console. Sharing is the live console's: those routes
    // answer that it isn't here.
    Append(f, {
                  macros::web::RegisterShow(ShowOf(w)),
                  assistant::web::RegisterChanges(ChangesOf(w)),
                  serviceplan::web::Register(ShowServicePlansOf(w)),
                  cues::web::Register(CuesOf(c)),
                  buttons::web::Register(ButtonsOf(w)),
                  macros::web::Register({.Macros = macros::web::Of(core.Macros), .Log = log}),
              });
    Append(f, GoLiveRooms(c, std::nullopt));
    f.push_back(planshare::web::Register({}));
    return f;
  }

  // ---- The live console's ----
  f.push_back(admin::PlanSessionRoutes({.Sessions = c.PlanSessions, .Writes = web.PlanWrites}));
  // The stage pages over the core's stage service.
  if (core.Stage && core.StagePages) Append(f, StageRooms(w));
  // The handoff links' phone pages answer without a stage service that
  // handing off is not available.
  const std::shared_ptr<festival::Festival> mics = c.Lineup ? FestivalOf(web, core, c.Lineup) : nullptr;
  Append(f, {
                handoff::web::Register(HandoffsOf(w, mics)),
                // Show mode and the recent changes with their undo (changes.html).
                macros::web::RegisterShow(ShowOf(w)),
                assistant::web::RegisterChanges(ChangesOf(w)),
                macros::web::Register({.Macros = macros::web::Of(core.Macros), .Log = log}),
                buttons::web::Register(ButtonsOf(w)),
                // The console tools' pages answer for themselves what they lack.
                console::web::Register(ConsoleToolsOf(web, c)),
                assistant::web::Register({.Stage = core.Stage, .State = core.Cache}),
                locks::web::Register({.Stage = core.Stage, .Log = log}),
                feedback::web::Register({.Guard = feedback::web::Of(core.Feedback), .Stage = core.Stage}),
                RingOutRoom(w),
                serviceplan::web::Register(ServicePlansOf(web, c)),
                eventplan::web::Register(EventsOf(web, c)),
                cues::web::Register(CuesOf(c)),
            });
  // Go Live: the view every page's bar polls; the stage manager's Go link
  // and the outside triggers step the same run.
  Append(f, GoLiveRooms(c, HandoffsOf(w, mics)));
  Append(f, {
                theater::web::Register(TheaterOf(w, HandoffsOf(w, mics))),
                stage::floor::web::RegisterPrint({.Plots = c.Plots}),
                StreamDeckFeature(web, c),
                web::web::Register({.Reach = c.BrowserConsole}),
                planshare::web::Register(PlanSharesOf(w)),
                virtualwing::web::Register(VirtualOf(web, c)),
            });
  // The venue and festival nights over the server's one line-up.
  if (c.Lineup) {
    Append(f, {
                  changeover::web::Register(NightOf(web, core, c.Lineup, log)),
                  festival::web::Register(FestivalPagesOf(w, mics)),
              });
  }
  return f;
}

}  // namespace tovanel::app
