#pragma once
// Pieces shared by the admin package's tests.

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/plan.h"
#include "internal/admin/server.h"
#include "internal/admin/telemetry.h"
#include "internal/alerts/alerts.h"
#include "internal/alerts/web/web.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/mac/mac.h"
#include "internal/mac/web/web.h"
#include "internal/monitor/monitor.h"
#include "internal/monitor/web/web.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/phones/web/web.h"
#include "internal/planning/web/web.h"
#include "internal/policy/web/web.h"
#include "internal/relay/relay.h"
#include "internal/releases/web/web.h"
#include "internal/settings/current.h"
#include "internal/settings/web/web.h"
#include "internal/state/cache.h"
#include "internal/state/web/web.h"
#include "internal/telemetry/web/web.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/web/web.h"

namespace tovanel::state {
// Drives the cache's read progress as the refresher would.
struct CacheInternals {
  static void readProgress(Cache& c, int seen, int requests) { c.readProgress(seen, requests); }
  static void readDone(Cache& c, int values, int requests, bool ok) { c.readDone(values, requests, ok); }
};
}  // namespace tovanel::state

namespace tovanel::admin::testing {

// The key the tests' server expects from the Mac app.
inline constexpr std::string_view kAppKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// "Basic base64(user:password)".
inline std::string Basic(std::string_view user, std::string_view password) {
  std::string in = std::string(user) + ":" + std::string(password);
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

// A request as the listener at 127.0.0.1:8089 receives it from the client.
struct Req {
  std::string Method = "GET";
  std::string Target = "/";
  std::string Client = "127.0.0.1:40000";
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};
  std::string Host = "127.0.0.1:8089";

  httpd::Request Make() const {
    auto r = httpd::Request::New(Method, Target, Body);
    EXPECT_TRUE(r) << Target;
    r->Remote = *base::Endpoint::Parse(Client);
    r->Local = *base::Endpoint::Parse("127.0.0.1:8089");
    if (!Host.empty()) r->Header.Set("Host", Host);
    for (const auto& [k, v] : Headers) r->Header.Add(k, v);
    return std::move(*r);
  }
};

// Runs one request through the handler.
inline httpd::ResponseRecorder Call(const httpd::Handler& h, const Req& req) {
  httpd::Request r = req.Make();
  httpd::ResponseRecorder w;
  h(w, r);
  return w;
}

// A relay with sessions set by the test.
class FakeRelay final : public monitor::Relay {
 public:
  bool Disconnect(uint64_t id, std::string_view reason) override {
    std::lock_guard lock(mu);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->ID == id) {
        ended.push_back(std::string(reason));
        sessions.erase(it);
        return true;
      }
    }
    return false;
  }
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) override {
    std::lock_guard lock(mu);
    int n = 0;
    std::erase_if(sessions, [&](const relay::Session& s) {
      bool hit = s.Client.SameAddress(ip);
      if (hit) {
        ++n;
        ended.push_back(std::string(reason));
      }
      return hit;
    });
    return n;
  }
  std::vector<relay::Session> Sessions() const override {
    std::lock_guard lock(mu);
    return sessions;
  }

  mutable std::mutex mu;
  std::vector<relay::Session> sessions;
  std::vector<std::string> ended;
};

inline relay::Session Session(uint64_t id, std::string client, std::string listener = "foh") {
  relay::Session s;
  s.ID = id;
  s.Listener = std::move(listener);
  s.Client = *base::Endpoint::Parse(client);
  s.Start = base::Time::FromSys(std::chrono::system_clock::now());
  s.Allowed = true;
  return s;
}

// A web server with this package's own features on its route table, over
// the capabilities they use, wired as the composition root wires them: its
// own, or for a planning show's server (Site(live)) the live one's, with
// phone links of its own that no phone reaches. A test sets what it needs
// on the server (its log, clock, monitor, state cache, cloud link) and on
// the capabilities, then asks for a handler.
struct Site {
  Site() = default;
  explicit Site(Site& live)
      : tries(live.tries),
        settings(live.settings),
        alerts(live.alerts),
        mac(live.mac),
        phones(live.phones),
        cloudLinks(live.cloudLinks),
        updates(live.updates),
        telemetry(live.telemetry),
        banners(live.banners),
        writes(live.writes),
        show(true) {}

  Server srv;
  std::shared_ptr<kit::Tries> tries = std::make_shared<kit::Tries>();
  std::shared_ptr<settings::Current> settings = std::make_shared<settings::Current>();
  std::shared_ptr<alerts::Box> alerts = std::make_shared<alerts::Box>();
  std::shared_ptr<mac::MacLink> mac = std::make_shared<mac::MacLink>();
  std::shared_ptr<phones::PhoneLinks> links = std::make_shared<phones::PhoneLinks>();
  std::shared_ptr<phones::Phones> phones = std::make_shared<phones::Phones>();
  std::shared_ptr<CloudLinks> cloudLinks = std::make_shared<CloudLinks>();
  std::shared_ptr<updates::holds::Updater> updates = std::make_shared<updates::holds::Updater>();
  std::shared_ptr<base::RecentLog> recent = std::make_shared<base::RecentLog>();
  std::shared_ptr<Telemetry> telemetry = std::make_shared<Telemetry>();
  std::shared_ptr<kit::Banners> banners = std::make_shared<kit::Banners>();
  std::shared_ptr<PlanWrites> writes = std::make_shared<PlanWrites>();
  std::shared_ptr<kit::ConsoleWatch> console = std::make_shared<kit::ConsoleWatch>();
  std::shared_ptr<cloud::Registry> registry;
  bool show = false;  // a planning show's server

