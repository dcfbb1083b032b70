// The command line as people and the Mac app use it: the built binary's
// outputs and exit codes, and the restart loop and parent watch in process.

#include "cmd/tovanel/cli.h"

#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/app.h"
#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/config/config.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/settings/settings.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/updates/helper.h"
#include "internal/wingsim/testconsole.h"
#include "tests/process.h"
#include "tovanel_version.h"

namespace tovanel::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::Not;

using testproc::kEngine;

using TempDir = testkit::TempDirTest;

// A configuration whose console is nowhere (127.0.0.3 answers nothing) and
// whose one listener binds the two ports on the given loopback host. The
// engine binds its ports itself, so they come from testkit::OwnHostPorts:
// a host of this test's own, where nothing else can take them.
std::string QuietConfig(const base::Endpoint& host, uint16_t nativePort, uint16_t oscPort,
                        std::string_view extra = "") {
  return fmt::format(
      "proxy:\n  answer_discovery: false\n"
      "console:\n  host: 127.0.0.3\n  native_port: {}\n  osc_port: {}\n"
      "listeners:\n  - name: test\n    address: {}\n    allow: [127.0.0.0/8]\n"
      "admin:\n  listen: \"off\"\n"
      "meters:\n  enabled: false\n"
      "{}",
      nativePort, oscPort, host.Address(), extra);
}

// The configuration with a second live listener on the first one's address.
std::string WithSecondListener(std::string text, const base::Endpoint& host) {
  const std::string admin = "admin:\n";
  return text.replace(text.find(admin), admin.size(),
                      "  - {name: mon, address: " + host.Address() + ", allow: [127.0.0.0/8]}\n" + admin);
}

// The configuration above on two ports of this test's own.
std::string QuietConfig() {
  auto own = testkit::OwnHostPorts(2);
  EXPECT_EQ(own.Ports.size(), 2u) << "no free ports on " << own.Host.String();
  if (own.Ports.size() < 2) return "";
  return QuietConfig(own.Host, own.Ports[0], own.Ports[1]);
}

// ---- One-shot options ----

