// The app on a desktop of its own: Xvfb and the app in a network namespace
// of their own (so no engine of anyone else answers on the admin port),
// the windows read from the X server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/appgtk/watcher_test.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"

namespace tovanel::appcmd {
namespace {

using ::testing::HasSubstr;

class Desktop : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null && unshare -rn true") != 0) {
      TOVANEL_NEEDS("no Xvfb, xwininfo or network namespace here");
    }
  }
  // Runs body in the namespace with the app's environment, the display's
  // window list in "windows"; the whole run ends within two minutes at most.
  // before runs first in the namespace, its loopback up, before the display.
  int Run(const std::string& env, const std::string& body, const std::string& before = "") {
    std::filesystem::create_directories(Path("home"));
    Write("run.sh",
          "#!/bin/sh\nip link set lo up\n" + before + "\nexec 9>" + Path("display") +
              "\nXvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &\nXP=$!\n"
              "for i in $(seq 100); do [ -s " + Path("display") + " ] && break; sleep 0.1; done\n"
              "export DISPLAY=:$(head -n1 " + Path("display") + ") GDK_BACKEND=x11 NO_AT_BRIDGE=1\n"
              // No session bus of anyone else's: the status item is the window.
              "unset DBUS_SESSION_BUS_ADDRESS\n"
              "export TOVANEL_HOME=" + Path("home") + " XDG_CONFIG_HOME=" + Path("cfg") + " HOME=" + Path("") +
              " XDG_RUNTIME_DIR=" + Path("") +
              " " + env +
              // GTK's and fontconfig's caches live as long as the process.
              "\nexport LSAN_OPTIONS=suppressions=" + TOVANEL_SOURCE_DIR + "/internal/appgtk/lsan.supp\n" +
              TOVANEL_APP_BINARY + " > " + Path("app.log") + " 2>&1 &\nAP=$!\n" + body +
              "\nkill $XP; wait $XP 2>/dev/null\nexit $RC\n",
          0755);
    return std::system(("timeout 120 unshare -rn " + Path("run.sh")).c_str());
  }
};

TEST_F(Desktop, AFirstLaunchOpensTheWelcome) {
  // Waits for the welcome (bounded), notes the windows, ends the app.
  int rc = Run("",
               "for i in $(seq 300); do xwininfo -root -tree > " + Path("windows") +
                   "; grep -q 'Welcome to Tovanel' " + Path("windows") +
                   " && break; sleep 0.2; done\nkill -TERM $AP; wait $AP; RC=$?");
  EXPECT_EQ(rc, 0) << Read("app.log");
  auto windows = Read("windows");
  EXPECT_THAT(windows, HasSubstr("\"Welcome to Tovanel\""));
  EXPECT_THAT(windows, HasSubstr("520x")) << "the welcome is 520 wide";
  EXPECT_THAT(windows, HasSubstr("\"Tovanel\"")) << "the status window";
}

TEST_F(Desktop, TheSnapshotRunWritesItsPicturesAndQuits) {
  int rc = Run("TOVANEL_SNAPSHOT=" + Path("shots"), "wait $AP; RC=$?");
  EXPECT_EQ(rc, 0) << Read("app.log");
  EXPECT_TRUE(std::filesystem::exists(Path("shots/selfcheck-window.png")));
  EXPECT_TRUE(std::filesystem::exists(Path("shots/menu.png")));
}

