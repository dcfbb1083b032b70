/*
 * Pins the exact sentences, channel numbers and box states that the stage-box code produces from a
 * plan and from what the console reports. The first group feeds single words and counts to the
 * wording helpers, and the second follows the model upward: text to device list, device list to
 * boxes, then plan and report together through buildChains. There a report is built from fake
 * console values by Reported and turned into per-port data by consoleReports. Tests share no
 * state, so they can run in any order. Many expectations compare whole sentences, so a change of
 * wording in the helpers also shows up in the chain tests.
 */
#include "internal/stage/patch/chains.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::stage::patch {
namespace {

using Words = std::vector<std::string>;

// ---- Words ----

TEST(ChainWords, ListsAndArticles) {
  EXPECT_EQ(listWords({}), "");
  EXPECT_EQ(listWords({""}), "");
  EXPECT_EQ(listWords({"A"}), "A");
  EXPECT_EQ(listWords({"A", "B"}), "A and B");
  EXPECT_EQ(listWords({"A", "B", "C"}), "A, B and C");
  // Items are joined without trimming or dropping blanks, so the empty middle item leaves two
  // spaces before "and".
  EXPECT_EQ(listWords({" a", "", "c"}), " a,  and c") << "used as they are";

  // The article follows the first letter alone, in either case: "x32" and "S16" get "an" because
  // the letter's name starts with a vowel sound, while "unit" gets "a" because U isn't in the
  // list. Digits, signs and accented letters fall through to "a".
  const std::pair<const char*, const char*> articles[] = {
      {"", "a "},          {"S16", "an S16"},   {"SD8", "an SD8"}, {"M32", "an M32"}, {"DL32", "a DL32"},
      {"WING", "a WING"},  {"unit", "a unit"},  {"Unit", "a Unit"}, {"hat", "an hat"}, {"H", "an H"},
      {"x32", "an x32"},   {"F8", "an F8"},     {"8", "a 8"},       {"-", "a -"},     {"\u00c9cho", "a \u00c9cho"},
      {"apple", "an apple"}, {"Ruby", "an Ruby"}, {"N", "an N"},    {"L", "an L"},    {"I", "an I"},
      {"O", "an O"},       {"E", "an E"},       {"b", "a b"}};
  for (const auto& [word, want] : articles) EXPECT_EQ(an(word), want) << word;

  EXPECT_EQ(chainWords({}), "");
  EXPECT_EQ(chainWords({"SD16", "DL32"}), "an SD16 then a DL32");
}

TEST(ChainWords, WhereABoxStands) {
  // The first word picks the preposition and only the first letter is lowered. "Balcony" is a
  // room, so it takes "in the"; "Stage left" is a spot and takes a bare "at"; "Under the stairs"
  // already has its preposition; an unlisted word such as "Drum" gets "at the".
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {"Stage left", "at stage left"},
      {"Balcony", "in the balcony"},
      {"Drum riser", "at the drum riser"},
      {"Under the stairs", "under the stairs"},
      {"  Behind the drums ", "behind the drums"},
      {"FOH Left", "at the fOH Left"},
      {"fohs rack", "at fohs rack"},
      {"Sanctuary west", "in the sanctuary west"},
      {"Centre", "at centre"},
      {"\u00c9tage", "at the \u00e9tage"},
  };
  for (const auto& [where, want] : cases) EXPECT_EQ(atWhere(where), want) << where;
}

