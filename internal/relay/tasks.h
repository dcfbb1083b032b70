#pragma once
// The relays' own plumbing (not for other packages): a datagram socket that
// several threads send on, timers driven by the relay's clock, and a bounded
// pool of workers.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"

namespace tovanel::relay::detail {

// Sets both socket buffers, send first; failures are ignored.
void SetBuffers(int fd, int bytes);

// A UDP socket that any number of threads send on while one thread
// receives, and that is closed once while sends may still come.
//
// A send only reads the descriptor and the address family, which do not
// change while the socket is open, and the kernel sends each datagram whole,
// so sends run side by side under a shared lock. Close takes the lock alone,
// so no send can reach a descriptor number that was closed (and possibly
// reused); later sends fail with ErrClosed. The receiving thread must have
// ended before Close.
class SharedSocket {
 public:
  explicit SharedSocket(base::UdpSocket s) : sock_(std::move(s)) {}

  base::Error Send(std::span<const std::byte> data);
  base::Error SendTo(std::span<const std::byte> data, const base::Endpoint& to);
  void Close();
  bool Closed() const;

  // For the one receiving thread.
  base::UdpSocket& Receiver() { return sock_; }
  base::Endpoint LocalEndpoint() const;

 private:
  mutable std::shared_mutex mu_;
  base::UdpSocket sock_;
  bool closed_ = false;
};

inline const base::Error ErrClosed = base::NewError("use of closed network connection");

// One thread running callbacks at times of a clock. Callbacks run one at a
// time on that thread, outside the lock; those still waiting when Stop is
// called are dropped.
class Timers {
 public:
  Timers() = default;
  ~Timers() { Stop(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  void Start(base::Clock& clock);
  // Runs fn once d from now (at once when d is not above zero).
  void After(base::Duration d, std::function<void()> fn);
  void Stop();

 private:
  struct Item {
    base::MonoTime due;
    uint64_t seq;
    std::function<void()> fn;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  void Run(std::stop_token stop);

  base::Clock* clock_ = nullptr;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::priority_queue<Item, std::vector<Item>, Later> items_;
  uint64_t seq_ = 0;
  uint64_t changed_ = 0;  // bumped when a new earliest item arrives
  std::jthread thread_;
};

// A fixed number of workers taking jobs from a bounded queue. A job offered
// while the queue is full is refused, so a flood of slow jobs can hold at
// most workers + backlog of them at once.
class Pool {
 public:
  Pool() = default;
  ~Pool() { Stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Start(int workers, size_t backlog);
  // False when the backlog is full or the pool is not running.
  bool TrySubmit(std::function<void()> job);
  // Ends the workers after their current job; queued jobs are dropped.
  void Stop();

 private:
  std::unique_ptr<base::BoundedQueue<std::function<void()>>> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace tovanel::relay::detail
