/*
 * Pins the exact text that the JSON writers give and the exact error messages of the parser and
 * the field readers. One group marshals small values and trees and compares the bytes. The
 * JSONWriter group writes a document piece by piece and takes MarshalJSON or MarshalJSONIndent of
 * an equal tree as the wanted text, so the two ways of writing hold each other in step. The last
 * group sends request bodies through DecodeJSON into the Channel record, whose to_json and
 * from_json stand in the middle of the tests, and calls ReadField directly for lists. No test
 * depends on another having run.
 */
#include "internal/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/base_test.h"

namespace tovanel::base {
namespace {

using basetest::Compact;

TEST(MarshalJSON, Strings) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Vox 1", R"("Vox 1")"},
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xE2\x88\x92", "\"caf\xC3\xA9 \xE2\x80\xA6 \xE2\x88\x92\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xE2\x80", R"("cut \ufffd\ufffd")"},
      {"real \xEF\xBF\xBD", "\"real \xEF\xBF\xBD\""},  // a genuine U+FFFD stays as it is
      {"\xF0\x9F\x8E\xB8", "\"\xF0\x9F\x8E\xB8\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(Json(c.in)), c.want) << c.want;
  // Keys follow the same rules.
  Json obj = Json::object();
  obj["<k>"] = 1;
  EXPECT_EQ(Compact(obj), R"({"\u003ck\u003e":1})");
}

TEST(MarshalJSON, Numbers) {
  struct Case {
    Json in;
    std::string want;
  };
  // The neighbours mark where the notation changes: 0.000001 and 1e20 are still written out in
  // digits, 1e-7 and 1e21 with an exponent. A float with a whole value loses its fraction (3.0
  // gives 3), yet negative zero keeps its sign.
  const Case cases[] = {
      {Json(3.0), "3"},
      {Json(-2.0), "-2"},
      {Json(0.1), "0.1"},
      {Json(1.5e-7), "1.5e-7"},
      {Json(1e-7), "1e-7"},
      {Json(0.000001), "0.000001"},
      {Json(1e20), "100000000000000000000"},
      {Json(1e21), "1e+21"},
      {Json(-0.0), "-0"},
      {Json(0.0), "0"},
      {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
      {Json(JSONFloat32(0.1f)), "0.1"},
      {Json(JSONFloat32(-60.5f)), "-60.5"},
      {Json(JSONFloat32(3.4028235e38f)), "3.4028235e+38"},
      {Json(JSONFloat32(1e-7f)), "1e-7"},
      {Json(JSONFloat32(16777216.0f)), "16777216"},
      {Json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Json(42), "42"},
      {Json(true), "true"},
      {Json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(c.in), c.want);
}

TEST(MarshalJSON, RefusesNaNAndInfinity) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  // Every refused value is tried alone and inside a list inside an object, so an error raised deep
  // in the tree has to come all the way up.
  for (const auto& c : cases) {
    Json nested = Json::object();
    nested["list"] = Json::array({1, c.v});
    for (const Json& v : {Json(c.v), nested}) {
      auto s = MarshalJSON(v);
      // Leaves the test when marshalling succeeded, since error() may only be called on a failed
      // result.
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.want);
      EXPECT_FALSE(MarshalJSONIndent(v));
    }
  }
  EXPECT_FALSE(MarshalJSON(Json::binary({1, 2})));
  // Nesting at the reading limit still writes; deeper is refused.
  Json deep = Json::array();
  // The loop wraps an array that is already there, so kMaxJSONDepth = 1000 rounds give 1001 nested
  // arrays, which still write; the wrap after it makes 1002 and is refused. Moving deep into the
  // new array avoids copying the whole tree at each level.
  for (int i = 0; i < kMaxJSONDepth; ++i) deep = Json::array({std::move(deep)});
  EXPECT_TRUE(MarshalJSON(deep));
  deep = Json::array({std::move(deep)});
  EXPECT_EQ(MarshalJSON(deep).error().Message(), "json: exceeded max depth");
}

TEST(MarshalJSON, KeyOrderAndIndent) {
  Json rec = Json::object();
  rec["name"] = "Vox";
  // zeta is listed first here but comes out after alpha, because the std::map has sorted its keys
  // before Json sees them; the keys of rec itself stay in the order of these assignments.
  rec["aliases"] = std::map<std::string, int>{{"zeta", 1}, {"alpha", 2}};
  rec["empty_list"] = Json::array();
  rec["empty_obj"] = Json::object();
  // nlohmann turns a braced list into an object only when each element is a pair that starts with
  // a string. Here 1 and "two" are no pairs, so this is an array.
  rec["list"] = {1, "two"};
  EXPECT_EQ(Compact(rec),
            R"({"name":"Vox","aliases":{"alpha":2,"zeta":1},"empty_list":[],"empty_obj":{},"list":[1,"two"]})");
  EXPECT_EQ(*MarshalJSONIndent(rec),
            "{\n"
            "  \"name\": \"Vox\",\n"
            "  \"aliases\": {\n"
            "    \"alpha\": 2,\n"
            "    \"zeta\": 1\n"
            "  },\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\"\n"
            "  ]\n"
            "}");
  // With an indent of one space the number of leading spaces is the depth: the 2 stands in two
  // arrays and gets two.
  EXPECT_EQ(*MarshalJSONIndent(Json::array({1, Json::array({2})}), " "), "[\n 1,\n [\n  2\n ]\n]");
  EXPECT_EQ(*MarshalJSONIndent(Json(5)), "5");
}

// Written piece by piece, a document reads as its tree's text, with a tree
// written in the middle of it at its depth.
TEST(JSONWriter, WritesTheTreesText) {
  Json inner = Json::object();
  inner["k"] = Json::array({Json::object(), 2.5, nullptr});
  Json rec = Json::object();
  rec["name"] = "Vox <1>";
  rec["empty_list"] = Json::array();
  rec["empty_obj"] = Json::object();
  // This list and the calls in write below describe the same document and must be changed
  // together. 18446744073709551615 does not fit an int64_t, so it needs Uint in the writer and an
  // unsigned value in the tree.
  rec["list"] = Json::array({-1, uint64_t{18446744073709551615u}, true, false, 1e-7, inner, Json::array({"x"})});
  auto write = [&](JSONWriter& w) {
    w.BeginObject();
    w.Key("name");
    w.String("Vox <1>");
    w.Key("empty_list");
    w.BeginArray();
    w.EndArray();
    w.Key("empty_obj");
    w.BeginObject();
    w.EndObject();
    w.Key("list");
    w.BeginArray();
    w.Int(-1);
    w.Uint(18446744073709551615u);
    w.Bool(true);
    w.Bool(false);
    w.Double(1e-7);
    // The tree is put in while an object and an array are open, so its own lines must begin at
    // that depth and not at the margin.
    w.Value(inner);
    w.BeginArray();
    w.String("x");
    w.EndArray();
    w.EndArray();
    w.EndObject();
  };
  for (std::string_view indent : {"", "  ", "\t"}) {
    SCOPED_TRACE(indent);
    // An empty indent stands for the compact form here: it picks the default constructor, and
    // MarshalJSON for the wanted text.
    JSONWriter w = indent.empty() ? JSONWriter() : JSONWriter(indent);
    write(w);
    auto want = indent.empty() ? MarshalJSON(rec) : MarshalJSONIndent(rec, indent);
    // value() throws on a failed result, so an unexpected error fails the test instead of reading
    // text that is not there.
    EXPECT_EQ(w.Take().value(), want.value());
  }
  // A value outside any array or object gets no new line, even with an indent set.
  JSONWriter scalar("  ");
  scalar.Null();
  EXPECT_EQ(scalar.Take().value(), "null");
}

// Keys that need escapes are written as the tree's, and a text that grows
// far past any first guess keeps every byte written before.
TEST(JSONWriter, EscapedKeysAndLongTexts) {
  Json rec = Json::object();
  rec["plain"] = 1;
  rec["a<b\"c\n\xff"] = 2;
  const std::string k60(60, 'k'), k61(61, 'k');
  rec[k60] = "&";
  rec[k61] = std::string(62, 't');
  Json big = Json::array();
  for (int i = 0; i < 5000; ++i) {
    // i * 0.25 mixes whole and fractional floats (4 gives 1, 5 gives 1.25). The string lengths run
    // from 0 to 69 and every third string ends in two characters, a quote and "<", of which both
    // need an escape.
    big.push_back(Json{{"n", i}, {"x", i * 0.25}, {"s", std::string(i % 70, 's') + (i % 3 ? "" : "\"<")}});
  }
  rec["big"] = big;
  std::vector<std::string> texts;
  // Places each ending after 0 to 70 plain characters, so that a character with special treatment
  // turns up at every offset across the first two blocks of 32 bytes and a little beyond.
  for (size_t n = 0; n <= 70; ++n) {
    for (std::string_view end : {"", "<", "\xc3\xa9", "\xff", "\n"}) texts.push_back(std::string(n, 't') + std::string(end));
  }
  rec["texts"] = texts;
  // Nine tabs make long line starts: a member of an element of big is at depth 3 and follows a new
  // line and 27 tabs.
  for (std::string_view indent : {"", "  ", "\t\t\t\t\t\t\t\t\t"}) {
    SCOPED_TRACE(indent);
    JSONWriter w = indent.empty() ? JSONWriter() : JSONWriter(indent);
    w.BeginObject();
    w.Key("plain");
    w.Int(1);
    w.Key("a<b\"c\n\xff");
    w.Int(2);
    w.Key(k60);
    w.String("&");
    w.Key(k61);
    w.String(std::string(62, 't'));
    w.Key("big");
    w.Value(big);
    w.Key("texts");
    w.BeginArray();
    for (const std::string& t : texts) w.String(t);
    w.EndArray();
    w.EndObject();
    auto want = indent.empty() ? MarshalJSON(rec) : MarshalJSONIndent(rec, indent);
    EXPECT_EQ(w.Take().value(), want.value());
  }
}

// Keys looked at once give the text of the same keys written one by one:
// first in an object or after a comma, plain or escaped, short or long,
// compact or indented.
TEST(JSONWriter, PreparedKeys) {
  // The lengths sit at the edges of the 32-byte block copy. Quotes, comma and colon add 4 bytes,
  // so 28 fills one block (32) and 29 needs a second (33); 60 fills two (64). With 61 the text is
  // 65 bytes and a third block would read 96 bytes from the 80 of text_, so such a key has to go
  // the long way. Without the leading comma each text is one byte shorter, which shifts the edges
  // by one.
  const std::string k28(28, 'k'), k29(29, 'k'), k59(59, 'k'), k60(60, 'k'), k61(61, 'k');
  const std::vector<std::string> names = {"", "a", "gain_db", k28, k29, k59, k60, k61, "a<b", "q\"", "\xff", "\xc3\xa9", "\n"};
  // Each JSONKey keeps a view of its string in names, so names must stay unchanged for as long as
  // keys is used. Growth of keys itself does no harm, since the views point outside it.
  std::vector<JSONKey> keys;
  for (const std::string& n : names) keys.emplace_back(n);
  for (std::string_view indent : {"", "  "}) {
    SCOPED_TRACE(indent);
    for (size_t first = 0; first < names.size(); ++first) {
      SCOPED_TRACE(first);
      Json rec = Json::object();
      JSONWriter w = indent.empty() ? JSONWriter() : JSONWriter(indent);
      w.BeginArray();
      w.BeginObject();
      // Each key once, starting at first and going round.
      for (size_t i = 0; i < names.size(); ++i) {
        // Goes round the 13 names: with first = 12 the order is 12, 0, 1 and so on. Over the outer
        // loop every key is written once as the first member, without a comma, and otherwise after
        // one. The names must differ, or rec would hold fewer members than the writer puts out.
        const size_t at = (first + i) % names.size();
        rec[names[at]] = static_cast<int>(at);
        w.Key(keys[at]);
        w.Int(static_cast<int64_t>(at));
      }
      w.EndObject();
      w.BeginObject();
      // The same key opens a second object: the comma depends on the object now open, not on what
      // was written before it.
      w.Key(keys[first]);
      w.BeginObject();
      w.EndObject();
      w.EndObject();
      w.EndArray();
      // The inner braces hold one pair that starts with a string, so nlohmann builds an object
      // with a single member. The outer list needs Json::array to be an array for certain.
      Json want = Json::array({rec, Json{{names[first], Json::object()}}});
      EXPECT_EQ(w.Take().value(), (indent.empty() ? MarshalJSON(want) : MarshalJSONIndent(want, indent)).value());
    }
  }
  // Name gives the key as it was passed in, not its escaped form.
  EXPECT_EQ(JSONKey("x<").Name(), "x<");
}

TEST(JSONWriter, KeepsTheFirstError) {
  JSONWriter w;
  w.BeginArray();
  // Writing goes on after the error without a check in between; the later infinity must not
  // replace the NaN as the reported reason.
  w.Double(std::nan(""));
  w.Double(std::numeric_limits<double>::infinity());
  w.EndArray();
  EXPECT_EQ(w.Take().error().Message(), "json: unsupported value: NaN");

  JSONWriter deep;
  // Opens 1001 arrays, as many as MarshalJSON still accepts when they are empty; the number inside
  // the last one lies a level deeper and is too much.
  for (int i = 0; i <= kMaxJSONDepth; ++i) deep.BeginArray();
  deep.Int(1);
  for (int i = 0; i <= kMaxJSONDepth; ++i) deep.EndArray();
  EXPECT_EQ(deep.Take().error().Message(), "json: exceeded max depth");
}

TEST(ParseJSON, Errors) {
  struct Case {
    std::string in, want;
  };
  // The column is that of the offending character, or one past the end when the text stops early:
  // the five bytes of the second case give column 6. Much of the wording is nlohmann's own, so a
  // library release that rephrases it shows up here.
  const Case cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\"a\":", "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
      {"[1,]", "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; "
               "expected '[', '{', or a literal"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; "
               "last read: '{} x'; expected end of input"},
  };
  for (const auto& c : cases) {
    auto v = ParseJSON(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().Message(), c.want);
  }
  // Nesting beyond the limit is refused before it can exhaust a stack.
  std::string deep(kMaxJSONDepth + 1, '[');
  // ParseJSON refuses 1001 nested arrays, a number that MarshalJSON still writes, so the deepest
  // tree that can be written is one level deeper than what can be read back.
  deep += std::string(kMaxJSONDepth + 1, ']');
  EXPECT_EQ(ParseJSON(deep).error().Message(), "exceeded max depth");
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(ParseJSON(ok));
  EXPECT_TRUE(ParseJSON(R"(["[[[[", "\"[[[["])"));  // brackets inside strings do not count
}

TEST(ParseJSON, LimitsAndUTF8) {
  std::string body = R"({"name":")" + std::string(4090, 'x') + R"("})";
  // Guards the setup: 9 bytes before the name, 4090 in it and 2 after make 4101, just over the
  // limit used next.
  ASSERT_GT(body.size(), 4096u);
  auto big = ParseJSONLimited(body, 4096);
  ASSERT_FALSE(big);
  // Compares with the error value and not its text, which is how a caller can tell a body that is
  // too large from one that does not parse.
  EXPECT_TRUE(Is(big.error(), ErrJSONTooLarge));
  // The limit is inclusive: a text of exactly max_bytes is read.
  EXPECT_TRUE(ParseJSONLimited(body, body.size()));

  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  auto v = ParseJSON("{\"n\":\"a\xff" "b\"}");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ((*v)["n"].get<std::string>(), "a\xEF\xBF\xBD" "b");
  // Key order is the text's; duplicate keys keep the last value.
  auto o = ParseJSON(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(o);
  // A repeated key keeps the place of its first appearance and the value of its last, so z stays
  // in front with 3.
  EXPECT_EQ(Compact(*o), R"({"z":3,"a":2})");
}

// The field types are chosen to reach the different branches of the field readers: a wide and a
// narrow whole number, a float, a bool, plain text, a Time, and optionals around a list and a
// number. The initial values matter, since a missing member leaves its field as it is.
struct Channel {
  std::string name;
  int number = 0;
  uint8_t color = 0;
  double gain = 0;
  bool muted = false;
  std::optional<std::vector<std::string>> tags;
  std::optional<int> link;
  Time updated;
};

// Found through its argument, so it has to live in the namespace of Channel. The order of the
// assignments is the order of the keys in the text.
void to_json(Json& j, const Channel& c) {
  j["name"] = c.name;
  j["number"] = c.number;
  j["color"] = c.color;
  j["gain"] = c.gain;
  j["muted"] = c.muted;
  j["tags"] = c.tags;
  j["link"] = c.link;
  j["updated"] = c.updated;
}

// Called through get_to in DecodeJSON. A refusal leaves as an exception from the first field that
// fails, and the fields after it are not read.
void from_json(const Json& j, Channel& c) {
  ReadField(j, "name", c.name);
  ReadField(j, "number", c.number);
  ReadField(j, "color", c.color);
  ReadField(j, "gain", c.gain);
  ReadField(j, "muted", c.muted);
  ReadField(j, "tags", c.tags);
  ReadField(j, "link", c.link);
  ReadField(j, "updated", c.updated);
}

TEST(DecodeJSON, Records) {
  auto c = DecodeJSON<Channel>(
      R"({"name":"Vox","number":7,"color":255,"gain":-3.5,"muted":true,"tags":[],"link":null,)"
      R"("updated":"2026-01-31T20:15:02.0415+01:00","unknown":{"x":1}})");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->name, "Vox");
  EXPECT_EQ(c->number, 7);
  EXPECT_EQ(c->color, 255);
  EXPECT_EQ(c->gain, -3.5);
  EXPECT_TRUE(c->muted);
  ASSERT_TRUE(c->tags.has_value());  // [] is not null
  EXPECT_TRUE(c->tags->empty());
  EXPECT_FALSE(c->link.has_value());
  // The offset and the four fraction digits come back as sent; the time is not turned into UTC.
  EXPECT_EQ(c->updated.FormatRFC3339Nano(), "2026-01-31T20:15:02.0415+01:00");

  // Missing members keep their values; null reads as nothing.
  auto empty = DecodeJSON<Channel>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->tags.has_value());
  EXPECT_TRUE(empty->updated.IsZero());
  // Each ReadField returns at once for a null record, so this gives a Channel with its initial
  // values and no error.
  EXPECT_TRUE(DecodeJSON<Channel>("null"));

  // Written back: null and [] stay apart, the zero time prints.
  Channel out;
  out.tags = std::vector<std::string>{};
  EXPECT_EQ(Compact(Json(out)),
            R"({"name":"","number":0,"color":0,"gain":0,"muted":false,"tags":[],"link":null,)"
            R"("updated":"0001-01-01T00:00:00Z"})");
  out.tags.reset();
  out.link = 3;
  EXPECT_EQ(Json(out)["tags"], Json(nullptr));
  EXPECT_EQ(Json(out)["link"], Json(3));
}

TEST(DecodeJSON, Refusals) {
  struct Case {
    std::string in, want;
  };
  // 3000000000 arrives as an unsigned number above the int maximum of 2147483647 and is refused;
  // an int's message names no range, while one- and two-byte types such as color do. An optional
  // is described by what it holds, so link reads like a plain int. For a body that is no object
  // there is no member to name, and the text says "this".
  const Case cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      // What a person reads: the field by its name and what it takes, never
      // the reader's own words.
      {R"([1])", "this must be an object of fields in braces, not a list"},
      {R"("loud")", "this must be an object of fields in braces, not text"},
      {R"({"name":5})", "name must be text in double quotes"},
      {R"({"name":{"first":"Ana"}})", "name must be text in double quotes"},
      {R"({"number":"7"})", "number must be a number, like 9"},
      {R"({"number":1.5})", "number must be a whole number, like 9"},
      {R"({"number":3000000000})", "number must be a whole number, like 9"},
      {R"({"color":300})", "color must be a whole number from 0 to 255"},
      {R"({"color":-1})", "color must be a whole number from 0 to 255"},
      {R"({"gain":"loud"})", "gain must be a number, like 2.5"},
      {R"({"link":2.5})", "link must be a whole number, like 9"},
      {R"({"muted":1})", "muted must be true or false"},
      {R"({"muted":"yes"})", "muted must be true or false"},
      {R"({"tags":"a"})", "tags must be a list in square brackets"},
      {R"({"tags":[1]})", "tags must be a list in square brackets"},
      {R"({"updated":"yesterday"})", R"(updated must be a time, like "2026-10-04T19:30:00Z")"},
      {R"({"updated":5})", R"(updated must be a time, like "2026-10-04T19:30:00Z")"},
  };
  for (const auto& c : cases) {
    auto r = DecodeJSON<Channel>(c.in, 4096);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
  }
  // White space counts towards the limit: these 5002 bytes are refused though they hold only an
  // empty object.
  auto big = DecodeJSON<Channel>(std::string(5000, ' ') + "{}", 4096);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "http: request body too large");
  EXPECT_TRUE(DecodeJSON<Channel>(std::string(5000, ' ') + "{}"));  // no limit
}

// A list of whole numbers is read element by element like a whole-number
// field: a float too big for an int was cast into it (undefined), and a
// value out of range wrapped.
TEST(ReadField, WholeNumberListsCheckEveryElement) {
  struct Case {
    std::string in, want;  // want: the error, or empty for {1, 2}
  };
  // 2.2e50, 1.5 and 3000000000 fail the check for whole numbers, which speaks of one number. A
  // null element fails with nlohmann's type error instead, so the message describes the list. A
  // lone whole-number field would simply skip null.
  const Case cases[] = {
      {R"({"ids":[1,2]})", ""},
      {R"({"ids":[1,2.2e50]})", "ids must be a whole number, like 9"},
      {R"({"ids":[1.5]})", "ids must be a whole number, like 9"},
      {R"({"ids":[3000000000]})", "ids must be a whole number, like 9"},
      {R"({"ids":[null]})", "ids must be a list in square brackets"},
      {R"({"ids":"1,2"})", "ids must be a list in square brackets"},
  };
  for (const auto& c : cases) {
    // Starts with 9 so that a field left alone differs from both an emptied list and a list read
    // in part. In the second case 1 is accepted before 2.2e50 is refused, and must not show up
    // here.
    std::vector<int> ids = {9};
    std::string got;
    try {
      ReadField(Json::parse(c.in), "ids", ids);
    } catch (const std::exception& e) {
      got = e.what();
    }
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.in;
      EXPECT_EQ(ids, (std::vector<int>{1, 2})) << c.in;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.in << ": " << got;
      EXPECT_EQ(ids, (std::vector<int>{9})) << c.in << ": a refused list leaves the field as it was";
    }
  }
  std::optional<std::vector<uint8_t>> maybe;
  // The optional passes the element check on to the list inside it, where 300 exceeds 255. What is
  // thrown is a JSONFieldError, which matches as a JSONError. The optional is set only after its
  // list was read whole, so it is still empty afterwards.
  EXPECT_THROW(ReadField(Json::parse(R"({"ids":[300]})"), "ids", maybe), JSONError);
  ReadField(Json::parse(R"({"ids":[7]})"), "ids", maybe);
  ASSERT_TRUE(maybe);
  EXPECT_EQ(*maybe, (std::vector<uint8_t>{7}));
}

}  // namespace
}  // namespace tovanel::base
