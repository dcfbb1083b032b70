/*
 * Runs the cloud connection test on request and answers with its report, within one time limit for
 * all steps.
 */
#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/cloud/conntest.h"
#include "internal/config/config.h"

namespace tovanel::admin {

namespace {

// The whole test, all six steps, however slow the network.
constexpr auto kConnectionTestTime = std::chrono::seconds(40);

void ConnectionTest(const CloudPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // Falls back to the built-in address when there is no cloud link or its address is empty, so the
  // test also works before a link is set up.
  std::string endpoint = p.Cloud ? p.Cloud->URL() : std::string();
  if (endpoint.empty()) endpoint = config::kCloudConnectURL;
  // Ends on whichever comes first, the request's own stop or the time limit.
  base::Context ctx = base::Context(r.Stop()).WithTimeout(kConnectionTestTime);
  cloud::Report rep = cloud::TestConnection(ctx, endpoint, "", p.Proxies);
  base::LoggerOr(p.Log).Info("cloud: connection test", {{"ok", rep.OK}, {"blocked", rep.Blocked}, {"proxy", rep.Proxy}});
  kit::WriteJSON(w, base::Json(rep));
}

}  // namespace

kit::RouteGroup CloudCheckRoutes(CloudPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<CloudPages> on(pages, t);
    on("POST /api/cloud/test", mark::kOperator, ConnectionTest);
  };
}

}  // namespace tovanel::admin