TEST(ChainWords, LinkAndErrors) {
  EXPECT_EQ(linkWords("", "SD16"), "");
  // Status is trimmed and compared without regard to case, so a padded lower-case "ok" still says
  // nothing.
  EXPECT_EQ(linkWords(" ok ", "SD16"), "");
  EXPECT_EQ(linkWords("err", "SD16"),
            "the link has errors: check the cable, and that the box and the console share a clock");
  EXPECT_EQ(linkWords("Upd", "SD16"),
            "the console flags an update for the SD16: see its AES50 page on the console");
  EXPECT_EQ(linkWords("UPD", ""), "the console flags an update for the box: see its AES50 page on the console");
  // Any status other than blank, OK, ERR and UPD ends in the general sentence, which doesn't name
  // the box.
  EXPECT_EQ(linkWords("SYNC", "SD16"), "the console shows an unusual link state: see its AES50 page on the console");

  // The shared middle of the sentence; the cases below differ in the plural and in the bracketed
  // ending. With no corrected errors, a single one reads "it lost" and four read "each lost".
  const std::string head = " since it was plugged in or the count was cleared";
  EXPECT_EQ(errorWords(0, 0), "");
  EXPECT_EQ(errorWords(1, 0), "1 error" + head + " (all corrected, no sound lost)");
  EXPECT_EQ(errorWords(0, 1), "1 error" + head + " (it lost a little sound)");
  EXPECT_EQ(errorWords(0, 4), "4 errors" + head + " (each lost a little sound)");
  EXPECT_EQ(errorWords(2, 3), "5 errors" + head + " (2 corrected, 3 lost a little sound)");
}

TEST(ChainWords, Receivers) {
  // The microphone type is looked for in Mic and Notes together, and Kind matters only when
  // neither names one. The second row finds "HEADSET" in the notes, and the fourth, a "di" with an
  // unnamed pack, becomes an instrument receiver.
  const struct {
    band::Source src;
    const char* want;
  } cases[] = {
      {{.Kind = "vocal-mic", .Mic = "Wireless Lav"}, "wireless lav receiver"},
      {{.Kind = "vocal-mic", .Mic = "", .Notes = "HEADSET, wireless"}, "wireless headset receiver"},
      {{.Kind = "vocal-mic", .Mic = "handheld"}, "wireless handheld receiver"},
      {{.Kind = "di", .Mic = "wireless pack"}, "wireless instrument receiver"},
      {{.Kind = "instrument-mic"}, "wireless instrument receiver"},
      {{.Kind = "vocal-mic", .Mic = "wireless"}, "wireless receiver"},
  };
  for (const auto& c : cases) EXPECT_EQ(rxWords(c.src), c.want) << c.src.Mic;
  // Without rxWords there is no "wireless" in front; that prefix is added there, and only when the
  // phrase doesn't start with it already.
  EXPECT_EQ(receiverWords(band::Source{.Mic = "lav"}), "lav receiver");
}

// ---- Models and device lists ----

TEST(ChainModel, ModelsAndDeviceLists) {
  // A known model is found inside longer text and in any case, and comes back in its upper-case
  // form. Text with no known model is returned as written, and text naming two gives a single one,
  // here S32.
  const std::pair<const char*, const char*> models[] = {
      {"SD16", "SD16"}, {" sd16 ", "SD16"}, {"Maker SD16 rev B", "SD16"}, {"S16", "S16"},
      {"dl32", "DL32"}, {"Foo Box", "Foo Box"}, {"", ""}, {"S32 and SD8", "S32"},
  };
  for (const auto& [text, want] : models) EXPECT_EQ(boxModel(text), want) << text;

  // Commas separate the boxes, and a "-" entry is dropped rather than kept as a box. Unlike
  // boxModel, parseChain gives an unknown name back in upper case, as "FOO BOX" below shows.
  EXPECT_EQ(parseChain(" sd16 , -, dl32"), (Words{"SD16", "DL32"}));
  EXPECT_EQ(parseChain("Maker sd16"), (Words{"SD16"}));
  EXPECT_EQ(parseChain("foo box"), (Words{"FOO BOX"}));
  EXPECT_EQ(parseChain(""), Words{});
  EXPECT_EQ(parseChain("-"), Words{});

  // The pair is inputs, then outputs. An unknown model still gets a size, 16 and 8, so the boxes
  // after it can be given channels.
  EXPECT_EQ(boxSockets("S32"), (std::pair<int64_t, int64_t>{32, 16}));
  EXPECT_EQ(boxSockets("sd8"), (std::pair<int64_t, int64_t>{8, 8}));
  EXPECT_EQ(boxSockets("XYZ"), (std::pair<int64_t, int64_t>{16, 8}));
}

