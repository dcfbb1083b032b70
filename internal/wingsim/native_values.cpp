// Native values: how a stored leaf is encoded on the control channel (data
// answers and pushes), and how a value token becomes the value that the
// simulator's write stores.

#include <cmath>
#include <cstring>

#include "internal/base/text.h"
#include "internal/wingsim/native_tree.h"

namespace tovanel::wingsim {

namespace {

// A whole number as a 64-bit integer, saturated (NaN as 0).
int64_t toI64(double v) {
  // Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
  // first. 9.2e18 lies just below 2^63 (about 9.223e18), so what reaches the cast fits.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The 0-based position of the first item equal to text, ignoring case.
std::optional<size_t> position(const std::vector<std::string>& items, std::string_view text) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (base::EqualFold(items[i], text)) return i;
  }
  return std::nullopt;
}

}  // namespace

// A text argument as it is; a number in its shortest plain form.
std::string PlainTextOf(const Arg& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return *s;
  // The 'f' format keeps exponents out: 1e6 gives "1000000".
  return base::FormatFloat(NumberOf(a), 'f', 64);
}

// Takes the shortest of three forms: the value itself as one byte, 0xD3 with two bytes, or 0xD4
// with four, high byte first. Negative numbers go out in two's complement, so -5 is D3 FF FB.
void AppendInt(std::vector<uint8_t>& out, int64_t v) {
  if (v >= 0 && v <= 63) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v >= -32768 && v <= 32767) {
    auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(0xD3);
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  } else {
    // Just the low 32 bits go out: 0x123456789 ends as 23 45 67 89.
    auto u = static_cast<uint32_t>(static_cast<uint64_t>(v));
    out.push_back(0xD4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  }
}

// The double is narrowed to a 32-bit float and its bit pattern sent high byte first: -3.5 gives D5
// C0 60 00 00.
void AppendFloat(std::vector<uint8_t>& out, double v) {
  float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  out.push_back(0xD5);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void AppendString(std::vector<uint8_t>& out, std::string_view s) {
  if (s.empty()) {
    out.push_back(0xD0);
    return;
  }
  // For 1 to 64 bytes a single byte, 0x80 to 0xBF, is both marker and length: five bytes of text
  // start with 0x84.
  if (s.size() <= 64) {
    out.push_back(static_cast<uint8_t>(0x7F + s.size()));
  } else {
    // The length byte holds the size minus one, so 256 bytes (0xFF) is the most it can state; the
    // rest is cut off.
    if (s.size() > 256) s = s.substr(0, 256);
    out.push_back(0xD1);
    out.push_back(static_cast<uint8_t>(s.size() - 1));
  }
  out.insert(out.end(), s.begin(), s.end());
}

// ---------------------------------------------------------------- answers

void AppendData(std::vector<uint8_t>& out, const Tree& tree, const std::string& path) {
  if (const auto* kids = tree.Children(path)) {
    for (const auto& name : *kids) AppendData(out, tree, Join(path, name));
    return;
  }
  // AppendValue writes nothing for a path without a value, so without this test a hash would go
  // out with no value behind it.
  if (tree.Value(path) != nullptr) AppendHashValue(out, tree, path);
}

void AppendHashValue(std::vector<uint8_t>& out, const Tree& tree, const std::string& path) {
  uint32_t h = tree.HashOf(path);
  out.push_back(0xD7);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(h >> shift));
  AppendValue(out, tree, path);
}

void AppendValue(std::vector<uint8_t>& out, const Tree& tree, const std::string& path) {
  const Reply* value = tree.Value(path);
  if (value == nullptr) return;
  const Reply& r = *value;
  // p may refer to guess, so guess has to live as long as p.
  Param guess;
  const Param& p = KindOf(tree, path, guess);
  std::string text = r.Args.empty() ? std::string() : PlainTextOf(r.Args[0]);
  std::optional<double> raw;
  // The third argument, when there is one, is the raw number; it is preferred over parsing the
  // shown text.
  if (r.Args.size() >= 3) raw = NumberOf(r.Args[2]);

  if (p.Kind == "int") {
    if (raw) {
      AppendInt(out, toI64(RoundHalfAway(*raw)));
    } else {
      auto t = base::ParseFloat(text);
      // The integer sent counts from the minimum: "7" in [1 .. 76] goes out as 6. Text that is no
      // number counts as 0 and so gives -1 there.
      AppendInt(out, toI64(RoundHalfAway((t ? *t : 0.0) - p.Min)));
    }
  } else if (p.Kind == "lin" || p.Kind == "log" || p.Kind == "fader" || (p.Kind == "list" && r.Tags == "sff")) {
    AppendFloat(out, raw ? *raw : ParseNum(text));
  } else if (p.Kind == "list") {
    if (auto i = position(p.List, text)) {
      AppendInt(out, static_cast<int64_t>(*i));
    } else {
      AppendString(out, text);
    }
  } else {
    AppendString(out, text);
  }
}

