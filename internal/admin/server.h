#pragma once
// The admin web server: the engine's web application, its JSON API, the live
// event stream and the MCP endpoint on one HTTP/1.1 listener.
//
// The start-up code fills the record and serves it in its own thread:
//
//   admin::Server srv{.Listen = cfg.Admin.Listen, .Password = cfg.Admin.Password,
//                     .Monitor = mon, .Log = log, .Policy = pol, .State = cache,
//                     .AppKey = getenv("TOVANEL_APP_KEY"), .Hosts = cfg.Web.Hosts};
//   runner.Add([&](std::stop_token st) { return srv.Serve(st); });
//
// Every request passes, from the outside in: the removal of relay marks
// that did not come from the engine's own relay; `secure` (security headers;
// the path check: a path that is not clean is redirected and one with an
// encoded slash refused, before any prefix decides about login or public
// access; without a login, the host check against DNS rebinding;
// cross-origin access for the phone API; the loopback health answer; without
// a login, the origin check of POSTs, event streams and upgrades; the login
// with its throttle and cache; JSON-only POSTs); `gzipJSON`; fault recovery;
// the read guard; the route table.
//
// Routes: the core routes are registered in routes.cpp; a feature of this
// package adds its registrar (a member function of Server taking the table)
// to the explicit list in groups.cpp; a feature of another package is handed
// in by the composition root through `Routes`. Nothing registers itself.
//
// Handlers answer through the helpers of answer.h (writeJSON,
// writeJSONStatus, fail, decode, stillReading), never a variant of their own.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/auth/sessions.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"

// The feature pages' own records (alert box, Mac state, edition words).
#include "internal/admin/alerts.h"
#include "internal/admin/edition.h"
#include "internal/admin/mac.h"

namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::settings {
struct Store;
}

namespace tovanel::admin {

// One relay listener as the policy page tests it.
struct PolicyListener {
  std::string DefaultRole;
  std::function<bool(const base::Endpoint& client)> Allows;
};

// What the web server reads of the cloud link: the cloud package's client
// offers it.
class CloudLink {
 public:
  virtual ~CloudLink() = default;
  // The cloud service's public address as its last greeting gave it; "" when
  // none yet.
  virtual std::string Origin() const = 0;
  // The configured address of the cloud service's relay; "" when the link has
  // none configured.
  virtual std::string URL() const = 0;
};

// A request that the engine's own cloud relay handed to the web server. Only
// such requests keep the headers X-Tovanel-Via and X-Tovanel-Near; the relay
// marks them with MarkRelayed.
struct RelayMark {
  bool Near = false;  // the phone shares the engine's public address
};
inline const httpd::ContextKey<RelayMark> relayKey{"relay"};

// Marks a request as handed on by the engine's own relay: X-Tovanel-Via
// "relay", and X-Tovanel-Near "1" when near.
void MarkRelayed(httpd::Request& r, bool near);

// Put on a request by the phone handlers when it comes from a paired phone
// (beside the phone's pairing session); the event stream then sends no OSC.
inline const httpd::ContextKey<bool> pairedPhoneKey{"paired phone"};

// Lead alerts as the event stream and the alert pages show them (alerts.h).
struct alertsJSON;

struct Server;
// A group of routes of another package, registered after this package's own.
using RouteGroup = std::function<void(Server& s, httpd::Router& table)>;

struct Server {
  // ---- Listener and login ----
  std::string Listen;  // admin.listen: "127.0.0.1:8089"
  std::string Password;  // admin.password (plain or an Argon2id hash); "" for none. Secret.

  // ---- Monitor and status ----
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<base::Logger> Log;
  base::Duration StatusEvery{};  // the event stream's tick; 1 s when zero
  // The compiled access policy whose admin users may log in; Handler fills
  // in the built-in roles alone when absent.
  std::shared_ptr<const policy::Policy> Policy;
  std::map<std::string, PolicyListener> Listeners;  // by listener name
  httpd::Handler MCP;                               // mounted at /mcp; may be empty
  std::shared_ptr<state::Cache> State;              // may be absent (state.enabled: false)
  std::function<bool()> RefreshState;               // asks for a full read; whether one started

