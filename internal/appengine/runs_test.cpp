// The app's one-shot runs (the engine's -version, find and init)
// and where the app finds the engine and its port.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/appengine/process.h"
#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appengine {
namespace {

using ::testing::HasSubstr;

class RunsTest : public testkit::TempDirTest {};

// Pins the contract of a one-shot run: standard output comes back only for exit status 0, and any
// other status gives a ToolError carrying the trimmed standard error.
TEST_F(RunsTest, ToolOutputAndErrors) {
  // Both pipes are read while it runs: a tool that fills them is not stuck.
  auto big = Engine::Run("/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"});
  // A million bytes is far more than a pipe's usual 64 KiB. The shell fills standard output first
  // and then standard error, so a reader that drained one to its end before the other would leave
  // both sides waiting.
  ASSERT_TRUE(big) << big.error().Message();
  EXPECT_EQ(big->size(), 1000000u);
  // What a successful tool writes on standard error is dropped, not mixed into the result.
  auto noisy = Engine::Run("/bin/sh", {"-c", "echo out; echo ignored >&2"});
  ASSERT_TRUE(noisy);
  EXPECT_EQ(*noisy, "out\n");
  // The "part" on standard output is lost when the status is not 0. The message has two leading
  // spaces, a trailing space and two newlines (one in the quotes, one from echo), which the
  // trimming has to remove.
  auto failed = Engine::Run("/bin/sh", {"-c", "echo part; echo '  tovanel find: no network \n' >&2; exit 3"});
  ASSERT_FALSE(failed);
  const ToolError* te = base::As<ToolError>(failed.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->code, 3);
  EXPECT_EQ(failed.error().Message(), "tovanel find: no network");
  // A name with a slash skips the PATH search, so it is the start itself that reports the missing
  // file.
  auto missing = Engine::Run(Path("nothing"), {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("no such file"));
  // The stop is requested before the run begins. A std::stop_callback made on such a token runs at
  // once, so the sleep is killed instead of lasting its 30 seconds.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(Engine::Run("/bin/sleep", {"30"}, stop.get_token()));
}

// A program asked for by its bare name is found as a shell finds it: on the
// PATH of the environment it runs with, keeping the name it was asked by.
TEST_F(RunsTest, ABareNameIsFoundOnThePathAsAShellWould) {
  Write("a/tool", "#!/bin/sh\necho a\n", 0644);  // there, but it may not run
  // A folder with the right name and its execute bits set: only the regular file test keeps it
  // from being taken.
  std::filesystem::create_directories(Path("b/tool"));
  // Notes the path and arguments it was run with in "ran", so the test can tell which of the files
  // was started.
  Write("c/tool", "#!/bin/sh\necho \"$0 $*\" > " + Path("ran") + "\n", 0755);
  Write("d/tool", "#!/bin/sh\necho d\n", 0755);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> env;
    std::optional<std::string> found;  // none: "<error>" in message
    std::string message{};
  };
  // The order matters: a and b must be passed over, and c must win over d, which could run as
  // well.
  const std::string all = Path("a") + ":" + Path("b") + ":" + Path("c") + ":" + Path("d");
  // In the second case a/tool sets the error to "permission denied", and the folder b/tool after
  // it must not turn that back into "no such file". The path case names d while PATH holds only c,
  // which shows that PATH is not consulted for it.
  const Case cases[] = {
      {"the first file of the name that runs", "tool", {"HOME=/nowhere", "PATH=" + all}, Path("c/tool")},
      {"only one that may not run",
       "tool",
       {"PATH=" + Path("a") + ":" + Path("b")},
       std::nullopt,
       "tool: permission denied"},
      {"nowhere on it", "tool", {"PATH=" + Path("none")}, std::nullopt, "tool: no such file or directory"},
      {"a path is taken as it is", Path("d/tool"), {"PATH=" + Path("c")}, Path("d/tool")},
      {"without a PATH, the system's folders", "sh", {"HOME=/nowhere"}, "/bin/sh"},
  };
  for (const auto& c : cases) {
    auto got = FindProgram(c.program, c.env);
    if (c.found) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.found) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error().Message(), c.message) << c.name;
    }
  }

  // A child started by its bare name runs the file found on its own PATH
  // (a script's $0 is the file the system ran).
  std::promise<int> ended;
  // The callback sets the promise on the reaper thread. The promise is declared before the child,
  // so it is destroyed after the child's destructor has joined that thread.
  auto child = Child::Start({.program = "tool", .args = {"-S", "x"}, .dir = "", .env = {"PATH=" + all}},
                            [&](pid_t, int status) { ended.set_value(status); });
  ASSERT_TRUE(child) << child.error().Message();
  // Waiting for the exit status also makes sure the script has finished writing "ran" before it is
  // read below.
  EXPECT_EQ(ended.get_future().get(), 0);
  EXPECT_EQ(Read("ran"), Path("c/tool") + " -S x\n");
  // A failed search is reported by Start itself: no process or reaper thread exists, so the exit
  // callback is not called.
  auto missing =
      Child::Start({.program = "tool", .args = {}, .dir = "", .env = {"PATH=" + Path("none")}}, [](pid_t, int) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "tool: no such file or directory");

  // The one-shot runs look on the app's own PATH: the system's dpkg-query.
  auto version = Engine::Run("dpkg-query", {"--version"});
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_THAT(*version, HasSubstr("dpkg-query"));
}

