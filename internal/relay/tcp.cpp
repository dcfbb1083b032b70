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

int64_t monoNanosTCP(base::MonoTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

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

// Copies from src to dst until either fails, src ends or stop; last is
// when bytes last came (clock's nanoseconds).
void Copy(base::TcpConn& src, base::TcpConn& dst, std::atomic<int64_t>& counter, std::atomic<int64_t>& last,
          base::Clock& clock, std::stop_token stop) {
  std::vector<std::byte> buf(kCopyBuffer);
  for (;;) {
    auto n = src.ReadSome(buf, stop);
    if (!n || *n == 0) return;
    last.store(monoNanosTCP(clock.Mono()), std::memory_order_relaxed);
    if (WriteCounted(dst.fd(), std::span<const std::byte>(buf.data(), *n), counter, stop)) return;
  }
}

}  // namespace

// One admitted session while it runs.
class TCP::Live {
 public:
  Live(Session info, int client_fd, int64_t now) : info_(std::move(info)), client_fd_(client_fd), last_(now) {}

  const Session& Info() const { return info_; }
  std::atomic<int64_t>& UpBytes() { return up_; }
  std::atomic<int64_t>& DownBytes() { return down_; }
  // When bytes last came either way (the clock's nanoseconds); the
  // admission counts.
  std::atomic<int64_t>& Last() { return last_; }
  // Set under the relay's lock once its place went to a newcomer.
  bool given = false;
  // Requested when either copy ends or the session is closed from outside.
  std::stop_token CopyStop() const { return stop_.get_token(); }

  // A close from outside (Disconnect, the relay's stop); the first reason wins.
  void Close(std::string_view why) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (reason_.empty()) reason_ = why;
    ShutLocked();
  }

  // Both copies stop and both peers see the end at once.
  void Shut() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    ShutLocked();
  }

  // The console's connection is open: shut at once when a close from outside
  // came while it was dialled.
  void SetUpstream(int fd) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    upstream_fd_ = fd;
    if (!reason_.empty()) ShutLocked();
  }

  // The handler gives both descriptors up before it closes them: the reason
  // of a close from outside, or empty.
  std::string Release() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    client_fd_ = -1;
    upstream_fd_ = -1;
    return reason_;
  }

  Session Snapshot() const {
    Session s = info_;
    s.BytesUp = up_.load();
    s.BytesDown = down_.load();
    return s;
  }

 private:
  void ShutLocked() REQUIRES(mu_) {
    stop_.request_stop();
    if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    if (upstream_fd_ >= 0) ::shutdown(upstream_fd_, SHUT_RDWR);
  }

  const Session info_;  // as admitted
  std::atomic<int64_t> up_{0};
  std::atomic<int64_t> down_{0};
  base::Mutex mu_;
  // The connections' descriptors while open; only the handler closes them,
  // after Release, so a close from outside never reaches a descriptor number
  // that was given up.
  int client_fd_ GUARDED_BY(mu_) = -1;
  int upstream_fd_ GUARDED_BY(mu_) = -1;
  std::string reason_ GUARDED_BY(mu_);  // the first reason of a close from outside
  std::stop_source stop_;               // ends both copies
  std::atomic<int64_t> last_;
};

TCP::TCP() = default;
TCP::~TCP() = default;

base::BoundedQueue<base::Endpoint>& TCP::Ready() { return ready_; }

