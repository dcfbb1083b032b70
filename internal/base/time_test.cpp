/*
 * Checks Time's arithmetic, calendar, formatting and parsing against literal expected values. The
 * larger tests walk a table of cases and name the failing input in most messages; the smaller ones
 * build a few instants and compare them directly. Because equality of Times ignores the offset,
 * results are mostly compared as formatted text, which shows instant and offset together, so a
 * fault in the formatter can surface in arithmetic and parsing tests too. Only the daylight saving
 * test depends on the system's local zone; the others stay in UTC or at fixed offsets and give the
 * same results on any machine.
 */
#include "internal/base/time.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/testkit/zone.h"

namespace tovanel::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using testkit::ScopedTZ;

// A POSIX zone rule, where the sign counts west of UTC, so CET-1 is one hour east. Summer time
// runs from the last Sunday of March at 02:00 (the default hour) to the last Sunday of October at
// 03:00.
constexpr const char* kBerlinRules = "CET-1CEST,M3.5.0,M10.5.0/3";

// Pins the default Time to year 1 rather than 1970. The two epochs lie 719162 days apart, and
// 719162 * 86400 gives the 62135596800 seconds used below.
TEST(Time, ZeroInstant) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.FormatRFC3339Milli(), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(zero.UnixMilli(), -62135596800000);
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  // A record that went through Unix seconds still counts as never set, since the conversion lands
  // on exactly sec_ 0 and nsec_ 0.
  EXPECT_TRUE(Time::FromUnix(-62135596800).IsZero());
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
  // Shown at an offset it is still the zero instant.
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_EQ(zero.In(3600).FormatRFC3339(), "0001-01-01T01:00:00+01:00");
}

