#include "internal/assistant/sections.h"

#include <algorithm>

#include "internal/base/stop.h"

namespace tovanel::assistant {

SectionLocks::Held& SectionLocks::Held::operator=(Held&& o) noexcept {
  if (this != &o) {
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

std::string SectionLocks::KeyOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::string(path);
  return std::string(path.substr(0, slash));
}

base::Result<SectionLocks::Held> SectionLocks::Hold(const std::vector<std::string>& paths, std::stop_token stop) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(KeyOf(p));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  base::MutexLock lock(mu_);
  auto free = [&]() NO_THREAD_SAFETY_ANALYSIS {
    return std::none_of(keys.begin(), keys.end(),
                        [&](const std::string& k) NO_THREAD_SAFETY_ANALYSIS { return held_.contains(k); });
  };
  if (!freed_.Wait(lock, stop, free)) return std::unexpected(base::ErrStopped);
  for (const auto& k : keys) held_.insert(k);
  Held h;
  h.owner_ = this;
  h.keys_ = std::move(keys);
  return h;
}

void SectionLocks::release(const std::vector<std::string>& keys) {
  {
    base::MutexLock lock(mu_);
    for (const auto& k : keys) held_.erase(k);
  }
  freed_.NotifyAll();
}

}  // namespace tovanel::assistant
