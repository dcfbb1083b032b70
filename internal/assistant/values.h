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
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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
  using Entry = std::pair<std::string, Value>;

  Values() = default;
  Values(std::initializer_list<Entry> init);

  // Puts a value at a path, replacing what was there.
  void Set(std::string path, Value v);
  void Reserve(size_t n);

  // The value at a path, or nullptr. The pointer stays good until the next
  // Set.
  const Value* Find(std::string_view path) const;

  // The number at a path: a number as it is; a text "-oo" as -144, a text
  // with a lower-case "k" as thousands with the "k" for the point, other
  // decimal text (sign, digits, fraction, exponent, no blanks) parsed. None
  // for anything else and for a missing or empty entry.
  std::optional<double> Num(std::string_view path) const;

  // The text at a path (TextOf); "" when missing.
  std::string Str(std::string_view path) const;

  // Whether a number was found and is not 0 (NaN counts as on).
  bool On(std::string_view path) const;

  // Every entry, in the order the paths were first set.
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // The entries of input sockets' names (/io/in/<group>/<number>/name, and
  // deeper paths that end the same way), in the order first set: the
  // look-up lists unused inputs from them without walking every value.
  const std::vector<uint32_t>& InputNames() const { return input_names_; }
  // The same for output sockets' sources (/io/out/<group>/<number>/grp, and
  // deeper paths that end the same way): the patch readers ask which mixes
  // reach a socket several times a view.
  const std::vector<uint32_t>& OutputGroups() const { return output_groups_; }
  const Entry& At(uint32_t index) const { return entries_[index]; }

 private:
  // Build reads some 3,000 paths of a 30,000-value map on every request, so
  // the map is a flat table: entries in one array, and an open-addressing
  // index of (hash, entry) pairs at most half full, probed in line.
  struct Slot {
    uint32_t hash = 0;   // the upper half of the path's hash
    uint32_t entry = 0;  // entry index + 1; 0 is an empty slot
  };
  static constexpr size_t kNone = SIZE_MAX;
  size_t lookup(std::string_view path, size_t hash) const;  // entry index, or kNone
  void grow(size_t min_slots);

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two in size
  std::vector<uint32_t> input_names_;
  std::vector<uint32_t> output_groups_;
};

// The sum in dB of levels that add as signal amplitudes:
// 20·log10(Σ 10^(L/20)); -144 when nothing is summed.
double DBSum(std::span<const double> levels);

}  // namespace tovanel::assistant
