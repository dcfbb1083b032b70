// The welcome's steps over a stand-in engine for find and init, and the
// older service read from unit files under a root of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "internal/appengine/engine.h"
#include "internal/appshell/welcome.h"
#include "internal/testkit/dpkgroot.h"
#include "internal/testkit/env.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appshell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Step = Welcome::Step;

// A welcome over a script that stands in for the engine: its find prints
// the file "out", its init notes its arguments and ends with "rc".
class WelcomeTest : public testkit::TempDirTest {
 protected:
  // Each collaborator answers before its call returns, so Search, Connect and UseOld have run to
  // their last step when they come back, and the tests can check the state without a main loop.
  void SetUp() override {
    TempDirTest::SetUp();
    // The script reads "out", "err" and "rc" when it runs, so a test changes the next answer by
    // writing them again. Arguments are appended to "args" before anything else, one line a call,
    // joined by spaces without quotes.
    Write("engine.sh",
          "#!/bin/sh\necho \"$@\" >> " + Path("args") + "\nif [ \"$1\" = find ]; then cat " + Path("out") +
              "; exit 0; fi\necho \"$(cat " + Path("err") + ")\" >&2\nexit $(cat " + Path("rc") + ")\n",
          0755);
    Write("rc", "0");
    Write("err", "");
    Write("out", "[]");
    paths = std::make_unique<appengine::Paths>(Path("home"), std::nullopt, Path("engine.sh"));
    w.config = paths->Config();
    w.logs = paths->Logs();
    w.find = [this](double s, auto done) { done(appengine::Engine::Find(*paths, s)); };
    w.setUp = [this](const std::string& a, const std::string& n, auto done) {
      done(appengine::Engine::SetUp(*paths, a, n));
    };
    w.loginEnabled = [this] { return login; };
    w.loginOn = [this] { did.push_back("login on"); };
    w.restart = [this] { did.push_back("restart"); };
    w.status = [this](auto done) {
      did.push_back("status");
      // Counts down to the ask that answers: from 3, the asks leave 2, 1 and 0 and fail, and the
      // fourth leaves -1 and answers. From then on it stays at -1 and no ask answers, so a test
      // with several Connects sets it again if it wants an answer.
      done(answersAfter >= 0 && --answersAfter < 0);
    };
    // Calls back at once, so the 20 pauses of a silent engine cost no time; sleeps counts them
    // instead.
    w.after = [this](base::Duration d, auto fn) {
      EXPECT_EQ(d, Welcome::kWait);
      ++sleeps;
      fn();
    };
    // Notes the step at each redraw, so a step set without update would be missing from steps.
    w.changed = [this] { steps.push_back(w.step); };
  }
  // The file isn't there until the engine has been called once.
  std::string Args() { return testkit::Exists(Path("args")) ? Read("args") : ""; }

  std::unique_ptr<appengine::Paths> paths;
  Welcome w;
  // What loginEnabled says; false makes finish call loginOn.
  bool login = false;
  int answersAfter = 0;  // the status answers after this many asks fail; -1 never
  int sleeps = 0;
  std::vector<std::string> did;
  std::vector<Step> steps;
};

constexpr const char* kOne = R"([{"name":"FOH","ip":"10.0.0.2","model":"WING","hardware":"wing-rack","firmware":"3.0"}])";
// The first name is longer than 16 characters, which WhatConnectSends needs to see it cut.
constexpr const char* kTwo =
    R"([{"name":"A very long console name","ip":"10.0.0.2","model":"WING","hardware":"wing","firmware":"3.0"},)"
    R"({"name":"Stage","ip":"10.0.0.3","model":"WING","hardware":"wing-compact","firmware":"3.0"}])";

