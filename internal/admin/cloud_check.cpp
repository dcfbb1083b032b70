#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/cloud/conntest.h"
#include "internal/config/config.h"

namespace tovanel::admin {

namespace {

// The whole test, all six steps, however slow the network.
constexpr auto kConnectionTestTime = std::chrono::seconds(40);

}  // namespace

void Server::Impl::RouteCloud(httpd::Router& t) {
  t.Handle("POST /api/cloud/test", [this](httpd::ResponseWriter& w, httpd::Request& r) { ConnectionTest(w, r); });
}

void Server::Impl::ConnectionTest(httpd::ResponseWriter& w, httpd::Request& r) {
  std::string endpoint = srv_.Cloud ? srv_.Cloud->URL() : std::string();
  if (endpoint.empty()) endpoint = config::kCloudConnectURL;
  base::Context ctx = base::Context(r.Stop()).WithTimeout(kConnectionTestTime);
  cloud::Report rep = cloud::TestConnection(ctx, endpoint);
  Log().Info("cloud: connection test", {{"ok", rep.OK}, {"blocked", rep.Blocked}, {"proxy", rep.Proxy}});
  WriteJSON(w, base::Json(rep));
}

}  // namespace tovanel::admin
