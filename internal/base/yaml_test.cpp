/*
 * Checks the YAML layer from both sides: text decoded strictly into records or loosely into a
 * generic value, and generic values written back as text. The strict tests go through Decode,
 * which runs the codec built by ConfigYaml over a small set of sample records whose field types
 * each bring out a decoding rule. Refusals are compared by their whole message in most cases, so
 * wording, line numbers and paths are part of what is fixed here. The encoder tests compare exact
 * text and, for many values, read it back; the record codec's shape also sets the key order.
 */
#include "internal/base/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

// A list that also takes one scalar as a one-item list (as access-policy
// pattern lists do).
struct PatternList {
  std::vector<std::string> items;
};

// Turns the node kinds into a list: null gives an empty one, a scalar gives one item, and a
// sequence goes to the stock string-list codec, which also reports bad items. Only a mapping falls
// out of the switch to the error.
const YamlCodec<PatternList>& PatternListYaml() {
  static const YamlCodec<PatternList> codec = YamlCustom<PatternList>(
      "policy.List", [](const YamlNode& n, PatternList& out) -> Error {
        switch (n.kind) {
          case YamlNode::Kind::kNull:
            // Clearing matters when out already holds items: null means empty here, not "leave as
            // it was".
            out.items.clear();
            return {};
          case YamlNode::Kind::kScalar:
            // The scalar's text is taken without looking at its type, so 0x10 stays "0x10" and
            // true stays "true".
            out.items = {n.value};
            return {};
          case YamlNode::Kind::kSequence:
            return YamlDefault<std::vector<std::string>>().Decode(n, out.items);
          case YamlNode::Kind::kMapping:
            break;
        }
        // The expected type is given as a list, so the message reads "wants a list, not a group of
        // settings" and adds the hint about "- ".
        return YamlKindError(n, "[]string");
      });
  return codec;
}

struct RateLimit {
  double per_sec = 0;
  int64_t burst = 0;
};

// The field types decide what is refused: osc_port takes its range from int, and answer is
// optional so that an explicit false differs from a key left out.
struct Listener {
  std::string name;
  std::string address;
  std::vector<std::string> allow;
  RateLimit rate_limit;
  std::optional<bool> answer;
  int osc_port = 0;
};

// Both lists use the custom codec, so one bare pattern is accepted. max is optional because 0 is a
// real value and must not look like a missing one.
struct Rule {
  PatternList allow;
  PatternList paths;
  std::optional<double> max;
};

struct Role {
  std::string extends;
  std::optional<bool> wing_edit;
  std::vector<Rule> rules;
};

// Mixes narrow numbers, a map, a free-form value and an optional list. color takes 0 to 255 from
// uint8_t, and notes keeps "[]" apart from a key that is absent or null.
struct Config {
  std::string name;
  std::vector<Listener> listeners;
  std::map<std::string, Role> roles;
  std::optional<int64_t> refresh_minutes;
  Duration every{};
  uint8_t color = 0;
  float gain = 0;
  Json extra;
  std::optional<std::vector<std::string>> notes;
};

const YamlCodec<Config>& ConfigYaml() {
  // The lambda runs once, on the first call. Inner codecs come first because the outer records
  // take them as the third argument of Field. The order of the Field calls matters: it is the
  // order in which the encoder writes known keys and in which an unknown-key error lists them.
  static const YamlCodec<Config> codec = [] {
    // The second argument is the record's wording in errors: an unknown key is then "not a key of
    // a rate limit" instead of being named by its full path.
    YamlCodec<RateLimit> rate = YamlRecord<RateLimit>("config.RateLimit", "a rate limit")
                                    .Field("per_sec", &RateLimit::per_sec)
                                    .Field("burst", &RateLimit::burst);
    YamlRecord<Listener> listener = YamlRecord<Listener>("config.Listener")
                                        .Field("name", &Listener::name)
                                        .Field("address", &Listener::address)
                                        .Field("allow", &Listener::allow)
                                        .Field("rate_limit", &Listener::rate_limit, rate)
                                        .Field("answer", &Listener::answer)
                                        .Field("osc_port", &Listener::osc_port);
    YamlRecord<Rule> rule = YamlRecord<Rule>("policy.RuleSpec")
                                .Field("allow", &Rule::allow, PatternListYaml())
                                .Field("paths", &Rule::paths, PatternListYaml())
                                .Field("max", &Rule::max);
    YamlRecord<Role> role = YamlRecord<Role>("policy.RoleSpec")
                                .Field("extends", &Role::extends)
                                .Field("wing_edit", &Role::wing_edit)
                                .Field("rules", &Role::rules, rule);
    return YamlRecord<Config>("config.Config")
        .Field("name", &Config::name)
        .Field("listeners", &Config::listeners, listener)
        .Field("roles", &Config::roles, role)
        .Field("refresh_minutes", &Config::refresh_minutes)
        .Field("every", &Config::every)
        .Field("color", &Config::color)
        .Field("gain", &Config::gain)
        .Field("extra", &Config::extra)
        .Field("notes", &Config::notes);
  }();
  return codec;
}

