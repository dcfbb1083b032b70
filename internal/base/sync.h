#pragma once
// Locks the compiler can check.
//
// clang's -Wthread-safety proves, at compile time, that a field marked
// GUARDED_BY(mu_) is only touched with mu_ held and that locks are taken in
// the stated order. libstdc++'s std::mutex carries no annotations, so the
// engine's long-lived components lock through these thin wrappers instead.
// With GCC the macros are empty and the types cost what std::mutex costs.
//
//   class Store {
//    public:
//     void Add(int v) EXCLUDES(mu_) {
//       base::MutexLock lock(mu_);
//       items_.push_back(v);
//     }
//    private:
//     void PruneLocked() REQUIRES(mu_);
//     mutable base::Mutex mu_;
//     std::vector<int> items_ GUARDED_BY(mu_);
//   };
//
// Waiting on a condition: base::CondVar works with base::MutexLock (it is a
// std::condition_variable_any over the annotated mutex); a timed component
// waits through its clock (base::Clock::WaitUntil takes the same two).
// A lock that must give up after a while (TimedMutex) and a turn shared by
// callers that must not run a heavy job at once (Turn) are here too.
//
// scripts/threadsafety.sh compiles every file with clang and
// -Wthread-safety -Werror, using the GCC build's compile_commands.json.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TOVANEL_TSA(x) __attribute__((x))
#else
#define TOVANEL_TSA(x)
#endif

#define CAPABILITY(x) TOVANEL_TSA(capability(x))
#define SCOPED_CAPABILITY TOVANEL_TSA(scoped_lockable)
#define GUARDED_BY(x) TOVANEL_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) TOVANEL_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TOVANEL_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TOVANEL_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TOVANEL_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TOVANEL_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TOVANEL_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TOVANEL_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TOVANEL_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TOVANEL_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TOVANEL_TSA(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TOVANEL_TSA(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) TOVANEL_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TOVANEL_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TOVANEL_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) TOVANEL_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TOVANEL_TSA(no_thread_safety_analysis)

namespace tovanel::base {

class Clock;

// std::mutex with annotations.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis the caller holds the lock where it cannot see it
  // (a callback run by a function that took it).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// std::shared_mutex with annotations: many readers or one writer.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// std::timed_mutex with annotations: for a lock a caller may give up on
// after a while (a close that must not wait out a stuck write).
class CAPABILITY("mutex") TimedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  template <class Rep, class Period>
  bool TryLockFor(std::chrono::duration<Rep, Period> d) TRY_ACQUIRE(true) {
    return mu_.try_lock_for(d);
  }

 private:
  std::timed_mutex mu_;
};

// Holds a Mutex (or a SharedMutex exclusively, or a TimedMutex) for its
// scope. Unlock and Lock let a caller drop the lock around a callback and
// take it back; built with std::adopt_lock it takes over a lock the caller
// already holds (a TimedMutex won by TryLockFor).
template <class M>
class SCOPED_CAPABILITY BasicLock {
 public:
  explicit BasicLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  BasicLock(M& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
  ~BasicLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  // For CondVar.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  M& mu_;
  bool held_ = true;
};
using MutexLock = BasicLock<Mutex>;
using WriterLock = BasicLock<SharedMutex>;
using TimedLock = BasicLock<TimedMutex>;

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Calls f when its scope ends. Declared before a MutexLock of the same
// scope, it runs after the lock is released, whichever return the scope
// takes: for a store's hook, which must not run under the store's lock.
// An unset f is skipped.
//
//   base::AfterUnlock told(Changed);  // first
//   base::MutexLock lock(mu_);
class AfterUnlock {
 public:
  explicit AfterUnlock(const std::function<void()>& f) : f_(f) {}
  ~AfterUnlock() {
    if (f_) f_();
  }
  AfterUnlock(const AfterUnlock&) = delete;
  AfterUnlock& operator=(const AfterUnlock&) = delete;

 private:
  const std::function<void()>& f_;
};

// A condition variable for MutexLock. The analysis cannot follow the unlock
// and relock inside a wait, and needs none: the lock is held again when the
// wait returns.
class CondVar {
 public:
  void Wait(MutexLock& lock) { cv_.wait(lock); }
  template <class Pred>
  void Wait(MutexLock& lock, Pred pred) {
    cv_.wait(lock, std::move(pred));
  }
  template <class Rep, class Period>
  void WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d) {
    cv_.wait_for(lock, d);
  }
  template <class Clock, class Dur>
  void WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Dur> t) {
    cv_.wait_until(lock, t);
  }
  template <class Rep, class Period, class Pred>
  bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d, Pred pred) {
    return cv_.wait_for(lock, d, std::move(pred));
  }
  template <class Clock, class Dur, class Pred>
  bool WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Dur> t, Pred pred) {
    return cv_.wait_until(lock, t, std::move(pred));
  }
  template <class Pred>
  bool Wait(MutexLock& lock, std::stop_token st, Pred pred) {
    // Most waits find pred true at once: no stop callback is registered
    // for them.
    if (pred()) return true;
    return cv_.wait(lock, std::move(st), std::move(pred));
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  friend class base::Clock;  // its waits, which a fake clock wakes
  std::condition_variable_any cv_;
};

// One at a time among every caller handed the same turn: a heavy job (a
// large picture's decode, half a gigabyte while it runs) that parallel
// requests must take in turns. The owner of the callers (the composition
// root) makes one and hands it to each; the lock inside is the turn's own,
// nothing is guarded by it and nothing else takes it.
//
//   base::InTurn hold(turn);  // turn may be null: no waiting
//   decode();
class Turn {
 public:
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  friend class InTurn;
  void take() ACQUIRE(mu_) { mu_.lock(); }
  void give() RELEASE(mu_) { mu_.unlock(); }
  Mutex mu_;
};

// Holds a turn for its scope: none when the turn is null (tests, a tool
// alone in its process), which runs at once.
class InTurn {
 public:
  explicit InTurn(Turn* turn) NO_THREAD_SAFETY_ANALYSIS : turn_(turn) {
    if (turn_ != nullptr) turn_->take();
  }
  ~InTurn() NO_THREAD_SAFETY_ANALYSIS {
    if (turn_ != nullptr) turn_->give();
  }
  InTurn(const InTurn&) = delete;
  InTurn& operator=(const InTurn&) = delete;

 private:
  Turn* turn_;
};

}  // namespace tovanel::base
