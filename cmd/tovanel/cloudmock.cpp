#include "cmd/tovanel/cloudmock.h"

#include <sys/stat.h>

#include <ostream>

#include "internal/admin/static.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"

namespace tovanel::cmd {

std::string MockPublicURL(const std::string& listen, const std::string& public_url) {
  if (!public_url.empty()) return public_url;
  if (listen.starts_with(':')) return "http://localhost" + listen;
  return "http://" + listen;
}

int CloudMock(const std::vector<std::string>& args, std::ostream& err, std::stop_token stop) {
  base::FlagSet fs("cloudmock");
  std::string listen = ":8095", public_url, key, data = "cloudmock-data";
  bool block = false;
  fs.Text("listen", &listen, "where to listen");
  fs.Text("public", &public_url, "the address phones use to reach this mock (default http://<listen>)");
  fs.Text("key", &key, "the key a proxy must present (cloud.key); empty accepts any");
  fs.Text("data", &data, "where musicians' profiles, photos and the texts outbox go");
  fs.Switch("block-websockets", &block,
            "turn WebSocket upgrades away, as some venues do: Tovanel falls back to plain HTTPS polling");
  if (auto r = fs.Parse(args, err); r != base::FlagSet::kOK) return r == base::FlagSet::kHelp ? 0 : 2;

  const std::string pub = MockPublicURL(listen, public_url);
  auto log = base::NewLogger("info", "text", base::FdOutput(2));
  cloud::Mock mock;
  mock.Key = key;
  mock.PublicURL = pub;
  mock.Log = log;
  mock.Assets = [](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!admin::ServeAsset(w, r, std::string_view(r.Path).substr(1), "no-cache")) httpd::NotFound(w, r);
  };
  mock.BlockWebSockets = block;

  if (base::Error e = base::EnsureDir(data, 0700)) {
    err << "tovanel cloudmock: " << e.Message() << "\n";
    return 1;
  }
  std::string host = pub.starts_with("http://") ? pub.substr(7) : pub;
  err << "tovanel cloudmock: proxies connect to ws://" << host << "/connect; phones open " << pub << "/m/…\n";
  err.flush();

  std::string addr = listen.starts_with(':') ? "0.0.0.0" + listen : listen;
  auto ep = base::Resolve(addr);
  base::Result<base::TcpListener> l = ep ? base::TcpListener::Listen(*ep) : std::unexpected(ep.error());
  if (!l) {
    err << "tovanel cloudmock: " << l.error().Message() << "\n";
    return 1;
  }
  httpd::Server srv;
  srv.Handler = mock.Handler();
  srv.HeaderTimeout = std::chrono::seconds(10);
  srv.Log = log;
  if (base::Error e = srv.Serve(*l, stop)) {
    err << "tovanel cloudmock: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tovanel::cmd
