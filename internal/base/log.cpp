/*
 * Turns log calls into single text or JSON lines and passes them to an output function. Emit
 * builds a Record that borrows the caller's text, AppendRecord formats it into a line buffer of
 * the thread, and the output runs under the lock in Core, which loggers made by WithHandler share.
 * Hooks run last, outside that lock. The outputs write to a descriptor, to memory, or to a primary
 * output and a RecentLog, which keeps the newest lines under a lock of its own.
 */
#include "internal/base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "internal/base/json.h"
#include "internal/base/stop.h"

namespace tovanel::base {

// ---- Levels ----

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "INFO";
}

// Compares whole names, so "Warn" is found but "warning" is not.
std::optional<Level> ParseLevel(std::string_view name) {
  std::string up = ToUpper(name);
  for (Level l : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (up == LevelName(l)) return l;
  }
  return std::nullopt;
}

// ---- Values ----

std::string_view Value::AsString() const {
  // The text may be borrowed or owned, so both alternatives are tried. Other kinds give an empty
  // view here, whereas AsInt and its like throw when the kind is wrong.
  if (auto* sv = std::get_if<std::string_view>(&v_)) return *sv;
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return {};
}

std::string Value::Text() const {
  switch (kind_) {
    case Kind::kString:
    case Kind::kAny:
      return std::string(AsString());
    case Kind::kInt:
      return FormatInt(AsInt());
    case Kind::kUint:
      return std::to_string(AsUint());
    case Kind::kFloat:
      // A float is stored widened to double: 0.1f is held as about 0.100000001. The width goes
      // along so that it can be formatted at its own precision.
      return FormatFloat(AsFloat(), 'g', float32_ ? 32 : 64);
    case Kind::kBool:
      return AsBool() ? "true" : "false";
    case Kind::kDuration:
      return FormatDuration(AsDuration());
    case Kind::kTime:
      return AsTime().FormatRFC3339Milli();
    case Kind::kError:
      return AsError() ? AsError().Message() : "<nil>";
  }
  return {};
}

Value Value::Owned() const {
  Value v = *this;
  // The new string is built from the view before the assignment replaces the view inside v.
  if (auto* sv = std::get_if<std::string_view>(&v.v_)) v.v_ = std::string(*sv);
  return v;
}

// The source location is not carried over, so a hook that needs it must read it during the call.
OwnedRecord Record::Owned() const {
  OwnedRecord r;
  r.time = time;
  r.level = level;
  r.message = std::string(message);
  r.attrs.reserve(attrs.size());
  for (const auto& a : attrs) r.attrs.push_back({std::string(a.key), a.value.Owned()});
  return r;
}

// ---- Formatting ----

namespace {

// Whether the text form writes s in quotes: when it is empty or holds a
// blank, '=', '"', a character that is not printable or bytes that are not
// UTF-8.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '=' || b == '"' || b == ' ' || b < 0x20 || b == 0x7f) return true;
      i++;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // A U+FFFD properly encoded in the text takes three bytes, so the length tells it from a
    // decoding failure.
    if (r.r == 0xFFFD && r.len == 1) return true;  // not UTF-8 (or a lone U+FFFD byte run)
    if (IsSpace(r.r) || !IsPrint(r.r)) return true;
    i += r.len;
  }
  return false;
}

void AppendTextString(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

// Strings, errors and durations go through the quoting check, as their text may hold blanks or
// other special characters. An error value without an error comes out as a bare <nil>.
void AppendTextValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
    case Value::Kind::kAny:
      AppendTextString(out, v.AsString());
      return;
    case Value::Kind::kError:
    case Value::Kind::kDuration:
      AppendTextString(out, v.Text());
      return;
    default:
      out += v.Text();  // numbers, switches and times never need quotes
      return;
  }
}

void AppendJSONValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
    case Value::Kind::kAny:
      AppendJSONString(out, v.AsString(), false);
      return;
    case Value::Kind::kInt:
      out += FormatInt(v.AsInt());
      return;
    case Value::Kind::kUint:
      out += std::to_string(v.AsUint());
      return;
    case Value::Kind::kFloat:
      if (std::isfinite(v.AsFloat())) {
        out += FormatJSONFloat(v.AsFloat(), v.IsFloat32() ? 32 : 64);
      } else {
        AppendJSONString(out, v.Text(), false);  // JSON has no NaN or infinities
      }
      return;
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kDuration:
      // A plain number of Duration ticks, where the text form writes a formatted duration.
      out += FormatInt(v.AsDuration().count());
      return;
    case Value::Kind::kTime:
      AppendJSONString(out, v.AsTime().FormatRFC3339Nano(), false);
      return;
    case Value::Kind::kError:
      if (v.AsError()) {
        AppendJSONString(out, v.AsError().Message(), false);
      } else {
        out += "null";
      }
      return;
  }
}

}  // namespace

// Appends without clearing out, so the caller decides whether to reuse a buffer. Attributes keep
// the caller's order and a repeated key is written again. In the text form keys are quoted by the
// same rule as values, so a blank or '=' in a key can't be taken for the end of it.
void AppendRecord(std::string& out, const Record& r, LogFormat format) {
  if (format == LogFormat::kJSON) {
    out += "{\"time\":";
    AppendJSONString(out, r.time.FormatRFC3339Nano(), false);
    out += ",\"level\":\"";
    out += LevelName(r.level);
    out += "\",\"msg\":";
    AppendJSONString(out, r.message, false);
    for (const auto& a : r.attrs) {
      out += ',';
      AppendJSONString(out, a.key, false);
      out += ':';
      AppendJSONValue(out, a.value);
    }
    out += "}\n";
    return;
  }
  out += "time=";
  out += r.time.FormatRFC3339Milli();
  out += " level=";
  out += LevelName(r.level);
  out += " msg=";
  AppendTextString(out, r.message);
  for (const auto& a : r.attrs) {
    out += ' ';
    AppendTextString(out, a.key);
    out += '=';
    AppendTextValue(out, a.value);
  }
  out += '\n';
}

std::string FormatRecord(const Record& r, LogFormat format) {
  std::string out;
  AppendRecord(out, r, format);
  return out;
}

// ---- Outputs ----