base::Error TCP::Serve(std::stop_token stop) {
  if (DialTimeout <= base::Duration::zero()) DialTimeout = kDefaultDialTimeout;
  if (KeepAlive <= base::Duration::zero()) KeepAlive = kDefaultKeepAlive;
  if (MaxSessions <= 0) MaxSessions = kDefaultMaxSessions;
  if (MaxPerAddress <= 0) MaxPerAddress = kDefaultMaxPerAddress;
  if (IdleTimeout <= base::Duration::zero()) IdleTimeout = kDefaultNativeIdle;

  auto ln = base::TcpListener::Listen(Listen.IsValid() ? Listen : base::Endpoint::Any(0));
  if (!ln) return base::WrapMessage(fmt::format("relay {}: {}", Name, ln.error().Message()), ln.error());
  base::Endpoint bound = ln->LocalEndpoint();
  TheLog().Info("tcp relay listening", {{"listener", Name}, {"address", bound}, {"upstream", Upstream}});
  ready_.TryPush(bound);

  struct Handler {
    std::shared_ptr<std::atomic<bool>> Done;
    // The acceptor's until the thread has started and takes it.
    base::TcpConn Conn;
    std::jthread Thread;
  };
  std::list<Handler> handlers;
  base::Duration backoff{0};
  // Connections closed since a thread last failed to start for one.
  size_t threadless = 0;
  for (;;) {
    auto conn = ln->Accept(stop);
    if (!conn) {
      if (stop.stop_requested() || base::Is(conn.error(), base::ErrStopped)) break;
      TheLog().Warn("accept failed", {{"listener", Name}, {"error", conn.error()}});
      if (OutOfResources(conn.error())) {
        // Nothing frees a descriptor faster than sessions ending: wait a
        // little, longer each time, rather than spin on the pending client.
        backoff = backoff == base::Duration::zero() ? kAcceptBackoffFirst : std::min(backoff * 2, kAcceptBackoffMax);
        if (!TheClock().Sleep(stop, backoff)) break;
      }
      continue;
    }
    backoff = base::Duration::zero();
    handlers.remove_if([](const Handler& h) { return h.Done->load(); });
    const base::Endpoint ip = conn->PeerEndpoint().WithPort(0);
    std::shared_ptr<Live> idle;
    if (std::string why = Hold(ip, idle); !why.empty()) {
      TurnAway(*conn, ip, why);
      continue;
    }
    if (idle) Reclaimed(*idle, conn->PeerEndpoint());
    auto done = std::make_shared<std::atomic<bool>>(false);
    Handler& h = handlers.emplace_back(Handler{done, std::move(*conn), {}});
    try {
      h.Thread = std::jthread([this, &h, done, stop] {
        Handle(std::move(h.Conn), stop);
        done->store(true);
      });
    } catch (const std::exception& e) {
      // Short of threads or memory: this connection is closed as one
      // beyond a limit is, and the relay goes on.
      if (threadless++ == 0) {
        TheLog().Warn("tcp relay: connections not accepted: no thread starts for them",
                      {{"listener", Name}, {"client", h.Conn.PeerEndpoint()}, {"error", e.what()}});
      }
      h.Conn.Close();
      handlers.pop_back();
      Unhold(ip);
      continue;
    }
    if (threadless > 0) {
      TheLog().Info("tcp relay: connections accepted again",
                    {{"listener", Name}, {"refused", std::exchange(threadless, 0)}});
    }
  }
  ln->Close();

  std::vector<std::shared_ptr<Live>> running;
  {
    base::MutexLock lock(mu_);
    for (const auto& [_, l] : active_) running.push_back(l);
  }
  for (const auto& l : running) l->Close(kProxyStopped);
  handlers.clear();  // joins every handler
  return {};
}

