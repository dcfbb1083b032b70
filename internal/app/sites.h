#pragma once
// The engine's two other doors for phones: the phone-only listener on the
// local network, shut until someone first asks for it on this computer,
// and the tunnel site, a loopback address the tunnel client forwards to.
//
//   auto phones = app::PhoneSite::New(*links, admin::LocalPhoneHandler(links, srv->Handler()),
//                                     cfg.Phones.Listen, data_dir, log);
//   services.push_back(app::ServiceOf("phone site", phones));
//   auto tunnel = app::TunnelSite::New(admin::RigHandler(phones, rig_gate), cfg.Cloud.Cloudflared, data_dir, log);

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/sync.h"
#include "internal/httpd/server.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::phones {
class PhoneLinks;
class PhoneLocal;
}  // namespace tovanel::phones

namespace tovanel::app {

// The text of the file that remembers the first opening.
inline constexpr std::string_view kPhonesMarkText =
    "The phone pages are served on this network (phones.listen): the system was asked once.\n";

class PhoneSite {
 public:
  // Opens nothing: without the mark file "phones-local.ok" in data_dir the
  // listener waits for a person to start it from the phone pages. Serves
  // handler (the phone-only listener's filter in front of the admin
  // handler); fills the phone links' Local. max_conns: the connections it
  // holds at once (the HTTP server's own when 0).
  static std::shared_ptr<PhoneSite> New(phones::PhoneLinks& links, httpd::Handler handler, std::string listen,
                                        const std::string& data_dir, std::shared_ptr<base::Logger> log,
                                        size_t max_conns = 0);

  // Opens the listener; a second call does nothing. A failure is kept for
  // the phone pages and returned; a later call tries again.
  base::Error Open() EXCLUDES(mu_);
  // Serves until stop; never fails.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);

  // "http://" with this computer's LAN address and the listener's port
  // while up, else "".
  std::string LANBase() EXCLUDES(mu_);
  std::shared_ptr<phones::PhoneLocal> Local() const { return local_; }

 private:
  std::shared_ptr<phones::PhoneLocal> local_;
  httpd::Server srv_;
  std::shared_ptr<base::Logger> log_;
  std::string mark_;
  base::Mutex mu_;  // a leaf: the listener, opened once
  base::CondVar started_;
  std::optional<base::TcpListener> ln_ GUARDED_BY(mu_);
};

class TunnelSite {
 public:
  // Listens on 127.0.0.1 with a port the system picks and serves handler
  // there (the rig's own address, admin::RigHandler); the supervisor runs
  // cloudflared (that path, or one it finds) from data_dir. max_conns as
  // the phone site's.
  static base::Result<std::shared_ptr<TunnelSite>> New(httpd::Handler handler, std::string cloudflared,
                                                       std::string data_dir, std::shared_ptr<base::Logger> log,
                                                       size_t max_conns = 0);

  int Port() const { return port_; }
  // The cloud service's answer to the tunnel asked for.
  void Set(const std::string& host, const std::string& token, const std::string& error);
  base::Error Serve(std::stop_token stop);

  tunnel::Supervisor& Supervisor() { return sup_; }

 private:
  base::TcpListener ln_;
  tunnel::Supervisor sup_;
  httpd::Server srv_;
  std::shared_ptr<base::Logger> log_;
  int port_ = 0;
};

}  // namespace tovanel::app
