/*
 * Connects a test site's capabilities to its server and builds the route table, again at each
 * request for a handler. Values a test sets on the site must therefore be in place before it asks.
 * A planning show's site shares most capabilities with the live one, so wiring it leaves those as
 * the live site set them and touches only what is its own. The hooks and routes hold shared
 * pointers, not the site, and ask settings, phones and the rest at each call.
 */
#include "internal/admin/testserver/site.h"

#include <nlohmann/json.hpp>

#include "internal/alerts/web/web.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/web.h"
#include "internal/mac/web/web.h"
#include "internal/monitor/web/web.h"
#include "internal/phones/web/web.h"
#include "internal/planning/web/web.h"
#include "internal/policy/web/web.h"
#include "internal/releases/web/web.h"
#include "internal/settings/web/web.h"
#include "internal/state/web/web.h"
#include "internal/telemetry/web/web.h"
#include "internal/updates/web/web.h"

namespace tovanel::admin::testserver {

void Site::Wire() {
  // A clock the test put on the links stays; only a missing one is filled in.
  if (links->clock == nullptr) links->clock = srv.clock;
  srv.Login.Tries = tries;
  srv.Alerts = alerts;
  srv.Banners = banners;
  links->Log = console->Log = srv.Log;
  // The pointer is copied but the crew is read at each call, so a change within these settings
  // shows at once. Putting another settings object on the site shows only after the next Wire.
  links->CrewNoun = [s = settings] { return s->CurrentCrew().HandedTo; };
  // For a show, these objects are the live site's: wiring them here would turn the live server's
  // log, cloud link and monitor over to the show's server.
  if (!show) {
    // The list holds the addresses of the clock fields, so the loop writes into the capabilities
    // themselves.
    for (base::Clock** c : {&tries->clock, &phones->clock, &mac->clock}) {
      if (*c == nullptr) *c = srv.clock;
    }
    settings->Log = phones->Log = srv.Log;
    mac->Edition = [s = settings] { return s->CurrentEdition(); };
    telemetry->Settings = settings;
    phones->Tries = tries;
    phones->BandMixes = bandMixes;
    links->Cloud = phones->Cloud = cloudLinks->Cloud = srv.Cloud;
    // Cleared first so that wiring again after the cloud link was taken away leaves no hook that
    // still holds the old one.
    updates->Bearer = nullptr;
    if (srv.Cloud) updates->Bearer = [c = srv.Cloud](std::stop_token stop) { return c->Bearer(std::move(stop)); };
    updates->Registry = registry;
    updates->LastPlanningWrite = [w = writes] { return w->Last(); };
    mac->PhoneReach = [l = links] { return l->PhoneReach(); };
    mac->ConsoleReach = [c = console] { return base::Json(c->ConsoleReach()); };
    // After the first wiring the key is no longer empty if the server had one, so a different
    // server key set later is not carried over.
    if (mac->AppKey.empty()) mac->AppKey = srv.AppKey;
    telemetry->Monitor = srv.Monitor;
    telemetry->State = srv.State;
  }
  // Outside the block above because each site has its own console watch, a show's included.
  console->Monitor = srv.Monitor;
  console->State = srv.State;
  const auto& log = srv.Log;
  const auto cloud = show ? nullptr : srv.Cloud;
  // The list is assigned, not added to, so asking for several handlers doesn't repeat the rooms.
  // Anything put straight into srv.Routes is lost here; a test's extra groups belong in routes.
  srv.Routes = {
      monitor::web::Register({.Monitor = srv.Monitor, .Log = log}),
      settings::web::Register({.Settings = settings,
                               .RackLocked = rackLocked,
                               .BandFiles = bandFiles,
                               .BackupName = backupName,
                               .Show = show,
                               .CutOffNow = [p = phones] { return p->CutOffNow(); },
                               .Log = log}),
      settings::web::RegisterEdition({.Settings = settings, .Log = log}),
      settings::web::RegisterUnits({.Settings = settings, .Log = log}),
      state::web::Register({.State = srv.State, .RefreshState = refreshState, .Log = log}),
      alerts::web::Register({.Alerts = alerts, .Log = log}),
      mac::web::Register({.Mac = mac, .Log = log}),
      policy::web::Register({.Policy = srv.Login.Policy, .Listeners = listeners, .Monitor = srv.Monitor}),
      cloud::web::Register(
          {.Cloud = cloud, .Registry = show ? nullptr : registry, .Console = registeredConsole(), .Log = log}),
      planning::web::Register({.Planning = srv.Planning, .BandFile = bandFile, .Log = log}),
      updates::web::Register({.Updates = updates,
                              .FromApp = [m = mac](const httpd::Request& r) { return m->FromApp(r); },
                              .Edition = [s = settings] { return s->CurrentEdition(); },
                              .Recent = recent,
                              .CutOffNow = [p = phones] { return p->CutOffNow(); },
                              .Log = log}),
      telemetry::web::Register({.Client = [t = telemetry] { return t->Now(); }, .Log = log}),
      releases::web::Register({.Edition = [s = settings] { return s->CurrentEdition(); }, .Log = log}),
      phones::web::Register({.Phones = phones, .Links = links, .BandMixes = bandMixes, .Log = log, .clock = srv.clock}),
      PlanSessionRoutes({.Sessions = planSessions, .Writes = writes, .clock = srv.clock}),
  };
  // Copied rather than moved, so routes is still whole at the next wiring.
  srv.Routes.insert(srv.Routes.end(), routes.begin(), routes.end());
}

httpd::Handler Site::Handler() {
  Wire();
  return srv.Handler();
}

httpd::Handler Site::SessionHandler() {
  Wire();
  return srv.SessionHandler();
}

}  // namespace tovanel::admin::testserver