TEST_F(WelcomeTest, SearchingAndPicking) {
  struct Case {
    const char* out;
    std::string text;
    std::optional<std::string> chosen;
  };
  // The case without consoles has to stay last: it leaves chosen empty, and the CanConnect checks
  // after the loop depend on that.
  const Case cases[] = {
      {kOne, "Found your WING:", "FOH (WING Rack) at 10.0.0.2"},
      {kTwo, "Found these consoles. Which one is the band's?", "A very long console name (WING) at 10.0.0.2"},
      {"[]", WelcomeTexts::kNoAnswer, std::nullopt},
  };
  for (const auto& c : cases) {
    Write("out", c.out);
    // Typed before each search to show that new results replace found and chosen but leave the
    // typed address alone.
    w.manualIP = "kept";
    steps.clear();
    w.Search();
    EXPECT_THAT(steps, ElementsAre(Step::kSearching, Step::kPick));
    EXPECT_EQ(w.PickText(), c.text);
    EXPECT_EQ(w.chosen ? std::optional(Welcome::Choice(*w.chosen)) : std::nullopt, c.chosen);
    EXPECT_EQ(w.manualIP, "kept");
  }
  // kSearchSeconds, 2.5, reaches the engine in milliseconds. A part is looked for because "args"
  // holds a line for each of the searches above.
  EXPECT_THAT(Args(), HasSubstr("find -timeout 2500ms\n"));
  // Only blanks typed and nothing chosen: no connecting.
  w.manualIP = " \t ";
  EXPECT_FALSE(w.CanConnect());
  w.manualIP = " 10.0.0.9 ";
  EXPECT_TRUE(w.CanConnect());
}

// The window's texts in each desktop's words, exactly as shown; this
// build's are Linux's, and so is the no-answer text of a welcome told
// nothing.
TEST_F(WelcomeTest, TheWordsOfEachDesktop) {
  // The texts stand in the order in which the lambda all lists the members, with the no-answer
  // text last, as back() below expects.
  struct Case {
    appcore::Desktop desktop;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {appcore::Desktop::kMac,
       {"Welcome to Tovanel",
        "Tovanel runs quietly in your menu bar and connects to your WING. The band uses it from this Mac's browser, "
        "and players from their phones.",
        "macOS will ask to let Tovanel **find devices on your local network**. Choose Allow: that's how it finds the "
        "WING.",
        "It may ask whether Tovanel can **accept incoming connections**. Choose Allow, so WING Edit and phones can "
        "reach it.",
        "Make sure this Mac is on the same network as the WING.",
        "An older Tovanel service (a launch daemon) is installed on this Mac.",
        "Both can't run at once. Tovanel can use its settings, then you remove the old service with these commands in "
        "Terminal:",
        "Looking for your WING on this network…", "Starting Tovanel…",
        "Tovanel is running. It starts by itself when you log in, and lives in the menu bar (the sliders icon).",
        "No WING answered. Check it's switched on and on the same network as this Mac, then try again, or type its IP "
        "address (on the WING: Setup → Network)."}},
      {appcore::Desktop::kLinux,
       {"Welcome to Tovanel",
        "Tovanel runs quietly in your desktop's panel and connects to your WING. The band uses it from this "
        "computer's browser, and players from their phones.",
        "If this computer has a firewall, let Tovanel **find devices on your local network**: that's how it finds the "
        "WING.",
        "Let Tovanel **accept incoming connections** too, so WING Edit and phones can reach it.",
        "Make sure this computer is on the same network as the WING.",
        "An older Tovanel service (a systemd unit) is installed on this computer.",
        "Both can't run at once. Tovanel can use its settings, then you remove the old service with these commands in "
        "a terminal:",
        "Looking for your WING on this network…", "Starting Tovanel…",
        "Tovanel is running. It starts by itself when you log in, and lives in the panel (the sliders icon).",
        "No WING answered. Check it's switched on and on the same network as this computer, then try again, or type "
        "its IP address (on the WING: Setup → Network)."}},
  };
  // Leaves out packageLabel and packageText, which are empty in the Mac's words;
  // ThePackagesServiceIsNeitherCopiedNorRemoved looks at those two.
  auto all = [](const WelcomeWords& t) {
    return std::vector<std::string>{t.title,    t.hello,     t.network,  t.incoming, t.sameNetwork, t.oldLabel,
                                    t.oldText,  t.searching, t.starting, t.done,     t.noAnswer};
  };
  using T = WelcomeTexts;
  for (const auto& c : cases) {
    EXPECT_EQ(all(WelcomeWords::For(c.desktop)), c.texts);
    Write("out", "[]");
    w.desktop = c.desktop;
    // Finds nothing, so PickText has to answer with the no-answer text of the desktop just set.
    w.Search();
    EXPECT_EQ(w.PickText(), c.texts.back());
  }
  EXPECT_EQ(std::vector<std::string>({T::kTitle, T::kHello, T::kNetwork, T::kIncoming, T::kSameNetwork, T::kOldLabel,
                                      T::kOldText, T::kSearching, T::kStarting, T::kDone, T::kNoAnswer}),
            cases[1].texts);
  // A new Welcome has found nothing and takes its desktop from kThisDesktop.
  EXPECT_EQ(Welcome().PickText(), cases[1].texts.back());
}

