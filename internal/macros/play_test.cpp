// Playback: the loud rule, snaps, fades and timed runs on the fake clock,
// ending players, skipping what was moved by hand, resets and snaps for
// other changes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "internal/macros/macros_test.h"
#include "internal/policy/policy.h"
#include "internal/testkit/eventually.h"

namespace tovanel::macros {
namespace {

// Runs macros against a taped console on a fake clock and compares the tape, the journal and the
// manager's own record with what playback promises. Shaped builds a bare macro for loud(), which
// needs only steps and values before, so no manager is involved there. The PlayTest cases store a
// macro, call Run and, for a fade or a timed macro, move the clock only once the player sleeps on
// it. Players run in threads of their own, so a test waits for the entry or calls Finish before it
// reads the result.
Macro Shaped(ValueMap pre, std::vector<Step> steps) {
  return Macro{.Style = "snap", .Steps = std::move(steps), .Pre = std::move(pre)};
}

TEST(Loud, TheRuleAgainstTheValuesBeforeTheMacro) {
  struct Case {
    std::string what;
    Macro m;
    std::string want;
  };
  // The rise must be more than 6.0 dB: from -20 to -14 is exactly 6.0 and stays quiet, to -13.9 is
  // 6.1 and is loud. The size is rounded to a tenth, so -30.04 to -20, a rise of 10.04, reads "10
  // dB". At or below -144 the wording changes to "from off to" the end value.
  const std::vector<Case> cases = {
      {"a rise of exactly 6.0 dB", Shaped({{"/main/1/fdr", -20.0}}, {{"/main/1/fdr", -14.0, 0}}), ""},
      {"a rise of 6.1 dB", Shaped({{"/main/1/fdr", -20.0}}, {{"/main/1/fdr", -13.9, 0}}),
       "raises main 1 by 6.1 dB"},
      {"from minus infinity as text", Shaped({{"/main/2/fdr", "-oo"}}, {{"/main/2/fdr", 0.0, 0}}),
       "raises main 2 from off to 0 dB"},
      {"from below -144", Shaped({{"/main/2/fdr", -200.0}}, {{"/main/2/fdr", -3.5, 0}}),
       "raises main 2 from off to \u22123.5 dB"},
      {"a matrix fader", Shaped({{"/mtx/3/fdr", -30.0}}, {{"/mtx/3/fdr", 0.0, 0}}), "raises matrix 3 by 30 dB"},
      {"a rise of a fraction", Shaped({{"/mtx/3/fdr", -30.04}}, {{"/mtx/3/fdr", -20.0, 0}}),
       "raises matrix 3 by 10 dB"},
      {"a bus fader", Shaped({{"/bus/3/fdr", -30.0}}, {{"/bus/3/fdr", 0.0, 0}}), ""},
      {"a matrix mute", Shaped({{"/mtx/3/mute", 1.0}}, {{"/mtx/3/mute", 0.0, 0}}), ""},
      {"a channel mute", Shaped({{"/ch/3/mute", 1.0}}, {{"/ch/3/mute", 0.0, 0}}), ""},
      {"a main unmuted", Shaped({{"/main/1/mute", 1.0}}, {{"/main/1/mute", 0.0, 0}}), "unmutes main 1"},
      {"a main muted", Shaped({{"/main/1/mute", 0.0}}, {{"/main/1/mute", 1.0, 0}}), ""},
      {"no value before", Shaped({}, {{"/main/1/fdr", 10.0, 0}}), ""},
      {"a main after a run of channel faders",
       Shaped({{"/ch/1/fdr", -50.0}, {"/main/1/fdr", -20.0}},
              {{"/ch/1/fdr", 0.0, 0}, {"/ch/2/fdr", 0.0, 0}, {"/main/1/fdr", -10.0, 0}}),
       "raises main 1 by 10 dB"},
      {"channel faders only, risen far", Shaped({{"/ch/1/fdr", -90.0}}, {{"/ch/1/fdr", 10.0, 0}}), ""},
      {"the end value counts, not a step on the way",
       Shaped({{"/main/1/fdr", -20.0}}, {{"/main/1/fdr", 0.0, 0}, {"/main/1/fdr", -18.0, 5}}), ""},
      {"two words, sorted",
       Shaped({{"/main/1/mute", 1.0}, {"/mtx/1/fdr", -40.0}}, {{"/mtx/1/fdr", -10.0, 0}, {"/main/1/mute", 0.0, 0}}),
       "raises matrix 1 by 30 dB; unmutes main 1"},
  };
  // With no label function nameOf falls back on the path's kind and number, hence "main 1" and
  // "matrix 3" in the wanted words.
  for (const Case& c : cases) EXPECT_EQ(loud(c.m, nullptr), c.want) << c.what;
  // The strip's own label, whole; a label that is only the strip's place in words.
  struct Named {
    // nameOf cuts the setting's own segment off the label first, then compares: "MTX4 fdr" becomes
    // "MTX4", equals "mtx4" whatever the case, and is said as "matrix 4". A path of one segment,
    // such as "/odd", comes back as it is.
    std::string label, path, want;
  } named[] = {
      {"Main LR fdr", "/main/1/fdr", "Main LR"},
      {"Lead Vox mute", "/main/1/mute", "Lead Vox"},
      {"main1 fdr", "/main/1/fdr", "main 1"},
      {"MTX4 fdr", "/mtx/4/fdr", "matrix 4"},
      {"", "/mtx/4/fdr", "matrix 4"},
      {"", "/odd", "/odd"},
  };
  for (const Named& n : named) {
    EXPECT_EQ(nameOf([&](std::string_view) { return n.label; }, n.path), n.want) << n.label << " " << n.path;
  }
}

class PlayTest : public MacrosTest {
 protected:
  // These are the values before for macros stored later. Channel 1 lies below the fade floor of
  // -90, so a fade from it shows the clamp; main 1 at -20 makes a macro that ends at 0 loud.
  void SetUp() override {
    MacrosTest::SetUp();
    Have("/ch/1/fdr", -144.0);
    Have("/ch/2/fdr", -20.0);
    Have("/ch/3/fdr", -20.0);
    Have("/main/1/fdr", -20.0);
  }
  // Advances the fake clock by step each time the player waits, n times.
  void Play(int n, base::Duration step) {
    for (int i = 0; i < n; ++i) {
      // Advancing before the player sleeps would let it find its time already past and put later
      // times on the tape. A failed assert here leaves only Play, not the test that called it.
      ASSERT_TRUE(clock.BlockUntilWaiters(1)) << "slice " << i;
      clock.Advance(step);
    }
  }
};

TEST_F(PlayTest, ASnapIsOneEntryAndTheRunIsRecorded) {
  // Two settings in three steps: the last step of a path gives its end value, so channel 2 ends at
  // -3 and -10 is never sent. The offsets 40 and 80 play no part in a snap without a fade.
  Macro s = Stored("Chorus", {{"/ch/2/fdr", -10.0, 0}, {"/ch/3/fdr", -5.0, 40}, {"/ch/2/fdr", -3.0, 80}});
  clock.Advance(1h);
  auto res = m->Run(assistant::Context(), s.ID, {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_FALSE(res->Unsure);
  ASSERT_TRUE(res->Entry);
  EXPECT_FALSE(res->Playing);
  EXPECT_EQ(res->Entry->Reason, "macro: Chorus");
  ASSERT_EQ(res->Entry->Changes.size(), 2u);
  EXPECT_EQ(res->Entry->Changes[0].Path, "/ch/2/fdr") << "path order";
  EXPECT_EQ(console->At("/ch/2/fdr"), -3.0);
  EXPECT_EQ(console->At("/ch/3/fdr"), -5.0);
  EXPECT_EQ(Entries().size(), 1u);
  auto d = m->Detail(s.ID);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->LastRun, clock.Now());
  // A run adds a line to the log through ran(). The new manager starts from what is on disk, so a
  // LastRun found after this was really written.
  Reopen();
  EXPECT_EQ(m->Detail(s.ID)->LastRun, clock.Now()) << "the run is kept";
  auto file = tmp.Read("macros.json");
  EXPECT_NE(file.find("\"last_set\""), std::string::npos) << "and in the file once opened";
}

TEST_F(PlayTest, ALoudMacroRunsOnlyConfirmed) {
  Macro up = Stored("Up", {{"/main/1/fdr", 0.0, 0}});
  // The loud check comes before anything is written or a player is started, so a refusal leaves
  // the tape empty.
  auto res = m->Run(assistant::Context(), up.ID, {});
  ASSERT_FALSE(res);
  const base::Error& err = res.error();
  ASSERT_TRUE(base::Is(err, ErrLoud));
  // The simulator's main carries no name: it is said as people read it.
  EXPECT_EQ(err.Message(), "this macro is marked loud: confirm to run it (raises main 1 by 20 dB)");
  // LoudRefused::Make ties the typed error to ErrLoud: Is finds the kind, As gives the words alone
  // for a caller that asks for confirmation.
  const LoudRefused* loud = base::As<LoudRefused>(err);
  ASSERT_NE(loud, nullptr);
  EXPECT_EQ(loud->Words, "raises main 1 by 20 dB");
  EXPECT_TRUE(console->Tape().empty()) << "nothing reached the console";
  auto ok = m->Run(assistant::Context(), up.ID, {.Confirmed = true});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(console->At("/main/1/fdr"), 0.0);
}

TEST_F(PlayTest, AFadeSendsTwentyFourSlicesThenTheEndValues) {
  // 2500 ms over 25 slices is one slice every 100 ms, which is the step Play uses below.
  Macro f = Stored("Fade up", {{"/ch/1/fdr", 0.0, 0}, {"/ch/2/fdr", -10.0, 0}}, "snap", 2500);
  auto res = m->Run(assistant::Context(), f.ID, {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_FALSE(res->Entry);
  ASSERT_TRUE(res->Playing);
  EXPECT_EQ(res->Playing->Duration, 2500);
  // Sure to hold: Run sets the playing record before it returns, and the player can't get past its
  // first slice while the clock stands still.
  EXPECT_TRUE(m->Status().Playing);
  Play(24, 100ms);
  ASSERT_TRUE(testkit::Eventually([&] { return Entries().size() == 1; }));
  // The entry is written before the player records the run and clears the playing record. Finish
  // waits for the very end, without which the last Status check could come too early.
  m->Finish();

  std::vector<Taped> one;
  for (const Taped& t : console->Tape()) {
    if (t.path == "/ch/1/fdr") one.push_back(t);
  }
  // 24 slices and the end value, for this one path.
  ASSERT_EQ(one.size(), 25u);
  for (int i = 1; i <= 24; ++i) {
    EXPECT_EQ(one[i - 1].at, 100 * i) << "slice " << i;
    // The ramp runs from -90, not -144, to 0 in steps of 3.6 dB: -86.4 at slice 1, -3.6 at slice
    // 24. The tolerance is for the console's float32.
    EXPECT_NEAR(one[i - 1].value, -90 + 90.0 * i / 25, 1e-4) << "slice " << i;
  }
  EXPECT_NEAR(one[0].value, -86.4, 1e-4) << "the ramp starts from the -90 floor";
  // 24 slices of 100 ms: the end values don't wait for the full 2500.
  EXPECT_EQ(one[24].at, 2400) << "the end values follow the last slice at once";
  EXPECT_EQ(one[24].value, 0.0);
  EXPECT_EQ(console->At("/ch/2/fdr"), -10.0);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Reason, "macro: Fade up");
  EXPECT_FALSE(m->Status().Playing);
}

TEST_F(PlayTest, ATimedMacroReplaysItsStepsAndWritesItsEntryAtTheEnd) {
  Macro t = Stored("Swell", {{"/ch/2/fdr", -15.0, 0}, {"/ch/2/fdr", -10.0, 300}, {"/ch/3/fdr", -1.0, 700}}, "timed");
  auto res = m->Run(assistant::Context(), t.ID, {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_FALSE(res->Entry);
  ASSERT_TRUE(res->Playing);
  // The length of a timed macro here is the offset of its last step.
  EXPECT_EQ(res->Playing->Duration, 700);
  // The step at 0 goes out without a wait, so the first sleep is the one for 300 ms and only two
  // advances are needed, 300 and then 400.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(300ms);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_TRUE(Entries().empty()) << "no entry while it plays";
  clock.Advance(400ms);
  ASSERT_TRUE(testkit::Eventually([&] { return Entries().size() == 1; }));
  // Time and value only; the path is left out, as the values tell the two faders apart.
  std::vector<std::pair<int64_t, double>> steps;
  for (const Taped& x : console->Tape()) steps.emplace_back(x.at, x.value);
  // The end values are sent once more at the end.
  EXPECT_EQ(steps, (std::vector<std::pair<int64_t, double>>{{0, -15}, {300, -10}, {700, -1}, {700, -10}, {700, -1}}));
  m->Finish();
}

TEST_F(PlayTest, AnotherRunFirstEndsThePlayingMacro) {
  Macro t = Stored("Long", {{"/ch/2/fdr", -15.0, 0}, {"/ch/2/fdr", -5.0, 60000}}, "timed");
  Macro s = Stored("Snap", {{"/ch/3/fdr", -2.0, 0}});
  ASSERT_TRUE(m->Run(assistant::Context(), t.ID, {}));
  // The clock isn't moved again in this test: the player sleeps towards 60000 ms and only the
  // finish signal can wake it.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  auto res = m->Run(assistant::Context(), s.ID, {});
  ASSERT_TRUE(res) << res.error().Message();
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Reason, "macro: Long") << "oldest last";
  EXPECT_EQ(entries[0].Reason, "macro: Snap");
  // The step to -5 was never reached in time; playOut sends the end values after an early break
  // too.
  EXPECT_EQ(console->At("/ch/2/fdr"), -5.0) << "ended early, at its end result";

  ASSERT_TRUE(m->Run(assistant::Context(), t.ID, {}));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  // Run ends the playing macro before it looks up the id, so even a failed lookup has that effect.
  EXPECT_EQ(m->Run(assistant::Context(), "none", {}).error().Message(), "no such macro");
  EXPECT_EQ(Entries().size(), 3u) << "the unknown id still ended the player";
  EXPECT_FALSE(m->Status().Playing);
}

TEST_F(PlayTest, TwoCallersEndingOnePlayerBothWait) {
  Macro t = Stored("Long", {{"/ch/2/fdr", -15.0, 0}, {"/ch/2/fdr", -5.0, 60000}}, "timed");
  ASSERT_TRUE(m->Run(assistant::Context(), t.ID, {}));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  std::atomic<int> done{0};
  {
    // Both threads join at the end of this block, before done is read. Each caller waits on the
    // same shared result, which the player sets after its entry is written.
    std::jthread a([&] {
      m->Finish();
      if (Entries().size() == 1) ++done;
    });
    std::jthread b([&] {
      m->Finish();
      if (Entries().size() == 1) ++done;
    });
  }
  EXPECT_EQ(done.load(), 2) << "each found the entry written when it returned";
}

// The console holds the first run's reads until the second run plays: the
// two start at the same moment, and Finish must end both.
TEST_F(PlayTest, FinishEndsEveryPlayerStartedAtOnce) {
  Macro a = Stored("A", {{"/ch/2/fdr", -15.0, 0}, {"/ch/2/fdr", -5.0, 60000}}, "timed");
  Macro b = Stored("B", {{"/ch/3/fdr", -15.0, 0}, {"/ch/3/fdr", -4.0, 60000}}, "timed");
  // A cache still on its first read: the runs read the console before they
  // play, and the first is held there.
  cache->ExpectFullRead();
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, go = false;
  // Only the first macro's path is held. The hook runs outside the console's lock, so the second
  // run can still read and write channel 3 meanwhile.
  console->OnGet = [&](std::string_view path) {
    if (path != "/ch/2/fdr") return;
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  };
  std::jthread first([&] { ASSERT_TRUE(m->Run(assistant::Context(), a.ID, {})); });
  {
    // Once held, the first Run is past the point where it ends other players but has not added its
    // own. The second Run therefore finds nothing to end, and both go on to play.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  ASSERT_TRUE(m->Run(assistant::Context(), b.ID, {}));
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  // The first Run may be inside the hook until it is joined. The hook is then cleared because it
  // refers to locals of this test, which are gone before TearDown.
  first.join();
  console->OnGet = nullptr;
  ASSERT_TRUE(clock.BlockUntilWaiters(2)) << "both play";
  // The manager's playing record has room for one run, the one that started last; Finish goes
  // through the list of players instead, and so reaches both.
  m->Finish();
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u) << "both entries written when Finish returns";
  EXPECT_EQ(console->At("/ch/2/fdr"), -5.0);
  EXPECT_EQ(console->At("/ch/3/fdr"), -4.0);
  EXPECT_FALSE(m->Status().Playing);
}

TEST_F(PlayTest, SkipChangedLeavesWhatWasMovedByHand) {
  Macro s = Stored("S", {{"/ch/2/fdr", -10.0, 0}, {"/ch/3/fdr", -6.0, 0}});
  auto never = m->Run(assistant::Context(), s.ID, {.SkipChanged = true});
  ASSERT_TRUE(never) << never.error().Message();
  EXPECT_TRUE(never->Skipped.empty()) << "never run before: nothing to compare";

  // The last run set -10 and -6. A value of -10.04 still counts as the same as -10, while -5
  // against -6 counts as moved by hand.
  cache->Set("/ch/2/fdr", -10.04, "", "event");
  cache->Set("/ch/3/fdr", -5.0, "", "event");
  auto res = m->Run(assistant::Context(), s.ID, {.SkipChanged = true});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Skipped, std::vector<std::string>{"/ch/3/fdr"});
  ASSERT_TRUE(res->Entry);
  ASSERT_EQ(res->Entry->Changes.size(), 1u);
  EXPECT_EQ(res->Entry->Changes[0].Path, "/ch/2/fdr");

  // The run before recorded only channel 2, at -10, since channel 3 was skipped. So 0 is a change
  // here, and channel 3 has nothing to be compared with.
  cache->Set("/ch/2/fdr", 0.0, "", "event");
  auto again = m->Run(assistant::Context(), s.ID, {.SkipChanged = true});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Skipped, std::vector<std::string>{"/ch/2/fdr"});
  ASSERT_EQ(again->Entry->Changes.size(), 1u);
  EXPECT_EQ(again->Entry->Changes[0].Path, "/ch/3/fdr") << "skipped last time, so not compared: set again";

  Macro one = Stored("One", {{"/ch/2/fdr", -10.0, 0}});
  ASSERT_TRUE(m->Run(assistant::Context(), one.ID, {}));
  cache->Set("/ch/2/fdr", -9.0, "", "event");
  auto none = m->Run(assistant::Context(), one.ID, {.SkipChanged = true});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "every setting in this macro was changed by hand since its last run, so nothing was run");
  // The error carries the skipped paths, since there is no RunResult to hold them.
  const AllSkipped* all = base::As<AllSkipped>(none.error());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Skipped, std::vector<std::string>{"/ch/2/fdr"});
}

TEST_F(PlayTest, ACallerThatMayRunMacrosNeedsNoRightsOnTheSettings) {
  Macro s = Stored("S", {{"/ch/2/fdr", -10.0, 0}});
  auto compile = [](std::string macros) {
    auto pol = policy::Compile({{"crew", policy::RoleSpec{.Macros = std::move(macros)}}}, {});
    return (*pol)->Role("crew");
  };
  auto ctx = [](std::shared_ptr<const policy::Role> role) {
    return assistant::WithCaller(assistant::Context(), {.Actor = "ana", .Role = std::move(role)});
  };
  // For a role that may run macros, Run passes on the same actor without the role, so the settings
  // aren't checked one by one and the entry still names "ana".
  auto ok = m->Run(ctx(compile("run")), s.ID, {});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Entry->Actor, "ana");
  auto no = m->Run(ctx(compile("")), s.ID, {});
  EXPECT_FALSE(no) << "a role that may not run macros is checked on every setting";
  // An actor in the options signs the entry when the context has no caller.
  auto house = m->Run(assistant::Context(), s.ID, {.Actor = "house music"});
  ASSERT_TRUE(house) << house.error().Message();
  EXPECT_EQ(house->Entry->Actor, "house music");
}

