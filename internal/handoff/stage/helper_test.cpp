// Room links from a rooms view of the test's own: the room by kind, space
// or path, its labels, and each kind's grant; the store's refusals and
// lifetimes of what is made.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "internal/base/clock.h"
#include "internal/handoff/stage/stage.h"
#include "internal/handoff/store.h"
#include "internal/settings/edition.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::handoff::stage {
namespace {

using json = base::Json;

// Builds one output of the view. The first part is keyed "speech" and any later one "music", so
// parts = 2 gives one of each, enough for the output to be listed in a grant's Parts.
tovanel::stage::rooms::Room Out(std::string path, int64_t num, std::string name, double fader, int parts = 0) {
  tovanel::stage::rooms::Room r{.Path = std::move(path), .Num = num, .Name = std::move(name), .FaderDB = fader};
  for (int i = 0; i < parts; ++i) r.Parts.push_back({.Key = i ? "music" : "speech"});
  return r;
}

// The outputs are given as paths only; Make looks them up in the view's lists when a link is asked
// for.
tovanel::stage::rooms::RoomFrame Frame(std::string id, std::string name, std::vector<std::string> outs, bool main = false) {
  return {.Space = {.ID = std::move(id), .Name = std::move(name), .Main = main, .Outputs = std::move(outs)}};
}

// Holds a small venue and asks HelperLink for links in it. The view is built once per test, and a
// test may change edition_ between calls, since Make reads it afresh each time.
class Helper : public ::testing::Test {
 protected:
  Helper() {
    // Each output has a case to serve: /mtx/1 is far below the usher's floor, /mtx/2 has no name
    // but two parts, and /main/1 is the main mix that a room link must leave out.
    view_.Rooms = {Out("/mtx/1", 1, "Cry room", -144), Out("/mtx/2", 2, "", -5, 2), Out("/main/1", 0, "Main", 0)};
    view_.House = {Out("/mtx/4", 4, "Lobby", -12)};
    view_.Stream = {Out("/mtx/5", 5, "Stream L", -3, 2), Out("/mtx/6", 6, "", -4)};
    // "hall" has the main mix alone and is refused, while "two" has it beside two other outputs
    // and loses only that one.
    view_.Spaces = {Frame("hall", "Hall", {"/main/1"}, true), Frame("cry", "Cry room", {"/mtx/1"}),
                    Frame("two", "Annex", {"/mtx/1", "/mtx/2", "/main/1"}), Frame("lobby", "Foyer", {"/mtx/4"})};
    view_.MainRoom = "Hall";
  }
  // Calls HelperLink with the view, a lookup of spaces by ID and the crew words of the current
  // edition. QR pages are on unless the test turns them off.
  HelperMade Make(HelperAsk ask, bool room_qr = true) {
    auto outputs = [this](std::string_view id) -> base::Result<tovanel::stage::rooms::RoomOutputList> {
      for (const auto& f : view_.Spaces) {
        if (f.Space.ID != id) continue;
        tovanel::stage::rooms::RoomOutputList list{.Frame = f};
        for (const auto& p : f.Space.Outputs) {
          // Only Rooms and House are searched, so a path found in neither is dropped from the list
          // without an error.
          for (const auto* l : {&view_.Rooms, &view_.House}) {
            for (const auto& r : *l) {
              if (r.Path == p) list.Outputs.push_back(r);
            }
          }
        }
        return list;
      }
      // HelperLink passes this message on word for word with a 404, which the row for the space
      // "gone" checks.
      return std::unexpected(base::NewError("that room isn't here any more: the page shows what's there now"));
    };
    const settings::Crew crew = settings::CrewFor(edition_);
    return HelperLink(view_, outputs, ask, room_qr, {.HandedTo = crew.HandedTo, .Panel = crew.Panel});
  }
  tovanel::stage::rooms::RoomsView view_;
  std::string edition_ = "standard";
};

// Several rows are wrong in more than one way, and the error they expect shows which check comes
// first. The stream row names a real space, yet fails on its path, because a stream is not looked
// up by space.
TEST_F(Helper, TheRefusalsInTheirOrder) {
  struct Row {
    HelperAsk ask;
    bool room_qr;
    int status;
    std::string error;
  } rows[] = {
      {{.Kind = "stream", .Path = "/mtx/9", .Space = "cry"},
       true,
       404,
       "there's no livestream output yet: on the Rooms page, say which output is the livestream"},
      {{.Kind = "usher", .Space = "gone"}, true, 404, "that room isn't here any more: the page shows what's there now"},
      {{.Kind = "usher", .Space = "hall"},
       true,
       409,
       "Hall plays the main mix only, so its level is the whole house's: give it an output of its own first, or "
       "hand the show to a friend at FOH on Show Control"},
      {{.Kind = "usher", .Path = "/main/1"}, true, 404, "that isn't a room: name it on the Rooms page first"},
      {{.Kind = "nobody", .Path = "/mtx/9"}, true, 404, "that isn't a room: name it on the Rooms page first"},
      {{.Kind = "nobody", .Path = "/mtx/1"}, true, 400, "kind is helper, room, usher or stream"},
      {{.Kind = "room", .Space = "cry"}, false, 409,
       "Room QR pages are off. Turn them on in Settings, under Phones and rooms."},
  };
  // Status and text are both compared, since three of the refusals share 404 and two share 409.
  for (const auto& row : rows) {
    HelperMade m = Make(row.ask, row.room_qr);
    EXPECT_EQ(m.Status, row.status) << row.error;
    EXPECT_EQ(m.Error, row.error);
  }
  // The flag, apart from the status, marks the refusal as the QR switch's.
  EXPECT_EQ(Make({.Kind = "room", .Space = "cry"}, false).RoomQR, false);
  // The refusal for the main mix is the one that names who to hand the show to, so the space
  // "hall" is asked for again under the other edition. Only the end of the text depends on the
  // edition.
  edition_ = "church";
  EXPECT_TRUE(Make({.Kind = "helper", .Space = "hall"}).Error.ends_with(
      "hand the show to a volunteer on Go Live"));
}

// Each row gives an ask and the whole link expected from it. Fields left out of a grant are
// expected at their defaults, so a helper with a mute, or a room page with a level, would fail.
TEST_F(Helper, TheGrantByKind) {
  struct Row {
    std::string what;
    HelperAsk ask;
    std::string name, room;
    Grant grant;
    std::string pin;
  } rows[] = {
      {"a helper keeps a base at the bottom",
       {.Kind = "helper", .Space = "cry", .Name = "Bo", .Pin = "1234"},
       "Bo",
       "Cry room",
       {.Levels = {{.Path = "/mtx/1/fdr", .Label = "Cry room", .Base = -144, .Step = 2}}},
       ""},
      {"an usher's base no lower than -30 dB; two outputs labelled each their own",
       {.Kind = "usher", .Space = "two", .Name = "Cy"},
       "Cy",
       "Annex",
       {.Levels = {{.Path = "/mtx/1/fdr", .Label = "Cry room", .Base = -30, .Step = 2},
                   {.Path = "/mtx/2/fdr", .Label = "Mix 2", .Base = -5, .Step = 2}},
        .Mutes = {{.Path = "/mtx/1/mute", .Label = "Cry room"}, {.Path = "/mtx/2/mute", .Label = "Mix 2"}},
        .Parts = {"/mtx/2"}},
       ""},
      {"an usher of a house output may only mute",
       {.Kind = "usher", .Path = "/mtx/4", .Name = "Di"},
       "Di",
       "Lobby",
       {.Levels = {{.Path = "/mtx/4/fdr", .Label = "Lobby", .Base = -12, .Step = 2}},
        .Mutes = {{.Path = "/mtx/4/mute", .Label = "Lobby", .MuteOnly = true}}},
       ""},
      {"an unnamed output by its number",
       {.Kind = "helper", .Path = "/mtx/2", .Name = "Ed"},
       "Ed",
       "Mix 2",
       {.Levels = {{.Path = "/mtx/2/fdr", .Label = "Mix 2", .Base = -5, .Step = 2}}},
       ""},
      {"the livestream: every output, mutes both ways, parts where two",
       {.Kind = "stream", .Space = "cry", .Name = "Fa", .Pin = "1234"},
       "Fa",
       "Livestream",
       {.Levels = {{.Path = "/mtx/5/fdr", .Label = "Stream L", .Base = -3, .Step = 2},
                   {.Path = "/mtx/6/fdr", .Label = "Mix 6", .Base = -4, .Step = 2}},
        .Mutes = {{.Path = "/mtx/5/mute", .Label = "Stream L"}, {.Path = "/mtx/6/mute", .Label = "Mix 6"}},
        .Parts = {"/mtx/5"}},
       ""},
      {"one livestream output labelled Livestream",
       {.Kind = "stream", .Path = "/mtx/6", .Name = "Fa"},
       "Fa",
       "Livestream",
       {.Levels = {{.Path = "/mtx/6/fdr", .Label = "Livestream", .Base = -4, .Step = 2}},
        .Mutes = {{.Path = "/mtx/6/mute", .Label = "Livestream"}}},
       ""},
      {"a room's page is named after the room and only unmutes; parts never",
       {.Kind = "room", .Space = "two", .Name = "ignored", .Pin = "2468"},
       "Annex",
       "Annex",
       {.Mutes = {{.Path = "/mtx/1/mute", .Label = "Cry room", .UnmuteOnly = true},
                  {.Path = "/mtx/2/mute", .Label = "Mix 2", .UnmuteOnly = true}}},
       "2468"},
  };
  // The pin is expected back only for a room page: the helper and stream rows ask with "1234" and
  // want an empty one.
  for (const auto& row : rows) {
    HelperMade m = Make(row.ask);
    // A refused row ends the test here, as its link would be empty and the checks below would only
    // add noise.
    ASSERT_EQ(m.Status, 200) << row.what << ": " << m.Error;
    EXPECT_EQ(m.Link.Kind, row.ask.Kind) << row.what;
    EXPECT_EQ(m.Link.Name, row.name) << row.what;
    EXPECT_EQ(m.Link.Room, row.room) << row.what;
    // The space is copied even where it played no part, as in the stream row that asks with "cry".
    EXPECT_EQ(m.Link.Space, row.ask.Space) << row.what;
    // Compared as JSON, so one check takes in the levels, mutes and parts together.
    EXPECT_EQ(json(m.Link.Grant), json(row.grant)) << row.what;
    EXPECT_EQ(m.Pin, row.pin) << row.what;
  }
}

// Gives each test a store with its file in a temporary directory and a clock that the test
// controls.
class HelperStore : public testkit::TempDirTest {
 protected:
  // Both are set before the first Create, so no link is made with the real time or outside the
  // temporary directory.
  void SetUp() override {
    links_.File = Path("handoffs.json");
    links_.clock = &clock_;
  }
  // Declared before the store, which keeps a pointer to it, so the clock is destroyed after the
  // store.
  base::FakeClock clock_;
  Store links_;
};

// Takes grants like those HelperLink makes and checks what Create accepts, which links expire, and
// whether one link replaces another.
TEST_F(HelperStore, WhatTheStoreMakesOfARoomLink) {
  auto mute = Grant{.Mutes = {{.Path = "/mtx/1/mute", .Label = "Cry room", .UnmuteOnly = true}}};
  auto level = Grant{.Levels = {{.Path = "/mtx/1/fdr", .Label = "Cry room", .Base = -3, .Step = 2}}};
  // Three digits are one too few. An empty PIN is another matter: the room link further down is
  // made without one.
  EXPECT_EQ(links_.Create({.Kind = "room", .Name = "Cry room", .Grant = mute}, "123").second.Message(),
            "a PIN is 4 to 12 digits");
  // A name of spaces counts as no name.
  EXPECT_EQ(links_.Create({.Kind = "usher", .Name = "  ", .Grant = level}, "").second.Message(),
            "give their name: it goes in the undo history");
  auto [room, err] = links_.Create({.Kind = "room", .Name = "Cry room", .Grant = mute}, "");
  ASSERT_FALSE(err) << err.Message();
  // A room's page hangs on a wall and has no end, unlike the usher's link below, which gets an
  // expiry.
  EXPECT_TRUE(room.Expires.IsZero());
  EXPECT_TRUE(room.PIN.empty());
  auto one = links_.Create({.Kind = "usher", .Name = "Cy", .Grant = level}, "").first;
  auto two = links_.Create({.Kind = "usher", .Name = "Di", .Grant = level}, "").first;
  // The second usher's link must leave the first one active, even though both grant the same
  // fader.
  EXPECT_EQ(links_.Active("usher").size(), 2u) << "two ushers of one room at once";
  EXPECT_FALSE(one.Expires.IsZero());
  EXPECT_NE(one.Token, two.Token);
}

}  // namespace
}  // namespace tovanel::handoff::stage
