// Native value encodings and the conversion of value tokens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

// The items sit at positions 0, 1 and 2, which are the numbers the name list cases expect.
const std::string kModes = "list [NORM, FINE, AUTO]";
// Paired with "sff" values below, which makes the list travel as numbers and not as positions.
const std::string kRates = "list [48000.0, 44100.0]";

std::vector<uint8_t> withText(std::vector<uint8_t> head, const std::string& s) {
  head.insert(head.end(), s.begin(), s.end());
  return head;
}

// Builds a one-leaf tree per row and compares the whole encoding of its value, marker bytes
// included.
TEST(NativeValues, Encodings) {
  struct Case {
    std::string name;
    std::string kind;
    Reply value;
    std::vector<uint8_t> want;
  };
  // 65 bytes is the first length that needs the 0xD1 form; 300 is past the 256 bytes that form can
  // carry.
  const std::string s65(65, 'a'), s300(300, 'b');
  // The arguments are the shown text, the normalized position and the raw number; rows with fewer
  // arguments make the encoder fall back on the text. An empty kind leaves the leaf without
  // describe text, so its kind is guessed from the value. In the first row the text says 65 but
  // the raw 64 is what goes out, one past the single-byte range.
  const std::vector<Case> cases = {
      {"int shown 65, raw 64", "int [1 .. 76]", Reply{"sfi", {std::string("65"), 0.85, int64_t{64}}},
       BytesOf({0xD3, 0x00, 0x40})},
      {"int shown 64, raw 63", "int [1 .. 76]", Reply{"sfi", {std::string("64"), 0.84, int64_t{63}}}, BytesOf({0x3F})},
      {"raw 300", "", Reply{"sfi", {std::string("300"), 0.0, int64_t{300}}}, BytesOf({0xD3, 0x01, 0x2C})},
      {"raw 40000", "", Reply{"sfi", {std::string("40000"), 0.0, int64_t{40000}}},
       BytesOf({0xD4, 0x00, 0x00, 0x9C, 0x40})},
      {"raw -5", "", Reply{"sfi", {std::string("-5"), 0.0, -5.0}}, BytesOf({0xD3, 0xFF, 0xFB})},
      {"raw 2.5 rounds away from zero", "", Reply{"sfi", {std::string(""), 0.0, 2.5}}, BytesOf({0x03})},
      {"int held as text", "int [1 .. 76]", Reply{"s", {std::string("7")}}, BytesOf({0x06})},
      {"int held as text that is no number", "int [1 .. 76]", Reply{"s", {std::string("x")}},
       BytesOf({0xD3, 0xFF, 0xFF})},
      {"fader at its bottom", "fader [-oo .. 10.0 dB], 1024 steps", Reply{"sff", {std::string("-oo"), 0.0, -144.0}},
       BytesOf({0xD5, 0xC3, 0x10, 0x00, 0x00})},
      {"lin held as text", "lin [-18.0 .. +18.0 dB], 145 steps", Reply{"s", {std::string("-3.5")}},
       BytesOf({0xD5, 0xC0, 0x60, 0x00, 0x00})},
      {"name list, any case", kModes, Reply{"s", {std::string("auto")}}, BytesOf({0x02})},
      {"name list, no item", kModes, Reply{"s", {std::string("other")}}, withText(BytesOf({0x84}), "other")},
      {"number list", kRates, Reply{"sff", {std::string("44100.0"), 1.0, 44100.0}},
       BytesOf({0xD5, 0x47, 0x2C, 0x44, 0x00})},
      {"string of 65 bytes", "string [300]", Reply{"s", {s65}}, withText(BytesOf({0xD1, 0x40}), s65)},
      {"string of 300 bytes", "string [300]", Reply{"s", {s300}}, withText(BytesOf({0xD1, 0xFF}), s300.substr(0, 256))},
      {"empty string", "", Reply{"s", {std::string()}}, BytesOf({0xD0})},
      {"no arguments", "", Reply{"s", {}}, BytesOf({0xD0})},
      {"a number held as text", "", Reply{"s", {1e6}}, withText(BytesOf({0x86}), "1000000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a tree of its own, since both the kind and the value sit in it.
    Tree tree(OneLeaf(c.kind, c.value));
    EXPECT_EQ(ValueBytes(tree, "/x/v"), c.want);
  }
}

// Checks AppendInt directly, without a tree, at the borders between its one, two and four byte
// forms.
TEST(NativeValues, Integers) {
  struct Case {
    int64_t v;
    std::vector<uint8_t> want;
  };
  // The pairs 63/64, 32767/32768 and -32768/-32769 straddle the points where the form changes. The
  // last row needs 33 bits and loses its top one.
  const std::vector<Case> cases = {
      {0, BytesOf({0x00})},
      {63, BytesOf({0x3F})},
      {64, BytesOf({0xD3, 0x00, 0x40})},
      {-1, BytesOf({0xD3, 0xFF, 0xFF})},
      {32767, BytesOf({0xD3, 0x7F, 0xFF})},
      {-32768, BytesOf({0xD3, 0x80, 0x00})},
      {32768, BytesOf({0xD4, 0x00, 0x00, 0x80, 0x00})},
      {-32769, BytesOf({0xD4, 0xFF, 0xFF, 0x7F, 0xFF})},
      {0x1'2345'6789LL, BytesOf({0xD4, 0x23, 0x45, 0x67, 0x89})},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    AppendInt(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

// Applies one token to a leaf with a known current value and checks what would be stored, or that
// the token is refused.
TEST(NativeValues, Sets) {
  using V = std::optional<osc::Value>;
  // An empty want means that the token must be refused.
  struct Case {
    std::string name;
    std::string kind;
    Reply value;
    CtlToken tok;
    V want;
  };
  // The raw number of an int is its distance from the minimum, so 65 in [1 .. 76] has raw 64.
  const Reply cnt{"sfi", {std::string("65"), 0.85, int64_t{64}}};
  const Reply off{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  const Reply on{"sfi", {std::string("1"), 1.0, int64_t{1}}};
  // Goes with the range [5 .. 100]: raw 10 plus the minimum 5 is the shown 15. A step of 3
  // therefore has to give 18, where starting from the raw number alone would give 13.
  const Reply ten{"sfi", {std::string("15"), 0.1, int64_t{10}}};
  const Reply zero{"sff", {std::string("0.0"), 0.5, 0.0}};
  // Name lists hold just their text, so the current position has to be found by comparing it with
  // the items.
  auto mode = [](std::string m) { return Reply{"s", {std::move(m)}}; };
  const Reply rate{"sff", {std::string("48000.0"), 0.0, 48000.0}};
  const Reply text{"s", {std::string("abc")}};
  const std::string pct = "int [5 .. 100 %]";
  // 201 steps over a width of 200 make one step exactly 1.
  const std::string pan = "lin [-100 .. 100], 201 steps";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Within a kind, rows differ in the token's op byte and number. Steps past an end stop there,
  // while a list toggle wraps: AUTO is the last of three and leads to 0. For "int: number", 7.5
  // rounds to 8 and the minimum 5 is added, giving 13. The 0.1f row shows that a float widened to
  // double is written with all the digits the double needs.
  const std::vector<Case> cases = {
      {"int: integer plus the minimum", "int [1 .. 76]", cnt, TokInt(5), 6.0},
      {"int: 0xD3", "int [1 .. 76]", cnt, TokInt(300, 0xD3), 301.0},
      {"int: number", pct, ten, TokNum(7.5), 13.0},
      {"int: position beyond 1", pct, ten, TokNum(1.5, 0xD6), 100.0},
      {"int: position below 0", pct, ten, TokNum(-0.2, 0xD6), 5.0},
      {"int: position half way", pct, ten, TokNum(0.5, 0xD6), 53.0},
      {"int: toggle at 0", "int [0 .. 1]", off, TokOp(0xD8), 1.0},
      {"int: toggle at 1", "int [0 .. 1]", on, TokOp(0xD8), 0.0},
      {"int: step", pct, ten, TokInt(3, 0xD9), 18.0},
      {"int: step beyond the top", pct, ten, TokInt(127, 0xD9), 100.0},
      {"int: step below the bottom", pct, ten, TokInt(-128, 0xD9), 5.0},
      {"int: text", pct, ten, TokText("42"), std::string("42")},
      {"lin: integer", pan, zero, TokInt(5), 5.0},
      {"lin: number", pan, zero, TokNum(2.5), 2.5},
      {"lin: position", pan, zero, TokNum(1.0, 0xD6), 100.0},
      {"lin: toggle refused", pan, zero, TokOp(0xD8), V()},
      {"lin: a step of 1/200", pan, zero, TokInt(1, 0xD9), 1.0},
      {"lin without steps: a step of 1/100", "lin [-100 .. 100]", zero, TokInt(1, 0xD9), 2.0},
      {"lin: not a number refused", pan, zero, TokNum(nan), V()},
      {"lin: infinity refused", pan, zero, TokNum(std::numeric_limits<double>::infinity(), 0xD6), V()},
      {"fader: position", "fader [-oo .. 10.0 dB], 1024 steps", zero, TokNum(0.75, 0xD6), 0.0},
      {"list: integer is the position", kModes, mode("NORM"), TokInt(1), 1.0},
      {"list: integer past the end", kModes, mode("NORM"), TokInt(3), V()},
      {"list: negative integer", kModes, mode("NORM"), TokInt(-1, 0xD3), V()},
      {"list: number", kModes, mode("NORM"), TokNum(1.4), 1.0},
      {"list: position", kModes, mode("NORM"), TokNum(0.5, 0xD6), 1.0},
      {"list: position at the top", kModes, mode("NORM"), TokNum(1.0, 0xD6), 2.0},
      {"list: toggle at the third wraps", kModes, mode("AUTO"), TokOp(0xD8), 0.0},
      {"list: toggle on an unknown text", kModes, mode("x"), TokOp(0xD8), 1.0},
      {"list: step back at the first", kModes, mode("norm"), TokInt(-1, 0xD9), 0.0},
      {"list: step +5 at the second", kModes, mode("FINE"), TokInt(5, 0xD9), 2.0},
      {"number list: integer", kRates, rate, TokInt(1), 44100.0},
      {"number list: number", kRates, rate, TokNum(44100.5), 44100.5},
      {"number list: toggle", kRates, rate, TokOp(0xD8), 44100.0},
      {"string: integer", "string [16]", text, TokInt(42), std::string("42")},
      {"string: number written out", "string [16]", text, TokNum(static_cast<double>(0.1f)),
       std::string("0.10000000149011612")},
      {"string: position refused", "string [16]", text, TokNum(0.5, 0xD6), V()},
      {"string: toggle refused", "string [16]", text, TokOp(0xD8), V()},
      {"string: step refused", "string [16]", text, TokInt(1, 0xD9), V()},
      {"string: text", "string [16]", text, TokText("new"), std::string("new")},
      {"no describe text, sfi: an int from 0", "", cnt, TokInt(9), 9.0},
      {"no describe text, sff: a lin", "", zero, TokNum(-3), -3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(OneLeaf(c.kind, c.value));
    V got = TokenValue(tree, "/x/v", c.tok);
    // Has to come before the values are dereferenced. A failed ASSERT leaves the test function, so
    // the rows after it do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both are empty here, so the refusal was expected and there is nothing more to compare.
    if (!got) continue;
    if (const auto* d = std::get_if<double>(&*c.want)) {
      // Checked first because std::get throws on the wrong alternative; the type name in the
      // message tells what came back instead.
      ASSERT_TRUE(std::holds_alternative<double>(*got)) << osc::TypeName(*got);
      // The tolerance absorbs rounding in the conversions to and from a normalized position.
      EXPECT_NEAR(std::get<double>(*got), *d, 1e-9);
    } else {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
}  // namespace tovanel::wingsim
