// The tuning session end to end: the change service on the simulated
// console over loopback, the mic's meter answered by a level source that
// reads where the analyser's filter sits, and the tuner on a fake clock.

#include "internal/stage/tuner/tuner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner_internal.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::tuner {
namespace {

// Refuses one path, as a console lock would.
struct TunerRefuse final : assistant::Locks {
  // Compared whole, not as a prefix, so refusing one path leaves its neighbours writable.
  std::string Path;
  base::Error Check(std::string_view path) override {
    return path == Path ? base::NewError("locked for the test") : base::Error{};
  }
};

// Changes to the simulated console, the band file or svc_ come before Wire(). A test that changes
// the console after that calls Fill() again before it asks for a plan or for spare channels.
class TunerSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed base SetUp would
    // otherwise carry on here and use a simulator that may not be there.
    if (HasFatalFailure()) return;
    auto& sim = sim_->Sim();
    // Channels 1 to 37 are in use by name, by input and by their feed to main 1; 38, 39 and 40 are
    // left spare. Since the highest are taken first, the analyser lands on 40 and the noise on 39.
    for (int ch = 1; ch <= 40; ++ch) {
      const std::string p = "/ch/" + std::to_string(ch);
      if (ch <= 37) {
        ASSERT_FALSE(sim.Set(p + "/name", std::string("Ch ") + std::to_string(ch)));
      }
      ASSERT_FALSE(sim.Set(p + "/in/conn/grp", std::string(ch <= 37 ? "LCL" : "OFF")));
      ASSERT_FALSE(sim.Set(p + "/main/1/on", int32_t{ch <= 37 ? 1 : 0}));
      if (ch <= 37) continue;
      // Spare means sent nowhere, so one assignment or send left on would disqualify the channel.
      // Channels up to 37 skip this because their name and input rule them out already.
      for (int m = 2; m <= 4; ++m) ASSERT_FALSE(sim.Set(p + "/main/" + std::to_string(m) + "/on", int32_t{0}));
      for (int b = 1; b <= 16; ++b) ASSERT_FALSE(sim.Set(p + "/send/" + std::to_string(b) + "/on", int32_t{0}));
      for (int m = 1; m <= 8; ++m) ASSERT_FALSE(sim.Set(p + "/send/MX" + std::to_string(m) + "/on", int32_t{0}));
    }
    // These two are the speakers. They carry main 1 like the USB outputs of Recording() do, but a
    // session doesn't cut them.
    for (int n : {1, 2}) {
      ASSERT_FALSE(sim.Set("/io/out/LCL/" + std::to_string(n) + "/grp", std::string("MAIN")));
      ASSERT_FALSE(sim.Set("/io/out/LCL/" + std::to_string(n) + "/in", int32_t{n}));
    }
    // Muted and at -30 dB, both different from what a session sets, so a test can tell the
    // session's own values (fader at -10, unmuted) from the ones put back.
    ASSERT_FALSE(sim.Set("/main/1/mute", int32_t{1}));
    ASSERT_FALSE(sim.Set("/main/1/fdr", -30.0f));
    ASSERT_FALSE(sim.Set("/io/in/LCL/24/g", 12.0f));
    // The hooks have to be in place before the first start. All waits run on the fake clock, so
    // nothing moves on until Advance() or Tick() moves it.
    tuner_.clock = &tclock_;
    tuner_.roomFast = true;
    // Ignores the channel it is asked for and reads the filter of channel 40, so it holds only
    // while the analyser sits there. A sweep calls it from its own thread, which is why the two
    // flags it reads are atomic.
    tuner_.roomLevel = [this](int) {
      // The room: 0 dB in every band but 6 dB of boom at 160 Hz, 40 dB
      // above its own noise.
      double hz = 0;
      // stod throws on text that isn't a number. hz then stays 0, outside the boom's range, and no
      // exception escapes into the sweep's thread.
      try {
        hz = std::stod(SimText("/ch/40/dynsc/f"));
      } catch (...) {
      }
      // A default reading has Ok false, which the tuner takes as no reading at all, not as
      // silence.
      if (!meterOn_) return RoomReading{};
      // With the noise on, a filter at 160 Hz reads -14 and any other band -20, the 6 dB of boom;
      // with it off every band reads -60.
      const double key = noise_ ? (hz > 150 && hz < 170 ? -14.0 : -20.0) : -60.0;
      return RoomReading{.In = -24, .Key = key, .Ok = true};
    };
  }
  void TearDown() override {
    // Closed while the clock is still being advanced, so a sweep's pending wait can run out before
    // its thread is joined. Only then is the advancing thread told to stop.
    tuner_.Close(nullptr);
    advancing_.request_stop();
  }

  // The recording on USB 1 and 2 that the session cuts.
  void Recording() {
    // Call before RoomStart, which looks for such feeds. The two outputs are consecutive, so the
    // session reports them as one feed, "USB outputs 1–2".
    for (int n : {1, 2}) {
      ASSERT_FALSE(sim_->Sim().Set("/io/out/USB/" + std::to_string(n) + "/grp", std::string("MAIN")));
      ASSERT_FALSE(sim_->Sim().Set("/io/out/USB/" + std::to_string(n) + "/in", int32_t{n}));
    }
  }
  void Wire() {
    Fill();
    // Takes svc_ as it stands at this moment: a test that wants a lock sets svc_.Locks before
    // calling this.
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
  }
  // The sweep's 1 ms waits pass as soon as they are armed.
  void Advance() {
    advancing_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        // Time moves only once a wait of at most 1 ms is armed, so the watchdog's 2 s wait alone
        // doesn't drive it. Giving up after 20 ms lets the loop notice a stop request.
        if (tclock_.BlockUntilDeadlineWithin(std::chrono::milliseconds(1), std::chrono::milliseconds(20))) {
          tclock_.Advance(std::chrono::milliseconds(1));
        }
      }
    });
  }
  // Lets the watchdog make its next check, and waits until it has.
  void Tick() {
    // The watchdog must already be waiting when the clock moves, or the step could pass unnoticed.
    // Once it waits again its check is finished and the results can be read without a race.
    ASSERT_TRUE(tclock_.BlockUntilDeadlineWithin(kRoomCheckEvery));
    tclock_.Advance(kRoomCheckEvery);
    ASSERT_TRUE(tclock_.BlockUntilDeadlineWithin(kRoomCheckEvery));
  }
  double SimNumber(const std::string& path) {
    try {
      return std::stod(SimText(path));
    } catch (...) {
      // Far outside every range the tests expect, so text that isn't a number fails the comparison
      // instead of throwing out of the test.
      return -999;
    }
  }

  Service stage_;
  RoomTuner tuner_;
  // Destroyed before tuner_, which keeps its address, so the tuner's threads must be gone by then:
  // the Close in TearDown sees to that.
  base::FakeClock tclock_;
  std::atomic<bool> noise_{false}, meterOn_{true};
  // Declared last and so destroyed first: the jthread stops and joins while the clock its loop
  // uses still exists.
  std::jthread advancing_;
};

