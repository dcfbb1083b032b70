// Native values: how a stored leaf is encoded on the control channel (data
// answers and pushes), and how a value token becomes the value that the
// simulator's write stores.

#include <cmath>
#include <cstring>

#include "internal/base/text.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

// A whole number as a 64-bit integer, saturated (NaN as 0).
int64_t toI64(double v) {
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
std::string toString(const Arg& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return *s;
  return base::FormatFloat(num(a), 'f', 64);
}

void appendInt(std::vector<uint8_t>& out, int64_t v) {
  if (v >= 0 && v <= 63) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v >= -32768 && v <= 32767) {
    auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(0xD3);
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  } else {
    auto u = static_cast<uint32_t>(static_cast<uint64_t>(v));
    out.push_back(0xD4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  }
}

void appendFloat(std::vector<uint8_t>& out, double v) {
  float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  out.push_back(0xD5);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void appendString(std::vector<uint8_t>& out, std::string_view s) {
  if (s.empty()) {
    out.push_back(0xD0);
    return;
  }
  if (s.size() <= 64) {
    out.push_back(static_cast<uint8_t>(0x7F + s.size()));
  } else {
    if (s.size() > 256) s = s.substr(0, 256);
    out.push_back(0xD1);
    out.push_back(static_cast<uint8_t>(s.size() - 1));
  }
  out.insert(out.end(), s.begin(), s.end());
}

// ---------------------------------------------------------------- answers

void Sim::nativeData(std::vector<uint8_t>& out, const std::string& path) {
  if (const auto* kids = children(path)) {
    for (const auto& name : *kids) nativeData(out, join(path, name));
    return;
  }
  if (vals_.find(path) != vals_.end()) appendHashValue(out, path);
}

void Sim::appendHashValue(std::vector<uint8_t>& out, const std::string& path) {
  uint32_t h = hashFor(path);
  out.push_back(0xD7);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(h >> shift));
  appendValue(out, path);
}

void Sim::appendValue(std::vector<uint8_t>& out, const std::string& path) const {
  auto it = vals_.find(path);
  if (it == vals_.end()) return;
  const Reply& r = it->second;
  Param guess;
  const Param& p = kindOf(path, guess);
  std::string text = r.Args.empty() ? std::string() : toString(r.Args[0]);
  std::optional<double> raw;
  if (r.Args.size() >= 3) raw = wingsim::num(r.Args[2]);

  if (p.Kind == "int") {
    if (raw) {
      appendInt(out, toI64(roundHalfAway(*raw)));
    } else {
      auto t = base::ParseFloat(text);
      appendInt(out, toI64(roundHalfAway((t ? *t : 0.0) - p.Min)));
    }
  } else if (p.Kind == "lin" || p.Kind == "log" || p.Kind == "fader" || (p.Kind == "list" && r.Tags == "sff")) {
    appendFloat(out, raw ? *raw : parseNum(text));
  } else if (p.Kind == "list") {
    if (auto i = position(p.List, text)) {
      appendInt(out, static_cast<int64_t>(*i));
    } else {
      appendString(out, text);
    }
  } else {
    appendString(out, text);
  }
}

// ---------------------------------------------------------------- sets

std::optional<osc::Value> Sim::nativeSetValue(const std::string& path, const ctlToken& tok) const {
  if (tok.op == 0x80) return osc::Value(tok.str);
  auto it = vals_.find(path);
  if (it == vals_.end()) return std::nullopt;
  const Reply& r = it->second;
  Param guess;
  const Param& p = kindOf(path, guess);
  const bool integer = tok.op == 0x00 || tok.op == 0xD3 || tok.op == 0xD4;
  const double n = static_cast<double>(tok.n);
  const double f = tok.f;
  // A number that is not finite would reach the stored value as it is.
  if ((tok.op == 0xD5 || tok.op == 0xD6) && !std::isfinite(f)) return std::nullopt;
  const double cur = r.Args.size() >= 3 ? wingsim::num(r.Args[2]) : 0.0;

  if (p.Kind == "int") {
    if (integer) return osc::Value(n + p.Min);
    switch (tok.op) {
      case 0xD5:
        return osc::Value(roundHalfAway(f) + p.Min);
      case 0xD6:
        return osc::Value(roundHalfAway(clamp01(f) * (p.Max - p.Min)) + p.Min);
      case 0xD8:
        return osc::Value(cur + p.Min >= p.Max ? p.Min : p.Max);
      case 0xD9:
        return osc::Value(std::min(std::max(cur + p.Min + n, p.Min), p.Max));
      default:
        return std::nullopt;
    }
  }
  if (p.Kind == "lin" || p.Kind == "log" || p.Kind == "fader") {
    if (integer) return osc::Value(n);
    switch (tok.op) {
      case 0xD5:
        return osc::Value(f);
      case 0xD6:
        return osc::Value(p.fromNormalized(clamp01(f)));
      case 0xD9: {
        double steps = p.Steps < 2 ? 101 : p.Steps;
        return osc::Value(p.fromNormalized(clamp01(p.normalized(cur) + n / (steps - 1))));
      }
      default:
        return std::nullopt;
    }
  }
  if (p.Kind == "list") {
    const bool numbers = r.Tags == "sff";
    const double count = static_cast<double>(p.List.size());
    auto item = [&](double i) -> std::optional<osc::Value> {
      if (std::isnan(i) || i < 0 || i >= count) return std::nullopt;
      if (numbers) return osc::Value(parseNum(p.List[static_cast<size_t>(i)]));
      return osc::Value(i);
    };
    double current = 0;
    if (!r.Args.empty()) {
      if (auto pos = position(p.List, toString(r.Args[0]))) current = static_cast<double>(*pos);
    }
    if (integer) return item(n);
    switch (tok.op) {
      case 0xD5:
        if (numbers) return osc::Value(f);
        return item(roundHalfAway(f));
      case 0xD6:
        return item(roundHalfAway(clamp01(f) * (count - 1)));
      case 0xD8:
        if (count == 0) return std::nullopt;
        return item(std::fmod(current + 1, count));
      case 0xD9:
        if (count == 0) return std::nullopt;
        return item(std::min(std::max(current + n, 0.0), count - 1));
      default:
        return std::nullopt;
    }
  }
  // "string" and anything else.
  if (integer) return osc::Value(base::FormatInt(tok.n));
  if (tok.op == 0xD5) return osc::Value(base::FormatFloat(f, 'f', 64));
  return std::nullopt;
}

}  // namespace tovanel::wingsim
