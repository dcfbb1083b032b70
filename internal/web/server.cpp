#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/httpd/router.h"
#include "internal/httpd/server.h"
#include "internal/web/web.h"

namespace tovanel::web {

namespace {

constexpr std::string_view kCSP =
    "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:";

// What a POST's Content-Type names, without parameters, lower-cased.
std::string MediaType(std::string_view v) {
  if (size_t semi = v.find(';'); semi != std::string_view::npos) v = v.substr(0, semi);
  return base::ToLower(base::TrimSpace(v));
}

void Write(httpd::ResponseWriter& w, int status, const base::Json& v) {
  auto text = base::MarshalJSON(v);
  if (!text) {
    httpd::WriteError(w, "Internal Server Error", 500);
    return;
  }
  w.WriteHeader(status);
  (void)w.Write(*text + "\n");
}

}  // namespace

void writeJSON(httpd::ResponseWriter& w, const base::Json& v) {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  Write(w, 200, v);
}

void writeJSONStatus(httpd::ResponseWriter& w, int status, const base::Json& v) {
  w.Header().Set("Content-Type", "application/json");
  Write(w, status, v);
}

base::Endpoint Server::remoteAddr(const httpd::Request& r) {
  if (!r.Remote.IsValid()) return {};
  std::string a = r.Remote.Address();
  if (r.Remote.IsV6() && a.starts_with("::ffff:") && a.find('.') != std::string::npos) {
    if (auto v4 = base::Endpoint::FromAddress(a.substr(7), r.Remote.Port())) return *v4;
  }
  return r.Remote;
}

void Server::secure(const httpd::Handler& next, httpd::ResponseWriter& w, httpd::Request& r) const {
  httpd::Headers& h = w.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("X-Frame-Options", "DENY");
  h.Set("Referrer-Policy", "no-referrer");
  h.Set("Content-Security-Policy", kCSP);
  if (TLS) h.Set("Strict-Transport-Security", "max-age=31536000");
  if (Allow && !Allow(remoteAddr(r).WithPort(0))) {
    httpd::WriteError(w, relay::kNotAllowed, 403);
    return;
  }
  if (r.Method == "POST" && MediaType(r.Header.Get("Content-Type")) != "application/json") {
    httpd::WriteError(w, "Content-Type must be application/json", 415);
    return;
  }
  next(w, r);
}

httpd::Handler Server::Handler() {
  sessions_.TTL = SessionTTL;
  auto t = std::make_shared<httpd::Router>();
  // The page loads without a login; it asks who is logged in itself.
  (void)t->Handle("GET /", mark::kNone, detail::servePage);
  detail::routeLogin(*this, *t);
  detail::routeMacros(*this, *t);
  (void)t->Handle("GET /ws", mark::kConsole, [this](httpd::ResponseWriter& w, httpd::Request& r) { websocket(w, r); });
  if (base::Error err = t->Err()) base::LoggerOr(Log).Error("web: route table", {{"error", err}});
  // The marks are read by the admin server's own guard, so a route marked
  // here waits for the first read as it would there; as there, the login
  // comes first: a request without one is the route's to refuse.
  httpd::Handler table = [this, t](httpd::ResponseWriter& w, httpd::Request& r) {
    const httpd::Marks marks = t->MarksFor(r.Method, r.Path);
    if (marks.Any(mark::kConsole) && session(r) && admin::kit::HeldForFirstRead(w, r, marks, State.get())) return;
    t->Serve(w, r);
  };
  return [this, table = std::move(table)](httpd::ResponseWriter& w, httpd::Request& r) { secure(table, w, r); };
}

base::Error Server::Serve(std::stop_token stop) {
  base::Logger& log = base::LoggerOr(Log);
  auto addr = base::Resolve(Listen);
  if (!addr) return base::WrapMessage("web: " + addr.error().Message(), addr.error());
  // A room of browser consoles opening together reaches the listener at
  // once: past a small queue they would wait for the system's next try.
  auto l = base::TcpListener::Listen(*addr, base::kSystemBacklog);
  if (!l) return base::WrapMessage("web: " + l.error().Message(), l.error());
  const std::string scheme = TLS ? "https" : "http";

  // The server's own limits hold every client to its budget: the header
  // within 10 s, the whole request within the request limit, an idle
  // connection closed, a stalled read or write ended.
  httpd::Server srv;
  srv.Handler = Handler();
  srv.TLS = TLS;
  srv.HeaderTimeout = std::chrono::seconds(10);
  if (MaxConns > 0) srv.MaxConns = MaxConns;
  // Answers in flight at a stop keep the server's own grace, so the engine
  // still stops within its 2 s: a handler still running finishes its
  // change all the same, only its answer may be cut.
  srv.Log = Log;

  base::Endpoint bound = l->LocalEndpoint();
  log.Info("web API listening", {{"url", scheme + "://" + bound.String() + "/"}});
  std::call_once(ready_once_, [&] { (void)ready_.TryPush(bound); });
  // The WebSocket sessions close with 1001 "proxy stopped" before the server
  // stops: the server's stop ends their requests, which shuts their links,
  // so it follows the closes rather than racing them.
  std::stop_source serverStop;
  std::stop_callback closing(stop, [this, &serverStop] {
    closeAll(1001, relay::kProxyStopped);
    serverStop.request_stop();
  });
  base::Error err = srv.Serve(*l, serverStop.get_token());
  if (err) return base::WrapMessage("web: " + err.Message(), err);
  return {};
}

}  // namespace tovanel::web
