/*
 * Checks that one field list per record drives its JSON tree, its directly written text, its
 * reader and its schema. The records declared here mix field types and omit rules; the tests fill
 * them, convert them and compare whole JSON texts, so key order and escaping count as well as
 * values. Writing and schema are held against fixed strings, reading against a round trip and a
 * set of bodies that must be refused. The last tests use the tree's marshalled text as the
 * reference for the text streamed from the field lists, including the error message when a number
 * cannot be written.
 */
#include "internal/base/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/base_test.h"

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/time.h"

namespace tovanel::base {
namespace {

using Any = std::variant<std::monostate, bool, double, std::string>;

// An aggregate that the tests fill by position, as in {"fader", -3.5, ""}, so the order of the
// members matters as much as the order in Fields().
struct Stage {
  std::string Name;
  double DB = 0;
  std::string Note;

  static constexpr auto Fields() {
    // The base:: is needed: inside this function the plain name Fields finds the record's own
    // static member, not the helper that builds the tuple.
    return base::Fields(Field("stage", &Stage::Name, "what the stage is"),
                        Field("db", &Stage::DB, "its gain in dB"),
                        Field("note", &Stage::Note, kOmitEmpty, "a remark"));
  }
};

// Steps and Width show the two treatments of zero: steps is left out under kOmitEmpty, while width
// has no omit rule and is written as 0.
struct Path {
  std::string Route;
  std::vector<Stage> Stages;
  float Width = 0;
  int64_t Steps = 0;
  bool Monitor = false;
  std::optional<double> Gain;
  // Without kOmitEmpty this keeps three states apart in the JSON: null when unset, [] when set to
  // an empty list, and a filled list.
  std::optional<std::vector<std::string>> Paths;
  std::map<std::string, double> Combined;
  Time When;
  Any Value;
  std::optional<Stage> Last;
  std::vector<int> Numbers;