TEST_F(RunsTest, FindAndSetUpThroughTheEngine) {
  // A stand-in engine that notes its arguments and answers as it is told.
  Write("engine.sh",
        "#!/bin/sh\necho \"$@\" >> " + Path("args") + "\ncat " + Path("out") + "\necho \"$(cat " + Path("err") +
            ")\" >&2\nexit $(cat " + Path("rc") + ")\n",
        0755);
  // The engine is given as fixed, so neither TOVANEL_ENGINE nor the lookup folders can put a real
  // engine in its place.
  Paths paths(Path("home"), std::nullopt, Path("engine.sh"));
  struct Case {
    double seconds;
    std::string out;
    int rc;
    size_t found;
  };
  // Only a complete entry counts: the fourth case lacks the firmware and gives no console. A JSON
  // null and a failed run also give an empty list, as Find has no error to return here. The 2.5
  // seconds check that a fraction survives as 2500ms.
  const Case cases[] = {
      {2.5, R"([{"name":"","ip":"10.0.0.2","model":"WING","hardware":"wing-compact","firmware":"3.0"}])", 0, 1},
      {3, "[]", 0, 0},
      {3, "null", 0, 0},
      {3, R"([{"name":"","ip":"10.0.0.2","model":"WING","hardware":"wing"}])", 0, 0},
      {3, "", 1, 0},
  };
  for (const auto& c : cases) {
    // The script reads these files when it runs, so they have to be written before each call.
    Write("out", c.out);
    Write("err", "tovanel find: boom");
    Write("rc", std::to_string(c.rc));
    EXPECT_EQ(Engine::Find(paths, c.seconds).size(), c.found) << c.out;
  }
  // The script appends, so there is one line for each of the five cases, in their order.
  EXPECT_EQ(Read("args"),
            "find -timeout 2500ms\nfind -timeout 3000ms\nfind -timeout 3000ms\nfind -timeout 3000ms\n"
            "find -timeout 3000ms\n");
  Write("out", "");
  Write("rc", "1");
  Write("err", "tovanel init: -console should be the WING's IP address, like 192.168.1.20, not \"foh\"");
  // The exit status of 1 makes SetUp return the engine's standard error as its message, word for
  // word.
  base::Error err = Engine::SetUp(paths, "foh", "FOH Mac");
  EXPECT_EQ(err.Message(), "tovanel init: -console should be the WING's IP address, like 192.168.1.20, not \"foh\"");
  // The script makes no folders, so home/logs can only come from SetUp, even though the run
  // failed.
  EXPECT_TRUE(testkit::Exists(Path("home/logs"))) << "the folders are made first";
  // A substring, because the lines of the earlier find runs are still in the file. The script's
  // echo joins arguments with spaces, so "FOH Mac" looks like two words here.
  EXPECT_THAT(Read("args"),
              HasSubstr("init -config " + Path("home/config.yaml") + " -console foh -name FOH Mac -force\n"));
  // The "err" file still holds the old message, so this also shows that output on standard error
  // alone is no failure.
  Write("rc", "0");
  EXPECT_FALSE(Engine::SetUp(paths, "10.0.0.2", "FOH"));
}

