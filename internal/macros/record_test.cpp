// Recording over the change log, the draft, saving and the cue list's edits.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/macros/macros_test.h"

namespace tovanel::macros {
namespace {

// Starts each test with known values in the cache, so the first recorded change of a setting has a
// number to start from.
class RecordTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    Have("/ch/1/fdr", -20.0);
    Have("/ch/2/fdr", -20.0);
    Have("/ch/1/mute", 0.0);
    Have("/main/1/fdr", -10.0);
  }
  // Runs the moves between Record and Stop. The draft also stays in the manager, so a test can
  // call Save right afterwards. A failed Stop gives an empty Draft, as ASSERT can't be used in a
  // function that returns a value.
  Draft Recorded(const std::function<void()>& moves) {
    EXPECT_FALSE(m->Record());
    moves();
    auto d = m->Stop();
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : Draft{};
  }
};

TEST_F(RecordTest, RecordAndStopInTurn) {
  EXPECT_EQ(m->Stop().error().Message(), "not recording");
  ASSERT_FALSE(m->Record());
  EXPECT_TRUE(m->recording());
  EXPECT_EQ(m->Record().Message(), "already recording");
  ASSERT_TRUE(m->Stop());
  EXPECT_FALSE(m->recording());
  // The lock is reported by Record itself, with no recording running that could refuse it first.
  ASSERT_FALSE(m->Lock(true));
  EXPECT_TRUE(base::Is(m->Record(), ErrLocked));
}

TEST_F(RecordTest, ASettingPutBackWhereItStartedIsLeftOut) {
  Draft d = Recorded([&] {
    Desk("/ch/1/fdr", -10);
    clock.Advance(100ms);
    // Not exactly -20, but close enough for state::Same to take it as unchanged.
    Desk("/ch/1/fdr", -20.04);
  });
  EXPECT_TRUE(d.Params.empty());
  base::Json j = d;
  // An empty list must be written as [] and not as null.
  EXPECT_EQ(j["params"], base::Json::array());
  EXPECT_TRUE(d.Complete);
}

TEST_F(RecordTest, MovesWithin20msMergeWhileAlternatingMovesStay) {
  Draft d = Recorded([&] {
    clock.Advance(1s);
    // Ten moves with nine gaps of 1.5 ms put the last one at 1000 + 13.5 ms, which is cut to 1013.
    for (int i = 1; i <= 10; ++i) {
      Desk("/ch/1/fdr", -20 + i);
      if (i < 10) clock.Advance(1500us);
    }
  });
  ASSERT_EQ(d.Params.size(), 1u);
  EXPECT_EQ(d.Params[0].Steps, 10);
  ASSERT_EQ(d.steps.size(), 1u) << "ten changes within 15 ms";
  EXPECT_EQ(d.steps[0].At, 1013) << "the last change's time";
  EXPECT_EQ(state::Number(d.steps[0].Value), -10.0);

  // The moves of one fader are only 2 ms apart, but the last step is for the other fader each
  // time, so nothing merges.
  Draft two = Recorded([&] {
    for (int i = 1; i <= 3; ++i) {
      Desk("/ch/1/fdr", -10 - i);
      clock.Advance(1ms);
      Desk("/ch/2/fdr", -10 - i);
      clock.Advance(1ms);
    }
  });
  EXPECT_EQ(two.steps.size(), 6u) << "alternating moves keep every change";
}

TEST_F(RecordTest, WhoMovedItAndTheWords) {
  Draft d = Recorded([&] {
    // The names are listed in order of first appearance, and the assistant's second write doesn't
    // add it again.
    Wrote("/ch/1/fdr", -15, "assistant");
    clock.Advance(50ms);
    Desk("/ch/1/fdr", -12);
    clock.Advance(50ms);
    Wrote("/ch/1/fdr", -11, "assistant");
  });
  ASSERT_EQ(d.Params.size(), 1u);
  const DraftParam& p = d.Params[0];
  EXPECT_EQ(p.By, "assistant, desk");
  EXPECT_EQ(p.Path, "/ch/1/fdr");
  EXPECT_EQ(p.Label, "ch1 fdr") << "an unnamed channel: its kind and number";
  EXPECT_EQ(state::Number(p.Before), -20.0);
  EXPECT_EQ(state::Number(p.After), -11.0);
  EXPECT_NE(p.Words, "");
  // From Record to Stop: two waits of 50 ms.
  EXPECT_EQ(d.Duration, 100);
}

