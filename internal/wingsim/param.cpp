/*
 * Turns describe texts into Param records and does the console's arithmetic with them. ParseDesc
 * matches each line against one pattern and reads the bounds with ParseNum, keeping how they were
 * written, because Display later formats values in the same notation. Normalized and
 * FromNormalized convert between a value and its 0..1 position, with faders going through FaderPos
 * and FaderDB. Snap builds on both, and for log and fader kinds also compares display texts to
 * choose between the grid point and the value as written.
 */
#include "internal/wingsim/param.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::wingsim {

namespace {

// One parameter line: name, value column, "r/o", kind, bracket, step count.
const RE2& descLine() {
  // The value column is matched lazily, so "r/o" lands in its own group instead of being swallowed
  // by the value. A bracket is required, which is why "(node)" lines do not match.
  static const RE2 re(
      R"(^\s*(\S+)\s+(.*?)\s*(r/o\s+)?\b(int|lin|log|fader|list|string)\s+\[([^\]]*)\](?:,\s*(\d+)\s+steps)?\s*$)");
  return re;
}

// Splits at runs of white space and yields no empty fields. The results are views into s, so its
// text must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && base::IsASCIISpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !base::IsASCIISpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

int atoiOr0(std::string_view s) {
  auto v = base::ParseInt(s, 32);
  return v ? static_cast<int>(*v) : 0;
}

// A negative precision is raised to 0, because fmt rejects it with an exception.
std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals < 0 ? 0 : decimals); }

}  // namespace

double RoundHalfAway(double v) { return std::round(v); }

double Clamp01(double x) {
  if (x > 1) x = 1;
  if (x < 0) x = 0;
  return x;
}

double ParseNum(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s == "-oo") return -144;
  // The "k" becomes the decimal point and the result is multiplied: "2k5" is read as 2.5 and gives
  // 2500.
  if (auto k = s.find('k'); k != std::string_view::npos) {
    std::string t(s.substr(0, k));
    t += '.';
    t += s.substr(k + 1);
    auto f = base::ParseFloat(t);
    return f ? *f * 1000 : 0;
  }
  auto f = base::ParseFloat(s);
  return f ? *f : 0;
}

int DecimalsOf(std::string_view s) {
  if (s.find('k') != std::string_view::npos) return 0;
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return 0;
  return static_cast<int>(s.size() - dot - 1);
}

int KDecimalsOf(std::string_view s) {
  auto k = s.find('k');
  if (k == std::string_view::npos) return 0;
  return static_cast<int>(s.size() - k - 1);
}

// Four straight pieces, each flatter than the one above, that meet at -10 dB (0.5), -30 dB (0.25)
// and -60 dB (0.0625). Both formulas agree at each joint, so the position does not jump there.
// FaderDB must change along with these numbers.
double FaderPos(double db) {
  if (db <= -144) return 0;
  if (db >= -10) return Clamp01((db + 30) / 40);
  if (db >= -30) return (db + 50) / 80;
  if (db >= -60) return (db + 70) / 160;
  if (db > -90) return (db + 90) / 480;
  return 0;
}

// Inverts FaderPos piece by piece, except at the bottom: 0 gives -144, while the smallest positive
// position gives just above -90. Positions over 1 are not limited, so 1.25 gives 20 dB.
double FaderDB(double n) {
  if (n <= 0) return -144;
  if (n >= 0.5) return 40 * n - 30;
  if (n >= 0.25) return 80 * n - 50;
  if (n >= 0.0625) return 160 * n - 70;
  return 480 * n - 90;
}

std::map<std::string, Param> ParseDesc(std::string_view text) {
  std::map<std::string, Param> out;
  const RE2& re = descLine();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;

    // These point into text without copying. An optional group that took no part in the match is
    // empty, which is how a missing "r/o" or step count shows.
    re2::StringPiece g[6];
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), re, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5])) {
      if (end == text.size()) break;
      continue;
    }
    std::string_view name(g[0].data(), g[0].size()), ro(g[2].data(), g[2].size()), kind(g[3].data(), g[3].size()),
        bracket(g[4].data(), g[4].size()), steps(g[5].data(), g[5].size());
    Param p;
    p.Kind = std::string(kind);
    p.RO = !ro.empty();
    bool keep = true;
    if (p.Kind == "list") {
      size_t i = 0;
      while (true) {
        size_t comma = bracket.find(',', i);
        std::string_view item = bracket.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        p.List.emplace_back(base::TrimSpace(item));
        // Leaving after the item is stored means that "[]" still yields one item, the empty text.
        if (comma == std::string_view::npos) break;
        i = comma + 1;
      }
    } else if (p.Kind == "string") {
      p.MaxLen = atoiOr0(base::TrimSpace(bracket));
    } else {
      auto dots = bracket.find("..");
      if (dots == std::string_view::npos) {
        // A number without a range, such as "int [1]", cannot be placed on a scale, so the line is
        // dropped.
        keep = false;
      } else {
        std::string_view low = base::TrimSpace(bracket.substr(0, dots));
        auto rest = fields(bracket.substr(dots + 2));
        std::string_view high = rest.empty() ? std::string_view() : rest[0];
        for (size_t i = 1; i < rest.size(); ++i) {
          if (i > 1) p.Unit += ' ';
          p.Unit += rest[i];
        }
        p.Min = ParseNum(low);
        p.Max = ParseNum(high);
        // The bounds may differ in notation: "20.0 .. 20k00" gives one decimal for plain values
        // and two digits after the "k".
        p.Decimals = std::max(DecimalsOf(low), DecimalsOf(high));
        p.KHz = low.find('k') != std::string_view::npos || high.find('k') != std::string_view::npos;
        p.KDec = std::max(KDecimalsOf(low), KDecimalsOf(high));
        p.Plus = !high.empty() && high.front() == '+';
        p.Steps = steps.empty() ? 0 : atoiOr0(steps);
      }
    }
    if (keep) out[std::string(name)] = std::move(p);
    if (end == text.size()) break;
  }
  return out;
}

