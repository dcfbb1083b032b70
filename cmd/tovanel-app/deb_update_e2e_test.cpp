// The desktop app's update on a Debian install, as a person meets it:
// tovanel-app under Xvfb with a session bus and a status-notifier host of
// the test's own, its engine on the simulator, all in a network namespace
// of the test's own. The app runs in a mount namespace of its own where the
// package's helper is installed (its path unit, its request and status
// folders laid over the system's; this machine's stay as they are), so its
// engine hands installs to the helper. The menu offers the loopback feed's
// 0.5.0; choosing it reaches the engine's install route, which writes the
// helper's request; the helper, run here, installs the package into a
// throwaway root with the real dpkg (deb_fixture_test.h).

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appgtk/bus_test.h"
#include "internal/appgtk/watcher_test.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/waiters.h"
#include "internal/updates/deb_fixture_test.h"
#include "internal/testkit/netns.h"

namespace tovanel::appcmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates::testing::ReadText;
using updates::testing::WriteText;

bool ownNetwork = false;

// Asks pred every 200 ms until it holds or the bound passes (a bound
// against a hang, not a speed goal).
bool Within(std::chrono::seconds bound, const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

GVariant* Call(const std::string& name, const std::string& path, const char* iface, const char* method,
               GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_clear_error(&err);
  g_object_unref(bus);
  return out;
}

// A row of the menu the desktop draws: its label ("(off) " before a row
// that can't be chosen) and id.
struct Row {
  std::string label;
  int id;
};

void Walk(GVariant* node, std::vector<Row>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* kids = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
  const gchar* label = nullptr;
  gboolean enabled = TRUE;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "enabled", "b", &enabled);
  if (id != 0 && label != nullptr) out.push_back({std::string(enabled ? "" : "(off) ") + label, id});
  GVariantIter it;
  g_variant_iter_init(&it, kids);
  while (GVariant* kid = g_variant_iter_next_value(&it)) {
    GVariant* inner = g_variant_get_variant(kid);
    Walk(inner, out);
    g_variant_unref(inner);
    g_variant_unref(kid);
  }
  g_variant_unref(props);
  g_variant_unref(kids);
}

// The app's status item as the desktop reads it over the bus.
struct Item {
  std::string name, menu;

  std::vector<Row> Rows() const {
    static const gchar* const kAll[] = {nullptr};
    std::vector<Row> out;
    GVariant* r = Call(name, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, kAll));
    if (r == nullptr) return out;
    guint32 rev = 0;
    GVariant* layout = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
    Walk(layout, out);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const auto& r : Rows()) out.push_back(r.label);
    return out;
  }
  bool Shows(const std::string& label) const {
    auto l = Labels();
    return std::find(l.begin(), l.end(), label) != l.end();
  }
  // The desktop's click on the row so labelled.
  bool Click(const std::string& label) const {
    for (const auto& r : Rows()) {
      if (r.label != label) continue;
      GVariant* a = Call(name, menu, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", r.id, "clicked", g_variant_new_int32(0), 0u));
      if (a == nullptr) return false;
      g_variant_unref(a);
      return true;
    }
    return false;
  }
};