  static constexpr auto Fields() {
    return base::Fields(Field("route", &Path::Route, "the route in words"),
                        Field("stages", &Path::Stages, "each stage on the way"),
                        Field("width", &Path::Width, "a float32"),
                        Field("steps", &Path::Steps, kOmitEmpty, "how many steps"),
                        Field("monitor", &Path::Monitor, kOmitEmpty, "a monitor mix"),
                        Field("gain_db", &Path::Gain, kOmitEmpty, "absent when unknown"),
                        Field("paths", &Path::Paths, "null when never set"),
                        Field("combined_db", &Path::Combined, "per destination"),
                        Field("time", &Path::When, kOmitEmpty, "when"),
                        Field("value", &Path::Value, "any value"),
                        Field("last", &Path::Last, kOmitEmpty, ""),
                        Field("numbers", &Path::Numbers, kOmitEmpty, "whole numbers"));
  }
};

// A record that extends another keeps the other's keys first.
struct Listed : Stage {
  std::string Kind;
  static constexpr auto Fields() {
    return std::tuple_cat(Stage::Fields(), base::Fields(Field("kind", &Listed::Kind, "change, undo or redo")));
  }
};

using basetest::Compact;

TEST(Record, GoldenJSON) {
  struct Case {
    const char* name;
    Path in;
    const char* want;
  };
  Path full;
  full.Route = "Kick → Drums <main>";
  full.Stages = {{"fader", -3.5, ""}, {"send", 0, "pre"}};
  // 0.1f widened to a double would print as 0.10000000149011612; the writer passes it through
  // JSONFloat32, so the text is 0.1.
  full.Width = 0.1f;
  full.Steps = 3;
  full.Monitor = true;
  full.Gain = 12;
  // Builds the vector in place from a count and a value: one element, "/ch/1".
  full.Paths.emplace(1, "/ch/1");
  // Given out of order on purpose of the map's sorting: "B" comes before "Main" in the expected
  // text.
  full.Combined = {{"Main", 1.5}, {"B", -2}};
  full.When = Time::FromUnix(1767225600, 500000000);
  full.Value = std::string("x");
  full.Last = Stage{"main", -144, ""};
  full.Numbers = {1, 2};

  Path listed;
  listed.Paths.emplace();  // set to nothing: []
  listed.Value = true;

  const Case cases[] = {
      {"empty: omitted fields left out, null apart from []", Path{},
       R"({"route":"","stages":[],"width":0,"paths":null,"combined_db":{},"value":null})"},
      {"set to nothing", listed, R"({"route":"","stages":[],"width":0,"paths":[],"combined_db":{},"value":true})"},
      {"every field", full,
       R"({"route":"Kick → Drums \u003cmain\u003e","stages":[{"stage":"fader","db":-3.5},{"stage":"send","db":0,"note":"pre"}],)"
       R"("width":0.1,"steps":3,"monitor":true,"gain_db":12,"paths":["/ch/1"],"combined_db":{"B":-2,"Main":1.5},)"
       R"("time":"2026-01-01T00:00:00.5Z","value":"x","last":{"stage":"main","db":-144},"numbers":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(ToJSON(c.in)), c.want);
  }
}

// The base record's rules still hold in the joined list: db is written though it is 0, and the
// empty note is left out between db and kind.
TEST(Record, ExtendedRecordKeepsBaseKeysFirst) {
  Listed l;
  l.Name = "fader";
  l.Kind = "undo";
  EXPECT_EQ(Compact(ToJSON(l)), R"({"stage":"fader","db":0,"kind":"undo"})");
}

// A record whose JSON carries a held record's keys beside its own, by field
// lists kept outside both records.
struct Leg {
  // Leg has no Fields(), so it is not Described and ToJSON or FromJSON will not take it; only the
  // calls that are handed a field list do.
  Stage Into;
  std::string Via;
};
// Narrower than Stage's own Fields(): db is missing here, so this list neither writes nor reads
// it.
constexpr auto kStageList = base::Fields(Field("stage", &Stage::Name, ""), Field("note", &Stage::Note, kOmitEmpty, ""));
constexpr auto kLegList = base::Fields(Field("via", &Leg::Via, kOmitEmpty, ""));

TEST(Record, HeldRecordKeysBesideTheOwnByFieldLists) {
  Leg l{{"fader", 3, "n"}, "bus"};
  Json j;
  // This call must come first, because it replaces j with a new object; run after AppendJSONWith
  // it would throw away the "via" key.
  ToJSONWith(j, l.Into, kStageList);
  AppendJSONWith(j, l, kLegList);
  EXPECT_EQ(Compact(j), R"({"stage":"fader","note":"n","via":"bus"})");

  Leg back;
  // Both reads take the same object, and each ignores the keys its list does not name.
  FromJSONWith(j, back.Into, kStageList);
  FromJSONWith(j, back, kLegList);
  EXPECT_EQ(back.Into.Name, "fader");
  EXPECT_EQ(back.Into.Note, "n");
  EXPECT_EQ(back.Into.DB, 0) << "a field outside the list is not read";
  EXPECT_EQ(back.Via, "bus");
  EXPECT_THROW(FromJSONWith(Json::array(), back, kLegList), JSONError);
}

// Three cases are easy to miss in the expected text. "value" has no type, since a variant takes
// any value. "last" has no description, since its text is empty, and as an optional record it only
// gains "null" beside "object". "paths" may be null yet is required, because required follows the
// omit rule and not the type.
TEST(Record, SchemaOfNestedRecord) {
  const char* want =
      R"({"type":"object","properties":{)"
      R"("route":{"type":"string","description":"the route in words"},)"
      R"("stages":{"type":"array","items":{"type":"object","properties":{)"
      R"("stage":{"type":"string","description":"what the stage is"},)"
      R"("db":{"type":"number","description":"its gain in dB"},)"
      R"("note":{"type":"string","description":"a remark"}},)"
      R"("required":["stage","db"],"additionalProperties":false},"description":"each stage on the way"},)"
      R"("width":{"type":"number","description":"a float32"},)"
      R"("steps":{"type":"integer","description":"how many steps"},)"
      R"("monitor":{"type":"boolean","description":"a monitor mix"},)"
      R"("gain_db":{"type":["number","null"],"description":"absent when unknown"},)"
      R"("paths":{"type":["array","null"],"items":{"type":"string"},"description":"null when never set"},)"
      R"("combined_db":{"type":"object","additionalProperties":{"type":"number"},"description":"per destination"},)"
      R"("time":{"type":"string","description":"when"},)"
      R"("value":{"description":"any value"},)"
      R"("last":{"type":["object","null"],"properties":{)"
      R"("stage":{"type":"string","description":"what the stage is"},)"
      R"("db":{"type":"number","description":"its gain in dB"},)"
      R"("note":{"type":"string","description":"a remark"}},)"
      R"("required":["stage","db"],"additionalProperties":false},)"
      R"("numbers":{"type":"array","items":{"type":"integer"},"description":"whole numbers"}},)"
      R"("required":["route","stages","width","paths","combined_db","value"],"additionalProperties":false})";
  EXPECT_EQ(Compact(Schema<Path>()), want);
}

TEST(Record, ReadsBackWhatItWrote) {
  Path full;
  full.Route = "r";
  full.Stages = {{"fader", -3.5, "n"}};
  full.Width = 0.1f;
  full.Steps = -7;
  full.Gain = 1.25;
  full.Paths.emplace();
  full.Combined = {{"a", 1}};
  full.When = Time::FromUnix(1767225600, 42);
  full.Value = 2.5;
  full.Last = Stage{"main", 1, ""};
  full.Numbers = {3};

  Path back;
  FromJSON(ToJSON(full), back);
  // Path has no equality operator, so the two records are compared through their JSON. The checks
  // below then look at members directly, for the types that the text does not show.
  EXPECT_EQ(Compact(ToJSON(back)), Compact(ToJSON(full)));
  EXPECT_TRUE(back.Paths.has_value());
  // The text 0.1 is read as a double and then narrowed, which gives exactly 0.1f again.
  EXPECT_EQ(back.Width, 0.1f);
  EXPECT_EQ(std::get<double>(back.Value), 2.5);

  // null empties an optional; a missing key leaves the field alone.
  auto j = ParseJSON(R"({"paths":null,"value":null})");
  ASSERT_TRUE(j);
  // back is still filled from the first read, which is what makes an emptied optional and an
  // untouched Route visible.
  FromJSON(*j, back);
  EXPECT_FALSE(back.Paths.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(back.Value));
  EXPECT_EQ(back.Route, "r");
}

TEST(Record, ReadRefusesWhatDoesNotFit) {
  // The bodies fail at different points. 1e300 is a valid double, so for "width" it is the
  // comparison with the largest float that refuses it; the list for "value" matches no branch of
  // ReadVariant, which then throws.
  const char* cases[] = {
      R"({"steps":2.5})",       // a fraction into a whole number
      R"({"steps":1e300})",     // beyond 64 bits
      R"({"width":1e300})",     // beyond float range
      R"({"stages":{}})",       // not a list
      R"({"value":[1]})",       // no alternative takes a list
      R"({"route":3})",         // not a text
      R"([])",                  // not an object
      R"({"time":"yesterday"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto got = DecodeJSONWith(text, 0, [](const Json& j) {
      Path p;
      FromJSON(j, p);
    });
    // A true result here is the error: the exception thrown while reading has been turned into
    // one.
    EXPECT_TRUE(got);
  }
}

// A view with a list that is null when empty and a field made from others.
struct Door {
  std::vector<std::string> Allow;
  int Open = 0;
  int Shut = 0;

