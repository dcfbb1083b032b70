// The relay link: a WebSocket to the cloud service over which it hands on
// phones' requests. The socket is driven on a strand by a small pool of
// threads. The thread that read a request serves it, and an answer done at
// once is written by the thread that made it: a relayed read wakes one
// thread of the engine's and no other. A waiting thread takes the reading
// over from a request that runs longer than a millisecond, so a blocking
// handler or an event stream never holds the link for longer. The threads
// are kept for the link's next requests: starting one costs more than
// serving a small read.
//
// Where the upgrade is turned away (venues' filters do), the same frames go
// over plain HTTPS instead: a long poll of "/connect/poll" brings the
// service's frames, and a second thread posts the engine's as they queue.

#include <arpa/inet.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/awake.h"
#include "internal/base/base64.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/cloud/http.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// A relayed request as large as the web server takes one: its header
// within 64 KiB, its body within 16 MiB (a third more in Base64).
constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxFrame = (16 << 20) / 3 * 4 + kMaxHeader + 4096;
// An answer goes out in pieces of at most this many bytes.
constexpr size_t kChunk = 32 * 1024;
// Senders wait while this much is queued for the socket.
constexpr size_t kQueueLimit = 4 << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kFirstWait = std::chrono::seconds(1);
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kLinksEvery = std::chrono::seconds(5);
constexpr auto kLinksAgain = std::chrono::minutes(30);
// A change of the links waits this long at most for its list to go out.
constexpr auto kPublishWait = std::chrono::milliseconds(2000);
// A link on which nothing came for half of this is pinged, and closed when
// nothing answers within the other half.
constexpr auto kIdle = std::chrono::seconds(60);
// A read's buffer is kept for the next one up to this size.
constexpr size_t kKeepBuffer = 256 * 1024;
constexpr size_t kMostLinks = 500;
// A request that runs longer than this hands the link's socket to a
// waiting thread; one waits, looking this often, while requests come, and
// sleeps once none came for kWatchFor.
constexpr auto kHandOver = std::chrono::milliseconds(1);
constexpr auto kWatchFor = std::chrono::milliseconds(100);
// A link whose last request came this soon after the answer before it has
// the service near (on this computer or its network): after each answer
// its thread looks at the socket awake for this long before it sleeps, so
// the next request needs no wake-up. Over the internet the next request is
// milliseconds away, and the link never looks awake.
constexpr auto kLinger = std::chrono::microseconds(250);

struct Target {
  bool TLS = false;
  std::string Host;  // without brackets
  std::string Port;
  std::string HostHeader;
  std::string Path;
};

base::Result<Target> ParseTarget(std::string_view url) {
  auto u = proxyenv::ParseURL(url);
  if (!u) return std::unexpected(u.error());
  Target t;
  if (u->Scheme == "wss") {
    t.TLS = true;
  } else if (u->Scheme != "ws") {
    return std::unexpected(base::Errorf("cloud.url must be a wss:// address, not {}", base::Quote(url)));
  }
  t.Host = u->Host;
  t.Port = u->Port.empty() ? (t.TLS ? "443" : "80") : u->Port;
  t.HostHeader = u->HostPort();
  t.Path = u->Path.empty() ? "/" : u->Path;
  return t;
}

// The IP address in text that may carry a port ("203.0.113.9",
// "203.0.113.9:5123", "[2001:db8::1]:443", "2001:db8::1"), unmapped.
std::optional<std::array<unsigned char, 16>> IP(std::string_view text, bool& v4) {
  std::string host(text);
  if (auto hp = base::SplitHostPort(text); hp) host = hp->host;
  std::array<unsigned char, 16> a{};
  in_addr four{};
  if (inet_pton(AF_INET, host.c_str(), &four) == 1) {
    v4 = true;
    std::memcpy(a.data(), &four, 4);
    return a;
  }
  in6_addr six{};
  if (inet_pton(AF_INET6, host.c_str(), &six) != 1) return std::nullopt;
  std::memcpy(a.data(), &six, 16);
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.data(), kMapped, 12) == 0) {
    v4 = true;
    std::memmove(a.data(), a.data() + 12, 4);
    std::fill(a.begin() + 4, a.end(), 0);
    return a;
  }
  v4 = false;
  return a;
}

// The phone's address as the request's client address. A loopback address
// would pass for the engine's own computer (which opens the health check
// and more), so a phone never gets one: it stays unknown then.
base::Endpoint PhoneEndpoint(std::string_view remote) {
  auto e = base::Endpoint::Parse(remote);
  if (!e) e = base::Endpoint::Parse(base::JoinHostPort(remote, uint16_t{0}));
  if (!e) {
    if (auto hp = base::SplitHostPort(remote); hp) e = base::Endpoint::Parse(base::JoinHostPort(hp->host, uint16_t{0}));
  }
  if (!e || e->IsLoopback() || e->IsUnspecified()) return {};
  return *e;
}

struct Down {
  std::string State = "reconnecting";
  std::string Error;
  bool Poll = false;  // the upgrade was turned away: try polling
};

// A poll waits this long at most; the service answers within 20 s.
constexpr auto kPollLimit = std::chrono::seconds(60);

}  // namespace

namespace detail {

bool Near(std::string_view phone, std::string_view engine) {
  bool pv4 = false, ev4 = false;
  auto p = IP(phone, pv4);
  auto e = IP(engine, ev4);
  if (!p || !e || pv4 != ev4) return false;
  return std::memcmp(p->data(), e->data(), pv4 ? 4 : 8) == 0;
}

// One connection to the service, from dialling to its end.
class Link {
 public:
  explicit Link(Client& c) : c_(c) {}

