/*
 * Runs a local mock of the cloud service in one blocking call. The flags are parsed first, then
 * the public address is worked out and the mock is wired to its assets, musicians, shares and
 * telemetry, all before anything listens. The data folder is then made private and the addresses
 * are printed. Last, the server hands requests to the mock until the stop token ends it. Any
 * failure on the way is written to err and ends the run with 1.
 */
#include "cmd/tovanel/cloudmock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "internal/admin/kit/assets.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"
#include "internal/stage/floor/photo.h"
#include "internal/texting/texting.h"

namespace tovanel::cmd {

std::string MockPublicURL(const std::string& listen, const std::string& public_url) {
  if (!public_url.empty()) return public_url;
  if (listen.starts_with(':')) return "http://localhost" + listen;
  return "http://" + listen;
}

int CloudMock(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::stop_token stop) {
  base::FlagSet fs("tovanel-engine cloudmock");
  fs.Describe(
      "Runs a stand-in for Tovanel's cloud service on this computer until Ctrl-C, so phone access from outside,\n"
      "musicians' profiles and text messages can be tried: give an engine's cloud.url the ws:// address it prints.");
  std::string listen = ":8095", public_url, key, data = "cloudmock-data";
  bool block = false;
  fs.Text("listen", &listen, "where to listen");
  fs.Text("public", &public_url, "the address phones use to reach this mock (default http://<listen>)");
  fs.Text("key", &key, "the key a proxy must present (cloud.key); empty accepts any");
  fs.Text("data", &data, "where musicians' profiles, photos and the texts outbox go");
  fs.Switch("block-websockets", &block,
            "turn WebSocket upgrades away, as some venues do: Tovanel falls back to plain HTTPS polling");
  // Bad flags and a request for usage both leave here, before the data folder is made or a port is
  // opened.
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);

  const std::string pub = MockPublicURL(listen, public_url);
  auto log = base::NewLogger("info", "text", base::FdOutput(2));
  cloud::Mock mock;
  mock.Key = key;
  mock.PublicURL = pub;
  mock.Log = log;
  // The path's leading slash is dropped before the lookup, so /a/b.css is sought as a/b.css. A
  // name the kit doesn't serve gets a 404.
  mock.Assets = [](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!admin::kit::ServeAsset(w, r, std::string_view(r.Path).substr(1), "no-cache")) httpd::NotFound(w, r);
  };
  mock.BlockWebSockets = block;
  // Texts go to a file inside the data folder, which is made further down but before the server
  // can take a request.
  auto outbox = std::make_shared<texting::Mock>();
  outbox->File = data + "/texts-outbox.jsonl";
  mock.Musicians = std::make_shared<cloud::Musicians>();
  mock.Musicians->Dir = data;
  mock.Musicians->Texter = outbox;
  mock.Musicians->Log = log;
  // Turns the floor plan check's result into the cloud's own photo type; a refused picture keeps
  // the check's error.
  mock.Musicians->CheckPhoto = [](std::string_view picture) -> base::Result<cloud::PhotoKind> {
    auto k = stage::floor::CheckFloorplanImage(picture);
    if (!k) return std::unexpected(k.error());
    return cloud::PhotoKind{.Type = k->Type, .Ext = k->Ext, .Width = k->Width, .Height = k->Height};
  };
  mock.Shares = std::make_shared<cloud::MockShares>();
  mock.Telemetry = std::make_shared<cloud::MockTelemetry>();

  // The folder holds numbers, photos and one-time codes: the owner's alone,
  // even when it was there before.
  base::Error made = base::EnsureDir(data, 0700);
  if (!made && ::chmod(data.c_str(), 0700) != 0) made = base::Errorf("chmod {}: {}", data, std::strerror(errno));
  if (made) {
    err << "tovanel-engine cloudmock: " << made.Message() << "\n";
    return 1;
  }
  std::string host = pub.starts_with("http://") ? pub.substr(7) : pub;
  err << "tovanel-engine cloudmock: proxies connect to ws://" << host << "/connect; phones open " << pub
      << "/m/…; musicians make profiles at " << pub << "/join\n";
  // Serve below blocks until the stop, so the addresses must be pushed out now to be read in time.
  err.flush();

  std::string addr = listen.starts_with(':') ? "0.0.0.0" + listen : listen;
  auto ep = base::Resolve(addr);
  // A failed lookup is carried into l, so the one check below reports both a bad address and a
  // port that can't be opened.
  base::Result<base::TcpListener> l = ep ? base::TcpListener::Listen(*ep) : std::unexpected(ep.error());
  if (!l) {
    err << "tovanel-engine cloudmock: " << l.error().Message() << "\n";
    return 1;
  }
  httpd::Server srv;
  srv.Handler = mock.Handler();
  srv.HeaderTimeout = std::chrono::seconds(10);
  srv.Log = log;
  if (base::Error e = srv.Serve(*l, stop)) {
    err << "tovanel-engine cloudmock: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tovanel::cmd
