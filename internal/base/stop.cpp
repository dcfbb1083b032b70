#include "internal/base/stop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace tovanel::base {

// ---- Errors from system calls ----

std::string ErrnoText(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string s = text != nullptr ? text : fmt::format("errno {}", code);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SysError::Message() const {
  if (context.empty()) return ErrnoText(code);
  return context + ": " + ErrnoText(code);
}

Error ErrnoError(std::string_view context, int code) {
  Error sys = MakeError(SysError{code, std::string(context), false});
  if (code == ENOSPC || code == EDQUOT) return MakeError(DiskFull{}, std::move(sys));
  return sys;
}

bool IsDiskFull(const Error& err) { return As<DiskFull>(err) != nullptr; }

// ---- Deadlines ----

namespace {
// Longer than any wait the engine makes; beyond it a timeout is treated as
// infinite so that adding it to the clock cannot overflow.
constexpr Duration kLongest = std::chrono::hours(24 * 365 * 100);
}  // namespace

Deadline::Deadline(Duration timeout) {
  if (timeout < Duration::zero() || timeout > kLongest) return;
  infinite_ = false;
  end_ = std::chrono::steady_clock::now() + timeout;
}

bool Deadline::Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }

Duration Deadline::Remaining() const {
  if (infinite_) return kNoTimeout;
  auto left = end_ - std::chrono::steady_clock::now();
  if (left <= Duration::zero()) return Duration::zero();
  return std::chrono::duration_cast<Duration>(left);
}

// ---- eventfd ----

EventFd::~EventFd() { Close(); }

EventFd::EventFd(EventFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Result<EventFd> EventFd::Open() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError("eventfd", errno));
  EventFd e;
  e.fd_ = fd;
  return e;
}

void EventFd::Signal() const {
  if (fd_ < 0) return;
  uint64_t one = 1;
  int saved = errno;  // callable from a signal handler
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = saved;
}

bool EventFd::Drain() const {
  if (fd_ < 0) return false;
  uint64_t v = 0;
  for (;;) {
    ssize_t n = ::read(fd_, &v, sizeof v);
    if (n == sizeof v) return v != 0;
    if (n < 0 && errno == EINTR) continue;
    return false;  // EAGAIN: not signalled
  }
}

int EventFd::Release() { return std::exchange(fd_, -1); }

void EventFd::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// ---- Waiting for descriptors ----

std::string_view WaitStatusName(WaitStatus s) {
  switch (s) {
    case WaitStatus::kReady:
      return "ready";
    case WaitStatus::kTimeout:
      return "timeout";
    case WaitStatus::kStopped:
      return "stopped";
  }
  return "unknown";
}

namespace {

// One wake-up eventfd per thread: a thread waits for one thing at a time, and
// reusing it keeps a wait to a poll call and two atomic operations.
EventFd& ThreadWakerSlot() {
  thread_local EventFd waker;
  return waker;
}

Result<const EventFd*> ThreadWaker() {
  EventFd& waker = ThreadWakerSlot();
  if (!waker.IsOpen()) {
    auto e = EventFd::Open();
    if (!e) return std::unexpected(e.error());
    waker = std::move(*e);
  }
  return &waker;
}

// Only the stop's callback writes to a waker, and only once the stop is
// requested: a waker ready without a stop was closed, or its number reused,
// by code that held a descriptor it no longer owned. Reported as a stop, the
// server or reader waiting would end as if asked to, leaving the engine
// without it and saying nothing: the wait fails instead, and the number is
// given up unclosed (closing it could close another owner's descriptor), so
// the thread's next wait makes a new waker.
Error LostWaker() {
  const int fd = ThreadWakerSlot().Release();
  return Errorf("poll: the descriptor that wakes this wait at a stop ({}) was closed or reused elsewhere", fd);
}

// poll until something is ready, the deadline passes or the waker fires. The
// waker (when given) is the last entry of all.
Result<WaitStatus> PollLoop(std::span<pollfd> all, bool has_waker, const Deadline& dl, const std::stop_token& stop,
                            bool* lost_waker = nullptr) {
  for (;;) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (!dl.Infinite()) {
      auto left = dl.Remaining();
      ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      tsp = &ts;
    }
    int n = ::ppoll(all.data(), all.size(), tsp, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        if (stop.stop_requested()) return WaitStatus::kStopped;
        if (dl.Expired()) return WaitStatus::kTimeout;
        continue;
      }
      return std::unexpected(ErrnoError("poll", errno));
    }
    if (stop.stop_requested()) return WaitStatus::kStopped;
    if (has_waker && all.back().revents != 0) {
      *lost_waker = true;
      return WaitStatus::kStopped;  // turned into the caller's error
    }
    if (n == 0) {
      if (dl.Infinite() || dl.Expired()) return WaitStatus::kTimeout;
      continue;  // woke a little early
    }
    return WaitStatus::kReady;
  }
}

}  // namespace

