// The macro tools through the tool server's own request handling: what a
// client is told, what each call does to the cue list and the console, and
// the sentences it gets back when refused.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/macros/macros_test.h"
#include "internal/macros/tools.h"
#include "internal/mcp/mcp.h"

namespace tovanel::macros {
namespace {

// Every call goes in as JSON text and comes back as JSON text, so argument names, required keys
// and output conversion are tested along with the handlers. The tests count on the list being
// Verse, Chorus with Verse next.
class ToolsTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    // The starting values differ from what the macros set, so a run shows: Verse takes channel 1
    // from -20 to -10, Chorus channel 2 from -20 to -5.
    Have("/ch/1/fdr", -20.0);
    Have("/ch/2/fdr", -20.0);
    Have("/main/1/fdr", -30.0);
    a = Stored("Verse", {{"/ch/1/fdr", -10.0, 0}});
    b = Stored("Chorus", {{"/ch/2/fdr", -5.0, 0}});
    // The tools keep the manager that m holds at this moment; a test that put another one in m
    // would still reach the first through srv.
    Tools(m)(srv);
  }

  // The call's result object: isError, the one text, structuredContent.
  base::Json Call(std::string_view tool, base::Json args = base::Json::object()) {
    // Checks here use EXPECT, as ASSERT can't be used in a function that returns a value. A
    // refused tool call still answers 200 with a result; the refusal shows in isError, which Ok
    // and Fails look at.
    base::Json req = {{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", std::move(args)}}}};
    mcp::Server::Answer a = srv.Handle(req.dump(), {});
    EXPECT_EQ(a.Status, 200);
    base::Json j = base::Json::parse(a.Body);
    EXPECT_TRUE(j.contains("result")) << a.Body;
    return j["result"];
  }
  base::Json Ok(std::string_view tool, base::Json args = base::Json::object()) {
    base::Json r = Call(tool, std::move(args));
    // A missing isError counts as success, so the default is false here and in Fails alike.
    EXPECT_FALSE(r.value("isError", false)) << r.dump();
    return r["structuredContent"];
  }
  // Returns the refusal's sentence so that tests can compare the exact words a client is told.
  std::string Fails(std::string_view tool, base::Json args = base::Json::object()) {
    base::Json r = Call(tool, std::move(args));
    EXPECT_TRUE(r.value("isError", false)) << r.dump();
    return r["content"][0]["text"].get<std::string>();
  }
  std::vector<std::string> Order() {
    std::vector<std::string> names;
    for (const View& v : m->Status().Macros) names.push_back(v.Name);
    return names;
  }

  mcp::Server srv{{.Name = "tovanel", .Title = "Tovanel", .Version = "test"}, "test"};
  Macro a, b;
};

TEST(ToolsRegistrar, NoManagerAddsNoTool) {
  mcp::Server srv({.Name = "t", .Title = "T", .Version = "test"}, "");
  // The registrar must be callable even without a manager.
  Tools(nullptr)(srv);
  EXPECT_TRUE(srv.Names().empty());
}

TEST_F(ToolsTest, TheSixToolsInOrderWithTheirHints) {
  // The names come back in the order the registrar added them, so moving a tool there changes this
  // list.
  EXPECT_EQ(srv.Names(), (std::vector<std::string>{"macros_list", "macros_run", "macros_go", "macros_record",
                                                   "macros_stop", "macros_reorder"}));
  mcp::Server::Answer a = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", {});
  base::Json tools = base::Json::parse(a.Body)["result"]["tools"];
  // The list tool leaves Destructive and OpenWorld unset, so neither key is sent; the acting tools
  // set both to false, and the next check expects them in the answer.
  EXPECT_EQ(tools[0]["annotations"],
            base::Json::parse(R"({"title":"List macros","readOnlyHint":true,"idempotentHint":false})"));
  EXPECT_EQ(tools[4]["annotations"], base::Json::parse(R"({"title":"Stop recording","readOnlyHint":false,
      "destructiveHint":false,"idempotentHint":false,"openWorldHint":false})"));
  EXPECT_EQ(tools[1]["inputSchema"]["required"], base::Json::array({"macro"}));
  EXPECT_EQ(tools[5]["inputSchema"]["properties"]["macros"]["description"],
            "names or ids in the new cue-list order; any left out follow at the end");
}

TEST_F(ToolsTest, RunByNameInAnyCaseAndRefusals) {
  base::Json r = Ok("macros_run", {{"macro", "cHoRuS"}});
  EXPECT_EQ(r["entry"]["reason"], "macro: Chorus");
  EXPECT_EQ(console->At("/ch/2/fdr"), -5.0);
  EXPECT_EQ(Fails("macros_run", {{"macro", "Bridge"}}), R"(no macro named "Bridge": macros_list shows them)");

  Have("/main/1/fdr", -30.0);
  // From -30 to 0 dB is a rise of 30 on a main, well over the 6 dB that makes a macro loud.
  Stored("Up", {{"/main/1/fdr", 0.0, 0}});
  // Finding the prefix at position 0 tests only how the sentence starts; the reason in the
  // brackets is left open.
  EXPECT_EQ(Fails("macros_run", {{"macro", "up"}}).rfind("this macro is marked loud: confirm to run it (", 0), 0u);
  EXPECT_EQ(console->At("/main/1/fdr"), -30.0) << "refused: the console is as it was";
  Ok("macros_run", {{"macro", "up"}, {"confirmed", true}});
  EXPECT_EQ(console->At("/main/1/fdr"), 0.0);
}

// A run or GO the console took but didn't confirm has run: the assistant
// hears it as made, with what is unsure beside it, not as a refusal it
// might answer by running the macro again.
TEST_F(ToolsTest, AMadeButUnconfirmedRunOrGoIsSaidAsMadeWithTheWarning) {
  for (const std::string tool : {"macros_run", "macros_go"}) {
    SCOPED_TRACE(tool);
    // The first pass leaves the fader at -10, so it is put back for the second; otherwise the run
    // would have nothing to change.
    Have("/ch/1/fdr", -20.0);
    // Makes Verse the next macro, so that macros_go plays the same one macros_run is given by
    // name.
    ASSERT_FALSE(m->SetNext(a.ID));
    console->Quiet = true;
    const size_t entries = Entries().size();
    base::Json r = Ok(tool, tool == "macros_run" ? base::Json{{"macro", "Verse"}} : base::Json::object());
    console->Quiet = false;
    const std::vector<assistant::Entry> now = Entries();
    ASSERT_EQ(now.size(), entries + 1);
    // The newest entry comes first in the history, so front() is the run just made.
    EXPECT_EQ(now.front().Reason, "macro: Verse");
    ASSERT_EQ(now.front().Changes.size(), 1u);
    EXPECT_TRUE(now.front().Changes[0].Unconfirmed);
    EXPECT_EQ(console->At("/ch/1/fdr"), -10.0);
    EXPECT_EQ(r.value("warning", ""),
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(now.front().ID) + " in the history)");
    // A run's entry is at the top level of the answer, a GO's inside "run".
    const base::Json& entry = tool == "macros_run" ? r["entry"] : r["run"]["entry"];
    EXPECT_EQ(entry["id"], now.front().ID);
  }
}

TEST_F(ToolsTest, GoToTheEndOfTheList) {
  base::Json first = Ok("macros_go");
  EXPECT_EQ(first["ran"], "Verse");
  EXPECT_EQ(first["next"], "Chorus");
  base::Json last = Ok("macros_go");
  EXPECT_EQ(last["ran"], "Chorus");
  EXPECT_EQ(last["next"], "") << "the cue list is at its end";
  EXPECT_EQ(Fails("macros_go"), "the end of the cue list: choose a macro to go next");
  // The index equals the length of the two-macro list, which is how the end is shown.
  EXPECT_EQ(Ok("macros_list")["next"], 2);
}

TEST_F(ToolsTest, RecordStopThenSaveTheDraft) {
  EXPECT_EQ(Fails("macros_stop"), "not recording: call macros_record first");
  EXPECT_EQ(Ok("macros_record"), base::Json::parse(R"({"ok":true})"));
  EXPECT_EQ(Fails("macros_record"), "already recording");
  Desk("/ch/1/fdr", -3);
  base::Json stopped = Ok("macros_stop");
  ASSERT_TRUE(stopped.contains("draft")) << stopped.dump();
  EXPECT_EQ(stopped["draft"]["params"][0]["path"], "/ch/1/fdr");
  EXPECT_EQ(Fails("macros_stop"), "not recording: call macros_record first") << "even with a draft waiting";
  // The refused style must not use up the draft: the save that follows still finds it.
  EXPECT_EQ(Fails("macros_stop", {{"name", "X"}, {"style", "slow"}}), R"(style "slow": snap or timed)");
  base::Json saved = Ok("macros_stop", {{"name", "Solo"}, {"color", "red"}});
  EXPECT_EQ(saved["saved"]["name"], "Solo");
  EXPECT_EQ(saved["saved"]["color"], "red");
  EXPECT_EQ(Order(), (std::vector<std::string>{"Verse", "Chorus", "Solo"}));
  // The save above did use it up, so a second save has nothing to work on.
  EXPECT_EQ(Fails("macros_stop", {{"name", "Again"}}), "nothing recorded: press Record, make changes, then Stop");
}

TEST_F(ToolsTest, ReorderByNameAndIdOrNotAtAll) {
  // The first name is good and the second isn't, which shows that no part of the order is applied
  // before all names are found.
  EXPECT_EQ(Fails("macros_reorder", {{"macros", {"chorus", "Nope"}}}), R"(no macro named "Nope")");
  EXPECT_EQ(Order(), (std::vector<std::string>{"Verse", "Chorus"})) << "nothing moved";
  base::Json st = Ok("macros_reorder", {{"macros", {"chorus", a.ID}}});
  EXPECT_EQ(st["macros"][0]["name"], "Chorus");
  EXPECT_EQ(st["next"], 1) << "Verse was next and stays next";
}

}  // namespace
}  // namespace tovanel::macros
