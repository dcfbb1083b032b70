// A link in words and numbers: what it may do, how the engineer's pages
// show it, its phone's levels, and the paths it reads.

#include "internal/handoff/rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovanel::handoff {
namespace {

using json = base::Json;
using std::string;

// Each row builds a link and lists its full text, so a sentence that is missing, extra or out of
// place fails the row.
TEST(CanDo, TheSentencesInTheirOrder) {
  // No Members here, so the music group gives one sentence, while the talking group below has one
  // member and gives two.
  const GroupGrant music{.Key = "music", .Label = "Music",
                                  .Levels = {{.Path = "/bus/5/main/1/lvl", .Label = "Music", .Step = 3}}};
  const GroupGrant talking{.Key = "talking", .Label = "Talking",
                                    .Levels = {{.Path = "/bus/6/main/1/lvl", .Label = "Talking", .Step = 3}},
                                    .Members = {{.Path = "/ch/5/send/6/lvl", .Label = "Pastor", .Step = 3}}};
  // Kept without a full ending because two rows share it: one adds the words about the music
  // making room, the other expects it bare.
  const string talk = "Talking: more or less, 3 dB a tap, up to 6 dB either way; at the top, the rest comes down instead";
  struct Row {
    string name;
    Link link;
    std::vector<string> want;
  } rows[] = {
      {"a show link: cues, the main fader first, Feedback!",
       {.Kind = "show",
        .Grant = {.Cues = true, .Levels = {{.Path = "/main/1/fdr", .Label = "Main", .Step = 1}}, .Feedback = "/main/1/fdr"}},
       {"Run the cues: GO for the next one, and back one", "Make it louder or quieter: 1 dB a tap, up to 6 dB either way",
        "Feedback! takes the mains down 6 dB at once"}},
      {"a stream link with two levels names each, its one mute stays the livestream",
       {.Kind = "stream",
        .Grant = {.Levels = {{.Path = "/mtx/5/fdr", .Label = "Stream", .Step = 2},
                             {.Path = "/mtx/6/fdr", .Label = "Lobby", .Step = 0.5}},
                  .Mutes = {{.Path = "/mtx/5/mute", .Label = "Stream"}}}},
       {"Stream: Quieter or Louder, 2 dB a tap, up to 6 dB either way",
        "Lobby: Quieter or Louder, 0.5 dB a tap, up to 6 dB either way",
        "The livestream: hold Mute for a second to silence it; one tap on the banner brings it back"}},
      {"a group without levels, with its members",
       {.Kind = "mix", .Grant = {.Groups = {{.Key = "music", .Label = "Music", .Members = {{.Path = "/ch/1/fdr"}}}}}},
       {"Music: more or less, 3 dB a tap, up to 6 dB either way; at the top, the rest comes down instead",
        "Inside the music: more or less of one channel against the rest of it"}},
      {"a volunteer mix with the dip: the talking makes room",
       {.Kind = "mix",
        .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Master", .Step = 2}},
                  .Feedback = "/main/1/fdr",
                  .Groups = {music, talking},
                  .Mix = "/main/1",
                  .Carve = true}},
       {"The master, louder or quieter: 2 dB a tap, up to 6 dB either way",
        "Music: more or less, 3 dB a tap, up to 6 dB either way; at the top, the rest comes down instead",
        talk + ", then the music makes room for the voices",
        "Inside the talking: more or less of one channel against the rest of it",
        "Feedback! takes the mains down 6 dB at once"}},
      {"the talking alone: no room to make",
       {.Kind = "mix", .Grant = {.Groups = {talking}, .Mix = "/main/1", .Carve = true}},
       {talk, "Inside the talking: more or less of one channel against the rest of it"}},
      {"two balanced channels, and a balance entry that is no level",
       {.Kind = "show",
        .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Vox"}, {.Path = "/ch/2/fdr", .Label = "Gtr"}},
                  .Balance = {"/ch/1/fdr", "/ch/2/fdr", "/ch/9/fdr"}}},
       {"Vox: up or down, up to 6 dB either way; at the top, the other channels go down instead",
        "Gtr: up or down, up to 6 dB either way; at the top, the other channels go down instead"}},
      {"one balanced channel is a plain level",
       {.Kind = "show",
        .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Vox"}}, .Balance = {"/ch/1/fdr", "/ch/9/fdr"}}},
       {"Vox: up or down, up to 6 dB either way"}},
      {"parts, mics, the announcement and the schedule",
       {.Kind = "helper",
        .Grant = {.Mics = {"/ch/1/mute"}, .Announce = true, .OnStage = true, .Parts = {"/mtx/3"}}},
       {"Balance what it hears: the speech, the band or the music, Less or More against the rest, 3 dB a tap",
        "Mute all mics, under a cover", "Announce: the announcement mic up and the music down, and back",
        "See the schedule, and mark the act on stage"}},
  };
  // The row's name is printed on failure, as the compared lists alone don't tell which case broke.
  for (const auto& row : rows) EXPECT_EQ(CanDo(row.link), row.want) << row.name;
  // Both grants hold something, yet CanDo has no sentence for a timeline or for a mix path on its
  // own. The list stays empty and ViewLink has to turn it into null.
  for (const Grant& g : {Grant{.Timeline = true}, Grant{.Mix = "/main/1"}}) {
    EXPECT_TRUE(ViewLink({.Kind = "mix", .Grant = g})["can"].is_null()) << json(g).dump();
  }
}

