// Channel moves, swaps, copies and reorders against the simulated console,
// with a real console client and state cache.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/internal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/console/client.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::assistant {
namespace {

using std::string;
using namespace std::chrono_literals;

// Values by path (or suffix) in a form that prints: tags and arguments.
using Leaves = std::map<string, string>;

class MoveSim : public SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    cache_->clock = &clock_;
    // The keyboard on channel 13, muted; channel 33 emptied; a compressor on
    // channel 5 keyed from channel 13.
    Sim("/ch/13/name", string("Keys"));
    Sim("/ch/13/fdr", -5.0);
    Sim("/ch/13/mute", 1.0);
    Sim("/ch/13/eq/1g", 4.5);
    Sim("/ch/5/dynsc/src", string("CH.13"));
    Sim("/ch/7/gatesc/src", string("CH.33"));
    Sim("/ch/13/dynsc/src", string("CH.13"));  // its own key: copied as it is
    Empty(33);
  }

  void Sim(const string& path, const osc::Value& v) {
    auto err = sim_->Sim().Set(path, v);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }

  // A strip with no name, no input, no main assignment and no send.
  void Empty(int ch) {
    const string p = fmt::format("/ch/{}", ch);
    Sim(p + "/name", string(""));
    Sim(p + "/in/conn/grp", string("OFF"));
    auto snap = sim_->Sim().Snapshot();
    for (const auto& [path, reply] : snap.Leaves) {
      if (!path.starts_with(p + "/main/") && !path.starts_with(p + "/send/")) continue;
      if (path.ends_with("/on")) Sim(path, 0.0);
    }
  }

  // The cache as a full read of the console leaves it.
  void Fill() {
    auto snap = sim_->Sim().Snapshot();
    for (const auto& [path, reply] : snap.Leaves) {
      CacheDump(*cache_, path, reply);
    }
  }

  // The simulator's settings of a strip, by suffix.
  Leaves Strip(const string& strip) {
    Leaves out;
    auto snap = sim_->Sim().Snapshot();
    for (const auto& [path, reply] : snap.Leaves) {
      if (!path.starts_with(strip + "/") || path.find('$') != string::npos) continue;
      osc::Message m = reply.Message(path);
      out.emplace(path.substr(strip.size()), m.Tags + " " + m.ArgsString());
    }
    return out;
  }

  string At(const string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }

  // Every leaf of the console but the status ones.
  Leaves All() { return Strip(""); }

};

