#pragma once
// The relays' own plumbing (not for other packages): a datagram socket that
// several threads send on, timers driven by the relay's clock, and a bounded
// pool of workers.

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"

namespace tovanel::relay::detail {

// Sets both socket buffers, send first; failures are ignored.
void SetBuffers(int fd, int bytes);

// n sockets bound to one address that share its datagrams (SO_REUSEPORT):
// the kernel hands all datagrams of one sender (address and port) to the
// same socket, for as long as the sockets stay open. The first socket takes
// the port without sharing and shares it only once it holds it, so a port
// in use fails as it would for one socket, two groups started at once on
// one port never both get it, and a port chosen by the system (port 0) is
// one that no other group of this user holds already. With n of 1, one
// plain socket.
base::Result<std::vector<base::UdpSocket>> ListenShared(const base::Endpoint& at, size_t n);

// Memory whose pages the system provides on first touch (an anonymous
// mapping): a buffer sized for the largest datagram costs only what
// datagrams really wrote into it. Never copied; moved with its owner.
class UntouchedBytes {
 public:
  explicit UntouchedBytes(size_t size);
  ~UntouchedBytes();
  UntouchedBytes(UntouchedBytes&& o) noexcept;
  UntouchedBytes& operator=(UntouchedBytes&&) = delete;
  UntouchedBytes(const UntouchedBytes&) = delete;
  UntouchedBytes& operator=(const UntouchedBytes&) = delete;
  std::byte* data() const { return data_; }

 private:
  std::byte* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // else from the heap, when the mapping failed
};

// Datagrams received several at a time (recvmmsg), so a busy listener pays
// one system call for a run of them. Buffers are reused by the next Receive;
// a slot takes memory only as far as datagrams have filled it.
// After a run that did not fill every slot the queue was empty, so the next
// Receive waits before it reads rather than try a read that would fail:
// two system calls per datagram when traffic is light, and fewer than one
// when it is heavy.
class BatchReceiver {
 public:
  // slots datagrams of at most size bytes each.
  BatchReceiver(size_t slots, size_t size);

  // Waits for at least one datagram and takes what is there, up to the slots:
  // their number, or ErrStopped (a stop already requested wins), or an error
  // (one that Is base::ErrConnRefused on a connected socket whose last
  // datagram found nobody).
  base::Result<size_t> Receive(base::UdpSocket& s, const std::stop_token& stop);
  // Takes what is there without waiting (the socket was found readable):
  // their number, 0 when there was none, or an error as Receive's.
  base::Result<size_t> ReceiveReady(base::UdpSocket& s);

  std::span<const uint8_t> Data(size_t i) const {
    return {reinterpret_cast<const uint8_t*>(buf_.data() + i * size_), hdrs_[i].msg_len};
  }
  const base::Endpoint& From(size_t i) const { return from_[i]; }

 private:
  size_t size_;
  bool wait_first_ = true;
  UntouchedBytes buf_;
  std::vector<iovec> iov_;
  std::vector<sockaddr_storage> addrs_;
  std::vector<mmsghdr> hdrs_;
  std::vector<base::Endpoint> from_;
};

// Waits until one of several descriptors is readable (epoll, level
// triggered), Wake is called or a stop comes. An OSC listener's reader waits
// so on its port and on the sockets toward the console of the apps it
// serves: a console's answer is then taken by the thread that sent the
// question, still awake, not by one of its own woken from its sleep.
class Poller {
 public:
  // What Wait gives for a call of Wake.
  static constexpr uint64_t kWoken = ~uint64_t{0};

  Poller() = default;
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  base::Error Open();
  // fd, given by tag when it is readable (or has an error to read).
  base::Error Add(int fd, uint64_t tag);
  void Remove(int fd);
  // Any thread: the next or current Wait gives kWoken.
  void Wake() const { wake_.Signal(); }
  // The tags of what is ready, at most ready.size() of them; ErrStopped once
  // stop is requested.
  base::Result<size_t> Wait(const std::stop_token& stop, std::span<uint64_t> ready);

 private:
  int ep_ = -1;
  base::EventFd wake_;
};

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
  explicit SharedSocket(base::UdpSocket s) NO_THREAD_SAFETY_ANALYSIS : sock_(std::move(s)) {}

  base::Error Send(std::span<const std::byte> data) EXCLUDES(mu_);
  base::Error SendTo(std::span<const std::byte> data, const base::Endpoint& to) EXCLUDES(mu_);
  // Sends each datagram to the connected peer, several per system call
  // (sendmmsg); errs[i] is datagram i's failure, empty when it went out.
  void SendBatch(std::span<const std::span<const uint8_t>> data, std::span<base::Error> errs) EXCLUDES(mu_);
  void Close() EXCLUDES(mu_);
  // Sends fail from now on as after Close, but the descriptor stays open
  // until Close: the receiving thread may still be reading it.
  void Shut() EXCLUDES(mu_);
  bool Closed() const EXCLUDES(mu_);

  // For the one receiving thread, which has ended before Close: without the
  // lock, so a receive never holds up a send.
  base::UdpSocket& Receiver() NO_THREAD_SAFETY_ANALYSIS { return sock_; }
  base::Endpoint LocalEndpoint() const EXCLUDES(mu_);

 private:
  mutable base::SharedMutex mu_;
  base::UdpSocket sock_ GUARDED_BY(mu_);  // read by the sends under the shared lock
  bool closed_ GUARDED_BY(mu_) = false;  // to sends
  bool open_ GUARDED_BY(mu_) = true;     // the descriptor
};

inline const base::Error ErrClosed = base::NewError("use of closed network connection");

// One thread running callbacks at times of a clock. Callbacks run one at a
// time on that thread, outside the lock; those still waiting when Stop is
// called are dropped.
//
// Its lock is a leaf (nothing is locked under it), waited on through the
// clock, so the fake clock can drive the timers in tests.
class Timers {
 public:
  Timers() = default;
  ~Timers() { Stop(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  void Start(base::Clock& clock);
  // Runs fn once d from now (at once when d is not above zero). With a
  // grain, the time is rounded up to a whole number of grains of the clock,
  // so that many timers that need no precision (retries) wake the thread
  // once together rather than one by one.
  void After(base::Duration d, std::function<void()> fn, base::Duration grain = {}) EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);

 private:
  struct Item {
    base::MonoTime Due;
    uint64_t Seq;
    std::function<void()> Fn;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      return a.Due != b.Due ? a.Due > b.Due : a.Seq > b.Seq;
    }
  };
  void Run(std::stop_token stop) EXCLUDES(mu_);

  base::Clock* clock_ = nullptr;
  base::Mutex mu_;
  base::CondVar cv_;
  std::priority_queue<Item, std::vector<Item>, Later> items_ GUARDED_BY(mu_);
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  uint64_t changed_ GUARDED_BY(mu_) = 0;  // bumped when a new earliest item arrives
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
