/*
 * Checks the cable list from its geometry up to the finished pages. The first tests call the
 * route, stock length and wording helpers with plain numbers. The next build a floorplan in
 * memory, pass it with drops and an ask to cableList, and look runs up by key or by place in the
 * list. The sheet tests turn hand-made lists into printable rows, and the last group writes a band
 * file and a venues file and goes through the service's views. The in-memory plans share one scale
 * of 0.1 m a pixel, so expected metres can be worked out from the plan fractions.
 */
#include "internal/stage/views/cables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/band/cards.h"
#include "internal/band/wiring.h"
#include "internal/base/files.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/views/wiring.h"

namespace tovanel::stage::views {
namespace {

using std::string;
using J = nlohmann::ordered_json;

// ---- Routes, stock lengths and words ----

TEST(CableGeometry, Routes) {
  // Square routing goes across first: 0.4 x 2000 = 800 px, then 0.2 x 1250 = 250 px down, which
  // makes the 1050 px below. Width and height scale differently, so lengths have to be taken in
  // pixels and not in fractions.
  const std::vector<floor::Point> square = Route({0.1, 0.1}, {0.5, 0.3}, {}, false, 2000, 1250);
  EXPECT_EQ(square, (std::vector<floor::Point>{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.3}}));
  EXPECT_NEAR(pathLength(square, 2000, 1250), 1050, 1e-9);
  // The diagonal covers the shorter side first: 250 px both ways takes x to 0.1 + 250/2000 = 0.225
  // and y to its end at 0.3. What remains is 550 px straight across, so the length is 250 x √2 +
  // 550 = 903.55 px.
  const std::vector<floor::Point> diag = Route({0.1, 0.1}, {0.5, 0.3}, {}, true, 2000, 1250);
  ASSERT_EQ(diag.size(), 3u);
  EXPECT_NEAR(diag[1].X, 0.225, 1e-12);
  EXPECT_NEAR(diag[1].Y, 0.3, 1e-12);
  EXPECT_NEAR(pathLength(diag, 2000, 1250), 903.55, 0.01);
  // 0.0002 x 1250 is a quarter of a pixel, so no corner is put in and the path is just its two
  // ends.
  EXPECT_EQ(Route({0.1, 0.1}, {0.5, 0.1002}, {}, false, 2000, 1250).size(), 2u) << "under half a pixel off is straight";
  // The bend lies straight across from the start and needs no corner before it. The leg from the
  // bend to the end turns once, which gives start, bend, corner and end. The bend stays a point of
  // its own although it is in line with its neighbours.
  EXPECT_EQ(Route({0.1, 0.1}, {0.5, 0.5}, {{0.3, 0.1}}, false, 2000, 1250).size(), 4u) << "through the bend";
}

// A length equal to a stock size still fits. When nothing in stock is long enough, the longest
// cable comes back with false, so a caller must look at the flag and not just the label. The feet
// cases still take and return metres: 30 m is about 98.4 ft and fits 100 ft (30.48 m), 31 m is
// about 101.7 ft and doesn't.
TEST(CableGeometry, StockLengths) {
  struct Case {
    const char* kind;
    const char* units;
    double meters;
    string label;
    double stock;
    bool fits;
  } cases[] = {
      {"xlr", "m", 7.5, "7.5 m", 7.5, true},        {"xlr", "m", 51, "50 m", 50, false},
      {"cat", "m", 100, "100 m", 100, true},        {"cat", "m", 100.2, "100 m", 100, false},
      {"cat", "ft", 30, "100 ft", 30.48, true},     {"xlr", "ft", 31, "100 ft", 30.48, false},
      {"ultranet", "m", 14, "15 m", 15, true},      {"power", "m", 2, "3 m", 3, true},
  };
  for (const Case& c : cases) {
    auto [label, stock, fits] = StockLength(c.kind, c.units, c.meters);
    EXPECT_EQ(label, c.label) << c.kind << " " << c.meters;
    EXPECT_NEAR(stock, c.stock, 1e-9) << c.kind << " " << c.meters;
    EXPECT_EQ(fits, c.fits) << c.kind << " " << c.meters;
  }
}

TEST(CableGeometry, Words) {
  struct Case {
    const char* units;
    double meters;
    string want;
  } cases[] = {{"m", 7.456, "7.46 m"}, {"m", 12.34, "12.3 m"}, {"m", 2, "2 m"},    {"ft", 2.2, "7' 3\""},
               {"ft", 0.2, "8\""},     {"ft", 7.62, "25'"},     {"ft", 3.048, "10'"}, {"ft", 12.34, "40'"},
               {"ft", 1, "3' 3\""},    {"ft", 1.5, "4' 11\""}};
  for (const Case& c : cases) EXPECT_EQ(lenWords(c.units, c.meters), c.want) << c.meters;
  EXPECT_EQ(stockOrder("7.5 m"), 7.5);
  EXPECT_EQ(stockOrder("25 ft"), 25);
  // A dash stands in for a missing stock label on the sheets, so a label without a number must
  // give 0 and not fail.
  EXPECT_EQ(stockOrder("–"), 0);
  EXPECT_EQ(jsNum(0.1 + 0.2), "0.30000000000000004");
  // JavaScript itself would print 1e+21 here; this function writes the digits out.
  EXPECT_EQ(jsNum(1e21), "1000000000000000000000");
  EXPECT_EQ(cableInputWords("Singer", "Singer.Vox"), PlainSourceName("Vox"));
  // Taking off the player's prefix would leave nothing to show, so the name is kept whole.
  EXPECT_EQ(cableInputWords("Singer", "Singer."), PlainSourceName("Singer."));
  EXPECT_EQ(itemName({.Kind = "power-distro"}, nullptr, "WING"), "power distro");
  // The Console flag outranks the kind: the item takes the console name passed in, whatever its
  // Kind says.
  EXPECT_EQ(itemName({.Kind = "x", .Console = true}, nullptr, "WING Rack"), "WING Rack");
  const std::vector<floor::DropPoint> drops{{.ID = "d1", .Label = "Left"}};
  // An item tied to a drop through Box borrows that drop's label, but a label of its own wins, as
  // the next check shows.
  EXPECT_EQ(itemName({.Kind = "sd16", .Box = "d1"}, &drops, "WING"), "Left");
  EXPECT_EQ(itemName({.Kind = "sd16", .Label = "Mine", .Box = "d1"}, &drops, "WING"), "Mine");
}

// Sizes sort by their number: as text, "10 m" would come before "3 m". A run adds its Count and
// not 1, so the single 10 m run gives 2, and the last run, which has no stock cable, is left out.
TEST(CableGeometry, TotalsSortByTypeThenLength) {
  std::vector<CableRun> runs;
  for (int i = 0; i < 4; ++i) runs.push_back({.Type = "XLR", .Stock = "3 m"});
  runs.push_back({.Type = "XLR", .Stock = "10 m", .Count = 2});
  runs.push_back({.Type = "AES50 Cat 5e", .Stock = "50 m"});
  runs.push_back({.Type = "XLR"});
  EXPECT_EQ(cableTotals(runs), (std::vector<CableTotal>{{"AES50 Cat 5e", "50 m", 1}, {"XLR", "3 m", 4},
                                                         {"XLR", "10 m", 2}}));
}

// ---- The list ----

// A 2000 x 1250 plan at 0.1 m a pixel: x 0.01 is 2 m, y 0.01 is 1.25 m.
floor::Floorplan CablesPlan() {
  floor::Floorplan fp;
  fp.Width = 2000;
  fp.Height = 1250;
  fp.Scale = floor::FloorScale{.A = {0, 0.5}, .B = {1, 0.5}, .Meters = 200};
  fp.Units = "m";
  fp.Drops.emplace();
  return fp;
}

// A stage box with sockets 1 to 8. Passing nullopt for at makes a box that is known but not placed
// on the plan, which the tests use to show that no cable is drawn to it.
floor::DropPoint Drop(string id, string port, int64_t chain, std::optional<floor::Point> at) {
  return {.ID = id, .Label = "Box " + id, .Port = port, .Chain = chain, .Model = "SD8", .First = 1, .Last = 8,
          .At = at};
}

// Returns a pointer into l.Runs, or null when no run has the key. The list must be a named
// variable that outlives the pointer and isn't changed meanwhile; a list returned straight from
// cableList would be gone by the next statement.
const CableRun* FindRun(const CableList& l, std::string_view key) {
  for (const CableRun& r : l.Runs) {
    if (r.Key == key) return &r;
  }
  return nullptr;
}

// The first box on a port is fed from the console and each later one from the box before it in the
// chain. A link needs both ends placed, so a gap in the chain or a missing point drops the run
// without an error.
TEST(CableList, AES50AlongTheChain) {
  floor::Floorplan fp = CablesPlan();
  fp.Console = floor::ConsolePoint{.Model = "wing", .At = floor::Point{0.1, 0.1}};
  const std::vector<floor::DropPoint> drops{Drop("d1", "A", 1, floor::Point{0.5, 0.1}), Drop("d2", "A", 2, floor::Point{0.5, 0.3}),
                                     Drop("d3", "B", 2, floor::Point{0.9, 0.9}), Drop("d4", "C", 1, std::nullopt)};
  CableList l = cableList(fp, drops, {});
  ASSERT_EQ(l.Runs.size(), 2u) << "no upstream box for d3, no point for d4";
  const CableRun& first = l.Runs[0];
  EXPECT_EQ(first.Key, "aes50:d1");
  EXPECT_EQ(first.From, "WING · AES50 A");
  EXPECT_EQ(first.To, "Box d1 · AES50 A (top socket)");
  EXPECT_EQ(first.Kind, "cat");
  EXPECT_EQ(first.Type, "AES50 Cat 5e");
  // 0.4 of the width is 800 px, or 80 m. The default slack adds 1 m at each end for the 82 m
  // below, and nothing for a stand.
  EXPECT_EQ(first.Routed, 80);
  EXPECT_EQ(first.Length, 82);
  EXPECT_EQ(first.Stock, "100 m");
  EXPECT_EQ(first.Words, "≈80 m routed · use a 100 m AES50 Cat 5e");
  EXPECT_TRUE(first.Room);
  EXPECT_EQ(l.Runs[1].From, "Box d1 · AES50 B (2nd socket)");
  // 0.2 of the height is 250 px, or 25 m; with 2 m of slack that is 27 m, hence the 30 m cable in
  // the totals.
  EXPECT_EQ(l.Runs[1].Routed, 25);
  EXPECT_TRUE(l.Runs[1].Room);
  EXPECT_TRUE(l.Scaled);
  EXPECT_EQ(l.Units, "m");
  EXPECT_EQ(l.Totals, (std::vector<CableTotal>{{"AES50 Cat 5e", "30 m", 1}, {"AES50 Cat 5e", "100 m", 1}}));

  // A link belongs to the band when either of its boxes is brought, and to the room otherwise.
  // Here the second link changes hands while the link from the console to the venue's box stays
  // the room's.
  fp.Brought = {"d2"};
  l = cableList(fp, drops, {});
  EXPECT_TRUE(l.Runs[1].Band && !l.Runs[1].Room) << "the band brings box 2";
  EXPECT_TRUE(l.Runs[0].Room);
  fp.Brought = {"d1"};
  l = cableList(fp, drops, {});
  EXPECT_TRUE(l.Runs[0].Band && l.Runs[1].Band) << "box 1 is the band's: so is the cable on from it";

  // Without a console point the link to box 1 goes, but the one from box 1 to box 2 stays, since
  // both of its ends are still placed.
  fp.Console.reset();
  EXPECT_EQ(cableList(fp, drops, {.Console = "WING Rack"}).Runs.size(), 1u) << "no console point: no first run";
  const std::vector<floor::DropPoint> loose{Drop("d1", "A", 1, std::nullopt), Drop("d2", "A", 2, floor::Point{0.5, 0.3})};
  fp.Console = floor::ConsolePoint{.At = floor::Point{0.1, 0.1}};
  EXPECT_TRUE(cableList(fp, loose, {}).Runs.empty()) << "box 1 not placed: no run to box 2";
}

TEST(CableList, LongAES50Warns) {
  floor::Floorplan fp = CablesPlan();
  fp.Console = floor::ConsolePoint{.At = floor::Point{0, 0.5}};
  // 0.475 of the width is 95 m, so 97 m with slack and still within the limit.
  CableList l = cableList(fp, {Drop("d1", "A", 1, floor::Point{0.475, 0.5})}, {});
  EXPECT_EQ(l.Runs[0].Length, 97);
  EXPECT_EQ(l.Runs[0].Warn, "");
  // 99 m on the route would fit a 100 m cable, but the 2 m of slack take it to 101. The warning
  // therefore goes by the length with slack, while the words quote the routed metres.
  l = cableList(fp, {Drop("d1", "A", 1, floor::Point{0.495, 0.5})}, {});
  EXPECT_EQ(l.Runs[0].Length, 101);
  EXPECT_EQ(l.Runs[0].Stock, "100 m");
  EXPECT_EQ(l.Runs[0].Words, "≈99 m routed · longer than a 100 m AES50 Cat 5e");
  EXPECT_EQ(l.Runs[0].Warn,
            "About 101 m with slack: AES50 runs 100 m at most. Move the box closer, or chain it from another box.");
}

// Covers how a personal mixer finds its stage box and how cables drawn by hand join the derived
// ones. A mixer that a drawn Ultranet cable already reaches gets no derived run, or it would be
// cabled twice.
TEST(CableList, UltranetAndDrawnCables) {
  floor::Floorplan fp = CablesPlan();
  fp.Items = {{.ID = "p1", .Kind = "p16-d", .At = {0.5, 0.5}},
              {.ID = "p2", .Kind = "p16-d", .At = {0.9, 0.9}, .Label = "Drums mixer"},
              {.ID = "sp", .Kind = "main-flown", .At = {0.2, 0.2}},
              {.ID = "amp", .Kind = "amp", .At = {0.3, 0.2}}};
  fp.Cables = {{.ID = "c1", .Kind = "ultranet", .From = "amp", .To = "p2"},
               {.ID = "c2", .Kind = "speaker", .From = "amp", .To = "sp"},
               {.ID = "c3", .Kind = "xlr", .From = "amp", .To = "gone"}};
  fp.Brought = {"band"};
  // Both boxes are third on their port with no second box before them, so no AES50 run gets into
  // the list. From p1 the venue's box is 0.015 of the width away (3 m) and the band's 0.005 (1 m).
  const std::vector<floor::DropPoint> drops{Drop("venue", "A", 3, floor::Point{0.515, 0.5}), Drop("band", "B", 3, floor::Point{0.505, 0.5})};
  CableList l = cableList(fp, drops, {});
  ASSERT_EQ(l.Runs.size(), 3u) << "p2 is joined by a drawn Ultranet cable, c3's end has gone";
  EXPECT_EQ(l.Runs[0].Key, "ultranet:p1");
  EXPECT_EQ(l.Runs[0].From, "Box venue · Ultranet") << "a venue box beats a nearer band box";
  EXPECT_EQ(l.Runs[0].To, "p16 d");
  EXPECT_TRUE(l.Runs[0].Room);
  EXPECT_EQ(l.Runs[1].ID, "c1");
  EXPECT_EQ(l.Runs[1].To, "Drums mixer");
  EXPECT_EQ(l.Runs[1].Type, "Ultranet Cat 5e");
  EXPECT_EQ(l.Runs[2].ID, "c2");
  // A drawn cable is known by its ID and has no key; derived runs are the ones that carry a key.
  EXPECT_EQ(l.Runs[2].Key, "");
  EXPECT_EQ(l.Runs[2].Routed, 20);
  // 20 m on the route, 1 m at each end and 1.5 m for the stand.
  EXPECT_EQ(l.Runs[2].Length, 23.5) << "a flown speaker gets the stand slack";
  EXPECT_EQ(l.Runs[2].Type, "speaker cable");

  fp.Brought = {"band", "venue"};
  EXPECT_EQ(cableList(fp, drops, {}).Runs[0].From, "Box band · Ultranet") << "both the band's: the nearer";
  EXPECT_TRUE(cableList(fp, drops, {}).Runs[0].Band);
}

// Gives one input for each way a source can be cabled: to a box, as a stereo pair, by radio, to
// the console, or not at all. Those that yield no run are checked as closely as those that do.
TEST(CableList, InputsAndReceivers) {
  floor::Floorplan fp = CablesPlan();
  fp.Console = floor::ConsolePoint{.At = floor::Point{0.5, 0.9}};
  // This entry has a key and no ends, so it isn't a cable of its own. It lends its bends to the
  // derived run with the same key, which is how a re-route outlives the list being worked out
  // afresh.
  fp.Cables = {{.ID = "c1", .Key = "input:Trio/Ana/Keys", .Bends = {{0.5, 0.6}}}};
  CableAsk ask{.Console = "WING Rack", .Band = "Trio"};
  ask.Players = {
      {.Name = "Ana",
       .Role = "keys",
       .Color = "red",
       .At = floor::Point{0.5, 0.5},
       .Inputs = {{.Name = "Vox", .Kind = "vocal-mic", .Cabled = "drop", .Drop = "d1", .Socket = 1},
                  {.Name = "Keys", .Kind = "keyboard", .Stereo = true, .Cabled = "drop", .Drop = "d1", .Socket = 5},
                  {.Name = "Radio", .Kind = "vocal-mic", .Cabled = "drop", .Drop = "d1", .Socket = 2, .Wireless = true},
                  {.Name = "Desk", .Kind = "vocal-mic", .Cabled = "drop", .Drop = "d1", .Socket = 3,
                   .Wireless = true, .Installed = true},
                  {.Name = "Pad", .Kind = "keyboard", .Cabled = "console", .Drop = "wing", .Socket = 2},
                  {.Name = "Loose", .Kind = "di", .Cabled = "none"},
                  {.Name = "Far", .Kind = "di", .Cabled = "drop", .Drop = "unplaced", .Socket = 1}}},
      {.Name = "Bo", .Role = "drums", .Inputs = {{.Name = "Kick", .Cabled = "drop", .Drop = "d1", .Socket = 4}}},
      {.Name = "Venue mics", .Role = "venue", .At = floor::Point{0.6, 0.5},
       .Inputs = {{.Name = "Room", .Kind = "room-mic", .Cabled = "drop", .Drop = "d1", .Socket = 8}}}};
  // The input's own place takes the place of the player's point as the start of the run; the key
  // is player, slash, input.
  ask.Places["Ana/Keys"] = floor::Point{0.52, 0.5};
  const std::vector<floor::DropPoint> drops{Drop("d1", "A", 1, floor::Point{0.54, 0.5}), Drop("unplaced", "A", 2, std::nullopt)};
  const CableList l = cableList(fp, drops, ask);

  const CableRun* vox = FindRun(l, "input:Trio/Ana/Vox");
  ASSERT_TRUE(vox);
  EXPECT_EQ(vox->From, "Ana · " + PlainSourceName("Vox"));
  EXPECT_EQ(vox->To, "Box d1 · socket 1");
  EXPECT_EQ(vox->Player, "Ana");
  EXPECT_EQ(vox->Color, "red");
  // 0.04 of the width is 8 m. Two ends and the stand add 3.5 m, and 11.5 m calls for the 15 m
  // cable.
  EXPECT_EQ(vox->Routed, 8);
  EXPECT_EQ(vox->Length, 11.5) << "a vocal mic goes up a stand";
  EXPECT_EQ(vox->Stock, "15 m");
  EXPECT_TRUE(vox->Band && !vox->Room);

  const CableRun* keys = FindRun(l, "input:Trio/Ana/Keys");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->To, "Box d1 · sockets 5–6");
  EXPECT_EQ(keys->Count, 2);
  EXPECT_EQ(keys->Path.front(), (floor::Point{0.52, 0.5})) << "from the keyboard's own place";
  EXPECT_EQ(keys->Bends, (std::vector<floor::Point>{{0.5, 0.6}})) << "its re-route";

