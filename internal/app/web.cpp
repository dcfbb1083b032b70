#include "internal/app/web.h"

#include <cstdlib>
#include <filesystem>

#include "internal/admin/alerts.h"
#include "internal/admin/banners.h"
#include "internal/admin/edition.h"
#include "internal/admin/cloud_link.h"
#include "internal/admin/features.h"
#include "internal/admin/mac.h"
#include "internal/admin/phone_links.h"
#include "internal/admin/phones.h"
#include "internal/admin/plan.h"
#include "internal/admin/reach.h"
#include "internal/admin/settings.h"
#include "internal/admin/show.h"
#include "internal/admin/telemetry.h"
#include "internal/admin/tries.h"
#include "internal/admin/updater.h"
#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/app/startup.h"
#include "internal/assistant/journal.h"
#include "internal/console/backups.h"
#include "internal/settings/settings.h"
#include "internal/stage/consoles.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/power/web/web.h"
#include "internal/stage/tuner/web/web.h"
#include "internal/stageweb/handoff.h"
#include "internal/stageweb/stageweb.h"
#include "internal/state/refresher.h"
#include "internal/toolsweb/planshares.h"
#include "internal/toolsweb/plotprint.h"
#include "internal/toolsweb/toolsweb.h"
#include "internal/virtualwing/question.h"

