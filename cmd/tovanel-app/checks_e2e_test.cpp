// The app's built-in checks as CI runs them: tovanel-app under Xvfb with
// the engine it starts itself on the simulator, in a temporary
// TOVANEL_HOME, all in a network namespace of the test's own; the tests
// read the folders the checks leave. The folders are kept in the build
// folder's screenshots.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"

namespace tovanel::appcmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Checks : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::system("command -v Xvfb >/dev/null && unshare -rn true") != 0) {
      TOVANEL_NEEDS("no Xvfb or network namespace here");
    }
  }

  // Runs the app in the namespace until it ends by itself (bounded by
  // limit seconds), with the simulator and a configuration for it unless
  // the engine is to stay away. The app's exit status.
  int RunApp(const std::string& env, bool engine, int limit) {
    fs::create_directories(Path("home"));
    std::string sim;
    if (engine) {
      sim = std::string(TOVANEL_ENGINE_BINARY) +
            " sim -listen 127.0.0.2:2223 -discovery 127.0.0.2:2224 -name 'Stage WING' > " + Path("sim.out") +
            " 2>&1 &\nSP=$!\nfor i in $(seq 300); do grep -q 'virtual WING on' " + Path("sim.out") +
            " && break; sleep 0.1; done\n" + TOVANEL_ENGINE_BINARY + " init -config " + Path("home/config.yaml") +
            " -console 127.0.0.2 > " + Path("init.out") + " 2>&1 || exit 3\n";
    }
    Write("run.sh",
          "#!/bin/sh\nip link set lo up\n" + sim + "exec 9>" + Path("display") +
              "\nXvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &\nXP=$!\n"
              "for i in $(seq 100); do [ -s " + Path("display") + " ] && break; sleep 0.1; done\n"
              "export DISPLAY=:$(head -n1 " + Path("display") + ") GDK_BACKEND=x11 NO_AT_BRIDGE=1\n"
              // No session bus of anyone else's: the status item is the window.
              "unset DBUS_SESSION_BUS_ADDRESS\n"
              "export TOVANEL_HOME=" + Path("home") + " XDG_CONFIG_HOME=" + Path("cfg") + " HOME=" + Path("") +
              " XDG_RUNTIME_DIR=" + Path("") + " TOVANEL_ENGINE=" + TOVANEL_ENGINE_BINARY +
              " TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json WEBKIT_DISABLE_COMPOSITING_MODE=1"
              " LIBGL_ALWAYS_SOFTWARE=1 UBSAN_OPTIONS=print_stacktrace=1 " + env +
              "\nexport LSAN_OPTIONS=suppressions=" + TOVANEL_SOURCE_DIR + "/internal/appgtk/lsan.supp\n" +
              TOVANEL_APP_BINARY + " > " + Path("app.log") + " 2>&1\nRC=$?\n" +
              (engine ? "kill $SP; wait $SP 2>/dev/null\n" : "") + "kill $XP; wait $XP 2>/dev/null\nexit $RC\n",
          0755);
    int rc = std::system(("timeout " + std::to_string(limit) + " unshare -rn " + Path("run.sh")).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  base::Json Report(const std::string& dir) {
    auto text = Read(dir + "/report.json");
    auto r = base::ParseJSON(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : base::Json::object();
  }

  // The report's keys as the file lists them, at the top level.
  static std::vector<std::string> Keys(const base::Json& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
  }

  // Keeps the folder with the build's screenshots.
  void Keep(const std::string& dir, const std::string& as) {
    std::error_code ec;
    fs::path to = fs::path(TOVANEL_SHOTS_DIR) / as;
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path(), ec);
    fs::copy(Path(dir), to, fs::copy_options::recursive, ec);
  }
};

TEST_F(Checks, MenuCheckHoldsTheSubmenuAndQuits) {
  int rc = RunApp("TOVANEL_MENU_CHECK=" + Path("menu") + " TOVANEL_MENU_CHECK_SECONDS=5", true, 300);
  Keep("menu", "menu-check");
  ASSERT_EQ(rc, 0) << Read("app.log");
  auto r = Report("menu");
  auto log = r.value("log", base::Json::array()).dump(2);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"changes_announced", "changes_while_menu_open", "log",
                                               "menu_items_changed_while_open", "pictures",
                                               "submenu_closed_by_itself", "submenu_opened",
                                               "submenu_seconds_open"}));
  EXPECT_EQ(r["submenu_opened"], true) << log;
  EXPECT_EQ(r["submenu_closed_by_itself"], false) << log;
  EXPECT_GE(r["submenu_seconds_open"].get<double>(), 5.0) << log;
  EXPECT_EQ(r["pictures"], (base::Json::array({"submenu-00s.png", "submenu-05s.png"})));
  for (const char* pic : {"menu/submenu-00s.png", "menu/submenu-05s.png"}) {
    EXPECT_GT(fs::file_size(Path(pic)), 100u) << pic;
  }
  // The walk is in the log as it happened, each line with its time.
  std::vector<std::string> lines = r["log"].get<std::vector<std::string>>();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("^ *[0-9]+\\.[0-9][0-9] engine answers; opening the menu$"));
  auto has = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(" the menu opened")) << log;
  EXPECT_TRUE(has(" down arrow (highlighted: nothing)")) << log;
  EXPECT_TRUE(has(" Open Tovanel highlighted; opening its submenu")) << log;
  EXPECT_TRUE(has(" submenu \"Open Tovanel\" opened")) << log;
  EXPECT_TRUE(has(" 5 s after the submenu opened: open; highlighted: Open Tovanel")) << log;
  // The engine came up while the check ran: its supervisor announced.
  EXPECT_GT(r["changes_announced"].value("engine", 0), 0) << r.dump(2);
}

