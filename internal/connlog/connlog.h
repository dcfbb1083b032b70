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

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/relay/records.h"

namespace tovanel::connlog {

// Log files are created with this mode, missing folders with kDirMode.
inline constexpr unsigned kFileMode = 0640;
inline constexpr unsigned kDirMode = 0750;

// Every write after Close.
inline const base::Error ErrClosed = base::NewError("file already closed");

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

// An open log file, appended to.
class Writer {
 public:
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Writes the value as one line of compact JSON. Errors: the encoder's
  // (nothing is written), the system's for the write, ErrClosed after Close.
  base::Error Write(const base::Json& record);

  // Writes FromSession(s).
  base::Error Session(const relay::Session& s);

  // Closes the file: the close error, or none when it was already closed.
  base::Error Close();

  const std::string& Path() const { return path_; }

 private:
  friend base::Result<std::shared_ptr<Writer>> Open(const std::string& path);
  Writer(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  const std::string path_;
  std::mutex mu_;  // fd_: serialises the writes and the close
  int fd_ = -1;    // -1 after Close
};

// Opens path for appending (relative to the working directory), creating the
// file (0640) and its missing folders (0750). Error: "log file: " and the
// cause.
base::Result<std::shared_ptr<Writer>> Open(const std::string& path);

}  // namespace tovanel::connlog
