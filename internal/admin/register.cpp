// Registering this mixer with the cloud service, as the settings page
// drives it: the registration's state with the console it is for, the
// start of a device-code registration, its cancel, and the QR code of the
// code that waits. The flow itself belongs to the registry; a planning
// session's server has none and answers that registering happens on the
// live console's server.

#include <fmt/format.h>

#include <chrono>

#include "internal/admin/kit/answer.h"
#include "internal/admin/register.h"
#include "internal/admin/server_impl.h"
#include "internal/band/png.h"
#include "internal/buttons/buttons.h"
#include "internal/cloud/registry.h"
#include "internal/config/config.h"
#include "internal/monitor/monitor.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

// The whole start, the sign-in for the bearer included.
constexpr auto kStartTime = std::chrono::seconds(20);
constexpr int kQRModule = 8;

constexpr std::string_view kPlanning = "registering works on the live console's Tovanel, not in planning";

// The statuses of the registry's refusals that reach the page as they are;
// any other is the service's fault, 502.
bool OwnStatus(int status) { return status == 400 || status == 409 || status == 429 || status == 503; }

}  // namespace

RegisterConsoleT RegisterConsole(const Server& srv) {
  if (!srv.Monitor) return {};
  monitor::Console c = ConsoleStatus(*srv.Monitor);
  RegisterConsoleT out{.Name = c.Name, .Serial = c.Serial};
  const std::string family = buttons::KnownModel(c.Hardware);
  if (family == "wing") out.Model = "WING";
  else if (family == "wing-compact") out.Model = "WING Compact";
  else if (!family.empty()) out.Model = "WING Rack";
  else out.Model = !c.Hardware.empty() ? c.Hardware : c.Model;
  return out;
}

base::Json RegisterState(const Server& srv) {
  base::Json j = cloud::RegState{};
  RegisterConsoleT c;
  bool old_key = false;
  std::string service;
  if (srv.Registry) {
    j = srv.Registry->State();
    c = RegisterConsole(srv);
    old_key = srv.Cloud && srv.Cloud->HasKey();
    service = srv.Registry->Base;
  }
  j["console"] = base::Json{{"name", c.Name}, {"model", c.Model}, {"serial", c.Serial}};
  j["ready"] = !c.Serial.empty();
  j["old_key"] = old_key;
  j["service"] = service;
  j["off"] = !srv.Registry;
  return j;
}

void Server::Impl::RouteRegister(httpd::Router& t) {
  t.Handle("GET /api/register", [this](httpd::ResponseWriter& w, httpd::Request&) { WriteJSON(w, RegisterState(srv_)); });
  t.Handle("POST /api/register/start", [this](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!srv_.Registry) return WriteJSONStatus(w, 404, base::Json{{"error", kPlanning}});
    const base::Context ctx = base::Context(r.Stop()).WithTimeout(kStartTime);
    // Without a token of its own the service may still hand out a code; a
    // sign-in that fails here shows in the service's answer.
    std::string bearer;
    if (srv_.Cloud) {
      if (auto b = srv_.Cloud->BearerWithin(ctx)) bearer = std::move(*b);
    }
    const RegisterConsoleT c = RegisterConsole(srv_);
    if (base::Error err = srv_.Registry->Start(ctx, c.Name, c.Model, c.Serial, build::kVersion, bearer)) {
      if (const auto* refused = base::As<cloud::RegError>(err)) {
        return WriteJSONStatus(w, OwnStatus(refused->Status) ? refused->Status : 502,
                               base::Json{{"error", refused->Msg}, {"off", refused->Off}});
      }
      Log().Warn("admin: the registration couldn't start", {{"error", err}});
      return WriteJSONStatus(
          w, 502,
          base::Json{{"error", fmt::format("Tovanel couldn't reach {}. Check this computer's internet connection, "
                                           "then try again.",
                                           config::kCloudHost)}});
    }
    WriteJSON(w, RegisterState(srv_));
  });
  t.Handle("POST /api/register/cancel", [this](httpd::ResponseWriter& w, httpd::Request&) {
    if (srv_.Registry) srv_.Registry->Cancel();
    WriteJSON(w, RegisterState(srv_));
  });
  t.Handle("GET /api/register/qr", [this](httpd::ResponseWriter& w, httpd::Request&) {
    if (!srv_.Registry) return PlainError(w, "404 page not found", 404);
    const cloud::RegState st = srv_.Registry->State();
    if (st.State != "waiting" || st.URLComplete.empty()) return PlainError(w, "no code is showing", 404);
    auto png = band::QRPNG(st.URLComplete, kQRModule);
    if (!png) return PlainError(w, png.error().Message(), 500);
    w.Header().Set("Content-Type", "image/png");
    w.Header().Set("Cache-Control", "no-store");
    (void)w.Write(*png);
  });
}

}  // namespace tovanel::admin