TEST(FoundConsole, Title) {
  // In the compact and rack cases the model is just "WING", so the longer title has to come from
  // the hardware name. An empty first field leaves out the brackets: "WING Compact" against "FOH
  // (WING Compact)".
  const std::pair<FoundConsole, std::string> cases[] = {
      {{"", "10.0.0.2", "WING", "wing-compact", "3.0"}, "WING Compact"},
      {{"FOH", "10.0.0.2", "WING", "wing-compact", "3.0"}, "FOH (WING Compact)"},
      {{"FOH", "10.0.0.2", "WING", "wing-rack", "3.0"}, "FOH (WING Rack)"},
      {{"", "10.0.0.2", "WING", "wing", "3.0"}, "WING"},
      {{"Stage", "10.0.0.3", "WING Mini", "wing-mini", "3.0"}, "Stage (WING Mini)"},
  };
  for (const auto& [c, title] : cases) EXPECT_EQ(c.Title(), title);
}

class PathsTest : public testkit::TempDirTest {};

TEST_F(PathsTest, ThePortFollowsTheConfigurationsTime) {
  Paths paths(dir, std::string("/opt/Tovanel.app"));
  // There is no config.yaml yet, so the default is cached with no time. The file written next has
  // a time, which differs from none and forces a read.
  EXPECT_EQ(paths.Port(), 8089);
  EXPECT_EQ(paths.AdminURL(), "http://127.0.0.1:8089/");
  Write("config.yaml", "admin:\n  listen: 127.0.0.1:9000\n");
  EXPECT_EQ(paths.Port(), 9000) << "made after a missing one";
  // The same time: not read again.
  struct stat st {};
  ASSERT_EQ(::stat(Path("config.yaml").c_str(), &st), 0);
  Write("config.yaml", "admin: {listen: \"127.0.0.1:9100\"}\n");
  // Puts the old times back on the rewritten file. The cache compares only the modification time,
  // so Port() must go on saying 9000 although the file now says 9100.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("config.yaml").c_str(), times, 0), 0);
  EXPECT_EQ(paths.Port(), 9000);
  // One second more is enough to make the cached time differ, and the new port is read, here from
  // the inline form with a quoted address.
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("config.yaml").c_str(), times, 0), 0);
  EXPECT_EQ(paths.Port(), 9100);
  // 70000 is above the highest TCP port, 65535, and still comes through: neither Port() nor
  // AdminURL() checks the range.
  Write("config.yaml", "admin:\n  listen: 127.0.0.1:70000\n");
  EXPECT_EQ(paths.AdminURL(), "http://127.0.0.1:70000/") << "as written";
  // The byte 0xff cannot occur in UTF-8. The whole text is discarded for it, so the well-formed
  // port 9200 two lines above is not used either.
  Write("config.yaml", "admin:\n  listen: 127.0.0.1:9200\n  name: \xff\n");
  EXPECT_EQ(paths.Port(), 8089) << "not UTF-8: read as nothing";
  EXPECT_EQ(paths.Config(), dir + "/config.yaml");
  EXPECT_EQ(paths.Log(), dir + "/logs/tovanel.log");
}

TEST_F(PathsTest, TheEngineProgram) {
  // None of these programs needs to exist: a fixed path, the variable and the bundle's engine are
  // returned without a look at the disk.
  Paths paths(dir, std::string("/opt/Tovanel.app"), std::nullopt,
              {.programFolder = "/opt/Tovanel.app/Contents/MacOS", .prefix = "/usr"});
  {
    // An empty variable counts as not set. The block ends this setting before the next one is
    // made.
    testkit::ScopedEnv none("TOVANEL_ENGINE", "");
    EXPECT_EQ(paths.Engine().value_or(""), "/opt/Tovanel.app/Contents/MacOS/tovanel-engine");
  }
  testkit::ScopedEnv set("TOVANEL_ENGINE", "/srv/my-engine");
  EXPECT_EQ(paths.Engine().value_or(""), "/srv/my-engine");
  // TOVANEL_ENGINE is still set here, so the fixed path has to win over both it and the bundle.
  Paths fixed(dir, std::string("/opt/Tovanel.app"), std::string("/srv/fixed-engine"));
  EXPECT_EQ(fixed.Engine().value_or(""), "/srv/fixed-engine") << "before the variable";
}