TEST_F(Checks, MenuCheckWithoutAnEngineStillReports) {
  // No configuration, no engine: the wait runs out and the menu offers
  // set-up instead of the submenu; the first row whose title begins with
  // "Open Tovanel" is the own-window switch, which opens nothing, and the
  // report says how far the walk came.
  int rc = RunApp("TOVANEL_MENU_CHECK=" + Path("menu") + " TOVANEL_MENU_CHECK_SECONDS=0", false, 300);
  Keep("menu", "menu-check-no-engine");
  ASSERT_EQ(rc, 0) << Read("app.log");
  auto r = Report("menu");
  EXPECT_EQ(r["submenu_opened"], false);
  EXPECT_EQ(r["submenu_seconds_open"], 0);
  auto lines = r["log"].get<std::vector<std::string>>();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), HasSubstr(" engine answers; opening the menu")) << r.dump(2);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.ends_with(" down arrow (highlighted: Set up Tovanel\u2026)");
  })) << r.dump(2);
  EXPECT_THAT(lines.back(), HasSubstr(" the submenu didn't open")) << r.dump(2);
  EXPECT_EQ(r["pictures"], base::Json::array());
}

TEST_F(Checks, WindowCheckRunsItsStagesAndQuits) {
  int rc = RunApp("TOVANEL_WINDOW_SHOTS=" + Path("shots/deeper"), true, 400);
  Keep("shots/deeper", "window-check");
  ASSERT_EQ(rc, 0) << Read("app.log");
  auto r = Report("shots/deeper");
  std::string all = r.dump(2);
  auto keys = Keys(r);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << all;
  for (const char* k : {"dock", "menus", "url", "title", "page", "clipboardClick", "frontIsTheWindow", "print",
                        "download", "filePickerButton", "windowOpen", "popups", "confirm", "blocked0", "blocked1",
                        "blocked2", "dockAfterClose", "remembered", "frame", "rack"}) {
    EXPECT_TRUE(r.contains(k)) << k << " in " << all;
  }
  EXPECT_EQ(r["rack"], "the Macros page");
  EXPECT_THAT(r["url"].get<std::string>(), StartsWith("http://127.0.0.1:8089/"));
  ASSERT_TRUE(r["page"].is_object()) << all;
  EXPECT_THAT(r["page"]["events"].get<std::string>(), StartsWith("status event (")) << all;
  EXPECT_THAT(r["print"].get<std::string>(), ::testing::MatchesRegex("^[1-9][0-9]* page\\(s\\), .*")) << all;
  ASSERT_TRUE(r.contains("popupPrint")) << all;
  EXPECT_THAT(r["popupPrint"].get<std::string>(), ::testing::MatchesRegex("^[1-9][0-9]* page\\(s\\), .*")) << all;
  EXPECT_EQ(r["download"], "{\"check\":true}");
  EXPECT_EQ(r["confirm"], "true");
  std::string engine = "http://127.0.0.1:8089/";
  // Each leaves the window on the engine's page (the last under the name
  // localhost).
  EXPECT_THAT(r["blocked0"].get<std::string>(), StartsWith("http://127.0.0.1:1/ \u2192 window on " + engine)) << all;
  EXPECT_THAT(r["blocked1"].get<std::string>(), StartsWith("file:///etc/hosts \u2192 window on " + engine)) << all;
  EXPECT_THAT(r["blocked2"].get<std::string>(),
              ::testing::MatchesRegex("^http://localhost:8089/ \u2192 window on http://(127\\.0\\.0\\.1|localhost):8089/.*"))
      << all;
  EXPECT_EQ(r["remembered"], "#roomedit");
  ASSERT_TRUE(r["menus"].is_array());
  EXPECT_THAT(r["menus"][0].get<std::string>(), StartsWith("Tovanel: Quit Tovanel \u2318q")) << all;
  // The files of the run, and the log's stages in order.
  for (const char* f : {"rack.png", "print-preview.png", "print-rack.pdf", "save-panel.png", "window-check.json",
                        "file-picked.png", "confirm.png", "report.json"}) {
    EXPECT_TRUE(fs::exists(Path(std::string("shots/deeper/") + f))) << f;
  }
  auto log = Read("shots/deeper/check.log");
  std::vector<std::string> stages;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    EXPECT_THAT(line, ::testing::MatchesRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000 .*"));
    stages.push_back(line.size() > 26 ? line.substr(26) : line);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"start", "engine answers", "rack", "page probe", "print panel",
                                              "print to file", "download", "file picker", "popup", "closing"}));
}

}  // namespace
}  // namespace tovanel::appcmd
