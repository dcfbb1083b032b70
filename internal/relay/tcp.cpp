#include "internal/relay/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <thread>

#include <fmt/format.h>

#include "internal/base/stop.h"

namespace tovanel::relay {

namespace {

using namespace std::chrono_literals;

constexpr size_t kCopyBuffer = 32 * 1024;

void SetKeepAlive(int fd, base::Duration period) {
  int on = 1;
  int secs = static_cast<int>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(period).count()));
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Running out of descriptors or buffer memory: accepting again at once would
// only fail again.
bool OutOfResources(const base::Error& err) {
  const auto* sys = base::As<base::SysError>(err);
  if (sys == nullptr) return false;
  return sys->code == EMFILE || sys->code == ENFILE || sys->code == ENOBUFS || sys->code == ENOMEM;
}

// Writes all of data, adding every byte the kernel took to counter, also
// when the write fails part-way.
base::Error WriteCounted(int fd, std::span<const std::byte> data, std::atomic<int64_t>& counter,
                         std::stop_token stop) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      counter.fetch_add(n, std::memory_order_relaxed);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return base::ErrnoError("tcp write", e);
    auto w = base::WaitWritable(fd, stop);
    if (!w) return w.error();
    if (*w == base::WaitStatus::kStopped) return base::ErrStopped;
  }
  return {};
}

// Copies from src to dst until either fails, src ends or stop.
void Copy(base::TcpConn& src, base::TcpConn& dst, std::atomic<int64_t>& counter, std::stop_token stop) {
  std::vector<std::byte> buf(kCopyBuffer);
  for (;;) {
    auto n = src.ReadSome(buf, stop);
    if (!n || *n == 0) return;
    if (WriteCounted(dst.fd(), std::span<const std::byte>(buf.data(), *n), counter, stop)) return;
  }
}

}  // namespace

// One admitted session while it runs.
struct TCP::Live {
  Session info;  // as admitted
  std::atomic<int64_t> up{0};
  std::atomic<int64_t> down{0};
  std::mutex mu;  // the descriptors and reason
  // The connections' descriptors while open; only the handler closes them,
  // after setting these to -1, so a close from outside never reaches a
  // descriptor number that was given up.
  int clientFd = -1;
  int upstreamFd = -1;
  std::string reason;      // the first reason of a close from outside
  std::stop_source stop;   // ends both copies

  // Under mu: both copies stop and both peers see the end at once.
  void ShutLocked() {
    stop.request_stop();
    if (clientFd >= 0) ::shutdown(clientFd, SHUT_RDWR);
    if (upstreamFd >= 0) ::shutdown(upstreamFd, SHUT_RDWR);
  }

  void Close(std::string_view why) {
    std::lock_guard lock(mu);
    if (reason.empty()) reason = why;
    ShutLocked();
  }

  Session Snapshot() const {
    Session s = info;
    s.BytesUp = up.load();
    s.BytesDown = down.load();
    return s;
  }
};

TCP::TCP() = default;
TCP::~TCP() = default;

base::BoundedQueue<base::Endpoint>& TCP::Ready() { return ready_; }

