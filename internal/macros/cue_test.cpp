// GO and Back over the cue list, the views and their summaries.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/macros/macros_test.h"

namespace tovanel::macros {
namespace {

// Drives the manager through GO, Back, the lock and the views against a console whose writes can
// be read back. SetUp gives three faders known values and stores macros A, B and C, so the tests
// start with the pointer at 0 and a cue list of three. A test that puts a fourth macro finds it at
// index 3 and moves the pointer there with SetNext before its GO.
class CueTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    Have("/ch/1/fdr", -20.0);
    Have("/ch/2/fdr", -20.0);
    Have("/main/1/fdr", -30.0);
    a = Stored("A", {{"/ch/1/fdr", -10.0, 0}});
    b = Stored("B", {{"/ch/2/fdr", -10.0, 0}});
    c = Stored("C", {{"/ch/1/fdr", -5.0, 0}});
  }
  // Gives the id played or the refusal as one string, so a test can compare either in one line.
  std::string Go(const RunOptions& opt = {}) {
    auto went = m->Go(assistant::Context(), opt);
    return went ? went->ID : "error: " + went.error().Message();
  }
  Macro a, b, c;
};

TEST_F(CueTest, GoPlaysThePointerAndMovesItPast) {
  EXPECT_EQ(Go(), a.ID);
  EXPECT_EQ(m->Status().Next, 1);
  EXPECT_EQ(console->At("/ch/1/fdr"), -10.0);
  EXPECT_EQ(Go(), b.ID);
  EXPECT_EQ(Go(), c.ID);
  EXPECT_EQ(Go(), "error: the end of the cue list: choose a macro to go next");
  // From 3 the pointer goes back to 2, which is C again; the GO after it returns the pointer to 3
  // for the reopening below.
  ASSERT_FALSE(m->Back());
  EXPECT_EQ(Go(), c.ID) << "after Back, GO plays the last one again";
  Reopen();
  EXPECT_EQ(m->Status().Next, 3) << "the pointer is kept";
  EXPECT_NE(tmp.Read("macros.json").find("\"next\": 3"), std::string::npos) << "and in the file once opened";
}

// Raising the main fader from -30 to 0 is what makes this macro loud. The refusal must carry the
// id as well as the loud reason, and the same GO passes once confirmed.
TEST_F(CueTest, GoOnALoudMacroLeavesThePointer) {
  auto up = m->Put("Up", "snap", 0, "", {{"/main/1/fdr", 0.0, 0}});
  ASSERT_TRUE(up);
  ASSERT_FALSE(m->SetNext(up->ID));
  auto went = m->Go(assistant::Context(), {});
  ASSERT_FALSE(went);
  const GoRefused* refused = base::As<GoRefused>(went.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->ID, up->ID);
  EXPECT_TRUE(base::Is(went.error(), ErrLoud));
  EXPECT_NE(base::As<LoudRefused>(went.error()), nullptr);
  EXPECT_EQ(m->Status().Next, 3);
  EXPECT_EQ(Go({.Confirmed = true}), up->ID);
}

// The last step lies 5000 ms ahead, yet the pointer stands at 4 as soon as Go returns: it doesn't
// wait for the playback.
TEST_F(CueTest, GoOnATimedMacroMovesThePointerAtOnce) {
  auto t = m->Put("T", "timed", 0, "", {{"/ch/2/fdr", -1.0, 0}, {"/ch/2/fdr", -2.0, 5000}});
  ASSERT_TRUE(t);
  ASSERT_FALSE(m->SetNext(t->ID));
  auto went = m->Go(assistant::Context(), {});
  ASSERT_TRUE(went) << went.error().Message();
  EXPECT_TRUE(went->Run.Playing);
  EXPECT_EQ(m->Status().Next, 4);
  m->Finish();
}

// Back is tried at both ends of its use: at 0, where it has nowhere to go, and after a GO, where
// the count of console writes must stay the same.
TEST_F(CueTest, BackNeverChangesTheConsoleAndBothWorkWhileLocked) {
  ASSERT_FALSE(m->Lock(true));
  EXPECT_FALSE(m->Back());
  EXPECT_EQ(m->Status().Next, 0) << "Back at 0 stays at 0";
  EXPECT_EQ(Go(), a.ID);
  const size_t writes = console->Tape().size();
  ASSERT_FALSE(m->Back());
  EXPECT_EQ(console->Tape().size(), writes);
  EXPECT_EQ(m->Status().Next, 0);
}