TEST_F(WelcomeTest, WhatConnectSends) {
  Write("out", kTwo);
  // Searched once for all cases: pick is an index into the two consoles this leaves in found.
  w.Search();
  struct Case {
    std::string typed;
    int pick;  // -1 none
    std::string args;
  };
  // "A very long cons" is the first 16 characters of the name. In the third case the typed
  // address, once trimmed, is the chosen console's, so its name is kept; in the fourth it is
  // another one, and the name falls back to "Tovanel".
  const Case cases[] = {
      {"", 0, "-console 10.0.0.2 -name A very long cons -force"},
      {"", 1, "-console 10.0.0.3 -name Stage -force"},
      {"  10.0.0.3\t", 1, "-console 10.0.0.3 -name Stage -force"},
      {" 10.0.0.9 ", 1, "-console 10.0.0.9 -name Tovanel -force"},
      {"10.0.0.9", -1, "-console 10.0.0.9 -name Tovanel -force"},
  };
  for (const auto& c : cases) {
    // Starts the notes afresh, so that the comparison below sees the arguments of this Connect
    // alone.
    std::remove(Path("args").c_str());
    w.manualIP = c.typed;
    w.chosen = c.pick < 0 ? std::nullopt : std::optional(w.found[c.pick]);
    w.Connect();
    // Only the first case gets an answer from status, as answersAfter isn't set again; the later
    // ones reach kDone by running out of waits.
    EXPECT_EQ(w.step, Step::kDone) << c.typed;
    EXPECT_EQ(Args(), "init -config " + paths->Config() + " " + c.args + "\n") << c.typed;
  }
  // A name counted in characters, not bytes.
  w.found[0].name = "Ünterbühne Bühne links";
  w.chosen = w.found[0];
  w.manualIP.clear();
  EXPECT_EQ(w.Target().second, "Ünterbühne Bühne");
}

TEST_F(WelcomeTest, FinishWaitsForTheEngine) {
  Write("out", kOne);
  w.Search();
  struct Case {
    bool login;
    int answersAfter;
    int sleeps;
    int asks;
  };
  // An answer at the first ask needs no pause, and three failed asks mean three pauses and a
  // fourth ask. An engine that never answers is asked kWaits times, with a pause after each, the
  // last included.
  for (const auto& c : {Case{false, 0, 0, 1}, Case{true, 3, 3, 4}, Case{false, -1, 20, 20}}) {
    login = c.login;
    answersAfter = c.answersAfter;
    sleeps = 0;
    did.clear();
    steps.clear();
    w.Connect();
    // Waiting doesn't redraw: however many asks it takes, the window sees just these two steps.
    EXPECT_THAT(steps, ElementsAre(Step::kStarting, Step::kDone));
    EXPECT_EQ(sleeps, c.sleeps);
    // Compared in order: login first, and only when it was off, then the restart, then the asks.
    // An ask before the restart could be answered by an engine still running with its earlier
    // configuration.
    std::vector<std::string> want;
    if (!c.login) want.push_back("login on");
    want.push_back("restart");
    for (int i = 0; i < c.asks; ++i) want.push_back("status");
    EXPECT_EQ(did, want);
  }
}