TEST(ChainModel, ConsoleBoxesShareFortyEightChannels) {
  auto boxes = consoleBoxes("B", {"S32", "SD16", "SD8"});
  ASSERT_EQ(boxes.size(), 3u);
  // The inputs add up to 32 + 16 + 8 = 56, over the 48 channels of a port. The third box would
  // start at 49, so both its ends are held at 48 instead of running past the port.
  const std::tuple<const char*, int64_t, int64_t> want[] = {{"B1", 1, 32}, {"B2", 33, 48}, {"B3", 48, 48}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[i].Label, std::get<0>(want[i]));
    EXPECT_EQ(boxes[i].First, std::get<1>(want[i]));
    EXPECT_EQ(boxes[i].Last, std::get<2>(want[i]));
    // Chain positions count from 1, while the loop counts from 0.
    EXPECT_EQ(boxes[i].Chain, static_cast<int64_t>(i + 1));
    EXPECT_EQ(boxes[i].From, "console");
  }
}

// Builds a box with just a label, port A and a model, the rest left at defaults. The pairing test
// uses it for planned and seen boxes alike.
ChainBox PlannedBox(std::string label, std::string model) {
  return ChainBox{.Label = std::move(label), .Port = "A", .Model = std::move(model)};
}

TEST(ChainModel, PairingKeepsTheLongestRunAndPassesOverThePlanFirst) {
  const struct {
    Words plan, seen;
    // One entry for each seen box: the index of its planned box, or -1 for an extra one. Pairs
    // never cross, so when the order is swapped only one can stay. In the first row the seen SD8
    // pairs with plan index 1, and the seen SD16 gets -1 because plan index 0 lies before that
    // pair.
    std::vector<int> want;
  } cases[] = {
      {{"SD16", "SD8"}, {"SD8", "SD16"}, {1, -1}},
      {{"SD16", "SD8"}, {"SD16", "SD8"}, {0, 1}},
      {{"SD16"}, {"sd16", "SD16"}, {0, -1}},
      {{}, {"SD16"}, {-1}},
      {{"SD16", "S32", "SD8"}, {"SD16", "SD8"}, {0, 2}},
      {{"DL16"}, {"SD16"}, {-1}},
  };
  for (const auto& c : cases) {
    std::vector<ChainBox> plan, seen;
    for (const auto& m : c.plan) plan.push_back(PlannedBox("p", m));
    for (const auto& m : c.seen) seen.push_back(PlannedBox("s", m));
    // Models are compared without regard to case, and a planned box is used once: with one SD16
    // planned and two seen, the first takes it and the second is extra.
    EXPECT_EQ(matchChain(plan, seen), c.want) << c.plan.size() << " planned, " << c.seen.size() << " seen";
  }
}

// Stands in for the console: a path not listed here stays unset, which is how the tests describe a
// port that hasn't been read.
assistant::Values Reported(const std::vector<std::pair<std::string, assistant::Value>>& ports) {
  assistant::Values v;
  for (const auto& [path, value] : ports) v.Set(path, value);
  return v;
}

