/*
 * Checks the shift calculation with short device lists whose boxes, channels and outputs can be
 * worked out by hand. Most tests call planShift with a list before and a list after, then compare
 * the gone, remaining and new boxes and the number maps. Others call shiftBoxes, sourcePaths and
 * intOf directly. Expected input maps are built with shiftRun, and box lists are compared through
 * their labels. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {
namespace {

using std::string;
using Labels = std::vector<string>;
using Renumbering = std::map<int64_t, int64_t>;

// The renumbering first..last → first+by..last+by (to 0 when gone).
void shiftRun(Renumbering& m, int64_t first, int64_t last, int64_t by, bool gone = false) {
  // Calls add up in one map, so a case is described run by run. With first 17, last 32 and by -16,
  // channel 17 goes to 1 and 32 to 16; when gone is set, by is ignored.
  for (int64_t c = first; c <= last; ++c) m[c] = gone ? 0 : c + by;
}

// Keeps the order of the boxes, so comparing labels also checks the order of the chain.
Labels labelsOfBoxes(const std::vector<ShiftBox>& boxes) {
  Labels out;
  for (const ShiftBox& b : boxes) out.push_back(b.Label);
  return out;
}

TEST(BoxShift, GoneBoxesFromTheDeviceLists) {
  // The cases fill these fields by position, so reordering them would silently swap lists of the
  // same type. The pick is what the caller passes as gone; the fields after it are the expected
  // results.
  struct Case {
    const char* name;
    Labels before, after, pick;
    Labels gone, afterLabels, news;
    std::vector<Labels> choices;
    size_t moves;
    Renumbering in;
  };
  Renumbering keepFirst, dropFirst, dropMiddle, allGone, addedAtEnd, replaced, swapped;
  shiftRun(keepFirst, 1, 16, 0);
  shiftRun(keepFirst, 17, 32, 0, true);
  shiftRun(dropFirst, 1, 16, 0, true);
  shiftRun(dropFirst, 17, 32, -16);
  // An SD8 takes 8 inputs and an SD16 takes 16, so the three boxes hold 1–8, 9–24 and 25–32. With
  // the middle one out, the last moves down by 16.
  shiftRun(dropMiddle, 1, 8, 0);
  shiftRun(dropMiddle, 9, 24, 0, true);
  shiftRun(dropMiddle, 25, 32, -16);
  shiftRun(allGone, 1, 24, 0, true);
  shiftRun(addedAtEnd, 1, 16, 0);
  // The DL16 in the SD16's place takes as many inputs, so the SD8 behind it keeps 17–24. The old
  // box's channels still go to 0, because the new one is another model.
  shiftRun(replaced, 1, 16, 0, true);
  shiftRun(replaced, 17, 24, 0);
  // Pairs can't cross, so one of two swapped boxes has to give way: the SD16 is kept and moves
  // from 9–24 to 1–16, while the SD8 counts as gone and as new at A2.
  shiftRun(swapped, 1, 8, 0, true);
  shiftRun(swapped, 9, 24, -8);
  const std::vector<Case> cases = {
      {"two alike, none picked: the last that fits",
       {"SD16", "SD16"},
       {"SD16"},
       {},
       {"A2"},
       {"A1"},
       {},
       {{"A1"}, {"A2"}},
       0,
       keepFirst},
      {"two alike, the first picked",
       {"SD16", "SD16"},
       {"SD16"},
       {"A1"},
       {"A1"},
       {"A1"},
       {},
       {{"A1"}, {"A2"}},
       1,
       dropFirst},
      {"the middle of three", {"SD8", "SD16", "SD8"}, {"SD8", "SD8"}, {}, {"A2"}, {"A1", "A2"}, {}, {}, 1, dropMiddle},
      {"everything unplugged", {"SD8", "SD16"}, {}, {}, {"A1", "A2"}, {}, {}, {}, 0, allGone},
      {"a box added at the end", {"SD16"}, {"SD16", "SD8"}, {}, {}, {"A1", "A2"}, {"A2"}, {}, 0, addedAtEnd},
      {"a box replaced by another model",
       {"SD16", "SD8"},
       {"DL16", "SD8"},
       {"A1"},
       {"A1"},
       {"A1", "A2"},
       {"A1"},
       {},
       0,
       replaced},
      {"two boxes swapped", {"SD8", "SD16"}, {"SD16", "SD8"}, {}, {"A1"}, {"A1", "A2"}, {"A2"}, {}, 1, swapped},
      {"boxes where there were none", {}, {"SD8"}, {}, {}, {"A1"}, {"A1"}, {}, 0, {}},
      {"lower-case models match",
       {"sd8"},
       {"SD8"},
       {},
       {},
       {"A1"},
       {},
       {},
       0,
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sh = planShift("A", c.before, c.after, {}, {}, c.pick);
    // An ASSERT leaves the whole test, so a refused case also ends the ones after it. It keeps the
    // checks below from reading a result that isn't there.
    ASSERT_TRUE(sh.has_value()) << sh.error().Message();
    EXPECT_EQ(labelsOfBoxes(sh->Gone), c.gone);
    EXPECT_EQ(labelsOfBoxes(sh->After), c.afterLabels);
    EXPECT_EQ(labelsOfBoxes(sh->New), c.news);
    EXPECT_EQ(sh->Choices, c.choices);
    EXPECT_EQ(sh->Moves.size(), c.moves);
    // The maps must match entirely, so a stray key fails too. That shows that a new box adds no
    // entries: with an SD8 added behind an SD16, only 1–16 appear.
    EXPECT_EQ(sh->in, c.in);
  }
}

// Taking out A1 leaves SD16, SD8 and taking out A3 leaves SD8, SD16, so only A2 explains the new
// list. The first box keeps its place and makes no move.
TEST(BoxShift, TheMoveOfTheBoxBehind) {
  auto sh = planShift("A", {"SD8", "SD16", "SD8"}, {"SD8", "SD8"}, {}, {}, {});
  ASSERT_TRUE(sh.has_value());
  ASSERT_EQ(sh->Moves.size(), 1u);
  const BoxMove& mv = sh->Moves[0];
  EXPECT_EQ(mv.Was.Place, 3);
  EXPECT_EQ(mv.Now.Place, 2);
  EXPECT_EQ(mv.Was.First, 25);
  EXPECT_EQ(mv.Now.First, 9);
  EXPECT_EQ(mv.Now.Last, 16);
  // A bare place label is the new place's.
  EXPECT_EQ(mv.Was.Label, "A3");
  EXPECT_EQ(mv.Now.Label, "A2");
}

TEST(BoxShift, APickThatFitsNothingIsRefused) {
  // A1 is a real box, but without it the list would read SD16, SD8, which isn't what is there now.
  auto sh = planShift("A", {"SD8", "SD16", "SD8"}, {"SD8", "SD8"}, {}, {}, {"A1"});
  ASSERT_FALSE(sh.has_value());
  EXPECT_EQ(sh.error().Message(), "A1 isn't what the console sees gone from AES50 A");
  // With one SD8 left, the sets that fit are A1 with A2 and A2 with A3. A1 with A3 would leave the
  // SD16. The message names the pick in the order it was given.
  auto two = planShift("A", {"SD8", "SD16", "SD8"}, {"SD8"}, {}, {}, {"A3", "A1"});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().Message(), "A3 and A1 isn't what the console sees gone from AES50 A");
}

TEST(BoxShift, PlanNamesTravelAndPlaceLabelsDoNot) {
  const std::vector<band::StageBox> boxes = {
      {.Name = "Stage Right", .Port = "A", .Chain = 1, .Model = "SD8"},
      {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD16"},
      {.Name = "A7", .Port = "A", .Chain = 3, .Model = "SD8"},
  };
  // The third box is named A7 though it sits at place 3. Port plus digits counts as a place label
  // whatever the digits, so it becomes A2 when the box moves up, while Drums keeps its name.
  auto sh = planShift("A", {"SD8", "SD16", "SD8"}, {"SD16", "SD8"}, {}, boxes, {});
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(labelsOfBoxes(sh->Gone), Labels{"Stage Right"});
  EXPECT_EQ(labelsOfBoxes(sh->After), (Labels{"Drums", "A2"}));
  // Both remaining boxes move up one place. Was still holds the old label, as it is a copy of the
  // box from Before.
  ASSERT_EQ(sh->Moves.size(), 2u);
  EXPECT_EQ(sh->Moves[1].Was.Label, "A7");
}

TEST(BoxShift, PlannedBoxesTheConsoleDoesNotSeeAreLeftOut) {
  const std::vector<band::StageBox> boxes = {
      {.Name = "Drums", .Port = "A", .Chain = 1, .Model = "SD16"},
      {.Name = "Keys", .Port = "A", .Chain = 2, .Model = "SD8"},
  };
  EXPECT_EQ(labelsOfBoxes(shiftBoxes("A", {"SD16"}, {}, boxes)), Labels{"Drums"});
  // A port without a chain gives an empty list, not an error, even when devices are passed.
  EXPECT_TRUE(shiftBoxes("D", {"SD16"}, {}, boxes).empty());
}

TEST(BoxShift, OutputsFollowTheirBlocksOrTheChain) {
  // An S16 set to outputs 17–24 keeps them wherever it moves; a DL32 takes
  // what its new place gives it.
  const std::vector<band::StageBox> s16 = {{.Name = "Front", .Port = "A", .Chain = 1, .Model = "SD8"},
                                           {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "S16", .OutFirst = 17}};
  auto blocks = planShift("A", {"SD8", "S16"}, {"S16"}, {}, s16, {});
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->After.size(), 1u);
  EXPECT_EQ(blocks->After[0].OutFirst, 17);
  // at() throws on a missing key, so these checks also prove that the output has an entry, even
  // where the value is 0.
  EXPECT_EQ(blocks->out.at(17), 17);
  EXPECT_EQ(blocks->out.at(24), 24);
  EXPECT_EQ(blocks->out.at(1), 0);
  // The S16's Ultranet goes on: personal monitoring keeps 33–48.
  EXPECT_EQ(blocks->out.at(33), 33);
  EXPECT_EQ(blocks->out.at(48), 48);

  auto dl32 = planShift("A", {"SD8", "DL32"}, {"DL32"}, {}, {}, {});
  ASSERT_TRUE(dl32.has_value());
  // The DL32 held 9–24 behind the SD8 and gets 1–16 at place 1, so 9 goes to 9 - 9 + 1 = 1 and 24
  // to 16.
  EXPECT_EQ(dl32->out.at(9), 1);
  EXPECT_EQ(dl32->out.at(24), 16);
  EXPECT_EQ(dl32->out.at(1), 0);
  EXPECT_EQ(dl32->out.at(33), 33);

  // With the only Ultranet box gone (a model the box table lacks has
  // none), 33–48 map by the boxes' ranges or to 0.
  auto noUltranet = planShift("A", {"SD8", "XR16"}, {"XR16"}, {}, {}, {});
  ASSERT_TRUE(noUltranet.has_value());
  EXPECT_EQ(noUltranet->out.at(9), 1);
  // The entries for 33–48 exist because a box carried Ultranet before; no remaining range covers
  // them, so they read 0.
  EXPECT_EQ(noUltranet->out.at(33), 0);
  EXPECT_EQ(noUltranet->out.at(48), 0);
}

TEST(BoxShift, ADeviceListOfDozensOfBoxesIsAlignedNotSearched) {
  // Every set of 20 of 40 boxes is far past what may be tried; the
  // alignment keeps the first twenty and lets the rest go.
  const std::vector<string> before(40, "SD8"), after(20, "SD8");
  // The count goes 21, 231, 1771 and stops there, past the bound of 1000, so no sets are built and
  // no choices are offered.
  auto sh = planShift("A", before, after, {}, {}, {});
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->Choices.empty());
  EXPECT_EQ(sh->After.size(), 20u);
  ASSERT_EQ(sh->Gone.size(), 20u);
  EXPECT_EQ(sh->Gone.front().Label, "A21");
  // Just under the bound the sets are still offered.
  auto few = planShift("A", {"SD8", "SD8", "SD8", "SD8", "SD8"}, {"SD8", "SD8"}, {}, {}, {});
  ASSERT_TRUE(few.has_value());
  // 5 choose 3 is 10, and with identical models each set fits. The last one takes the three boxes
  // at the end of the chain.
  EXPECT_EQ(few->Choices.size(), 10u);
  EXPECT_EQ(few->Choices.back(), (Labels{"A3", "A4", "A5"}));
}

TEST(BoxShift, JSONKeepsNullAndEmptyApart) {
  // Starting from no boxes at all makes Before empty while New has one entry, so a single result
  // shows the null, empty-array and left-out forms side by side.
  auto sh = planShift("A", {}, {"XR16"}, {}, {}, {});
  ASSERT_TRUE(sh.has_value());
  nlohmann::ordered_json j;
  to_json(j, *sh);
  EXPECT_TRUE(j["before"].is_null());
  EXPECT_EQ(j["gone"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["moves"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["new"][0]["label"], "A1");
  EXPECT_FALSE(j.contains("choices"));
  EXPECT_FALSE(j["after"][0].contains("ultranet"));
}

TEST(BoxShift, SourcePathsInOrder) {
  const auto& paths = sourcePaths();
  // 40 channels and 8 auxes with two inputs each make 96, and 56 user signals bring it to 152. The
  // indexes below sit at the edges of these groups.
  ASSERT_EQ(paths.size(), 152u);
  EXPECT_EQ(paths[0].strip, "/ch/1");
  EXPECT_EQ(paths[0].grp, "/ch/1/in/conn/grp");
  EXPECT_EQ(paths[1].strip, "/ch/1:alt");
  EXPECT_EQ(paths[1].in, "/ch/1/in/conn/altin");
  EXPECT_EQ(paths[80].strip, "/aux/1");
  EXPECT_EQ(paths[96].strip, "/io/in/USR/1");
  EXPECT_EQ(paths[96].grp, "/io/in/USR/1/user/grp");
  EXPECT_EQ(paths[151].in, "/io/in/USR/56/user/in");
}

TEST(BoxShift, WholeNumbersOfConsoleValues) {
  // Covers both routes through intOf. Halves round away from zero, so 12.5 gives 13 and -2.5 gives
  // -3. "/huge" is a number too large for int64, "/long" is text made of digits that overflows
  // when parsed, and "/missing" isn't in the map.
  assistant::Values v{{"/n", 12.0},
                      {"/half", 12.5},
                      {"/neg", -2.5},
                      {"/text", " 7 "},
                      {"/word", "seven"},
                      {"/huge", 1e30},
                      {"/long", "99999999999999999999"}};
  struct Case {
    const char* path;
    std::optional<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{"/n", 12},
                                         {"/half", 13},
                                         {"/neg", -3},
                                         {"/text", 7},
                                         {"/word", std::nullopt},
                                         {"/huge", std::nullopt},
                                         {"/long", std::nullopt},
                                         {"/missing", std::nullopt}}) {
    EXPECT_EQ(intOf(v, c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace tovanel::stage::unplug
