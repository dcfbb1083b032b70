// The comparison's rules, case by case: the strip of a path, the order of
// paths and the value a setting goes back as.

#include "internal/console/backup_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace tovanel::console {
namespace {

// In these rows the last part of a path doesn't count towards its strip, so /main/1 gives /main
// and a bare /ch gives /. Under /io/in the strip takes up to four parts, elsewhere up to two.
TEST(StripOf, TheLeadingPartsOfAPath) {
  struct Case {
    std::string path, want;
  } cases[] = {{"/ch/12/fdr", "/ch/12"},        {"/ch/12/eq/1g", "/ch/12"}, {"/io/in/LCL/8/name", "/io/in/LCL/8"},
               {"/main/1", "/main"},           {"/io/x", "/io"},           {"/io/in/LCL", "/io/in"},
               {"/ch", "/"},                   {"/fx/3/mdl", "/fx/3"}};
  for (const auto& c : cases) EXPECT_EQ(StripOf(c.path), c.want) << c.path;
}

// Digit runs count as numbers inside a part too, so 2a sorts before 10a. The pair with 20 and 21
// digits overflows 64-bit integers and is one and the same double, so only a comparison by digits
// gets it right.
TEST(PathLess, NumbersAsNumbers) {
  struct Case {
    std::string a, b;
    bool less;
  } cases[] = {
      {"/ch/2/fdr", "/ch/10/fdr", true},
      {"/ch/10/fdr", "/ch/2/fdr", false},
      {"/bus/1/mute", "/ch/1/fdr", true},
      {"/ch/1", "/ch/1/fdr", true},
      {"/ch/1/fdr", "/ch/1", false},
      {"/ch/1/fdr", "/ch/1/fdr", false},
      {"/ch/-2/x", "/ch/1/x", true},
      {"/fx/2a", "/fx/10a", true},
      {"/ch/01", "/ch/1", true},  // the same number: the texts decide
      {"/ch/1", "/ch/a", true},
      {"/x/99999999999999999999", "/x/100000000000000000000", true},
      {"/ch/2/mute", "/ch/2/fdr", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PathLess(c.a, c.b), c.less) << c.a << " < " << c.b;

  std::vector<std::string> paths{"/ch/10/fdr", "/ch/2/mute", "/ch/2/fdr"};
  // std::sort needs a strict ordering, which is why the row with two equal paths above has to give
  // false.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return PathLess(a, b); });
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/2/fdr", "/ch/2/mute", "/ch/10/fdr"}));
}

TEST(RestoreValue, ANumberWhereTheConsoleHoldsOne) {
  // These two only lend their type to the cases: -6 itself turns up in no result.
  const osc::Value number = -6.0, text = std::string("Vox");
  struct Case {
    const char* name;
    std::variant<double, std::string> stored;
    const osc::Value* current;
    osc::Value want;
  } cases[] = {
      {"number to number", 1.5, &number, 1.5},
      {"text that reads as a number", std::string("-3.5"), &number, -3.5},
      {"the console's -oo", std::string("-oo"), &number, -144.0},
      {"k-notation", std::string("2k5"), &number, 2500.0},
      {"text that doesn't read as a number", std::string("abc"), &number, std::string("abc")},
      {"a number where the console holds text", 2.5, &text, 2.5},
      {"text to text", std::string("Lead"), &text, std::string("Lead")},
      {"nothing cached", std::string("1"), nullptr, std::string("1")},
  };
  // In the k-notation row the k stands where the decimal point would, so 2k5 is 2.5 times 1000.
  // With nothing cached there is no type to go by, and the text "1" stays a text.
  for (const auto& c : cases) EXPECT_EQ(RestoreValue(c.stored, c.current), c.want) << c.name;
}

}  // namespace
}  // namespace tovanel::console
