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

std::shared_ptr<const Cache::CachedFile> Cache::current(const std::string& path, FileStamp& stamp,
                                                        base::Error& err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    err = base::ErrnoError("stat " + path, errno);
    return nullptr;
  }
  stamp = FileStamp{
      .size = static_cast<int64_t>(st.st_size),
      .mod = SatAdd(SatMul(static_cast<int64_t>(st.st_mtim.tv_sec), 1'000'000'000), st.st_mtim.tv_nsec),
  };
  std::shared_ptr<const CachedFile> hit;
  {
    base::MutexLock lock(mu_);
    if (auto it = entries_.find(path); it != entries_.end()) hit = it->second;
  }
  const int64_t now = base::ClockOr(clock).Now().UnixNano();
  if (hit && hit->stamp == stamp && SatSub(now, stamp.mod) > kSettleNanos) return hit;
  return nullptr;
}

std::shared_ptr<const Cache::CachedFile> Cache::keep(const std::string& path, const FileStamp& stamp, File file) {
  auto entry = std::make_shared<const CachedFile>(CachedFile{stamp, std::move(file)});
  base::MutexLock lock(mu_);
  entries_[path] = entry;
  return entry;
}

Parsed Cache::Load(const std::string& path) {
  FileStamp stamp;
  base::Error err;
  if (auto hit = current(path, stamp, err)) return {hit->file.Clone(), {}};
  if (err) return {std::nullopt, std::move(err)};
  Parsed fresh = band::Load(path);
  if (fresh.err || !fresh.file) return fresh;
  keep(path, stamp, fresh.file->Clone());
  return fresh;
}

std::pair<std::shared_ptr<const File>, base::Error> Cache::Shared(const std::string& path) {
  FileStamp stamp;
  base::Error err;
  if (auto hit = current(path, stamp, err)) return {{hit, &hit->file}, {}};
  if (err) return {nullptr, std::move(err)};
  Parsed fresh = band::Load(path);
  if (!fresh.file) return {nullptr, std::move(fresh.err)};
  // With its problems, as Load answers it, and not kept.
  if (fresh.err) return {std::make_shared<const File>(std::move(*fresh.file)), std::move(fresh.err)};
  auto entry = keep(path, stamp, std::move(*fresh.file));
  return {{entry, &entry->file}, {}};
}

}  // namespace tovanel::band
