#pragma once
// What a console parameter takes, as the console tree built into the
// engine declares it: a list of items (the EQ models STD, SOUL, …), a
// number on a grid of steps over a range, or a text of some length. The
// planners that bring the console to values kept in a file (the console
// set-up, an act's channel strips) write only what a parameter takes and
// compare with what the console holds within its step, so that a console
// already holding the plan gives no change.
//
//   if (auto p = assistant::Param::At(values, "/ch/1/eq/1f")) {
//     auto taken = p->Takes(250.0);              // 249.9798…: the console's step
//     bool same = p->Same(values.Find(...), 250.0);
//   }

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/assistant/values.h"
#include "internal/base/error.h"

namespace tovanel::wingsim {
struct Param;
}

namespace tovanel::assistant {

class Param {
 public:
  // The parameter at path, its section taken to hold the model the values
  // give it (the "mdl" beside it); none for a path the tables lack, or one
  // whose section holds a model of another shape than the one they carry.
  static std::optional<Param> At(const Values& console, std::string_view path);
  // The same with the section's model given ("" for none): a plan that
  // also writes the model asks for the parameters of the model it writes.
  static std::optional<Param> At(std::string_view path, std::string_view model);

  // What the console holds after want is written: a list's item matched in
  // any case (a number on a list of numbers goes to the nearest item, on
  // a list of words to the item it counts), a number on its step within
  // the range (clamped says it lay outside and was brought to the end), a
  // text cut to its length. The error names what it takes when want is
  // none of it: "\"PEQ\" isn't one the console has (STD, SOUL, … or MACH4)".
  base::Result<Value> Takes(const Value& want, bool* clamped = nullptr) const;

  // Whether the console holding have holds want: both on the same step,
  // the same item, the same text as the console keeps it.
  bool Same(const Value& have, const Value& want) const;

  // The items of a list in words ("STD, SOUL, E88 or MACH4"); "" for any
  // other kind.
  std::string ItemWords() const;
  bool IsList() const;

 private:
  std::shared_ptr<const wingsim::Param> p_;
};

// Whether have is want where no parameter record says more: numbers as
// the console's 32-bit floats hold them, texts in any case.
bool SameReading(const Value& have, const Value& want);

}  // namespace tovanel::assistant
