// The rig's own address in plain words for the pages, and the download of
// its program in the background. The download runs on a thread the server
// owns: the server's stop ends it as well as its own 6 minutes, and the
// server joins it before it goes, so a late download never writes into a
// server that is gone.

#include "internal/admin/tunnel_view.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server.h"
#include "internal/admin/server_impl.h"
#include "internal/base/stop.h"
#include "internal/config/config.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::admin {

namespace {

constexpr auto kDownloadTime = std::chrono::seconds(360);

// Shows a supervisor as the Tunnel the server knows, sharing its ownership. The pointer must not
// be null, since each method goes straight through it.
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

std::string Web() { return std::string(config::kCloudWebDomain); }

// The order of the cases matters: a missing program is told before an error, so a status with both
// gives the sentence about installing it. The error's text stands inside a sentence that adds its
// own full stop.
std::string TunnelMessage(const TunnelStatus& s) {
  if (s.Up) return "The rig's own address is up: paired phones connect straight to this computer at " + s.Hostname + ".";
  if (s.Missing) {
    return "The rig's own address is on, but cloudflared isn't installed on this computer, so it can't start. Phones "
           "keep connecting through " +
           Web() + " meanwhile.";
  }
  if (!s.Error.empty()) {
    return "The rig's own address isn't up: " + s.Error + ". Phones keep connecting through " + Web() + " meanwhile.";
  }
  return "The rig's own address is starting. Phones connect through " + Web() + " until it's up.";
}

}  // namespace

std::shared_ptr<Tunnel> TunnelOf(std::shared_ptr<tunnel::Supervisor> sup) {
  return std::make_shared<SupervisorTunnel>(std::move(sup));
}

// Without a directory to put the program in, the answer is no, whatever the hook or the platform
// says.
bool Server::Impl::TunnelFetchPossible() const {
  if (srv_.TunnelDir.empty()) return false;
  return srv_.TunnelFetch.Possible ? srv_.TunnelFetch.Possible() : tunnel::CanDownload();
}

base::Json Server::TunnelView() const { return impl_->TunnelViewNow(); }

// The supervisor is asked before dl_.mu is taken, so a slow answer from it never holds up the
// download's thread. The two parts can thus be from slightly different moments.
base::Json Server::Impl::TunnelViewNow() const {
  TunnelStatus s = srv_.Tunnel ? srv_.Tunnel->Status() : TunnelStatus{};
  std::string url = srv_.Tunnel ? srv_.Tunnel->URL() : std::string();
  bool running = false, done = false;
  std::string err;
  {
    base::MutexLock lock(dl_.mu);
    running = dl_.running;
    done = dl_.done;
    err = dl_.err;
  }
  // can_download depends only on the program being missing and fetchable, so it can be true
  // together with downloading. downloaded needs both a finished download and a supervisor that no
  // longer misses the program: just after the download, before the supervisor has noticed,
  // downloading and downloaded are both false.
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

// Answers 409 when there is no tunnel or no way to download, 200 when the program is already
// there, and 202 when a download starts or is already running. It never waits for the download's
// result; the page reads that from the view.
void Server::Impl::TunnelDownload(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!srv_.Tunnel) {
    return WriteJSONStatus(w, 409, base::Json{{"error", "turn on the rig's own address first (Settings → " + Web() + ")"}});
  }
  if (!TunnelFetchPossible()) return WriteJSONStatus(w, 409, base::Json{{"error", tunnel::ErrUnsupported.Message()}});
  if (!srv_.Tunnel->Status().Missing) {
    return WriteJSON(w, base::Json{{"ok", true}, {"tunnel", TunnelViewNow()}});
  }
  // Testing and setting running under one lock lets just one of two simultaneous requests start
  // the thread. The earlier outcome is cleared in the same step, so no view pairs the new download
  // with an old error. The lock is released before the start, which may have to join an earlier
  // thread.
  bool start = false;
  {
    base::MutexLock lock(dl_.mu);
    if (!dl_.running) {
      dl_.running = true;
      dl_.err.clear();
      dl_.done = false;
      start = true;
    }
  }
  if (start) StartTunnelDownload();
  Log().Info("admin: cloudflared download started", {{"remote", r.Remote.String()}});
  WriteJSONStatus(w, 202, base::Json{{"ok", true}, {"tunnel", TunnelViewNow()}});
}

// The caller must have set dl_.running first; the thread clears it when it ends, whether the
// download worked or not.
void Server::Impl::StartTunnelDownload() {
  auto run = [this](std::stop_token stop) {
    // Six minutes of its own, not the request's; the server's stop ends it
    // sooner.
    std::stop_source limit;
    // If the stop was already requested, the callback runs right here and the download starts with
    // a stopped token. The callback and the timer both refer to limit, so they are declared after
    // it and are gone before it.
    std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
    std::jthread timer([&limit](std::stop_token t) {
      // Only a wait that ran its full length stops the download; one cut short by the timer's own
      // stop leaves limit alone.
      if (base::SleepFor(t, kDownloadTime)) limit.request_stop();
    });
    const std::string dir = srv_.TunnelDir;
    base::Result<std::string> got = srv_.TunnelFetch.Fetch ? srv_.TunnelFetch.Fetch(limit.get_token(), dir)
                                                           : tunnel::Download(limit.get_token(), dir);
    // Wakes the timer at once; otherwise it would sleep on, up to the six minutes, while the
    // outcome is recorded.
    timer.request_stop();
    {
      // The end and its outcome change together, so a view never sees a stopped download without
      // its result. After a failure running is false again, and the next request can try anew.
      base::MutexLock lock(dl_.mu);
      dl_.running = false;
      dl_.done = got.has_value();
      if (!got) dl_.err = got.error().Message();
    }
    if (!got) {
      Log().Warn("tunnel: couldn't download cloudflared", {{"error", got.error()}});
      return;
    }
    Log().Info("tunnel: cloudflared downloaded", {{"path", *got}, {"version", std::string(tunnel::kVersion)}});
    // Called after a successful download only, and with dl_.mu already released.
    if (srv_.Tunnel) srv_.Tunnel->Recheck();
  };
  // Keeps the replacement of the thread apart from StopTunnelDownload, which may come from another
  // thread. Assigning to a jthread that still holds a thread stops and joins that one first.
  base::MutexLock lock(dl_thread_mu_);
  // A thread held from an earlier download has recorded its outcome; joining
  // it waits only for its last log line.
  dl_thread_ = std::jthread(std::move(run));
}

// Only asks for the stop and doesn't wait; the join comes when dl_thread_ is replaced or
// destroyed. If no download was ever started, the request does nothing.
void Server::Impl::StopTunnelDownload() {
  base::MutexLock lock(dl_thread_mu_);
  dl_thread_.request_stop();
}

}  // namespace tovanel::admin
