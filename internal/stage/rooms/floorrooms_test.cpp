// The stage service's floorplan operations with the console's rooms on the
// plan, as the engine wires them: the rooms view answers which mixes are
// rooms, and placing one asks what the mix is for (mixes.h).

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/floorplan_test_links.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::rooms {
namespace {

// Exercises floorplan edits against a venue list on disk and a console cache filled by hand. The
// fixture gives one venue list and one assistant service to both a bare FloorplanService and a
// stage Service, so a room placed through PlaceRoom on svc_ shows up in what fs_ lists and saves.
// Tests seed mix names and sends in the cache, act, then read the stored plan back with
// venues_.get(""). The current venue, hall, starts without a floorplan, so a test's first
// placement has to create one.
constexpr const char* kFloorVenues = R"({
  "current": "hall",
  "venues": [
    {"id": "hall", "name": "Main Hall", "tunings": [{"x": 1}]},
    {"id": "annex", "name": "Annex", "floorplan": {"image": "annex.jpg", "drops": null, "places": {"Band": {"Ann": {"x": 0.5, "y": 0.5}}}}}
  ],
  "trash": [{"id": "old"}]
})";

// svc_ reaches venues_ and assistant_ through shared pointers whose deleters do nothing, because
// the fixture owns both as plain members. Members are destroyed in reverse order, so svc_ has to
// stay declared after them or its pointers would dangle during teardown. cache_ is shared with
// assistant_, which lets a test change the console's state at any point.
class FloorService : public ::testing::Test {
 protected:
  void SetUp() override {
    venues_.File = tmp_.Dir() + "/venues.json";
    Write(kFloorVenues);
    assistant_.Cache = cache_;
    fs_.Venues = &venues_;
    fs_.Assistant = &assistant_;
    svc_.Venues = std::shared_ptr<floor::Venues>(&venues_, [](floor::Venues*) {});
    svc_.Assistant = std::shared_ptr<assistant::Service>(&assistant_, [](assistant::Service*) {});
    // The console's rooms on the plan are the rooms view's, as the engine
    // wires them.
    UseRoomsView(svc_);
    // Taken after UseRoomsView, since the floorplan pages learn the console's rooms only from that
    // call; fs_ then answers about rooms as svc_ does.
    fs_.ConsoleRooms = floor::Floorplans(svc_).ConsoleRooms;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, and it needs the void
  // return type.
  void Write(const std::string& text) { ASSERT_FALSE(base::WriteFileAtomic(venues_.File, text, 0640)); }

  testkit::TempDir tmp_{"floor-rooms"};
  floor::Venues venues_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  assistant::Service assistant_;
  floor::FloorplanService fs_;
  // Placing a room asks what the mix is for, which the stage service
  // answers (mixes.h); on the same venue list and console.
  Service svc_;
};

// Without a venue list, reading, placing, removing and saving all give the same message, whether
// asked on a bare FloorplanService or through PlaceRoom on a default Service.
TEST_F(FloorService, NeedsTheVenueList) {
  floor::FloorplanService none;
  const std::string want = "the floorplan needs the venue list (assistant.journal)";
  EXPECT_EQ(none.PlaceConsole({}).error().Message(), want);
  EXPECT_EQ(none.RemoveConsole().Message(), want);
  EXPECT_EQ(std::get<2>(none.currentFloorplan()).Message(), want);
  EXPECT_EQ(std::get<2>(none.SetFloorItems({}, {})).Message(), want);
  EXPECT_EQ(mixes::PlaceRoom(Service{}, {}).Message(), want);
}

// The stage service hands out the plan of its own venue list, in its units.
TEST_F(FloorService, TheStageServiceHandsOutItsVenuesPlan) {
  // Starts without a venue list to get the refusal, then borrows the fixture's. The units come
  // from this service's own callback; fs_ has none set here, so only the venue ids are compared
  // with it.
  stage::Service svc;
  EXPECT_EQ(std::get<2>(floor::Floorplans(svc).currentFloorplan()).Message(),
            "the floorplan needs the venue list (assistant.journal)");
  svc.Venues = std::shared_ptr<floor::Venues>(&venues_, [](floor::Venues*) {});
  svc.Units = [] { return std::string("ft"); };
  auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
  ASSERT_FALSE(err) << err.Message();
  auto [want_venue, want_fp, want_err] = fs_.currentFloorplan();
  ASSERT_TRUE(venue);
  ASSERT_TRUE(want_venue);
  EXPECT_EQ(venue->ID, want_venue->ID);
  EXPECT_EQ(fp.Units, "ft");
}

// With no current venue, reading is no error: the venue is null and Drops is present but empty.
// Edits have nowhere to be stored and give ErrNoPlace.
TEST_F(FloorService, NoVenueChosen) {
  Write(R"({"current": "", "venues": []})");
  auto [venue, fp, err] = fs_.currentFloorplan();
  EXPECT_FALSE(err);
  EXPECT_FALSE(venue);
  ASSERT_TRUE(fp.Drops);
  EXPECT_TRUE(fp.Drops->empty());
  EXPECT_TRUE(base::Is(std::get<2>(fs_.SetFloorItems({}, {})), ErrNoPlace));
  EXPECT_TRUE(base::Is(mixes::PlaceRoom(svc_, {.Mix = "/mtx/1"}), ErrNoPlace));
}

// The model decides which console drops the plan gets. With none placed it is wing-rack, with a
// single drop ending at 24; placing a wing adds the aux drop at the console's own point. The drops
// are worked out on reading, so the stored plan's Wing stays empty.
TEST_F(FloorService, ConsolePlacementAndCountingModel) {
  auto [v, fp, err] = fs_.currentFloorplan();
  ASSERT_FALSE(err);
  auto [model, name, live] = fs_.consoleIn(&fp);
  EXPECT_EQ(model.ID, "wing-rack");
  ASSERT_EQ(fp.Wing.size(), 1u) << "no aux drop";
  EXPECT_EQ(fp.Wing[0].Last, 24);

  auto stored = fs_.PlaceConsole({.Model = "wing", .Name = "FOH", .Where = "back", .At = floor::Point{0.5, 0.9}});
  ASSERT_TRUE(stored) << stored.error().Message();
  // A second placement with only a point keeps the stored model and name but clears Where, so a
  // caller has to send Where again to keep it.
  stored = fs_.PlaceConsole({.At = floor::Point{0.4, 0.8}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Model, "wing");
  EXPECT_EQ(stored->Name, "FOH");
  EXPECT_EQ(stored->Where, "") << "where is not carried over";
  fs_.Units = [] { return std::string("ft"); };
  // Read again because the earlier fp is from before the console was placed and the units were
  // set.
  std::tie(v, fp, err) = fs_.currentFloorplan();
  EXPECT_EQ(fp.Units, "ft");
  ASSERT_EQ(fp.Wing.size(), 2u);
  EXPECT_EQ(fp.Wing[1].ID, "wing-aux");
  EXPECT_EQ(fp.Wing[1].Port, "AUX");
  EXPECT_EQ(fp.Wing[1].Label, "WING");
  EXPECT_EQ(*fp.Wing[1].At, (floor::Point{0.4, 0.8}));
  EXPECT_TRUE(venues_.get("")->Floorplan->Wing.empty()) << "nothing prepared is stored";
  ASSERT_EQ(fp.Items.size(), 1u);
  EXPECT_TRUE(fp.Items[0].Console);

  stored = fs_.PlaceConsole({});
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->At) << "no point takes it off the plan";
  EXPECT_TRUE(venues_.get("")->Floorplan->Items.empty());

  // A connected console overrides the request and the stored name: wing-rack is asked for, but
  // ngc-full is reported and the model stored is wing.
  fs_.Console = [] { return std::pair<std::string, std::string>{"Big Desk", "ngc-full"}; };
  stored = fs_.PlaceConsole({.Model = "wing-rack"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Model, "wing");
  EXPECT_EQ(stored->Name, "Big Desk");
  auto [m2, n2, live2] = fs_.consoleIn(nullptr);
  EXPECT_TRUE(live2);
  EXPECT_EQ(n2, "Big Desk");

  // Clears the console record itself, where placing without a point only took its marker off the
  // plan.
  EXPECT_FALSE(fs_.RemoveConsole());
  EXPECT_FALSE(venues_.get("")->Floorplan->Console);
}

// One stored plan is carried through a series of edits, so the order of the steps matters. It
// checks that a room's Speakers and the gear Items for them stay in step, whichever of the two an
// edit comes through.
TEST_F(FloorService, RoomsAndTheirSpeakers) {
  cache_->Set("/mtx/3/name", std::string(""), "", "dump");
  cache_->Set("/mtx/2/name", std::string("Foyer"), "", "dump");
  EXPECT_EQ(mixes::PlaceRoom(svc_, {.Mix = "/mtx/3"}).Message(), "mix 3 isn't a room yet: name it first");
  EXPECT_TRUE(base::Is(mixes::PlaceRoom(svc_, {.Mix = "/ch/1"}), ErrNotRoom));
  // One point over the limit of 16; WhichMixesTakeARoom places exactly 16.
  EXPECT_EQ(mixes::PlaceRoom(svc_, {.Mix = "/mtx/2", .Speakers = std::vector<floor::Point>(17)}).Message(),
            "a room has 16 speakers on the plan at most");
  EXPECT_EQ(mixes::PlaceRoom(svc_, {.Mix = "/mtx/5", .Remove = true}).Message(), "/mtx/5 isn't on the plan");

  ASSERT_FALSE(mixes::PlaceRoom(svc_, 
      {.Mix = "/mtx/2", .At = floor::Point{0.5, 0.5}, .Speakers = std::vector<floor::Point>{{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}}}));
  // A copy of the stored plan, so it has to be fetched again after a later edit.
  auto plan = *venues_.get("")->Floorplan;
  ASSERT_EQ(plan.Items.size(), 3u) << "a main-pole per speaker";
  EXPECT_EQ(plan.Items[0].Kind, "main-pole");
  EXPECT_EQ(plan.Rooms[0].Name, "Foyer");

  auto rooms = fs_.floorRooms(&plan);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].Mix, "/mtx/2");
  EXPECT_EQ(rooms[0].Speakers.size(), 3u);
  EXPECT_TRUE(rooms[0].Outs.empty());