TEST_F(PlayTest, ResetSendsTheValuesBeforeThatItKnows) {
  Macro s = Stored("S", {{"/ch/2/fdr", -10.0, 0}, {"/ch/9/fdr", -1.0, 0}});
  // Put, not Have, and after the macro was stored: the console answers for channel 9, but the
  // macro has no value before for it. Reset passes over such a path, and it stays at -1.
  console->Put("/ch/9/fdr", -30.0);
  ASSERT_TRUE(m->Run(assistant::Context(), s.ID, {}));
  auto reset = m->Reset(assistant::Context(), s.ID);
  ASSERT_TRUE(reset) << reset.error().Message();
  EXPECT_FALSE(reset->Unsure);
  const assistant::Entry& entry = reset->Entry;
  EXPECT_EQ(entry.Reason, "reset before macro: S");
  ASSERT_EQ(entry.Changes.size(), 1u) << "the cache knew only one when it was put";
  EXPECT_EQ(console->At("/ch/2/fdr"), -20.0);
  EXPECT_EQ(console->At("/ch/9/fdr"), -1.0);
  EXPECT_EQ(m->Reset(assistant::Context(), "none").error().Message(), "no such macro");
}

TEST_F(PlayTest, SnapGivesTheEndValuesOfMergeableMacros) {
  // Paths keep the order in which they first appear, not sorted order: channel 3 comes first, with
  // its last value, -3.
  Macro plain = Stored("Plain", {{"/ch/3/fdr", -1.0, 0}, {"/ch/2/fdr", -2.0, 5}, {"/ch/3/fdr", -3.0, 9}});
  Macro faded = Stored("Faded", {{"/ch/3/fdr", -1.0, 0}}, "snap", 1000);
  auto snap = m->Snap(plain.ID);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->InOneGo);
  EXPECT_EQ(snap->Name, "Plain");
  const std::vector<assistant::SetRequest>& list = snap->Changes;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Path, "/ch/3/fdr");
  EXPECT_EQ(list[0].Value, osc::Value(-3.0));
  auto fsnap = m->Snap(faded.ID);
  ASSERT_TRUE(fsnap);
  // A fade is no error for Snap: the name comes back with no changes, and InOneGo tells the caller
  // it can't be merged.
  EXPECT_FALSE(fsnap->InOneGo);
  EXPECT_EQ(fsnap->Name, "Faded");
  EXPECT_TRUE(fsnap->Changes.empty());
  EXPECT_EQ(m->Snap("none").error().Message(), "no such cue: choose another on the Go panel or the timeline");
  // MarkRan records the end values and the time without writing to the console, for a caller that
  // has sent the changes from Snap itself.
  m->MarkRan(plain.ID);
  EXPECT_FALSE(m->Detail(plain.ID)->LastRun.IsZero());
}

}  // namespace
}  // namespace tovanel::macros
