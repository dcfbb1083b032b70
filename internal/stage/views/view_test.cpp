/*
 * Pins down what the stage views report for a small band and a hand-filled console. The fixture
 * writes a band file and puts console values into a cache, and the view functions join the two:
 * channel numbers in the file are matched to strips such as /ch/1 in the cache. The first tests go
 * through that whole path and compare people, channel details, tips and level changes. The later
 * ones call the table and tip helpers directly with small inputs, mostly at the edges where an
 * answer flips. Many expected numbers depend on several fixture values at once, so a changed value
 * can move results in more than one test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"
#include "internal/stage/views/channel_internal.h"
#include "internal/stage/views/view.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::views {
namespace {

namespace fs = std::filesystem;

// The details matter to the tests: Spare has a port but no channel, Ben's wedge names no mix,
// channel 2 is listed here but never put in the cache, and Fiddle belongs to a bass player so that
// name and role disagree. The indentation is part of the YAML.
constexpr const char* kViewBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    voice: Female
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/3}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    role: bass
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge}
    sources:
      - {name: Bass DI, kind: di, port: A.2, channel: 2}
      - {name: Fiddle, kind: instrument-mic, port: A.3, channel: 3}
  - name: Sources without a person
    position: {x_m: 0, y_m: 5, facing: 0}
    sources:
      - {name: Spare, kind: di, port: A.4}
playback:
  operator: Cleo
  position: {x_m: -2, y_m: 3, facing: 0}
  sources:
    - {name: Tracks, kind: playback, port: USB.1, channel: 5}
mix:
  vocals: {convention: lead-boost, all: Vox, boost: Lead Boost, lead: Ana}
  boost: {bus: Lead Boost, solos: [Fiddle]}
)";

// Each test gets a fresh fixture, so one may overwrite the band file or cache without touching
// another. Members are destroyed in reverse order, which takes svc_ down before the temporary
// directory that holds its band file.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    band_ = (fs::path(tmp_.Dir()) / "band.yaml").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // SetBandFile hands the path to the service.
    std::ofstream(band_) << kViewBand;
    // Vox on main 1, with a send to the boost bus and to Ana's matrix 3 (no
    // name); Fiddle on main 1 with its fader at +6; channel 2 unused.
    Put("/main/1/name", std::string("PA"));
    Put("/main/1/fdr", 0.0);
    Put("/ch/1/name", std::string("Vox"));
    Put("/ch/1/in/conn/grp", std::string("A"));
    Put("/ch/1/fdr", 0.0);
    Put("/ch/1/main/1/on", 1.0);
    Put("/ch/1/main/1/lvl", 0.0);
    // Bus 1 gets a name but no main of its own, so this send leads nowhere while the strip also
    // feeds main 1 directly. That is the one problem counted for Vox, and the source of the
    // lint-bypassed-group tip.
    Put("/ch/1/send/1/on", 1.0);
    Put("/ch/1/send/1/lvl", -3.0);
    Put("/bus/1/name", std::string("Lead Boost"));
    // Off and at -70, so Ana doesn't hear herself and ChannelDetail gets the own-mix tip. The send
    // to matrix 1 is on, but no musician in the band file claims that matrix.
    Put("/ch/1/send/MX3/on", 0.0);
    Put("/ch/1/send/MX3/lvl", -70.0);
    Put("/ch/1/send/MX1/on", 1.0);
    Put("/ch/1/send/MX1/lvl", -5.0);
    Put("/mtx/1/name", std::string("Drum IEM"));
    Put("/ch/1/eq/lg", 2.0);
    Put("/ch/1/eq/lf", 80.0);
    Put("/ch/1/eq/1g", -3.0);
    Put("/ch/1/eq/1f", 250.0);
    Put("/ch/1/eq/1q", 1.5);
    Put("/ch/1/eq/hg", 1.0);
    Put("/ch/1/eq/hf", 10000.0);
    Put("/ch/1/dyn/mdl", std::string("COMP"));
    // The threshold is stored as text on purpose: ChannelDetail expects it back as the number -20,
    // while the ratio, which isn't a plain number, stays the text 4:1.
    Put("/ch/1/dyn/thr", std::string("-20"));
    Put("/ch/1/dyn/ratio", std::string("4:1"));
    Put("/ch/3/name", std::string("Fiddle"));
    Put("/ch/3/fdr", 6.0);
    // Muted with the fader at +6: the channel view still counts no problems here, and the mute is
    // the only tip it gives.
    Put("/ch/3/mute", 1.0);
    Put("/ch/3/main/1/on", 1.0);
    Put("/ch/3/main/1/lvl", 0.0);
    Put("/ch/3/send/1/on", 0.0);
    Put("/ch/3/send/1/lvl", -10.0);
    Put("/ch/3/flt/lc", 1.0);
    Put("/ch/3/flt/lcf", 100.0);
    // Both insert slots point at an effect that counts as pitch correction, so the test can tell
    // which slot is preferred.
    Put("/ch/3/preins/ins", std::string("FX2"));
    Put("/ch/3/postins/ins", std::string("FX4"));
    Put("/fx/2/mdl", std::string("PCORR"));
    Put("/fx/4/mdl", std::string("Pitch Shift"));
    Put("/ch/3/preins/on", 1.0);
    // The assistant and the fixture share one cache object. ChannelSoloPitchAndLint later hands
    // the same assistant to a second service to get this console without the band.
    change_->Cache = cache_;
    svc_.Assistant = change_;
    svc_.SetBandFile(band_);
  }
  // Keeps the last two arguments the same for all values, so entries differ in path and value
  // alone.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  testkit::TempDir tmp_{"stage-view"};
  std::string band_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  Service svc_;
};

// Walks the whole view once: a musician with a working channel, one with an unused channel, the
// entry that stands for no person, and playback, then the JSON made from it.
TEST_F(ViewTest, PeopleChannelsAndMains) {
  auto v = ViewOf(svc_);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Band, "Trio");
  EXPECT_EQ(v->File, band_);
  EXPECT_EQ(v->Lead, "Ana");
  EXPECT_TRUE(v->Reading);  // no read has completed
  EXPECT_EQ(v->Mains, (std::map<std::string, std::string>{{"/main/1", "PA"}}));
  ASSERT_EQ(v->Musicians.size(), 3u);

  const Musician& ana = v->Musicians[0];
  ASSERT_TRUE(ana.Monitor);
  // The band file gives Ana a matrix path but no mix name, so the wording falls back on the
  // monitor type. Ben's wedge has neither, which adds "no mix yet" below.
  EXPECT_EQ(ana.Monitor->Mix, "their in-ears");
  EXPECT_FALSE(ana.Color.empty());
  ASSERT_EQ(ana.Inputs.size(), 1u);
  EXPECT_EQ(ana.Inputs[0].Path, "/ch/1");
  EXPECT_EQ(ana.Inputs[0].Label, "Vox");
  EXPECT_EQ(ana.Inputs[0].AtMains, (std::map<std::string, double>{{"PA", 0}}));
  EXPECT_EQ(ana.Inputs[0].Problems, 1);  // on the main and through a group bus that goes nowhere
  // Pins the length alone, as in #rrggbb, so the palette can change without breaking the test.
  EXPECT_EQ(ana.Inputs[0].ColorHex.size(), 7u);

  const Musician& ben = v->Musicians[1];
  EXPECT_EQ(ben.Monitor->Mix, "their wedge, no mix yet");
  ASSERT_EQ(ben.Inputs.size(), 2u);
  EXPECT_TRUE(ben.Inputs[0].Missing);  // channel 2 carries nothing
  EXPECT_EQ(ben.Inputs[0].Path, "/ch/2");
  EXPECT_EQ(ben.Inputs[1].Problems, 0);
  EXPECT_FALSE(ben.Nobody);

  const Musician& nobody = v->Musicians[2];
  EXPECT_TRUE(nobody.Nobody);
  ASSERT_EQ(nobody.Inputs.size(), 1u);
  // A source without a channel number has no strip to look up, so its path stays empty and it
  // isn't called missing. Ben's Bass DI differs: it names channel 2, and nothing is there.
  EXPECT_EQ(nobody.Inputs[0].Path, "");
  EXPECT_FALSE(nobody.Inputs[0].Missing);

  ASSERT_TRUE(v->Playback);
  EXPECT_EQ(v->Playback->Name, "Playback (Cleo)");
  EXPECT_EQ(v->Playback->Role, "playback");
  EXPECT_FALSE(v->Playback->Monitor);
  EXPECT_EQ(v->Playback->Color, "");

  // The JSON leaves out an empty path instead of sending an empty string, so a reader has to test
  // for the key.
  base::Json j = *v;
  EXPECT_TRUE(j.contains("mains"));
  EXPECT_EQ(j["musicians"][2]["nobody"], true);
  EXPECT_FALSE(j["musicians"][2]["inputs"][0].contains("path"));
  EXPECT_EQ(j["musicians"][1]["inputs"][0]["missing"], true);
}

// Empty lists must come out as [] and {} and not as null or absent, while playback and reading are
// left out when there is nothing to tell.
TEST_F(ViewTest, EmptyListsAndMains) {
  // Opening the stream truncates the file SetUp wrote. The local service gets this path but no
  // assistant, so the view is built from the band file alone.
  std::ofstream(band_) << "band: Solo\nstage: {width_m: 4, depth_m: 3}\nmusicians: []\n";
  Service svc;
  svc.SetBandFile(band_);
  auto v = ViewOf(svc);
  ASSERT_TRUE(v) << v.error().Message();
  base::Json j = *v;
  EXPECT_EQ(j["musicians"], base::Json::array());
  EXPECT_EQ(j["mains"], base::Json::object());
  EXPECT_FALSE(j.contains("playback"));
  EXPECT_FALSE(j.contains("reading"));  // no cache: no read state
}

TEST_F(ViewTest, ChannelDetail) {
  auto c = ChannelOf(svc_, "/ch/1");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Musician, "Ana");
  EXPECT_EQ(c->Name, "Vox");
  EXPECT_EQ(c->Kind, "vocal-mic");
  // One band each for the low shelf values, the single numbered band and the high shelf values the
  // fixture sets; a further band put in the cache would change this count.
  ASSERT_EQ(c->Bands.size(), 3u);
  EXPECT_EQ(c->Bands[0].Label, "Low end");
  EXPECT_EQ(c->Bands[1].Label, "Low mids");  // 250 Hz
  EXPECT_EQ(c->Bands[1].GainPath, "/ch/1/eq/1g");
  EXPECT_EQ(c->Bands[2].Label, "Top end");
  ASSERT_EQ(c->Dyn.size(), 2u);
  EXPECT_EQ(c->Dyn[0].Key, "thr");
  EXPECT_EQ(c->Dyn[0].Value, assistant::Value(-20.0));
  EXPECT_EQ(c->Dyn[1].Value, assistant::Value(std::string("4:1")));
  EXPECT_EQ(c->Dyn[1].Options.size(), 12u);
  EXPECT_EQ(c->DynModel, "COMP");
  // Ana's own matrix comes first though its number is higher.
  ASSERT_EQ(c->Monitors.size(), 2u);
  EXPECT_EQ(c->Monitors[0].To, "/mtx/3");
  EXPECT_EQ(c->Monitors[0].Owner, "Ana");
  EXPECT_TRUE(c->Monitors[0].Own);
  EXPECT_EQ(c->Monitors[1].Label, "Drum IEM");
  EXPECT_EQ(c->Monitors[1].Owner, "");
  ASSERT_EQ(c->Groups.size(), 1u);
  EXPECT_TRUE(c->CanLead);
  EXPECT_TRUE(c->IsLead);
  EXPECT_EQ(c->LeadBusName, "Lead Boost");
  // The boost's solos list names Fiddle alone, so Vox can lead but not solo. Channel 3 gives the
  // opposite pair of answers.
  EXPECT_FALSE(c->CanSolo);
  ASSERT_TRUE(c->House);
  EXPECT_EQ(c->House->Route, "Vox → PA");

  std::vector<std::string> ids;
  for (const auto& t : c->Tips) ids.push_back(t.ID);
  // The order is checked too: the lint problem comes first and the tip about the musician's own
  // mix last.
  EXPECT_EQ(ids, (std::vector<std::string>{"lint-bypassed-group", "low-cut", "vocal-comp", "own-mix"}));
  EXPECT_EQ(c->Tips[0].Title, "Skips its group bus");
  EXPECT_EQ(c->Tips[0].Kind, "problem");
  EXPECT_EQ(c->Tips[1].Title, "Low-cut at 120 Hz");  // a female voice, whatever its case
  const Suggestion& own = c->Tips[3];
  EXPECT_EQ(own.Title, "Ana can't hear this in their own mix");
  // Matrix 3 has no name in the cache, so the text falls back on mtx3; matrix 1 shows its name,
  // Drum IEM, above.
  EXPECT_EQ(own.Why, "Vox isn't in mtx3. Most musicians want themselves in their in-ears.");
  ASSERT_EQ(own.Changes.size(), 2u);
  // The second change carries the send level. The fixture's -70 would leave the send inaudible
  // even when switched on, so a level has to go with it.
  EXPECT_EQ(own.Changes[1].Value, osc::Value(-10.0));
  // Tips that move no level carry the levels as they stand.
  EXPECT_TRUE(c->Tips[1].Impact.empty());
  // Fader 0 plus main send 0 gives 0 dB at PA.
  EXPECT_EQ(c->Tips[1].Levels, (std::map<std::string, double>{{"PA", 0}}));

  base::Json j = *c;
  EXPECT_EQ(j["tips"][1]["changes"][0], base::Json::parse(R"({"path":"/ch/1/flt/lc","value":1})"));
}

TEST_F(ViewTest, ChannelSoloPitchAndLint) {
  auto c = ChannelOf(svc_, "/ch/3");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Musician, "Ben");
  EXPECT_TRUE(c->CanSolo);
  EXPECT_FALSE(c->IsSolo);
  EXPECT_FALSE(c->CanLead);
  ASSERT_TRUE(c->PitchFix);
  EXPECT_EQ(c->PitchFix->Path, "/ch/3/preins/on");  // both slots hold one: the pre-insert wins
  EXPECT_EQ(c->PitchFix->FX, "FX2");
  EXPECT_TRUE(c->PitchFix->On);
  // A fiddle gets 150 Hz; its low cut at 100 Hz is a third off, which is
  // close enough; muted, it gets the one tip that unmutes it.
  ASSERT_EQ(c->Tips.size(), 1u);
  EXPECT_EQ(c->Tips[0].ID, "muted");
  EXPECT_EQ(c->Tips[0].Changes[0].Path, "/ch/3/mute");

  // A path of another kind is refused with an error, whereas /aux/2 below is accepted although the
  // fixture puts nothing there; it merely has no meter and no musician.
  EXPECT_EQ(ChannelOf(svc_, "/bus/1").error().Message(), "/bus/1 isn't a channel");
  auto aux = ChannelOf(svc_, "/aux/2");
  ASSERT_TRUE(aux);
  EXPECT_FALSE(aux->Meter);
  EXPECT_EQ(aux->Musician, "");

  // The batch call drops the path that isn't a channel and still returns the other two, so callers
  // must not count on one result per path asked for.
  auto many = Channels(svc_, {"/ch/1", "/bus/1", "/ch/3"});
  EXPECT_EQ(many.size(), 2u);
  EXPECT_TRUE(many.contains("/ch/3"));

  // Without a band file the console side stays.
  Service bare;
  bare.Assistant = change_;
  auto console = ChannelOf(bare, "/ch/1");
  ASSERT_TRUE(console);
  EXPECT_EQ(console->Musician, "");
  EXPECT_EQ(console->Monitors.size(), 1u);  // only the named matrix
  EXPECT_FALSE(console->CanLead);
}

// A fader or mute of the strip itself is worked out on the model at hand;
// the same changes with one that needs a new model agree.
TEST_F(ViewTest, ImpactWithoutAndWithANewModel) {
  // Vox sits at 0 dB at PA, so a fader at -6 gives a change of -6 and a level afterwards of -6.
  const std::vector<assistant::SetRequest> down = {{"/ch/1/fdr", -6.0}};
  auto quick = svc_.Impact("/ch/1", down);
  EXPECT_EQ(quick.Change, (std::map<std::string, double>{{"PA", -6}}));
  EXPECT_EQ(quick.After, (std::map<std::string, double>{{"PA", -6}}));
  // The name of channel 9 has no bearing on Vox's level; it is there to force the new model, so
  // both ways of working must give equal maps.
  auto rebuilt = svc_.Impact("/ch/1", {{"/ch/1/fdr", -6.0}, {"/ch/9/name", std::string("x")}});
  EXPECT_EQ(rebuilt.Change, quick.Change);
  EXPECT_EQ(rebuilt.After, quick.After);
  auto unmute = svc_.Impact("/ch/3", {{"/ch/3/mute", int32_t{0}}});
  auto unmuteRebuilt = svc_.Impact("/ch/3", {{"/ch/3/mute", int32_t{0}}, {"/ch/9/name", std::string("x")}});
  EXPECT_EQ(unmute.Change, unmuteRebuilt.Change);
  EXPECT_EQ(unmute.After, unmuteRebuilt.After);
  // A send to a matrix that goes nowhere, and a low cut, move nothing.
  auto neutral = svc_.Impact("/ch/1", {{"/ch/1/send/MX3/on", int32_t{1}}, {"/ch/1/flt/lc", int32_t{1}}});
  // Change lists just the mains that move, so it is empty here, while After still carries the
  // unchanged 0 dB at PA.
  EXPECT_TRUE(neutral.Change.empty());
  EXPECT_EQ(neutral.After, (std::map<std::string, double>{{"PA", 0}}));
}

TEST(ChannelTables, RangeNames) {
  struct Case {
    double hz;
    const char* want;
  } cases[] = {{0, "Mids"},         {-5, "Mids"},    {30, "Sub"},         {59.9, "Sub"},  {60, "Bass"},
               {120, "Bass"},       {249, "Bass"},   {250, "Low mids"},   {800, "Mids"},  {2500, "High mids"},
               {5999, "High mids"}, {6000, "Highs"}, {16000, "Highs"}};
  // Each lower limit belongs to the range above it: 59.9 is Sub and 60 is Bass, 249 is Bass and
  // 250 is Low mids. Zero and negative frequencies get the middle name.
  for (const auto& c : cases) EXPECT_EQ(rangeName(c.hz), c.want) << c.hz;
}

TEST(ChannelTables, GainPathAndHouse) {
  assistant::Values vals{{"/ch/1/in/conn/grp", std::string("A")}, {"/ch/1/in/conn/in", 3.0}};
  // The gain path follows the strip's source reference.
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {{"A.3-4", "/io/in/A/3/g"}, {"LCL.8", "/io/in/LCL/8/g"}, {"OFF.1", ""}, {"none", ""}};
  for (const auto& c : cases) {
    assistant::Model m = assistant::Build(assistant::Values{});
    // The source is written straight into a model built from no values, so the reference alone
    // decides the path. A pair such as A.3-4 takes its first input, 3; OFF.1 and none give no
    // path.
    m.Strips["/ch/1"].Source = c.source;
    Service svc;
    auto ch = buildChannel(svc, m, nullptr, {}, "/ch/1", svc.sourceTypes());
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->GainPath, c.want) << c.source;
  }
}

TEST(Tips, LintTitles) {
  EXPECT_EQ(lintTitle("no-source"), "No input patched");
  EXPECT_EQ(lintTitle("double-path"), "Reaches the mains twice");
  EXPECT_EQ(lintTitle("bypassed-group"), "Skips its group bus");
  EXPECT_EQ(lintTitle("inherited-name"), "Named after its input");
  EXPECT_EQ(lintTitle("heavy-compressor"), "Heavy compression");
  EXPECT_EQ(lintTitle("fader-above-unity"), "Fader above 0 dB");
  // An id without a title of its own is shown with its dashes turned into spaces.
  EXPECT_EQ(lintTitle("lead-boost"), "lead boost");
}

TEST(Tips, LowCutFor) {
  struct Case {
    const char *kind, *role, *voice, *name;
    double hz;
  } cases[] = {
      {"vocal-mic", "vocals", "female", "Vox", 120}, {"vocal-mic", "vocals", "alto", "Vox", 100},
      {"vocal-mic", "bass", "", "Vox", 100},         {"di", "bass", "", "Bass DI", 35},
      {"instrument-mic", "bass", "", "Fiddle", 150}, {"di", "", "", "Violin", 150},
      {"modeler", "", "", "Amp", 80},                {"di", "", "", "Gtr L", 80},
      {"keyboard", "", "", "Piano", 40},             {"di", "", "", "Keys L", 40},
      {"room-mic", "", "", "Room", 80},              {"instrument-mic", "", "", "Snare", 80},
      {"di", "", "", "Tracks", 0},
  };
  // The cases fix which hint wins. A vocal mic gets 100 even for a bass player, a fiddle gets 150
  // despite the bass role, and a di named Violin or Keys L goes by its name. Zero means no low cut
  // is suggested, and its Why is empty.
  for (const auto& c : cases) EXPECT_EQ(lowCutFor(c.kind, c.role, c.voice, c.name).Hz, c.hz) << c.name;
  EXPECT_EQ(lowCutFor("vocal-mic", "", "female", "").Why,
            "Removes rumble, handling noise and stage bleed below a female voice's range.");
  EXPECT_EQ(lowCutFor("di", "", "", "x").Why, "");
}

// Peak reduction goes down to 40, and the loudness this adds is taken back from make-up gain first
// and the fader next. For 100 that is 9 dB: 6 from the gain and the remaining 3 from the fader.
TEST(Tips, LevelerFix) {
  Channel ch;
  ch.Path = "/ch/1";
  ch.Fader = -5;
  struct Case {
    double peak, gain;
    size_t changes;
    const char* text;
  } cases[] = {
      {41, 0, 1,
       "Sets peak reduction to 40, to stay about as loud (about 0.0 dB less compression, an estimate: listen and "
       "adjust)."},
      {80, 0, 2,
       "Sets peak reduction to 40, make-up gain 6.0 dB lower, to stay about as loud (about 6.0 dB less compression, "
       "an estimate: listen and adjust)."},
      {100, 0, 3,
       "Sets peak reduction to 40, make-up gain 6.0 dB lower, fader 3.0 dB lower, to stay about as loud (about 9.0 "
       "dB less compression, an estimate: listen and adjust). In-ears fed before the fader get up to 3.0 dB "
       "louder."},
  };
  for (const auto& c : cases) {
    assistant::Values v{{"/ch/1/dyn/peak", c.peak}, {"/ch/1/dyn/gain", c.gain}};
    LevelerFix fix = levelerFix(v, ch);
    EXPECT_EQ(fix.Changes.size(), c.changes) << c.peak;
    EXPECT_EQ(fix.Text, c.text) << c.peak;
  }
  // No gain value is given here, and the result matches a gain of 0. The fader takes the last 3
  // dB, so -5 becomes -8.
  LevelerFix hundred = levelerFix(assistant::Values{{"/ch/1/dyn/peak", 100.0}}, ch);
  ASSERT_EQ(hundred.Changes.size(), 3u);
  EXPECT_EQ(hundred.Changes[2].Value, osc::Value(-8.0));
  // Already at 40, or with no peak value at all, there is nothing to change.
  EXPECT_TRUE(levelerFix(assistant::Values{{"/ch/1/dyn/peak", 40.0}}, ch).Changes.empty());
  EXPECT_TRUE(levelerFix(assistant::Values{}, ch).Changes.empty());
}

// Tips from a channel record on a small console: own mix, preamp and mute.
TEST(Tips, OwnMixPreampAndMute) {
  assistant::Model m = assistant::Build(assistant::Values{{"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", 0.0}});
  // A reference into m, so m has to stay alive and keep this strip for as long as the tips are
  // computed. The main send set above is what makes the strip count as routed for the mute tip.
  const assistant::Strip& strip = m.Strips.at("/ch/1");
  Service svc;
  auto ids = [&](const Channel& c) {
    std::vector<std::string> out;
    for (const auto& t : tipsWith(svc, m, {}, c, strip, nullptr)) out.push_back(t.ID + ":" + t.Title);
    return out;
  };
  Channel c;
  c.Path = "/ch/1";
  c.Label = "Vox";
  c.Musician = "Ana";
  c.Compressor = true;
  c.Monitors = {{.To = "/mtx/1", .Label = "Ana IEM", .Own = true, .On = true, .Level = -60}};
  EXPECT_EQ(ids(c), std::vector<std::string>{"own-mix:Ana can't hear this in their own mix"});
  // A send at -60 counts as unheard even when it is on; a tenth of a dB more and the tip goes
  // away. It stays at -59.9 from here on, which keeps own-mix out of the checks below.
  c.Monitors[0].Level = -59.9;
  EXPECT_TRUE(ids(c).empty());

  c.Meter = meters::Level{};
  c.Meter->Peak = -3;
  c.GainPath = "/io/in/A/1/g";
  c.Gain = 0;
  auto hot = tipsWith(svc, m, {}, c, strip, nullptr);
  ASSERT_EQ(hot.size(), 1u);
  // The step is measured to a peak of -12: from -3 that is 9 dB down, and from -30 below it is 18
  // dB up.
  EXPECT_EQ(hot[0].Title, "Too hot: lower the preamp 9.0 dB");
  EXPECT_EQ(hot[0].Why,
            "The input peaked at \u22123.0 dBFS in the last few seconds, close to clipping. Around −12 dBFS on peaks "
            "leaves headroom.");
  EXPECT_EQ(hot[0].Changes[0].Value, osc::Value(-3.0));
  // Between the two limits there is no tip: -24 is still accepted although it lies 12 dB under the
  // target.
  c.Meter->Peak = -24;
  EXPECT_TRUE(ids(c).empty());
  c.Meter->Peak = -30;
  EXPECT_EQ(ids(c), std::vector<std::string>{"gain-low:Quiet: raise the preamp 18.0 dB"});
  // The peak and the −12 dBFS beside it with one minus sign.
  c.Meter->Peak = -22.8 - 5;
  auto low = tipsWith(svc, m, {}, c, strip, nullptr);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].Why,
            "The input only peaked at \u221227.8 dBFS while playing. Raising the preamp to peak near −12 dBFS lowers "
            "noise; the fader then needs to come down by the same amount to keep the mix level.");
  // The quiet tip has a lower limit as well: -30 gets one, -40 doesn't.
  c.Meter->Peak = -40;
  EXPECT_TRUE(ids(c).empty());

  // The peak is still -40 and the own send still audible, so the mute is the one thing left to
  // report.
  c.Muted = true;
  auto muted = tipsWith(svc, m, {}, c, strip, nullptr);
  ASSERT_EQ(muted.size(), 1u);
  EXPECT_EQ(muted[0].ID, "muted");
  EXPECT_EQ(muted[0].Why, "It's routed to the mains but muted, so the house doesn't hear it.");
}

TEST(Views, HearsMonitorAndCanSolo) {
  EXPECT_FALSE(hearsMonitor(std::nullopt));
  EXPECT_EQ(hearsMonitor(band::Monitor{.Type = "iem", .Mix = "Ana mix"})->Mix, "Ana mix");
  // A mix that merely repeats the matrix address isn't a name worth showing, so the wording goes
  // by the type; "Ana mix" above is kept as it is.
  EXPECT_EQ(hearsMonitor(band::Monitor{.Type = "iem", .Mix = "mtx.3", .Path = "/mtx/3"})->Mix, "their in-ears");
  EXPECT_EQ(hearsMonitor(band::Monitor{.Type = "headphones"})->Mix, "their headphones, no mix yet");
  band::File f;
  const sourcetypes::Set types = sourcetypes::NewSet(sourcetypes::Defaults());
  const band::Source fiddle{.Name = "Fiddle"}, bass{.Name = "Bass"};
  EXPECT_FALSE(canSolo(f, nullptr, fiddle, types));
  // Solos may be patterns, matched without regard to case: fid* takes in Fiddle but not Bass.
  // Without a boost section, as just above, no source can solo.
  f.Mix = band::Mix{.Boost = band::Boost{.Bus = "B", .Solos = {"fid*"}}};
  EXPECT_TRUE(canSolo(f, nullptr, fiddle, types));
  EXPECT_FALSE(canSolo(f, nullptr, bass, types));
}

}  // namespace
}  // namespace tovanel::stage::views