LogOutput FdOutput(int fd) {
  return [fd](std::string_view line) -> Error {
    while (!line.empty()) {
      // write may take only part of the line: if 60 of 100 bytes go out, the loop comes back with
      // the other 40. The logger's lock, held around the whole call, keeps another thread's line
      // from landing in between.
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) {
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return ErrnoError("write log", errno);
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

LogBuffer::LogBuffer() : s_(std::make_shared<State>()) {}

LogOutput LogBuffer::Output() const {
  // The output holds the shared state, not the LogBuffer, so it stays valid after the LogBuffer is
  // gone.
  return [s = s_](std::string_view line) -> Error {
    std::lock_guard lock(s->mu);
    s->text.append(line);
    return {};
  };
}

std::string LogBuffer::Text() const {
  std::lock_guard lock(s_->mu);
  return s_->text;
}

std::vector<std::string> LogBuffer::Lines() const {
  std::string t = Text();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    // Text after the last newline counts as a line, while a final newline adds none: "a\n\nb\n"
    // gives "a", "" and "b".
    if (nl == std::string::npos) nl = t.size();
    lines.push_back(t.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void LogBuffer::Clear() {
  std::lock_guard lock(s_->mu);
  s_->text.clear();
}

// ---- The logger ----

Logger::Logger(Level min, LogFormat format, LogOutput output, Clock* clock)
    : core_(std::make_shared<Core>()) {
  core_->min = min;
  core_->format = format;
  core_->output = std::move(output);
  core_->clock = clock;
  // Calling an empty std::function would throw, so a logger without an output is marked as
  // discarding and Enabled is false for every level.
  core_->discard = !core_->output;
}

Logger::Logger(std::shared_ptr<Core> core, std::vector<Hook> hooks)
    : core_(std::move(core)), hooks_(std::move(hooks)) {}

void Logger::Emit(Level l, std::string_view msg, std::span<const Attr> attrs, Where at) {
  Record r;
  r.time = core_->clock != nullptr ? core_->clock->Now() : Now();
  r.level = l;
  r.message = msg;
  r.attrs = attrs;
  r.source = at;

  // Checked again because Wanted also lets through error records that only a hook is to see.
  if (Enabled(l)) {
    // Each thread reuses its own line buffer; taking it out first keeps a
    // record logged from inside an output or hook from writing over it.
    thread_local std::string spare;
    std::string line = std::move(spare);
    line.clear();
    AppendRecord(line, r, core_->format);
    {
      std::lock_guard lock(core_->mu);
      (void)core_->output(line);  // nowhere to report a failing log output
    }
    spare = std::move(line);
  }

  // The lock is released by now, so a hook may log through this same logger without a deadlock. An
  // error-level record logged from a hook calls the hooks again, so such a hook must guard against
  // recursion.
  if (l >= Level::kError) {
    for (const auto& h : hooks_) {
      if (h) h(r);
    }
  }
}

std::shared_ptr<Logger> Logger::WithHandler(Hook hook) const {
  std::vector<Hook> hooks = hooks_;
  hooks.push_back(std::move(hook));
  // Uses new because make_shared can't reach the private constructor. This logger's own hooks stay
  // as they were; only the copy gains one.
  return std::shared_ptr<Logger>(new Logger(core_, std::move(hooks)));
}

std::shared_ptr<Logger> NewLogger(std::string_view level, std::string_view format, LogOutput output,
                                  Clock* clock) {
  Level min = ParseLevel(level).value_or(Level::kInfo);
  LogFormat f = format == "json" ? LogFormat::kJSON : LogFormat::kText;
  return std::make_shared<Logger>(min, f, std::move(output), clock);
}

std::shared_ptr<Logger> DiscardLogger() {
  static const std::shared_ptr<Logger> discard =
      std::make_shared<Logger>(Level::kError, LogFormat::kText, LogOutput());
  return discard;
}

Logger& LoggerOr(const std::shared_ptr<Logger>& log) {
  // The static in DiscardLogger keeps that logger alive, so the reference outlasts the temporary
  // pointer returned here.
  return log != nullptr ? *log : *DiscardLogger();
}

Logger& LoggerOr(Logger* log) { return log != nullptr ? *log : *DiscardLogger(); }

// ---- The recent-log buffer ----

RecentLog::RecentLog(size_t bound) : bound_(bound) {}

void RecentLog::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  size_t kept = buf_.size() - start_;
  if (kept > bound_) {
    // With a bound of 8, writing "one\ntwo\nthree\n" (14 bytes) puts start_ at 6, inside "two".
    // The next newline is at 7, so start_ becomes 8 and "three\n" is kept.
    start_ = buf_.size() - bound_;
    size_t nl = buf_.find('\n', start_);
    // Start at the next line; a single line longer than the bound is kept
    // cut rather than lost.
    if (nl != std::string::npos) start_ = nl + 1;
  }
  // Move the kept bytes down once the dropped ones outweigh them, so the
  // buffer stays within twice its bound without copying on every write.
  if (start_ > bound_ || (start_ > 0 && start_ == buf_.size())) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

std::string RecentLog::Tail(int n) const {
  std::string s = Contents();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  if (n <= 0) return {};
  size_t start = s.size();
  for (int i = 0; i < n; i++) {
    // Steps back one newline per line wanted: for "a\nb\nc" and n = 2, start goes 5, 3, 1, and the
    // text after 1 is "b\nc". The test for 0 keeps start - 1 from wrapping around; with fewer than
    // n lines the whole text is returned.
    size_t nl = start == 0 ? std::string::npos : s.rfind('\n', start - 1);
    if (nl == std::string::npos) return s;
    start = nl;
  }
  return s.substr(start + 1);
}

std::string RecentLog::Contents() const {
  std::lock_guard lock(mu_);
  // A copy made under the lock, so Tail can search it while other threads go on writing.
  return buf_.substr(start_);
}

size_t RecentLog::Size() const {
  std::lock_guard lock(mu_);
  return buf_.size() - start_;
}

LogOutput TeeOutput(LogOutput primary, RecentLog& recent) {
  return [primary = std::move(primary), r = &recent](std::string_view line) -> Error {
    // Emit ignores this error, so a line that primary failed to write is missing from recent with
    // no notice.
    if (Error err = primary(line)) return err;
    r->Write(line);
    return {};
  };
}

}  // namespace tovanel::base