// The check is given the settings of the macro at the pointer. Its refusal must keep its own
// words, write nothing to the console and leave the pointer at 0.
TEST_F(CueTest, TheCheckRefusesBeforeAnythingPlays) {
  std::vector<std::string> asked;
  auto went = m->Go(assistant::Context(), {}, [&](std::span<const std::string> paths) {
    asked.assign(paths.begin(), paths.end());
    return ErrRole;
  });
  ASSERT_FALSE(went);
  EXPECT_TRUE(base::Is(went.error(), ErrRole));
  const GoRefused* refused = base::As<GoRefused>(went.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->ID, a.ID);
  EXPECT_EQ(refused->Message(), ErrRole.Message());
  EXPECT_EQ(asked, std::vector<std::string>{"/ch/1/fdr"});
  EXPECT_TRUE(console->Tape().empty());
  EXPECT_EQ(m->Status().Next, 0);
}

// Covers one setting against several, a fade, a timed macro of no length, which still shows 0.0 s,
// and the order of the parts when a macro is both timed and loud.
TEST_F(CueTest, Summaries) {
  struct Case {
    std::string name, style;
    int64_t fade;
    std::vector<Step> steps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one", "snap", 0, {{"/ch/1/fdr", 0.0, 0}}, "1 setting"},
      {"three faded", "snap", 2500, {{"/ch/1/fdr", 0.0, 0}, {"/ch/2/fdr", 0.0, 0}, {"/ch/3/fdr", 0.0, 0}},
       "3 settings · fades 2.5 s"},
      {"timed at zero", "timed", 0, {{"/ch/1/fdr", 0.0, 0}}, "1 setting · plays back 0.0 s"},
      {"loud timed", "timed", 0,
       {{"/ch/1/fdr", 0.0, 0}, {"/ch/2/fdr", 0.0, 100}, {"/ch/3/fdr", 0.0, 200}, {"/ch/4/fdr", 0.0, 300},
        {"/main/1/fdr", 0.0, 4200}},
       "5 settings · plays back 4.2 s · loud"},
  };
  for (const Case& k : cases) {
    auto put = m->Put(k.name, k.style, k.fade, "", k.steps);
    ASSERT_TRUE(put);
    auto d = m->Detail(put->ID);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Summary, k.want) << k.name;
  }
}

TEST_F(CueTest, TheViews) {
  auto empty = Open(svc, "");
  base::Json none = (*empty)->Status();
  // The whole text is compared, which also pins the key order and the absence of recording, draft
  // and playing.
  EXPECT_EQ(none.dump(), "{\"macros\":[],\"next\":0,\"locked\":false}");

  base::Json st = m->Status();
  ASSERT_EQ(st["macros"].size(), 3u);
  // A macro that has never run carries the zero time, not a null or a missing key.
  EXPECT_EQ(st["macros"][0]["last_run"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(st["macros"][0]["summary"], "1 setting");
  EXPECT_FALSE(st["macros"][0].contains("loud"));

  // SetUp gives this fader no value, so neither the value before nor the one now can be filled in.
  auto unknown = m->Put("Far", "snap", 0, "", {{"/ch/7/fdr", -1.0, 0}});
  ASSERT_TRUE(unknown);
  base::Json d = *m->Detail(unknown->ID);
  ASSERT_EQ(d["changes"].size(), 1u);
  EXPECT_TRUE(d["changes"][0]["now"].is_null()) << "the cache doesn't know it";
  EXPECT_TRUE(d["changes"][0]["before"].is_null()) << "no value before";
  EXPECT_EQ(d["changes"][0]["after"], -1);
  base::Json known = *m->Detail(a.ID);
  EXPECT_EQ(known["changes"][0]["now"], -20);
  EXPECT_EQ(known["changes"][0]["before"], -20);
  EXPECT_NE(known["changes"][0]["words"], "");
  EXPECT_EQ(m->Detail("none").error().Message(), "no such macro");
  EXPECT_EQ(m->Name("none"), "");
  EXPECT_EQ(m->Name(a.ID), "A");
}

}  // namespace
}  // namespace tovanel::macros
