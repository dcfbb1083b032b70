// The status menu's update rows over a real updater talking to a stand-in
// engine on loopback: what the rows show after each poll, and what their
// actions ask of the engine and the user.

#include "cmd/tovanel-app/updatermenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "internal/appupdate/updater.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::appcmd {
namespace {

using appshell::MenuRow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using updates::testing::Answer;
using updates::testing::FakeServer;

// The update rows of the menu, in order.
std::vector<std::string> UpdateRows(const std::vector<MenuRow>& rows) {
  // Rows are picked by their titles and keep the menu's order, so unrelated rows don't disturb the
  // expectations. An update row with a title not matched here stays invisible to these tests.
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.title.starts_with("Update to") || r.title == "Check for updates\u2026" ||
        r.title == "Go back to beta or stable\u2026" || r.title == "Report a beta problem\u2026" ||
        r.title.starts_with("Downloading")) {
      out.push_back(r.title);
    }
  }
  return out;
}

// The result points into rows, so the vector must outlive it unchanged. The first match wins; null
// means no row has that title.
const MenuRow* Row(const std::vector<MenuRow>& rows, const std::string& title) {
  for (const auto& r : rows) {
    if (r.title == title) return &r;
  }
  return nullptr;
}

// Sets a real updater between two fake servers: engine answers its requests, feed answers the
// direct check. Alerts from both paths land in alerts as the message and the first button, such as
// "Tovanel 1.5.0 is ready [Update now]", so a test can compare what the user was asked and in
// which order.
class UpdateMenu : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Default answers; a test serves the same path again to replace one. kView has no "install"
    // object, so polling it stages nothing.
    engine.Serve("/api/mac/update", Answer{200, "OK", {}, kView});
    engine.Serve("/api/mac/update/check", Answer{200, "OK", {}, kView});
    engine.Serve("/api/mac/beta", Answer{200, "OK", {}, R"({"show":true,"registered":true})"});
    appupdate::UpdaterHost h;
    h.adminURL = engine.URL("/");
    h.appKey = "this-run";
    // Reads the member at each call, so a test can change child between two presses.
    h.engineChild = [this] { return child; };
    // With no loop and no workers the check blocks, so its alert is already recorded when Press
    // returns.
    h.directCheck = DirectCheck(
        nullptr, nullptr,
        [this](const appupdate::Alert& a) {
          alerts.push_back(a.message + " [" + (a.buttons.empty() ? "" : a.buttons.front()) + "]");
          return 1;
        },
        [](const std::string&) {}, feed.URL("/linux/latest.json"));
    h.shell.alert = [this](const appcore::Alert& a) {
      alerts.push_back(a.message + " [" + (a.buttons.empty() ? "" : a.buttons.front()) + "]");
      // Answers are used up one per alert, counted from 0, and -1 is given once they run out. For
      // "Tovanel 1.5.0 is ready", 0 is "Update now" and 1 is "Not now".
      int b = buttons.empty() ? -1 : buttons.front();
      if (!buttons.empty()) buttons.pop_front();
      return appcore::AlertAnswer{.button = b};
    };
    h.stage = [this](const appupdate::UpdateOrder&) -> base::Result<std::string> {
      // Builds a menu from inside the staging call, while the work is still under way, then fails
      // so that the menu after a failure can be seen too.
      during = Menu();
      return std::unexpected(base::NewError("The download didn't finish."));
    };
    h.updatesDir = Path("Updates");
    h.logsDir = Path("logs");
    h.appVersion = "1.4.1";
    h.buildFull = "1.4.1";
    up = appupdate::Updater::Make(h);
    up->changed = [this] { ++changes; };
    actions.updater = UpdaterMenuOf(up);
  }
  std::vector<MenuRow> Menu() {
    // Facts are read afresh for each menu, and building one sends the engine no request.
    appshell::MenuFacts f;
    FillUpdateFacts(actions.updater, f);
    return appshell::BuildMenu(f, actions);
  }
  void Press(const std::string& title) {
    auto rows = Menu();
    // r points into the local rows, which keep the action alive while it runs. A failed ASSERT
    // here leaves Press but not the calling test.
    const MenuRow* r = Row(rows, title);
    ASSERT_NE(r, nullptr) << title;
    ASSERT_TRUE(r->action) << title;
    r->action();
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // Lists the requests since the engine's start as method, target and any body, for example
    // "POST /api/mac/update/check {}".
    for (const auto& s : engine.Requests()) out.push_back(s.Method + " " + s.Target + (s.Body.empty() ? "" : " " + s.Body));
    return out;
  }

  static constexpr const char* kView =
      R"({"current":"1.4.1","latest":"1.5.0","available":true,"can_install":true,"can_roll_back":true,"summary":"Faster scenes."})";
  // Declared before up, so the servers are destroyed after the fixture lets go of its updater.
  FakeServer engine, feed;
  bool child = true;
  std::shared_ptr<appupdate::Updater> up;
  appshell::MenuActions actions;
  std::vector<std::string> alerts;
  std::deque<int> buttons;
  std::vector<MenuRow> during;
  int changes = 0;
};

