#include "internal/admin/server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/server_impl.h"
#include "internal/base/stop.h"
#include "internal/httpd/path.h"
#include "internal/httpd/server.h"
#include "internal/policy/policy.h"
#include "internal/telemetry/errors.h"

namespace tovanel::admin {

namespace {

// The outermost layer: relay marks stay only on requests the engine's own
// relay handed over.
httpd::Handler Outer(httpd::Handler next) {
  return [next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!r.Has(kit::kRelayKey)) {
      r.Header.Del("X-Tovanel-Via");
      r.Header.Del("X-Tovanel-Near");
    }
    next(w, r);
  };
}

// The login's policy when the start-up code gave none, the built-in roles
// alone, and the server's clock for its cache and throttle when they have
// none of their own.
void EnsureLogin(Login& login, base::Clock* clock) {
  if (!login.Policy) {
    if (auto compiled = policy::Compile({}, {})) login.Policy = *compiled;
  }
  if (!login.Tries) login.Tries = std::make_shared<kit::Tries>();
  if (login.Tries->clock == nullptr) login.Tries->clock = clock;
  if (login.clock == nullptr) login.clock = clock;
}

}  // namespace

Server::Server() : impl_(std::make_unique<Impl>(*this)) {}
Server::~Server() = default;

httpd::Handler Server::Handler() {
  EnsureLogin(Login, clock);
  if (Startup) return Outer(impl_->Secure(impl_->StartupHandler()));
  httpd::Handler h = impl_->Guarded(impl_->Table());
  // The one crash guard: it logs, reports to telemetry and answers 500.
  h = telemetry::Recover("admin", Telemetry, std::move(h), Log);
  h = kit::GzipJSON(impl_->Gzip, std::move(h));
  h = impl_->Secure(std::move(h));
  return Outer(std::move(h));
}

httpd::Handler Server::SessionHandler() { return impl_->Guarded(impl_->Table()); }

base::Error Server::RouteErrors() { return impl_->Table()->Err(); }
std::vector<std::string> Server::RoutePatterns() {
  std::vector<std::string> out = impl_->Table()->Patterns();
  std::sort(out.begin(), out.end());
  return out;
}

httpd::Marks Server::RouteMarks(std::string_view pattern) { return impl_->Table()->MarksOf(pattern); }

std::function<httpd::Marks(std::string_view method, std::string_view path)> Server::RouteMarker() {
  // Only the patterns and their marks are kept: the routes' handlers hold
  // what may hold the marker in turn.
  std::shared_ptr<httpd::Router> table = impl_->Table();
  auto marks = std::make_shared<httpd::Router>();
  for (const std::string& pattern : table->Patterns()) {
    (void)marks->Handle(pattern, table->MarksOf(pattern), [](httpd::ResponseWriter&, httpd::Request&) {});
  }
  return [t = std::shared_ptr<const httpd::Router>(std::move(marks))](std::string_view method, std::string_view path) {
    return t->MarksFor(method, path);
  };
}

std::vector<std::pair<std::string, httpd::Marks>> Server::GateRoutes() {
  // The health record is served on loopback only; a phone's own name is
  // what every paired phone may read and set.
  return {{"GET /api/health", mark::kNone}, {"POST /api/pair/me", mark::kAnyPhone}};
}

base::Error Server::Serve(std::stop_token stop) {
  if (StatusEvery <= base::Duration::zero()) StatusEvery = std::chrono::seconds(1);
  auto addr = base::Resolve(Listen);
  if (!addr) return base::WrapMessage("admin: " + addr.error().Message(), addr.error());
  auto l = base::TcpListener::Listen(*addr, base::kSystemBacklog);
  if (!l) {
    // The one start-up failure people meet most: said so that whoever reads
    // it (the app shows it) knows what to do.
    if (auto sys = base::As<base::SysError>(l.error()); sys && sys->code == EADDRINUSE) {
      return base::WrapMessage("admin.listen: the port " + addr->String() +
                                   " is in use by another program: stop that program, or give admin.listen another port",
                               l.error());
    }
    return base::WrapMessage("admin: " + l.error().Message(), l.error());
  }
  return ServeListener(*l, std::move(stop));
}

base::Error Server::ServeListener(base::TcpListener& l, std::stop_token stop) {
  if (StatusEvery <= base::Duration::zero()) StatusEvery = std::chrono::seconds(1);
  if (base::Error err = RouteErrors()) return base::WrapMessage("admin: route table: " + err.Message(), err);
  httpd::Server srv;
  // The listener's own requests are marked: their event streams can be
  // taken over (the phone listeners and the relay wrap Handler otherwise).
  srv.Handler = [h = Handler()](httpd::ResponseWriter& w, httpd::Request& r) {
    r.SetValue(kOwnListenerKey, true);
    h(w, r);
  };
  srv.HeaderTimeout = std::chrono::seconds(10);
  if (MaxConns > 0) srv.MaxConns = MaxConns;
  srv.Log = Log;

  base::LoggerOr(Log).Info("admin UI listening",
                           {{"url", "http://" + l.LocalEndpoint().String() + "/"}, {"auth", Login.Required()}});
  base::Error err = srv.Serve(l, stop);
  impl_->EndStreams();
  if (err) return base::WrapMessage("admin: " + err.Message(), err);
  return {};
}

}  // namespace tovanel::admin
