/*
 * Pins down which level each source starts at in each kind of monitor mix, and which console
 * writes bring a mix there. Table tests call the pure functions directly: startLevel, classify,
 * busLevel, mixOnly and sendWas. The LevelsTest cases instead put console values into a cache,
 * load a small band file, and compare the change list and the report lines that MixCtx produces.
 * Cases in one LevelsTest test share a fixture, so Reset must run before the next case puts its
 * values.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/modelmemo.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/service.h"

namespace tovanel::stage::monitors {
namespace {

using std::string;

// An empty type leaves Monitor unset instead of setting one with a blank type, so a table can also
// cover a player the band file gives no monitor.
band::Musician Player(string name, string role, string type, std::vector<band::Source> sources = {}) {
  band::Musician m{.Name = std::move(name), .Role = std::move(role)};
  if (!type.empty()) m.Monitor = band::Monitor{.Type = std::move(type)};
  m.Sources = std::move(sources);
  return m;
}

band::Source Src(string name, string kind) { return band::Source{.Name = std::move(name), .Kind = std::move(kind)}; }

// Works on its own copy of the source, so one base source can be marked differently in each row. A
// nullopt iemDB means the source carries no level of its own, which differs from a level of 0 dB.
band::Source Marked(band::Source s, std::optional<double> iemDB, bool iemOnly = false) {
  s.IEMDB = iemDB;
  s.IEMOnly = iemOnly;
  return s;
}

// Levels depend on who listens, who owns the source and what the source is, so the players below
// are chosen to differ in role, monitor type and sources. Ana is the lead by her sings field, Pat
// is the one with a playback source, and Nia has no monitor.
TEST(StartLevels, ClassesAndTheTable) {
  band::Musician ana = Player("Ana", "vocals", "iem", {Src("Vox", "vocal-mic"), Src("AGtr", "di")});
  ana.Sings = "lead";
  const band::Musician dan = Player("Dan", "drums", "iem", {Src("Kick", "kick-mic"), Src("Bass Drum", "mic")});
  const band::Musician bea = Player("Bea", "bass", "wedge", {Src("Bass", "di"), Src("Vox", "vocal-mic")});
  const band::Musician pat = Player("Pat", "keys", "iem", {Src("Tracks", "playback")});
  const band::Musician wes = Player("Wes", "guitar", "wedge");
  const band::Musician noEntry = Player("Nia", "keys", "");  // no monitor entry: in-ears

  // A null owner stands for a source that belongs to no player, such as the click. A want of
  // nullopt means no send at all, not a send at a very low level. The listener is held by
  // reference, so the players above must outlive the table.
  struct Case {
    const char* name;
    const band::Musician& listener;
    const band::Musician* owner;
    string lead;
    band::Source source;
    std::optional<double> want;
  };
  const std::optional<double> none;
  // For kit, rhythm, tracks and everything else, a wedge starts 6 dB below in-ears: -18 and -24,
  // -10 and -16, -12 and -18, -15 and -21. Vocals don't shift: the lead is at -5, another singer
  // at -12 and one's own voice at 0 on either. The order of the rules shows in the last rows: a
  // room mic stays out even with iem_db, iem_db then beats the class's level, but it is passed
  // over for the source's owner and on a wedge.
  const std::vector<Case> cases = {
      {"a drummer's Bass Drum is kit, in-ears", ana, &dan, "", Src("Bass Drum", "mic"), -18},
      {"a drummer's Bass Drum on a wedge", wes, &dan, "", Src("Bass Drum", "mic"), -24},
      {"a drummer's kick is rhythm", ana, &dan, "", Src("Kick", "kick-mic"), -10},
      {"a bass player's bass", noEntry, &bea, "", Src("Bass", "di"), -10},
      {"a guitarist's bass synth by its name", ana, &wes, "", Src("Bass Synth", "di"), -10},
      {"rhythm on a wedge", wes, &bea, "", Src("Bass", "di"), -16},
      {"an e-drum", ana, &wes, "", Src("Pad", "e-drum"), -10},
      {"the lead's vocal by sings", wes, &ana, "", Src("Vox", "vocal-mic"), -5},
      {"another singer on a wedge too", wes, &bea, "", Src("Vox", "vocal-mic"), -12},
      {"the band names another lead", wes, &ana, "Bea", Src("Vox", "vocal-mic"), -12},
      {"the named lead", ana, &bea, "Bea", Src("Vox", "vocal-mic"), -5},
      {"their own vocal", ana, &ana, "", Src("Vox", "vocal-mic"), 0},
      {"their own vocal on a wedge", bea, &bea, "", Src("Vox", "vocal-mic"), 0},
      {"their own guitar in-ears", ana, &ana, "", Src("AGtr", "di"), -3},
      {"their own bass on a wedge", bea, &bea, "", Src("Bass", "di"), -8},
      {"a speaking mic is no singer's", ana, &wes, "", Src("Pastor.MIC", "vocal-mic"), -15},
      {"the click for the drummer", dan, nullptr, "", Src("Click", "playback"), -5},
      {"the click for who plays playback", pat, nullptr, "", Src("Click", "playback"), -5},
      {"the click for the others", ana, nullptr, "", Src("Click", "playback"), -15},
      {"no click on a wedge", wes, nullptr, "", Src("Click", "playback"), none},
      {"cues in-ears", ana, nullptr, "", Src("Cues", "playback"), -10},
      {"no cues on a wedge", wes, nullptr, "", Src("Cues", "playback"), none},
      {"in-ears only", ana, &pat, "", Marked(Src("Keys Aux", "di"), std::nullopt, true), -12},
      {"no in-ears only on a wedge", wes, &pat, "", Marked(Src("Keys Aux", "di"), std::nullopt, true), none},
      {"the MD mic on a wedge", wes, nullptr, "", Src("MD", "md-mic"), -5},
      {"an in-ears-only MD mic in-ears", ana, nullptr, "", Marked(Src("MD", "md-mic"), std::nullopt, true), -10},
      {"an in-ears-only MD mic on a wedge", wes, nullptr, "", Marked(Src("MD", "md-mic"), std::nullopt, true), none},
      {"talkback on a wedge", wes, nullptr, "", Src("TB", "talkback"), -5},
      {"a room mic never", ana, nullptr, "", Src("Crowd", "room-mic"), none},
      {"a room mic never, even with iem_db", ana, nullptr, "", Marked(Src("Crowd", "room-mic"), -6), none},
      {"a track in-ears", ana, nullptr, "", Src("Tracks", "playback"), -12},
      {"a track on a wedge", wes, nullptr, "", Src("Tracks", "playback"), -18},
      {"anything else in-ears", ana, &wes, "", Src("Gtr", "di"), -15},
      {"anything else on a wedge", bea, &wes, "", Src("Gtr", "di"), -21},
      {"iem_db for an in-ear listener", ana, &wes, "", Marked(Src("Gtr", "di"), -7), -7},
      {"iem_db beats the click's row", ana, nullptr, "", Marked(Src("Click", "playback"), -20), -20},
      {"iem_db beats a vocal's row", noEntry, &ana, "", Marked(Src("Vox", "vocal-mic"), -1), -1},
      {"iem_db not for its owner", wes, &wes, "", Marked(Src("Gtr", "di"), -7), -8},
      {"iem_db not on a wedge", bea, &wes, "", Marked(Src("Gtr", "di"), -7), -21},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so a missing send and a 0 dB send don't compare equal.
    EXPECT_EQ(startLevel(c.listener, c.owner, c.lead, c.source), c.want) << c.name;
  }
  // The same source changes class with its owner: a drummer's Bass Drum is kit, but with no owner
  // the word bass in its name makes it rhythm. Lead.Mic is no singer's vocal although its kind is
  // vocal-mic and Ana sings lead.
  EXPECT_EQ(classify(Src("Bass Drum", "mic"), &dan), SourceClass::kKit);
  EXPECT_EQ(classify(Src("Bass Drum", "mic"), nullptr), SourceClass::kRhythm);
  EXPECT_EQ(classify(Src("Lead.Mic", "vocal-mic"), &ana), SourceClass::kOther);
  EXPECT_EQ(classify(Src("Tom", "mic"), &bea), SourceClass::kRhythm) << "a bass player's every source";

  // A bus has to start where its tracks would with sends of their own, so these figures repeat the
  // Tracks and Click rows of the table: -12 and -18 for tracks, and -5, -15 or nothing for the
  // click.
  const mixes::PlaybackBus tracks{.Name = "TRACKS", .Path = "/bus/3", .House = true};
  const mixes::PlaybackBus click{.Name = "CLICK.CUE", .Path = "/bus/4"};
  EXPECT_EQ(busLevel(ana, tracks), -12);
  EXPECT_EQ(busLevel(wes, tracks), -18);
  EXPECT_EQ(busLevel(dan, click), -5);
  EXPECT_EQ(busLevel(pat, click), -5);
  EXPECT_EQ(busLevel(ana, click), -15);
  EXPECT_EQ(busLevel(wes, click), none);
}

// mixOnly answers whether a change list stays within the monitor mixes, so that the house sound
// isn't touched. One path outside them is enough to make the whole list fail.
TEST(StartLevels, MixOnly) {
  struct Case {
    std::vector<string> paths;
    bool want;
  };
  // No changes at all count as mix only. Matrix names and directs pass, as do sends whose target
  // starts with MX. A matrix's own fader doesn't, which is why the starting mixes take a new mix's
  // fader and mute out of the list before they ask.
  const std::vector<Case> cases = {
      {{}, true},
      {{"/mtx/3/name", "/mtx/3/dir/on", "/ch/4/send/MX3/on", "/aux/2/send/MX3/lvl", "/bus/9/send/MX1/lvl",
        "/main/1/send/MX2/on"},
       true},
      {{"/mtx/3/name", "/mtx/3/fdr"}, false},
      {{"/ch/4/send/3/on"}, false},  // a bus send reaches the house
      {{"/ch/4/fdr"}, false},
  };
  for (const Case& c : cases) {
    std::vector<assistant::SetRequest> changes;
    // Each change carries the same 0.0, so a differing answer can come only from the path.
    for (const string& p : c.paths) changes.push_back({p, osc::Value(0.0)});
    EXPECT_EQ(mixOnly(changes), c.want) << (c.paths.empty() ? "none" : c.paths.back());
  }
}

// The tests rely on the order and numbers here: Ana is musician 0 on matrix 1, Bo is musician 1 on
// matrix 2, and a source's channel gives its /ch/ path. Click names no bus of its own, and Cy's
// guitar sits on channel 41 on purpose, outside the channels a mix is built from.
constexpr const char* kLevelsBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sings: lead
    monitor: {type: iem, mix: ANA.IEM, path: /mtx/1}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Bo
    monitor: {type: wedge, mix: BO.WEDGE, path: /mtx/2}
    sources:
      - {name: BV, kind: vocal-mic, port: A.2, channel: 2}
  - name: Cy
    monitor: {type: iem, mix: CY.IEM, path: /mtx/3}
    sources:
      - {name: Gtr, kind: di, port: A.3, channel: 41}
  - name: Di
    monitor: {type: iem, mix: DI.IEM, path: /mtx/4}
playback:
  sources:
    - {name: Tracks, kind: playback, port: USB.1, channel: 5, buses: [TRACKS]}
    - {name: Click, kind: playback, port: USB.3, channel: 6}
)";

class LevelsTest : public stage_test::CacheServiceTest {
 protected:
  LevelsTest() : CacheServiceTest("monitor-levels") {}
  // Gives the next case an empty console. The fixture and change_ must share the one new cache, or
  // values put for a case would land where the other side doesn't look.
  void Reset() {
    cache_ = std::make_shared<state::Cache>();
    change_->Cache = cache_;
  }
  std::shared_ptr<const assistant::Model> Model() { return svc_.Assistant->SharedModel()->Shared(); }
  // The changes as "path=value" and the lines of Ana's mix (matrix 1) or Bo's.
  std::pair<std::vector<string>, MixStart> Sends(size_t who, const string& mix) {
    const band::File file = Loaded();
    // With no lead named by the band, Ana is the lead through her sings field, which is why her
    // Vox is at -5 in Bo's wedge.
    const MixCtx ctx = newMixCtx(*Model(), file, "");
    MixStart rec;
    std::vector<string> got;
    for (const auto& c : ctx.sends(file.Musicians[who], mix, rec)) {
      // Each send change has to hold a double, for std::get throws on another type. Whole numbers
      // print without a decimal point, so 1.0 becomes "=1".
      got.push_back(fmt::format("{}={}", c.Path, std::get<double>(c.Value)));
    }
    return {got, rec};
  }
};

TEST_F(LevelsTest, SendsWithinHalfADecibelStay) {
  Use(kLevelsBand);
  // Here written tells whether the send is touched in any way, and levelWritten whether its level
  // is. They part when a send is off but already at its level: only the switch is written then.
  // Against the target of -12, -12.4 is 0.4 dB away and stays, while -12.5 is a full half decibel
  // away and is set.
  struct Case {
    const char* name;
    double on, lvl;
    bool written, levelWritten;
  };
  // Bo's backing vocal in Ana's in-ears starts at -12 dB.
  const std::vector<Case> cases = {
      {"0.4 dB away", 1, -12.4, false, false},
      {"0.5 dB away", 1, -12.5, true, true},
      {"on the level, but off", 0, -12, true, false},
      {"0.4 dB away and off", 0, -11.6, true, false},
      {"0.5 dB away and off", 0, -11.5, true, true},
  };
  for (const Case& c : cases) {
    Reset();
    // The buses and Ana's own vocal already stand at their starting levels, so channel 2 is the
    // only send left that can cause a change.
    Put("/bus/3/name", string("TRACKS"));
    Put("/bus/4/name", string("CLICK.CUE"));
    Put("/bus/3/send/MX1/on", 1.0);
    Put("/bus/3/send/MX1/lvl", -12.0);
    Put("/bus/4/send/MX1/on", 1.0);
    Put("/bus/4/send/MX1/lvl", -15.0);
    Put("/ch/1/send/MX1/on", 1.0);
    Put("/ch/1/send/MX1/lvl", 0.0);
    Put("/ch/2/send/MX1/on", c.on);
    Put("/ch/2/send/MX1/lvl", c.lvl);
    auto [got, rec] = Sends(0, "/mtx/1");
    // A switch already on is not written again, nor a level that stays.
    std::vector<string> want;
    if (c.written && c.on == 0) want.push_back("/ch/2/send/MX1/on=1");
    if (c.levelWritten) want.push_back("/ch/2/send/MX1/lvl=-12");
    EXPECT_EQ(got, want) << c.name;
    // Sends counts sends, not writes: one that is switched on and also given a level makes two
    // changes but adds one.
    EXPECT_EQ(rec.Sends, c.written ? 1 : 0) << c.name;
  }
}

TEST_F(LevelsTest, PlaybackThroughItsBusesOrTrackByTrack) {
  Use(kLevelsBand);
  // With buses true the console has the two named playback buses. Both changes and lines are
  // compared in order: channels first, then buses.
  struct Case {
    const char* name;
    bool buses;
    size_t who;
    string mix;
    std::vector<string> changes, lines;
  };
  // Once a bus carries the playback, a track's direct send is switched off so that it isn't heard
  // twice. In Bo's wedge only Click gets that line, because channel 5 has no send on there, and
  // the click bus adds none since a wedge gets no click. Without buses, Ana's Tracks is already on
  // at -6, so only its level is written.
  const std::vector<Case> cases = {
      {"in-ears, the buses named",
       true,
       0,
       "/mtx/1",
       {"/ch/1/send/MX1/on=1", "/ch/1/send/MX1/lvl=0", "/ch/2/send/MX1/on=1", "/ch/2/send/MX1/lvl=-12",
        "/ch/5/send/MX1/on=0", "/ch/6/send/MX1/on=0", "/bus/3/send/MX1/on=1", "/bus/3/send/MX1/lvl=-12",
        "/bus/4/send/MX1/on=1", "/bus/4/send/MX1/lvl=-15"},
       {"Vox: off → +0 dB (theirs)", "BV: off → -12 dB", "Tracks: -6 dB → off (it comes through TRACKS)",
        "Click: on → off (it comes through CLICK.CUE)", "TRACKS: off → -12 dB", "CLICK.CUE: off → -15 dB"}},
      {"a wedge, the buses named",
       true,
       1,
       "/mtx/2",
       {"/ch/1/send/MX2/on=1", "/ch/1/send/MX2/lvl=-5", "/ch/2/send/MX2/on=1", "/ch/2/send/MX2/lvl=0",
        "/ch/6/send/MX2/on=0", "/bus/3/send/MX2/on=1", "/bus/3/send/MX2/lvl=-18"},
       {"Vox: off → -5 dB", "BV: off → +0 dB (theirs)", "Click: -∞ dB → off (it comes through CLICK.CUE)",
        "TRACKS: off → -18 dB"}},
      {"in-ears, no buses yet: a send per track",
       false,
       0,
       "/mtx/1",
       {"/ch/1/send/MX1/on=1", "/ch/1/send/MX1/lvl=0", "/ch/2/send/MX1/on=1", "/ch/2/send/MX1/lvl=-12",
        "/ch/5/send/MX1/lvl=-12", "/ch/6/send/MX1/lvl=-15"},
       {"Vox: off → +0 dB (theirs)", "BV: off → -12 dB", "Tracks: -6 dB → -12 dB", "Click: on → -15 dB"}},
      {"a wedge, no buses: no click, the click's send off",
       false,
       1,
       "/mtx/2",
       {"/ch/1/send/MX2/on=1", "/ch/1/send/MX2/lvl=-5", "/ch/2/send/MX2/on=1", "/ch/2/send/MX2/lvl=0",
        "/ch/5/send/MX2/on=1", "/ch/5/send/MX2/lvl=-18", "/ch/6/send/MX2/on=0"},
       {"Vox: off → -5 dB", "BV: off → +0 dB (theirs)", "Tracks: off → -18 dB", "Click: -∞ dB → off"}},
  };
  for (const Case& c : cases) {
    Reset();
    if (c.buses) {
      Put("/bus/3/name", string("TRACKS"));
      Put("/bus/4/name", string("CLICK.CUE"));
    }
    Put("/ch/5/send/MX1/on", 1.0);
    Put("/ch/5/send/MX1/lvl", -6.0);
    Put("/ch/6/send/MX1/on", 1.0);  // on, no level
    Put("/ch/6/send/MX2/on", 1.0);
    // A level of -90 is reported as -∞ dB, yet the switch is on, so the send still has to be
    // turned off.
    Put("/ch/6/send/MX2/lvl", -90.0);
    Put("/ch/41/send/MX1/on", 1.0);  // Cy's guitar is on no channel of 1 to 40
    auto [got, rec] = Sends(c.who, c.mix);
    EXPECT_EQ(got, c.changes) << c.name;
    EXPECT_EQ(rec.Lines, c.lines) << c.name;
    // Each touched send gives exactly one line in these cases, however many writes it takes.
    EXPECT_EQ(rec.Sends, static_cast<int64_t>(c.lines.size())) << c.name;
  }
}

TEST_F(LevelsTest, TypicalMixLevelAndTheMixsOwnVolume) {
  Use(kLevelsBand);
  // The typical level is the middle one of the live mixes' faders, and the upper of the two middle
  // ones for an even count: -10, -6, -3 and 0 give -3, not the average of -4.75. With no fader
  // that counts it is 0.
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> faders;  // matrices 1 on: level, muted
    double want;
  };
  const std::vector<Case> cases = {
      {"no live mix", {}, 0},
      {"the upper middle", {{-10, false}, {-6, false}, {-3, false}, {0, false}}, -3},
      {"halves away from zero", {{-7.5, false}}, -8},
      {"at -40 dB or below, or muted, they don't count", {{-40, false}, {-45, false}, {-2, true}}, 0},
      {"a muted one left out", {{-9, false}, {-1, true}}, -9},
  };
  const char* names[] = {"ANA.IEM", "BO.WEDGE", "CY.IEM", "DI.IEM"};
  for (const Case& c : cases) {
    Reset();
    // Fader i goes to matrix i + 1 under the mix name the band file gives that matrix.
    for (size_t i = 0; i < c.faders.size(); ++i) {
      const string mtx = "/mtx/" + std::to_string(i + 1);
      Put(mtx + "/name", string(names[i]));
      Put(mtx + "/fdr", c.faders[i].first);
      Put(mtx + "/mute", c.faders[i].second ? 1.0 : 0.0);
    }
    EXPECT_EQ(typicalMixLevel(*Model(), Loaded()), c.want) << c.name;
  }

  // The fader at -3.4 is 0.4 dB from the wanted -3, so the unmute is the only change.
  Reset();
  Put("/mtx/5/fdr", -3.4);
  Put("/mtx/5/mute", 1.0);
  const MixCtx ctx = newMixCtx(*Model(), Loaded(), "");
  MixStart rec;
  auto changes = ctx.master("/mtx/5", -3, rec);
  ASSERT_EQ(changes.size(), 1u) << "within 0.5 dB the fader stays, yet the mix is unmuted";
  EXPECT_EQ(changes[0].Path, "/mtx/5/mute");
  EXPECT_EQ(rec.Lines, std::vector<string>{"Mix mute: on → off"});
  // master adds lines to the record it is given, so the record is emptied before the next call.
  rec = {};
  // Nothing was put for matrix 6. A fader with no known value is written even when the target is
  // 0, and a mute that isn't known to be on gets no change.
  changes = ctx.master("/mtx/6", 0, rec);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Path, "/mtx/6/fdr");
  EXPECT_EQ(rec.Lines, std::vector<string>{"Mix volume: not set → +0 dB, like the other mixes"});
  // A mix's own volume is not a send, so it leaves the count alone.
  EXPECT_EQ(rec.Sends, 0);
}

TEST(StartLevels, SendWas) {
  struct Case {
    std::vector<std::pair<string, assistant::Value>> values;
    string want;
  };
  // A switch that isn't known reads as off, and off hides any level. The -∞ test comes before
  // rounding: -90 is -∞ dB, but -89.6 rounds to a plain -90 dB.
  const std::vector<Case> cases = {
      {{}, "off"},
      {{{"/ch/1/send/MX1/on", 0.0}, {"/ch/1/send/MX1/lvl", -3.0}}, "off"},
      {{{"/ch/1/send/MX1/on", 1.0}}, "on"},
      {{{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -90.0}}, "-∞ dB"},
      {{{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -89.6}}, "-90 dB"},
      {{{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", 3.0}}, "+3 dB"},
  };
  for (const Case& c : cases) {
    assistant::Values v;
    for (const auto& [p, x] : c.values) v.Set(p, x);
    EXPECT_EQ(sendWas(v, "/ch/1/send/MX1"), c.want) << c.want;
  }
}

}  // namespace
}  // namespace tovanel::stage::monitors
