/*
 * Drives StatusPlace with its two hooks replaced by recorders. The first test walks through lists
 * of steps, comparing the window's visibility after each step and the requests for a web window at
 * the end. The second takes one app menu through the place's states, from no word of a host to a
 * closed window, and reads the rows that come out.
 */
#include "internal/appshell/statusplace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::appshell {
namespace {

using ::testing::ElementsAre;

// A place whose window and web window are lines of what happened.
struct Place {
  Place() {
    place.showWindow = [this](bool on) { shown = on; };
    place.openWebWindow = [this] {
      // Recorded for either answer, since Closed asks in both; the false one keeps the status
      // window up.
      did.push_back(ownWindow ? "web window" : "browser");
      return ownWindow;
    };
  }
  StatusPlace place;
  // False before any call of the hook: a close before the first Host returns early and calls
  // nothing, so the step reads this value.
  bool shown = false;
  bool ownWindow = true;
  std::vector<std::string> did;
};

// What a person does, in order, and whether the status window shows after
// each step.
TEST(StatusPlace, TheWindowClosesToTheWebMenuAndComesBack) {
  enum Step { kNoHost, kHost, kClose, kShow };
  struct Case {
    const char* name;
    bool ownWindow;
    std::vector<Step> steps;
    // One entry per step: {kNoHost, kClose, kShow} pairs with {true, false, true}.
    std::vector<bool> shown;
    std::vector<std::string> did;
  };
  // Where the host comes and goes, Host(true) differs from the earlier false and clears closed_,
  // so the next Host(false) shows the window. A repeated Host(false) is no change, and closed_
  // stands.
  const Case cases[] = {
      {"closed, then shown from the web menu or a relaunch", true, {kNoHost, kClose, kShow}, {true, false, true},
       {"web window"}},
      {"closed twice: the second close is the first again", true, {kNoHost, kClose, kShow, kClose},
       {true, false, true, false}, {"web window", "web window"}},
      {"pages in the browser: the window stays", false, {kNoHost, kClose}, {true, true}, {"browser"}},
      {"a host shows the indicator: no window, and nothing to close", true, {kHost, kClose, kShow},
       {false, false, false}, {}},
      {"the host goes: the window is back though it was closed before", true, {kNoHost, kClose, kHost, kNoHost},
       {true, false, false, true}, {"web window"}},
      {"the bus says again what it said: a closed window stays closed", true, {kNoHost, kClose, kNoHost},
       {true, false, false}, {"web window"}},
      {"closed before the bus said anything: nothing happens", true, {kClose, kNoHost}, {false, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    p.ownWindow = c.ownWindow;
    std::vector<bool> shown;
    for (Step s : c.steps) {
      switch (s) {
        case kNoHost:
          p.place.Host(false);
          break;
        case kHost:
          p.place.Host(true);
          break;
        case kClose:
          p.place.Closed();
          break;
        case kShow:
          p.place.ShowWindow();
          break;
      }
      shown.push_back(p.shown);
      // The place's own answer must agree with what it last told the hook, also after a step that
      // called no hook.
      EXPECT_EQ(p.place.WindowShown(), p.shown);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(p.did, c.did);
  }
}

std::vector<std::string> Titles(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.kind == MenuRow::Kind::kSeparator ? "-" : r.title);
  return out;
}

// The web window's Tovanel menu is the app's menu whatever shows the item,
// with the way back to the window first while it is closed; the app's Quit
// gives way to the window's own.
TEST(StatusPlace, TheWebWindowsMenu) {
  // The Quit stands between two separators; with it gone they would meet, so the wanted lists keep
  // one.
  const std::vector<MenuRow> app = {
      MenuRow::Text("FOH: connected"), MenuRow::Separator(),
      MenuRow::Submenu("More", {MenuRow::Button("Restart the engine", {})}), MenuRow::Separator(),
      MenuRow::Button("Quit Tovanel", {}), MenuRow::Separator(),
      MenuRow::Text("Engine 1.4.0")};
  Place p;
  int shows = 0;
  auto show = [&] { ++shows; };
  EXPECT_THAT(Titles(p.place.WebMenu(app, show)),
              ElementsAre("FOH: connected", "-", "More", "-", "Engine 1.4.0"))
      << "before the bus said anything";
  p.place.Host(true);
  EXPECT_THAT(Titles(p.place.WebMenu(app, show)), ElementsAre("FOH: connected", "-", "More", "-", "Engine 1.4.0"));
  p.place.Host(false);
  EXPECT_THAT(Titles(p.place.WebMenu(app, show)), ElementsAre("FOH: connected", "-", "More", "-", "Engine 1.4.0"));
  p.place.Closed();
  auto rows = p.place.WebMenu(app, show);
  EXPECT_THAT(Titles(rows), ElementsAre("Show the status window", "-", "FOH: connected", "-", "More", "-",
                                        "Engine 1.4.0"));
  // The added button and separator take rows 0 and 1, so the app's first row is at 2 and the
  // submenu, its own row kept, at 4.
  EXPECT_EQ(rows[2].kind, MenuRow::Kind::kText);
  ASSERT_EQ(rows[4].rows.size(), 1u);
  // Building the menu only stores show; the count moves when the row is used.
  rows[0].action();
  EXPECT_EQ(shows, 1);
  // A menu that ends on its Quit ends on no separator.
  EXPECT_THAT(Titles(p.place.WebMenu({MenuRow::Text("a"), MenuRow::Separator(), MenuRow::Button("Quit Tovanel", {})},
                                     show)),
              ElementsAre("Show the status window", "-", "a"));
}

}  // namespace
}  // namespace tovanel::appshell
