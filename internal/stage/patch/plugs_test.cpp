/*
 * Pins the words of the plug table: first the two word helpers, then lookups in a table built by
 * hand, then the two ways to name a socket from a floorplan. Expected values are whole texts or
 * whole PlugAt values, so a changed separator, space or default field fails here. The floorplan
 * tests share the drops of PlugsPlan; floorPlug also takes a Service, since the console's name
 * depends on which model the service and the floorplan give.
 */
#include "internal/stage/patch/plugs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {
namespace {

TEST(Plugs, WordHelpers) {
  EXPECT_EQ(plugBoxWords("A1", ""), "A1");
  // The place is trimmed before it is tested for empty, so blanks alone leave no empty brackets.
  EXPECT_EQ(plugBoxWords("A1", "  "), "A1");
  EXPECT_EQ(plugBoxWords("A1", " stage left "), "A1 (stage left)");
  EXPECT_EQ(plugSocketWords(5, 1), "socket 5");
  EXPECT_EQ(plugSocketWords(5, 0), "socket 5");
  EXPECT_EQ(plugSocketWords(5, 2), "sockets 5 and 6");
  // The second number is the last socket covered, 3 + 4 - 1 = 6; those between aren't named.
  EXPECT_EQ(plugSocketWords(3, 4), "sockets 3 and 6");
}

TEST(Plugs, At) {
  // In chain order: A1 connected, B1 missing, A2 connected, and a missing
  // box over A1's channels that A1 answers for.
  const PlugNames t = plugNamesOf(
      {
          {.label = "A1", .where = "stage left", .model = "SD16", .port = "A", .first = 1, .last = 16},
          {.label = "Ghost", .model = "SD16", .port = "A", .first = 1, .last = 16, .off = true},
          {.label = "A2", .model = "SD8", .port = "A", .first = 17, .last = 24},
          {.label = "B1", .model = "S16", .port = "B", .first = 1, .last = 16, .off = true},
      },
      "WING Rack");
  // Given A1, Ghost, A2, B1, the table holds A1, A2, Ghost, B1. A.5 fits both A1 and Ghost, and
  // the first fit wins, so the order decides the answer.
  ASSERT_EQ(t.boxes.size(), 4u);
  EXPECT_EQ(t.boxes[2].label, "Ghost");
  EXPECT_EQ(t.boxes[3].label, "B1");

  struct Case {
    std::string socket;
    PlugAt want;
  };
  // Socket counts from the box's own first channel: A.17 on the box carrying 17 to 24 is 17 - 17 +
  // 1 = 1. Where no box fits, or the pair runs backwards as in A.6-5, only Words is set.
  const std::vector<Case> cases = {
      {"A.5", {.Words = "A1 (stage left) · socket 5", .Box = "A1", .Model = "SD16", .Socket = 5, .Sockets = 1}},
      {"A.5-6",
       {.Words = "A1 (stage left) · sockets 5 and 6", .Box = "A1", .Model = "SD16", .Socket = 5, .Sockets = 2}},
      {"A.3-6",
       {.Words = "A1 (stage left) · sockets 3 and 6", .Box = "A1", .Model = "SD16", .Socket = 3, .Sockets = 4}},
      {"A.17", {.Words = "A2 · socket 1", .Box = "A2", .Model = "SD8", .Socket = 1, .Sockets = 1}},
      {"B.2",
       {.Words = "B1 · socket 2 · not connected", .Box = "B1", .Model = "S16", .Socket = 2, .Sockets = 1,
        .Off = true}},
      {"C.40", {.Words = "AES50 C channel 40 (no stage box carries it yet)"}},
      {"C.40-41", {.Words = "AES50 C channels 40 and 41 (no stage box carries them yet)"}},
      {"A.30", {.Words = "AES50 A channel 30 (no stage box carries it yet)"}},
      {"LCL.7", {.Words = "WING Rack · input 7", .Box = "console", .Model = "WING Rack", .Socket = 7, .Sockets = 1}},
      {"AUX.1-2",
       {.Words = "WING Rack · aux ins 1 and 2", .Box = "console", .Model = "WING Rack", .Socket = 1, .Sockets = 2,
        .Aux = true}},
      {"USB.3", {.Words = "USB audio channel 3"}},
      {"SC.1-2", {.Words = "SC inputs 1 and 2"}},
      {"A.6-5", {.Words = "stage box A, inputs 6 and 5"}},
      {"not a socket", {.Words = "not a socket"}},
  };
  for (const Case& c : cases) EXPECT_EQ(t.At(c.socket), c.want) << c.socket;

  // Only words is written at its zero value too, so aux, out and switch are missing here.
  base::Json j = t.At("B.2");
  EXPECT_EQ(j.dump(), R"({"words":"B1 · socket 2 · not connected","box":"B1","model":"S16","socket":2,)"
                      R"("sockets":1,"off":true})");
  j = t.At("USB.3");
  EXPECT_EQ(j.dump(), R"({"words":"USB audio channel 3"})");
  EXPECT_EQ(plugNamesOf({}, "").consoleName, "WING");
}

// Two drops on port A, stored against their chain order. Their channels don't overlap, so each
// lookup below has one possible box.
floor::Floorplan PlugsPlan() {
  floor::Floorplan fp;
  fp.Drops = std::vector<floor::DropPoint>{
      {.ID = "b", .Label = "Drums", .Port = "A", .Chain = 2, .Model = "SD8", .First = 17, .Last = 24},
      {.ID = "a", .Label = "Front", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16,
       .Where = "downstage"},
  };
  return fp;
}

TEST(Plugs, Physical) {
  EXPECT_EQ(physical(nullptr, "LCL.3"), "WING · input 3");
  EXPECT_EQ(physical(nullptr, "A.3"), "AES50 A channel 3 (no stage box carries it yet)");
  EXPECT_EQ(physical(nullptr, "x"), "x");

  floor::Floorplan fp = PlugsPlan();
  EXPECT_EQ(physical(&fp, "A.18"), "Drums · socket 2");
  EXPECT_EQ(physical(&fp, "A.1-2"), "Front (downstage) · sockets 1 and 2");
  EXPECT_EQ(physical(&fp, "AUX.2"), "WING · aux in 2");
  fp.Wing = {{.ID = "wing", .Label = "WING Compact", .Port = "LCL", .First = 1, .Last = 24}};
  EXPECT_EQ(physical(&fp, "LCL.3-4"), "WING Compact · inputs 3 and 4");
  // An empty label counts as no name, even with the drop still there.
  fp.Wing[0].Label = "";
  EXPECT_EQ(physical(&fp, "LCL.3"), "WING · input 3");
}

TEST(Plugs, FloorPlug) {
  Service svc;
  floor::Floorplan fp = PlugsPlan();
  // The console model that counts: the floorplan's console, else a rack.
  EXPECT_EQ(floorPlug(svc, nullptr, "LCL.3"), "WING Rack · input 3");
  fp.Console = floor::ConsolePoint{.Model = "wing"};
  EXPECT_EQ(floorPlug(svc, &fp, "AUX.1"), "WING · aux in 1");
  EXPECT_EQ(floorPlug(svc, &fp, "A.20"), "Drums · socket 4");
  EXPECT_EQ(floorPlug(svc, nullptr, "A.20"), "AES50 A channel 20 (no stage box carries it yet)");
  // The service's console wins over the floorplan's, which still says wing; the name comes from
  // the pair's second text.
  svc.Console = [] { return std::make_pair(std::string("FOH"), std::string("wing-compact")); };
  EXPECT_EQ(floorPlug(svc, &fp, "LCL.9"), "WING Compact · input 9");
}

}  // namespace
}  // namespace tovanel::stage::patch
