#include "internal/admin/server.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "internal/admin/answer.h"
#include "internal/httpd/path.h"
#include "internal/httpd/server.h"
#include "internal/policy/policy.h"

namespace tovanel::admin {

void MarkRelayed(httpd::Request& r, bool near) {
  r.SetValue(relayKey, RelayMark{near});
  r.Header.Set("X-Tovanel-Via", "relay");
  if (near) {
    r.Header.Set("X-Tovanel-Near", "1");
  } else {
    r.Header.Del("X-Tovanel-Near");
  }
}

namespace {

// The outermost layer: relay marks stay only on requests the engine's own
// relay handed over.
httpd::Handler Outer(httpd::Handler next) {
  return [next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!r.Has(relayKey)) {
      r.Header.Del("X-Tovanel-Via");
      r.Header.Del("X-Tovanel-Near");
    }
    next(w, r);
  };
}

// Catches a fault raised in a handler and answers 500; an answer already on
// its way is cut off instead.
httpd::Handler Recover(httpd::Handler next, std::shared_ptr<base::Logger> log) {
  return [next = std::move(next), log = std::move(log)](httpd::ResponseWriter& w, httpd::Request& r) {
    auto fault = [&](std::string_view what) {
      base::LoggerOr(log).Error("admin: handler failed", {{"area", "admin"}, {"path", r.Path}, {"error", what}});
      if (w.Status() != 0) throw httpd::AbortHandler();
      plainError(w, "something went wrong in Tovanel: try again", 500);
    };
    try {
      next(w, r);
    } catch (const httpd::AbortHandler&) {
      throw;
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown fault");
    }
  };
}

void EnsurePolicy(std::shared_ptr<const policy::Policy>& pol) {
  if (pol) return;
  auto compiled = policy::Compile({}, {});
  if (compiled) pol = *compiled;
}

}  // namespace

httpd::Handler Server::Handler() {
  EnsurePolicy(Policy);
  if (throttle.clock == nullptr) throttle.clock = clock;
  httpd::Handler h = routes(table());
  h = Recover(std::move(h), Log);
  h = gzipJSON(std::move(h));
  h = secure(std::move(h));
  return Outer(std::move(h));
}

httpd::Handler Server::SessionHandler() {
  EnsurePolicy(Policy);
  return routes(table());
}

base::Error Server::RouteErrors() { return table()->Err(); }

base::Error Server::Serve(std::stop_token stop) {
  if (StatusEvery <= base::Duration::zero()) StatusEvery = std::chrono::seconds(1);
  auto addr = base::Resolve(Listen);
  if (!addr) return base::WrapMessage("admin: " + addr.error().Message(), addr.error());
  auto l = base::TcpListener::Listen(*addr);
  if (!l) return base::WrapMessage("admin: " + l.error().Message(), l.error());
  return ServeListener(*l, std::move(stop));
}

base::Error Server::ServeListener(base::TcpListener& l, std::stop_token stop) {
  if (StatusEvery <= base::Duration::zero()) StatusEvery = std::chrono::seconds(1);
  std::jthread prep([] { prepareUI(); });

  if (base::Error err = RouteErrors()) return base::WrapMessage("admin: route table: " + err.Message(), err);
  httpd::Server srv;
  srv.Handler = Handler();
  srv.HeaderTimeout = std::chrono::seconds(10);
  srv.Log = Log;

  base::LoggerOr(Log).Info("admin UI listening",
                           {{"url", "http://" + l.LocalEndpoint().String() + "/"}, {"auth", !Password.empty()}});
  base::Error err = srv.Serve(l, stop);
  if (err) return base::WrapMessage("admin: " + err.Message(), err);
  return {};
}

}  // namespace tovanel::admin