TEST_F(WelcomeTest, AFailedSetUpGoesBackToPick) {
  Write("out", kOne);
  w.Search();
  // From here init fails with the text in "err", which has to arrive in w.error unchanged for the
  // window to show.
  Write("rc", "1");
  Write("err", "tovanel-engine init: -console should be the WING's IP address, like 192.168.1.20, not \"foh\"");
  w.manualIP = "foh";
  w.Connect();
  EXPECT_EQ(w.step, Step::kPick);
  EXPECT_EQ(w.error, "tovanel-engine init: -console should be the WING's IP address, like 192.168.1.20, not \"foh\"");
  // The search before touches none of the collaborators that write to did, so an entry could only
  // come from the failed Connect.
  EXPECT_TRUE(did.empty()) << "no restart after a failure";
  Write("rc", "0");
  w.manualIP = "10.0.0.2";
  // The same Welcome is used again without a new search: a failure must leave it able to try once
  // more, and finish clears the old error first.
  w.Connect();
  EXPECT_EQ(w.step, Step::kDone);
  EXPECT_EQ(w.error, "");
  w.Search();
  EXPECT_EQ(w.error, "");
}

TEST_F(WelcomeTest, UsingAnOlderServicesSettings) {
  Write("old/config.yaml", "admin:\n  password: secret\n");
  // A configuration is already in place, so this also shows that UseOld replaces it.
  Write("home/config.yaml", "mine\n");
  // packaged is left at false, without which UseOld and CopyCommands would do nothing.
  w.oldService = OldService{Path("etc/tovanel.service"), Path("old/config.yaml")};
  w.UseOld();
  EXPECT_EQ(w.step, Step::kDone);
  EXPECT_EQ(Read("home/config.yaml"), "admin:\n  password: secret\n");
  struct stat st {};
  ASSERT_EQ(::stat(paths->Config().c_str(), &st), 0);
  // Only the permission bits are compared; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy holds the password";
  EXPECT_TRUE(testkit::Exists(paths->Logs()));
  // The file gone meanwhile: back to pick with the reason, the no-answer text.
  std::remove(Path("old/config.yaml").c_str());
  // The step goes from kDone back to kPick here. Nothing was ever searched in this test, so found
  // is empty and PickText gives the no-answer text, while the reason is in error.
  w.UseOld();
  EXPECT_EQ(w.step, Step::kPick);
  EXPECT_NE(w.error, "");
  EXPECT_EQ(w.PickText(), WelcomeTexts::kNoAnswer);
  // Copy the commands: the two lines, no line break at the end.
  std::string copied;
  w.copyText = [&](const std::string& t) { copied = t; };
  // The commands are built from the unit's path alone; no file needs to be there.
  w.CopyCommands();
  EXPECT_EQ(copied, "sudo systemctl disable --now tovanel.service\nsudo rm " + Path("etc/tovanel.service"));
}

class OldServiceTest : public testkit::TempDirTest {};

TEST_F(OldServiceTest, FindsTheUnitAndItsConfiguration) {
  Write("cfg/config.yaml", "x");
  // Mode 0 keeps everyone but root from reading it.
  Write("cfg/secret.yaml", "x", 0);
  // Relative to the test's directory, for Write; with Path("root") as the root they are the two
  // paths Units gives.
  const std::string etc = "root/etc/systemd/system/tovanel.service", lib = "root/lib/systemd/system/tovanel.service";
  auto unit = [&](const std::string& exec) { return "[Unit]\nDescription=Tovanel\n\n[Service]\nExecStart=" + exec + "\n"; };
  // An empty etcText or libText means that unit isn't written, and an empty unit that Find must
  // come back with nothing.
  struct Case {
    const char* name;
    std::optional<std::string> etcText, libText;
    std::optional<std::string> unit;  // relative
    std::optional<std::string> config;
  };
  // When both units are there, the one in /etc counts whole: its missing -config isn't filled in
  // from the one in /lib. Only a file without any section lets the search go on to the next.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"the first with its configuration", unit("/usr/bin/tovanel -config " + Path("cfg/config.yaml") + " -log x"),
       std::nullopt, etc, Path("cfg/config.yaml")},
      {"both: the first wins", unit("/usr/bin/tovanel"), unit("/usr/bin/tovanel -config " + Path("cfg/config.yaml")),
       etc, std::nullopt},
      {"not a unit file: the next", "just words\n", unit("/usr/bin/tovanel -config " + Path("cfg/config.yaml")), lib,
       Path("cfg/config.yaml")},
      {"-config last", unit("/usr/bin/tovanel -config"), std::nullopt, etc, std::nullopt},
      {"a missing file", unit("/usr/bin/tovanel -config " + Path("cfg/none.yaml")), std::nullopt, etc, std::nullopt},
      {"a quoted path", unit("/usr/bin/tovanel -config \"" + Path("cfg/config.yaml") + "\""), std::nullopt, etc,
       Path("cfg/config.yaml")},
      {"no ExecStart", "[Service]\nUser=tovanel\n", std::nullopt, etc, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the units of the case before; the configurations lie outside root and stay.
    std::filesystem::remove_all(Path("root"));
    if (c.etcText) Write(etc, *c.etcText);
    if (c.libText) Write(lib, *c.libText);
    auto found = OldService::Find(Path("root"));
    if (!c.unit) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->unit, Path(*c.unit)) << c.name;
    EXPECT_EQ(found->config, c.config) << c.name;
  }
  // Root can read the file whatever its mode, so the check would fail there for no fault of Read.
  if (::geteuid() != 0) {
    std::filesystem::remove_all(Path("root"));
    Write(etc, unit("/usr/bin/tovanel -config " + Path("cfg/secret.yaml")));
    EXPECT_EQ(OldService::Find(Path("root"))->config, std::nullopt) << "an unreadable file";
  }
  EXPECT_THAT(OldService::Units(), ElementsAre("/etc/systemd/system/tovanel.service", "/lib/systemd/system/tovanel.service"));
}

