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
// it at a time. A planner that wants a few values changed lays them over the
// console's table (Values::Over) instead of copying its 30,000 entries; the
// table below is shared, never written, and reads as if copied.
//
//   auto wanted = assistant::Values::Over(model.Values);
//   wanted.Set("/ch/1/fdr", -10.0);   // model.Values is unchanged

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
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
  class const_iterator;

  Values() = default;
  Values(std::initializer_list<Entry> init);

  // A table that reads as below with every later Set laid over it. below is
  // kept, not copied; one laid over another layer shares that layer's table
  // and copies only its few values, so reads never go more than one layer
  // down. A null below reads as an empty table.
  static Values Over(std::shared_ptr<const Values> below);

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

  // Every entry, in the order the paths were first set (a layer's: the
  // table's, with the values laid over them, then its own new paths).
  size_t size() const { return below_ ? below_->entries_.size() + added_.size() : entries_.size(); }
  const_iterator begin() const;
  const_iterator end() const;

  // The entries of input sockets' names (/io/in/<group>/<number>/name, and
  // deeper paths that end the same way), in the order first set: the
  // look-up lists unused inputs from them without walking every value.
  const std::vector<uint32_t>& InputNames() const { return names(&Values::input_names_, own_inputs_); }
  // The same for output sockets' sources (/io/out/<group>/<number>/grp, and
  // deeper paths that end the same way): the patch readers ask which mixes
  // reach a socket several times a view.
  const std::vector<uint32_t>& OutputGroups() const { return names(&Values::output_groups_, own_outputs_); }
  // The same for every insert's source (paths that end in "ins/ins"): a
  // plan that places an effect asks which slots are in use.
  const std::vector<uint32_t>& Inserts() const { return names(&Values::inserts_, own_inserts_); }
  // The entry at a place of the order above.
  const Entry& At(size_t place) const;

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
  void index(size_t hash, uint32_t entry);  // the own entry in the index
  // A layer's list of places: the table's until the layer adds to it.
  const std::vector<uint32_t>& names(std::vector<uint32_t> Values::*list, bool own) const {
    return below_ && !own ? (*below_).*list : this->*list;
  }
  void addName(std::vector<uint32_t> Values::*list, bool& own, uint32_t place);

  std::vector<Entry> entries_;  // a layer's: its own values only
  std::vector<Slot> slots_;     // a power of two in size
  std::vector<uint32_t> input_names_;
  std::vector<uint32_t> output_groups_;
  std::vector<uint32_t> inserts_;

  // A layer: the table below (never itself a layer), the table's places
  // whose value is laid over (sorted, with the own entry holding it), and
  // the own entries of paths the table doesn't hold, in the order set.
  std::shared_ptr<const Values> below_;
  std::vector<std::pair<uint32_t, uint32_t>> replaced_;
  std::vector<uint32_t> added_;
  bool own_inputs_ = false;
  bool own_outputs_ = false;
  bool own_inserts_ = false;
};

// Every entry in order, by place (Values::At).
class Values::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  const_iterator() = default;
  const_iterator(const Values* v, size_t at) : v_(v), at_(at) {}
  reference operator*() const { return v_->At(at_); }
  pointer operator->() const { return &v_->At(at_); }
  const_iterator& operator++() {
    ++at_;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator was = *this;
    ++at_;
    return was;
  }
  const_iterator operator+(difference_type n) const { return {v_, static_cast<size_t>(static_cast<difference_type>(at_) + n)}; }
  difference_type operator-(const const_iterator& o) const {
    return static_cast<difference_type>(at_) - static_cast<difference_type>(o.at_);
  }
  bool operator==(const const_iterator& o) const { return at_ == o.at_; }

 private:
  const Values* v_ = nullptr;
  size_t at_ = 0;
};

inline Values::const_iterator Values::begin() const { return {this, 0}; }
inline Values::const_iterator Values::end() const { return {this, size()}; }

// The sum in dB of levels that add as signal amplitudes:
// 20·log10(Σ 10^(L/20)); -144 when nothing is summed.
double DBSum(std::span<const double> levels);

}  // namespace tovanel::assistant
