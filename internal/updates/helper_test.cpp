// The Linux helper: its request, its checks, the install and the way back.
// dpkg -i and systemctl never run here: the runner answers from a table and
// only dpkg-deb, which reads package files, runs for real.

#include "internal/updates/helper.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates {
namespace {

using std::chrono::seconds;
using testing::Answer;
using testing::ModeOf;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
using testing::BuildDeb;

// Answers programs from a table and records every call.
class Programs {
 public:
  // Answers for "<program> <first argument>".
  std::map<std::string, RunResult> Table;
  // Called after dpkg-deb ran for real on a file.
  std::function<void(const std::string& file)> AfterFields;

  // The returned function keeps this, so the Programs it came from must stay alive and in place
  // for as long as the runner is in use. AfterFields and Table are read at each call, which lets a
  // test set them after the runner was handed to Apply.
  Runner Run() {
    return [this](std::stop_token stop, const std::string& p, const std::vector<std::string>& args) {
      std::string call = p;
      for (const auto& a : args) call += " " + a;
      {
        // The lock covers the list alone and is let go before a program runs, so AfterFields may
        // itself ask for Calls() without a deadlock.
        std::lock_guard lock(mu_);
        calls_.push_back(call);
      }
      if (p == "dpkg-deb") {
        auto r = RunProgram(stop, p, args);
        // The output is already in r here, so a hook that rewrites the file changes what the next
        // reader of it sees, not what dpkg-deb reported. args.at(1) is the package file, and at()
        // throws if dpkg-deb is called with fewer than two arguments.
        if (AfterFields) AfterFields(args.at(1));
        return r;
      }
      std::string key = p + (args.empty() ? "" : " " + args[0]);
      // An install is told apart by its file: dpkg with -i, --force-confold and
      // /x/cache/current.deb looks up "dpkg -i current.deb". The temporary folder's path drops
      // out, so the table can be written without knowing it. "dpkg --print-architecture" has one
      // argument and keeps its plain key.
      if (p == "dpkg" && args.size() == 3) key += " " + std::filesystem::path(args[2]).filename().string();
      auto it = Table.find(key);
      if (it != Table.end()) return it->second;
      // A program the table doesn't list fails instead of succeeding with empty output, so a call
      // nobody planned for shows up as an error in the run.
      return RunResult{"", base::NewError(p + ": not in the table")};
    };
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The calls of program, in order.
  std::vector<std::string> CallsOf(const std::string& program) {
    std::vector<std::string> out;
    for (auto& c : Calls()) {
      // The added space keeps the names apart: "dpkg " matches neither "dpkg-deb ..." nor
      // "dpkg-query ...".
      if (c.rfind(program + " ", 0) == 0) out.push_back(c);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// A complete setup for one Apply run: a signed feed offering 0.5.0, a table that says 0.4.8 is
// installed, and a request already written. Untouched, it installs; each test spoils one part and
// then calls a.Main. The runner and Check point back into this object, so it must not be copied or
// moved.
struct Helper {
  TempDir dir;
  testing::FeedService feed;
  Programs programs;
  testkit::LogWaiter logs;
  std::map<std::string, base::Error> health;  // by version; missing: up
  std::vector<std::string> checked;
  Apply a;
  std::string deb;  // the 0.5.0 package's bytes
  base::Json doc;

  Helper() {
    // The order matters: the package's bytes go into the asset, the asset into doc, and Request()
    // below reads its digest back from doc.
    deb = BuildDeb(dir, "tovanel", "0.5.0");
    doc = feed.Feed("0.5.0");
    doc["packages"]["deb-amd64"] = feed.Asset("/tovanel_0.5.0_amd64.deb", deb, "0.5.0");
    feed.Publish(doc);
    programs.Table["dpkg-query -W"] = {"0.4.8", {}};
    programs.Table["dpkg --print-architecture"] = {"amd64\n", {}};
    programs.Table["dpkg -i tovanel_0.5.0_amd64.deb"] = {"Setting up tovanel (0.5.0) ...\n", {}};
    programs.Table["dpkg -i current.deb"] = {"Setting up tovanel (0.4.8) ...\n", {}};
    programs.Table["systemctl start"] = {"", {}};
    a.RequestFile = dir / "req/request.json";
    a.StatusFile = dir / "status/status.json";
    a.CacheDir = dir / "cache";
    a.Config = dir / "config.yaml";
    a.FeedURL = feed.URL();
    auto c = std::make_shared<Client>();
    c->Keys = feed.Keys();
    a.Client = c;
    a.Log = logs.Logger();
    a.Run = programs.Run();
    // This stands in for HealthCheck and so takes no time. It notes the version before it answers,
    // so checked also holds the versions that didn't come up, and health is looked up at the call,
    // after the test has filled it.
    a.Check = [this](std::stop_token, std::string_view version) {
      checked.emplace_back(version);
      auto it = health.find(std::string(version));
      return it == health.end() ? base::Error() : it->second;
    };
    // The temporary folders belong to whoever runs the tests. With the defaults (root, and the uid
    // of kEngineUser) the ownership checks would refuse them before anything else could be tested.
    a.Owner = ::getuid();
    a.EngineUser = ::getuid();
    Ask(Request());
  }

  DebRequest Request() {
    DebRequest r;
    r.Version = "0.5.0";
    // The digest comes from doc as it is now, so a request made after a test has replaced the
    // package carries the new package's digest. The fixed Requested time makes two requests from
    // here the same request.
    r.SHA256 = doc["packages"]["deb-amd64"]["sha256"];
    r.Requested = base::Time::Date(2026, 3, 10, 14, 0, 0, 0);
    return r;
  }
  void Ask(const DebRequest& r) { WriteText(a.RequestFile, base::Json(r).dump()); }

  // A kept copy of 0.4.8, with its digest recorded as the helper does.
  void KeepCopy(bool record_digest = true) {
    std::string old = BuildDeb(dir, "tovanel", "0.4.8");
    std::filesystem::create_directories(a.CacheDir);
    // The folder gets 0700 because the helper refuses a cache folder that others can change, and
    // would then stop before it came to the copy.
    std::filesystem::permissions(a.CacheDir, std::filesystem::perms::owner_all);
    WriteText(a.CacheDir + "/current.deb", old);
    // "0000" can't equal a SHA-256 in hex, which has 64 digits, so the copy looks as if it had
    // changed since its digest was recorded.
    WriteText(a.CacheDir + "/current.deb.sha256", record_digest ? testing::Sha256Hex(old) + "\n" : "0000\n");
  }

  DebStatus Status() {
    auto st = base::DecodeJSON<DebStatus>(ReadText(a.StatusFile));
    // A status that doesn't decode comes back empty, so the caller's comparison of State fails
    // with a readable message instead of dereferencing an error.
    return st ? *st : DebStatus{};
  }
};

TEST(Apply, InstallsKeepsTheCopyWithItsDigestAndHandlesARequestOnce) {
  Helper h;
  ASSERT_FALSE(h.a.Main({}));
  auto st = h.Status();
  EXPECT_EQ(st.State, "installed");
  EXPECT_EQ(st.From, "0.4.8");
  EXPECT_EQ(st.Message, "");
  EXPECT_EQ(ModeOf(h.a.StatusFile), 0644u);
  EXPECT_EQ(ModeOf(h.a.CacheDir), 0700u);
  EXPECT_EQ(ReadText(h.a.CacheDir + "/current.deb"), h.deb);
  EXPECT_EQ(ReadText(h.a.CacheDir + "/current.deb.sha256"), testing::Sha256Hex(h.deb) + "\n");
  EXPECT_EQ(ModeOf(h.a.CacheDir + "/current.deb.sha256"), 0600u);
  // After a good install the package is kept as current.deb, ready for the next way back, and
  // doesn't stay under its download name as well.
  EXPECT_FALSE(std::filesystem::exists(h.a.CacheDir + "/tovanel_0.5.0_amd64.deb"));
  const std::string pkg = h.a.CacheDir + "/tovanel_0.5.0_amd64.deb";
  // The whole list is compared, so a second install or a return to the old copy would fail here
  // too. --force-confold makes dpkg keep configuration files the administrator has changed instead
  // of asking about them.
  EXPECT_EQ(h.programs.CallsOf("dpkg"),
            (std::vector<std::string>{"dpkg --print-architecture", "dpkg -i --force-confold " + pkg}));
  EXPECT_EQ(h.programs.CallsOf("systemctl"), (std::vector<std::string>{"systemctl start tovanel"}));
  EXPECT_EQ(h.checked, (std::vector<std::string>{"0.5.0"}));
  EXPECT_TRUE(h.logs.WaitFor("update-apply: installed"));

  // The same request again: nothing runs, nothing changes.
  std::string before = ReadText(h.a.StatusFile);
  size_t calls = h.programs.Calls().size();
  ASSERT_FALSE(h.a.Main({}));
  // The same count of calls proves that the second run stopped before its first program, even
  // before asking dpkg-query for the installed version. Main still returns no error, as the
  // request was dealt with.
  EXPECT_EQ(h.programs.Calls().size(), calls);
  EXPECT_EQ(ReadText(h.a.StatusFile), before);
}

TEST(Apply, TheTokenIsUsedOnceAndLeavesTheRequestFile) {
  Helper h;
  auto r = h.Request();
  r.Token = "secret-token";
  h.Ask(r);
  // The client is copied so that the feed's keys stay while AuthHost names the fake server; the
  // bearer header is then expected on the request for the feed.
  auto c = std::make_shared<Client>(*h.a.Client);
  c->AuthHost = h.feed.Server().HostPort();
  h.a.Client = c;
  ASSERT_FALSE(h.a.Main({}));
  auto sent = h.feed.Server().RequestsFor("/latest.json");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].Header("authorization"), "Bearer secret-token");
  std::string left = ReadText(h.a.RequestFile);
  EXPECT_EQ(left.find("secret-token"), std::string::npos);
  EXPECT_EQ(ModeOf(h.a.RequestFile), 0600u);
  auto kept = base::DecodeJSON<DebRequest>(left);
  ASSERT_TRUE(kept);
  // Removing the token must leave the rest of the request as it was.
  EXPECT_EQ(kept->Requested, r.Requested);
  EXPECT_EQ(kept->Version, "0.5.0");
  EXPECT_EQ(h.logs.Text().find("secret-token"), std::string::npos);
}

TEST(Apply, AFailedInstallPutsTheCopyBackAndStartsTheService) {
  struct Case {
    const char* name;
    bool digest_recorded;
    std::vector<std::string> want_dpkg_i;  // file names
  };
  const Case cases[] = {
      {"good copy", true, {"tovanel_0.5.0_amd64.deb", "current.deb"}},
      {"copy changed since it was kept", false, {"tovanel_0.5.0_amd64.deb"}},
  };
  for (const auto& c : cases) {
    Helper h;
    h.KeepCopy(c.digest_recorded);
    // The program printed four lines, but its error carries the last three, in the form RunProgram
    // gives it. The status message is built from that error.
    h.programs.Table["dpkg -i tovanel_0.5.0_amd64.deb"] = {"a\nb\nc\nd\n", base::NewError("dpkg: exit status 1: b / c / d")};
    base::Error err = h.a.Main({});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), "The package didn't install: dpkg: exit status 1: b / c / d") << c.name;
    // The state is "failed" in both cases: "rolled_back" is for a version that was installed and
    // didn't come up, not for one dpkg refused.
    EXPECT_EQ(h.Status().State, "failed") << c.name;
    EXPECT_EQ(h.Status().Message, err.Message()) << c.name;
    std::vector<std::string> installs;
    for (auto& call : h.programs.CallsOf("dpkg")) {
      // The call is one string such as "dpkg -i --force-confold /x/cache/current.deb". Read as a
      // path, its file name is what follows the last slash, here "current.deb".
      if (call.rfind("dpkg -i", 0) == 0) installs.push_back(std::filesystem::path(call).filename().string());
    }
    // With the digest that doesn't match, the list ends after the new package: the kept copy is
    // checked before dpkg gets it, and a changed one isn't installed even though the new version
    // has just failed.
    EXPECT_EQ(installs, c.want_dpkg_i) << c.name;
    // The engine runs again whatever dpkg did, and last.
    EXPECT_EQ(h.programs.Calls().back(), "systemctl start tovanel") << c.name;
    EXPECT_TRUE(h.logs.WaitFor("update-apply: dpkg failed")) << c.name;
  }
}

// Here dpkg succeeds and the health check fails. The state tells whether the old package could be
// put back, not whether it answers: "back but silent" is still "rolled_back" and says so in its
// message, while "no copy" and "back fails" are "failed".
TEST(Apply, ANewVersionThatDoesNotComeUp) {
  struct Case {
    const char* name;
    bool copy;
    bool old_up;
    bool reinstall_fails;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {"no copy", false, true, false, "failed",
       "0.5.0 didn't start properly (it answered 503 Service Unavailable), and there's no copy of 0.4.8 here to go "
       "back to. Reinstall 0.4.8 by hand."},
      {"back", true, true, false, "rolled_back",
       "0.5.0 didn't start properly (it answered 503 Service Unavailable), so 0.4.8 is back."},
      {"back but silent", true, false, false, "rolled_back",
       "0.5.0 didn't start properly (it answered 503 Service Unavailable), so 0.4.8 is back. It isn't answering yet "
       "either: check the service (systemctl status tovanel)."},
      {"back fails", true, true, true, "failed",
       "0.5.0 didn't start properly, and putting 0.4.8 back failed too: dpkg: exit status 2: "},
  };
  for (const auto& c : cases) {
    Helper h;
    if (c.copy) h.KeepCopy();
    h.health["0.5.0"] = base::NewError("it answered 503 Service Unavailable");
    if (!c.old_up) h.health["0.4.8"] = base::NewError("it didn't answer");
    if (c.reinstall_fails) h.programs.Table["dpkg -i current.deb"] = {"", base::NewError("dpkg: exit status 2: ")};
    base::Error err = h.a.Main({});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.message) << c.name;
    EXPECT_EQ(h.Status().State, c.state) << c.name;
    // The start comes last even when putting the old version back failed, so the computer isn't
    // left with its service stopped.
    EXPECT_EQ(h.programs.Calls().back(), "systemctl start tovanel") << c.name;
    // The copy moves forward only after a version came up.
    if (c.copy) {
      // The copy must still be the 0.4.8 package. Had 0.5.0 replaced it before its health check,
      // there would be nothing left to go back to.
      EXPECT_NE(ReadText(h.a.CacheDir + "/current.deb"), h.deb) << c.name;
    }
    EXPECT_TRUE(h.logs.WaitFor("update-apply: the new version didn't come up")) << c.name;
  }
}

