// The pages' one question about phone links (GET /api/phone-links): where
// links point now, whether they work from anywhere, the phone-only listener
// and the rig's own address; the listener's start and the download of the
// tunnel program. Nothing is kept: every answer asks the phone links again.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/tunnel_view.h"
#include "internal/phones/web/routes.h"
#include "internal/phones/web/web.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::phones::web {

namespace kit = admin::kit;

namespace {

void PhoneLinksView(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const PhoneLinks& links = *p.Links;
  base::Json reach = links.PhoneReach();
  // Asked for one link (token), the base that link answers at: a link the
  // relay doesn't route gets this network's.
  const std::string token = r.Query("token");
  base::Result<std::string> chosen = links.LinkBase(r.Query("base"), token);
  base::Json j{{"reach", std::move(reach)},
               {"base", chosen ? *chosen : std::string()},
               {"ok", chosen.has_value()},
               {"anywhere", !links.RelayBaseFor(token).empty()},
               {"it_note", ITNote()}};
  if (!chosen) {
    j["error"] = chosen.error().Message();
    j["phones_unreachable"] = base::As<PhonesCantReach>(chosen.error()) != nullptr;
    j["fix"] = "#settings/cloud";
  }
  if (links.Tunnel) j["tunnel"] = links.TunnelView();
  j["local"] = links.PhoneLocalView(base::ClockOr(p.clock).Now());
  kit::WriteJSON(w, j);
}

void PhoneLocalGet(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  kit::WriteJSON(w, p.Links->PhoneLocalView(base::ClockOr(p.clock).Now()));
}

void PhoneLocalStart(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  const auto& local = p.Links->Local;
  if (!local || !local->Start) {
    return kit::WriteJSONStatus(w, 404, base::Json{{"error", "phone pages on this Wi-Fi are off in Settings"}});
  }
  if (base::Error err = local->Start()) {
    return kit::WriteJSONStatus(w, 409, base::Json{{"error", std::string(kLocalCantConnect) + err.Message()}});
  }
  kit::WriteJSON(w, p.Links->PhoneLocalView(base::ClockOr(p.clock).Now()));
}

void TunnelDownload(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  PhoneLinks& links = *p.Links;
  if (!links.Tunnel) {
    return kit::WriteJSONStatus(w, 409,
                                base::Json{{"error", "turn on the rig's own address first (Settings → " +
                                                         std::string(config::kCloudWebDomain) + ")"}});
  }
  if (!links.TunnelFetchPossible()) {
    return kit::WriteJSONStatus(w, 409, base::Json{{"error", tunnel::ErrUnsupported.Message()}});
  }
  if (!links.Tunnel->Status().Missing) {
    return kit::WriteJSON(w, base::Json{{"ok", true}, {"tunnel", links.TunnelView()}});
  }
  (void)links.StartTunnelDownload();
  base::LoggerOr(p.Log).Info("admin: cloudflared download started", {{"remote", r.Remote.String()}});
  kit::WriteJSONStatus(w, 202, base::Json{{"ok", true}, {"tunnel", links.TunnelView()}});
}

}  // namespace

void RouteReach(admin::kit::Routes<Context>& on) {
  on("GET /api/phone-links", mark::kAnyPhone, PhoneLinksView);
  on("GET /api/phones/local", mark::kAnyPhone, PhoneLocalGet);
  on("POST /api/phones/local/start", mark::kOperator, PhoneLocalStart);
  on("POST /api/tunnel/download", mark::kOperator, TunnelDownload);
}

}  // namespace tovanel::phones::web
