/*
 * Checks the view of volunteer mixes: which groups a mix shows, which lever moves each one, the
 * sentences describing it and the mixes on offer. Each test writes console values with Put or
 * GroupBus, builds a view with View or GroupsIn, then compares its fields. The expected texts take
 * the mix label from the view or the model, so they don't depend on how the main is named.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/volunteer/volunteer.h"
#include "internal/stage/volunteer/volunteer_test.h"

namespace tovanel::stage::volunteer {
namespace {

using std::string;
using Strings = std::vector<string>;

// The expectations rest on the starting console as well: names such as Keys and Pastor, and the
// levels of channels 2 and 3, are not written here.
class GroupsViewTest : public stage_test::VolunteerTest {
 protected:
  GroupsViewTest() : VolunteerTest("groups-view") {}

  // Keeps the order of the parts, so comparing the result checks their order as well as their
  // presence.
  static Strings Paths(const std::vector<GroupPart>& parts) {
    Strings out;
    for (const auto& p : parts) out.push_back(p.Path);
    return out;
  }
};

TEST_F(GroupsViewTest, TheHouseByDefault) {
  Put("/ch/1/main/1/lvl", -20.0);
  const GroupsView v = View();
  EXPECT_EQ(v.Mix, "/main/1");
  EXPECT_EQ(v.Master.Path, "/main/1");
  EXPECT_EQ(v.Master.Type, "Master");
  ASSERT_EQ(v.Groups.size(), 2u);
  const SoundGroup& music = v.Groups[0];
  EXPECT_EQ(music.Key, "music");
  EXPECT_EQ(Paths(music.Parts), (Strings{"/ch/1", "/ch/2", "/ch/3"}));
  EXPECT_EQ(music.Lever.Kind, "sends");
  EXPECT_EQ(music.Lever.DB, -5) << "the highest of -20, -5 and -12";
  EXPECT_EQ(music.Parts[0].Level, "/ch/1/main/1/lvl");
  EXPECT_EQ(music.Words, "Moves its 3 levels into " + v.MixLabel + " together (no group bus)");
  const SoundGroup& talking = v.Groups[1];
  EXPECT_EQ(talking.Label, "Talking");
  EXPECT_EQ(talking.Words, "Moves Pastor's level into " + v.MixLabel + " (no group bus)");
  // With a sends lever Levels() gives each part's own level into the mix; this group has a single
  // part, hence one path.
  EXPECT_EQ(talking.Levels(), Strings{"/ch/5/main/1/lvl"});
  ASSERT_TRUE(v.Setup) << "both groups move by their own levels, so the set-up is offered";
  ASSERT_FALSE(v.Mixes.empty());
  EXPECT_EQ(v.Mixes[0].Path, "/main/1");
  EXPECT_EQ(v.Mixes.size(), 1u) << "nothing else is a room or a stream";

  auto json = base::Json(v);
  EXPECT_TRUE(json.contains("groups"));
  // An empty Follows is omitted from the JSON, while groups is written even when it has no
  // entries.
  EXPECT_FALSE(json.contains("follows"));
}

TEST_F(GroupsViewTest, MixesToChooseAndRefusals) {
  Put("/mtx/3/name", string("Lobby"));
  Put("/main/1/send/MX3/on", 1.0);
  Put("/main/1/send/MX3/lvl", 0.0);
  // A named matrix that is neither a room nor a stream: it must not join the list, which stays at
  // the house and the lobby.
  Put("/mtx/2/name", string("Ben IEM"));
  const GroupsView house = View();
  ASSERT_EQ(house.Mixes.size(), 2u);
  EXPECT_EQ(house.Mixes[1].Path, "/mtx/3");
  EXPECT_EQ(house.Mixes[1].Label, "Lobby (room)");

  const GroupsView lobby = View("/mtx/3");
  EXPECT_EQ(lobby.MixLabel, "Lobby");
  const string main = change_->Model().StripAt("/main/1")->Label;
  EXPECT_EQ(lobby.Follows, "Lobby takes " + main + ", so what's in it follows " + main + ".");
  EXPECT_TRUE(lobby.Groups.empty()) << "everything reaches the lobby through main 1, which carries the whole house";
  EXPECT_TRUE(base::Json(lobby).at("groups").is_array());

  // The last path lies beneath an accepted mix, so it shows that a mix must match whole, not by
  // its prefix.
  for (const string mix : {"/bus/5", "/mtx/2", "/mtx/9", "/main/1/fdr"}) {
    auto v = GroupsIn(svc_, mix);
    ASSERT_FALSE(v) << mix;
    EXPECT_EQ(v.error(), ErrNotGroupMix) << mix;
  }
  Service bare;
  // An empty mix means the house, so this refusal comes from the service having no assistant, not
  // from the choice of mix.
  EXPECT_EQ(GroupsIn(bare, "").error(), ErrVolunteerNeeds);
}

TEST_F(GroupsViewTest, LeversAndNotes) {
  struct Case {
    string name;
    std::function<void()> console;
    string words;  // the music's lever words, with MIX for the mix label
    // Empty for a sends lever, which skips the checks on levels and parts.
    string level;
    // Without a value the notes go unchecked; it does not claim there are none.
    std::optional<string> note;
  };
  // Each case builds on the console the one before left.
  const std::vector<Case> cases = {
      {"one member also through a mixed bus",
       [&] {
         Put("/bus/7/name", string("SUB"));
         Put("/bus/7/fdr", 0.0);
         Put("/bus/7/main/1/on", 1.0);
         Put("/ch/2/send/7/on", 1.0);
         // Pastor shares bus 7 with Keys, so the bus belongs to neither group: both keep their own
         // levels and each gets a note.
         Put("/ch/5/send/7/on", 1.0);
       },
       "Moves its 3 levels into MIX together (no group bus)", "",
       "Keys also reaches MIX through SUB, which carries other channels too: that part stays as it is."},
      {"a bus that feeds the house alone",
       [&] { GroupBus(8, "BAND", {1, 2, 3}, -2); },
       "Bus 8 (BAND) moves it into MIX", "/bus/8/fdr", std::nullopt},
      {"a bus that feeds a room too",
       [&] {
         GroupBus(8, "BAND", {1, 2, 3}, -2);
         Put("/mtx/3/name", string("Lobby"));
         // Once bus 8 also feeds the lobby, its fader would move both mixes, so the lever shifts
         // from /bus/8/fdr to /bus/8/main/1/lvl.
         Put("/bus/8/send/MX3/on", 1.0);
         Put("/bus/8/send/MX3/lvl", -6.0);
       },
       "Bus 8 (BAND) moves it, by its level into MIX only (it feeds other mixes too)", "/bus/8/main/1/lvl",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.console();
    const GroupsView v = View();
    const SoundGroup* music = v.Group("music");
    ASSERT_TRUE(music);
    string words = c.words;
    // Only the first MIX is replaced, and a text without one would make replace throw, so each
    // case's words must contain it.
    words.replace(words.find("MIX"), 3, v.MixLabel);
    EXPECT_EQ(music->Words, words);
    if (!c.level.empty()) {
      EXPECT_EQ(music->Levels(), Strings{c.level});
      EXPECT_EQ(Paths(music->Parts), (Strings{"/ch/1", "/ch/2", "/ch/3"}));
      // Under a bus lever a part's level is its send into that bus, not its level into the main.
      EXPECT_EQ(music->Parts[1].Level, "/ch/2/send/8/lvl");
    }
    if (c.note) {
      string note = *c.note;
      note.replace(note.find("MIX"), 3, v.MixLabel);
      EXPECT_EQ(music->Notes, Strings{note});
      const SoundGroup* talking = v.Group("talking");
      ASSERT_TRUE(talking);
      EXPECT_EQ(talking->Notes.size(), 1u);
      EXPECT_NE(talking->Notes[0].find("Pastor also reaches"), string::npos);
    }
  }
}

TEST_F(GroupsViewTest, AGroupSeenOnlyThroughAMixedBusIsNotShown) {
  // Every channel reaches the house only through bus 7, which carries both
  // groups.
  Put("/bus/7/name", string("ALL"));
  Put("/bus/7/fdr", 0.0);
  Put("/bus/7/main/1/on", 1.0);
  // Channels 1 to 3 are the music and 5 is the talking, so no member keeps a direct route.
  for (int ch : {1, 2, 3, 5}) {
    Put(fmt::format("/ch/{}/main/1/on", ch), 0.0);
    Put(fmt::format("/ch/{}/send/7/on", ch), 1.0);
  }
  const GroupsView v = View();
  EXPECT_TRUE(v.Groups.empty());
  EXPECT_FALSE(v.Setup) << "no group moves by its own levels";
}

}  // namespace
}  // namespace tovanel::stage::volunteer
