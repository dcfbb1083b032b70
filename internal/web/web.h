#pragma once
// The browser console: a small web server on a listener of its own, with
// its own login under the access policy's users, a small page, and a panel
// of big macro buttons for a phone or tablet during a show.
//
//   auto srv = std::make_shared<web::Server>();
//   srv->Listen = "0.0.0.0:8443";
//   srv->TLS = *httpd::NewTLS(cert.CertPEM, cert.KeyPEM);
//   srv->Policy = core.Policy; srv->Macros = core.Macros; ...
//   monitor.AddRelay("web", monitor::RelayOf(srv));
//   srv->Serve(stop);          // "web API listening", until stop
//
// Every answer carries the security headers (HSTS too over TLS); a client
// Allow refuses gets 403 "client not allowed" on every path, and a POST not
// sent as JSON 415. The page loads without a login; every API route finds
// the login session itself (the "Bearer " header, else the cookie
// "tovanel_session"). Failed logins are throttled per client address, and a
// guess is counted before the password is checked, so parallel guesses
// can't all pass.
//
// Threads: each request runs on its connection's thread (httpd::Server,
// with its per-client budget and request, idle and stall limits); the
// login sessions and the throttle have their own locks; the handlers keep
// none of their own. A WebSocket session has a writer thread of its own: one
// whose writer can't start (the system short of threads or memory) ends at
// once, closed with kTryAgainLater and kNoThread.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/auth/gate.h"
#include "internal/auth/sessions.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"
#include "internal/osc/osc.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/relay/records.h"
#include "internal/relay/relay.h"
#include "internal/wing/wing.h"

namespace tovanel::httpd {
class TLSConfig;
class Router;
}  // namespace tovanel::httpd
namespace tovanel::macros {
class Manager;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::subs {
class Hub;
struct Subscriber;
}  // namespace tovanel::subs

namespace tovanel::relay::detail {
class Pool;
}

namespace tovanel::web {

struct Conn;
struct Inbound;

// Browser console sessions in all, and of one login, unless told.
inline constexpr size_t kDefaultMaxSessions = 64;
inline constexpr size_t kDefaultPerLogin = 8;
// A session gives its place to a newcomer once it has been this long
// without a message either way.
inline constexpr auto kReplaceQuiet = std::chrono::seconds(5);
// The close code of a session refused for want of room: its page tries
// again later.
inline constexpr int kTryAgainLater = 1013;
// The reason of a session closed so because its writer's thread could not
// start.
inline constexpr std::string_view kNoThread = "The engine is short of memory or threads: try again in a moment.";

// The name of the login session's cookie.
inline constexpr std::string_view kCookie = "tovanel_session";
// Request bodies are read up to this size.
inline constexpr size_t kMaxBody = 4096;
// The relay name the session monitor knows this server by, and the
// listener of its records.
inline constexpr std::string_view kRelayName = "web";

class Server {
 public:
  Server();
  ~Server();
  // ---- Filled by the start-up code before Serve ----
  std::string Listen;                            // "ip:port"
  std::shared_ptr<const httpd::TLSConfig> TLS;   // absent: plain HTTP (loopback only)
  std::shared_ptr<const policy::Policy> Policy;  // users, their passwords and roles
  // What every login's password check derives through: the run's one gate,
  // shared with the admin server; one of its own until the start-up code
  // gives it.
  std::shared_ptr<auth::MemoryGate> Gate = std::make_shared<auth::MemoryGate>();
  std::string Upstream;  // the console's OSC address "host:port"
  // The identity answered to an identify request, and whether it is known.
  std::function<std::pair<wing::Identity, bool>()> Identity;
  // Whether a client address is admitted; absent: every address.
  std::function<bool(const base::Endpoint& ip)> Allow;
  std::shared_ptr<base::Logger> Log;
  std::function<void(const relay::Message&)> OnMessage;
  std::function<void(const relay::Session&)> OnStart;
  // A finished session, and the record of a refused login.
  std::function<void(const relay::Session&)> OnSession;
  std::shared_ptr<subs::Hub> Hub;
  ratelimit::Limit ClientLimit;                 // per session; zero: no limit
  std::shared_ptr<ratelimit::Limiter> Console;  // shared with the relays
  std::function<std::optional<osc::Message>(const osc::Message&)> CachedRead;
  base::Duration SessionTTL{};              // of a login session; 12 hours when zero
  relay::LocalFunc Local;                   // the engine's own "/proxy/" addresses
  std::shared_ptr<macros::Manager> Macros;  // absent when macros are off
  // The live copy of the console: the routes marked to plan against it wait
  // for its first full read, as the admin server's do. Absent: none waits.
  std::shared_ptr<const state::Cache> State;
  // What the listener's clients may hold, within the descriptors the
  // start-up code gives it: connections in all (the HTTP server's own when
  // zero), browser console sessions in all (kDefaultMaxSessions when zero)
  // and of one login (kDefaultPerLogin when zero). A session past either
  // takes the place of the one idle longest (kReplaceQuiet without a
  // message either way, ReplaceQuiet), of the same login when that login is full; with
  // none so idle it is refused with a sentence its page shows.
  size_t MaxConns = 0;
  size_t MaxSessions = 0;
  size_t MaxPerLogin = 0;
  base::Duration ReplaceQuiet{};  // kReplaceQuiet when zero

