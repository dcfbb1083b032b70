#include "internal/admin/streams.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/monitor/monitor.h"

namespace tovanel::admin {

namespace {

// A socket write takes this many chunks at once.
constexpr size_t kWriteChunks = 64;

// "event: name\ndata: json\n\n": the data as one line of compact JSON,
// empty when it cannot be written.
void AppendFrame(std::string& out, std::string_view name, const base::Json& data) {
  auto text = base::MarshalJSON(data);
  out += "event: ";
  out += name;
  out += "\ndata: ";
  if (text) out += *text;
  out += "\n\n";
}

void AppendFrameText(std::string& out, std::string_view name, std::string_view data) {
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
}

void Skipped(std::string& frames, base::Time now, std::string_view type, std::string_view what, uint64_t n) {
  if (n == 0) return;
  monitor::Event ev{.Time = now, .Type = std::string(type), .Detail = fmt::format("{} {} skipped", n, what)};
  AppendFrame(frames, "event", base::Json(ev));
}

std::string Printed(const base::Json& j) {
  auto text = base::MarshalJSON(j);
  return text ? *text : std::string();
}

}  // namespace

// Frames as every page gets them: framed once as a piece of a chunked
// answer for the taken sockets, the frames alone for the answers their
// threads write.
struct Streams::Chunk {
  std::string framed;
  size_t off = 0;
  size_t len = 0;

  std::string_view Frames() const { return std::string_view(framed).substr(off, len); }

  static ChunkPtr Of(std::string_view frames) {
    if (frames.empty()) return nullptr;
    auto c = std::make_shared<Chunk>();
    c->framed = fmt::format("{:x}\r\n", frames.size());
    c->off = c->framed.size();
    c->len = frames.size();
    c->framed.append(frames);
    c->framed.append("\r\n");
    return c;
  }
};

struct Streams::Reader {
  uint64_t id = 0;
  bool osc = false;
  bool socket = false;
  std::string client;  // a taken stream's computer; empty for this one
  std::atomic<bool> gone{false};

  base::Mutex mu;
  base::detail::Fd fd GUARDED_BY(mu);  // a taken stream's socket
  std::deque<ChunkPtr> queue GUARDED_BY(mu);
  size_t queued GUARDED_BY(mu) = 0;  // bytes waiting
  size_t offset GUARDED_BY(mu) = 0;  // what of the first chunk went out
  base::CondVar ready;               // a followed stream: something to write, or its end

  // The producer's own: what this page last got of the records sent on
  // change.
  std::string console;
  int64_t rev = -1;
  bool started = false;

  // Writes what a taken stream's socket takes of the queue now; false when
  // the page is gone. Everything written leaves the queue.
  bool flush() REQUIRES(mu);
};

// The producer's wake-up, shared with the monitor's watcher, which may
// still call it while the fan-out goes. Leaf lock.
class Streams::Wake {
 public:
  void Event() EXCLUDES(mu_) {
    {
      base::MutexLock lock(mu_);
      event_ = true;
    }
    cv_.NotifyOne();
  }
  void Joined() EXCLUDES(mu_) {
    {
      base::MutexLock lock(mu_);
      joined_ = true;
    }
    cv_.NotifyOne();
  }
  // Waits on c until an event or a join, until or stop: whether an event
  // came (taken, as the join is).
  bool Next(base::Clock& c, std::stop_token stop, base::MonoTime until) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    c.WaitUntil(lock, cv_, stop, until, [&]() NO_THREAD_SAFETY_ANALYSIS { return event_ || joined_; });
    if (stop.stop_requested()) return false;
    joined_ = false;
    return std::exchange(event_, false);
  }
  // Waits up to gather (real time) for a join or stop; the events that
  // came meanwhile go with the batch being made.
  void Gather(std::stop_token stop, base::Duration gather) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    (void)base::SystemClock().WaitFor(lock, cv_, std::move(stop), gather,
                                      [&]() NO_THREAD_SAFETY_ANALYSIS { return joined_; });
    event_ = false;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool event_ GUARDED_BY(mu_) = false;
  bool joined_ GUARDED_BY(mu_) = false;  // a reader waits for its start
};

