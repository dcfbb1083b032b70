/*
 * Checks the pack plan by building small shows from bare mic lines, planning them against one
 * small cast and comparing the result with records and sentences written out in full. The helpers
 * make the cast and the scenes and pull the words out of swaps; tests that need a shared pack
 * number change their own copy of the cast. The last test holds the one-scene plan against the
 * whole show's plan, so the two entry points can't drift apart.
 */
#include "internal/theater/micplan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovanel::theater {
namespace {

// Ada owns /ch/1 with pack 4, Sam /ch/2 without a pack number, Kim /ch/3
// with pack 6; /ch/20 is an area mic.
Cast planCast() {
  Cast c;
  // Sam has no pack and Kim no character, so both the unnumbered wording and the fields left out
  // of the JSON get exercised.
  c.Actors = {{.Name = "Ada", .Character = "Cinderella", .Pack = "4", .Path = "/ch/1"},
              {.Name = "Sam", .Character = "Baker", .Path = "/ch/2"},
              {.Name = "Kim", .Pack = "6", .Path = "/ch/3"}};
  c.Area = {{.Path = "/ch/20", .Who = "Area", .Kind = "area", .Label = "Area"}};
  return c;
}

// Ids count from 1 and indexes from 0: the scene at index 2 is "s3", which matches the number used
// in the words.
std::vector<Scene> planScenes(const std::vector<std::vector<MicLine>>& lines) {
  std::vector<Scene> out;
  for (size_t i = 0; i < lines.size(); ++i) out.push_back({.ID = "s" + std::to_string(i + 1), .Mics = lines[i]});
  return out;
}

// Keeps the order of the swaps, so comparing the words also checks the order.
std::vector<std::string> planWords(const std::vector<Swap>& swaps) {
  std::vector<std::string> out;
  for (const auto& s : swaps) out.push_back(s.Words);
  return out;
}

TEST(PlanMics, NoScenesOrNoActors) {
  const MicPlan none = PlanMics({}, planCast());
  // The cast is listed before any scene is read, so three entries stand even without scenes.
  ASSERT_EQ(none.Actors.size(), 3u);
  for (const auto& a : none.Actors) EXPECT_TRUE(a.Wears.empty()) << a.Actor;
  // With an empty cast no channel has an owner, and the line is skipped without adding a wearer.
  // The empty lists are still written out.
  EXPECT_EQ(base::Json(PlanMics(planScenes({{{.Mic = "/ch/1"}}}), Cast{})).dump(),
            R"({"actors":[],"swaps":[],"clashes":[]})");
  // Sam's empty pack is dropped from the JSON, while the empty wears list stays.
  EXPECT_EQ(base::Json(none.Actors[1]).dump(), R"({"actor":"Sam","character":"Baker","wears":[]})");
}

TEST(PlanMics, OwnMicsEveryScene) {
  // An empty Actor means the owner, so the bare line and the one naming Ada are the same wearer.
  // The silent scene between them changes nothing either.
  const MicPlan p = PlanMics(planScenes({{{.Mic = "/ch/1"}}, {}, {{.Mic = "/ch/1", .Actor = "Ada"}}}), planCast());
  EXPECT_TRUE(p.Swaps.empty());
  EXPECT_EQ(p.Actors[0].Wears, (std::vector<Wear>{{.Scene = 0, .Mic = "/ch/1", .Pack = "4", .Owner = "Ada"},
                                                  {.Scene = 2, .Mic = "/ch/1", .Pack = "4", .Owner = "Ada"}}));
}

TEST(PlanMics, SwapsQuickOrNotAndTheirWords) {
  struct Case {
    std::string name;
    std::vector<std::vector<MicLine>> scenes;
    std::vector<Swap> swaps;
  };
  // Each case is one channel's history, except the last, whose channels have no owner in the cast.
  // The first two differ only in the gap: from index 1 to 2 is quick, from 0 to 2 is not.
  const Case cases[] = {
      {"a numbered pack handed on in the next scene",
       {{}, {{.Mic = "/ch/1"}}, {{.Mic = "/ch/1", .Actor = "Kim"}}},
       {{.Before = 2, .SceneID = "s3", .After = 1, .Quick = true, .Mic = "/ch/1", .Pack = "4", .From = "Ada",
         .To = "Kim", .Words = "Hand pack 4 from Ada to Kim before scene 3"}}},
      {"two scenes later",
       {{{.Mic = "/ch/1"}}, {}, {{.Mic = "/ch/1", .Actor = "Kim"}}},
       {{.Before = 2, .SceneID = "s3", .After = 0, .Quick = false, .Mic = "/ch/1", .Pack = "4", .From = "Ada",
         .To = "Kim", .Words = "Hand pack 4 from Ada to Kim before scene 3"}}},
      {"an unnumbered pack leaves its owner and comes back",
       {{{.Mic = "/ch/2"}}, {{.Mic = "/ch/2", .Actor = "Lou"}}, {}, {{.Mic = "/ch/2"}}},
       {{.Before = 1, .SceneID = "s2", .After = 0, .Quick = true, .Mic = "/ch/2", .From = "Sam", .To = "Lou",
         .Words = "Hand Sam's pack to Lou before scene 2"},
        {.Before = 3, .SceneID = "s4", .After = 1, .Quick = false, .Mic = "/ch/2", .From = "Lou", .To = "Sam",
         .Words = "Hand Sam's pack from Lou to Sam before scene 4"}}},
      {"worn first by someone else is no swap",
       {{{.Mic = "/ch/3", .Actor = "Lou"}}, {{.Mic = "/ch/3", .Actor = "Lou"}}},
       {}},
      {"area mics and unknown channels take no part",
       {{{.Mic = "/ch/20"}, {.Mic = "/ch/9", .Actor = "Ada"}}, {{.Mic = "/ch/20", .Actor = "Kim"}}},
       {}},
  };
  for (const Case& c : cases) {
    const MicPlan p = PlanMics(planScenes(c.scenes), planCast());
    EXPECT_EQ(p.Swaps, c.swaps) << c.name;
  }
}

// Cast actors hold places 0 to 2 even when they wear nothing; Lou, met in the first scene, takes 3
// and Max 4. Lou's second mic must join the entry already made, not open another.
TEST(PlanMics, OtherWearersJoinAtTheEnd) {
  const MicPlan p = PlanMics(planScenes({{{.Mic = "/ch/1", .Actor = "Lou"}},
                                         {{.Mic = "/ch/3", .Actor = "Max"}},
                                         {{.Mic = "/ch/2", .Actor = "Lou"}}}),
                             planCast());
  ASSERT_EQ(p.Actors.size(), 5u);
  EXPECT_EQ(p.Actors[3].Actor, "Lou");
  EXPECT_EQ(p.Actors[3].Character, "");
  // The pack is the one of the mic's owner, so it is "4" on Ada's mic and empty on Sam's, though
  // Lou wears both.
  EXPECT_EQ(p.Actors[3].Wears, (std::vector<Wear>{{.Scene = 0, .Mic = "/ch/1", .Pack = "4", .Owner = "Ada"},
                                                  {.Scene = 2, .Mic = "/ch/2", .Pack = "", .Owner = "Sam"}}));
  EXPECT_EQ(p.Actors[4].Actor, "Max");
  EXPECT_EQ(base::Json(p.Actors[4]).dump(),
            R"({"actor":"Max","wears":[{"scene":1,"mic":"/ch/3","pack":"6","owner":"Kim"}]})");
}

TEST(PlanMics, OnePackOnTwoPeopleIsAClash) {
  Cast c = planCast();
  c.Actors[2].Pack = "4";  // Kim given Ada's pack number too
  // Kim's line comes before Ada's, so the expected Ada, Kim order proves the sorting. Sam's
  // unnumbered pack is counted under "mic /ch/2" and stays out of the clash.
  const MicPlan p =
      PlanMics(planScenes({{{.Mic = "/ch/3"}, {.Mic = "/ch/2"}, {.Mic = "/ch/1"}}, {{.Mic = "/ch/1"}}}), c);
  ASSERT_EQ(p.Clashes.size(), 1u);
  EXPECT_EQ(p.Clashes[0],
            (Clash{.Scene = 0,
                   .SceneID = "s1",
                   .Pack = "4",
                   .Actors = {"Ada", "Kim"},
                   .Words = "Pack 4 is live for Ada and Kim in scene 1: one pack can't be on two people"}));
  EXPECT_TRUE(p.In(1).empty()) << "a pack live on one person";
  EXPECT_EQ(p.In(0).size(), 1u);
}

TEST(PlanMics, BeforeAndInFilterByScene) {
  // Ada and Kim trade packs in the second scene, giving two swaps in mic-line order. In the third
  // only /ch/1 is listed, so only that pack goes back; /ch/3 gives no swap while nobody wears it.
  const MicPlan p = PlanMics(planScenes({{{.Mic = "/ch/1"}, {.Mic = "/ch/3"}},
                                         {{.Mic = "/ch/1", .Actor = "Kim"}, {.Mic = "/ch/3", .Actor = "Ada"}},
                                         {{.Mic = "/ch/1"}}}),
                             planCast());
  EXPECT_EQ(planWords(p.Before(1)), (std::vector<std::string>{"Hand pack 4 from Ada to Kim before scene 2",
                                                              "Hand pack 6 from Kim to Ada before scene 2"}));
  EXPECT_EQ(planWords(p.Before(2)), (std::vector<std::string>{"Hand pack 4 from Kim to Ada before scene 3"}));
  // Nothing was worn before the first scene, so no swap can be due there.
  EXPECT_TRUE(p.Before(0).empty());
  EXPECT_TRUE(p.In(2).empty());
}

// A step plans the scene it goes to alone: the same swaps and clashes as
// the whole show's plan has for that scene, for each scene of a show with
// both, and none past the end or before the start.
TEST(PlanMics, OneScenesPlanIsTheWholePlansPart) {
  Cast c = planCast();
  c.Actors[2].Pack = "4";  // Kim given Ada's pack number too
  // Pack 4 clashes at index 0 (Ada and Kim) and at index 3 (Kim and Sam). Swaps fall due before
  // index 1 (one), 2 (two) and 3 (one), so scenes with either, both or neither kind are compared.
  const std::vector<Scene> scenes = planScenes({{{.Mic = "/ch/1"}, {.Mic = "/ch/3"}},
                                                {{.Mic = "/ch/1", .Actor = "Kim"}, {.Mic = "/ch/2"}},
                                                {{.Mic = "/ch/2", .Actor = "Lou"}, {.Mic = "/ch/1"}},
                                                {{.Mic = "/ch/3"}, {.Mic = "/ch/1", .Actor = "Sam"}}});
  const MicPlan whole = PlanMics(scenes, c);
  // Without these two checks the loop could pass by comparing empty lists.
  ASSERT_FALSE(whole.Swaps.empty());
  ASSERT_FALSE(whole.Clashes.empty());
  // Runs from -1 to 4 for four scenes, one step outside at each end, where both sides must be
  // empty.
  for (int64_t i = -1; i <= static_cast<int64_t>(scenes.size()); ++i) {
    SCOPED_TRACE(i);
    const MicPlan one = PlanMicsAt(scenes, c, i);
    EXPECT_EQ(one.Swaps, whole.Before(i));
    EXPECT_EQ(one.Clashes, whole.In(i));
    EXPECT_TRUE(one.Actors.empty());
  }
}

}  // namespace
}  // namespace tovanel::theater