TEST_F(UpdateMenu, FollowTheEnginesViewAndRunTheUpdatersActions) {
  EXPECT_THAT(UpdateRows(Menu()), ElementsAre("Check for updates…")) << "before the first answer";
  up->Poll();
  EXPECT_THAT(UpdateRows(Menu()),
              ElementsAre("Update to 1.5.0…", "Check for updates…", "Go back to beta or stable…", "Report a beta problem…"));
  EXPECT_GE(changes, 1) << "the menu is told to redraw";
  // The poll's two reads are checked here: both must carry the key set as appKey.
  for (const auto& s : engine.Requests()) EXPECT_EQ(s.Header("x-tovanel-app"), "this-run") << s.Target;

  // Check for updates…: the engine checks, the offer comes; "Not now".
  buttons = {1};
  Press("Check for updates…");
  // Update to 1.5.0…: the engine asks first while a show runs; "Not now"
  // (the default) sends nothing more.
  engine.Serve("/api/mac/update/install",
               Answer{409, "Conflict", {}, R"({"blocks":[{"text":"GO runs"}],"drops":["Cues pause."],"phones":0})"});
  // This question lists "Not now" first, so 0 declines here where 1 declines the other two.
  buttons = {0};
  Press("Update to 1.5.0…");
  // Go back…: asked first; "Not now".
  buttons = {1};
  Press("Go back to beta or stable…");
  EXPECT_THAT(alerts, ElementsAre("Tovanel 1.5.0 is ready [Update now]", "Update during the show? [Not now]",
                                  "Go back to the newest beta or stable build? [Go back]"));
  // Two reads come from the poll, then one request each from the check and the update. The
  // declined way back adds none.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/mac/update", "GET /api/mac/beta", "POST /api/mac/update/check {}",
                                  R"(POST /api/mac/update/install {"confirm":false})"));
}

TEST_F(UpdateMenu, WithoutTheEnginesAnswerTheAppReadsTheFeedItself) {
  // The feed offers 1.6.0 and the engine 1.5.0, so the alert's version tells which of them was
  // read.
  feed.Serve("/linux/latest.json", Answer{200, "OK", {}, R"({"version":"1.6.0","url":"https://example.invalid/T.tar.gz"})"});
  // An engine started elsewhere is not asked at all.
  child = false;
  Press("Check for updates…");
  // Nothing has been polled in this test, so an empty list shows that the press itself left the
  // engine alone.
  EXPECT_THAT(Sent(), IsEmpty());
  // This app's engine that doesn't answer the check: the feed again.
  child = true;
  engine.Serve("/api/mac/update/check", Answer{500, "Internal Server Error", {}, "{}"});
  Press("Check for updates…");
  EXPECT_THAT(Sent(), ElementsAre("POST /api/mac/update/check {}"));
  // One feed read per press: the first skipped the engine, the second followed its 500 answer.
  EXPECT_EQ(feed.RequestsFor("/linux/latest.json").size(), 2u);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], alerts[1]);
  EXPECT_THAT(alerts[0], ::testing::StartsWith("Tovanel 1.6.0"));
}

TEST_F(UpdateMenu, WorkUnderWayStandsInForTheUpdate) {
  // The "install" object is what makes the next poll stage an update.
  engine.Serve("/api/mac/update",
               Answer{200, "OK", {},
                      R"({"current":"1.4.1","latest":"1.5.0","available":true,"can_roll_back":true,)"
                      R"("install":{"version":"1.5.0","url":"https://example.invalid/t.tar.gz","sha256":"00","size":1}})"});
  engine.Serve("/api/mac/update/result", Answer{200, "OK", {}, "{}"});
  // Staging and its failure are over when Poll returns, so during is already filled for the checks
  // below.
  up->Poll();
  // While it stages: the work's line in place of the update, no going back.
  EXPECT_THAT(UpdateRows(during), ElementsAre("Downloading 1.5.0…", "Check for updates…", "Report a beta problem…"));
  const MenuRow* line = Row(during, "Downloading 1.5.0…");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->kind, MenuRow::Kind::kText);
  // It failed: the offer is back.
  EXPECT_THAT(UpdateRows(Menu()),
              ElementsAre("Update to 1.5.0…", "Check for updates…", "Go back to beta or stable…", "Report a beta problem…"));
}

TEST_F(UpdateMenu, AMenuOutlivingItsUpdaterShowsAndDoesNothing) {
  up->Poll();
  // These rows are built while the updater lives, so they include the update row and carry actions
  // that will find it gone.
  auto rows = Menu();
  up.reset();
  // The check row doesn't depend on the updater's facts, so it stays while the others disappear.
  EXPECT_THAT(UpdateRows(Menu()), ElementsAre("Check for updates…"));
  // Counted after the poll's own requests, so any increase could come just from the stale actions.
  size_t before = engine.Requests().size();
  for (const auto& r : rows) {
    if (r.title == "Check for updates…" || r.title == "Update to 1.5.0…") r.action();
  }
  EXPECT_EQ(engine.Requests().size(), before);
  EXPECT_THAT(alerts, IsEmpty());
}

}  // namespace
}  // namespace tovanel::appcmd