// Each case spoils one step of the run, from the installed version to the last digest check before
// dpkg. The message is matched as a part because some of them go on with a path or a system error.
TEST(Apply, FailuresBeforeTheInstall) {
  struct Case {
    const char* name;
    std::function<void(Helper&)> setup;
    std::string message;  // a part of it
  };
  const Case cases[] = {
      {"not installed", [](Helper& h) { h.programs.Table["dpkg-query -W"] = {"dpkg-query: no packages found", {}}; },
       "Couldn't tell which version is installed: \"dpkg-query: no packages found\" isn't a version"},
      {"feed unsigned",
       [](Helper& h) { h.feed.Server().Serve("/latest.json.sig", Answer{200, "OK", {}, "tov-test AAAA\n"}); },
       ErrUnsigned.Message()},
      {"another version offered",
       [](Helper& h) {
         auto r = h.Request();
         // The feed still offers 0.5.0. The helper installs the version that was asked for or
         // nothing, so an offer that differs from the request ends the run.
         r.Version = "0.5.1";
         h.Ask(r);
       },
       "cloud.tovanel.app offers 0.5.0 now, not 0.5.1: check again."},
      {"not newer", [](Helper& h) { h.programs.Table["dpkg-query -W"] = {"0.5.0", {}}; },
       "0.5.0 is already installed: 0.5.0 isn't newer."},
      {"older without downgrade", [](Helper& h) { h.programs.Table["dpkg-query -W"] = {"0.6.0", {}}; },
       "0.6.0 is already installed: 0.5.0 isn't newer."},
      {"architecture unknown",
       [](Helper& h) { h.programs.Table["dpkg --print-architecture"] = {"", base::NewError("dpkg: gone")}; },
       "Couldn't tell this computer's architecture."},
      {"no arm64", [](Helper& h) { h.a.Arch = "arm64"; }, "This update has no package for arm64 computers."},
      {"changed digest",
       [](Helper& h) {
         auto r = h.Request();
         // This has the length and the digits of a real digest but isn't the one in the feed, so
         // the comparison fails, not the reading of the request.
         r.SHA256 = std::string(64, 'a');
         h.Ask(r);
       },
       "The update changed while it was being asked for: check again."},
      {"download fails", [](Helper& h) { h.feed.Server().Serve("/tovanel_0.5.0_amd64.deb", testing::NotFound()); },
       "Couldn't download the update: "},
      {"cache folder open to others",
       [](Helper& h) {
         std::filesystem::create_directories(h.a.CacheDir);
         // 0770 lets the group write. Someone in it could replace a package between its check and
         // its install, so the folder is refused although its owner is right.
         std::filesystem::permissions(h.a.CacheDir, std::filesystem::perms(0770));
       },
       " can be changed by others, so the updater won't use it"},
      {"not a Tovanel package",
       [](Helper& h) {
         std::string other = BuildDeb(h.dir, "other", "0.5.0");
         h.doc["packages"]["deb-amd64"] = h.feed.Asset("/other.deb", other, "0.5.0");
         h.feed.Publish(h.doc);
         auto r = h.Request();
         // A request without a digest isn't refused for that: the run goes on until dpkg-deb reads
         // the package's name, which is the check this case is after.
         r.SHA256 = "";
         h.Ask(r);
       },
       "the download is the \"other\" package, not Tovanel"},
      {"not a package",
       [](Helper& h) {
         // The four bytes are listed in a signed feed with their proper digest, so signature and
         // digest both pass, and it takes dpkg-deb to find that this is no package.
         h.doc["packages"]["deb-amd64"] = h.feed.Asset("/junk.deb", "junk", "0.5.0");
         h.feed.Publish(h.doc);
         auto r = h.Request();
         r.SHA256 = "";
         h.Ask(r);
       },
       "the download isn't a package"},
      {"the package changes before dpkg",
       [](Helper& h) {
         // The file is overwritten right after dpkg-deb has read its fields, when the earlier
         // checks have passed. What remains to catch it is the digest taken again just before the
         // install.
         h.programs.AfterFields = [](const std::string& file) {
           if (file.find("tovanel_0.5.0") != std::string::npos) WriteText(file, "swapped");
         };
       },
       "The downloaded update changed before it was installed: check again."},
  };
  for (const auto& c : cases) {
    Helper h;
    c.setup(h);
    base::Error err = h.a.Main({});
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_EQ(h.Status().State, "failed") << c.name;
    EXPECT_EQ(h.Status().Message, err.Message()) << c.name;
    for (auto& call : h.programs.Calls()) {
      EXPECT_EQ(call.rfind("dpkg -i", 0), std::string::npos) << c.name << ": " << call;
      // No systemctl call means that the running engine wasn't touched: a failure this early
      // leaves the old version working as before.
      EXPECT_EQ(call.rfind("systemctl", 0), std::string::npos) << c.name << ": " << call;
    }
    // Nothing that failed a check stays in the cache.
    EXPECT_FALSE(std::filesystem::exists(h.a.CacheDir + "/tovanel_0.5.0_amd64.deb")) << c.name;
  }
}

