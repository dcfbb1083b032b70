#include "internal/console/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/base/text.h"

namespace tovanel::console {

namespace {

// The value as people typed or sent it, for messages.
std::string Shown(const osc::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return base::Quote(*s);
  return DefaultText(v);
}

// %v of the value, as "value %v isn't a number" shows it.
std::string PlainV(const osc::Value& v) { return DefaultText(v); }

// %T of the value.
std::string TypeText(const osc::Value& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "<nil>";
  return std::string(osc::TypeName(v));
}

base::Result<double> NumberOf(const osc::Value& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return WingNumber(*s);
  return std::unexpected(base::Errorf("value {} isn't a number", PlainV(v)));
}

// A text that is no number, or too large for any, as the pages say it
// wherever it is read (the MCP tools and the mix links too, not only the
// change service's words): never the number parser's own.
base::Error NotANumber(const osc::Value& v, const base::Error& err, bool whole) {
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr) return err;
  // The words are the pages'; what the parser found (a syntax or a range
  // error) stays underneath for the callers that tell them apart.
  if (base::Is(err, base::ErrRange)) {
    return base::WrapMessage(
        whole ? fmt::format("{} is out of range for this setting: type a whole number from -2147483648 to 2147483647",
                            Shown(v))
              : fmt::format("{} is too large for this setting: type a number from -3.4e+38 to 3.4e+38", Shown(v)),
        err);
  }
  return base::WrapMessage(fmt::format("the console takes a number there, and the value was {}", base::Quote(*s)), err);
}

base::Error NotFinite(const osc::Value& v) {
  return base::Errorf("{} isn't a value the console can take: type a number such as 0.75 or -6, or -oo for off",
                      Shown(v));
}

constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// A fader's ends, as the console describes every one: -oo .. 10.0 dB.
constexpr double kFaderOff = -144;
constexpr double kFaderTop = 10;
// A float sent as +10 dB reads back a hair above it.
constexpr double kFaderSlack = 1e-4;
constexpr std::string_view kFaderRange = "type a level from -144 dB (-oo, off) to +10 dB";

// A path's segments after its leading slash, as many as fit: a fader's
// path has at most five, and asking it of every write of a GO shouldn't
// allocate a list for each. Count is how many the path has, kept or not.
struct Segments {
  static constexpr size_t kKept = 6;
  std::array<std::string_view, kKept> at{};
  size_t count = 0;

