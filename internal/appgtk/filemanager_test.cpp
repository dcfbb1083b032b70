// "Show the log" through the desktop's file manager, played by a service of
// the test's own on the test's session bus: the call returns before the
// file manager answers, the answer arrives on GTK's thread, and no file
// manager is a false, not a wait on the caller.

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <functional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/bus_test.h"
#include "internal/testkit/needs.h"

namespace tovanel::appgtk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A file manager that holds each ShowItems until Answer.
class HeldFileManager : public testing::BusService {
 public:
  explicit HeldFileManager(std::string address) {
    Start(std::move(address), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kInterface,
          "file manager");
  }
  ~HeldFileManager() override { Stop(); }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  bool Holding() {
    std::lock_guard lock(mu_);
    return held_ != nullptr;
  }
  void Answer() {
    Invoke([this](GDBusConnection*) {
      std::lock_guard lock(mu_);
      if (held_ != nullptr) g_dbus_method_invocation_return_value(held_, nullptr);
      held_ = nullptr;
    });
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>";

  void Call(GDBusConnection*, const gchar*, const gchar*, GVariant* params, GDBusMethodInvocation* inv) override {
    std::lock_guard lock(mu_);
    GVariant* uris = g_variant_get_child_value(params, 0);
    gsize n = 0;
    const gchar** list = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) shown_.emplace_back(list[i]);
    g_free(list);
    g_variant_unref(uris);
    held_ = inv;
  }

  std::mutex mu_;
  std::vector<std::string> shown_;
  GDBusMethodInvocation* held_ = nullptr;
};

// Runs the default main context (GTK's) until done, ten seconds at most.
bool TurnUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + 10s;
  // Wakes the loop now and then to look again.
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

TEST(ShowInFileManager, AsksWithoutWaiting) {
  const std::string& address = testing::SessionBus::Shared().Address();
  if (address.empty()) TOVANEL_NEEDS("no dbus-daemon here");
  HeldFileManager fm(address);
  ASSERT_TRUE(fm.Owned());
  std::optional<bool> shown;
  std::thread::id on;
  ShowInFileManager("/var/log/tovanel folder/tovanel.log", [&](bool s) {
    shown = s;
    on = std::this_thread::get_id();
  });
  EXPECT_FALSE(shown) << "answered before it returned";
  ASSERT_TRUE(TurnUntil([&] { return fm.Holding(); }));
  EXPECT_THAT(fm.Shown(), ElementsAre("file:///var/log/tovanel%20folder/tovanel.log"));
  // The caller's loop goes on while the file manager thinks.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(shown);
  fm.Answer();
  ASSERT_TRUE(TurnUntil([&] { return shown.has_value(); }));
  EXPECT_TRUE(*shown);
  EXPECT_EQ(on, std::this_thread::get_id());
}

TEST(ShowInFileManager, NoFileManagerIsFalse) {
  const std::string& address = testing::SessionBus::Shared().Address();
  if (address.empty()) TOVANEL_NEEDS("no dbus-daemon here");
  for (const char* path : {"/tmp/tovanel.log", "relative/tovanel.log"}) {
    std::optional<bool> shown;
    ShowInFileManager(path, [&](bool s) { shown = s; });
    EXPECT_FALSE(shown) << path;
    ASSERT_TRUE(TurnUntil([&] { return shown.has_value(); })) << path;
    EXPECT_FALSE(*shown) << path;
  }
}

}  // namespace
}  // namespace tovanel::appgtk
