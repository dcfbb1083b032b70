// The MCP tools in process: the table as a client lists it, and each tool's
// answers over a cache, a console double and a journal in memory.

#include "internal/assistant/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::assistant {
namespace {

using base::Json;
using std::string;
using namespace std::chrono_literals;

// Runs the tool server against doubles, with no network: a test puts values in, sends a JSON-RPC
// message through RPC, and reads the answer through Call when the tool should succeed or Fail when
// it should refuse. The cache and the console double are kept as members so that a test can make
// them disagree. GoogleTest builds a new fixture for each test, so journal ids and request ids
// start afresh.
class Tools : public ::testing::Test {
 protected:
  // Nothing here calls ExpectFullRead, so tools answer at once even over an empty cache; the test
  // of the waiting message turns that on itself.
  void SetUp() override {
    cache_ = std::make_shared<state::Cache>();
    console_ = std::make_shared<FakeConsole>();
    // Filled in while still mutable, because svc_ holds it as const from then on.
    auto svc = std::make_shared<Service>();
    svc->Cache = cache_;
    svc->Console = console_;
    svc->Journal = *OpenJournal("");
    // One millisecond, so that the many sets in these tests don't add up to a slow run.
    svc->Settle = 1ms;
    svc_ = svc;
    srv_ = NewServer(svc_);
  }

  // A value in the cache and on the console alike.
  void Put(const string& path, osc::Value v, const string& display = "") {
    // The cache gets a copy first; the console's line moves v away, so the two can't change
    // places.
    cache_->Set(path, v, display, string(state::kSourceDump));
    console_->Put(path, std::move(v), display);
  }

  // Returns the result member of the answer. Status 200 is expected even when a tool refuses,
  // since the refusal travels inside the result as isError. An answer that doesn't parse fails the
  // test and gives a null Json.
  Json RPC(const string& method, const Json& params) {
    Json msg = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}};
    auto a = srv_->Handle(msg.dump(), mcp::Call{});
    EXPECT_EQ(a.Status, 200) << a.Body;
    auto j = base::ParseJSON(a.Body);
    EXPECT_TRUE(j) << a.Body;
    return j ? (*j)["result"] : Json();
  }

  // A successful call's structured content, checked against the text item.
  Json Call(const string& tool, const Json& args = Json::object()) {
    // An absent isError counts as success.
    Json r = RPC("tools/call", {{"name", tool}, {"arguments", args}});
    EXPECT_FALSE(r.value("isError", false)) << tool << ": " << r.dump();
    EXPECT_EQ(r["content"].size(), 1u);
    EXPECT_EQ(r["content"][0]["type"], "text");
    auto text = base::ParseJSON(r["content"][0]["text"].get<string>());
    // The same answer is sent twice, as JSON text for clients that read only content and as
    // structured content; the two must parse to equal values.
    EXPECT_TRUE(text && *text == r["structuredContent"]) << r.dump();
    return r["structuredContent"];
  }

  // A failed call's one text.
  string Fail(const string& tool, const Json& args) {
    // Arguments of the wrong type are refused this way too, not as a JSON-RPC error, so their
    // messages can be tested here as well.
    Json r = RPC("tools/call", {{"name", tool}, {"arguments", args}});
    EXPECT_TRUE(r.value("isError", false)) << tool << ": " << r.dump();
    EXPECT_FALSE(r.contains("structuredContent"));
    return r["content"][0]["text"].get<string>();
  }

  std::shared_ptr<state::Cache> cache_;
  std::shared_ptr<FakeConsole> console_;
  // To change a setting, copy the service and build a new server from the copy, as the snapshot
  // test does; the tools hold the service they were made with.
  std::shared_ptr<const Service> svc_;
  std::unique_ptr<mcp::Server> srv_;
  // Raised before use, so the first request has id 1.
  int id_ = 0;
};

