// The guard on the simulated console through the change service, as the
// engine builds it: a ring gives one journal entry by "feedback guard" that
// undoes like any other, a lock leaves the channel alone, a change that
// fails part way leaves the console as it was, and a ring-out ends with the
// mic as it found it and one entry.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/ringout.h"
#include "internal/locks/locks.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::feedback {
namespace {

using ::testing::EndsWith;
using namespace std::chrono_literals;

class GuardSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    for (int ch : {5, 7}) {
      const std::string eq = "/ch/" + std::to_string(ch) + "/eq/";
      Sim(eq + "on", int32_t{1});
      Sim(eq + "mdl", std::string("STD"));
      for (const char* band : {"1", "3"}) {
        Sim(eq + band + "g", 0.0f);
        Sim(eq + band + "f", 1000.0f);
        Sim(eq + band + "q", 2.0f);
      }
      Sim("/ch/" + std::to_string(ch) + "/fdr", -5.0f);
      Sim("/ch/" + std::to_string(ch) + "/mute", int32_t{0});
    }
    Fill();
    locks_->File = tmp_.Path("locks.json");
    svc_.Locks = assistant::LocksOf(locks_);
    svc_.Tends = [](std::string_view actor) { return actor == kActor; };
    Build();
  }

  // The guard over a copy of the change service as it stands now.
  void Build() {
    console_ = std::make_shared<AssistantConsole>();
    console_->A = std::make_shared<assistant::Service>(svc_);
    guard_ = std::make_unique<Engine>();
    guard_->Console = console_;
    guard_->Channels = [] {
      return std::vector<Channel>{{5, "Lead vox", "headset", ""}, {7, "Pastor", "lectern", ""}};
    };
    guard_->Edition = [] { return std::string("church"); };
    guard_->clock = &clock_;
    guard_->File = tmp_.Path("feedback.json");
  }

  void Sim(const std::string& path, const osc::Value& v) {
    auto err = sim_->Sim().Set(path, v);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }
  double Num(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    if (!v) return -1000;
    return state::Number(v->Raw).value_or(-1000);
  }
  std::vector<Action> Runaway(int64_t ch) {
    return guard_->Handle(ctx_, Report{.Ch = ch, .Findings = {{.Hz = 2500, .Level = -8, .Confidence = 0.9}}});
  }

  testkit::TempDir tmp_{"feedback-sim"};
  std::shared_ptr<locks::Store> locks_ = std::make_shared<locks::Store>();
  std::shared_ptr<AssistantConsole> console_;
  std::unique_ptr<Engine> guard_;
};

TEST_F(GuardSim, ARingIsOneJournalEntryThatUndoes) {
  const std::vector<Action> a = Runaway(5);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_GT(a[0].Entry, 0) << guard_->Status().Actions.at(0).Skipped;
  ASSERT_EQ(journal_->Size(), 1u);
  const assistant::Entry e = *journal_->Get(a[0].Entry);
  EXPECT_EQ(e.Actor, "feedback guard");
  EXPECT_EQ(e.Reason,
            "Feedback on Lead vox (ch 5): runaway at 2.5 kHz: channel down 6 dB, notch at 2.5 kHz, \u22126 dB");
  ASSERT_EQ(e.Changes.size(), 4u);
  EXPECT_EQ(e.Changes[0].Path, "/ch/5/fdr");
  EXPECT_NEAR(Num("/ch/5/fdr"), -11, 0.1);
  EXPECT_NEAR(Num("/ch/5/eq/3f"), 2500, 30) << "the console keeps the nearest step it has";
  EXPECT_NEAR(Num("/ch/5/eq/3q"), 10, 0.5);
  EXPECT_NEAR(Num("/ch/5/eq/3g"), -6, 0.1);

  auto [undone, err] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
  EXPECT_NEAR(Num("/ch/5/eq/3f"), 1000, 10);
  EXPECT_NEAR(Num("/ch/5/eq/3q"), 2, 0.1);
  EXPECT_NEAR(Num("/ch/5/eq/3g"), 0, 0.1);

  // Undone by a person from the journal: the guard's next look at the
  // channel finds its EQ changed, and it keeps its hands off.
  clock_.Advance(1s);
  EXPECT_TRUE(guard_->Tick(ctx_).empty());
  const ChannelStatus cs = guard_->Status().Channels.at(0);
  EXPECT_TRUE(cs.Notches.empty());
  EXPECT_EQ(cs.HandsOff, "Hands off: someone changed this channel's EQ");
  EXPECT_EQ(journal_->Size(), 2u) << "the undo only";
}