  const CableRun* radio = FindRun(l, "receiver:Trio/Ana/Radio");
  ASSERT_TRUE(radio);
  EXPECT_EQ(radio->From, "Receiver for Ana · " + PlainSourceName("Radio"));
  EXPECT_TRUE(radio->Path.empty());
  EXPECT_EQ(radio->Routed, 0);
  // With no route to measure, the length is just the slack at both ends, 2 x 1 m, and no stand
  // although the source is a vocal mic.
  EXPECT_EQ(radio->Length, 2);
  EXPECT_EQ(radio->Stock, "3 m");
  EXPECT_EQ(radio->Words, "the receiver sits at the box · use a 3 m XLR");

  EXPECT_EQ(FindRun(l, "input:Trio/Ana/Pad")->To, "WING Rack · input 2");
  // In order: an installed receiver needs no stage cable, an input isn't cabled, its box has no
  // point on the plan, and its player has no point.
  for (const char* key : {"receiver:Trio/Ana/Desk", "input:Trio/Ana/Loose", "input:Trio/Ana/Far", "input:Trio/Bo/Kick"}) {
    EXPECT_FALSE(FindRun(l, key)) << key;
  }
  const CableRun* room = FindRun(l, "input:Trio/Venue mics/Room");
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->Room && !room->Band);
  // bandRunKey sees the key alone and must agree with the Room and Band flags that the list gave
  // the same run.
  EXPECT_FALSE(floor::bandRunKey(room->Key));
  EXPECT_TRUE(floor::bandRunKey(vox->Key));

  EXPECT_EQ(l.Totals.back().Type, "XLR");
  int64_t xlr = 0;
  for (const CableTotal& t : l.Totals) xlr += t.Type == "XLR" ? t.Count : 0;
  // Vox, Radio, Pad and the venue's Room mic count one each and Keys two. The AES50 link has a
  // type of its own and stays out of the sum.
  EXPECT_EQ(xlr, 6) << "the stereo pair counts twice";

  auto [roomList, bandList] = l.Split();
  EXPECT_EQ(roomList.Runs.size(), 2u) << "the AES50 run and the venue's mic";
  EXPECT_EQ(bandList.Runs.size(), 4u);

  // Without a scale the runs are still listed, but there are no metres, so no stock cable can be
  // picked and nothing can be totalled.
  fp.Scale.reset();
  const CableList bare = cableList(fp, drops, ask);
  EXPECT_EQ(FindRun(bare, "receiver:Trio/Ana/Radio")->Words, "the receiver sits at the box · a short XLR");
  EXPECT_EQ(FindRun(bare, "input:Trio/Ana/Vox")->Words, "Set a scale to see lengths");
  EXPECT_TRUE(bare.Totals.empty());
  EXPECT_FALSE(bare.Scaled);
}

