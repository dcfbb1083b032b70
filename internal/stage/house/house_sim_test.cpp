// House music end to end: a band file on disk and the change service on the
// simulated console over loopback, whose card slot holds a WING-LIVE card.
// Each set-up applies as one journal entry and plans ready afterwards; the
// transport moves the card and writes no entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/made.h"
#include "internal/assistant/simservice_test.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/values.h"

namespace tovanel::stage::house {
namespace {

class HouseSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    // Card 2 holds two sessions of five minutes to play.
    auto tree = wingsim::Builtin();
    ASSERT_TRUE(tree) << tree.error().Message();
    tree->Leaves["/cards/wlive/2/$stat/sessions"] = wingsim::IntReply(2, 100);
    tree_ = std::move(*tree);
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // A card read that waits past its time falls back to the cache, which a
    // busy machine must not turn into a stale state here.
    client_->Timeout = std::chrono::seconds(5);
    // The simulated card has no session names: that read fails at once,
    // as a console without the leaf answers, instead of waiting out the
    // client's time.
    svc_.Console = std::make_shared<assistant::DeafTo>(svc_.Console, "/cards/wlive/2/$stat/snamelist");
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    // Every strip of the built-in console listens to an input: channel 30
    // is freed for the house music, and main 1 is opened.
    ASSERT_FALSE(sim_->Sim().Set("/ch/30/in/conn/grp", std::string("OFF")));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  // Answers every read until a test arms it.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  testkit::TempDir tmp_{"stage-house-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(HouseSim, CardTwoIsSetUpAsOneEntryAndThenReady) {
  ASSERT_FALSE(sim_->Sim().Set("/cards/wlive/sdlink", std::string("PAR")));
  Fill();
  auto plan = House(stage_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_TRUE(plan->Fresh);
  ASSERT_FALSE(plan->Changes.empty());
  ASSERT_TRUE(plan->Card);
  EXPECT_EQ(plan->Card->SD, "READY");
  EXPECT_EQ(plan->Card->Sessions, 2);
  EXPECT_EQ(plan->Card->Problem, "");
  const std::string linked =
      "The SD cards are linked, so card 2 mirrors card 1: this makes them independent. Card 1 keeps recording the "
      "band on 1–32.";
  EXPECT_EQ(plan->Warnings, std::vector<std::string>{linked});
  const size_t before = journal_->Size();

  auto [applied, made, err] =
      ApplyHouse(stage_, ctx_, static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->Unsure);
  const assistant::Entry* entry = &made->Entry;
  EXPECT_EQ(entry->Reason, "house music on SD card 2");
  EXPECT_EQ(entry->Changes.size(), plan->Changes.size());
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/cards/wlive/sdlink"), "IND");
  EXPECT_EQ(SimText(plan->Strip + "/name"), "HOUSE");
  EXPECT_EQ(SimText(plan->Strip + "/in/conn/grp"), "CRD");
  EXPECT_EQ(SimText("/io/in/CRD/33/mode"), "ST");

  Fill();
  auto again = House(stage_, {});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Strip, plan->Strip);
  EXPECT_FALSE(again->Fresh);
  EXPECT_TRUE(again->Ready) << (again->Changes.empty() ? "" : again->Changes[0].Path);
  auto [same, none, nothing] = ApplyHouse(stage_, ctx_, 0, again->Token);
  EXPECT_EQ(nothing, base::Error{});
  EXPECT_FALSE(none);
  EXPECT_EQ(journal_->Size(), before + 1);
}

TEST_F(HouseSim, TheTransportMovesTheCardWithoutAnEntry) {
  const size_t before = journal_->Size();
  struct Case {
    std::string action;
    int64_t session;
    std::string state;
  };
  const std::vector<Case> cases = {{"open", 2, "STOP"}, {"play", 0, "PLAY"}, {"pause", 0, "PPAUSE"},
                                   {"play", 0, "PLAY"},  {"stop", 0, "STOP"}};
  for (const Case& c : cases) {
    auto card = HouseTransport(stage_, ctx_, c.action, c.session);
    ASSERT_TRUE(card) << c.action << ": " << card.error().Message();
    EXPECT_EQ(card->State, c.state) << c.action;
    EXPECT_EQ(card->Sessions, 2) << c.action;
    EXPECT_EQ(SimText("/cards/wlive/2/$stat/state"), c.state) << c.action;
  }
  EXPECT_EQ(journal_->Size(), before);
  auto status = HouseStatus(stage_, {});
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->Session, 2);
  EXPECT_EQ(status->Problem, "");
}

