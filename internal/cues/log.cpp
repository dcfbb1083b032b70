/*
 * Bounds a show's log and turns it into a report. Append takes the log by value and returns it, so
 * a caller moves it in and assigns the result back. MakeReport leaves its log untouched: it copies
 * each line into a row, places the planned time on the date and compares the two. Both the
 * lateness and the time to the next line go through roundedSeconds, and the counts rest on the
 * rounded figure.
 */
#include "internal/cues/log.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"

namespace tovanel::cues {
namespace {

constexpr int64_t kOnTimeSeconds = 60;

// Whole seconds of d, halves away from zero.
int64_t roundedSeconds(base::Duration d) {
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t ns = d.count();
  int64_t s = ns / kSecond, rest = ns % kSecond;
  // The remainder has the sign of ns, so at most one of these tests holds: -60.5 s splits into -60
  // and -500,000,000 and becomes -61.
  if (rest >= kSecond / 2) ++s;
  if (rest <= -kSecond / 2) --s;
  return s;
}

}  // namespace

std::vector<LogEntry> Append(std::vector<LogEntry> log, LogEntry entry) {
  log.push_back(std::move(entry));
  if (log.size() > kMostLogEntries) log.erase(log.begin(), log.end() - kMostLogEntries);
  return log;
}

Report MakeReport(const std::vector<LogEntry>& log, std::string_view date, std::optional<base::Zone> zone) {
  const base::Zone in = zone.value_or(base::Zone::Local());
  Report out;
  out.Rows.reserve(log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    Row row;
    static_cast<LogEntry&>(row) = log[i];
    if (!row.Planned.empty() && !date.empty()) {
      // Two-digit month, day and minutes, an hour of one or two digits from
      // 0 to 23, nothing after.
      auto planned = base::ParseInZone("2006-01-02 15:04", std::string(date) + " " + row.Planned, in);
      // A planned time that does not parse leaves the row in place, uncounted and without
      // PlannedAt or LateSec.
      if (planned) {
        row.PlannedAt = *planned;
        row.LateSec = roundedSeconds(row.At.Sub(*planned));
        ++out.Anchors;
        if (*row.LateSec > kOnTimeSeconds) {
          ++out.Late;
        } else if (*row.LateSec < -kOnTimeSeconds) {
          ++out.Early;
        } else {
          ++out.OnTime;
        }
      }
    }
    if (i + 1 < log.size()) row.LastedSec = roundedSeconds(log[i + 1].At.Sub(row.At));
    out.Rows.push_back(std::move(row));
  }
  if (!log.empty()) {
    out.Started = log.front().At;
    out.Ended = log.back().At;
  }
  return out;
}

void to_json(base::Json& j, const LogEntry& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, LogEntry& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Row& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Row& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Report& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Report& v) { base::FromJSON(j, v); }

}  // namespace tovanel::cues
