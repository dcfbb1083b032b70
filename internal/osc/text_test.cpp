/*
 * Pins how typed lines become messages through ParseText: with a ",tags" word the tags decide each
 * argument's type, without one the look of each token does. Tables pair a line with the message or
 * the exact error text wanted. The last test closes the loop by parsing what Message::String wrote
 * and comparing it with the message it came from.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/osc/osc.h"

namespace tovanel::osc {
namespace {

TEST(ParseText, Messages) {
  struct Case {
    const char* line;
    Message want;
  };
  const Case cases[] = {
      {"/ch/1/fdr", {"/ch/1/fdr", "", {}}},
      {"  /ch/1/fdr\t", {"/ch/1/fdr", "", {}}},
      {"/ch/1/fdr 0.75", {"/ch/1/fdr", "f", {0.75f}}},
      {"/ch/1/mute 1", {"/ch/1/mute", "i", {int32_t{1}}}},
      {"/ch/1/name Vox", {"/ch/1/name", "s", {std::string("Vox")}}},
      {R"(/ch/1/name "Vox 1")", {"/ch/1/name", "s", {std::string("Vox 1")}}},
      {"/ch/1/fdr ,d 0.75", {"/ch/1/fdr", "d", {0.75}}},
      {"/x ,T", {"/x", "T", {true}}},
      {"/x ,TFNI", {"/x", "TFNI", {true, false, nullptr, Impulse{}}}},
      {"/x ,", {"/x", "", {}}},
      {"/x ,sihfd a -7 9223372036854775807 2.5 -1e300",
       {"/x", "sihfd", {std::string("a"), int32_t{-7}, int64_t{9223372036854775807}, 2.5f, -1e300}}},
      {R"(/x ,s "12")", {"/x", "s", {std::string("12")}}},
      {R"(/x ,i "12")", {"/x", "i", {int32_t{12}}}},
      {"/x ,fff 0x1.8p3 1_000.5 -INFINITY", {"/x", "fff", {12.0f, 1000.5f, -std::numeric_limits<float>::infinity()}}},
      {"/x ,f 1e-50", {"/x", "f", {0.0f}}},
      {"/x ,d 0x_1p4", {"/x", "d", {16.0}}},
      {R"(/x ",s" 1)", {"/x", "si", {std::string(",s"), int32_t{1}}}},
      {R"(/x "a"b)", {"/x", "ss", {std::string("a"), std::string("b")}}},
      {R"(/x "a"  "")", {"/x", "ss", {std::string("a"), std::string()}}},
      {R"(/x "a\"b")", {"/x", "s", {std::string("a\"b")}}},
      {R"(/x "a\nb\\c")", {"/x", "s", {std::string(R"(a\nb\\c)")}}},
      {R"(/x a"b)", {"/x", "s", {std::string("a\"b")}}},
      {"/x a\nb\r", {"/x", "s", {std::string("a\nb\r")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = ParseText(c.line);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ParseText, UntaggedTokens) {
  struct Case {
    const char* token;
    Value want;
  };
  // Words that look numeric but aren't plain decimal numbers stay text without any error: 0x10,
  // 1_000, inf and NaN would be floats under ,f but are strings here. 3000000000 doesn't fit an
  // int32 and falls to float, and 1e39 fits neither. Quotes force text, so "1" isn't an int.
  const Case cases[] = {
      {"1", int32_t{1}},          {"+5", int32_t{5}},
      {"-0", int32_t{0}},         {"007", int32_t{7}},
      {"-2147483648", int32_t{-2147483647 - 1}},
      {"-3.5", -3.5f},            {"1e3", 1000.0f},
      {"1E3", 1000.0f},           {".5", 0.5f},
      {"5.", 5.0f},               {"3000000000", 3e9f},
      {"1e39", std::string("1e39")},
      {"0x10", std::string("0x10")},
      {"1_000", std::string("1_000")},
      {"inf", std::string("inf")},
      {"NaN", std::string("NaN")},
      {"true", std::string("true")},
      {"on", std::string("on")},
      {"-", std::string("-")},
      {"1.2.3", std::string("1.2.3")},
      {"1e", std::string("1e")},
      {"e5", std::string("e5")},
      {"+-1", std::string("+-1")},
      {"\"1\"", std::string("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto r = ParseText(std::string("/x ") + c.token);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // Stops the test before Args[0] is read, and also shows that the token wasn't split.
    ASSERT_EQ(r->Args.size(), 1u);
    EXPECT_EQ(r->Args[0], c.want);
    // The tag wanted follows from the type held in want. Only int32, float and string occur in the
    // table, so whatever isn't one of the first two is s.
    char tag = std::holds_alternative<int32_t>(c.want) ? 'i' : std::holds_alternative<float>(c.want) ? 'f' : 's';
    EXPECT_EQ(r->Tags, std::string(1, tag));
  }
}

TEST(ParseText, Errors) {
  struct Case {
    const char* line;
    const char* want;
  };
  // Naming a type makes a bad number an error where an untagged one would turn into text: compare
  // 1e39 here and in the table above. Counting errors come in both directions, and a missing
  // argument is reported before an unsupported tag, as the two q rows show. In the very last row
  // the backslash escapes the final quote, so the string never closes.
  const Case cases[] = {
      {"", "osc: empty message"},
      {" \t ", "osc: empty message"},
      {R"("/x")", R"(osc: address "/x" must start with '/')"},
      {R"("" 1)", R"(osc: address "" must start with '/')"},
      {"ch/1 1", R"(osc: address "ch/1" must start with '/')"},
      {"/ch/1/fdr ,i 0.75", R"(osc: "0.75" isn't a valid ,i argument: invalid syntax)"},
      {"/x ,i 2147483648", R"(osc: "2147483648" isn't a valid ,i argument: value out of range)"},
      {"/x ,i +-1", R"(osc: "+-1" isn't a valid ,i argument: invalid syntax)"},
      {"/x ,h 9223372036854775808", R"(osc: "9223372036854775808" isn't a valid ,h argument: value out of range)"},
      {"/x ,h 0x10", R"(osc: "0x10" isn't a valid ,h argument: invalid syntax)"},
      {"/x ,f 1e39", R"(osc: "1e39" isn't a valid ,f argument: value out of range)"},
      {"/x ,d 1e400", R"(osc: "1e400" isn't a valid ,d argument: value out of range)"},
      {"/x ,f abc", R"(osc: "abc" isn't a valid ,f argument: invalid syntax)"},
      {"/x ,f 1__0", R"(osc: "1__0" isn't a valid ,f argument: invalid syntax)"},
      {"/x ,f _1", R"(osc: "_1" isn't a valid ,f argument: invalid syntax)"},
      {"/x ,f 1_.5", R"(osc: "1_.5" isn't a valid ,f argument: invalid syntax)"},
      {"/x ,T true", R"(osc: 1 more arguments than tags "T")"},
      {"/x , 1", R"(osc: 1 more arguments than tags "")"},
      {"/x ,i 1 2 3", R"(osc: 2 more arguments than tags "i")"},
      {"/x ,sf Vox", R"(osc: tags "sf" need more arguments)"},
      {"/x ,q", R"(osc: tags "q" need more arguments)"},
      {"/x ,q 1", R"(osc: type tag 'q' isn't supported in text)"},
      {"/x ,b abc", R"(osc: type tag 'b' isn't supported in text)"},
      {"/x ,c 65", R"(osc: type tag 'c' isn't supported in text)"},
      {"/x ,t 1", R"(osc: type tag 't' isn't supported in text)"},
      {"/x ,\xc3\xa9 1", R"(osc: type tag 'é' isn't supported in text)"},
      {R"(/x "abc)", "osc: unterminated string"},
      {R"(/x "abc\")", "osc: unterminated string"},
  };
  for (const auto& c : cases) {
    auto r = ParseText(c.line);
    ASSERT_FALSE(r.has_value()) << c.line;
    EXPECT_EQ(r.error().Message(), c.want) << c.line;
  }
  // The table compares only texts; this checks that the cause can also be found with Is, as
  // callers need to tell bad syntax from a value out of range.
  auto r = ParseText("/x ,f abc");
  EXPECT_TRUE(base::Is(r.error(), base::ErrSyntax));
}

TEST(ParseText, SpecialFloats) {
  auto r = ParseText("/x ,fdfd nan -NaN +Inf -inf");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // NaN is unequal to itself, so these two can't be compared with a wanted Message as the other
  // tests do. The types alternate with the tags f, d, f, d; a wrong std::get would throw.
  EXPECT_TRUE(std::isnan(std::get<float>(r->Args[0])));
  EXPECT_TRUE(std::isnan(std::get<double>(r->Args[1])));
  EXPECT_EQ(std::get<float>(r->Args[2]), std::numeric_limits<float>::infinity());
  EXPECT_EQ(std::get<double>(r->Args[3]), -std::numeric_limits<double>::infinity());
}

// A message of i h f d s reads back unchanged from its own String.
TEST(ParseText, ReadsBackString) {
  // The numbers sit at the edges of their types: the lowest int32 and int64, the largest float,
  // and 5e-324, the smallest double above zero. They come back equal only if String prints enough
  // digits. The texts hold quotes, a double blank and non-ASCII letters but no backslash or
  // control character, because String escapes those in ways ParseText doesn't undo.
  const Message cases[] = {
      {"/ch/1/fdr", "", {}},
      {"/ch/1/fdr", "f", {0.75f}},
      {"/ch/1/name", "s", {std::string("say \"hi\"  there")}},
      {"/x", "ihfds",
       {int32_t{-2147483647 - 1}, int64_t{-9223372036854775807LL - 1}, 1e-38f, 5e-324, std::string("Größe")}},
      {"/x", "ffdd",
       {std::numeric_limits<float>::infinity(), 3.4028235e38f, -std::numeric_limits<double>::infinity(),
        0.1}},
      {"/x", "s", {std::string()}},
  };
  for (const auto& m : cases) {
    auto r = ParseText(m.String());
    ASSERT_TRUE(r.has_value()) << m.String() << ": " << r.error().Message();
    EXPECT_EQ(*r, m) << m.String();
  }
  // Data-less tags render as words that the parser does not take.
  auto r = ParseText(Message{"/x", "T", {true}}.String());
  // String gives "/x ,T true", and T takes no token, so the word true is one argument too many.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), R"(osc: 1 more arguments than tags "T")");
}

}  // namespace
}  // namespace tovanel::osc
