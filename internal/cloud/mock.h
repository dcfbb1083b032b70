#pragma once
// The mock cloud service: the relay's "/connect", where engines hold their
// links, and the public address, where phones' requests arrive and go on to
// the engine whose rig id leads the link's token or code, when that engine
// published the link. The phone pages' files come from Assets.
//
//   auto mock = std::make_shared<cloud::Mock>();
//   mock->Key = "k-123";                       // "" accepts any
//   mock->PublicURL = "http://127.0.0.1:9000";
//   httpd::Server srv{.Handler = mock->Handler()};
//
// An engine presenting another key is refused (401 "unknown proxy").

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/log.h"
#include "internal/cloud/cloud.h"
#include "internal/httpd/httpd.h"

namespace tovanel::cloud {

class Mock {
 public:
  std::string Key;        // the bearer engines present on /connect; "" accepts any
  std::string PublicURL;  // the address phones use
  std::shared_ptr<base::Logger> Log;
  httpd::Handler Assets;  // the web application's files; unset: 404
  // While set, WebSocket upgrades are turned away.
  std::atomic<bool> BlockWebSockets{false};

  Mock();
  ~Mock();
  Mock(const Mock&) = delete;
  Mock& operator=(const Mock&) = delete;

  httpd::Handler Handler();

  // The rigs connected now, sorted.
  std::vector<std::string> Rigs() const;
  // The links the rig's engine last published; none when it is not connected.
  std::vector<Link> LinksOf(std::string_view rig) const;
  // How many times the rig's engine published its links on this connection.
  int LinkSends(std::string_view rig) const;
  // Tells the rig's engine that plans shared with it changed.
  void PlansChanged(std::string_view rig);
  // Drops every engine's link, as a service restarting would.
  void DropAll();

 private:
  struct Engine;
  void Connect(httpd::ResponseWriter& w, httpd::Request& r);
  void Public(httpd::ResponseWriter& w, httpd::Request& r);
  std::shared_ptr<Engine> Find(std::string_view rig) const;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Engine>, std::less<>> engines_;
};

}  // namespace tovanel::cloud
