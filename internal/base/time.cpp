/*
 * Holds an instant as whole seconds since 0001-01-01 plus nanoseconds from 0 to 999999999, with a
 * zone offset that affects only how it is read and printed. The builders end in FromUnix, which
 * sets up that split, and Date first turns a wall clock reading into Unix seconds. Civil goes the
 * other way and feeds Format and AddDate. Format and ParseInZone walk a layout with the same
 * NextChunk, so both agree on what counts as an element; parsing hands its fields to Date. The one
 * piece of shared mutable state is the shift that Now adds to the system clock.
 */
#include "internal/base/time.h"
#include "internal/base/testnow.h"

#include <time.h>

#include <atomic>
#include <limits>
#include <ostream>

namespace tovanel::base {

namespace {

constexpr int64_t kSecPerDay = 86400;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixToInternal = 62135596800;
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();

// C++ division cuts toward zero, which would put instants before 1970 on the wrong day. For one
// second before 1970, -1 / 86400 is 0, but the remainder is not zero and the signs differ, so the
// result becomes -1, and FloorMod gives 86399. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so a leap day falls at its very end and shifts no other month.
  // January and February therefore belong to the year before.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Months from March on repeat in groups of five with 153 days, which this expression turns into
  // the days before the month. January is month 10 counted from March: (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. Check for
  // 1970-01-01: era 4, year 369 of it, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years; the two must be changed
// together.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, doe is 146096, and
  // 146096 - 100 + 4 - 1 = 145999 gives year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March as 0, so 10 and 11 are January and February, and the next line gives
  // those two back to the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The table is indexed without a check, so month must be 1 to 12. ParseInZone makes sure of that
// before it calls.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// A sum can overflow only when both sides have the same sign, so the sign of b tells which limit
// was passed. Extreme instants stick at the end of the range instead of wrapping to the other one.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxI64 : kMinI64;
  return r;
}

const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The order matters: CivilTime's weekday counts from Sunday as 0 and indexes these tables
// directly, while months count from 1 and are looked up at month - 1.
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

// ---------------------------------------------------------------- Zone

int Zone::OffsetAt(int64_t unix_seconds) const {
  // A fixed zone has one offset for all instants. The local one asks the C library, as its offset
  // can change with the date.
  if (!local_) return offset_;
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // localtime_r fails when the year does not fit its int field; such an instant is then read with
  // offset 0.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

// ---------------------------------------------------------------- Time

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  // nsec may be negative or more than a second; its whole seconds are carried into sec.
  // FromUnix(0, -1) becomes second -1 with 999999999 nanoseconds, which keeps nsec_ in the range
  // the other methods count on.
  sec = SatAdd(sec, FloorDiv(nsec, 1'000'000'000));
  Time t;
  t.sec_ = SatAdd(sec, kUnixToInternal);
  t.nsec_ = static_cast<int32_t>(FloorMod(nsec, 1'000'000'000));
  return t;
}

// Splitting before scaling keeps the product under a billion, so large millisecond counts do not
// overflow as ms * 1000000 would.
Time Time::FromUnixMilli(int64_t ms) { return FromUnix(FloorDiv(ms, 1000), FloorMod(ms, 1000) * 1'000'000); }

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int64_t nanosecond,
                Zone zone) {
  // Months outside 1 to 12 move the year: month 13 gives January of the next year, and month 0
  // gives m0 = -1, so December of the year before.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  year += FloorDiv(m0, 12);
  int m = static_cast<int>(FloorMod(m0, 12)) + 1;
  // Days are added to the first of the month, so day 0 is the last day of the month before and day
  // 32 runs on into the next. AddDate depends on this carrying.
  int64_t days = DaysFromCivil(year, m, 1) + (static_cast<int64_t>(day) - 1);
  int64_t wall = days * kSecPerDay + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
                 second + FloorDiv(nanosecond, 1'000'000'000);
  // wall is the Unix second as read on the zone's clock; find the offset in
  // force at the instant it names.
  int off = zone.OffsetAt(wall);
  // First guess: the offset was looked up as if wall were already a Unix second, which can pick
  // the wrong side of a clock change. Say the zone goes from -5h to -4h at instant T and wall is T
  // - 4h + 30min. That number lies before T, so off is -5h and unix is T + 1h30min, an hour late.
  // There -4h holds, and wall + 4h = T + 30min confirms it.
  int64_t unix = wall - off;
  if (zone.IsLocal()) {
    int off2 = zone.OffsetAt(unix);
    if (off2 != off) {
      int64_t alt = wall - off2;
      // The second guess counts only if its own offset agrees with it. For a wall time that the
      // clock jumps over, it does not, and the first guess stays.
      if (zone.OffsetAt(alt) == off2) {
        unix = alt;
        off = off2;
      }
    }
  }
  Time t = FromUnix(unix, FloorMod(nanosecond, 1'000'000'000));
  t.local_ = zone.IsLocal();
  // For the local zone the offset is looked up at the final instant: after a skipped wall time,
  // off is not the one in force there.
  t.offset_ = zone.IsLocal() ? zone.OffsetAt(unix) : off;
  return t;
}

int64_t Time::Unix() const { return sec_ - kUnixToInternal; }

// nsec_ counts up from the second even before 1970, so the result rounds down: one nanosecond
// before 1970 is -1000 + 999 = -1.
int64_t Time::UnixMilli() const { return Unix() * 1000 + nsec_ / 1'000'000; }

int64_t Time::UnixNano() const {
  int64_t r;
  // 64 bits of nanoseconds reach about 292 years either side of 1970. Beyond that the result
  // sticks at the limit, and so does ToSys, which goes through here.
  if (__builtin_mul_overflow(Unix(), int64_t{1'000'000'000}, &r) || __builtin_add_overflow(r, int64_t{nsec_}, &r)) {
    return Unix() < 0 ? kMinI64 : kMaxI64;
  }
  return r;
}

std::chrono::system_clock::time_point Time::ToSys() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNano())));
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  Time t = *this;
  t.sec_ = SatAdd(sec_, n / 1'000'000'000);
  // Both parts of n are cut toward zero, so the sum is off by less than one second and a single
  // carry repairs it. 0.2s plus -1.5s: the seconds go to -1 and ns to -300000000, then the carry
  // makes it -2 and 700000000, which is -1.3s.
  int64_t ns = nsec_ + n % 1'000'000'000;
  if (ns >= 1'000'000'000) {
    t.sec_ = SatAdd(t.sec_, 1);
    ns -= 1'000'000'000;
  } else if (ns < 0) {
    t.sec_ = SatAdd(t.sec_, -1);
    ns += 1'000'000'000;
  }
  t.nsec_ = static_cast<int32_t>(ns);
  // A local time may cross a clock change on the way, so its offset is looked up afresh; a fixed
  // offset is copied as it is.
  if (local_) t.offset_ = Zone::Local().OffsetAt(t.Unix());
  return t;
}

Duration Time::Sub(Time u) const {
  // The seconds since year 1 times a billion do not fit in 64 bits, so the difference is taken in
  // 128 and then held to the range of Duration. Offsets play no part: two views of one instant
  // differ by zero.
  __int128 d = (static_cast<__int128>(sec_) - u.sec_) * 1'000'000'000 + (nsec_ - u.nsec_);
  if (d > kMaxI64) return Duration(kMaxI64);
  if (d < kMinI64) return Duration(kMinI64);
  return Duration(static_cast<int64_t>(d));
}

Time Time::AddDate(int years, int months, int days) const {
  CivilTime c = Civil();
  // Adds on the calendar, not in seconds, so the clock reading is kept even if a day in between
  // has 23 or 25 hours. Date carries what does not fit: January 31 plus one month is February 31,
  // which becomes March 3, or March 2 in a leap year.
  return Date(c.year + years, c.month + months, c.day + days, c.hour, c.minute, c.second, c.nanosecond, GetZone());
}

namespace {
// The non-negative remainder of t (since the zero instant) divided by d.
int64_t Remainder(int64_t sec, int32_t nsec, int64_t d) {
  // Counted from 0001-01-01 in UTC, not from 1970 or from midnight in the zone. Truncating to 24
  // hours thus lands on a UTC midnight, and to seven days on a Monday. d must be positive.
  __int128 total = static_cast<__int128>(sec) * 1'000'000'000 + nsec;
  __int128 r = total % d;
  if (r < 0) r += d;
  return static_cast<int64_t>(r);
}
}  // namespace

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  return Add(Duration(-Remainder(sec_, nsec_, d.count())));
}

Time Time::Round(Duration d) const {
  if (d.count() <= 0) return *this;
  int64_t r = Remainder(sec_, nsec_, d.count());
  // Twice r may pass the signed 64-bit limit but fits unsigned. An exact half goes up: with d = 10
  // and r = 5, 10 < 10 is false, so 5 is added.
  if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(d.count())) {
    return Add(Duration(-r));
  }
  return Add(Duration(d.count() - r));
}

Time Time::In(Zone zone) const {
  Time t = *this;
  t.local_ = zone.IsLocal();
  // Changes the view and not the instant: sec_ and nsec_ stay, and the offset is the one the zone
  // has at that moment.
  t.offset_ = zone.OffsetAt(Unix());
  return t;
}

CivilTime Time::Civil() const {
  // Adding the offset makes the count read like the zone's own clock, so the rest can split it as
  // if it were UTC. FloorDiv leaves sod between 0 and 86399 before 1970 too.
  int64_t wall = SatAdd(Unix(), offset_);
  int64_t days = FloorDiv(wall, kSecPerDay);
  int64_t sod = wall - days * kSecPerDay;
  CivilTime c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod % 3600 / 60);
  c.second = static_cast<int>(sod % 60);
  c.nanosecond = nsec_;
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

// GoogleTest finds this by the argument's type and uses it to print a Time in failure messages.
void PrintTo(const Time& t, std::ostream* os) { *os << t.FormatRFC3339Nano(); }

namespace {
// How far the tests moved the wall clock: zero but in a test's engine, set
// before its threads start and never changed after.
std::atomic<int64_t> nowShiftNs{0};
}  // namespace

Time Now() {
  // The system clock may tick more coarsely than nanoseconds, so the shift is cast to its unit to
  // keep the sum a plain system_clock time point.
  auto shift = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(nowShiftNs.load(std::memory_order_relaxed)));
  return Time::FromSys(std::chrono::system_clock::now() + shift).Local();
}

void SetNowForTests(Time at) {
  auto real = std::chrono::system_clock::now();
  // Stores a difference and not a fixed moment, so Now starts near at and keeps running with the
  // real clock.
  nowShiftNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at.ToSys() - real).count(),
                   std::memory_order_relaxed);
}

// ---------------------------------------------------------------- Layouts

namespace {

// Layouts are written as one sample moment, Monday January 2 2006, 15:04:05, at offset -0700. Its
// numbers run from 1 to 7 (month, day, hour, minute, second, year, zone), which is how a bare
// digit can name a field.
enum class Std {
  kNone,
  kLongMonth,          // January
  kMonth,              // Jan
  kNumMonth,           // 1
  kZeroMonth,          // 01
  kLongWeekDay,        // Monday
  kWeekDay,            // Mon
  kDay,                // 2
  kUnderDay,           // _2
  kZeroDay,            // 02
  kUnderYearDay,       // __2
  kZeroYearDay,        // 002
  kHour,               // 15
  kHour12,             // 3
  kZeroHour12,         // 03
  kMinute,             // 4
  kZeroMinute,         // 04
  kSecond,             // 5
  kZeroSecond,         // 05
  kLongYear,           // 2006
  kYear,               // 06
  kPM,                 // PM
  kLowerPM,            // pm
  kTZ,                 // MST
  kISO8601TZ,          // Z0700
  kISO8601SecTZ,       // Z070000
  kISO8601ShortTZ,     // Z07
  kISO8601ColonTZ,     // Z07:00
  kISO8601ColonSecTZ,  // Z07:00:00
  kNumTZ,              // -0700
  kNumSecTZ,           // -070000
  kNumShortTZ,         // -07
  kNumColonTZ,         // -07:00
  kNumColonSecTZ,      // -07:00:00
  kFrac0,              // .000
  kFrac9,              // .999
};

// The views point into the layout passed to NextChunk, so its text must outlive the chunk. prefix,
// element and rest together make up that layout; with kNone, prefix is the whole of it.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Std std = Std::kNone;
  std::string_view element;  // the element's own text in the layout
  std::string_view rest;
  int digits = 0;  // fraction digits
  char sep = '.';  // fraction separator
};

// Keeps ordinary words literal: in "Month", the "Mon" is followed by a small letter and so is not
// taken for a weekday.
bool StartsLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the first layout element in layout.
Chunk NextChunk(std::string_view layout) {
  auto at = [&](size_t i, std::string_view lit) { return layout.substr(i, lit.size()) == lit; };
  for (size_t i = 0; i < layout.size(); ++i) {
    auto found = [&](Std s, size_t len) {
      Chunk c;
      c.prefix = layout.substr(0, i);
      c.std = s;
      c.element = layout.substr(i, len);
      c.rest = layout.substr(i + len);
      return c;
    };
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return found(Std::kLongMonth, 7);
          if (!StartsLower(layout.substr(i + 3))) return found(Std::kMonth, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return found(Std::kLongWeekDay, 6);
          if (!StartsLower(layout.substr(i + 3))) return found(Std::kWeekDay, 3);
        }
        if (at(i, "MST")) return found(Std::kTZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          // Indexed by the second digit less 1: "01" is the month and "06", at index 5, the
          // two-digit year.
          static constexpr Std k0x[] = {Std::kZeroMonth,  Std::kZeroDay,    Std::kZeroHour12,
                                        Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return found(k0x[layout[i + 1] - '1'], 2);
        }
        if (at(i, "002")) return found(Std::kZeroYearDay, 3);
        break;
      case '1':
        // The longer form is tried first, or "15" would be read as the month followed by a literal
        // 5. The same goes for "2006" before "2" below.
        if (at(i, "15")) return found(Std::kHour, 2);
        return found(Std::kNumMonth, 1);
      case '2':
        if (at(i, "2006")) return found(Std::kLongYear, 4);
        return found(Std::kDay, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" and the year.
          if (at(i + 1, "2006")) {
            Chunk c;
            c.prefix = layout.substr(0, i + 1);
            c.std = Std::kLongYear;
            c.element = layout.substr(i + 1, 4);
            c.rest = layout.substr(i + 5);
            return c;
          }
          return found(Std::kUnderDay, 2);
        }
        if (at(i, "__2")) return found(Std::kUnderYearDay, 3);
        break;
      case '3':
        return found(Std::kHour12, 1);
      case '4':
        return found(Std::kMinute, 1);
      case '5':
        return found(Std::kSecond, 1);
      case 'P':
        if (at(i, "PM")) return found(Std::kPM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return found(Std::kLowerPM, 2);
        break;
      case '-':
        // Longer forms come before those they begin with: if "-0700" were tried first, "-070000"
        // would leave a literal "00" behind.
        if (at(i, "-070000")) return found(Std::kNumSecTZ, 7);
        if (at(i, "-07:00:00")) return found(Std::kNumColonSecTZ, 9);
        if (at(i, "-0700")) return found(Std::kNumTZ, 5);
        if (at(i, "-07:00")) return found(Std::kNumColonTZ, 6);
        if (at(i, "-07")) return found(Std::kNumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(Std::kISO8601SecTZ, 7);
        if (at(i, "Z07:00:00")) return found(Std::kISO8601ColonSecTZ, 9);
        if (at(i, "Z0700")) return found(Std::kISO8601TZ, 5);
        if (at(i, "Z07:00")) return found(Std::kISO8601ColonTZ, 6);
        if (at(i, "Z07")) return found(Std::kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // A point before other digits stays literal. In "15.04" the run is a single 0 followed by
        // 4, so the scan moves on and finds "04" as the minute.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of 0s or 9s that is not followed by another digit.
          if (!IsDigitAt(layout, j)) {
            Chunk c = found(ch == '0' ? Std::kFrac0 : Std::kFrac9, j - i);
            c.digits = static_cast<int>(j - i - 1);
            c.sep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  Chunk c;
  c.prefix = layout;
  return c;
}

void AppendInt(std::string& out, int64_t v, int width, char pad = '0') {
  // Negating the smallest int64 directly would overflow, so 1 is added first and put back as
  // unsigned. The minus sign is not counted in width: -5 at width 4 gives -0005.
  uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  if (v < 0) out += '-';
  std::string digits = std::to_string(u);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += pad;
  out += digits;
}

bool IsColonTZ(Std s) {
  return s == Std::kISO8601ColonTZ || s == Std::kNumColonTZ || s == Std::kISO8601ColonSecTZ ||
         s == Std::kNumColonSecTZ;
}
bool IsSecTZ(Std s) {
  return s == Std::kISO8601SecTZ || s == Std::kNumSecTZ || s == Std::kISO8601ColonSecTZ ||
         s == Std::kNumColonSecTZ;
}
bool IsShortTZ(Std s) { return s == Std::kISO8601ShortTZ || s == Std::kNumShortTZ; }
bool IsISOTZ(Std s) {
  return s == Std::kISO8601TZ || s == Std::kISO8601SecTZ || s == Std::kISO8601ShortTZ ||
         s == Std::kISO8601ColonTZ || s == Std::kISO8601ColonSecTZ;
}

void AppendOffset(std::string& out, int offset, Std s) {
  int zone = offset / 60;  // minutes
  int abs = offset;
  // Offsets under a minute leave zone at 0, so the sign must also be read from offset itself. For
  // -19800, zone is -330, which prints as -0530, or -05:30 with a colon.
  if (zone < 0 || offset < 0) {
    out += '-';
    zone = -zone;
    abs = -abs;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  if (IsColonTZ(s)) out += ':';
  if (!IsShortTZ(s)) AppendInt(out, zone % 60, 2);
  if (IsSecTZ(s)) {
    if (IsColonTZ(s)) out += ':';
    AppendInt(out, abs % 60, 2);
  }
}

void AppendFrac(std::string& out, int nsec, int digits, char sep, bool trim) {
  if (trim && (digits == 0 || nsec == 0)) return;
  std::string d;
  AppendInt(d, nsec, 9);
  // Digits are cut, not rounded: 999999999 at three digits is 999. Rounding up could need a carry
  // into seconds that are already written. The padding to nine keeps leading zeros, so 5000000
  // gives 005.
  if (digits < 9) d.resize(static_cast<size_t>(digits));
  if (trim) {
    while (!d.empty() && d.back() == '0') d.pop_back();
    // With trimming, a fraction that comes to nothing drops its separator too.
    if (d.empty()) return;
  }
  out += sep;
  out += d;
}

}  // namespace

std::string Time::Format(std::string_view layout) const {
  CivilTime c = Civil();
  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    out += ch.prefix;
    // With no element left, the prefix just added was the rest of the layout, so the work is done.
    if (ch.std == Std::kNone) break;
    layout = ch.rest;
    switch (ch.std) {
      case Std::kNone:
        break;
      case Std::kLongMonth: out += kLongMonths[c.month - 1]; break;
      case Std::kMonth: out += kShortMonths[c.month - 1]; break;
      case Std::kNumMonth: AppendInt(out, c.month, 0); break;
      case Std::kZeroMonth: AppendInt(out, c.month, 2); break;
      case Std::kLongWeekDay: out += kLongDays[c.weekday]; break;
      case Std::kWeekDay: out += kShortDays[c.weekday]; break;
      case Std::kDay: AppendInt(out, c.day, 0); break;
      case Std::kUnderDay: AppendInt(out, c.day, 2, ' '); break;
      case Std::kZeroDay: AppendInt(out, c.day, 2); break;
      case Std::kUnderYearDay: AppendInt(out, c.yday, 3, ' '); break;
      case Std::kZeroYearDay: AppendInt(out, c.yday, 3); break;
      case Std::kHour: AppendInt(out, c.hour, 2); break;
      // Midnight and noon are both 12 on this clock, and 13 becomes 1.
      case Std::kHour12: AppendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
      case Std::kZeroHour12: AppendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case Std::kMinute: AppendInt(out, c.minute, 0); break;
      case Std::kZeroMinute: AppendInt(out, c.minute, 2); break;
      case Std::kSecond: AppendInt(out, c.second, 0); break;
      case Std::kZeroSecond: AppendInt(out, c.second, 2); break;
      case Std::kLongYear: AppendInt(out, c.year, 4); break;
      case Std::kYear: AppendInt(out, FloorMod(c.year, 100), 2); break;
      case Std::kPM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Std::kLowerPM:
        out += c.hour >= 12 ? "pm" : "am";
        break;
      case Std::kTZ:
        // A Time holds an offset and no zone name, so a nonzero offset is printed as a number such
        // as +0100.
        if (offset_ == 0) {
          out += "UTC";
        } else {
          AppendOffset(out, offset_, Std::kNumTZ);
        }
        break;
      case Std::kFrac0: AppendFrac(out, c.nanosecond, ch.digits, ch.sep, false); break;
      case Std::kFrac9: AppendFrac(out, c.nanosecond, ch.digits, ch.sep, true); break;
      default:  // zone offsets
        // The Z forms write a bare Z at offset zero; the forms that start with a minus write
        // +00:00 or the like.
        if (IsISOTZ(ch.std) && offset_ == 0) {
          out += 'Z';
        } else {
          AppendOffset(out, offset_, ch.std);
        }
        break;
    }
  }
  return out;
}

std::string Time::FormatRFC3339() const { return Format(kRFC3339); }
std::string Time::FormatRFC3339Nano() const { return Format(kRFC3339Nano); }
std::string Time::FormatRFC3339Milli() const { return Format(kRFC3339Milli); }

// ---------------------------------------------------------------- Parsing

namespace {

struct BadElem {};

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // The view is shortened only on success. "7:" gives 7 when one digit will do and fails when two
  // are required.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// There is no overflow check, so the text must stay short: the longest passed here is the nine
// digits of a fraction, and 999999999 fits an int.
bool AllDigits(std::string_view s, int& out) {
  if (s.empty()) return false;
  out = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + (ch - '0');
  }
  return true;
}

// Skips the literal prefix; a blank in the layout matches any run of blanks.
bool SkipLiteral(std::string_view& value, std::string_view prefix) {
  auto cutspace = [](std::string_view s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    return s;
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout needs a blank in the value, unless the value has already ended.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Index of the name in the table that value starts with (any case), or -1.
int Lookup(const char* const* table, int n, std::string_view& value) {
  for (int i = 0; i < n; ++i) {
    std::string_view name = table[i];
    // A match is taken off the value; without one, the value stays as it was and can be quoted in
    // the error.
    if (value.size() >= name.size() && ToLower(value.substr(0, name.size())) == ToLower(name)) {
      value.remove_prefix(name.size());
      return i;
    }
  }
  return -1;
}

// Reads a fraction ".ddd" of length n (separator included) as nanoseconds.
bool ParseNanos(std::string_view value, size_t n, int& nsec) {
  if (n < 2 || (value[0] != '.' && value[0] != ',')) return false;
  // Digits past the ninth are below a nanosecond and are dropped. Shorter fractions are scaled up
  // below: ".5" reads as 5 and is multiplied by ten eight times, to 500000000.
  std::string_view digits = value.substr(1, std::min<size_t>(n, 10) - 1);
  int v = 0;
  if (!AllDigits(digits, v)) return false;
  for (size_t i = digits.size(); i < 9; ++i) v *= 10;
  nsec = v;
  return true;
}

}  // namespace

Result<Time> ParseInZone(std::string_view layout, std::string_view value, Zone zone) {
  // layout and value shrink as they are read, so the full texts are kept for the messages.
  const std::string_view alayout = layout, avalue = value;
  auto bad = [&](std::string_view elem, std::string_view at) {
    return std::unexpected(Errorf("parsing time {} as {}: cannot parse {} as {}", Quote(avalue), Quote(alayout),
                                  Quote(at), Quote(elem)));
  };
  auto range = [&](std::string_view what) {
    return std::unexpected(Errorf("parsing time {}: {} out of range", Quote(avalue), what));
  };

  int64_t year = 0;
  // -1 marks a month or day the layout did not give; both become 1 after the loop. Other fields
  // left out stay at zero.
  int month = -1, day = -1, hour = 0, minute = 0, second = 0, nsec = 0;
  bool pm = false, am = false, have_offset = false;
  int offset = 0;

  while (true) {
    Chunk ch = NextChunk(layout);
    if (!SkipLiteral(value, ch.prefix)) return bad(ch.prefix, value);
    if (ch.std == Std::kNone) {
      if (!value.empty()) return std::unexpected(Errorf("parsing time {}: extra text: {}", Quote(avalue), Quote(value)));
      break;
    }
    layout = ch.rest;
    // Where the element began, so an error can show the text that failed even after part of it was
    // consumed.
    const std::string_view hold = value;
    bool ok = true;
    const char* out_of_range = nullptr;
    switch (ch.std) {
      case Std::kLongYear: {
        int y = 0;
        if (value.size() < 4 || !AllDigits(value.substr(0, 4), y)) {
          ok = false;
          break;
        }
        year = y;
        value.remove_prefix(4);
        break;
      }
      case Std::kYear: {
        int y = 0;
        if (value.size() < 2 || !AllDigits(value.substr(0, 2), y)) {
          ok = false;
          break;
        }
        // Two-digit years split at 69: 69 is 1969 and 68 is 2068.
        year = y >= 69 ? 1900 + y : 2000 + y;
        value.remove_prefix(2);
        break;
      }
      case Std::kLongMonth:
        // Lookup gives -1 for no match, so after adding 1 a failure is 0 and a found month is 1 to
        // 12.
        month = Lookup(kLongMonths, 12, value) + 1;
        ok = month > 0;
        break;
      case Std::kMonth:
        month = Lookup(kShortMonths, 12, value) + 1;
        ok = month > 0;
        break;
      case Std::kLongWeekDay:
        // The weekday must be a real name but is not compared with the date.
        ok = Lookup(kLongDays, 7, value) >= 0;
        break;
      case Std::kWeekDay:
        ok = Lookup(kShortDays, 7, value) >= 0;
        break;
      case Std::kNumMonth:
      case Std::kZeroMonth:
        ok = GetNum(value, ch.std == Std::kZeroMonth, month);
        if (ok && (month < 1 || month > 12)) out_of_range = "month";
        break;
      case Std::kDay:
      case Std::kUnderDay:
      case Std::kZeroDay:
        if (ch.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        // The day's range is left until after the loop: it depends on month and year, which may
        // come later in the layout.
        ok = GetNum(value, ch.std == Std::kZeroDay, day);
        break;
      case Std::kHour:
        ok = GetNum(value, false, hour);
        if (ok && hour > 23) out_of_range = "hour";
        break;
      case Std::kHour12:
      case Std::kZeroHour12:
        ok = GetNum(value, ch.std == Std::kZeroHour12, hour);
        if (ok && hour > 12) out_of_range = "hour";
        break;
      case Std::kMinute:
      case Std::kZeroMinute:
        ok = GetNum(value, ch.std == Std::kZeroMinute, minute);
        if (ok && minute > 59) out_of_range = "minute";
        break;
      case Std::kSecond:
      case Std::kZeroSecond: {
        ok = GetNum(value, ch.std == Std::kZeroSecond, second);
        if (!ok) break;
        if (second > 59) {
          out_of_range = "second";
          break;
        }
        // A fraction the layout does not ask for is read all the same.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          Chunk next = NextChunk(layout);
          // If the layout's next element is a fraction, the digits are left for it; reading them
          // here would leave it nothing.
          if (next.std == Std::kFrac0 || next.std == Std::kFrac9) break;
          size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          ok = ParseNanos(value, n, nsec);
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kPM:
      case Std::kLowerPM: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        bool upper = ch.std == Std::kPM;
        if (p == (upper ? "PM" : "pm")) {
          pm = true;
        } else if (p == (upper ? "AM" : "am")) {
          am = true;
        } else {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        break;
      }
      case Std::kFrac0: {
        size_t n = static_cast<size_t>(ch.digits) + 1;
        // Zeros ask for exactly that many digits and the same separator. Nines, below, take any
        // number of digits, or none at all.
        if (value.size() < n || value[0] != ch.sep) {
          ok = false;
          break;
        }
        ok = ParseNanos(value, n, nsec);
        value.remove_prefix(n);
        break;
      }
      case Std::kFrac9: {
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) break;
        size_t n = 2;
        while (IsDigitAt(value, n)) ++n;
        ok = ParseNanos(value, n, nsec);
        value.remove_prefix(n);
        break;
      }
      case Std::kZeroYearDay:
      case Std::kUnderYearDay:
        // Days of the year can be printed but not read, so a layout with one fails at this
        // element.
        ok = false;
        break;
      case Std::kTZ:
        if (HasPrefix(value, "UTC") || HasPrefix(value, "GMT")) {
          value.remove_prefix(3);
          have_offset = true;
          offset = 0;
          break;
        }
        [[fallthrough]];
      default: {  // numeric offsets; MST also reads +0100
        Std s = ch.std == Std::kTZ ? Std::kNumTZ : ch.std;
        if (IsISOTZ(s) && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          have_offset = true;
          offset = 0;
          break;
        }
        std::string_view sign, hh, mm = "00", ss = "00";
        // The widths are those of the full texts: +05:30 has 6 characters, +05:30:15 has 9,
        // +053015 has 7, +0530 has 5 and +05 has 3. The colon form without seconds is tested
        // first, so the later colon branch can assume seconds.
        if (IsColonTZ(s) && !IsSecTZ(s)) {
          if (value.size() < 6 || value[3] != ':') { ok = false; break; }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (IsShortTZ(s)) {
          if (value.size() < 3) { ok = false; break; }
          sign = value.substr(0, 1), hh = value.substr(1, 2);
          value.remove_prefix(3);
        } else if (IsColonTZ(s)) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') { ok = false; break; }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (IsSecTZ(s)) {
          if (value.size() < 7) { ok = false; break; }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) { ok = false; break; }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, sec = 0;
        if (hh.size() != 2 || mm.size() != 2 || ss.size() != 2 || !AllDigits(hh, h) || !AllDigits(mm, m) ||
            !AllDigits(ss, sec) || (sign != "+" && sign != "-")) {
          ok = false;
          break;
        }
        if (h > 24) out_of_range = "time zone offset hour";
        if (m > 60) out_of_range = "time zone offset minute";
        if (sec > 60) out_of_range = "time zone offset second";
        // For "+05:30" this is (5 * 60 + 30) * 60 = 19800 seconds; a minus sign turns the whole
        // sum over.
        offset = (h * 60 + m) * 60 + sec;
        if (sign == "-") offset = -offset;
        have_offset = true;
        break;
      }
    }
    // Text that does not read is reported before a number that reads but is too large.
    if (!ok) return bad(ch.element, hold);
    if (out_of_range != nullptr) return range(out_of_range);
  }

  // Done after the loop because the marker may stand before the hour. 12 PM stays 12, 12 AM
  // becomes 0, and 3 PM becomes 15.
  if (pm && hour < 12) {
    hour += 12;
  } else if (am && hour == 12) {
    hour = 0;
  }
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  // This must be refused here, since Date would quietly carry February 30 into March. Without a
  // year in the layout the year is 0, which counts as a leap year, so February 29 is accepted.
  if (day < 1 || day > DaysIn(month, year)) return range("day");

  if (have_offset) {
    // An offset in the text wins over the zone argument, which then decides only whether the
    // result is marked local.
    Time t = Time::Date(year, month, day, hour, minute, second, nsec, Zone::Fixed(offset));
    // An offset that is the local zone's at that instant keeps the time local.
    if (zone.IsLocal() && zone.OffsetAt(t.Unix()) == offset) return t.In(zone);
    return t;
  }
  return Time::Date(year, month, day, hour, minute, second, nsec, zone);
}

Result<Time> Parse(std::string_view layout, std::string_view value) {
  return ParseInZone(layout, value, Zone::UTC());
}

Result<Time> ParseRFC3339(std::string_view value) { return Parse(kRFC3339, value); }

Result<Time> ParseDate(std::string_view value, Zone zone) { return ParseInZone(kDateOnly, value, zone); }

Result<TimeOfDay> ParseTimeOfDay(std::string_view value) {
  // The hour may have one digit but the minute needs two: "9:05" is read and "9:5" is not. Seconds
  // after the minute are refused as extra text. Parsed as UTC, the fields come back from Civil
  // just as written.
  auto t = Parse("15:04", value);
  if (!t) return std::unexpected(t.error());
  CivilTime c = t->Civil();
  return TimeOfDay{c.hour, c.minute};
}

}  // namespace tovanel::base
