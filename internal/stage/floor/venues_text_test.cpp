// venues.json is written straight from the records, without the tree of the
// whole document; its bytes must stay those of the tree's text.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/stage/floor/floorplan_test_links.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::floor {
namespace {

// Every member the file knows, with text and numbers that are easy to get
// wrong: escapes, U+2028, bytes that are not UTF-8, float widths, exponents.
constexpr const char* kFull = R"({
  "current": "hall",
  "venues": [
    {"id": "hall", "name": "Main <Hall> & \"Bar\"\u2028", "notes": "back door\tleft\n\u00e9",
     "created": "2025-03-01T20:15:00Z",
     "tunings": [{"at": "2025-03-01T20:15:00.123456789+01:00", "target": "flat", "positions": 5,
                  "bands": [31.5, 63, 1e-7, 1e21, 20000], "measured": [-0.0, -3.25, 0.1],
                  "after": [1.5], "eq": [{"hz": 125, "gain_db": -2.5, "q": 1.41, "why": "boom"}],
                  "strip": "/main/1", "purpose": "room"},
                 {"at": "0001-01-01T00:00:00Z", "target": "", "positions": 0, "bands": [], "measured": [], "eq": []}],
     "floorplan": {
       "image": "hall.jpg", "type": "image/jpeg", "width": 4032, "height": 3024,
       "updated": "2025-03-02T10:00:00.5Z",
       "scale": {"a": {"x": 0.1, "y": 0.5}, "b": {"x": 0.9, "y": 0.5}, "meters": 12.34},
       "dim": {"color": "black", "opacity": 0.35},
       "drops": [{"id": "d1", "label": "A1", "port": "A", "chain": 1, "model": "sd16", "first": 1, "last": 16,
                  "where": "stage left", "at": {"x": 0.25, "y": 0.125}, "use": "wireless", "out_first": 9},
                 {"id": "d2", "label": "", "port": "B", "chain": 2, "model": "", "first": 0, "last": 0}],
       "places": {"Band": {"Ann": {"x": 0.5, "y": 0.5}, "Bob": {"x": 0, "y": 1}}, "": {}},
       "console": {"model": "wing", "name": "FOH", "where": "balcony", "at": {"x": 0.5, "y": 0.9}},
       "hand": {"Band": {"Ann": {"mic": "hand 1"}}},
       "outputs": {"A:1": {"goes_to": "sub", "dest": "amp 1", "ok": "yes"}, "A:2": {}},
       "rooms": [{"mix": "/mtx/1", "name": "Hall", "at": {"x": 0.3, "y": 0.3},
                  "speakers": [{"x": 0.1, "y": 0.2}]}, {"mix": "/mtx/2", "name": "Bar"}],
       "mixes": {"/bus/1": "Ann"},
       "sc_switches": {"sc1": {"a": "b"}},
       "spaces": [{"id": "s1", "name": "Hall", "main": true, "outputs": ["A:1"], "areas": "lobby, hallway"},
                  {"id": "s2", "name": "Bar"}],
       "items": [{"id": "g1", "kind": "led-par", "at": {"x": 0.0001, "y": 0.9999}, "angle": 345, "w": 0.3,
                  "d": 0.25, "label": "Par ☀", "box": "d1", "console": true, "room": "/mtx/1",
                  "output": "A:1", "source": "Ann/Mic",
                  "rig": {"fixture": "par", "count": 4, "controller": true},
                  "power": {"outlets": 2, "watts": 1800, "for": "pars", "assumed": true, "kind": "led",
                            "peak": 2000, "from": "label"}},
                 {"id": "g2", "kind": "chair", "at": {"x": 0.5, "y": 0.5}}],
       "units": "m",
       "cables": [{"id": "c1", "key": "k", "kind": "xlr", "from": "g1", "to": "g2",
                   "bends": [{"x": 0.2, "y": 0.3}], "diag": true}, {"id": "c2"}],
       "slack": {"ends": 1.5, "stand": 2},
       "areas": [{"id": "a1", "kind": "stage", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}], "label": "Stage",
                  "front": 2}],
       "square": {"corners": [{"x": 0.1, "y": 0.1}], "w": 20, "d": 15.5, "image": "hall-sq.jpg",
                  "type": "image/jpeg", "width": 2000, "height": 1500},
       "seen": ["drops", "gear"]}},
    {"id": "annex", "name": "Annex", "created": "2025-01-01T00:00:00Z", "tunings": [],
     "floorplan": {"drops": null}}
  ],
  "default": "annex",
  "uses": {"show:2": {"venue": "hall", "label": "Saturday", "set": "2026-03-02T18:04:05Z"},
           "show:1": {"venue": "annex", "label": "Friday", "date": "2026-03-06", "set": "2026-03-02T18:04:05Z"}},
  "trash": [{"venue": {"id": "old", "name": "Old", "created": "2024-01-01T00:00:00Z", "tunings": []},
             "deleted": "2026-03-02T18:04:05.000000001Z",
             "uses": {"show:3": {"venue": "old", "label": "Sunday", "set": "2026-03-02T18:04:05Z"}},
             "default": true},
            {"venue": {"id": "older", "name": "Older", "created": "2024-01-01T00:00:00Z", "tunings": []},
             "deleted": "2026-03-02T18:04:05Z"}]
})";