TEST(Apply, RefusesAStatusFolderThatRootDoesNotOwn) {
  Helper h;
  // The folders belong to the user running the test, so an owner one uid higher can't match. The
  // message says "root's" whatever uid Owner holds.
  h.a.Owner = ::getuid() + 1;
  base::Error err = h.a.Main({});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "update-apply: " + (h.dir / "status") + " isn't root's own folder, so the updater won't use it");
  // The status can't report this refusal, since its own folder is the one refused. The returned
  // error is the one place that tells it.
  EXPECT_FALSE(std::filesystem::exists(h.a.StatusFile));
  EXPECT_TRUE(h.programs.Calls().empty());
}

TEST(Apply, NoUsableRequest) {
  struct Case {
    const char* name;
    std::function<void(Helper&)> setup;
    std::string reason;
  };
  // Broken JSON and a version that isn't one give the same reason. The big request has a good
  // version, but its 4096 x's and the JSON around them put it over kRequestLimit.
  const Case cases[] = {
      {"missing", [](Helper& h) { std::filesystem::remove(h.a.RequestFile); }, "open "},
      {"a link",
       [](Helper& h) {
         // The link leads to a perfectly good request, so it is the link itself that makes the
         // open fail.
         WriteText(h.dir / "real.json", ReadText(h.a.RequestFile));
         std::filesystem::remove(h.a.RequestFile);
         std::filesystem::create_symlink(h.dir / "real.json", h.a.RequestFile);
       },
       "open "},
      {"a folder",
       [](Helper& h) {
         std::filesystem::remove(h.a.RequestFile);
         std::filesystem::create_directories(h.a.RequestFile);
       },
       "the request isn't a file"},
      {"too big", [](Helper& h) { WriteText(h.a.RequestFile, R"({"version":"0.5.0","x":")" + std::string(4096, 'x') + "\"}"); },
       "the request is too big"},
      {"no version", [](Helper& h) { WriteText(h.a.RequestFile, R"({"version":"five"})"); }, "the request has no version"},
      {"not JSON", [](Helper& h) { WriteText(h.a.RequestFile, "{"); }, "the request has no version"},
  };
  for (const auto& c : cases) {
    Helper h;
    c.setup(h);
    base::Error err = h.a.Main({});
    ASSERT_TRUE(err) << c.name;
    std::string want = "update-apply: no request: " + c.reason;
    EXPECT_EQ(err.Message().substr(0, want.size()), want) << c.name << ": " << err.Message();
    // Without a request there is no version or time to report on, so an earlier status, if there
    // were one, wouldn't be replaced either.
    EXPECT_FALSE(std::filesystem::exists(h.a.StatusFile)) << c.name;
    EXPECT_TRUE(h.programs.Calls().empty()) << c.name;
  }
}

