/*
 * Turns a written value into the reply a leaf stores. ValueOf chooses the route: without a record
 * the leaf's current tags decide, strings are cut to length, lists go through listValue, and
 * numbers pass toNumber and then Param::Snap. Whatever can't be converted comes back as an error
 * instead of a reply. The remaining functions build replies for the simulated behaviours, and
 * nothing here keeps state.
 */
#include "internal/wingsim/values.h"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::wingsim {

namespace {

// s without the given characters at either end.
std::string_view trimChars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The first n characters (not bytes) of s.
std::string cutRunes(const std::string& s, int n) {
  // Steps one decoded character at a time, so the cut never splits a multi-byte one: "äbc" with n
  // = 2 stops at byte 3 and gives "äb". Counting before decoding makes n = 0 give an empty text.
  size_t i = 0;
  int count = 0;
  while (i < s.size()) {
    if (count == n) return s.substr(0, i);
    auto r = base::DecodeRune(std::string_view(s).substr(i));
    i += r.len;
    ++count;
  }
  return s;
}

// "[A B A+B]": the items as a list prints.
std::string listText(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ' ';
    s += items[i];
  }
  return s + "]";
}

// The number a written value stands for.
// NaN and infinity are refused: stored, they would show in dumps and make
// every later snapshot fail to save.
base::Result<double> toNumber(const osc::Value& v) {
  if (std::holds_alternative<int32_t>(v) || std::holds_alternative<int64_t>(v) || std::holds_alternative<float>(v) ||
      std::holds_alternative<double>(v)) {
    double f = NumberOf(v);
    if (!std::isfinite(f)) return std::unexpected(base::Errorf("{} isn't a number", TextOf(v)));
    return f;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = base::TrimSpace(*s);
    // Minus infinity as text has to be caught before ParseNum, and becomes the finite -144.
    if (t == "-oo") return -144.0;
    double f = ParseNum(t);
    // A parsed 0 is believed only if the text consists of characters a zero is written with: "0.0"
    // passes, while a word that parses to 0 is refused.
    if ((f == 0 && !trimChars(*s, " +-0.k").empty()) || !std::isfinite(f)) {
      return std::unexpected(base::Errorf("{} isn't a number", base::Quote(*s)));
    }
    return f;
  }
  // A switch written as true or false, as a -values file holds it.
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return std::unexpected(base::Errorf("unexpected {}", osc::TypeName(v)));
}

// A list item written as a text (any case) or as a number: its position, or
// the refusal.
base::Result<Reply> listValue(const Param& p, const Reply& cur, const osc::Value& v) {
  const auto& items = p.List;
  const int64_t n = static_cast<int64_t>(items.size());
  std::optional<int64_t> idx;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = base::TrimSpace(*s);
    // Item texts go before positions: in [1, 2, 4] the text "4" picks the third item, not position
    // 4. Should two items differ only in case, the later one wins.
    for (int64_t i = 0; i < n; ++i) {
      if (base::EqualFold(t, items[static_cast<size_t>(i)])) idx = i;
    }
  }
  if (!idx) {
    auto f = toNumber(v);
    if (!f) return std::unexpected(base::Errorf("{} isn't one of {}", base::Quote(TextOf(v)), listText(items)));
    // In a list of numbers, a number means a value and the nearest item is taken: 28 in [10, 20,
    // 40] gives 20. On a tie the earlier item stays.
    if (cur.Tags == "sff") {
      double best = 0;
      for (int64_t i = 0; i < n; ++i) {
        double d = std::abs(ParseNum(items[static_cast<size_t>(i)]) - *f);
        if (!idx || d < best) {
          idx = i;
          best = d;
        }
      }
    } else {
      // In other lists a number is a position counted from 0. Converting a double that int64_t
      // can't hold is undefined, so such values become -1, which the range check below refuses.
      double r = std::round(*f);
      idx = (std::isnan(r) || r < -1e18 || r > 1e18) ? int64_t{-1} : static_cast<int64_t>(r);
    }
  }
  if (!idx || *idx < 0 || *idx >= n) return std::unexpected(base::Errorf("{} isn't one of {}", TextOf(v), listText(items)));
  const std::string& item = items[static_cast<size_t>(*idx)];
  if (cur.Tags == "sff") {
    // Positions spread evenly over 0..1: the middle one of three items is 0.5. A single item gets
    // 0, which avoids dividing by zero.
    double pos = n > 1 ? static_cast<double>(*idx) / static_cast<double>(n - 1) : 0.0;
    return Reply{"sff", {item, pos, ParseNum(item)}};
  }
  return Reply{"s", {item}};
}

}  // namespace

base::Result<Reply> ValueOf(const Param* p, const Reply& cur, const osc::Value& v) {
  if (p == nullptr) {
    if (cur.Tags == "s") return Reply{"s", {TextOf(v)}};
    auto f = toNumber(v);
    if (!f) return std::unexpected(f.error());
    return Reply{cur.Tags, {base::FormatFloat(*f, 'f', 64), int64_t{0}, *f}};
  }
  if (p->Kind == "string") {
    std::string t = TextOf(v);
    if (p->MaxLen > 0) t = cutRunes(t, p->MaxLen);
    return Reply{"s", {std::move(t)}};
  }
  if (p->Kind == "list") return listValue(*p, cur, v);
  auto f = toNumber(v);
  if (!f) return std::unexpected(f.error());
  double x = p->Snap(*f);
  // The third element counts from Min: in a range of 1 .. 16, a written 5 shows as "5" and stores
  // 4.
  if (p->Kind == "int") return Reply{"sfi", {p->Display(x), p->Normalized(x), whole(x - p->Min)}};
  return Reply{"sff", {p->Display(x), p->Normalized(x), x}};
}

// The limits lie just inside the range of int64_t, since converting a double beyond it is
// undefined.
int64_t whole(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The fraction uses v before truncation: 5.7 of 100 gives "5", 0.057 and 5.
Reply IntReply(double v, double max) {
  int64_t t = whole(v);
  return Reply{"sfi", {base::FormatInt(t), Clamp01(v / max), t}};
}

// The text drops the part below a second, the last element keeps it: 3,725,500 ms gives "1:02:05",
// about 0.103 and 3725500.
Reply TimeReply(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  int64_t secs = ms / 1000;
  std::string t = fmt::format("{}:{:02d}:{:02d}", secs / 3600, (secs % 3600) / 60, secs % 60);
  return Reply{"sff", {std::move(t), Clamp01(static_cast<double>(ms) / 36000000.0), static_cast<double>(ms)}};
}

}  // namespace tovanel::wingsim
