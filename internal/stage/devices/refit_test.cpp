// The plan refitted to a changed chain, and sockets and outputs in words.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/stage/devices/devices.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The smallest band file these tests need: one musician, Dee, holds all the sources, so tests
// reach them through Musicians[0] and look a lost monitor up under "Dee".
band::File refitBand(std::vector<band::StageBox> boxes, std::vector<band::Source> sources = {}) {
  band::File f;
  f.Band = "Refit";
  f.StageBoxes = std::move(boxes);
  f.Musicians = {{.Name = "Dee", .Sources = std::move(sources)}};
  return f;
}

// Flattens each box to label, place and channel range, such as "A2@2:17-24", so one comparison
// covers the order, naming and numbering of a whole chain.
std::vector<std::string> refitLabels(const std::vector<unplug::ShiftBox>& boxes) {
  std::vector<std::string> out;
  for (const unplug::ShiftBox& b : boxes) out.push_back(fmt::format("{}@{}:{}-{}", b.Label, b.Place, b.First, b.Last));
  return out;
}

TEST(Refit, NoPlannedBoxChangesNothing) {
  const band::File f = refitBand({});
  const Refit r = refitPlan(&f, {}, "A", {"SD16"}, {});
  EXPECT_FALSE(r.changed);
  EXPECT_THAT(r.lines, IsEmpty());
  EXPECT_THAT(r.drops, IsEmpty());
  // Even an unchanged refit hands back a file; layoutFor relies on that when it dereferences
  // rf.file without a check.
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file->Band, "Refit");
}

TEST(Refit, Chains) {
  // An SD16 fills 16 channels and an SD8 fills 8, so this chain runs 1-16, 17-24 and 25-40.
  const std::vector<band::StageBox> three = {{.Port = "A", .Chain = 1, .Model = "SD16"},
                                             {.Port = "A", .Chain = 2, .Model = "SD8"},
                                             {.Port = "A", .Chain = 3, .Model = "SD16"}};
  // now is what the port reports, in chain order; gone names the planned boxes to take out. A
  // planned box in neither is parked: it stays in the plan behind the connected ones and still
  // uses up channels. With the middle SD8 missing, the last SD16 moves up to 17-32 and the SD8 is
  // parked on 33-40.
  struct Case {
    const char* what;
    std::vector<band::StageBox> boxes;
    std::vector<std::string> now, gone;
    bool changed;
    std::vector<std::string> after, parked, lines;
  } cases[] = {
      {"the planned chain again", three, {"SD16", "SD8", "SD16"}, {}, false,
       {"A1@1:1-16", "A2@2:17-24", "A3@3:25-40"}, {}, {}},
      {"the last box missing is parked where it was", three, {"SD16", "SD8"}, {}, false,
       {"A1@1:1-16", "A2@2:17-24", "A3@3:25-40"}, {"A3"}, {}},
      {"a box in the middle missing",
       three,
       {"SD16", "sd16"},
       {},
       true,
       {"A1@1:1-16", "A2@2:17-32", "A3@3:33-40"},
       {"A2"},
       {"A3 (SD16) becomes A2, channels 17\u201332.", "A2 (SD8) becomes A3, channels 33\u201340."}},
      {"a box the plan doesn't know",
       {{.Name = "Drums", .Port = "A", .Chain = 1, .Model = "SD8"}},
       {"DL16", "SD8"},
       {},
       true,
       {"Drums@2:17-24"},
       {},
       {"Drums (SD8) moves to channels 17\u201324."}},
      {"a box taken out",
       three,
       {"SD16", "SD16"},
       {"A2"},
       true,
       {"A1@1:1-16", "A2@2:17-32"},
       {},
       {"A3 (SD16) becomes A2, channels 17\u201332.", "A2 (SD8) comes out of the plan."}},
      {"labels not of the port's form stay",
       {{.Name = "Drums", .Port = "A", .Chain = 1, .Model = "SD8"},
        {.Name = "B2", .Port = "A", .Chain = 2, .Model = "SD8"},
        {.Name = "A4", .Port = "A", .Chain = 3, .Model = "SD8"}},
       {"SD8", "SD8"},
       {"Drums"},
       true,
       {"B2@1:1-8", "A2@2:9-16"},
       {},
       {"B2 (SD8) moves to channels 1\u20138.", "A4 (SD8) becomes A2, channels 9\u201316.",
        "Drums (SD8) comes out of the plan."}},
  };
  for (const Case& c : cases) {
    const band::File f = refitBand(c.boxes);
    const Refit r = refitPlan(&f, {}, "A", c.now, c.gone);
    EXPECT_EQ(r.changed, c.changed) << c.what;
    EXPECT_EQ(refitLabels(r.after), c.after) << c.what;
    EXPECT_EQ(r.parked, c.parked) << c.what;
    EXPECT_EQ(r.lines, c.lines) << c.what;
  }
}

