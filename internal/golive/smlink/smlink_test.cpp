// Go Live's outside triggers on the simulated console over loopback:
// Step's steps, refusals and tempo words, the lead by its label or the
// strip's name, Press and the Go panel's labels.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/recorded_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/golive/smlink/smlink_test_fixtures.h"
#include "internal/handoff/store.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/goplan/goplan_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"

namespace tovanel::golive::smlink {
namespace {

using namespace smlink_test;
using SMTest = SMBase;

// ---- The outside triggers ----

TEST_F(SMTest, StepsFromOutside) {
  // No state is written to golive.json first, so the run begins before its first point. The three
  // GOs below land on p1 (Doors), p2 (Welcome) and then i1, the song inside Welcome.
  Plans(base::Json::array({Sunday()}));
  std::vector<std::pair<double, std::string>> tempos;
  // While this is empty the test's SetTempo takes the tempo; any text in it comes back as
  // SetTempo's error.
  std::string refuse;
  // Set under the run's lock, so that no other GO lands between a GO and
  // its tempo.
  std::vector<bool> held;
  out_.SetTempo = [&](const assistant::Context&, double bpm, std::string_view who) -> base::Result<std::string> {
    tempos.emplace_back(bpm, std::string(who));
    // Held tries the lock from a second thread and joins it. This thread is inside the run's own
    // GO here, so a try of its own couldn't tell a lock held from one free.
    held.push_back(RunForTests::Held(*go_));
    if (!refuse.empty()) return std::unexpected(base::NewError(refuse));
    return std::string();
  };
  // Two GOs in a row both step, each from where the run is.
  auto got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Doors");
  got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Welcome");
  EXPECT_TRUE(tempos.empty()) << "a time point has no tempo";
  // An assert, because the lock check after the next GO is about a GO planned ahead. Without a
  // plan held for i1 it would pass while covering another path.
  ASSERT_EQ(RunForTests::ArmedStep(*go_), "i1") << "the song's GO is planned ahead";
  got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song, 96.5 BPM");
  // The one entry comes from the item's bpm, handed on unrounded, and who is "from " plus the
  // item's name. 96.5 is exact in binary, so comparing doubles with == holds.
  EXPECT_EQ(tempos, (std::vector<std::pair<double, std::string>>{{96.5, "from Opening song"}}));
  EXPECT_EQ(held, std::vector<bool>{true}) << "a GO planned ahead sets its tempo under the run's lock";
  EXPECT_EQ(Journaled(0), "GO: Opening song");
  // The song's cue c1 mutes channel 1, which SetUp opened, so the change from 0 to 1 is the GO's
  // own write.
  EXPECT_EQ(SimText("/ch/1/mute"), "1");

  // Back goes from i1 to p2 and takes the cue's mute off again. Step hands the run no tempo
  // callback for a Back, so neither tempos nor held grows here.
  got = Step(out_, {}, "back", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "back: Welcome");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  refuse = "the tempo is set by hand on this console";
  got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  // A tempo that is refused doesn't fail the GO: the step has been made, and the reason is only
  // added to its words.
  EXPECT_EQ(*got, "go: Opening song, the tempo wasn't set: the tempo is set by hand on this console");
  // Two entries for the two GOs on the song; a third would mean that the Back had set a tempo too.
  EXPECT_EQ(held, (std::vector<bool>{true, true})) << "a GO after a Back sets its tempo under the run's lock";

  // Overwrites the stored run with one that has ended on p4, so a GO has nowhere left to go. The
  // journal's size is kept to show that the refusals below write nothing.
  State({{"done_points", {"p1", "p2", "p3", "p4"}}, {"at", "p4"}, {"finished", true}});
  const size_t entries = journal_->Size();
  struct Refusal {
    const char* name;
    std::string edition, what, arg;
    std::string error;
  };
  // The refusals come from different depths. Theater and festival stop at the edition check,
  // "jump" is refused once a service is found, and the last GO and the unknown lead are refused by
  // the run itself. The lead's name is quoted untrimmed: " Nobody " keeps its trailing space
  // before the message's own, hence two spaces.
  const std::vector<Refusal> cases = {
      {"GO on the last step", "church", "go", "", "that was the last cue: there's nothing after it"},
      {"an unknown step", "standard", "jump", "", R"("jump": go, back or lead)"},
      {"a lead nobody sings", "church", "lead", " Nobody ", " Nobody  isn't one of this song's leads"},
      {"the theater runs its own GO", "theater", "go", "",
       "this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"},
      {"and the festival", "festival", "back", "",
       "this edition runs its own GO: the service timeline isn't shown here, so it doesn't step"},
  };
  for (const Refusal& c : cases) {
    // The run asks for its edition through a callback that reads this field, so each case takes
    // effect without making a new run.
    edition_ = c.edition;
    got = Step(out_, {}, c.what, c.arg);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
  }
  // A refused step must leave no trace: no journal entry, and the run still at p4.
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(StoredAt(), "p4");

  // The edition is checked before the lock: it answers while a step holds it.
  {
    edition_ = "theater";
    // Holding keeps the lock on this very thread, so a Step that went for the lock before checking
    // the edition would be waiting on itself.
    RunForTests::Holding(*go_, [&] { EXPECT_FALSE(Step(out_, {}, "go", "")); });
  }
  edition_ = "church";
  // With no service at all the refusal's wording follows the edition: church speaks of a service
  // and the Service page, standard of a show and the Set list page.
  Plans(base::Json::array());
  got = Step(out_, {}, "go", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no service is planned: plan one on the Service page");
  edition_ = "standard";
  EXPECT_EQ(Step(out_, {}, "go", "").error().Message(), "no show is planned: plan one on the Set list page");
  // A step's warning comes before the tempo; without a buttons service
  // there are no tempo words.
  base::Json saved = Sunday();
  // Timeline entry 1 is Welcome and its item 0 is the song, which now fires c2, a cue that asks
  // for a backup.
  saved["timeline"][1]["items"][0]["cue"] = "c2";
  base::Json doc{{"services", base::Json::array({saved})},
                 {"library", {{"cues", base::Json::array({{{"id", "c2"}, {"name", "Song"}, {"backup", true}}})}}}};
  // Written by hand because Plans puts in the fixture's own library, which has c1 but no c2.
  ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  edition_ = "church";
  refuse.clear();
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song (no backup was saved: console backups aren't available here), 96.5 BPM");
  out_.SetTempo = nullptr;
  // Puts the run back on Welcome so the same song is fired again; the missing tempo words are then
  // down to SetTempo being unset.
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  got = Step(out_, {}, "go", "");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "go: Opening song (no backup was saved: console backups aren't available here)");

  // Without a run, Step and Press give the same refusal, while Buttons, which has no error to
  // return, gives an empty list.
  Outside bare;
  EXPECT_EQ(Step(bare, {}, "go", "").error().Message(),
            "Go Live isn't set up here (it needs the service plan and the assistant)");
  EXPECT_EQ(Press(bare, {}, "x").error().Message(),
            "Go Live isn't set up here (it needs the service plan and the assistant)");
  EXPECT_TRUE(Buttons(bare).empty());
}

TEST_F(SMTest, PressesFromOutside) {
  base::Json s = Sunday();
  // The first two labels differ only in case and do opposite things to channel 1, so the mute
  // afterwards tells which of them was pressed.
  s["panel"] = base::Json::array({{{"id", "b1"}, {"label", "Pastor"}, {"kind", "speaker"}, {"unmute", {"/ch/1"}}},
                                  {{"id", "b2"}, {"label", "pastor"}, {"kind", "speaker"}, {"mute", {"/ch/1"}}},
                                  {{"id", "b3"}, {"label", "Mute Ana"}, {"kind", "cue"}, {"mute", {"/ch/1"}}}});
  Plans(base::Json::array({s}));
  State({{"done_points", base::Json::array()}});
  EXPECT_EQ(Buttons(out_), (std::vector<std::string>{"Pastor", "pastor", "Mute Ana"}));

  // Pressed by id, but the reply names the button by its label.
  auto got = Press(out_, {}, "b3");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Mute Ana");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  // Any case, trimmed, the first of two of one label.
  got = Press(out_, {}, "  PASTOR ");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Pastor");
  // Channel 1 was muted by b3 just before. A 0 means b1 unmuted it; b2 would have left it at 1.
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Journaled(0), "Go panel: Pastor");

  // A warning of the press comes with its words: no backups are kept here.
  s["panel"].push_back({{"id", "b4"}, {"label", "Save"}, {"kind", "cue"}, {"backup", true}});
  Plans(base::Json::array({s}));
  got = Press(out_, {}, "save");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "pressed: Save (no backup was saved: console backups aren't available here)");