  // ---- Services for the feature pages ----
  std::shared_ptr<settings::Store> Settings;  // the configuration file's editor; may be absent
  std::function<void()> Restart;              // restarts the engine with the saved configuration
  std::shared_ptr<const CloudLink> Cloud;     // may be absent
  std::string AppKey;   // TOVANEL_APP_KEY: the Mac app's key for this run; "" when none. Secret.
  std::string MacFile;  // the Mac app's state file, "mac.json" in the data directory

  // ---- Modes ----
  // Set on a planning session's server: the live console's server, which
  // the app key, lead alerts and the edition follow.
  Server* Live = nullptr;

  // ---- Settings read by the pages ----
  std::string Edition;      // ui.edition
  std::string Units;        // ui.units
  std::string PowerRegion;  // ui.power_region

  // Host names besides loopback addresses, localhost and the listener's own
  // address under which the listener answers when no login is configured
  // (web.hosts): a browser reaching the engine by any other name may be a
  // DNS-rebinding page.
  std::vector<std::string> Hosts;

  // Route groups of other packages, in order (the composition root's list).
  std::vector<RouteGroup> Routes;

  base::Clock* clock = nullptr;  // nullptr: the system clock

  // ---- Login state (the server's own) ----
  // Failed logins per client address (5 within 60 s stop it); a login cache
  // from SHA-256(user, 0, password) to the moment it expires.
  auth::Throttle throttle;
  std::mutex loginMu;
  std::unordered_map<std::string, base::MonoTime> logins;

  // ---- Serving ----

  // Listens on Listen and serves until stop; "admin: %w" when the listener
  // cannot be opened, the route table has conflicts or serving fails.
  base::Error Serve(std::stop_token stop);
  // Serve on a listener the caller opened (tests, a runner that binds
  // early); Listen is then only read by the host check.
  base::Error ServeListener(base::TcpListener& l, std::stop_token stop);

  // The complete handler of the admin listener (also wrapped by the phone
  // listeners and the cloud relay).
  httpd::Handler Handler();
  // The handler of a planning session's server: the route table with its
  // read guard, without the outer layers (the live server's have run).
  httpd::Handler SessionHandler();
  // The conflicts and bad patterns of the route table, one per line.
  base::Error RouteErrors();

  // ---- Login ----

  // True when an admin password is set or a policy user is an admin with a
  // password.
  bool authRequired() const;
  // Whether the pair is an administrator login (the admin password as user
  // "admin", or a policy admin user's password). Slow unless cached.
  bool checkLogin(std::string_view user, std::string_view password);

  // ---- Helpers of the handlers ----

  // Answers 503 {error, percent, reading} while the state cache's first
  // read is running and returns true; false when the caller may go on.
  bool stillReading(httpd::ResponseWriter& w, httpd::Request& r);
  // The app key of the live server.
  std::string appKey() const;
  // The lead alerts of the live server.
  alertsJSON alertsNow();
  // Whether the origin may call the phone API across origins.
  bool directOrigin(std::string_view origin) const;
  // Cross-origin access for "/api/me/" and "/api/h/"; true when it answered
  // (a preflight).
  bool directCORS(httpd::ResponseWriter& w, httpd::Request& r);
  // Whether the request comes from the Mac app.
  bool fromMacApp(const httpd::Request& r) const;

  // ---- Handlers of the core routes ----
  void health(httpd::ResponseWriter& w, httpd::Request& r);
  void status(httpd::ResponseWriter& w, httpd::Request& r);
  void history(httpd::ResponseWriter& w, httpd::Request& r);
  void historyJSONL(httpd::ResponseWriter& w, httpd::Request& r);
  void oscMessages(httpd::ResponseWriter& w, httpd::Request& r);
  void oscJSONL(httpd::ResponseWriter& w, httpd::Request& r);
  void events(httpd::ResponseWriter& w, httpd::Request& r);
  void disconnect(httpd::ResponseWriter& w, httpd::Request& r);
  void block(httpd::ResponseWriter& w, httpd::Request& r);
  void unblock(httpd::ResponseWriter& w, httpd::Request& r);
  // The web application at "GET /".
  void serveAsset(httpd::ResponseWriter& w, httpd::Request& r);

  // The console record of the event stream; none without a state cache.
  std::optional<base::Json> consoleState();

  // A group of this package's feature routes.
  using RouteMethod = void (Server::*)(httpd::Router& table);
  // This package's feature groups, in the table's order (groups.cpp).
  static std::vector<RouteMethod> featureGroups();

