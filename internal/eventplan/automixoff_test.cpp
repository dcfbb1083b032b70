// The panel's auto-mix turned off, by a segment or on the Live page, with
// a panel mic on the gentle gate the auto-mix gave it where an effect holds
// its insert: the console, read back leaf by leaf, and the run's record
// agree with what the plan said, also after the change's undo and redo.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/wedding_test.h"

namespace tovanel::eventplan {
namespace {

class AutomixOffTest : public WeddingTest {
 protected:
  // The couple at the panel's table mics: the bride's insert holds an
  // effect, the groom's is empty; both gates off and set harder than the
  // gentle gate.
  void SetUp() override {
    WeddingTest::SetUp();
    if (HasFatalFailure()) return;
    std::string band(kWeddingBand);
    for (const auto& [was, now] : {std::pair{"BRIDE LAV", "BRIDE TABLE1"}, std::pair{"GROOM HH", "GROOM TABLE2"}}) {
      band.replace(band.find(was), std::string_view(was).size(), now);
    }
    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), band, 0640));
    std::filesystem::last_write_time(dir_.Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_NO_FATAL_FAILURE(Desk());
    for (const std::string strip : {"/ch/3", "/ch/4"}) {
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/mode", std::string("FX")));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/ins", std::string(strip == "/ch/3" ? "FX3" : "NONE")));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/on", int32_t{0}));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/thr", -60.0f));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/range", 40.0f));
    }
    Fill();
    Start("panel");
  }

  std::vector<std::string> Panel() {
    std::vector<std::string> out;
    for (const char* leaf : {"/cfg/amix/x", "/ch/3/postins/mode", "/ch/3/postins/on", "/ch/3/gate/on",
                             "/ch/3/gate/thr", "/ch/3/gate/range", "/ch/4/postins/mode", "/ch/4/postins/on",
                             "/ch/4/gate/on", "/ch/4/gate/thr"}) {
      out.push_back(std::string(leaf) + "=" + SimText(leaf));
    }
    return out;
  }
  bool Recorded() {
    auto view = service_->Live();
    EXPECT_TRUE(view) << view.error().Message();
    return view && view->Room.Live.Automix;
  }
};

TEST_F(AutomixOffTest, TheRecordFollowsTheOffThroughItsUndoAndRedo) {
  Event ev{.Date = "2026-06-20", .Title = "Wedding"};
  ev.Segments = {WeddingSeg("s1", "18:00", "Questions", {{.Kind = "automix-on"}}),
                 WeddingSeg("s2", "18:05", "Closing", {{.Kind = "automix-off"}})};
  const Event e = Save(ev);
  auto on = Go(e, "s1");
  ASSERT_TRUE(on) << on.error().Message();
  Fill();
  const std::vector<std::string> gated = Panel();
  EXPECT_TRUE(Recorded());
  // The segment's off, then the Live page's over the segment's undone.
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "the Live page's Turn auto-mix off" : "the closing's GO");
    auto off = page ? service_->Switch(ctx_, {.Which = LiveSwitch::What::kAutomix, .On = false}) : Go(e, "s2");
    ASSERT_TRUE(off && off->Entry) << (off ? "no entry" : off.error().Message());
    EXPECT_EQ(off->Plan.Lines, (std::vector<std::string>{"Auto-mix off on 1 panel mic"}));
    Fill();
    const std::vector<std::string> went = Panel();
    EXPECT_FALSE(Recorded()) << "as the off left it";
    {
      auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, off->Entry->ID, false));
      ASSERT_FALSE(err) << err.Message();
    }
    Fill();
    EXPECT_EQ(Panel(), gated);
    EXPECT_TRUE(Recorded()) << "as the undo left it";
    auto [redo, err] = assistant::Outcome(change_->Redo(ctx_, false));
    ASSERT_FALSE(err) << err.Message();
    Fill();
    EXPECT_EQ(Panel(), went);
    EXPECT_FALSE(Recorded()) << "as the redo left it, the off's own";
    // Back on for the next way off.
    auto [again, again_err] = assistant::Outcome(change_->Undo(ctx_, redo.ID, false));
    ASSERT_FALSE(again_err) << again_err.Message();
    Fill();
    ASSERT_TRUE(Recorded());
  }
}

}  // namespace
}  // namespace tovanel::eventplan
