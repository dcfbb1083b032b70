#pragma once
// The connection log: one JSON line for every relay session that is over,
// refused ones included, appended to a file for people and outside tools.
//
//   auto w = connlog::Open("logs/connections.jsonl");
//   if (!w) return w.error();                 // "log file: open ...: permission denied"
//   if (auto err = (*w)->Session(s)) log.Warn("connection log write failed", {{"error", err}});
//   (*w)->Close();
//
// A line, keys in this order (user and reason left out when empty):
//   {"time":"2026-01-31T20:15:02.0415+01:00","listener":"foh/osc","session":3,
//    "client":"192.168.1.20:53211","user":"anna","allowed":true,"reason":"idle",
//    "start":"2026-01-31T20:10:00+01:00","duration_ms":302041,"bytes_up":512,"bytes_down":4096}
//
// The Writer is also the audit log's (internal/audit): any JSON value goes out
// as one line with one write under the writer's lock, so lines written from
// many threads at once stay whole and apart. Nothing reads the files back.
//
// The disk stays bounded: a file that reaches Limits.FileBytes is rotated
// (the current file keeps its name, older ones are numbered: audit.jsonl.1
// is the newest of them), and numbered files go, oldest first, while all of
// them together pass Limits.TotalBytes. While the disk that holds the folder
// has less than Limits.MinFreeBytes free, lines are dropped (and counted)
// rather than take the space the journal, backups and settings need;
// OnStop tells of it once and of the resumption once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/relay/records.h"

namespace tovanel::connlog {

// Log files are created with this mode, missing folders with kDirMode.
inline constexpr unsigned kFileMode = 0640;
inline constexpr unsigned kDirMode = 0750;

// Every write after Close.
inline const base::Error ErrClosed = base::NewError("file already closed");

// Defaults of Limits.
inline constexpr int64_t kDefaultFileBytes = int64_t{16} << 20;
inline constexpr int64_t kDefaultTotalBytes = int64_t{256} << 20;
inline constexpr int64_t kDefaultMinFreeBytes = int64_t{256} << 20;
// Free space is looked at again after this many bytes written (and at
// every rotation), and, while stopped, at most once a second.
inline constexpr int64_t kFreeCheckBytes = int64_t{1} << 20;

// How much of the disk a log may take; zero fields take the defaults.
struct Limits {
  int64_t FileBytes = 0;   // at most half of TotalBytes, whatever is asked
  int64_t TotalBytes = 0;  // the current file and the numbered ones together
  int64_t MinFreeBytes = 0;
  // Called, with no lock held, when writing stops for lack of free space
  // (stopped true) and when it resumes; detail says why, for people.
  std::function<void(bool stopped, const std::string& detail)> OnStop{};
  // The free bytes of the disk holding the folder; statvfs when absent.
  std::function<base::Result<int64_t>(const std::string& dir)> FreeBytes{};
  base::Clock* clock = nullptr;  // nullptr: the system clock
};

// One line of the connection log.
struct Record {
  base::Time Time{};       // time: the session's end
  std::string Listener{};  // listener
  uint64_t Session = 0;    // session, always written
  std::string Client{};    // client: "ip:port", IPv6 in brackets
  std::string User{};      // user, left out when empty
  bool Allowed = false;    // allowed
  std::string Reason{};    // reason, left out when empty
  base::Time Start{};      // start
  int64_t DurationMs = 0;  // duration_ms: whole milliseconds, truncated
  int64_t BytesUp = 0;     // bytes_up
  int64_t BytesDown = 0;   // bytes_down

  static constexpr auto Fields() {
    using base::Field;
    using R = Record;
    return base::Fields(Field("time", &R::Time, ""), Field("listener", &R::Listener, ""),
                        Field("session", &R::Session, ""), Field("client", &R::Client, ""),
                        Field("user", &R::User, base::kOmitEmpty, ""), Field("allowed", &R::Allowed, ""),
                        Field("reason", &R::Reason, base::kOmitEmpty, ""), Field("start", &R::Start, ""),
                        Field("duration_ms", &R::DurationMs, ""), Field("bytes_up", &R::BytesUp, ""),
                        Field("bytes_down", &R::BytesDown, ""));
  }
};

void to_json(base::Json& j, const Record& r);

// The record of a session that ended or was refused.
Record FromSession(const relay::Session& s);

class Writer;

// Opens path for appending (relative to the working directory), creating the
// file (0640) and its missing folders (0750), within limits. Error: "log
// file: " and the cause.
base::Result<std::shared_ptr<Writer>> Open(const std::string& path, Limits limits = {});

// An open log file, appended to.
class Writer {
 public:
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Writes the value as one line of compact JSON. Errors: the encoder's
  // (nothing is written), the system's for the write, ErrClosed after Close.
  // A line dropped for lack of disk space is no error.
  base::Error Write(const base::Json& record) EXCLUDES(mu_);

  // Writes FromSession(s).
  base::Error Session(const relay::Session& s) EXCLUDES(mu_);

  // Closes the file: the close error, or none when it was already closed.
  base::Error Close() EXCLUDES(mu_);

  const std::string& Path() const { return path_; }

  // Lines dropped while the disk was short of space.
  int64_t Dropped() const { return dropped_.load(); }

 private:
  friend base::Result<std::shared_ptr<Writer>> Open(const std::string& path, Limits limits);
  Writer(std::string path, int fd, int64_t size, Limits limits);

  base::Error rotate() REQUIRES(mu_);
  base::Result<int64_t> freeBytes() const;
  std::optional<bool> checkFree(bool force) REQUIRES(mu_);  // the new state when it changed

  const std::string path_;
  const std::string dir_;
  Limits limits_;
  base::Mutex mu_;                                         // a leaf: serialises the writes, rotations and the close
  int fd_ GUARDED_BY(mu_) = -1;                            // -1 after Close
  int64_t size_ GUARDED_BY(mu_) = 0;                       // of the current file
  int64_t since_check_ GUARDED_BY(mu_) = kFreeCheckBytes;  // bytes since the disk was looked at: the first line looks
  base::MonoTime last_check_ GUARDED_BY(mu_){};
  bool stopped_ GUARDED_BY(mu_) = false;
  std::atomic<int64_t> dropped_{0};
};

}  // namespace tovanel::connlog
