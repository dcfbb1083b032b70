// A phone's taps on the simulated console held still between the write and
// its read-back: the console took them, so each is made, with the warning
// beside it, and never answered as refused (a volunteer pressing Feedback!
// again would take the mains down twice).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "internal/assistant/simservice_test.h"
#include "internal/handoff/stage/taps.h"
#include "internal/stage/service.h"

namespace tovanel::handoff::stage {
namespace {

class TapsQuiet : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The mains up, so Feedback! has somewhere to take them down from.
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
    Fill();
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    auto stage = std::make_shared<tovanel::stage::Service>();
    stage->Assistant = std::make_shared<assistant::Service>(svc_);
    taps_ = std::make_unique<Taps>(stage);
  }

  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::unique_ptr<Taps> taps_;
};

TEST_F(TapsQuiet, ATapTheConsoleDidntConfirmIsMade) {
  Link l{.Token = "t1", .Kind = "mix", .Name = "Cy"};
  l.Grant.Feedback = "/main/1/fdr";
  const Level vocal{.Path = "/ch/1/fdr", .Label = "Vocal", .Base = -10, .Step = 2};
  const Mute mute{.Path = "/ch/2/mute", .Label = "Guitar"};
  struct Row {
    const char* name;
    std::function<base::Result<std::string>()> press;  // the warning, or why not
    std::string path, want;                              // what the console holds after
  } rows[] = {
      {"a level", [&]() -> base::Result<std::string> {
         auto t = taps_->Level({}, l, vocal, +1, 1);
         if (!t) return std::unexpected(t.error());
         return t->Warning;
       }, "/ch/1/fdr", ""},
      {"a mute", [&]() -> base::Result<std::string> {
         auto t = taps_->Mute({}, l, mute, true);
         if (!t) return std::unexpected(t.error());
         return t->Warning;
       }, "/ch/2/mute", "1"},
      {"Feedback!", [&]() -> base::Result<std::string> {
         auto p = taps_->Feedback({}, l, "press-1");
         if (!p) return std::unexpected(p.error());
         if (!p->Entry) return std::string("(no entry)");
         return p->Warning;
       }, "/main/1/fdr", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = SimText(row.path);
    const size_t entries = journal_->Size();
    quiet_->armed = true;
    auto warning = row.press();
    quiet_->Answer();
    ASSERT_TRUE(warning) << "made, not refused: " << warning.error().Message();
    EXPECT_NE(warning->find("the console didn't answer after the change, so it isn't confirmed"), std::string::npos)
        << *warning;
    EXPECT_EQ(journal_->Size(), entries + 1);
    EXPECT_NE(SimText(row.path), before) << "the console holds the tap";
    if (!row.want.empty()) {
      EXPECT_EQ(SimText(row.path), row.want);
    }
  }
  // The same Feedback! press again, a phone's retry, takes nothing further down.
  const std::string mains = SimText("/main/1/fdr");
  auto again = taps_->Feedback({}, l, "press-1");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE(again->Entry);
  EXPECT_EQ(SimText("/main/1/fdr"), mains);

  // Its Undo, taken but not confirmed, is undone: not refused.
  auto latest = taps_->Latest(l);
  ASSERT_TRUE(latest);
  quiet_->armed = true;
  auto undone = taps_->Undo({}, l, *latest);
  quiet_->Answer();
  ASSERT_TRUE(undone) << undone.error().Message();
  EXPECT_NE(SimText("/main/1/fdr"), mains) << "the mains back up";
}

}  // namespace
}  // namespace tovanel::handoff::stage