TEST_F(Tools, Identity) {
  Json r = RPC("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}});
  EXPECT_EQ(r["serverInfo"]["name"], "tovanel");
  EXPECT_EQ(r["serverInfo"]["title"], "Tovanel");
  string text = r["instructions"];
  // Twelve line feeds part thirteen lines; the ends_with below shows that none follows the last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_TRUE(text.starts_with("Tools for a Behringer WING console, through Tovanel.\nRead first: find"));
  EXPECT_TRUE(text.ends_with("without being asked."));
}

TEST_F(Tools, Table) {
  Json tools = RPC("tools/list", Json::object())["tools"];
  std::vector<string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // ElementsAre checks the order as well as the names, so a new tool or a moved one must be
  // entered here.
  EXPECT_THAT(names,
              ::testing::ElementsAre("find", "get", "describe_console", "lint", "explain", "signal_chain", "history",
                                     "set", "undo", "redo", "changes", "snapshot", "diff", "move_channel"));
  // An unknown name gives a null Json, whose members read as null, so the comparison fails rather
  // than the lookup.
  auto tool = [&](const string& name) {
    for (const auto& t : tools) {
      if (t["name"] == name) return t;
    }
    return Json();
  };
  EXPECT_EQ(tool("find")["description"],
            "Find channels, buses, mains, matrices, DCAs and inputs by name. Use it to turn \"Oskel's vocal\" into a "
            "path like /ch/10.");
  // Comparing the dump fixes which hints are present and their order: find sends no
  // destructiveHint or openWorldHint, while set sends both as false.
  EXPECT_EQ(tool("find")["annotations"].dump(),
            R"({"title":"Find by name","readOnlyHint":true,"idempotentHint":false})");
  EXPECT_EQ(tool("set")["annotations"].dump(),
            R"({"title":"Change parameters","readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,)"
            R"("openWorldHint":false})");
  // Inputs: required fields, field texts, no other arguments; no input at all is an empty object.
  EXPECT_EQ(tool("lint")["inputSchema"].dump(), R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ(tool("explain")["inputSchema"]["required"], Json::array({"from"}));
  EXPECT_EQ(tool("get")["inputSchema"]["properties"]["limit"].dump(),
            R"({"type":"integer","description":"with prefix: at most this many values; default 500, at most 2000"})");
  // When no argument is required the member is left out, not sent as an empty array.
  EXPECT_FALSE(tool("get")["inputSchema"].contains("required"));
  Json set = tool("set")["inputSchema"];
  EXPECT_EQ(set["required"], Json::array({"reason", "changes"}));
  // The schema of value names no type, since a number and a text are both accepted; other kinds
  // are refused when the call is made.
  EXPECT_EQ(set["properties"]["changes"]["items"]["properties"]["value"].dump(),
            R"({"description":"the new value: a number (dB, Hz, 0/1 for switches) or text (names, enums); converted )"
            R"(to the parameter's own type"})");
  // Outputs: a number that may be absent takes null; lead-boost's paths may be null.
  EXPECT_EQ(tool("explain")["outputSchema"]["properties"]["preamp_db"]["type"], Json::array({"number", "null"}));
  EXPECT_EQ(tool("lint")["outputSchema"]["properties"]["findings"]["items"]["properties"]["paths"]["type"],
            Json::array({"array", "null"}));
  EXPECT_EQ(tool("history")["outputSchema"]["properties"]["entries"]["items"]["required"],
            Json::array({"id", "time", "actor", "reason", "changes", "kind"}));
  EXPECT_EQ(tool("describe_console")["outputSchema"]["required"],
            Json::array({"inputs", "buses", "mains", "matrices", "dcas", "lint"}));
}

