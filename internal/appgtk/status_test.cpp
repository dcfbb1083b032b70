// The status window, its menu, the self-check window and the welcome window
// on a display of the test's own.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appgtk/status.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appgtk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class StatusOnTheDesktop : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!testing::SharedDisplay()) GTEST_SKIP() << "no Xvfb on this machine";
  }
  void Settle() {
    while (Iterate()) {
    }
  }
  std::pair<int, int> Size(const std::string& png) {
    GError* err = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), &err);
    if (p == nullptr) {
      g_clear_error(&err);
      return {0, 0};
    }
    std::pair<int, int> s{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
    g_object_unref(p);
    return s;
  }
};

TEST_F(StatusOnTheDesktop, TheStatusWindowAndItsMenu) {
  int built = 0;
  bool quit = false;
  StatusWindow item([&] {
    ++built;
    return std::vector<appshell::MenuRow>{appshell::MenuRow::Text("FOH: connected"), appshell::MenuRow::Separator(),
                                          appshell::MenuRow::Button("Quit Tovanel", [&] { quit = true; })};
  });
  item.Update(appshell::LEDColor::kGreen, true, false, "Alpha test build. FOH: connected");
  Settle();
  EXPECT_EQ(item.Label(), "Alpha test build. FOH: connected");
  EXPECT_EQ(item.PictureWidth(), 41);
  ASSERT_TRUE(item.Frame());
  item.Popup();
  Settle();
  EXPECT_EQ(built, 1) << "the menu is built when it opens";
  item.Popup();
  EXPECT_EQ(built, 2);
  // The menu's picture.
  appshell::MenuFacts f;
  f.buildLine = "Version dev";
  auto rows = appshell::BuildMenu(f, {});
  ASSERT_TRUE(SnapshotMenu(rows, Path("shots/menu.png")));
  auto [w, h] = Size(Path("shots/menu.png"));
  EXPECT_GT(w, 100);
  EXPECT_GT(h, 200);
}

TEST_F(StatusOnTheDesktop, TheSelfCheckWindow) {
  std::vector<std::string> did;
  SelfCheckActions a;
  a.perform = [&](appcore::FixAction fx) { did.push_back(std::string(appcore::FixActionText(fx))); };
  a.setHouse = [&](bool on) { did.push_back(on ? "house on" : "house off"); };
  SelfCheckWindow win(a);
  EXPECT_EQ(win.Width(), 560);
  EXPECT_THAT(win.Texts(), Not(Contains(::testing::StartsWith("Checked at"))));
  SelfCheckContent c;
  c.checks = {{"sound", "Sound output", appcore::CheckState::kWarning, "WING", "Music plays into the WING.", "h",
               "A tip.", {{"Use the speakers", appcore::FixAction::kUseSpeakers},
                          {"Open sound settings", appcore::FixAction::kOpenSoundSettings}}},
              {"engine", "Engine", appcore::CheckState::kOK, "Running", "It runs.", "h", std::nullopt, {}}};
  c.undoName = "Speakers";
  c.checkedAt = "Checked at 14:05";
  win.Update(c);
  win.Show();
  Settle();
  EXPECT_TRUE(win.Showing());
  EXPECT_THAT(win.Texts(),
              ElementsAre("Self check", "Checked at 14:05", "Check again",
                          "Tovanel checks this Mac: where its sound goes, its engine, the WING's USB audio and the "
                          "microphone permission. Nothing changes until you press a button.",
                          "Sound output", "Music plays into the WING.", "A tip.", "Use the speakers",
                          "Open sound settings", "Engine", "It runs.", "Sound was moved to Speakers.", "Undo",
                          "Settings", "Warn me when the WING is this Mac's sound output",
                          "I play house music from this Mac (its sound output may be the WING)",
                          "The web pages show these too, on every computer, so the person mixing knows to look here."));
  ASSERT_TRUE(win.Snapshot(Path("shots/selfcheck-window.png")));
  EXPECT_EQ(Size(Path("shots/selfcheck-window.png")).first, 560);
}

TEST_F(StatusOnTheDesktop, TheWelcomeWindowWalksThroughItsSteps) {
  appshell::Welcome w;
  w.find = [](double, auto done) {
    done(std::vector<appengine::FoundConsole>{{"FOH", "10.0.0.2", "WING", "wing-rack", "3.0"}});
  };
  std::string sent;
  w.setUp = [&](const std::string& a, const std::string& n, auto done) {
    sent = a + " " + n;
    done(base::Error{});
  };
  w.status = [](auto done) { done(true); };
  bool opened = false;
  w.openMain = [&] { opened = true; };
  w.oldService = appshell::OldService{"/etc/systemd/system/tovanel.service", std::nullopt};
  WelcomeWindow win(w);
  win.Show();
  Settle();
  auto hello = win.Texts();
  EXPECT_THAT(hello, Contains("sudo systemctl disable --now tovanel.service\nsudo rm /etc/systemd/system/tovanel.service"));
  EXPECT_THAT(hello, Contains("Copy the commands"));
  EXPECT_THAT(hello, Not(Contains("Use its settings"))) << "no known configuration";
  ASSERT_TRUE(win.Press("Find my WING"));
  EXPECT_THAT(win.Texts(), Contains("FOH (WING Rack) at 10.0.0.2"));
  EXPECT_THAT(win.Texts(), Contains("Found your WING:"));
  ASSERT_TRUE(win.Press("Use this console"));
  EXPECT_EQ(sent, "10.0.0.2 FOH");
  EXPECT_THAT(win.Texts(), Contains(std::string("\u2714 ") + appshell::WelcomeTexts::kDone));
  ASSERT_TRUE(win.Press("Open Tovanel"));
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace tovanel::appgtk
