// The macro routes over the real manager when the console takes a write but
// answers no read-back: a GO or a run is made, said with what is unsure,
// where a loud one is refused and nothing is made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/serve_test.h"
#include "internal/httpd/router.h"
#include "internal/macros/macros_test.h"
#include "internal/macros/web/web.h"

namespace tovanel::macros::web {
namespace {

using ::testing::HasSubstr;

class MacroUnsure : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    if (HasFatalFailure()) return;
    Have("/ch/1/fdr", -30.0);
    Have("/main/1/fdr", -30.0);
    look_ = Stored("Look", {{"/ch/1/fdr", -10.0, 0}});
    up_ = Stored("Up", {{"/main/1/fdr", 0.0, 0}});
    Register({.Macros = Of(m), .Log = nullptr})(table_);
  }

  Macro look_, up_;
  httpd::Router table_;
};

// Made though unconfirmed: the answer says so beside what ran, the journal
// holds the entry marked unconfirmed, the console the macro's value and GO's
// pointer has moved on. Refused: nothing of it is sent, journalled or moved.
TEST_F(MacroUnsure, AMadeButUnconfirmedGoOrRunIsSaidAsMadeALoudOneIsRefused) {
  struct Case {
    std::string what, target;
    int code;
    std::string path;
    double want;  // what the console holds after
    bool journalled;
    int64_t next;  // GO's pointer after
  };
  const std::vector<Case> cases = {
      {"a GO of the snap at the pointer", "/api/macros/go", 200, "/ch/1/fdr", -10, true, 1},
      {"a GO of the loud one now at the pointer", "/api/macros/go", 409, "/main/1/fdr", -30, false, 1},
      {"a run of the snap", "/api/macros/" + look_.ID + "/run", 200, "/ch/1/fdr", -10, true, 1},
      {"a run of the loud one", "/api/macros/" + up_.ID + "/run", 409, "/main/1/fdr", -30, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each made one starts from the value before, so its write is a change.
    console->Quiet = false;
    Have("/ch/1/fdr", -30.0);
    console->Quiet = true;
    const size_t entries = Entries().size();
    admin::kit::Served s = admin::kit::Serve(table_, "POST", c.target, "{}");
    EXPECT_EQ(s.code, c.code) << s.body;
    EXPECT_EQ(console->At(c.path), c.want);
    EXPECT_EQ(m->Status().Next, c.next);
    if (c.journalled) {
      EXPECT_THAT(s.json.value("warning", ""),
                  HasSubstr("the console didn't answer after the change, so it isn't confirmed"));
      const std::vector<assistant::Entry> now = Entries();
      ASSERT_EQ(now.size(), entries + 1);
      EXPECT_EQ(now.front().Reason, "macro: Look");
      ASSERT_EQ(now.front().Changes.size(), 1u);
      EXPECT_TRUE(now.front().Changes[0].Unconfirmed);
      const base::Json& entry = c.target.ends_with("/go") ? s.json["run"]["entry"] : s.json["entry"];
      EXPECT_EQ(entry["id"], now.front().ID);
    } else {
      EXPECT_EQ(s.json["error"], "this macro is marked loud: confirm to run it (raises main 1 by 30 dB)");
      EXPECT_EQ(s.json["loud"], true);
      EXPECT_FALSE(s.json.contains("warning"));
      EXPECT_EQ(Entries().size(), entries) << "nothing journalled";
    }
  }
}

// A reset the console took but didn't confirm is made: answered with its
// entry and what is unsure beside it, as a run is, not as a refusal that
// would have the reset pressed again.
TEST_F(MacroUnsure, AMadeButUnconfirmedResetIsSaidAsMade) {
  Have("/ch/1/fdr", -10.0);
  // A reset reads the console before it writes: that read is answered, the
  // read-back after the write isn't.
  int reads = 0;
  console->OnGet = [&](std::string_view) { console->Quiet = ++reads > 1; };
  const size_t entries = Entries().size();
  admin::kit::Served s = admin::kit::Serve(table_, "POST", "/api/macros/" + look_.ID + "/reset", "{}");
  EXPECT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(console->At("/ch/1/fdr"), -30.0) << "back to the value before the macro";
  const std::vector<assistant::Entry> now = Entries();
  ASSERT_EQ(now.size(), entries + 1);
  EXPECT_EQ(now.front().Reason, "reset before macro: Look");
  ASSERT_EQ(now.front().Changes.size(), 1u);
  EXPECT_TRUE(now.front().Changes[0].Unconfirmed);
  EXPECT_EQ(s.json.value("warning", ""),
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(now.front().ID) + " in the history)");
  EXPECT_EQ(s.json["id"], now.front().ID);
  console->OnGet = nullptr;
}

}  // namespace
}  // namespace tovanel::macros::web
