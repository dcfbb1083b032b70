/*
 * Serves a read-only view of how browsers can reach the console, taken from the page's Reach
 * record.
 */
#include "internal/admin/browserconsole.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/httpd/marks.h"

namespace tovanel::admin {

namespace {

void View(const BrowserConsolePage& p, httpd::ResponseWriter& w, httpd::Request&) {
  // Without a Reach the answer holds "on" alone, so a page must check "on" before it reads the
  // addresses or the certificate.
  if (!p.Reach) return kit::WriteJSON(w, base::Json{{"on", false}});
  kit::WriteJSON(w, base::Json{{"on", true},
                          {"addresses", p.Reach->Addresses},
                          {"sha256", p.Reach->SHA256},
                          {"cert", p.Reach->Cert}});
}

}  // namespace

kit::RouteGroup BrowserConsoleRoutes(BrowserConsolePage page) {
  return [page = std::move(page)](httpd::Router& t) {
    kit::Routes<BrowserConsolePage> on(page, t);
    on("GET /api/browserconsole", mark::kNone, View);
  };
}

}  // namespace tovanel::admin
