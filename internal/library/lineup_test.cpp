/*
 * Checks how line-ups become players and playback tracks. The Players tests build small entries by
 * hand, apply options and look at the resulting list by position, which works because live players
 * keep member order and the playback player comes last. PlaybackTracks is also called directly
 * with a table of cases, where each track is flattened to a short string so that name, width,
 * routing and order are compared at once.
 */
#include "internal/library/lineup.h"

#include <gtest/gtest.h>

#include "internal/library/library_test.h"

namespace tovanel::library {
namespace {

using librarytest::M;

std::vector<std::string> Names(const std::vector<Player>& players) {
  std::vector<std::string> out;
  for (const auto& p : players) out.push_back(p.Name);
  return out;
}

// Writes a track as its name, then st if stereo and iem if it goes to the in-ears only, so a plain
// mono track is just its name.
std::vector<std::string> TrackNames(const std::vector<Track>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.Name + (t.Stereo ? " st" : "") + (t.IEMOnly ? " iem" : ""));
  return out;
}

Entry Band() {
  Entry e;
  e.ID = "b";
  e.Band = "The Band";
  e.Members = {M("Gia", {"guitar", "lead-vocal"}, false), M("Bo", {"bass", "vocals"}), M("Kit", {"keys"}),
               M("Dan", {"drums"})};
  e.Alternates = {M("Al", {"drums"}, false)};
  e.Alternates[0].Voice = "female";
  return e;
}

// Covers the defaults and what overrides them: lead or backing from the vocal words, iem unless a
// monitor is set, and no voice for Kit, who doesn't sing.
TEST(Players, MembersBecomePlayers) {
  Entry e = Band();
  e.Members[0].Voice = "Female";  // only exactly "female" counts
  e.Members[1].Voice = "female";
  e.Members[3].Monitor = "wedge";
  auto got = Players(e, Options{});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  const Player& gia = (*got)[0];
  EXPECT_EQ(gia.Sings, "lead");
  EXPECT_EQ(gia.Voice, "male");
  EXPECT_EQ(gia.Monitor, "iem");
  // Gia plays two things, but lead-vocal went into Sings and left only the guitar.
  ASSERT_EQ(gia.Instruments.size(), 1u);
  EXPECT_EQ(gia.Instruments[0].ID, "guitar");
  EXPECT_EQ((*got)[1].Sings, "backing");
  EXPECT_EQ((*got)[1].Voice, "female");
  EXPECT_EQ((*got)[2].Sings, "");
  EXPECT_EQ((*got)[2].Voice, "");
  EXPECT_EQ((*got)[3].Monitor, "wedge");
}

// Dan's wedge is set so that Al's iem proves the monitor isn't inherited. Lou shows that a member
// with vocals alone is still a player, with no instruments.
TEST(Players, StandInsDrumsAndALoneSinger) {
  Entry e = Band();
  e.Members[3].Monitor = "wedge";
  e.Members.push_back(M("Lou", {"lead-vocal"}));
  Options opts;
  opts.Stand = {{"Dan", "Al"}};
  opts.Drums = Drums::kStereo;
  auto got = Players(e, opts);
  ASSERT_TRUE(got) << got.error().Message();
  const Player& al = (*got)[3];
  EXPECT_EQ(al.Name, "Al");
  EXPECT_EQ(al.Monitor, "iem");
  ASSERT_EQ(al.Instruments.size(), 1u);
  EXPECT_EQ(al.Instruments[0].ID, "drums-lr");
  const Player& lou = (*got)[4];
  EXPECT_TRUE(lou.Instruments.empty());
  EXPECT_EQ(lou.Sings, "lead");
  EXPECT_EQ(lou.Voice, "male");
}

// The same two members give an error when both are left out and a single playback player when both
// are on the tracks.
TEST(Players, OutTracksAndNobody) {
  Entry e;
  e.Band = "Duo";
  e.Members = {M("A", {"guitar"}), M("B", {"keys", "vocals"})};
  Options out;
  out.Out = {"A", "B"};
  auto none = Players(e, out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "that leaves nobody on stage");

  Options tracks;
  tracks.Tracks = {"A", "B"};
  auto pb = Players(e, tracks);
  ASSERT_TRUE(pb) << pb.error().Message();
  ASSERT_EQ(pb->size(), 1u);
  const Player& p = (*pb)[0];
  EXPECT_EQ(p.Name, "Playback");
  EXPECT_EQ(p.Monitor, "none");
  ASSERT_EQ(p.Instruments.size(), 1u);
  EXPECT_EQ(p.Instruments[0].ID, "tracks");
  // B's keys give a stereo track and the vocals only the shared BGV, which comes after the
  // instruments.
  EXPECT_EQ(TrackNames(p.Instruments[0].Setup.Tracks), (std::vector<std::string>{"GTR", "KEYS st", "BGV"}));

  // A check of the options comes first, unchanged.
  Options bad;
  bad.Out = {"Zed"};
  EXPECT_EQ(Players(e, bad).error().Message(), "Zed isn't in Duo");
}

// Both names clash with Playback once case is ignored: Playback matches the first, Playback+ the
// second, and Playback++ is free. With nobody on the tracks, the click alone is enough to bring in
// the playback player.
TEST(Players, ThePlaybackPlayerTakesAFreeName) {
  Entry e;
  e.Band = "Duo";
  e.Members = {M("playback", {"guitar"}), M("PLAYBACK+", {"bass"})};
  Options opts;
  opts.Click = true;
  auto got = Players(e, opts);
  ASSERT_TRUE(got);
  EXPECT_EQ(Names(*got), (std::vector<std::string>{"playback", "PLAYBACK+", "Playback++"}));
  EXPECT_EQ(TrackNames((*got)[2].Instruments[0].Setup.Tracks), (std::vector<std::string>{"CLICK iem", "CUE iem"}));
}

// Host isn't a panelist and so takes no seat: two seats keep P1 and P2 and drop P3. The default of
// 0 keeps everybody.
TEST(Players, PanelSeats) {
  Entry e;
  e.Band = "Talk";
  e.Members = {M("Host", {"handheld-mic"})};
  for (const char* n : {"P1", "P2", "P3"}) {
    e.Members.push_back(M(n, {"table-mic"}));
    e.Members.back().Panelist = true;
  }
  Options two;
  two.Panelists = 2;
  EXPECT_EQ(Names(*Players(e, two)), (std::vector<std::string>{"Host", "P1", "P2"}));
  EXPECT_EQ(Names(*Players(e, Options{})), (std::vector<std::string>{"Host", "P1", "P2", "P3"}));
}

// The members' own name never shows in the tracks, so one placeholder name serves them all.
TEST(PlaybackTracks, Cases) {
  auto member = [](std::vector<std::string> plays) { return M("x", std::move(plays)); };
  struct Case {
    std::string name;
    std::vector<Track> lineup;
    std::vector<Member> on_tracks;
    bool click;
    std::vector<std::string> want;
  };
  // The STEMS2 case has 4 line-up outputs and only three member instruments, so it folds only if
  // they need more than 4 outputs. The last case reaches 10 outputs with no members, and nothing
  // folds because there is nothing of theirs to fold.
  const Case cases[] = {
      {"click only", {}, {}, true, {"CLICK iem", "CUE iem"}},
      {"nothing", {}, {}, false, {}},
      {"a line-up click is dropped under the click", {{"click", false, false}}, {}, true, {"CLICK iem", "CUE iem"}},
      {"a line-up click stays without it", {{"click", false, false}}, {}, false, {"click"}},
      {"two guitarists", {}, {member({"guitar"}), member({"guitar", "acoustic-guitar"})}, false, {"GTR", "GTR2", "AC"}},
      {"singers give one BGV", {}, {member({"lead-vocal"}), member({"bass", "vocals"})}, false, {"BASS", "BGV"}},
      {"BGV taken by the line-up", {{"BGV", true, false}}, {member({"vocals"})}, false, {"BGV st"}},
      {"drums are DRUMS, stereo", {}, {member({"drums"})}, false, {"DRUMS st"}},
      {"beyond 8 outputs the members fold into STEMS",
       {{"PADS", true, false}},
       {member({"keys", "piano", "organ"}), member({"percussion", "vibraphone", "vocals"})},
       true,
       {"CLICK iem", "CUE iem", "PADS st", "STEMS st", "BGV"}},
      {"a line-up STEMS pushes the fold to STEMS2",
       {{"stems", true, false}, {"A", true, false}},
       {member({"keys", "piano", "organ"})},
       false,
       {"stems st", "A st", "STEMS2 st"}},
      {"the line-up alone may pass 8",
       {{"A", true}, {"B", true}, {"C", true}, {"D", true}, {"E", true}},
       {},
       false,
       {"A st", "B st", "C st", "D st", "E st"}},
  };
  for (const auto& c : cases) {
    // Only Playback is filled in, as that is the only part of the entry PlaybackTracks reads.
    Entry e;
    e.Playback = c.lineup;
    EXPECT_EQ(TrackNames(PlaybackTracks(e, c.on_tracks, c.click)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::library