  // This server's own console and its pages' hooks.
  std::function<bool()> rackLocked;
  std::function<std::vector<std::pair<std::string, std::string>>()> bandFiles;
  std::function<base::Result<std::string>(const std::string&)> backupName;
  std::function<std::vector<phones::BandMix>()> bandMixes;
  std::function<std::string()> bandFile;
  std::function<bool()> refreshState;
  kit::ConsoleStatusFn consoleStatus;  // how the registration reads the monitor's console
  // The console the registration is for: the monitor's, read through
  // consoleStatus; none without a monitor.
  std::function<monitor::Console()> registeredConsole() const {
    if (!srv.Monitor) return {};
    return [m = srv.Monitor, s = consoleStatus] { return kit::ConsoleOf(s, *m); };
  }
  std::map<std::string, policy::web::Listener> listeners;
  std::function<base::Result<httpd::Handler>(const std::string&, bool)> planSessions;
  // Other features, after this package's own.
  std::vector<kit::RouteGroup> routes;

  // Points the capabilities at the server's log, clock, monitor, state
  // cache, cloud link and alert box, and puts the package's features (then
  // routes) in the server's list.
  void Wire() {
    if (links->clock == nullptr) links->clock = srv.clock;
    srv.Login.Tries = tries;
    srv.Alerts = alerts;
    srv.Banners = banners;
    links->Log = console->Log = srv.Log;
    links->CrewNoun = [s = settings] { return s->CurrentCrew().HandedTo; };
    if (!show) {
      for (base::Clock** c : {&tries->clock, &phones->clock, &mac->clock}) {
        if (*c == nullptr) *c = srv.clock;
      }
      settings->Log = phones->Log = srv.Log;
      mac->Edition = [s = settings] { return s->CurrentEdition(); };
      telemetry->Settings = settings;
      phones->Tries = tries;
      phones->BandMixes = bandMixes;
      links->Cloud = phones->Cloud = cloudLinks->Cloud = srv.Cloud;
      updates->Bearer = nullptr;
      if (srv.Cloud) updates->Bearer = [c = srv.Cloud](std::stop_token stop) { return c->Bearer(std::move(stop)); };
      updates->Registry = registry;
      updates->LastPlanningWrite = [w = writes] { return w->Last(); };
      mac->PhoneReach = [l = links] { return l->PhoneReach(); };
      mac->ConsoleReach = [c = console] { return base::Json(c->ConsoleReach()); };
      if (mac->AppKey.empty()) mac->AppKey = srv.AppKey;
      telemetry->Monitor = srv.Monitor;
      telemetry->State = srv.State;
    }
    console->Monitor = srv.Monitor;
    console->State = srv.State;
    const auto& log = srv.Log;
    const auto cloud = show ? nullptr : srv.Cloud;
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
        cloud::web::Register({.Cloud = cloud,
                              .Registry = show ? nullptr : registry,
                              .Console = registeredConsole(),
                              .Log = log}),
        planning::web::Register({.Planning = srv.Planning, .BandFile = bandFile, .Log = log}),
        updates::web::Register({.Updates = updates,
                                .FromApp = [m = mac](const httpd::Request& r) { return m->FromApp(r); },
                                .Edition = [s = settings] { return s->CurrentEdition(); },
                                .Recent = recent,
                                .CutOffNow = [p = phones] { return p->CutOffNow(); },
                                .Log = log}),
        telemetry::web::Register({.Client = [t = telemetry] { return t->Now(); }, .Log = log}),
        releases::web::Register({.Edition = [s = settings] { return s->CurrentEdition(); }, .Log = log}),
        phones::web::Register(
            {.Phones = phones, .Links = links, .BandMixes = bandMixes, .Log = log, .clock = srv.clock}),
        PlanSessionRoutes({.Sessions = planSessions, .Writes = writes, .clock = srv.clock}),
    };
    srv.Routes.insert(srv.Routes.end(), routes.begin(), routes.end());
  }
  httpd::Handler Handler() {
    Wire();
    return srv.Handler();
  }
  httpd::Handler SessionHandler() {
    Wire();
    return srv.SessionHandler();
  }
};

inline base::Json ParseBody(const httpd::ResponseRecorder& w) {
  auto j = base::ParseJSON(w.Body());
  EXPECT_TRUE(j) << w.Body();
  return j ? *j : base::Json();
}

}  // namespace tovanel::admin::testing
