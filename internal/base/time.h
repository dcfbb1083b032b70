#pragma once
// Instants of time with the zone offset they are shown in.
//
// A Time is an instant (seconds since 0001-01-01T00:00:00Z plus nanoseconds)
// and the offset east of UTC it is shown with. The default Time is the zero
// instant, 0001-01-01T00:00:00Z, which stands for "never set" in stored
// records and prints like any other time. A Time taken in the system's local
// zone (Local, Zone::Local) keeps following that zone across Add, so daylight
// saving changes give the right offset.
//
// Formatting follows reference layouts built from the instant
// "Mon Jan 2 15:04:05 MST 2006" (the layout language most of the system's
// texts were written in); names of months and weekdays come from English
// tables, never from the locale:
//
//   t.FormatRFC3339Nano()                 2026-01-31T19:15:02.0415Z
//   t.Local().FormatRFC3339Milli()        2026-01-31T20:15:02.041+01:00
//   t.Format("Jan 2, 2006 3:04 PM")       Jan 31, 2026 8:15 PM
//   t.Format("20060102-150405.000")       20260131-201502.041
//
// Layout elements: Jan January Mon Monday 1 01 2 02 _2 002 __2 15 3 03 4 04
// 5 05 2006 06 PM pm MST -0700 -07:00 -07 -070000 -07:00:00 Z0700 Z07:00 Z07
// Z070000 Z07:00:00, and fractional seconds ".000" (exactly that many digits)
// or ".999" (trailing zeros dropped, no dot when zero), also with ','.
// Anything else is literal text. MST prints "UTC" at offset zero and the
// offset as "+0100" otherwise.

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace tovanel::base {

// Where a time is shown: the system's local zone (offsets from the system's
// zone rules for each instant) or a fixed offset east of UTC.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone UTC() { return Zone(); }
  static Zone Fixed(int offset_seconds) { return Zone(false, offset_seconds); }
  static Zone Local() { return Zone(true, 0); }

  bool IsLocal() const { return local_; }
  // The offset east of UTC, in seconds, in force at this Unix second.
  int OffsetAt(int64_t unix_seconds) const;

  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  Zone(bool local, int offset) : local_(local), offset_(offset) {}
  bool local_ = false;
  int offset_ = 0;
};

// The calendar fields of a time in its own offset.
struct CivilTime {
  int64_t year;
  int month;       // 1..12
  int day;         // 1..31
  int hour;        // 0..23
  int minute;      // 0..59
  int second;      // 0..59
  int nanosecond;  // 0..999999999
  int weekday;     // 0 = Sunday .. 6 = Saturday
  int yday;        // 1..366
};

class Time {
 public:
  // The zero instant, 0001-01-01T00:00:00Z.
  Time() = default;

  // The instant sec seconds and nsec nanoseconds after 1970-01-01T00:00:00Z,
  // shown in UTC (nsec may be outside [0, 1e9)).
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromUnixNano(int64_t ns);
  static Time FromSys(std::chrono::system_clock::time_point tp);

  // The instant that reads as this date and time of day in zone. Values out
  // of their usual range are carried over (month 13 is January of the next
  // year, day 0 the last day of the month before). A local time that a
  // daylight saving change skips or repeats takes one of the two offsets.
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second,
                   int64_t nanosecond, Zone zone = Zone::UTC());

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // Seconds, milliseconds and nanoseconds since 1970-01-01T00:00:00Z
  // (floor). UnixNano saturates outside the years 1678..2262.
  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixNano() const;
  std::chrono::system_clock::time_point ToSys() const;

  // t+d (saturating at the ends of the range) and t-u (saturating at the
  // ends of Duration, about ±292 years).
  Time Add(Duration d) const;
  Duration Sub(Time u) const;
  // The same clock time years, months and days later, carried over like Date.
  Time AddDate(int years, int months, int days) const;
  // Rounded down / to the nearest multiple of d since the zero instant
  // (unchanged when d <= 0). Truncate(std::chrono::seconds(1)) cuts to whole
  // seconds.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  // Comparisons look at the instant only: the same instant shown in two
  // offsets is equal.
  bool Before(Time u) const { return *this < u; }
  bool After(Time u) const { return *this > u; }
  bool Equal(Time u) const { return *this == u; }
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  // The same instant shown in UTC, in the system's local zone, at a fixed
  // offset (seconds east of UTC), or in a zone.
  Time UTC() const { return In(Zone::UTC()); }
  Time Local() const { return In(Zone::Local()); }
  Time In(int offset_seconds) const { return In(Zone::Fixed(offset_seconds)); }
  Time In(Zone zone) const;

  // The offset east of UTC in seconds, and the zone the time follows.
  int Offset() const { return offset_; }
  Zone GetZone() const { return local_ ? Zone::Local() : Zone::Fixed(offset_); }

  // Calendar fields in the time's own offset.
  CivilTime Civil() const;
  int64_t Year() const { return Civil().year; }
  int Month() const { return Civil().month; }
  int Day() const { return Civil().day; }
  int Hour() const { return Civil().hour; }
  int Minute() const { return Civil().minute; }
  int Second() const { return Civil().second; }
  int Nanosecond() const { return nsec_; }
  int Weekday() const { return Civil().weekday; }
  int YearDay() const { return Civil().yday; }

  // Text by a reference layout (see the top of this file).
  std::string Format(std::string_view layout) const;
  // 2026-01-31T20:15:02+01:00 (whole seconds).
  std::string FormatRFC3339() const;
  // 2026-01-31T20:15:02.0415+01:00: up to nine fraction digits, trailing
  // zeros dropped, no fraction when zero; "Z" for UTC.
  std::string FormatRFC3339Nano() const;
  // 2026-01-31T20:15:02.041+01:00: exactly three fraction digits.
  std::string FormatRFC3339Milli() const;

 private:
  int64_t sec_ = 0;   // seconds since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;  // 0..999999999
  int32_t offset_ = 0;
  bool local_ = false;
};

// For test output.
void PrintTo(const Time& t, std::ostream* os);

// The current time in the system's local zone. Timed components take the
// time from their Clock (clock.h) instead.
Time Now();

// Reference layouts.
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kRFC3339Milli = "2006-01-02T15:04:05.000Z07:00";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kTimeOnly = "15:04:05";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";

// Reads value by a reference layout. Fields the layout lacks take their
// first value (year 0, January, day 1, midnight). A value with an offset
// (Z07:00 and the like) gets that offset; otherwise the time is read in zone
// (UTC for Parse). Day-of-year elements are not read. A fraction of a second
// after the seconds is read even when the layout has none. Errors:
//   parsing time "x" as "2006-01-02": cannot parse "x" as "2006"
//   parsing time "2026-02-30": day out of range
//   parsing time "2026-01-01x": extra text: "x"
Result<Time> Parse(std::string_view layout, std::string_view value);
Result<Time> ParseInZone(std::string_view layout, std::string_view value, Zone zone);

// An RFC 3339 date and time, with or without a fraction of a second, with
// "Z" or a numeric offset: 2026-09-25T16:00:00-07:00, 2026-09-25T23:00:00.5Z.
Result<Time> ParseRFC3339(std::string_view value);

// A calendar date "YYYY-MM-DD" (a real one: 2026-02-29 fails), as midnight
// in zone.
Result<Time> ParseDate(std::string_view value, Zone zone = Zone::UTC());

// A time of day "HH:MM" on 24 hours (the hour may have one digit, as the
// layout "15:04" reads it).
struct TimeOfDay {
  int hour;
  int minute;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};
Result<TimeOfDay> ParseTimeOfDay(std::string_view value);

}  // namespace tovanel::base