  // The gear save moves the speakers; a list without them clears the room.
  std::vector<floor::FloorItem> items = plan.Items;
  // Moves the first speaker from 0.1, 0.1 to 0.9, 0.9 and drops the third, at 0.3, 0.1. The save
  // should therefore leave the room with 0.9, 0.9 and 0.2, 0.1, in that order.
  items[0].At = {0.9, 0.9};
  items.pop_back();
  auto [saved, moved, err] = fs_.SetFloorItems(items, floor::testing::GearLinks());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(moved) << "speakers do not count as moved";
  EXPECT_EQ(saved.Rooms[0].Speakers, (std::vector<floor::Point>{{0.9, 0.9}, {0.2, 0.1}}));
  EXPECT_EQ(saved.Items.size(), 2u);

  ASSERT_FALSE(mixes::PlaceRoom(svc_, {.Mix = "/mtx/2", .At = floor::Point{0.6, 0.6}}));
  plan = *venues_.get("")->Floorplan;
  EXPECT_EQ(plan.Rooms[0].Speakers.size(), 2u) << "a new marker keeps the speakers";
  // An empty list differs from an absent one: leaving Speakers out keeps the two there are, while
  // an empty list removes them and their items.
  ASSERT_FALSE(mixes::PlaceRoom(svc_, {.Mix = "/mtx/2", .Speakers = std::vector<floor::Point>{}}));
  EXPECT_TRUE(venues_.get("")->Floorplan->Items.empty());

