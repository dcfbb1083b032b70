/*
 * Works out what a parameter would hold once a wanted value is written, and compares two readings
 * on that footing. A lookup pairs the path with its section's model and wraps the built-in record
 * found; Takes then turns a wanted value into one of the record's items, a number on its step or a
 * cut text. Same sends both sides through Takes first and falls back on SameReading when either is
 * refused. Nothing here writes to the console.
 */
#include "internal/assistant/params.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wingsim/builtin.h"

namespace tovanel::assistant {

namespace {

// Two readings of one number: the console keeps 32-bit floats, so a value
// read back differs from the one planned in its last digits only.
bool nearly(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b)); }

std::optional<double> numberIn(const Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return NumberOf(v);
}

// An empty list is refused first, since all_of alone would call it numeric; a single item that is
// no number makes it a list of words.
bool numericList(const wingsim::Param& p) {
  return !p.List.empty() && std::all_of(p.List.begin(), p.List.end(),
                                        [](const std::string& item) { return NumberOf(Value(item)).has_value(); });
}

// The first n characters (not bytes) of s.
std::string cut(const std::string& s, int n) {
  size_t i = 0;
  // Steps by whole decoded characters, so the cut can't fall inside a multi-byte one.
  for (int count = 0; i < s.size() && count < n; ++count) i += base::DecodeRune(std::string_view(s).substr(i)).len;
  return s.substr(0, i);
}

}  // namespace

std::optional<Param> Param::At(const Values& console, std::string_view path) {
  std::string model;
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0) {
    const std::string mdl = std::string(path.substr(0, slash)) + "/mdl";
    // The model's own path is looked up with no model, so its record doesn't hang on the model
    // held now.
    if (mdl != path) model = console.Str(mdl);
  }
  return At(path, model);
}

std::optional<Param> Param::At(std::string_view path, std::string_view model) {
  std::optional<wingsim::Param> p = wingsim::BuiltinParam(path, model);
  // A read-only parameter is answered like an unknown path, so no plan can get a record to write
  // it by.
  if (!p || p->RO) return std::nullopt;
  Param out;
  out.p_ = std::make_shared<const wingsim::Param>(std::move(*p));
  return out;
}

bool Param::IsList() const { return p_->Kind == "list"; }

std::string Param::ItemWords() const {
  if (!IsList() || p_->List.empty()) return "";
  std::string out;
  for (size_t i = 0; i < p_->List.size(); ++i) {
    if (i > 0) out += i + 1 == p_->List.size() ? " or " : ", ";
    out += p_->List[i];
  }
  return out;
}

base::Result<Value> Param::Takes(const Value& want, bool* clamped) const {
  if (clamped) *clamped = false;
  const wingsim::Param& p = *p_;
  if (std::holds_alternative<std::monostate>(want)) return std::unexpected(base::NewError("no value to write"));
  if (p.Kind == "string") return Value(p.MaxLen > 0 ? cut(TextOf(want), p.MaxLen) : TextOf(want));
  if (p.Kind == "list") {
    const std::optional<double> n = numberIn(want);
    if (const auto* text = std::get_if<std::string>(&want)) {
      for (const std::string& item : p.List) {
        if (base::EqualFold(base::TrimSpace(*text), item)) {
          return numericList(p) ? Value(*NumberOf(Value(item))) : Value(item);
        }
      }
    }
    // The nearest item wins, the earlier one on a tie. A number beyond the list goes to its
    // closest end without setting clamped.
    if (n && numericList(p)) {
      double best = 0, bestGap = 0;
      for (size_t i = 0; i < p.List.size(); ++i) {
        const double item = *NumberOf(Value(p.List[i]));
        if (i == 0 || std::fabs(item - *n) < bestGap) {
          best = item;
          bestGap = std::fabs(item - *n);
        }
      }
      return Value(best);
    }
    // Only a number or bool counts items, from 0 after rounding: 1.4 gives the second item. A text
    // such as "1" is not taken as a position.
    if (n && !std::holds_alternative<std::string>(want)) {
      const double r = std::round(*n);
      if (r >= 0 && r < static_cast<double>(p.List.size())) return Value(p.List[static_cast<size_t>(r)]);
    }
    return std::unexpected(
        base::NewError(fmt::format("{} isn't one the console has ({})", base::Quote(TextOf(want)), ItemWords())));
  }
  const std::optional<double> n = numberIn(want);
  if (!n || !std::isfinite(*n)) {
    return std::unexpected(base::NewError(fmt::format("{} isn't a number", base::Quote(TextOf(want)))));
  }
  // Anything at or under -144 on a fader means its bottom, so -200 becomes -144 and isn't reported
  // as clamped.
  const bool fullyDown = p.Kind == "fader" && *n <= -144;
  if (clamped && !fullyDown && (*n < p.Min || *n > p.Max)) *clamped = true;
  return Value(p.Snap(std::clamp(*n, std::min(p.Min, p.Max), std::max(p.Min, p.Max))));
}

bool Param::Same(const Value& have, const Value& want) const {
  auto h = Takes(have);
  auto w = Takes(want);
  // A value Takes refuses has no step or item to compare on, so the raw readings decide.
  if (!h || !w) return SameReading(have, want);
  const auto* hn = std::get_if<double>(&*h);
  const auto* wn = std::get_if<double>(&*w);
  if (hn && wn) return nearly(*hn, *wn);
  return TextOf(*h) == TextOf(*w);
}

bool SameReading(const Value& have, const Value& want) {
  const std::optional<double> h = numberIn(have);
  const std::optional<double> w = numberIn(want);
  if (h && w) return nearly(*h, *w);
  // A missing value matches nothing; without this, two of them could pass as equal texts.
  if (std::holds_alternative<std::monostate>(have) || std::holds_alternative<std::monostate>(want)) return false;
  return base::EqualFold(TextOf(have), TextOf(want));
}

}  // namespace tovanel::assistant