TEST_F(Tools, Get) {
  // Gives /ch/1/eq/01g to /ch/1/eq/12g; the g is part of the path. The zero padding makes text
  // order and number order agree.
  for (int i = 1; i <= 12; ++i) Put(fmt::format("/ch/1/eq/{:02}g", i), double(i), fmt::format("{}.0", i));
  Put("/ch/2/fdr", std::numeric_limits<double>::quiet_NaN());
  Put("/ch/3/fdr", -std::numeric_limits<double>::infinity());

  // Neither paths nor prefix is an empty answer, not an error, and carries no total; total comes
  // with a prefix.
  EXPECT_EQ(Call("get").dump(), R"({"values":[]})");
  // One path missing from the cache fails the whole call, though the first path is there.
  EXPECT_EQ(Fail("get", {{"paths", {"/ch/1/eq/01g", "/ch/9/fdr"}}}),
            "/ch/9/fdr isn't in the cache; try live, or check the path with find");
  // Values JSON cannot carry are written as their texts.
  EXPECT_EQ(Call("get", {{"paths", {"/ch/2/fdr", "/ch/3/fdr"}}}).dump(),
            R"({"values":[{"path":"/ch/2/fdr","value":"NaN","source":"dump"},)"
            R"({"path":"/ch/3/fdr","value":"-Inf","source":"dump"}]})");

  Json page = Call("get", {{"prefix", "/ch/1/eq"}, {"limit", 5}});
  EXPECT_EQ(page["values"].size(), 5u);
  // The value was stored as the double 2.0 and is written as 2, without a fraction.
  EXPECT_EQ(page["values"][1].dump(), R"({"path":"/ch/1/eq/02g","value":2,"display":"2.0","source":"dump"})");
  EXPECT_EQ(page["total"], 12);
  // Offset 0 plus the 5 values given; the client passes it back as offset for the next page.
  EXPECT_EQ(page["next_offset"], 5);
  // A slash at the end of the prefix makes no difference.
  EXPECT_EQ(Call("get", {{"prefix", "/ch/1/eq/"}, {"limit", 5}}), page);
  // From offset 10 two of the twelve are left, fewer than the limit, so there is no next_offset
  // and a client stops paging.
  Json last = Call("get", {{"prefix", "/ch/1/eq"}, {"offset", 10}, {"limit", 5}});
  EXPECT_EQ(last["values"].size(), 2u);
  EXPECT_FALSE(last.contains("next_offset"));
  // An offset at or past the end is an empty page that still tells the total.
  EXPECT_EQ(Call("get", {{"prefix", "/ch/1/eq"}, {"offset", 12}}).dump(), R"({"values":[],"total":12})");
  // 2^62 fits in 64 bits, but its low 32 bits are zero: cut to 32 bits it would become offset 0
  // and bring back the first page.
  EXPECT_EQ(Call("get", {{"prefix", "/ch/1/eq"}, {"offset", 1LL << 62}}).dump(), R"({"values":[],"total":12})");

  // live reads the paths from the console; the prefix still from the cache.
  console_->Put("/ch/1/eq/01g", 7.5f, "7.5");
  Json live = Call("get", {{"paths", {"/ch/1/eq/01g"}}, {"prefix", "/ch/1/eq/01g"}, {"live", true}});
  EXPECT_EQ(live["values"][0].dump(), R"({"path":"/ch/1/eq/01g","value":7.5,"display":"7.5","source":"live"})");
  // The values of paths come before those of the prefix, and the live read doesn't alter what the
  // prefix reports in the same answer.
  EXPECT_EQ(live["values"][1]["source"], "dump");
  EXPECT_EQ(live["values"][1]["value"], 1);

  // Whole-number arguments: integers within 64 bits only.
  EXPECT_EQ(Fail("get", {{"prefix", "/ch"}, {"limit", 1e300}}),
            R"(invalid argument "limit": want integer, got 1e+300)");
  EXPECT_EQ(Fail("get", {{"prefix", "/ch"}, {"offset", 2.5}}), R"(invalid argument "offset": want integer, got 2.5)");
  // A lone text isn't taken as a list of one.
  EXPECT_EQ(Fail("get", {{"paths", "/ch/1/fdr"}}), R"(invalid argument "paths": want array, got "/ch/1/fdr")");
}

// A level fully down reads as a number, with the console's text beside it,
// whether the cache has it from a full read (the text) or a single read.
TEST_F(Tools, GetAnswersLevelsAsNumbers) {
  // The two forms a closed fader can have in the cache: the bare text, or the number with the text
  // as its display. Both must read as -144 with -oo beside it.
  Put("/ch/1/fdr", string("-oo"));
  Put("/ch/2/fdr", -144.0f, "-oo");
  // A name stays text even when it looks much like a level.
  Put("/ch/3/name", string("-o"));
  EXPECT_EQ(Call("get", {{"paths", {"/ch/1/fdr", "/ch/2/fdr", "/ch/3/name"}}}).dump(),
            R"({"values":[{"path":"/ch/1/fdr","value":-144,"display":"-oo","source":"dump"},)"
            R"({"path":"/ch/2/fdr","value":-144,"display":"-oo","source":"dump"},)"
            R"({"path":"/ch/3/name","value":"-o","source":"dump"}]})");
  // The conversion holds for values found by prefix as well as by path.
  EXPECT_EQ(Call("get", {{"prefix", "/ch/1"}})["values"][0]["value"], -144);
}