double Param::Normalized(double v) const {
  // Equal bounds would divide by zero below.
  if (Max == Min) return 0;
  if (Kind == "log") {
    // The logarithm needs positive numbers; anything else counts as the bottom of the scale.
    if (v <= 0 || Min <= 0) return 0;
    return Clamp01(std::log(v / Min) / std::log(Max / Min));
  }
  if (Kind == "fader") return FaderPos(v);
  return Clamp01((v - Min) / (Max - Min));
}

double Param::FromNormalized(double n) const {
  if (Kind == "log") return Min * std::pow(Max / Min, n);
  if (Kind == "fader") return FaderDB(n);
  return Min + n * (Max - Min);
}

double Param::Snap(double v) const {
  if (Kind == "int") {
    double r = RoundHalfAway(v);
    if (r > Max) r = Max;
    if (r < Min) r = Min;
    return r;
  }
  if (Kind == "fader" && v <= -90) return -144;
  double n = Normalized(v);
  // No grid to snap to, but the trip through the 0..1 position still limits v to the range.
  if (Steps <= 1) return FromNormalized(n);
  // The points include both ends, so 1024 of them leave 1023 gaps.
  double step = 1.0 / (Steps - 1);
  double s = RoundHalfAway(n / step) * step;
  if (Kind == "log" || Kind == "fader") {
    double r = Rounded(v);
    // The grid point may not visibly alter what was written. Writing 80 on "20.0 .. 20k00" with
    // 961 steps lands on point 193, about 80.196, which would show "80.2", so 80 is kept. Where
    // both texts agree, the grid point wins.
    if (std::abs(n - s) < step / 2 && Display(r) != Display(FromNormalized(s)) && Min <= r && r <= Max) return r;
  }
  return FromNormalized(s);
}

double Param::Rounded(double v) const {
  // A display text that ParseFloat cannot read gives v back unchanged.
  auto f = base::ParseFloat(Display(v));
  return f ? *f : v;
}

std::string Param::Display(double v) const {
  if (Kind == "int") {
    double r = RoundHalfAway(v);
    // Converting a double outside the int64 range is undefined, so larger values are formatted as
    // floating point instead.
    if (r >= -9.2e18 && r <= 9.2e18) return base::FormatInt(static_cast<int64_t>(r));
    return fixed(r, 0);
  }
  if (Kind == "fader" && v <= -144) return "-oo";
  std::string s;
  if (KHz && std::abs(v) >= 1000) {
    s = fixed(v / 1000, KDec);
    // With KDec 2, 2500 becomes "2.50" and then "2k50". With KDec 0 there is no point to replace,
    // so no "k" appears.
    if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = 'k';
  } else {
    s = fixed(v, Decimals);
  }
  // Drops the sign of a value that rounded to zero. The plus below likewise looks at the rounded
  // digits, not at v alone.
  if (!s.empty() && s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (Plus && v > 0 && s.find_first_not_of("0.") != std::string::npos) s = "+" + s;
  return s;
}

double Param::Raw(double v) const { return Kind == "int" ? v - Min : v; }

std::string Param::String() const {
  std::string prefix = RO ? "r/o " : "";
  if (Kind == "list") {
    std::string items;
    for (size_t i = 0; i < List.size(); ++i) {
      if (i > 0) items += ", ";
      items += List[i];
    }
    return fmt::format("{}list [{}]", prefix, items);
  }
  if (Kind == "string") return fmt::format("{}string [{}]", prefix, MaxLen);
  // An empty unit still leaves its space before the closing bracket.
  return fmt::format("{}{} [{} .. {} {}], {} steps", prefix, Kind, base::FormatFloat(Min, 'g'),
                     base::FormatFloat(Max, 'g'), Unit, Steps);
}

}  // namespace tovanel::wingsim