  got = Press(out_, {}, " Organ ");
  ASSERT_FALSE(got);
  // Unlike an unknown lead, an unknown button is quoted trimmed: " Organ " comes back as "Organ".
  EXPECT_EQ(got.error().Message(), R"(no Go panel button named "Organ")");

  Plans(base::Json::array());
  EXPECT_TRUE(Buttons(out_).empty());
  EXPECT_EQ(Press(out_, {}, "b1").error().Message(), "no service is planned: plan one on the Service page");
}

// Three singers on the simulator, the boost bus a song's lead is raised on.
class SMSingers : public SMTest {
 protected:
  // Takes the place of SMBase's SetUp instead of calling it, since that one would start the
  // simulator with the duo. The stores' files and clocks therefore have to be set here as well.
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    links_->File = Path("handoffs.json");
    links_->clock = &wall_;
    StartSim(stage::goplan::golive_test::SingersOnDesk, stage::goplan::golive_test::kSingers);
  }
  // On the song, Alto leading, with these leads.
  void OnTheSong() {
    // Alto is the lead at the start and no case below asks for Alto, so each case has to make a
    // real switch.
    State({{"done_points", {"p1", "p2"}},
           {"at", "i1"},
           {"lead", "/ch/2"},
           {"leads",
            {{{"label", "Anna (the lead)"}, {"path", "/ch/1"}},
             {{"label", "Alto"}, {"path", "/ch/2"}},
             {{"label", "Third voice"}, {"path", "/ch/3"}}}}});
  }
};

