// The stage plot from the set-up checklist: putting a musician at a place
// (dragged on the plot, or turned) and the stage's size. A size that would
// leave somebody off the stage is refused with both sizes, so the page can
// say what it was and what was asked.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web {

namespace {

std::string SizeWords(const band::Stage& s) { return fmt::format("{:g} x {:g} m", s.WidthM, s.DepthM); }

void Place(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name;
  std::optional<double> x, y, facing;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "name", name);
    base::ReadField(j, "x_m", x);
    base::ReadField(j, "y_m", y);
    base::ReadField(j, "facing", facing);
  });
  if (!svc) return;
  if (!x || !y) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "say where: x_m and y_m, in metres"}});
  }
  if (auto err = floor::Place(*svc, name, *x, *y, facing)) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: placed on the stage plot", {{"name", name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Size(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  double width = 0, depth = 0;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "width_m", width);
    base::ReadField(j, "depth_m", depth);
  });
  if (!svc) return;
  const floor::Resized got = floor::SetSize(*svc, width, depth);
  if (got.Err) {
    // Nothing changed: the stage is now what it was, whatever was asked.
    band::Stage kept = got.Was;
    if (auto file = svc->Load()) kept = file->Stage;
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", got.Err.Message()}, {"was", kept}, {"now", kept}});
  }
  base::LoggerOr(c.Log).Info(
      "admin: stage size",
      {{"was", SizeWords(got.Was)}, {"now", SizeWords(got.Now)}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"was", got.Was}, {"now", got.Now}});
}

}  // namespace

namespace detail {

void RouteStagePlot(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  t.Handle("POST /api/stage/place", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { Place(*c, w, r); });
  t.Handle("POST /api/stage/size", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { Size(*c, w, r); });
}

}  // namespace detail

}  // namespace tovanel::stage::floor::web
