// The band's routing: its buses with what feeds them, the boost, and the
// routing templates (GET /api/stage/routing); a template added to the band
// file (POST routing/template) and a bus taken out of it (POST
// routing/remove). These change the band file only, never the console, and
// wait while the rack is locked.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/stage/routing/routing.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

void RoutingView(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto view = stage::RoutingOf(*svc);
  if (!view) return admin::Fail(w, view.error());
  admin::WriteJSON(w, *view);
}

void RoutingTemplate(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
  if (!svc) return;
  auto view = stage::AddTemplate(*svc, id);
  if (!view) return admin::Fail(w, view.error());
  base::LoggerOr(web.Log).Info("admin: routing added", {{"template", id}, {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"routing", *view}});
}

void RoutingRemove(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "name", name); });
  if (!svc) return;
  auto view = stage::RemoveBus(*svc, name);
  if (!view) return admin::Fail(w, view.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"routing", *view}});
}

}  // namespace

void RouteRouting(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/routing", RoutingView);
  on.On("POST /api/stage/routing/template", RoutingTemplate);
  on.On("POST /api/stage/routing/remove", RoutingRemove);
}

}  // namespace tovanel::stageweb