// ---------------------------------------------------------------- sets

std::optional<osc::Value> TokenValue(const Tree& tree, const std::string& path, const CtlToken& tok) {
  // Text passes before the leaf is looked up, so neither the path nor the kind plays a part.
  if (tok.Op == 0x80) return osc::Value(tok.Str);
  const Reply* value = tree.Value(path);
  if (value == nullptr) return std::nullopt;
  const Reply& r = *value;
  Param guess;
  const Param& p = KindOf(tree, path, guess);
  const bool integer = tok.Op == 0x00 || tok.Op == 0xD3 || tok.Op == 0xD4;
  const double n = static_cast<double>(tok.N);
  const double f = tok.F;
  // A number that is not finite would reach the stored value as it is.
  if ((tok.Op == 0xD5 || tok.Op == 0xD6) && !std::isfinite(f)) return std::nullopt;
  // For an int this counts from the minimum, which is why the cases below add p.Min back.
  const double cur = r.Args.size() >= 3 ? NumberOf(r.Args[2]) : 0.0;

  if (p.Kind == "int") {
    if (integer) return osc::Value(n + p.Min);
    switch (tok.Op) {
      case 0xD5:
        return osc::Value(RoundHalfAway(f) + p.Min);
      case 0xD6:
        // In [5 .. 100], 0.5 is 47.5 of 95, rounded to 48, which gives 53.
        return osc::Value(RoundHalfAway(Clamp01(f) * (p.Max - p.Min)) + p.Min);
      case 0xD8:
        // Flips between the two ends: a value below the maximum goes to the maximum, otherwise to
        // the minimum.
        return osc::Value(cur + p.Min >= p.Max ? p.Min : p.Max);
      case 0xD9:
        return osc::Value(std::min(std::max(cur + p.Min + n, p.Min), p.Max));
      default:
        return std::nullopt;
    }
  }
  if (p.Kind == "lin" || p.Kind == "log" || p.Kind == "fader") {
    if (integer) return osc::Value(n);
    switch (tok.Op) {
      case 0xD5:
        return osc::Value(f);
      case 0xD6:
        return osc::Value(p.FromNormalized(Clamp01(f)));
      case 0xD9: {
        // A step is 1/(steps - 1) of the travel, taken on the normalized position and not on the
        // value. With 201 steps over -100 .. 100, one step from 0 gives 1. The fallback of 101
        // also keeps the divisor above zero.
        double steps = p.Steps < 2 ? 101 : p.Steps;
        return osc::Value(p.FromNormalized(Clamp01(p.Normalized(cur) + n / (steps - 1))));
      }
      default:
        return std::nullopt;
    }
  }
  if (p.Kind == "list") {
    const bool numbers = r.Tags == "sff";
    const double count = static_cast<double>(p.List.size());
    // The bounds are checked before the cast to size_t, so an empty list refuses every index. A
    // list of numbers yields the item's number, a list of names the index itself.
    auto item = [&](double i) -> std::optional<osc::Value> {
      if (std::isnan(i) || i < 0 || i >= count) return std::nullopt;
      if (numbers) return osc::Value(ParseNum(p.List[static_cast<size_t>(i)]));
      return osc::Value(i);
    };
    // A text that is not in the list counts as the first item, so a toggle from it selects item 1.
    double current = 0;
    if (!r.Args.empty()) {
      if (auto pos = position(p.List, PlainTextOf(r.Args[0]))) current = static_cast<double>(*pos);
    }
    if (integer) return item(n);
    switch (tok.Op) {
      case 0xD5:
        if (numbers) return osc::Value(f);
        return item(RoundHalfAway(f));
      case 0xD6:
        return item(RoundHalfAway(Clamp01(f) * (count - 1)));
      case 0xD8:
        if (count == 0) return std::nullopt;
        // Wraps at the end: from item 2 of 3, fmod(3, 3) is 0. The step below stops at the ends
        // instead.
        return item(std::fmod(current + 1, count));
      case 0xD9:
        if (count == 0) return std::nullopt;
        return item(std::min(std::max(current + n, 0.0), count - 1));
      default:
        return std::nullopt;
    }
  }
  // "string" and anything else.
  if (integer) return osc::Value(base::FormatInt(tok.N));
  if (tok.Op == 0xD5) return osc::Value(base::FormatFloat(f, 'f', 64));
  return std::nullopt;
}

}  // namespace tovanel::wingsim
