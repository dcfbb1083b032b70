/*
 * Checks the measuring chain from the bottom up: frame estimates, the combined reading and its
 * stop texts, the reading of members from a console model, and the correction loop. Frames are
 * made-up lists of dB values, so expected levels can be worked out by hand. The loop tests use a
 * scripted probe whose readings don't react to corrections, so the script alone decides the
 * course.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stop_token>

#include "internal/stage/levels/levels.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {
namespace {

using std::string;
using Frames = std::vector<double>;

Frames framesOf(size_t n, double db) { return Frames(n, db); }
Frames framesJoined(std::initializer_list<Frames> parts) {
  Frames out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The rows sit on the limits: -50 dB isn't playing, 3 frames of 10 are enough and 2 aren't, though
// those 2 still give an RMS.
TEST(EstimateSignal, Cases) {
  struct Case {
    string name;
    Frames frames;
    double rms, active, spread;
    bool silent;
  };
  // Active is a share of all frames given: the block at -35 dB falls under the gate at -30, which
  // leaves 8 of 16, or 0.5. In the half-playing block the -60 dB frames don't count, so the RMS
  // stays -20.
  const std::vector<Case> cases = {
      {"no frames", {}, -144, 0, 0, true},
      {"sixteen frames at -20 dB", framesOf(16, -20), -20, 1, 0, false},
      {"a block that plays half the time", framesJoined({framesOf(4, -20), framesOf(4, -60)}), -20, 0.5, 0, false},
      {"a block 25 dB down is gated away", framesJoined({framesOf(8, -10), framesOf(8, -35)}), -10, 0.5, 0, false},
      {"3 of 10 playing is not silent", framesJoined({framesOf(3, -20), framesOf(7, -70)}), -20, 0.3, 0, false},
      {"2 of 10 playing is silent", framesJoined({framesOf(2, -20), framesOf(8, -70)}), -20, 0.2, 0, true},
      {"-50 dB exactly is not playing", framesOf(8, -50), -144, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SignalEstimate e = EstimateSignal(c.frames);
    EXPECT_NEAR(e.RMS, c.rms, 1e-9);
    EXPECT_NEAR(e.Active, c.active, 1e-12);
    EXPECT_NEAR(e.Spread, c.spread, 1e-9);
    EXPECT_EQ(e.Silent, c.silent);
  }
  // Two blocks 2 dB apart spread by 1 dB around their mean.
  EXPECT_NEAR(EstimateSignal(framesJoined({framesOf(8, -10), framesOf(8, -12)})).Spread, 1, 1e-9);
  EXPECT_EQ(powDB(0), -144);
  EXPECT_EQ(powDB(-1), -144);
}

// Cases either reach one of the exits of ReadLoudness or, with an empty Stop, get past them all.
TEST(ReadLoudness, Stops) {
  const Frames steady = framesOf(16, -20);
  const Frames uneven = framesJoined({framesOf(8, -10), framesOf(8, -20)});  // 5 dB spread
  struct Case {
    string name;
    std::vector<LoudnessMember> members;
    string stop;
  };
  // Lead at gain -100 sits exactly on kUnheardDB, which already counts as unheard. Pad lands near
  // -32.6 dB against others combined near -19.8, more than 10 dB down, so its 5 dB spread is let
  // through.
  const std::vector<Case> cases = {
      {"a silent target is named",
       {{"Lead", true, 0, {}}, {"Alto", true, 0, {}}, {"Keys", false, 0, steady}},
       "Lead and Alto isn't playing, so there's nothing to measure"},
      {"an unheard silent target is ignored",
       {{"Lead", true, -100, {}}, {"Alto", true, 0, steady}, {"Keys", false, 0, steady}}, ""},
      {"no target heard", {{"Lead", true, -120, steady}, {"Keys", false, 0, steady}},
       "the promoted signal isn't metered"},
      {"the others silent", {{"Lead", true, 0, steady}, {"Keys", false, 0, {}}},
       "the others aren't playing, so there's nothing to measure against"},
      {"an uneven target stops it",
       {{"Lead", true, 0, uneven}, {"Keys", false, 0, steady}},
       "Lead's level moves too much to measure (5.0 dB between moments)"},
      {"an uneven other far below the others is exempt",
       {{"Lead", true, 0, steady}, {"Keys", false, 0, steady}, {"Pad", false, -20, uneven}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLoudness(c.members).Stop, c.stop) << c.name;

  const LoudnessReading r =
      ReadLoudness({{"Lead", true, 10, steady}, {"Alto", true, 10, steady}, {"Keys", false, 0, steady}});
  // Two targets at -10 dB each make 0.1 + 0.1 of power, which is -6.99 dB; Keys at -20 puts the
  // gap near 13 dB.
  EXPECT_NEAR(r.Target, -6.9897, 1e-3);
  EXPECT_NEAR(r.Others, -20, 1e-9);
  EXPECT_NEAR(r.Gap, r.Target - r.Others, 1e-12);
  EXPECT_EQ(r.Inputs.size(), 3u);
}

// The frames hook holds this, so a test can change frames_ at any time and the next reading uses
// it. A channel without an entry gives no frames and reads as silent.
class LevelsMeasureTest : public ::testing::Test {
 protected:
  Service svc_;
  std::map<int, Frames> frames_;
  LevelsMeasureTest() {
    svc_.State<MeasureHooks>().SetFrames([this](int ch, base::Duration) {
      auto it = frames_.find(ch);
      return it == frames_.end() ? Frames{} : it->second;
    });
    // Returns at once but still passes on the context's error, so a stopped context ends a reading
    // here as a real wait would.
    svc_.State<MeasureHooks>().SetSleep([](const base::Context& ctx, base::Duration) { return ctx.Err(); });
  }
};

TEST_F(LevelsMeasureTest, ReadMembersChannelsOnly) {
  assistant::Values v;
  for (const auto& [p, x] : std::vector<std::pair<string, assistant::Value>>{
           {"/ch/1/name", string("Lead")}, {"/ch/1/main/1/on", 1.0}, {"/ch/2/name", string("Keys")},
           {"/ch/2/main/1/on", 1.0}, {"/ch/2/fdr", -6.0}, {"/bus/1/name", string("Band")}, {"/bus/1/main/1/on", 1.0}}) {
    v.Set(p, x);
  }
  const auto m = assistant::Build(std::move(v));
  // Both channels get the same frames, so the 6 dB gap below comes from channel 2's fader at -6.
  frames_ = {{1, framesOf(16, -20)}, {2, framesOf(16, -20)}};
  // With no mix given, gainAt looks up the listening point by its label, not its path.
  const string at = m.StripAt("/main/1")->Label;
  LoudnessReading r = readMembers(svc_, m, {"/ch/1", "/ch/2", "/bus/1"}, {"/ch/1"}, at, "");
  EXPECT_EQ(r.Stop, "");
  EXPECT_NEAR(r.Gap, 6, 1e-9) << "a bus among the others is left out";
  r = readMembers(svc_, m, {"/ch/1", "/bus/1"}, {"/bus/1"}, at, "");
  EXPECT_EQ(r.Stop, "only channels are metered, and Band isn't one");
  EXPECT_EQ(r.Target, 0);
  // No send goes to /mtx/1, so both members sit at -144 dB and are skipped before their frames are
  // judged; with no target left, the stop names the promoted signal.
  EXPECT_EQ(readMembers(svc_, m, {"/ch/1", "/ch/2"}, {"/ch/1"}, at, "/mtx/1").Stop,
            "the promoted signal isn't metered")
      << "nothing reaches that monitor mix";

  // Without a frames hook or meters the window is empty, so the target counts as silent and the
  // reading stops with its name.
  Service bare;
  EXPECT_TRUE(meterWindow(bare, 1, std::chrono::seconds(2)).empty());
  EXPECT_EQ(readMembers(bare, m, {"/ch/1", "/ch/2"}, {"/ch/1"}, at, "").Stop,
            "Lead isn't playing, so there's nothing to measure");
}

// Read takes its gains from the probe's own vals. Equal frames leave the send levels to make the
// 10 dB gap, and at can stay unset because Mix decides the listening point.
TEST_F(LevelsMeasureTest, TheProbeReadsTheWorkingValues) {
  struct Probe : ConsoleProbe {
    base::Result<double> Correct(const base::Context&, double db) override { return db; }
  } probe;
  probe.svc = &svc_;
  probe.vals.Set("/ch/1/name", string("Lead"));
  probe.vals.Set("/ch/1/send/MX1/on", 1.0);
  probe.vals.Set("/ch/2/send/MX1/on", 1.0);
  probe.vals.Set("/ch/2/send/MX1/lvl", -10.0);
  probe.req.Target = {"/ch/1"};
  probe.req.Mix = "/mtx/1";
  probe.members = {"/ch/1", "/ch/2"};
  frames_ = {{1, framesOf(16, -20)}, {2, framesOf(16, -20)}};
  auto r = probe.Read(base::Context{});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->Gap, 10, 1e-9);

  std::stop_source stop;
  stop.request_stop();
  // The stop arrives through the fixture's sleep hook, before the model is built.
  auto stopped = probe.Read(base::Context(stop.get_token()));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrStopped));

  Service bare;
  // Without a hook, measureWait checks the context first, so the 2 s aren't slept.
  EXPECT_TRUE(base::Is(measureWait(bare, base::Context(stop.get_token()), std::chrono::seconds(2)), base::ErrStopped));
  EXPECT_FALSE(measureWait(bare, base::Context{}, std::chrono::milliseconds(0)));
}

// Answers readings from a list and corrections by echoing the amount asked
// (or the amounts given).
class LevelsScriptedProbe : public LoudnessProbe {
 public:
  std::deque<LoudnessReading> readings;
  std::deque<double> achieved;  // empty: echo
  std::vector<double> asked;

  // Notes the request before answering, so a test sees the amount asked even when less was
  // achieved.
  base::Result<double> Correct(const base::Context&, double db) override {
    asked.push_back(db);
    if (achieved.empty()) return db;
    const double a = achieved.front();
    achieved.pop_front();
    return a;
  }
  // An exhausted script is an error, not a Stop, which ends closeLoop instead of leaving it
  // waiting.
  base::Result<LoudnessReading> Read(const base::Context&) override {
    if (readings.empty()) return std::unexpected(base::NewError("no more readings"));
    LoudnessReading r = readings.front();
    readings.pop_front();
    return r;
  }
};

// A reading of gap g whose one input holds steady at in.
LoudnessReading loopGap(double g, double in = -20) { return {.Gap = g, .Inputs = {{"Lead", in}}}; }

// The gap before is 0, so Gap and Moved agree in the measured steps. A step lists Gap, Moved,
// Error, Correction and Stop.
TEST(CloseLoop, Scripts) {
  struct Case {
    string name;
    double asked;
    std::vector<LoudnessReading> readings;
    std::vector<double> achieved;
    std::vector<MeasureStep> steps;
    std::vector<double> corrections;
    string words;
  };
  const LoudnessReading stop{.Stop = "the promoted signal isn't metered"};
  const string wait = "waiting for the inputs to hold steady";
  // Errors 1.4 then 1.5 exceed the 0.05 dB allowance and stop, while 1.4 then 1.4 is corrected
  // again. With 8 asked, two corrections of 3 use up the 6 dB, so the remaining 2 gets none. An
  // achieved 0.04 rounds to 0 and counts as nothing moved.
  const std::vector<Case> cases = {
      {"within at once", 3, {loopGap(2.2)}, {}, {{2.2, 2.2, 0.8, 0, ""}}, {},
       "Measured: 2.2 dB louder against the others, of the 3.0 dB asked (the faders alone got it)"},
      {"a correction closes it", 3, {loopGap(1.5), loopGap(1.6), loopGap(2.9)}, {},
       {{1.5, 1.5, 1.5, 0, wait}, {1.6, 1.6, 1.4, 1.4, ""}, {2.9, 2.9, 0.1, 0, ""}}, {1.4},
       "Measured: 2.9 dB louder against the others, of the 3.0 dB asked (+1.5 dB by the faders alone; 1 "
       "correction, +1.4 dB)"},
      {"1.04 dB off is outside although it shows 1.0", 3, {loopGap(1.96), loopGap(1.96, 0)}, {},
       {{2.0, 2.0, 1.0, 0, wait}, {2.0, 2.0, 1.0, 0, wait}}, {}, ""},
      {"a demote in words without signs", -3, {loopGap(-2)}, {}, {{-2, -2, -1, 0, ""}}, {},
       "Measured: 2.0 dB quieter against the others, of the 3.0 dB asked (the faders alone got it)"},
      {"a big error is corrected 3 dB at a time", 8, {loopGap(0), loopGap(0), loopGap(3), loopGap(6)}, {},
       {{0, 0, 8, 0, wait}, {0, 0, 8, 3, ""}, {3, 3, 5, 3, ""}, {6, 6, 2, 0, "the corrections reached 6 dB"}},
       {3, 3}, ""},
      {"nothing left to move", 3, {loopGap(0), loopGap(0)}, {0.04},
       {{0, 0, 3, 0, wait}, {0, 0, 3, 0, "nothing left to move: every level is at its limit"}}, {3}, ""},
      {"the error grew", 3, {loopGap(1.6), loopGap(1.6), loopGap(1.5)}, {0.1},
       {{1.6, 1.6, 1.4, 0, wait}, {1.6, 1.6, 1.4, 0.1, ""}, {1.5, 1.5, 1.5, 0, "the error grew after a correction"}},
       {1.4}, ""},
      {"an error the same size is corrected again", 3, {loopGap(1.6), loopGap(1.6), loopGap(1.6), loopGap(3)}, {0.1, 1.4},
       {{1.6, 1.6, 1.4, 0, wait}, {1.6, 1.6, 1.4, 0.1, ""}, {1.6, 1.6, 1.4, 1.4, ""}, {3, 3, 0, 0, ""}}, {1.4, 1.4},
       "Measured: 3.0 dB louder against the others, of the 3.0 dB asked (+1.6 dB by the faders alone; 2 "
       "corrections, +1.5 dB)"},
      {"three corrections is the most", 9, {loopGap(0), loopGap(0), loopGap(0), loopGap(0), loopGap(0)}, {1, 1, 1},
       {{0, 0, 9, 0, wait}, {0, 0, 9, 1, ""}, {0, 0, 9, 1, ""}, {0, 0, 9, 1, ""},
        {0, 0, 9, 0, "3 corrections is the most"}},
       {3, 3, 3}, ""},
      {"inputs that never hold steady", 3,
       {loopGap(0, -20), loopGap(0, -10), loopGap(0, -20), loopGap(0, -10), loopGap(0, -20), loopGap(0, -10)}, {},
       {{0, 0, 3, 0, wait}, {0, 0, 3, 0, wait}, {0, 0, 3, 0, wait}, {0, 0, 3, 0, wait}, {0, 0, 3, 0, wait},
        {0, 0, 3, 0, "the inputs didn't hold steady long enough to correct"}},
       {}, ""},
      {"a stop in the middle", 3, {loopGap(1), stop}, {},
       {{1, 1, 2, 0, wait}, {0, 0, 0, 0, "the promoted signal isn't metered"}}, {},
       "Measured: 1.0 dB louder against the others, of the 3.0 dB asked. Stopped: the promoted signal isn't metered"},
      {"a stop at the first reading", 3, {stop}, {}, {{0, 0, 0, 0, "the promoted signal isn't metered"}}, {},
       "Not measured: the promoted signal isn't metered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelsScriptedProbe probe;
    probe.readings = {c.readings.begin(), c.readings.end()};
    probe.achieved = {c.achieved.begin(), c.achieved.end()};
    auto [report, err] = closeLoop(base::Context{}, LoudnessReading{.Gap = 0}, c.asked, probe);
    if (c.name == "1.04 dB off is outside although it shows 1.0") {
      // The script runs out while still waiting: the read error comes back.
      EXPECT_TRUE(err);
      EXPECT_EQ(report.Steps, c.steps);
      // A probe error returns before the words are made.
      EXPECT_EQ(report.Words, "");
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(report.Steps, c.steps);
    // Compares what was asked, which can differ from the achieved Correction in the steps: 1.4
    // asked, 0.1 moved.
    EXPECT_EQ(probe.asked, c.corrections);
    // Empty words in a case mean unchecked, not expected to be empty.
    if (!c.words.empty()) {
      EXPECT_EQ(report.Words, c.words);
    }
  }
}

// Readings counts the waiting pass too, hence 3 for one correction; OpenLoopError keeps the first
// reading's 1.5, not the 1.4 that was corrected.
TEST(CloseLoop, ReportFields) {
  LevelsScriptedProbe probe;
  probe.readings = {loopGap(1.5), loopGap(1.6), loopGap(2.9)};
  auto [report, err] = closeLoop(base::Context{}, LoudnessReading{.Gap = 0}, 3, probe);
  ASSERT_FALSE(err);
  EXPECT_EQ(report.Readings, 3);
  EXPECT_EQ(report.Corrections, 1);
  EXPECT_EQ(report.Corrected, 1.4);
  EXPECT_EQ(report.OpenLoopError, 1.5);
  EXPECT_TRUE(report.Within);
  EXPECT_EQ(report.Stopped, "");

  // A stopped baseline returns before the probe is read; one Read of this empty script would have
  // come back as an error.
  LevelsScriptedProbe unused;
  auto [before, none] =
      closeLoop(base::Context{}, LoudnessReading{.Stop = "the promoted signal isn't metered"}, 3, unused);
  ASSERT_FALSE(none);
  EXPECT_TRUE(before.Steps.empty());
  EXPECT_EQ(before.Words, "Not measured: the promoted signal isn't metered");
  EXPECT_EQ(unused.readings.size(), 0u);

  // With 6 dB corrected already a negative error is still corrected.
  LevelsScriptedProbe back;
  // Errors run 6, 6, 3, -1.5, 0. The two corrections of 3 spend the upward 6 dB, but the total may
  // still fall, so -1.5 goes through whole.
  back.readings = {loopGap(0), loopGap(0), loopGap(3), loopGap(7.5), loopGap(6)};
  auto [r2, e2] = closeLoop(base::Context{}, LoudnessReading{.Gap = 0}, 6, back);
  ASSERT_FALSE(e2);
  EXPECT_EQ(back.asked, (std::vector<double>{3, 3, -1.5}));
}

}  // namespace
}  // namespace tovanel::stage::levels
