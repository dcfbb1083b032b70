#include "internal/app/stage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "internal/admin/cloud_link.h"
#include "internal/app/adapters.h"
#include "internal/app/stagepages.h"
#include "internal/band/shares.h"
#include "internal/monitor/monitor.h"
#include "internal/settings/current.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/goplan/live.h"
#include "internal/stage/house/house.h"
#include "internal/stage/people_store.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"

namespace tovanel::app {

namespace {

std::string InFolder(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

}  // namespace

void WebSlot::Set(const std::shared_ptr<const settings::Current>& settings,
                  const std::shared_ptr<const admin::CloudLinks>& links) {
  base::MutexLock lock(mu_);
  settings_ = settings;
  links_ = links;
}

std::shared_ptr<const settings::Current> WebSlot::Settings() const {
  base::MutexLock lock(mu_);
  return settings_.lock();
}

std::shared_ptr<const admin::CloudLinks> WebSlot::Links() const {
  base::MutexLock lock(mu_);
  return links_.lock();
}

StageWiring WireStage(const config::Config& cfg, const std::string& folder, StageLinks links) {
  StageWiring out;
  auto svc = std::make_shared<stage::Service>();
  out.Service = svc;
  svc->Assistant = links.Assistant;
  svc->Meters = links.Meters;
  svc->SetBandFile(stage::ResolveBandFile(cfg.Band.File, cfg.Path()));
  svc->People = std::make_shared<stage::People>();
  svc->People->File = InFolder(folder, "people.json");
  svc->Venues = std::make_shared<stage::floor::Venues>();
  svc->Venues->File = InFolder(folder, "venues.json");
  // Photo uploads take the decode turn the printed sheets take.
  svc->Venues->DecodeTurn = svc->DecodeTurn;
  svc->Consoles = std::make_shared<stage::Consoles>();
  svc->Consoles->File = InFolder(folder, "consoles.json");
  // The floorplan pages list the rooms the rooms view finds.
  stage::rooms::UseRoomsView(*svc);

  // The pages' choices once the web side exists; the configured ones before.
  std::shared_ptr<WebSlot> web = links.Web ? links.Web : std::make_shared<WebSlot>();
  svc->Edition = [web, edition = cfg.UI.Edition] {
    if (auto settings = web->Settings()) return settings->CurrentEdition();
    return edition.empty() ? std::string("standard") : edition;
  };
  svc->Units = [web, units = cfg.UI.Units] {
    if (auto settings = web->Settings()) return settings->CurrentUnits();
    return units == "m" ? std::string("m") : std::string("ft");
  };
  // New mix links carry the rig's id, so the cloud service can route them
  // to this engine.
  svc->People->TokenPrefix = [web] {
    auto cloud = web->Links();
    return cloud ? cloud->TokenPrefix() : std::string();
  };
  svc->People->Routed = [web](std::string_view token) {
    auto cloud = web->Links();
    return !cloud || !cloud->Cloud || cloud->Cloud->Routes(token);
  };

  auto pages = std::make_shared<StagePages>();
  pages->Stage = svc;
  if (links.Monitor) {
    // The console's name and hardware (wing-rack, wing-compact, ngc-full)
    // while it answers; empty while it does not.
    svc->Console = [mon = std::weak_ptr<monitor::Monitor>(links.Monitor)]() -> std::pair<std::string, std::string> {
      auto m = mon.lock();
      if (!m) return {};
      monitor::Console c = m->Status().Console;
      if (!c.Reachable) return {};
      return {c.Name, c.Hardware};
    };
    // The console whose record keeps its own default floorplan: known by its
    // name and serial number while the monitor reaches it.
    pages->Console = [mon = std::weak_ptr<monitor::Monitor>(links.Monitor)]()
        -> std::optional<ConnectedConsole> {
      auto m = mon.lock();
      if (!m) return std::nullopt;
      auto [id, ok] = m->ConsoleIdentity();
      if (!ok || id.Serial.empty()) return std::nullopt;
      return ConnectedConsole{.Identity = id.Name + " " + id.Serial, .Name = id.Name};
    };
  }
  // Imports link gear kinds to boxes and rooms through the catalogue the
  // floorplan page uses.
  pages->GearLinks = stage::bandboxes::web::GearLinks;
  // The events edition's current gig comes from the console's event plans.
  if (links.Events) pages->Events = EventOccasions(links.Events);
  // Today's service is the current gig, and while it runs the show is live:
  // the pages that change what people hear ask first.
  pages->Services = PlanOccasions(links.ServicePlans);
  pages->LiveWhy = stage::goplan::LiveWhyOf(svc, links.ServicePlans);
  // The patch bay's USB tape names the inputs the Mac's music arrives on.
  pages->MacHouse = [svc]() -> base::Result<std::string> {
    auto plan = stage::house::MacHouse(*svc);
    if (!plan) return std::unexpected(plan.error());
    return plan->USBWords;
  };
  // The codes of the bands shared from here, kept so that only they can be
  // taken back.
  pages->BandShares = std::make_shared<band::ShareStore>(InFolder(folder, "band-shares.json"));
  out.Pages = std::move(pages);
  return out;
}

}  // namespace tovanel::app