  explicit Segments(std::string_view path) {
    if (!path.starts_with('/')) return;
    path.remove_prefix(1);
    while (true) {
      const size_t slash = path.find('/');
      if (count < kKept) at[count] = path.substr(0, slash);
      ++count;
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  std::string_view back() const { return at[std::min(count, kKept) - 1]; }
};

bool Number(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool Strip(std::string_view kind) {
  return kind == "ch" || kind == "aux" || kind == "bus" || kind == "main" || kind == "mtx" || kind == "dca";
}

}  // namespace

base::Result<double> WingNumber(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  const std::string lower = base::ToLower(s);
  if (lower == "-oo" || lower == "-inf" || lower == "-\u221e") return -144.0;

  if (auto colon = s.find(':'); colon != std::string_view::npos) {
    if (base::TrimSpace(s.substr(colon + 1)) == "1") return WingNumber(s.substr(0, colon));
  }
  if (auto slash = s.find('/'); slash != std::string_view::npos) {
    auto a = base::ParseFloat(base::TrimSpace(s.substr(0, slash)));
    auto b = base::ParseFloat(base::TrimSpace(s.substr(slash + 1)));
    if (a && b && *b != 0) return *a / *b;
  }
  if (s.size() > 1) {
    if (auto k = s.find_first_of("kK", 1); k != std::string_view::npos) {
      std::string t(s);
      t[k] = '.';
      if (auto v = base::ParseFloat(t)) return *v * 1000;
    }
  }
  return base::ParseFloat(s);
}

// GCC 12 warns falsely (-Wfree-nonheap-object) on destroying the Value
// variant inlined into the returned result; the branches below build and
// return ordinary heap texts.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
base::Result<osc::Value> Convert(const osc::Value& value, const osc::Value& current) {
  if (std::holds_alternative<float>(current)) {
    auto n = NumberOf(value);
    if (!n) return std::unexpected(NotANumber(value, n.error(), false));
    if (!std::isfinite(*n)) return std::unexpected(NotFinite(value));
    if (std::fabs(*n) > static_cast<double>(std::numeric_limits<float>::max())) {
      return std::unexpected(
          base::Errorf("{} is too large for this setting: type a number from -3.4e+38 to 3.4e+38", Shown(value)));
    }
    return osc::Value(static_cast<float>(*n));
  }
  if (std::holds_alternative<int32_t>(current)) {
    auto n = NumberOf(value);
    if (!n) return std::unexpected(NotANumber(value, n.error(), true));
    if (!std::isfinite(*n)) return std::unexpected(NotFinite(value));
    const double t = std::trunc(*n);
    if (t < kInt32Min || t > kInt32Max) {
      return std::unexpected(base::Errorf(
          "{} is out of range for this setting: type a whole number from -2147483648 to 2147483647", Shown(value)));
    }
    return osc::Value(static_cast<int32_t>(t));
  }
  if (std::holds_alternative<std::string>(current)) {
    if (const auto* d = std::get_if<double>(&value)) return osc::Value(base::FormatFloat(*d, 'f', 64));
    if (const auto* s = std::get_if<std::string>(&value)) return osc::Value(*s);
    return osc::Value(DefaultText(value));
  }
  return std::unexpected(base::Errorf("can't set a parameter whose value is {}", TypeText(current)));
}
#pragma GCC diagnostic pop

bool Fader(std::string_view path) {
  const Segments seg(path);
  const auto& s = seg.at;
  if (seg.count == 0 || seg.count > 5 || seg.back().empty()) return false;
  if (seg.count == 3 && s[2] == "fdr") return Strip(s[0]) && Number(s[1]);
  if (seg.back() != "lvl") return false;
  if (seg.count == 2) return s[0] == "play" || s[0] == "rec";
  if (seg.count == 4 && s[0] == "mtx") return Number(s[1]) && s[2] == "dir";
  if (seg.count == 4 && s[0] == "cfg") return s[1] == "mon" || s[1] == "talk";
  // A strip's send into a bus or matrix, or its assign to a main.
  return seg.count == 5 && Strip(s[0]) && s[0] != "dca" && Number(s[1]) && (s[2] == "send" || s[2] == "main") &&
         !s[3].empty();
}

base::Result<osc::Value> ConvertAt(std::string_view path, const osc::Value& value, const osc::Value& current) {
  if (!Fader(path) || !std::holds_alternative<float>(current)) return Convert(value, current);
  auto n = NumberOf(value);
  if (!n) {
    base::Error err = NotANumber(value, n.error(), false);
    if (!base::Is(n.error(), base::ErrRange)) return std::unexpected(err);
    return std::unexpected(
        base::WrapMessage(fmt::format("{} is out of range for this fader: {}", Shown(value), kFaderRange), n.error()));
  }
  if (!std::isfinite(*n)) return std::unexpected(NotFinite(value));
  // Anything below the fader's bottom is off, as "-oo" is.
  if (*n <= kFaderOff) return osc::Value(static_cast<float>(kFaderOff));
  if (*n > kFaderTop + kFaderSlack) {
    return std::unexpected(base::Errorf("{} is out of range for this fader: {}", Shown(value), kFaderRange));
  }
  return osc::Value(static_cast<float>(*n));
}

std::string DefaultText(const osc::Value& v) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int32_t i) const { return base::FormatInt(i); }
    std::string operator()(int64_t i) const { return base::FormatInt(i); }
    std::string operator()(float f) const { return base::FormatFloat(f, 'g', 32); }
    std::string operator()(double d) const { return base::FormatFloat(d, 'g', 64); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const osc::Blob& b) const {
      std::string out = "[";
      for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += ' ';
        out += base::FormatInt(b[i]);
      }
      return out + "]";
    }
    std::string operator()(osc::Impulse) const { return "{}"; }
    std::string operator()(osc::Timetag t) const { return fmt::format("{}", t.bits); }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace tovanel::console
