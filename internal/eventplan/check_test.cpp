// The Mic Check's rules: each input's line, the peak handed to auto gain,
// and one listening session replaced and raised.

#include "internal/eventplan/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/eventplan/service.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {
namespace {

// The cells run who, kind, name, speech, word, role, want. A true role puts "the" before a
// lower-cased who ("the pastor's mic"), while a person's name is kept as written ("Ana's mic").
// The word is what a speech input calls its mic, and the rows that aren't speech leave it empty.
TEST(CheckPrompt, EachKindItsLine) {
  struct Case {
    std::string who, kind, name;
    bool speech;
    std::string word;
    bool role;
    std::string want;
  };
  // Several rows differ in one respect to show what wins. A di marked as speech is spoken into
  // like a mic, so Best Man's Toast asks for his handheld, while Bo's di asks him to play. Laptop
  // R is also a di, but its who is Playback, so it gets the track line of Laptop L. Drums.Snare is
  // spoken of by the part after the dot, in lower case.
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
    // EXPECT lets the loop go on past a wrong row, so the streamed who and name are what tells the
    // rows apart in the output.
    EXPECT_EQ(CheckPrompt(item, c.speech, c.word, c.role), c.want) << c.who << " " << c.name;
  }
}

// The walk asks each person for what their source is, before its kind's
// word: the lead singer's mic of no kind is sung into, a vocal mic Read
// your setup was told is an instrument is played, and a drum named Vocal
// Tom is no singer's mic; the console's channels read back from the
// simulator carry the sources.
class CheckItemsSim : public assistant::SimServiceTest {};

TEST_F(CheckItemsSim, EachPromptByWhatTheSourceIs) {
  const std::map<int, std::string> names = {{3, "Mia"}, {4, "Kick Vox"}, {5, "Vocal Tom"}, {6, "Kim Vox"}};
  // Set gives back an error, so false means the name was written. The ASSERT ends the test at the
  // first one that fails, before the prompts could be blamed for it.
  for (const auto& [ch, name] : names) ASSERT_FALSE(sim_->Sim().Set("/ch/" + std::to_string(ch) + "/name", name));
  Fill();
  testkit::TempDir tmp("check-items");
  const std::string path = (std::filesystem::path(tmp.Dir()) / "band.yaml").string();
  // The stream is a temporary, destroyed at the end of this statement. The file is therefore
  // flushed and closed before SetBandFile is given its path. Kim has two vocal mics here, and only
  // Kick Vox carries source_type: instrument, which is what must turn its prompt from singing to
  // playing.
  std::ofstream(path) << "band: Trio\nstage: {width_m: 6, depth_m: 4}\n"
                         "musicians:\n"
                         "  - name: Mia\n    role: vocals\n    sings: lead\n    sources:\n"
                         "      - {name: Mia, channel: 3}\n"
                         "  - name: Kim\n    role: keys\n    sings: backing\n    sources:\n"
                         "      - {name: Kick Vox, kind: vocal-mic, source_type: instrument, channel: 4}\n"
                         "      - {name: Kim Vox, kind: vocal-mic, channel: 6}\n"
                         "  - name: Dan\n    role: drums\n    sources:\n"
                         "      - {name: Vocal Tom, kind: tom, channel: 5}\n";
  auto stage = std::make_shared<stage::Service>();
  stage->Assistant = std::make_shared<assistant::Service>(svc_);
  stage->SetBandFile(path);
  // Stage is the one part given; the others keep their defaults, so CheckItems has to work from
  // the stage alone.
  Service events(Service::Parts{.Stage = stage});
  auto list = events.CheckItems();
  ASSERT_TRUE(list) << list.error().Message();
  std::map<std::string, std::string> prompts;
  // Keyed by the line's name, so the order of the list is not under test here.
  for (const CheckItem& it : list->List) prompts[it.Line.Name] = it.Prompt;
  // The whole map is compared, so an item under a further name fails the test just as a missing
  // one does.
  EXPECT_EQ(prompts, (std::map<std::string, std::string>{
                         {"Mia", "Sing or talk into Mia's mic"},
                         {"Kick Vox", "Ask Kim to play something through Kick Vox"},
                         {"Vocal Tom", "Ask Dan to play something through Vocal Tom"},
                         {"Kim Vox", "Sing or talk into Kim's mic"},
                     }));
}

// Speech gets 6 added, then everything is held to at most 6: -18 gives -12, while 2 would give 8
// and is cut to 6. Other sources pass unchanged up to the same cap, so 9 gives 6. There is no
// lower limit in these rows, as -60 stays -60.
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
  // With no session open there is nothing to raise, so the hear comes back empty.
  EXPECT_FALSE(check.Hear("Vox@A.1", rest));
  check.Listen("Vox@A.1", 1, rest);
  std::vector<double> loud = rest;
  // Meters are indexed from 0 and channels from 1: channel 1 is loud[0], and channel 2 further
  // down is resting[1].
  loud[0] = -20;
  ASSERT_TRUE(check.Hear("Vox@A.1", loud));
  EXPECT_EQ(check.Hear("Vox@A.1", rest)->State, "waiting");
  EXPECT_EQ(check.Measured("Vox@A.1"), -20) << "the highest seen stays";
  // The refused hear must leave the open session alone; Vox stays the input listened to until the
  // next Listen.
  EXPECT_FALSE(check.Hear("Bass@A.2", loud)) << "another input's hear";
  check.Listen("Bass@A.2", 2, rest);
  EXPECT_FALSE(check.Measured("Vox@A.1")) << "a listen for another input replaced it";
  EXPECT_FALSE(check.Measured("Bass@A.2")) << "the resting levels are no measurement";
  std::vector<double> resting = rest;
  resting[1] = -30;
  // A second Listen for the same input starts afresh too. Channel 2 rests at -30 and the hear then
  // brings -100, so a maximum that started from the resting level would wrongly read -30.
  check.Listen("Bass@A.2", 2, resting);
  ASSERT_TRUE(check.Hear("Bass@A.2", rest));
  EXPECT_EQ(check.Measured("Bass@A.2"), -100) << "what a hear saw, not the level at rest";
  EXPECT_EQ(check.Listened("Bass@A.2")->Channel, 2);
  check.Stop();
  EXPECT_FALSE(check.Listened("Bass@A.2"));
}

}  // namespace
}  // namespace tovanel::eventplan