  asio::io_context io;
  // Everything that touches the socket runs here.
  asio::strand<asio::io_context::executor_type> strand{io.get_executor()};

  // Queues a frame for the socket, waiting while much is queued already;
  // false once the link has ended. last: the sender returns to the pool at
  // once (its request is done), so it writes the frame itself then.
  bool Send(const frame::Any& f, bool last = false) { return Queue(f, last) != 0; }

  // Send, giving the frame's place in the link's order (1 for the first),
  // for WaitWritten; 0 once the link has ended.
  uint64_t Queue(const frame::Any& f, bool last = false) {
    // A WebSocket carries bytes as they are: no Base64 to write and read.
    std::string text = polling_ ? frame::Encode(f) : frame::EncodeRaw(f);
    uint64_t place = 0;
    {
      base::MutexLock lock(mu_);
      cv_.Wait(lock, [&] { return closed_ || queued_ < kQueueLimit; });
      if (closed_) return 0;
      queued_ += text.size();
      out_.push_back(std::move(text));
      place = ++queued_frames_;
    }
    if (polling_) {
      cv_.NotifyAll();
    } else if (last) {
      asio::defer(strand, [this] {
        if (kick_) kick_();
      });
    } else {
      asio::post(strand, [this] {
        if (kick_) kick_();
      });
    }
    c_.CountMessage();
    return place;
  }

  // Waits until the frame at that place has been written (handed to the
  // socket; on a polling link, posted and taken), the link has ended, or
  // within has passed.
  void WaitWritten(uint64_t place, std::chrono::milliseconds within) {
    base::MutexLock lock(mu_);
    cv_.WaitFor(lock, within, [&] { return closed_ || written_frames_ >= place; });
  }

  // Sends the list of links phones may open when it differs from the one
  // sent last, or that one went kLinksAgain ago; wait: returns once it is
  // written (at most kPublishWait). Nothing before the greeting: the
  // helper sends the first list then.
  void PublishLinks(bool wait) {
    if (!c_.Links || !up_.load()) return;
    base::Clock& clock = base::ClockOr(c_.Clock);
    uint64_t place = 0;
    {
      // One list at a time, so an older one never follows a newer.
      base::MutexLock lock(links_mu_);
      std::vector<cloud::Link> list = c_.Links();
      if (list.size() > kMostLinks) list.resize(kMostLinks);
      if (last_links_ && list == *last_links_ && clock.Since(links_at_) < kLinksAgain) return;
      place = Queue(frame::Links{.List = list});
      if (place == 0) return;
      links_at_ = clock.Mono();
      last_links_ = std::move(list);
    }
    if (wait) WaitWritten(place, kPublishWait);
  }

  // Ends the link from any thread: the socket closes, requests are told to
  // stop, senders stop waiting.
  void Close() {
    {
      base::MutexLock lock(mu_);
      if (closed_) return;
      closed_ = true;
      for (auto& [id, src] : requests_) src.request_stop();
      // The pool's threads leave once the session and the requests are done.
      keep_.reset();
    }
    halt_.request_stop();
    cv_.NotifyAll();
    tick_.NotifyAll();
    asio::post(strand, [this] {
      if (closer_) closer_();
    });
  }
  bool Closed() {
    base::MutexLock lock(mu_);
    return closed_;
  }

  // The service's greeting: its public origin and the engine's address;
  // true for the first on this link.
  bool Greeted(const frame::Hello& hello, const char* mode) {
    std::string origin = hello.PublicURL;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    {
      base::MutexLock lock(c_.mu_);
      c_.origin_ = origin;
      c_.engine_addr_ = hello.Address;
      c_.routed_ = hello.Rigs;
      c_.status_.PublicURL = origin;
      c_.status_.Mode = mode;
    }
    c_.SetState("connected", "", true);
    if (greeted_) return false;
    greeted_ = true;
    up_.store(true);
    base::LoggerOr(c_.Log).Info("relay: connected", {{"public_url", origin}, {"mode", mode}});
    StartHelper();
    return true;
  }
  bool Up() const { return greeted_; }
  void Count() { c_.CountMessage(); }

