#pragma once
// The engine's structured logger, the recent-log buffer of problem reports,
// and the counter for problems that repeat at the rate of console traffic.
//
// One record is one line, text or JSON, written with one call under the
// logger's lock:
//   time=2026-01-31T20:15:02.041+01:00 level=INFO msg="tovanel starting" version=0.4.8 listeners=1
//   {"time":"2026-01-31T20:15:02.041234+01:00","level":"INFO","msg":"tovanel starting","version":"0.4.8","listeners":1}
//
//   auto log = base::NewLogger("info", "text", base::FdOutput(2));
//   log->Info("tovanel starting", {{"version", version}, {"listeners", 1}});
//   log->Error("subscription: delivery failed", {{"subscription", name}, {"error", err}});
//
// Components hold `std::shared_ptr<base::Logger> log;` and log through
// `base::LoggerOr(log)`, so a component without a logger logs nowhere.
//
// Attributes and the message refer to the caller's text for the duration of
// one call only (an rvalue std::string is moved in and owned); a hook that
// keeps a record keeps Record::Owned().

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::base {

// ---- Levels ----

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level l);
// A level name in any case ("warn", "WARN"); nullopt for anything else.
std::optional<Level> ParseLevel(std::string_view name);

enum class LogFormat { kText, kJSON };

// ---- Values and attributes ----

class Value {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kDuration, kTime, kError, kAny };

  Value() : kind_(Kind::kString), v_(std::string_view()) {}
  Value(std::string_view s) : kind_(Kind::kString), v_(s) {}
  Value(const char* s) : kind_(Kind::kString), v_(std::string_view(s != nullptr ? s : "")) {}
  Value(const std::string& s) : kind_(Kind::kString), v_(std::string_view(s)) {}
  Value(std::string&& s) : kind_(Kind::kString), v_(std::move(s)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I v) : kind_(std::is_signed_v<I> ? Kind::kInt : Kind::kUint), v_(Widen(v)) {}
  Value(bool b) : kind_(Kind::kBool), v_(b) {}
  Value(double f) : kind_(Kind::kFloat), v_(f) {}
  Value(float f) : kind_(Kind::kFloat), v_(static_cast<double>(f)), float32_(true) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kDuration), v_(std::chrono::duration_cast<Duration>(d)) {}
  Value(const Time& t) : kind_(Kind::kTime), v_(t) {}
  Value(std::chrono::system_clock::time_point t) : kind_(Kind::kTime), v_(Time::FromSys(t).Local()) {}
  Value(const Error& e) : kind_(Kind::kError), v_(e) {}
  // Any other value with a String() method (an Endpoint, an OSC message...).
  template <class T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  Value(const T& v) : kind_(Kind::kAny), v_(std::string(v.String())) {}

  // Any other value, already rendered as text.
  static Value Any(std::string text) {
    Value v(std::move(text));
    v.kind_ = Kind::kAny;
    return v;
  }

  Kind kind() const { return kind_; }
  // The text of a kString or kAny value.
  std::string_view AsString() const;
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  bool IsFloat32() const { return float32_; }
  bool AsBool() const { return std::get<bool>(v_); }
  Duration AsDuration() const { return std::get<Duration>(v_); }
  const Time& AsTime() const { return std::get<Time>(v_); }
  const Error& AsError() const { return std::get<Error>(v_); }

  // The value as the text form writes it, before quoting.
  std::string Text() const;
  // A copy that holds its own text.
  Value Owned() const;

 private:
  template <std::integral I>
  static auto Widen(I v) {
    if constexpr (std::is_signed_v<I>) {
      return static_cast<int64_t>(v);
    } else {
      return static_cast<uint64_t>(v);
    }
  }

  Kind kind_;
  std::variant<std::string_view, std::string, int64_t, uint64_t, double, bool, Duration, Time, Error> v_;
  bool float32_ = false;
};

struct Attr {
  std::string_view key;
  Value value;
};

// ---- Records ----

struct OwnedAttr {
  std::string key;
  Value value;  // holds its own text
};

struct OwnedRecord {
  Time time;
  Level level = Level::kInfo;
  std::string message;
  std::vector<OwnedAttr> attrs;
};

// A record as handed to a hook; valid for the duration of the call.
struct Record {
  Time time;
  Level level = Level::kInfo;
  std::string_view message;
  std::span<const Attr> attrs;
  // Where the logging call stands (its function and file), for hooks that
  // tell components apart; not written to the line.
  std::source_location source;

  OwnedRecord Owned() const;
};

// The line of a record, with its newline, in either form.
std::string FormatRecord(const Record& r, LogFormat format);
void AppendRecord(std::string& out, const Record& r, LogFormat format);

// ---- Outputs ----

// Takes one whole line per call.
using LogOutput = std::function<Error(std::string_view line)>;

// Writes to a descriptor (2 for standard error, or an open log file), the
// whole line or an error.
LogOutput FdOutput(int fd);

// An in-memory output for tests, safe across threads.
class LogBuffer {
 public:
  LogBuffer();
  LogOutput Output() const;
  std::string Text() const;
  std::vector<std::string> Lines() const;  // without their newlines
  void Clear();

