// The rooms as the handoff pages read them, the plans' tech and a room
// page's hours, a link's own journal entries and the channels on offer.

#include "internal/handoff/stage/stage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/views/view.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::handoff::stage {
namespace {

using json = base::Json;
using std::string;

// One row per list is enough to show that Rooms, House and Stream are not mixed up, and that a
// part's key, members and level survive the copy.
TEST(HandoffRoomsFrom, ThePartOfTheRoomsViewThePagesRead) {
  tovanel::stage::rooms::RoomsView view;
  view.Rooms.push_back({.Path = "/mtx/3", .Parts = {{.Key = "music", .Label = "Music", .Members = {"/ch/3"},
                                                     .LevelDB = -10, .Words = "Walk-in"}}});
  view.House.push_back({.Path = "/main/1"});
  view.Stream.push_back({.Path = "/main/4"});
  view.MainRoom = "Hall";
  view.Spaces.push_back({.Space = {.ID = "a", .Name = "Hall", .Main = true, .Outputs = {"LCL.1", "LCL.2"}}});
  // Lobby is not marked main, so its LCL.5 must stay out of MainOutputs while Hall's two outputs
  // go in, in order.
  view.Spaces.push_back({.Space = {.ID = "b", .Name = "Lobby", .Outputs = {"LCL.5"}}});
  HandoffRooms got = HandoffRoomsFrom(view);
  ASSERT_EQ(got.Rooms.size(), 1u);
  EXPECT_EQ(got.Rooms[0].Path, "/mtx/3");
  ASSERT_EQ(got.Rooms[0].Parts.size(), 1u);
  EXPECT_EQ(got.Rooms[0].Parts[0].Key, "music");
  EXPECT_EQ(got.Rooms[0].Parts[0].Members, std::vector<string>{"/ch/3"});
  EXPECT_EQ(got.Rooms[0].Parts[0].LevelDB, -10);
  EXPECT_EQ(got.House[0].Path, "/main/1");
  EXPECT_EQ(got.Stream[0].Path, "/main/4");
  EXPECT_EQ(got.MainRoom, "Hall");
  EXPECT_EQ(got.MainOutputs, (std::vector<string>{"LCL.1", "LCL.2"})) << "only the spaces marked main";
  // Checks that the function itself is empty, not that calling it fails.
  EXPECT_FALSE(HandoffRoomsOf(nullptr)) << "no stage service, no rooms";
}

// The store is a real one on a temporary directory, so the dates and roles go through Save and
// View as they would in use.
TEST(PlanTech, TheEarliestServiceFromTodayThatNamesATech) {
  testkit::TempDir dir;
  serviceplan::Store plans;
  plans.File = dir.Path("services.json");
  auto add = [&](std::string date, std::vector<serviceplan::Participant> roles) {
    base::Error err = plans.Save({.Date = std::move(date), .Title = "S", .Roles = std::move(roles)}).second;
    ASSERT_FALSE(err) << err.Message();
  };
  // The day is fixed at 10 May 2026, so the service dates below are past, today or later whenever
  // the test runs.
  base::Time now = base::Time::Date(2026, 5, 10, 9, 0, 0, 0, base::Zone::Local());
  EXPECT_EQ(PlanTech(&plans, now), "");
  add("2026-05-09", {{.Role = "Tech", .Name = "Past"}});
  add("2026-05-12", {{.Role = "tech", .Name = "Later"}});
  // The blank name is passed over and the next role of the same service is taken, with its spaces
  // trimmed. This service also beats the one on 12 May, though that was saved earlier.
  add("2026-05-10", {{.Role = "TECH", .Name = "  "}, {.Role = "Tech", .Name = " Today "}});
  // Nearer than 12 May but without a tech, so it must not count as a candidate.
  add("2026-05-11", {{.Role = "Reader", .Name = "Nobody"}});
  EXPECT_EQ(PlanTech(&plans, now), "Today");
  EXPECT_EQ(PlanTech(nullptr, now), "");
}

// With null plans the answer is closed whatever the time, so the cases differ only in the
// sentence. The switch is looked at first, so its message wins over the one about hours.
TEST(RoomOpen, SwitchedOffOrOutsideTheService) {
  base::Time now = base::Now();
  EXPECT_EQ(RoomOpen(false, "church", nullptr, now).Closed, "This page is switched off.");
  EXPECT_EQ(RoomOpen(true, "festival", nullptr, now).Closed, "This page works only during the stage day.");
  EXPECT_EQ(RoomOpen(true, "church", nullptr, now).Closed, "This page works only during the service.");
  // An edition without a word of its own falls back to "show".
  EXPECT_EQ(RoomOpen(true, "theater", nullptr, now).Closed, "This page works only during the show.");
}

// The fake clock stands still, so the link and the entries marked with Now share one instant; an
// entry made at the link's creation counts, one a second before does not.
TEST(LinkEntries, OnlyTheLinksOwnStandingEntriesSinceItWasMade) {
  base::FakeClock clock;
  auto journal = *assistant::OpenJournal("", &clock);
  Link l{.Kind = "show", .Name = "Ana", .Created = clock.Now()};
  journal->Add({.Time = clock.Now().Add(-std::chrono::seconds(1)), .Actor = "Ana (volunteer)", .Reason = "before"});
  journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "mine"});
  journal->Add({.Time = clock.Now(), .Actor = "Bo (volunteer)", .Reason = "theirs"});
  assistant::Entry done = journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "undone"}).first;
  // Neither half of an undone pair may be returned: the first entry has been undone, and this one
  // is itself an undo.
  journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "undo", .Undoes = done.ID});
  auto got = LinkEntries(*journal, l);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Reason, "mine");
  // A room link signs with its room and not its name, so the entry by "Hall page" is its own and
  // Ana's entries are not.
  Link room{.Kind = "room", .Name = "Whoever", .Room = "Hall", .Created = clock.Now()};
  journal->Add({.Time = clock.Now(), .Actor = "Hall page", .Reason = "Hall page: Hall unmuted"});
  EXPECT_EQ(LinkEntries(*journal, room).size(), 1u);
}