TEST_F(MoveSim, Refusals) {
  Fill();
  struct Case {
    string from, to, mode, want;
  };
  const Case cases[] = {
      {"/ch/13", "/ch/33", "Move", "mode \"Move\": move, swap or copy"},
      {"/ch/13", "/ch/33", " move", "mode \" move\": move, swap or copy"},
      {"/ch/13", "/aux/1", "", "moves are between two channels or two auxes (Keys is a channel, aux1 a aux)"},
      {"/bus/1", "/bus/2", "", "moves are between two channels or two auxes (bus1 is a bus, bus2 a bus)"},
      {"/ch/13", "Keys", "swap", "that's the same strip"},
      {"Nobody", "/ch/1", "", "nothing on the console matches \"Nobody\""},
  };
  for (const auto& c : cases) {
    auto p = svc_.PlanMove(ctx_, c.from, c.to, c.mode);
    ASSERT_FALSE(p) << c.from << " " << c.to;
    EXPECT_EQ(p.error().Message(), c.want);
  }
  auto aux = svc_.PlanMove(ctx_, "/aux/1", "/aux/2", "");
  EXPECT_TRUE(aux) << aux.error().Message();

  // Nothing cached yet.
  state::Cache empty;
  Service bare = svc_;
  bare.Cache = std::shared_ptr<state::Cache>(&empty, [](state::Cache*) {});
  auto none = bare.PlanMove(ctx_, "/ch/13", "/ch/33", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no settings for /ch/13 in the state cache yet");
}

TEST_F(MoveSim, FailedReadEndsThePlan) {
  Fill();
  Service s = svc_;
  s.Console = std::make_shared<DeafTo>(svc_.Console, "/ch/33/fdr");
  EXPECT_TRUE(s.PlanMove(ctx_, "/ch/13", "/ch/33", "move"));  // the target is not read
  auto p = s.PlanMove(ctx_, "/ch/13", "/ch/33", "swap");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "/ch/33/fdr: " + console::ErrNoReply.Message());
  EXPECT_TRUE(base::Is(p.error(), console::ErrNoReply));
  auto [plan, err] = s.Move(ctx_, "/ch/13", "/ch/33", "swap", "");
  EXPECT_TRUE(base::Is(err, console::ErrNoReply));
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(MoveSim, MoveAndUndo) {
  Fill();
  const Leaves before = All();
  auto plan = svc_.PlanMove(ctx_, "Keys", "/ch/33", "");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mode, "move");
  EXPECT_EQ(plan->From, "Keys (/ch/13)");
  EXPECT_EQ(plan->To, "ch33 (/ch/33)");
  EXPECT_TRUE(plan->TargetWas.empty());  // not in use
  EXPECT_TRUE(plan->Replaces.empty());
  ASSERT_EQ(plan->Notes.size(), 1u);
  EXPECT_EQ(plan->Notes.back(), "surface layers and user layers point at strip positions, so they aren't changed");
  EXPECT_EQ(plan->Pruned, (std::vector<string>{"input and alt input unpatched",
                                               "name and tags (DCAs, mute groups) cleared", "fader to -oo and muted",
                                               "main assignments and sends off"}));
  ASSERT_EQ(plan->Repointed.size(), 1u);
  EXPECT_EQ(plan->Repointed[0].Path, "/ch/5/dynsc/src");
  EXPECT_EQ(plan->Repointed[0].Label, "ch5 dynsc/src");
  EXPECT_EQ(plan->Repointed[0].Before, "CH.13");
  EXPECT_EQ(plan->Repointed[0].After, "CH.33");

  // Counts and order: two mutes, every setting but the mute, one re-point,
  // the pruning rows the cache knows, the final mute.
  const Leaves src = Strip("/ch/13");
  int on_switches = 0;
  for (const auto& [suffix, r] : src) {
    if ((suffix.starts_with("/main/") || suffix.starts_with("/send/")) && suffix.ends_with("/on")) ++on_switches;
  }
  const int n = static_cast<int>(src.size());
  EXPECT_EQ(plan->Parameters, n);
  const int prune = 5 + on_switches;  // grp, altgrp, name, tags, fdr are all cached
  EXPECT_EQ(plan->Changes, 2 + (n - 1) + 1 + prune + 1);
  ASSERT_EQ(static_cast<int>(plan->Batch.size()), plan->Changes);
  EXPECT_EQ(plan->Batch[0].Path, "/ch/33/mute");
  EXPECT_EQ(plan->Batch[1].Path, "/ch/13/mute");
  EXPECT_EQ(plan->Batch[2 + n - 1].Path, "/ch/5/dynsc/src");
  EXPECT_EQ(plan->Batch[2 + n].Path, "/ch/13/in/conn/grp");
  EXPECT_EQ(plan->Batch.back().Path, "/ch/33/mute");
  EXPECT_EQ(console::DefaultText(plan->Batch.back().Value), "1");  // the source was muted

  base::Json j = *plan;
  EXPECT_EQ(j["changes"], plan->Changes);
  EXPECT_FALSE(j.contains("applied"));
  EXPECT_FALSE(j.contains("target_was"));

  auto [moved, err] = svc_.Move(ctx_, "Keys", "/ch/33", "", "");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(moved.Applied);
  EXPECT_EQ(moved.Applied->Reason, "move " + moved.From + " to " + moved.To);
  EXPECT_EQ(journal_->Size(), 1u);

  // The target holds the source's settings; the source is pruned.
  const Leaves target = Strip("/ch/33");
  for (const auto& [suffix, r] : src) {
    EXPECT_EQ(target.at(suffix), r) << suffix;
  }
  EXPECT_EQ(At("/ch/13/name"), "");
  EXPECT_EQ(At("/ch/13/in/conn/grp"), "OFF");
  EXPECT_EQ(At("/ch/13/mute"), "1");
  EXPECT_EQ(At("/ch/5/dynsc/src"), "CH.33");
  EXPECT_EQ(At("/ch/33/dynsc/src"), "CH.13");  // its own key, verbatim

  // One undo brings every value back.
  auto [undone, uerr] = assistant::Outcome(svc_.Undo(ctx_, moved.Applied->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  const Leaves after = All();
  for (const auto& [path, r] : before) {
    EXPECT_EQ(after.at(path), r) << path;
  }
}

// A move the console took but went quiet before confirming is made: the
// target holds the source's settings, the answer carries the entry (its
// Undo) and the warning beside it, and the undo brings the strips back.
TEST_F(MoveSim, AMoveTheConsoleDidntConfirmIsMade) {
  Fill();
  const Leaves before = All();
  const Leaves src = Strip("/ch/13");
  auto quiet = std::make_shared<QuietAfterAWrite>(svc_.Console);
  svc_.Console = quiet;
  quiet->armed = true;
  auto [moved, err] = svc_.Move(ctx_, "Keys", "/ch/33", "", "");
  base::Json j = moved;
  const std::string warning = j.contains("warning") ? j["warning"].get<std::string>() : "";
  ASSERT_TRUE(MadeWhileQuiet(*quiet, *journal_, 0, err, moved.Applied, warning));
  EXPECT_TRUE(j.contains("applied")) << j.dump();
  const Leaves target = Strip("/ch/33");
  for (const auto& [suffix, r] : src) EXPECT_EQ(target.at(suffix), r) << suffix;
  EXPECT_EQ(At("/ch/5/dynsc/src"), "CH.33");
  EXPECT_EQ(At("/ch/13/name"), "");

  auto [undone, uerr] = assistant::Outcome(svc_.Undo(ctx_, moved.Applied->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  const Leaves after = All();
  for (const auto& [path, r] : before) EXPECT_EQ(after.at(path), r) << path;
}

// Two channels whose dynamics hold different models (a compressor on 13,
// the leveler on 40): each takes the other's model before the settings
// that belong to it, so every setting lands, and the undo puts both back.
TEST_F(MoveSim, ASwapAcrossDynamicsModelsCarriesEachModelFirst) {
  Fill();
  ASSERT_EQ(At("/ch/13/dyn/mdl"), "COMP");
  ASSERT_EQ(At("/ch/40/dyn/mdl"), "LA");
  const Leaves keys = Strip("/ch/13"), last = Strip("/ch/40"), before = All();

  auto [swapped, err] = svc_.Move(ctx_, "/ch/13", "/ch/40", "swap", "");
  ASSERT_FALSE(err) << err.Message();
  const Leaves keys2 = Strip("/ch/13"), last2 = Strip("/ch/40");
  EXPECT_EQ(At("/ch/40/dyn/mdl"), "COMP");
  EXPECT_EQ(At("/ch/13/dyn/mdl"), "LA");
  // Every setting of each dynamics on the other strip; but its gain, which
  // the simulator keeps across a model change in the range of the model
  // before.
  for (const auto& [suffix, r] : keys) {
    if (!suffix.starts_with("/dyn/") || suffix == "/dyn/gain") continue;
    ASSERT_TRUE(last2.contains(suffix)) << suffix << " under the compressor on 40";
    EXPECT_EQ(last2.at(suffix), r) << suffix;
  }
  for (const auto& [suffix, r] : last) {
    if (!suffix.starts_with("/dyn/") || suffix == "/dyn/gain") continue;
    ASSERT_TRUE(keys2.contains(suffix)) << suffix << " under the leveler on 13";
    EXPECT_EQ(keys2.at(suffix), r) << suffix;
  }

  Fill();
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, swapped.Applied->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  const Leaves after = All();
  for (const auto& [path, r] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_EQ(after.at(path), r) << path;
  }
}

TEST_F(MoveSim, SwapAndCopy) {
  Sim("/ch/33/name", string("Pad"));
  Sim("/ch/33/fdr", -20.0);
  Sim("/ch/33/main/1/on", 1.0);
  Fill();
  const Leaves a = Strip("/ch/13"), b = Strip("/ch/33");

  auto plan = svc_.PlanMove(ctx_, "/ch/13", "Pad", "swap");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->TargetWas, "Pad, source OFF.1");
  EXPECT_TRUE(plan->Replaces.empty());
  EXPECT_EQ(plan->Notes.size(), 1u);
  EXPECT_TRUE(plan->Pruned.empty());
  ASSERT_EQ(plan->Repointed.size(), 2u);
  EXPECT_EQ(plan->Repointed[0].Path, "/ch/5/dynsc/src");
  EXPECT_EQ(plan->Repointed[0].After, "CH.33");
  EXPECT_EQ(plan->Repointed[1].Path, "/ch/7/gatesc/src");
  EXPECT_EQ(plan->Repointed[1].After, "CH.13");
  EXPECT_EQ(plan->Changes, 2 + 2 * (static_cast<int>(a.size()) - 1) + 2 + 2);

  const Leaves before = All();
  auto [swapped, err] = svc_.Move(ctx_, "/ch/13", "Pad", "swap", "keys to the pad's place");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(swapped.Applied->Reason, "keys to the pad's place");
  const Leaves a2 = Strip("/ch/13"), b2 = Strip("/ch/33");
  for (const auto& [suffix, r] : a) {
    if (suffix == "/dynsc/src") continue;  // the source's own key names itself
    EXPECT_EQ(b2.at(suffix), r) << suffix;
    EXPECT_EQ(a2.at(suffix), b.at(suffix)) << suffix;
  }
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, swapped.Applied->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  const Leaves after = All();
  for (const auto& [path, r] : before) EXPECT_EQ(after.at(path), r) << path;

  // A copy over an in-use target: its levels, two notes, the source kept.
  Fill();
  auto copy = svc_.PlanMove(ctx_, "/ch/13", "/ch/33", "copy");
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_FALSE(copy->Replaces.empty());
  ASSERT_EQ(copy->Notes.size(), 3u);
  EXPECT_EQ(copy->Notes[0],
            "Pad is in use: its settings are overwritten (undo brings them back); swap keeps them on /ch/13");
  EXPECT_EQ(copy->Notes[1],
            "copy leaves the source as it is: both strips now take the same input, so mute or unpatch one of them");
  EXPECT_TRUE(copy->Repointed.empty());
  EXPECT_NE(copy->Batch[1].Path, "/ch/13/mute");  // only the target is muted first
  base::Json j = *copy;
  EXPECT_TRUE(j.contains("replaces_levels"));
  EXPECT_EQ(j["target_was"], "Pad, source OFF.1");
}

TEST_F(MoveSim, Reorder) {
  // Channels 1 and 2 alike; 3 keyed from 1; 4 muted.
  Sim("/ch/3/gatesc/src", string("CH.1"));
  Sim("/ch/4/mute", 1.0);
  Sim("/ch/4/name", string("Four"));
  Sim("/ch/5/dynsc/src", string("CH.4"));  // moved channel naming a moved one
  Sim("/ch/6/dynsc/src", string("CH.9"));  // names a channel not moved
  for (const char* alike : {"/in/conn/grp", "/in/conn/in", "/name", "/col", "/icon"}) {
    auto v = client_->Get(console::Context(), string("/ch/1") + alike);
    ASSERT_TRUE(v) << alike;
    Sim(string("/ch/2") + alike, v->Raw);
  }
  Fill();

  struct Refusal {
    std::map<string, string> moves;
    string want;
  };
  const Refusal refusals[] = {
      {{{"/ch/0", "/ch/1"}, {"/ch/1", "/ch/0"}}, "only channels can be reordered (/ch/0 to /ch/1)"},
      {{{"/ch/41", "/ch/1"}}, "only channels can be reordered (/ch/41 to /ch/1)"},
      {{{"/ch/05", "/ch/1"}}, "only channels can be reordered (/ch/05 to /ch/1)"},
      {{{"/aux/1", "/ch/1"}}, "only channels can be reordered (/aux/1 to /ch/1)"},
      {{{"/ch/1", "/ch/2"}},
       "a reorder swaps channels among themselves: each channel it fills must be one it empties"},
      {{{"/ch/1", "/ch/2"}, {"/ch/3", "/ch/2"}},
       "a reorder swaps channels among themselves: each channel it fills must be one it empties"},
  };
  for (const auto& r : refusals) {
    auto p = svc_.PlanReorder(ctx_, r.moves);
    ASSERT_FALSE(p) << r.want;
    EXPECT_EQ(p.error().Message(), r.want);
  }
  auto empty = svc_.PlanReorder(ctx_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Changes.empty());
  EXPECT_TRUE(svc_.PlanReorder(ctx_, {{"/ch/40", "/ch/40"}}));

  // Alike channels swapped: only the mutes.
  auto alike = svc_.PlanReorder(ctx_, {{"/ch/1", "/ch/2"}, {"/ch/2", "/ch/1"}});
  ASSERT_TRUE(alike) << alike.error().Message();
  ASSERT_EQ(alike->Changes.size(), 4u + 1u);  // and /ch/3's key follows channel 1
  EXPECT_EQ(alike->Writes, 1);
  ASSERT_EQ(alike->Repointed.size(), 1u);
  EXPECT_EQ(alike->Repointed[0].Path, "/ch/3/gatesc/src");
  EXPECT_EQ(alike->Repointed[0].After, "CH.2");

  // A channel to itself: its mute on and back.
  auto self = svc_.PlanReorder(ctx_, {{"/ch/8", "/ch/8"}});
  ASSERT_TRUE(self);
  ASSERT_EQ(self->Changes.size(), 2u);
  EXPECT_EQ(self->Writes, 0);

  // Four and five exchanged, then undone.
  const Leaves four = Strip("/ch/4"), five = Strip("/ch/5");
  const Leaves before = All();
  auto plan = svc_.PlanReorder(ctx_, {{"/ch/4", "/ch/5"}, {"/ch/5", "/ch/4"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Changes.front().Path, "/ch/4/mute");
  EXPECT_EQ(plan->Changes[1].Path, "/ch/5/mute");
  EXPECT_EQ(plan->Changes.back().Path, "/ch/4/mute");
  EXPECT_EQ(console::DefaultText(plan->Changes[plan->Changes.size() - 2].Value), "1");  // /ch/5 gets four's mute
  EXPECT_TRUE(plan->Repointed.empty());  // /ch/6 names channel 9
  base::Json j = *plan;
  EXPECT_EQ(j["writes"], plan->Writes);
  auto [e, err] = assistant::Outcome(svc_.SetAll(ctx_, "strip order", plan->Changes));
  ASSERT_FALSE(err) << err.Message();
  const Leaves four2 = Strip("/ch/4"), five2 = Strip("/ch/5");
  for (const auto& [suffix, r] : four) {
    if (suffix == "/dynsc/src" || suffix == "/gatesc/src") continue;
    EXPECT_EQ(five2.at(suffix), r) << suffix;
  }
  EXPECT_EQ(At("/ch/5/name"), "Four");
  EXPECT_EQ(At("/ch/5/mute"), "1");
  EXPECT_EQ(At("/ch/4/dynsc/src"), "CH.5");  // five's key named four, which is now five
  EXPECT_EQ(At("/ch/6/dynsc/src"), "CH.9");
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  const Leaves after = All();
  for (const auto& [path, r] : before) EXPECT_EQ(after.at(path), r) << path;
}

TEST(Remodels, Sections) {
  const ChannelValues a = {{"/eq/mdl", string("STD")}, {"/eq/1g", 1.0}, {"/dyn/mdl", string("COMP")}};
  const ChannelValues b = {{"/eq/mdl", string("SOUL")}, {"/eq/1g", 1.0}};
  EXPECT_FALSE(remodels(a, b, "/fdr"));
  EXPECT_TRUE(remodels(a, b, "/eq/1g"));
  EXPECT_TRUE(remodels(a, b, "/dyn/thr"));  // one side lacks the model
  EXPECT_FALSE(remodels(a, b, "/gate/thr"));
  EXPECT_FALSE(remodels(a, a, "/eq/1g"));
}

}  // namespace
}  // namespace tovanel::assistant
