// The page file from the options: which buttons stand where with which
// action, the connections and their ids, the text as written, one whole
// file against its golden copy, and the built-in guide quoting every
// address and route the file sends to.

#include "internal/streamdeck/streamdeck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/guides/guides.h"

namespace tovanel::streamdeck {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const fs::path kGolden =
    fs::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / "testdata" / "streamdeck" / "page.companionconfig";

// The least Page accepts in these tests: it yields GO and Back alone, so whatever else a test
// finds comes from the options it added.
Options Base() { return {.OSCHost = "192.168.1.20", .HTTP = "http://192.168.1.20:8089/"}; }

Json Parsed(const Options& o) {
  auto file = Page(o);
  EXPECT_TRUE(file) << file.error().Message();
  // A failed page becomes a null Json after the failure is recorded; indexing that through a const
  // reference throws, which ends the test as failed.
  return file ? Json::parse(*file) : Json();
}

// "row/col" of every control, in file order.
std::vector<std::string> Cells(const Json& page) {
  // The parsed objects iterate by key, and rows and columns are single digits, so the text order
  // is also left to right, top to bottom.
  std::vector<std::string> out;
  for (auto& [row, cols] : page["page"]["controls"].items()) {
    for (auto& [col, c] : cols.items()) out.push_back(row + "/" + col);
  }
  return out;
}

// Returns a reference into page, so the result must not outlive it. The cell has to exist: a const
// lookup adds no missing key.
const Json& Action(const Json& page, int row, int col) {
  return page["page"]["controls"][std::to_string(row)][std::to_string(col)]["steps"]["0"]["action_sets"]["down"][0];
}
// Returns a copy, so it can be called on a page parsed in the same expression.
std::string Text(const Json& page, int row, int col) {
  return page["page"]["controls"][std::to_string(row)][std::to_string(col)]["style"]["text"];
}

// Numbered from 1, so the nth entry lands in column n - 1.
std::vector<std::string> Several(int n, const std::string& stem) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

TEST(Page, WhichButtonsStandWhere) {
  struct Case {
    std::string what;
    Options opt;
    std::vector<std::string> cells;
  };
  Options house = Base();
  house.House = true;
  Options cues = Base();
  // One more than a row holds, to show that the ninth is dropped.
  cues.Cues = Several(9, "Cue ");
  Options tempo = Base();
  tempo.Timeline = Several(7, "Step ");
  tempo.Tempo = true;
  // Copied from tempo with only GoLive changed, so the one extra cell, 3/7, is the song start's
  // doing.
  Options live = tempo;
  live.GoLive = true;
  Options labels = Base();
  labels.Timeline = Several(7, "Step ");
  const std::vector<Case> cases = {
      {"GO and Back only", Base(), {"0/0", "0/1"}},
      {"house music without the countdown leaves column 2 empty",
       house,
       {"0/0", "0/1", "0/3", "0/4", "0/5", "0/6", "0/7"}},
      {"nine cues give eight", cues, {"0/0", "0/1", "1/0", "1/1", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7"}},
      {"seven labels with Tempo give six and tap tempo",
       tempo,
       {"0/0", "0/1", "3/0", "3/1", "3/2", "3/3", "3/4", "3/5", "3/6"}},
      {"song start only under Go Live", live, {"0/0", "0/1", "3/0", "3/1", "3/2", "3/3", "3/4", "3/5", "3/6", "3/7"}},
      {"seven labels without Tempo take seven columns",
       labels,
       {"0/0", "0/1", "3/0", "3/1", "3/2", "3/3", "3/4", "3/5", "3/6"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Cells(Parsed(c.opt)), c.cells) << c.what;

  Json h = Parsed(house);
  EXPECT_EQ(Action(h, 0, 0)["id"], "tov0001");
  EXPECT_EQ(Action(h, 0, 1)["id"], "tov0002");
  // Ids count the buttons made, not the cells: column 2 is empty here and uses up no number.
  EXPECT_EQ(Action(h, 0, 3)["id"], "tov0003") << "Walk-in is the third button made";
  // Compared as parsed JSON, so the order of members plays no part.
  EXPECT_EQ(Action(h, 0, 3)["options"], Json::parse(R"({"path":"/proxy/macro/run","string":"Walk-in music"})"));
  EXPECT_EQ(Text(h, 0, 6), "House\\n\u25B6");
  EXPECT_EQ(Action(h, 0, 7)["options"]["body"], R"({"action":"stop"})");
  // The first eight are kept: column 7 holds the eighth cue, and "Cue 9" is gone.
  EXPECT_EQ(Text(Parsed(cues), 1, 7), "Cue 8");
  EXPECT_EQ(Action(Parsed(live), 3, 7)["options"]["path"], "/proxy/tempo/songstart");
  // The same cell holds tap tempo when Tempo is on.
  EXPECT_EQ(Text(Parsed(labels), 3, 6), "Step 7");
}

TEST(Page, ALeadOverHTTPOrThroughGoLive) {
  Options o = Base();
  o.Leads = {{"Mira", "/ch/9"}};
  Json http = Parsed(o);
  EXPECT_EQ(Text(http, 2, 0), "Lead\\nMira");
  EXPECT_EQ(Action(http, 2, 0)["action"], "post");
  // The body is JSON inside a JSON string, hence the escaped quotes; it carries the path and not
  // the name.
  EXPECT_EQ(Action(http, 2, 0)["options"],
            Json::parse(R"({"url":"http://192.168.1.20:8089/api/stage/lead","body":"{\"path\":\"/ch/9\"}",
                            "header":"","contenttype":"application/json"})"));
  // The same singer with only GoLive switched: the button now sends the name over OSC, and GO
  // moves to the Go Live address with it.
  o.GoLive = true;
  Json live = Parsed(o);
  EXPECT_EQ(Action(live, 2, 0)["action"], "send_string");
  EXPECT_EQ(Action(live, 2, 0)["options"], Json::parse(R"({"path":"/proxy/golive/lead","string":"Mira"})"));
  EXPECT_EQ(Action(live, 0, 0)["options"]["path"], "/proxy/golive/go");
}

TEST(Page, TheBaseURLAndTheConnectionIds) {
  auto httpOf = [](const std::string& base) {
    Options o = Base();
    o.HTTP = base;
    // The countdown button is turned on because its one action carries both values wanted here:
    // the HTTP connection's id and a full URL.
    o.Countdown = true;
    Json p = Parsed(o);
    // Copied out as strings, since p ends with the lambda.
    return std::make_pair(Action(p, 0, 2)["instance"].get<std::string>(),
                          Action(p, 0, 2)["options"]["url"].get<std::string>());
  };
  auto one = httpOf("http://h:8089/");
  EXPECT_EQ(httpOf("http://h:8089"), one) << "one trailing slash or none: the same";
  EXPECT_EQ(one.second, "http://h:8089/api/streamdeck/countdown");
  // The id is taken over the URL with its slash, as Page completes it, not over the URL as given.
  EXPECT_EQ(one.first, id("http", "http://h:8089/"));
  // Page removes one slash and adds one, so the doubled slash survives and the different text
  // gives a different id.
  auto two = httpOf("http://h:8089//");
  EXPECT_EQ(two.second, "http://h:8089//api/streamdeck/countdown") << "only one slash is taken off";
  EXPECT_NE(two.first, one.first);

  Options a = Base(), b = Base();
  // Only the port differs at first, which must leave the id alone; the host is changed afterwards,
  // which must not.
  b.OSCPort = 9000;
  EXPECT_EQ(Action(Parsed(a), 0, 0)["instance"], Action(Parsed(b), 0, 0)["instance"]) << "the host only";
  EXPECT_EQ(Action(Parsed(a), 0, 0)["instance"], id("osc", "192.168.1.20"));
  b.OSCHost = "192.168.1.21";
  EXPECT_NE(Action(Parsed(a), 0, 0)["instance"], Action(Parsed(b), 0, 0)["instance"]);
  EXPECT_EQ(id("osc", "x").size(), 16u);
  EXPECT_EQ(id("osc", "x").substr(0, 6), "tovosc");
}

TEST(Page, DefaultsAndTheNoHostError) {
  Json p = Parsed(Base());
  EXPECT_EQ(p["page"]["name"], "Tovanel");
  // Looks the connection up by the computed id, so this also checks that the id is the key under
  // "instances".
  EXPECT_EQ(p["instances"][id("osc", "192.168.1.20")]["config"]["port"], 2223);
  Options none = Base();
  none.OSCHost.clear();
  auto file = Page(none);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Message(), "no listener address for the OSC buttons");
}

TEST(Page, TextAsWritten) {
  Options o = Base();
  o.Cues = {"Drums & <Bass>"};
  auto file = Page(o);
  ASSERT_TRUE(file);
  EXPECT_NE(file->find(R"("text": "Drums \u0026 \u003cBass\u003e")"), std::string::npos);
  EXPECT_EQ(file->find('&'), std::string::npos);
  EXPECT_FALSE(file->ends_with('\n'));
  EXPECT_EQ(Text(Parsed(o), 1, 0), "Drums & <Bass>") << "unchanged once read";
}

// Every option on, every row full: the whole file, byte for byte. Write
// TOVANEL_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
TEST(Page, TheWholeFile) {
  // The empty name and zero port bring in the defaults, and the URL lacks its slash, so the golden
  // file covers those steps too.
  Options o{.Name = "",
            .OSCHost = "10.0.0.5",
            .OSCPort = 0,
            .HTTP = "https://rig.local:8443",
            .Cues = {"Intro", "Verse & chorus"},
            .Leads = {{"Mira", "/ch/9"}, {"Tomas", "/ch/10"}},
            .House = true,
            .Timeline = {"Welcome", "Sermon"},
            .GoLive = true,
            .Tempo = true,
            .Countdown = true};
  auto file = Page(o);
  ASSERT_TRUE(file);
  // Setting the variable to anything, even an empty value, rewrites the file. The temporary stream
  // is closed at the end of this statement, so the read below sees the complete new file, and a
  // rewriting run compares it with itself.
  if (std::getenv("TOVANEL_UPDATE_GOLDEN") != nullptr) std::ofstream(kGolden, std::ios::binary) << *file;
  // Binary on both sides, so no platform's line ending conversion can disturb the comparison.
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(*file, want.str());
}

// The guide tells the user what the buttons send: every OSC address and
// route the file can hold is quoted there as written.
TEST(Page, TheGuideQuotesEveryAddressAndRoute) {
  // One entry of each kind is enough, as further cues, leads or labels repeat the same addresses.
  Options o{.OSCHost = "h",
            .HTTP = "http://h/",
            .Cues = {"C"},
            .Leads = {{"L", "/ch/1"}},
            .House = true,
            .Timeline = {"T"},
            .Tempo = true,
            .Countdown = true};
  std::set<std::string> sent;
  // Both modes are needed, because GoLive swaps the addresses of GO, Back and the leads rather
  // than adding to them.
  for (bool live : {false, true}) {
    o.GoLive = live;
    const Json page = Parsed(o);
    for (auto& [row, cols] : page["page"]["controls"].items()) {
      for (auto& [col, c] : cols.items()) {
        const Json& a = c["steps"]["0"]["action_sets"]["down"][0]["options"];
        if (a.contains("path")) sent.insert(a["path"]);
        // Cuts off the base URL, leaving the route without its leading slash, such as
        // "api/stage/lead".
        if (a.contains("url")) sent.insert(a["url"].get<std::string>().substr(std::string("http://h/").size()));
      }
    }
  }
  // Eight without Go Live: macro go, back and run, countdown, transport, stage lead, press and
  // tap. Go Live adds its own go, back and lead, and the song start. A new address changes this
  // count and needs a place in the guide.
  EXPECT_EQ(sent.size(), 12u);
  auto guide = guides::Get("streamdeck-companion");
  ASSERT_TRUE(guide);
  // The closing backtick makes the match end where the address ends, so a longer one that merely
  // starts the same does not count. The start is left open, which lets the guide write a route
  // with its leading slash.
  for (const std::string& s : sent) EXPECT_NE(guide->find(s + "`"), std::string::npos) << s;
  // Names a user meets in Companion or in the download; renaming one in the code fails here only
  // if this list is updated too.
  for (const char* literal : {"`tovanel.companionconfig`", "`TovanelOSC`", "`TovanelHTTP`", "`tov_countdown`"}) {
    EXPECT_NE(guide->find(literal), std::string::npos) << literal;
  }
}

}  // namespace
}  // namespace tovanel::streamdeck
