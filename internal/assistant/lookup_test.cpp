#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/model.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using std::string;

std::vector<string> paths(const std::vector<Match>& ms) {
  std::vector<string> out;
  for (const auto& m : ms) out.push_back(m.Path);
  return out;
}

// A small console: a vocal on A.3 (named Singer), a lead vox, a kick sending to
// a drum bus that goes to main 1, a stereo keyboard on A.5/A.6, a spare
// named input, and channels 1 and 10 to 19 in use.
Values smallConsole() {
  Values v{
      {"/ch/12/name", string("Vox")},         {"/ch/12/in/conn/grp", string("A")},
      {"/ch/12/in/conn/in", 3.0},             {"/io/in/A/3/name", string("Singer")},
      {"/ch/20/name", string("lead vox")},
      {"/ch/21/name", string("Kick")},        {"/ch/21/send/3/on", 1.0},
      {"/bus/3/name", string("Drums")},       {"/bus/3/main/1/on", 1.0},
      {"/main/1/name", string("Main L")},
      {"/ch/22/name", string("Keys")},        {"/ch/22/in/conn/grp", string("A")},
      {"/ch/22/in/conn/in", 5.0},             {"/io/in/A/5/mode", string("ST")},
      {"/io/in/A/5/name", string("Keys L")},  {"/io/in/A/6/name", string("Keys R")},
      {"/io/in/A/7/name", string("Spare Mic")},
      {"/io/in/$A/8/name", string("Spare Hidden")},
      {"/io/in/B/1/name", string("")},
      {"/io/in/B/2/name", 5.0},               // not a text
      {"/io/in/B/3/extra/name", string("Spare Deep")},
      {"/ch/23/send/MX1/on", 1.0},            // a channel that only feeds a matrix
      {"/bus/5/send/6/on", 1.0},              {"/bus/6/send/5/on", 1.0},  // a loop
      {"/ch/24/send/5/on", 1.0},
  };
  v.Set("/ch/1/main/1/on", 1.0);
  for (int n = 10; n <= 19; ++n) v.Set(fmt::format("/ch/{}/main/1/on", n), 1.0);
  return v;
}

TEST(Find, Table) {
  Model m = Build(smallConsole());
  struct Case {
    const char* query;
    std::vector<string> want;
  };
  const Case cases[] = {
      {"", {}},
      {" .-_ ", {}},                                   // only blanks, points, dashes, underscores
      {"Lead-Vox", {"/ch/20"}},                        // same words as "lead vox"
      {"vox lead", {"/ch/20"}},
      {"VOX", {"/ch/12", "/ch/20"}},
      {"singer", {"/ch/12"}},                          // through its source's name
      {"ch1", {"/ch/1", "/ch/10", "/ch/11", "/ch/12", "/ch/13", "/ch/14", "/ch/15", "/ch/16", "/ch/17",
               "/ch/18", "/ch/19"}},
      {"ch2", {"/ch/20", "/ch/21", "/ch/22", "/ch/23", "/ch/24"}},  // unused ch2..ch9 are never found
      {"spare", {"/io/in/A/7"}},                       // not $A/8, not the deep path
      {"keys", {"/ch/22"}},                            // A.5 taken, and A.6 with it (stereo)
      {"dca1", {}},                                    // not in use
      {"drums", {"/bus/3"}},                           // a send's target is not a text of the sender
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(paths(m.Find(c.query)), c.want);
  }

  auto vox = m.Find("vox");
  ASSERT_EQ(vox.size(), 2u);
  EXPECT_EQ(vox[0].What, "channel 12, input A.3 (Singer)");
  EXPECT_EQ(vox[0].Label, "Vox");
  EXPECT_EQ(vox[1].What, "channel 20");
  auto spare = m.Find("spare mic");
  ASSERT_EQ(spare.size(), 1u);
  EXPECT_EQ(spare[0].Label, "Spare Mic");
  EXPECT_EQ(spare[0].What, "input A.7, not on any channel");
  base::Json j = spare[0];
  EXPECT_EQ(*base::MarshalJSON(j), R"({"path":"/io/in/A/7","label":"Spare Mic","what":"input A.7, not on any channel"})");
}

