// The Macros page's Undo against the simulated console on loopback, when the
// desk moved the setting since: refused in the change lines' words, the
// desk's value kept.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/httpd/router.h"
#include "internal/macros/macros.h"
#include "internal/macros/web/web.h"

namespace tovanel::macros::web {
namespace {

// Undoes a macro's change through the page's route after the simulated console moved the same
// fader, and checks the refusal. SetUp lays a change service over the simulator's service, opens a
// macro manager on it and registers the routes on a table the test serves directly.
class MacroUndoSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    change_ = std::make_shared<assistant::Service>(svc_);
    auto opened = macros::Open(change_, "");
    ASSERT_TRUE(opened) << opened.error().Message();
    table_ = std::make_unique<httpd::Router>();
    Register({.Macros = Of(*opened)})(*table_);
  }

  std::shared_ptr<assistant::Service> change_;
  std::unique_ptr<httpd::Router> table_;
};

TEST_F(MacroUndoSim, UndoOverTheDesksChangeSaysWhyInWords) {
  auto [entry, err] = assistant::Outcome(change_->Set({}, "macro: Solo up", {{.Path = "/ch/3/fdr", .Value = -10.0}}));
  ASSERT_FALSE(err) << err.Message();
  // Set on the simulator itself, past the change service, so the undo finds -20 where the change
  // left -10.
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/fdr", -20.0));
  const std::string desk = SimText("/ch/3/fdr");

  admin::kit::Served s = admin::kit::Serve(*table_, "POST", "/api/macros/undo", "{}");
  EXPECT_EQ(s.code, 409) << s.body;
  EXPECT_EQ(s.json["error"],
            "channel 3 fader was changed after this change: it is \u221220 dB now, not \u221210 dB. Look in Recent "
            "changes for who changed it, or undo anyway to put it back.");
  EXPECT_EQ(SimText("/ch/3/fdr"), desk);
  EXPECT_EQ(journal_->Get(entry.ID)->UndoneBy, 0);
}

}  // namespace
}  // namespace tovanel::macros::web