// A passive speaker gets a speaker cable from the nearest amp. A powered one gets a signal cable
// from the console output named for its label in Feeds, and a power cable from the distro.
TEST(CableList, ThePA) {
  floor::Floorplan fp = CablesPlan();
  fp.Console = floor::ConsolePoint{.At = floor::Point{0.5, 0.95}};
  fp.Items = {{.ID = "a1", .Kind = "amp", .At = {0.25, 0.8}},
              {.ID = "a2", .Kind = "amp-rack", .At = {0.8, 0.8}, .Label = "Far amps"},
              {.ID = "pd", .Kind = "power-distro", .At = {0.15, 0.9}},
              {.ID = "own", .Kind = "powered-speaker", .At = {0.9, 0.1}}};
  CableAsk ask;
  EXPECT_TRUE(cableList(fp, {}, ask).Runs.empty()) << "the plan's own PA gear is the venue's";
  // The sub is 0.05 of the width (10 m) from a1 and 0.6 (120 m) from a2, so a1 feeds it. The wedge
  // adds no run, which is why three are expected.
  ask.PA = PAInfo{.Items = {{.ID = "s1", .Kind = "sub", .At = {0.2, 0.8}},
                            {.ID = "p1", .Kind = "powered-speaker", .At = {0.1, 0.9}, .Label = "Left tops"},
                            {.ID = "w1", .Kind = "wedge", .At = {0.1, 0.1}}},
                  .Feeds = {{"Left tops", "Console out 1"}}};
  const CableList l = cableList(fp, {}, ask);
  ASSERT_EQ(l.Runs.size(), 3u);
  EXPECT_EQ(l.Runs[0].Key, "pa:s1");
  EXPECT_EQ(l.Runs[0].Kind, "speaker");
  EXPECT_EQ(l.Runs[0].From, "amp") << "the nearer amp";
  EXPECT_EQ(l.Runs[0].To, "sub");
  EXPECT_EQ(l.Runs[1].Key, "pa:p1");
  EXPECT_EQ(l.Runs[1].Kind, "xlr");
  EXPECT_EQ(l.Runs[1].From, "WING · Console out 1");
  EXPECT_EQ(l.Runs[1].To, "Left tops");
  EXPECT_EQ(l.Runs[2].Key, "pa-power:p1");
  EXPECT_EQ(l.Runs[2].From, "power distro");
  // The amp and the distro come from the plan, yet the cables to the band's speakers are the
  // band's to bring.
  for (const CableRun& r : l.Runs) EXPECT_TRUE(r.Band && !r.Room) << r.Key;
}

