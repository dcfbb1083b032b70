/*
 * Serves the open alerts and their acknowledgement as JSON. The page paths and the Mac paths share
 * the same two handlers, so they can't drift apart, and both handlers answer with the current
 * view.
 */
#include "internal/alerts/web/web.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/alerts/alerts.h"
#include "internal/base/log.h"

namespace tovanel::alerts::web {

namespace {

struct AckRequest {
  // Stays 0 when the body has no id, and Ack takes 0 as all: "{}" clears the list.
  int64_t id = 0;
};
void from_json(const base::Json& j, AckRequest& r) { base::ReadField(j, "id", r.id); }

void ViewAlerts(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, p.Alerts->Waiting());
}

void AckAlerts(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  AckRequest req;
  if (!admin::kit::Decode(w, r, req)) return;
  // Ack comes first in the condition, so alerts are removed even without a logger.
  if (p.Alerts->Ack(req.id) && p.Log) {
    p.Log->Info("admin: alert acknowledged", {{"id", req.id}, {"remote", r.Remote.String()}});
  }
  admin::kit::WriteJSON(w, p.Alerts->Waiting());
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/alerts", mark::kAnyPhone, ViewAlerts);
    on("POST /api/alerts/ack", mark::kOperator, AckAlerts);
    on("GET /api/mac/alerts", mark::kAnyPhone, ViewAlerts);
    on("POST /api/mac/alerts/ack", mark::kOperator, AckAlerts);
  };
}

}  // namespace tovanel::alerts::web