TEST_F(TempDir, OneShotOptions) {
  auto taken = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
  auto own = testkit::OwnHostPorts(2);
  ASSERT_EQ(own.Ports.size(), 2u);
  const std::string good = Write("good.yaml", QuietConfig(own.Host, own.Ports[0], own.Ports[1]));
  std::string broken = Write("broken.yaml", "console: [\n");
  // Files that read but that the engine can't start on here, each said by
  // its line and setting as the start says it.
  const std::string quiet = QuietConfig(own.Host, own.Ports[0], own.Ports[1]);
  const std::string twice = Write("twice.yaml", WithSecondListener(quiet, own.Host));
  std::string lacking = quiet;
  lacking.replace(lacking.find("address: " + own.Host.Address()), 9 + own.Host.Address().size(),
                  "address: 203.0.113.7");
  lacking = Write("lacking.yaml", lacking);
  std::string pagesTaken = quiet;
  pagesTaken.replace(pagesTaken.find("listen: \"off\""), 13, "listen: \"" + taken.LocalEndpoint().String() + "\"");
  pagesTaken = Write("pages-taken.yaml", pagesTaken);
  std::string words = quiet;
  words.replace(words.find("host: 127.0.0.3"), 15, "host: S4 from A");
  words = Write("words.yaml", words);
  std::string versionLine = "tovanel " + VersionText(build::kVersion, build::kCommit, build::kDate) + "\n";
  std::string missing = Path("missing.yaml");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;      // exact, unless outPrefix
    std::string errHas;   // a part of standard error ("" for none at all)
    bool outPrefix = false;
  };
  std::vector<Case> cases = {
      {"version", {"-version"}, 0, versionLine, ""},
      {"version with a missing configuration", {"-config", missing, "-version"}, 0, versionLine, ""},
      {"version with a broken configuration", {"-config=" + broken, "--version"}, 0, versionLine, ""},
      {"check", {"-check", "-config", good}, 0, good + ": OK (1 listener(s))\n", ""},
      {"check as switch=true", {"-check=true", "-config", good}, 0, good + ": OK (1 listener(s))\n", ""},
      {"check of a broken file", {"-check", "-config", broken}, 2, "", "tovanel-engine: " + broken + " line "},
      {"check of two live listeners on one address", {"-check", "-config", twice}, 1, "",
       fmt::format("tovanel-engine: {} line 11: listeners[1].address \"{}\": the OSC port {} (console.osc_port) is "
                   "listeners[0].address's too: give each its own port\n",
                   twice, own.Host.Address(), own.Ports[1])},
      {"check of an address this computer lacks", {"-check", "-config", lacking}, 1, "",
       "tovanel-engine: " + lacking + " line 9: listeners[0].address \"203.0.113.7\": 203.0.113.7 is no address of "
       "this computer"},
      {"check of a pages' port in use", {"-check", "-config", pagesTaken}, 1, "",
       fmt::format("tovanel-engine: {} line 12: admin.listen \"{}\": the port {} is in use by another program on "
                   "this computer: stop that program, or give admin.listen another port\n",
                   pagesTaken, taken.LocalEndpoint().String(), taken.LocalEndpoint().Port())},
      {"check of a console's name in words", {"-check", "-config", words}, 2, "",
       "tovanel-engine: " + words + " line 4: console.host \"S4 from A\": give the console's address"},
      {"check of a missing file", {"-check", "-config", missing}, 2, "",
       "tovanel-engine: there is no file " + missing +
           ": give -config the configuration file's path, or write a first one with tovanel-engine init\n"},
      {"service before everything", {"-service", "install", "-version", "-hash-password"}, 2, "",
       "tovanel-engine: -service is for Windows; on Linux use the systemd unit (installed by the .deb), on macOS the "
       "launchd plist in deploy/launchd\n"},
      {"service with any value", {"-service=x"}, 2, "", "tovanel-engine: -service is for Windows"},
      {"log in a missing folder", {"-config", good, "-log", Path("no/such/dir/engine.log")}, 2, "",
       "tovanel-engine: log file: open " + Path("no/such/dir/engine.log") + ": no such file or directory\n"},
      {"unknown option", {"-nope"}, 2, "", "tovanel-engine: -nope is not one of its options\n\nUsage: tovanel-engine "},
      {"switch with a bad value", {"-check=maybe"}, 2, "",
       "tovanel-engine: -check is a switch: give it alone, or as -check=true or -check=false, not \"maybe\""},
      {"option without its value", {"-config"}, 2, "", "tovanel-engine: -config needs a value after it"},
      {"cloudmock, unknown option", {"cloudmock", "-nope"}, 2, "",
       "tovanel-engine cloudmock: -nope is not one of its options\n\nUsage: tovanel-engine cloudmock [options]\n"},
      {"cloudmock, a listen address that is no address", {"cloudmock", "-listen", "127.0.0.1:99999", "-data", Path("mock")}, 1, "",
       "tovanel-engine cloudmock: proxies connect to ws://127.0.0.1:99999/connect; phones open "
       "http://127.0.0.1:99999/m/…; musicians make profiles at http://127.0.0.1:99999/join\ntovanel-engine cloudmock: "},
      {"cloudmock, a port in use", {"cloudmock", "-listen", taken.LocalEndpoint().String(), "-data", Path("mock")}, 1, "",
       "/join\ntovanel-engine cloudmock: "},
      {"cloudmock, a data folder that can't be made", {"cloudmock", "-data", good + "/data"}, 1, "",
       "tovanel-engine cloudmock: mkdir " + good + ": not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testproc::Run(argv);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(r.Out, c.out);
    if (c.errHas.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_THAT(r.Err, HasSubstr(c.errHas));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

// ---- Listing the routes ----

// Every file and folder under dir, relative to it, sorted.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TempDir, RoutesWritesNothing) {
  // A console that answers, as at a show: a run that served would read it
  // and keep a first backup of it beside the configuration.
  wingsim::TestConsole::Options sim;
  sim.Native = true;
  auto console = wingsim::TestConsole::Start(std::move(sim));
  ASSERT_TRUE(console) << console.error().Message();
  const uint64_t changes = (*console)->Sim().Changes();
  struct Case {
    std::string name;
    std::string console;  // the configuration's console: section
  };
  const std::vector<Case> cases = {
      {"a console that answers nothing", "console:\n  host: 127.0.0.3\n"},
      {"the simulator running", fmt::format("console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n",
                                            (*console)->OSCPort(), (*console)->DiscoveryPort())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("show"));
    std::filesystem::remove_all(Path("cwd"));
    // A configuration whose run keeps its logs, journal, backups and
    // virtual consoles in folders beside it, none of which exist yet, with
    // the pages on (at a port nothing binds: they are only listed).
    std::string cfg = Write("show/config.yaml", c.console +
                                                    "listeners:\n  - name: test\n    address: 127.0.0.1\n"
                                                    "admin:\n  listen: 127.0.0.1:9\n"
                                                    "meters:\n  enabled: false\n"
                                                    "connection_log: logs/connections.jsonl\n"
                                                    "audit_log: logs/audit.jsonl\n"
                                                    "assistant:\n  journal: data/journal.jsonl\n");
    std::filesystem::create_directories(Path("cwd"));
    const auto before = Tree(Path("show"));
    ASSERT_EQ(before, std::vector<std::string>{"config.yaml"});

    auto r = testproc::Run({kEngine, "routes", "-config", cfg}, {.Dir = Path("cwd")});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_THAT(r.Out, HasSubstr("GET /api/health\n"));
    EXPECT_EQ(Tree(Path("show")), before) << "no backup of the console, nor anything else";
    EXPECT_TRUE(Tree(Path("cwd")).empty());
  }
  EXPECT_EQ((*console)->Sim().Changes(), changes) << "the listing changed nothing on the console";
}

// ---- Help and words that are no command ----

// What a newcomer types first: the help names every command with one line
// each and how to get a command's own; every help says what it is about
// and exits 0; a word that is no command is refused with the list.
TEST_F(TempDir, HelpAndUnknownWords) {
  const std::vector<std::string> commands = {"sim",       "find",         "init",           "band", "routes",
                                             "cloudmock", "update-apply", "config-defaults"};
  auto top = testproc::Run({kEngine, "-help"});
  EXPECT_EQ(top.Code, 0) << top.Err;
  EXPECT_EQ(top.Err, "");
  EXPECT_THAT(top.Out, StartsWith("Usage: tovanel-engine [options]\n"));
  for (const auto& c : commands) {
    EXPECT_THAT(top.Out, ::testing::ContainsRegex("\n  " + c + " +[a-z]")) << c << ": one line of its own";
  }
  EXPECT_THAT(top.Out, HasSubstr("tovanel-engine COMMAND -help"));
  EXPECT_THAT(top.Out, Not(HasSubstr("-service"))) << "nothing this system can't use";
  EXPECT_THAT(top.Out, Not(HasSubstr("Windows")));

  // The packaged manual page names the same commands and no Windows option.
  const std::string man = testproc::ReadText(std::string(TOVANEL_SOURCE_DIR) + "/deploy/linux/debian/tovanel-engine.1");
  for (const auto& c : commands) EXPECT_THAT(man, HasSubstr(".B " + c + "\n")) << c;
  EXPECT_THAT(man, Not(HasSubstr("service\\fR")));
  EXPECT_THAT(man, Not(HasSubstr("Windows")));

  const size_t from = top.Out.find("Commands:\n");
  const std::string list = top.Out.substr(from, top.Out.find("\n\nOptions:") + 1 - from);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string outStarts;  // "" for nothing at all
    std::string err;        // exact ("" for nothing at all)
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"help as a word", {"help"}, 0, top.Out, ""},
      {"a typo", {"bogus"}, 2, "", "tovanel-engine: bogus is not a command\n\n" + list},
      {"a near miss", {"simm", "-listen", "x"}, 2, "", "tovanel-engine: simm is not a command: did you mean sim?\n\n" + list},
      {"a command's word in capitals", {"Band"}, 2, "", "tovanel-engine: Band is not a command: did you mean band?\n\n" + list},
      {"help of a word that is no command", {"help", "bogus"}, 2, "", "tovanel-engine: bogus is not a command\n\n" + list},
      {"help of a command", {"help", "init"}, 0, "Usage: tovanel-engine init [options]\nWrites a first configuration", ""},
      {"help of help", {"help", "help"}, 0, top.Out, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testproc::Run(argv, {.Dir = dir});
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_THAT(r.Out, StartsWith(c.outStarts));
    if (c.outStarts.empty()) {
      EXPECT_EQ(r.Out, "");
    }
    EXPECT_EQ(r.Err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("config.yaml"))) << "no word started the engine";

  // Each command's help: on standard output with 0, naming the program,
  // saying what it does before its options.
  for (const auto& c : commands) {
    SCOPED_TRACE(c);
    for (const std::string help : {"-help", "-h"}) {
      auto r = testproc::Run({kEngine, c, help}, {.Dir = dir});
      EXPECT_EQ(r.Code, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      const std::string first = r.Out.substr(0, r.Out.find('\n'));
      EXPECT_THAT(first, ::testing::AnyOf(StartsWith("Usage: tovanel-engine " + c), StartsWith("usage:"))) << r.Out;
      EXPECT_THAT(r.Out, ::testing::ContainsRegex("tovanel-engine " + c + "[ \n]"));
      EXPECT_THAT(r.Out, Not(::testing::ContainsRegex("(^|[^-])tovanel (band|find|init|sim|routes|cloudmock)")));
      EXPECT_THAT(r.Out, Not(HasSubstr("Usage of")));
    }
  }
}

// ---- cloudmock, running ----

TEST_F(TempDir, CloudMockRunsUntilStopped) {
  uint16_t port = 0;
  {
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    ASSERT_TRUE(l);
    port = l->LocalEndpoint().Port();
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  // A folder that was there before, open to others, is made the owner's.
  ASSERT_FALSE(base::EnsureDir(Path("mock"), 0755));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool own_network;
    std::string announce;
    std::string data;
  } cases[] = {
      {"-listen without -public", {"cloudmock", "-listen", addr, "-data", Path("mock")}, false,
       "tovanel-engine cloudmock: proxies connect to ws://" + addr + "/connect; phones open http://" + addr +
           "/m/…; musicians make profiles at http://" + addr + "/join\n",
       Path("mock")},
      // Every interface is loopback alone inside a network of its own.
      {"no flags", {"cloudmock"}, true,
       "tovanel-engine cloudmock: proxies connect to ws://localhost:8095/connect; phones open "
       "http://localhost:8095/m/…; musicians make profiles at http://localhost:8095/join\n",
       Path("cloudmock-data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = Path(c.name + ".log");
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto p = testproc::Process::Start(argv, {.Dir = dir, .NewNetwork = c.own_network, .StderrFile = log});
    if (auto code = p.Wait(std::chrono::milliseconds(500)); code == testproc::kNoNamespace && c.own_network) {
      TOVANEL_NEEDS("network namespaces aren't allowed here, so the mock can't listen on every interface alone");
    }
    std::string text = testproc::WaitForText(log, "/join\n", 10s).value_or("");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.announce);
    struct stat st{};
    ASSERT_EQ(::stat(c.data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (!c.own_network) {
      // The line comes just before the port is open: ask again until it is.
      base::Result<httpd::TestClient::Response> page = std::unexpected(base::Errorf("not asked"));
      testproc::WaitUntil(
          {dir}, [&] { return (page = httpd::Fetch(*base::Endpoint::Parse(addr), "GET", "/join")).has_value(); }, 10s);
      ASSERT_TRUE(page) << page.error().Message();
      EXPECT_EQ(page->Status, 200);
      auto approve = httpd::Fetch(*base::Endpoint::Parse(addr), "GET", "/approve");
      ASSERT_TRUE(approve);
      EXPECT_EQ(approve->Status, 200);
    }
    EXPECT_FALSE(p.Wait(std::chrono::milliseconds(200))) << "it runs until it is stopped";
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 0);
  }
}

// ---- update-apply ----

// The service runs it as root; anyone else is turned away before the helper
// reads anything. setpriv drops this test's rights for the real binary.
TEST(UpdateApply, RefusesAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // The runner execs its first argument as a path, without a PATH search.
  auto r = testproc::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kEngine, "update-apply"});
  EXPECT_EQ(r.Code, 2) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "tovanel-engine update-apply: runs as root, from the tovanel-update service\n");
}

TEST(UpdateApply, FlagsRootAndOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    uid_t euid;
    const char* feed;  // TOVANEL_UPDATE_FEED, nullptr: unset
    base::Error helper;
    int code;
    std::string errHas;  // "" for none at all
    std::string logHas;  // "" for none at all
    bool ran;
    std::string config, feedURL;
  };
  const std::vector<Case> cases = {
      {"ordinary user", {}, 1000, nullptr, {}, 2,
       "tovanel-engine update-apply: runs as root, from the tovanel-update service\n", "", false, "", ""},
      {"unknown flag before the root check", {"-nope"}, 1000, nullptr, {}, 2,
       "tovanel-engine update-apply: -nope is not one of its options", "", false, "", ""},
      {"defaults", {}, 0, nullptr, {}, 0, "", "", true, "/etc/tovanel/config.yaml", ""},
      {"other config and feed", {"-config", "/tmp/c.yaml"}, 0, "http://127.0.0.1:9/feed", {}, 0, "", "", true,
       "/tmp/c.yaml", "http://127.0.0.1:9/feed"},
      {"helper fails", {}, 0, nullptr, base::NewError("update-apply: no request: gone"), 1, "",
       "level=ERROR msg=update-apply error=\"update-apply: no request: gone\"", true, "/etc/tovanel/config.yaml",
       ""},
  };
  const char* saved = std::getenv("TOVANEL_UPDATE_FEED");
  const std::string keep = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.feed) {
      ::setenv("TOVANEL_UPDATE_FEED", c.feed, 1);
    } else {
      ::unsetenv("TOVANEL_UPDATE_FEED");
    }
    std::ostringstream help, err;
    std::string log;
    bool ran = false;
    std::string config, feed;
    int code = UpdateApply(
        c.args, help, err, c.euid,
        [&](std::string_view line) {
          log += line;
          return base::Error{};
        },
        [&](updates::Apply& a) {
          ran = true;
          config = a.Config;
          feed = a.FeedURL;
          EXPECT_NE(a.Log, nullptr);
          return c.helper;
        });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ran, c.ran);
    if (c.errHas.empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_THAT(err.str(), HasSubstr(c.errHas));
    }
    if (c.logHas.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_THAT(log, HasSubstr(c.logHas));
    }
    EXPECT_EQ(config, c.config);
    EXPECT_EQ(feed, c.feedURL);
  }
  if (saved) {
    ::setenv("TOVANEL_UPDATE_FEED", keep.c_str(), 1);
  } else {
    ::unsetenv("TOVANEL_UPDATE_FEED");
  }
}

