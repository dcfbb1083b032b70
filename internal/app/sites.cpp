/*
 * Serves the phone pages at two further addresses: a listener on the local network and a loopback
 * port for cloudflared. The local listener may be opened from the phone pages or by its own
 * service at start; both go through one method under a mutex, and the serving thread waits until a
 * listener exists. The tunnel's port is bound on construction, and its HTTP server runs beside the
 * supervisor for as long as that serves.
 */
#include "internal/app/sites.h"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"

namespace tovanel::app {

std::shared_ptr<PhoneSite> PhoneSite::New(phones::PhoneLinks& links, httpd::Handler handler, std::string listen,
                                          const std::string& data_dir, std::shared_ptr<base::Logger> log,
                                          size_t max_conns) {
  auto site = std::make_shared<PhoneSite>();
  site->mark_ = data_dir + "/phones-local.ok";
  site->log_ = std::move(log);
  site->srv_.Handler = std::move(handler);
  site->srv_.HeaderTimeout = std::chrono::seconds(10);
  site->srv_.RequestTimeout = std::chrono::seconds(60);
  site->srv_.IdleTimeout = std::chrono::seconds(120);
  site->srv_.MaxHeaderBytes = 16384;
  if (max_conns > 0) site->srv_.MaxConns = max_conns;
  site->srv_.Log = site->log_;
  struct stat st {};
  site->local_ = std::make_shared<phones::PhoneLocal>();
  site->local_->Listen = std::move(listen);
  // Gated when the mark can't be found: Serve then waits for Start instead of opening by itself.
  // With the mark from an earlier run it opens at once.
  site->local_->Gate = ::stat(site->mark_.c_str(), &st) != 0;
  // The phone links hold the state, the state this site: weakly, so the
  // run's services decide how long the site lives.
  site->local_->Start = [weak = std::weak_ptr<PhoneSite>(site)]() -> base::Error {
    // The locked pointer keeps the site alive until Open returns.
    if (auto s = weak.lock()) return s->Open();
    return base::NewError("the phone pages aren't served on this network now");
  };
  links.Local = site->local_;
  return site;
}

// Called from Start or from Serve, perhaps on different threads. The mutex is held throughout, so
// two callers can't both bind the address; the second finds the listener and returns no error.
base::Error PhoneSite::Open() {
  base::Logger& log = base::LoggerOr(log_);
  base::MutexLock lock(mu_);
  if (ln_) return {};
  auto ep = base::Resolve(local_->Listen);
  // An address that doesn't resolve takes the same path as a failed listen.
  base::Result<base::TcpListener> l =
      ep ? base::TcpListener::Listen(*ep, base::kSystemBacklog) : std::unexpected(ep.error());
  if (!l) {
    local_->SetUp(false, l.error());
    return l.error();
  }
  ln_ = std::move(*l);
  local_->SetUp(true, {});
  // Written only after a successful listen, so a failed first start leaves the gate for the next
  // run. If the write itself fails, this run still serves, but the next one waits to be asked
  // again.
  if (base::Error err = base::WriteFileAtomic(mark_, kPhonesMarkText, 0600)) {
    log.Warn("phones: couldn't remember the first start", {{"error", err}});
  }
  log.Info("phones: the phone pages are served on this network", {{"addr", ln_->LocalEndpoint().String()}});
  started_.NotifyAll();
  return {};
}

base::Error PhoneSite::Serve(std::stop_token stop) {
  base::Logger& log = base::LoggerOr(log_);
  if (!local_->Gate) {
    // A failure here doesn't end the service: it goes on to the wait below, where a later Start
    // can still open the listener.
    if (base::Error err = Open()) {
      log.Warn("phones: the phone pages can't be served on this network",
               {{"addr", local_->Listen}, {"error", err}});
    }
  }
  base::TcpListener* ln = nullptr;  // opened once, never closed while this serves
  {
    base::MutexLock lock(mu_);
    // The wait lets go of the mutex, so Open can get in. It also ends on stop, and a site nobody
    // ever opened then returns without an error.
    if (!started_.Wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return ln_.has_value(); })) return {};
    ln = &*ln_;
  }
  // Served without the mutex, so Open and LANBase can still take it meanwhile.
  if (base::Error err = srv_.Serve(*ln, stop)) {
    local_->SetUp(false, err);
    log.Warn("phones: the phone pages stopped on this network", {{"error", err}});
  }
  return {};
}

std::string PhoneSite::LANBase() {
  std::string addr;
  {
    base::MutexLock lock(mu_);
    // Both checks are needed: when serving fails, the state is set to down while the listener
    // object stays in place.
    if (!ln_ || !local_->Now().Up) return {};
    addr = ln_->LocalEndpoint().String();
  }
  return phones::LanBaseFor(addr, nullptr);
}

base::Result<std::shared_ptr<TunnelSite>> TunnelSite::New(httpd::Handler handler, std::string cloudflared,
                                                          std::string data_dir, std::shared_ptr<base::Logger> log,
                                                          size_t max_conns) {
  // cloudflared brings every phone of the room here.
  auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"), base::kSystemBacklog);
  // Failing to listen is the only error New returns; cloudflared isn't started until Serve.
  if (!l) return std::unexpected(l.error());
  auto site = std::make_shared<TunnelSite>();
  site->ln_ = std::move(*l);
  site->log_ = std::move(log);
  base::LoggerOr(site->log_).Info("tunnel: the rig's own address is served here for cloudflared",
                                  {{"addr", site->ln_.LocalEndpoint().String()}});
  site->sup_.Binary = std::move(cloudflared);
  site->sup_.Dir = std::move(data_dir);
  site->sup_.Log = site->log_;
  site->srv_.Handler = std::move(handler);
  site->srv_.HeaderTimeout = std::chrono::seconds(10);
  if (max_conns > 0) site->srv_.MaxConns = max_conns;
  site->srv_.Log = site->log_;
  // Port 0 was asked for, so the real number is known only from the bound listener.
  site->port_ = site->ln_.LocalEndpoint().Port();
  return site;
}

// A non-empty error decides alone: host and token are then ignored, and the supervisor is told of
// the failure.
void TunnelSite::Set(const std::string& host, const std::string& token, const std::string& error) {
  if (!error.empty()) {
    base::LoggerOr(log_).Warn(
        fmt::format("tunnel: {} couldn't make one: phones connect through the relay", config::kCloudHost),
        {{"error", error}});
    sup_.Fail(error);
    return;
  }
  sup_.Set(host, token);
}

base::Error TunnelSite::Serve(std::stop_token stop) {
  // This thread listens to its own stop token, not the caller's. The stop reaches the supervisor
  // first; when that returns, the jthread's destructor stops the HTTP server and joins it, so the
  // address is served until the supervisor is done. A failure of the HTTP server is logged, and
  // only the supervisor's result is returned.
  std::jthread http([this](std::stop_token st) {
    if (base::Error err = srv_.Serve(ln_, st)) {
      base::LoggerOr(log_).Warn("tunnel: the rig's address stopped", {{"error", err}});
    }
  });
  return sup_.Serve(stop);
}

}  // namespace tovanel::app
