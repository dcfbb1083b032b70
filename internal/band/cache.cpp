#include "internal/band/cache.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>

#include "internal/band/saturate.h"
#include "internal/base/stop.h"

namespace tovanel::band {

namespace {

constexpr int64_t kSettleNanos = std::chrono::nanoseconds(std::chrono::seconds(2)).count();

}  // namespace

Parsed Cache::Load(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {std::nullopt, base::ErrnoError("stat " + path, errno)};
  const FileStamp stamp{
      .size = static_cast<int64_t>(st.st_size),
      .mod = SatAdd(SatMul(static_cast<int64_t>(st.st_mtim.tv_sec), 1'000'000'000), st.st_mtim.tv_nsec),
  };

  std::shared_ptr<const CachedFile> hit;
  {
    base::MutexLock lock(mu_);
    if (auto it = entries_.find(path); it != entries_.end()) hit = it->second;
  }
  const int64_t now = base::ClockOr(clock).Now().UnixNano();
  if (hit && hit->stamp == stamp && SatSub(now, stamp.mod) > kSettleNanos) return {hit->file.Clone(), {}};

  Parsed fresh = band::Load(path);
  if (fresh.err || !fresh.file) return fresh;
  auto entry = std::make_shared<const CachedFile>(CachedFile{stamp, fresh.file->Clone()});
  {
    base::MutexLock lock(mu_);
    entries_[path] = std::move(entry);
  }
  return fresh;
}

}  // namespace tovanel::band
