/*
 * Runs small YAML texts through the edits by key path, by list item and towards a whole document,
 * and compares the complete text that comes back, so one changed space or line end anywhere fails
 * a case. The sample texts are constants: a case copies one, splices its expected change into the
 * copy and checks the edit's result against that, so no case builds on another and their order is
 * free. Refusals are told apart from the YAML reader's own errors by asking the error for a
 * YamlEditRefusal, and the tables that carry a message compare it in full. A new rule of the
 * editor is covered by adding a row to the table of its style: block lines, flow nodes, list items
 * or refusals.
 */
#include "internal/base/yamledit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

namespace tovanel::base {
namespace {

// Throws on text that isn't JSON, so a mistyped value in a row ends its test with an exception. It
// must not be given a null pointer, as a string_view can't be made from one; tables that use
// nullptr for a removal test for it first.
Json J(std::string_view text) { return Json::parse(text); }

// A hand-kept file: a header, comments of its own, blank lines, a comment
// on a key's line, quoting and a list.
constexpr std::string_view kFile =
    "# Tovanel's config, kept by hand.\n"
    "\n"
    "proxy:\n"
    "  name: Tovanel   # what the apps show\n"
    "\n"
    "console:\n"
    "  # the desk at FOH\n"
    "  host: \"192.168.1.62\"\n"
    "  native_port: 2222\n"
    "\n"
    "listeners:\n"
    "  - name: this-computer\n"
    "    address: 127.0.0.1\n"
    "ui:\n"
    "  edition: church\n"
    "# the end\n";

// No shape and no flow argument is passed, so keys written anew keep the value's own order.
TEST(YamlLines, EditsOnlyTheSettingsLines) {
  struct Case {
    const char* name;
    std::vector<std::string> path;
    const char* value;  // JSON; nullptr: remove
    std::string want;
  };
  // An owned copy, since the splices below need a std::string to work on.
  const std::string f(kFile);
  // Starts from the untouched file at each call, so a row's expected text holds that row's change
  // alone.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string out = f;
    // Takes the first match, so from must be long enough to be the right one: a bare "Tovanel"
    // would hit the header comment and not the proxy's name. A from that isn't in the file makes
    // replace throw, as npos lies past the end.
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // Rows worth knowing before a change: the new host comes out plain though the old one was
  // quoted, as the quotes belong to the bytes replaced; the text "1" gets quotes, or it would read
  // back as the number 1. A new group at the top gets a blank line before it, a new single value
  // doesn't. With a map in place of Tovanel, the three spaces before the comment stay and the
  // map's keys go on the line below.
  const Case cases[] = {
      {"a scalar, its comment kept",
       {"proxy", "name"},
       R"("Tovanel Rig")",
       with("  name: Tovanel   #", "  name: Tovanel Rig   #")},
      {"a quoted scalar", {"console", "host"}, R"("10.0.0.9")", with("\"192.168.1.62\"", "10.0.0.9")},
      {"a number", {"console", "native_port"}, "2223", with("2222", "2223")},
      {"a text that reads as a number is quoted", {"ui", "edition"}, R"("1")", with("church", "\"1\"")},
      {"a key its map lacks, at the end of the map",
       {"console", "meters_port"},
       "14135",
       with("  native_port: 2222\n", "  native_port: 2222\n  meters_port: 14135\n")},
      {"a key of the last map, before the comment after it",
       {"ui", "units"},
       R"("ft")",
       with("  edition: church\n", "  edition: church\n  units: ft\n")},
      {"a new group at the top, at the end of the file",
       {"meters", "udp_port"},
       "14135",
       f + "\nmeters:\n  udp_port: 14135\n"},
      {"a new value at the top",
       {"audit_log"},
       R"("/var/lib/tovanel/audit.jsonl")",
       f + "audit_log: /var/lib/tovanel/audit.jsonl\n"},
      {"a list anew",
       {"listeners"},
       R"([{"name":"foh","address":"10.0.0.3"}])",
       with("  - name: this-computer\n    address: 127.0.0.1\n", "  - name: foh\n    address: 10.0.0.3\n")},
      {"a value in place of a list",
       {"listeners"},
       "[]",
       with("listeners:\n  - name: this-computer\n    address: 127.0.0.1\n", "listeners: []\n")},
      {"a map in place of a value, the key's comment kept",
       {"proxy", "name"},
       R"({"first":"a"})",
       with("  name: Tovanel   # what the apps show\n", "  name:   # what the apps show\n    first: a\n")},
      {"a setting removed, its comment kept",
       {"proxy", "name"},
       nullptr,
       with("  name: Tovanel   # what the apps show\n", "  # what the apps show\n")},
      {"a map removed, the comments among its lines kept",
       {"console"},
       nullptr,
       with("console:\n  # the desk at FOH\n  host: \"192.168.1.62\"\n  native_port: 2222\n", "  # the desk at FOH\n")},
      {"a setting the file lacks: nothing to remove", {"admin", "listen"}, nullptr, f},
  };
  // The table's value decides the operation: nullptr removes, while the text "null" would set the
  // setting to null.
  for (const auto& c : cases) {
    auto got = c.value != nullptr ? YamlSetLines(kFile, c.path, J(c.value)) : YamlRemoveLines(kFile, c.path);
    // Stops the test at the first edit that fails, since *got below needs a value; a wrong text is
    // only an EXPECT, so the remaining rows still run.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(YamlLines, KeepsTheFilesLineEnds) {
  // Line ends of its own, and a last line without one.
  auto crlf = YamlSetLines("a:\r\n  b: 1\r\nc: 2", {"a", "d"}, J("3"));
  ASSERT_TRUE(crlf) << crlf.error().Message();
  // The added line ends in \r\n like its neighbours, and the last line, which had no line end,
  // still has none.
  EXPECT_EQ(*crlf, "a:\r\n  b: 1\r\n  d: 3\r\nc: 2");
  auto last = YamlSetLines("a: 1", {"b"}, J("2"));
  ASSERT_TRUE(last) << last.error().Message();
  // The old last line must be ended before the new key goes below it, or the two would run
  // together as "a: 1b: 2". The new line gets an end of its own too.
  EXPECT_EQ(*last, "a: 1\nb: 2\n");
  auto gone = YamlRemoveLines("a: 1\nb: 2", {"b"});
  ASSERT_TRUE(gone);
  // The line end of "a: 1" belongs to the line that stays, so it isn't taken out with b.
  EXPECT_EQ(*gone, "a: 1\n");
  // A key under a map that is nothing yet, a document start, a list at
  // its key's own indentation, four spaces of indentation.
  auto under = YamlSetLines("---\nui:\nlisteners:\n- a\n- b\nx:\n    y: 1\n", {"ui", "units"}, J(R"("ft")"));
  ASSERT_TRUE(under) << under.error().Message();
  // ui has no key below it whose indentation could be taken over, so units gets two spaces,
  // although x in the same text uses four. The key must also land above listeners, whose dashes
  // stand at the column of the keys and still belong to it.
  EXPECT_EQ(*under, "---\nui:\n  units: ft\nlisteners:\n- a\n- b\nx:\n    y: 1\n");
  auto deep = YamlSetLines("x:\n    y: 1\n", {"x", "z"}, J("2"));
  ASSERT_TRUE(deep) << deep.error().Message();
  // Here a neighbour exists, so its four spaces are what counts.
  EXPECT_EQ(*deep, "x:\n    y: 1\n    z: 2\n");
  // Quoted keys, as written.
  auto quoted = YamlSetLines("\"a b\": 1\n'c''d':\n  e: 2\n", {"c'd", "e"}, J("3"));
  ASSERT_TRUE(quoted) << quoted.error().Message();
  // Paths hold a key as it reads, not as it is written: c'd finds 'c''d', where a doubled quote
  // stands for one. The quoting of both keys stays.
  EXPECT_EQ(*quoted, "\"a b\": 1\n'c''d':\n  e: 3\n");
  // The last key of a map taken out: the map reads as nothing.
  auto empty = YamlRemoveLines("ui:\n  units: ft\nx: 1\n", {"ui", "units"});
  ASSERT_TRUE(empty) << empty.error().Message();
  // The bare key reads as null, not as an empty map, so a reader of such a file has to take null
  // for a group.
  EXPECT_EQ(*empty, "ui:\nx: 1\n");
}

// A hand-kept file in flow style: a change inside a node changes the bytes
// of what it changes and leaves every other byte, the node's own quoting
// and spacing and the comment after it too.
constexpr std::string_view kFlowFile =
    "# kept by hand, in braces\n"
    "proxy: {name: Tovanel}   # what the apps show\n"
    "console: {host: '192.168.1.62', native_port: 2222}\n"
    "\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n"
    "ui:\n"
    "  units: m\n"
    "# the end\n";

// The same kinds of nodes spread over several lines, as people lay out a
// long one, and a whole document in braces.
constexpr std::string_view kSpreadFile =
    "console: {host: '192.168.1.62',\n"
    "          native_port: 2222}   # the desk\n"
    "players: [\n"
    "  {name: Ana, role: vocals},\n"
    "  {name: 'Bo', role: bass}   # the rhythm\n"
    "]\n";

// Sets and removals pass kRewrite, without which a setting in flow style is refused.
TEST(YamlLines, EditsAFlowNodeInside) {
  // Picks the function a row goes through; next matters to kSet alone.
  enum Op { kSet, kRemove, kInsert };
  struct Case {
    const char* name;
    std::string_view text;
    Op op;
    YamlPath path;
    const char* value;  // JSON
    std::string from, to;  // what changes in the text
    // Left out in rows that don't need it, which puts a new key at its map's end.
    const char* next = "";
  };
  // Inside braces a comma or bracket would end a plain text, so "Stage, left [A]" must come out in
  // quotes, while "Tovanel Rig" needs none. Taking the last key out of proxy drops the braces too
  // and leaves the key bare. In the kRemove rows the value is a filler that isn't read; in the
  // kSet row for proxy, "null" is the value written.
  const Case cases[] = {
      {"a key inside a map, its comment kept", kFlowFile, kSet, {"proxy", "name"}, R"("Tovanel Rig")",
       "proxy: {name: Tovanel}   #", "proxy: {name: Tovanel Rig}   #"},
      {"a key inside a map, its neighbour's quoting kept", kFlowFile, kSet, {"console", "native_port"}, "2223",
       "native_port: 2222}", "native_port: 2223}"},
      {"a key the map lacks, at its end", kFlowFile, kSet, {"console", "osc_port"}, "2223",
       "native_port: 2222}", "native_port: 2222, osc_port: 2223}"},
      {"a key the map lacks, before the key named next", kFlowFile, kSet, {"console", "name"}, R"("FOH")",
       "{host: '192.168.1.62'", "{name: FOH, host: '192.168.1.62'", "host"},
      {"a text with a flow indicator, quoted", kFlowFile, kSet, {"proxy", "name"}, R"("Stage, left [A]")",
       "{name: Tovanel}", "{name: \"Stage, left [A]\"}"},
      {"a list anew, in flow style", kFlowFile, kSet, {"listeners"},
       R"([{"name":"foh","address":"10.0.0.3"},{"name":"mon","address":"10.0.0.4"}])",
       "[{name: foh, address: 10.0.0.3}]", "[{name: foh, address: 10.0.0.3}, {name: mon, address: 10.0.0.4}]"},
      {"a map in place of a value inside, that one node anew", kFlowFile, kSet, {"listeners", YamlStep::Item(0), "address"},
       R"({"ip":"10.0.0.3"})", "address: 10.0.0.3}", "address: {ip: 10.0.0.3}}"},
      {"a scalar in place of the node", kFlowFile, kSet, {"proxy"}, "null", "proxy: {name: Tovanel}", "proxy: null"},
      {"a key taken out of a map", kFlowFile, kRemove, {"console", "native_port"}, "null",
       "console: {host: '192.168.1.62', native_port: 2222}", "console: {host: '192.168.1.62'}"},
      {"the last key taken out: the key bare", kFlowFile, kRemove, {"proxy", "name"}, "null",
       "proxy: {name: Tovanel}   #", "proxy:   #"},
      {"the node taken out, its comment kept", kFlowFile, kRemove, {"proxy"}, "null",
       "proxy: {name: Tovanel}   # what the apps show", "# what the apps show"},
      {"an item put in first", kFlowFile, kInsert, {"listeners", YamlStep::Item(0)}, R"({"name":"mon"})",
       "[{name: foh", "[{name: mon}, {name: foh"},

      {"a key of a map over two lines, on its line", kSpreadFile, kSet, {"console", "native_port"}, "2223",
       "native_port: 2222}   # the desk", "native_port: 2223}   # the desk"},
      {"a key added to a map over two lines, the comment after it kept", kSpreadFile, kSet, {"console", "osc"}, "1",
       "native_port: 2222}   #", "native_port: 2222, osc: 1}   #"},
      {"a key of an item, beside a comment", kSpreadFile, kSet,
       {"players", YamlStep::Item(1), "role"}, R"("keys")", "role: bass}", "role: keys}"},
      {"an item out of a list over several lines", kSpreadFile, kRemove, {"players", YamlStep::Item(0)}, "null",
       "  {name: Ana, role: vocals},\n  {name", "  {name"},
      {"an item added at the end, before the comment", kSpreadFile, kInsert, {"players", YamlStep::Item(2)},
       R"({"name":"Cy"})", "role: bass}   #", "role: bass}, {name: Cy}   #"},
      {"a document in braces", "{band: Trio, stage: {width_m: 6}}   # ours\n", kSet, {"stage", "width_m"}, "8",
       "width_m: 6", "width_m: 8"},
  };
  for (const auto& c : cases) {
    // YamlInsertAt has no flow argument: it puts items into a list in brackets without being told
    // to, so the insert rows cover that as well.
    Result<std::string> got = c.op == kSet ? YamlSetAt(c.text, c.path, J(c.value), nullptr, YamlFlow::kRewrite, c.next)
                              : c.op == kRemove ? YamlRemoveAt(c.text, c.path, YamlFlow::kRewrite)
                                                : YamlInsertAt(c.text, c.path, J(c.value));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    std::string want(c.text);
    // Catches a mistyped from under the row's name, where the replace below would throw without
    // saying which row it was.
    ASSERT_NE(want.find(c.from), std::string::npos) << c.name;
    // The first match is replaced, so a from that occurs twice in the text must be made longer.
    want.replace(want.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(*got, want) << c.name;
  }
  // Still refused, the text as it was: what the flow reader doesn't take,
  // and what would take a comment with it.
  struct Refused {
    const char* name;
    const char* text;
    YamlPath path;
    // true takes the path out; false sets it to the list ["x"], whatever stood there.
    bool remove;
    // The whole message, with the line at which the refused node starts, even where the trouble
    // sits on a later line.
    std::string want;
  } refused[] = {
      {"an anchor inside", "a: {b: &x 1}\nc: *x\n", {"a", "b"}, false,
       "line 1 has an anchor, alias or tag: &, * or !"},
      {"a key without its value", "a: {b, c: 1}\n", {"a", "c"}, false, "line 1 is written in flow style, as {…} or […]"},
      {"a text over a line end", "a: [one\n  two, three]\n", {"a", YamlStep::Item(1)}, false,
       "line 1 spreads over several lines"},
      {"an item taken out with a comment", "a: [1,   # one\n  2]\n", {"a", YamlStep::Item(1)}, true,
       "line 1 has comments among its lines"},
      {"a node with a comment inside written anew", "a: [1,   # one\n  2]\n", {"a"}, false,
       "line 1 has comments among its lines"},
  };
  // What stands beside the setting counts too: c in {b, c: 1} is an ordinary pair, yet the edit is
  // refused because b has no value. In the list with "# one", item 1 can't be taken out because
  // the comment lies between it and the item before.
  for (const auto& r : refused) {
    auto got = r.remove ? YamlRemoveAt(r.text, r.path, YamlFlow::kRewrite)
                        : YamlSetAt(r.text, r.path, J(R"(["x"])"), nullptr, YamlFlow::kRewrite);
    // On failure the text that came back is printed, which shows what the editor did in place of
    // refusing.
    ASSERT_FALSE(got) << r.name << ": " << *got;
    const auto* why = As<YamlEditRefusal>(got.error());
    // Null means the error is of another kind, such as the reader's for text that isn't YAML. The
    // check also has to come before the pointer is used below.
    ASSERT_NE(why, nullptr) << r.name << ": " << got.error().Message();
    EXPECT_EQ(why->Message(), r.want) << r.name;
  }
}

// A text edited until it reads as another document: only the bytes of what
// differs change, in block and flow style alike, and a value the reader
// takes as left out is neither added nor taken out.
TEST(YamlEditTo, ChangesOnlyWhatDiffers) {
  // Ana's position is in braces and Bo's on lines of its own, so a single call has to edit both
  // styles. The comment beside Ana, the quoted 'Vox' and the empty sources are there to be kept or
  // filled.
  constexpr std::string_view kBand =
      "# The Trio\n"
      "band: Trio\n"
      "musicians:\n"
      "  - name: Ana   # lead\n"
      "    position: {x_m: 1, y_m: 2}\n"
      "    sources:\n"
      "      - name: 'Vox'\n"
      "        port: A.1\n"
      "  - name: Bo\n"
      "    position:\n"
      "      x_m: -1\n"
      "      y_m: 2\n"
      "    sources: []\n";
  // What reads as left out here: nothing and zero, but a gain of 0 dB.
  auto zero = [](std::string_view key, const Json& v) {
    // The number is read only once is_number holds, as get<double> throws on a text. So facing: 0
    // counts as left out, gain_db: 0 doesn't, and a gain_db of null doesn't either, because the
    // key is tested first.
    return key != "gain_db" && (v.is_null() || (v.is_number() && v.get<double>() == 0));
  };
  struct Case {
    const char* name;
    // Changes the decoded document, never the text; what it leaves alone is equal on both sides
    // and must cause no edit.
    std::function<void(Json&)> edit;
    // Applied in order, each to the text the one before it gave, so a later from must still be
    // found after the earlier ones.
    std::vector<std::pair<std::string, std::string>> changes;  // from, to
    bool unsaid = false;  // zero and null read as left out
  };
  // In the last row one musician of two is left, so the lists can't be matched by place. Both
  // items have a name, Bo is found by his, and Ana's lines go out; matched by place, Ana would
  // have been renamed to Bo and the second item dropped.
  const std::vector<Case> cases = {
      {"a rename deep in a list", [](Json& d) { d["musicians"][0]["sources"][0]["name"] = "Lead vox"; },
       {{"'Vox'", "Lead vox"}}},
      {"a move inside braces and one in block style",
       [](Json& d) {
         // y_m has the same value before and after, so its bytes inside the braces stay.
         d["musicians"][0]["position"]["x_m"] = 1.5;
         d["musicians"][1]["position"]["y_m"] = 3;
       },
       {{"{x_m: 1,", "{x_m: 1.5,"}, {"      y_m: 2\n    sources: []", "      y_m: 3\n    sources: []"}}},
      {"edits after one another in one node and on the lines below, each moving the next one's bytes",
       [](Json& d) {
         // The new values are longer by 3, 1, 1 and 1 bytes. Places measured once in the text as
         // first read would therefore miss the port by 4 bytes and Bo's name by 5, which is what
         // this row guards against.
         d["musicians"][0]["position"] = Json{{"x_m", 10.5}, {"y_m", 20}};
         d["musicians"][0]["sources"][0]["port"] = "B.12";
         d["musicians"][1]["name"] = "Bob";
       },
       {{"{x_m: 1, y_m: 2}", "{x_m: 10.5, y_m: 20}"}, {"port: A.1", "port: B.12"}, {"- name: Bo\n", "- name: Bob\n"}}},
      {"a value that reads as left out, not added",
       [](Json& d) {
         // Asked for once inside braces and once on block lines; neither shows up among the
         // changes listed below, as zero takes 0 for left out under this key.
         d["musicians"][0]["position"]["facing"] = 0;
         d["musicians"][1]["position"]["facing"] = 0;
         // Double braces around a name and a value make an object, so the list has to be asked for
         // with Json::array. Set on "sources: []", it comes out as block lines below the key.
         d["musicians"][1]["sources"] = Json::array({Json{{"name", "Bass"}}});  // and ones that are said
         // The exception in zero at work: the same 0 is written here, at the end of the source's
         // lines.
         d["musicians"][0]["sources"][0]["gain_db"] = 0;
       },
       {{"        port: A.1\n", "        port: A.1\n        gain_db: 0\n"},
        {"    sources: []\n", "    sources:\n      - name: Bass\n"}},
       true},
      {"the same value added when nothing reads as left out",
       [](Json& d) { d["musicians"][0]["position"]["facing"] = 0; },
       {{"{x_m: 1, y_m: 2}", "{x_m: 1, y_m: 2, facing: 0}"}}},
      {"a player taken out by name, the comment beside her kept",
       [](Json& d) { d["musicians"].erase(0); },
       {{"  - name: Ana   # lead\n    position: {x_m: 1, y_m: 2}\n    sources:\n      - name: 'Vox'\n"
         "        port: A.1\n",
         "  # lead\n"}}},
  };
  for (const auto& c : cases) {
    auto doc = DecodeYAMLValue(kBand);
    ASSERT_TRUE(doc) << doc.error().Message();
    // Starting from the text's own reading means that the edit below is the whole difference.
    Json want = *doc;
    c.edit(want);
    YamlTarget how;
    // Left empty otherwise, so nothing counts as left out and a 0 is added like any other value.
    if (c.unsaid) how.unsaid = zero;
    auto got = YamlEditTo(kBand, want, how);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    std::string text(kBand);
    for (const auto& [from, to] : c.changes) {
      // The search runs on the text as changed so far, so a from spoilt by an earlier pair of the
      // same row is reported here.
      ASSERT_NE(text.find(from), std::string::npos) << c.name << ": " << from;
      text.replace(text.find(from), from.size(), to);
    }
    EXPECT_EQ(*got, text) << c.name;
  }
  // Lists taken whole are one change each, however little of them differs.
  Json moved = *DecodeYAMLValue(kBand);
  // One list deep inside the second musician differs; the first musician is the same on both
  // sides.
  moved["musicians"][1]["sources"] = Json::array({"x"});
  YamlTarget whole;
  whole.wholeLists = true;
  auto changes = YamlChanges(*DecodeYAMLValue(kBand), moved, whole);
  // Must hold before the first change is looked at below.
  ASSERT_EQ(changes.size(), 1u);
  // The path ends at the outermost list that differs. Without wholeLists it would go on into the
  // second musician, as both lists have two items and line up by place.
  EXPECT_EQ(changes[0].path, YamlPath{"musicians"});
  // What reads as the document already comes back byte for byte.
  auto same = YamlEditTo(kBand, *DecodeYAMLValue(kBand));
  ASSERT_TRUE(same);
  // Compared as bytes, since a text written anew could read the same and still have lost its
  // comments and quotes.
  EXPECT_EQ(*same, kBand);
  // A change the editor can't make is refused, for the caller to write the
  // file whole or leave it.
  auto refused = YamlEditTo("a: |\n  one\nb: 1\n", J(R"({"a":"two","b":1})"));
  // b is the same on both sides, so the refusal comes from a alone, whose block scalar takes more
  // than its key's line.
  ASSERT_FALSE(refused);
  ASSERT_NE(As<YamlEditRefusal>(refused.error()), nullptr) << refused.error().Message();
  EXPECT_EQ(As<YamlEditRefusal>(refused.error())->Message(), "line 1 spreads over several lines");
}

// What the line editor doesn't edit: the text stays, and the refusal says
// which line and why.
TEST(YamlLines, RefusesWhatItCantEditSafely) {
  // No row passes a flow mode, so the default, kRefuse, is what the flow rows test.
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> path;
    const char* value;  // nullptr: remove
    std::string want;   // the refusal's message
  };
  const Case cases[] = {
      {"a flow map",
       "# c\nconsole: {host: 1.2.3.4}\n",
       {"console", "host"},
       R"("5.6.7.8")",
       "line 2 is written in flow style, as {…} or […]"},
      {"a key into a flow map",
       "console: {host: 1.2.3.4}\n",
       {"console", "port"},
       "1",
       "line 1 is written in flow style, as {…} or […]"},
      {"a flow list", "a:\n  list: [1, 2]\n", {"a", "list"}, "[3]", "line 2 is written in flow style, as {…} or […]"},
      {"an anchor",
       "base: &b\n  host: x\nother: *b\n",
       {"base", "host"},
       R"("y")",
       "line 1 has an anchor, alias or tag: &, * or !"},
      {"an alias",
       "base:\n  host: &h x\nother:\n  host: *h\n",
       {"base", "host"},
       R"("y")",
       "line 2 has an anchor, alias or tag: &, * or !"},
      {"a tag", "a: !!str 5\n", {"a"}, R"("6")", "line 1 has an anchor, alias or tag: &, * or !"},
      {"a block scalar", "a: |\n  one\n  # two\n", {"a"}, R"("x")", "line 1 spreads over several lines"},
      {"a value on the line below",
       "console:\n  host:\n    1.2.3.4\n",
       {"console", "host"},
       R"("x")",
       "line 2 spreads over several lines"},
      {"a plain text over two lines", "a: one\n  two\n", {"a"}, R"("x")", "line 1 spreads over several lines"},
      {"a quoted text over a line end", "a: \"one\n  two\"\n", {"a"}, R"("x")", "line 1 spreads over several lines"},
      {"removed over several lines", "a: |\n  one\n", {"a"}, nullptr, "line 1 spreads over several lines"},
      {"an explicit key", "? a\n: 1\n", {"a"}, "2", "line 1 has a key on several lines, after ?"},
      {"a list with comments among its lines",
       "l:\n  # first\n  - 1\n",
       {"l"},
       "[2]",
       "line 1 has comments among its lines"},
      {"a value where a map is wanted",
       "ui: church\n",
       {"ui", "units"},
       R"("ft")",
       "line 1 holds a value, not a group of settings"},
      {"two documents", "a: 1\n---\na: 2\n", {"a"}, "3", "the file holds more than one document, parted by --- or ..."},
      {"an end marker", "a: 1\n...\n", {"a"}, "3", "the file holds more than one document, parted by --- or ..."},
      {"directives", "%YAML 1.2\n---\na: 1\n", {"a"}, "3", "the file starts with YAML directives, lines of %"},
      {"a list at the top", "- a\n", {"a"}, "3", "the file holds no group of settings at its top"},
      {"a key with escapes", "\"a\\tb\": 1\nc: 2\n", {"c"}, "3", "line 1 isn't a setting written as key: value"},
  };
  for (const auto& c : cases) {
    auto got = c.value != nullptr ? YamlSetLines(c.text, c.path, J(c.value)) : YamlRemoveLines(c.text, c.path);
    ASSERT_FALSE(got) << c.name << ": " << *got;
    const auto* r = As<YamlEditRefusal>(got.error());
    // Separates a refusal from a text that doesn't read as YAML; each row here is readable, so
    // another kind of error means a broken row or reader.
    ASSERT_NE(r, nullptr) << c.name << ": " << got.error().Message();
    EXPECT_EQ(r->Message(), c.want) << c.name;
  }
  // Text that is no YAML at all is the reader's error, as it says it.
  auto bad = YamlSetLines("a: [1\n", {"a"}, J("2"));
  ASSERT_FALSE(bad);
  // Null is what is wanted here: a caller that looks for a refusal must not take broken YAML for a
  // setting it could leave to the person.
  EXPECT_EQ(As<YamlEditRefusal>(bad.error()), nullptr);
  // Looks for one word, as the rest of the wording is the reader's and may change without touching
  // the editor.
  EXPECT_NE(bad.error().Message().find("line"), std::string::npos) << bad.error().Message();
}

// A list kept by hand: items of maps with their first key on the dash's
// line, a comment beside an item and one between items, a list of words.
constexpr std::string_view kList =
    "players:\n"
    "  - name: Ana   # lead\n"
    "    role: vocals\n"
    "    buses:\n"
    "      - 'VOX'\n"
    "  # the rhythm section\n"
    "  - name: Ben\n"
    "    role: bass\n"
    "notes: kept\n";

// Covers block lists, where an item's first key shares its line with the dash and so follows rules
// of its own.
TEST(YamlLines, EditsAListsItemsOnTheirLines) {
  enum Op { kSet, kRemove, kInsert };
  struct Case {
    const char* name;
    Op op;
    YamlPath path;
    const char* value;  // JSON
    std::string want;
    const char* next = "";  // kSet: the key a new one goes before
  };
  const std::string f(kList);
  auto with = [&](std::string_view from, std::string_view to) {
    std::string out = f;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // A list and a map differ when emptied: buses becomes [], because a bare key would read as null
  // and not as a list. Item 2 is one past Ben, the list's length, and so means the end. An item
  // put in at place 1 lands right above Ben's dash, below "# the rhythm section", which then
  // stands over the new item. That comment also outlives Ben, as it lies between items and not
  // among his lines.
  const Case cases[] = {
      {"a key of an item", kSet, {"players", YamlStep::Item(1), "role"}, R"("keys")", with("role: bass", "role: keys")},
      {"the first key, beside the dash and its comment",
       kSet,
       {"players", YamlStep::Item(0), "name"},
       R"("Dee")",
       with("- name: Ana   #", "- name: Dee   #")},
      {"a key an item lacks, at the end of its lines",
       kSet,
       {"players", YamlStep::Item(0), "sings"},
       R"("lead")",
       with("      - 'VOX'\n", "      - 'VOX'\n    sings: lead\n")},
      {"a key an item lacks, before the key named next",
       kSet,
       {"players", YamlStep::Item(0), "voice"},
       R"("alto")",
       with("    role: vocals\n", "    role: vocals\n    voice: alto\n"),
       "buses"},
      {"a key before an item's first key, at the item's end: the dash holds that key's line",
       kSet,
       {"players", YamlStep::Item(1), "sings"},
       R"("backing")",
       with("    role: bass\n", "    role: bass\n    sings: backing\n"),
       "name"},
      {"a word of a list", kSet, {"players", YamlStep::Item(0), "buses", YamlStep::Item(0)}, R"("BGV")",
       with("'VOX'", "BGV")},
      {"an item out, the comment beside it kept",
       kRemove,
       {"players", YamlStep::Item(0)},
       "null",
       with("  - name: Ana   # lead\n    role: vocals\n    buses:\n      - 'VOX'\n", "  # lead\n")},
      {"the last item out, the comment before it kept",
       kRemove,
       {"players", YamlStep::Item(1)},
       "null",
       with("  - name: Ben\n    role: bass\n", "")},
      {"a key of an item out", kRemove, {"players", YamlStep::Item(0), "role"}, "null",
       with("    role: vocals\n", "")},
      {"the only word of a list out: an empty list",
       kRemove,
       {"players", YamlStep::Item(0), "buses", YamlStep::Item(0)},
       "null",
       with("    buses:\n      - 'VOX'\n", "    buses: []\n")},
      {"an item added at the end, at the dashes' column",
       kInsert,
       {"players", YamlStep::Item(2)},
       R"({"name":"Cy","role":"drums"})",
       with("    role: bass\n", "    role: bass\n  - name: Cy\n    role: drums\n")},
      {"an item added before another, the comment above that one staying above the new one",
       kInsert,
       {"players", YamlStep::Item(1)},
       R"({"name":"Cy"})",
       with("  - name: Ben\n", "  - name: Cy\n  - name: Ben\n")},
  };
  for (const auto& c : cases) {
    // kRefuse is enough for these edits, as nothing they touch is in flow style; removals take the
    // same default.
    Result<std::string> got = c.op == kSet      ? YamlSetAt(f, c.path, J(c.value), nullptr, YamlFlow::kRefuse, c.next)
                              : c.op == kRemove ? YamlRemoveAt(f, c.path)
                                                : YamlInsertAt(f, c.path, J(c.value));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(YamlLines, AddsToAnEmptyListOrMapInBlockStyle) {
  auto got = YamlInsertAt("a:\n  list: []   # none yet\n", {"a", "list", YamlStep::Item(0)}, J(R"({"id":1})"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The brackets go together with the one space before them, and the three spaces before the
  // comment stay. The item can't stand on the key's line, so it goes below, two spaces further in
  // than list.
  EXPECT_EQ(*got, "a:\n  list:   # none yet\n    - id: 1\n");
  // kRewrite is needed because {} is itself flow style, even though the key comes out as a block
  // line.
  auto map = YamlSetAt("a:\n  map: {}   # none yet\nb: 1\n", {"a", "map", "c"}, J("2"), nullptr, YamlFlow::kRewrite);
  ASSERT_TRUE(map.has_value()) << map.error().Message();
  // The new key goes straight below its map's line, above b, or it would no longer belong to map.
  EXPECT_EQ(*map, "a:\n  map:   # none yet\n    c: 2\nb: 1\n");
}

TEST(YamlLines, RefusesItemsItCantEditSafely) {
  struct Case {
    const char* name;
    std::string text;
    YamlPath path;
  };
  // Each text is valid YAML that the reader takes; what fails is finding lines that belong to the
  // named place alone.
  const Case cases[] = {
      {"an item past the list's end", "l:\n  - a\n", {"l", YamlStep::Item(3)}},
      {"an item whose map opens below its dash", "l:\n  -\n    a: 1\n", {"l", YamlStep::Item(0), "a"}},
      {"an item with an anchor", "l:\n  - &x a\n  - b\n", {"l", YamlStep::Item(0)}},
      {"the first key of an item, taken out with its dash", "l:\n  - a: 1\n    b: 2\n", {"l", YamlStep::Item(0), "a"}},
  };
  for (const auto& c : cases) {
    // Set and removal both start from the row's text, so neither sees the other's result. The rows
    // are told apart by how their names begin, so renaming one changes what is checked for it.
    auto set = YamlSetAt(c.text, c.path, J(R"("z")"));
    auto removed = YamlRemoveAt(c.text, c.path);
    // The first key of an item can be set; it is its removal that is refused.
    if (std::string_view(c.name).starts_with("the first key")) {
      // Setting a changes the value after "- a:" and leaves the dash. Taking a out would take the
      // dash's line with it, and "b: 2" would be left without its item.
      EXPECT_TRUE(set.has_value()) << c.name;
    } else {
      EXPECT_FALSE(set.has_value()) << c.name;
    }
    if (std::string_view(c.name).starts_with("an item past")) continue;  // nothing to take out
    ASSERT_FALSE(removed.has_value()) << c.name << ": " << *removed;
    // Checks the kind of error alone; the wording is compared in the tables that carry a message.
    EXPECT_NE(As<YamlEditRefusal>(removed.error()), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::base