// Starts from a zero Config, so keys missing from the text keep their defaults. A true Error means
// failure, and the half-filled record is then dropped rather than returned.
Result<Config> Decode(std::string_view text) {
  Config c;
  if (Error err = DecodeYAML(text, ConfigYaml(), c)) return std::unexpected(err);
  return c;
}

// One document uses block and flow styles, comments, hexadecimal and quoted text together, so that
// the rules are shown working side by side.
TEST(DecodeYAML, ReadsRecords) {
  auto c = Decode(R"(# the engine
name: 2024            # a plain number read as text
listeners:
  - name: "foh"
    address: 10.0.0.5
    allow: [10.0.0.0/8, "192.168.1.7"]
    rate_limit: {per_sec: 50, burst: 10}
    answer: false
    osc_port: 0x10
  - name: mon
    address: 10.0.0.6
roles:
  zeta:
    rules:
      - allow: set
        paths: [/ch/*, /bus/*]
        max: 0
  alpha: {extends: operator, wing_edit: true}
refresh_minutes: 0
every: 1m30s
color: 255
gain: -3.5
extra: {b: [1, yes], a: ~}
notes: []
)");
  // Stops the test here on failure, since the lines below reach into the record.
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->name, "2024");
  ASSERT_EQ(c->listeners.size(), 2u);
  const Listener& foh = c->listeners[0];
  EXPECT_EQ(foh.name, "foh");
  EXPECT_EQ(foh.address, "10.0.0.5");
  EXPECT_EQ(foh.allow, (std::vector<std::string>{"10.0.0.0/8", "192.168.1.7"}));
  EXPECT_EQ(foh.rate_limit.per_sec, 50);
  EXPECT_EQ(foh.rate_limit.burst, 10);
  // Comparing with an optional holding false fails if the key was lost, which a plain test for
  // false would not show.
  EXPECT_EQ(foh.answer, std::optional<bool>(false));
  EXPECT_EQ(foh.osc_port, 16);
  EXPECT_FALSE(c->listeners[1].answer.has_value());
  ASSERT_EQ(c->roles.size(), 2u);
  // std::map sorts its keys, so alpha comes first although zeta is written first.
  EXPECT_EQ(c->roles.begin()->first, "alpha");
  EXPECT_EQ(c->roles["alpha"].extends, "operator");
  EXPECT_EQ(c->roles["alpha"].wing_edit, std::optional<bool>(true));
  ASSERT_EQ(c->roles["zeta"].rules.size(), 1u);
  const Rule& r = c->roles["zeta"].rules[0];
  // The file gives the bare word "set", not a list; the custom codec makes it a one-item list.
  EXPECT_EQ(r.allow.items, (std::vector<std::string>{"set"}));
  EXPECT_EQ(r.paths.items, (std::vector<std::string>{"/ch/*", "/bus/*"}));
  EXPECT_EQ(r.max, std::optional<double>(0));
  EXPECT_EQ(c->refresh_minutes, std::optional<int64_t>(0));
  EXPECT_EQ(c->every, 90s);
  EXPECT_EQ(c->color, 255);
  EXPECT_EQ(c->gain, -3.5f);
  // The free-form value keeps the file's key order, b before a. An unquoted yes stays text, and ~
  // becomes null.
  EXPECT_EQ(c->extra.dump(), R"({"b":[1,"yes"],"a":null})");
  ASSERT_TRUE(c->notes.has_value());  // [] is not absent
  EXPECT_TRUE(c->notes->empty());
}

// Null acts as "not set" for the field types tried here: text becomes empty, a list becomes empty
// and an optional stays without a value. A key with nothing after its colon counts as null.
TEST(DecodeYAML, NullsAndAbsentValues) {
  auto c = Decode("name: null\nlisteners: ~\nrefresh_minutes:\nnotes:\nroles: {a: }\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->name, "");
  EXPECT_TRUE(c->listeners.empty());
  EXPECT_FALSE(c->refresh_minutes.has_value());
  EXPECT_FALSE(c->notes.has_value());
  // A null record still makes an entry in the map. count is used because operator[] would insert
  // the key and hide its absence.
  EXPECT_EQ(c->roles.count("a"), 1u);
  // A document holding only null decodes to the zero record.
  EXPECT_TRUE(Decode("---\n"));
  EXPECT_TRUE(Decode("~"));
}

// Pins the exact words for wrong keys, wrong types and repeated keys. Lines count from 1 and list
// items from 0, so the second listener is listeners[1].
TEST(DecodeYAML, Refusals) {
  struct Case {
    std::string in, want;
  };
  // Quoting makes a scalar text, so "8080" and "true" are refused where a number or boolean is
  // wanted. The allowed range is added only when the text is a whole number that does not fit:
  // 99999999999 gets it, while 1.5 and 1e3 do not. A near miss such as adress brings a suggestion,
  // and foo does not.
  const Case cases[] = {
      {"listeners:\n  - name: a\n    foo: 1\n", "yaml: line 3: listeners[0].foo is not a key Tovanel knows"},
      {"listeners:\n  - name: a\n    adress: x\n",
       "yaml: line 3: listeners[0].adress is not a key Tovanel knows: did you mean address?"},
      {"name: a\nlisteners: []\nname: b\n", "yaml: line 3: name is given twice (first on line 1): keep one"},
      {"roles:\n  a: {}\n  a: {}\n", "yaml: line 3: roles.a is given twice (first on line 2): keep one"},
      {"listeners:\n  - osc_port: abc\n", R"(yaml: line 2: listeners[0].osc_port wants a whole number, not "abc")"},
      {"listeners:\n  - osc_port: \"8080\"\n", R"(yaml: line 2: listeners[0].osc_port wants a whole number, not "8080")"},
      {"listeners:\n  - osc_port: 1.5\n", R"(yaml: line 2: listeners[0].osc_port wants a whole number, not "1.5")"},
      {"listeners:\n  - osc_port: 1e3\n", R"(yaml: line 2: listeners[0].osc_port wants a whole number, not "1e3")"},
      {"listeners:\n  - {}\n  - osc_port: 99999999999\n",
       R"(yaml: line 3: listeners[1].osc_port wants a whole number from -2147483648 to 2147483647, not "99999999999")"},
      {"color: 300\n", R"(yaml: line 1: color wants a whole number from 0 to 255, not "300")"},
      {"color: -1\n", R"(yaml: line 1: color wants a whole number from 0 to 255, not "-1")"},
      {"listeners:\n  - answer: yes\n", R"(yaml: line 2: listeners[0].answer wants true or false, not "yes")"},
      {"listeners:\n  - answer: on\n", R"(yaml: line 2: listeners[0].answer wants true or false, not "on")"},
      {"listeners:\n  - answer: \"true\"\n", R"(yaml: line 2: listeners[0].answer wants true or false, not "true")"},
      {"listeners:\n  - answer: 1\n", R"(yaml: line 2: listeners[0].answer wants true or false, not "1")"},
      {"listeners:\n  - allow: 10.0.0.1\n", R"(yaml: line 2: listeners[0].allow wants a list, not "10.0.0.1")"},
      {"listeners:\n  - allow: [[a]]\n", "yaml: line 2: listeners[0].allow[0] wants a text, not a list"},
      {"name: {a: 1}\n", "yaml: line 1: name wants a text, not a group of settings"},
      {"listeners: [1]\n", R"(yaml: line 1: listeners[0] wants a group of settings, not "1")"},
      {"listeners: {a: 1}\n",
       R"(yaml: line 1: listeners wants a list, not a group of settings: start each item with "- ")"},
      {"listeners:\n  - rate_limit: per_sec:5\n",
       "yaml: line 2: listeners[0].rate_limit wants a group of settings, not \"per_sec:5\": put a space after the "
       "colon (per_sec: 5)"},
      {"gain: high\n", R"(yaml: line 1: gain wants a number, not "high")"},
      {"refresh_minutes: \"10\"\n", R"(yaml: line 1: refresh_minutes wants a whole number, not "10")"},
      {"every: 5\n", R"(yaml: line 1: every wants a time such as 5s or 250ms, not "5")"},
      {"roles:\n  a:\n    rules:\n      - allow: {x: 1}\n",
       R"(yaml: line 4: roles.a.rules[0].allow wants a list, not a group of settings: start each item with "- ")"},
      {"roles:\n  a:\n    rules:\n      - deny: x\n", "yaml: line 4: roles.a.rules[0].deny is not a key Tovanel knows"},
      {"- a\n", "yaml: line 1: the document wants a group of settings, not a list"},
      {"just text\n", R"(yaml: line 1: the document wants a group of settings, not "just text")"},
      {"? [a]\n: b\n", "yaml: line 1: a key is a name, not a list or a group: check the line's brackets"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
    // The general Error must still give back its YamlProblem, so callers can read the parts
    // instead of taking the message apart.
    EXPECT_NE(As<YamlProblem>(r.error()), nullptr) << c.in;
  }
  // A record with words of its own names its key alone, and keeps the path.
  auto bad = Decode("listeners:\n  - rate_limit: {per_sec: 1, brust: 2}\n");
  ASSERT_FALSE(bad);
  const YamlProblem* p = As<YamlProblem>(bad.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, YamlProblem::Kind::kUnknownKey);
  // The path stays complete although the message names only the last key.
  EXPECT_EQ(p->path, "listeners[0].rate_limit.brust");
  EXPECT_EQ(p->nearest, "burst");
  // The known keys come in the order of the Field calls, not sorted.
  EXPECT_EQ(p->keys, (std::vector<std::string>{"per_sec", "burst"}));
  EXPECT_EQ(bad.error().Message(), "yaml: line 2: brust is not a key of a rate limit: did you mean burst?");
}

TEST(DecodeYAML, SyntaxErrorsAndEmptyInput) {
  // Blank lines and comments alone do not make a document. This differs from "---" and "~", which
  // hold a null and decode to a zero record.
  for (const char* text : {"", "\n\n", "# only a comment\n", "  # indented comment"}) {
    auto r = Decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(Is(r.error(), ErrNoDocument));
    EXPECT_EQ(r.error().Message(), "EOF");
  }
}

// Mistakes made by hand, said on the line to mend with what would work:
// yaml-cpp itself often notices them a line or more further down.
TEST(DecodeYAML, SyntaxMistakesOnTheirLine) {
  // in is a std::string because one input holds a NUL byte: it is built with an explicit length,
  // where a plain literal would end at that byte. In "a line in between", allow sits at 3 spaces
  // while the dash is at 2 and the item's settings are at 4, so it matches no level.
  struct Case {
    std::string name, in, want;
  };
  // clang-format off
  const Case cases[] = {
      {"not UTF-8", "name: a\nlisteners: [\"b\xff\"]\n", "yaml: line 2: this line is not UTF-8 text: save the file as UTF-8"},
      {"a control character", std::string("name: a\r\nlisteners: []\n\nx: \0\n", 30),
       "yaml: line 4: this line holds a control character: take it out"},
      {"an unclosed [", "name: [a, b\nlisteners: []\n\nnotes: []\n",
       "yaml: line 1: this [ is never closed: end the list with ]"},
      {"an unclosed { after a closed one", "listeners:\n  - {name: a}\n  - {name: b, allow: [x]\nnotes: []\n",
       "yaml: line 3: this { is never closed: end it with }"},
      {"a tab", "roles:\n\t a: 1\n", "yaml: line 2: this line is indented with a tab: use spaces, not tabs, to indent"},
      {"a tab deeper down", "roles:\n  a:\n    rules:\n\t- allow: x\n",
       "yaml: line 4: this line is indented with a tab: use spaces, not tabs, to indent"},
      {"indented too far", "name: a\n  bad: indent\n",
       "yaml: line 2: this line is indented further than line 1 above it: line it up with the settings of its group"},
      {"a line in between", "listeners:\n  - name: a\n    address: b\n   allow: []\n\n# next\nname: x\n",
       "yaml: line 4: this line is indented by 3 spaces, which lines up with no setting above it: line it up with the "
       "settings of its group"},
      {"no colon", "roles\n  a: {}\n",
       "yaml: line 2: this line is indented under line 1, which has no colon: when the lines under it are its "
       "settings, write it as roles:"},
      {"an unknown escape", "name: \"C:\\Users\"\n",
       "yaml: line 1: a \\ in double quotes starts an escape such as \\n: write \\\\ for a backslash, or put the text "
       "in single quotes"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Adds the case name to any failure in this pass of the loop, as the inputs alone are hard to
    // tell apart.
    SCOPED_TRACE(c.name);
    auto r = Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want);
    const YamlProblem* p = As<YamlProblem>(r.error());
    ASSERT_NE(p, nullptr);
    // Mistakes in the text itself have their own kind, apart from an unknown key found in a
    // well-formed document.
    EXPECT_EQ(p->kind, YamlProblem::Kind::kSyntax);
  }
  // Valid documents in the shapes the checks read around: lists at their
  // key's indentation, text blocks, brackets over lines.
  for (const char* text : {"listeners:\n- name: a\n  address: b\nname: x\n",
                           "notes:\n  - |\n      text\n        more\n  - b\nname: x\n",
                           "listeners: [\n  {name: a},\n  {name: b}\n]\nname: x\n",
                           "name: \"it's [here\"  # a [ in a comment\nnotes: []\n"}) {
    // Guards against false alarms: a bracket in quotes or in a comment opens nothing, deeper lines
    // in a text block are content, and a list may start at its key's own column.
    EXPECT_TRUE(Decode(text)) << text;
  }
  auto alias = Decode("name: *nowhere\n");
  ASSERT_FALSE(alias);
  // Only the start of the message is fixed here, so the line number is checked and the rest of the
  // wording is left free.
  EXPECT_TRUE(HasPrefix(alias.error().Message(), "yaml: line 1: ")) << alias.error().Message();
}

TEST(DecodeYAML, OnlyTheFirstDocument) {
  // The second document has an unknown key and an unclosed bracket, either of which would be
  // refused if it were read. Success shows that the content after the second document's marker has
  // no effect.
  auto c = Decode("name: first\n---\nname: second\nunknown: [\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->name, "first");
}

// Accepts true and false in lower, capitalized and upper case. Mixed case such as tRue, words such
// as yes and off, and quoted text are refused, while an explicit !!bool tag is allowed.
TEST(DecodeYAML, Booleans) {
  struct Case {
    std::string text;
    std::optional<bool> want;  // nullopt: refused
  };
  const Case cases[] = {
      {"true", true},  {"True", true},     {"TRUE", true},       {"false", false}, {"False", false},
      {"FALSE", false}, {"tRue", std::nullopt}, {"yes", std::nullopt}, {"No", std::nullopt}, {"off", std::nullopt},
      {"y", std::nullopt}, {"'true'", std::nullopt}, {"!!bool true", true}, {"1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text is pasted in as YAML source, so its quotes and tags reach the parser.
    auto r = Decode("listeners:\n  - answer: " + c.text + "\n");
    // This asks whether a result is expected, not whether it is true: a case wanting false still
    // goes on to the comparison below.
    if (!c.want) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    EXPECT_EQ(r->listeners[0].answer, c.want) << c.text;
  }
}

// Runs the branches of the custom codec that succeed. Items keep their spelling but lose their
// quotes, and an empty text leaves a null after the colon, which gives an empty list.
TEST(DecodeYAML, CustomListTakesOneScalar) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/ch/*", {"/ch/*"}},
      {"5", {"5"}},
      {"0x10", {"0x10"}},  // as written
      {"true", {"true"}},
      {"'quoted'", {"quoted"}},
      {"[a, 7, 'b']", {"a", "7", "b"}},
      {"[]", {}},
      {"~", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto r = Decode("roles:\n  a:\n    rules:\n      - paths: " + c.text + "\n");
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    EXPECT_EQ(r->roles["a"].rules[0].paths.items, c.want) << c.text;
  }
}

TEST(ParseYAML, AliasesAndTheirLimits) {
  // The anchor nets sits inside the node anchored as base, so an anchor within an anchored node
  // must work, and the second listener gets its list through the alias.
  auto c = Decode("listeners:\n  - &base {name: a, allow: &nets [10.0.0.0/8]}\n  - {name: b, allow: *nets}\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->listeners[1].allow, (std::vector<std::string>{"10.0.0.0/8"}));

  // Each level doubles the tree: 2^30 nodes from a few hundred bytes.
  std::string laughs = "a0: &a0 [x, x]\n";
  // Starts at 1 because each entry refers to the one before it, and a0 is already there.
  for (int i = 1; i <= 30; ++i) {
    laughs += fmt::format("a{}: &a{} [*a{}, *a{}]\n", i, i, i - 1, i - 1);
  }
  auto r = ParseYAML(laughs);
  ASSERT_FALSE(r);
  // The limit must stop the expansion early; building the full tree first would use up memory
  // before any error came back.
  EXPECT_NE(r.error().Message().find("too large once its aliases (*) are expanded"), std::string::npos);

  // An alias inside the node its anchor names would make a cycle.
  auto cyc = ParseYAML("a: &x [1, *x]\n");
  // Following this alias would never end, so refusing it also protects code that walks the tree.
  EXPECT_FALSE(cyc);

  // Deep nesting is refused, not a crash, in words that say so.
  for (const std::string& deep : {std::string(100000, '['), std::string(5000, '[') + std::string(5000, ']'),
                                  "a:\n" + std::string(600, '[') + std::string(600, ']')}) {
    // The first input never closes its brackets, yet the message must speak of depth rather than
    // of a missing bracket. The last one puts 600 levels under a key, so the limit for such lists
    // is below that.
    auto d = ParseYAML(deep);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().Message().find("document is nested too deep"), std::string::npos) << d.error().Message();
  }
}

TEST(DecodeYAMLValue, GenericDocuments) {
  // With no record to guide it, the decoder picks the type from how the scalar is written. Quoted
  // text stays text, and so do yes, on, dates and times. Keys become text whatever they look like.
  auto v = DecodeYAMLValue(R"(zeta: 1
alpha:
  list: [1, -2, 3.5, .inf, -.Inf, .nan, 0x1F, 0o17, 1e3, 18446744073709551615, 99999999999999999999999]
  texts: ["1", yes, no, on, Off, '', 2026-01-02, 18:45, ~x]
  flags: [true, FALSE, null, ~, ]
1: numeric key
true: bool key
empty:
)");
  ASSERT_TRUE(v) << v.error().Message();
  const Json& d = *v;
  std::vector<std::string> keys;
  // Iterates rather than looking keys up, because only iteration shows their order.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "1", "true", "empty"}));  // file order
  const Json& list = d["alpha"]["list"];
  EXPECT_TRUE(list[0].is_number_integer());
  EXPECT_EQ(list[1].get<int64_t>(), -2);
  EXPECT_EQ(list[2].get<double>(), 3.5);
  EXPECT_TRUE(std::isinf(list[3].get<double>()) && list[3].get<double>() > 0);
  EXPECT_TRUE(std::isinf(list[4].get<double>()) && list[4].get<double>() < 0);
  // Needs isnan, since comparing NaN with itself gives false.
  EXPECT_TRUE(std::isnan(list[5].get<double>()));
  EXPECT_EQ(list[6].get<int64_t>(), 31);
  EXPECT_EQ(list[7].get<int64_t>(), 15);
  // An exponent makes it floating point even though 1e3 is a whole number.
  EXPECT_TRUE(list[8].is_number_float());
  EXPECT_EQ(list[8].get<double>(), 1000);
  // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
  // The next entry is too large for both and becomes floating point, at the cost of exact digits.
  EXPECT_TRUE(list[9].is_number_unsigned());
  EXPECT_TRUE(list[10].is_number_float());
  EXPECT_EQ(d["alpha"]["texts"],
            Json::parse(R"(["1","yes","no","on","Off","","2026-01-02","18:45","~x"])"));
  // Four values, not five: the comma before the closing bracket adds no empty item.
  EXPECT_EQ(d["alpha"]["flags"], Json::parse("[true,false,null,null]"));
  EXPECT_TRUE(d["empty"].is_null());

  auto esc = DecodeYAMLValue(R"(["\N\_\L\P\x41\u00e9\t", 'it''s'])");
  ASSERT_TRUE(esc) << esc.error().Message();
  // The literal is split before A because a hex escape takes as many hex digits as follow, and A
  // would be read as part of \xA9. The bytes are U+0085, U+00A0, U+2028 and U+2029 in UTF-8, then
  // A, é and a tab.
  EXPECT_EQ((*esc)[0], "\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9" "A\xC3\xA9\t");
  EXPECT_EQ((*esc)[1], "it's");

  // Generic reading turns an empty document into null, where the strict decoder returns
  // ErrNoDocument.
  auto none = DecodeYAMLValue("# nothing\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  // Repeated keys are refused without a record too, in nested maps as well, rather than letting
  // one value win.
  auto dup = DecodeYAMLValue("a: 1\nb:\n  c: 1\n  c: 2\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "yaml: line 4: b.c is given twice (first on line 3): keep one");
}

// Fixes when text may stay plain and when it needs quotes, and how numbers are spelled.
TEST(EncodeYAML, Scalars) {
  struct Case {
    Json v;
    std::string want;  // without the final line feed
  };
  const Case cases[] = {
      {Json("Tovanel"), "Tovanel"},
      {Json(""), R"("")"},
      {Json("yes"), R"("yes")"},
      {Json("No"), R"("No")"},
      {Json("ON"), R"("ON")"},
      {Json("y"), R"("y")"},
      {Json("true"), R"("true")"},
      {Json("Null"), R"("Null")"},
      {Json("~"), R"("~")"},
      {Json("123"), R"("123")"},
      {Json("-1.5"), R"("-1.5")"},
      {Json("1e3"), R"("1e3")"},
      {Json(".inf"), R"(".inf")"},
      {Json("0x1F"), R"("0x1F")"},
      {Json("0777"), R"("0777")"},
      {Json("1_000"), R"("1_000")"},
      {Json("18:45"), R"("18:45")"},
      {Json("2026-01-02"), R"("2026-01-02")"},
      {Json(" lead"), R"(" lead")"},
      {Json("trail "), R"("trail ")"},
      {Json("a: b"), R"("a: b")"},
      {Json("key:"), R"("key:")"},
      {Json("a #b"), R"("a #b")"},
      {Json("#b"), R"("#b")"},
      {Json("- x"), R"("- x")"},
      {Json("*"), R"("*")"},
      {Json("&a"), R"("&a")"},
      {Json("!tag"), R"("!tag")"},
      {Json("{x}"), R"("{x}")"},
      {Json("'q'"), R"("'q'")"},
      {Json("say \"hi\""), R"(say "hi")"},
      {Json("---"), R"("---")"},
      {Json("..."), R"("...")"},
      {Json("line\nbreak\\"), R"("line\nbreak\\")"},
      {Json("tab\there"), R"("tab\there")"},
      {Json("bell\x07"), R"("bell\a")"},
      {Json("del\x7f"), R"("del\x7F")"},
      {Json("bad\xff"), R"("bad\uFFFD")"},
      {Json("nb\xC2\xA0sp"), R"("nb\u00A0sp")"},
      {Json("ls\xE2\x80\xA8"), R"("ls\u2028")"},
      {Json("10.0.0.1"), "10.0.0.1"},
      {Json("192.168.1.0/24"), "192.168.1.0/24"},
      {Json("127.0.0.1:8089"), "127.0.0.1:8089"},
      {Json("/ch/*/fdr"), "/ch/*/fdr"},
      {Json("http://x/y?a=b#c"), "http://x/y?a=b#c"},
      {Json("caf\xC3\xA9 \xE2\x80\xA6"), "caf\xC3\xA9 \xE2\x80\xA6"},
      {Json("v1.2"), "v1.2"},
      {Json(3.0), "3"},
      {Json(0.1), "0.1"},
      {Json(-2.5e-7), "-2.5e-07"},
      {Json(1e21), "1e+21"},
      {Json(123456789.0), "1.23456789e+08"},
      {Json(std::nan("")), ".nan"},
      {Json(std::numeric_limits<double>::infinity()), ".inf"},
      {Json(-std::numeric_limits<double>::infinity()), "-.inf"},
      {Json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Json(true), "true"},
      {Json(nullptr), "null"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) {
    auto y = EncodeYAML(c.v);
    ASSERT_TRUE(y);
    EXPECT_EQ(*y, c.want + "\n") << c.want;
    // Whatever is written reads back as the same value.
    if (c.v.is_string() && ValidUTF8(c.v.get<std::string>())) {
      // Text that is not valid UTF-8 is left out of this check because its bad bytes are written
      // as U+FFFD, so it cannot come back unchanged.
      auto back = DecodeYAMLValue(*y);
      ASSERT_TRUE(back) << *y << ": " << back.error().Message();
      EXPECT_EQ(*back, c.v) << *y;
    }
    if (c.v.is_number_float() && std::isfinite(c.v.get<double>())) {
      auto back = DecodeYAMLValue(*y);
      ASSERT_TRUE(back);
      // 3.0 is written as "3" and reads back as an integer, so both sides are compared as double.
      // Infinities and NaN are covered by the text comparison alone.
      EXPECT_EQ(back->get<double>(), c.v.get<double>()) << *y;
    }
  }
}

// Without a shape the keys stay as read: zeta before alpha, y before x. Flow collections are
// written as blocks unless they are empty, which stay as [] and {}. Keys follow the quoting rule
// for text, so y and yes get quotes.
TEST(EncodeYAML, KeepsTheDocumentOrderWithoutAShape) {
  Json doc = *DecodeYAMLValue(R"(zeta: 1
alpha:
  list:
    - b
    - {y: 1, x: [2, []], "yes": {}}
    - - nested
      - more
  map: {k: v}
empty_list: []
)");
  EXPECT_EQ(*EncodeYAML(doc),
            "zeta: 1\n"
            "alpha:\n"
            "  list:\n"
            "    - b\n"
            "    - \"y\": 1\n"
            "      x:\n"
            "        - 2\n"
            "        - []\n"
            "      \"yes\": {}\n"
            "    - - nested\n"
            "      - more\n"
            "  map:\n"
            "    k: v\n"
            "empty_list: []\n");
  EXPECT_EQ(*DecodeYAMLValue(*EncodeYAML(doc)), doc);
}

// A key too long for a plain "key:" (which readers refuse past 1024
// characters) reads back the same, at the top, nested and in a list item.
TEST(EncodeYAML, LongKeysReadBack) {
  // 1500 characters is well past the 1024 limit, so the plain form would fail to read.
  const std::string key(1500, '1');
  // The long key is followed by a scalar, by a map and, within a list item, by a second key, so
  // its written form must fit in with what comes after it.
  const Json docs[] = {
      Json::object({{key, true}, {"short", 1}}),
      Json::object({{"outer", Json::object({{key, Json::object({{"a", 1}})}})}}),
      Json::array({Json::object({{key, "v"}, {"b", Json::array({1, 2})}})}),
  };
  for (const Json& doc : docs) {
    auto y = EncodeYAML(doc);
    ASSERT_TRUE(y) << doc.dump();
    auto back = DecodeYAMLValue(*y);
    ASSERT_TRUE(back) << *y << back.error().Message();
    EXPECT_EQ(*back, doc) << *y;
  }
}

// Known keys follow the Field order at each level of the records. Keys the shape does not know
// come after them in sorted order, and so do the keys of maps: unknown_a before unknown_b, alpha
// before zeta.
TEST(EncodeYAML, OrdersKeysByTheRecordShape) {
  Json doc = Json::parse(R"({
    "unknown_b": {"z": 1, "a": 2},
    "roles": {"zeta": {"rules": [{"max": 1, "paths": ["/ch/*"], "allow": "set"}], "extends": "operator"},
              "alpha": {"wing_edit": true}},
    "unknown_a": 1,
    "listeners": [{"osc_port": 0, "name": "foh", "rate_limit": {"burst": 5, "per_sec": 2.5}}],
    "name": "Tovanel"
  })");
  auto y = EncodeYAML(doc, ConfigYaml().Shape());
  ASSERT_TRUE(y);
  // allow is still the single word it was in the input: the shape orders keys but does not turn a
  // scalar into a list.
  EXPECT_EQ(*y,
            "name: Tovanel\n"
            "listeners:\n"
            "  - name: foh\n"
            "    rate_limit:\n"
            "      per_sec: 2.5\n"
            "      burst: 5\n"
            "    osc_port: 0\n"
            "roles:\n"
            "  alpha:\n"
            "    wing_edit: true\n"
            "  zeta:\n"
            "    extends: operator\n"
            "    rules:\n"
            "      - allow: set\n"
            "        paths:\n"
            "          - /ch/*\n"
            "        max: 1\n"
            "unknown_a: 1\n"
            "unknown_b:\n"
            "  a: 2\n"
            "  z: 1\n");
  // The written file decodes strictly into the record.
  auto c = Decode(*y);
  ASSERT_FALSE(c);  // unknown keys are refused by the strict decoder
  EXPECT_EQ(c.error().Message(), "yaml: line 18: unknown_a is not a key Tovanel knows");
  doc.erase("unknown_a");
  doc.erase("unknown_b");
  // With both unknown keys gone, the same value written in the same way passes the strict decoder.
  c = Decode(*EncodeYAML(doc, ConfigYaml().Shape()));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->roles["zeta"].rules[0].allow.items, (std::vector<std::string>{"set"}));
}

// A scalar that may be left out is marked so in the shape (a page offers it
// as absent, on or off); a list that may be left out is a list, and the
// records keep their own shapes.
TEST(YamlShape, MarksOptionalScalars) {
  // Reads the shape from the codec itself, so these checks follow the Field calls in ConfigYaml.
  const YamlShape& top = *ConfigYaml().Shape();
  // Looks a field up by name and returns its shape; key must be a field of s. FieldIndex gives a
  // position, and a negative one would mean the key is not there. EXPECT is used since the ASSERT
  // macros return void and do not compile in a lambda that returns a value.
  auto field = [](const YamlShape& s, std::string_view key) {
    int i = s.FieldIndex(key);
    EXPECT_GE(i, 0) << key;
    return s.fields[static_cast<size_t>(i)].second;
  };
  // For a list, elem is the shape of its items; for the map of roles further down it is the shape
  // of the values.
  const YamlShape& listener = *field(top, "listeners")->elem;
  EXPECT_TRUE(field(listener, "answer")->optional);
  EXPECT_EQ(field(listener, "answer")->typeName, "bool");
  EXPECT_FALSE(field(listener, "osc_port")->optional);
  EXPECT_FALSE(field(listener, "rate_limit")->optional);
  EXPECT_TRUE(field(top, "refresh_minutes")->optional);
  // notes is a std::optional in the record, yet only its list kind shows in the shape.
  EXPECT_FALSE(field(top, "notes")->optional);
  EXPECT_EQ(field(top, "notes")->kind, YamlShape::Kind::kList);
  EXPECT_TRUE(field(*field(top, "roles")->elem, "wing_edit")->optional);
}

TEST(EncodeYAML, RefusesValuesNestedTooDeep) {
  Json deep = Json::array();
  // Wraps the value in one more array per pass, giving 1006 levels with the empty one inside.
  // Moving it avoids copying the whole nest each time.
  for (int i = 0; i < 1005; ++i) deep = Json::array({std::move(deep)});
  EXPECT_FALSE(EncodeYAML(deep));
  Json fine = Json::array();
  // 901 levels still pass, so the encoder's limit lies between the two depths. Only writing is
  // checked here, not reading back.
  for (int i = 0; i < 900; ++i) fine = Json::array({std::move(fine)});
  EXPECT_TRUE(EncodeYAML(fine));
}

}  // namespace
}  // namespace tovanel::base