// One session in the order the tuner demands: floor with the noise off, a position with it on,
// apply, check, compare, finish. Steps tried too early or twice are checked for their refusals
// along the way.
TEST_F(TunerSim, StartMeasureApplyCompareFinish) {
  Recording();
  Wire();
  Advance();
  auto s = tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24", .MicType = "measurement"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Analyser, 40);
  EXPECT_EQ(s->Noise, 39);
  EXPECT_EQ(s->Purpose, "audience");
  EXPECT_EQ(s->EQOn, "/main/1");
  EXPECT_EQ(s->EQName, "Main 1");
  EXPECT_EQ(s->MicGain, 12);
  // Local outputs 1 and 2 carry main 1 as well but count as speakers, so only the USB pair is
  // listed and cut.
  ASSERT_EQ(s->Muted.size(), 1u);
  EXPECT_EQ(s->Muted[0].What, "USB outputs 1\u20132");
  EXPECT_EQ(s->Warning, "An EQ on main 1 also changes the recording on USB outputs 1\u20132.");
  EXPECT_EQ(SimText("/io/out/USB/1/grp"), "OFF");
  EXPECT_EQ(SimText("/io/out/USB/2/grp"), "OFF");
  // Brought up from the -30 dB of SetUp; the finish below has to undo this.
  EXPECT_NEAR(SimNumber("/main/1/fdr"), -10, 0.05);
  EXPECT_EQ(SimText("/io/in/OSC/1/osc/mode"), "PINK");
  EXPECT_EQ(SimText("/ch/39/in/conn/grp"), "OSC");
  EXPECT_EQ(SimText("/ch/40/in/conn/grp"), "LCL");
  EXPECT_NEAR(SimNumber("/ch/40/in/conn/in"), 24, 0.1);
  EXPECT_EQ(SimText("/ch/40/dynsc/type"), "BP");
  EXPECT_EQ(tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24"}).error().Message(),
            "a tuning session is already running: finish it first");

  ASSERT_FALSE(tuner_.RoomMeasure("floor"));
  EXPECT_EQ(tuner_.RoomMeasure("floor").Message(), "already measuring");
  tuner_.JoinSweep();
  auto st = tuner_.RoomState(true);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Busy, "");
  EXPECT_EQ(st->Error, "");
  EXPECT_EQ(st->Progress, 24);
  ASSERT_EQ(st->Floor.size(), 24u);
  for (double db : st->Floor) EXPECT_NEAR(db, -60, 1e-9);
  // The sweep leaves the filter on its last band. The tolerance is 1 % of 12500.
  EXPECT_NEAR(SimNumber("/ch/40/dynsc/f"), 12500, 125);

  EXPECT_EQ(tuner_.RoomMeasure("position").Message(), "play the noise first");
  // The level source doesn't look at the noise channel, so the test switches the simulated room
  // itself, in step with RoomNoise.
  noise_ = true;
  // Rounded to the nearest half dB: 3.26 / 0.5 = 6.52, which rounds to 7 steps, 3.5 dB.
  s = tuner_.RoomNoise(true, 3.26);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->NoiseOn);
  EXPECT_EQ(s->NoiseDB, 3.5);
  EXPECT_NEAR(SimNumber("/ch/39/fdr"), 3.5, 0.1);
  EXPECT_NEAR(SimNumber("/ch/39/mute"), 0, 0.1);
  EXPECT_EQ(tuner_.RoomMeasure("floor").Message(), "stop the noise to measure the room's own noise");
  ASSERT_FALSE(tuner_.RoomMeasure("position"));
  tuner_.JoinSweep();
  st = tuner_.RoomState(true);
  ASSERT_EQ(st->Positions.size(), 1u);
  // Counting third octaves from 63 Hz (63, 80, 100, 125, 160) puts the boom at index 4; 24 such
  // bands end at 12500.
  EXPECT_NEAR(st->Positions[0][4], -14, 1e-9);
  EXPECT_NEAR(st->Positions[0][0], -20, 1e-9);

  auto before = tuner_.RoomCorrection("flat");
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_FALSE(before->EQ.empty());
  EXPECT_EQ(tuner_.RoomAB(true).error().Message(), "apply the correction first, then compare");
  auto applied = tuner_.RoomApply(stage_, ctx_, "flat");
  ASSERT_TRUE(applied) << applied.error().Message();
  // The single boom gives a single cut, half a dB short of its 6 dB; the flat bands get none.
  ASSERT_EQ(applied->Correction.EQ.size(), 1u);
  EXPECT_EQ(applied->Correction.EQ[0].Hz, 160);
  EXPECT_EQ(applied->Correction.EQ[0].GainDB, -5.5);
  EXPECT_EQ(applied->Entry.Reason, "tuned the room: 1 bands on the main 1 EQ");
  EXPECT_NEAR(SimNumber("/main/1/eq/1f"), 160, 0.1);
  EXPECT_NEAR(SimNumber("/main/1/eq/1g"), -5.5, 0.1);
  EXPECT_EQ(tuner_.RoomApply(stage_, ctx_, "flat").error().Message(),
            "the correction is on already: measure to check it, or undo it first");

  // After the correction: the applied bands, and a check once measured again.
  auto view = tuner_.RoomCorrection("natural");
  // Another target is asked for, yet the one applied band comes back: once a correction is on, the
  // view shows what was written. The check stays empty until a position is measured after the
  // apply.
  ASSERT_TRUE(view);
  EXPECT_EQ(view->EQ.size(), 1u);
  EXPECT_TRUE(view->Check.empty());
  ASSERT_FALSE(tuner_.RoomMeasure("position"));
  tuner_.JoinSweep();
  view = tuner_.RoomCorrection("flat");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Check.size(), 24u);
  // One position was measured before the apply and one after it; only the later one counts towards
  // the check.
  EXPECT_EQ(view->Positions, 1);

  s = tuner_.RoomAB(true);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->Bypassed);
  EXPECT_NEAR(SimNumber("/main/1/eq/on"), 0, 0.1);

  // Taken after the apply, whose entry is already counted, so the one entry more is the session's
  // own run.
  const size_t entries = journal_->Size();
  auto end = tuner_.RoomFinish(ctx_);
  ASSERT_TRUE(end);
  // The noise was playing and the correction was switched out when the finish came; the copy
  // returned shows the state after the put-back.
  EXPECT_FALSE(end->NoiseOn);
  EXPECT_FALSE(end->Bypassed);
  EXPECT_EQ(journal_->Size(), entries + 1);
  // Switching out to compare belongs to the session's run and is undone with it, while the bands
  // were written under an entry of their own.
  EXPECT_NEAR(SimNumber("/main/1/eq/on"), 1, 0.1);      // the correction goes back in
  EXPECT_NEAR(SimNumber("/main/1/eq/1g"), -5.5, 0.1);   // and stays
  EXPECT_NEAR(SimNumber("/main/1/fdr"), -30, 0.05);
  EXPECT_EQ(SimText("/io/out/USB/1/grp"), "MAIN");
  EXPECT_EQ(SimText("/io/out/USB/2/grp"), "MAIN");
  EXPECT_EQ(SimText("/ch/40/in/conn/grp"), "OFF");
  EXPECT_EQ(SimText("/ch/39/in/conn/grp"), "OFF");
  // The test never recorded the oscillator's first mode, so it checks only that pink noise is
  // gone.
  EXPECT_NE(SimText("/io/in/OSC/1/osc/mode"), "PINK");

  EXPECT_FALSE(tuner_.RoomFinish(ctx_));
  EXPECT_EQ(journal_->Size(), entries + 1);
  EXPECT_FALSE(tuner_.RoomState(false));
  EXPECT_EQ(tuner_.RoomNoise(true, std::nullopt).error().Message(), "no tuning session");
  // With the session over, the level still comes from the former analyser channel: -24 is the
  // source's input level, not its key level.
  EXPECT_EQ(tuner_.RoomLevel(), (std::pair<double, bool>{-24, true}));
}