// ---- The band subcommand, as a user runs it ----

TEST_F(TempDir, BandCommand) {
  const std::string good = Write("a.yaml",
                                 "band: Check\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n"
                                 "  - name: Ann\n    role: guitar\n    position: {x_m: -2, y_m: 2}\n"
                                 "    power: [{outlets: 3}, {outlets: 2, assumed: true}]\n"
                                 "    sources: [{name: Gtr, kind: di, port: A.1, channel: 1}]\n");
  const std::string empty = Write("empty.yaml", "");
  const std::string typo = Write("typo.yaml",
                                 "band: Typo\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n"
                                 "  - name: Mia\n    position: {x_m: 0, y_m: 2}\n"
                                 "    sources:\n      - {name: Vox, kind: vocal-mic, channel: one}\n");
  const std::string usage = "usage:\n  tovanel-engine band export [-proxy URL] [-user U -password P] [-roster "
                            "roster.yaml] [-name NAME] [-o band.yaml]\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;     // a part of standard output ("" for none at all)
    std::string errHas;  // a part of standard error ("" for none at all)
  };
  const std::vector<Case> cases = {
      {"alone", {"band"}, 2, "", usage},
      {"check with two files", {"band", "check", good, good}, 1, "", "tovanel-engine band: check needs a band file\n"},
      {"check", {"band", "check", good}, 0, good + ": OK (1 musicians, 1 inputs, 5 outlets, 2 assumed)\n", ""},
      // The file by its name, the line and the setting, never the reader's words.
      {"check an empty file",
       {"band", "check", empty},
       1,
       "",
       "tovanel-engine band: " + empty +
           ": the file is empty: a band file names the band, its stage and its musicians"},
      {"check a word for a number",
       {"band", "check", typo},
       1,
       "",
       "tovanel-engine band: " + typo + ", line 7: Mia / Vox: channel wants a whole number, not \"one\"\n"},
      {"plot in capitals", {"band", "plot", good, "-o", Path("PLOT.PNG")}, 0, "wrote " + Path("PLOT.PNG") + " (", ""},
      {"plot as svg",
       {"band", "plot", good, "-o", "plot.svg"},
       1,
       "",
       "tovanel-engine band: -o plot.svg: use .pdf or .png\n"},
      {"unknown flag",
       {"band", "plot", good, "-x"},
       1,
       "",
       "tovanel-engine band plot: -x is not one of its options\n\n"},
      {"paperwork",
       {"band", "paperwork", good, "-dir", Path("out/today")},
       0,
       "wrote " + Path("out/today/power.csv"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testproc::Run(argv);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.out.empty()) {
      EXPECT_EQ(r.Out, "");
    } else {
      EXPECT_THAT(r.Out, HasSubstr(c.out));
    }
    if (c.errHas.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_THAT(r.Err, HasSubstr(c.errHas));
    }
  }
  std::ifstream png(Path("PLOT.PNG"), std::ios::binary);
  std::string head(8, '\0');
  png.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  for (const char* name : {"stage-plot.pdf", "stage-plot.png", "input-list.csv", "power.csv"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Path(std::string("out/today/") + name))) << name;
  }
}