TEST(ChNum, OnlyAChannelsOwnPath) {
  // The zeros come about in different ways: "/bus/3" has the wrong start, "/ch/" has nothing after
  // it, "12/fdr" is longer than four characters, "x" and "-1" contain a character that is no
  // digit, and "/ch/0" really parses to 0.
  const std::pair<string, int> rows[] = {{"/ch/12", 12}, {"/ch/1", 1},  {"/ch/12/fdr", 0}, {"/ch/0", 0},
                                         {"/ch/", 0},    {"/bus/3", 0}, {"/ch/x", 0},      {"/ch/-1", 0}};
  for (const auto& [path, want] : rows) EXPECT_EQ(ChNum(path), want) << path;
}

TEST(MixAskOf, TheOldLinksChoices) {
  // The channel level comes first to show that the search for a master goes on past it to
  // "/mtx/3/fdr". The member "/ch" has no second slash and so names no strip.
  Grant old{.Levels = {{.Path = "/ch/9/fdr"}, {.Path = "/mtx/3/fdr"}},
                     .Groups = {{.Key = "music", .Members = {{.Path = "/ch/5/send/3/lvl"}, {.Path = "/ch"}}},
                                {.Key = "talking"}},
                     .Mix = "/mtx/3",
                     .Carve = true};
  MixAsk ask = MixAskOf(old);
  // Group keys keep the order of the grant, and "master" comes after them because levels are read
  // last.
  EXPECT_EQ(ask.Groups, (std::vector<string>{"music", "talking", "master"}));
  EXPECT_TRUE(ask.Parts);
  EXPECT_EQ(ask.Members, std::vector<string>{"/ch/5"}) << "a path too short for a strip adds nothing";
  EXPECT_TRUE(ask.Carve);
  // A group alone doesn't ask for parts; it takes at least one member in some group.
  EXPECT_FALSE(MixAskOf({.Groups = {{.Key = "music"}}}).Parts);
}

TEST(HandoffLevels, BalanceFlagsComeFromEachMembersOwn) {
  // With both bases at 0, the window of each level runs from -6 to 6.
  Link l{.Grant = {.Levels = {{.Path = "/a", .Base = 0}, {.Path = "/b", .Base = 0}},
                            .Balance = {"/a", "/b"}}};
  std::map<std::string, double> at = {{"/a", 6}, {"/b", -6}};
  // The callback captures the map by reference, so changing a value below is seen by the next
  // HandoffLevels call without building the inputs again. The map's operator[] would add an
  // unknown path as 0, but the link has levels only for /a and /b.
  HandoffStateInputs in{.Cached = [&](std::string_view p) -> std::optional<double> { return at[std::string(p)]; }};
  json j = HandoffLevels(l, in);
  // A is at its top and B at its bottom, so raising A further is impossible in both ways: A can't
  // go up and B can't come down.
  EXPECT_EQ(j[0]["top"], true);
  EXPECT_EQ(j[1]["bottom"], true);
  // At -3, B has left its bottom limit of -5.95, which clears A's combined top flag although A
  // hasn't moved.
  at["/b"] = -3;
  j = HandoffLevels(l, in);
  EXPECT_EQ(j[0]["top"], false) << "B can still come down";
  // "/x" is in the balance but has no granted level, so just one entry counts and InBalance is
  // false. A then keeps its own flag, which is true at 6.
  l.Grant.Balance = {"/a", "/x"};
  j = HandoffLevels(l, in);
  EXPECT_EQ(j[0]["top"], true) << "no set with one granted level";
}

TEST(LinkView, KeysAndSentencesByKind) {
  // One level and one mute, both labelled "Stream": the sentences expected below say "The
  // livestream" because a label is used only from two on.
  Link stream{.Token = "t", .Kind = "stream", .Name = "Di",
                       .Grant = {.Levels = {{.Path = "/mtx/5/fdr", .Label = "Stream", .Step = 2}},
                                 .Mutes = {{.Path = "/mtx/5/mute", .Label = "Stream"}}}};
  json v = ViewLink(stream);
  EXPECT_EQ(v["path"], "/mtx/5");
  EXPECT_EQ(v["link"], "/h/t");
  // Keys for unset fields are left out altogether, not sent as false or null.
  EXPECT_FALSE(v.contains("pin"));
  EXPECT_FALSE(v.contains("expires"));
  // Two plain strings in braces make a JSON array here; nlohmann/json builds an object only when
  // every element is itself a pair starting with a string.
  EXPECT_EQ(v["can"], json({"The livestream: Quieter or Louder, 2 dB a tap, up to 6 dB either way",
                            "The livestream: hold Mute for a second to silence it; one tap on the banner brings it "
                            "back"}));
  // This link has no levels, so its path can only come from the unmute-only mute. The PIN is not a
  // real salted hash, which doesn't matter because ViewLink looks only at whether it is empty.
  Link room{.Token = "r", .Kind = "room", .Name = "Hall",
                     .Grant = {.Mutes = {{.Path = "/mtx/3/mute", .Label = "Hall", .UnmuteOnly = true}}}, .PIN = "x"};
  EXPECT_EQ(ViewLink(room)["can"], json({"Turn the sound on in Hall, if it's muted"}));
  EXPECT_EQ(ViewLink(room)["path"], "/mtx/3");
  EXPECT_EQ(ViewLink(room)["pin"], true);
  // CanDo has no sentence for scenes, so a show link with nothing else also ends in null.
  EXPECT_TRUE(ViewLink({.Kind = "show", .Grant = {.Scenes = true}})["can"].is_null());
}

TEST(StripOrder, ChannelsThenAuxesThenTheRest) {
  EXPECT_EQ(StripOrder("/ch/12/fdr"), 12);
  // 100 plus the aux number 2, which places it after channel 12 and before the bus.
  EXPECT_EQ(StripOrder("/aux/2"), 102);
  EXPECT_EQ(StripOrder("/bus/2"), 1000);
}

}  // namespace
}  // namespace tovanel::handoff