TEST_F(RecordTest, ATextOfANumberOnANumericSettingIsStoredAsTheNumber) {
  Have("/ch/9/name", std::string("Keys"));
  ASSERT_FALSE(m->Record());
  // Sent as text, so the change log holds a string for a fader that started as a number.
  cache->Event(osc::Message{"/ch/2/fdr", "s", {std::string("-3.5")}});
  cache->Event(osc::Message{"/ch/9/name", "s", {std::string("Lead")}});
  // The console's read of the setting since holds it as a number again.
  cache->Set("/ch/2/fdr", -3.5, "", std::string(state::kSourceReply));
  // Stop looks at the type the cache holds now, which is why the numeric read has to come before
  // it.
  auto d = m->Stop();
  ASSERT_TRUE(d);
  // The read itself adds no step.
  ASSERT_EQ(d->steps.size(), 2u);
  EXPECT_EQ(d->steps[0].Value, osc::Value(-3.5));
  EXPECT_EQ(d->steps[1].Value, osc::Value(std::string("Lead")));
}

TEST_F(RecordTest, SaveChecksAndShiftsTheSteps) {
  // The missing draft is reported before the request is looked at.
  EXPECT_EQ(m->Save({.Name = "A"}).error().Message(), "nothing recorded: press Record, make changes, then Stop");
  Recorded([&] {
    clock.Advance(3s);
    Desk("/ch/1/fdr", -5);
    clock.Advance(1s);
    Desk("/ch/2/fdr", -6);
  });
  struct Case {
    SaveRequest req;
    std::string want;
  };
  // Each refusal must leave the draft in place, or the save further down would find nothing to
  // store.
  const std::vector<Case> refusals = {
      {{.Name = "A", .Exclude = {"/ch/1/fdr", "/ch/2/fdr"}}, "every setting is left out: keep at least one"},
      {{.Name = "  "}, "give the macro a name"},
      {{.Name = "A", .Style = "fast"}, "style \"fast\": snap or timed"},
      {{.Name = "A", .FadeMs = 60001}, "fade must be between 0 and 60 seconds"},
      {{.Name = "A", .FadeMs = -1}, "fade must be between 0 and 60 seconds"},
  };
  for (const Case& c : refusals) EXPECT_EQ(m->Save(c.req).error().Message(), c.want);

  // Takes the longest fade allowed, one below the refused 60001, and a name with spaces to trim.
  auto saved = m->Save({.Name = " Intro ", .Style = "timed", .FadeMs = 60000, .Exclude = {"/ch/1/fdr"}});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->Name, "Intro");
  ASSERT_EQ(saved->Steps.size(), 1u);
  EXPECT_EQ(saved->Steps[0].Path, "/ch/2/fdr");
  EXPECT_EQ(saved->Steps[0].At, 0) << "the first kept change came 4 s in";
  // Only the kept setting has its earlier value stored.
  EXPECT_EQ(saved->Pre, (ValueMap{{"/ch/2/fdr", -20.0}}));
  // A successful save uses up the draft.
  EXPECT_EQ(m->Save({.Name = "again"}).error().Message(), "nothing recorded: press Record, make changes, then Stop");
}

TEST_F(RecordTest, AMacroSavedAtTheEndOfTheListIsNext) {
  Recorded([&] { Desk("/ch/1/fdr", -5); });
  auto a = m->Save({.Name = "A"});
  ASSERT_TRUE(a);
  // Running the only macro moves Next to 1, one past the end; B is then saved at index 1 and so
  // becomes the next without SetNext.
  auto went = m->Go(assistant::Context(), {});
  ASSERT_TRUE(went) << went.error().Message();
  EXPECT_EQ(m->Status().Next, 1);
  Recorded([&] { Desk("/ch/2/fdr", -5); });
  auto b = m->Save({.Name = "B"});
  ASSERT_TRUE(b);
  Status st = m->Status();
  EXPECT_EQ(st.Macros[st.Next].ID, b->ID);
}

TEST_F(RecordTest, UpdateKeepsTheStepsAndAnEmptyStyleIsSnap) {
  Macro t = Stored("T", {{"/ch/1/fdr", 0.0, 0}, {"/ch/1/fdr", -5.0, 400}}, "timed");
  // The request names no style, so the stored "timed" turns into "snap" while both steps remain.
  auto u = m->Update(t.ID, {.Name = " New ", .Color = "red"});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Style, "snap");
  EXPECT_EQ(u->Name, "New");
  EXPECT_EQ(u->Steps.size(), 2u);
  EXPECT_EQ(m->Update("none", {.Name = "x"}).error().Message(), "no such macro");
  EXPECT_EQ(m->Update(t.ID, {.Name = ""}).error().Message(), "give the macro a name");
}