// An engine's admin API on loopback that asks for a login and then answers
// the console's values.
TEST_F(TempDir, BandExportOverHTTP) {
  auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  httpd::Server srv;
  srv.Handler = [](httpd::ResponseWriter& w, httpd::Request& r) {
    if (r.Target != "/api/state/values") {
      w.WriteHeader(404);
      return;
    }
    if (r.Header.Get("Authorization") != "Basic YWRtaW46czNjcmV0") {  // admin:s3cret
      w.WriteHeader(401);
      w.Write("login required\n");
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.Write(R"({"/ch/1/name":"Kick","/ch/1/in/conn/grp":"A","/ch/1/in/conn/in":1,"/ch/1/main/1/on":1})");
  };
  std::jthread serving([&](std::stop_token st) { (void)srv.Serve(*l, st); });
  const std::string url = "http://" + l->LocalEndpoint().String() + "/";

  auto refused = testproc::Run({kEngine, "band", "export", "-proxy", url});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "tovanel-engine band: 401 Unauthorized: login required\n");

  auto yaml = testproc::Run({kEngine, "band", "export", "-proxy", url, "-user", "admin", "-password", "-", "-o", "-"},
                            {.Stdin = "s3cret\n"});
  EXPECT_EQ(yaml.Code, 0) << yaml.Err;
  EXPECT_THAT(yaml.Out, HasSubstr("band: Band\n"));
  EXPECT_THAT(yaml.Out, HasSubstr("Drums (name?)"));
  EXPECT_THAT(yaml.Out, Not(HasSubstr("wrote")));
}

TEST(HashPassword, PipedPasswords) {
  struct Case {
    std::string name;
    std::string input;
    int code;
    std::string password;  // what the hash must verify (empty: no hash)
    std::string err;
  };
  std::vector<Case> cases = {
      {"eight letters and CR LF", "abcdefgh\r\nrest\n", 0, "abcdefgh", ""},
      {"last line without line feed", "correct horse", 0, "correct horse", ""},
      {"eight bytes in four characters", "\xc3\xa9\xc3\xa9\xc3\xb6\xc3\xb6\n", 0, "\xc3\xa9\xc3\xa9\xc3\xb6\xc3\xb6", ""},
      {"seven letters", "abcdefg\n", 2, "", "tovanel-engine: use a password of at least 8 characters\n"},
      {"an empty line", "\r\n", 2, "", "tovanel-engine: use a password of at least 8 characters\n"},
      {"nothing at all", "", 2, "", "tovanel-engine: reading the password: EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A broken configuration file must not matter.
    auto r = testproc::Run({kEngine, "-config", "/no/such/config.yaml", "-hash-password"}, {.Stdin = c.input});
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Err, c.err);
    if (c.password.empty()) {
      EXPECT_EQ(r.Out, "");
      continue;
    }
    ASSERT_THAT(r.Out, StartsWith("$argon2id$v=19$m=65536,t=3,p=2$"));
    ASSERT_EQ(r.Out.back(), '\n');
    auto h = auth::ParseHash(r.Out.substr(0, r.Out.size() - 1));
    ASSERT_TRUE(h) << h.error().Message();
    auth::MemoryGate gate;
    EXPECT_TRUE(h->Verify(c.password, gate));
    EXPECT_THAT(r.Out + r.Err, ::testing::Not(HasSubstr(c.password)));
  }
}