TEST_F(HouseSim, TheMacsStripIsSetUpAsOneEntryAndThenReady) {
  auto plan = MacHouse(stage_);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Changes.empty());
  const size_t before = journal_->Size();
  auto [applied, made, err] = ApplyMacHouse(stage_, ctx_, std::nullopt, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Entry.Reason, "house music from the Mac (USB 1–2)");
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/io/in/USB/1/mode"), "ST");
  EXPECT_EQ(SimText(plan->Strip + "/name"), "MAC MUSIC");

  Fill();
  auto again = MacHouse(stage_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Strip, plan->Strip);
  EXPECT_FALSE(again->Fresh);
  EXPECT_TRUE(again->Ready) << (again->Changes.empty() ? "" : again->Changes[0].Path);
  EXPECT_EQ(again->Hears, "USB 1–2");
  EXPECT_EQ(again->LevelWords.rfind("Plays to ", 0), 0u) << again->LevelWords;
}

// A set-up the console took but didn't read back is made: its entry comes
// back with what is unsure, the console and the journal hold it, and the
// next plan is ready. Refused, the page would offer it again and write it
// twice.
TEST_F(HouseSim, ASetUpTheConsoleDidntConfirmIsMade) {
  struct Made {
    std::optional<assistant::Recorded> made;
    base::Error err;
    std::string strip;
  };
  struct Case {
    std::string name;
    std::function<Made()> apply;
    std::string reason;
    std::map<std::string, std::string> console;  // leaves under the strip, and others
    std::function<bool()> ready;                 // the plan asked for again
  };
  const std::vector<Case> cases = {
      {"SD card 2",
       [&] {
         auto plan = House(stage_, {});
         EXPECT_TRUE(plan) << plan.error().Message();
         if (!plan) return Made{};
         quiet_->armed = true;
         auto done = ApplyHouse(stage_, ctx_, std::nullopt, plan->Token);
         return Made{std::move(std::get<1>(done)), std::get<2>(done), plan->Strip};
       },
       "house music on SD card 2",
       {{"/name", "HOUSE"}, {"/in/conn/grp", "CRD"}},
       [&] {
         auto again = House(stage_, {});
         return again && again->Ready;
       }},
      {"the Mac",
       [&] {
         // Channel 30 is the card's now: 29 is freed for the Mac.
         EXPECT_FALSE(sim_->Sim().Set("/ch/29/in/conn/grp", std::string("OFF")));
         Fill();
         auto plan = MacHouse(stage_);
         EXPECT_TRUE(plan) << plan.error().Message();
         if (!plan) return Made{};
         quiet_->armed = true;
         auto done = ApplyMacHouse(stage_, ctx_, std::nullopt, plan->Token);
         return Made{std::move(std::get<1>(done)), std::get<2>(done), plan->Strip};
       },
       "house music from the Mac (USB 1–2)",
       {{"/name", "MAC MUSIC"}, {"/in/conn/grp", "USB"}},
       [&] {
         auto again = MacHouse(stage_);
         return again && again->Ready;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal_->Size();
    Made got = c.apply();
    const bool made = !got.err && got.made;
    if (!assistant::MadeWhileQuiet(*quiet_, *journal_, before,
                                   made ? std::optional<int64_t>(got.made->Entry.ID) : std::nullopt,
                                   got.made ? assistant::WarningOf(*got.made) : std::string(), got.err.Message())) {
      continue;
    }
    const int64_t id = got.made->Entry.ID;
    for (const auto& [leaf, want] : c.console) EXPECT_EQ(SimText(got.strip + leaf), want) << leaf;
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Reason, c.reason);
    ASSERT_FALSE(entry->Changes.empty());
    EXPECT_TRUE(entry->Changes[0].Unconfirmed);
    Fill();
    EXPECT_TRUE(c.ready()) << "applied, so no longer offered";
  }
}

}  // namespace
}  // namespace tovanel::stage::house