// The text the direct writer is held to: the list becomes a whole JSON tree first, then that tree
// is printed with two spaces a level. Both tests compare against it, so a change in how a member
// is turned into JSON moves the expected bytes too, and venuesText has to follow.
std::string TreeText(const VenueList& list) { return base::MarshalJSONIndent(base::Json(list), "  ").value(); }

// Text that can't be decoded fails the running test but doesn't stop it: the function returns a
// value, which a gtest ASSERT can't do, so the caller goes on with an empty list.
VenueList ReadVenues(const char* text) {
  auto list = base::DecodeJSON<VenueList>(text);
  EXPECT_TRUE(list) << list.error().Message();
  return list.value_or(VenueList{});
}

// Floorplans as the floorplan page makes them, gear and all.
VenueList Library(int plans, int gear) {
  // HeldVenues is set by hand as this list is built in memory and not read from JSON. It is what
  // tells a list that once had venues from one that never did, the "[]" and "null" of the first
  // two cases below.
  VenueList list{.Current = "v1", .HeldVenues = true};
  for (int v = 1; v <= plans; ++v) {
    std::vector<FloorItem> items;
    for (int i = 0; i < gear; ++i) {
      // Gear stands in rows of 40, and the plan's number shifts x a little so that no two plans
      // carry the same numbers. For v = 2 and i = 41: a chair at x = 1/40 + 0.0002 = 0.0252 and y
      // = 1/12, turned 615 % 360 = 255 degrees, without a label as 41 isn't a multiple of 3. The
      // division i / 40 is meant to be whole; it picks the row. Twelfths have no short decimal
      // form, which makes the writer print long fractions.
      items.push_back({.Kind = i % 2 ? "chair" : "wedge",
                       .At = {(i % 40) / 40.0 + v * 0.0001, (i / 40) / 12.0},
                       .Angle = static_cast<double>((i * 15) % 360),
                       .Label = i % 3 == 0 ? fmt::format("Item {}", i) : ""});
    }
    Floorplan fp;
    // Makes the list of drops present but empty, which is not the same as the null that "annex"
    // has in kFull.
    fp.Drops.emplace();
    EXPECT_TRUE(fp.SetItems(std::move(items), testing::GearLinks(), {}));
    // The creation time is a fixed number plus v, not the clock, so every run builds the same
    // list.
    list.Venues.push_back({.ID = fmt::format("v{}", v),
                           .Name = fmt::format("Venue {}", v),
                           .Created = base::Time::FromUnix(1767225600 + v),
                           .Floorplan = std::move(fp)});
  }
  return list;
}

// Runs each list through both writers and compares whole strings, so a difference in order,
// spacing, escapes or number format fails. The small cases are the ones where an empty list, a
// null and a missing member are easy to mix up.
TEST(VenuesText, TheTreesBytes) {
  struct Case {
    const char* name;
    VenueList list;
  };
  const Case cases[] = {
      {"never held a venue: null", VenueList{}},
      {"held venues, none left: []", ReadVenues(R"({"current": "", "venues": []})")},
      {"null venues read as empty", ReadVenues(R"({"current": "x", "venues": null, "default": ""})")},
      {"every member", ReadVenues(kFull)},
      {"a library of plans with gear", Library(3, 120)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = venuesText(c.list);
    // Has to stop the test here, since the next lines read *got.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, TreeText(c.list));
    // The second argument is the exact length of the text just made, so the writer is also run
    // with a hint that fits and must give the same bytes.
    EXPECT_EQ(venuesText(c.list, got->size()).value(), *got) << "a size hint changes nothing";
  }
}

// Goes through the store and not venuesText itself: a file is put down, one change makes the store
// load and save it, and the file is read back as text.
TEST(VenuesText, TheStoreWritesTheTreesBytes) {
  const std::string dir = ::testing::TempDir() + "/venues-text";
  // A run that stopped at an ASSERT never reaches the clean-up on the last line, so old files are
  // cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Venues venues;
  venues.File = dir + "/venues.json";
  ASSERT_FALSE(base::WriteFileAtomic(venues.File, kFull, 0640));
  // kFull has "annex" as its default, so this is a real change. kFull's own layout, with several
  // members on a line, differs from the tree's text, so the comparison below would fail had the
  // store left the file as it was.
  ASSERT_FALSE(venues.SetDefault("hall"));
  auto list = venues.List();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(base::ReadFile(venues.File).value(), TreeText(*list));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovanel::stage::floor
