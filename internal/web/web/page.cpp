/*
 * Serves one admin route that tells where the browser console answers and which certificate it
 * shows, or only that it is off when the context holds no Reach.
 */
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/httpd/marks.h"
#include "internal/web/web/web.h"

namespace tovanel::web::web {

namespace {

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!c.Reach) return admin::kit::WriteJSON(w, base::Json{{"on", false}});
  admin::kit::WriteJSON(w, base::Json{{"on", true},
                                      {"addresses", c.Reach->Addresses},
                                      {"sha256", c.Reach->SHA256},
                                      {"cert", c.Reach->Cert}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // The returned group owns the context, so Register's caller need not keep it.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/browserconsole", mark::kNone, View);
  };
}

}  // namespace tovanel::web::web
