// Registering this mixer with the cloud service, as the settings page
// drives it: the registration's state with the console it is for, the
// start of a device-code registration, its cancel, and the QR code of the
// code that waits. The flow itself belongs to the registry; a planning
// session's server has none and answers that registering happens on the
// live console's server.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "internal/admin/kit/answer.h"
#include "internal/band/png.h"
#include "internal/base/log.h"
#include "internal/buttons/buttons.h"
#include "internal/cloud/registry.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/routes.h"
#include "internal/cloud/web/web.h"
#include "internal/config/config.h"
#include "internal/monitor/monitor.h"
#include "tovanel_version.h"

namespace tovanel::cloud::web {

namespace {

// The whole start, the sign-in for the bearer included.
constexpr auto kStartTime = std::chrono::seconds(20);
constexpr int kQRModule = 8;

constexpr std::string_view kPlanning = "registering works on the live console's Tovanel, not in planning";

// The statuses of the registry's refusals that reach the page as they are;
// any other is the service's fault, 502.
bool OwnStatus(int status) { return status == 400 || status == 409 || status == 429 || status == 503; }

}  // namespace

RegisterConsoleT RegisterConsole(const Context& p) {
  if (!p.Console) return {};
  const monitor::Console c = p.Console();
  RegisterConsoleT out{.Name = c.Name, .Serial = c.Serial};
  const std::string family = buttons::KnownModel(c.Hardware);
  if (family == "wing") out.Model = "WING";
  else if (family == "wing-compact") out.Model = "WING Compact";
  else if (!family.empty()) out.Model = "WING Rack";
  else out.Model = !c.Hardware.empty() ? c.Hardware : c.Model;
  return out;
}

base::Json RegisterState(const Context& p) {
  base::Json j = cloud::RegState{};
  RegisterConsoleT c;
  bool old_key = false;
  std::string service;
  if (p.Registry) {
    j = p.Registry->State();
    c = RegisterConsole(p);
    old_key = p.Cloud && p.Cloud->HasKey();
    service = p.Registry->Base;
  }
  j["console"] = base::Json{{"name", c.Name}, {"model", c.Model}, {"serial", c.Serial}};
  j["ready"] = !c.Serial.empty();
  j["old_key"] = old_key;
  j["service"] = service;
  j["off"] = !p.Registry;
  return j;
}

namespace {

void RegisterStart(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Registry) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kPlanning}});
  const base::Context ctx = base::Context(r.Stop()).WithTimeout(kStartTime);
  // Without a token of its own the service may still hand out a code; a
  // sign-in that fails here shows in the service's answer.
  std::string bearer;
  if (p.Cloud) {
    if (auto b = p.Cloud->BearerWithin(ctx)) bearer = std::move(*b);
  }
  const RegisterConsoleT c = RegisterConsole(p);
  if (base::Error err = p.Registry->Start(ctx, c.Name, c.Model, c.Serial, build::kVersion, bearer)) {
    if (const auto* refused = base::As<cloud::RegError>(err)) {
      // The key the service doesn't know is this computer's to mend, not the
      // service's fault: the sentence says where.
      if (refused->Status == 401 || refused->Status == 403) {
        return admin::kit::WriteJSONStatus(
            w, 422,
            base::Json{{"error", fmt::format("{} doesn't know this computer's key (cloud.key): it may be mistyped, or "
                                             "it was taken back. Paste the key again under Settings › Cloud, then "
                                             "register.",
                                             config::kCloudWebDomain)},
                       {"key_refused", true},
                       {"fix", "#settings/cloud"}});
      }
      return admin::kit::WriteJSONStatus(w, OwnStatus(refused->Status) ? refused->Status : 502,
                                         base::Json{{"error", refused->Msg}, {"off", refused->Off}});
    }
    base::LoggerOr(p.Log).Warn("admin: the registration couldn't start", {{"error", err}});
    return admin::kit::WriteJSONStatus(
        w, 502,
        base::Json{{"error", fmt::format("Tovanel couldn't reach {}. Check this computer's internet connection, "
                                         "then try again.",
                                         config::kCloudHost)}});
  }
  admin::kit::WriteJSON(w, RegisterState(p));
}

void RegisterQR(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!p.Registry) return admin::kit::PlainError(w, "404 page not found", 404);
  const cloud::RegState st = p.Registry->State();
  if (st.State != "waiting" || st.URLComplete.empty()) return admin::kit::PlainError(w, "no code is showing", 404);
  auto png = band::QRPNG(st.URLComplete, kQRModule);
  if (!png) return admin::kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  w.Header().Set("Cache-Control", "no-store");
  (void)w.Write(*png);
}

}  // namespace

void RegistrationRoutes(const Context& c, httpd::Router& t) {
  admin::kit::Routes<Context> on(c, t);
  on("GET /api/register", mark::kSecret,
     [](const Context& p, httpd::ResponseWriter& w, httpd::Request&) { admin::kit::WriteJSON(w, RegisterState(p)); });
  on("POST /api/register/start", mark::kSettings, RegisterStart);
  on("POST /api/register/cancel", mark::kSettings, [](const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
    if (p.Registry) p.Registry->Cancel();
    admin::kit::WriteJSON(w, RegisterState(p));
  });
  on("GET /api/register/qr", mark::kSecret, RegisterQR);
}

}  // namespace tovanel::cloud::web
