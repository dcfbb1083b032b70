/*
 * Checks the exact lines that Changes gives for two versions of a shared plan, and photoKey on its
 * own. Small builders make a floorplan or a stage plot in memory, the floor package writes it as
 * JSON, and Data wraps that into the document Changes reads, so the table rows go through parsing
 * as well as matching. A row holds the older version, the newer one and the lines wanted, their
 * order included. The row's name is printed when it fails. The tests share no state, so they can
 * run in any order.
 */
#include "internal/planshare/changes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/planshare/changes_internal.h"

namespace tovanel::planshare {
namespace {

using Lines = std::vector<std::string>;

// The ID stays empty, so two versions of a piece can be paired only by kind, label and place.
stage::floor::PlanItem Piece(std::string kind, std::string label, double x, double y, double angle = 0) {
  return stage::floor::PlanItem{.ID = "", .Kind = std::move(kind), .At = {x, y}, .Angle = angle, .Label = std::move(label)};
}

// Room, units and size are the same in each floor built here; a row that needs them different sets
// the field afterwards.
stage::floor::PlanFile Floor(std::vector<stage::floor::PlanItem> items) {
  return stage::floor::PlanFile{.Format = "tovanel-floorplan", .Version = 1, .Room = "Hall", .Units = "m", .Width = 2000,
                         .Height = 1250, .Items = std::move(items)};
}

// The arguments are spliced in as raw JSON, so they must be valid JSON already. With an empty
// second argument the "inputs" key is left out altogether: Data("{}") gives {"plan":{}}, and
// Data("{}", "[]") gives {"plan":{},"inputs":[]}.
std::string Data(const std::string& plan_json, const std::string& inputs = "") {
  std::string out = R"({"plan":)" + plan_json;
  if (!inputs.empty()) out += R"(,"inputs":)" + inputs;
  return out + "}";
}

std::string FloorData(const stage::floor::PlanFile& f) { return Data(stage::floor::PlanFileJSON(f)); }

TEST(Changes, Floorplans) {
  const auto wedge = Piece("wedge", "Wedge 1", 0.5, 0.5, 10);
  struct Case {
    std::string name;
    stage::floor::PlanFile older, newer;
    Lines want;
  };
  // The near rule is held from both sides: a shift of 0.004 with a turn of 0.4 is no move, while a
  // shift of 0.006 alone, or a turn of 1 alone, is one. A new label makes another piece, so the
  // same spot gives one line for what came and one for what went. Unlabelled pieces of one kind
  // are paired by place, which is why swapping two of them gives nothing.
  std::vector<Case> cases = {
      {"the same", Floor({wedge}), Floor({wedge}), {}},
      {"within the near rule", Floor({wedge}), Floor({Piece("wedge", "Wedge 1", 0.504, 0.5, 10.4)}), {}},
      {"moved a little more", Floor({wedge}), Floor({Piece("wedge", "Wedge 1", 0.506, 0.5, 10)}), {"Moved: Wedge 1"}},
      {"turned", Floor({wedge}), Floor({Piece("wedge", "Wedge 1", 0.5, 0.5, 11)}), {"Moved: Wedge 1"}},
      {"unlabelled ones swap places",
       Floor({Piece("main-pole", "", 0.1, 0.1), Piece("main-pole", "", 0.9, 0.9)}),
       Floor({Piece("main-pole", "", 0.9, 0.9), Piece("main-pole", "", 0.1, 0.1)}), {}},
      {"relabelled", Floor({wedge}), Floor({Piece("wedge", "Wedge A", 0.5, 0.5, 10)}),
       {"Added: Wedge A", "Taken off: Wedge 1"}},
      {"names from the kind", Floor({}), Floor({Piece("main-pole", "", 0.1, 0.1), Piece("", "", 0.2, 0.2)}),
       {"Added: Main pole, a piece of gear"}},
      {"more than four",
       Floor({}),
       Floor({Piece("x", "F", 0, 0), Piece("x", "B", 0, 0), Piece("x", "A", 0, 0), Piece("x", "E", 0, 0),
              Piece("x", "C", 0, 0), Piece("x", "D", 0, 0)}),
       {"Added: A, B, C, D and 2 more"}},
      {"byte order", Floor({}), Floor({Piece("x", "bass", 0, 0), Piece("x", "Vocal", 0, 0)}), {"Added: Vocal, bass"}},
  };
  {
    auto older = Floor({}), newer = Floor({});
    newer.Areas.push_back({.ID = "a1", .Kind = "wall", .Points = {{0, 0}, {1, 1}}});
    newer.Cables.push_back({.ID = "", .Key = "k", .Kind = "xlr"});
    // A room name that becomes empty gives no "Renamed" line; the row wants only the other two.
    newer.Room = "";
    cases.push_back({"walls, cables, and a room name gone", older, newer, {"Walls and areas changed", "Cables changed"}});
    auto renamed = Floor({});
    renamed.Room = "Big Hall";
    cases.push_back({"renamed", older, renamed, {"Renamed: Big Hall"}});
    auto photo = Floor({});
    photo.Photo = stage::floor::PlanPhoto{.Type = "image/jpeg", .Data = "\xFF\xD8\xFF one"};
    cases.push_back({"a new photo", older, photo, {"New photo"}});
    cases.push_back({"the photo taken away", photo, older, {"The photo was taken away"}});
    // Both photos are 7 bytes long and start with the same 3, so only the bytes after those tell
    // them apart. A comparison by length alone would fail this row.
    auto other = photo;
    other.Photo->Data = "\xFF\xD8\xFF two";
    cases.push_back({"another photo", photo, other, {"New photo"}});
  }
  for (const auto& c : cases) EXPECT_EQ(Changes("floorplan", FloorData(c.older), FloorData(c.newer)), c.want) << c.name;
}

stage::floor::StagePlotFile Plot(double w, double d) {
  return stage::floor::StagePlotFile{.Format = "tovanel-stageplot", .Version = 1, .Band = "Trio", .Stage = {.WidthM = w, .DepthM = d}};
}

band::Position At(double x, double y, double f = 0) { return band::Position{.XM = x, .YM = y, .Facing = f}; }

TEST(Changes, StagePlots) {
  struct Case {
    std::string name;
    stage::floor::StagePlotFile older, newer;
    Lines want;
  };
  std::vector<Case> cases;
  {
    // Each axis moves by 0.04 m and the facing by 0.9, all of it small enough to count as standing
    // still.
    auto a = Plot(8, 6), b = Plot(8, 6);
    a.Gear = {{.Name = "Wedge", .Position = At(1, 1, 0)}};
    b.Gear = {{.Name = "Wedge", .Position = At(1.04, 1.04, 0.9)}};
    cases.push_back({"moved by 4 cm and less than 1°", a, b, {}});
    cases.push_back({"the same", a, a, {}});
    auto grown = Plot(10, 6);
    cases.push_back({"the stage grew", Plot(8, 6), grown, {"Stage size: 10 × 6 m"}});
    cases.push_back({"shortest numbers", Plot(10, 6), Plot(8, 6.5), {"Stage size: 8 × 6.5 m"}});
  }
  {
    // Stage plot gear is paired by name in list order, not by nearest place as unlabelled
    // floorplan pieces are. Each Wedge is therefore compared with one 2 m away, and the name comes
    // twice.
    auto a = Plot(8, 6), b = Plot(8, 6);
    a.Gear = {{.Name = "Wedge", .Position = At(1, 1)}, {.Name = "Wedge", .Position = At(3, 1)}};
    b.Gear = {{.Name = "Wedge", .Position = At(3, 1)}, {.Name = "Wedge", .Position = At(1, 1)}};
    cases.push_back({"same-named gear swaps: matched in order", a, b, {"Moved: Wedge, Wedge"}});
  }
  {
    // People and gear share their lines and are sorted together: Ana moves 1 m and Riser 0.5 m,
    // giving "Moved: Ana, Riser". The second Amp and both Cy have no partner in the older version,
    // and a repeated name is listed once for each.
    auto a = Plot(8, 6), b = Plot(8, 6);
    a.People = {{.Name = "Ana", .Position = At(1, 1)}, {.Name = "Ben", .Position = At(2, 2)}};
    b.People = {{.Name = "Ana", .Position = At(1, 2)}, {.Name = "Cy", .Position = At(0, 0)}, {.Name = "Cy", .Position = At(0, 0)}};
    a.Gear = {{.Name = "Riser", .Position = At(0, 3)}, {.Name = "Amp", .Position = At(0, 4)}};
    b.Gear = {{.Name = "Riser", .Position = At(0, 3.5)}, {.Name = "Amp", .Position = At(0, 4)}, {.Name = "Amp", .Position = At(1, 4)}};
    cases.push_back({"people and gear",
                     a,
                     b,
                     {"Moved: Ana, Riser", "Added: Amp, Cy, Cy", "Taken off: Ben"}});
  }
  {
    // The first Cy pairs with the only older one and hasn't moved, so just the second counts as
    // added.
    auto a = Plot(8, 6), b = Plot(8, 6);
    b.People = {{.Name = "Cy", .Position = At(0, 0)}, {.Name = "Cy", .Position = At(1, 0)}};
    a.People = {{.Name = "Cy", .Position = At(0, 0)}};
    cases.push_back({"two of one name where there was one", a, b, {"Added: Cy"}});
    // Playback that appears, goes away or shifts by 0.2 m gives the same line in all three rows.
    auto c = Plot(8, 6);
    c.Playback = At(3, 4);
    cases.push_back({"playback added", Plot(8, 6), c, {"Playback moved"}});
    cases.push_back({"playback removed", c, Plot(8, 6), {"Playback moved"}});
    auto d = c;
    d.Playback->YM = 4.2;
    cases.push_back({"playback moved", c, d, {"Playback moved"}});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Changes("stageplot", Data(stage::floor::StagePlotJSON(c.older)), Data(stage::floor::StagePlotJSON(c.newer))), c.want)
        << c.name;
  }
}

TEST(Changes, Inputs) {
  // The plot is the same on both sides, so the lines below can come only from the inputs. They are
  // compared by name: channel 1 going from Kick to Kick In is one new input and one taken off, not
  // a rename.
  const std::string plot = stage::floor::StagePlotJSON(Plot(8, 6));
  EXPECT_EQ(Changes("stageplot", Data(plot, R"([{"ch":"1","name":"Kick"},{"ch":"2","name":"Snare"}])"),
                    Data(plot, R"([{"ch":"1","name":"Kick In"},{"ch":"2","name":"Snare"}])")),
            (Lines{"New inputs: Kick In", "Inputs taken off: Kick"}));
  EXPECT_EQ(Changes("stageplot", Data(plot), Data(plot, R"([{"ch":"3"}])")), (Lines{"New inputs: "}))
      << "an empty name is a name like any other";
  const std::string floor = stage::floor::PlanFileJSON(Floor({}));
  EXPECT_EQ(Changes("floorplan", Data(floor, R"([{"name":"Kick"}])"), Data(floor, R"([{"name":"Snare"}])")), Lines{})
      << "a floorplan compares no inputs";
}

TEST(Changes, WhatDoesNotReadSaysNothing) {
  // Both documents read as floorplans and differ by one piece, so an empty result below can't come
  // from two equal plans.
  const std::string good = FloorData(Floor({Piece("wedge", "W", 0, 0)}));
  const std::string other = FloorData(Floor({}));
  for (std::string bad : {"", "[]", "{\"plan\": 3}", "{\"plan\": {\"format\": \"tovanel-floorplan\"}}", "not json",
                          "{\"plan\": {}, \"inputs\": 5}"}) {
    EXPECT_EQ(Changes("floorplan", bad, good), Lines{}) << bad;
    EXPECT_EQ(Changes("stageplot", bad, good), Lines{}) << bad;
  }
  // An unknown kind gives nothing even though both sides would read as floorplans.
  EXPECT_EQ(Changes("layout", other, good), Lines{});
  EXPECT_EQ(Changes("stageplot", other, good), Lines{}) << "a floorplan doesn't read as a stage plot";
}

TEST(Changes, PhotoKeys) {
  EXPECT_EQ(photoKey(std::nullopt), "");
  EXPECT_EQ(photoKey(stage::floor::PlanPhoto{.Type = "image/jpeg", .Data = "\x01\xAB"}), "2:01ab");
  std::string hex;
  // The byte 'a' is 61 in hexadecimal, so the 64 bytes that count give 128 digits, while the
  // length in front is still the full 100.
  for (int i = 0; i < 64; ++i) hex += "61";
  EXPECT_EQ(photoKey(stage::floor::PlanPhoto{.Type = "image/jpeg", .Data = std::string(100, 'a')}), "100:" + hex)
      << "only the first 64 bytes";
}

}  // namespace
}  // namespace tovanel::planshare
