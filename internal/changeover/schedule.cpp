// The line-up on the clock.

#include "internal/changeover/schedule.h"

#include <re2/re2.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::changeover {

void to_json(base::Json& j, const Slot& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Where& v) { base::ToJSON(j, v); }

namespace {

// The pattern checks only the shape and ParseDate the calendar: "2026-9-29" fails the first,
// "2026-02-30" the second. day is written only on success.
bool scheduleDay(std::string_view date, base::Zone zone, base::CivilTime& day) {
  static const re2::RE2 form("^\\d{4}-\\d{2}-\\d{2}$");
  if (!re2::RE2::FullMatch(date, form)) return false;
  auto t = base::ParseDate(date, zone);
  if (!t) return false;
  day = t->Civil();
  return true;
}

// Takes one or two hour digits, so "9:05" gives 9 and 5; "24:00" and "nine" are refused.
bool scheduleTime(std::string_view start, int& hour, int& minute) {
  static const re2::RE2 form("^([01]?\\d|2[0-3]):([0-5]\\d)$");
  return re2::RE2::FullMatch(start, form, &hour, &minute);
}

int64_t wholeSeconds(base::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// That day's hour and minute in the zone.
base::Time nightTime(int64_t year, int month, int day, int hour, int minute, base::Zone zone) {
  if (!zone.IsLocal()) return base::Time::Date(year, month, day, hour, minute, 0, 0, zone);
  // The clock reading as if it were UTC, then the offsets in force a day
  // either side: a reading that holds under both is shown twice (the
  // earlier wins), one that holds under neither is skipped and is read
  // with the offset from before the change, which lands the gap later.
  const int64_t wall = base::Time::Date(year, month, day, hour, minute, 0, 0).Unix();
  // wall differs from the true instant by the zone's offset, which is less than a day, so these
  // two probes fall on either side of it.
  const int before = zone.OffsetAt(wall - 86400);
  const int after = zone.OffsetAt(wall + 86400);
  int64_t best = 0;
  bool found = false;
  for (int off : {before, after}) {
    const int64_t at = wall - off;
    // A candidate counts only if the offset used to compute it is the one in force at that
    // instant.
    if (zone.OffsetAt(at) != off) continue;
    if (!found || at < best) best = at;
    found = true;
  }
  // With clocks going from +01:00 to +02:00 at 02:00, a reading of 02:30 becomes 01:30 UTC, which
  // the zone shows as 03:30.
  if (!found) best = wall - before;
  return base::Time::FromUnix(best).In(zone);
}

}  // namespace

std::vector<Slot> Slots(const Lineup& lineup, base::Zone zone) {
  std::vector<Slot> out;
  base::CivilTime day{};
  if (!scheduleDay(lineup.Date, zone, day)) return out;
  std::optional<base::Time> last;
  for (size_t i = 0; i < lineup.Acts.size(); ++i) {
    const Act& a = lineup.Acts[i];
    int hour = 0, minute = 0;
    if (a.Start.empty() || !scheduleTime(a.Start, hour, minute)) continue;
    // Counts days on from the line-up's date, starting over for each act. Only a strictly earlier
    // start moves on: after 21:30, another 21:30 stays and 21:00 goes to the next day.
    int later = 0;
    base::Time start = nightTime(day.year, day.month, day.day, hour, minute, zone);
    while (last && start < *last) start = nightTime(day.year, day.month, day.day + ++later, hour, minute, zone);
    Slot s{.Act = a, .Index = static_cast<int>(i), .Start = start};
    s.End = start.Add(std::chrono::minutes(a.Minutes > 0 ? a.Minutes : 45));
    s.ChangeoverStart = start.Add(-std::chrono::minutes(a.ChangeoverMinutes()));
    last = start;
    out.push_back(std::move(s));
  }
  return out;
}

Where Locate(const std::vector<Slot>& slots, const base::Time& now, std::string_view current,
             std::string_view running) {
  Where w;
  if (slots.empty()) {
    w.Phase = "unscheduled";
    return w;
  }
  w.Phase = "after";
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    // The end is exclusive, so a set starting the moment another ends is the one found.
    if (now >= s.Start && now < s.End) {
      w.Phase = "set";
      w.Now = s;
      w.EndsIn = wholeSeconds(s.End.Sub(now));
      if (i + 1 < slots.size()) w.Next = slots[i + 1];
      break;
    }
    if (now < s.Start) {
      w.Next = s;
      // Between sets the phase is "changeover" even before ChangeoverStart; Due below still waits
      // for that time. Only the first slot can give "before".
      w.Phase = i > 0 || now >= s.ChangeoverStart ? "changeover" : "before";
      break;
    }
  }
  if (w.Next) w.StartsIn = wholeSeconds(w.Next->Start.Sub(now));
  auto pending = [&](const Slot& s) { return s.Act.ID != current && s.Act.ID != running; };
  // A set that should be playing comes first; the next act is considered only when this one is set
  // up or coming on.
  if (w.Now && pending(*w.Now)) {
    w.Due = true;
    w.Late = true;
    w.Target = w.Now;
  } else if (w.Next && pending(*w.Next) && now >= w.Next->ChangeoverStart) {
    w.Due = true;
    w.Target = w.Next;
  }
  return w;
}

}  // namespace tovanel::changeover
