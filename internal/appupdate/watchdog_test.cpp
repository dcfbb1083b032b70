/*
 * Checks the job's values directly and then runs the real script on small folder bundles. Each
 * Swap test builds an old and a staged bundle whose executables are shell loops, goes through
 * LaunchWatchdog by way of run(), and reads the outcome from the exit status, result.json and the
 * label file that travels inside each bundle. The loops end when the shared "running" file is
 * removed, which TearDown relies on. Both the script and ours() read /proc, so these tests need
 * Linux.
 */
#include "internal/appupdate/watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/appupdate/records.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::appupdate {
namespace {

namespace fs = std::filesystem;
using updates::testing::FakeServer;

// Comparing whole maps also catches an extra or a missing variable. The version loses its "v" and
// "-beta.1", while the negative timeout goes through as "-5", unclamped.
TEST(WatchdogJob, EnvironmentHoldsTheTwelveVariables) {
  UpdateWatchdog::Job job{.oldPID = 4242, .app = "/A/Tovanel.app", .staged = "/A/.Tovanel 1.4.2 update.app",
                          .backup = "/U/previous/Tovanel.app", .failed = "/U/didnt-start/Tovanel.app",
                          .version = "v1.4.2-beta.1", .from = "1.4.1", .healthURL = "http://127.0.0.1:8089/api/health",
                          .result = "/U/result.json", .log = "/L/updates.log", .timeout = -5, .direct = true};
  std::map<std::string, std::string> want{
      {"TOVU_OLD_PID", "4242"},      {"TOVU_APP", "/A/Tovanel.app"},
      {"TOVU_STAGED", "/A/.Tovanel 1.4.2 update.app"}, {"TOVU_BACKUP", "/U/previous/Tovanel.app"},
      {"TOVU_FAILED", "/U/didnt-start/Tovanel.app"},   {"TOVU_VERSION", "1.4.2"},
      {"TOVU_FROM", "1.4.1"},        {"TOVU_HEALTH", "http://127.0.0.1:8089/api/health"},
      {"TOVU_RESULT", "/U/result.json"}, {"TOVU_LOG", "/L/updates.log"},
      {"TOVU_TIMEOUT", "-5"},        {"TOVU_DIRECT", "1"},
  };
  EXPECT_EQ(job.Environment(), want);
  job.direct = false;
  // The variable stays in the map with an empty value; at() would throw if it were left out.
  EXPECT_EQ(job.Environment().at("TOVU_DIRECT"), "");
}

// The cases cover each way to the default: unset, empty, a stray character in front or behind, a
// sign alone, and digits too many for 64 bits. Zero and negative numbers are valid and come back
// as they are.
TEST(WatchdogJob, UpdateWait) {
  struct Case {
    std::optional<std::string_view> text;
    int64_t want;
  };
  for (auto [text, want] : std::vector<Case>{{std::nullopt, 120},
                                             {"", 120},
                                             {"abc", 120},
                                             {"30s", 120},
                                             {" 30", 120},
                                             {"+", 120},
                                             {"99999999999999999999", 120},
                                             {"30", 30},
                                             {"+30", 30},
                                             {"0", 0},
                                             {"-5", -5}}) {
    EXPECT_EQ(UpdateWaitFrom(text), want) << (text ? *text : "(unset)");
  }
}

TEST(WatchdogJob, FilledFromTheApp) {
  JobInputs in{.pid = 77, .app = "/A/Tovanel.app", .updatesDir = "/S/Updates", .logsDir = "/S/logs",
               .current = " v1.4.1\n", .health = true, .adminURL = "http://127.0.0.1:9000/", .wait = "+30"};
  // The ordered version keeps its "v" in the job, while the current one has already lost its "v"
  // and white space.
  auto j = JobFor("v1.4.2", "/A/.Tovanel 1.4.2 update.app", in);
  EXPECT_EQ(j.oldPID, 77);
  EXPECT_EQ(j.backup, "/S/Updates/previous/Tovanel.app");
  EXPECT_EQ(j.failed, "/S/Updates/didnt-start/Tovanel.app");
  EXPECT_EQ(j.result, "/S/Updates/result.json");
  EXPECT_EQ(j.log, "/S/logs/updates.log");
  EXPECT_EQ(j.version, "v1.4.2");
  EXPECT_EQ(j.from, "1.4.1");
  EXPECT_EQ(j.healthURL, "http://127.0.0.1:9000/api/health");
  EXPECT_EQ(j.timeout, 30);
  EXPECT_FALSE(j.direct);
  in.health = false;
  // A blank version can't be cleaned, so the raw text is what ends up in from.
  in.current = " ";
  in.testCopy = true;
  j = JobFor("1.4.2", "/x", in);
  EXPECT_EQ(j.healthURL, "");
  EXPECT_EQ(j.from, " ");
  EXPECT_TRUE(j.direct);
}

// A swap on folder bundles in a temporary folder, with stand-in apps that
// note their environment and process id and run while a file is there.
class Swap : public ::testing::Test {
 protected:
  testkit::TempDir tmp{"swap"};
  // Blanks, brackets, a plus and a dot mean something to a shell or a regular expression, so an
  // unquoted path or a match by pattern in the script would show up here. Members are initialized
  // in order of declaration: tmp has to come before apps, and apps before app and staged.
  std::string apps = tmp.Path("Apps [v1.2] +x.");
  std::string app = apps + "/Tovanel.app";
  std::string staged = apps + "/.Tovanel 1.4.2 update.app";
  std::string updates = tmp.Path("Updates");
  std::string running = tmp.Path("running");

