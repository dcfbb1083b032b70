// The Mic Check's rules: each input's line, the peak handed to auto gain,
// and one listening session replaced and raised.

#include "internal/eventplan/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::eventplan {
namespace {

TEST(CheckPrompt, EachKindItsLine) {
  struct Case {
    std::string who, kind, name;
    bool speech;
    std::string word;
    bool role;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"Officiant", "vocal-mic", "OFFICIANT LAV", true, "lav", true, "Say something into the officiant's lav"},
           {"Best Man", "di", "Toast", true, "handheld", true, "Say something into the best man's handheld"},
           {"Pastor", "vocal-mic", "Pulpit", false, "", true, "Sing or talk into the pastor's mic"},
           {"Ana", "vocal-mic", "Vox", false, "", false, "Sing or talk into Ana's mic"},
           {"Mia Torres", "vocal-mic", "Vox", false, "", false, "Sing or talk into Mia Torres's mic"},
           {"Sam Lee", "vocal-mic", "Toast", true, "handheld", false, "Say something into Sam Lee's handheld"},
           {"Kit", "instrument-mic", "Drums.Snare", false, "", false,
            "Tap the snare mic, or ask someone to play for a moment"},
           {"Kit", "instrument-mic", "Kick In", false, "", false,
            "Tap the kick in mic, or ask someone to play for a moment"},
           {"Playback", "playback", "Laptop L", false, "", false, "Play a track through Laptop L"},
           {"Playback", "di", "Laptop R", false, "", false, "Play a track through Laptop R"},
           {"Bo", "di", "Bass", false, "", false, "Ask Bo to play something through Bass"},
           {"Worship Leader", "keyboard", "Keys L", false, "", true,
            "Ask the worship leader to play something through Keys L"},
       }) {
    stage::soundcheck::LineItem item;
    item.Who = c.who;
    item.Kind = c.kind;
    item.Name = c.name;
    EXPECT_EQ(CheckPrompt(item, c.speech, c.word, c.role), c.want) << c.who << " " << c.name;
  }
}

TEST(HandedPeak, SpeechAimsLowerAndNothingAboveSix) {
  struct Case {
    double measured;
    bool speech;
    double want;
  };
  for (const Case& c : std::vector<Case>{{-18, true, -12}, {-30, true, -24}, {2, true, 6}, {0, true, 6},
                                         {-20, false, -20}, {6, false, 6}, {9, false, 6}, {-60, false, -60}}) {
    EXPECT_EQ(HandedPeak(c.measured, c.speech), c.want) << c.measured << " speech " << c.speech;
  }
}

TEST(MicCheckSession, ListenReplacesAndHearRaisesTheMaxima) {
  MicCheck check;
  std::vector<double> rest(kCheckMeters, -100);
  EXPECT_FALSE(check.Hear("Vox@A.1", rest));
  check.Listen("Vox@A.1", 1, rest);
  std::vector<double> loud = rest;
  loud[0] = -20;
  ASSERT_TRUE(check.Hear("Vox@A.1", loud));
  EXPECT_EQ(check.Hear("Vox@A.1", rest)->State, "waiting");
  EXPECT_EQ(check.Measured("Vox@A.1"), -20) << "the highest seen stays";
  EXPECT_FALSE(check.Hear("Bass@A.2", loud)) << "another input's hear";
  check.Listen("Bass@A.2", 2, rest);
  EXPECT_FALSE(check.Measured("Vox@A.1")) << "a listen for another input replaced it";
  EXPECT_FALSE(check.Measured("Bass@A.2")) << "the resting levels are no measurement";
  std::vector<double> resting = rest;
  resting[1] = -30;
  check.Listen("Bass@A.2", 2, resting);
  ASSERT_TRUE(check.Hear("Bass@A.2", rest));
  EXPECT_EQ(check.Measured("Bass@A.2"), -100) << "what a hear saw, not the level at rest";
  EXPECT_EQ(check.Listened("Bass@A.2")->Channel, 2);
  check.Stop();
  EXPECT_FALSE(check.Listened("Bass@A.2"));
}

}  // namespace
}  // namespace tovanel::eventplan