  static constexpr auto Fields() {
    // Only "total" has no omit rule, so it is written even as 0. "state" gives "" when Open is 0,
    // and kOmitEmpty tests that computed result, so the key disappears.
    return base::Fields(
        Field("allow", &Door::Allow, kNullWhenEmpty, "who may pass; null for anyone"),
        Computed<Door>("total", [](const Door& d) { return d.Open + d.Shut; }, "open and shut"),
        Computed<Door>("state", [](const Door& d) { return std::string(d.Open > 0 ? "open" : ""); }, kOmitEmpty,
                       "open, or left out"));
  }
};

TEST(Record, NullWhenEmptyAndComputedFields) {
  EXPECT_EQ(Compact(ToJSON(Door{})), R"({"allow":null,"total":0})");
  EXPECT_EQ(Compact(ToJSON(Door{{"a"}, 2, 1})), R"({"allow":["a"],"total":3,"state":"open"})");

  // Computed fields are written only: reading leaves the record as it was.
  Door d;
  // "total" and "state" name computed fields, whose kReadable is false, so the reader skips them
  // just as it ignores unknown keys.
  FromJSON(Json::parse(R"({"allow":["b"],"total":9,"state":"x"})"), d);
  EXPECT_EQ(d.Allow, std::vector<std::string>{"b"});
  EXPECT_EQ(d.Open + d.Shut, 0);

  // A computed field's schema comes from its function's return type: int gives "integer",
  // std::string gives "string".
  EXPECT_EQ(Compact(Schema<Door>()),
            R"({"type":"object","properties":{)"
            R"("allow":{"type":["array","null"],"items":{"type":"string"},"description":"who may pass; null for anyone"},)"
            R"("total":{"type":"integer","description":"open and shut"},)"
            R"("state":{"type":"string","description":"open, or left out"}},)"
            R"("required":["allow","total"],"additionalProperties":false})");
}

TEST(Record, NonFiniteNumbersAreRefusedWhenMarshalled) {
  Stage s{"fader", std::numeric_limits<double>::quiet_NaN(), ""};
  // ToJSON accepts the NaN and keeps it in the tree; the refusal comes from MarshalJSON.
  EXPECT_FALSE(MarshalJSON(ToJSON(s)));
}

// ---- Text straight from the field lists ----

// A value with its own to_json, held by a described record.
struct Tagged {
  // With neither Fields() nor a WriteJSONText, this type makes Stream build a small tree and hand
  // it to the writer as a value.
  int N = 0;
};
// Found by argument-dependent lookup, so it has to stay in the same namespace as Tagged.
void to_json(Json& j, const Tagged& t) {
  j = Json::object();
  j["n"] = t.N;
  j["none"] = Json::object();
  j["list"] = Json::array({Json::array(), 1.5, "<&>"});
}

// For writing only: Tagged has no from_json and no JSONSchemaOf, so asking for Odd's schema or
// reading it from JSON would not compile.
struct Odd {
  std::string Text;
  int64_t Big = 0;
  uint64_t Huge = 0;
  int Small = 0;
  double D = 0;
  float F = 0;
  Time When;
  std::map<std::string, std::vector<std::optional<double>>> Nested;
  // Under kOmitEmpty only a held monostate counts as empty. A held false or 0 is still written,
  // because Empty looks at the alternative's type and not its value.
  std::variant<std::monostate, bool, int64_t, double, std::string> Var;
  Tagged Own;
  std::optional<std::map<std::string, Stage>> Maybe;
  std::vector<Listed> Listeds;
  // Iterating a vector<bool> may give proxies instead of bool, so the writers cast each element to
  // value_type before choosing how to write it.
  std::vector<bool> Flags;
  std::vector<Door> Doors;
  std::vector<std::vector<Path>> Deep;