TEST_F(RecordTest, AnEditAtTheVersionRead) {
  struct Case {
    std::string name;
    // current sends the version that matches the macro, none sends no version at all, and saved is
    // whether the edit should go through.
    bool current, none, saved;
  };
  for (const Case& c : std::vector<Case>{{"the version read", true, false, true},
                                         {"no version", false, true, true},
                                         {"an older read", false, false, false}}) {
    Macro t = Stored("Before " + c.name, {{"/ch/1/fdr", 0.0, 0}});
    std::optional<std::string> version = EditVersion(t.Name, t.Color, t.Shortcut, t.Style, t.FadeMs);
    if (!c.current) version = EditVersion("Older", t.Color, t.Shortcut, t.Style, t.FadeMs);
    // Overrides the older version set just above, so this case tests a missing version and not a
    // wrong one.
    if (c.none) version.reset();
    auto u = m->Update(t.ID, {.Name = "Edited " + c.name}, EditedAt(version));
    std::string now;
    // Read back from the status, to show that a refused edit left the stored name as it was.
    for (const View& v : m->Status().Macros) {
      if (v.ID == t.ID) now = v.Name;
    }
    if (c.saved) {
      EXPECT_TRUE(u) << c.name << ": " << u.error().Message();
      EXPECT_EQ(now, "Edited " + c.name);
      continue;
    }
    ASSERT_FALSE(u) << c.name;
    EXPECT_TRUE(base::Is(u.error(), ErrStaleMacro)) << c.name << ": " << u.error().Message();
    EXPECT_EQ(now, "Before " + c.name) << c.name;
  }
}

TEST_F(RecordTest, ReorderKeepsTheNextMacroNext) {
  Macro a = Stored("A", {{"/ch/1/fdr", 0.0, 0}});
  // Gives the macros different creation times, which settle the order of those a reorder leaves
  // out.
  clock.Advance(1s);
  Macro b = Stored("B", {{"/ch/2/fdr", 0.0, 0}});
  clock.Advance(1s);
  Macro c = Stored("C", {{"/ch/3/fdr", 0.0, 0}});
  ASSERT_FALSE(m->SetNext(b.ID));
  // The unknown ID and the repeated C are dropped, and the missing A and B are appended, giving C,
  // A, B. B moves from index 1 to 2 and Next follows it.
  ASSERT_FALSE(m->Reorder({c.ID, "zz", c.ID}));
  Status st = m->Status();
  ASSERT_EQ(st.Macros.size(), 3u);
  EXPECT_EQ(st.Macros[0].ID, c.ID);
  EXPECT_EQ(st.Macros[1].ID, a.ID) << "left out, oldest first";
  EXPECT_EQ(st.Macros[2].ID, b.ID);
  EXPECT_EQ(st.Next, 2) << "B stays next";
  EXPECT_EQ(m->SetNext("zz").Message(), "no such macro");

  // A reorder read before another screen's move is refused; nothing moves.
  const std::vector<std::string> read = {c.ID, a.ID, b.ID};
  // The list read still matches, so this one succeeds and makes the order A, C, B; the same list
  // is then out of date for the second call.
  ASSERT_FALSE(m->Reorder({a.ID, c.ID, b.ID}, &read));
  EXPECT_TRUE(base::Is(m->Reorder({b.ID, c.ID, a.ID}, &read), ErrStaleOrder));
  st = m->Status();
  EXPECT_EQ(st.Macros[0].ID, a.ID);
  EXPECT_EQ(st.Macros[1].ID, c.ID);
  EXPECT_EQ(st.Macros[2].ID, b.ID);

  ASSERT_FALSE(m->Lock(true));
  EXPECT_TRUE(base::Is(m->Reorder({a.ID}), ErrLocked));
  EXPECT_TRUE(base::Is(m->Delete(a.ID), ErrLocked));
  EXPECT_TRUE(base::Is(m->Update(a.ID, {.Name = "x"}).error(), ErrLocked));
  EXPECT_FALSE(m->SetNext(c.ID)) << "choosing the next works while locked";
  // C is at index 1 of A, C, B: the refused edits while locked changed nothing.
  EXPECT_EQ(m->Status().Next, 1);
}

TEST_F(RecordTest, TheStatusCountsSettingsWhileRecording) {
  ASSERT_FALSE(m->Record());
  // Ten moves of one fader count as one setting; the mute makes it two.
  for (int i = 0; i < 10; ++i) Desk("/ch/1/fdr", -10 + i);
  Desk("/ch/1/mute", 1);
  Status st = m->Status();
  ASSERT_TRUE(st.Recording);
  EXPECT_EQ(st.Recording->Changes, 2);
  ASSERT_TRUE(m->Stop());
  st = m->Status();
  EXPECT_FALSE(st.Recording);
  ASSERT_TRUE(st.Draft);
  m->Discard();
  EXPECT_FALSE(m->Status().Draft);
  // A second Discard with nothing left to drop must do no harm.
  m->Discard();
}

}  // namespace
}  // namespace tovanel::macros