class Terminal : public TempDir {};

TEST_F(Terminal, HashPasswordReadsTwiceWithoutEcho) {
  struct Case {
    std::string name;
    std::string first, second;
    int code;
    std::string err;
  };
  std::vector<Case> cases = {
      {"two different entries", "password1\r", "password2\r", 2,
       "Password: \nAgain: \ntovanel-engine: the passwords don't match\n"},
      {"the same twice, a typo taken back", "passwordX\b1\r", "password1\n", 0, "Password: \nAgain: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errFile = Path("err-" + std::to_string(c.code)), outFile = Path("out-" + std::to_string(c.code));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto p = testproc::Process::Start({kEngine, "-hash-password"},
                                      {.StdinFd = slave, .NewSession = true, .StdoutFile = outFile, .StderrFile = errFile});
    ::close(slave);
    // Each entry is typed once its prompt shows, as a person would.
    ASSERT_TRUE(testproc::WaitForText(errFile, "Password: "));
    ASSERT_EQ(::write(master, c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
    ASSERT_TRUE(testproc::WaitForText(errFile, "Again: "));
    ASSERT_EQ(::write(master, c.second.data(), c.second.size()), static_cast<ssize_t>(c.second.size()));
    auto code = p.Wait(120s);
    // Nothing typed may have come back on the terminal.
    std::string echoed;
    char buf[256];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) echoed.append(buf, static_cast<size_t>(n));
    ::close(master);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(testproc::ReadText(errFile), c.err);
    EXPECT_THAT(echoed, ::testing::Not(HasSubstr("password")));
    std::string out = testproc::ReadText(outFile);
    if (c.code == 0) {
      ASSERT_FALSE(out.empty());
      auto h = auth::ParseHash(out.substr(0, out.size() - 1));
      ASSERT_TRUE(h) << out;
      auth::MemoryGate gate;
      EXPECT_TRUE(h->Verify("password1", gate));
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// ---- The engine process ----

class Engine : public TempDir {
 protected:
  // Starts the engine on a quiet configuration with its log in engine.log.
  testproc::Process Start(std::vector<std::string> extraArgs = {}, std::vector<std::string> env = {}) {
    std::string cfg = Write("config.yaml", QuietConfig());
    std::vector<std::string> argv{kEngine, "-config", cfg, "-log", Path("engine.log")};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return testproc::Process::Start(argv, {.Env = std::move(env), .Dir = dir});
  }
  // Waits for the text to appear in the engine's log.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = 60s) {
    return testproc::WaitForText(Path("engine.log"), text, timeout).has_value();
  }
  static int Count(const std::string& text, std::string_view what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(Engine, StopSignalsEndTheEngineCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(Path("engine.log"));
    // A word after the options is ignored: this starts the engine, not the band command.
    auto p = Start({"band"});
    ASSERT_TRUE(WaitForLog("msg=listener ")) << Read("engine.log");
    p.Signal(sig);
    auto code = p.Wait(10s);
    ASSERT_TRUE(code) << "still running after the signal";
    EXPECT_EQ(*code, 0) << Read("engine.log");
    std::string log = Read("engine.log");
    EXPECT_EQ(Count(log, "msg=\"tovanel starting\""), 1) << log;
    EXPECT_EQ(Count(log, "msg=\"tovanel stopped\""), 1) << log;
    EXPECT_EQ(Count(log, "tovanel failed"), 0) << log;
  }
}

TEST_F(Engine, EndsWithItsParentWhenAsked) {
  // The test takes over the engine when the shell that started it ends, so
  // it can still wait for it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (std::string value : {"1", "true"}) {
    SCOPED_TRACE(value);
    std::filesystem::remove(Path("engine.log"));
    std::string cfg = Write("config.yaml", QuietConfig());
    std::string pidFile = Path("engine.pid");
    // The shell starts the engine, tells its pid, and ends when the test
    // closes its input.
    std::string script = "\"$0\" -config \"$1\" -log \"$2\" </dev/null >/dev/null 2>&1 & echo $! > \"$3\"; read x || true";
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    auto sh = testproc::Process::Start({"/bin/sh", "-c", script, kEngine, cfg, Path("engine.log"), pidFile},
                                       {.Env = {"TOVANEL_EXIT_WITH_PARENT=" + value}, .StdinFd = in[0]});
    ::close(in[0]);
    ASSERT_TRUE(WaitForLog("msg=listener ")) << Read("engine.log");
    pid_t pid = static_cast<pid_t>(std::stol(Read("engine.pid")));
    int pidfd = testproc::detail::pidfdOpen(pid);
    ASSERT_GE(pidfd, 0);
    ::close(in[1]);
    ASSERT_EQ(sh.Wait(30s), std::optional<int>(0));

    pollfd pf{pidfd, POLLIN, 0};
    int ready = ::poll(&pf, 1, value == "1" ? 30000 : 2500);
    if (value == "1") {
      ASSERT_EQ(ready, 1) << "the engine outlived its parent: " << Read("engine.log");
    } else {
      EXPECT_EQ(ready, 0) << "only \"1\" asks for the parent watch";
      ::kill(pid, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pidfd);
    EXPECT_EQ(testproc::detail::codeOf(status), 0);
    std::string log = Read("engine.log");
    EXPECT_EQ(Count(log, "the Mac app that started Tovanel is gone: stopping"), value == "1" ? 1 : 0) << log;
    EXPECT_EQ(Count(log, "msg=\"tovanel stopped\""), 1) << log;
  }
}

// A start on a file this computer can't serve on ends at once, saying the
// setting and its line in a person's words, never the system's ("address
// already in use", "cannot assign requested address").
TEST_F(Engine, AStartThatCantServeSaysWhichSetting) {
  auto own = testkit::OwnHostPorts(2);
  ASSERT_EQ(own.Ports.size(), 2u);
  // Another program holds a UDP port on the test's host.
  auto holder = base::UdpSocket::Listen(own.Host);
  ASSERT_TRUE(holder);
  const std::string host = own.Host.Address();
  struct Case {
    std::string name, text, said;
  };
  std::string lacking = QuietConfig(own.Host, own.Ports[0], own.Ports[1]);
  lacking.replace(lacking.find("address: " + host), 9 + host.size(), "address: 203.0.113.7");
  const std::vector<Case> cases = {
      {"the listener's OSC port in use", QuietConfig(own.Host, own.Ports[0], holder->LocalEndpoint().Port()),
       fmt::format("line 9: listeners[0].address \\\"{}\\\": the OSC port {} (console.osc_port) is in use by another "
                   "program on this computer: stop that program, or give the listener another address",
                   host, holder->LocalEndpoint().Port())},
      {"two live listeners on one address",
       WithSecondListener(QuietConfig(own.Host, own.Ports[0], own.Ports[1]), own.Host),
       fmt::format("line 11: listeners[1].address \\\"{}\\\": the OSC port {} (console.osc_port) is "
                   "listeners[0].address's too: give each its own port",
                   host, own.Ports[1])},
      {"an address this computer lacks", lacking,
       "line 9: listeners[0].address \\\"203.0.113.7\\\": 203.0.113.7 is no address of this computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cfg = Write("config.yaml", c.text);
    auto r = testproc::Run({kEngine, "-config", cfg}, {.Dir = dir}, 60s);
    EXPECT_EQ(r.Code, 1);
    EXPECT_THAT(r.Err, HasSubstr("level=ERROR msg=\"tovanel failed\" error=\"" + cfg + " " + c.said));
    for (const char* system : {"address already in use", "cannot assign requested address"}) {
      EXPECT_THAT(r.Err, Not(HasSubstr(system)));
    }
    EXPECT_EQ(Count(r.Err, "tovanel starting"), 0) << "nothing started";
  }
}

// ---- The restart loop ----

struct FakeRuns {
  std::vector<base::Error> results{};  // returned in turn
  std::vector<std::string> names{};    // proxy.name of each run's configuration
  std::vector<std::string> refused{};  // the problems each run was told of ("" for none)
  // Each run's length on the clock, when it has one.
  base::FakeClock* clock = nullptr;
  std::vector<base::Duration> lasting{};
  base::Error operator()(std::stop_token, const config::Config& cfg, std::shared_ptr<base::Logger>,
                         std::shared_ptr<const settings::Refusal> told) {
    names.push_back(cfg.Proxy.Name);
    refused.push_back(told ? told->Problems : "");
    if (clock != nullptr && names.size() <= lasting.size()) clock->Advance(lasting[names.size() - 1]);
    base::Error e = results.at(names.size() - 1);
    return e;
  }
};

std::string NamedText(std::string name, std::string format = "text") {
  return fmt::format(
      "proxy: {{name: {}}}\nlog: {{format: {}}}\nconsole: {{host: 127.0.0.1}}\n"
      "listeners: [{{name: a, address: 127.0.0.1, allow: [127.0.0.1]}}]\n",
      name, format);
}

config::Config Named(std::string name, std::string format = "text") {
  auto c = config::Parse(NamedText(std::move(name), std::move(format)));
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

// Nothing tried on this computer: the tests' settings name ports others
// may hold.
base::Error NothingTried(const config::Config&) { return {}; }

TEST(RestartLoop, KeepsTheLastGoodConfiguration) {
  base::LogBuffer buf;
  auto log = base::NewLogger("info", "text", buf.Output());
  FakeRuns runs{.results = {app::ErrRestart, base::Wrap(app::ErrRestart, "web"), {}}};
  int loads = 0;
  auto load = [&](const std::string& path) -> base::Result<config::Config> {
    EXPECT_EQ(path, "the/config.yaml");
    if (++loads == 1) return std::unexpected(base::NewError("config: line 3: broken"));
    return Named("Mended", "json");
  };
  std::stop_source stop;
  int code = RestartLoop(stop.get_token(), "the/config.yaml", Named("First"), log, std::ref(runs),
                         {.Load = load, .Try = NothingTried});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"First", "First", "Mended"}));
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 2u) << buf.Text();
  EXPECT_THAT(lines[0], HasSubstr("level=ERROR msg=\"restart: the configuration file doesn't load; running with the "
                                  "previous one\" error=\"config: line 3: broken\""));
  EXPECT_THAT(lines[1], HasSubstr("level=WARN msg=\"restart: log settings change when the process restarts\" "
                                  "level=info format=json"));
}

TEST(RestartLoop, Endings) {
  struct Case {
    std::string name;
    base::Error result;
    bool stopped;
    int code;
    std::string line;  // "" for no log line
  };
  std::vector<Case> cases = {
      {"clean stop", {}, true, 0, ""},
      {"a failure", base::NewError("stopped: relay foh: address already in use"), false, 1,
       "level=ERROR msg=\"tovanel failed\" error=\"stopped: relay foh: address already in use\""},
      {"a restart during a stop", app::ErrRestart, true, 1,
       "level=ERROR msg=\"tovanel failed\" error=\"restart requested\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::LogBuffer buf;
    auto log = base::NewLogger("info", "text", buf.Output());
    FakeRuns runs{.results = {c.result}};
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    auto load = [](const std::string&) -> base::Result<config::Config> {
      ADD_FAILURE() << "no reload expected";
      return std::unexpected(base::NewError("no"));
    };
    // The log goes to a file: whoever started the engine reads why it
    // ended on standard error.
    std::ostringstream fatal;
    EXPECT_EQ(RestartLoop(stop.get_token(), "c.yaml", Named("A"), log, std::ref(runs),
                          {.Load = load, .Try = NothingTried, .Fatal = &fatal}),
              c.code);
    EXPECT_EQ(runs.names.size(), 1u);
    if (c.line.empty()) {
      EXPECT_EQ(buf.Text(), "");
      EXPECT_EQ(fatal.str(), "");
    } else {
      EXPECT_THAT(buf.Text(), HasSubstr(c.line));
      EXPECT_EQ(fatal.str(), "tovanel-engine: " + (c.result ? c.result.Message() : std::string()) + "\n");
    }
  }
}

// Settings a restart can't serve on are never run again: the engine comes
// back on the ones that served, the refused file kept beside the file and
// those put back in it, each run after told why until the next restart.
TEST_F(TempDir, ARestartThatCantServeComesBackOnTheSettingsThatServed) {
  const std::string path = Write("config.yaml", NamedText("Served"));
  const base::Error foreign = base::NewError(
      "admin.listen \"203.0.113.7:8089\": 203.0.113.7 is no address of this computer: give admin.listen one of its "
      "own");
  // What the file holds at each restart, and what trying its places finds.
  struct Case {
    std::string name;
    std::string saved;                    // the file at the restart; "" leaves it
    std::vector<base::Error> results;     // of the runs in turn
    std::vector<base::Duration> lasting;  // how long each run lasts
    std::vector<std::string> names;       // the settings each run is on
    int code;
    std::string refused;  // the problems the run after the restart is told of
    std::string line;     // the log's error line
    std::vector<base::Duration> waits{};  // the waits before each try again, in turn
  };
  const base::Error relay = base::NewError("stopped: relay foh: the WING Edit port is another program's");
  const std::vector<Case> cases = {
      {"an address this computer lacks",
       NamedText("Foreign"),
       {app::ErrRestart, {}},
       {},
       {"Served", "Served"},
       0,
       foreign.Message(),
       "level=ERROR msg=\"restart: the new settings can't serve; back on the ones before them\" error=\"admin.listen "},
      {"a file that doesn't load",
       "console: [\n",
       {app::ErrRestart, {}},
       {},
       {"Served", "Served"},
       0,
       "is never closed",
       "level=ERROR msg=\"restart: the configuration file doesn't load; running with the previous one\""},
      {"a run on them that fails at once",
       NamedText("Failing"),
       {app::ErrRestart, relay, {}},
       {},
       {"Served", "Failing", "Served"},
       0,
       relay.Message(),
       "level=ERROR msg=\"restart: the new settings can't serve; back on the ones before them\" error=\"stopped: "},
      // Past the settle time a failure isn't the settings': the engine ends,
      // for its supervisor to start again on them.
      {"a run on them that fails later",
       NamedText("Later"),
       {app::ErrRestart, relay},
       {0s, kSettle},
       {"Served", "Later"},
       1,
       "",
       "level=ERROR msg=\"tovanel failed\" error=\"stopped: relay foh"},
      // The settings put back fail too (another program took their port
      // while the engine restarted): no second fall back, they are tried
      // again, waiting longer each time, until they serve.
      {"the settings that served fail too",
       NamedText("Failing"),
       {app::ErrRestart, relay, relay, relay, {}},
       {},
       {"Served", "Failing", "Served", "Served", "Served"},
       0,
       "couldn't serve either for a while (" + relay.Message() + "); Tovanel tried them again until they could",
       "level=WARN msg=\"restart: the settings before them can't serve either; trying them again\" error=\"stopped: "
       "relay foh: the WING Edit port is another program's\" in=1s",
       {kRetryFirst, kRetryFirst * 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("config.yaml", NamedText("Served"));
    std::filesystem::remove(Path("config.refused.yaml"));
    base::LogBuffer buf;
    auto log = base::NewLogger("info", "text", buf.Output());
    base::FakeClock clock;
    FakeRuns runs{.results = c.results, .clock = &clock, .lasting = c.lasting};
    // The save that asked for the restart, made during the first run.
    runs.results[0] = app::ErrRestart;
    auto run = [&](std::stop_token st, const config::Config& cfg, std::shared_ptr<base::Logger> lg,
                   std::shared_ptr<const settings::Refusal> told) {
      if (runs.names.empty() && !c.saved.empty()) Write("config.yaml", c.saved);
      return runs(st, cfg, lg, told);
    };
    auto tryHere = [&](const config::Config& cfg) { return cfg.Proxy.Name == "Foreign" ? foreign : base::Error{}; };
    std::stop_source stop;
    // Each wait is let pass once the loop sleeps on it, and no sooner.
    std::jthread waits([&] {
      for (base::Duration d : c.waits) {
        if (!clock.BlockUntilDeadlineWithin(d)) {
          ADD_FAILURE() << "no wait of " << base::FormatDuration(d) << ": " << buf.Text();
          stop.request_stop();
          return;
        }
        EXPECT_FALSE(clock.BlockUntilDeadlineWithin(d - 1ns, 0s)) << "a wait shorter than " << base::FormatDuration(d);
        clock.Advance(d);
      }
    });
    int code = RestartLoop(stop.get_token(), path, Named("Served"), log, run,
                           {.Load = config::Load, .Try = tryHere, .clock = &clock});
    waits.join();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(runs.names, c.names) << buf.Text();
    EXPECT_THAT(buf.Text(), HasSubstr(c.line));
    if (c.refused.empty()) {
      EXPECT_EQ(runs.refused.back(), "");
      EXPECT_FALSE(std::filesystem::exists(Path("config.refused.yaml")));
      EXPECT_EQ(Read("config.yaml"), c.saved) << "the file stays as saved";
      continue;
    }
    EXPECT_THAT(runs.refused.back(), HasSubstr(c.refused));
    EXPECT_EQ(Read("config.yaml"), NamedText("Served")) << "the settings that served are put back";
    EXPECT_EQ(Read("config.refused.yaml"), c.saved) << "what was saved is kept";
    EXPECT_THAT(buf.Text(), HasSubstr("kept=" + Path("config.refused.yaml")));
  }
}

// A restart to an admin port another program holds, during which another
// program takes the one the engine served on too: the engine doesn't end
// but keeps trying the settings that served, and serves again on them once
// their port is free, its health saying what happened.
TEST_F(TempDir, ARestartWhoseTwoAdminPortsAreTakenServesOnceTheyAreFree) {
  testkit::ScopedEnv feed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  testkit::ScopedEnv releases{"TOVANEL_UPDATE_RELEASES", "http://127.0.0.1:9/releases.json"};
  auto own = testkit::OwnHostPorts(4);
  ASSERT_EQ(own.Ports.size(), 4u) << "no free ports on " << own.Host.String();
  const base::Endpoint served = own.Host.WithPort(own.Ports[2]), saved = own.Host.WithPort(own.Ports[3]);
  auto adminAt = [&](const base::Endpoint& at) {
    std::string cfg = QuietConfig(own.Host, own.Ports[0], own.Ports[1]);
    const std::string off = "  listen: \"off\"";
    return cfg.replace(cfg.find(off), off.size(), "  listen: \"" + at.String() + "\"");
  };
  const std::string path = Write("config.yaml", adminAt(served));
  auto first = config::Load(path);
  ASSERT_TRUE(first) << first.error().Message();

  auto onSaved = base::TcpListener::Listen(saved);
  ASSERT_TRUE(onSaved) << onSaved.error().Message();
  std::optional<base::TcpListener> onServed;
  testkit::LogWaiter logs;
  int runs = 0;
  auto run = [&](std::stop_token st, const config::Config& c, std::shared_ptr<base::Logger> lg,
                 std::shared_ptr<const settings::Refusal> refused) {
    base::Error err = app::RunWith(std::move(st), c, std::move(lg), {.Refused = std::move(refused)});
    // The engine has let go of its port: another program takes it before
    // the restart comes back.
    if (++runs == 1 && base::Is(err, app::ErrRestart)) {
      auto l = base::TcpListener::Listen(served);
      EXPECT_TRUE(l) << l.error().Message();
      if (l) onServed.emplace(std::move(*l));
    }
    return err;
  };
  std::stop_source stop;
  int code = -1;
  std::jthread loop([&] { code = RestartLoop(stop.get_token(), path, *first, logs.Logger(), run); });

  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"", 60s)) << logs.Text();
  Write("config.yaml", adminAt(saved));
  {
    auto c = httpd::TestClient::Dial(served);
    ASSERT_TRUE(c) << c.error().Message();
    httpd::Headers json;
    json.Set("Content-Type", "application/json");
    auto r = c->Do("POST", "/api/restart", json, R"({"confirm":true})");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->Status, 200) << r->Body;
  }
  ASSERT_TRUE(logs.WaitFor("restart: the settings before them can't serve either; trying them again", 60s))
      << logs.Text();
  EXPECT_THAT(logs.Text(), HasSubstr(fmt::format("the port {} is in use by another program", saved.Port())));
  onServed.reset();
  onSaved->Close();

  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"", 2, 60s)) << logs.Text();
  auto c = httpd::TestClient::Dial(served);
  ASSERT_TRUE(c) << c.error().Message();
  auto health = c->Do("GET", "/api/health");
  ASSERT_TRUE(health) << health.error().Message();
  EXPECT_EQ(health->Status, 200);
  EXPECT_THAT(health->Body, HasSubstr("couldn't serve either for a while"));
  EXPECT_EQ(Read("config.yaml"), adminAt(served)) << "the settings that served are put back";
  EXPECT_EQ(Read("config.refused.yaml"), adminAt(saved));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(code, 0) << logs.Text();
  EXPECT_EQ(logs.Count("tovanel failed"), 0u) << logs.Text();
}

