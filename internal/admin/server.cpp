#include "internal/admin/server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/admin/static.h"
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
    if (!r.Has(kRelayKey)) {
      r.Header.Del("X-Tovanel-Via");
      r.Header.Del("X-Tovanel-Near");
    }
    next(w, r);
  };
}

void EnsurePolicy(std::shared_ptr<const policy::Policy>& pol) {
  if (pol) return;
  auto compiled = policy::Compile({}, {});
  if (compiled) pol = *compiled;
}

}  // namespace

Server::Server() : impl_(std::make_unique<Impl>(*this)) {}
Server::~Server() = default;

httpd::Handler Server::Handler() {
  EnsurePolicy(Policy);
  impl_->UseClock(clock);
  if (Startup) return Outer(impl_->Secure(impl_->StartupHandler()));
  httpd::Handler h = impl_->WithPlanningGuard(impl_->WithReadGuard(impl_->Table()));
  // The one crash guard: it logs, reports to telemetry and answers 500.
  h = telemetry::Recover("admin", Telemetry, std::move(h), Log);
  h = GzipJSON(std::move(h));
  h = impl_->Secure(std::move(h));
  return Outer(std::move(h));
}

httpd::Handler Server::PhoneHandler(bool direct) {
  EnsurePolicy(Policy);
  impl_->UseClock(clock);
  return impl_->PhoneGate(direct);
}

httpd::Handler Server::SessionHandler() {
  EnsurePolicy(Policy);
  return impl_->WithPlanningGuard(impl_->WithReadGuard(impl_->Table()));
}

base::Time Server::LastPlanningWrite() const { return impl_->LastPlanningWrite(); }

base::Error Server::RouteErrors() { return impl_->Table()->Err(); }
std::vector<std::string> Server::RoutePatterns() {
  std::vector<std::string> out = impl_->Table()->Patterns();
  std::sort(out.begin(), out.end());
  return out;
}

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
  // The asset table is built while the server starts, so the first page load
  // finds it ready.
  std::jthread prep([] { (void)UIAssets(); });

  if (base::Error err = RouteErrors()) return base::WrapMessage("admin: route table: " + err.Message(), err);
  httpd::Server srv;
  srv.Handler = Handler();
  srv.HeaderTimeout = std::chrono::seconds(10);
  srv.Log = Log;

  base::LoggerOr(Log).Info("admin UI listening",
                           {{"url", "http://" + l.LocalEndpoint().String() + "/"}, {"auth", !Password.empty()}});
  // A download of the tunnel program ends with the server.
  std::stop_callback end_download(stop, [this] { impl_->StopTunnelDownload(); });
  base::Error err = srv.Serve(l, stop);
  if (err) return base::WrapMessage("admin: " + err.Message(), err);
  return {};
}

// ---- The services, on the live server's state ----

bool Server::AuthRequired() const { return impl_->AuthRequired(); }
bool Server::CheckLogin(std::string_view user, std::string_view password) {
  return impl_->CheckLogin(user, password);
}
size_t Server::CachedLogins() const { return impl_->CachedLogins(); }

bool Server::StillReading(httpd::ResponseWriter& w, httpd::Request& r) { return impl_->StillReading(w, r); }
std::string Server::CurrentAppKey() const { return impl_->CurrentAppKey(); }
AlertBox& Server::Alerts() { return impl_->Alerts(); }
std::function<void()> Server::OnePhoneMeterStream(const std::string& session, std::function<void()> cancel) {
  return impl_->OnePhoneMeterStream(session, std::move(cancel));
}
AlertsView Server::AlertsNow() { return impl_->Alerts().Waiting(); }
std::string Server::CurrentEdition() { return impl_->CurrentEdition(); }
PlotWords Server::CurrentPlotWords() { return PlotWordsFor(impl_->CurrentEdition()); }
Crew Server::CurrentCrew() { return CrewFor(impl_->CurrentEdition()); }
std::string Server::CurrentUnits() { return impl_->CurrentUnits(); }
void Server::SetUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  impl_->SetUnits(w, r, units);
}
bool Server::RoomQROn() { return impl_->RoomQROn(); }
void Server::SetRoomQR(bool on) { impl_->SetRoomQR(on); }
base::Json Server::MacNow() { return impl_->MacNow(); }
std::string Server::CurrentMacFile() { return impl_->CurrentMacFile(); }
base::Error Server::SetMacHouse(bool on) { return impl_->SetMacHouse(on); }

Server::Impl& Server::Impl::Live() {
  Server* s = &srv_;
  while (s->Live != nullptr) s = s->Live;
  return *s->impl_;
}

const Server::Impl& Server::Impl::Live() const {
  const Server* s = &srv_;
  while (s->Live != nullptr) s = s->Live;
  return *s->impl_;
}

void Server::Impl::UseClock(base::Clock* clock) {
  if (throttle_.clock == nullptr) throttle_.clock = clock;
}

}  // namespace tovanel::admin
