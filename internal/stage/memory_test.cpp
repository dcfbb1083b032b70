/*
 * Checks bus claims, the locked memories and the stage errors. The PickBusTest cases share a
 * fixture whose claim table reads a fake clock, so time moves for that table when a test advances
 * it. They run picks through one or more services and then look at the returned path and notes,
 * and at the table through Claims, which copies without pruning and so shows what the last pick
 * left. The remaining tests stand alone and cover path wording, SoundcheckMemory and the identity
 * of the error values.
 */
#include "internal/stage/service.h"

#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/stage/errors.h"

namespace tovanel::stage {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;

// Builds a console of 16 buses and 8 matrices, unnamed unless given in names. Being unnamed
// matters: a claim on a named strip is dropped at the next pick.
assistant::Model Console(std::map<std::string, std::string> names = {}) {
  assistant::Model m;
  for (int i = 1; i <= 16; ++i) {
    std::string path = "/bus/" + std::to_string(i);
    assistant::Strip& s = m.Strips[path];
    s.Kind = "bus";
    s.Num = i;
    s.Path = path;
  }
  for (int i = 1; i <= 8; ++i) {
    std::string path = "/mtx/" + std::to_string(i);
    assistant::Strip& s = m.Strips[path];
    s.Kind = "mtx";
    s.Num = i;
    s.Path = path;
  }
  for (auto& [path, name] : names) m.Strips[path].Name = name;
  return m;
}

class PickBusTest : public ::testing::Test {
 protected:
  // The table keeps a bare pointer to the clock. The clock is declared before the table, so it is
  // destroyed after it.
  PickBusTest() { table.clock = &clock; }
  base::FakeClock clock;
  ClaimTable table;
};

TEST_F(PickBusTest, RoomsThenVenue) {
  Service svc(&table);
  const auto model = Console();
  auto lobby = svc.PickBus(model, {"/bus/5", "/bus/6"}, "rooms", "Lobby");
  EXPECT_EQ(lobby.Path, "/bus/5");
  EXPECT_TRUE(lobby.Notes.empty());

  auto venue = svc.PickBus(model, {"/bus/5", "/bus/6"}, "venue", "venue Main");
  EXPECT_EQ(venue.Path, "/bus/6");
  // The note uses the holder's purpose, not its planner's name, and a bus is noted even though the
  // pick went on to succeed.
  EXPECT_EQ(venue.Notes, (std::vector<std::string>{"bus 5 (already used for Lobby)"}));

  // Lobby again, in another case, a while later: its own bus, renewed.
  clock.Advance(minutes(20));
  auto again = svc.PickBus(model, {"/bus/5", "/bus/6"}, "rooms", "lobby");
  EXPECT_EQ(again.Path, "/bus/5");
  EXPECT_TRUE(again.Notes.empty());
  // Renewal counts from now, not from the old lapse time: claimed at minute 0 and renewed at
  // minute 20, the claim runs to minute 50 instead of 30.
  EXPECT_EQ(table.Claims(svc.ID()).at("/bus/5").Until, clock.Now().Add(minutes(30)));
  // A renewal moves the lapse time alone; the first spelling of the purpose stays, though "lobby"
  // was asked for.
  EXPECT_EQ(table.Claims(svc.ID()).at("/bus/5").For, "Lobby");

  // Another room of the same planner: /bus/5 is noted, and both are taken.
  auto nursery = svc.PickBus(model, {"/bus/5", "/bus/6"}, "rooms", "Nursery");
  EXPECT_EQ(nursery.Path, "");
  EXPECT_EQ(nursery.Notes,
            (std::vector<std::string>{"bus 5 (already used for Lobby)", "bus 6 (already used for venue Main)"}));

  // With no candidates there is nothing to pass over, so the path and the notes are both empty.
  auto none = svc.PickBus(model, {}, "rooms", "Nursery");
  EXPECT_EQ(none.Path, "");
  EXPECT_TRUE(none.Notes.empty());
}

TEST_F(PickBusTest, ClaimsLapseAfterThirtyMinutes) {
  Service svc(&table);
  const auto model = Console();
  ASSERT_EQ(svc.PickBus(model, {"/bus/5"}, "rooms", "Lobby").Path, "/bus/5");

  clock.Advance(minutes(30));  // exactly at the lapse time: still held
  // The failed pick must not renew the Lobby claim, or the next step would find it still held.
  EXPECT_EQ(svc.PickBus(model, {"/bus/5"}, "venue", "venue Main").Path, "");

  clock.Advance(nanoseconds(1));  // one nanosecond later: gone
  auto v = svc.PickBus(model, {"/bus/5"}, "venue", "venue Main");
  EXPECT_EQ(v.Path, "/bus/5");
  EXPECT_TRUE(v.Notes.empty());
}

TEST_F(PickBusTest, NamedOrMissingStripsDropTheirClaims) {
  Service svc(&table);
  // The model is passed anew with each pick, so the same claim can be judged against a console
  // that has changed since.
  ASSERT_EQ(svc.PickBus(Console(), {"/bus/5"}, "rooms", "Lobby").Path, "/bus/5");
  // Applied: the bus has a name now, so the claim is dropped and not noted.
  auto v = svc.PickBus(Console({{"/bus/5", "LOBBY"}}), {"/bus/5", "/bus/6"}, "venue", "venue Main");
  // PickBus does not look at the names of its candidates. It hands out /bus/5 although the bus is
  // now called LOBBY; leaving named buses out is up to the caller.
  EXPECT_EQ(v.Path, "/bus/5");
  EXPECT_TRUE(v.Notes.empty());
  // Visible because Claims does not prune. Another pick on this named model would drop the venue
  // claim as well.
  EXPECT_EQ(table.Claims(svc.ID()).at("/bus/5").By, "venue");

  // A path the model does not have is dropped too.
  assistant::Model empty;
  // Pruning comes before the candidates are looked at, so even an empty list clears the stale
  // claim.
  EXPECT_EQ(svc.PickBus(empty, {}, "x", "y").Path, "");
  EXPECT_TRUE(table.Claims(svc.ID()).empty());
}

TEST_F(PickBusTest, APlannerGivesUpItsEarlierChoice) {
  Service svc(&table);
  const auto model = Console();
  ASSERT_EQ(svc.PickBus(model, {"/mtx/1"}, "venue", "venue Left").Path, "/mtx/1");
  // /mtx/1 is not among the candidates, so it cannot be renewed. /mtx/2 is free and taken, and the
  // claim on /mtx/1 goes because the purpose matches apart from case.
  ASSERT_EQ(svc.PickBus(model, {"/mtx/2"}, "venue", "VENUE LEFT").Path, "/mtx/2");
  auto claims = table.Claims(svc.ID());
  EXPECT_FALSE(claims.contains("/mtx/1"));
  // A new claim carries the new spelling, unlike a renewal.
  EXPECT_EQ(claims.at("/mtx/2").For, "VENUE LEFT");
  EXPECT_EQ(claims.at("/mtx/2").By, "venue");
  // Someone else's claim for the same words is theirs: noted, not taken.
  auto other = svc.PickBus(model, {"/mtx/2", "/mtx/3"}, "rooms", "venue left");
  EXPECT_EQ(other.Path, "/mtx/3");
  EXPECT_EQ(other.Notes, (std::vector<std::string>{"matrix 2 (already used for VENUE LEFT)"}));
}

TEST_F(PickBusTest, ServicesClaimApartAndTheirClaimsEndWithThem) {
  const auto model = Console();
  uint64_t first_id = 0;
  {
    Service live(&table);
    Service planning(&table);
    first_id = live.ID();
    EXPECT_NE(live.ID(), planning.ID());
    EXPECT_EQ(live.PickBus(model, {"/bus/5"}, "rooms", "Lobby").Path, "/bus/5");
    EXPECT_EQ(planning.PickBus(model, {"/bus/5"}, "venue", "venue Main").Path, "/bus/5");
    // Each service has an entry because each has made a pick; joining alone makes none.
    EXPECT_EQ(table.Services(), 2u);
  }
  EXPECT_EQ(table.Services(), 0u) << "claims end with their service";
  // A new service never takes an ended one's id, nor its claims.
  Service next(&table);
  // The two ended services had first_id and first_id + 1, so the new id must lie above both.
  EXPECT_GT(next.ID(), first_id + 1);
  EXPECT_TRUE(table.Claims(next.ID()).empty());
  // An unknown id gives an empty map and adds no entry.
  EXPECT_TRUE(table.Claims(first_id).empty());
  EXPECT_EQ(next.PickBus(model, {"/bus/5"}, "venue", "venue Main").Path, "/bus/5");
}

// Ids are each table's own: services of two tables may share one, and a
// claim in one table is nothing to the other's planners.
TEST_F(PickBusTest, TwoTablesShareNothing) {
  const auto model = Console();
  ClaimTable other;
  // The service named alone is given no table and makes its own. That table and other have no fake
  // clock set, so their claims run on system time.
  Service here(&table), there(&other), alone;
  EXPECT_EQ(here.ID(), 1u);
  EXPECT_EQ(there.ID(), 1u);
  EXPECT_EQ(alone.ID(), 1u);
  EXPECT_EQ(here.PickBus(model, {"/bus/5"}, "rooms", "Lobby").Path, "/bus/5");
  EXPECT_EQ(there.PickBus(model, {"/bus/5"}, "venue", "venue Main").Path, "/bus/5");
  EXPECT_EQ(alone.PickBus(model, {"/bus/5"}, "venue", "venue Main").Path, "/bus/5");
  EXPECT_EQ(table.Claims(1).at("/bus/5").By, "rooms");
  EXPECT_EQ(other.Claims(1).at("/bus/5").By, "venue");
  // The temporary service is the second to join this table, and it ends with the statement.
  EXPECT_EQ(Service(&table).ID(), 2u);
}

TEST(MixWord, Paths) {
  EXPECT_EQ(MixWord("/bus/5"), "bus 5");
  EXPECT_EQ(MixWord("/mtx/2"), "matrix 2");
  EXPECT_EQ(MixWord("/main/1"), "/main/1");
}

TEST(Memories, EachMapUnderItsOwnLock) {
  base::FakeClock clock;
  SoundcheckMemory mem;
  mem.Checklists.clock = &clock;
  // Now reads the clock without going through the guarded map, so it can be called while With
  // holds that map's lock.
  mem.Checklists.With([&](auto& m) { m["band.yaml"]["kick"] = Check{.By = "Ann", .At = mem.Checklists.Now()}; });
  EXPECT_EQ(mem.Checklists.With([](auto& m) { return m.at("band.yaml").at("kick").By; }), "Ann");
  EXPECT_EQ(mem.Checklists.With([](auto& m) { return m.at("band.yaml").at("kick").At; }), clock.Now());
  // Looks with contains, since indexing would create the entry being tested for.
  EXPECT_FALSE(mem.AutoGain.With([](auto& m) { return m.contains("band.yaml"); }));
  EXPECT_FALSE(mem.LineMarks.With([](auto& m) { return m.contains("band.yaml"); }));
}

TEST(Errors, EachIsItselfAndNoOther) {
  const base::Error all[] = {
      ErrAutoGainOff,     ErrBandExists,       ErrDiscoveryNeeds,   ErrWouldChangeInEar, ErrNoFreeMonitorMix,
      ErrWouldChangeMonitor, ErrGroupsHaveBuses, ErrWouldChangeMix, ErrNoLiveCard,       ErrNoMeters,
      ErrMixInUse,        ErrStale,            ErrStripsChanged,    ErrNoPlace,          ErrLinkExpired,
      ErrRackLocked,      ErrNotRoom,          ErrNoSpeechMics,     ErrNoBandFile,       ErrChannelsChanged,
      ErrTreatmentChanged, ErrConsoleChanged,  ErrShowRunning,      ErrFloorplanInUse,   ErrNoVSCCard,
  };
  // The list is kept by hand: an error added to it needs this count raised too.
  ASSERT_EQ(std::size(all), 25u);
  for (size_t i = 0; i < std::size(all); ++i) {
    EXPECT_FALSE(all[i].Message().empty());
    const base::Error wrapped = base::Wrap(all[i], "planning");
    for (size_t k = 0; k < std::size(all); ++k) {
      // Compares each error with all 25, itself included, both bare and wrapped. A match is
      // allowed where the indexes are equal and nowhere else, so two names for one error would
      // fail here.
      EXPECT_EQ(base::Is(all[i], all[k]), i == k) << all[i].Message() << " / " << all[k].Message();
      EXPECT_EQ(base::Is(wrapped, all[k]), i == k);
    }
    // The same words made again are another error.
    EXPECT_FALSE(base::Is(base::NewError(all[i].Message()), all[i]));
  }
  // These two messages are pinned word for word; rewording either one means changing it here as
  // well.
  EXPECT_EQ(ErrNoBandFile.Message(), "no band file is set: choose one under Settings → Band");
  EXPECT_EQ(ErrStale.Message(), "the console or band file changed since you looked: review the changes again");
}

}  // namespace
}  // namespace tovanel::stage
