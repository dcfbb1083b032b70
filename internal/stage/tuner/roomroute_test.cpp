/*
 * Checks the routing on small made-up consoles: routePatch and routeSend write the values a
 * console would hold, assistant::Build makes a model of them, and RoomRouteOn is asked where main
 * 1 goes. The table covers which matrices and outputs count as speakers, feeds or spots, and the
 * warning that follows. The other two tests cover the writes that cut a feed and the wording
 * helpers.
 */
#include "internal/stage/tuner/roomroute.h"

#include <gtest/gtest.h>

#include "internal/assistant/model.h"
#include "internal/stage/tuner/tuner_internal.h"

namespace tovanel::stage::tuner {
namespace {

// An output patched to main or matrix strip (source index 2·strip − 1).
void routePatch(assistant::Values& v, const std::string& grp, int n, const std::string& src, int strip) {
  // collectOutputs undoes this index: strip 3 is written as 2 * 3 - 1 = 5 and read back as (5 + 1)
  // / 2 = 3.
  const std::string at = "/io/out/" + grp + "/" + std::to_string(n);
  v.Set(at + "/grp", src);
  v.Set(at + "/in", static_cast<double>(2 * strip - 1));
}

// Without a name the name value isn't set at all, so those cases also cover a matrix the console
// gives no name for.
void routeSend(assistant::Values& v, int mtx, double lvl, const std::string& name = "") {
  const std::string at = "/main/1/send/MX" + std::to_string(mtx);
  v.Set(at + "/on", 1.0);
  v.Set(at + "/lvl", lvl);
  if (!name.empty()) v.Set("/mtx/" + std::to_string(mtx) + "/name", name);
}

// Kind and words are joined so that one comparison covers both, and the order of the feeds too.
std::vector<std::string> feedWhats(const MainRoute& r) {
  std::vector<std::string> out;
  for (const auto& f : r.Feeds) out.push_back(f.Kind + ": " + f.What);
  return out;
}
std::vector<std::string> spotStrips(const MainRoute& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Spots) out.push_back(s.Strip);
  return out;
}

TEST(RoomRoute, Cases) {
  struct Case {
    std::string name;
    std::function<void(assistant::Values&)> console;
    std::string strip;
    std::set<std::string> monitors;
    std::vector<std::string> speakers, feeds, spots;
    bool mainOnly;
    std::string warning;
  };
  // The starting point of most cases: two neighbouring local outputs on main 1, which must come
  // out as the single range "Local 1–2".
  auto localPair = [](assistant::Values& v) {
    routePatch(v, "LCL", 1, "MAIN", 1);
    routePatch(v, "LCL", 2, "MAIN", 1);
  };
  const std::vector<Case> cases = {
      {"speakers only", localPair, "", {}, {"Local 1\u20132"}, {}, {"/main/1"}, true, ""},
      {"and a recording",
       [&](auto& v) {
         localPair(v);
         routePatch(v, "USB", 1, "MAIN", 1);
         routePatch(v, "USB", 2, "MAIN", 1);
       },
       "/main/1", {}, {"Local 1\u20132"}, {"recording: USB outputs 1\u20132"}, {"/main/1"}, false,
       "An EQ on main 1 also changes the recording on USB outputs 1\u20132."},
      {"a recording and a lobby",
       [&](auto& v) {
         // The recording comes before the lobby because outputs are gone through before the matrix
         // sends. Matrix 3 reaches only a local output and so is both a feed and a spot.
         localPair(v);
         routePatch(v, "USB", 1, "MAIN", 1);
         routePatch(v, "USB", 2, "MAIN", 1);
         routeSend(v, 3, -6, "Lobby");
         routePatch(v, "LCL", 5, "MTX", 3);
       },
       "", {}, {"Local 1\u20132"}, {"recording: USB outputs 1\u20132", "mix: Mix 3 (Lobby) at \u22126 dB"},
       {"/main/1", "/mtx/3"}, false, "An EQ on main 1 also changes the recording on USB outputs 1\u20132 and Mix 3 (Lobby)."},
      {"quiet sends are passed over",
       [&](auto& v) {
         localPair(v);
         // These three levels sit around the limit: -95 and -90 are dropped and -89 stays, the
         // only one to appear as a feed.
         routeSend(v, 1, -95);
         routeSend(v, 2, -90);
         routeSend(v, 4, -89);
         routePatch(v, "LCL", 7, "MTX", 4);
       },
       "", {}, {"Local 1\u20132"}, {"mix: Mix 4 at \u221289 dB"}, {"/main/1", "/mtx/4"}, false,
       "An EQ on main 1 also changes Mix 4."},
      {"a send that is off is passed over",
       [&](auto& v) {
         localPair(v);
         routeSend(v, 1, 0);
         // Overwrites the 1 that routeSend has just set. The level stays at 0 dB, so only the
         // switch can rule the send out.
         v.Set("/main/1/send/MX1/on", 0.0);
       },
       "", {}, {"Local 1\u20132"}, {}, {"/main/1"}, true, ""},
      {"monitors by name and by mix type, never spots",
       [&](auto& v) {
         localPair(v);
         // Matrices 1 and 5 are recognised by name and matrix 2 through the monitors set. All
         // three go to local outputs and would be spots if they weren't monitors. The -0.3 dB of
         // matrix 5 is shown as 0 dB.
         routeSend(v, 1, 0, "IEM Drums");
         routePatch(v, "LCL", 3, "MTX", 1);
         routeSend(v, 2, 0);
         routePatch(v, "LCL", 4, "MTX", 2);
         routeSend(v, 5, -0.3, "Rear fill");
         routePatch(v, "LCL", 5, "MTX", 5);
       },
       "", {"/mtx/2"}, {"Local 1\u20132"},
       {"monitor: Mix 1 (IEM Drums) at 0 dB", "monitor: Mix 2 at 0 dB", "monitor: Mix 5 (Rear fill) at 0 dB"},
       {"/main/1"}, false, "An EQ on main 1 also changes Mix 1 (IEM Drums), Mix 2 and Mix 5 (Rear fill)."},
      {"a matrix on USB, one with no outputs",
       [&](auto& v) {
         localPair(v);
         routeSend(v, 1, 0, "Stream");
         // Matrix 1 reaches a recorder and matrix 2 reaches no output, so neither feeds only
         // speakers: both are feeds and neither is a spot.
         routePatch(v, "USB", 3, "MTX", 1);
         routeSend(v, 2, 0);
       },
       "", {}, {"Local 1\u20132"}, {"mix: Mix 1 (Stream) at 0 dB", "mix: Mix 2 at 0 dB"}, {"/main/1"}, false,
       "An EQ on main 1 also changes Mix 1 (Stream) and Mix 2."},
      {"the matrix asked for is no feed",
       [&](auto& v) {
         localPair(v);
         // Being the strip under tuning, matrix 3 is left out of the feeds; main 1 then has none
         // and counts as speakers only, with no warning.
         routeSend(v, 3, 0, "Lobby");
         routePatch(v, "LCL", 5, "MTX", 3);
       },
       "/mtx/3", {}, {"Local 1\u20132"}, {}, {"/main/1", "/mtx/3"}, true, ""},
      {"a name with at is cut there",
       [&](auto& v) {
         localPair(v);
         routeSend(v, 3, 0, "Bar at back");
         routePatch(v, "USB", 8, "MTX", 3);
       },
       "", {}, {"Local 1\u20132"}, {"mix: Mix 3 (Bar at back) at 0 dB"}, {"/main/1"}, false,
       "An EQ on main 1 also changes Mix 3 (Bar."},
      {"indices 3 and 4 are strip 2",
       [&](auto& v) {
         // Each output is meant to be passed over for main 1 for its own reason: indices 3 and 4
         // belong to strip 2, 0 is below the first index, "x" is no output number, and output 4
         // has no index. With neither speakers nor feeds, main 1 isn't speakers only and there is
         // nothing to warn about.
         v.Set("/io/out/LCL/1/grp", std::string("MAIN"));
         v.Set("/io/out/LCL/1/in", 3.0);
         v.Set("/io/out/LCL/2/grp", std::string("MAIN"));
         v.Set("/io/out/LCL/2/in", 4.0);
         v.Set("/io/out/LCL/3/grp", std::string("MAIN"));
         v.Set("/io/out/LCL/3/in", 0.0);
         v.Set("/io/out/LCL/x/grp", std::string("MAIN"));
         v.Set("/io/out/LCL/4/grp", std::string("MAIN"));
       },
       "", {}, {}, {}, {"/main/1"}, false, ""},
  };
  for (const auto& c : cases) {
    assistant::Values v;
    c.console(v);
    const MainRoute r = RoomRouteOn(assistant::Build(v), c.monitors, c.strip);
    EXPECT_EQ(r.Speakers, c.speakers) << c.name;
    EXPECT_EQ(feedWhats(r), c.feeds) << c.name;
    EXPECT_EQ(spotStrips(r), c.spots) << c.name;
    // Main 1 is expected as the first spot whatever the console holds, and the checks below read
    // it at index 0.
    ASSERT_FALSE(r.Spots.empty()) << c.name;
    EXPECT_EQ(r.Spots[0].OnlySpeakers, c.mainOnly) << c.name;
    EXPECT_EQ(r.Spots[0].Outputs, c.speakers) << c.name;
    EXPECT_EQ(r.Warning, c.warning) << c.name;
  }
}

TEST(RoomRoute, FeedsCarryTheirCuts) {
  assistant::Values v;
  // Main 1 goes only to USB here, so the feed has one path for each of the two outputs but takes
  // its strip from the first.
  routePatch(v, "USB", 1, "MAIN", 1);
  routePatch(v, "USB", 2, "MAIN", 1);
  routeSend(v, 3, -6, "Lobby");
  routePatch(v, "LCL", 5, "MTX", 3);
  v.Set("/main/1/name", std::string("PA"));
  const MainRoute r = RoomRouteOn(assistant::Build(v), {}, "");
  ASSERT_EQ(r.Feeds.size(), 2u);
  EXPECT_EQ(r.Feeds[0].Strip, "/io/out/USB/1");
  EXPECT_EQ(r.Feeds[0].Paths, (std::vector<std::string>{"/io/out/USB/1/grp", "/io/out/USB/2/grp"}));
  EXPECT_EQ(r.Feeds[0].Mute, (std::vector<osc::Value>{std::string("OFF"), std::string("OFF")}));
  EXPECT_EQ(r.Feeds[1].Strip, "/mtx/3");
  EXPECT_EQ(r.Feeds[1].Paths, (std::vector<std::string>{"/main/1/send/MX3/on"}));
  // A matrix is cut by switching off main 1's send with a number, whereas an output is cut by
  // setting its source to the text "OFF".
  EXPECT_EQ(r.Feeds[1].Mute, (std::vector<osc::Value>{0.0}));
  EXPECT_EQ(r.Spots[0].Name, "Main 1 (PA)");
  EXPECT_EQ(r.Spots[1].Outputs, (std::vector<std::string>{"Local 5"}));
  // Main 1 reaches no speakers at all: not speakers only, though it has a warning.
  EXPECT_FALSE(r.Spots[0].OnlySpeakers);
  base::Json j = r;
  // Comparing the whole text also shows that Paths and Mute stay out of the JSON.
  EXPECT_EQ(base::MarshalJSON(j["feeds"][0]).value_or(""), R"({"kind":"recording","what":"USB outputs 1–2","strip":"/io/out/USB/1"})");
  EXPECT_FALSE(j["spots"][0].contains("outputs"));
}

TEST(RoomRoute, Words) {
  // The missing output 3 splits the range.
  EXPECT_EQ(outWords({{"LCL", 1}, {"LCL", 2}, {"LCL", 4}}), (std::vector<std::string>{"Local 1\u20132", "Local 4"}));
  EXPECT_EQ(outWords({{"AUX", 5}, {"LCL", 1}, {"LCL", 2}, {"LCL", 3}}),
            (std::vector<std::string>{"Aux 5", "Local 1\u20133"}));
  // Groups "A" and "B" have words that contain a space, and 2 and 3 don't join up across two
  // groups.
  EXPECT_EQ(outWords({{"A", 2}, {"B", 3}}), (std::vector<std::string>{"AES50 A 2", "AES50 B 3"}));
  EXPECT_TRUE(outWords({}).empty());
  EXPECT_EQ(outputFeed({{"CRD", 3}}).What, "Card output 3");
  EXPECT_EQ(outputFeed({{"MOD", 1}, {"MOD", 2}}).Kind, "stream");
  EXPECT_EQ(outputFeed({{"MOD", 1}, {"MOD", 2}}).What, "Module outputs 1\u20132");
  EXPECT_EQ(stripWords("/mtx/3", "Lobby"), "Mix 3 (Lobby)");
  EXPECT_EQ(stripWords("/main/1", ""), "Main 1");
  EXPECT_EQ(stripWords("/bus/7", ""), "Bus 7");
  EXPECT_EQ(andList({}), "");
  EXPECT_EQ(andList({"a"}), "a");
  EXPECT_EQ(andList({"a", "b"}), "a and b");
  EXPECT_EQ(andList({"a", "b", "c", "d"}), "a, b, c and d");
}

}  // namespace
}  // namespace tovanel::stage::tuner