  // Some tests call this again between cases to rebuild the bundles, so it has to work on folders
  // that already exist.
  void SetUp() override {
    tmp.Write("running", "");
    bundle(app, "old");
    bundle(staged, "new");
    fs::create_directories(updates);
    fs::create_directories(tmp.Path("logs"));
  }
  // The stand-ins see the file gone and end; the folder goes only once no
  // process of this swap is left to write into it.
  void TearDown() override {
    fs::remove(running);
    // Waits at most about 10 seconds, 200 times 50 ms, so a process that hangs can't block the
    // test run.
    for (int i = 0; i < 200 && ours(); ++i) usleep(50000);
  }
  bool ours() const {
    for (auto& d : fs::directory_iterator("/proc")) {
      auto cmd = base::ReadFile(d.path().string() + "/cmdline");
      if (cmd && cmd->find(tmp.Dir()) != std::string::npos) return true;
    }
    return false;
  }

  void bundle(const std::string& at, const std::string& label) {
    tmp.Write(fs::relative(at + "/Contents/label", tmp.Dir()).string(), label);
    std::string env = tmp.Path("env-" + label);
    std::string exe = "#!/bin/sh\necho $$ > '" + tmp.Path("pid-" + label) + "'\nenv > '" + env + ".tmp'\nmv '" + env +
                      ".tmp' '" + env + "'\nwhile [ -e '" + running + "' ]; do sleep 0.1; done\n";
    tmp.Write(fs::relative(at + "/Contents/MacOS/Tovanel", tmp.Dir()).string(), exe, 0755);
  }

  // Gives the id of a process that has ended, so the script's wait for the old app is over at
  // once. The child has to be reaped first: a zombie still answers kill -0, and the script would
  // wait its full 30 seconds. _exit keeps the child from flushing the parent's buffers or running
  // its exit handlers.
  static pid_t gonePID() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }

  UpdateWatchdog::Job job(std::string health, int64_t timeout, bool direct = true) {
    return {.oldPID = gonePID(), .app = app, .staged = staged, .backup = updates + "/previous/Tovanel.app",
            .failed = updates + "/didnt-start/Tovanel.app", .version = "1.4.2", .from = "1.4.1",
            .healthURL = std::move(health), .result = updates + "/result.json", .log = tmp.Path("logs/updates.log"),
            .timeout = timeout, .direct = direct};
  }

