// A routing template on the simulated console over loopback: added to a
// band file on disk, planned by the console set-up from a full read, applied
// as one journal entry, and the console's sends read back; the set-up's
// colours and starting treatments on sources named for what they aren't.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/simservice_test.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/routing/routing.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::routing {
namespace {

using std::string;
using std::vector;

// Adds routing templates to a band file, has the console set-up plan from it, applies the plan to
// a simulated console and reads back what the channels and buses hold. The fixture writes one
// band; two of the tests overwrite it with their own and set the file again before adding
// templates. Each test then goes the same way: AddTemplate changes the band file, ConsoleSetupWith
// turns it into changes, Apply writes them, and SimText reads the result. Names are chosen to
// mislead, so that a source's kind and its player's part have to decide where it goes.
class TemplateSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // No channel is set by hand here: the console starts as the simulator has it, and what the
    // tests find later comes from the plan.
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // Mia sings lead into the mic Tom left her, still labelled Tom Vox.
    std::ofstream(path_) << "band: Mia\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - name: Mia\n    role: vocals\n    sings: lead\n    sources:\n"
                            "      - {name: Tom Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
                            "  - name: Dee\n    role: drums\n    sources:\n"
                            "      - {name: Kick In, kind: instrument-mic, port: A.2, channel: 2}\n"
                            "      - {name: Tom 1, kind: instrument-mic, port: A.3, channel: 3}\n"
                            "      - {name: Floor Tom, kind: instrument-mic, port: A.4, channel: 4}\n";
    // No reversal hook is set, as none of these tests undoes anything.
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  // Declared before stage_, so the directory outlasts the service that uses the file in it.
  testkit::TempDir tmp_{"stage-template-sim"};
  string path_;
  Service stage_;
};

TEST_F(TemplateSim, TheDrumSmashTakesTheTomsAndNotTheVocalNamedLikeOne) {
  auto added = AddTemplate(stage_, "drum-smash");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_EQ(added->Fed.size(), 1u);
  // Tom Vox has the word in its name but is a vocal mic, so it isn't fed. The three drum sources
  // carry no source type and are still recognised.
  EXPECT_EQ(added->Fed[0].second, (vector<string>{"Kick In", "Tom 1", "Floor Tom"}));

  auto plan = soundcheck::ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  string bus;  // the console bus the set-up gives DRUM.SMASH
  for (const assistant::SetRequest& c : plan->Changes) {
    // A change's value can be of several types; for one that isn't text this is null and the
    // change is passed over.
    const auto* name = std::get_if<string>(&c.Value);
    // Cuts the five characters of "/bus/" and the five of "/name": "/bus/12/name" has 12, so two
    // are kept from the sixth on, "12".
    if (name && *name == "DRUM.SMASH" && c.Path.starts_with("/bus/")) bus = c.Path.substr(5, c.Path.size() - 10);
  }
  // Must stop here: with an empty number the checks on the vocal would look at a path that no
  // change has, and would pass without showing anything.
  ASSERT_FALSE(bus.empty()) << "the set-up names a bus DRUM.SMASH";
  const string vocal = fmt::format("/ch/1/send/{}", bus);
  for (const assistant::SetRequest& c : plan->Changes) {
    // The closing slash keeps the numbers apart: without it, bus 1 would also match a send to bus
    // 12.
    EXPECT_FALSE(c.Path.starts_with(vocal + "/")) << "the plan sends the lead vocal into the crush: " << c.Path;
  }
  // The checks in the loop run only for a routing step, so the flag makes sure that there was one.
  bool routed = false;
  for (const patch::ConsoleStep& step : plan->Steps) {
    if (step.Kind != "routing") continue;
    routed = true;
    EXPECT_EQ(std::count(step.Lines.begin(), step.Lines.end(), "Tom 1 \u2192 DRUM.SMASH"), 1);
    for (const string& line : step.Lines) EXPECT_EQ(line.find("Tom Vox"), string::npos) << line;
  }
  EXPECT_TRUE(routed) << "the plan has a routing step";

  // Read before the apply, so the level can be held against itself afterwards whatever the
  // simulator starts with.
  const string vocalLevel = SimText(vocal + "/lvl");
  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  // An apply can succeed and still leave the console's answer unsure; the values read below are
  // only worth comparing once it is confirmed.
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();
  EXPECT_GT(applied->Entry.ID, 0);
  EXPECT_EQ(SimText(vocal + "/on"), "0") << "Mia's vocal stays out of the drum smash";
  EXPECT_EQ(SimText(vocal + "/lvl"), vocalLevel);
  // Channels 2, 3 and 4 are Kick In, Tom 1 and Floor Tom, the same three the template reported as
  // fed.
  for (int ch : {2, 3, 4}) {
    EXPECT_EQ(SimText(fmt::format("/ch/{}/send/{}/on", ch, bus)), "1") << "channel " << ch << " feeds the smash";
  }
}