void TCP::Handle(base::TcpConn conn, std::stop_token stop) {
  Session s;
  s.ID = next_id_.fetch_add(1) + 1;
  s.Listener = Name;
  s.Client = conn.PeerEndpoint();
  s.Start = TheClock().Now();
  if (std::string refusal = Admit(s); !refusal.empty()) {
    s.Reason = std::move(refusal);
    Refuse(conn, s);
    return;
  }

  s.Allowed = true;
  SetKeepAlive(conn.fd(), KeepAlive);
  std::shared_ptr<Live> live = Track(s, conn.fd());

  // The dial is not aborted by a close from outside (only by the relay's
  // stop): the console connection it makes is closed at once instead.
  base::Result<base::TcpConn> up = DialConsole(stop);
  if (!up) {
    std::string why = live->Release();
    conn.Close();
    if (why.empty() && stop.stop_requested()) why = kProxyStopped;
    if (why.empty()) {
      s.Reason = "console unreachable: " + up.error().Message();
      TheLog().Error("connection failed",
                     {{"listener", Name}, {"session", s.ID}, {"client", s.Client}, {"reason", s.Reason}});
    } else {
      s.Reason = why;
    }
    Finish(s);
    return;
  }
  SetKeepAlive(up->fd(), KeepAlive);
  live->SetUpstream(up->fd());

  TheLog().Info("session started", {{"listener", Name},
                                    {"session", s.ID},
                                    {"client", s.Client},
                                    {"user", s.User},
                                    {"upstream", up->PeerEndpoint()}});
  if (OnStart) OnStart(live->Snapshot());

  const bool copied = CopyBothWays(conn, *up, *live);

  s.Reason = live->Release();
  if (!copied && s.Reason.empty()) s.Reason = kNoThread;
  up->Close();
  conn.Close();
  s.BytesUp = live->UpBytes().load();
  s.BytesDown = live->DownBytes().load();
  TheLog().Info("session ended",
                {{"listener", Name},
                 {"session", s.ID},
                 {"client", s.Client},
                 {"duration", std::chrono::round<std::chrono::milliseconds>(TheClock().Now().Sub(s.Start))},
                 {"bytes_up", s.BytesUp},
                 {"bytes_down", s.BytesDown},
                 {"reason", s.Reason}});
  Finish(s);
}

std::string TCP::Hold(const base::Endpoint& ip, std::shared_ptr<Live>& idle) {
  base::MutexLock lock(mu_);
  auto it = held_by_.find(ip);
  const int mine = it == held_by_.end() ? 0 : it->second;
  if (mine >= MaxPerAddress) {
    idle = Idlest(&ip);
    if (!idle) return fmt::format("connection limit per address ({}) reached", MaxPerAddress);
  } else if (held_ >= MaxSessions) {
    idle = Idlest(nullptr);
    if (!idle) return fmt::format("connection limit ({}) reached", MaxSessions);
  }
  if (idle) {
    // The idle session's place passes to the newcomer now, so a burst of
    // newcomers cannot all take the same one; its handler, which gives a
    // place back when it ends, gives back none.
    idle->given = true;
    const base::Endpoint from = idle->Info().Client.WithPort(0);
    held_--;
    if (auto f = held_by_.find(from); f != held_by_.end() && --f->second <= 0) held_by_.erase(f);
  }
  held_++;
  held_by_[ip]++;
  return {};
}

std::shared_ptr<TCP::Live> TCP::Idlest(const base::Endpoint* ip) {
  const int64_t cutoff = monoNanosTCP(TheClock().Mono() - IdleTimeout);
  std::shared_ptr<Live> idlest;
  int64_t oldest = 0;
  // By ascending id: of two silent as long, the older session goes.
  for (const auto& [_, l] : active_) {
    if (l->given || (ip != nullptr && !l->Info().Client.SameAddress(*ip))) continue;
    const int64_t last = l->Last().load(std::memory_order_relaxed);
    if (last > cutoff || (idlest && last >= oldest)) continue;
    oldest = last;
    idlest = l;
  }
  return idlest;
}

// An idle session closed for a newcomer, named in the log.
void TCP::Reclaimed(Live& idle, const base::Endpoint& newcomer) {
  const Session& s = idle.Info();
  const int64_t silent = monoNanosTCP(TheClock().Mono()) - idle.Last().load();
  TheLog().Info("tcp relay: idle session closed for a new connection",
                {{"listener", Name},
                 {"session", s.ID},
                 {"client", s.Client},
                 {"user", s.User},
                 {"idle", std::chrono::round<std::chrono::milliseconds>(std::chrono::nanoseconds(silent))},
                 {"new_client", newcomer}});
  idle.Close(kReplacedIdle);
}

void TCP::Unhold(const base::Endpoint& ip) {
  base::MutexLock lock(mu_);
  held_--;
  if (auto it = held_by_.find(ip); it != held_by_.end() && --it->second <= 0) held_by_.erase(it);
}