TEST(Time, FormatRFC3339Forms) {
  struct Case {
    Time t;
    std::string nano, milli, whole;
  };
  // Fractions are cut, never rounded: 41500000 ns prints .0415 in full but .041 in milliseconds,
  // and 999999999 ns leaves the second at 20. An instant before 1970 keeps a positive fraction, so
  // -1 ms is second -1 plus 999 ms and prints 23:59:59.999.
  const Case cases[] = {
      {Time::FromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
      {Time::FromUnix(1769886902, 41500000).In(3600), "2026-01-31T20:15:02.0415+01:00",
       "2026-01-31T20:15:02.041+01:00", "2026-01-31T20:15:02+01:00"},
      {Time::FromUnix(1700000000, 120000000), "2023-11-14T22:13:20.12Z", "2023-11-14T22:13:20.120Z",
       "2023-11-14T22:13:20Z"},
      {Time::FromUnix(1700000000, 1), "2023-11-14T22:13:20.000000001Z", "2023-11-14T22:13:20.000Z",
       "2023-11-14T22:13:20Z"},
      {Time::FromUnix(1700000000, 999999999), "2023-11-14T22:13:20.999999999Z", "2023-11-14T22:13:20.999Z",
       "2023-11-14T22:13:20Z"},
      // Negative offsets, also with minutes.
      {Time::FromUnix(1790377200).In(-7 * 3600), "2026-09-25T16:00:00-07:00", "2026-09-25T16:00:00.000-07:00",
       "2026-09-25T16:00:00-07:00"},
      {Time::FromUnix(0).In(-(9 * 3600 + 30 * 60)), "1969-12-31T14:30:00-09:30", "1969-12-31T14:30:00.000-09:30",
       "1969-12-31T14:30:00-09:30"},
      {Time::FromUnix(0).In(5 * 3600 + 45 * 60), "1970-01-01T05:45:00+05:45", "1970-01-01T05:45:00.000+05:45",
       "1970-01-01T05:45:00+05:45"},
      // Before 1970, with a fraction.
      {Time::FromUnixMilli(-1), "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
      {Time::Date(9999, 12, 31, 23, 59, 59, 0), "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000Z",
       "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.FormatRFC3339Nano(), c.nano);
    EXPECT_EQ(c.t.FormatRFC3339Milli(), c.milli);
    EXPECT_EQ(c.t.FormatRFC3339(), c.whole);
  }
}

// The four instants cover the afternoon, the early morning and both hours that print as 12 on a
// 12-hour clock: 00:05 is 12:05 AM and 12:00 is 12:00 PM.
TEST(Time, FormatLayouts) {
  const Time evening = Time::Date(2025, 3, 3, 19, 5, 7, 41'000'000, Zone::Fixed(3600));
  const Time early = Time::Date(2026, 12, 16, 3, 45, 0, 0, Zone::Fixed(-4 * 3600));
  const Time midnight = Time::Date(2026, 10, 17, 0, 5, 0, 0);
  const Time noon = Time::Date(2026, 1, 2, 12, 0, 0, 120'000'000);
  struct Case {
    Time t;
    std::string layout, want;
  };
  // With 41 ms after second 7, ".9" keeps one digit, a zero, and so drops the dot as well (07),
  // while ".99" and ".00" both give 07.04. March 3 is day 31 + 28 + 3 = 62, padded as 062 or with
  // a blank. "_2006" must be read as an underscore and a year, not as "_2" followed by 006. At
  // offset zero only the Z forms print Z; "-07:00" still prints +00:00.
  const Case cases[] = {
      {evening, "Jan 2, 2006 3:04 PM", "Mar 3, 2025 7:05 PM"},
      {evening, "Jan 2, 2006, 3:04 PM", "Mar 3, 2025, 7:05 PM"},
      {evening, "20060102-150405.000", "20250303-190507.041"},
      {evening, "Monday, January 2, 2006", "Monday, March 3, 2025"},
      {evening, "Mon Jan _2 15:04:05 MST 2006", "Mon Mar  3 19:05:07 +0100 2025"},
      {evening, "01/02/06 03:04:05pm", "03/03/25 07:05:07pm"},
      {evening, "-0700 -07:00 -07 Z0700 Z07:00 Z07", "+0100 +01:00 +01 +0100 +01:00 +01"},
      {evening, "-070000 -07:00:00 Z070000 Z07:00:00", "+010000 +01:00:00 +010000 +01:00:00"},
      {evening, "2006-01-02T15:04:05.999999999", "2025-03-03T19:05:07.041"},
      {evening, "15:04:05,000000", "19:05:07,041000"},
      {evening, "05.9 05.99 05.00", "07 07.04 07.04"},
      {evening, "002 __2 _2006", "062  62 _2025"},
      {early, "2006-01-02-1504", "2026-12-16-0345"},
      {early, "3:04 PM, Z07:00 MST", "3:45 AM, -04:00 -0400"},
      {midnight, "3:04 PM", "12:05 AM"},
      {midnight, "Monday, January 2, 2006", "Saturday, October 17, 2026"},
      {midnight, "2 Jan 2006 MST Z07:00 -07:00", "17 Oct 2026 UTC Z +00:00"},
      {noon, "3:04 PM .999", "12:00 PM .12"},
      {noon, "Janet Monty", "Janet Monty"},  // names followed by lower case are text
      {noon, "", ""},
      {noon, "year 2006, day 2.", "year 2026, day 2."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.Format(c.layout), c.want) << c.layout;
}

TEST(Time, CalendarAndLeapYears) {
  struct Case {
    int64_t year;
    bool leap;
  };
  // Covers the century rule from both sides: 1900 and 2100 divide by 100 but not by 400 and are
  // common years, while 1600 and 2000 are leap years.
  const Case years[] = {{2024, true}, {2023, false}, {2000, true}, {1900, false}, {2100, false}, {1600, true}};
  for (const auto& c : years) {
    Time feb28 = Time::Date(c.year, 2, 28, 12, 0, 0, 0);
    // The day after February 28 stays in month 2 only when there is a 29th.
    EXPECT_EQ(feb28.AddDate(0, 0, 1).Month(), c.leap ? 2 : 3) << c.year;
    EXPECT_EQ(Time::Date(c.year, 12, 31, 0, 0, 0, 0).YearDay(), c.leap ? 366 : 365) << c.year;
    // Parsing must refuse a missing February 29, whereas Date would carry it over to March 1.
    auto parsed = ParseDate(fmt::format("{:04}-02-29", c.year));
    EXPECT_EQ(parsed.has_value(), c.leap) << c.year;
  }
  // Values out of range carry over.
  EXPECT_EQ(Time::Date(2025, 13, 1, 0, 0, 0, 0).Format(kDateOnly), "2026-01-01");
  EXPECT_EQ(Time::Date(2025, 3, 0, 0, 0, 0, 0).Format(kDateOnly), "2025-02-28");
  // One second below midnight borrows through minute, hour, day, month and year.
  EXPECT_EQ(Time::Date(2025, 1, 1, 0, 0, -1, 0).FormatRFC3339(), "2024-12-31T23:59:59Z");
  // AddDate changes the fields first and carries afterwards: February 29, 2025 does not exist and
  // becomes March 1. In the same way January 31 plus a month is February 31, three days past the
  // 28th, hence March 3.
  EXPECT_EQ(Time::Date(2024, 2, 29, 8, 0, 0, 0).AddDate(1, 0, 0).Format(kDateOnly), "2025-03-01");
  EXPECT_EQ(Time::Date(2025, 1, 31, 8, 0, 0, 0).AddDate(0, 1, 0).Format(kDateOnly), "2025-03-03");
  // The offset decides the calendar day.
  Time t = Time::Date(2026, 3, 1, 23, 30, 0, 0, Zone::Fixed(-3600));
  // 23:30 at one hour west of UTC is 00:30 UTC on the next day, so the day and the weekday depend
  // on the offset.
  EXPECT_EQ(t.Day(), 1);
  EXPECT_EQ(t.UTC().Day(), 2);
  EXPECT_EQ(t.UTC().Hour(), 0);
  EXPECT_EQ(t.Weekday(), 0);  // a Sunday
}

TEST(Time, Arithmetic) {
  Time t = Time::FromUnix(1000, 500'000'000);
  // 1000.5 s plus 0.6 s carries into second 1001, and minus 0.6 s borrows down to 999.9, which
  // keeps nsec_ within 0..999999999.
  EXPECT_EQ(t.Add(milliseconds(600)).FormatRFC3339Nano(), "1970-01-01T00:16:41.1Z");
  EXPECT_EQ(t.Add(-milliseconds(600)).FormatRFC3339Nano(), "1970-01-01T00:16:39.9Z");
  EXPECT_EQ(t.Add(seconds(5)).Sub(t), seconds(5));
  EXPECT_EQ(t.Sub(t.Add(nanoseconds(1))), nanoseconds(-1));
  // The gap of about 1969 years does not fit a Duration of 64-bit nanoseconds, so Sub stops at the
  // end matching its sign instead of wrapping round.
  EXPECT_EQ(Time().Sub(Time::FromUnix(0)), Duration::min());  // beyond ±292 years
  EXPECT_EQ(Time::FromUnix(0).Sub(Time()), Duration::max());
  EXPECT_TRUE(t.Before(t.Add(nanoseconds(1))));
  EXPECT_TRUE(t.Add(nanoseconds(1)).After(t));
  EXPECT_EQ(t, t.In(-3600));  // the instant decides equality
  // The offset needs its own check, because the equality above would hold even if In had lost it.
  EXPECT_EQ(t.In(-3600).Offset(), -3600);
  EXPECT_EQ(t.UnixMilli(), 1000500);
  EXPECT_EQ(t.UnixNano(), 1000500000000);
  EXPECT_EQ(Time::FromUnixNano(-1).UnixNano(), -1);
  // One nanosecond before 1970 belongs to second -1; division that cuts toward zero would give 0.
  EXPECT_EQ(Time::FromUnixNano(-1).Unix(), -1);
  EXPECT_EQ(Time().UnixNano(), std::numeric_limits<int64_t>::min());  // not representable
  EXPECT_EQ(Time::FromSys(t.ToSys()), t);

  Time odd = Time::Date(2026, 5, 1, 10, 20, 30, 987'654'321);
  EXPECT_EQ(odd.Truncate(seconds(1)).FormatRFC3339Nano(), "2026-05-01T10:20:30Z");
  // The fraction .987654321 is past the half, so Round goes up to 31 where Truncate stays at 30.
  EXPECT_EQ(odd.Round(seconds(1)).FormatRFC3339Nano(), "2026-05-01T10:20:31Z");
  EXPECT_EQ(odd.Truncate(minutes(15)).FormatRFC3339Nano(), "2026-05-01T10:15:00Z");
  EXPECT_EQ(odd.Round(milliseconds(1)).FormatRFC3339Nano(), "2026-05-01T10:20:30.988Z");
  EXPECT_EQ(odd.Truncate(Duration(0)), odd);
  // Truncate goes toward the past, not toward 1970: -1.5 s becomes -2 s. Multiples are counted
  // from year 1, so 1970 is no turning point.
  EXPECT_EQ(Time::FromUnixMilli(-1500).Truncate(seconds(1)).UnixMilli(), -2000);
}

TEST(Time, LocalZoneFollowsDaylightSaving) {
  // The offsets expected in this test hold only under these rules, so tz has to be set up before
  // the first local conversion and live to the end of the body.
  ScopedTZ tz(kBerlinRules);
  // 2026-03-29 02:00 CET jumps to 03:00 CEST.
  Time before = Time::Date(2026, 3, 29, 1, 30, 0, 0, Zone::Local());
  EXPECT_EQ(before.FormatRFC3339(), "2026-03-29T01:30:00+01:00");
  // Add moves the instant and then looks the offset up again: 00:30 UTC plus an hour is 01:30 UTC,
  // past the change at 01:00 UTC, so the clock reads 03:30 and not 02:30.
  EXPECT_EQ(before.Add(hours(1)).FormatRFC3339(), "2026-03-29T03:30:00+02:00");
  EXPECT_EQ(before.UTC().FormatRFC3339(), "2026-03-29T00:30:00Z");
  EXPECT_EQ(Time::FromUnix(1769886902).Local().FormatRFC3339(), "2026-01-31T20:15:02+01:00");
  // This instant falls in early July 2026, when summer time applies.
  EXPECT_EQ(Time::FromUnix(1783000000).Local().Offset(), 7200);
  // A fixed offset stays fixed.
  EXPECT_EQ(before.In(3600).Add(hours(1)).FormatRFC3339(), "2026-03-29T02:30:00+01:00");
  // A date read in the local zone is midnight there.
  auto d = ParseDate("2026-07-01", Zone::Local());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FormatRFC3339(), "2026-07-01T00:00:00+02:00");
  auto m = ParseInZone("2006-01-02 15:04", "2026-12-24 18:00", Zone::Local());
  ASSERT_TRUE(m);
  // The offset comes from the date that was read, +01:00 in December against +02:00 for the July
  // date above, not from the offset in force when the test runs.
  EXPECT_EQ(m->FormatRFC3339(), "2026-12-24T18:00:00+01:00");
  // GetZone returns plain Zone::Local() for a local time, without its current offset, so this
  // comparison holds in summer and winter alike.
  EXPECT_EQ(Now().GetZone(), Zone::Local());
}

TEST(TimeParse, Accepts) {
  struct Case {
    std::string layout, value, want;  // want as RFC 3339 with nanoseconds
  };
  // Parsing is looser than formatting: a fraction is taken where the layout has none, digits after
  // the ninth are dropped, month names ignore case, "15" accepts a one-digit hour and two blanks
  // in a layout match one. The two-digit year 69 means 1969. Layouts without a date give January 1
  // of year 0, which prints as 0000.
  const Case cases[] = {
      {std::string(kRFC3339), "2026-09-25T16:00:00-07:00", "2026-09-25T16:00:00-07:00"},
      {std::string(kRFC3339), "2026-09-25T16:00:00.5Z", "2026-09-25T16:00:00.5Z"},
      {std::string(kRFC3339), "2026-09-25T16:00:00.123456789+05:30", "2026-09-25T16:00:00.123456789+05:30"},
      {std::string(kRFC3339), "2026-09-25T16:00:00.1234567891Z", "2026-09-25T16:00:00.123456789Z"},
      {std::string(kRFC3339Nano), "2026-09-25T16:00:00Z", "2026-09-25T16:00:00Z"},
      {std::string(kRFC3339Milli), "2026-09-25T16:00:00.040+01:00", "2026-09-25T16:00:00.04+01:00"},
      {"2006-01-02", "2024-02-29", "2024-02-29T00:00:00Z"},
      {"2006-01-02 15:04", "2026-10-17 18:45", "2026-10-17T18:45:00Z"},
      {"15:04", "9:05", "0000-01-01T09:05:00Z"},
      {"3:04 PM", "12:05 AM", "0000-01-01T00:05:00Z"},
      {"3:04 PM", "12:00 PM", "0000-01-01T12:00:00Z"},
      {"Jan 2, 2006 3:04 PM", "mar 3, 2025 7:05 PM", "2025-03-03T19:05:00Z"},
      {"Monday, January 2, 2006", "Saturday, October 17, 2026", "2026-10-17T00:00:00Z"},
      {"02/01/06", "31/12/69", "1969-12-31T00:00:00Z"},
      {"2006-01-02 MST", "2026-01-02 UTC", "2026-01-02T00:00:00Z"},
      {"2006-01-02  15:04", "2026-01-02 15:04", "2026-01-02T15:04:00Z"},  // blanks match blanks
      {"20060102-150405.000", "20250303-190507.041", "2025-03-03T19:05:07.041Z"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    // The streamed error() is evaluated only when the assertion fails, so it is not called on a
    // result that holds a value.
    ASSERT_TRUE(t) << c.value << ": " << t.error().Message();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.want) << c.value;
  }
}

TEST(TimeParse, Refuses) {
  struct Case {
    std::string layout, value, want;
  };
  // A mismatch quotes the rest of the value from where reading stopped and the layout element
  // expected there: in "7pm" the hour takes the 7, then "pm" meets ":". Range errors leave the
  // layout out. They cover a 60th second, day 0 and days the month lacks, such as April 31.
  const Case cases[] = {
      {std::string(kRFC3339), "2026-09-25 16:00:00Z",
       R"(parsing time "2026-09-25 16:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 16:00:00Z" as "T")"},
      {std::string(kRFC3339), "2026-09-25T16:00:00",
       R"(parsing time "2026-09-25T16:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {std::string(kRFC3339), "2026-09-25T16:00:00+0700",
       R"(parsing time "2026-09-25T16:00:00+0700" as "2006-01-02T15:04:05Z07:00": cannot parse "+0700" as "Z07:00")"},
      {std::string(kRFC3339), "26-09-25T16:00:00Z",
       R"(parsing time "26-09-25T16:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "26-09-25T16:00:00Z" as "2006")"},
      {std::string(kRFC3339), "2026-13-25T16:00:00Z", R"(parsing time "2026-13-25T16:00:00Z": month out of range)"},
      {std::string(kRFC3339), "2026-09-25T24:00:00Z", R"(parsing time "2026-09-25T24:00:00Z": hour out of range)"},
      {std::string(kRFC3339), "2026-09-25T16:60:00Z", R"(parsing time "2026-09-25T16:60:00Z": minute out of range)"},
      {std::string(kRFC3339), "2026-09-25T16:00:60Z", R"(parsing time "2026-09-25T16:00:60Z": second out of range)"},
      {std::string(kRFC3339), "2026-09-25T16:00:00+25:00",
       R"(parsing time "2026-09-25T16:00:00+25:00": time zone offset hour out of range)"},
      {std::string(kRFC3339), "", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2006-01-02", "2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {"2006-01-02", "2026-04-31", R"(parsing time "2026-04-31": day out of range)"},
      {"2006-01-02", "2026-1-05", R"(parsing time "2026-1-05" as "2006-01-02": cannot parse "1-05" as "01")"},
      {"2006-01-02", "2026-01-05x", R"(parsing time "2026-01-05x": extra text: "x")"},
      {"2006-01-02", "2026-01-00", R"(parsing time "2026-01-00": day out of range)"},
      {"15:04", "7pm", R"(parsing time "7pm" as "15:04": cannot parse "pm" as ":")"},
      {"3:04 PM", "1:00 XM", R"(parsing time "1:00 XM" as "3:04 PM": cannot parse "XM" as "PM")"},
      {"Jan 2", "Foo 2", R"(parsing time "Foo 2" as "Jan 2": cannot parse "Foo 2" as "Jan")"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    ASSERT_FALSE(t) << c.value;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

// The nanosecond form is used because the shorter ones would lose the fraction. The cases include
// the zero instant, offsets on both sides of UTC (20700 s is +05:45) and a single nanosecond
// before 1970.
TEST(TimeParse, RoundTripsFormattedTimes) {
  const Time times[] = {Time(), Time::FromUnix(1790377200, 120).In(-7 * 3600),
                        Time::FromUnix(-1, 999'999'999).In(20700), Time::Date(2024, 2, 29, 23, 59, 59, 1)};
  for (const Time& t : times) {
    auto back = ParseRFC3339(t.FormatRFC3339Nano());
    ASSERT_TRUE(back) << t.FormatRFC3339Nano();
    EXPECT_EQ(*back, t);
    // Equality passes for the same instant at any offset, so the offset is compared separately.
    EXPECT_EQ(back->Offset(), t.Offset());
  }
}

TEST(TimeParse, DatesAndTimesOfDay) {
  EXPECT_EQ(*ParseTimeOfDay("18:45"), (TimeOfDay{18, 45}));
  EXPECT_EQ(*ParseTimeOfDay("00:05"), (TimeOfDay{0, 5}));
  // Out of range hour and minute, missing minutes, a one-digit minute, text after the time, an
  // empty value and a leading blank are all refused. "6:45 PM" fails for its ending, as a
  // one-digit hour by itself is allowed.
  for (const char* bad : {"24:00", "18:60", "18", "18:4", "6:45 PM", "", " 18:45"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
  }
  EXPECT_EQ(ParseDate("2026-10-17")->Format("Monday, January 2, 2006"), "Saturday, October 17, 2026");
  // Besides impossible days and months, other separators, another field order and a trailing time
  // of day are refused.
  for (const char* bad : {"2026-10-32", "2026-00-01", "2026/10/17", "17-10-2026", "2026-10-17T00:00:00Z"}) {
    EXPECT_FALSE(ParseDate(bad)) << bad;
  }
  auto d = ParseDate("2026-10-17", Zone::Fixed(7200));
  // The date is midnight at the given offset, which is 22:00 UTC on October 16.
  EXPECT_EQ(d->FormatRFC3339(), "2026-10-17T00:00:00+02:00");
}

}  // namespace
}  // namespace tovanel::base
