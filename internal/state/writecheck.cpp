// The read-back of writes the console did not echo.

#include "internal/state/writecheck.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/base/log.h"

namespace tovanel::state {

namespace {
constexpr base::Duration kDefaultWait = std::chrono::milliseconds(300);
}  // namespace

base::Duration WriteCheck::wait() const { return Wait > base::Duration::zero() ? Wait : kDefaultWait; }

void WriteCheck::Wrote(std::string_view path) {
  base::Clock& clk = base::ClockOr(clock);
  bool first = false;
  bool warn = false;
  {
    base::MutexLock lock(mu_);
    const base::MonoTime at = clk.Mono() + wait();
    // A path already waiting only gets a later time, so repeated writes take no extra place and
    // are still accepted when the list is full.
    if (auto it = due_.find(path); it != due_.end()) {
      it->second = at;
    } else if (due_.size() < kMaxUnechoed) {
      first = due_.empty();
      due_.emplace(std::string(path), at);
    } else {
      // Warns once when the list fills; Serve clears full_ as soon as there is room again.
      warn = !full_;
      full_ = true;
    }
  }
  if (first) cv_.NotifyAll();
  if (warn) {
    base::LoggerOr(Log).Warn("state: too many writes waiting for the console's echo; the next full read shows the rest",
                             {{"most", static_cast<int64_t>(kMaxUnechoed)}});
  }
}

base::Error WriteCheck::Serve(std::stop_token stop) {
  base::Clock& clk = base::ClockOr(clock);
  std::vector<std::string> looks;
  for (;;) {
    looks.clear();
    {
      base::MutexLock lock(mu_);
      // With nothing waiting this stays at max, so only a first write or a stop ends the wait.
      base::MonoTime next = base::MonoTime::max();
      for (const auto& [path, at] : due_) next = std::min(next, at);
      // Every new write is due after those waiting: only one into an
      // empty list brings the next look forward.
      const bool idle = due_.empty();
      clk.WaitUntil(lock, cv_, stop, next, [&]() NO_THREAD_SAFETY_ANALYSIS { return idle && !due_.empty(); });
      if (stop.stop_requested()) return {};
      const base::MonoTime now = clk.Mono();
      for (auto it = due_.begin(); it != due_.end();) {
        if (it->second <= now) {
          looks.push_back(it->first);
          // Taken out before the read, so a write made during the read gets an entry and a look of
          // its own.
          it = due_.erase(it);
        } else {
          ++it;
        }
      }
      if (due_.size() < kMaxUnechoed) full_ = false;
    }
    for (const std::string& path : looks) {
      const std::optional<uint64_t> write = Cache->Unanswered(path);
      if (!write) continue;  // echoed, read back or read in full meanwhile
      // Without a Read function this error stands, and the write ends like one that got no answer.
      base::Result<Reading> got = std::unexpected(base::NewError("no console to read"));
      if (Read) got = Read(stop, path);
      // A read cut off by the stop says nothing about the console, so the cache is left as it is.
      if (stop.stop_requested()) return {};
      if (!got) {
        base::LoggerOr(Log).Debug("state: a write the console didn't answer", {{"path", path}, {"error", got.error()}});
      }
      // The number taken before the read goes back with the result, tying it to that write; any
      // error is passed on as no value.
      Cache->ReadBack(path, *write, got ? std::optional<Reading>(std::move(*got)) : std::nullopt);
    }
  }
}

}  // namespace tovanel::state