TEST_F(TunerSim, SweepFailuresLandInTheSession) {
  Wire();
  Advance();
  ASSERT_TRUE(tuner_.RoomStart(stage_, ctx_, {.Mic = "AUX.3"}));
  EXPECT_EQ(tuner_.RoomGain(6).error().Message(), "this input has no gain to turn up here: turn it up at its source");
  // RoomMeasure still succeeds, since it only starts the sweep. The failure shows up later in the
  // session's Error, as a sentence with a capital and a full stop, unlike the errors returned
  // directly.
  meterOn_ = false;
  ASSERT_FALSE(tuner_.RoomMeasure("floor"));
  tuner_.JoinSweep();
  auto s = tuner_.RoomState(false);
  EXPECT_EQ(s->Error, "No meter readings from the console.");
  EXPECT_EQ(s->Busy, "");
  EXPECT_EQ(s->Progress, 0);
  EXPECT_TRUE(s->Floor.empty());
  EXPECT_EQ(tuner_.RoomMeasure("Floor").Message(), R"(measure floor or position, not "Floor")");
  EXPECT_EQ(tuner_.RoomMain("louder").error().Message(), R"(unmute the main or set its level, not "louder")");
  ASSERT_TRUE(tuner_.RoomMain("unmute"));
  EXPECT_NEAR(SimNumber("/main/1/mute"), 0, 0.1);
  ASSERT_TRUE(tuner_.RoomFinish(ctx_));
  // The unmute went through the session's run, so the finish mutes the main again as SetUp had it.
  EXPECT_NEAR(SimNumber("/main/1/mute"), 1, 0.1);
  // Nothing fed besides the speakers: the put-back says nothing of it.
  ASSERT_FALSE(journal_->Entries(1).empty());
  EXPECT_EQ(journal_->Entries(1).front().Reason, "tuned the room (spare channels and the oscillator put back)");
}