// One get reads at most 2000 paths; more is what a prefix is for.
TEST_F(Tools, GetReadsAtMost2000Paths) {
  Put("/ch/1/fdr", 0.0f);
  Json paths = Json::array();
  // The same path again and again is enough, because repeats are neither merged in the answer nor
  // left out of the count.
  for (int i = 0; i < 2000; ++i) paths.push_back("/ch/1/fdr");
  EXPECT_EQ(Call("get", {{"paths", paths}})["values"].size(), 2000u);
  paths.push_back("/ch/1/fdr");
  EXPECT_EQ(Fail("get", {{"paths", paths}}), "2001 paths in one get: ask at most 2000 at a time, or a prefix");
}

// A live read of a path the cache has never seen: the console may well
// have no such parameter.
TEST_F(Tools, GetLiveOfAnUnknownPath) {
  EXPECT_EQ(Fail("get", {{"paths", {"/ch/1/nothing"}}, {"live", true}}),
            "/ch/1/nothing: no such parameter, or the console isn't answering");
}

TEST_F(Tools, GetPagesAtMost2000) {
  // Set in the cache alone, since a get by prefix doesn't ask the console.
  for (int i = 0; i < 2100; ++i) cache_->Set(fmt::format("/x/{}", i), double(i), "", string(state::kSourceDump));
  Json page = Call("get", {{"prefix", "/x"}, {"offset", 50}, {"limit", 5000}});
  // A limit of 5000 is cut to 2000, not refused. From offset 50 that ends at 2050, with 50 of the
  // 2100 values still to come.
  EXPECT_EQ(page["values"].size(), 2000u);
  // Plain text order would put /x/1042 at this offset, since /x/10 and /x/100 sort before /x/2;
  // paging doesn't follow that order.
  EXPECT_EQ(page["values"][0]["path"], "/x/50");
  EXPECT_EQ(page["next_offset"], 2050);
  EXPECT_EQ(page["total"], 2100);
}

TEST_F(Tools, ReadsOfTheModel) {
  // With nothing in the cache, these tools answer with empty lists rather than errors.
  EXPECT_EQ(Call("find", {{"query", ""}}).dump(), R"({"matches":[]})");
  EXPECT_EQ(Call("lint").dump(), R"({"findings":[]})");
  EXPECT_EQ(Call("explain", {{"from", "/ch/1"}})["paths"], Json::array());
  EXPECT_EQ(Call("describe_console")["inputs"], Json::array());

  // Builds one route: Kick on channel 1 sends to bus 2, Drums, which feeds main 1. The channel has
  // no main switched on itself, so the one path found below goes through the bus.
  Put("/ch/1/name", string("Kick"));
  Put("/ch/1/send/2/on", 1.0);
  Put("/bus/2/name", string("Drums"));
  Put("/bus/2/main/1/on", 1.0);
  // Names are matched without regard to case.
  EXPECT_EQ(Call("find", {{"query", "kick"}})["matches"][0]["path"], "/ch/1");
  // from may be a name. A target that exists but is no main is refused under its own name, even
  // when it was given as a path.
  EXPECT_EQ(Fail("explain", {{"from", "Kick"}, {"to", "/bus/2"}}), "Drums is a bus; to must be a main");
  EXPECT_EQ(Call("explain", {{"from", "Kick"}, {"to", "/main/1"}})["paths"].size(), 1u);
  EXPECT_THAT(Fail("explain", {{"from", "Snare"}}), ::testing::HasSubstr("Snare"));
  // With to, the chain into it; from is ignored.
  Json into = Call("signal_chain", {{"from", "/ch/1"}, {"to", "/bus/2"}});
  EXPECT_EQ(into["to"], "/bus/2");
  EXPECT_FALSE(into.contains("from"));
  // The dotted form is accepted, and the answer gives the path form.
  EXPECT_EQ(Call("signal_chain", {{"from", "ch.1"}})["from"], "/ch/1");
  // explain takes the same references as signal_chain.
  EXPECT_EQ(Call("explain", {{"from", "ch.1"}, {"to", "main.1"}})["paths"].size(), 1u);
  EXPECT_EQ(Fail("explain", {{"from", "ch.1"}, {"to", "bus.2"}}), "Drums is a bus; to must be a main");
  // The summary leaves every control out.
  Json whole = Call("signal_chain", {{"to", "main.1"}});
  Json brief = Call("signal_chain", {{"to", "main.1"}, {"summary", true}});
  EXPECT_LT(brief.dump().size(), whole.dump().size());
  EXPECT_EQ(brief.dump().find("\"params\""), string::npos);
  EXPECT_EQ(brief.dump().find("\"node\""), string::npos);
  EXPECT_EQ(brief.dump().find("\"on\":false"), string::npos) << "only the stages that work";
  // The summary drops detail within nodes, not nodes: both answers have the same number.
  EXPECT_EQ(brief["nodes"].size(), whole["nodes"].size());
  // The index is the place in the list, not the bus number: bus 2 comes first here. Sources are
  // given by name.
  EXPECT_EQ(Call("describe_console")["buses"][0]["fed_by"], Json::array({"Kick"}));
}

