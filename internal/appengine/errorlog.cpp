#include "internal/appengine/errorlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::appengine {

namespace {

// Kept back from the bound for the record that says the rest is left out,
// so that the file never grows past the bound (the record is far shorter).
constexpr int64_t kCutRoom = 256;

constexpr std::string_view kLineMessage = "engine: standard error";

std::string record(base::Time time, std::string_view message, std::span<const base::Attr> attrs) {
  base::Record r;
  r.time = time;
  r.level = base::Level::kWarn;
  r.message = message;
  r.attrs = attrs;
  return base::FormatRecord(r, base::LogFormat::kText);
}

}  // namespace

ErrorLog::ErrorLog(std::string path, int64_t bound, base::Clock* clock, std::shared_ptr<base::Logger> appLog)
    : path_(std::move(path)), clock_(base::ClockOr(clock)), appLog_(std::move(appLog)), left_(bound) {}

ErrorLog::~ErrorLog() {
  base::MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
}

void ErrorLog::Begin() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  int openErr = errno;
  {
    base::MutexLock lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    last_.clear();
  }
  // The lines still reach the app's own log and the state's text.
  if (fd < 0) base::LoggerOr(appLog_).Warn("engine: can't open the log", {{"error", base::ErrnoError(path_, openErr)}});
}

void ErrorLog::Line(std::string_view line) {
  std::string_view text = base::TrimSpace(line);
  if (text.empty()) return;
  base::Time now = clock_.Now();
  std::string logged;
  {
    base::MutexLock lock(mu_);
    last_.assign(text);
    // Past the bound a line costs no more than this copy.
    if (cut_) return;
    std::string valid = base::ToValidUTF8(text);
    base::Attr attrs[] = {{"line", valid}};
    std::string rec = record(now, kLineMessage, attrs);
    if (static_cast<int64_t>(rec.size()) + kCutRoom <= left_) {
      left_ -= static_cast<int64_t>(rec.size());
      writeLocked(rec);
      logged = std::move(valid);
    } else {
      cut_ = true;
      std::string note = record(now, "engine: the rest of its standard error is left out of this log", {});
      left_ -= static_cast<int64_t>(note.size());
      writeLocked(note);
    }
  }
  if (!logged.empty()) base::LoggerOr(appLog_).Warn(kLineMessage, {{"line", logged}});
}

std::string ErrorLog::LastLine() const {
  base::MutexLock lock(mu_);
  return base::ToValidUTF8(last_);
}

void ErrorLog::writeLocked(std::string_view record) {
  while (fd_ >= 0 && !record.empty()) {
    ssize_t n = ::write(fd_, record.data(), record.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk: nowhere better to say so than the log itself
    record.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tovanel::appengine
