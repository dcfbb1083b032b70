// The app as `cmake --install` lays it out under a prefix: the two programs,
// the launcher the desktop's menus list and the icon they show, and the
// installed app starting the installed engine, as a person who installed
// it from source gets them.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"

namespace tovanel::appcmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kAppID = "app.tovanel.Tovanel";
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// A program on PATH, or none.
std::optional<std::string> OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string p = dir + "/" + name;
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// The width and height a PNG file's header gives, or none for another file.
std::optional<std::pair<uint32_t, uint32_t>> PNGSize(const std::string& path) {
  std::string bytes = testproc::ReadText(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair(be(16), be(20));
}

// The value of key in the launcher's [Desktop Entry] group.
std::string EntryValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

class InstallTest : public ::testing::Test {
 protected:
  // Installs the build under prefix into the folder's DESTDIR: all of it,
  // or one component.
  testproc::Result Install(const std::string& prefix, const std::string& component = "") {
    std::vector<std::string> argv = {TOVANEL_CMAKE, "--install", TOVANEL_BUILD_DIR, "--prefix", prefix};
    if (!component.empty()) argv.insert(argv.end(), {"--component", component});
    return testproc::Run(argv, {.Env = {"DESTDIR=" + dir_.Path("root")}});
  }
  // A path under prefix as installed.
  std::string Installed(const std::string& prefix, const std::string& rel) {
    return dir_.Path("root") + prefix + "/" + rel;
  }

  testkit::TempDir dir_{"install"};
};

// Everything in its place, the launcher valid for the desktop and naming
// the program where it was put, whatever the prefix looks like.
TEST_F(InstallTest, TheProgramsLauncherAndIcons) {
  auto validate = OnPath("desktop-file-validate");
  if (!validate) TOVANEL_NEEDS("no desktop-file-validate (Debian's desktop-file-utils) on this machine");
  struct Case {
    std::string prefix;
    std::string component;  // all of it when empty
    std::string exec;       // the launcher's Exec line
  };
  const Case cases[] = {
      {"/opt/tovanel", "", "/opt/tovanel/bin/tovanel-app"},
      // A space needs the desktop's quotes, or the path is two words.
      {"/opt/Tovanel Live", "desktop", "\"/opt/Tovanel Live/bin/tovanel-app\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto installed = Install(c.prefix, c.component);
    ASSERT_EQ(installed.Code, 0) << installed.Out << installed.Err;
    for (const char* program : {"bin/tovanel-app", "bin/tovanel-engine"}) {
      EXPECT_EQ(::access(Installed(c.prefix, program).c_str(), X_OK) == 0, c.component.empty()) << program;
    }
    std::string launcher = Installed(c.prefix, std::string("share/applications/") + kAppID + ".desktop");
    auto valid = testproc::Run({*validate, launcher});
    EXPECT_EQ(valid.Code, 0) << valid.Out << valid.Err;
    EXPECT_EQ(valid.Out + valid.Err, "") << "no hints or warnings either";
    std::string entry = testproc::ReadText(launcher);
    EXPECT_EQ(entry.substr(0, entry.find('\n')), "[Desktop Entry]");
    EXPECT_EQ(EntryValue(entry, "Name"), "Tovanel");
    EXPECT_EQ(EntryValue(entry, "Exec"), c.exec);
    EXPECT_EQ(EntryValue(entry, "Icon"), kAppID);
    EXPECT_EQ(EntryValue(entry, "Type"), "Application");

    std::string svg = testproc::ReadText(Installed(c.prefix, std::string("share/icons/hicolor/scalable/apps/") + kAppID + ".svg"));
    EXPECT_THAT(svg, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    for (int size : kIconSizes) {
      std::string png = Installed(c.prefix, "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                                "/apps/" + kAppID + ".png");
      EXPECT_EQ(PNGSize(png), std::optional(std::pair<uint32_t, uint32_t>(size, size))) << png;
    }
  }
  // A prefix the launcher can't name is refused before a wrong one is written.
  auto refused = Install("/opt/$HOME", "desktop");
  EXPECT_NE(refused.Code, 0);
  EXPECT_THAT(refused.Err, HasSubstr("the launcher can't name /opt/$HOME/bin/tovanel-app"));
  EXPECT_FALSE(fs::exists(Installed("/opt/$HOME", std::string("share/applications/") + kAppID + ".desktop")));
}

// The installed app, started from another folder without a display, runs
// the engine installed beside it: an engine whose configuration is broken
// says why in the app's log until the app stops trying.
TEST_F(InstallTest, TheInstalledAppRunsTheInstalledEngine) {
  const std::string prefix = "/usr/local";
  auto installed = Install(prefix);
  ASSERT_EQ(installed.Code, 0) << installed.Out << installed.Err;
  fs::create_directories(dir_.Path("home"));
  {
    std::ofstream(dir_.Path("home/config.yaml")) << "admin: [\n";
  }
  fs::create_directories(dir_.Path("elsewhere"));
  auto app = testproc::Process::Start(
      {Installed(prefix, "bin/tovanel-app")},
      {.Env = {"TOVANEL_HOME=" + dir_.Path("home"), "TOVANEL_ENGINE=", "DISPLAY=", "WAYLAND_DISPLAY="},
       .Dir = dir_.Path("elsewhere"),
       .StderrFile = dir_.Path("app.err")});
  // The state's words come after the log line that gives up, so the wait
  // is for them.
  auto said = testproc::WaitForText(dir_.Path("app.err"), "Show the log for more.");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(said) << testproc::ReadText(dir_.Path("app.err"));
  EXPECT_THAT(*said, HasSubstr("not trying again"));
  EXPECT_THAT(*said, HasSubstr("engine=" + Installed(prefix, "bin/tovanel-engine")));
  const std::string why =
      "tovanel-engine: " + dir_.Path("home/config.yaml") + " line 1: this [ is never closed: end the list with ]";
  EXPECT_THAT(*said, HasSubstr("The engine can't start: " + why + ". Show the log for more."));
  EXPECT_THAT(testproc::ReadText(dir_.Path("home/logs/tovanel.log")), HasSubstr(why))
      << "the engine's own words, in the log Show the log opens";
}

}  // namespace
}  // namespace tovanel::appcmd
