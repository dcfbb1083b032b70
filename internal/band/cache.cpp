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
                                                        base::Error& err, uint64_t& look) {
  const auto settled = [this](const FileStamp& st) {
    return SatSub(base::ClockOr(clock).Now().UnixNano(), st.mod) > kSettleNanos;
  };
  bool touched = false;
  {
    base::MutexLock lock(mu_);
    Slot& slot = entries_[path];
    // A relative path names another file once the working folder moves,
    // which its folder's notes wouldn't tell: its status is read each time.
    const base::FolderWatch::Seen seen =
        path.starts_with('/') ? watch_.Look(path) : base::FolderWatch::Seen::kBlind;
    // Nothing done to the file since its stamp was found unchanged: the
    // status would say the same.
    if (seen == base::FolderWatch::Seen::kNothing && slot.file && slot.quiet && settled(slot.file->stamp)) {
      return slot.file;
    }
    // Something was written, renamed or given times there: a copy or a
    // restore can leave every part of the stamp as it was within one tick
    // of the file system's clock, so the bytes are read again.
    touched = seen == base::FolderWatch::Seen::kTouched;
    // Armed before the file's status is read, so a change after it is noted.
    if (seen != base::FolderWatch::Seen::kNothing && path.starts_with('/')) watch_.Arm(path);
    look = ++looks_;
    slot.quiet = false;
    slot.look = look;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    err = base::ErrnoError("stat " + path, errno);
    return nullptr;
  }
  stamp = FileStamp{
      .size = static_cast<int64_t>(st.st_size),
      .mod = SatAdd(SatMul(static_cast<int64_t>(st.st_mtim.tv_sec), 1'000'000'000), st.st_mtim.tv_nsec),
      .change = SatAdd(SatMul(static_cast<int64_t>(st.st_ctim.tv_sec), 1'000'000'000), st.st_ctim.tv_nsec),
      .inode = static_cast<uint64_t>(st.st_ino),
      .device = static_cast<uint64_t>(st.st_dev),
  };
  base::MutexLock lock(mu_);
  Slot& slot = entries_[path];
  if (touched || !slot.file || slot.file->stamp != stamp || !settled(stamp)) return nullptr;
  if (slot.look == look) slot.quiet = true;
  return slot.file;
}

std::shared_ptr<const Cache::CachedFile> Cache::keep(const std::string& path, const FileStamp& stamp, File file,
                                                     uint64_t look) {
  auto entry = std::make_shared<const CachedFile>(CachedFile{stamp, std::move(file)});
  base::MutexLock lock(mu_);
  Slot& slot = entries_[path];
  slot.file = entry;
  // Read after this look's stamp, with no other look since: nothing done to
  // the file from now on goes unnoted.
  slot.quiet = slot.look == look;
  return entry;
}

Parsed Cache::Load(const std::string& path) {
  FileStamp stamp;
  base::Error err;
  uint64_t look = 0;
  if (auto hit = current(path, stamp, err, look)) return {hit->file.Clone(), {}};
  if (err) return {std::nullopt, std::move(err)};
  Parsed fresh = band::Load(path);
  if (fresh.err || !fresh.file) return fresh;
  keep(path, stamp, fresh.file->Clone(), look);
  return fresh;
}

std::pair<std::shared_ptr<const File>, base::Error> Cache::Shared(const std::string& path) {
  FileStamp stamp;
  base::Error err;
  uint64_t look = 0;
  if (auto hit = current(path, stamp, err, look)) return {{hit, &hit->file}, {}};
  if (err) return {nullptr, std::move(err)};
  Parsed fresh = band::Load(path);
  if (!fresh.file) return {nullptr, std::move(fresh.err)};
  // With its problems, as Load answers it, and not kept.
  if (fresh.err) return {std::make_shared<const File>(std::move(*fresh.file)), std::move(fresh.err)};
  auto entry = keep(path, stamp, std::move(*fresh.file), look);
  return {{entry, &entry->file}, {}};
}

}  // namespace tovanel::band
