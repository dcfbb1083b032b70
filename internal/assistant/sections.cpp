/*
 * Keeps the held section keys in one set under a mutex. A change waits until none of its keys is
 * in the set, then inserts them all under the same lock. The Held it gets carries iterators to
 * those keys and erases them through its owner on release, which wakes the waiters.
 */
#include "internal/assistant/sections.h"

#include <algorithm>

#include "internal/base/stop.h"

namespace tovanel::assistant {

SectionLocks::Held& SectionLocks::Held::operator=(Held&& o) noexcept {
  if (this != &o) {
    // Its own keys go first: overwritten, they would stay in the set with nothing left to erase
    // them.
    Release();
    owner_ = o.owner_;
    keys_ = std::move(o.keys_);
    o.owner_ = nullptr;
  }
  return *this;
}

void SectionLocks::Held::Release() {
  if (owner_ == nullptr) return;
  owner_->release(keys_);
  owner_ = nullptr;
  keys_.clear();
}

namespace {

// The section of a path, as a view into it.
std::string_view keyOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return path;
  return path.substr(0, slash);
}

}  // namespace

std::string SectionLocks::KeyOf(std::string_view path) { return std::string(keyOf(path)); }

base::Result<SectionLocks::Held> SectionLocks::Hold(const std::vector<std::string>& paths, std::stop_token stop) {
  // Views into the paths: each key is made once, when it is held.
  std::vector<std::string_view> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(keyOf(p));
  // /ch/1/fdr and /ch/1/mute become one key here. Kept twice, it would give two iterators to one
  // node, and release would erase that node twice.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  base::MutexLock lock(mu_);
  auto free = [&]() NO_THREAD_SAFETY_ANALYSIS {
    return std::none_of(keys.begin(), keys.end(),
                        [&](std::string_view k) NO_THREAD_SAFETY_ANALYSIS { return held_.contains(k); });
  };
  if (!freed_.Wait(lock, stop, free)) return std::unexpected(base::ErrStopped);
  Held h;
  h.keys_.reserve(keys.size());
  for (std::string_view k : keys) h.keys_.push_back(held_.emplace(k).first);
  h.owner_ = this;
  return h;
}

void SectionLocks::release(const std::vector<Keys::iterator>& keys) {
  {
    base::MutexLock lock(mu_);
    for (Keys::iterator k : keys) held_.erase(k);
  }
  freed_.NotifyAll();
}

}  // namespace tovanel::assistant
