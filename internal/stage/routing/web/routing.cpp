// The band's routing: its buses with what feeds them, the boost, and the
// routing templates (GET /api/stage/routing); a template added to the band
// file (POST routing/template) and a bus taken out of it (POST
// routing/remove). These change the band file only, never the console, and
// wait while the rack is locked.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/log.h"
#include "internal/stage/routing/routing.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::routing::web {

namespace {

void RoutingView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = RoutingOf(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  admin::kit::WriteJSON(w, *view);
}

void RoutingTemplate(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadNeeded(j, "id", id, "choose a routing template"); });
  if (!svc) return;
  auto view = AddTemplate(*svc, id);
  if (!view) return admin::kit::Fail(w, view.error());
  base::LoggerOr(c.Log).Info("admin: routing added", {{"template", id}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"routing", *view}});
}

void RoutingRemove(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name;
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadNeeded(j, "name", name, "say which bus to take out"); });
  if (!svc) return;
  auto view = RemoveBus(*svc, name);
  if (!view) return admin::kit::Fail(w, view.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"routing", *view}});
}

}  // namespace

admin::kit::RouteGroup RoutingRoutes(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/routing", mark::kAnyPhone, RoutingView);
    on("POST /api/stage/routing/template", mark::kOperator, RoutingTemplate);
    on("POST /api/stage/routing/remove", mark::kOperator, RoutingRemove);
  };
}

admin::kit::RouteGroup Register(Context c) {
  return [routing = RoutingRoutes(c), strips = StripRoutes(c)](httpd::Router& t) {
    routing(t);
    strips(t);
  };
}

}  // namespace tovanel::stage::routing::web
