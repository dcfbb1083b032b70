#pragma once
// A value behind a lock of its own: the lock can't be taken apart from the
// value, nor the value reached without it, so an owner that is a plain
// struct or a template keeps its state locked without annotating a lock.

#include <utility>

#include "internal/base/sync.h"

namespace tovanel::base {

// A value only its own lock reaches: With runs f on it with the lock held,
// so no caller can touch it unlocked or forget which lock is its. f must
// not call With of the same value again.
//
//   base::Guarded<std::map<std::string, int>> seen;
//   seen.With([&](auto& m) { ++m[name]; });
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) With(F&& f) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  Mutex mu_;
  T value_ GUARDED_BY(mu_);
};

}  // namespace tovanel::base