base::Error TCP::Serve(std::stop_token stop) {
  if (DialTimeout <= base::Duration::zero()) DialTimeout = kDefaultDialTimeout;
  if (KeepAlive <= base::Duration::zero()) KeepAlive = kDefaultKeepAlive;

  auto ln = base::TcpListener::Listen(Listen.IsValid() ? Listen : base::Endpoint::Any(0));
  if (!ln) return base::WrapMessage(fmt::format("relay {}: {}", Name, ln.error().Message()), ln.error());
  base::Endpoint bound = ln->LocalEndpoint();
  log().Info("tcp relay listening", {{"listener", Name}, {"address", bound}, {"upstream", Upstream}});
  ready_.TryPush(bound);

  struct Handler {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Handler> handlers;
  base::Duration backoff{0};
  for (;;) {
    auto conn = ln->Accept(stop);
    if (!conn) {
      if (stop.stop_requested() || base::Is(conn.error(), base::ErrStopped)) break;
      log().Warn("accept failed", {{"listener", Name}, {"error", conn.error()}});
      if (OutOfResources(conn.error())) {
        // Nothing frees a descriptor faster than sessions ending: wait a
        // little, longer each time, rather than spin on the pending client.
        backoff = backoff == base::Duration::zero() ? kAcceptBackoffFirst : std::min(backoff * 2, kAcceptBackoffMax);
        if (!clk().Sleep(stop, backoff)) break;
      }
      continue;
    }
    backoff = base::Duration::zero();
    handlers.remove_if([](const Handler& h) { return h.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    handlers.push_back(Handler{done, std::jthread([this, c = std::move(*conn), done, stop]() mutable {
                                 Handle(std::move(c), stop);
                                 done->store(true);
                               })});
  }
  ln->Close();

  std::vector<std::shared_ptr<Live>> running;
  {
    std::lock_guard lock(mu_);
    for (const auto& [_, l] : active_) running.push_back(l);
  }
  for (const auto& l : running) l->Close(kProxyStopped);
  handlers.clear();  // joins every handler
  return {};
}

void TCP::Handle(base::TcpConn conn, std::stop_token stop) {
  Session s;
  s.ID = nextID_.fetch_add(1) + 1;
  s.Listener = Name;
  s.Client = conn.PeerEndpoint();
  s.Start = clk().Now();
  const base::Endpoint ip = s.Client.WithPort(0);

  std::string refusal;
  if (!Allow || !Allow(ip)) {
    refusal = kNotAllowed;
  } else if (Authorize) {
    Authorization a = Authorize(ip);
    s.User = std::move(a.User);
    refusal = std::move(a.Refusal);
  }
  if (!refusal.empty()) {
    s.Reason = refusal;
    log().Warn("connection refused",
               {{"listener", Name}, {"session", s.ID}, {"client", s.Client}, {"user", s.User}, {"reason", s.Reason}});
    conn.Close();
    s.End = clk().Now();
    if (OnSession) OnSession(s);
    return;
  }

  s.Allowed = true;
  SetKeepAlive(conn.fd(), KeepAlive);
  auto live = std::make_shared<Live>();
  live->info = s;
  live->clientFd = conn.fd();
  {
    std::lock_guard lock(mu_);
    active_[s.ID] = live;
  }
  auto finish = [&] {
    {
      std::lock_guard lock(mu_);
      active_.erase(s.ID);
    }
    s.End = clk().Now();
    if (OnSession) OnSession(s);
  };

  // The dial is not aborted by a close from outside (only by the relay's
  // stop): the console connection it makes is closed at once instead.
  base::Result<base::TcpConn> up = [&]() -> base::Result<base::TcpConn> {
    auto at = base::Resolve(Upstream);
    if (!at) return std::unexpected(at.error());
    return base::TcpConn::Connect(*at, DialTimeout, stop);
  }();
  if (!up) {
    std::string why;
    {
      std::lock_guard lock(live->mu);
      why = live->reason;
      live->clientFd = -1;
    }
    conn.Close();
    if (why.empty() && stop.stop_requested()) why = kProxyStopped;
    if (why.empty()) {
      s.Reason = "console unreachable: " + up.error().Message();
      log().Error("connection failed", {{"listener", Name}, {"session", s.ID}, {"client", s.Client}, {"reason", s.Reason}});
    } else {
      s.Reason = why;
    }
    finish();
    return;
  }
  SetKeepAlive(up->fd(), KeepAlive);
  {
    std::lock_guard lock(live->mu);
    live->upstreamFd = up->fd();
    if (!live->reason.empty()) live->ShutLocked();
  }

  log().Info("session started", {{"listener", Name},
                                 {"session", s.ID},
                                 {"client", s.Client},
                                 {"user", s.User},
                                 {"upstream", up->PeerEndpoint()}});
  if (OnStart) OnStart(live->Snapshot());

  std::stop_token copying = live->stop.get_token();
  auto closeBoth = [&live] {
    std::lock_guard lock(live->mu);
    live->ShutLocked();
  };
  {
    std::jthread toClient([&] {
      Copy(*up, conn, live->down, copying);
      closeBoth();
    });
    Copy(conn, *up, live->up, copying);
    closeBoth();
  }  // joins toClient

  {
    std::lock_guard lock(live->mu);
    live->clientFd = -1;
    live->upstreamFd = -1;
    s.Reason = live->reason;
  }
  up->Close();
  conn.Close();
  s.BytesUp = live->up.load();
  s.BytesDown = live->down.load();
  log().Info("session ended",
             {{"listener", Name},
              {"session", s.ID},
              {"client", s.Client},
              {"duration", std::chrono::round<std::chrono::milliseconds>(clk().Now().Sub(s.Start))},
              {"bytes_up", s.BytesUp},
              {"bytes_down", s.BytesDown},
              {"reason", s.Reason}});
  finish();
}

std::vector<Session> TCP::Sessions() const {
  std::vector<Session> out;
  std::lock_guard lock(mu_);
  out.reserve(active_.size());
  for (const auto& [_, l] : active_) out.push_back(l->Snapshot());
  return out;
}

bool TCP::Disconnect(uint64_t id, std::string_view reason) {
  std::shared_ptr<Live> l;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return false;
    l = it->second;
  }
  l->Close(reason);
  return true;
}

int TCP::DisconnectClient(const base::Endpoint& ip, std::string_view reason) {
  std::vector<std::shared_ptr<Live>> found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [_, l] : active_) {
      if (l->info.Client.IsValid() && l->info.Client.SameAddress(ip)) found.push_back(l);
    }
  }
  for (const auto& l : found) l->Close(reason);
  return static_cast<int>(found.size());
}

}  // namespace tovanel::relay
