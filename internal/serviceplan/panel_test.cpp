/*
 * Checks how CleanPanel accepts, refuses and normalizes the panel's buttons, how ids are handed
 * out, which channels Mics reports, and what cleanAction lets through. Most tests build buttons in
 * code and compare the cleaned copies or the exact sentence of the error. The older button fields
 * are also read from JSON as stored, to show that they are folded into the changes and not written
 * out again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

// Counts from 1, so Channels(17) runs from /ch/1 to /ch/17, one more than a speaker may have.
std::vector<std::string> Channels(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("/ch/" + std::to_string(i));
  return out;
}

Button Speaker(std::string label) { return Button{.Label = std::move(label), .Kind = "speaker"}; }

TEST(Panel, Refusals) {
  struct Case {
    std::string what;
    std::vector<Button> panel;
    std::string want;
  };
  // These buttons each break one rule, mostly by a single step: 31 characters where 30 are
  // allowed, 17 mics for 16, an id of 21 characters for 20. In leading_zero the first mic is good,
  // so the error has to name the second.
  Button long_label = Speaker(std::string(31, 'x'));
  Button seventeen = Speaker("Pastor");
  seventeen.Changes.Unmute = Channels(17);
  Button leading_zero = Speaker("Pastor");
  leading_zero.OldMics = {"/ch/3", "/ch/03"};
  Button beyond = Speaker("Pastor");
  beyond.OldMics = {"/ch/41"};
  Button long_id = Speaker("Pastor");
  long_id.ID = std::string(21, 'b');
  Button both = Button{.Label = "Band", .Kind = "band", .Changes = {.Unmute = {"/ch/5"}, .Mute = {"/ch/5"}}};
  // The panel's size is checked before any button is looked at. Until a label has passed, errors
  // name the button by its place, counted from 1; later ones mostly use the label. Kinds must
  // match exactly, so "Speaker" and "shut down" are both refused.
  const std::vector<Case> cases = {
      {"nine buttons", std::vector<Button>(9, Speaker("Pastor")), "the Go panel has at most 8 buttons"},
      {"a blank label", {Speaker("   ")}, "button 1 needs a name, like Pastor Hadrell or Song 1"},
      {"a long label on the second", {Speaker("Pastor"), long_label},
       "button 2's name is too long (31 characters; the most is 30)"},
      {"Speaker", {Button{.Label = "Pastor", .Kind = "Speaker"}}, "Pastor: choose speaker, song, band, shut down or cue"},
      {"shut down", {Button{.Label = "Bye", .Kind = "shut down"}}, "Bye: choose speaker, song, band, shut down or cue"},
      {"/ch/03", {leading_zero}, "Pastor: \"/ch/03\" isn't a channel"},
      {"/ch/41", {beyond}, "Pastor: \"/ch/41\" isn't a channel"},
      {"17 mics", {seventeen}, "Pastor has too many mics (the most is 16)"},
      {"a long id", {long_id}, "a button's id is too long (21 characters; the most is 20)"},
      {"the changes", {both}, "Band: /ch/5 is both muted and unmuted: choose one"},
  };
  for (const auto& c : cases) {
    auto got = CleanPanel(c.panel);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.want) << c.what;
  }
}

// Eight is the most allowed, and equal labels are no obstacle. With no ids held and the mark at 0,
// the numbering begins at b1.
TEST(Panel, EightButtonsAndNone) {
  auto eight = CleanPanel(std::vector<Button>(8, Speaker("Pastor")));
  ASSERT_TRUE(eight) << eight.error().Message();
  std::vector<std::string> ids;
  for (const auto& b : *eight) ids.push_back(b.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}));
  auto none = CleanPanel({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The second button repeats b1 and the fourth has no id, so these two get new ones while the first
// and third keep theirs.
TEST(Panel, IDsTakenFirstComeFirst) {
  std::vector<Button> panel = {Speaker("A"), Speaker("B"), Speaker("C"), Speaker("D")};
  panel[0].ID = "b1";
  panel[1].ID = "b1";
  panel[2].ID = "b3";
  auto got = CleanPanel(panel);
  ASSERT_TRUE(got);
  std::vector<std::string> ids;
  for (const auto& b : *got) ids.push_back(b.ID);
  // The repeated one and the new one go above the highest held: b2 may
  // have been a removed button's.
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b4", "b3", "b5"}));
  // With a mark of 7 the numbering goes on above it, although b3 is the highest id held: the two
  // new ids are b8 and b9, and the mark is left at 9 for the next call. The panel can be used
  // again because cleaning works on copies.
  int64_t mark = 7;
  auto above = CleanPanel(panel, mark);
  ASSERT_TRUE(above);
  EXPECT_EQ((*above)[1].ID, "b8");
  EXPECT_EQ(mark, 9);
}

TEST(Panel, OlderSpeakerButtonsFoldedIn) {
  // All three buttons use the older fields. The band also has /ch/4 in its current list, to show
  // that folding in doesn't add a channel twice.
  const base::Json stored = base::Json::parse(
      R"([{"id":"b1","label":"Pastor","kind":"speaker","mics":["/ch/3","/ch/4"],"level_db":-5,"macro_id":"m2"},
          {"id":"b2","label":"Band","kind":"band","mics":["/ch/3","/ch/4"],"level_db":-5,"unmute":["/ch/4"]},
          {"id":"b3","label":"Quiet","kind":"speaker","mics":["/ch/7"],"level_db":0}])");
  auto got = CleanPanel(stored.get<std::vector<Button>>());
  ASSERT_TRUE(got) << got.error().Message();
  const Button& pastor = (*got)[0];
  EXPECT_EQ(pastor.Changes.Unmute, (std::vector<std::string>{"/ch/3", "/ch/4"}));
  EXPECT_EQ(pastor.Changes.Levels, (std::vector<cues::Level>{{"/ch/3", -5}, {"/ch/4", -5}}));
  EXPECT_EQ(pastor.Changes.Macros, (std::vector<std::string>{"m2"}));
  EXPECT_EQ(pastor.Mics(), (std::vector<std::string>{"/ch/3", "/ch/4"}));
  const Button& band = (*got)[1];
  // What was in the list stays first: /ch/4 was there, so just /ch/3 is added behind it.
  EXPECT_EQ(band.Changes.Unmute, (std::vector<std::string>{"/ch/4", "/ch/3"}));
  EXPECT_TRUE(band.Changes.Levels.empty()) << "the older level is a speaker's only";
  EXPECT_EQ((*got)[2].Changes.Levels, (std::vector<cues::Level>{{"/ch/7", 0}})) << "a level of 0 is a level";

  // Never written back.
  EXPECT_EQ(base::MarshalJSON(base::Json(pastor)).value_or("?"),
            R"({"id":"b1","label":"Pastor","kind":"speaker","unmute":["/ch/3","/ch/4"],"levels":[{"path":"/ch/3","db":-5},{"path":"/ch/4","db":-5}],"macros":["m2"]})");
  // The older fields are missing from the output even for a button that was read and never
  // cleaned, so leaving them out doesn't depend on CleanPanel.
  EXPECT_FALSE(base::Json(stored.get<std::vector<Button>>()[0]).contains("mics"));
}

// A lead survives on a song and is dropped from a band, and a shutdown button gains its action.
// The band with 17 mics passes where a speaker is refused.
TEST(Panel, KindsKeepWhatTheyMayHave) {
  Button band{.Label = "Band", .Kind = "band", .Changes = {.Lead = "/ch/2", .Leads = {{"Odalie", "/ch/3"}}}};
  Button song{.Label = "Song 1", .Kind = "song", .Changes = {.Lead = "/ch/2"}};
  Button bye{.Label = "Bye", .Kind = "shutdown"};
  Button wide = Speaker("Band mics");
  wide.Kind = "band";
  wide.Changes.Unmute = Channels(17);
  auto got = CleanPanel({band, song, bye, wide});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)[0].Changes.Lead, "");
  EXPECT_TRUE((*got)[0].Changes.Leads.empty());
  EXPECT_EQ((*got)[1].Changes.Lead, "/ch/2");
  EXPECT_EQ((*got)[2].Changes.Do, (std::vector<std::string>{"shutdown"}));
  EXPECT_EQ((*got)[3].Mics().size(), 17u) << "the mic limit is a speaker's only";

  // Cleaning a cleaned panel must change nothing, ids included; otherwise a panel would alter each
  // time it is read and saved.
  auto again = CleanPanel(*got);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[2].Changes.Do, (std::vector<std::string>{"shutdown"})) << "added once";
  EXPECT_EQ(*again, *got);
}

TEST(Panel, MicsAreChannelsOfUnmute) {
  // The bus and the aux are left out, while the second /ch/2 stays: Mics filters the list but
  // doesn't remove repeats.
  Button b{.Kind = "speaker", .Changes = {.Unmute = {"/ch/2", "/bus/1", "/ch/40", "/ch/2", "/aux/1"}}};
  EXPECT_EQ(b.Mics(), (std::vector<std::string>{"/ch/2", "/ch/40", "/ch/2"}));
}

TEST(Panel, Actions) {
  struct Case {
    Action in;
    std::string want;  // the error, or "" when it passes
  };
  // Length and line breaks are checked before the kind is looked up, so 41 letters are reported as
  // too long and not as an unknown action. The target must be one line even for "none", which has
  // no need of one.
  const std::vector<Case> cases = {
      {{.Kind = " rooms-unmute ", .Label = " Lobby "}, ""},
      {{.Kind = "cue", .Target = "c4"}, ""},
      {{.Kind = "cue"}, "a cue action needs the cue to run"},
      {{.Kind = ""}, "an action needs a kind"},
      {{.Kind = "unmute"},
       "\"unmute\" isn't an action (they are rooms-unmute, rooms-mute, mains-unmute, open-go-panel, shutdown, cue, none)"},
      {{.Kind = std::string(41, 'k')}, "an action's kind is too long (41 characters; the most is 40)"},
      {{.Kind = "none", .Target = "a\tb"}, "an action's target must be one line"},
      {{.Kind = "none", .Label = std::string(121, 'l')}, "an action's label is too long (121 characters; the most is 120)"},
  };
  for (const auto& c : cases) {
    auto got = cleanAction(c.in);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
    } else {
      // Must stop here when the action passed, since a good result has no error to read.
      ASSERT_FALSE(got) << c.in.Kind;
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  // The loop above sees only that this action passes; here the blanks around the kind and the
  // label are shown to be gone.
  EXPECT_EQ(*cleanAction({.Kind = " rooms-unmute ", .Label = " Lobby "}), (Action{.Kind = "rooms-unmute", .Label = "Lobby"}));
}

}  // namespace
}  // namespace tovanel::serviceplan