  static constexpr auto Fields() {
    constexpr auto o = kOmitEmpty;
    return base::Fields(Field("text", &Odd::Text, ""), Field("big", &Odd::Big, o, ""), Field("huge", &Odd::Huge, ""),
                        Field("small", &Odd::Small, kNullWhenEmpty, ""), Field("d", &Odd::D, ""),
                        Field("f", &Odd::F, o, ""), Field("when", &Odd::When, ""), Field("nested", &Odd::Nested, ""),
                        Field("var", &Odd::Var, o, ""), Field("own", &Odd::Own, ""), Field("maybe", &Odd::Maybe, ""),
                        Field("listeds", &Odd::Listeds, o, ""), Field("flags", &Odd::Flags, ""),
                        Field("doors", &Odd::Doors, kNullWhenEmpty, ""), Field("deep", &Odd::Deep, o, ""),
                        Computed<Odd>(
                            "count", [](const Odd& x) { return x.Listeds.size(); }, o, ""));
  }
};

TEST(Record, TextStraightFromFieldsIsTheTreesText) {
  Path full;
  full.Route = "Kick → Drums <main>";
  full.Stages = {{"fader", -3.5, ""}, {"send", 0, "pre"}};
  full.Width = 0.1f;
  full.Steps = -3;
  full.Monitor = true;
  full.Gain = 12;
  full.Paths.emplace(1, "/ch/1");
  full.Combined = {{"Main", 1.5}, {"B", -2}, {"", 0}};
  full.When = Time::FromUnix(1767225600, 500000000);
  full.Value = std::string("x");
  full.Last = Stage{"main", -144, ""};
  full.Numbers = {1, 2};

  Odd odd;
  // The second part is given its length, 4, because the text starts with a NUL and would otherwise
  // be taken as empty. The bytes \xff\xfe are not valid UTF-8, so both writers must also agree on
  // how to treat bad input.
  odd.Text = std::string("quote \" back \\ nl \n tab \t bell \a del \x7f bad \xff\xfe ls \u2028 ps \u2029 ") +
             std::string("\0nul", 4) + " é 🎚";
  odd.Big = std::numeric_limits<int64_t>::min();
  // Above the int64_t range, so it is right only if unsigned values keep their own path through
  // the writer.
  odd.Huge = std::numeric_limits<uint64_t>::max();
  odd.Small = -1;
  // Compares equal to 0, so an omit rule would treat it as empty; "d" has none, and the sign must
  // come out the same both ways.
  odd.D = -0.0;
  odd.F = std::numeric_limits<float>::max();
  odd.When = Time::FromUnix(-62135596800, 0);  // the zero instant, written
  // Keys are written sorted, as "<", "a", "b"; "a" holds an empty list, and the nullopt becomes a
  // null inside its list.
  odd.Nested = {{"b", {1e-7, std::nullopt, 1e21, 123456789.125}}, {"a", {}}, {"<", {0.1}}};
  odd.Var = int64_t{-9};
  odd.Own.N = 4;
  // Set but empty, so "maybe" is written as {} and not as null.
  odd.Maybe.emplace();
  Listed l;
  l.Name = "x";
  l.Kind = "undo";
  odd.Listeds = {l, Listed{}};
  odd.Flags = {true, false};
  odd.Doors = {Door{}, Door{{"a", ""}, 1, 0}};
  odd.Deep = {{}, {Path{}, full}};

  Odd zone = odd;
  // The offset is -19800 seconds, five and a half hours behind UTC.
  zone.When = Time::FromUnix(1767225600, 42).In(-(5 * 3600 + 30 * 60));
  zone.Var = 1e300;
  // 5e-324 is the smallest positive double, at the other end of the range from the 1e300 above.
  zone.Maybe->emplace("s", Stage{"s", 5e-324, "n"});
  zone.Nested.clear();

  struct Case {
    // std::function hides the record's type, so cases for Path, Listed, Door and Odd fit in one
    // table.
    std::function<Json()> tree;
    std::function<Result<std::string>(std::string_view)> text;  // "" compact, else indented
  };
  // Each lambda captures its own copy of the record, so a case does not depend on the temporaries
  // passed in below.
  auto both = [](const auto& rec) {
    return Case{[rec] { return ToJSON(rec); },
                [rec](std::string_view indent) {
                  return indent.empty() ? MarshalRecord(rec) : MarshalRecordIndent(rec, indent);
                }};
  };
  std::vector<std::pair<const char*, Case>> cases = {
      {"empty record, every omit rule", both(Path{})},
      {"every field", both(full)},
      {"a record that extends another", both(l)},
      {"computed and null-when-empty fields", both(Door{{"b"}, 0, 2})},
      {"empty odd record", both(Odd{})},
      {"odd strings and numbers, nesting, a type with its own to_json", both(odd)},
      {"a time with an offset, a huge double in a variant", both(zone)},
  };
  for (auto& [name, c] : cases) {
    for (std::string_view indent : {"", "  ", "\t"}) {
      SCOPED_TRACE(std::string(name) + " / indent \"" + std::string(indent) + "\"");
      auto want = indent.empty() ? MarshalJSON(c.tree()) : MarshalJSONIndent(c.tree(), indent);
      auto got = c.text(indent);
      // Both results are dereferenced below, so a failed one has to end the test here.
      ASSERT_TRUE(want) << want.error().Message();
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *want);
    }
  }
}

TEST(Record, TextStraightFromFieldsRefusesWhatTheTreeRefuses) {
  Odd nan;
  nan.Nested = {{"a", {1, std::numeric_limits<double>::quiet_NaN()}}};
  Odd inf;
  inf.F = std::numeric_limits<float>::infinity();
  // The two records reach the check by different ways: the NaN is a double nested in a list in a
  // map, the infinity a float that goes through JSONFloat32 first.
  for (const Odd& o : {nan, inf}) {
    auto want = MarshalJSONIndent(ToJSON(o));
    auto got = MarshalRecordIndent(o);
    ASSERT_FALSE(want);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), want.error().Message());
  }
}

}  // namespace
}  // namespace tovanel::base