TEST(Apply, TrustsOnlyTheEngineUsersOwnRequestFolderAndFile) {
  // What the engine's user could have made of the folder it owns; each is
  // refused with its reason in the status, nothing is installed, and the
  // request (with its token) is read no further and written nowhere.
  struct Case {
    const char* name;
    std::function<void(Helper&)> setup;
    std::string message;  // after the folder's path
    bool version;         // the status names the request's version
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"the folder a link to another",
       [](Helper& h) {
         // The folder is sound and the request can still be reached by its old path; the one thing
         // wrong is that the last step to the folder is a link.
         std::filesystem::rename(h.dir / "req", h.dir / "elsewhere");
         std::filesystem::create_directory_symlink(h.dir / "elsewhere", h.dir / "req");
       },
       " isn't a folder (it's a link or a file), so the updater won't use it", false},
      {"the folder another user's", [](Helper& h) { h.a.EngineUser = ::getuid() + 1; },
       " isn't the folder of Tovanel's user (tovanel), so the updater won't use it", true},
      {"the folder open to others",
       [](Helper& h) { std::filesystem::permissions(h.dir / "req", std::filesystem::perms::all); },
       " can be changed by other users, so the updater won't use it", true},
      {"the request open to others",
       [](Helper& h) {
         // The mode is 0602: the folder is in order, but other users may write to the request
         // itself.
         std::filesystem::permissions(h.a.RequestFile, std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::others_write);
       },
       " can be changed by other users, so the updater won't use it", true},
  };
  for (const auto& c : cases) {
    Helper h;
    auto r = h.Request();
    r.Token = "secret-token";
    h.Ask(r);
    c.setup(h);
    base::Error err = h.a.Main({});
    ASSERT_TRUE(err) << c.name;
    auto st = h.Status();
    EXPECT_EQ(st.State, "failed") << c.name;
    EXPECT_NE(st.Message.find(c.message), std::string::npos) << c.name << ": " << st.Message;
    EXPECT_NE(st.Message.find("reinstall the Tovanel package"), std::string::npos) << c.name << ": " << st.Message;
    EXPECT_EQ(err.Message(), st.Message) << c.name;
    // The linked folder is refused before the request in it is opened, so the status has no
    // version to name. In the other cases the request was read before the refusal.
    EXPECT_EQ(st.Version, c.version ? "0.5.0" : "") << c.name;
    EXPECT_TRUE(h.programs.Calls().empty()) << c.name;
    auto left = ReadText(h.dir / "req/request.json");
    // The token is still there because a refused request isn't rewritten; rewriting would mean
    // creating a file in a folder the helper doesn't trust. For the linked folder this reads
    // through the link.
    EXPECT_NE(left.find("secret-token"), std::string::npos) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.dir / "req/request.json.tmp")) << c.name;
  }
  // A request the engine's user didn't write, in its folder (root alone can
  // give a file away).
  if (root) {
    Helper h;
    // The folder stays root's, which is also the EngineUser of this run, so the file's owner alone
    // is wrong.
    ASSERT_EQ(::chown(h.a.RequestFile.c_str(), 12345, 12345), 0);
    ASSERT_TRUE(h.a.Main({}));
    EXPECT_NE(h.Status().Message.find("isn't from Tovanel's user (tovanel)"), std::string::npos) << h.Status().Message;
    EXPECT_TRUE(h.programs.Calls().empty());
  }
}