TEST(CableList, SplitOfRoomRunsOnly) {
  CableList l{.Units = "ft", .Slack = {.Ends = 2, .Stand = 0}};
  l.Runs = {{.Kind = "xlr", .Type = "XLR", .Stock = "10 ft", .Room = true}};
  auto [room, band] = l.Split();
  // l.Totals was never filled, so this one total shows that Split counts each half again and
  // doesn't share out the totals it was given.
  EXPECT_EQ(room.Totals.size(), 1u);
  EXPECT_TRUE(band.Runs.empty());
  J j = band;
  // A list with no runs must still write [] and not null, and it carries the units and slack of
  // the list it was split from.
  EXPECT_EQ(j["runs"], J::array());
  EXPECT_EQ(j["totals"], J::array());
  EXPECT_EQ(j["units"], "ft");
  EXPECT_EQ(j["slack"], (J{{"ends", 2}, {"stand", 0}}));
}

// ---- Sheets ----

TEST(CableSheets, FromALists) {
  CableList l{.Scaled = true, .Units = "m", .Slack = kDefaultSlack};
  l.Runs = {{.Key = "aes50:d1", .Type = "AES50 Cat 5e", .From = "WING · AES50 A", .To = "Left", .Routed = 12.34,
             .Stock = "15 m", .Warn = "careful"},
            {.Key = "input:T/A/K", .Type = "XLR", .From = "A · Keys", .To = "Left · sockets 5–6", .Routed = 3,
             .Stock = "5 m", .Count = 2},
            {.Key = "receiver:T/A/R", .Type = "XLR", .Stock = "3 m"}};
  // These totals don't match the runs above on purpose: the sheet must print the list's own
  // totals, grouped on one line per type, and not count the rows again.
  l.Totals = {{"AES50 Cat 5e", "50 m", 1}, {"XLR", "3 m", 4}, {"XLR", "10 m", 2}};
  band::CableSheet s = cableSheetOf(&l, "none");
  EXPECT_EQ(s.Note, "Lengths along each cable's route, plus 1 m at each end and 1.5 m up a mic stand");
  EXPECT_EQ(s.Totals, (std::vector<string>{"AES50 Cat 5e: 1 × 50 m", "XLR: 4 × 3 m, 2 × 10 m"}));
  ASSERT_EQ(s.Rows.size(), 3u);
  EXPECT_EQ(s.Rows[0].Routed, "about 12.3 m");
  EXPECT_EQ(s.Rows[0].Warn, "careful");
  EXPECT_EQ(s.Rows[1].Type, "2 × XLR");
  // A receiver's row says where it sits instead of a distance, and it keeps doing so further down
  // when there is no scale.
  EXPECT_EQ(s.Rows[2].Routed, "at the box");
  EXPECT_EQ(s.Empty, "none");

  // The list stays in metres and just the wording changes: 1 m of slack reads 3' 3" and the 12.34
  // m route reads 40'.
  l.Units = "ft";
  s = cableSheetOf(&l, "none");
  EXPECT_EQ(s.Note, "Lengths along each cable's route, plus 3' 3\" at each end and 4' 11\" up a mic stand");
  EXPECT_EQ(s.Rows[0].Routed, "about 40'");

  l.Scaled = false;
  // Clears by hand what cableList leaves empty when a plan has no scale, so that the sheet sees
  // such a list.
  for (CableRun& r : l.Runs) {
    r.Routed = 0;
    r.Stock.clear();
  }
  l.Totals.clear();
  s = cableSheetOf(&l, "none");
  EXPECT_EQ(s.Note, "No scale is set on the floorplan, so there are no lengths yet");
  EXPECT_EQ(s.Rows[0].Routed, "");
  EXPECT_EQ(s.Rows[0].Stock, "–");
  EXPECT_EQ(s.Rows[2].Routed, "at the box");
  EXPECT_TRUE(s.Totals.empty());

  // An answer without a list still gives a titled sheet that names the room and tells the reader
  // what to do next, and a null band file is allowed.
  const band::CableSheet none = bandCableSheet({.Room = "Hall"}, nullptr);
  EXPECT_EQ(none.Title, "Stage plot · cables to pull");
  EXPECT_EQ(none.Room, "Hall");
  EXPECT_EQ(none.Note, "Place the stage boxes on the floorplan to see the lengths");
  EXPECT_EQ(none.Empty,
            "No band cables yet: they appear once the stage boxes are placed on the floorplan and everyone is on "
            "the stage plot.");
  EXPECT_TRUE(none.Rows.empty());

  // The sheet is built from JSON here, so the list is written out and read back; losing a field on
  // the way would show in the rows.
  const band::CableSheet room = cableSheet(J{{"venue", {{"id", "v"}, {"name", ""}}}, {"cables", l}});
  EXPECT_EQ(room.Room, "");
  EXPECT_EQ(room.Rows.size(), 3u);
  EXPECT_EQ(room.Empty, "No cables between the venue's gear on the floorplan yet.");
}

