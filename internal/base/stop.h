#pragma once
// Waiting that a stop always interrupts.
//
// Every blocking wait in the engine takes a std::stop_token. Sockets and other
// descriptors are waited for with poll on the descriptor plus an eventfd that a
// std::stop_callback signals, so requesting a stop wakes the wait at once; plain
// sleeps and one-shot signals use a condition variable that watches the token.
//
//   switch (*base::WaitReadable(fd, stop, 2s)) {
//     case base::WaitStatus::kReady: ...      // read now
//     case base::WaitStatus::kTimeout: ...
//     case base::WaitStatus::kStopped: return {};
//   }
//   if (!base::SleepFor(stop, 1s)) return {};  // stopped

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace tovanel::base {

// A timeout that never expires. Any negative duration means the same.
inline constexpr Duration kNoTimeout{-1};

// Returned as they are (not wrapped) by waits, reads and receives that ran out
// of time or were stopped, so checking them costs nothing; recognise them with
// Is, which also sees through the context that connect and similar calls add.
inline const Error ErrTimeout = NewError("i/o timeout");
inline const Error ErrStopped = NewError("stopped");

// ---- Errors from system calls ----

// The record behind ErrnoError: the errno value and the context.
struct SysError {
  int code = 0;
  std::string context;
  bool socket = false;  // a call of the socket layer (net.h) failed
  std::string Message() const;
};

// The system's text for an errno value, starting lower case ("address already
// in use", "connection refused").
std::string ErrnoText(int code);

// What a call that found the disk full (ENOSPC, or EDQUOT: the user's share
// of it) answers, whichever file it was writing: the sentence people act
// on, wherever it reaches them. It wraps the call's SysError, with its path.
inline constexpr std::string_view kDiskFullText =
    "The disk is full, so nothing was saved: free some space and try again";
struct DiskFull {
  std::string Message() const { return std::string(kDiskFullText); }
};
// Whether err, or anything it wraps, is a full disk.
bool IsDiskFull(const Error& err);

// "context: <errno text>", carrying a SysError that As<SysError> finds; for
// ENOSPC and EDQUOT a DiskFull that wraps it. A call whose ENOSPC is no
// disk's (a watch or epoll limit) makes its SysError itself.
Error ErrnoError(std::string_view context, int code);

// ---- Deadlines ----

// A point on the steady clock computed once from a timeout, so a wait that is
// resumed after EINTR or a spurious wake-up keeps its original end.
class Deadline {
 public:
  explicit Deadline(Duration timeout);
  bool Infinite() const { return infinite_; }
  bool Expired() const;
  // Time left, zero once expired; kNoTimeout when infinite.
  Duration Remaining() const;

 private:
  bool infinite_ = true;
  std::chrono::steady_clock::time_point end_{};
};

// ---- eventfd ----

// An owned eventfd (non-blocking, close-on-exec) used as a wake-up signal.
class EventFd {
 public:
  EventFd() = default;
  ~EventFd();
  EventFd(EventFd&& o) noexcept;
  EventFd& operator=(EventFd&& o) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  static Result<EventFd> Open();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Makes the descriptor readable until Drain. Safe from any thread, also
  // from a stop callback or a signal handler.
  void Signal() const;
  // Clears the signal; true when it was set.
  bool Drain() const;
  void Close();
  // Gives the descriptor up without closing it; its number.
  int Release();

 private:
  int fd_ = -1;
};

// ---- Waiting for descriptors ----

enum class WaitStatus { kReady, kTimeout, kStopped };

// "ready", "timeout" or "stopped".
std::string_view WaitStatusName(WaitStatus s);

// Waits until fd is readable (or has an error or hang-up pending, which the
// next read reports), the timeout passes or a stop is requested. A stop
// already requested gives kStopped without waiting. The only errors are
// failures of poll itself or of making the wake-up eventfd.
Result<WaitStatus> WaitReadable(int fd, std::stop_token stop, Duration timeout = kNoTimeout);

// The same for writable.
Result<WaitStatus> WaitWritable(int fd, std::stop_token stop, Duration timeout = kNoTimeout);

// The same for any poll events.
Result<WaitStatus> WaitFd(int fd, short events, std::stop_token stop, Duration timeout = kNoTimeout);

// poll over several descriptors that a stop interrupts. On kReady the revents
// of fds are filled in (at least one is non-zero); otherwise they are zero.
// kStopped only once stop is requested: a wake-up that came without one (its
// descriptor closed or reused by other code) is an error, never a stop.
Result<WaitStatus> PollWithStop(std::span<pollfd> fds, std::stop_token stop, Duration timeout = kNoTimeout);

// ---- Sleeping and one-shot signals ----

// Sleeps for d of real time. Returns false at once when a stop is requested
// (before or during the sleep), true when the whole time passed. Timed rules of
// components sleep through their injectable Clock instead.
bool SleepFor(std::stop_token stop, Duration d);

// A signal that is given once and stays given ("ready", "first answer in").
// Any number of threads may wait; Notify wakes them all.
class Notifier {
 public:
  void Notify();
  bool Notified() const { return done_.load(std::memory_order_acquire); }
  // True once notified; false when the timeout passed or a stop was requested
  // first.
  bool Wait(std::stop_token stop, Duration timeout = kNoTimeout) const;
  // Waits without a stop; true once notified, false after the timeout.
  bool WaitFor(Duration timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::atomic<bool> done_{false};
};

}  // namespace tovanel::base