TEST_F(Tools, SetUndoRedoHistory) {
  Put("/ch/1/fdr", -10.0f, "-10.0");
  // The empty list is reported first, though the reason is just a space.
  EXPECT_EQ(Fail("set", {{"reason", " "}, {"changes", Json::array()}}), "nothing to change");
  // The braces build an array holding one object, the shape changes needs; the refusal is for the
  // reason.
  EXPECT_EQ(Fail("set", {{"reason", ""}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", -5}}}}}),
            "give a reason: it's recorded in the journal and the audit log");
  // The message names the item by its index in the array, so that a client can correct the right
  // change.
  EXPECT_EQ(Fail("set", {{"reason", "x"}, {"changes", {{{"path", "/ch/1/fdr"}}}}}),
            R"(missing argument "changes[0].value")");

  Json e = Call("set", {{"reason", "louder"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", -5}}}}});
  // The first id, so the three refused calls above left no entry in the journal.
  EXPECT_EQ(e["id"], 1);
  EXPECT_EQ(e["reason"], "louder");
  EXPECT_EQ(e["changes"][0]["before"], -10);
  EXPECT_EQ(console_->At("/ch/1/fdr"), "-5");

  // Without an id, undo takes the latest change, here entry 1.
  Json u = Call("undo");
  EXPECT_EQ(u["undoes"], 1);
  // The time is copied from the first answer because it comes from the clock. The entry is given
  // in brief, without its list of changes.
  EXPECT_EQ(
      u["reversed"].dump(),
      fmt::format(R"({{"id":1,"kind":"change","actor":"assistant","reason":"louder","time":{}}})", e["time"].dump()));
  EXPECT_EQ(console_->At("/ch/1/fdr"), "-10");
  Json r = Call("redo");
  // A redo is itself an entry that reverses the undo, so undoes points to the undo's id and not to
  // entry 1.
  EXPECT_EQ(r["undoes"], u["id"]);
  EXPECT_EQ(r["reversed"]["kind"], "undo");
  EXPECT_EQ(r["reversed"]["reason"], "undo: louder");
  EXPECT_EQ(console_->At("/ch/1/fdr"), "-5");

  // Limit 0 doesn't mean none: the three entries come back, newest first.
  Json h = Call("history", {{"limit", 0}});
  ASSERT_EQ(h["entries"].size(), 3u);
  EXPECT_EQ(h["entries"][0]["kind"], "redo");
  EXPECT_EQ(h["entries"][1]["kind"], "undo");
  EXPECT_EQ(h["entries"][2]["kind"], "change");
  // The redo is entry 3 and is what the next undo would reverse. The one undo has been redone, so
  // next_redo is absent.
  EXPECT_EQ(h["next_undo"], 3);
  EXPECT_FALSE(h.contains("next_redo"));
  EXPECT_EQ(Call("history", {{"limit", 1}})["entries"].size(), 1u);
  EXPECT_EQ(Fail("undo", {{"id", 99}}).empty(), false);
}

// A value the console did not take is said so beside the entry.
TEST_F(Tools, SetSaysWhatTheConsoleKept) {
  Put("/ch/1/dyn/mdl", string("COMP"));
  Put("/ch/1/fdr", -10.0f, "-10.0");
  // The double keeps its old value for this path, as a console does with a model name it doesn't
  // know.
  console_->Ignores = {"/ch/1/dyn/mdl"};
  Json e = Call(
      "set", {{"reason", "try"},
              {"changes", {{{"path", "/ch/1/dyn/mdl"}, {"value", "NOPE"}}, {{"path", "/ch/1/fdr"}, {"value", -5}}}}});
  // One note for two changes: the fader took its value, and the call as a whole still succeeds.
  EXPECT_EQ(e["notes"], Json::array({"/ch/1/dyn/mdl: the console kept COMP, not NOPE"}));
  // A level set as text is matched with what the console then holds, so -oo isn't reported as a
  // value it refused.
  EXPECT_FALSE(
      Call("set", {{"reason", "again"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", "-oo"}}}}}).contains("notes"));
  // The inner {1} is an array of one number, which is neither of the two kinds a value may have.
  EXPECT_EQ(Fail("set", {{"reason", "x"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", {1}}}}}}),
            "invalid arguments: value (in changes): a value must be a number or a text, not an array");
}

TEST_F(Tools, HistoryDefaultsTo20) {
  Put("/ch/1/fdr", 0.0f, "0.0");
  // The first step sets 0 over the 0.0 already there and is still recorded, so 22 calls give ids 1
  // to 22 and the default page runs from 22 down to 3.
  for (int i = 0; i < 22; ++i) {
    Call("set", {{"reason", "step"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", -i}}}}});
  }
  Json h = Call("history");
  EXPECT_EQ(h["entries"].size(), 20u);
  EXPECT_EQ(h["entries"][0]["id"], 22);
}

TEST_F(Tools, ChangesSnapshotsAndDiff) {
  // who is checked, case and all, before since is read.
  EXPECT_EQ(Fail("changes", {{"who", "Desk"}, {"since", "yesterday"}}), R"(who "Desk": desk or assistant)");
  EXPECT_THAT(Fail("changes", {{"since", "yesterday"}}), ::testing::StartsWith(R"(since "yesterday": )"));
  Put("/ch/1/fdr", -10.0f, "-10.0");
  Call("set", {{"reason", "louder"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", -5}}}}});
  Json c = Call("changes", {{"who", "assistant"}});
  EXPECT_TRUE(c["changes"].is_array());
  EXPECT_TRUE(c.contains("latest"));

  // Without a snapshots folder: nothing listed, nothing saved.
  EXPECT_EQ(Call("snapshot").dump(), R"({"snapshots":[]})");
  EXPECT_EQ(Fail("snapshot", {{"name", "show"}}), "snapshots aren't configured");

  testkit::TempDir tmp("tools");
  // A copy, because svc_ is const; it shares the cache and the console with the first service. A
  // new server is needed too, since the tools of the old one hold the old service.
  auto svc = std::make_shared<Service>(*svc_);
  svc->Snapshots = tmp.Path("snapshots");
  srv_ = NewServer(svc);
  // Saving answers with the new snapshot and the list that now includes it.
  Json saved = Call("snapshot", {{"name", "before"}, {"note", "before the Friday show"}});
  EXPECT_EQ(saved["saved"]["name"], "before");
  EXPECT_EQ(saved["saved"]["note"], "before the Friday show");
  ASSERT_EQ(saved["snapshots"].size(), 1u);
  EXPECT_THAT(Fail("snapshot", {{"name", "../x"}}),
              ::testing::HasSubstr("use letters, digits, dot, dash and underscore"));
  // Without to, the snapshot is compared with the console as it is now; nothing has changed since
  // it was saved.
  EXPECT_EQ(Call("diff", {{"from", "before"}})["changes"], Json::array());
  EXPECT_EQ(Fail("diff", {{"from", "nope"}}), R"(no snapshot named "nope")");

  EXPECT_EQ(Fail("move_channel", {{"from", "/ch/1"}}), R"(missing argument "to")");
}

// Until the first full read of the console, a tool that answers from its
// values says so, as the pages do, rather than describe an empty console:
// no strips, nothing wrong, nothing found. What reads the console itself
// (get live, set, undo) or reads no console (history, a snapshot's list, two
// snapshots compared) answers.
TEST_F(Tools, ToolsThatReadTheConsoleWaitForTheFirstRead) {
  Put("/ch/1/name", string("Bass"));
  Put("/ch/1/fdr", -10.0f, "-10.0");
  // Called after the values are put in, so the refusals below come from the unfinished read and
  // not from an empty cache.
  cache_->ExpectFullRead();
  const string still = "Still reading the console (0%): try again in a moment";
  struct Case {
    string tool;
    Json args;
  };
  // Some of these would fail for other reasons: there is no snapshots folder and no snapshot
  // called before. Getting the waiting message shows that it is checked ahead of those. The live
  // get is held because its prefix is still answered from the cache.
  const std::vector<Case> held = {
      {"find", {{"query", "bass"}}},
      {"get", {{"paths", {"/ch/1/fdr"}}}},
      {"get", {{"prefix", "/ch/1"}}},
      {"get", {{"paths", {"/ch/1/fdr"}}, {"live", true}, {"prefix", "/ch/1"}}},
      {"describe_console", Json::object()},
      {"lint", Json::object()},
      {"explain", {{"from", "/ch/1"}}},
      {"signal_chain", {{"from", "/ch/1"}}},
      {"snapshot", {{"name", "partial"}}},
      {"diff", {{"from", "before"}}},
      {"move_channel", {{"from", "/ch/1"}, {"to", "/ch/2"}}},
  };
  for (const Case& c : held) EXPECT_EQ(Fail(c.tool, c.args), still) << c.tool << " " << c.args.dump();

  EXPECT_EQ(Call("get", {{"paths", {"/ch/1/fdr"}}, {"live", true}})["values"][0]["source"], "live");
  EXPECT_EQ(Call("history")["entries"], Json::array());
  EXPECT_EQ(Call("snapshot")["snapshots"], Json::array());
  // Allowed during the wait, since set asks the console itself for the value it replaces.
  Json e = Call("set", {{"reason", "down"}, {"changes", {{{"path", "/ch/1/fdr"}, {"value", -20}}}}});
  EXPECT_GT(e["id"].get<int64_t>(), 0);
}

TEST_F(Tools, RegistrarsAddTheirToolsInOrder) {
  auto extra = [](string name) -> Registrar {
    // The name is captured by value because the registrar runs later, inside Handler, when the
    // parameter of extra is gone.
    return [name](mcp::Server& s) {
      Json obj = {{"type", "object"}};
      // Add returns an error, so false means the tool was accepted. The same minimal schema serves
      // for input and output.
      EXPECT_FALSE(s.Add({.Name = name}, obj, obj,
                         [](const mcp::Call&, const Json&) -> base::Result<Json> { return Json::object(); }));
    };
  };
  // Handler builds a server of its own, so srv_ doesn't gain these tools. The request goes through
  // HTTP here, unlike in the other tests.
  httpd::Handler h = Handler(svc_, {extra("export_band"), extra("rebalance")});
  auto req = httpd::Request::New("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(req);
  req->Header.Set("Content-Type", "application/json");
  httpd::ResponseRecorder w;
  h(w, *req);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json");
  std::vector<string> names;
  Json answer = *base::ParseJSON(w.Body());
  for (const auto& t : answer["result"]["tools"]) names.push_back(t["name"]);
  // Stops the test before names.end() - 3 could point ahead of the beginning.
  ASSERT_GE(names.size(), 3u);
  // move_channel is the last built-in tool, so the added ones follow it in the order their
  // registrars were given.
  EXPECT_THAT(std::vector<string>(names.end() - 3, names.end()),
              ::testing::ElementsAre("move_channel", "export_band", "rebalance"));
}

}  // namespace
}  // namespace tovanel::assistant