// ---- The views ----

constexpr const char* kCablesBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: keys
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1}
      - {name: Keys, kind: keyboard, port: A.3-4, stereo: true}
      - {name: Pad, kind: keyboard, port: LCL.2}
      - {name: Radio, kind: vocal-mic, mic: wireless handheld}
  - name: Bo
    role: drums
stage_boxes:
  - {name: Mine, port: B, chain: 1, model: SD8, brought: true}
)";

// A venues file with one hall. The text in extra lands inside the floorplan object right after the
// drops, so it has to start with a comma. "Ours" has the port and chain of the band file's "Mine"
// (B, 1), which is what marks it as the box the band brings.
string CablesVenues(const string& extra) {
  return R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall", "floorplan": {
    "width": 2000, "height": 1250, "units": "m",
    "scale": {"a": {"x": 0, "y": 0.5}, "b": {"x": 1, "y": 0.5}, "meters": 200},
    "console": {"model": "wing", "at": {"x": 0.5, "y": 0.9}},
    "places": {"Trio": {"Ana": {"x": 0.4, "y": 0.5}}},
    "drops": [{"id": "d1", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
               "at": {"x": 0.3, "y": 0.5}},
              {"id": "d2", "label": "Ours", "port": "B", "chain": 1, "model": "SD8", "first": 1, "last": 8,
               "at": {"x": 0.7, "y": 0.5}}])" +
         extra + "}}]}";
}