Result<WaitStatus> PollWithStop(std::span<pollfd> fds, std::stop_token stop, Duration timeout) {
  for (auto& p : fds) p.revents = 0;
  if (stop.stop_requested()) return WaitStatus::kStopped;
  Deadline dl(timeout);
  if (!stop.stop_possible()) return PollLoop(fds, false, dl, stop);

  auto waker = ThreadWaker();
  if (!waker) return std::unexpected(waker.error());
  const EventFd* w = *waker;

  pollfd small[8];
  std::vector<pollfd> big;
  std::span<pollfd> all;
  if (fds.size() < std::size(small)) {
    all = std::span<pollfd>(small, fds.size() + 1);
  } else {
    big.resize(fds.size() + 1);
    all = big;
  }
  std::copy(fds.begin(), fds.end(), all.begin());
  all.back() = pollfd{w->fd(), POLLIN, 0};

  Result<WaitStatus> r;
  std::atomic<bool> signalled{false};
  bool lost = false;
  {
    std::stop_callback wake(stop, [w, &signalled] {
      signalled.store(true);
      w->Signal();
    });
    r = PollLoop(all, true, dl, stop, &lost);
  }
  // The callback can no longer reach the waker: given up only now.
  if (lost) return std::unexpected(LostWaker());
  // The callback can no longer run: clear a signal it left for the next
  // wait. Only then, so a wait costs one system call, not two.
  if (signalled.load()) w->Drain();
  if (r && *r == WaitStatus::kReady) {
    for (size_t i = 0; i < fds.size(); i++) fds[i].revents = all[i].revents;
  }
  return r;
}

Result<WaitStatus> WaitFd(int fd, short events, std::stop_token stop, Duration timeout) {
  pollfd p{fd, events, 0};
  return PollWithStop(std::span<pollfd>(&p, 1), std::move(stop), timeout);
}

Result<WaitStatus> WaitReadable(int fd, std::stop_token stop, Duration timeout) {
  return WaitFd(fd, POLLIN, std::move(stop), timeout);
}

Result<WaitStatus> WaitWritable(int fd, std::stop_token stop, Duration timeout) {
  return WaitFd(fd, POLLOUT, std::move(stop), timeout);
}

// ---- Sleeping and one-shot signals ----

bool SleepFor(std::stop_token stop, Duration d) {
  if (stop.stop_requested()) return false;
  Deadline dl(d);
  if (!dl.Infinite() && d <= Duration::zero()) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  if (dl.Infinite()) {
    cv.wait(lock, stop, [] { return false; });
    return false;
  }
  while (!stop.stop_requested() && !dl.Expired()) {
    cv.wait_for(lock, stop, dl.Remaining(), [] { return false; });
  }
  return !stop.stop_requested();
}

void Notifier::Notify() {
  {
    std::lock_guard lock(mu_);
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool Notifier::Wait(std::stop_token stop, Duration timeout) const {
  if (Notified()) return true;
  Deadline dl(timeout);
  std::unique_lock lock(mu_);
  auto done = [this] { return done_.load(std::memory_order_acquire); };
  if (dl.Infinite()) return cv_.wait(lock, stop, done);
  while (!done() && !stop.stop_requested() && !dl.Expired()) {
    cv_.wait_for(lock, stop, dl.Remaining(), done);
  }
  return done();
}

bool Notifier::WaitFor(Duration timeout) const { return Wait(std::stop_token(), timeout); }

}  // namespace tovanel::base