// Runs without Advance(), because the time without a heartbeat must grow by exactly 2 s per
// Tick().
TEST_F(TunerSim, WatchdogMutesTheNoiseThenEndsTheSession) {
  Wire();
  ASSERT_TRUE(tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24"}));
  ASSERT_TRUE(tuner_.RoomNoise(true, std::nullopt));
  // Ten checks make 20 s, which is not yet more than the timeout, so the noise plays on; the
  // eleventh, at 22 s, mutes it. Reading with RoomState(false) adds no heartbeat.
  for (int i = 0; i < 10; ++i) Tick();  // 20 s without a beat
  EXPECT_TRUE(tuner_.RoomState(false)->NoiseOn);
  Tick();  // 22 s
  auto s = tuner_.RoomState(false);
  EXPECT_FALSE(s->NoiseOn);
  EXPECT_EQ(s->Error, "The noise was stopped: this page stopped checking in.");
  EXPECT_NEAR(SimNumber("/ch/39/mute"), 1, 0.1);
  ASSERT_TRUE(tuner_.RoomNoise(true, std::nullopt));
  // Turning the noise on again clears the watchdog's note.
  EXPECT_EQ(tuner_.RoomState(false)->Error, "");

  // Kept alive by beats, it still ends at 20 minutes.
  for (int t = 22; t < 1200; t += 2) {
    // Each beat is at most 2 s old when the check comes, so the noise rule can't interfere. The
    // loop goes from 22 s to 1200 s in 589 ticks.
    ASSERT_TRUE(tuner_.RoomState(true));
    Tick();
  }
  ASSERT_TRUE(tuner_.RoomState(true)) << "1200 s is not more than 20 minutes";
  // Tick() doesn't fit here: this check, at 1202 s, ends the session, so the watchdog never arms
  // the next wait that Tick() would wait for.
  ASSERT_TRUE(tclock_.BlockUntilDeadlineWithin(kRoomCheckEvery));
  tclock_.Advance(kRoomCheckEvery);
  ASSERT_TRUE(testkit::Eventually([&] { return !tuner_.RoomState(false); }));
  ASSERT_FALSE(journal_->Entries(1).empty());
  EXPECT_EQ(journal_->Entries(1).front().Reason, "tuned the room (spare channels and the oscillator put back)");
  EXPECT_NEAR(SimNumber("/main/1/fdr"), -30, 0.05);
  EXPECT_EQ(SimText("/ch/39/in/conn/grp"), "OFF");
  // The next start replaces the ended session.
  ASSERT_TRUE(tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24"}));
}

TEST_F(TunerSim, AFailedSetUpPutsBackWhatItSent) {
  Recording();
  auto refuse = std::make_shared<TunerRefuse>();
  refuse->Path = "/io/in/OSC/1/osc/mode";
  svc_.Locks = refuse;
  // The simulator's own starting value, recorded because the put-back must bring back exactly
  // this.
  const std::string filter = SimText("/ch/40/dynsc/f");
  Wire();
  auto s = tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("setting up /io/in/OSC/1/osc/mode: ")) << s.error().Message();
  EXPECT_FALSE(tuner_.RoomState(false));
  EXPECT_EQ(SimText("/io/out/USB/1/grp"), "MAIN");
  EXPECT_NEAR(SimNumber("/main/1/fdr"), -30, 0.05);
  EXPECT_EQ(SimText("/ch/40/in/conn/grp"), "OFF");
  EXPECT_EQ(SimText("/ch/40/dynsc/f"), filter);
  ASSERT_FALSE(journal_->Entries(1).empty());
  // A start that fails still closes its run as a journal entry. The words about what the main
  // feeds appear because Recording() gave the session something to cut.
  EXPECT_EQ(journal_->Entries(1).front().Reason,
            "tuned the room (spare channels and the oscillator put back, what the main feeds unmuted)");
}

TEST_F(TunerSim, ClosingPutsBackOnlyItsOwnServicesSession) {
  Recording();
  Wire();
  const double mute = SimNumber("/ch/39/mute");
  ASSERT_TRUE(tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24"}));
  ASSERT_TRUE(tuner_.RoomNoise(true, std::nullopt));
  // 7 and -100 are held to the range of -60 to +5. Halves round away from zero: 2.25 is 4.5 steps
  // and becomes 2.5, and -2.25 becomes -2.5.
  for (auto [db, want] : std::vector<std::pair<double, double>>{{7, 5}, {-100, -60}, {2.25, 2.5}, {-2.25, -2.5}}) {
    auto n = tuner_.RoomNoise(true, db);
    ASSERT_TRUE(n) << db;
    EXPECT_EQ(n->NoiseDB, want) << db;
  }
  auto off = tuner_.RoomNoise(false, std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->NoiseOn);
  // Switching off mutes the noise but keeps the level last set.
  EXPECT_EQ(off->NoiseDB, -2.5);
  // The steps add up from the 12 dB of SetUp: 12 + 6 = 18, then 68 is held to 60, then -10 is held
  // to 0.
  for (auto [step, want] : std::vector<std::pair<double, double>>{{6, 18}, {50, 60}, {-70, 0}}) {
    auto g = tuner_.RoomGain(step);
    ASSERT_TRUE(g) << step;
    EXPECT_EQ(g->MicGain, want) << step;
  }
  EXPECT_NEAR(SimNumber("/io/in/LCL/24/g"), 0, 0.1);
  Service planning;
  tuner_.Close(&planning);
  ASSERT_TRUE(tuner_.RoomState(false)) << "another service's close leaves the session running";
  tuner_.Close(&stage_);
  EXPECT_FALSE(tuner_.RoomState(false));
  EXPECT_EQ(SimNumber("/ch/39/mute"), mute);
  EXPECT_EQ(SimText("/ch/39/in/conn/grp"), "OFF");
  EXPECT_EQ(SimText("/io/out/USB/1/grp"), "MAIN");
  EXPECT_NE(SimText("/io/in/OSC/1/osc/mode"), "PINK");
  // Back to the gain from before the session, not to the one before the last step.
  EXPECT_NEAR(SimNumber("/io/in/LCL/24/g"), 12, 0.1);
  ASSERT_FALSE(journal_->Entries(1).empty());
  EXPECT_EQ(journal_->Entries(1).front().Reason,
            "tuned the room (spare channels and the oscillator put back, what the main feeds unmuted)");
}

TEST_F(TunerSim, StartRefusals) {
  Wire();
  struct Case {
    RoomOptions opts;
    std::string err;
  };
  // The first row also has a bad mic, which shows that the purpose is judged before the input. Mic
  // types and sockets are matched with their case: SM58 and lcl.24 are refused.
  const std::vector<Case> cases = {
      {{.Mic = "nope", .Purpose = "iem"},
       "not tuning: the band is on in-ears, so the speakers are only a check: tuning them changes nothing the band "
       "hears, and an EQ on the main would change the in-ears and the recording"},
      {{.Mic = "LCL.24", .Purpose = "party"}, R"(the room is for an audience, in-ears or wedges, not "party")"},
      {{.Mic = "LCL.24", .MicType = "SM58"}, R"(the mic is measurement, sm57, sm58 or other, not "SM58")"},
      {{.Mic = "lcl.24"}, R"("lcl.24" isn't an input (like LCL.24))"},
      {{.Mic = "LCL.24", .EQOn = "/mtx/2"},
       "/mtx/2 doesn't take the main and feed only speakers, so the correction can't go there"},
  };
  for (const auto& c : cases) {
    auto got = tuner_.RoomStart(stage_, ctx_, c.opts);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().Message(), c.err);
  }
  // Has no level source, and the service has no meters client either, so the start is refused and
  // the level keeps its defaults.
  RoomTuner unmetered;
  EXPECT_EQ(unmetered.RoomStart(stage_, ctx_, {.Mic = "LCL.24"}).error().Message(),
            "tuning needs the console's meters (meters.enabled)");
  EXPECT_EQ(unmetered.RoomLevel(), (std::pair<double, bool>{-144, false}));
}

TEST_F(TunerSim, SpareChannelsLeaveTheBandsOwn) {
  testkit::TempDir tmp{"stage-tuner-sim"};
  const std::string band = (std::filesystem::path(tmp.Dir()) / "band.yaml").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // SetBandFile names it.
  std::ofstream(band) << "band: Solo\nstage: {width_m: 6, depth_m: 4}\n"
                         "musicians:\n  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 40}]}\n";
  stage_.SetBandFile(band);
  Wire();
  auto spare = spareChannels(stage_, 2);
  ASSERT_TRUE(spare) << spare.error().Message();
  // On the console channel 40 looks spare, but the band file gives it to a source, so the choice
  // moves down to 39 and 38.
  EXPECT_EQ(*spare, (std::vector<int>{39, 38}));
  EXPECT_EQ(spareChannels(stage_, 4).error().Message(),
            "tuning needs 4 spare channels (no name, no input, sent nowhere), and there are 2");
}

// Channels that only their routing keeps from being spare are freed as one
// plan and one journal entry, which the undo puts back; channels with a
// name or an input are named as standing in the way.
TEST_F(TunerSim, TwoChannelsFreedForTheTuner) {
  auto& sim = sim_->Sim();
  for (int ch : {40, 39, 38}) {
    const std::string p = "/ch/" + std::to_string(ch);
    ASSERT_FALSE(sim.Set(p + "/main/1/on", int32_t{1}));
    // Channel 40 feeds main 1 and send 3, channel 39 main 1 and MX2, channel 38 main 1 alone. The
    // plan still takes the highest two, not the one with the least to switch off.
    ASSERT_FALSE(sim.Set(p + "/send/3/on", int32_t{ch == 40 ? 1 : 0}));
    ASSERT_FALSE(sim.Set(p + "/send/MX2/on", int32_t{ch == 39 ? 1 : 0}));
  }
  Wire();
  ASSERT_FALSE(spareChannels(stage_, 2)) << "every channel still feeds main 1";

  FreeChannelsPlan plan = PlanFreeChannels(stage_);
  EXPECT_EQ(plan.Channels, (std::vector<int>{40, 39}));
  EXPECT_FALSE(plan.Ready);
  std::vector<std::string> paths;
  for (const auto& c : plan.Changes) paths.push_back(c.Path);
  // Grouped by channel, main assignments before sends, and only what is on now: routing already
  // off gets no change.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/40/main/1/on", "/ch/40/send/3/on", "/ch/39/main/1/on",
                                             "/ch/39/send/MX2/on"}));
  ASSERT_EQ(plan.Lines.size(), 2u);
  EXPECT_TRUE(plan.InTheWay.empty());

  base::Error err;
  auto stale = FreeChannels(stage_, ctx_, "000000000000", err);
  EXPECT_TRUE(base::Is(err, ErrStale)) << err.Message();
  // FreeChannels reports through this variable, so the stale error is cleared before the call that
  // should succeed.
  err = {};
  auto [done, entry] = FreeChannels(stage_, ctx_, plan.Token, err);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "Room tuning: channels 40 and 39 freed");
  EXPECT_EQ(SimText("/ch/40/main/1/on"), "0");
  EXPECT_EQ(SimText("/ch/39/send/MX2/on"), "0");
  Fill();
  auto spare = spareChannels(stage_, 2);
  ASSERT_TRUE(spare) << spare.error().Message();
  EXPECT_EQ(*spare, (std::vector<int>{40, 39}));
  EXPECT_TRUE(PlanFreeChannels(stage_).Ready);

  auto [undone, uerr] = assistant::Outcome(svc_.Undo(ctx_, entry->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(SimText("/ch/40/main/1/on"), "1");
  EXPECT_EQ(SimText("/ch/40/send/3/on"), "1");

  // Named channels and an input in the way: nothing to plan, and why.
  ASSERT_FALSE(sim.Set("/ch/40/name", std::string("Spare")));
  ASSERT_FALSE(sim.Set("/ch/39/in/conn/grp", std::string("LCL")));
  Fill();
  FreeChannelsPlan none = PlanFreeChannels(stage_);
  EXPECT_TRUE(none.Channels.empty());
  EXPECT_TRUE(none.Changes.empty());
  // Channel 38 is missing from the list because its routing alone could be freed; but that makes
  // one channel, and the tuner needs two.
  ASSERT_GE(none.InTheWay.size(), 3u);
  EXPECT_EQ(none.InTheWay[0], "channel 40 is named Spare");
  EXPECT_EQ(none.InTheWay[1].rfind("channel 39 takes LCL", 0), 0u) << none.InTheWay[1];
  EXPECT_EQ(none.InTheWay[2], "channel 37 is named Ch 37");
  FreeChannels(stage_, ctx_, "", err);
  EXPECT_EQ(err.Message().rfind("no two channels can be freed for tuning: channel 40 is named Spare; ", 0), 0u)
      << err.Message();
}

// The console as it comes: the top channels take the computer's USB
// inputs and feed main 1. Unnamed and outside the band, they are offered:
// the input switched off and the routing taken away, one undo.
TEST_F(TunerSim, UnusedUSBInputsAreOffered) {
  auto& sim = sim_->Sim();
  for (int ch = 38; ch <= 40; ++ch) {
    const std::string p = "/ch/" + std::to_string(ch);
    ASSERT_FALSE(sim.Set(p + "/in/conn/grp", std::string("USB")));
    // Channels 38, 39 and 40 take USB inputs 6, 7 and 8, the numbers the plan's lines name.
    ASSERT_FALSE(sim.Set(p + "/in/conn/in", int32_t{ch - 32}));
    // Channel 39 feeds nothing, so its input is the only thing to switch off, while channel 40
    // needs its input and its main assignment changed.
    ASSERT_FALSE(sim.Set(p + "/main/1/on", int32_t{ch == 39 ? 0 : 1}));
  }
  Wire();
  EXPECT_EQ(spareChannels(stage_, 2).error().Message(),
            "tuning needs 2 spare channels (no name, no input, sent nowhere), and there are 0");

  FreeChannelsPlan plan = PlanFreeChannels(stage_);
  EXPECT_EQ(plan.Channels, (std::vector<int>{40, 39}));
  EXPECT_FALSE(plan.Ready);
  std::vector<std::string> paths;
  for (const auto& c : plan.Changes) paths.push_back(c.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/40/in/conn/grp", "/ch/40/main/1/on", "/ch/39/in/conn/grp"}));
  EXPECT_EQ(plan.Lines, (std::vector<std::string>{"Channel 40 no longer takes USB.8, which nothing in the band uses",
                                                  "Channel 40 no longer goes to main 1",
                                                  "Channel 39 no longer takes USB.7, which nothing in the band uses"}));

  base::Error err;
  auto [done, entry] = FreeChannels(stage_, ctx_, plan.Token, err);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(SimText("/ch/40/in/conn/grp"), "OFF");
  EXPECT_EQ(SimText("/ch/39/in/conn/grp"), "OFF");
  EXPECT_EQ(SimText("/ch/38/in/conn/grp"), "USB") << "only the two it needs";
  Fill();
  auto spare = spareChannels(stage_, 2);
  ASSERT_TRUE(spare) << spare.error().Message();
  EXPECT_EQ(*spare, (std::vector<int>{40, 39}));

  auto [undone, uerr] = assistant::Outcome(svc_.Undo(ctx_, entry->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(SimText("/ch/40/in/conn/grp"), "USB");
  EXPECT_EQ(SimText("/ch/40/main/1/on"), "1");
}

TEST(RoomTuner, RawNumber) {
  EXPECT_EQ(rawNumber(osc::Value(std::string("12.5"))), 12.5);
  // Leading blanks are refused here, although stod and its kin would skip them.
  EXPECT_EQ(rawNumber(osc::Value(std::string(" 12"))), std::nullopt);
  EXPECT_EQ(rawNumber(osc::Value(std::string("-oo"))), std::nullopt);
  EXPECT_EQ(rawNumber(osc::Value(int32_t{7})), 7);
  EXPECT_EQ(rawNumber(osc::Value(2.5f)), 2.5);
  EXPECT_EQ(rawNumber(osc::Value(nullptr)), std::nullopt);
  EXPECT_EQ(rawNumber(osc::Value(true)), std::nullopt);
}

TEST(RoomTuner, GainAdvice) {
  struct Case {
    std::string mic;
    double gain, noise;
    bool on;
    double level;
    std::string advice;
  };
  // The rows sit on the edges of the rules: 35 dB is short of the 45 a dynamic mic needs, even
  // with the noise off. For the rest, noise at 4.5 isn't at its loudest yet, and a level of -30 is
  // enough where -35 is still quiet.
  const std::vector<Case> cases = {
      {"sm58", 35, 0, false, -10,
       "A dynamic mic like an SM57 is quiet: it needs about +45 dB of gain to hear the room, and it's at +35 dB."},
      {"measurement", 30, 5, true, -35,
       "Still quiet with the noise at its loudest: turn up the mic's gain (+30 dB now), the main, or the amps."},
      {"measurement", 60, 5, true, -35,
       "Still quiet with the noise and the mic's gain at their loudest: turn up the main or the amps."},
      {"measurement", 30, 4.5, true, -35, ""},
      {"measurement", 30, 5, true, -30, ""},
      {"sm57", 45, 5, false, -40, ""},
  };
  for (const auto& c : cases) {
    RoomSession s{.MicType = c.mic, .MicGain = c.gain, .NoiseOn = c.on, .NoiseDB = c.noise};
    EXPECT_EQ(s.GainAdvice(c.level), c.advice) << c.mic << " " << c.gain;
  }
}

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them, and the two channels are freed all the same,
// with the entry and the warning naming it; the tuner then finds them spare
// and plans no more.
TEST_F(TunerSim, ChannelsFreedThatTheConsoleDidntConfirm) {
  auto& sim = sim_->Sim();
  for (int ch : {40, 39}) ASSERT_FALSE(sim.Set("/ch/" + std::to_string(ch) + "/main/1/on", int32_t{1}));
  Wire();
  FreeChannelsPlan plan = PlanFreeChannels(stage_);
  ASSERT_EQ(plan.Channels, (std::vector<int>{40, 39}));
  // Wrapped only after the plan is made and armed just before the apply, so the silence falls on
  // the writes' read-back and not on the planning.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_.Assistant->Console);
  stage_.Assistant->Console = quiet;
  quiet->armed = true;
  base::Error err;
  auto [done, entry] = FreeChannels(stage_, ctx_, plan.Token, err);
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet, *journal_, 0, err, entry, done.Warning));
  EXPECT_EQ(entry->Reason, "Room tuning: channels 40 and 39 freed");
  EXPECT_EQ(SimText("/ch/40/main/1/on"), "0");
  EXPECT_EQ(SimText("/ch/39/main/1/on"), "0");
  Fill();
  EXPECT_TRUE(PlanFreeChannels(stage_).Ready) << "planned no more";
}

// The correction applied with the console frozen between its writes and
// their read-back: made all the same, with the entry and the warning
// naming it, and the session holds it as on, so a second apply doesn't
// stack it on the first.
TEST_F(TunerSim, ACorrectionTheConsoleDidntConfirmIsOn) {
  Wire();
  Advance();
  auto s = tuner_.RoomStart(stage_, ctx_, {.Mic = "LCL.24", .MicType = "measurement"});
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_FALSE(tuner_.RoomMeasure("floor"));
  tuner_.JoinSweep();
  noise_ = true;
  ASSERT_TRUE(tuner_.RoomNoise(true, 3.5));
  ASSERT_FALSE(tuner_.RoomMeasure("position"));
  tuner_.JoinSweep();

  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_.Assistant->Console);
  stage_.Assistant->Console = quiet;
  const size_t before = journal_->Size();
  quiet->armed = true;
  auto applied = tuner_.RoomApply(stage_, ctx_, "flat");
  // The result holds either a value or an error, so each argument picks the side that exists
  // before reading it.
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet, *journal_, before,
                                        applied ? std::optional(applied->Entry.ID) : std::nullopt,
                                        applied ? applied->Warning : "", applied ? "" : applied.error().Message()));
  EXPECT_EQ(applied->Entry.Reason, "tuned the room: 1 bands on the main 1 EQ");
  EXPECT_NEAR(SimNumber("/main/1/eq/1f"), 160, 0.1);
  EXPECT_NEAR(SimNumber("/main/1/eq/1g"), -5.5, 0.1);
  auto again = tuner_.RoomApply(stage_, ctx_, "flat");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "the correction is on already: measure to check it, or undo it first");
}

}  // namespace
}  // namespace tovanel::stage::tuner
