// The cloud connection test: the six steps from here to the cloud relay,
// through the engine's proxy choice.

#include "internal/cloud/web/web.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/cloud/conntest.h"
#include "internal/cloud/view.h"
#include "internal/cloud/web/routes.h"
#include "internal/config/config.h"

namespace tovanel::cloud::web {

namespace {

// The whole test, all six steps, however slow the network.
constexpr auto kConnectionTestTime = std::chrono::seconds(40);

void ConnectionTest(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string endpoint = p.Cloud ? p.Cloud->URL() : std::string();
  if (endpoint.empty()) endpoint = config::kCloudConnectURL;
  base::Context ctx = base::Context(r.Stop()).WithTimeout(kConnectionTestTime);
  cloud::Report rep = cloud::TestConnection(ctx, endpoint, "", p.Proxies);
  base::LoggerOr(p.Log).Info("cloud: connection test", {{"ok", rep.OK}, {"blocked", rep.Blocked}, {"proxy", rep.Proxy}});
  admin::kit::WriteJSON(w, base::Json(rep));
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("POST /api/cloud/test", mark::kOperator, ConnectionTest);
    RegistrationRoutes(c, t);
  };
}

}  // namespace tovanel::cloud::web