std::string MenuPath(const std::pair<std::string, std::string>& where) {
  GVariant* r = Call(where.first, where.second, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (r == nullptr) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return path;
}

class DebUpdateFromTheMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ownNetwork) TOVANEL_NEEDS("this machine gives the test no network namespace of its own (unshare)");
    for (const char* tool : {"Xvfb", "dbus-daemon", "unshare", "mount"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        TOVANEL_NEEDS(std::string("no ") + tool + " on this machine");
      }
    }
    if (auto tool = updates::testing::RootRunner::Missing(); !tool.empty()) {
      TOVANEL_NEEDS("no " + tool + " on this machine");
    }
    if (std::system("unshare -m true") != 0) TOVANEL_NEEDS("unshare -m: no mount namespace of the test's own here");
    if (appgtk::testing::SessionBus::Shared().Address().empty()) TOVANEL_NEEDS("dbus-daemon gave no session bus");
  }

  void TearDown() override {
    if (app_ > 0) {
      // The app is asked to quit from its menu; a group that stays is ended.
      int st = 0;
      if (!Within(30s, [&] { return ::waitpid(app_, &st, WNOHANG) == app_; })) {
        ::kill(-app_, SIGKILL);
        ::waitpid(app_, &st, 0);
      }
    }
  }

  // Starts the simulator, the app's display and the app in its mount
  // namespace, in a process group of their own, through run.sh, for 480 s
  // at most.
  void StartApp() {
    fs::create_directories(dir / "home");
    // Installs by hand only: in the engine's quiet hours it would take the
    // update by itself before the menu is chosen.
    WriteText(dir / "home/updates.json", R"({"prefs":{"auto":false,"check":true}})");
    for (const char* d : {"units", "lib", "helper"}) {
      fs::create_directories(dir / d);
      ::chmod((dir / d).c_str(), 0755);
    }
    WriteText(dir / "units/tovanel-update.path", "[Path]\nPathExists=/var/lib/tovanel/updates/request.json\n");
    const std::string engine = TOVANEL_ENGINE_BINARY;
    auto key = feed.Key().Public();
    // What the package lays out, over this machine's folders inside the
    // app's namespace only: /var/lib gets an overlay on a tmpfs so that its
    // two folders can be made there.
    const std::string mounts =
        "set -e\nmount --make-rprivate /\nmount -t tmpfs tmpfs " + dir / "ov" + "\nmkdir " + dir / "ov/up" + " " +
        dir / "ov/work" + "\nmount -t overlay overlay -o lowerdir=/var/lib,upperdir=" + dir / "ov/up" +
        ",workdir=" + dir / "ov/work" + " /var/lib\nmkdir -p /var/lib/tovanel /var/lib/tovanel-update\n" +
        "mount --bind " + dir / "lib" + " /var/lib/tovanel\nmount --bind " + dir / "helper" +
        " /var/lib/tovanel-update\nmount --bind " + dir / "units" + " /lib/systemd/system\nexec " +
        TOVANEL_APP_BINARY + "\n";
    fs::create_directories(dir / "ov");
    WriteText(dir / "mounts.sh", mounts);
    WriteText(dir / "run.sh",
              "#!/bin/sh\n" + engine + " sim -listen 127.0.0.2:2223 -discovery 127.0.0.2:2224 -name 'Stage WING' > " +
                  dir / "sim.out" + " 2>&1 &\nSP=$!\nfor i in $(seq 300); do grep -q 'virtual WING on' " +
                  dir / "sim.out" + " && break; sleep 0.1; done\n" + engine + " init -config " +
                  dir / "home/config.yaml" + " -console 127.0.0.2 > " + dir / "init.out" + " 2>&1 || exit 3\n" +
                  "exec 9>" + dir / "display" +
                  "\nXvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &\nXP=$!\n"
                  "for i in $(seq 100); do [ -s " + dir / "display" + " ] && break; sleep 0.1; done\n"
                  "export DISPLAY=:$(head -n1 " + dir / "display" + ") GDK_BACKEND=x11 NO_AT_BRIDGE=1\n"
                  "export TOVANEL_HOME=" + dir / "home" + " XDG_CONFIG_HOME=" + dir / "cfg" + " HOME=" + dir.Path() +
                  " XDG_RUNTIME_DIR=" + dir.Path() + " TOVANEL_ENGINE=" + engine + " TOVANEL_UPDATE_FEED=" + feed.URL() +
                  " TOVANEL_UPDATE_KEY='" + key.ID + " " + key.Public + "'" +
                  " WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 UBSAN_OPTIONS=print_stacktrace=1\n"
                  "export LSAN_OPTIONS=suppressions=" TOVANEL_SOURCE_DIR "/internal/appgtk/lsan.supp\n"
                  "unshare -m sh " + dir / "mounts.sh" + " > " + dir / "app.log" + " 2>&1\nRC=$?\n"
                  "kill $SP $XP; wait $SP $XP 2>/dev/null\nexit $RC\n");
    // timeout ends the whole group by itself, also when this test is
    // killed before its TearDown.
    app_ = ::fork();
    if (app_ == 0) {
      ::setpgid(0, 0);
      ::execlp("timeout", "timeout", "480", "sh", (dir / "run.sh").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(app_, app_);
  }

  std::string Logs() {
    return "\n--- app.log\n" + ReadText(dir / "app.log") + "\n--- engine log\n" + ReadText(dir / "home/logs/tovanel.log");
  }

  updates::testing::TempDir dir;
  updates::testing::FeedService feed;
  updates::testing::DebRoot deb{dir, feed};
  testkit::LogWaiter logs;
  pid_t app_ = -1;
};

TEST_F(DebUpdateFromTheMenu, UpdateToGoesThroughTheEnginesInstallRouteToTheHelperAndDpkg) {
  ASSERT_FALSE(deb.InstallFirst());
  ASSERT_EQ(deb.dpkg.Installed(), "0.4.8");
  appgtk::testing::Watcher watcher(appgtk::testing::SessionBus::Shared().Address(), true);
  ASSERT_TRUE(watcher.Owned());
  StartApp();

  ASSERT_TRUE(Within(120s, [&] { return watcher.Item().has_value(); })) << "the app's status item" << Logs();
  Item item{watcher.Item()->first, MenuPath(*watcher.Item())};
  ASSERT_FALSE(item.menu.empty());

  // The engine reads the feed 20 s after its start, the app asks it every
  // minute: the menu then offers the signed 0.5.0.
  const std::string update = "Update to 0.5.0\u2026";
  ASSERT_TRUE(Within(180s, [&] { return item.Shows(update); }))
      << ::testing::PrintToString(item.Labels()) << Logs();
  EXPECT_FALSE(fs::exists(dir / "lib/updates/request.json"));

  // Chosen: the engine's install route asks the helper for exactly the
  // feed's package...
  // The app makes its menu again whenever a row reads differently, with new
  // ids: a click sent on the ids of the layout read just before is refused
  // then, and a host reads the new layout and clicks there, as this does.
  ASSERT_TRUE(Within(30s, [&] { return item.Click(update); })) << ::testing::PrintToString(item.Labels());
  const std::string request = dir / "lib/updates/request.json";
  ASSERT_TRUE(Within(60s, [&] { return fs::exists(request); })) << Logs();
  auto asked = updates::ReadRequest(request);
  ASSERT_TRUE(asked) << asked.error().Message();
  EXPECT_EQ(asked->Version, "0.5.0");
  EXPECT_EQ(asked->SHA256, updates::testing::Sha256Hex(deb.pkg));
  EXPECT_FALSE(asked->AllowDowngrade);
  // ...and the menu says what the engine says while the helper works, with
  // nothing to choose again.
  const std::string working = "(off) Downloading and checking the update\u2026";
  EXPECT_TRUE(Within(30s, [&] { return item.Shows(working); })) << ::testing::PrintToString(item.Labels());
  EXPECT_FALSE(item.Shows(update));

  // The helper, as the path unit starts it, installs the package.
  updates::Apply helper = deb.Helper(request, dir / "helper/status.json", feed.Keys(), logs.Logger());
  ASSERT_FALSE(helper.Main({}));
  EXPECT_EQ(deb.dpkg.Installed(), "0.5.0") << "dpkg's own record";
  EXPECT_EQ(ReadText(deb.dpkg.root + "/usr/share/doc/tovanel/v"), "0.5.0") << "the new package's files";
  EXPECT_EQ(deb.dpkg.systemctl, (std::vector<std::string>{"systemctl start tovanel"}));
  EXPECT_EQ(ReadText(dir / "cache/current.deb"), deb.pkg) << "kept to go back to";

  // The engine reads the helper's word; at the app's next look the menu
  // neither offers 0.5.0 again nor says it is installing.
  EXPECT_TRUE(Within(90s, [&] { return !item.Shows(working); })) << ::testing::PrintToString(item.Labels());
  auto rows = item.Labels();
  EXPECT_THAT(rows, ::testing::Not(::testing::Contains(update)));
  EXPECT_THAT(rows, ::testing::Contains("Check for updates\u2026"));

  ASSERT_TRUE(Within(30s, [&] { return item.Click("Quit Tovanel"); }));
}

}  // namespace
}  // namespace tovanel::appcmd

int main(int argc, char** argv) {
  // Port 8089 and the simulator's addresses are the namespace's own, so
  // the test runs beside other engines on this machine.
  tovanel::appcmd::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