TEST(Refit, SourcesMonitorsAndDrops) {
  // Each SD16 takes 16 input channels but 8 outputs: Drums holds inputs 17 to 32 and outputs 9 to
  // 16. Kick sits on its first input, Keys on sockets 5 and 6 of the third box, and Pad on another
  // port.
  band::File f = refitBand({{.Name = "Stage", .Port = "A", .Chain = 1, .Model = "SD16"},
                            {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD16"},
                            {.Name = "Keys", .Port = "A", .Chain = 3, .Model = "SD16"}},
                           {{.Name = "Kick", .Port = "A.17"},
                            {.Name = "Keys", .Port = "A.37-38"},
                            {.Name = "Vox", .Port = "A.1"},
                            {.Name = "Pad", .Port = "B.3"}});
  // Output 9 belongs to Drums though input 9 belongs to Stage, so this monitor is lost only if
  // outputs are counted apart from inputs.
  f.Musicians[0].Monitor = band::Monitor{.Type = "wedge", .Output = "A.9"};
  // The drops carry the old ranges: the refit has to leave out d2 and renumber d3 from 33-48 to
  // 17-32.
  const std::vector<floor::DropPoint> drops = {
      {.ID = "d1", .Label = "Stage", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16},
      {.ID = "d2", .Label = "Drums", .Port = "A", .Chain = 2, .Model = "SD16", .First = 17, .Last = 32},
      {.ID = "d3", .Label = "Keys", .Port = "A", .Chain = 3, .Model = "SD16", .First = 33, .Last = 48}};
  const Refit r = refitPlan(&f, drops, "A", {"SD16", "SD16"}, {"Drums"});
  // The map leads from an old input channel to its new one, and 0 marks a channel whose box is
  // gone. Keys slides up by the 16 channels of Drums, so 37 becomes 21.
  EXPECT_EQ(r.in.at(17), 0);
  EXPECT_EQ(r.in.at(37), 21);
  ASSERT_TRUE(r.file);
  const std::vector<band::Source>& src = r.file->Musicians[0].Sources;
  EXPECT_EQ(src[0].Port, "A.17") << "a lost source keeps its old text";
  EXPECT_EQ(src[1].Port, "A.21-22") << "two sockets move by 16";
  EXPECT_EQ(src[2].Port, "A.1");
  EXPECT_EQ(src[3].Port, "B.3");
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_EQ(r.lost[0].Name, "Kick");
  EXPECT_EQ(r.lost[0].Socket, "A.17");
  EXPECT_EQ(r.file->Musicians[0].Monitor->Output, "A.9") << "a lost monitor keeps its old text";
  EXPECT_EQ(r.lostMon.at("Dee"), "A.9") << "it was on the gone box's outputs 9 to 16";
  std::vector<std::string> names;
  // The chain position is written anew as well: Keys was third and must now be second, or the file
  // would disagree with the channels.
  for (const band::StageBox& b : r.file->StageBoxes) names.push_back(fmt::format("{}@{}", b.Name, b.Chain));
  EXPECT_THAT(names, ElementsAre("Stage@1", "Keys@2"));
  std::vector<std::string> dropLabels;
  for (const floor::DropPoint& d : r.drops) dropLabels.push_back(fmt::format("{}:{}-{}", d.Label, d.First, d.Last));
  EXPECT_THAT(dropLabels, ElementsAre("Stage:1-16", "Keys:17-32"));
  for (int64_t c = 33; c <= 48; ++c) EXPECT_EQ(r.out.at(c), c) << "an Ultranet box keeps outputs 33 to 48";
}

TEST(Refit, ParkedPastTheLastChannelLosesItsSources) {
  // A DL32 the plan doesn't know fills 32 channels in front of the boxes:
  // the parked box's second socket would land on channel 49.
  const band::File f = refitBand({{.Name = "Keys", .Port = "A", .Chain = 1, .Model = "SD16"},
                                  {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD16"}},
                                 {{.Name = "Kick", .Port = "A.18"}, {.Name = "Pad", .Port = "A.1"}});
  // The DL32 matches no planned box and takes 1 to 32. The reported SD16 goes to the first planned
  // one, Keys, now on 33 to 48, which leaves Drums without a match and without room. Pad stays on
  // the first socket of Keys, so it moves to 1 + 32 = 33.
  const Refit r = refitPlan(&f, {}, "A", {"DL32", "SD16"}, {});
  EXPECT_THAT(r.parked, ElementsAre("Drums"));
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file->Musicians[0].Sources[0].Port, "A.18") << "no socket past 48 is written";
  EXPECT_EQ(r.file->Musicians[0].Sources[1].Port, "A.33");
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_EQ(r.lost[0].Name, "Kick");
}

TEST(SocketWords, InputsAndOutputs) {
  // The box has inputs 17 to 24 but outputs 9 to 16, so one socket text can name it in one
  // direction and not in the other: A.19 is its input 19 - 17 + 1 = 3, while A.9 is its output 1.
  const std::vector<unplug::ShiftBox> boxes = {
      {.Port = "A", .Label = "Drums", .Model = "SD8", .Place = 1, .First = 17, .Last = 24, .OutFirst = 9, .OutLast = 16}};
  struct Case {
    std::string socket, input, output;
  } cases[] = {
      {"", "no socket", "no socket"},
      {"nonsense", "no socket", "no socket"},
      {"A.19", "Drums socket 3", "AES50 A output 19"},
      {"A.19-20", "Drums sockets 3 and 4", "AES50 A output 19"},
      {"A.9-10", "stage box A, inputs 9 and 10", "Drums outputs 1 and 2"},
      {"B.17", "stage box B, input 17", "AES50 B output 17"},
      {"LCL.3", "the WING, input 3", "the WING, output 3"},
      {"LCL.3-4", "the WING, inputs 3 and 4", "the WING, outputs 3 and 4"},
      {"AUX.2", "the WING, aux input 2", "the WING, aux output 2"},
      {"SC.4-5", "SC inputs 4 and 5", "StageConnect channel 4 and 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(physName(boxes, "WING", c.socket), c.input) << c.socket;
    EXPECT_EQ(physOut(boxes, "WING", c.socket), c.output) << c.socket;
  }
  EXPECT_EQ(physName({}, "WING", "A.19"), "stage box A, input 19");
  EXPECT_EQ(numsWords({1, 2, 3}), "1, 2 and 3");
  // The third argument counts sockets, and a count of 1 gives no range.
  EXPECT_EQ(portSpan("A", 5, 1), "A.5");
  EXPECT_EQ(portSpan("A", 5, 2), "A.5-6");
}

}  // namespace
}  // namespace tovanel::stage::devices

namespace tovanel::stage::devices {
namespace {

// Console values for the tests, built by chained calls. An output given to neither method is
// missing from the values, and freeOutput must not take it for free.
struct OutValues {
  assistant::Values v;
  OutValues& off(const std::string& g, int from, int to) {
    for (int k = from; k <= to; ++k) v.Set(fmt::format("/io/out/{}/{}/grp", g, k), std::string("OFF"));
    return *this;
  }
  OutValues& busy(const std::string& g, int k) {
    v.Set(fmt::format("/io/out/{}/{}/grp", g, k), std::string("BUS"));
    return *this;
  }
};

TEST(FreeOutput, WhereAMonitorGoes) {
  // A refit set up by hand: three boxes with 8 outputs each, of which Keys is parked. Keys keeps
  // its range 17 to 24, so free outputs there show whether a parked box is passed over.
  Refit rf;
  rf.after = {{.Port = "A", .Label = "Stage", .Place = 1, .OutFirst = 1, .OutLast = 8, .Drop = "d1"},
              {.Port = "A", .Label = "Drums", .Place = 2, .OutFirst = 9, .OutLast = 16, .Drop = "d2"},
              {.Port = "A", .Label = "Keys", .Place = 3, .OutFirst = 17, .OutLast = 24, .Drop = "d3"}};
  rf.parked = {"Keys"};
  floor::Floorplan fp;
  // A box finds its place through the drop's ID. The two drops sit in opposite corners, so a spot
  // at 0.8, 0.8 clearly favours Drums.
  fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1", .At = floor::Point{0.1, 0.1}}, {.ID = "d2", .At = floor::Point{0.9, 0.9}}};
  const Service svc;
  // n is how many outputs side by side the monitor needs, taken holds outputs already given away,
  // and spot is the place to measure from. In the pair case Stage is out, with 1 busy and 3, 5 and
  // 7 taken; on Drums 9 is busy and 10-11 would start on an even output, so the pair lands on
  // 11-12.
  struct Case {
    const char* what;
    OutValues values;
    int64_t n;
    std::set<std::string> taken;
    std::optional<floor::Point> spot;
    std::string want;
  } cases[] = {
      {"the first box in chain order", OutValues().off("A", 1, 24).off("LCL", 1, 8), 1, {}, std::nullopt, "A.1"},
      {"a busy, a taken and an unreported output are skipped",
       OutValues().busy("A", 1).off("A", 3, 24).off("LCL", 1, 8), 1, {"A.3"}, std::nullopt, "A.4"},
      {"pairs sit on the box's odd outputs",
       OutValues().busy("A", 1).off("A", 2, 8).busy("A", 9).off("A", 10, 16), 2, {"A.3", "A.5", "A.7"}, std::nullopt,
       "A.11-12"},
      {"a parked box gets nothing; then the console", OutValues().busy("A", 1).off("A", 17, 24).off("LCL", 1, 8), 1,
       {}, std::nullopt, "LCL.1"},
      {"the box nearest the spot", OutValues().off("A", 1, 16), 1, {}, floor::Point{0.8, 0.8}, "A.9"},
      {"nothing free", OutValues(), 1, {}, std::nullopt, ""},
      {"a width of 0 finds nothing", OutValues().off("A", 1, 24), 0, {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(freeOutput(svc, c.values.v, rf, &fp, "A", c.n, c.taken, c.spot), c.want) << c.what;
  }
  // Only a console with aux inputs (a WING, not the Rack) offers AUX, after LCL.
  const OutValues aux = OutValues().off("AUX", 1, 8).busy("LCL", 1).off("LCL", 2, 2);
  // This floorplan names no console model, so AUX isn't offered, and LCL has just output 2 free,
  // which makes no pair.
  EXPECT_EQ(freeOutput(svc, aux.v, rf, &fp, "A", 2, {}, std::nullopt), "");
  floor::Floorplan wing = fp;
  wing.Console = floor::ConsolePoint{.Model = "wing"};
  EXPECT_EQ(freeOutput(svc, aux.v, rf, &wing, "A", 2, {}, std::nullopt), "AUX.1-2");
  EXPECT_EQ(freeOutput(svc, aux.v, rf, &wing, "A", 1, {}, std::nullopt), "LCL.2");
}

TEST(MonRoute, WhatTheOutputCarries) {
  using Route = std::optional<std::pair<std::string, double>>;
  // Mix k covers the two inputs 2k - 1 and 2k, and j picks one of them: bus 3 gives 5 and 6,
  // matrix 2 with j = 1 gives 4. A path with a further part, with no number or of another kind has
  // no route.
  struct Case {
    std::string path;
    int j;
    Route want;
  } cases[] = {
      {"/bus/3", 0, std::pair{std::string("BUS"), 5.0}},  {"/bus/3", 1, std::pair{std::string("BUS"), 6.0}},
      {"main/1/", 0, std::pair{std::string("MAIN"), 1.0}}, {"/mtx/2", 1, std::pair{std::string("MTX"), 4.0}},
      {"/bus/3/send", 0, std::nullopt},                    {"/bus/x", 0, std::nullopt},
      {"/aux/3", 0, std::nullopt},                          {"", 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(monRoute(c.path, c.j), c.want) << c.path << " " << c.j;
}

}  // namespace
}  // namespace tovanel::stage::devices
