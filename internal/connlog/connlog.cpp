#include "internal/connlog/connlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"

namespace tovanel::connlog {

void to_json(base::Json& j, const Record& r) { base::ToJSON(j, r); }

Record FromSession(const relay::Session& s) {
  return Record{
      .Time = s.End,
      .Listener = s.Listener,
      .Session = s.ID,
      .Client = s.Client.String(),
      .User = s.User,
      .Allowed = s.Allowed,
      .Reason = s.Reason,
      .Start = s.Start,
      .DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(s.Duration()).count(),
      .BytesUp = s.BytesUp,
      .BytesDown = s.BytesDown,
  };
}

namespace {

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Numbered(const std::string& path, int n) { return fmt::format("{}.{}", path, n); }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string MiB(int64_t bytes) { return fmt::format("{} MB", bytes >> 20); }

}  // namespace

Writer::Writer(std::string path, int fd, int64_t size, Limits limits)
    : path_(std::move(path)), dir_(DirOf(path_)), limits_(std::move(limits)), fd_(fd), size_(size) {
  if (limits_.FileBytes <= 0) limits_.FileBytes = kDefaultFileBytes;
  if (limits_.TotalBytes <= 0) limits_.TotalBytes = kDefaultTotalBytes;
  if (limits_.MinFreeBytes <= 0) limits_.MinFreeBytes = kDefaultMinFreeBytes;
  // The total is what the user asked for: the current file counts against it
  // too, and at least one numbered file fits beside it, so a file takes at
  // most half.
  limits_.FileBytes = std::min(limits_.FileBytes, limits_.TotalBytes / 2);
}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<int64_t> Writer::freeBytes() const {
  if (limits_.FreeBytes) return limits_.FreeBytes(dir_);
  struct statvfs vfs {};
  if (::statvfs(dir_.c_str(), &vfs) != 0) return std::unexpected(base::ErrnoError("statvfs " + dir_, errno));
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::optional<bool> Writer::checkFree(bool force) {
  const base::MonoTime now = base::ClockOr(limits_.clock).Mono();
  if (!force) {
    if (!stopped_ && since_check_ < kFreeCheckBytes) return std::nullopt;
    if (stopped_ && now - last_check_ < std::chrono::seconds(1)) return std::nullopt;
  }
  since_check_ = 0;
  last_check_ = now;
  auto free = freeBytes();
  if (!free) return std::nullopt;  // cannot tell: go on as before
  // Resume only with room to spare, so a disk at the edge does not flap.
  const bool stop = stopped_ ? *free < 2 * limits_.MinFreeBytes : *free < limits_.MinFreeBytes;
  if (stop == stopped_) return std::nullopt;
  stopped_ = stop;
  return stop;
}

base::Error Writer::rotate() {
  // Numbered files: .1 the newest. Shift each up, dropping what would pass
  // the total (the current file's limit counts for the new current file).
  int64_t budget = limits_.TotalBytes - limits_.FileBytes - size_;
  int keep = 0;
  for (int n = 1;; ++n) {
    int64_t sz = FileSize(Numbered(path_, n));
    if (sz < 0) break;
    if (budget - sz < 0) {
      for (int m = n;; ++m) {
        if (::unlink(Numbered(path_, m).c_str()) != 0) break;
      }
      break;
    }
    budget -= sz;
    keep = n;
  }
  for (int n = keep; n >= 1; --n) {
    if (::rename(Numbered(path_, n).c_str(), Numbered(path_, n + 1).c_str()) != 0) {
      return base::ErrnoError(fmt::format("rotate {}", path_), errno);
    }
  }
  if (::rename(path_.c_str(), Numbered(path_, 1).c_str()) != 0) {
    return base::ErrnoError(fmt::format("rotate {}", path_), errno);
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return base::ErrnoError(fmt::format("open {}", path_), errno);
  (void)::fchmod(fd, kFileMode);
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
  return {};
}

base::Error Writer::Write(const base::Json& record) {
  auto text = base::MarshalJSON(record);
  if (!text) return text.error();
  text->push_back('\n');

  std::optional<bool> changed;
  base::Error err;
  {
    base::MutexLock lock(mu_);
    if (fd_ < 0) return ErrClosed;
    const int64_t len = static_cast<int64_t>(text->size());
    since_check_ += len;
    bool rotating = size_ > 0 && size_ + len > limits_.FileBytes;
    changed = checkFree(rotating);
    if (stopped_) {
      dropped_.fetch_add(1);
    } else {
      if (rotating) {
        err = rotate();
        // The line still goes to the current file; the next try waits for
        // another file's worth, so a folder that refuses does not fail
        // every line.
        if (err) size_ = 0;
      }
      // Regular files take the whole line at once; the loop is for the rare
      // short write (a full disk reports itself on the next call).
      std::string_view rest = *text;
      while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          if (!err) err = base::ErrnoError(fmt::format("write {}", path_), errno);
          break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
        size_ += n;
      }
    }
  }
  if (changed && limits_.OnStop) {
    limits_.OnStop(*changed, *changed
                                 ? fmt::format("{}: less than {} free on the disk; lines are not written", path_,
                                               MiB(limits_.MinFreeBytes))
                                 : fmt::format("{}: written again ({} lines were left out)", path_, dropped_.load()));
  }
  return err;
}

base::Error Writer::Session(const relay::Session& s) { return Write(base::Json(FromSession(s))); }

base::Error Writer::Close() {
  base::MutexLock lock(mu_);
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return base::ErrnoError(fmt::format("close {}", path_), errno);
  return {};
}

namespace {

base::Error OpenError(const base::Error& cause) {
  return base::WrapMessage(fmt::format("log file: {}", cause.Message()), cause);
}

}  // namespace

base::Result<std::shared_ptr<Writer>> Open(const std::string& path, Limits limits) {
  if (path.empty()) return std::unexpected(OpenError(base::ErrnoError("open ", ENOENT)));
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (auto err = base::EnsureDir(path.substr(0, slash), kDirMode)) return std::unexpected(OpenError(err));
  }
  // A new file gets its mode exactly, whatever the umask; an existing one
  // keeps its own and is appended to.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    if (::fchmod(fd, kFileMode) != 0) {
      int code = errno;
      ::close(fd);
      return std::unexpected(OpenError(base::ErrnoError(fmt::format("chmod {}", path), code)));
    }
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(OpenError(base::ErrnoError(fmt::format("open {}", path), errno)));
  struct stat st {};
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return std::shared_ptr<Writer>(new Writer(path, fd, size, std::move(limits)));
}

}  // namespace tovanel::connlog