// The guard's own later steps on a notch it made, the pull given back and
// the notch eased, are no one's change: the notch undoes without force and
// the console is as before the ring. A person's move at the desk since still
// asks for force.
TEST_F(GuardSim, ItsOwnRecoveryNeverMakesTheNotchNeedForce) {
  const std::vector<Action> a = Runaway(5);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_GT(a[0].Entry, 0) << guard_->Status().Actions.at(0).Skipped;
  clock_.Advance(2s);
  const std::vector<Action> back = guard_->Tick(ctx_);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_GT(back[0].Entry, 0) << back[0].Skipped;
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1) << "the pull given back";
  clock_.Advance(180s);
  const std::vector<Action> eased = guard_->Tick(ctx_);
  ASSERT_EQ(eased.size(), 1u);
  ASSERT_GT(eased[0].Entry, 0) << eased[0].Skipped;
  EXPECT_NEAR(Num("/ch/5/eq/3g"), -3, 0.1) << "the notch eased";
  ASSERT_EQ(journal_->Size(), 3u);

  Sim("/ch/5/fdr", -20.0f);
  auto [none, conflict] = assistant::Outcome(svc_.Undo(ctx_, a[0].Entry, false));
  EXPECT_EQ(conflict.Message().rfind(fmt::format("changed since entry {} (/ch/5/fdr is ", a[0].Entry), 0), 0u)
      << conflict.Message();
  EXPECT_NEAR(Num("/ch/5/eq/3g"), -3, 0.1) << "nothing written";

  Sim("/ch/5/fdr", -5.0f);
  auto [undone, err] = assistant::Outcome(svc_.Undo(ctx_, a[0].Entry, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(undone.Undoes, a[0].Entry);
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
  EXPECT_NEAR(Num("/ch/5/eq/3f"), 1000, 10);
  EXPECT_NEAR(Num("/ch/5/eq/3q"), 2, 0.1);
  EXPECT_NEAR(Num("/ch/5/eq/3g"), 0, 0.1);
}

TEST_F(GuardSim, ALockLeavesTheChannelAlone) {
  auto [lock, err] = locks_->Add({.Target = "/ch/7", .Reason = "the pastor's mic"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(console_->Locked("/ch/5/fdr"), "");
  EXPECT_THAT(console_->Locked("/ch/7/fdr"), EndsWith("unlock it on the Back Panel first"));
  EXPECT_TRUE(Runaway(7).empty());
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_NEAR(Num("/ch/7/fdr"), -5, 0.1);
  EXPECT_EQ(guard_->Status().Actions.at(0).Skipped, "Locked, so left alone: " + console_->Locked("/ch/7/fdr"));
}

TEST_F(GuardSim, TheAdapterReadsTheCacheOnly) {
  EXPECT_EQ(console_->Value("/ch/5/eq/mdl"), (std::optional<osc::Value>{std::string("STD")}));
  EXPECT_FALSE(console_->Value("/no/such/path"));
  AssistantConsole bare{};
  bare.A = std::make_shared<assistant::Service>();
  EXPECT_FALSE(bare.Value("/ch/5/fdr")) << "no cache: every value unknown";
  EXPECT_EQ(bare.Locked("/ch/5/fdr"), "") << "no lock checker: nothing locked";

  // A caller of the request's own is journaled in place of the guard.
  auto [id, warning, err] =
      console_->Apply(assistant::WithCaller(ctx_, {.Actor = "ana"}), "by hand", {{"/ch/5/fdr", -6.0}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(journal_->Get(id)->Actor, "ana");
}

// The guard's changes the console took while it went quiet before their
// read-back are made: each action offers its entry with the warning, the
// console holds it, and the guard keeps what it prepared for it (in its
// file too), so it neither cuts the same ring again nor gives the pull
// back twice. Dropped as failures, the cut's warning went unsaid and the
// pull given back stayed owed, to be written again on the next tick.
TEST_F(GuardSim, ChangesTheConsoleDidntConfirmAreMadeAndKept) {
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
  svc_.Console = quiet;
  Build();
  struct Row {
    const char* name;
    std::function<void()> before;
    std::function<std::vector<Action>()> act;
    std::function<void()> after;  // the console and what the guard keeps
  };
  const std::vector<Row> rows{
      {"a runaway cut", [] {}, [&] { return Runaway(5); },
       [&] {
         EXPECT_NEAR(Num("/ch/5/fdr"), -11, 0.1);
         EXPECT_NEAR(Num("/ch/5/eq/3g"), -6, 0.1);
       }},
      {"the pull given back",
       [&] {
         clock_.Advance(2s);
       },
       [&] { return guard_->Tick(ctx_); },
       [&] {
         EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
         clock_.Advance(2s);
         EXPECT_TRUE(guard_->Tick(ctx_).empty()) << "given back once";
       }},
      {"a notch deepened near a speaker", [] {},
       [&] {
         return guard_->Handle(
             ctx_, Report{.Ch = 5, .Findings = {{.Hz = 2700, .Level = -30, .Confidence = 0.1, .Kind = "approach"}}});
       },
       [&] {
         EXPECT_NEAR(Num("/ch/5/eq/3g"), -9, 0.1);
         EXPECT_EQ(guard_->Status().Channels.at(0).Notches.at(0).Lift, 3) << "deepened once";
       }},
      {"the ring map's notch",
       [] {},
       [&] {
         auto [a, err] = guard_->Preempt(ctx_, 7, {{.Hz = 1000, .Depth = -3}});
         return std::vector<Action>{err ? Action{.Skipped = err.Message()} : a};
       },
       [&] {
         const std::vector<Notch> placed = guard_->Status().Channels.at(1).Notches;
         ASSERT_EQ(placed.size(), 1u);
         EXPECT_NEAR(Num(fmt::format("/ch/7/eq/{}g", placed[0].Band)), -3, 0.1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const size_t before = journal_->Size();
    quiet->armed = true;
    const std::vector<Action> a = row.act();
    ASSERT_EQ(a.size(), 1u);
    std::optional<int64_t> id;
    if (a[0].Entry > 0 && a[0].Skipped.empty()) id = a[0].Entry;
    if (!assistant::MadeWhileQuiet(*quiet, *journal_, before, id, a[0].Warning, a[0].Skipped)) continue;
    EXPECT_EQ(guard_->Status().Actions.back().Warning, a[0].Warning) << "the status says it beside the action";
    row.after();
  }
  // The guard's file holds what it did: a guard started again on it knows
  // the notch deepened, that the pull was given back, and the ring map's
  // notch.
  Build();
  const ChannelStatus cs = guard_->Status().Channels.at(0);
  ASSERT_EQ(cs.Notches.size(), 1u);
  EXPECT_NEAR(cs.Notches[0].Gain, -9, 0.1);
  EXPECT_EQ(cs.Pulled, 0);
  EXPECT_EQ(guard_->Status().Channels.at(1).Notches.size(), 1u);
}

// A runaway's pull and notch go as one change: when the notch's gain
// doesn't take, the fader goes back up too, and the guard keeps nothing,
// so what it believes is what the console holds.
TEST_F(GuardSim, AChangeThatFailsPartWayIsPutBack) {
  svc_.Console = std::make_shared<assistant::RefusesWriteOf>(svc_.Console, "/ch/5/eq/3g", "the console didn't take it");
  Build();
  EXPECT_TRUE(Runaway(5).empty());
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1) << "not left 6 dB down";
  EXPECT_NEAR(Num("/ch/5/eq/3f"), 1000, 10);
  EXPECT_NEAR(Num("/ch/5/eq/3q"), 2, 0.1);
  EXPECT_EQ(journal_->Size(), 0u);
  const Status st = guard_->Status();
  EXPECT_EQ(st.Actions.at(0).Skipped,
            "Couldn't cut: couldn't finish, so everything was put back as it was: the console didn't take it");
  EXPECT_EQ(st.Channels.at(0).Pulled, 0);
  EXPECT_TRUE(st.Channels.at(0).Notches.empty());
}

TEST_F(GuardSim, ARingOutPutsTheFaderAndMuteBackAsOneEntry) {
  std::shared_ptr<Engine> guard = std::move(guard_);
  guard->Alive();
  RingOutSession ro;
  ro.Engine = guard;
  ro.Begin = RunsOf(std::make_shared<assistant::Service>(svc_));
  auto st = ro.StartOn(ctx_, 5, "", "", {{.Name = "Front row"}, {.Name = "Balcony"}});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_NEAR(st->StartDB, -5, 0.1) << "as the console steps it";
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  ASSERT_TRUE(ro.RaiseNow());
  // Two raises of the stepping thread, the page and the listener checking in.
  for (int i = 0; i < 12; ++i) {
    ro.State(true);
    guard->Alive();
    clock_.Advance(250ms);
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  }
  EXPECT_NEAR(Num("/ch/5/fdr"), -3, 0.1);

  ASSERT_FALSE(guard->Accept(Report{.Ch = 5, .Findings = {{.Hz = 2500, .Confidence = 0.9}}}));
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1) << "down at once";
  EXPECT_EQ(ro.State(false)->Heard, "Rang at 2.5 kHz, 1 dB over where it started");
  EXPECT_EQ(journal_->Size(), 0u) << "nothing journaled before the finish";

  auto [final, err] = ro.Finish(ctx_);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
  EXPECT_EQ(Num("/ch/5/mute"), 0);
  ASSERT_EQ(journal_->Size(), 1u);
  const assistant::Entry e = *journal_->Get(1);
  EXPECT_EQ(e.Actor, "feedback guard");
  EXPECT_EQ(e.Reason, "rang out Lead vox at 1 spot (fader and mute put back)");
  ASSERT_EQ(e.Changes.size(), 2u);
  EXPECT_EQ(e.Changes[0].Path, "/ch/5/fdr");
  EXPECT_EQ(e.Changes[1].Path, "/ch/5/mute");
  EXPECT_TRUE(guard->Status().Channels.at(0).Held.empty());
  EXPECT_EQ(guard->RingOuts().at(5).Spots.at(0).Margin, 1);

  auto [undone, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
  EXPECT_EQ(Num("/ch/5/mute"), 0);
}

}  // namespace
}  // namespace tovanel::feedback
