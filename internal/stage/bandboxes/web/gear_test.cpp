// The shipped gear catalogue walked whole against what the room plan, the
// stage plot and the editions expect of it, and its hand-over to the stage
// and band tables.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/band/colors.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/bandboxes/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::bandboxes::web {
namespace {

// One section of the expected catalogue. The test walks sections and their ids in the order
// written, so moving an id here asks the shipped catalogue to move it too.
struct CatalogueGroup {
  std::string key, label;
  std::vector<std::string> ids;
};

// Order is part of what is expected: the key and label pairs are compared with gear.Groups as a
// list, and the ids laid end to end are matched by position. The group sizes 3, 11, 12, 3, 3, 9,
// 15, 4, 7, 2, 4, 15, 6 and 13 add up to the 107 asserted below, so a new kind needs its id here
// and that count raised.
const std::vector<CatalogueGroup> kCatalogueGroups = {
    {"console", "Console", {"wing", "wing-compact", "wing-rack"}},
    {"boxes",
     "Stage boxes",
     {"sd16", "sd8", "s16", "s32", "dl16", "dl32", "p16-d", "dn4816-o", "dn4816-i", "usb-interface", "wall-panel"}},
    {"pa",
     "Speakers and amps",
     {"main-pole", "column-pa", "main-flown", "line-array", "sub", "sub-pole", "fill", "front-fill", "ceiling-zone",
      "powered-speaker", "amp", "amp-rack"}},
    {"power", "Power", {"power-distro", "power-strip", "cable-ramp"}},
    {"rack", "Racks", {"rack-short", "rack-tall", "road-rack"}},
    {"av",
     "Wireless and video",
     {"rx", "antenna", "iem-half", "iem-full", "projector", "screen", "camera-tripod", "livestream-desk",
      "confidence-monitor"}},
    {"room",
     "In the room",
     {"pulpit", "lectern", "communion-table", "choir-mic", "grand-piano", "upright-piano", "choir-riser", "drum-riser",
      "pew-row", "chair-row", "table", "door", "window", "stairs", "pillar"}},
    {"people", "People", {"person", "person-seated", "headset", "iem-pack"}},
    {"mics",
     "Mics and stands",
     {"mic-round", "mic-boom", "mic-short", "condenser-boom", "choir-pair", "gooseneck", "wireless-hh"}},
    {"small", "DI and small boxes", {"di", "p16m"}},
    {"monitors", "Monitors", {"wedge-low", "wedge", "side-fill", "drum-fill"}},
    {"backline",
     "Instruments and amps",
     {"kit-4", "kit-5", "e-kit", "cymbal-stand", "keys-x", "keys-z", "stage-piano", "keys-2tier", "guitar-combo",
      "half-stack", "bass-amp", "guitar-stand", "upright-bass", "pedalboard", "cellist"}},
    {"furniture", "Stands and seats", {"music-stand", "stool", "chair", "drum-throne", "playback-table", "dj-table"}},
    {"lighting",
     "Lighting",
     {"led-par", "led-bar", "moving-spot", "moving-wash", "followspot", "hazer", "fog-machine", "light-desk",
      "tbar-stand", "tripod-pair", "front-truss", "goalpost-truss", "uplight-row"}},
};

// Kind id → link word; every other kind links to nothing.
const std::map<std::string, std::string> kCatalogueLinks = [] {
  // Built by a lambda called on the spot, so the map can be filled in loops and still be const.
  // The lists give 3 console, 6 box, 9 room, 1 output and 29 source entries, the 48 links counted
  // in the walk.
  std::map<std::string, std::string> m;
  for (const char* id : {"wing", "wing-compact", "wing-rack"}) m[id] = "console";
  // The other five ids of the boxes group, p16-d, both dn4816 ids, usb-interface and wall-panel,
  // are left out and so must have an empty link.
  for (const char* id : {"sd16", "sd8", "s16", "s32", "dl16", "dl32"}) m[id] = "box";
  // Nine of the twelve pa kinds. powered-speaker and amp must link to nothing, and amp-rack gets a
  // word of its own below.
  for (const char* id : {"main-pole", "column-pa", "main-flown", "line-array", "sub", "sub-pole", "fill", "front-fill",
                         "ceiling-zone"}) {
    m[id] = "room";
  }
  m["amp-rack"] = "output";
  // Gathered across groups, since the link goes by kind and not by group: all seven mics link, but
  // of the people only headset does.
  for (const char* id :
       {"rx",        "pulpit",       "lectern",     "choir-mic",      "grand-piano",    "upright-piano",
        "headset",   "mic-round",    "mic-boom",    "mic-short",      "condenser-boom", "choir-pair",
        "gooseneck", "wireless-hh",  "di",          "kit-4",          "kit-5",          "e-kit",
        "keys-x",    "keys-z",       "stage-piano", "keys-2tier",     "guitar-combo",   "half-stack",
        "bass-amp",  "upright-bass", "cellist",     "playback-table", "dj-table"}) {
    m[id] = "source";
  }
  return m;
}();

// Kinds the stage plot takes and the room plan offers as well.
const std::set<std::string> kCatalogueBothOutsideGroups = {"usb-interface",
                                                           "main-pole",
                                                           "column-pa",
                                                           "sub",
                                                           "sub-pole",
                                                           "fill",
                                                           "front-fill",
                                                           "powered-speaker",
                                                           "amp",
                                                           "amp-rack",
                                                           "power-distro",
                                                           "power-strip",
                                                           "cable-ramp",
                                                           "rack-short",
                                                           "rack-tall",
                                                           "road-rack",
                                                           "rx",
                                                           "iem-half",
                                                           "iem-full",
                                                           "camera-tripod",
                                                           "confidence-monitor",
                                                           "grand-piano",
                                                           "upright-piano",
                                                           "drum-riser",
                                                           "table",
                                                           "stairs"};
// Exceptions inside groups that are otherwise for the plot alone. Lighting needs no ids here, as
// the walk counts that whole group as both.
const std::set<std::string> kCatalogueBothInGroups = {"gooseneck", "kit-4", "kit-5", "e-kit", "stool", "chair"};
const std::set<std::string> kCataloguePlotGroups = {"people",   "mics",      "small",   "monitors",
                                                    "backline", "furniture", "lighting"};
// Published sizes; every other kind's is an estimate.
const std::set<std::string> kCataloguePublished = {
    "wing", "wing-compact", "wing-rack", "sd16", "sd8", "s16", "s32", "dl16", "dl32", "dn4816-o", "dn4816-i", "table"};
// Compared as whole lists, so the order of the words counts too. A kind missing here must have an
// empty list, not one naming every edition.
const std::map<std::string, std::vector<std::string>> kCatalogueEditions = {
    {"pulpit", {"church"}},    {"communion-table", {"church"}},
    {"choir-mic", {"church"}}, {"choir-riser", {"church"}},
    {"pew-row", {"church"}},   {"drum-riser", {"standard", "events", "venue", "festival"}},
};
// W first, then D. In the walk, kinds without an entry are only held to its bounds; a change to
// one of these sizes in the catalogue must be made here as well.
const std::map<std::string, std::pair<double, double>> kCatalogueTellingSizes = {
    {"wing", {0.87, 0.575}},      {"wing-compact", {0.453, 0.574}}, {"wing-rack", {0.486, 0.326}},
    {"sd16", {0.333, 0.149}},     {"sd8", {0.333, 0.149}},          {"s32", {0.483, 0.242}},
    {"ceiling-zone", {2.4, 2.4}}, {"front-truss", {6.0, 0.3}},      {"di", {0.1, 0.13}},
    {"dl32", {0.483, 0.21}},      {"amp-rack", {0.55, 0.6}},         {"main-pole", {0.9, 0.9}},
    {"rx", {0.21, 0.2}},          {"pulpit", {1.0, 0.65}},           {"drum-riser", {2.4, 2.4}},
    {"wedge", {0.6, 0.45}},       {"kit-5", {1.8, 1.5}},
};

// The names and the plot flag (a stage-plot kind rather than the room's) of
// kinds people look for by name.
struct TellingKind {
  const char* id;
  const char* name;
  // Plot by itself, without Both: amp-rack and kit-5 are each offered in both places, yet amp-rack
  // has false here and kit-5 true.
  bool plot;
};
// Rows may stand in any order, as the test finds each kind by its id. The name must match to the
// letter, punctuation included.
const TellingKind kCatalogueTellingKinds[] = {
    {"wing", "WING", false},
    {"wing-rack", "WING Rack", false},
    {"sd16", "SD16", false},
    {"dl32", "DL32", false},
    {"amp-rack", "Amp rack", false},
    {"main-pole", "Speaker on a pole (tripod)", false},
    {"ceiling-zone", "Ceiling speakers (a zone)", false},
    {"rx", "Wireless receiver", false},
    {"pulpit", "Pulpit", false},
    {"drum-riser", "Drum riser", false},
    {"wedge", "Wedge", true},
    {"kit-4", "Drum kit, 4-piece", true},
    {"kit-5", "Drum kit, 5-piece", true},
    {"front-truss", "Front truss", true},
};

// Whether the drawing holds a shape of class "g-cue" (the chevron that
// marks the front).
bool DrawsTheFront(const base::Json& art) {
  if (!art.is_array()) return false;
  for (const auto& shape : art) {
    // A shape must be a list with an object of attributes in second place. The length is checked
    // before shape[1] is read, because indexing a const list past its end is undefined. A shape
    // that doesn't fit is passed over, and only the top level is walked, so a chevron inside a
    // nested shape doesn't count.
    if (!shape.is_array() || shape.size() < 2 || !shape[1].is_object()) continue;
    auto cls = shape[1].find("class");
    // The class is searched as text, so g-cue may stand among other classes. The type check comes
    // first because get throws on a value that isn't a string.
    if (cls != shape[1].end() && cls->is_string() && cls->get<std::string>().find("g-cue") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(GearCatalogue, EveryKindAsTheRoomPlanAndTheStagePlotExpectIt) {
  auto [gear, err] = Gear();
  ASSERT_FALSE(err) << err.Message();

  std::vector<std::pair<std::string, std::string>> groups;
  // Flattened from the table: wanted[3] is sd16 in boxes, the first id after the three consoles.
  std::vector<std::pair<std::string, std::string>> wanted;  // id, group
  for (const CatalogueGroup& g : kCatalogueGroups) {
    groups.emplace_back(g.key, g.label);
    for (const std::string& id : g.ids) wanted.emplace_back(id, g.key);
  }
  EXPECT_EQ(gear.Groups, groups);
  // Guards the table itself: dropping the same id here and in the catalogue would leave the two
  // sizes equal, but not at 107.
  ASSERT_EQ(wanted.size(), 107u);
  // This must stop the test, as the loop reads wanted[i] for each item and would run past its end
  // if the catalogue were longer.
  ASSERT_EQ(gear.Items.size(), wanted.size());

  std::set<std::string> seen;
  size_t linked = 0;
  for (size_t i = 0; i < gear.Items.size(); ++i) {
    const GearKind& k = gear.Items[i];
    const auto& [id, group] = wanted[i];
    SCOPED_TRACE(id);
    EXPECT_EQ(k.ID, id) << "at " << i;
    EXPECT_TRUE(seen.insert(k.ID).second) << "listed twice";
    EXPECT_EQ(k.Group, group);
    EXPECT_FALSE(k.Name.empty());
    EXPECT_FALSE(k.Src.empty());

    auto link = kCatalogueLinks.find(id);
    EXPECT_EQ(k.Link, link == kCatalogueLinks.end() ? "" : link->second);
    // Counted from the catalogue's own links, so the total after the loop checks kCatalogueLinks
    // as well.
    if (!k.Link.empty()) ++linked;

    // Three ways to be both: amp-rack is listed outside the plot groups, stool is listed inside
    // one, and hazer counts through its lighting group.
    const bool both =
        kCatalogueBothOutsideGroups.contains(id) || kCatalogueBothInGroups.contains(id) || group == "lighting";
    const bool plot = both || kCataloguePlotGroups.contains(group);
    // Either flag will do, since amp-rack is a plot kind with Plot false and Both true. For wedge,
    // Both must be false, so Plot has to be set; for door neither may be.
    EXPECT_EQ(k.Plot || k.Both, plot) << "a stage-plot kind";
    EXPECT_EQ(k.Both, both) << "offered on the room plan as well";

    auto editions = kCatalogueEditions.find(id);
    EXPECT_EQ(k.Editions, editions == kCatalogueEditions.end() ? std::vector<std::string>{} : editions->second);

    // The exact opposite of being listed: p16-d must be marked as an estimate, wing must not.
    EXPECT_EQ(k.Est, !kCataloguePublished.contains(id)) << "an estimated size";
    if (auto size = kCatalogueTellingSizes.find(id); size != kCatalogueTellingSizes.end()) {
      EXPECT_DOUBLE_EQ(k.W, size->second.first);
      EXPECT_DOUBLE_EQ(k.D, size->second.second);
    }
    // Bounds for every kind, with or without an exact size. The upper ones are reached, by
    // front-truss at 6.0 and by ceiling-zone and drum-riser at 2.4, so a larger kind needs them
    // raised.
    EXPECT_GE(k.W, 0.05);
    EXPECT_LE(k.W, 6.0);
    EXPECT_GE(k.D, 0.05);
    EXPECT_LE(k.D, 2.4);

    auto art = base::ParseJSON(k.Art);
    // A drawing that doesn't parse ends the whole test, because the next line reads through the
    // result.
    ASSERT_TRUE(art) << k.Art.substr(0, 80);
    EXPECT_TRUE(DrawsTheFront(*art)) << "no chevron of class g-cue in the drawing";
  }
  EXPECT_EQ(linked, 48u) << "59 of the 107 kinds link to nothing";
  for (const TellingKind& t : kCatalogueTellingKinds) {
    auto k = std::find_if(gear.Items.begin(), gear.Items.end(), [&](const GearKind& g) { return g.ID == t.id; });
    ASSERT_NE(k, gear.Items.end()) << t.id;
    EXPECT_EQ(k->Name, t.name) << t.id;
    EXPECT_EQ(k->Plot, t.plot) << t.id;
  }

  auto links = GearLinks();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->size(), 107u);
  EXPECT_EQ(links->at("door"), "") << "an entry for a kind without a link too";
}

TEST(GearCatalogue, DecodesACatalogueAndTheShippedOneOnce) {
  // The first row shows how little is required: an item with no name, group or d decodes, and the
  // extra comment key does no harm. The others each break one thing: the syntax, the groups key,
  // the two parts of a group.
  struct Case {
    std::string name;
    std::string text;
    // Any other text means the parse must fail. It isn't compared with the decoder's message, so
    // "!" is only a mark.
    std::string error;  // "" for a catalogue that decodes
  } cases[] = {
      {"groups and items", R"({"comment":"x","groups":[["a","A"]],"items":[{"id":"k","w":0.5,"art":[]}]})", ""},
      {"not JSON", "{", "!"},
      {"no groups", R"({"items":[]})", "!"},
      {"a group that is no pair", R"({"groups":[["a"]],"items":[]})", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseGear(c.text);
    EXPECT_EQ(static_cast<bool>(got), c.error.empty()) << (got ? "" : got.error().Message());
  }
  // The catalogue is the one decoded at the first call: the same list.
  auto [a, errA] = Gear();
  auto [b, errB] = Gear();
  // The addresses can match only if Gear hands out a reference to one stored list; a copy for each
  // call would have its own address.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(static_cast<bool>(errA), static_cast<bool>(errB));
}

TEST(GearCatalogue, TwoServersHandItOverOnce) {
  auto [gear, err] = Gear();
  ASSERT_FALSE(err) << err.Message();
  // Two servers register their routes at the same time, as two engines'
  // servers of one process (the console's and a planning session's) may.
  httpd::Router a, b;
  const auto stage = std::make_shared<Service>();
  {
    // Each thread fills its own router, and what they share is the service. Both jthreads join as
    // the block closes, so the reads below come after both registrations are done.
    std::jthread one([&] { Register({.Stage = stage})(a); });
    std::jthread two([&] { Register({.Stage = stage})(b); });
  }
  const auto& names = stage->Tables->GearNames();
  const auto& sizes = stage->Tables->GearSizes();
  // Equal counts together with the lookups below mean the tables hold the catalogue's ids and no
  // others, as those ids are distinct.
  ASSERT_EQ(names.size(), gear.Items.size());
  ASSERT_EQ(sizes.size(), gear.Items.size());
  for (const GearKind& k : gear.Items) {
    EXPECT_EQ(names.at(k.ID), k.Name) << k.ID;
    EXPECT_EQ(sizes.at(k.ID), (band::GearSize{.W = k.W, .D = k.D})) << k.ID;
  }
  // The tables were filled once: a later hand-over changes nothing.
  HandOverGear(stage->Tables.get());
  // Offers a name and a size unlike the shipped ones, so a second fill would show in the two reads
  // that follow.
  EXPECT_FALSE(stage->Tables->SetGear({{"door", "Gate"}}, {{"door", {.W = 9, .D = 9}}}));
  EXPECT_EQ(stage->Tables->GearNames().at("door"), "Door");
  EXPECT_EQ(stage->Tables->GearSizes().at("door"), (band::GearSize{.W = 0.9, .D = 0.1}));
}

}  // namespace
}  // namespace tovanel::stage::bandboxes::web
