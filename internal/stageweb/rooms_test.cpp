// The rooms as the handoff pages read them: the parts of what a room hears,
// the house and the stream, and the outputs of the main spaces alone.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/stage/rooms/rooms.h"
#include "internal/stageweb/handoff.h"

namespace tovanel::stageweb {
namespace {

using std::string;

TEST(RoomsBare, TheHandoffPagesPartOfTheView) {
  stage::RoomsView view;
  view.Rooms.push_back(
      {.Path = "/mtx/3",
       .Parts = {{.Key = "music", .Label = "Music", .Members = {"/ch/3"}, .LevelDB = -10, .Words = "Walk-in"}}});
  view.House.push_back({.Path = "/main/1"});
  view.Stream.push_back({.Path = "/main/4"});
  view.MainRoom = "Hall";
  view.Spaces.push_back({.Space = {.ID = "a", .Name = "Hall", .Main = true, .Outputs = {"LCL.1", "LCL.2"}}});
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
  EXPECT_FALSE(HandoffRoomsOf(nullptr)) << "no stage service, no rooms";
}

}  // namespace
}  // namespace tovanel::stageweb
