#pragma once
// A show's cue log and its report. While a show runs, its runner appends a
// line for every GO and for each time point of the plan as it is reached;
// the report says when each line came, how late or early it was against the
// plan, and how long it lasted until the next.
//
//   log = cues::Append(std::move(log), {.At = now, .ID = "c3", .Name = "Welcome", .Kind = "anchor",
//                                       .How = "go", .Planned = "9:05"});
//   cues::Report r = cues::MakeReport(log, "2026-03-08", base::Zone::Local());
//   r.Rows[0].LateSec   // 12: twelve seconds after 9:05 that day
//
// A planned time is read on the show's date in the zone given (the
// computer's local zone when none is).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::cues {

// The most lines a show's log keeps: the newest.
inline constexpr size_t kMostLogEntries = 500;

// One line of a show's log.
struct LogEntry {
  base::Time At{};                   // when it happened
  std::string ID{};                  // what ran
  std::string Name{};                // its name as the crew sees it
  std::string Kind{};                // "anchor" for a time point of the plan
  std::string How{};                 // "go", "jump", "back" ...
  std::string Section{};             // the part of the plan
  std::string Planned{};             // the plan's time of day, "HH:MM"
  int64_t Entry = 0;                 // the journal entry of the console change it made
  std::string Who{};                 // who pressed it
  std::vector<int64_t> TookBack{};   // journal entries this line took back
  bool operator==(const LogEntry&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("at", &LogEntry::At, "when the line happened"),
        base::Field("id", &LogEntry::ID, "the id of what ran"),
        base::Field("name", &LogEntry::Name, "its name as the crew sees it"),
        base::Field("kind", &LogEntry::Kind, "the kind of line; anchor for a time point of the plan"),
        base::Field("how", &LogEntry::How, "how the show got there: go, jump, back"),
        base::Field("section", &LogEntry::Section, base::kOmitEmpty, "the part of the plan"),
        base::Field("planned", &LogEntry::Planned, base::kOmitEmpty, "the planned time of day, HH:MM"),
        base::Field("entry", &LogEntry::Entry, base::kOmitEmpty, "the journal entry of the console change"),
        base::Field("who", &LogEntry::Who, base::kOmitEmpty, "who pressed it"),
        base::Field("took_back", &LogEntry::TookBack, base::kOmitEmpty, "journal entries this line took back"));
  }
};

// One row of the report: the line, its planned time placed on the show's
// date, and the seconds late (negative when early) and until the next line.
struct Row : LogEntry {
  std::optional<base::Time> PlannedAt{};
  std::optional<int64_t> LateSec{};    // present whenever PlannedAt is, 0 included
  std::optional<int64_t> LastedSec{};  // absent on the last row
  bool operator==(const Row&) const = default;

  static constexpr auto Fields() {
    return std::tuple_cat(
        LogEntry::Fields(),
        base::Fields(base::Field("planned_at", &Row::PlannedAt, base::kOmitEmpty, "the planned time as an instant"),
                     base::Field("late_s", &Row::LateSec, base::kOmitEmpty, "seconds after the planned time"),
                     base::Field("lasted_s", &Row::LastedSec, base::kOmitEmpty, "seconds until the next line")));
  }
};

struct Report {
  std::vector<Row> Rows{};
  std::optional<base::Time> Started{};
  std::optional<base::Time> Ended{};
  int64_t Anchors = 0;  // rows whose planned time was placed: OnTime + Late + Early
  int64_t OnTime = 0;   // within 60 seconds either way
  int64_t Late = 0;     // more than 60 seconds after
  int64_t Early = 0;    // more than 60 seconds before
  bool operator==(const Report&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("rows", &Report::Rows, "one row per line, in the log's order"),
                        base::Field("started", &Report::Started, base::kOmitEmpty, "the first line's time"),
                        base::Field("ended", &Report::Ended, base::kOmitEmpty, "the last line's time"),
                        base::Field("anchors", &Report::Anchors, "rows placed against the plan"),
                        base::Field("on_time", &Report::OnTime, "of those, within 60 seconds either way"),
                        base::Field("late", &Report::Late, "more than 60 seconds late"),
                        base::Field("early", &Report::Early, "more than 60 seconds early"));
  }
};

// The log with the entry added at the end, keeping the newest kMostLogEntries.
std::vector<LogEntry> Append(std::vector<LogEntry> log, LogEntry entry);

// The report of the log. date is "YYYY-MM-DD" (empty: no planned times are
// placed); zone absent means the computer's local zone. The rows keep the
// log's order, so times that go backwards give a negative LastedSec.
Report MakeReport(const std::vector<LogEntry>& log, std::string_view date, std::optional<base::Zone> zone = {});

void to_json(base::Json& j, const LogEntry& v);
void from_json(const base::Json& j, LogEntry& v);
void to_json(base::Json& j, const Row& v);
void from_json(const base::Json& j, Row& v);
void to_json(base::Json& j, const Report& v);
void from_json(const base::Json& j, Report& v);

}  // namespace tovanel::cues