bool Streams::Reader::flush() {
  while (!queue.empty()) {
    std::array<iovec, kWriteChunks> iov{};
    size_t n = 0;
    size_t off = offset;
    for (auto it = queue.begin(); it != queue.end() && n < iov.size(); ++it, ++n) {
      const std::string& bytes = (*it)->framed;
      iov[n].iov_base = const_cast<char*>(bytes.data() + off);
      iov[n].iov_len = bytes.size() - off;
      off = 0;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n;
    const ssize_t sent = ::sendmsg(fd.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    auto left = static_cast<size_t>(sent);
    queued -= left;
    while (left > 0) {
      const size_t rest = queue.front()->framed.size() - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      queue.pop_front();
      offset = 0;
    }
  }
  return true;
}

Streams::Streams(StreamSources src) : src_(std::move(src)), wake_(std::make_shared<Wake>()) {
  if (src_.Monitor) watch_ = src_.Monitor->Watch([w = wake_] { w->Event(); });
  if (auto fd = base::EventFd::Open()) stop_fd_ = std::move(*fd);
  epoll_ = base::detail::Fd(::epoll_create1(EPOLL_CLOEXEC));
  if (epoll_.get() >= 0 && stop_fd_.IsOpen()) {
    epoll_event e{.events = EPOLLIN, .data = {.u64 = 0}};
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_fd_.fd(), &e);
  }
  producer_ = std::jthread([this](std::stop_token st) { produce(st); });
  writer_ = std::jthread([this](std::stop_token st) { writeOut(st); });
}

Streams::~Streams() {
  if (src_.Monitor) src_.Monitor->Unwatch(watch_);
  Close();
  producer_.request_stop();
  writer_.request_stop();
  if (stop_fd_.IsOpen()) stop_fd_.Signal();
  producer_.join();
  writer_.join();
}

size_t Streams::Open() const {
  base::MutexLock lock(mu_);
  return readers_.size();
}

std::vector<std::shared_ptr<Streams::Reader>> Streams::all() const {
  base::MutexLock lock(mu_);
  std::vector<std::shared_ptr<Reader>> out;
  out.reserve(readers_.size());
  for (const auto& [id, r] : readers_) out.push_back(r);
  return out;
}

void Streams::join(const std::shared_ptr<Reader>& r) {
  {
    base::MutexLock lock(mu_);
    r->id = ++next_id_;
    readers_[r->id] = r;
  }
  wake_->Joined();
}

Streams::Place::Place(Place&& o) noexcept : s_(std::exchange(o.s_, nullptr)), client_(std::move(o.client_)) {}

Streams::Place& Streams::Place::operator=(Place&& o) noexcept {
  if (this != &o) {
    if (s_ != nullptr) s_->release(client_);
    s_ = std::exchange(o.s_, nullptr);
    client_ = std::move(o.client_);
  }
  return *this;
}

Streams::Place::~Place() {
  if (s_ != nullptr) s_->release(client_);
}

base::Result<Streams::Place> Streams::Reserve(const base::Endpoint& peer) {
  const std::string addr = peer.Address();
  const bool local = addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
  std::string client = local ? std::string() : addr;
  const size_t max = src_.MaxSockets > 0 ? src_.MaxSockets : kDefaultStreams;
  const size_t per_client = src_.MaxPerClient > 0 ? src_.MaxPerClient : std::max<size_t>(max / 4, 1);
  std::string refusal;
  {
    base::MutexLock lock(mu_);
    auto mine = client.empty() ? per_client_.end() : per_client_.find(client);
    if (mine != per_client_.end() && mine->second >= per_client) {
      refusal = fmt::format(
          "This computer has {} pages following the engine already, as many as one computer may: close one, then "
          "reload this page.",
          per_client);
    } else if (sockets_ >= max) {
      refusal = fmt::format(
          "{} pages follow the engine already, as many as it can serve: close one of them, then reload this page.",
          max);
    }
    if (refusal.empty()) {
      sockets_++;
      if (!client.empty()) per_client_[client]++;
      refusing_ = false;
      return Place(this, std::move(client));
    }
    if (std::exchange(refusing_, true)) return std::unexpected(base::NewError(refusal));
  }
  // Once for a crowd past the bound, not for each page of it.
  base::LoggerOr(src_.Log).Warn("admin: event streams refused", {{"client", addr}, {"reason", refusal}});
  return std::unexpected(base::NewError(refusal));
}

void Streams::release(const std::string& client) {
  base::MutexLock lock(mu_);
  releaseLocked(client);
}

void Streams::releaseLocked(const std::string& client) {
  if (sockets_ > 0) sockets_--;
  if (client.empty()) return;
  if (auto it = per_client_.find(client); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
}

void Streams::AddSocket(Place place, base::TcpConn conn, bool osc) {
  auto r = std::make_shared<Reader>();
  r->osc = osc;
  r->socket = true;
  r->client = place.client_;
  bool watched = false;
  {
    base::MutexLock lock(mu_);
    if (closed_) return;  // the connection closes as it goes, the place goes back with place
    // The reader owns the descriptor from here until its drop closes it,
    // and every call on it is made under the reader's lock while it is
    // open: once the reader is among the others, the producer or the
    // writer may drop it at any moment, and its number may then be
    // another's (a new connection's, a waker's).
    base::MutexLock hold(r->mu);
    r->fd = base::detail::Fd(conn.Release());
    (void)::fcntl(r->fd.get(), F_SETFL, ::fcntl(r->fd.get(), F_GETFL) | O_NONBLOCK);
    r->id = ++next_id_;
    // The writer hears of room in the socket, of the page's bytes and of
    // its going; edge-triggered, so it wakes only when something changed.
    // Watched before it joins: the writer, woken at once, finds it only
    // once this lock is let go.
    epoll_event e{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, .data = {.u64 = r->id}};
    watched = epoll_.get() >= 0 && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, r->fd.get(), &e) == 0;
    place.s_ = nullptr;  // the reader holds it now, until it is dropped
    readers_[r->id] = r;
  }
  if (!watched) return drop(r, false);
  wake_->Joined();
}

void Streams::drop(const std::shared_ptr<Reader>& r, bool graceful) {
  if (r->gone.exchange(true)) return;
  {
    base::MutexLock lock(mu_);
    if (readers_.erase(r->id) > 0 && r->socket) releaseLocked(r->client);
  }
  base::MutexLock hold(r->mu);
  if (r->socket && r->fd.get() >= 0) {
    if (epoll_.get() >= 0) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, r->fd.get(), nullptr);
    // The end of the answer, when the socket has room for it: the page
    // sees the stream end and reconnects.
    if (graceful && r->queue.empty()) (void)::send(r->fd.get(), "0\r\n\r\n", 5, MSG_DONTWAIT | MSG_NOSIGNAL);
    r->fd.Close();
  }
  r->queue.clear();
  r->queued = 0;
  r->ready.NotifyAll();
}