TEST(DebHelper, ReadyRequestAndStatus) {
  TempDir dir;
  DebHelper d;
  d.RequestFile = dir / "req/request.json";
  d.StatusFile = dir / "status.json";
  d.Unit = dir / "unit.path";
  EXPECT_EQ(d.Ready().Message(),
            "This install's updater isn't set up: reinstall the Tovanel package, or update by hand.");
  // The unit's presence is what counts, so an empty file is enough.
  WriteText(d.Unit, "");
  DebRequest r;
  r.Version = "0.5.0";
  r.Requested = base::Time::Date(2026, 3, 10, 14, 0, 0, 0);
  ASSERT_FALSE(d.Request(r));
  // The empty digest, token and channel and the false allow_downgrade are left out, while version
  // and requested are written. The folder didn't exist before this call; Request made it through
  // Ready.
  EXPECT_EQ(ReadText(d.RequestFile), R"({"version":"0.5.0","requested":"2026-03-10T14:00:00Z"})");
  EXPECT_EQ(ModeOf(dir / "req"), 0750u);
  EXPECT_EQ(ModeOf(d.RequestFile), 0600u);
  EXPECT_FALSE(d.Status().second);
  WriteText(d.StatusFile, R"({"version":"","state":"failed"})");
  EXPECT_FALSE(d.Status().second);
  WriteText(d.StatusFile, R"({"version":"0.5.0","state":"failed"})");
  EXPECT_TRUE(d.Status().second);
  // A file where the folder should be.
  d.RequestFile = d.Unit + "/request.json";
  EXPECT_EQ(d.Ready().Message(), "Tovanel can't write to " + d.Unit + ", so it can't ask for the update.");
  // A folder the helper would refuse is refused here first.
  const std::string refused =
      " isn't this engine's own folder (another user's, a link, or open to others), so it can't ask for the update.";
  std::filesystem::create_directory(dir / "other");
  std::filesystem::create_directory_symlink(dir / "other", dir / "linked");
  d.RequestFile = dir / "linked/request.json";
  EXPECT_EQ(d.Ready().Message(), dir / "linked" + refused);
  // The folder itself is now opened to others and then named directly, so this refusal comes from
  // its mode and not from a link.
  std::filesystem::permissions(dir / "other", std::filesystem::perms::all);
  d.RequestFile = dir / "other/request.json";
  EXPECT_EQ(d.Ready().Message(), dir / "other" + refused);
}