TEST_F(OldServiceTest, ThePackagesOwnServiceIsNoOlderOne) {
  // dpkg-query -S as dpkg answers it: the package's own unit, whichever
  // unit of the name is found (an override in /etc is the package's too).
  // Nothing of it is offered for removal.
  Write("root/lib/systemd/system/tovanel.service",
        "[Service]\nExecStart=/usr/bin/tovanel-engine -config " + Path("cfg/config.yaml") + "\n");
  Write("cfg/config.yaml", "x");
  // Writes a dpkg-query that notes its arguments and answers for the /lib path only. With a root
  // given they are --root, -S and the unit, so the path is $3.
  auto dpkgQuery = [&](const std::string& answer, int code) {
    Write("dpkg-query",
          "#!/bin/sh\necho \"$@\" >>" + Path("asked") + "\n[ \"$3\" = /lib/systemd/system/tovanel.service ] && echo '" +
              answer + "'\nexit " + std::to_string(code) + "\n",
          0755);
    return Path("dpkg-query");
  };
  // The second round adds a unit in /etc, which Find then takes first. It still counts as
  // packaged, since Packaged asks about the package's own paths and not about the unit found.
  for (bool override : {false, true}) {
    if (override) Write("root/etc/systemd/system/tovanel.service", "[Service]\nExecStart=/usr/bin/tovanel-engine\n");
    auto found = OldService::Find(Path("root"), dpkgQuery("tovanel: /lib/systemd/system/tovanel.service", 0));
    ASSERT_TRUE(found) << override;
    EXPECT_TRUE(found->packaged) << override;
    EXPECT_EQ(found->RemoveCommands(), "") << override;
  }
  // Asked of the packages installed under the root the units were found in.
  EXPECT_EQ(Read("asked").substr(0, Read("asked").find('\n')),
            "--root=" + Path("root") + " -S /lib/systemd/system/tovanel.service");
  // Another package's unit, or none dpkg knows: an older service.
  for (auto [answer, code] : {std::pair{"tovanel-old: /lib/systemd/system/tovanel.service", 0},
                              std::pair{"dpkg-query: no path found matching pattern", 1}}) {
    // The first answer names a package that only begins like "tovanel: " without matching it, and
    // the second comes with a failing exit code. The unit in /etc from the loop above is still
    // there, so it is the one found.
    auto found = OldService::Find(Path("root"), dpkgQuery(answer, code));
    ASSERT_TRUE(found) << answer;
    EXPECT_FALSE(found->packaged) << answer;
    EXPECT_NE(found->RemoveCommands(), "") << answer;
  }
  // A program that can't be run counts as no: without dpkg, a unit that is found is taken for an
  // older service.
  EXPECT_FALSE(OldService::Packaged(Path("no-dpkg-query")));
}