 private:
  struct State {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<State> s_;
};

// ---- The logger ----

class Logger {
 public:
  // Called with every record at error level that the logger wrote, after
  // the write and outside the logger's lock.
  using Hook = std::function<void(const Record&)>;

  // A logger that writes records at min and above; clock (nullptr for the
  // system's) gives each record's time, written in that time's own zone (the
  // system clock gives local time).
  Logger(Level min, LogFormat format, LogOutput output, Clock* clock = nullptr);

  Level MinLevel() const { return core_->min; }
  LogFormat Format() const { return core_->format; }
  // False for levels that are dropped (and always for a discarding logger).
  bool Enabled(Level l) const { return !core_->discard && l >= core_->min; }

  using Where = std::source_location;

  void Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs = {}, Where at = Where::current()) {
    if (Wanted(l)) Emit(l, msg, std::span<const Attr>(attrs.begin(), attrs.size()), at);
  }
  void LogAttrs(Level l, std::string_view msg, std::span<const Attr> attrs, Where at = Where::current()) {
    if (Wanted(l)) Emit(l, msg, attrs, at);
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}, Where at = Where::current()) {
    Log(Level::kDebug, msg, attrs, at);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}, Where at = Where::current()) {
    Log(Level::kInfo, msg, attrs, at);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}, Where at = Where::current()) {
    Log(Level::kWarn, msg, attrs, at);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}, Where at = Where::current()) {
    Log(Level::kError, msg, attrs, at);
  }

  // A logger sharing this one's output, level, format and lock whose
  // error-level records are, after being written, also handed to hook (after
  // this logger's own hook, if any). The hook sees them even when the
  // logger's level or a discarding output keeps them off the log.
  std::shared_ptr<Logger> WithHandler(Hook hook) const;

 private:
  struct Core {
    Level min = Level::kInfo;
    LogFormat format = LogFormat::kText;
    bool discard = false;
    LogOutput output;
    Clock* clock = nullptr;
    std::mutex mu;  // one line at a time on the output
  };
  Logger(std::shared_ptr<Core> core, std::vector<Hook> hooks);
  // Written, or (at error level) wanted by a hook even when not written.
  bool Wanted(Level l) const { return Enabled(l) || (l >= Level::kError && !hooks_.empty()); }
  void Emit(Level l, std::string_view msg, std::span<const Attr> attrs, Where at);

  std::shared_ptr<Core> core_;
  std::vector<Hook> hooks_;

  friend std::shared_ptr<Logger> DiscardLogger();
};

// The logger of the level and format texts: level "debug", "info", "warn" or
// "error" in any case (anything else gives info); format exactly "json" gives
// JSON lines, anything else text lines.
std::shared_ptr<Logger> NewLogger(std::string_view level, std::string_view format, LogOutput output,
                                  Clock* clock = nullptr);

// A logger that drops every record before formatting it.
std::shared_ptr<Logger> DiscardLogger();

// The logger to use for a component's logger field: the discarding one when
// the field is empty.
Logger& LoggerOr(const std::shared_ptr<Logger>& log);
Logger& LoggerOr(Logger* log);

// ---- The recent-log buffer ----

// The last lines the logger wrote, for problem reports. Holds at most bound
// bytes: a write that goes over it drops the oldest bytes down to the bound
// and then up to and including the next newline, so what is kept starts at
// the beginning of a line. Every write is accepted whole.
class RecentLog {
 public:
  static constexpr size_t kProcessBound = 262144;

  explicit RecentLog(size_t bound = kProcessBound);
  RecentLog(const RecentLog&) = delete;
  RecentLog& operator=(const RecentLog&) = delete;

  void Write(std::string_view bytes);
  // The last n lines (trailing newlines removed first) joined by newlines.
  std::string Tail(int n) const;
  std::string Contents() const;
  size_t Size() const;
  size_t Bound() const { return bound_; }

 private:
  mutable std::mutex mu_;
  std::string buf_;
  size_t start_ = 0;  // bytes before start_ are dropped
  const size_t bound_;
};

// Each line goes to primary first and, only when that write succeeded, to
// recent. recent must outlive the output.
LogOutput TeeOutput(LogOutput primary, RecentLog& recent);

// ---- Problems that repeat ----

// Counts every occurrence of a problem that can repeat at the rate of console
// traffic; the 1st, 101st, 201st... are the ones to log.
//
//   if (auto o = sendFailures.Tick(); o.log) log.Warn("...", {{"failed", o.count}});
inline bool EveryHundredth(uint64_t n) { return n % 100 == 1; }

class RepeatCounter {
 public:
  struct Occurrence {
    uint64_t count;  // this occurrence's number, from 1
    bool log;        // whether to log it
  };
  Occurrence Tick() {
    uint64_t n = n_.fetch_add(1, std::memory_order_relaxed) + 1;
    return {n, EveryHundredth(n)};
  }
  uint64_t Count() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> n_{0};
};

}  // namespace tovanel::base