  // A room only an item names is added by the gear save, with its name.
  std::tie(saved, moved, err) = fs_.SetFloorItems(
      {{.Kind = "sub", .At = {0.2, 0.2}, .Room = "/mtx/2"}, {.Kind = "sub", .At = {0.3, 0.2}, .Room = "/mtx/2"}},
      floor::testing::GearLinks());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(saved.Rooms[0].Speakers.size(), 2u);

  // A place whose mix is no longer a room stays, unlisted; removing works.
  cache_->Set("/mtx/2/name", std::string(""), "", "dump");
  plan = *venues_.get("")->Floorplan;
  EXPECT_TRUE(fs_.floorRooms(&plan).empty());
  ASSERT_FALSE(mixes::PlaceRoom(svc_, {.Mix = "/mtx/2", .Remove = true}));
  EXPECT_TRUE(venues_.get("")->Floorplan->Rooms.empty());
  EXPECT_TRUE(venues_.get("")->Floorplan->Items.empty());
}

// Which mixes take a room on the plan is the console's answer about rooms:
// a player's monitor mix never does, whatever its name.
TEST_F(FloorService, WhichMixesTakeARoom) {
  cache_->Set("/mtx/4/name", std::string("SAM.IEM"), "", "dump");
  // Mix 6 gets no name, only a send that is on at 0 dB. Being fed is enough to make it a room, and
  // its place is stored as "Mix 6".
  cache_->Set("/ch/1/send/MX6/on", 1.0, "ON", "dump");
  cache_->Set("/ch/1/send/MX6/lvl", 0.0, "0", "dump");
  cache_->Set("/mtx/7/name", std::string("Cry Room"), "", "dump");
  struct Case {
    const char* mix;
    std::string err;   // empty: placed
    std::string name;  // the name kept with the place
  };
  const std::string notRoom(ErrNotRoom.Message());
  const std::vector<Case> cases = {
      {"/mtx/3", "mix 3 isn't a room yet: name it first", ""},
      {"/mtx/4", notRoom, ""},
      {"/ch/1", notRoom, ""},
      {"/main/1", notRoom, ""},
      {"/bus/9", notRoom, ""},
      {"/mtx/9", notRoom, ""},
      {"/mtx/6", "", "Mix 6"},
      {"/mtx/7", "", "Cry Room"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mixes::PlaceRoom(svc_, {.Mix = c.mix, .At = floor::Point{0.5, 0.5}}).Message(), c.err) << c.mix;
    // The first cases are refused while hall still has no floorplan, so an absent one is read as
    // an empty plan.
    const std::vector<floor::RoomPlace> rooms = venues_.get("")->Floorplan.value_or(floor::Floorplan{}).Rooms;
    auto it = std::find_if(rooms.begin(), rooms.end(), [&](const floor::RoomPlace& p) { return p.Mix == c.mix; });
    // Checks both ways: a placed mix is in the stored plan, and a refused one has left nothing
    // there. Earlier placements stay in the plan, hence the search by mix.
    EXPECT_EQ(it != rooms.end(), c.err.empty()) << c.mix;
    if (it != rooms.end()) {
      EXPECT_EQ(it->Name, c.name) << c.mix;
    }
  }
  EXPECT_FALSE(mixes::PlaceRoom(svc_, {.Mix = "/mtx/7", .Speakers = std::vector<floor::Point>(16, floor::Point{0.2, 0.2})}))
      << "16 speakers fit";
}

// With a null plan, floorRooms still lists the console's rooms; a matrix fed but not named is
// shown by its number.
TEST_F(FloorService, UnnamedRoomIsListedByNumber) {
  cache_->Set("/ch/1/send/MX3/on", 1.0, "ON", "dump");
  cache_->Set("/ch/1/send/MX3/lvl", 0.0, "0", "dump");
  auto rooms = fs_.floorRooms(nullptr);
  ASSERT_EQ(rooms.size(), 1u) << "a fed matrix is a room";
  EXPECT_EQ(rooms[0].Name, "Mix 3");
}

}  // namespace
}  // namespace tovanel::stage::rooms