class CableViews : public stage_test::CacheServiceTest {
 protected:
  CableViews() : CacheServiceTest("stage-cables") {}
  void SetUp() override { Use(kCablesBand); }
  // Hides the free function of the same name in this class's tests: this one writes the venues
  // file, and a test may call it again to change the plan halfway. A failed ASSERT leaves just
  // this helper, and the test goes on after it.
  void CablesPlan(const string& extra) {
    UseVenues();
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, CablesVenues(extra), 0640));
  }
  J View() {
    auto v = FloorplanPage(svc_);
    EXPECT_TRUE(v) << v.error().Message();
    // On an error the failure is noted and null JSON returned, so the caller's next check fails
    // instead of reading an empty result.
    return v ? *v : J();
  }
};

TEST_F(CableViews, FloorplanViewCarriesTheRoomsRuns) {
  CablesPlan("");
  J v = View();
  ASSERT_TRUE(v.contains("cables"));
  std::vector<string> keys;
  for (const J& r : v["cables"]["runs"]) keys.push_back(r["key"]);
  EXPECT_EQ(keys, (std::vector<string>{"aes50:d1"})) << "the box the band brings is the band's";
  EXPECT_EQ(v["cables"]["units"], "m");
  // Radio has no port in the band file, so it adds nothing to the four.
  EXPECT_EQ(v["band_runs"], 4) << "the brought box's link, Vox, Keys and Pad";
  EXPECT_EQ(v["band_notice"], true);
  EXPECT_EQ(v["drops"][1]["brought"], true);

  auto [view, bandRuns, err] = floorplanViews(svc_, false);
  ASSERT_EQ(err, base::Error{});
  ASSERT_TRUE(bandRuns);
  EXPECT_EQ(bandRuns->Runs.size(), 4u);
  for (const CableRun& r : bandRuns->Runs) EXPECT_TRUE(r.Plot.empty()) << "no stage area, no plot points";

  CablesPlan(R"(, "seen": ["band-cables"],
    "areas": [{"id": "s", "kind": "stage", "label": "Main stage",
               "points": [{"x": 0.2, "y": 0.3}, {"x": 0.8, "y": 0.3}, {"x": 0.8, "y": 0.6}, {"x": 0.2, "y": 0.6}]}])");
  v = View();
  EXPECT_FALSE(v.contains("band_notice")) << "seen";
  auto [view2, bandRuns2, err2] = floorplanViews(svc_, false);
  ASSERT_TRUE(bandRuns2);
  // The console is at y 0.9, below the stage area that ends at 0.6. Equal sizes show that path
  // points off the stage are kept on the plot and not cut away.
  for (const CableRun& r : bandRuns2->Runs) EXPECT_EQ(r.Plot.size(), r.Path.size()) << r.Key;

  auto page = BandCablesPage(svc_);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Room, "Main Hall");
  EXPECT_EQ(page->Why, "");
  ASSERT_TRUE(page->Stage);
  EXPECT_EQ(page->Stage->Name, "Main stage");
  // "Mine" in the band file and "Ours" on the plan are one box, matched by port and chain. It is
  // listed once, under the band's label and with the plan's placing.
  ASSERT_EQ(page->Boxes.size(), 2u) << "the band's box and the venue's, the same port and place once";
  EXPECT_EQ(page->Boxes[0].Label, "Mine");
  EXPECT_TRUE(page->Boxes[0].Brought && page->Boxes[0].Placed);
  EXPECT_TRUE(page->Boxes[0].At);
  EXPECT_EQ(page->Boxes[0].Kind, "sd8");
  EXPECT_EQ(page->Boxes[1].Label, "Left");
  EXPECT_FALSE(page->Boxes[1].At) << "the venue's box has no place on the plot";
  ASSERT_TRUE(page->Cables);
  EXPECT_EQ(page->Cables->Runs.size(), 4u);
}