TEST(Find, PatchedInputIsNoLongerListed) {
  Values v = smallConsole();
  v.Set("/ch/30/in/conn/grp", string("A"));
  v.Set("/ch/30/in/conn/in", 7.0);
  Model m = Build(std::move(v));
  // The channel is found through its socket's name instead.
  EXPECT_EQ(paths(m.Find("spare")), std::vector<string>{"/ch/30"});
}

TEST(Find, StripsFirstThenInputsCutAtTwenty) {
  Values v;
  for (int n = 1; n <= 15; ++n) v.Set(fmt::format("/ch/{}/name", n), fmt::format("Mic {}", n));
  for (int n = 1; n <= 10; ++n) v.Set(fmt::format("/io/in/B/{}/name", n), fmt::format("Stage mic {}", n));
  Model m = Build(std::move(v));
  auto got = m.Find("mic");
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(got[i].Path, fmt::format("/ch/{}", i + 1));
  for (int i = 15; i < 20; ++i) EXPECT_EQ(got[i].Path, fmt::format("/io/in/B/{}", i - 14));  // by socket
}

TEST(Find, StereoPairAtTheEdgeOfSixtyFourBits) {
  // The partner of socket 9223372036854775807 would be one past the largest
  // number: there is none, and the look-up still answers.
  Values v{{"/ch/1/in/conn/grp", string("A")},
           {"/ch/1/in/conn/in", string("9223372036854775807")},
           {"/io/in/A/9223372036854775807/mode", string("ST")},
           {"/ch/2/in/conn/grp", string("A")},
           {"/ch/2/in/conn/in", string("-9223372036854775808")},
           {"/io/in/A/-9223372036854775808/mode", string("ST")},
           {"/io/in/A/9223372036854775806/name", string("Edge")}};
  Model m = Build(std::move(v));
  EXPECT_EQ(paths(m.Find("edge")), std::vector<string>{"/io/in/A/9223372036854775806"});
}