void Streams::Close() {
  {
    base::MutexLock lock(mu_);
    closed_ = true;
  }
  for (const auto& r : all()) drop(r, true);
}

void Streams::Follow(httpd::ResponseWriter& w, httpd::Request& r, bool osc) {
  auto rd = std::make_shared<Reader>();
  rd->osc = osc;
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
  }
  join(rd);
  std::stop_callback on_stop(r.Stop(), [rd] {
    base::MutexLock hold(rd->mu);
    rd->gone.store(true);
    rd->ready.NotifyAll();
  });
  while (true) {
    std::deque<ChunkPtr> got;
    {
      base::MutexLock hold(rd->mu);
      rd->ready.Wait(hold, [&]() REQUIRES(rd->mu) { return rd->gone.load() || !rd->queue.empty(); });
      if (rd->gone.load()) break;
      got.swap(rd->queue);
      rd->queued = 0;
    }
    bool ok = true;
    for (const auto& c : got) {
      if (w.Write(c->Frames())) {
        ok = false;
        break;
      }
    }
    if (!ok || w.Flush() || r.ClientGone()) break;
  }
  drop(rd, false);
}

void Streams::produce(std::stop_token stop) {
  base::Clock& c = clk();
  monitor::Monitor* mon = src_.Monitor.get();
  const base::Duration every = src_.Every > base::Duration::zero() ? src_.Every : std::chrono::seconds(1);
  const base::Duration batch = src_.Batch > base::Duration::zero()
                                   ? src_.Batch
                                   : std::min<base::Duration>(every, std::chrono::milliseconds(250));
  uint64_t ev_seq = mon ? mon->RecentFeed().Last : 0;
  uint64_t osc_seq = mon ? mon->OSCSeq() : 0;
  // Ticks and batches run while somebody reads; an idle fan-out sleeps
  // until a page comes.
  bool ticking = false;
  base::MonoTime next{}, osc_at{};
  // The records sent on change, as last made.
  std::string console;
  bool has_console = false;
  base::Json alerts;
  int64_t rev = 0;

  while (!stop.stop_requested()) {
    const base::MonoTime until = ticking ? std::min(next, osc_at) : c.Mono() + std::chrono::hours(1);
    const bool event = wake_->Next(c, stop, until);
    if (stop.stop_requested()) return;
    std::vector<std::shared_ptr<Reader>> readers = all();
    if (readers.empty()) {
      // Nobody reads: no tick, and the events pass by.
      if (mon) {
        ev_seq = mon->RecentFeed().Last;
        osc_seq = mon->OSCSeq();
      }
      ticking = false;
      continue;
    }
    if (!ticking) {
      ticking = true;
      next = c.Mono() + every;
      osc_at = c.Mono() + batch;
    }
    // One batch for what follows the first event: with many pages, a
    // batch an event saves all of them a write.
    if (event) {
      const base::Duration gather =
          std::min<base::Duration>(kMaxGather, kGatherPerStream * static_cast<int64_t>(readers.size()));
      wake_->Gather(stop, gather);
    }

    // What every page shares this round: the events, the OSC messages (not
    // for phones), and at a tick the status and the records that changed.
    const base::MonoTime now = c.Mono();
    std::string frames;
    if (mon) {
      monitor::Feed<monitor::Event> evs = mon->EventsAfter(ev_seq);
      ev_seq = evs.Last;
      Skipped(frames, c.Now(), monitor::kEventsSkipped, "events", evs.Skipped);
      for (const auto& ev : evs.Items) AppendFrame(frames, "event", base::Json(*ev));
    }
    ChunkPtr events = Chunk::Of(frames);
    ChunkPtr oscs;
    if (now >= osc_at) {
      if (mon) {
        frames.clear();
        monitor::Feed<monitor::OSCMessage> msgs = mon->OSCAfter(osc_seq);
        osc_seq = msgs.Last;
        Skipped(frames, c.Now(), monitor::kOSCSkipped, "messages", msgs.Skipped);
        for (const auto& m : msgs.Items) AppendFrame(frames, "osc", base::Json(*m));
        oscs = Chunk::Of(frames);
      }
      osc_at += batch;
      if (osc_at <= now) osc_at = now + batch;  // a producer that slept
    }
    const bool tick = now >= next;
    ChunkPtr status, console_chunk, alerts_chunk;
    std::string status_frame;
    auto refresh = [&] {
      if (src_.Console) {
        auto rec = src_.Console();
        has_console = rec.has_value();
        console = rec ? Printed(*rec) : std::string();
      }
      if (src_.Alerts) std::tie(alerts, rev) = src_.Alerts();
      if (mon) AppendFrame(status_frame, "status", base::Json(mon->Status()));
      status = Chunk::Of(status_frame);
      frames.clear();
      if (has_console) AppendFrameText(frames, "console", console);
      console_chunk = Chunk::Of(frames);
      frames.clear();
      if (src_.Alerts) AppendFrame(frames, "alerts", alerts);
      alerts_chunk = Chunk::Of(frames);
    };
    const bool starting = std::any_of(readers.begin(), readers.end(), [](const auto& r) { return !r->started; });
    if (tick || starting) refresh();
    if (tick) {
      next += every;
      if (next <= now) next = now + every;
    }
    // A page that joins starts with the full picture: the status, the
    // recent events up to where the batches go on, the records.
    ChunkPtr opening;
    if (starting) {
      frames = status_frame;
      if (mon) {
        monitor::Feed<monitor::Event> recent = mon->RecentFeed();
        const size_t later = recent.Last > ev_seq ? static_cast<size_t>(recent.Last - ev_seq) : 0;
        const size_t upto = recent.Items.size() - std::min(later, recent.Items.size());
        for (size_t i = 0; i < upto; ++i) AppendFrame(frames, "event", base::Json(*recent.Items[i]));
      }
      if (has_console) AppendFrameText(frames, "console", console);
      if (src_.Alerts) AppendFrame(frames, "alerts", alerts);
      opening = Chunk::Of(frames);
    }

    for (const auto& r : readers) {
      if (r->gone.load()) continue;
      std::vector<ChunkPtr> out;
      if (!r->started) {
        r->started = true;
        r->console = console;
        r->rev = rev;
        if (opening) out.push_back(opening);
      } else {
        if (events) out.push_back(events);
        if (oscs && r->osc) out.push_back(oscs);
        if (tick) {
          if (status) out.push_back(status);
          if (console_chunk && r->console != console) {
            r->console = console;
            out.push_back(console_chunk);
          }
          if (alerts_chunk && r->rev != rev) {
            r->rev = rev;
            out.push_back(alerts_chunk);
          }
        }
      }
      if (out.empty()) continue;
      bool keep = true;
      {
        base::MutexLock hold(r->mu);
        for (auto& ch : out) {
          r->queued += r->socket ? ch->framed.size() : ch->len;
          r->queue.push_back(std::move(ch));
        }
        if (r->queued > kMaxBacklog) {
          keep = false;
        } else if (r->socket) {
          keep = r->flush();
        } else {
          r->ready.NotifyAll();
        }
      }
      if (!keep) {
        if (r->socket) {
          base::LoggerOr(src_.Log).Debug("admin: event stream dropped", {{"client", r->client}});
        }
        drop(r, false);
      }
    }
  }
}

void Streams::writeOut(std::stop_token stop) {
  if (epoll_.get() < 0) return;
  std::array<epoll_event, 64> ev{};
  std::array<char, 4096> sink{};
  while (!stop.stop_requested()) {
    const int n = ::epoll_wait(epoll_.get(), ev.data(), static_cast<int>(ev.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = ev[static_cast<size_t>(i)].data.u64;
      const uint32_t what = ev[static_cast<size_t>(i)].events;
      if (id == 0) continue;  // the stop
      std::shared_ptr<Reader> r;
      {
        base::MutexLock lock(mu_);
        if (auto it = readers_.find(id); it != readers_.end()) r = it->second;
      }
      if (!r) continue;
      bool keep = true;
      {
        base::MutexLock hold(r->mu);
        if (r->fd.get() < 0) continue;
        // A page sends nothing more after its request: what it sends is
        // read and dropped, and its end is the stream's.
        if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          for (;;) {
            const ssize_t got = ::recv(r->fd.get(), sink.data(), sink.size(), MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) keep = false;
            break;
          }
        }
        if (keep && (what & EPOLLOUT) != 0) keep = r->flush();
      }
      if (!keep) drop(r, false);
    }
  }
}

}  // namespace tovanel::admin