// Moves the process into a folder for one test and back; nothing else runs
// in this test program while it does.
class InFolder {
 public:
  // The old folder is saved in the initializer, before the body moves the process away from it.
  explicit InFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // A destructor runs also when a failed ASSERT returns early from the test, so later tests start
  // in the right folder.
  ~InFolder() { std::filesystem::current_path(old_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path old_;
};

TEST(EngineLookup, BundleThenBesideTheAppThenThePrefixNeverTheCurrentFolder) {
  // A value set in the tester's own environment would otherwise answer every case before the
  // lookup begins.
  testkit::ScopedEnv none("TOVANEL_ENGINE", "");
  struct File {
    std::string rel;
    unsigned mode;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    bool bundle;
    std::string prefix;  // inside the case's folder, unless it is "."
    std::string want;    // inside the case's folder; "" for an error
    std::string error;   // with "@" for the case's folder
  };
  const File beside{"app/tovanel-engine", 0755};
  const File underPrefix{"usr/bin/tovanel-engine", 0755};
  // The bundle case puts no engine inside Tovanel.app and still expects its path, since that path
  // is not checked. The "app/tovanel-engine/x" file serves to make app/tovanel-engine a folder.
  // The prefix "usr/" must not give a double slash, and the prefix "." becomes
  // "./bin/tovanel-engine", which is skipped and so is not named in the error either.
  const Case cases[] = {
      {"a bundle's own engine, whatever else there is",
       {beside, underPrefix},
       true,
       "usr",
       "Tovanel.app/Contents/MacOS/tovanel-engine",
       ""},
      {"beside the app, before the prefix", {beside, underPrefix}, false, "usr", "app/tovanel-engine", ""},
      {"none beside: the prefix's", {underPrefix}, false, "usr", "usr/bin/tovanel-engine", ""},
      {"neither: both places named",
       {},
       false,
       "usr",
       "",
       "no engine program at @/app/tovanel-engine or @/usr/bin/tovanel-engine"},
      {"a file beside that is not executable is passed over",
       {{"app/tovanel-engine", 0644}, underPrefix},
       false,
       "usr",
       "usr/bin/tovanel-engine",
       ""},
      {"and said to be there when there is nothing else",
       {{"app/tovanel-engine", 0644}},
       false,
       "usr",
       "",
       "no engine program at @/app/tovanel-engine (not executable) or @/usr/bin/tovanel-engine"},
      {"a folder of that name is no program",
       {{"app/tovanel-engine/x", 0755}, underPrefix},
       false,
       "usr",
       "usr/bin/tovanel-engine",
       ""},
      {"a prefix with a slash at its end", {underPrefix}, false, "usr/", "usr/bin/tovanel-engine", ""},
      {"a relative prefix is not read against the current folder",
       {},
       false,
       ".",
       "",
       "no engine program at @/app/tovanel-engine"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so files of an earlier one cannot be found.
    testkit::TempDir tmp("lookup");
    for (const auto& f : c.files) tmp.Write(f.rel, "#!/bin/sh\n", f.mode);
    // The current folder holds an engine as an unpacked bundle and a prefix
    // would: neither is ever taken.
    tmp.Write("cwd/Contents/MacOS/tovanel-engine", "#!/bin/sh\n", 0755);
    tmp.Write("cwd/bin/tovanel-engine", "#!/bin/sh\n", 0755);
    // Declared after tmp and so destroyed before it: the process has left the folder by the time
    // tmp goes.
    InFolder in(tmp.Path("cwd"));
    // "." is passed on as it is to stay relative; other prefixes become paths inside the case's
    // folder.
    Paths paths(tmp.Path("home"), c.bundle ? std::optional(tmp.Path("Tovanel.app")) : std::nullopt, std::nullopt,
                {.programFolder = tmp.Path("app"), .prefix = c.prefix == "." ? c.prefix : tmp.Path(c.prefix)});
    auto got = paths.Engine();
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      std::string want = c.error;
      // Each search resumes behind the text just put in, so an "@" in the folder's own name would
      // not be replaced again.
      for (auto at = want.find('@'); at != std::string::npos; at = want.find('@', at + tmp.Dir().size()))
        want.replace(at, 1, tmp.Dir());
      EXPECT_EQ(got.error().Message(), want) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, tmp.Path(c.want)) << c.name;
    }
  }
  // The default search has neither folder, so the list of candidates is empty and the error has no
  // place to name.
  Paths nowhere("/nonexistent");
  auto got = nowhere.Engine();
  ASSERT_FALSE(got) << "no bundle and no folder to look in: " << *got;
  EXPECT_EQ(got.error().Message(), "no engine program: no folder to look in");
}

}  // namespace
}  // namespace tovanel::appengine
