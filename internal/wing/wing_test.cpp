/*
 * Checks the readers and requests with literal inputs and exact expected results. Tables of Case
 * rows name the current row through SCOPED_TRACE, so a failure tells which input broke. The
 * splitting, unescaping and number rules sit in an unnamed namespace of wing.cpp and are therefore
 * exercised through ParseBulk alone. A new rule for dump texts is best pinned by adding a row to
 * one of its two tables.
 */
#include "internal/wing/wing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace tovanel::wing {
namespace {

using std::string;
using namespace std::literals;
// Exactly six fields and no trailing bytes, so that String() must give back this very text.
const string kSim = "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0";

TEST(Identity, Parse) {
  // The length 2 is needed: built from the bare literal, the string would end at its leading NUL
  // and add nothing.
  auto id = ParseIdentity(kSim + string("\0\n", 2));
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, (Identity{"WING", "127.0.0.1", "Virtual WING", "wing-rack", "VIRTUAL", "3.1-0"}));
  EXPECT_EQ(id->String(), kSim);

  auto seven = ParseIdentity(kSim + ",extra");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->Firmware, "3.1-0");

  // Blanks stay; only NUL, CR and LF leave, and only from the end.
  auto blanks = ParseIdentity(" X ,ip,\r\nname,hw,sn,fw \r\n");
  ASSERT_TRUE(blanks.has_value());
  // Stripping from the end halts at the blank after "fw", so the last field keeps it.
  EXPECT_EQ(*blanks, (Identity{" X ", "ip", "\r\nname", "hw", "sn", "fw "}));

  // Empty fields after the first are fine.
  EXPECT_TRUE(ParseIdentity("ANY,,,,,").has_value());
}