  // ---- Feature pages: state_pages.cpp, units.cpp, edition.cpp, alerts.cpp,
  // mac.cpp and policy_pages.cpp ----

  std::mutex editionMu;  // guards Edition and Units
  alertBox alertSt;      // the lead alerts (only the live server's is used)
  macState macSt;        // the Mac app's state (only the live server's is used)

  // The server at the end of the Live chain (this one when it is live).
  Server& live();

  // Console state: GET /api/state, GET /api/state/values, POST /api/state/refresh.
  void routeState(httpd::Router& t);
  void stateView(httpd::ResponseWriter& w, httpd::Request& r);
  void stateValues(httpd::ResponseWriter& w, httpd::Request& r);
  void stateRefresh(httpd::ResponseWriter& w, httpd::Request& r);

  // Length units: GET and POST /api/units.
  void routeUnits(httpd::Router& t);
  // "m" or "ft" (the default), as chosen on the live server.
  std::string CurrentUnits();
  void unitsView(httpd::ResponseWriter& w, httpd::Request& r);
  void unitsSet(httpd::ResponseWriter& w, httpd::Request& r);
  // Changes the units (saved in ui.units) and answers; also the floorplan's switch.
  void setUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units);

  // Editions: GET and POST /api/edition.
  void routeEdition(httpd::Router& t);
  // The chosen edition id of the live server, "standard" when none.
  std::string currentEdition();
  std::string CurrentEdition();
  // The current edition's stage-plot and crew words.
  PlotWords plotWords();
  Crew crew();
  void editionView(httpd::ResponseWriter& w, httpd::Request& r);
  void editionSet(httpd::ResponseWriter& w, httpd::Request& r);

  // Lead alerts: GET /api/alerts, POST /api/alerts/ack and the same under /api/mac/.
  void routeAlerts(httpd::Router& t);
  // The live server's alert box.
  alertBox& alerts();
  void alertsView(httpd::ResponseWriter& w, httpd::Request& r);
  void alertsAck(httpd::ResponseWriter& w, httpd::Request& r);

  // The Mac app: GET /api/mac, POST /api/mac/report, POST /api/mac/house.
  void routeMac(httpd::Router& t);
  // The live server's state file and Mac state.
  std::string macFile();
  macState& mac();
  // The Mac view (without the house-music plan's fields).
  base::Json macNow();
  // Records whether house music comes from the Mac and writes the state file.
  base::Error setMacHouse(bool on);
  void macView(httpd::ResponseWriter& w, httpd::Request& r);
  void macReport(httpd::ResponseWriter& w, httpd::Request& r);
  void macHouse(httpd::ResponseWriter& w, httpd::Request& r);

  // Access policy: GET /api/policy, POST /api/policy/test.
  void routePolicy(httpd::Router& t);
  // The listeners the monitor reports that have an entry in Listeners.
  std::vector<std::string> listenerNames();
  void policyView(httpd::ResponseWriter& w, httpd::Request& r);
  void policyTest(httpd::ResponseWriter& w, httpd::Request& r);

 private:
  std::shared_ptr<httpd::Router> table();
  httpd::Handler routes(std::shared_ptr<httpd::Router> t);
  httpd::Handler secure(httpd::Handler next);
  bool loginNeeded(const httpd::Request& r) const;
  bool hostAllowed(const httpd::Request& r) const;
  bool originAllowed(const httpd::Request& r) const;
  enum class LoginResult { kOK, kRefused, kThrottled };
  LoginResult login(std::string_view user, std::string_view password, const std::string& client);
  bool cachedLogin(const std::string& key);
  void remember(const std::string& key);
  bool slowLogin(std::string_view user, std::string_view password, const std::string& key);
  bool clientAction(httpd::ResponseWriter& w, httpd::Request& r, base::Endpoint& ip);
  base::Clock& clk() const { return base::ClockOr(clock); }
};

// The client's IP address from the connection (never from forwarding
// headers), an IPv4 address carried in IPv6 made plain; invalid when
// unknown.
base::Endpoint clientIP(const httpd::Request& r);

// Whether the path may be fetched without a login: the web application's
// public files, fonts, and the mix-link and handoff pages with their own
// tokens.
bool publicPath(std::string_view path);

// The Mac app's feedback traffic from the local machine.
bool localFindings(const httpd::Request& r);

// Prepares the embedded web application's assets (Serve starts it once).
void prepareUI();

}  // namespace tovanel::admin
