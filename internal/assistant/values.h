#pragma once
// The console's values by OSC path, and the three readings every feature
// uses to turn one into a number, a text or a switch.
//
// Numbers are read the console's way, which is not state::Number's: only a
// lower-case "k" counts as thousands ("2k5" is 2500, "k5" is 500), "-oo" is
// a level fully down (-144), and nothing is trimmed (" 3" is no number).
//
//   assistant::Values v{{"/ch/1/fdr", -3.5}, {"/ch/1/name", "Kick"}, {"/io/in/A/1/g", "2k5"}};
//   v.Num("/ch/1/fdr")      -3.5
//   v.Str("/ch/1/fdr")      "-3.5"
//   v.On("/ch/1/mute")      false (missing)
//
// A Values is filled once and then only read; any number of threads may read
// it at a time.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tovanel::assistant {

// One value: none, a switch, a number or a text. The console's value map
// holds numbers and texts; switches come with journal records and answers,
// and the map's readers treat them, like none, as absent.
using Value = std::variant<std::monostate, bool, double, std::string>;

// The number a value reads as (Values::Num's rule), or none.
std::optional<double> NumberOf(const Value& v);

// The text of a value (Values::Str's rule): a text unchanged, a number in
// plain decimal with the fewest digits that read back (never an exponent),
// anything else "".
std::string TextOf(const Value& v);

class Values {
 public:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

  Values() = default;
  Values(std::initializer_list<Map::value_type> init) : map_(init) {}

  // Puts a value at a path, replacing what was there.
  void Set(std::string path, Value v) { map_.insert_or_assign(std::move(path), std::move(v)); }
  void Reserve(size_t n) { map_.reserve(n); }

  // The value at a path, or nullptr.
  const Value* Find(std::string_view path) const {
    auto it = map_.find(path);
    return it == map_.end() ? nullptr : &it->second;
  }

  // The number at a path: a number as it is; a text "-oo" as -144, a text
  // with a lower-case "k" as thousands with the "k" for the point, other
  // decimal text (sign, digits, fraction, exponent, no blanks) parsed. None
  // for anything else and for a missing or empty entry.
  std::optional<double> Num(std::string_view path) const;

  // The text at a path (TextOf); "" when missing.
  std::string Str(std::string_view path) const;

  // Whether a number was found and is not 0 (NaN counts as on).
  bool On(std::string_view path) const;

  size_t size() const { return map_.size(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// The sum in dB of levels that add as signal amplitudes:
// 20·log10(Σ 10^(L/20)); -144 when nothing is summed.
double DBSum(std::span<const double> levels);

}  // namespace tovanel::assistant