// The strips are added out of console order on purpose, and some share paths with the band's
// inputs, to test both the sorting and the merging.
TEST(HandoffChoices, BandSourcesFirstThenNamedStripsInConsoleOrder) {
  assistant::Model model;
  auto strip = [&](std::string kind, int num, std::string name, double fader = 0) {
    std::string path = "/" + kind + "/" + std::to_string(num);
    assistant::Strip& s = model.Strips[path];
    s.Kind = kind;
    s.Num = num;
    s.Path = path;
    s.Name = name;
    s.Label = name.empty() ? path : name;
    s.Fader = fader;
  };
  strip("ch", 1, "Vox", -5);
  strip("ch", 40, "Spare");
  strip("aux", 2, "Laptop");
  strip("ch", 12, "Keys");
  strip("ch", 13, "");  // unnamed: not offered
  strip("ch", 20, "Locked");
  strip("bus", 1, "Wedges");
  strip("main", 1, "PA");
  tovanel::stage::views::View view;
  // Ana's keys have no path and are not offered. Bo names /ch/1 again, which Ana already has, so
  // that input's label "Shared" must not appear.
  view.Musicians = {
      {.Name = "Ana", .Monitor = band::Monitor{.Path = "/mtx/2"},
       .Inputs = {{.Name = "vocal", .Kind = "vocal-mic", .Path = "/ch/1"}, {.Name = "keys", .Kind = "di"}}},
      {.Name = "Bo", .Monitor = band::Monitor{.Path = "/bus/3"},
       .Inputs = {{.Name = "vocal again", .Kind = "vocal-mic", .Path = "/ch/1", .Label = "Shared"},
                  {.Name = "keys", .Kind = "keys", .Path = "/ch/12", .Label = "Bo keys"}}},
  };
  band::File file;
  file.Tech = band::Tech{.Name = "Tess", .Hears = "mix", .Path = "/mtx/4"};
  // Only the mute of channel 20 is locked and its fader is free; that alone must remove the
  // channel.
  HandoffChoices c = ChoicesOf(&view, &file, model, [](std::string_view path) {
    return path == "/ch/20/mute" ? std::string("show: locked") : std::string();
  });
  std::vector<std::string> paths;
  for (const auto& ch : c.Channels) paths.push_back(ch.Path);
  // Channels 1 and 12 come from the band, then 40 and aux 2 from the console. The bus and the main
  // are strips of other kinds and stay out.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/1", "/ch/12", "/ch/40", "/aux/2"}));
  EXPECT_EQ(c.Channels[0].Who, "Ana") << "offered once, under the first";
  EXPECT_TRUE(c.Channels[0].Mic);
  // The label and the person come from the band, while the level comes from the strip at the same
  // path.
  EXPECT_EQ(c.Channels[0].Fader, -5);
  EXPECT_EQ(c.Channels[1].Label, "Bo keys");
  EXPECT_FALSE(c.Channels[1].Mic);
  EXPECT_EQ(c.Channels[2].Who, "");
  // Bo is absent because his monitor at /bus/3 does not count as a mix of his own; the tech
  // follows the musicians.
  EXPECT_EQ(c.People, (std::vector<std::string>{"Ana", "Tess"}));
  EXPECT_EQ(c.Main.Label, "PA");
  // Null view, null file, an empty model and an unset lock function are all accepted, and Main
  // keeps its default label.
  EXPECT_EQ(ChoicesOf(nullptr, nullptr, assistant::Model{}, {}).Main.Label, "Main");
}

}  // namespace
}  // namespace tovanel::handoff::stage