  // Serves a relayed request on a thread of the pool: on a WebSocket link
  // the one that read it, right after the read's handler.
  void Start(frame::Request req) {
    std::string engine_addr;
    {
      base::MutexLock lock(c_.mu_);
      engine_addr = c_.engine_addr_;
    }
    std::stop_token stop;
    {
      base::MutexLock lock(mu_);
      if (closed_) return;
      if (running_ >= std::max<size_t>(c_.MaxRequests, 1) || requests_.contains(req.ID)) {
        stop = {};
      } else {
        running_++;
        stop = requests_[req.ID].get_token();
      }
    }
    if (!stop.stop_possible()) {
      Refuse(req.ID, 503, "too many requests at once; try again");
      return;
    }
    base::MutexLock lock(mu_);
    if (closed_) {
      requests_.erase(req.ID);
      running_--;
      cv_.NotifyAll();
      return;
    }
    bool spawned = true;
    if (polling_) {
      // The poll's thread is none of the pool's: a thread for each request.
      if (in_io_ < running_ + 1) {
        if (idle_ > 0) {
          turn_.NotifyOne();
        } else {
          spawned = SpawnLocked();
        }
      }
    } else {
      // The thread that read the request serves it; a waiting one takes
      // the socket over should it take long, so one must wait.
      last_start_ = std::chrono::steady_clock::now();
      near_ = last_start_ - last_done_ <= kLinger;
      if (idle_ == 0) {
        spawned = SpawnLocked();
      } else if (watch_asleep_) {
        turn_.NotifyAll();
      }
    }
    if (!spawned) {
      // No thread for it (the system short of threads or memory): refused
      // in a sentence, where serving it could leave nobody reading the link.
      requests_.erase(req.ID);
      running_--;
      lock.Unlock();
      cv_.NotifyAll();
      Refuse(req.ID, 503, "Tovanel is short of memory or threads just now: try again in a moment.");
      return;
    }
    asio::defer(io, [this, job = std::make_shared<Job>(Job{std::move(req), std::move(engine_addr), stop})] {
      const int64_t id = job->req.ID;
      {
        base::MutexLock lock(mu_);
        // Every thread running io is in a request now: nobody reads.
        if (++jobs_ >= in_io_) stalled_since_ = std::chrono::steady_clock::now();
      }
      ServeRequest(std::move(job->req), job->engine_addr, job->stop);
      {
        base::MutexLock lock(mu_);
        requests_.erase(id);
        running_--;
        jobs_--;
        if (!polling_) {
          last_done_ = std::chrono::steady_clock::now();
          linger_until_.store(near_ ? (last_done_ + kLinger).time_since_epoch().count() : 0,
                              std::memory_order_relaxed);
        }
      }
      cv_.NotifyAll();
    });
  }

  void Cancel(int64_t id) {
    base::MutexLock lock(mu_);
    if (auto it = requests_.find(id); it != requests_.end()) it->second.request_stop();
  }

  // A thread of the pool: it runs the socket's work and requests while it
  // is needed and waits while it isn't. A request is served by the thread
  // that read it, and nobody reads meanwhile; one waiting thread looks
  // every kHandOver while requests come and takes the socket over from a
  // request that has run that long (an event stream, a slow handler). So
  // a quick request wakes no second thread, and with one thread in io the
  // steps of reading a frame never bounce between threads. A polling link
  // has a thread for each request and one more instead. It returns when
  // the link is over.
  void Run() {
    base::MutexLock lock(mu_);
    for (;;) {
      idle_++;
      bool watch = false;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (over_ || Needed(now)) break;
        if (!polling_ && !watcher_) watcher_ = watch = true;
        if (!watch) {
          turn_.Wait(lock);
        } else if (in_io_ > 0 && jobs_ >= in_io_) {
          turn_.WaitUntil(lock, stalled_since_ + kHandOver);
        } else if (now - last_start_ < kWatchFor) {
          turn_.WaitFor(lock, kHandOver);
        } else {
          watch_asleep_ = true;
          turn_.Wait(lock);
          watch_asleep_ = false;
        }
      }
      if (watch) {
        // Another waiting thread watches now.
        watcher_ = false;
        turn_.NotifyAll();
      }
      idle_--;
      if (over_) return;
      // One must be left waiting to take over from this one: frames read
      // at once may have queued requests that no Start will follow. Short
      // of threads, this one goes on alone, and the next request that needs
      // one is refused.
      if (!polling_ && idle_ == 0 && !closed_) (void)SpawnLocked();
      in_io_++;
      lock.Unlock();
      bool more = true;
      for (;;) {
        if (RunOne() == 0) {
          more = false;
          break;
        }
        lock.Lock();
        const bool spare = in_io_ > running_ + 1;
        lock.Unlock();
        if (spare) {
          // What this thread left to do (its answer's write) first.
          io.poll();
          break;
        }
      }
      lock.Lock();
      in_io_--;
      if (!more) {
        over_ = true;
        turn_.NotifyAll();
        return;
      }
    }
  }

  // Runs one of io's handlers, waiting for one; after an answer on a link
  // whose service is near, it looks for one awake for up to kLinger first.
  // 0 once io has nothing left.
  size_t RunOne() {
    auto last = std::chrono::steady_clock::now();
    while (last.time_since_epoch().count() < linger_until_.load(std::memory_order_relaxed) && looks_.Allowed(last)) {
      if (const size_t n = io.poll_one(); n > 0) return n;
      if (io.stopped()) return 0;
      const auto now = std::chrono::steady_clock::now();
      if (!looks_.OnTime(last, now)) break;
      last = now;
    }
    return io.run_one();
  }

  // Whether a waiting thread of the pool should run io now. Under mu_.
  bool Needed(std::chrono::steady_clock::time_point now) const {
    if (polling_) return in_io_ < running_ + 1;
    if (in_io_ == 0) return true;
    return jobs_ >= in_io_ && now - stalled_since_ >= kHandOver;
  }

  // Waits for every request thread and the helper to end (after Close).
  void Finish() {
    std::vector<std::thread> workers;
    {
      base::MutexLock lock(mu_);
      cv_.Wait(lock, [&] { return running_ == 0; });
      workers = std::move(workers_);
    }
    for (std::thread& t : workers) t.join();
    if (helper_.joinable()) helper_.join();
  }

  // Starts a thread of the pool; false when none starts (the system short
  // of threads or memory), said once for the link. Under mu_.
  bool SpawnLocked() {
    try {
      workers_.emplace_back([this] { Run(); });
      return true;
    } catch (const std::exception& e) {
      if (!spawn_failed_) {
        spawn_failed_ = true;
        base::LoggerOr(c_.Log).Warn("relay: requests refused: no thread starts for them", {{"error", e.what()}});
      }
      return false;
    }
  }