TEST(ChainModel, ReportsFromTheConsolesValues) {
  // Counts may arrive as padded text or as a number: " 3 " reads as 3, 2.9 is cut to 2, and "many"
  // falls back to 0. A "-" means read but nothing there, so port B is known with no device,
  // whereas port C has no values and stays unknown.
  auto r = consoleReports(Reported({{"/$stat/A/dev", std::string(" SD16 ")},
                                    {"/$stat/A/stat", std::string("-")},
                                    {"/$stat/A/errorsc", std::string(" 3 ")},
                                    {"/$stat/A/errorsu", 2.9},
                                    {"/$stat/B/dev", std::string("-")},
                                    {"/$stat/B/errorsc", std::string("many")}}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r["A"].Known);
  EXPECT_EQ(r["A"].Device, "SD16");
  EXPECT_EQ(r["A"].Status, "");
  EXPECT_EQ(r["A"].ErrC, 3);
  EXPECT_EQ(r["A"].ErrU, 2);
  EXPECT_TRUE(r["B"].Known);
  EXPECT_EQ(r["B"].Device, "");
  EXPECT_EQ(r["B"].ErrC, 0);
  EXPECT_FALSE(r["C"].Known);
}

TEST(ChainModel, NothingReadAndNothingPlanned) {
  // All three ports get a chain even with no plan and no readings, so callers can index A, B and C
  // as 0, 1 and 2.
  auto [from, chains] = buildChains({}, {}, consoleReports({}));
  EXPECT_EQ(from, "");
  ASSERT_EQ(chains.size(), 3u);
  for (const auto& c : chains) {
    EXPECT_FALSE(c.Known);
    EXPECT_TRUE(c.Seen.empty());
    EXPECT_TRUE(c.Boxes.empty());
    EXPECT_EQ(c.Link.Errors, 0);
    EXPECT_TRUE(c.Notes.empty());
  }
  // The empty notes list is left out of the JSON, while empty seen and boxes lists are written.
  EXPECT_EQ(base::Json(chains[0]).dump(),
            R"({"port":"A","known":false,"seen":[],"link":{"errors":0},"boxes":[]})");

  auto [_, known] = buildChains({}, {}, consoleReports(Reported({{"/$stat/A/dev", std::string("")}})));
  EXPECT_TRUE(known[0].Known);
  EXPECT_TRUE(known[0].Boxes.empty());
  EXPECT_TRUE(known[0].Notes.empty());
}

TEST(ChainModel, SwappedBoxesOfTheBandFile) {
  // The console sees these two in the opposite order. Keeping the longest run in order leaves one
  // pair, the SD8 with A2, so the SD16 counts both as an extra box and as a missing one.
  const std::vector<band::StageBox> plan = {{.Name = "A1", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16},
                                            {.Name = "A2", .Port = "A", .Chain = 2, .Model = "SD8", .First = 17, .Last = 24}};
  auto [from, chains] =
      buildChains({}, plan, consoleReports(Reported({{"/$stat/A/dev", std::string("SD8,SD16")}})));
  EXPECT_EQ(from, "band");
  const auto& a = chains[0].Boxes;
  ASSERT_EQ(a.size(), 3u);
  // A live box is labelled by port and position, so the SD8 in first place is A1, and the plan's
  // name for it moves to Planned.
  EXPECT_EQ(a[0].Label, "A1");
  EXPECT_EQ(a[0].Model, "SD8");
  EXPECT_EQ(a[0].State, "on");
  EXPECT_EQ(a[0].Planned, "A2");
  EXPECT_EQ(a[0].From, "band");
  EXPECT_EQ(a[0].Words,
            "Connected \u00b7 the console sees it first on AES50 A, so it's A1 (your plan calls it A2)");
  EXPECT_EQ(a[1].Label, "A2");
  EXPECT_EQ(a[1].State, "extra");
  EXPECT_EQ(a[1].Words, "Connected, but not in your plan: the console sees an SD16 second on AES50 A");
  // The missing box comes after the live ones and is marked "(plan)", which keeps it apart from
  // the live A1.
  EXPECT_EQ(a[2].Label, "A1 (plan)");
  EXPECT_EQ(a[2].Planned, "A1");
  EXPECT_EQ(a[2].State, "missing");
  EXPECT_EQ(a[2].Words, "Not connected: the console reports an SD8 then an SD16 on AES50 A, and not this SD16");
  EXPECT_EQ(chains[0].Notes,
            Words{"The console sees an SD8 then an SD16 on AES50 A, but the band file also has A1 (an SD16), which it "
                  "doesn't see, and the band file has no SD16."});
  EXPECT_TRUE(chains[1].Notes.empty());
  EXPECT_TRUE(chains[1].Boxes.empty());
}

TEST(ChainModel, ExtraModelsInTheNote) {
  const std::vector<floor::DropPoint> drops = {{.ID = "d1", .Label = "Left", .Port = "A", .Chain = 1, .Model = "S32"}};
  // Repeated models collapse only when they are neighbours: SD8,SD8,DL16 names the SD8 once, while
  // SD8,DL16,SD8 names it twice.
  const std::pair<const char*, const char*> cases[] = {
      {"SD8,SD8,DL16", "the floorplan has no SD8 or DL16."},
      {"SD8,DL16,SD8", "the floorplan has no SD8 or DL16 or SD8."},
  };
  for (const auto& [device, tail] : cases) {
    auto [_, chains] = buildChains(drops, {}, consoleReports(Reported({{"/$stat/A/dev", std::string(device)}})));
    ASSERT_EQ(chains[0].Notes.size(), 1u);
    const std::string& note = chains[0].Notes[0];
    EXPECT_NE(note.find("the floorplan also has Left (an S32), which it doesn't see, and "), std::string::npos) << note;
    EXPECT_TRUE(note.ends_with(tail)) << note;
  }
}

// With any drop point present the band file's boxes are left out altogether, not merged port by
// port. So the SD16 on port B is extra even though the band file lists one there.
TEST(ChainModel, TheFloorplanWinsOverTheBandFile) {
  const std::vector<floor::DropPoint> drops = {
      {.ID = "d1", .Label = "Left", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16, .Use = "none"}};
  const std::vector<band::StageBox> plan = {{.Name = "B1", .Port = "B", .Chain = 1, .Model = "SD16"}};
  auto [from, chains] = buildChains(drops, plan,
                                    consoleReports(Reported({{"/$stat/A/dev", std::string("SD16")},
                                                             {"/$stat/B/dev", std::string("SD16")},
                                                             {"/$stat/A/stat", std::string("ERR")}})));
  EXPECT_EQ(from, "room");
  ASSERT_EQ(chains[0].Boxes.size(), 1u);
  EXPECT_EQ(chains[0].Boxes[0].Drop, "d1");
  EXPECT_EQ(chains[0].Boxes[0].Use, "none");
  EXPECT_EQ(chains[0].Boxes[0].From, "room");
  EXPECT_EQ(chains[0].Boxes[0].Label, "A1") << "the console's name";
  EXPECT_EQ(chains[0].Boxes[0].Planned, "Left");
  // The link text comes before the naming text, each set off by a middle dot.
  EXPECT_EQ(chains[0].Boxes[0].Words,
            "Connected \u00b7 the link has errors: check the cable, and that the box and the console share a clock "
            "\u00b7 the console sees it first on AES50 A, so it's A1 (your plan calls it Left)");
  ASSERT_EQ(chains[1].Boxes.size(), 1u);
  EXPECT_EQ(chains[1].Boxes[0].State, "extra");
  EXPECT_EQ(chains[1].Notes, Words{"The console sees an SD16 on AES50 B, but the floorplan has no SD16."});
}

TEST(ChainModel, NothingOnAPortThePlanUses) {
  const std::vector<band::StageBox> plan = {
      {.Name = "A1", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16, .Where = "Stage left"},
      {.Name = "A2", .Port = "A", .Chain = 2, .Model = "SD8", .First = 17, .Last = 24, .Where = "Balcony"}};
  // A "-" is a reading that says the port is empty. Its planned boxes are then "off", not
  // "missing", and boxes after the first are explained by the empty chain before them.
  auto [_, chains] = buildChains({}, plan, consoleReports(Reported({{"/$stat/A/dev", std::string("-")}})));
  const auto& a = chains[0];
  ASSERT_EQ(a.Boxes.size(), 2u);
  EXPECT_EQ(a.Boxes[0].State, "off");
  EXPECT_EQ(a.Boxes[0].Words, "Not connected: the console reports nothing on AES50 A");
  EXPECT_EQ(a.Boxes[1].Words,
            "Not connected: the console reports nothing on AES50 A, so nothing is chained there either");
  EXPECT_EQ(a.Notes,
            Words{"The console reports nothing on AES50 A, but the band file has A1 at stage left and A2 in the "
                  "balcony."});
  // Port B not read: nothing planned there, nothing said.
  auto [__, unread] = buildChains({}, {{.Name = "C1", .Port = "C", .Chain = 1, .Model = "S16"}}, consoleReports({}));
  ASSERT_EQ(unread[2].Boxes.size(), 1u);
  // With no reading at all nothing can be said against the plan, so the state is "unknown" and no
  // note is made.
  EXPECT_EQ(unread[2].Boxes[0].State, "unknown");
  EXPECT_EQ(unread[2].Boxes[0].Words, "Not read from the console yet");
  EXPECT_TRUE(unread[2].Notes.empty());
}

TEST(ChainModel, OutputChannels) {
  // S32 (no blocks) 1-16, SD8 starts on block 17, SD16 would start at 25 and wraps to 1.
  auto [_, chains] = buildChains({}, {}, consoleReports(Reported({{"/$stat/A/dev", std::string("S32,SD8,SD16")}})));
  const auto& b = chains[0].Boxes;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(std::make_pair(b[0].OutFirst, b[0].OutLast), std::make_pair(int64_t{1}, int64_t{16}));
  EXPECT_EQ(std::make_pair(b[1].OutFirst, b[1].OutLast), std::make_pair(int64_t{17}, int64_t{24}));
  EXPECT_EQ(std::make_pair(b[2].OutFirst, b[2].OutLast), std::make_pair(int64_t{1}, int64_t{8}));
  EXPECT_TRUE(b[0].OutBlocks.empty());
  EXPECT_EQ(b[1].OutBlocks, (std::vector<int64_t>{1, 9, 17}));
  EXPECT_FALSE(b[1].OutSet) << "a block the chain happened to reach is not one the plan chose";
  EXPECT_TRUE(b[0].Ultranet);
  EXPECT_EQ(b[0].Ins, 32);
  EXPECT_EQ(b[0].Outs, 16);

  // An SD8 whose plan chose block 9 keeps 9-16, and the next box starts at
  // 17; a missing box shows the running start without moving it.
  const std::vector<band::StageBox> plan = {{.Name = "A1", .Port = "A", .Chain = 1, .Model = "SD8", .OutFirst = 9},
                                            {.Name = "A2", .Port = "A", .Chain = 2, .Model = "DL32"},
                                            {.Name = "A3", .Port = "A", .Chain = 3, .Model = "SD16"}};
  auto [__, planned] = buildChains({}, plan, consoleReports(Reported({{"/$stat/A/dev", std::string("SD8,SD16")}})));
  const auto& p = planned[0].Boxes;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].OutFirst, 9);
  EXPECT_EQ(p[0].OutLast, 16);
  EXPECT_TRUE(p[0].OutSet);
  // The console's second box pairs with A3, passing over the DL32, which moves to the end as
  // missing.
  EXPECT_EQ(p[1].Model, "SD16");
  EXPECT_EQ(p[1].OutFirst, 17);
  EXPECT_EQ(p[2].State, "missing");
  EXPECT_EQ(p[2].Model, "DL32");
  // The running start is 17 + 8 = 25 after the SD16's eight outputs, and the DL32's sixteen
  // outputs end at 40.
  EXPECT_EQ(p[2].OutFirst, 25);
  EXPECT_EQ(p[2].OutLast, 40);
}

TEST(ChainModel, BandBoxesAsDrops) {
  // The drop's ID is made from the box name and the model is put in its standard form. The drop
  // has no place on the floorplan yet, and the output start of 9 given for this SD16 isn't carried
  // over.
  auto drops = boxDrops({{.Name = "Left", .Port = "A", .Chain = 2, .Model = "sd16", .First = 17, .Last = 32,
                          .Where = "Stage left", .OutFirst = 9}});
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].ID, "box-Left");
  EXPECT_EQ(drops[0].Model, "SD16");
  EXPECT_EQ(drops[0].Where, "Stage left");
  EXPECT_EQ(drops[0].OutFirst, 0);
  EXPECT_FALSE(drops[0].At);
}

}  // namespace
}  // namespace tovanel::stage::patch