namespace tovanel::app {

void Web::UseCloud(const std::shared_ptr<const admin::CloudLink>& link) const {
  Links->Cloud = link;
  Phones->Cloud = link;
  Cloud->Cloud = link;
  Updates->Cloud = link;
}

Web NewWeb(const config::Config& cfg, const std::string& data_dir, std::shared_ptr<base::Logger> log,
           std::function<void()> restart) {
  Web w;
  w.Tries = std::make_shared<admin::Tries>();
  w.Settings = std::make_shared<admin::Settings>(admin::Choices{
      .Edition = cfg.UI.Edition, .Units = cfg.UI.Units, .PowerRegion = cfg.UI.PowerRegion, .RoomQR = cfg.UI.RoomQR});
  if (!cfg.Path().empty()) {
    auto store = std::make_shared<settings::Store>();
    store->Path = cfg.Path();
    w.Settings->Store = store;
  }
  w.Settings->Restart = std::move(restart);
  w.Settings->Log = log;
  w.Alerts = std::make_shared<admin::AlertBox>();
  w.Links = std::make_shared<admin::PhoneLinks>();
  w.Links->Listen = cfg.Admin.Listen;
  w.Links->Settings = w.Settings;
  w.Links->Log = log;
  w.Phones = std::make_shared<admin::Phones>();
  w.Phones->Tries = w.Tries;
  w.Phones->Log = log;
  w.Mac = std::make_shared<admin::MacLink>();
  const char* app_key = std::getenv("TOVANEL_APP_KEY");
  w.Mac->AppKey = app_key != nullptr ? app_key : "";
  w.Mac->File = (std::filesystem::path(data_dir) / "mac.json").string();
  w.Mac->Settings = w.Settings;
  w.Mac->Phones = w.Links;
  w.Cloud = std::make_shared<admin::CloudLinks>();
  w.PlanWrites = std::make_shared<admin::PlanWrites>();
  w.Updates = std::make_shared<admin::Updater>();
  w.Updates->PlanningWrites = w.PlanWrites;
  w.Telemetry = std::make_shared<admin::Telemetry>();
  w.Telemetry->Settings = w.Settings;
  w.Banners = std::make_shared<admin::Banners>();
  return w;
}

std::shared_ptr<admin::ConsoleWatch> ConsoleWatchOf(const Core& core, std::shared_ptr<base::Logger> log,
                                                    bool records) {
  auto w = std::make_shared<admin::ConsoleWatch>();
  w->Monitor = core.Monitor;
  w->State = core.Cache;
  w->Log = std::move(log);
  if (!records || !core.Stage || !core.Stage->Consoles) return w;
  w->RememberConsole = [records = core.Stage->Consoles](const admin::KnownConsole& c) {
    return records->Remember(c.Identity, c.Host, c.Name, c.Model, c.Hardware);
  };
  w->LastKnownConsole = [records = core.Stage->Consoles](std::string_view host) -> std::optional<admin::KnownConsole> {
    auto [rec, ok] = records->LastKnown(host);
    if (!ok) return std::nullopt;
    return admin::KnownConsole{.Identity = rec.Identity,
                               .Host = rec.Host,
                               .Name = rec.Name,
                               .Model = rec.Model,
                               .Hardware = rec.Hardware,
                               .LastSeen = rec.LastSeen};
  };
  return w;
}

namespace {

// What the stage pages and the handoff pages use of the web side.
stageweb::Web StageWebOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  stageweb::Web out;
  out.Log = c.Log;
  out.Settings = web.Settings;
  // Show mode is the stage's rack lock: settings wait for it like the band.
  if (core.Stage) out.RackLocked = [stage = core.Stage] { return stage->RackLocked && stage->RackLocked(); };
  out.Links = web.Links;
  out.Phones = web.Phones;
  out.Console = c.Watch;
  out.Alerts = web.Alerts;
  out.Tries = web.Tries;
  out.Mac = web.Mac;
  out.Banners = web.Banners;
  out.Handoffs = web.Cloud->Handoffs;
  out.Services = core.ServicePlans;
  out.Contacts = core.Contacts;
  out.State = core.Cache;
  out.Monitor = core.Monitor;
  if (core.Refresher) out.RefreshState = [r = core.Refresher] { return r->Refresh(); };
  return out;
}

// What the tool pages use of the web side.
toolsweb::Web ToolsWebOf(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  toolsweb::Web out;
  out.Log = c.Log;
  out.Settings = web.Settings;
  if (core.Stage) out.RackLocked = [stage = core.Stage] { return stage->RackLocked && stage->RackLocked(); };
  out.Phones = web.Phones;
  out.Links = web.Links;
  out.Console = c.Watch;
  out.Monitor = core.Monitor;
  out.State = core.Cache;
  if (core.Refresher) out.RefreshState = [r = core.Refresher] { return r->Refresh(); };
  out.Services = core.ServicePlans;
  out.Contacts = core.Contacts;
  out.RundownReader = c.RundownReader;
  out.Virtual = web.Banners->Virtual;
  return out;
}

// What a saved setup may name as its band: the file in use and those the
// band chooser offers.
std::function<std::vector<std::string>()> BandFilesOf(const Core& core, const stageweb::Web& stage_web) {
  if (!core.Stage || !core.StagePages) return nullptr;
  return [stage = core.Stage, pages = core.StagePages, web = stage_web] {
    std::vector<std::string> out;
    if (std::string now = stage->File(); !now.empty()) out.push_back(std::move(now));
    for (const stage::Candidate& c : stage::Candidates(*stage, stageweb::BandRoots(*pages, web, *stage))) {
      out.push_back(c.Path);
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

std::vector<admin::RouteGroup> WebFeatures(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  const std::shared_ptr<base::Logger>& log = c.Log;
  // A show's server reaches no phone: its links point nowhere, it names no
  // mixes and opens no show of its own.
  const std::shared_ptr<admin::PhoneLinks> links =
      c.Show ? std::make_shared<admin::PhoneLinks>() : web.Links;
  if (c.Show) {
    links->Settings = web.Settings;
    links->Log = log;
  }
  std::function<std::vector<admin::BandMix>()> mixes;
  if (!c.Show && core.Stage) mixes = [stage = core.Stage] { return BandMixesOf(*stage); };
  const stageweb::Web stage_web = StageWebOf(web, c);
  std::function<std::string()> band_file;
  // A rig profile captured from this console takes the band in use along.
  if (core.Stage) band_file = [stage = core.Stage] { return stage->File(); };

  // ---- Every server's, the live console's and a planning show's ----
  std::vector<admin::RouteGroup> f = {
      admin::SettingsRoutes({.Settings = web.Settings,
                             .RackLocked = c.Show ? nullptr : stage_web.RackLocked,
                             .BandFiles = c.Show ? nullptr : BandFilesOf(core, stage_web),
                             .BackupName = c.Show ? nullptr : BackupNameOf(core),
                             .Show = c.Show,
                             .Log = log}),
      admin::EditionRoutes({.Settings = web.Settings, .Log = log}),
      admin::UnitsRoutes({.Settings = web.Settings, .Log = log}),
      admin::StateRoutes({.State = core.Cache, .RefreshState = stage_web.RefreshState, .Log = log}),
      admin::AlertRoutes({.Alerts = web.Alerts, .Log = log}),
      admin::MacRoutes({.Mac = web.Mac, .Log = log}),
      admin::PolicyRoutes({.Policy = core.Policy, .Listeners = core.Testers, .Monitor = core.Monitor}),
      admin::CloudCheckRoutes({.Cloud = c.Show ? nullptr : web.Links->Cloud, .Log = log}),
      admin::PlanningRoutes({.Planning = c.Planning, .BandFile = band_file, .Log = log}),
      admin::UpdateRoutes({.Updates = web.Updates, .Mac = web.Mac, .Settings = web.Settings, .Log = log}),
      admin::TelemetryRoutes({.Telemetry = web.Telemetry, .Log = log}),
      admin::WhatsNewRoutes({.Settings = web.Settings, .Log = log}),
      admin::PairRoutes({.Phones = web.Phones, .Links = links, .BandMixes = mixes, .Log = log}),
      admin::PhoneReachRoutes({.Phones = web.Phones, .Links = links, .BandMixes = mixes, .Log = log}),
      admin::RegisterRoutes({.Cloud = c.Show ? nullptr : web.Links->Cloud,
                             .Registry = c.Show ? nullptr : web.Registry,
                             .Monitor = core.Monitor,
                             .Log = log}),
  };
  if (c.Show) {
    // Sharing is the live console's: these answer that it isn't here.
    f.push_back(toolsweb::PlanShareRoutes({}));
    return f;
  }

  // ---- The live console's ----
  f.push_back(admin::PlanSessionRoutes({.Sessions = c.PlanSessions, .Writes = web.PlanWrites}));
  // The stage pages over the core's stage service.
  if (core.Stage && core.StagePages) {
    f.push_back(stageweb::Routes(*core.StagePages, stage_web));
    f.push_back(stage::floorweb::Register(stageweb::FloorLibOf(*core.StagePages, stage_web)));
    f.push_back(stage::tunerweb::Register({.Stage = core.Stage, .Tuner = core.StagePages->Tuner, .Log = log}));
    f.push_back(stage::patchweb::Register({.Stage = core.Stage,
                                           .Log = log,
                                           .ConsoleReach = [w = c.Watch] { return w ? base::Json(w->ConsoleReach()) : base::Json::object(); },
                                           .MacNow = [mac = web.Mac] { return mac->MacNow(); },
                                           .MacHouse = core.StagePages->MacHouse,
                                           .FeedbackListening = core.StagePages->FeedbackListening,
                                           .Edition = [s = web.Settings] { return s->CurrentEdition(); }}));
    f.push_back(stage::powerweb::Register({.Stage = core.Stage,
                                           .Log = log,
                                           .Edition = [s = web.Settings] { return s->CurrentEdition(); },
                                           .Region = [s = web.Settings] { return s->CurrentPowerRegion(); },
                                           .SetRegion = [s = web.Settings](const std::string& id) {
                                             if (s->Store) {
                                               if (auto err = admin::PatchUI(*s->Store, "power_region", id)) return err;
                                             }
                                             s->SetPowerRegion(id);
                                             return base::Error();
                                           }}));
  }
  // The handoff links' phone pages; without a stage service they answer
  // that handing off is not available.
  f.push_back(stageweb::HandoffRoutes({.Stage = core.Stage,
                                       // The switch as the Rooms page last set it.
                                       .RoomQR = [settings = web.Settings] { return settings->RoomQROn(); },
                                       .Rooms = stageweb::HandoffRoomsOf(core.Stage),
                                       .Texter = core.StagePages ? core.StagePages->Texter : nullptr,
                                       // Asked on every handoff: a macro manager may come
                                       // after the pages. The core outlives the server.
                                       .LockRack = [cp = &core](bool on) {
                                         if (!cp->LockRack || !cp->Stage || !cp->Stage->RackLocked) return false;
                                         cp->LockRack(on);
                                         return cp->Stage->RackLocked();
                                       }},
                                      stage_web));
  // Show mode and the recent changes with their undo (changes.html).
  admin::ShowPages show = ShowPagesOf(core);
  show.Log = log;
  f.push_back(admin::ShowRoutes(std::move(show)));
  // The console tools' pages answer for themselves what they lack.
  const toolsweb::Web tools_web = ToolsWebOf(web, c);
  toolsweb::Pages tools{.Backups = core.Backups, .Stage = core.Stage, .clock = nullptr};
  tools.Host = c.Config->Console.Host;
  tools.Texter = core.StagePages ? core.StagePages->Texter : nullptr;
  for (const config::Listener& l : c.Config->Listeners) tools.Listeners.push_back({l.Name, l.Address, l.VirtualName});
  f.push_back(toolsweb::Routes(std::move(tools), tools_web));
  f.push_back(toolsweb::PrintRoutes(c.Plots));
  f.push_back(toolsweb::PlanShareRoutes({.Sharing = toolsweb::PlanSharingOf(c.Shares),
                                         .Registry = web.Registry,
                                         .Planning = c.Planning,
                                         .Services = core.ServicePlans}));
  // The real console is the starting configuration's, also on a virtual one.
  f.push_back(toolsweb::VirtualRoutes(
      {.Tools = {.Backups = core.Backups, .Stage = core.Stage, .clock = nullptr},
       .Asked = AskedAnswer,
       .RealHost = c.Starting->Console.Host},
      tools_web));
  return f;
}

}  // namespace tovanel::app