TEST(DebFiles, JSONRoundTrip) {
  DebRequest r{"0.5.0", "ab", true, base::Time::Date(2026, 3, 10, 14, 0, 0, 0), "tok", "beta"};
  base::Json j = r;
  EXPECT_EQ(j.dump(), R"({"version":"0.5.0","sha256":"ab","allow_downgrade":true,"requested":"2026-03-10T14:00:00Z",)"
                      R"("token":"tok","max_channel":"beta"})");
  EXPECT_EQ(j.get<DebRequest>(), r);

  // The status's update time is written in UTC, whatever zone it was taken in.
  DebStatus st{"0.5.0",
               "0.4.0",
               "failed",
               "no room",
               base::Time::Date(2026, 3, 10, 14, 0, 0, 0),
               base::Time::Date(2026, 3, 10, 14, 5, 0, 0).In(3600)};
  j = st;
  EXPECT_EQ(j.dump(), R"({"version":"0.5.0","from":"0.4.0","state":"failed","message":"no room",)"
                      R"("requested":"2026-03-10T14:00:00Z","updated":"2026-03-10T14:05:00Z"})");
  // The decoded times are in UTC while st.Updated was given an offset of one hour, so this also
  // needs Time's comparison to go by the instant and not by the zone.
  EXPECT_EQ(j.get<DebStatus>(), st);
  // An empty status drops from and message but keeps version, state and both times; an unset time
  // is written as the first day of year 1.
  EXPECT_EQ(base::Json(DebStatus{}).dump(),
            R"({"version":"","state":"","requested":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"})");
}