  // ---- Serving ----

  // Listens on Listen and serves until stop; then answers in flight get the
  // HTTP server's grace. Errors begin "web: ".
  base::Error Serve(std::stop_token stop);
  // The route table inside the security layer. Serve calls it once.
  httpd::Handler Handler();
  // Receives the bound address once Serve listens.
  base::BoundedQueue<base::Endpoint>& Ready() { return ready_; }

  // ---- The session monitor's relay operations ----
  // Every open browser session, smallest id first.
  std::vector<relay::Session> Sessions() const;
  // Closes the session with 1008 and the reason; its login stays valid.
  bool Disconnect(uint64_t id, std::string_view reason);
  // Ends the login of every session from the address (port aside) and
  // closes it with 1008 and the reason; answers how many.
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason);
  // Closes every session opened with the login token (a logout).
  int closeLogin(std::string_view token, int code, std::string_view reason);

  // ---- For the handlers (and tests) ----

  // The request's login session: the token after "Bearer " exactly, else
  // the first cookie of kCookie; none for an unknown or expired token.
  std::optional<auth::Session> session(const httpd::Request& r);
  // The client's address and port, an IPv4 address mapped into IPv6 as
  // plain IPv4; invalid when unknown.
  static base::Endpoint remoteAddr(const httpd::Request& r);

  auth::Throttle& throttle() { return throttle_; }
  auth::Sessions& sessions() { return sessions_; }
  uint64_t NextID() { return next_id_.fetch_add(1) + 1; }

 private:
  friend struct Conn;
  void websocket(httpd::ResponseWriter& w, httpd::Request& r);
  void fromClient(Conn& c, const auth::Session& login);
  // Takes the console's answers waiting on the session's socket, without
  // waiting, and sends each to the browser; on the browser's reader only.
  void fromConsole(Conn& c);
  // One datagram of the console's: to the browser, then to the monitor.
  void answer(Conn& c, std::span<const uint8_t> raw);
  // Waits d before a message held back for the rate limit, taking the
  // console's answers meanwhile.
  void holdBack(Conn& c, base::Duration d);
  void runTrigger(const std::shared_ptr<Conn>& c, std::shared_ptr<const base::Json> id, osc::Message m,
                  std::vector<uint8_t> packet);
  void closeAll(int code, std::string_view reason);
  // Takes a place for a new session of the login: the refusal's words when
  // there is none (nothing taken), else none, with the session that gives
  // up its place (closed already) in gave, if any. Release gives the
  // place back once the session is in conns_ or failed.
  std::optional<std::string> admit(const std::string& token, std::shared_ptr<Conn>& gave) EXCLUDES(conns_mu_);
  void release(const std::string& token) EXCLUDES(conns_mu_);
  // The session's shared subscriber for "/*s" or "/*S", and a pattern request.
  subs::Subscriber subscriber(const std::shared_ptr<Conn>& c, std::string_view address);
  void subscribePatterns(const std::shared_ptr<Conn>& c, const Inbound& in);
  void secure(const httpd::Handler& next, httpd::ResponseWriter& w, httpd::Request& r) const;

  auth::Sessions sessions_;
  auth::Throttle throttle_;
  std::atomic<uint64_t> next_id_{0};
  base::BoundedQueue<base::Endpoint> ready_{1};
  std::once_flag ready_once_;
  mutable base::Mutex conns_mu_;
  std::map<uint64_t, std::shared_ptr<Conn>> conns_ GUARDED_BY(conns_mu_);
  // Places taken by sessions being opened, by login token, until they are
  // in conns_ or given up.
  std::multiset<std::string> opening_ GUARDED_BY(conns_mu_);
  // Logins whose last session was refused for room, so a page retrying
  // in a loop is logged once until one of its sessions opens.
  std::set<std::string> refused_ GUARDED_BY(conns_mu_);
  std::unique_ptr<relay::detail::Pool> triggers_;
  std::once_flag triggers_once_;
};

// Answers 200 with the value as JSON and "Cache-Control: no-store".
void writeJSON(httpd::ResponseWriter& w, const base::Json& v);
// Answers the status with the value as JSON.
void writeJSONStatus(httpd::ResponseWriter& w, int status, const base::Json& v);

namespace detail {
// The routes of the login and of the macro panel, on the route table.
void routeLogin(Server& s, httpd::Router& t);
void routeMacros(Server& s, httpd::Router& t);
// The embedded page: "/", "/app.js", "/style.css"; 404 for any other path.
void servePage(httpd::ResponseWriter& w, httpd::Request& r);
}  // namespace detail

}  // namespace tovanel::web
