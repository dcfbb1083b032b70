/*
 * Builds small band files in memory and checks the order of the rows, their colours and that a
 * row's pointer reaches the file. The first test keeps altering one file as it goes, so its later
 * expectations depend on the earlier edits.
 */
#include "internal/stage/refs.h"

#include <gtest/gtest.h>

namespace tovanel::stage {
namespace {

TEST(SourceRefs, OneOrderForEveryStageFeature) {
  band::File f;
  EXPECT_TRUE(SourceRefs(f).empty());

  f.Musicians = {band::Musician{.Name = "Ann", .Role = "guitar", .Sources = {{.Name = "Gtr"}, {.Name = "Vox"}}},
                 band::Musician{.Name = "Bo", .Role = "singer"}};
  f.Playback = band::Playback{.Sources = {{.Name = "Track"}}};
  // This talkback has a switch but no source, so no row is expected between the room mic and the
  // MD mic.
  f.Venue = band::Venue{.RoomMic = band::RoomMic{.Source = {.Name = "Room"}},
                        .Talkback = band::Talkback{.Switch = "mic"},
                        .MDMic = band::MDMic{.Source = {.Name = "MD"}}};
  auto refs = SourceRefs(f);
  const auto colors = f.Colors();
  std::vector<std::string> rows;
  for (const auto& r : refs) rows.push_back(r.Who + "/" + r.Role + "/" + (r.Src ? r.Src->Name : "-"));
  EXPECT_EQ(rows, (std::vector<std::string>{"Ann/guitar/Gtr", "Ann/guitar/Vox", "Bo/singer/-", "Playback/playback/Track",
                                            "Venue mics/venue/Room", "Venue mics/venue/MD"}));
  EXPECT_EQ(refs[0].Color, colors.at("Ann"));
  EXPECT_EQ(refs[2].Color, colors.at("Bo"));
  EXPECT_FALSE(refs[0].Color.empty());
  EXPECT_TRUE(refs[3].Color.empty() && refs[4].Color.empty());

  // Writes through a row and reads the port back from the file, which would fail if the rows held
  // copies.
  refs[1].Src->Port = "A.3";
  EXPECT_EQ(f.Musicians[0].Sources[1].Port, "A.3");

  // A talkback with a source gives a row; a playback rig without sources none.
  f.Venue->Talkback->Source = band::Source{.Name = "TB"};
  f.Playback->Sources.clear();
  rows.clear();
  // The list is built afresh because clearing the playback sources left the earlier row's pointer
  // dangling.
  for (const auto& r : SourceRefs(f)) rows.push_back(r.Src ? r.Src->Name : "-");
  EXPECT_EQ(rows, (std::vector<std::string>{"Gtr", "Vox", "-", "Room", "TB", "MD"}));

  // Two musicians of one name share the colour the file gives that name.
  f.Musicians.push_back(band::Musician{.Name = "Ann", .Role = "keys", .Sources = {{.Name = "Keys"}}});
  auto again = SourceRefs(f);
  // Row 3 is the added musician's, after two rows for the first and one for the second.
  EXPECT_EQ(again[0].Color, again[3].Color);
}

TEST(PlaceWords, Words) {
  // Takes both ends of the worded range and the numbers just outside it, 0 and 7.
  const std::pair<int64_t, const char*> cases[] = {{1, "first"}, {2, "second"}, {6, "sixth"},
                                                   {7, "7th"},   {12, "12th"},  {0, "0th"}};
  for (auto [n, want] : cases) EXPECT_EQ(PlaceWords(n), want) << n;
}

}  // namespace
}  // namespace tovanel::stage
