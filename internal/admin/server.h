#pragma once
// The admin web server's small core: the listener, the route table, the
// login and the guards in front of it, the answers, the web application's
// files and the live event stream. It holds nothing of any feature: the
// composition root builds the capabilities the features use (settings.h,
// phones.h, phone_links.h, cloud_link.h, reach.h, telemetry.h, banners.h,
// alerts.h, tries.h; mac/mac.h, updates/holds/holds.h) and hands each feature's
// routes, with the capabilities they use, to the server in one list:
//
//   auto srv = std::make_shared<admin::Server>();
//   srv->Listen = cfg.Admin.Listen;
//   srv->Login.Password = cfg.Admin.Password;
//   srv->Monitor = mon;
//   srv->Routes = app::WebFeatures(...);        // one line per feature
//   runner.Add([srv](std::stop_token st) { return srv->Serve(st); });
//
// Every request passes, from the outside in: the removal of relay marks
// that did not come from the engine's own relay; the security layer
// (security headers; the path check: a path that is not clean is redirected
// and one with an encoded slash refused, before any prefix decides about
// login or public access; without a login, the host check against DNS
// rebinding; cross-origin access for the phone API; the loopback health
// answer; without a login, the origin check of POSTs, event streams and
// upgrades; the login with its throttle and cache; JSON-only POSTs); gzip of
// JSON answers; fault recovery; the planning guard; the read guard; the
// route table.
//
// Handlers answer through the web kit (kit/answer.h), never a variant of
// their own. The login cache, the locks and the handlers of the core routes
// live in the server's private implementation (server_impl.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/login.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"

namespace tovanel::cloud {
class ClientView;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::telemetry {
class Client;
}
namespace tovanel::virtualwing {
class Question;
}
namespace tovanel::planning {
class Manager;
}

namespace tovanel::alerts {
class Box;
}

namespace tovanel::admin::kit {
class Banners;
}

namespace tovanel::admin {

// The settings of the admin server, filled by the start-up code before
// Handler or Serve and not changed while it serves.
struct ServerConfig {
  // ---- Listener and login ----
  std::string Listen;  // admin.listen: "127.0.0.1:8089"
  // Host names besides loopback addresses, localhost and the listener's own
  // address under which the listener answers when no login is configured
  // (web.hosts): a browser reaching the engine by any other name may be a
  // DNS-rebinding page.
  std::vector<std::string> Hosts;
  // The administrator login: its password, the policy whose admin users may
  // log in (the built-in roles alone when absent) and the throttle its
  // failures count in.
  admin::Login Login;
  // Who may pass without the login: the Mac app on this computer carrying
  // this run's key (TOVANEL_APP_KEY; "" when none. Secret), on its own paths.
  std::string AppKey;
  // The cloud link whose service's pages may call the phone API across
  // origins; may be absent.
  std::shared_ptr<const cloud::ClientView> Cloud;

  // ---- Status and the event stream ----
  std::shared_ptr<base::Logger> Log;
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<state::Cache> State;  // may be absent (state.enabled: false)
  // The newest undo-journal entry's id (0 for none); never waits for a save.
  // May be unset.
  std::function<int64_t()> NewestEntry;
  // The bytes left on the disk of the run's data folder, which the health
  // answer says is full when nothing more fits. May be unset.
  std::function<base::Result<int64_t>()> DiskFree;
  // While the undo journal's file is read at start: how far, in per cent;
  // none once read. The routes marked to need it wait (HeldForJournal). May
  // be unset.
  std::function<std::optional<int>()> JournalReading;
  // The lead alerts the stream sends whenever they change; may be absent.
  std::shared_ptr<alerts::Box> Alerts;
  base::Duration StatusEvery{};  // the event stream's tick; 1 s when zero
  // What the admin listener's clients may hold, within the descriptors the
  // start-up code gives it: connections in all (the HTTP server's own when
  // zero), and event streams written by the streams' fan-out in all
  // (kDefaultStreams when zero; a quarter of them per other computer).
  size_t MaxConns = 0;
  size_t MaxStreams = 0;
  // The virtual console the health answer names; may be absent.
  std::shared_ptr<const admin::kit::Banners> Banners;
  // The telemetry client a crash inside a handler is reported to, asked for
  // when the crash happens; empty, or giving none: crashes are only logged.
  std::function<std::shared_ptr<telemetry::Client>()> Telemetry;
  httpd::Handler MCP;  // mounted at /mcp; may be empty

  // ---- Modes ----
  // Set while the engine asks, before it talks to any console, whether to
  // stay on the virtual console it was switched to: the listener then serves
  // only the question, its answers and its page.
  std::shared_ptr<virtualwing::Question> Startup;
  // The planning manager of this server's console. On a planning show's
  // own server (its manager holds a running session) the planning guard
  // refuses what may only happen on the live console. May be absent.
  std::shared_ptr<planning::Manager> Planning;

  // The features' routes, in order: the composition root's one list.
  std::vector<kit::RouteGroup> Routes;

  base::Clock* clock = nullptr;  // nullptr: the system clock
};

class Server : public ServerConfig {
 public:
  Server();
  ~Server();

  // Listens on Listen and serves until stop; "admin: %w" when the listener
  // cannot be opened, the route table has conflicts or serving fails.
  base::Error Serve(std::stop_token stop);
  // Serve on a listener the caller opened (tests, a runner that binds
  // early); Listen is then only read by the host check.
  base::Error ServeListener(base::TcpListener& l, std::stop_token stop);

  // The complete handler of the admin listener (also wrapped by the phone
  // listeners and the cloud relay). Handlers made from a server live no
  // longer than it.
  httpd::Handler Handler();
  // The route table behind its planning and read guards, without the outer
  // layers: a planning show's server (the live server's layers have run),
  // and the phone gates in front of it.
  httpd::Handler SessionHandler();
  // The conflicts and bad patterns of the route table, one per line.
  base::Error RouteErrors();
  // Every pattern of the route table ("POST /api/pair"), sorted.
  std::vector<std::string> RoutePatterns();
  // The marks each pattern was registered with.
  httpd::Marks RouteMarks(std::string_view pattern);
  // The marks of the route a request of a method and path reaches, as the
  // guards read them (none for a path no route serves), over one route
  // table built here for it: safe on any thread, as long as the server
  // lives.
  std::function<httpd::Marks(std::string_view method, std::string_view path)> RouteMarker();
  // What is answered before the route table, in its place: the health
  // record on loopback (secure.cpp) and a crew phone's own name
  // (phone_gate.cpp). With RoutePatterns, all the server serves.
  static std::vector<std::pair<std::string, httpd::Marks>> GateRoutes();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanel::admin
