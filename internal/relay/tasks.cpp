/*
 * Receives and sends datagrams in batches, waits on several descriptors at once, and runs
 * callbacks on threads of its own. Incoming data lands in fixed slots that the caller must read
 * before the next receive reuses them; outgoing data passes a lock that sends share and closing
 * takes alone. A stop token ends the waits for data. Timed callbacks and pool jobs are accepted
 * only after a start, and stopping either joins its threads first and then drops what is still
 * queued.
 */
#include "internal/relay/tasks.h"

#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace tovanel::relay::detail {

void SetBuffers(int fd, int bytes) {
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// ---- ListenShared ----

base::Result<std::vector<base::UdpSocket>> ListenShared(const base::Endpoint& at, size_t n) {
  // The first socket binds without sharing, so its bind alone says whether
  // the port is free, and it is kept: let go and bound again, another
  // group starting at the same moment could pass the same check in the gap
  // and the two would split the port's datagrams between them. Sharing is
  // switched on once it holds the port; the rest join it.
  auto first = base::UdpSocket::Listen(at);
  if (!first) return std::unexpected(first.error());
  std::vector<base::UdpSocket> group;
  if (n <= 1) {
    group.push_back(std::move(*first));
    return group;
  }
  // With port 0 the system has chosen by now: if the first socket got 40000, the others must bind
  // 40000 too, not 0, or each would get a port of its own.
  const base::Endpoint port = at.WithPort(first->LocalEndpoint().Port());
  int on = 1;
  if (::setsockopt(first->fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    return std::unexpected(base::ErrnoError("udp reuse port " + port.String(), errno));
  }
  group.push_back(std::move(*first));
  for (size_t i = 1; i < n; i++) {
    auto s = base::UdpSocket::Open(at.Family());
    if (!s) return std::unexpected(s.error());
    // Must come before Bind: the kernel admits a second socket to the port only if holder and
    // newcomer both have the option set by then.
    if (::setsockopt(s->fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      return std::unexpected(base::ErrnoError("udp reuse port " + port.String(), errno));
    }
    if (auto err = s->Bind(port)) return std::unexpected(err);
    group.push_back(std::move(*s));
  }
  return group;
}

// ---- UntouchedBytes ----

UntouchedBytes::UntouchedBytes(size_t size) : size_(size) {
  // MAP_NORESERVE and the absence of any write here keep untouched pages free of cost. A size of
  // zero makes mmap fail, so it ends in the heap branch.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<std::byte*>(p);
    mapped_ = true;
  } else {
    data_ = new std::byte[size];  // left as it is: the kernel writes before anyone reads
  }
}

UntouchedBytes::~UntouchedBytes() {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

// The source keeps a null pointer, so its destructor frees nothing. The memory itself stays where
// it is, so pointers into it remain valid after the move.
UntouchedBytes::UntouchedBytes(UntouchedBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(o.size_), mapped_(o.mapped_) {}

// ---- BatchReceiver ----

BatchReceiver::BatchReceiver(size_t slots, size_t size)
    : size_(size), buf_(slots * size), iov_(slots), addrs_(slots), hdrs_(slots), from_(slots) {
  // Slot i starts at i * size: with 65536-byte slots, slot 3 begins at byte 196608. Data computes
  // the same offset, so the two must change together.
  for (size_t i = 0; i < slots; i++) iov_[i] = iovec{buf_.data() + i * size, size};
}

base::Result<size_t> BatchReceiver::Receive(base::UdpSocket& s, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
    // With 16 slots, a run of 5 means the queue was drained, so the next call waits first. A run
    // of 16 may have left more, so the next call reads at once; if that finds nothing, the flag is
    // set and the loop comes back here to wait.
    if (wait_first_) {
      auto w = base::WaitReadable(s.fd(), stop);
      if (!w) return std::unexpected(w.error());
      if (*w == base::WaitStatus::kStopped) return std::unexpected(base::ErrStopped);
    }
    auto n = ReceiveReady(s);
    if (!n) return n;
    // A single slot can never tell a drained queue from a full run.
    wait_first_ = *n == 0 || hdrs_.size() == 1 || *n < hdrs_.size();
    if (*n > 0) return n;
  }
}

base::Result<size_t> BatchReceiver::ReceiveReady(base::UdpSocket& s) {
  for (;;) {
    // The headers are rebuilt for each try because the kernel overwrites them: a msg_namelen left
    // from a shorter address would cut the next sender's address.
    for (size_t i = 0; i < hdrs_.size(); i++) {
      hdrs_[i] = mmsghdr{};
      hdrs_[i].msg_hdr.msg_iov = &iov_[i];
      hdrs_[i].msg_hdr.msg_iovlen = 1;
      hdrs_[i].msg_hdr.msg_name = &addrs_[i];
      hdrs_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    int n = ::recvmmsg(s.fd(), hdrs_.data(), static_cast<unsigned>(hdrs_.size()), MSG_DONTWAIT, nullptr);
    if (n >= 0) {
      for (int i = 0; i < n; i++) {
        auto e = base::Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&addrs_[i]),
                                              hdrs_[i].msg_hdr.msg_namelen);
        // A sender address that can't be read becomes an empty endpoint, so that From(i) still
        // matches Data(i).
        from_[i] = e ? *e : base::Endpoint();
      }
      return static_cast<size_t>(n);
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) return 0;
    std::string where = "udp recv " + s.LocalEndpoint().String();
    if (e == ECONNREFUSED) return std::unexpected(base::Wrap(base::ErrConnRefused, where));
    return std::unexpected(base::ErrnoError(where, e));
  }
}

// ---- Poller ----

Poller::~Poller() {
  if (ep_ >= 0) ::close(ep_);
}

// Call once, before Add or Wait. If a later step fails, the epoll descriptor stays in ep_ for the
// destructor to close.
base::Error Poller::Open() {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) return base::ErrnoError("epoll", errno);
  auto w = base::EventFd::Open();
  if (!w) return w.error();
  wake_ = std::move(*w);
  // kWoken is taken by the wake-up descriptor, so no caller may use that value as a tag.
  return Add(wake_.fd(), kWoken);
}

base::Error Poller::Add(int fd, uint64_t tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag;
  // Its ENOSPC is the user's limit of watched descriptors, not a full disk.
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return base::MakeError(base::SysError{errno, "epoll add"});
  return {};
}

void Poller::Remove(int fd) { (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr); }

base::Result<size_t> Poller::Wait(const std::stop_token& stop, std::span<uint64_t> ready) {
  if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
  // If the stop came just after the check above, the callback runs right here in its constructor,
  // so the epoll_wait below can't sleep through it.
  std::stop_callback wake(stop, [this] { wake_.Signal(); });
  epoll_event evs[64];
  // At most 64 tags come back per call; level triggering reports the rest next time. ready must
  // hold at least one, since epoll_wait refuses a maximum of zero.
  const int room = static_cast<int>(std::min(ready.size(), std::size(evs)));
  for (;;) {
    int n = ::epoll_wait(ep_, evs, room, -1);
    if (n < 0) {
      if (errno == EINTR && !stop.stop_requested()) continue;
      if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
      return std::unexpected(base::ErrnoError("epoll wait", errno));
    }
    if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
    for (int i = 0; i < n; i++) {
      ready[static_cast<size_t>(i)] = evs[i].data.u64;
      // Without the drain the descriptor would stay readable and each later Wait would return at
      // once.
      if (evs[i].data.u64 == kWoken) (void)wake_.Drain();
    }
    return static_cast<size_t>(n);
  }
}

// ---- SharedSocket ----

base::Error SharedSocket::Send(std::span<const std::byte> data) {
  base::ReaderLock lock(mu_);
  if (closed_) return ErrClosed;
  return sock_.Send(data);
}

base::Error SharedSocket::SendTo(std::span<const std::byte> data, const base::Endpoint& to) {
  base::ReaderLock lock(mu_);
  if (closed_) return ErrClosed;
  return sock_.SendTo(data, to);
}

// errs must be at least as long as data. The shared lock is held for the whole batch, so a Close
// waits until the last datagram has been tried.
void SharedSocket::SendBatch(std::span<const std::span<const uint8_t>> data, std::span<base::Error> errs) {
  constexpr size_t kMax = 64;
  base::ReaderLock lock(mu_);
  size_t at = 0;
  while (at < data.size()) {
    if (closed_) {
      for (; at < data.size(); at++) errs[at] = ErrClosed;
      return;
    }
    iovec iov[kMax];
    mmsghdr hdrs[kMax];
    size_t n = std::min(kMax, data.size() - at);
    for (size_t i = 0; i < n; i++) {
      iov[i] = iovec{const_cast<uint8_t*>(data[at + i].data()), data[at + i].size()};
      hdrs[i] = mmsghdr{};
      hdrs[i].msg_hdr.msg_iov = &iov[i];
      hdrs[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg returns how many went out before a failure, and an error only when the first one
    // fails. Of 100 datagrams the first call takes 64; if number 10 fails, it returns 10, the next
    // call starts at 10 and gets the error, and sending resumes at 11.
    int sent = ::sendmmsg(sock_.fd(), hdrs, static_cast<unsigned>(n), MSG_NOSIGNAL);
    if (sent > 0) {
      for (int i = 0; i < sent; i++) errs[at + static_cast<size_t>(i)] = {};
      at += static_cast<size_t>(sent);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    // The first datagram failed: give it its error and go on with the rest,
    // as separate sends would.
    std::string where = "udp send " + sock_.RemoteEndpoint().String();
    errs[at++] = e == ECONNREFUSED ? base::Wrap(base::ErrConnRefused, where) : base::ErrnoError(where, e);
  }
}

void SharedSocket::Close() {
  base::WriterLock lock(mu_);
  closed_ = true;
  // Tests open_ rather than closed_, because after Shut closed_ is already true while the
  // descriptor still has to be closed.
  if (!open_) return;
  open_ = false;
  sock_.Close();
}

void SharedSocket::Shut() {
  base::WriterLock lock(mu_);
  closed_ = true;
}

bool SharedSocket::Closed() const {
  base::ReaderLock lock(mu_);
  return closed_;
}

base::Endpoint SharedSocket::LocalEndpoint() const {
  base::ReaderLock lock(mu_);
  // Empty after Shut as well, even though the descriptor is still open then.
  if (closed_) return {};
  return sock_.LocalEndpoint();
}

// ---- Timers ----

void Timers::Start(base::Clock& clock) {
  // clock_ and thread_ are set without the lock, so Start must finish before other threads call
  // After.
  clock_ = &clock;
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void Timers::After(base::Duration d, std::function<void()> fn, base::Duration grain) {
  {
    base::MutexLock lock(mu_);
    // Before Start and after Stop the callback is dropped without running.
    if (clock_ == nullptr || thread_.get_stop_token().stop_requested()) return;
    base::MonoTime due = clock_->Mono() + (d > base::Duration::zero() ? d : base::Duration::zero());
    if (grain > base::Duration::zero()) {
      auto since = due.time_since_epoch();
      // With a grain of 250 ms, a due time of 1030 ms leaves a rest of 30 and moves up by 220 to
      // 1250; one of exactly 1250 stays.
      auto rest = since % grain;
      if (rest != decltype(rest)::zero()) due += grain - rest;
    }
    // Only a new earliest item changes how long Run must sleep. One with an equal time doesn't
    // count: Run wakes for that time anyway, and Seq keeps the order of arrival.
    bool earliest = items_.empty() || due < items_.top().Due;
    items_.push(Item{due, seq_++, std::move(fn)});
    if (!earliest) return;
    changed_++;
  }
  cv_.NotifyAll();
}

void Timers::Stop() {
  if (thread_.joinable()) {
    {
      // Under the lock, so After sees the stop and a waiting Run wakes.
      base::MutexLock lock(mu_);
      thread_.request_stop();
    }
    cv_.NotifyAll();
    thread_.join();
  }
  std::priority_queue<Item, std::vector<Item>, Later> dropped;
  {
    base::MutexLock lock(mu_);
    std::swap(dropped, items_);
  }
  // The dropped callbacks (and what they hold) go here, outside the lock.
}

void Timers::Run(std::stop_token stop) {
  using namespace std::chrono_literals;
  base::Clock& c = *clock_;
  base::MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    if (items_.empty()) {
      // The first item into an empty queue is always the earliest, so After bumps changed_ and
      // ends this wait. When the hour passes instead, the loop just waits again.
      uint64_t seen = changed_;
      // An idle wait has a far but finite end, so no deadline overflows.
      c.WaitUntil(lock, cv_, stop, c.Mono() + 1h, [&]() NO_THREAD_SAFETY_ANALYSIS { return changed_ != seen; });
      continue;
    }
    base::MonoTime due = items_.top().Due;
    if (c.Mono() >= due) {
      // top() is const, hence the cast. Moving Fn out leaves the heap order intact, since Later
      // compares only Due and Seq.
      std::function<void()> fn = std::move(const_cast<Item&>(items_.top()).Fn);
      items_.pop();
      // Unlocked so that the callback may call After itself. Clearing fn before locking again also
      // destroys what it captured outside the lock.
      lock.Unlock();
      fn();
      fn = nullptr;
      lock.Lock();
      continue;
    }
    // Read under the lock, so an earlier item that arrives from here on is noticed, and the loop
    // then looks at the new top.
    uint64_t seen = changed_;
    c.WaitUntil(lock, cv_, stop, due, [&]() NO_THREAD_SAFETY_ANALYSIS { return changed_ != seen; });
  }
}

// ---- Pool ----

void Pool::Start(int workers, size_t backlog) {
  queue_ = std::make_unique<base::BoundedQueue<std::function<void()>>>(backlog);
  for (int i = 0; i < workers; i++) {
    // Each worker holds a plain pointer to the queue, so the queue must outlive the workers. A Pop
    // that gives nothing ends the worker.
    workers_.emplace_back([q = queue_.get()](std::stop_token st) {
      while (auto job = q->Pop(st)) (*job)();
    });
  }
}

bool Pool::TrySubmit(std::function<void()> job) {
  // queue_ is read without a lock, so Start and Stop must not overlap this call.
  if (!queue_) return false;
  return queue_->TryPush(std::move(job));
}

void Pool::Stop() {
  if (!queue_) return;
  queue_->Close();
  for (auto& w : workers_) w.request_stop();
  // The join must come before the reset below, as workers use the queue until they end. Jobs still
  // queued are then popped and destroyed without being run.
  workers_.clear();  // joins
  while (queue_->TryPop()) {
  }
  queue_.reset();
}

}  // namespace tovanel::relay::detail