TEST(AdminAddr, FromTheConfiguration) {
  struct Case {
    const char* name;
    const char* yaml;  // nullptr: no file
    std::string want;
  };
  const Case cases[] = {
      {"missing file", nullptr, "127.0.0.1:8089"},
      {"broken", "admin: [", "127.0.0.1:8089"},
      {"no listen", "admin:\n  other: 1\nunknown: 2\n", "127.0.0.1:8089"},
      {"off", "admin:\n  listen: \" off \"\n", ""},
      {"empty host", "admin:\n  listen: \":9000\"\n", "127.0.0.1:9000"},
      {"any v4", "admin:\n  listen: 0.0.0.0:9000\n", "127.0.0.1:9000"},
      {"any v6", "admin:\n  listen: \"[::]:9000\"\n", "127.0.0.1:9000"},
      {"v6", "admin:\n  listen: \"[::1]:9000\"\n", "[::1]:9000"},
      {"no port", "admin:\n  listen: 127.0.0.1\n", ""},
      {"host", "admin:\n  listen: 192.168.1.2:80\n", "192.168.1.2:80"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.yaml != nullptr) WriteText(dir / "config.yaml", c.yaml);
    EXPECT_EQ(AdminAddr(dir / "config.yaml"), c.want) << c.name;
  }
}

// Runs a health check until it returns, with the clock moved on whenever it
// sleeps; stops it after rounds sleeps.
base::Error RunHealth(const std::string& config, const Runner& run, int rounds, int* sleeps = nullptr) {
  base::FakeClock clock;
  std::stop_source stop;
  base::Error result;
  std::atomic<bool> done = false;
  std::jthread t([&] {
    // The wanted version has a suffix, yet a health page that says "0.5.0" counts as up in the
    // test below, so the "-beta.1" must not decide the comparison.
    result = HealthCheck(stop.get_token(), config, "0.5.0-beta.1", run, &clock);
    done = true;
  });
  int n = 0;
  while (!done) {
    // The wait is short and in real time, so the loop gets back to done when the check has
    // returned and no sleep will follow.
    if (!clock.BlockUntilDeadlineWithin(seconds(2), std::chrono::milliseconds(50))) continue;
    // The stop comes during sleep rounds + 1, without moving the clock. With rounds = 2 the check
    // polls at 0, 2 and 4 s and is stopped in its third sleep, and n ends as 3.
    if (++n > rounds) {
      stop.request_stop();
      break;
    }
    clock.Advance(seconds(2));
  }
  // After the break the check may still be on its way out, so result must not be read before the
  // thread has ended.
  t.join();
  if (sleeps != nullptr) *sleeps = n;
  return result;
}

