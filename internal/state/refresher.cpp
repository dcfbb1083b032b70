// The state refresher.

#include "internal/state/refresher.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/base/log.h"

namespace tovanel::state {

namespace {
using namespace std::chrono_literals;
constexpr base::Duration kDefaultRetry = 30s;

void logRead(base::Logger& log, const ReadReport& report, const base::Error& err) {
  int64_t errors = static_cast<int64_t>(report.Errors.size());
  std::chrono::milliseconds took = std::chrono::round<std::chrono::milliseconds>(report.Duration);
  // A read the console answered nothing of is no read of it: said so, with
  // why, where "complete" would hide that the copy is as it was.
  if (report.Values == 0) {
    std::string why = err                      ? err.Message()
                      : !report.Errors.empty() ? report.Errors.front()
                                               : "the console has no values";
    log.Warn("state: read ended with nothing read",
             {{"why", why}, {"requests", report.Requests}, {"errors", errors}, {"duration", took}});
    return;
  }
  log.Info("state: read complete",
           {{"values", report.Values}, {"requests", report.Requests}, {"errors", errors}, {"duration", took}});
  if (errors > 0) {
    log.Warn("state: some paths couldn't be read", {{"count", errors}, {"first", report.Errors.front()}});
  }
}
}  // namespace

base::Error Refresher::Serve(std::stop_token stop) {
  if (Retry <= base::Duration::zero()) Retry = kDefaultRetry;
  base::Clock& clk = base::ClockOr(clock);
  for (;;) {
    base::Duration wait = Every;
    bool ok = read(stop);
    if (!ok && (Every <= base::Duration::zero() || Retry < Every)) wait = Retry;
    if (stop.stop_requested()) return {};

    base::MonoTime deadline = base::MonoTime::max();
    if (wait > base::Duration::zero()) {
      base::Time next = clk.Now().Add(wait);
      deadline = clk.Mono() + wait;
      Cache->updateStats([&](state::Stats& s) { s.NextRead = next; });
    } else {
      Cache->updateStats([](state::Stats& s) { s.NextRead = base::Time(); });
    }
    base::MutexLock lock(mu_);
    bool triggered = clk.WaitUntil(lock, cv_, stop, deadline, [this]() NO_THREAD_SAFETY_ANALYSIS { return trigger_; });
    if (stop.stop_requested()) return {};
    if (triggered) trigger_ = false;
  }
}

bool Refresher::Refresh() {
  if (Cache->Stats().Reading) return false;
  {
    base::MutexLock lock(mu_);
    if (trigger_) return false;
    trigger_ = true;
  }
  cv_.NotifyAll();
  return true;
}

void Refresher::ConsoleAway() {
  base::LoggerOr(Log).Info("state: console gone, nothing of its copy is confirmed until it is read again");
  Cache->Away();
}

void Refresher::AfterOutage() {
  base::Logger& log = base::LoggerOr(Log);
  // The monitor's probe and the meter link may each tell the same return:
  // the read asked for it, not yet begun or running with the console not
  // seen gone since, is its one read; a second would only keep the pages
  // on the copy twice as long. A read begun before the console was seen
  // gone may hold values from before a restart, and counts for nothing.
  bool asked = false;
  bool running = false;
  {
    base::MutexLock lock(mu_);
    asked = asked_;
    running = returning_;
  }
  if (!asked && running && !Cache->readCurrent()) running = false;
  if (!asked && !running) {
    base::MutexLock lock(mu_);
    asked = std::exchange(asked_, true);  // told by another meanwhile
  }
  if (asked || running) {
    log.Debug("state: console back, already reading it again");
    return;
  }
  log.Info("state: console back, reading it again");
  // Before the read is asked for: one begun earlier would count for nothing.
  Cache->Unconfirm();
  // Said before the read is started: told after, a quick read's end could
  // come first and leave the words standing over a console read whole.
  if (Told) Told(kReadingAgain);
  {
    base::MutexLock lock(mu_);
    trigger_ = true;
    again_ = true;
  }
  cv_.NotifyAll();
}

bool Refresher::read(std::stop_token stop) {
  base::Clock& clk = base::ClockOr(clock);
  base::Logger& log = base::LoggerOr(Log);
  // Begun before a return told meanwhile is looked at, so that return
  // finds this read either due or running.
  Cache->readStarted();
  bool again = false;
  {
    base::MutexLock lock(mu_);
    again = std::exchange(again_, false);
    returning_ = again;
    asked_ = false;
  }
  Cache->updateStats([](state::Stats& s) {
    s.Reading = true;
    s.NextRead = base::Time();
  });
  log.Info("state: reading the console");

  int stored = 0;
  Reader->Progress = [&](int requests) { Cache->readProgress(stored, requests); };
  auto [report, err] = Reader->Read(stop, "/", [&](const std::string& path, const Any& v, const std::string& display) {
    Cache->Set(path, v, display, std::string(kSourceDump));
    ++stored;
  });
  Reader->Progress = nullptr;

  Cache->readDone(report.Values, report.Requests, !err);
  if (!err && report.Values > 0 && report.Errors.empty()) Cache->readClean();
  std::string lastError;
  if (err) {
    lastError = err.Message();
  } else if (!report.Errors.empty()) {
    lastError = report.Errors.front();
    if (report.Errors.size() > 1) lastError += fmt::format(" (and {} more)", report.Errors.size() - 1);
  }
  base::Time ended = clk.Now();
  Cache->updateStats([&](state::Stats& s) {
    s.Reading = false;
    s.LastRead = ended;
    s.ReadDuration = std::chrono::duration<double>(report.Duration).count();
    s.ReadValues = report.Values;
    s.ReadRequests = report.Requests;
    s.ReadErrors = static_cast<int>(report.Errors.size());
    s.LastError = lastError;
  });
  // Whole only when the copy took it: the console seen gone meanwhile may
  // have restarted under it.
  const bool whole = report.Values > 0 && report.Errors.empty() && Cache->readCurrent();
  {
    base::MutexLock lock(mu_);
    returning_ = false;
    if (again && !whole) again_ = true;
  }
  if (err && stop.stop_requested()) return true;

  logRead(log, report, err);
  if (again && whole && Told) Told("");
  return whole;
}

}  // namespace tovanel::state