// A stop signal while the self-check asks: an older engine holds the port
// (a stand-in that answers the engine's health with another version), so
// once the splash is gone the app asks whether to stop it; SIGTERM then
// closes the question and the app ends by itself, where the question
// stayed on screen and the app with it, its engine gone.
TEST_F(Desktop, AStopSignalClosesTheQuestionAndTheAppEnds) {
  if (std::system("command -v python3 >/dev/null && command -v xprop >/dev/null") != 0) {
    TOVANEL_NEEDS("no python3 or xprop here");
  }
  std::filesystem::create_directories(Path("old/api"));
  Write("old/api/health", R"({"console":{"reachable":false},"version":"0.0.1"})");
  std::filesystem::create_directories(Path("home"));
  Write("home/config.yaml", "admin:\n  listen: 127.0.0.1:8089\n");
  const std::string old =
      "python3 -m http.server --bind 127.0.0.1 --directory " + Path("old") + " 8089 >" + Path("old.log") +
      " 2>&1 &\nOP=$!\nfor i in $(seq 100); do python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", "
      "8089), 1)' 2>/dev/null && break; sleep 0.1; done";
  // The question is the app's one dialog on screen; bounded waits, then
  // the app is told to end and given 20 s.
  int rc = Run("",
               "for i in $(seq 300); do\n"
               "  for id in $(xwininfo -root -tree | awk '/\"Tovanel\": \\(/ {print $1}'); do\n"
               "    xprop -id $id _NET_WM_WINDOW_TYPE | grep -q DIALOG && xwininfo -id $id | grep -q IsViewable &&\n"
               "      { touch " + Path("asked") + "; break 2; }\n"
               "  done\n"
               "  sleep 0.2\n"
               "done\n"
               "kill -TERM $AP\n"
               "for i in $(seq 100); do kill -0 $AP 2>/dev/null || break; sleep 0.2; done\n"
               "if kill -0 $AP 2>/dev/null; then touch " + Path("stayed") + "; kill -KILL $AP; fi\n"
               "wait $AP; RC=$?\nkill $OP; wait $OP 2>/dev/null",
               old);
  ASSERT_TRUE(std::filesystem::exists(Path("asked"))) << "the app never asked about the older copy\n"
                                                        << Read("app.log");
  EXPECT_FALSE(std::filesystem::exists(Path("stayed"))) << "the app stayed on screen after the stop signal";
  EXPECT_EQ(rc, 0) << Read("app.log");
}

// A session bus on a socket file: an abstract socket would stay outside
// the app's network namespace.
class PathBus {
 public:
  explicit PathBus(const std::string& socket) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::string listen = "--address=unix:path=" + socket;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (fds[1] == 9) {
        ::fcntl(9, F_SETFD, 0);
      } else {
        ::dup2(fds[1], 9);
      }
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
               "--print-address=9", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  ~PathBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

TEST_F(Desktop, WithAStatusHostTheAppStartsAsAnIndicator) {
  if (std::system("command -v dbus-daemon >/dev/null") != 0) TOVANEL_NEEDS("no dbus-daemon here");
  PathBus bus(Path("bus"));
  ASSERT_FALSE(bus.Address().empty());
  appgtk::testing::Watcher watcher(bus.Address(), /*host=*/true);
  ASSERT_TRUE(watcher.Owned());
  // The app runs while the test waits for its item on the bus, then is
  // told to end once the windows are noted.
  auto run = std::async(std::launch::async, [&] {
    return Run("DBUS_SESSION_BUS_ADDRESS=" + bus.Address(),
               "for i in $(seq 300); do [ -e " + Path("registered") + " ] && break; sleep 0.2; done\n"
               "for i in $(seq 100); do xwininfo -root -tree > " + Path("windows") +
                   "; grep -q 'Welcome to Tovanel' " + Path("windows") + " && break; sleep 0.2; done\n"
                   "kill -TERM $AP; wait $AP; RC=$?");
  });
  for (int i = 0; i < 600 && !watcher.Item(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ofstream(Path("registered")) << "";
  int rc = run.get();
  EXPECT_EQ(rc, 0) << Read("app.log");
  ASSERT_TRUE(watcher.Item()) << "the app's indicator never registered with the host\n" << Read("app.log");
  // The first launch goes on to its welcome, the indicator in the panel.
  EXPECT_THAT(Read("windows"), HasSubstr("\"Welcome to Tovanel\"")) << Read("app.log");
}

}  // namespace
}  // namespace tovanel::appcmd