TEST_F(CableViews, WithoutABandFileOrAPlan) {
  CablesPlan("");
  svc_.SetBandFile("");
  J v = View();
  ASSERT_TRUE(v.contains("cables"));
  // Brought comes from the band file; without one, no drop is marked as the band's and both links
  // fall to the room. With no players either, there are no input runs.
  EXPECT_EQ(v["cables"]["runs"].size(), 2u) << "both AES50 links: no band file says which box is the band's";
  EXPECT_FALSE(v.contains("band_runs"));

  Use(kCablesBand);
  ASSERT_FALSE(base::WriteFileAtomic(venues_->File, R"({"venues": []})", 0640));
  auto page = BandCablesPage(svc_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Why, "no-room");
  // The band's own box comes from the band file, so it is listed even when there is no room to
  // place it in.
  EXPECT_EQ(J(*page)["boxes"].size(), 1u);
  // Now a venue is chosen but has no floorplan, which is a different reason from having no venue
  // at all.
  ASSERT_FALSE(base::WriteFileAtomic(venues_->File, R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall"}]})",
                                     0640));
  page = BandCablesPage(svc_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Why, "no-plan");
  EXPECT_FALSE(page->Cables);
}

TEST_F(CableViews, WiringSheetEndsWithBothCableSheets) {
  CablesPlan("");
  auto sheet = Wiring(svc_, "", {}, "");
  ASSERT_TRUE(sheet) << sheet.error().Message();
  ASSERT_TRUE(sheet->Cables);
  EXPECT_EQ(sheet->Cables->Room, "Main Hall");
  // The room's sheet holds just the link to "Left"; the other four runs are on the band's sheet,
  // the same split as in the floorplan view.
  ASSERT_EQ(sheet->Cables->Rows.size(), 1u);
  EXPECT_EQ(sheet->Cables->Rows[0].From, "WING · AES50 A");
  ASSERT_TRUE(sheet->BandCables);
  EXPECT_EQ(sheet->BandCables->Band, "Trio");
  EXPECT_EQ(sheet->BandCables->Title, "Stage plot · cables to pull");
  EXPECT_EQ(sheet->BandCables->Rows.size(), 4u);

  // Cable sheets need a floorplan. Without the venues the wiring sheet must still come out, with
  // both of them left off.
  svc_.Venues.reset();
  sheet = Wiring(svc_, "", {}, "");
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->Cables);
  EXPECT_FALSE(sheet->BandCables);
}

}  // namespace
}  // namespace tovanel::stage::views
