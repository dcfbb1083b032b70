#pragma once
// The admin server's private side: its handler chain, the guards and the
// core routes (status, history, the OSC feed, the event stream, the
// relays' sessions and blocks, the health answer, the start-up question).
// For this package's .cpp files only; everything else sees server.h.
//
// The server takes no lock of its own: the login keeps its cache under its
// own lock (login.h), and everything the core routes read guards itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "internal/admin/server.h"
#include "internal/admin/streams.h"
#include "internal/base/json.h"
#include "internal/httpd/gzip.h"

namespace tovanel::admin {

// Set on the requests of the admin listener itself (ServeListener), whose
// event streams the fan-out takes over.
inline const httpd::ContextKey<bool> kOwnListenerKey{"admin listener"};

class Server::Impl {
 public:
  explicit Impl(Server& srv) : srv_(srv) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- The handler chain: server.cpp, routes.cpp, secure.cpp ----

  // The route table: the core routes, then the features' groups in order.
  std::shared_ptr<httpd::Router> Table();
  // The table behind the guards that read its routes' marks (routes.cpp).
  httpd::Handler Guarded(std::shared_ptr<httpd::Router> table);
  // On a show's server, refuses and answers what its marks keep to the
  // live console (plan.cpp); true when answered.
  bool RefuseInShow(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks) const;
  // Refuses a paired phone a route its role's marks don't allow
  // (phone_gate.cpp); true when answered.
  static bool RefusePhone(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks);
  // The security layer in front of next.
  httpd::Handler Secure(httpd::Handler next);
  // The whole handler while the start-up question is open (startup.cpp).
  httpd::Handler StartupHandler();

  // The compression streams of this server's answers, held by its handlers.
  const std::shared_ptr<httpd::GzipPool> Gzip = std::make_shared<httpd::GzipPool>();

  // Ends the event streams the fan-out writes (the listener stopped).
  void EndStreams();

 private:
  base::Clock& Clk() const { return base::ClockOr(srv_.clock); }
  base::Logger& Log() const { return base::LoggerOr(srv_.Log); }

  // ---- The security layer: secure.cpp ----
  bool LoginNeeded(const httpd::Request& r) const;
  bool HostAllowed(const httpd::Request& r) const;
  bool OriginAllowed(const httpd::Request& r) const;
  // Whether the origin may call the phone API across origins.
  bool DirectOrigin(std::string_view origin) const;
  // Cross-origin access for "/api/me/" and "/api/h/"; true when it answered
  // (a preflight).
  bool DirectCORS(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- The start-up question: startup.cpp ----
  // GET /api/health while the question is open.
  void StartupHealth(httpd::ResponseWriter& w, httpd::Request& r);
  // POST /api/virtual/startup (a browser) and /api/mac/startup (the app).
  void AnswerStartup(httpd::ResponseWriter& w, httpd::Request& r, bool mac);

  // ---- The core routes: health.cpp, events.cpp ----
  void Health(httpd::ResponseWriter& w, httpd::Request& r);
  void Events(httpd::ResponseWriter& w, httpd::Request& r);
  // The console record of the event stream; none without a state cache.
  std::optional<base::Json> ConsoleState();
  // The event streams' fan-out, made with the first stream.
  Streams& StreamsOf();

  // ---- The planning guard: plan.cpp ----
  // This server is a show's: its planning manager holds a running session.
  bool PlanningOn() const;

  Server& srv_;  // the owner: its settings
  std::once_flag streams_once_;
  std::unique_ptr<Streams> streams_;
  std::atomic<bool> streams_built_{false};
};

}  // namespace tovanel::admin