TEST(Identity, ParseErrors) {
  const string cases[] = {
      "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL",
      ",127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0",
      "",
      string("WING,a,b,c,d\0", 13),
  };
  for (const auto& text : cases) {
    auto r = ParseIdentity(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The last row ends in a NUL after only five fields; the message must quote that NUL too, so
    // quoting the stripped text would fail here.
    EXPECT_EQ(r.error().Message(), "not a WING identity: " + base::Quote(text));
  }
  // The raw string expects a backslash and an n, which shows that the line feed is both kept and
  // escaped.
  EXPECT_EQ(ParseIdentity(string("WING,a\n", 7)).error().Message(), R"(not a WING identity: "WING,a\n")");
}

TEST(Replies, IdentityAndError) {
  struct Case {
    const char* name;
    osc::Message msg;
    std::optional<Identity> identity;
    // An empty text and nullopt differ here: the first is an error without words, the second no
    // error at all.
    std::optional<string> error;
  };
  const Identity sim{"WING", "127.0.0.1", "Virtual WING", "wing-rack", "VIRTUAL", "3.1-0"};
  const Case cases[] = {
      {"identity", {"/*", "s", {kSim}}, sim, std::nullopt},
      {"int before identity", {"/*", "is", {int32_t{1}, kSim}}, sim, std::nullopt},
      {"identity at another address", {"/?", "s", {kSim}}, std::nullopt, std::nullopt},
      {"error text", {"/*", "s", {string("NODE NOT FOUND")}}, std::nullopt, "NODE NOT FOUND"},
      {"buffer overflow", {"/*", "s", {string("BUFFER OVERFLOW")}}, std::nullopt, "BUFFER OVERFLOW"},
      {"no arguments", {"/*", "", {}}, std::nullopt, ""},
      {"only numbers", {"/*", "i", {int32_t{3}}}, std::nullopt, ""},
      {"short identity is an error", {"/*", "s", {string("WING,a,b")}}, std::nullopt, "WING,a,b"},
      {"lower-case family", {"/*", "s", {string("wing,1,2,3,4,5")}}, std::nullopt, "wing,1,2,3,4,5"},
      {"request address", {"/?", "", {}}, std::nullopt, std::nullopt},
      {"a value", {"/ch/1/fdr", "f", {0.5f}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdentityReply(c.msg), c.identity);
    EXPECT_EQ(ErrorReply(c.msg), c.error);
  }
}

TEST(Requests, Wire) {
  auto bulk = BulkRequest("/ch/1").Encode();
  ASSERT_TRUE(bulk.has_value());
  // OSC strings end in NUL and are padded to a multiple of four bytes: the path takes 5 + 3, the
  // tags 2 + 2 and the argument 1 + 3, 16 in all.
  const std::vector<uint8_t> want = {'/', 'c', 'h', '/', '1', 0, 0, 0, ',', 's', 0, 0, '*', 0, 0, 0};
  EXPECT_EQ(*bulk, want);
  auto id = kIdentityRequest.Encode();
  ASSERT_TRUE(id.has_value());
  // An empty tag list is still sent as a comma with three NULs.
  EXPECT_EQ(*id, (std::vector<uint8_t>{0x2f, 0x3f, 0, 0, 0x2c, 0, 0, 0}));
}

Entry Num(string key, double v) { return Entry{std::move(key), v, false}; }
Entry Text(string key, string v, bool quoted = false) { return Entry{std::move(key), std::move(v), quoted}; }

TEST(ParseBulk, Entries) {
  struct Case {
    // A view with its own length lets a row hold a NUL inside the text, as the row with the sv
    // suffix does.
    std::string_view text;
    std::vector<Entry> want;
  };
  // In the first row in.set.inv leaves in and set open, .conn.grp closes set and opens conn, and
  // ..mute closes both. In a..b.=1 the empty pieces vanish and a stays open, which puts c at a/c.
  const Case cases[] = {
      {"name='Vox 1',icon=105,in.set.inv=0,trim=-3.5,.conn.grp=A,..mute=1",
       {Text("name", "Vox 1", true), Num("icon", 105), Num("in/set/inv", 0), Num("in/set/trim", -3.5),
        Text("in/conn/grp", "A"), Num("mute", 1)}},
      {"", {}},
      {"a,b,c", {}},
      {"k=", {Text("k", "")}},
      {"a,k=1,b", {Num("k", 1)}},
      {"k='a,b',n=2", {Text("k", "a,b", true), Num("n", 2)}},
      // A quote followed by something other than a comma does not close.
      {"k='a'b',n=2", {Text("k", "a'b", true), Num("n", 2)}},
      {"k='a'b,n=2", {Text("k", "'a'b"), Num("n", 2)}},
      {"k='abc", {Text("k", "'abc")}},
      {"k=''", {Text("k", "", true)}},
      {"k='12'", {Text("k", "12", true)}},
      {R"(k='it\'s',n=1)", {Text("k", "it's", true), Num("n", 1)}},
      {R"(k=a\27b\2cc\2Cd\x)", {Text("k", "a'b\\2cc,d\\x")}},
      {R"(k=\\27)", {Text("k", "\\'")}},
      {" \t k \r\n= \v v \0 ,j=2"sv, {Text("k", "v"), Num("j", 2)}},
      {"=1,  =2,k=3", {Num("k", 3)}},
      // Dots alone: the pops stand, the entry is skipped.
      {"a.b.c=1,..=2,d=3", {Num("a/b/c", 1), Num("d", 3)}},
      // More leading dots than open nodes empty the stack and go no further.
      {"a.b=1,....c=2,d=3", {Num("a/b", 1), Num("c", 2), Num("d", 3)}},
      {"a..b.=1,c=2", {Num("a/b", 1), Num("a/c", 2)}},
      {"k=1=2", {Text("k", "1=2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares count, order, keys, values and Quoted at once. A number never equals a text of the
    // same digits, because the variant's alternatives differ.
    EXPECT_EQ(ParseBulk(c.text), c.want);
  }
}

TEST(ParseBulk, Numbers) {
  struct Case {
    const char* value;
    std::variant<double, string> want;
  };
  // Expected only for numerals too large for a double; the word inf has no digits and stays a
  // text.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1e3", 1000.0},   {"-.5", -0.5},       {"+2", 2.0},        {"7.", 7.0},
      {"0", 0.0},        {"-3.25E-2", -0.0325}, {"1e999", inf},     {"-1e999", -inf},
      {"0x10", "0x10"},  {"1_000", "1_000"},  {"inf", "inf"},     {"nan", "nan"},
      {"1e", "1e"},      {".", "."},          {"-", "-"},         {"1.2.3", "1.2.3"},
      {"e5", "e5"},      {"1e+", "1e+"},      {"+-1", "+-1"},     {"1 2", "1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = ParseBulk(string("k=") + c.value);
    // Must be an ASSERT, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    // Doubles are compared exactly, so -3.25E-2 must round to the same value as the literal
    // -0.0325.
    EXPECT_EQ(got[0].Value, c.want);
    EXPECT_FALSE(got[0].Quoted);
  }
}

TEST(SettableInt, Table) {
  struct Case {
    const char* name;
    osc::Message msg;
    std::optional<int64_t> want;
  };
  // The first row gives text 7 and integer 6 to show that the display text is the one read. The
  // int64 edge passes only with its minus sign; the same digits without it exceed the range by
  // one.
  const Case cases[] = {
      {"display wins", {"/x", "sfi", {string("7"), 0.35f, int32_t{6}}}, 7},
      {"blanks", {"/x", "sfi", {string("  24 "), 0.5f, int32_t{24}}}, 24},
      {"signs", {"/x", "sfi", {string("-3"), 0.5f, int32_t{0}}}, -3},
      {"plus", {"/x", "sfi", {string("+3"), 0.5f, int32_t{0}}}, 3},
      {"int64 edge", {"/x", "sfi", {string("-9223372036854775808"), 0.5f, int32_t{0}}}, INT64_MIN},
      {"out of range", {"/x", "sfi", {string("9223372036854775808"), 0.5f, int32_t{0}}}, std::nullopt},
      {"sff", {"/x", "sff", {string("7"), 0.35f, 6.0f}}, std::nullopt},
      {"k-notation", {"/x", "sfi", {string("1k0"), 0.35f, int32_t{6}}}, std::nullopt},
      {"fraction", {"/x", "sfi", {string("2.5"), 0.35f, int32_t{6}}}, std::nullopt},
      {"sign only", {"/x", "sfi", {string("-"), 0.35f, int32_t{6}}}, std::nullopt},
      {"double sign", {"/x", "sfi", {string("+-1"), 0.35f, int32_t{6}}}, std::nullopt},
      {"tags without args", {"/x", "sfi", {}}, std::nullopt},
      {"first not a text", {"/x", "sfi", {int32_t{1}, 0.35f, int32_t{6}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a refused read cannot pass as 0.
    EXPECT_EQ(SettableInt(c.msg), c.want);
  }
}

}  // namespace
}  // namespace tovanel::wing