TEST_F(SMSingers, TheLeadByItsLabelThenByTheStripsName) {
  Plans(base::Json::array({Sunday()}));
  struct Case {
    const char* name;
    std::string given, words, path;
  };
  // " the LEAD " is trimmed and found inside "Anna (the lead)". "tenor" is in no label, so the
  // strip's name on the console decides. An empty name picks the first in the list, not the lead
  // now singing.
  const std::vector<Case> cases = {
      {"part of a label, any case", " the LEAD ", "lead: Anna (the lead)", "/ch/1"},
      {"the console's name of the strip", "tenor", "lead: Third voice", "/ch/3"},
      {"an empty name is the first lead", "", "lead: Anna (the lead)", "/ch/1"},
  };
  for (const Case& c : cases) {
    OnTheSong();
    auto got = Step(out_, {}, "lead", c.given);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.words) << c.name;
    EXPECT_EQ(SimText(c.path + "/send/4/on"), "1") << c.name;
    EXPECT_EQ(plans_->State("2026-10-04").value().Lead, c.path) << c.name;
    // substr(6) drops "lead: ", so "lead: Third voice" is looked for in the journal as "Lead:
    // Third voice".
    EXPECT_EQ(Journaled(0), "Lead: " + c.words.substr(6)) << c.name;
    // OnTheSong resets only golive.json, not the console. Left in place, the first case's send on
    // /ch/1 would let the third case, also /ch/1, pass without a switch.
    ASSERT_FALSE(assistant::ErrorOf(change_->Undo({}, journal_->Entries(1).front().ID, false))) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::golive::smlink
