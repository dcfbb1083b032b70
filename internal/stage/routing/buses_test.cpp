// The console set-up's bus steps as the routing page's buses feed them:
// buses named, faded, put on or taken off the mains, the sends of the
// sources they carry, the boost, and the processing with its effect slots.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/sourcetypes/set.h"
#include "internal/stage/mixes/busneeds.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/soundcheck/treatments.h"

namespace tovanel::stage::routing {
namespace {

using std::string;
using std::vector;

// Path=value for every change, numbers in their shortest form.
vector<string> BusChanges(const patch::ConsolePlan& plan) {
  // Keeps the plan's order, so the tests that compare this list also pin the sequence of the
  // writes. A value that is neither a double nor a string is left out and would not show in an
  // expected list.
  vector<string> out;
  for (const auto& c : plan.Changes) {
    if (const auto* d = std::get_if<double>(&c.Value)) {
      out.push_back(fmt::format("{}={}", c.Path, *d));
    } else if (const auto* s = std::get_if<string>(&c.Value)) {
      out.push_back(c.Path + "=" + *s);
    }
  }
  return out;
}

// Both the lookup and the template's bus are dereferenced unchecked: pass only the id of a
// template that exists and has a bus. The caller gets its own copy to alter.
band::Bus BusOfTemplate(std::string_view id) { return *roster::RoutingTemplate(id)->Bus; }

sourcetypes::Set BusTypes() { return sourcetypes::NewSet(sourcetypes::Defaults()); }

// Pairs a bus definition with the place the console has for it. An empty path stands for a bus no
// place was found for, and isNew tells a bus to set up from one already there.
mixes::RoutingBus BusNeed(const band::Bus& def, string path, bool isNew) {
  mixes::RoutingBus r;
  r.Name = def.Name;
  r.Path = std::move(path);
  r.New = isNew;
  r.House = def.House;
  r.Def = def;
  return r;
}

// The shared band. Patterns for horns can reach the sax on 7, the trumpet on 8 and the sax
// playback on 30; the vocals sit on 3 (Joe) and 2 (Ann). Changing a name or a channel here changes
// the expected paths in most tests below.
band::File BusHornBand() {
  band::File f;
  f.Musicians = {band::Musician{.Name = "Joe"}, band::Musician{.Name = "Ann"}};
  f.Musicians[0].Sources = {band::Source{.Name = "Joe.Sax", .Kind = "instrument-mic", .Channel = 7},
                            band::Source{.Name = "Joe.Vox", .Kind = "vocal-mic", .Channel = 3}};
  // Ann's trumpet comes before her vocal, and channel 41 is there to be passed over: the horn
  // tests expect no send from it.
  f.Musicians[1].Sources = {band::Source{.Name = "Ann.Tpt", .Kind = "instrument-mic", .Channel = 8},
                            band::Source{.Name = "Ann.Vox", .Kind = "vocal-mic", .Channel = 2},
                            band::Source{.Name = "Ann.Tbn", .Kind = "instrument-mic", .Channel = 41}};
  // Playback and Mix need a value before the lines that follow can write through them.
  f.Playback = band::Playback{};
  f.Playback->Sources = {band::Source{.Name = "Track.Sax", .Kind = "playback", .Channel = 30}};
  f.Mix = band::Mix{};
  // Makes channel 2 the lead vocal. The boost bus is named here alone; the boost tests add a Boost
  // record on top.
  f.Mix->Vocals = band::VocalMix{.Boost = "BOOST", .Lead = "Ann"};
  return f;
}

// What a planning step leaves behind: the changes and warnings in plan, and in book the readable
// lines, looked up by the step's name.
struct BusPlanned {
  patch::ConsolePlan plan;
  patch::StepBook book;
};

// Runs the routing step alone on an empty plan, so what the result holds comes from that step. The
// values are the whole console as the planner sees it; a path not listed is unknown to it, not
// zero.
BusPlanned RouteBuses(const assistant::Values& values, const band::File& file, const mixes::BusNeeds& needs) {
  BusPlanned p;
  const assistant::Model model = assistant::Build(values);
  soundcheck::routingPlan(model, file, p.plan, p.book, needs, BusTypes());
  return p;
}

TEST(RoutingPlan, ANewHouseBusIsNamedFadedOnMainOneAndFedByItsSources) {
  const band::File f = BusHornBand();
  const mixes::BusNeeds needs{.Routing = {BusNeed(BusOfTemplate("horn-section"), "/bus/9", true)}};
  const band::Bus def = needs.Routing[0].Def;
  // Only channel 7's send is known, down and off. Channels 8 and 30 have no values at all, and
  // their level and switch are planned just the same.
  BusPlanned p = RouteBuses({{"/ch/7/send/9/lvl", -144.0}, {"/ch/7/send/9/on", 0.0}}, f, needs);
  const double fader = def.FaderDB.value_or(0);
  // The bus is named, given its level and put on main 1 before its sends, which follow in band
  // order with the playback last. Each send gets its level before its switch.
  EXPECT_EQ(BusChanges(p.plan),
            (vector<string>{"/bus/9/name=HORNS", fmt::format("/bus/9/fdr={}", fader), "/bus/9/main/1/on=1",
                            "/ch/7/send/9/lvl=0", "/ch/7/send/9/on=1", "/ch/8/send/9/lvl=0", "/ch/8/send/9/on=1",
                            "/ch/30/send/9/lvl=0", "/ch/30/send/9/on=1"}))
      << "the playback copy of the sax is sent too; the trombone on channel 41 is not";
  const auto& lines = p.book("routing").Lines;
  // One line for the bus and one for each of the three sources, although each source takes two
  // changes.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], fmt::format("Bus 9 named HORNS, at {:+.1f} dB: {}", fader, def.Why));
  EXPECT_EQ(lines[1], "Joe.Sax \u2192 HORNS");
  ASSERT_EQ(p.plan.Warnings.size(), 1u);
  EXPECT_EQ(p.plan.Warnings[0], "Set HORNS's processing by hand: " + def.Processing);
}

TEST(RoutingPlan, AnExistingBusKeepsItsNameAndOnlyItsOffSendsChange) {
  const band::File f = BusHornBand();
  band::Bus verb = BusOfTemplate("vocal-reverb");
  const mixes::BusNeeds needs{.Routing = {BusNeed(verb, "/bus/5", false)}};
  // The bus has its name and is on main 1, so neither is written. Joe's send is on at -30 and
  // stays; Ann's is off at -10 and gets the switch alone.
  BusPlanned p = RouteBuses({{"/bus/5/name", string("VOX.VERB")},
                     {"/bus/5/main/1/on", 1.0},
                     {"/ch/3/send/5/on", 1.0},
                     {"/ch/3/send/5/lvl", -30.0},
                     {"/ch/2/send/5/on", 0.0},
                     {"/ch/2/send/5/lvl", -10.0}},
                    f, needs);
  EXPECT_EQ(BusChanges(p.plan), vector<string>{"/ch/2/send/5/on=1"})
      << "an on send stays whatever its level; a level already right is not written";
  // The processing is still left to a person on a bus that was there before, so the reminder
  // appears even with a single change planned.
  ASSERT_EQ(p.plan.Warnings.size(), 1u);
  EXPECT_TRUE(p.plan.Warnings[0].starts_with("Set VOX.VERB's processing by hand: A hall of about 1.6 s"));
}

TEST(RoutingPlan, MainsWarningsAndTooFewBuses) {
  band::Bus horns = BusOfTemplate("horn-section");
  band::Bus monitor{.Name = "SIDE", .Purpose = "iem-only", .House = false};
  band::Bus smash = BusOfTemplate("drum-smash");
  // Three outcomes in one run: SIDE is not for the house and must leave the mains, the smash has
  // no path and so can't be planned, and the horns are a house bus that is off main 1.
  const mixes::BusNeeds needs{.Routing = {BusNeed(monitor, "/bus/4", false), BusNeed(smash, "", false),
                                   BusNeed(horns, "/bus/6", false)}};
  BusPlanned p = RouteBuses({{"/bus/4/main/1/on", 1.0}, {"/bus/4/main/2/on", 0.0}, {"/bus/4/main/3/on", 1.0},
                     {"/bus/6/main/1/on", 0.0}},
                    BusHornBand(), needs);
  // Mains 1 and 3 are switched off for SIDE; main 2 is off already and gets no change. The horns
  // get their sends but no main switch: for an existing bus that is only warned about.
  EXPECT_EQ(BusChanges(p.plan), (vector<string>{"/bus/4/main/1/on=0", "/bus/4/main/3/on=0", "/ch/7/send/6/lvl=0",
                                             "/ch/7/send/6/on=1", "/ch/8/send/6/lvl=0", "/ch/8/send/6/on=1",
                                             "/ch/30/send/6/lvl=0", "/ch/30/send/6/on=1"}));
  EXPECT_EQ(p.book("routing").Lines[0], "SIDE: off main 1");
  EXPECT_EQ(p.book("routing").Lines[1], "SIDE: off main 3");
  // The smash gives one warning and no changes. The horns give two, the main mix and then the
  // processing. SIDE has no processing text, so it adds none.
  ASSERT_EQ(p.plan.Warnings.size(), 3u);
  EXPECT_EQ(p.plan.Warnings[0],
            "No free bus for the drum smash: free one up on the console (no name, nothing sent to it), then run "
            "this again.");
  EXPECT_EQ(p.plan.Warnings[1],
            "The horns bus isn't sent to the main mix: assign it, or the band won't hear it in the house.");
  EXPECT_TRUE(p.plan.Warnings[2].starts_with("Set HORNS's processing by hand: "));
}

TEST(RoutingPlan, ANewBoostLiftsTheLeadAndPreparesTheOthers) {
  // A lift of 0 must plan the same as 3: the expected fader and the wording about 3 dB are the
  // same for both.
  for (double lift : {3.0, 0.0}) {
    band::File f = BusHornBand();
    f.Mix->Boost = band::Boost{.Bus = "BOOST", .DB = lift, .Solos = {"*.SAX*"}};
    // The fader follows from the lift: a copy at -7.7 dB has about 0.41 of the direct signal's
    // amplitude, and 1 + 0.41 = 1.41 is about 3 dB up.
    const mixes::BusNeeds needs{.Boost = mixes::PlaybackBus{.Name = "BOOST", .Path = "/bus/6", .New = true, .House = true}};
    BusPlanned p = RouteBuses({{"/ch/3/send/6/lvl", -144.0}, {"/ch/7/send/6/lvl", -3.0}, {"/ch/2/send/6/lvl", -144.0}},
                      f, needs);
    // Only the lead's send, channel 2, is switched on. Channel 3 has its level raised from -144 to
    // 0 but stays off, and the sax at -3 needs nothing.
    EXPECT_EQ(BusChanges(p.plan), (vector<string>{"/bus/6/name=BOOST", "/bus/6/fdr=-7.7", "/bus/6/main/1/on=1",
                                               "/ch/3/send/6/lvl=0", "/ch/2/send/6/lvl=0", "/ch/2/send/6/on=1"}))
        << "lift " << lift << ": Joe's vocal and the sax are only prepared (the sax's level is up already)";
    EXPECT_EQ(p.book("routing").Lines[0], "Bus 6 named BOOST, at -7.7 dB: lifts the lead vocal, or a solo, about 3 dB");
  }
}

TEST(RoutingPlan, AnExistingBoostOnlyRaisesLevelsAndASwitchPlannedEarlierStays) {
  band::File f = BusHornBand();
  f.Mix->Boost = band::Boost{.Bus = "BOOST", .Solos = {"*.SAX*"}};
  const mixes::BusNeeds needs{.Boost = mixes::PlaybackBus{.Name = "BOOST", .Path = "/bus/6", .New = false, .House = true}};
  BusPlanned p;
  // Stands in the plan before the routing step runs, as a change from another step would. It also
  // heads the expected list, because the step appends to the plan it is given.
  p.plan.Changes.push_back({"/ch/3/send/6/on", 1.0});  // an earlier step decided it
  const assistant::Model model = assistant::Build(assistant::Values{
      {"/bus/6/name", string("BOOST")}, {"/bus/6/main/1/on", 1.0}, {"/ch/3/send/6/lvl", -144.0},
      {"/ch/2/send/6/lvl", -144.0}, {"/ch/7/send/6/lvl", -20.0}});
  soundcheck::routingPlan(model, f, p.plan, p.book, needs, BusTypes());
  // Channel 3's level is still -144 and is not raised: the planned switch keeps the step off that
  // whole send. Channel 2 gets its level but no switch, unlike on a new boost, and the sax at -20
  // counts as up.
  EXPECT_EQ(BusChanges(p.plan), (vector<string>{"/ch/3/send/6/on=1", "/ch/2/send/6/lvl=0"}));
  EXPECT_TRUE(p.plan.Warnings.empty());
}

// The same for the processing step, which takes no source types. Run alone, it never sees the bus
// names or sends the routing step would plan.
BusPlanned ProcessBuses(const assistant::Values& values, const band::File& file, const mixes::BusNeeds& needs) {
  BusPlanned p;
  const assistant::Model model = assistant::Build(values);
  soundcheck::processingPlan(model, file, p.plan, p.book, needs);
  return p;
}

TEST(ProcessingPlan, TheVocalReverbTakesTheFirstLargeSlot) {
  const mixes::BusNeeds needs{.Routing = {BusNeed(BusOfTemplate("vocal-reverb"), "/bus/7", true)}};
  // The slot as an empty one stands on the console: the settings a model
  // change brings are planned with it.
  BusPlanned p = ProcessBuses({{"/fx/1/mdl", string("NONE")}, {"/fx/1/dcy", 1.6}, {"/bus/7/preins/ins", string("NONE")},
                               {"/bus/7/preins/on", 0.0}},
                              BusHornBand(), needs);
  // The model comes first, then its settings, and the insert goes in before it is switched on. Of
  // the slot's settings only the decay, 1.6 on the console already, is missing.
  EXPECT_EQ(BusChanges(p.plan), (vector<string>{"/fx/1/mdl=HALL", "/fx/1/pdel=30", "/fx/1/fxmix=100", "/fx/1/lc=150",
                                             "/fx/1/hc=6000", "/bus/7/preins/ins=FX1", "/bus/7/preins/on=1"}))
      << "the decay already in place is not written";
  const auto& lines = p.book("processing").Lines;
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("FX1 \u00b7 ")) << lines[0];
  EXPECT_TRUE(lines[5].starts_with("VOX.VERB \u00b7 ")) << lines[5];
  EXPECT_TRUE(lines[5].ends_with(" (its HALL)")) << lines[5];
}

TEST(ProcessingPlan, EffectSlots) {
  // Slots 1 to 8 are each inserted on a channel, so no large one is free. It is the insert that
  // takes them: every slot's model is NONE.
  assistant::Values full;
  for (int n = 1; n <= 8; ++n) full.Set(fmt::format("/ch/{}/preins/ins", n), fmt::format("FX{}", n));
  // Every slot and bus insert as the console holds them: the settings a
  // model change brings are planned with it.
  for (int n = 1; n <= 16; ++n) full.Set(fmt::format("/fx/{}/mdl", n), string("NONE"));
  // Buses 7 to 10 start with nothing inserted, so an insert that shows up in a plan below was
  // chosen by the planner.
  for (int b = 7; b <= 10; ++b) {
    full.Set(fmt::format("/bus/{}/preins/ins", b), string("NONE"));
    full.Set(fmt::format("/bus/{}/preins/on", b), 0.0);
  }
  band::Bus verb = BusOfTemplate("vocal-reverb");
  band::Bus echo = verb;
  echo.Name = "ECHO";
  echo.FX->Model = "LIMITER";  // not a large-slot model
  band::Bus fixed = verb;
  fixed.Name = "FIXED";
  // A slot the definition asks for by number, in place of one the planner searches for.
  fixed.FX->Slot = 12;
  fixed.FX->Settings.clear();
  band::Bus second = verb;
  second.Name = "SECOND";
  second.FX->Model = "LIMITER";
  second.FX->Settings.clear();

  {
    // The reverb comes first and finds no slot; the echo after it must still be planned.
    BusPlanned p = ProcessBuses(full, BusHornBand(), {.Routing = {BusNeed(verb, "/bus/7", true), BusNeed(echo, "/bus/8", true)}});
    ASSERT_EQ(p.plan.Warnings.size(), 1u);
    // Stops the test here when nothing was planned, since front() on an empty list is undefined.
    ASSERT_FALSE(p.plan.Changes.empty());
    EXPECT_EQ(p.plan.Warnings[0],
              "No free FX slot for VOX.VERB's HALL: free one up (not inserted anywhere), then run this again.");
    // As the very first change, it also shows that the reverb left nothing half planned behind its
    // warning.
    EXPECT_EQ(p.plan.Changes.front().Path, "/fx/9/mdl") << "a small model still finds slot 9";
  }
  {
    assistant::Values keeps = full;
    // FX3 is also inserted on channel 3. A bus that holds a slot already keeps it, so the search
    // for a free one doesn't apply to it.
    keeps.Set("/bus/7/preins/ins", string("FX3"));
    // Slot 12 holds the wanted model, so for the fixed bus only the insert is left to write.
    keeps.Set("/fx/12/mdl", string("HALL"));
    BusPlanned p = ProcessBuses(keeps, BusHornBand(),
                        {.Routing = {BusNeed(verb, "/bus/7", false), BusNeed(fixed, "/bus/8", true),
                                     BusNeed(echo, "/bus/9", true), BusNeed(second, "/bus/10", true)}});
    vector<string> models;
    // Keeps the models and inserts only. The settings and switches planned with them would bury
    // which bus got which slot.
    for (const string& c : BusChanges(p.plan)) {
      if (c.find("/mdl=") != string::npos || c.find("preins/ins=") != string::npos) models.push_back(c);
    }
    // The console's values show slots 9 and 10 both free throughout. The second limiter gets 10
    // because the planner counts the slot it has just given to the echo.
    EXPECT_EQ(models, (vector<string>{"/fx/3/mdl=HALL", "/bus/8/preins/ins=FX12", "/fx/9/mdl=LIMITER",
                                      "/bus/9/preins/ins=FX9", "/fx/10/mdl=LIMITER", "/bus/10/preins/ins=FX10"}))
        << "the bus keeps FX3 (in place already on the bus), slot 12 is taken as asked even though it is in use, "
           "and two buses never share a free slot";
    EXPECT_TRUE(p.plan.Warnings.empty());
  }
}

TEST(ProcessingPlan, ANewBoostStaysDryAndAFoundOneIsLeftAlone) {
  const assistant::Values on{{"/bus/6/dyn/on", 1.0}, {"/bus/6/eq/on", 1.0}};
  BusPlanned fresh =
      ProcessBuses(on, BusHornBand(), {.Boost = mixes::PlaybackBus{.Name = "BOOST", .Path = "/bus/6", .New = true, .House = true}});
  // The dynamics and the EQ are on, and a boost just set up has both switched off.
  EXPECT_EQ(BusChanges(fresh.plan), (vector<string>{"/bus/6/dyn/on=0", "/bus/6/eq/on=0"}));
  EXPECT_NE(fresh.book("processing").Lines[0].find("(the boost stays dry)"), string::npos);
  // The same console with the bus marked as found: both stay on and nothing is written.
  BusPlanned found =
      ProcessBuses(on, BusHornBand(), {.Boost = mixes::PlaybackBus{.Name = "BOOST", .Path = "/bus/6", .New = false, .House = true}});
  EXPECT_TRUE(found.plan.Changes.empty());
}

TEST(ProcessingPlan, SettingsInPlaceAddNothingNotEvenAnEstimate) {
  band::File f = BusHornBand();
  // Three kinds of value: a number, a text and a switch. On the console a switch reads as 1.0, so
  // true has to match that.
  f.Musicians[0].Sources[0].Settings = {
      band::Setting{.Set = "dyn/thr", .To = band::AnyValue(base::Json(-20)), .Why = "glue"},
      band::Setting{.Set = "dyn/mdl", .To = band::AnyValue(base::Json("COMP")), .Why = ""},
      band::Setting{.Set = "dyn/on", .To = band::AnyValue(base::Json(true)), .Why = ""}};
  // Each setting counts as in place: -20.1 is 0.1 from -20, within the 0.2 that one percent
  // allows, and the model's name matches whatever its case.
  BusPlanned same = ProcessBuses({{"/ch/7/dyn/thr", -20.1}, {"/ch/7/dyn/mdl", string("comp")}, {"/ch/7/dyn/on", 1.0}}, f, {});
  EXPECT_TRUE(same.plan.Changes.empty());
  EXPECT_TRUE(same.book("processing").Lines.empty());

  // Now -19.7 is 0.3 away, past the 0.2, so the threshold is written; the model and the switch
  // still match.
  BusPlanned off = ProcessBuses({{"/ch/7/dyn/thr", -19.7}, {"/ch/7/dyn/mdl", string("comp")}, {"/ch/7/dyn/on", 1.0}}, f, {});
  EXPECT_EQ(BusChanges(off.plan), vector<string>{"/ch/7/dyn/thr=-20"});
  const auto& lines = off.book("processing").Lines;
  // One line for the change, ending in the setting's reason, and one with the estimate for the
  // channel as a whole.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" (glue)")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Joe.Sax \u00b7 about ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" overall")) << lines[1];
}

TEST(SameValue, TheWindowIsTheLargerOfATwentiethAndOnePercent) {
  struct Case {
    double have, want;
    bool same;
  };
  // One percent of 6000 is 60, so 5940 and 6060 still match and 5939 and 6061 don't. The edge
  // itself counts as the same, as -20.2 against -20 also shows.
  const Case cases[] = {{-20.1, -20, true}, {-19.7, -20, false}, {-20.2, -20, true}, {5940, 6000, true},
                        {6060, 6000, true}, {5939, 6000, false}, {6061, 6000, false}};
  for (const Case& c : cases) EXPECT_EQ(soundcheck::SameValue(c.have, c.want), c.same) << c.have << " against " << c.want;
  EXPECT_TRUE(soundcheck::SameValue(1.0, true));
  // Spaces around the text are dropped and k stands for a thousand. A fraction before the k isn't
  // read as a number, so the answer is none, not 1200.
  EXPECT_EQ(soundcheck::AsNumber(string(" 10k ")), 10000);
  EXPECT_EQ(soundcheck::AsNumber(string("1.2k")), std::nullopt);
}

TEST(LevelEstimate, TheMakeUpGainRoundedToATenth) {
  // A compressor that never reaches its threshold: only its make-up gain
  // moves the level.
  const assistant::Values v{{"/ch/1/dyn/mdl", string("COMP")}, {"/ch/1/dyn/thr", 0.0}, {"/ch/1/dyn/ratio", 4.0},
                            {"/ch/1/dyn/gain", 0.0}, {"/ch/1/dyn/on", 1.0}};
  // Rounding comes before the choice of words: 0.44 becomes 0.4 and reads as no change, while 0.46
  // becomes 0.5 and is named. The sign only picks louder or quieter, and -2.04 reads as 2.
  const std::pair<double, string> cases[] = {
      {0.44, "about the same level overall"},  {0.46, "about 0.5 dB louder overall"},
      {-2.04, "about 2 dB quieter overall"},   {-0.46, "about 0.5 dB quieter overall"},
      {3, "about 3 dB louder overall"},        {1.5, "about 1.5 dB louder overall"},
  };
  for (const auto& [gain, words] : cases) {
    EXPECT_EQ(soundcheck::levelEstimate(v, "/ch/1", {band::Setting{.Set = "dyn/gain", .To = band::AnyValue(base::Json(gain))}}),
              words)
        << gain;
  }
}

TEST(LevelEstimate, NoSettingsOrTheSameOnesReadTheSame) {
  // The console has no compressor model here; neither case may need one to answer.
  const assistant::Values v{{"/ch/1/dyn/thr", -20.0}, {"/ch/1/dyn/on", 1.0}};
  EXPECT_EQ(soundcheck::levelEstimate(v, "/ch/1", {}), "about the same level overall");
  // A setting equal to the console's value must read exactly like an empty list.
  EXPECT_EQ(soundcheck::levelEstimate(v, "/ch/1", {band::Setting{.Set = "dyn/thr", .To = band::AnyValue(base::Json(-20))}}),
            "about the same level overall");
}

}  // namespace
}  // namespace tovanel::stage::routing
