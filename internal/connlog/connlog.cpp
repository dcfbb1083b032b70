#include "internal/connlog/connlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error Writer::Write(const base::Json& record) {
  auto text = base::MarshalJSON(record);
  if (!text) return text.error();
  text->push_back('\n');

  std::lock_guard lock(mu_);
  if (fd_ < 0) return ErrClosed;
  // Regular files take the whole line at once; the loop is for the rare short
  // write (a full disk reports itself on the next call).
  std::string_view rest = *text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::ErrnoError(fmt::format("write {}", path_), errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Error Writer::Session(const relay::Session& s) { return Write(base::Json(FromSession(s))); }

base::Error Writer::Close() {
  std::lock_guard lock(mu_);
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

base::Result<std::shared_ptr<Writer>> Open(const std::string& path) {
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
  return std::shared_ptr<Writer>(new Writer(path, fd));
}

}  // namespace tovanel::connlog