// The horn section's bus set up on the simulator: every write of the
// template's compressor is one the console takes, and the bus holds it.
TEST_F(TemplateSim, TheHornSectionsCompressorIsTakenWhole) {
  std::ofstream(path_) << "band: Brass\nstage: {width_m: 6, depth_m: 4}\n"
                          "musicians:\n"
                          "  - name: Joe\n    role: sax\n    sources:\n"
                          "      - {name: Joe.Sax, kind: instrument-mic, port: A.1, channel: 1}\n"
                          "  - name: Ann\n    role: trumpet\n    sources:\n"
                          "      - {name: Ann.Tpt, kind: instrument-mic, port: A.2, channel: 2}\n";
  stage_.SetBandFile(path_);
  auto added = AddTemplate(stage_, "horn-section");
  ASSERT_TRUE(added) << added.error().Message();

  auto plan = soundcheck::ConsoleSetupWith(stage_, true, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  string bus;  // where the set-up puts HORNS
  for (const assistant::SetRequest& c : plan->Changes) {
    const auto* name = std::get_if<string>(&c.Value);
    // Keeps the whole path this time and cuts only "/name": "/bus/3/name" becomes "/bus/3", ready
    // for a setting's own path to be added.
    if (name && *name == "HORNS" && c.Path.starts_with("/bus/")) bus = c.Path.substr(0, c.Path.size() - 5);
  }
  ASSERT_FALSE(bus.empty()) << "the set-up names a bus HORNS";
  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();

  // The expected values are taken from the template itself, so a change to its compressor needs no
  // change here.
  const band::Bus& horns = *roster::RoutingTemplate("horn-section")->Bus;
  // With no settings the loop below would check nothing and pass.
  ASSERT_FALSE(horns.Settings.empty());
  for (const band::Setting& set : horns.Settings) {
    const string path = bus + "/" + set.Set;
    const string now = SimText(path);
    const base::Json& to = set.To.Get();
    // Settings given as text must match exactly; the rest are numbers and get a tolerance.
    if (to.is_string()) {
      EXPECT_EQ(now, to.get<string>()) << path;
      continue;
    }
    char* end = nullptr;
    const double got = std::strtod(now.c_str(), &end);
    // When no number could be read, end stays at the start of the text, which tells unreadable
    // text from a true 0.
    ASSERT_NE(end, now.c_str()) << path << ": " << now;
    // The console keeps times on its own steps.
    const double want = to.get<double>();
    // The wider of 0.05 and two percent: a value of 120 may be off by 2.4, while a value of 2
    // would get 0.04 and so has 0.05.
    EXPECT_NEAR(got, want, std::max(0.05, std::abs(want) * 0.02)) << path;
  }
}

// Singers' mics named for drums, drums named for voices, a vocal of no
// kind: the templates added, the console set up with its colours and
// starting treatments, and each channel read back from the simulator.
TEST_F(TemplateSim, ASourceIsWhatItIsOnTheConsoleWhateverItsName) {
  // Kick Mic has an empty kind, so only its owner can tell what it is: Kim sings lead. Hat Trick
  // Lead belongs to Dee, who sings backing.
  std::ofstream(path_) << "band: Kim\nstage: {width_m: 6, depth_m: 4}\n"
                          "musicians:\n"
                          "  - name: Kim\n    role: vocals\n    sings: lead\n    sources:\n"
                          "      - {name: Kick Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
                          "      - {name: Kick Mic, kind: '', port: A.5, channel: 5}\n"
                          "  - name: Sam\n    role: guitar\n    sings: backing\n    sources:\n"
                          "      - {name: Snare Sam, kind: vocal-mic, port: A.2, channel: 2}\n"
                          "  - name: Dee\n    role: drums\n    sings: backing\n    sources:\n"
                          "      - {name: Hat Trick Lead, kind: vocal-mic, port: A.3, channel: 3}\n"
                          "      - {name: Tom Choir, kind: drum-mic, port: A.4, channel: 4}\n"
                          "      - {name: Kick, kind: drum-mic, port: A.6, channel: 6}\n";
  stage_.SetBandFile(path_);
  // The horn section's bus is left out: the band has no horns.
  for (const char* id : {"drum-smash", "kick-snare-smash", "vocal-reverb"}) {
    auto added = AddTemplate(stage_, id);
    ASSERT_TRUE(added) << id << ": " << added.error().Message();
  }
  auto view = RoutingOf(stage_);
  ASSERT_TRUE(view) << view.error().Message();
  // The view gives pairs of bus and source names; the map lets each bus be looked up by name.
  std::map<string, vector<string>> fed;
  for (const auto& [bus, names] : view->Fed) fed[bus] = names;
  // Both sources are drum mics of Dee's. Kick Vox, Kick Mic and Snare Sam stay out in spite of
  // their names, and Snare Sam is also why the kick stands alone in the next check.
  EXPECT_EQ(fed["DRUM.SMASH"], (vector<string>{"Tom Choir", "Kick"}));
  EXPECT_EQ(fed["KS.SMASH"], vector<string>{"Kick"});
  // Holds whether the view lists the bus with no sources or leaves it out.
  EXPECT_EQ(fed["VOX.VERB"], vector<string>{});

  auto plan = soundcheck::ConsoleSetupWith(stage_, true, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();

  struct Case {
    int ch;
    string name, type;
  };
  // The type each source should be treated as. Hat Trick Lead is a backing vocal because of its
  // singer's part, although its name says lead.
  const vector<Case> cases = {
      {1, "Kick Vox", "lead-vocal"},      {2, "Snare Sam", "backing-vocal"}, {3, "Hat Trick Lead", "backing-vocal"},
      {4, "Tom Choir", "toms"},           {5, "Kick Mic", "lead-vocal"},     {6, "Kick", "kick"},
  };
  for (const Case& c : cases) {
    // Colour, light and treatment are expected as the built-in type has them, so the table above
    // needs only the type's id.
    const sourcetypes::Type& type = *sourcetypes::Default(c.type);
    const string ch = fmt::format("/ch/{}", c.ch);
    EXPECT_EQ(SimText(ch + "/col"), std::to_string(type.Color.Color)) << c.name << " takes the colour of a " << c.type;
    EXPECT_EQ(SimText(ch + "/led"), type.Color.Lit ? "1" : "0") << c.name;
    for (const sourcetypes::ConsoleSetting& set : type.Treatment.ConsoleSettings()) {
      const string path = ch + "/" + string(set.Set);
      const string text = SimText(path);
      char* end = nullptr;
      const double now = std::strtod(text.c_str(), &end);
      ASSERT_NE(end, text.c_str()) << path << ": " << text;
      // The console keeps frequencies on its own steps.
      EXPECT_NEAR(now, set.To, std::max(0.05, std::abs(set.To) * 0.01)) << c.name << " starts as a " << c.type << ": " << path;
    }
  }
}

}  // namespace
}  // namespace tovanel::stage::routing
