// Check records, their defaults and their JSON, and the report the engine
// is sent.

#include "internal/appcore/checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::appcore {
namespace {

TEST(Check, FillsAnEmptySummaryAndHeadline) {
  // The message is the same in each case, so the wanted texts show which words were given and
  // which were filled in.
  struct Case {
    CheckState state;
    std::string summary, headline;
    std::string wantSummary, wantHeadline;
  };
  // Only an ok row gets "OK" for an empty summary; info already falls back to the message. The
  // headline's default does not depend on the state, and words that are given stay.
  const Case cases[] = {
      {CheckState::kOK, "", "", "OK", "The message."},
      {CheckState::kInfo, "", "", "The message.", "The message."},
      {CheckState::kWarning, "", "Head", "The message.", "Head"},
      {CheckState::kProblem, "Short", "", "Short", "The message."},
      {CheckState::kOK, "Fine", "Head", "Fine", "Head"},
  };
  for (const auto& c : cases) {
    Check k = Check::Make("x", "X", c.state, c.summary, "The message.", c.headline);
    EXPECT_EQ(k.summary, c.wantSummary) << CheckStateText(c.state);
    EXPECT_EQ(k.headline, c.wantHeadline) << CheckStateText(c.state);
    // The tip argument is left out, which must mean none and not an empty text.
    EXPECT_EQ(k.tip, std::nullopt);
  }
}

TEST(CheckState, RankAndTexts) {
  // NeedsAttention compares with >=, so it depends on this order of the enumerators.
  EXPECT_LT(CheckState::kInfo, CheckState::kWarning);
  EXPECT_LT(CheckState::kOK, CheckState::kInfo);
  EXPECT_FALSE(NeedsAttention(CheckState::kOK));
  EXPECT_FALSE(NeedsAttention(CheckState::kInfo));
  EXPECT_TRUE(NeedsAttention(CheckState::kWarning));
  EXPECT_TRUE(NeedsAttention(CheckState::kProblem));
  for (auto s : {CheckState::kOK, CheckState::kInfo, CheckState::kWarning, CheckState::kProblem}) {
    // There and back for each state, which catches a text table out of step with the enum.
    EXPECT_EQ(CheckStateFromText(CheckStateText(s)), s);
  }
  EXPECT_EQ(CheckStateFromText("OK"), std::nullopt);
  // Written out again in enum order instead of taken from the code, so that a renamed or moved
  // text fails here. These words are what the JSON carries.
  const char* actions[] = {"useSpeakers",   "moveAlerts",    "houseFromMac",    "openSoundSettings", "setUpHouse",
                           "stopOldEngine", "restartEngine", "openMicSettings", "openPhoneSettings", "findConsole"};
  for (int i = 0; i < 10; ++i) {
    auto a = FixActionFromText(actions[i]);
    ASSERT_TRUE(a) << actions[i];
    // The position is the enum's value: "findConsole" is the last, 9.
    EXPECT_EQ(static_cast<int>(*a), i);
    EXPECT_EQ(FixActionText(*a), actions[i]);
  }
  EXPECT_EQ(FixActionFromText("stopOldCopy"), std::nullopt);
}

TEST(Check, JSONBothWays) {
  // The headline is left empty, so the message stands in the JSON twice; without a tip there is no
  // "tip" key.
  Check c = Check::Make("engine", "Engine", CheckState::kProblem, "Not running", "The engine isn't running.", "",
                        std::nullopt, {{"Restart the engine", FixAction::kRestartEngine}});
  base::Json j = CheckJSON(c);
  // Compares the whole text, so the order of the keys is fixed too: they come out as CheckJSON
  // sets them.
  EXPECT_EQ(j.dump(), R"({"id":"engine","title":"Engine","state":"problem","summary":"Not running",)"
                      R"("message":"The engine isn't running.","headline":"The engine isn't running.",)"
                      R"("fixes":[{"title":"Restart the engine","action":"restartEngine"}]})");
  auto back = CheckFromJSON(j);
  ASSERT_TRUE(back) << back.error().Message();
  // Equality covers each field, the fix's action included, so nothing may get lost on the way
  // through JSON.
  EXPECT_EQ(*back, c);

  c.tip = "Try again.";
  auto withTip = CheckFromJSON(CheckJSON(c));
  ASSERT_TRUE(withTip);
  EXPECT_EQ(withTip->tip, "Try again.");

  // Read as it stands: an empty summary stays empty.
  auto empty = CheckFromJSON(base::Json::parse(
      R"({"id":"x","title":"X","state":"ok","summary":"","message":"m","headline":"","fixes":[],"extra":1})"));
  // Decoding does not go through Check::Make, so an ok row keeps its empty summary. The unknown
  // key "extra" is passed over.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->summary, "");
  EXPECT_EQ(empty->headline, "");

  // One fault each: an unknown state, an unknown action inside a fix, no summary, a tip that is a
  // number, no fixes list, and an array in place of the object. An empty list of fixes is fine, a
  // missing one is not.
  const char* bad[] = {
      R"({"id":"x","title":"X","state":"fine","summary":"","message":"m","headline":"","fixes":[]})",
      R"({"id":"x","title":"X","state":"ok","summary":"","message":"m","headline":"","fixes":[{"title":"t","action":"reboot"}]})",
      R"({"id":"x","title":"X","state":"ok","message":"m","headline":"","fixes":[]})",
      R"({"id":"x","title":"X","state":"ok","summary":"","message":"m","headline":"","tip":3,"fixes":[]})",
      R"({"id":"x","title":"X","state":"ok","summary":"","message":"m","headline":""})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_FALSE(CheckFromJSON(base::Json::parse(text))) << text;
}

TEST(Report, MadeFromTheChecks) {
  std::vector<Check> checks = {
      Check::Make("sound", "Sound output", CheckState::kWarning, "", "Alerts play into the WING.", "Alerts",
                  "Use the speakers.",
                  {{"Use the Mac's speakers", FixAction::kUseSpeakers}, {"Open", FixAction::kOpenSoundSettings}}),
      Check::Make("mic", "Microphone permission", CheckState::kOK, "", "Allowed.", ""),
  };
  // The first check has two fixes and the second none, which covers both ways the item's fix is
  // set.
  Report r = Report::Make("FOH laptop", "0.4.8", "", checks);
  // Asserted, not expected: the lines below index both items.
  ASSERT_EQ(r.checks.size(), 2u);
  EXPECT_EQ(r.checks[0].fix, "Use the Mac's speakers");
  EXPECT_EQ(r.checks[1].fix, std::nullopt);
  EXPECT_EQ(
      ReportJSON(r).dump(),
      R"({"mac":"FOH laptop","app":"0.4.8","engine":"","checks":[)"
      R"({"id":"sound","title":"Sound output","state":"warning","message":"Alerts play into the WING.",)"
      R"("headline":"Alerts","tip":"Use the speakers.","fix":"Use the Mac's speakers"},)"
      R"({"id":"mic","title":"Microphone permission","state":"ok","message":"Allowed.","headline":"Allowed."}]})");
  auto back = ReportFromJSON(ReportJSON(r));
  ASSERT_TRUE(back) << back.error().Message();
  // The report comes back whole because ReportItem has already shed the summary and the actions.
  EXPECT_EQ(*back, r);
  // No checks still writes an empty list, which ReportFromJSON requires.
  EXPECT_EQ(ReportJSON(Report::Make("This Mac", "dev", "", {})).dump(),
            R"({"mac":"This Mac","app":"dev","engine":"","checks":[]})");
}

}  // namespace
}  // namespace tovanel::appcore
