// The rig's own address in plain words for the pages, and the download of
// its program in the background. The download runs on a thread the phone
// links own: the run's stop ends it as well as its own 6 minutes, and they
// join it before they go, so a late download never writes into links that
// are gone.

#include "internal/phones/tunnel_view.h"

#include <nlohmann/json.hpp>

#include "internal/base/stop.h"
#include "internal/config/config.h"
#include "internal/phones/phone_links.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::phones {

namespace {

constexpr auto kDownloadTime = std::chrono::seconds(360);

class SupervisorTunnel final : public Tunnel {
 public:
  explicit SupervisorTunnel(std::shared_ptr<tunnel::Supervisor> sup) : sup_(std::move(sup)) {}
  TunnelStatus Status() const override {
    tunnel::Status s = sup_->Status();
    return {.Up = s.Up, .Hostname = s.Hostname, .Error = s.Error, .Missing = s.Missing};
  }
  std::string URL() const override { return sup_->URL(); }
  void Recheck() override { sup_->Recheck(); }

 private:
  std::shared_ptr<tunnel::Supervisor> sup_;
};

std::string TunnelMessage(const TunnelStatus& s) {
  if (s.Up) return "The rig's own address is up: paired phones connect straight to this computer at " + s.Hostname + ".";
  if (s.Missing) {
    return "The rig's own address is on, but cloudflared isn't installed on this computer, so it can't start. Phones "
           "keep connecting through " +
           std::string(config::kCloudWebDomain) + " meanwhile.";
  }
  if (!s.Error.empty()) {
    return "The rig's own address isn't up: " + s.Error + ". Phones keep connecting through " + std::string(config::kCloudWebDomain) + " meanwhile.";
  }
  return "The rig's own address is starting. Phones connect through " + std::string(config::kCloudWebDomain) + " until it's up.";
}

}  // namespace

std::shared_ptr<Tunnel> TunnelOf(std::shared_ptr<tunnel::Supervisor> sup) {
  return std::make_shared<SupervisorTunnel>(std::move(sup));
}

bool PhoneLinks::TunnelFetchPossible() const {
  if (TunnelDir.empty()) return false;
  return TunnelFetch.Possible ? TunnelFetch.Possible() : tunnel::CanDownload();
}

base::Json PhoneLinks::TunnelView() const {
  TunnelStatus s = Tunnel ? Tunnel->Status() : TunnelStatus{};
  std::string url = Tunnel ? Tunnel->URL() : std::string();
  bool running = false, done = false;
  std::string err;
  {
    base::MutexLock lock(dl_.mu);
    running = dl_.running;
    done = dl_.done;
    err = dl_.err;
  }
  return base::Json{{"on", true},
                    {"up", s.Up},
                    {"url", url},
                    {"hostname", s.Hostname},
                    {"error", s.Error},
                    {"missing", s.Missing},
                    {"can_download", s.Missing && TunnelFetchPossible()},
                    {"downloading", running},
                    {"download_error", err},
                    {"downloaded", done && !s.Missing},
                    {"size", std::string(tunnel::kDownloadSize)},
                    {"version", std::string(tunnel::kVersion)},
                    {"message", TunnelMessage(s)}};
}

bool PhoneLinks::StartTunnelDownload() {
  {
    base::MutexLock lock(dl_.mu);
    if (dl_.running) return false;
    dl_.running = true;
    dl_.err.clear();
    dl_.done = false;
  }
  auto run = [this](std::stop_token stop) {
    // Six minutes of its own, not the request's; the run's stop ends it
    // sooner.
    std::stop_source limit;
    std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
    std::jthread timer([&limit](std::stop_token t) {
      if (base::SleepFor(t, kDownloadTime)) limit.request_stop();
    });
    const std::string dir = TunnelDir;
    base::Result<std::string> got =
        TunnelFetch.Fetch ? TunnelFetch.Fetch(limit.get_token(), dir) : tunnel::Download(limit.get_token(), dir);
    timer.request_stop();
    {
      base::MutexLock lock(dl_.mu);
      dl_.running = false;
      dl_.done = got.has_value();
      if (!got) dl_.err = got.error().Message();
    }
    base::Logger& log = base::LoggerOr(Log);
    if (!got) {
      log.Warn("tunnel: couldn't download cloudflared", {{"error", got.error()}});
      return;
    }
    log.Info("tunnel: cloudflared downloaded", {{"path", *got}, {"version", std::string(tunnel::kVersion)}});
    if (Tunnel) Tunnel->Recheck();
  };
  base::MutexLock lock(dl_thread_mu_);
  // A thread held from an earlier download has recorded its outcome; joining
  // it waits only for its last log line.
  dl_thread_ = std::jthread(std::move(run));
  return true;
}

void PhoneLinks::StopTunnelDownload() {
  base::MutexLock lock(dl_thread_mu_);
  dl_thread_.request_stop();
}

}  // namespace tovanel::phones
