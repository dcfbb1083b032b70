// What the relay's sources share: the link to the cloud service (its
// socket's strand and pool of threads, its queue of frames), where it
// points, and how a session ends. The WebSocket sessions, which instantiate
// most of Beast, are compiled apart from the rest (relay_session_internal.h).

#pragma once

#include <boost/asio/defer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/awake.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud::detail {

namespace asio = boost::asio;

// A relayed request as large as the web server takes one: its header
// within 64 KiB, its body within 16 MiB (a third more in Base64).
constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxFrame = (16 << 20) / 3 * 4 + kMaxHeader + 4096;
// Senders wait while this much is queued for the socket.
constexpr size_t kQueueLimit = 4 << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kLinksAgain = std::chrono::minutes(30);
// A change of the links waits this long at most for its list to go out.
constexpr auto kPublishWait = std::chrono::milliseconds(2000);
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

struct Down {
  std::string State = "reconnecting";
  std::string Error;
  bool Poll = false;  // the upgrade was turned away: try polling
};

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
        if (Kick) Kick();
      });
    } else {
      asio::post(strand, [this] {
        if (Kick) Kick();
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
      if (Closer) Closer();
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
      ServeRequest(std::move(job->req), job->engineAddr, job->stop);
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
  std::function<void()> Kick;
  std::function<void()> Closer;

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
    std::string engineAddr;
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

// One frame of the service's, on either kind of link.
void Dispatch(Client& c, Link& l, frame::Any& got, const char* mode);

// Start the link's WebSocket session on its strand, over TLS with tls or in
// the clear; done runs once it has ended, with the failure it ended with
// in f.
void SpawnSecureSession(Client& c, Link& l, const Target& t, std::optional<proxyenv::URL> proxy, std::string bearer,
                        std::string rig, asio::ssl::context& tls, Down& f,
                        std::function<void(std::exception_ptr)> done);
void SpawnPlainSession(Client& c, Link& l, const Target& t, std::optional<proxyenv::URL> proxy, std::string bearer,
                       std::string rig, Down& f, std::function<void(std::exception_ptr)> done);

}  // namespace tovanel::cloud::detail