TEST(HealthCheck, AnswersOfTheHealthPage) {
  struct Case {
    const char* name;
    Answer answer;
    std::string err;  // empty: up
  };
  const Case cases[] = {
      {"the version", Answer{200, "OK", {}, R"({"version":"0.5.0"})"}, ""},
      {"a login", Answer{401, "Unauthorized", {}, ""}, ""},
      {"another version", Answer{200, "OK", {}, R"({"version":"0.4.8"})"}, "it says it's 0.4.8"},
      {"unavailable", Answer{503, "Service Unavailable", {}, ""}, "it answered 503 Service Unavailable"},
      {"not JSON", Answer{200, "OK", {}, "<html>"}, "it answered 200 OK"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::FakeServer server;
    server.Serve("/api/health", c.answer);
    WriteText(dir / "config.yaml", "admin:\n  listen: " + server.HostPort() + "\n");
    // The empty runner shows that the page alone decides: calling it would throw. An error that
    // isn't set has the message "", which is how "up" is compared.
    EXPECT_EQ(RunHealth(dir / "config.yaml", nullptr, 2).Message(), c.err) << c.name;
  }
  // Nothing listening.
  TempDir dir;
  int port = 0;
  {
    testing::FakeServer gone;
    // The fake server is there to find a port; once it is gone, nothing should answer on it.
    port = std::stoi(gone.HostPort().substr(gone.HostPort().rfind(':') + 1));
  }
  WriteText(dir / "config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(RunHealth(dir / "config.yaml", nullptr, 1).Message(), "it didn't answer");
}

TEST(HealthCheck, WithoutAnAdminPageTheServiceMustBeActiveForMoreThan15Seconds) {
  TempDir dir;
  WriteText(dir / "config.yaml", "admin:\n  listen: \"off\"\n");
  // The "inactive" in between starts the count again, so the first "active" must not add to the 15
  // seconds.
  std::vector<std::string> answers = {"active", "inactive", "active"};
  int calls = 0;
  Runner run = [&](std::stop_token, const std::string& p, const std::vector<std::string>& args) {
    EXPECT_EQ(p, "systemctl");
    EXPECT_EQ(args, (std::vector<std::string>{"is-active", "tovanel"}));
    std::string out = calls < static_cast<int>(answers.size()) ? answers[calls] : "active";
    ++calls;
    // A failing program still counts by its output.
    return RunResult{out + "\n", base::NewError("systemctl: exit status 3")};
  };
  int sleeps = 0;
  ASSERT_FALSE(RunHealth(dir / "config.yaml", run, 100, &sleeps));
  // "active" from the third answer on: at 0, 2, ... 16 s after it.
  EXPECT_EQ(calls, 2 + 9);
  // Eleven answers have ten sleeps between them. At 14 s after the third answer the service isn't
  // past 15 s yet, at 16 s it is.
  EXPECT_EQ(sleeps, 10);
  // run holds answers and calls by reference, so it uses the new list from its first call, and
  // calls must go back to 0 with it.
  answers.assign(100, "failed");
  calls = 0;
  EXPECT_EQ(RunHealth(dir / "config.yaml", run, 3).Message(), "the service isn't running");
}

TEST(Programs, LastLinesAndTheDefaultRunner) {
  // The line break at the end doesn't count as a line of its own, or the result would be "c / d"
  // with an empty third part.
  EXPECT_EQ(LastLines("\n a\nb\nc\nd \n", 3), "b / c / d");
  EXPECT_EQ(LastLines("one", 3), "one");
  EXPECT_EQ(LastLines("", 3), "");
  auto ok = RunProgram({}, "sh", {"-c", "echo $DEBIAN_FRONTEND; echo err >&2"});
  ASSERT_FALSE(ok.Err);
  // Standard error lands in the same output as standard output, in the order the shell wrote them.
  EXPECT_EQ(ok.Output, "noninteractive\nerr\n");
  auto bad = RunProgram({}, "sh", {"-c", "printf '1\\n2\\n3\\n4\\n'; exit 3"});
  EXPECT_EQ(bad.Output, "1\n2\n3\n4\n");
  EXPECT_EQ(bad.Err.Message(), "sh: exit status 3: 2 / 3 / 4");
  auto missing = RunProgram({}, "tovanel-no-such-program", {});
  // A program that can't be found has no output, so the error ends after the second colon with
  // nothing behind it.
  EXPECT_EQ(missing.Err.Message(), "tovanel-no-such-program: no such file or directory: ");
}

// update-apply blocks SIGINT and SIGTERM to make them its stop, and the
// engine ignores SIGPIPE: the programs it runs must start with neither, or
// the SIGTERM of a stop would never end them.
TEST(Programs, StartWithTheStopSignalsOpen) {
  // A new program inherits the blocked signals and the ignored ones from the process that starts
  // it, so both are set here in the test itself. The old settings are kept to be put back.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &oldPipe), 0);
  // /proc/self is grep's own entry, so the masks printed are those the started program really has,
  // not the test's.
  auto r = RunProgram({}, "grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  // Mask and handler go back before the first check of r, because a failed ASSERT leaves the test
  // at once and would hand the changed signals on to the tests after it.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  // Signal n is bit n - 1 of these masks: SIGINT (2) is 0x2, SIGPIPE (13) 0x1000 and SIGTERM (15)
  // 0x4000, together 0x5002.
  const uint64_t stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGPIPE - 1));
  int seen = 0;
  std::istringstream lines(r.Output);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos);
    // The kernel writes the masks in hex without a 0x, hence the base 16; stoull skips the tab
    // after the colon.
    uint64_t mask = std::stoull(line.substr(colon + 1), nullptr, 16);
    EXPECT_EQ(mask & stops, 0u);
    ++seen;
  }
  // Both lines must have been read. With empty output the loop would check nothing and the test
  // would pass.
  EXPECT_EQ(seen, 2) << r.Output;
}

}  // namespace
}  // namespace tovanel::updates