  // The thread that sends the links and asks for the tunnel while the link
  // is up; it runs OnConnect first. Without it the link ends, to be made
  // again.
  void StartHelper() {
    try {
      helper_ = std::thread([this] { Helper(); });
    } catch (const std::exception& e) {
      base::LoggerOr(c_.Log).Warn("relay: the link ends: no thread starts for it", {{"error", e.what()}});
      Close();
    }
  }

  // Set by the session, on the strand.
  std::function<void()> kick_;
  std::function<void()> closer_;

  // Takes the next frame to write; none when the writer is busy or nothing
  // waits. On the strand.
  std::optional<std::string> NextOut() {
    base::MutexLock lock(mu_);
    if (writing_ || out_.empty()) return std::nullopt;
    writing_ = true;
    std::string s = std::move(out_.front());
    out_.pop_front();
    return s;
  }
  // n bytes in frames frames were written.
  void Wrote(size_t n, size_t frames = 1) {
    {
      base::MutexLock lock(mu_);
      writing_ = false;
      queued_ -= n;
      written_frames_ += frames;
    }
    cv_.NotifyAll();
  }
  bool Writing() {
    base::MutexLock lock(mu_);
    return writing_;
  }

  // For a polling link: frames are taken in batches by the poster thread.
  void Polling() { polling_ = true; }
  // Every frame queued, waiting until there is one; none once the link has
  // ended. The batch counts as being written until Wrote.
  std::vector<std::string> TakeAll() {
    base::MutexLock lock(mu_);
    cv_.Wait(lock, [&] { return closed_ || !out_.empty(); });
    if (closed_) return {};
    std::vector<std::string> v(std::make_move_iterator(out_.begin()), std::make_move_iterator(out_.end()));
    out_.clear();
    writing_ = true;
    return v;
  }
  // Stopped when the link ends.
  std::stop_token Halted() const { return halt_.get_token(); }

 private:
  class Writer;

  void Refuse(int64_t id, int status, std::string_view text) {
    Send(frame::Response{.ID = id, .Status = status,
                         .Headers = {{"Content-Type", "text/plain; charset=utf-8"},
                                     {"X-Content-Type-Options", "nosniff"}},
                         .Data = std::string(text) + "\n", .End = true},
         true);
  }

  struct Job {
    frame::Request req;
    std::string engine_addr;
    std::stop_token stop;
  };

  void ServeRequest(frame::Request f, const std::string& engine_addr, std::stop_token stop);
  void Helper();

  Client& c_;
  base::Mutex mu_;
  base::CondVar cv_;
  base::CondVar tick_;  // the helper's: woken only by Close
  std::deque<std::string> out_;
  size_t queued_ = 0;
  uint64_t queued_frames_ = 0;   // frames queued since the link began
  uint64_t written_frames_ = 0;  // of them, written
  bool writing_ = false;
  bool closed_ = false;
  std::map<int64_t, std::stop_source> requests_;
  size_t running_ = 0;
  std::vector<std::thread> workers_;  // the pool, with the thread of Serve
  size_t in_io_ = 0;                   // threads of the pool running io
  size_t idle_ = 0;                    // threads of the pool waiting
  size_t jobs_ = 0;                    // requests being served on io
  // Since when every thread in io has been in a request.
  std::chrono::steady_clock::time_point stalled_since_{};
  std::chrono::steady_clock::time_point last_start_{};  // the last request's
  std::chrono::steady_clock::time_point last_done_{};  // the last answer's
  bool near_ = false;  // the last request came within kLinger of an answer
  // Till when io's threads look for work awake (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> linger_until_{0};
  base::AwakeLooks looks_;  // the linger gives way on a busy machine
  bool watcher_ = false;       // a waiting thread watches for a stall
  bool watch_asleep_ = false;  // it sleeps: no request came for kWatchFor
  bool over_ = false;                  // io has nothing left: the pool ends
  bool spawn_failed_ = false;          // a thread of the pool failed to start: said
  base::CondVar turn_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_{io.get_executor()};
  std::thread helper_;
  bool greeted_ = false;         // on the strand
  std::atomic<bool> up_{false};  // greeted, for other threads
  // The links list last sent and when; links_mu_ is taken before mu_ and
  // never with it held.
  base::Mutex links_mu_ ACQUIRED_BEFORE(mu_);
  std::optional<std::vector<cloud::Link>> last_links_ GUARDED_BY(links_mu_);
  base::MonoTime links_at_ GUARDED_BY(links_mu_){};
  bool polling_ = false;  // set before the link starts
  std::stop_source halt_;
};

// The answer of a relayed request, sent back as a response frame, then its
// body in chunks (at each Flush, or when a piece is full), then an end.
class Link::Writer final : public httpd::ResponseWriter {
 public:
  Writer(Link& l, int64_t id) : l_(l), id_(id) {}