TEST(Resolve, Table) {
  Values v = smallConsole();
  for (int n = 31; n <= 36; ++n) v.Set(fmt::format("/ch/{}/name", n), fmt::format("Choir {}", n));
  v.Set("/io/in/C/1/name", string("Solo Spare"));
  v.Set("/ch/37/name", string("Solo"));
  v.Set("/dca/3/name", string("Drums DCA"));
  v.Set("/ch/38/name", string("Pad"));
  v.Set("/ch/39/name", string("pad"));
  Model m = Build(std::move(v));
  struct Case {
    const char* ref;
    const char* want;  // a path, or the error
  };
  const Case cases[] = {
      {"/ch/12/", "/ch/12"},
      {"/ch/12", "/ch/12"},
      {"/ch/2", "/ch/2"},  // a path needs no look-up, in use or not
      {"Kick", "/ch/21"},
      {"lead-vox", "/ch/20"},
      {"solo", "/ch/37"},  // the strip, not the input that no strip uses
      {"/ch/41", R"(nothing on the console matches "/ch/41")"},
      {"Spare Mic", R"(nothing on the console matches "Spare Mic")"},  // an input only
      {"say \"hi\"\n", R"(nothing on the console matches "say \"hi\"\n")"},
      // A whole name (or kind and number) beats names that only contain it.
      {"vox", "/ch/12"},
      {"drums", "/bus/3"},
      {"Drums DCA", "/dca/3"},
      {"vox lead", "/ch/20"},
      {"v", R"("v" matches several: Vox (/ch/12), lead vox (/ch/20))"},
      {"pad", R"("pad" matches several: Pad (/ch/38), pad (/ch/39))"},
      {"choir",
       R"("choir" matches several: Choir 31 (/ch/31), Choir 32 (/ch/32), Choir 33 (/ch/33), Choir 34 (/ch/34), Choir 35 (/ch/35))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = m.Resolve(c.ref);
    string text = got ? (*got)->Path : got.error().Message();
    EXPECT_EQ(text, c.want);
  }
}

TEST(Reaches, Table) {
  Model m = Build(smallConsole());
  struct Case {
    const char* from;
    const char* main;
    std::optional<std::vector<string>> want;
  };
  const Case cases[] = {
      {"/ch/1", "/main/1", std::vector<string>{"ch1", "Main L"}},
      {"/ch/21", "/main/1", std::vector<string>{"Kick", "Drums", "Main L"}},
      {"/ch/23", "/main/1", std::nullopt},  // only a matrix
      {"/ch/21", "/bus/3", std::nullopt},   // buses are no target
      {"/ch/24", "/main/1", std::nullopt},  // through a loop of buses that reach nothing
      {"/ch/99", "/main/1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(m.Reaches(c.from, c.main), c.want);
  }
}

TEST(Reaches, SharedVisitedSetAndDirectAssignmentFirst) {
  Values v{
      {"/ch/1/send/1/on", 1.0}, {"/ch/1/send/2/on", 1.0}, {"/ch/1/main/2/on", 1.0},
      {"/bus/1/send/2/on", 1.0},
      {"/bus/2/main/1/on", 1.0},
  };
  Model m = Build(std::move(v));
  EXPECT_EQ(m.Reaches("/ch/1", "/main/2"), (std::vector<string>{"ch1", "main2"}));
  EXPECT_EQ(m.Reaches("/ch/1", "/main/1"), (std::vector<string>{"ch1", "bus1", "bus2", "main1"}));
}

TEST(Feeders, MainsThenSendsEachStripOnce) {
  Values v{
      {"/ch/2/main/1/on", 1.0}, {"/ch/1/send/3/on", 1.0}, {"/bus/3/main/1/on", 1.0},
      {"/ch/5/main/1/on", 1.0}, {"/ch/5/send/1/on", 1.0}, {"/aux/1/send/MX1/on", 1.0},
  };
  Model m = Build(std::move(v));
  auto names = [](const std::vector<const Strip*>& ss) {
    std::vector<string> out;
    for (const auto* s : ss) out.push_back(s->Path);
    return out;
  };
  // Build's index and the walk over every route of a model put together by
  // hand answer alike.
  Model byHand = m;
  byHand.FeedIndex.reset();
  for (const Model* model : {&m, &byHand}) {
    SCOPED_TRACE(model->FeedIndex ? "indexed" : "by hand");
    EXPECT_EQ(names(model->Feeders("/main/1")), (std::vector<string>{"/ch/2", "/ch/5", "/bus/3"}));
    EXPECT_EQ(names(model->Feeders("/bus/3")), std::vector<string>{"/ch/1"});
    EXPECT_EQ(names(model->Feeders("/bus/1")), std::vector<string>{"/ch/5"});
    EXPECT_EQ(names(model->Feeders("/mtx/1")), std::vector<string>{"/aux/1"});
    EXPECT_TRUE(model->Feeders("/main/4").empty());
    EXPECT_TRUE(model->Feeders("/nowhere").empty());
  }
}

TEST(EQBandWords, Table) {
  struct Case {
    double hz, gain;
    const char* want;
  };
  const Case cases[] = {
      {2000, 3, "boosts 2 kHz by 3 dB"},
      {250, -4.4, "cuts 250 Hz by 4 dB"},
      {12000, -6, "cuts 12 kHz by 6 dB"},
      {2500, 1, "boosts 2.5 kHz by 1 dB"},
      {9999.9, 0, "cuts 10 kHz by 0 dB"},
      {999.4, 2, "boosts 999 Hz by 2 dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(EQBandWords(c.hz, c.gain), c.want) << c.hz;
}

}  // namespace
}  // namespace tovanel::assistant
