// One update from order to restart: a stand-in engine on loopback orders a
// build signed with the test's own key; the updater stages it, the watchdog
// swaps the bundles and starts the new app, whose engine answers with the
// new version.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/appupdate/desktop.h"
#include "internal/base/json.h"
#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"
#include "internal/updates/keys_test.h"

namespace tovanel::appupdate {
namespace {

namespace fs = std::filesystem;
using updates::testing::FakeServer;
using updates::testing::KeyPair;

// A bundle's Info.plist cut down to the two values that Stage compares with what it expects: the
// identifier and the short version.
std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>app.tovanel.Tovanel</string>\n"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n</dict></plist>\n";
}

// The script behind each bundle's executable: it writes its environment to env-old or env-new,
// then stays alive for as long as the mark file named running exists. Deleting that file ends it
// within about a tenth of a second.
std::string standIn(const std::string& marks, const std::string& label) {
  return "#!/bin/sh\nenv > '" + marks + "/env-" + label + "'\nwhile [ -e '" + marks + "/running' ]; do sleep 0.1; done\n";
}

// Builds a gzipped tar in memory from tuples of path, entry type, contents and mode. Entries are
// written in the order given, so a caller lists folders before what they hold.
std::string tarOf(const std::vector<std::tuple<std::string, mode_t, std::string, mode_t>>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* o, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(buf), n);
        return la_ssize_t(n);
      },
      nullptr);
  for (const auto& [name, type, data, mode] : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), type);
    archive_entry_set_perm(e.get(), mode);
    // The size goes into the header, and libarchive writes no more data than the header announced,
    // so it has to be set before archive_write_header.
    if (type == AE_IFREG) archive_entry_set_size(e.get(), la_int64_t(data.size()));
    archive_write_header(a.get(), e.get());
    if (type == AE_IFREG) archive_write_data(a.get(), data.data(), data.size());
  }
  // Closing pushes the last tar blocks and the gzip trailer through the callback, so out is
  // complete before it is returned.
  archive_write_close(a.get());
  return out;
}