TEST_F(TempDir, ATakenAdminPortIsSaidOnStandardErrorAlsoWithALogFile) {
  // The real engine, its admin port held by another program on loopback:
  // the reason reaches standard error (what the desktop app reads) as well
  // as the log file.
  auto held = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(held) << held.error().Message();
  const std::string at = held->LocalEndpoint().String();
  std::string cfg = QuietConfig();
  ASSERT_FALSE(cfg.empty());
  const std::string off = "  listen: \"off\"";
  cfg.replace(cfg.find(off), off.size(), "  listen: \"" + at + "\"");
  Write("config.yaml", cfg);
  auto r = testproc::Run({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                         {.Env = {"TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json",
                                  "TOVANEL_UPDATE_RELEASES=http://127.0.0.1:9/releases.json"}});
  EXPECT_EQ(r.Code, 1) << r.Err;
  const std::string said = fmt::format("the port {} is in use by another program on this computer", held->LocalEndpoint().Port());
  EXPECT_TRUE(r.Err.starts_with("tovanel-engine: " + Path("config.yaml") + " line 12: admin.listen \"" + at + "\": "))
      << r.Err;
  EXPECT_THAT(r.Err, HasSubstr(said + ": stop that program, or give admin.listen another port\n"));
  EXPECT_THAT(Read("engine.log"), HasSubstr(said));
}

// ---- The parent watch ----

TEST(ParentWatch, StopsWhenTheParentChanges) {
  base::LogBuffer buf;
  auto log = base::NewLogger("info", "text", buf.Output());
  std::atomic<int> asked{0};
  std::stop_source root;
  ParentWatch w(root.get_token(), 100, 1ms, log, [&] { return ++asked < 3 ? 100 : 1; });
  base::Notifier stopped;
  std::stop_callback cb(w.Token(), [&] { stopped.Notify(); });
  ASSERT_TRUE(stopped.WaitFor(30s));
  EXPECT_FALSE(root.stop_requested());
  EXPECT_THAT(buf.Text(), HasSubstr("level=WARN msg=\"the Mac app that started Tovanel is gone: stopping\"\n"));
}

TEST(ParentWatch, FollowsTheRootAndEndsQuietly) {
  base::LogBuffer buf;
  auto log = base::NewLogger("info", "text", buf.Output());
  std::stop_source root;
  {
    ParentWatch w(root.get_token(), 100, 1ms, log, [] { return 100; });
    root.request_stop();
    EXPECT_TRUE(w.Token().stop_requested());
  }
  EXPECT_EQ(buf.Text(), "");
}

// ---- Pieces ----

TEST(VersionText, Forms) {
  struct Case {
    std::string version, commit, date, want;
  };
  for (const auto& c : std::vector<Case>{
           {"1.2.3", "0123456789ab", "2026-01-31T10:00:00Z", "1.2.3 (0123456, 2026-01-31)"},
           {"1.2.3", "", "2026-01-31T10:00:00Z", "1.2.3"},
           {"1.2.3", "abc", "", "1.2.3 (abc)"},
           {"1.2.3", "0123456789", "2026-01", "1.2.3 (0123456, 2026-01)"},
       }) {
    EXPECT_EQ(VersionText(c.version, c.commit, c.date), c.want);
  }
}

}  // namespace
}  // namespace tovanel::cmd