  // Runs the watchdog to its end; its exit status.
  int run(const UpdateWatchdog::Job& j) {
    Environ env = CurrentEnviron();
    // Each run plants a key and a wrong TOVU_APP, so every swap also depends on the launcher
    // dropping the one and replacing the other.
    env["TOVANEL_APP_KEY"] = "0123456789abcdef";
    env["TOVU_APP"] = "/somewhere/else";
    auto pid = LaunchWatchdog({.dir = updates, .job = j, .environment = env});
    EXPECT_TRUE(pid) << pid.error().Message();
    if (!pid) return -1;
    int status = 0;
    waitpid(*pid, &status, 0);
    // An end by signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string label(const std::string& bundle) {
    auto b = base::ReadFile(bundle + "/Contents/label");
    return b ? *b : "(none)";
  }
  UpdateResult result() {
    auto text = tmp.Read("Updates/result.json");
    // The closing brace and line end show that the line was written whole. A result that doesn't
    // decode comes back empty, so the caller's own checks fail instead of crashing.
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    auto r = base::DecodeJSON<UpdateResult>(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : UpdateResult{};
  }
  // The stand-in's environment once it has written it.
  std::string envOf(const std::string& lbl) {
    // Polls for up to 4 seconds, 200 times 20 ms, because the script may exit before the app it
    // launched has written anything.
    for (int i = 0; i < 200 && !fs::exists(tmp.Path("env-" + lbl)); ++i) usleep(20000);
    return tmp.Read("env-" + lbl);
  }
  bool alive(const std::string& lbl) {
    auto p = base::ReadFile(tmp.Path("pid-" + lbl));
    return p && kill(std::stoi(*p), 0) == 0;
  }
};

TEST_F(Swap, InstalledWhenTheEngineAnswersTheNewVersion) {
  FakeServer health;
  health.Serve("/api/health", {200, "OK", {}, R"({"status":"ok","version":"v1.4.2"})"});
  // Leftovers of an earlier update. The script has to clear both, as mv -T can't replace a folder
  // that isn't empty; afterwards previous holds "old", not "older".
  tmp.Write("Updates/previous/Tovanel.app/Contents/label", "older");
  tmp.Write("Updates/didnt-start/Tovanel.app/Contents/label", "broken");
  tmp.Write("Updates/result.json", "{\"stale\": true}\n");

  // Not direct, so the script takes the branch that unsets its variables and starts the app under
  // setsid. The checks on the environment below depend on that.
  EXPECT_EQ(run(job(health.URL("/api/health"), 30, /*direct=*/false)), 0);
  auto r = result();
  EXPECT_EQ(r.state, "installed");
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.version, "1.4.2");
  EXPECT_EQ(r.from, "1.4.1");
  EXPECT_EQ(label(app), "new");
  EXPECT_EQ(label(updates + "/previous/Tovanel.app"), "old");
  EXPECT_FALSE(fs::exists(updates + "/didnt-start/Tovanel.app"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(testkit::TempDir::Mode(updates + "/watchdog.sh") & 0777, 0755u);
  EXPECT_EQ(tmp.Read("Updates/watchdog.sh"), UpdateWatchdog::Script());
  // Opened as a new app of its own: none of the swap's variables, no key.
  auto env = envOf("new");
  EXPECT_EQ(env.find("TOVU_"), std::string::npos) << env;
  EXPECT_EQ(env.find("TOVANEL_APP_KEY"), std::string::npos) << env;
  auto log = tmp.Read("logs/updates.log");
  EXPECT_NE(log.find(" updating 1.4.1 to 1.4.2: waiting for the app to quit\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" opened 1.4.2: waiting for its engine\n"), std::string::npos) << log;
  // The log joins state and message with ": ", so an empty message leaves the blank at the end.
  EXPECT_NE(log.find(" installed: \n"), std::string::npos) << log;
}

// The script reads digits and dots up to the first other character, so "1.4.2-beta.3" counts as
// 1.4.2. Its match is greedy and takes the last "version" in the body, so the second case is
// judged by the nested 1.4.1 and rolled back.
TEST_F(Swap, JudgesTheVersionTheEngineAnswers) {
  struct Case {
    std::string body;
    std::string state;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"version":"1.4.2-beta.3"})", "installed", ""},
           {R"({"version":"1.4.2","engine":{"version":"1.4.1"}})", "rolled_back",
            "1.4.2 didn't start properly (the engine said it was 1.4.1), so 1.4.1 is back."},
       }) {
    SCOPED_TRACE(c.body);
    SetUp();
    fs::remove_all(updates + "/previous");
    FakeServer health;
    health.Serve("/api/health", {200, "OK", {}, c.body});
    // A wait of 4 gives two polls, at 2 and 4 seconds, before a wrong version is given up on.
    EXPECT_EQ(run(job(health.URL("/api/health"), 4)), c.state == "installed" ? 0 : 1);
    EXPECT_EQ(result().state, c.state);
    EXPECT_EQ(result().message, c.message);
    EXPECT_EQ(label(app), c.state == "installed" ? "new" : "old");
    fs::remove_all(app);
    fs::remove_all(updates + "/didnt-start");
  }
}

TEST_F(Swap, RollsBackWhenNothingAnswers) {
  // A bystander whose command line holds the app's executable as an
  // argument, not as its program: it is not the app and is left alone.
  std::string exe = app + "/Contents/MacOS/Tovanel";
  std::string loop = "while [ -e '" + running + "' ]; do sleep 0.1; done";
  // The executable is the fifth word here, while the script looks only at the first two.
  std::vector<std::string> args{"/bin/sh", "-c", loop, "sh", exe};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t bystander = -1;
  ASSERT_EQ(posix_spawn(&bystander, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);

  // With a wait of 0 the polling loop is never entered, so the script goes straight to the
  // rollback.
  EXPECT_EQ(run(job("", 0)), 1);
  auto r = result();
  EXPECT_EQ(r.state, "rolled_back");
  EXPECT_EQ(r.message, "1.4.2 didn't start properly (it didn't answer within 0 seconds), so 1.4.1 is back.");
  EXPECT_EQ(label(app), "old");
  EXPECT_EQ(label(updates + "/didnt-start/Tovanel.app"), "new");
  EXPECT_FALSE(alive("new"));
  EXPECT_EQ(kill(bystander, 0), 0);
  // Started directly (a test copy): the script's environment, without the key.
  auto env = envOf("old");
  EXPECT_NE(env.find("TOVU_APP=" + app + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("TOVANEL_APP_KEY"), std::string::npos) << env;
  // The bystander loops while this file exists, so it has to go first or the waitpid below would
  // never return.
  fs::remove(running);
  waitpid(bystander, nullptr, 0);
}

TEST_F(Swap, MoveFailuresPutTheOldAppBack) {
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::string message;
    bool stagedLeft;
  };
  // In the first case a plain file stands where the backup's parent folder belongs, so the first
  // move fails and the script deletes the staged bundle. In the second the old app has already
  // been moved aside when the missing staged bundle stops the swap, and it is moved back.
  for (const auto& c : std::vector<Case>{
           {"aside", [&] { tmp.Write("Updates/previous", "a file where the folder goes"); },
            "Tovanel couldn't move itself aside to make room for 1.4.2.", false},
           {"in place", [&] { fs::remove_all(staged); }, "Tovanel couldn't put 1.4.2 in place.", false},
       }) {
    SCOPED_TRACE(c.name);
    // Clears the file the first case left at "previous", which would make the next one fail at the
    // wrong move.
    fs::remove_all(updates);
    SetUp();
    c.breakIt();
    EXPECT_EQ(run(job("", 30)), 1);
    EXPECT_EQ(result().state, "failed");
    EXPECT_EQ(result().message, c.message);
    EXPECT_EQ(label(app), "old");
    EXPECT_EQ(fs::exists(staged), c.stagedLeft);
    EXPECT_EQ(envOf("old").empty(), false);
    // Removed so that the next case waits for its own relaunch and doesn't find this one's file.
    fs::remove(tmp.Path("env-old"));
  }
}

// Eight cases, four folders by two bad values. Nothing is moved in any of them, so the bundles
// from SetUp serve them all. The script still reopens the app unless the app's own path is the bad
// one.
TEST_F(Swap, RefusesMissingFolders) {
  for (std::string which : {"app", "staged", "backup", "failed"}) {
    for (std::string bad : {"", "/"}) {
      SCOPED_TRACE(which + " = '" + bad + "'");
      auto j = job("", 0);
      (which == "app" ? j.app : which == "staged" ? j.staged : which == "backup" ? j.backup : j.failed) = bad;
      EXPECT_EQ(run(j), 1);
      EXPECT_EQ(result().state, "failed");
      EXPECT_EQ(result().message, "Tovanel's update was missing a folder to work in, so nothing was moved.");
      EXPECT_EQ(label(app), "old");
      EXPECT_EQ(label(staged), "new");
    }
  }
}

// The old version 1.4"1\x has to become 1.4\"1\\x in the JSON. The script doubles backslashes
// before it escapes quotes; the other way round, the backslash added for the quote would be
// doubled too. The rollback puts the same text into the message, and the log gets it unescaped.
TEST_F(Swap, EscapesTheResult) {
  auto j = job("", 0);
  j.from = R"(1.4"1\x)";
  EXPECT_EQ(run(j), 1);
  auto text = tmp.Read("Updates/result.json");
  EXPECT_NE(text.find(R"("from":"1.4\"1\\x")"), std::string::npos) << text;
  auto r = result();
  EXPECT_EQ(r.from, j.from);
  EXPECT_EQ(r.message, "1.4.2 didn't start properly (it didn't answer within 0 seconds), so " + j.from + " is back.");
  auto log = tmp.Read("logs/updates.log");
  EXPECT_NE(log.find(" rolled_back: " + r.message + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovanel::appupdate