TEST(UpdateEndToEnd, StagesSwapsAndRestartsIntoTheNewBuild) {
  testkit::TempDir tmp{"update-e2e"};
  KeyPair key{"tov-e2e"};
  FakeServer engine;
  const std::string home = tmp.Path("home");
  const std::string app = tmp.Path("Apps (test) [1]/Tovanel.app");
  tmp.Write("running", "");
  tmp.Write("Apps (test) [1]/Tovanel.app/Contents/Info.plist", plist("1.4.1"));
  tmp.Write("Apps (test) [1]/Tovanel.app/Contents/MacOS/Tovanel", standIn(tmp.Dir(), "old"), 0755);
  tmp.Write("home/config.yaml", "admin:\n  listen: " + engine.HostPort() + "\n");

  testkit::ScopedEnv homeEnv("TOVANEL_HOME", home.c_str());
  std::string keyLine = key.ID() + " " + key.Public().Public;
  testkit::ScopedEnv keyEnv("TOVANEL_UPDATE_KEY", keyLine.c_str());
  testkit::ScopedEnv wait("TOVANEL_UPDATE_WAIT", "20");
  // Child processes inherit the environment, so this key would reach the new app unless it is
  // taken out on the way; the end of the test checks that it is gone.
  testkit::ScopedEnv appKey("TOVANEL_APP_KEY", "outside-key");

  std::string bytes = tarOf({{"Tovanel.app", AE_IFDIR, "", 0755},
                             {"Tovanel.app/Contents", AE_IFDIR, "", 0755},
                             {"Tovanel.app/Contents/Info.plist", AE_IFREG, plist("1.4.2"), 0644},
                             {"Tovanel.app/Contents/MacOS", AE_IFDIR, "", 0755},
                             {"Tovanel.app/Contents/MacOS/Tovanel", AE_IFREG, standIn(tmp.Dir(), "new"), 0755}});
  std::string digest = *UpdateChecks::SHA256(tmp.Write("served", bytes));
  std::string signature = key.Sign(*UpdateVerifier::ArtifactMessage("1.4.2", digest));
  base::Json order = {{"version", "1.4.2"}, {"url", engine.URL("/Tovanel-1.4.2.tar.gz")}, {"sha256", digest},
                      {"size", bytes.size()}, {"signature", signature}, {"key_id", key.ID()}};
  engine.Serve("/api/mac/update", {200, "OK", {}, base::Json{{"install", order}, {"current", "1.4.1"}}.dump()});
  engine.Serve("/api/mac/update/result", {200, "OK", {}, "{}"});
  engine.Serve("/api/mac/beta", {200, "OK", {}, "{}"});
  engine.Serve("/Tovanel-1.4.2.tar.gz", {200, "OK", {}, bytes});
  // Health answers 1.4.2 before any swap has happened, so this test follows the path on which the
  // new version comes up and nothing is rolled back.
  engine.Serve("/api/health", {200, "OK", {}, R"({"status":"ok","version":"1.4.2"})"});

  appcore::MainLoop loop;
  appcore::Workers workers(2);
  appengine::Paths paths(home, app);
  // The loop needs a thread of its own because the test thread blocks in waitpid. Declared after
  // loop, the jthread is stopped and joined before loop is destroyed.
  std::jthread mainThread([&](std::stop_token st) { (void)loop.Serve(st); });
  std::shared_ptr<appengine::Engine> supervisor;
  loop.Call([&] { supervisor = appengine::Engine::Make(loop, workers, paths); });

  // The app that quits is played by a process that has already ended.
  pid_t gone = fork();
  // _exit skips the exit handlers and the unflushed stdio buffers that the child copied from the
  // test process.
  if (gone == 0) _exit(0);
  // Once reaped, the pid names this process no more; an unreaped child would still look present to
  // a check by pid.
  waitpid(gone, nullptr, 0);
  // Both defaults would name the test itself: the watchdog would wait for this process to end
  // while this process waits for the watchdog.
  auto host = DesktopHost(
      {.loop = &loop, .workers = &workers, .engine = supervisor, .paths = &paths, .app = app, .pid = gone});
  host.engineChild = [] { return true; };  // the stand-in engine counts as this app's child
  bool quit = false;
  // Only leaves a mark, since this process has to outlive the update to inspect it.
  host.quit = [&] { quit = true; };
  auto updater = Updater::Make(std::move(host));
  updater->Poll();
  ASSERT_TRUE(quit) << tmp.Read("home/logs/updates.log");
  EXPECT_EQ(updater->Working(), "Restarting into 1.4.2…");

  // The watchdog is this process's child: wait for its end.
  auto log = tmp.Read("home/logs/updates.log");
  auto at = log.find("the watchdog is pid ");
  ASSERT_NE(at, std::string::npos) << log;
  // The searched phrase is 20 characters long, so the number starts at at + 20; stoi stops at the
  // first character that is no digit.
  pid_t pid = std::stoi(log.substr(at + 20));
  int status = 0;
  // Waiting also sets the order: the result file and the folders below are read only after the
  // watchdog has ended.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << tmp.Read("home/logs/updates.log");

  auto result = base::DecodeJSON<UpdateResult>(tmp.Read("home/Updates/result.json"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "installed");
  EXPECT_EQ(result->from, "1.4.1");
  EXPECT_NE(tmp.Read("Apps (test) [1]/Tovanel.app/Contents/Info.plist").find("1.4.2"), std::string::npos);
  EXPECT_NE(tmp.Read("home/Updates/previous/Tovanel.app/Contents/Info.plist").find("1.4.1"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.Path("Apps (test) [1]/.Tovanel 1.4.2 update.app")));
  EXPECT_FALSE(fs::exists(tmp.Path("home/Updates/Tovanel-1.4.2.tar.gz")));
  EXPECT_FALSE(fs::exists(tmp.Path("home/Updates/mount-1.4.2")));
  // The new app was started, as a test copy is: directly, without the key.
  auto env = tmp.Read("env-new");
  EXPECT_NE(env.find("TOVU_APP=" + app + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("TOVANEL_APP_KEY"), std::string::npos) << env;

  std::vector<std::string> states;
  for (auto& r : engine.RequestsFor("/api/mac/update/result")) {
    EXPECT_EQ(r.Header("x-tovanel-app"), appengine::Engine::AppKey());
    states.push_back(base::Json::parse(r.Body)["message"].get<std::string>());
  }
  // The whole list is compared, so an extra, missing or reordered report fails.
  EXPECT_EQ(states, (std::vector<std::string>{"Downloading 1.4.2…", "Tovanel for Mac is restarting into 1.4.2…"}));

  fs::remove(tmp.Path("running"));
  // The engine was made on the loop's thread and is released there too, while mainThread still
  // serves the loop.
  loop.Call([&] { supervisor.reset(); });
}

}  // namespace
}  // namespace tovanel::appupdate