// A connection beyond a limit: closed before a byte is read, and named once
// for a burst from its address, so a flood cannot fill the log.
void TCP::TurnAway(base::TcpConn& conn, const base::Endpoint& ip, const std::string& why) {
  const base::MonoTime now = TheClock().Mono();
  bool first = false;
  {
    base::MutexLock lock(mu_);
    auto it = turned_away_.find(ip);
    first = it == turned_away_.end() || now - it->second > kRefusalQuiet;
    if (it == turned_away_.end() && turned_away_.size() >= kMaxNoted) turned_away_.clear();
    turned_away_[ip] = now;
  }
  if (first) {
    TheLog().Warn("tcp relay: connection not accepted",
                  {{"listener", Name}, {"client", conn.PeerEndpoint()}, {"error", why}});
  }
  conn.Close();
}

// The two admission checks on the client's address: the refusal, or empty
// with the client's user in s.
std::string TCP::Admit(Session& s) {
  const base::Endpoint ip = s.Client.WithPort(0);
  if (!Allow || !Allow(ip)) return std::string(kNotAllowed);
  if (!Authorize) return {};
  Authorization a = Authorize(ip);
  s.User = std::move(a.User);
  return std::move(a.Refusal);
}

// A refused client: closed at once and reported.
void TCP::Refuse(base::TcpConn& conn, Session& s) {
  TheLog().Warn("connection refused",
                {{"listener", Name}, {"session", s.ID}, {"client", s.Client}, {"user", s.User}, {"reason", s.Reason}});
  conn.Close();
  Unhold(s.Client.WithPort(0));
  s.End = TheClock().Now();
  if (OnSession) OnSession(s);
}

// An admitted session among the running ones, where Disconnect finds it.
std::shared_ptr<TCP::Live> TCP::Track(const Session& s, int client_fd) {
  auto live = std::make_shared<Live>(s, client_fd, monoNanosTCP(TheClock().Mono()));
  base::MutexLock lock(mu_);
  active_[s.ID] = live;
  return live;
}

base::Result<base::TcpConn> TCP::DialConsole(std::stop_token stop) const {
  auto at = base::Resolve(Upstream);
  if (!at) return std::unexpected(at.error());
  return base::TcpConn::Connect(*at, DialTimeout, stop);
}

// Bytes both ways, unchanged, until either side closes or the session is
// closed from outside; console → client on a thread of its own.
bool TCP::CopyBothWays(base::TcpConn& client, base::TcpConn& console, Live& live) const {
  std::stop_token copying = live.CopyStop();
  base::Clock& clock = TheClock();
  std::jthread to_client;
  try {
    to_client = std::jthread([&] {
      Copy(console, client, live.DownBytes(), live.Last(), clock, copying);
      live.Shut();
    });
  } catch (const std::exception&) {
    // Short of threads or memory: the session ends, not the engine.
    return false;
  }
  Copy(client, console, live.UpBytes(), live.Last(), clock, copying);
  live.Shut();
  return true;
}  // joins to_client

// An admitted session has ended: no longer running, and reported.
void TCP::Finish(Session& s) {
  bool given = false;
  {
    base::MutexLock lock(mu_);
    if (auto it = active_.find(s.ID); it != active_.end()) {
      given = it->second->given;
      active_.erase(it);
    }
  }
  // Before the report: whoever saw it end may connect again. A session
  // reclaimed for a newcomer handed its place over already.
  if (!given) Unhold(s.Client.WithPort(0));
  s.End = TheClock().Now();
  if (OnSession) OnSession(s);
}

std::vector<Session> TCP::Sessions() const {
  std::vector<Session> out;
  base::MutexLock lock(mu_);
  out.reserve(active_.size());
  for (const auto& [_, l] : active_) out.push_back(l->Snapshot());
  return out;
}

bool TCP::Disconnect(uint64_t id, std::string_view reason) {
  std::shared_ptr<Live> l;
  {
    base::MutexLock lock(mu_);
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
    base::MutexLock lock(mu_);
    for (const auto& [_, l] : active_) {
      if (l->Info().Client.IsValid() && l->Info().Client.SameAddress(ip)) found.push_back(l);
    }
  }
  for (const auto& l : found) l->Close(reason);
  return static_cast<int>(found.size());
}

}  // namespace tovanel::relay