  httpd::Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status < 100 || status > 999 ? 500 : status;
    sent_ = header_;
  }
  base::Error Write(std::string_view data) override {
    if (err_) return err_;
    if (status_ == 0) WriteHeader(200);
    buf_.append(data);
    if (buf_.size() >= kChunk) return Push();
    return {};
  }
  base::Error Flush() override {
    if (status_ == 0) WriteHeader(200);
    return Push();
  }
  int Status() const override { return status_; }

  void Finish() {
    if (status_ == 0) WriteHeader(200);
    if (err_) return;
    // Most answers are small and done at once: one frame for all of it.
    if (!head_sent_ && buf_.size() <= kChunk) {
      if (!l_.Send(Head(std::exchange(buf_, {}), true), true)) err_ = base::ErrStopped;
      head_sent_ = true;
      return;
    }
    if (Push()) return;
    if (!l_.Send(frame::End{.ID = id_}, true)) err_ = base::ErrStopped;
  }
  bool Started() const { return head_sent_; }
  void Reset() {
    status_ = 0;
    header_ = {};
    buf_.clear();
  }

 private:
  base::Error Push() {
    if (err_) return err_;
    if (!head_sent_) {
      if (!l_.Send(Head({}, false))) return err_ = base::ErrStopped;
      head_sent_ = true;
    }
    for (size_t at = 0; at < buf_.size(); at += kChunk) {
      if (!l_.Send(frame::Chunk{.ID = id_, .Data = buf_.substr(at, kChunk)})) return err_ = base::ErrStopped;
    }
    buf_.clear();
    return {};
  }

  frame::Response Head(std::string data, bool end) const {
    frame::Response r{.ID = id_, .Status = status_, .Data = std::move(data), .End = end};
    for (const auto& [k, v] : sent_.Fields()) r.Headers.emplace_back(k, v);
    return r;
  }

  Link& l_;
  int64_t id_;
  httpd::Headers header_;
  httpd::Headers sent_;
  int status_ = 0;
  bool head_sent_ = false;
  std::string buf_;
  base::Error err_;
};

void Link::ServeRequest(frame::Request f, const std::string& engine_addr, std::stop_token stop) {
  size_t header_bytes = f.Target.size();
  for (const auto& [k, v] : f.Headers) header_bytes += k.size() + v.size() + 4;
  if (header_bytes > kMaxHeader) return Refuse(f.ID, 431, "431 Request Header Fields Too Large");
  auto made = httpd::Request::New(f.Method, f.Target, std::move(f.Body));
  if (!made) return Refuse(f.ID, 400, "400 Bad Request");
  httpd::Request& r = *made;
  for (auto& [k, v] : f.Headers) r.Header.Add(k, v);
  // Only the engine's own marks count, set just below.
  r.Header.Del("X-Tovanel-Via");
  r.Header.Del("X-Tovanel-Near");
  r.Remote = PhoneEndpoint(f.Remote);
  r.SetStop(stop);
  r.SetGone([stop] { return stop.stop_requested(); });
  if (c_.Mark) c_.Mark(r, Near(f.Remote, engine_addr));
  {
    base::MutexLock lock(c_.mu_);
    c_.status_.Requests++;
  }
  const httpd::Handler& h = f.Phone && c_.Phone ? c_.Phone : c_.Handler;
  if (!h) return Refuse(f.ID, 503, "this Tovanel serves nothing through the cloud service yet");
  Writer w(*this, f.ID);
  try {
    h(w, r);
  } catch (const httpd::AbortHandler&) {
    Send(frame::End{.ID = f.ID}, true);
    return;
  } catch (const std::exception& e) {
    base::LoggerOr(c_.Log).Error("relay: a relayed request failed", {{"error", e.what()}});
    if (!w.Started()) {
      w.Reset();
      httpd::WriteError(w, "Internal Server Error", 500);
    }
  }
  w.Finish();
}

void Link::Helper() {
  base::Clock& clock = base::ClockOr(c_.Clock);
  if (c_.OnConnect) c_.OnConnect();
  if (c_.TunnelPort) {
    if (int port = c_.TunnelPort(); port > 0) Send(frame::TunnelAsk{.Port = port});
  }
  if (!c_.Links) return;
  std::stop_source never;
  // A change of the links is sent at once (Client::LinksChanged); this look
  // catches what ends by itself (a link past its end) and any change the
  // stores didn't tell.
  while (!Closed()) {
    PublishLinks(false);
    base::MutexLock lock(mu_);
    clock.WaitFor(lock, tick_, never.get_token(), kLinksEvery, [&] { return closed_; });
    if (closed_) return;
  }
}

}  // namespace detail