// A root where dpkg installed the package's unit, and one where another
// package holds a unit of the name: dpkg-query, asked by its bare name as a
// shell would, tells the package's own service from an older one.
TEST_F(OldServiceTest, DpkgTellsThePackagesServiceOnARootWhereItIsInstalled) {
  // Runs the real dpkg tools, unlike the test above, so it can't do without them.
  if (auto tool = testkit::DpkgRoot::Missing(); !tool.empty()) TOVANEL_NEEDS(tool + " isn't on this machine");
  const std::string unit =
      "[Unit]\nDescription=Tovanel\n\n[Service]\nExecStart=/usr/bin/tovanel-engine -config "
      "/etc/tovanel/config.yaml\n";
  testkit::DpkgRoot packaged(Path("packaged"), Path("build"));
  ASSERT_FALSE(packaged.Install("tovanel", "0.9.1", {{"lib/systemd/system/tovanel.service", unit}}));
  // The same unit at the same path, under another package's name: the owner dpkg reports is the
  // only thing that can tell the two roots apart.
  testkit::DpkgRoot other(Path("other"), Path("build"));
  ASSERT_FALSE(other.Install("tovanel-old", "0.3.0", {{"lib/systemd/system/tovanel.service", unit}}));

  // Passes no dpkgQuery, so the default bare name is looked up on the PATH.
  auto found = OldService::Find(Path("packaged"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->unit, Path("packaged/lib/systemd/system/tovanel.service"));
  EXPECT_TRUE(found->packaged);
  EXPECT_EQ(found->RemoveCommands(), "");
  EXPECT_TRUE(OldService::Packaged("dpkg-query", Path("packaged")));

  auto old = OldService::Find(Path("other"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->packaged);
  EXPECT_EQ(old->RemoveCommands(), "sudo systemctl disable --now tovanel.service\nsudo rm " +
                                       Path("other/lib/systemd/system/tovanel.service"));
}

// Whether the service runs is systemctl's answer, the program found on the
// PATH as a shell finds it.
TEST_F(OldServiceTest, TheServiceRunsWhenSystemctlSaysItIsActive) {
  // The test's directory goes first so that its systemctl is found before a real one. An unset
  // PATH gives a null pointer, which must not be added to a string.
  std::string path = Path("bin") + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  testkit::ScopedEnv onPath("PATH", path);
  // systemctl is-active ends with 3 for a unit that isn't active.
  for (int code : {0, 3}) {
    // Written with > and not >>, so "asked" holds the arguments of the latest call alone.
    Write("bin/systemctl", "#!/bin/sh\necho \"$@\" >" + Path("asked") + "\nexit " + std::to_string(code) + "\n", 0755);
    EXPECT_EQ(OldService::ServiceRuns(), code == 0) << code;
    EXPECT_EQ(Read("asked"), "is-active --quiet tovanel.service\n");
  }
  // A systemctl that can't be run means not running, as on a machine without systemd.
  EXPECT_FALSE(OldService::ServiceRuns(Path("no-systemctl")));
}

TEST_F(WelcomeTest, ThePackagesServiceIsNeitherCopiedNorRemoved) {
  Write("cfg/config.yaml", "admin:\n  password: secret\n");
  // The configuration is readable, so packaged, the last value, is all that can stop UseOld here.
  w.oldService = OldService{Path("lib/tovanel.service"), Path("cfg/config.yaml"), true};
  // Starts with a text of its own, so that a copyText called with the empty commands would show as
  // a change.
  std::string copied = "nothing";
  w.copyText = [&](const std::string& t) { copied = t; };
  w.CopyCommands();
  EXPECT_EQ(copied, "nothing");
  w.UseOld();
  // Still the first step: UseOld returned before finish, so there was no kStarting and no restart
  // either.
  EXPECT_EQ(w.step, Step::kHello);
  EXPECT_FALSE(testkit::Exists(paths->Config()));
  // The package's service is neither an older one nor the person's to remove, so its texts may use
  // neither word.
  for (const char* text : {WelcomeTexts::kPackageLabel, WelcomeTexts::kPackageText}) {
    EXPECT_EQ(std::string(text).find("older"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("remove"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tovanel::appshell