namespace {

// What a refused upgrade means for the link.
Down Declined(const ws::response_type& res) {
  const int status = res.result_int();
  std::string said(base::TrimSpace(res.body()));
  if (said.size() > 200) said.resize(200);
  std::string why = said.empty() ? fmt::format("it answered {}", status) : said;
  // Only a refusal of the mixer itself rules out polling.
  if (status == 401) return {"refused", "the cloud service refused the link: " + why};
  if (status == 410) return {"revoked", "the cloud service ended this mixer's registration: " + why};
  if (status == 407) return {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
  if (status == 403) return {"refused", "the cloud service refused the link: " + why, true};
  return {"unreachable", "the cloud service didn't take the link: " + why, true};
}

// One frame of the service's, on either kind of link.
void Dispatch(Client& c, detail::Link& l, frame::Any& got, const char* mode) {
  if (auto* hello = std::get_if<frame::Hello>(&got)) {
    l.Greeted(*hello, mode);
  } else if (auto* req = std::get_if<frame::Request>(&got)) {
    l.Start(std::move(*req));
  } else if (auto* cancel = std::get_if<frame::Cancel>(&got)) {
    l.Cancel(cancel->ID);
  } else if (std::holds_alternative<frame::Plans>(got)) {
    if (c.OnPlans) c.OnPlans();
  } else if (auto* tun = std::get_if<frame::Tunnel>(&got)) {
    if (c.OnTunnel) c.OnTunnel(tun->Host, tun->Token, tun->Error);
  }
}

// The link's own watch for a service gone silent. Beast's idle timer is
// set afresh at every read, a system call and a cancelled wait for each
// frame; this one looks every half of kIdle whether anything came since.
struct Watch {
  explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool heard = true;       // a frame, or a ping's answer, since the last look
  bool pinged = false;
  bool timed_out = false;  // it closed the link
  bool over = false;       // the session has ended: its stream is gone
};

template <class WS>
void Look(const std::shared_ptr<Watch>& w, WS& s) {
  w->timer.expires_after(kIdle / 2);
  w->timer.async_wait([w, &s](beast::error_code ec) {
    if (ec || w->over) return;
    if (w->heard) {
      w->heard = false;
      w->pinged = false;
    } else if (!w->pinged) {
      w->pinged = true;
      s.async_ping({}, [](beast::error_code) {});
    } else {
      w->timed_out = true;
      beast::get_lowest_layer(s).close();
      return;
    }
    Look(w, s);
  });
}

template <class WS>
void WriteNext(detail::Link& l, WS& s) {
  auto next = l.NextOut();
  if (!next) return;
  auto text = std::make_shared<std::string>(std::move(*next));
  s.async_write(asio::buffer(*text), [&l, &s, text](beast::error_code ec, size_t) {
    l.Wrote(text->size());
    if (ec) {
      l.Close();
      return;
    }
    WriteNext(l, s);
  });
}

// Dials, greets and serves one link; the failure it ends with in f.
template <class WS, bool kTLS>
asio::awaitable<void> Session(Client& c, detail::Link& l, const Target& t, std::optional<proxyenv::URL> proxy,
                              std::string bearer, std::string rig, ssl::context* tls, Down& f) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<WS> s;
  if constexpr (kTLS) {
    s.emplace(ex, *tls);
  } else {
    s.emplace(ex);
  }
  auto& low = beast::get_lowest_layer(*s);
  l.closer_ = [&low] { low.close(); };
  if (l.Closed()) co_return;
  base::Logger& log = base::LoggerOr(c.Log);
  ws::response_type res;
  std::shared_ptr<Watch> watch;
  // However the session ends, the watch's wait goes with it.
  struct EndWatch {
    std::shared_ptr<Watch>& w;
    ~EndWatch() {
      if (!w) return;
      w->over = true;
      w->timer.cancel();
    }
  } end_watch{watch};
  try {
    tcp::resolver resolver(ex);
    const std::string host = proxy ? proxy->Host : t.Host;
    const std::string port = proxy ? (proxy->Port.empty() ? "80" : proxy->Port) : t.Port;
    low.expires_after(kConnectTimeout);
    auto addrs = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    co_await low.async_connect(addrs, asio::use_awaitable);
    // Frames are small and answered at once: waiting to fill a packet would
    // hold each one for the peer's delayed acknowledgement.
    low.socket().set_option(tcp::no_delay(true));
    if (proxy) {
      const std::string to = base::JoinHostPort(t.Host, t.Port);
      http::request<http::empty_body> req{http::verb::connect, to, 11};
      req.set(http::field::host, to);
      if (proxy->HasLogin()) {
        req.set(http::field::proxy_authorization, "Basic " + base::EncodeBase64(proxy->User + ":" + proxy->Password));
      }
      co_await http::async_write(low, req, asio::use_awaitable);
      beast::flat_buffer buf;
      http::response_parser<http::empty_body> p;
      p.skip(true);
      co_await http::async_read_header(low, buf, p, asio::use_awaitable);
      const int status = p.get().result_int();
      if (status == 407) {
        f = {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
        co_return;
      }
      if (status / 100 != 2) {
        f = {"unreachable", fmt::format("the proxy {} answered {}", proxy->HostPort(), status)};
        co_return;
      }
    }
    if constexpr (kTLS) {
      auto& stream = s->next_layer();
      SSL_set_tlsext_host_name(stream.native_handle(), t.Host.c_str());
      stream.set_verify_mode(ssl::verify_peer);
      stream.set_verify_callback(ssl::host_name_verification(t.Host));
      co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    }
    low.expires_never();
    ws::stream_base::timeout opt{.handshake_timeout = kConnectTimeout,
                                 .idle_timeout = ws::stream_base::none(),
                                 .keep_alive_pings = false};
    s->set_option(opt);
    s->set_option(ws::stream_base::decorator([&](ws::request_type& r) {
      r.set(http::field::authorization, "Bearer " + bearer);
      r.set(http::field::user_agent, "Tovanel");
      if (!c.Name.empty()) r.set("X-Tovanel-Name", c.Name);
      if (!rig.empty()) r.set("X-Tovanel-Rig", rig);
    }));
    s->read_message_max(kMaxFrame);
    // Frames carry their bytes raw (frame::EncodeRaw).
    s->binary(true);
    co_await s->async_handshake(res, t.HostHeader, t.Path, asio::use_awaitable);
    bearer.clear();

    watch = std::make_shared<Watch>(ex);
    s->control_callback([w = watch.get()](ws::frame_type, beast::string_view) { w->heard = true; });
    Look(watch, *s);
    l.kick_ = [&l, &s] { WriteNext(l, *s); };
    WriteNext(l, *s);
    // One buffer for every read, the frame decoded where it lies.
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      if (buf.capacity() > kKeepBuffer) buf.shrink_to_fit();
      co_await s->async_read(buf, asio::use_awaitable);
      watch->heard = true;
      l.Count();
      const auto data = buf.cdata();
      auto got = frame::Decode(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (!got) {
        log.Warn("relay: the cloud service sent a frame Tovanel can't read");
        continue;
      }
      Dispatch(c, l, *got, "websocket");
    }
  } catch (const boost::system::system_error& e) {
    const auto ec = e.code();
    if (watch && watch->timed_out) {
      f = {"reconnecting", fmt::format("no answer from {}", HostOf(c.URL))};
    } else if (ec == ws::error::upgrade_declined) {
      f = Declined(res);
    } else if (ec == ws::error::closed || ec == asio::error::eof) {
      f = {"reconnecting", "the cloud service closed the link"};
    } else if (ec == beast::error::timeout) {
      f = {l.Up() ? "reconnecting" : "unreachable", fmt::format("no answer from {}", HostOf(c.URL))};
    } else if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
      f = {"unreachable", fmt::format("the secure link to {} failed: {}", HostOf(c.URL), ec.message())};
    } else if (l.Up()) {
      f = {"reconnecting", "the link broke: " + ec.message()};
    } else {
      f = {"unreachable", fmt::format("couldn't reach {}: {}", HostOf(c.URL), ec.message())};
    }
  }
  l.kick_ = nullptr;
  l.Close();
  beast::error_code ignored;
  low.socket().close(ignored);
  // A write still under way holds the stream; it ends now the socket is shut.
  asio::steady_timer pause(ex);
  while (l.Writing()) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
  l.closer_ = nullptr;
}

// What a refused poll means for the link.
Down PollRefused(const Answer& a) {
  std::string said;
  if (auto j = base::Json::parse(a.Body, nullptr, false); j.is_object()) base::ReadField(j, "error", said);
  if (said.size() > 200) said.resize(200);
  std::string why = said.empty() ? fmt::format("it answered {}", a.Status) : said;
  if (a.Status == 401 || a.Status == 403) return {"refused", "the cloud service refused the link: " + why};
  if (a.Status == 410) return {"revoked", "the cloud service ended this mixer's registration: " + why};
  if (a.Status == 407) return {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
  if (a.Status == 404) return {"reconnecting", "the cloud service ended the link"};
  return {"unreachable", "the cloud service didn't take the link: " + why};
}

// Holds the link over HTTPS: the first poll opens a session and brings the
// greeting; each poll after it brings the frames waiting for the engine,
// while the poster sends the engine's. The failure it ends with in f.
void PollSession(Client& c, detail::Link& l, const std::string& bearer, const std::string& rig, Down& f) {
  base::Logger& log = base::LoggerOr(c.Log);
  const std::string url = c.Base() + "/connect/poll";
  std::vector<std::string> headers{"User-Agent: Tovanel"};
  if (!c.Name.empty()) headers.push_back("X-Tovanel-Name: " + c.Name);
  if (!rig.empty()) headers.push_back("X-Tovanel-Rig: " + rig);
  const base::Context halted(l.Halted());
  auto post = [&](const std::string& query, std::string body) {
    return Send(halted.WithTimeout(kPollLimit), {.Method = "POST", .URL = url + query, .Bearer = bearer,
                                                 .Body = std::move(body), .CAPEM = c.CAPEM,
                                                 .Limit = kMaxFrame * 4, .Headers = headers, .Proxies = c.Proxies});
  };
  // The service's frames in an answer; false when it can't be read.
  auto take = [&](const Answer& a, std::string* session) {
    auto j = base::Json::parse(a.Body, nullptr, false);
    if (!j.is_object()) return false;
    if (session != nullptr) base::ReadField(j, "session", *session);
    auto it = j.find("frames");
    if (it == j.end() || !it->is_array()) return false;
    for (const auto& one : *it) {
      l.Count();
      auto got = frame::Decode(one.dump());
      if (!got) {
        log.Warn("relay: the cloud service sent a frame Tovanel can't read");
        continue;
      }
      Dispatch(c, l, *got, "https");
    }
    return true;
  };
  auto opened = post("", "{}");
  if (!opened) {
    f = {"unreachable", fmt::format("couldn't reach {}: {}", HostOf(url), opened.error().Message())};
    return;
  }
  if (opened->Status != 200) {
    f = PollRefused(*opened);
    return;
  }
  std::string session;
  if (!take(*opened, &session) || session.empty()) {
    f = {"unreachable", fmt::format("{} sent a link Tovanel can't read", HostOf(url))};
    return;
  }
  const std::string query = "?session=" + session;
  auto posting = [&] {
    for (;;) {
      std::vector<std::string> batch = l.TakeAll();
      if (batch.empty()) return;
      size_t n = 0;
      std::string body = "{\"frames\":[";
      for (size_t i = 0; i < batch.size(); i++) {
        if (i > 0) body += ',';
        body += batch[i];
        n += batch[i].size();
      }
      body += "]}";
      auto a = post(query + "&wait=0", std::move(body));
      l.Wrote(n, batch.size());
      if (!a || a->Status != 200) {
        l.Close();
        return;
      }
    }
  };
  std::thread poster;
  try {
    poster = std::thread(posting);
  } catch (const std::exception& e) {
    // Short of threads or memory: the link ends, to be made again.
    log.Warn("relay: the link ends: no thread starts for it", {{"error", e.what()}});
    f = {"reconnecting", "this computer is short of memory or threads"};
    l.Close();
    return;
  }
  while (!l.Closed()) {
    auto a = post(query, "{}");
    if (l.Closed()) break;
    if (!a) {
      f = {"reconnecting", "the link broke: " + a.error().Message()};
      break;
    }
    if (a->Status != 200) {
      f = PollRefused(*a);
      break;
    }
    if (!take(*a, nullptr)) {
      f = {"reconnecting", fmt::format("{} sent frames Tovanel can't read", HostOf(url))};
      break;
    }
  }
  l.Close();
  poster.join();
}

// Which state a failed sign-in leaves the link in.
Down BearerFailure(const base::Error& err) {
  std::string text = err.Message();
  if (proxyenv::NeedsLogin(err)) return {"proxy_login", text};
  if (text.starts_with("couldn't reach")) return {"unreachable", text};
  return {"refused", text};
}

}  // namespace

void Client::SetState(std::string state, std::string error, bool connected) {
  base::Time now = base::ClockOr(Clock).Now();
  base::MutexLock lock(mu_);
  if (status_.State != state || status_.Connected != connected) status_.Since = now;
  status_.State = std::move(state);
  status_.Error = std::move(error);
  status_.Connected = connected;
}

void Client::CountMessage() {
  const int64_t hour = base::ClockOr(Clock).Now().Unix() / 3600;
  base::MutexLock lock(mu_);
  if (hour != hour_) {
    status_.MessagesLastHour = hour == hour_ + 1 ? status_.MessagesHour : 0;
    status_.MessagesHour = 0;
    hour_ = hour;
  }
  status_.MessagesHour++;
}

void Client::LinksChanged() {
  std::shared_ptr<detail::Link> link;
  {
    base::MutexLock lock(mu_);
    link = link_;
  }
  if (link) link->PublishLinks(true);
}

void Client::Reconnect() {
  Forget();
  std::shared_ptr<detail::Link> link;
  {
    base::MutexLock lock(mu_);
    redial_ = true;
    link = link_;
  }
  wake_.NotifyAll();
  if (link) link->Close();
}

base::Error Client::Serve(std::stop_token stop) {
  if (URL.empty()) return {};
  base::Clock& clock = base::ClockOr(Clock);
  base::Logger& log = base::LoggerOr(Log);
  SetState("connecting", "", false);
  base::Duration wait = kFirstWait;
  while (!stop.stop_requested()) {
    Down f;
    bool was_up = false;
    auto t = ParseTarget(URL);
    if (!t) {
      f = {"refused", t.error().Message()};
    } else if (auto insecure = Secure(URL)) {
      f = {"refused", insecure.Message()};
    } else {
      auto bearer = Bearer(base::Context(stop).WithTimeout(kConnectTimeout));
      auto proxy = proxyenv::Proxy(Proxies.get(), URL);
      if (!bearer) {
        f = BearerFailure(bearer.error());
      } else if (!proxy) {
        f = {"unreachable", proxy.error().Message()};
      } else {
        std::optional<ssl::context> tls;
        if (t->TLS) {
          tls.emplace(ssl::context::tls_client);
          beast::error_code ec;
          if (!CAPEM.empty()) {
            tls->add_certificate_authority(asio::buffer(CAPEM), ec);
          } else {
            tls->set_default_verify_paths(ec);
          }
        }
        auto link = std::make_shared<detail::Link>(*this);
        {
          base::MutexLock lock(mu_);
          link_ = link;
          redial_ = false;
        }
        {
          std::stop_callback on_stop(stop, [&] { link->Close(); });
          // However the session ended, the pool leaves once requests are
          // done; what the session's hooks point at has gone with it.
          auto done = [l = link.get()](const std::exception_ptr&) {
            l->kick_ = nullptr;
            l->closer_ = nullptr;
            l->Close();
          };
          if (t->TLS) {
            asio::co_spawn(link->strand,
                           Session<ws::stream<ssl::stream<beast::tcp_stream>>, true>(*this, *link, *t, *proxy, *bearer,
                                                                               RigID(), &*tls, f),
                           done);
          } else {
            asio::co_spawn(link->strand,
                           Session<ws::stream<beast::tcp_stream>, false>(*this, *link, *t, *proxy, *bearer, RigID(),
                                                                  nullptr, f),
                           done);
          }
          link->Run();
          link->Close();
          link->Finish();
          bool redial = false;
          {
            base::MutexLock lock(mu_);
            redial = redial_;
          }
          if (f.Poll && !stop.stop_requested() && !redial) {
            auto polled = std::make_shared<detail::Link>(*this);
            polled->Polling();
            {
              base::MutexLock lock(mu_);
              link_ = polled;
              link = polled;
            }
            f = {};
            std::stop_callback on_stop_poll(stop, [&] { polled->Close(); });
            PollSession(*this, *polled, *bearer, RigID(), f);
            polled->Close();
            polled->Finish();
          }
        }
        base::MutexLock lock(mu_);
        if (link_ == link) link_.reset();
        was_up = status_.Connected;
        if (redial_) f = {"reconnecting", ""};
      }
    }
    if (stop.stop_requested()) break;
    SetState(f.State, f.Error, false);
    if (!f.Error.empty()) log.Warn("relay: the link to the cloud service is down", {{"state", f.State}, {"error", f.Error}});
    if (was_up) wait = kFirstWait;
    base::MutexLock lock(mu_);
    if (!redial_) clock.WaitFor(lock, wake_, stop, wait, [&]() NO_THREAD_SAFETY_ANALYSIS { return redial_; });
    redial_ = false;
    wait = std::min<base::Duration>(wait * 2, kLongestWait);
  }
  base::MutexLock lock(mu_);
  status_.Connected = false;
  return {};
}

}  // namespace tovanel::cloud
