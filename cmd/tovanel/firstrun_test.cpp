/*
 * Tests the name rule, the first configuration file and the console search, partly by direct calls
 * and partly by running the engine as a separate process. The file tests work in the fixture's
 * temporary directory and load what was written back through config::Load, so they cover the text
 * and its meaning. Find accepts a scan function, which lets its cases supply answers or a failure
 * without a network; one last test runs the real scan. Many expectations are exact text, so a
 * changed message or template line in the code has to be changed here too.
 */
#include "cmd/tovanel/firstrun.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"
#include "tests/process.h"

namespace tovanel::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testproc::kEngine;

using FirstRun = testkit::TempDirTest;

// The pair of 16 and 17 bytes pins the limit from both sides. "Chapel" stands between U+00A0 and
// U+3000, which a trim of ASCII blanks alone would leave in place.
TEST(FirstRunName, KeptOrReplaced) {
  struct Case {
    std::string given, want;
  };
  for (const auto& c : std::vector<Case>{
           {"FOH", "FOH"},
           {"  Main Stage \t", "Main Stage"},
           {"\xc2\xa0" "Chapel" "\xe3\x80\x80", "Chapel"},        // Unicode blanks at both ends
           {"Sixteen-letters!", "Sixteen-letters!"},       // 16 bytes
           {"Seventeen-letters", "Tovanel"},               // 17 bytes
           {"say \"hi\"", "Tovanel"},
           {"back\\slash", "Tovanel"},
           {"two\nlines", "Tovanel"},
           {"   ", "Tovanel"},
           {"", "Tovanel"},
       }) {
    EXPECT_EQ(FirstRunName(c.given), c.want) << c.given;
  }
}

// Every name init keeps must come back as the same text, however YAML would
// read it bare.
TEST_F(FirstRun, AnyKeptNameReadsBackAsText) {
  // The list mixes words and numbers that YAML can take for booleans, nulls or numbers with texts
  // that hold its indicator characters. Each entry has to stay within 16 bytes, without outer
  // blanks, backslashes or double quotes; otherwise FirstRunName would swap it for "Tovanel" and
  // the comparison would fail.
  for (std::string name : {"Tovanel", "yes", "no", "on", "off", "true", "null", "~", "123", "0x1F", "1e3", "-5",
                           ".inf", "#1 band", "a: b", "- x", "[x]", "{x}", "&anchor", "*alias", "!tag", "@home",
                           "`tick", "%pct", "|pipe", ">gt", "'quoted'", "Band's", "? q", "x #y", "caf\xc3\xa9",
                           "tab\there"}) {
    SCOPED_TRACE(name);
    std::string path = Path("cfg.yaml");
    // Forced because every round writes the same path; without it the second name would be refused
    // as already existing.
    auto err = WriteFirstRun(path, "192.168.1.20", name, true);
    ASSERT_FALSE(err) << err.Message();
    auto cfg = config::Load(path);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->Proxy.Name, name);
    // An ASSERT, so that the index below is not reached with an empty list.
    ASSERT_EQ(cfg->Listeners.size(), 1u);
    EXPECT_EQ(cfg->Listeners[0].VirtualName, name);
  }
}

// The expected text uses the words chosen when __APPLE__ is not defined.
TEST_F(FirstRun, TheFileAsWritten) {
  // The test doesn't make sub/folder itself, so this path also exercises the creation of missing
  // parent folders.
  std::string path = Path("sub/folder/config.yaml");
  ASSERT_FALSE(WriteFirstRun(path, "192.168.1.20", "FOH", false));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode carries the file type as well; the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Path("sub/folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto text = base::ReadFile(path);
  ASSERT_TRUE(text);
  // This computer's words: the Mac's are only the Mac's.
  EXPECT_EQ(*text,
            "# Tovanel configuration, written on first run by the desktop app.\n"
            "# Everything else (settings, band files, logs) is kept next to this file.\n"
            "# Change it in Tovanel: Back Panel -> Settings.\n"
            "\n"
            "proxy:\n"
            "  name: FOH\n"
            "\n"
            "console:\n"
            "  host: 192.168.1.20\n"
            "\n"
            "# WING Edit on this computer finds Tovanel here. Add one for your band's\n"
            "# network in Back Panel -> Settings -> Ways to connect.\n"
            "listeners:\n"
            "  - name: this-computer\n"
            "    address: 127.0.0.1\n"
            "    virtual_name: FOH\n"
            "    allow: [127.0.0.0/8]\n"
            "\n"
            "# The Tovanel pages, on this computer only (no password needed there).\n"
            "admin:\n"
            "  listen: 127.0.0.1:8089\n"
            "\n"
            "connection_log: logs/connections.jsonl\n"
            "audit_log: logs/audit.jsonl\n");
  // Beyond the raw text, the file has to load, with its values in the fields the engine reads.
  auto cfg = config::Load(path);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Console.Host, "192.168.1.20");
  EXPECT_EQ(cfg->Admin.Listen, "127.0.0.1:8089");
  ASSERT_EQ(cfg->Listeners.size(), 1u);
  EXPECT_EQ(cfg->Listeners[0].Name, "this-computer");

  // A first file an earlier build wrote here, its listener named for a
  // Mac, runs as it did.
  std::string earlier = *text;
  // 13 is the length of "this-computer". find stops at the first match, which is the listener's
  // name, because the comments in the file write "this computer" with a space.
  earlier.replace(earlier.find("this-computer"), 13, "this-mac");
  ASSERT_FALSE(base::WriteFileAtomic(Path("earlier.yaml"), earlier, 0600));
  auto old = config::Load(Path("earlier.yaml"));
  ASSERT_TRUE(old) << old.error().Message();
  ASSERT_EQ(old->Listeners.size(), 1u);
  EXPECT_EQ(old->Listeners[0].Name, "this-mac");
}

TEST_F(FirstRun, Refusals) {
  struct Case {
    std::string console;
    std::string want;
  };
  // The last two look almost right: 300 is above the 255 an IPv4 part can hold, and inet_pton
  // takes no zone suffix such as %eth0. All cases can share one path without force, since none of
  // them may create the file.
  for (const auto& c : std::vector<Case>{
           {"wing.local", "-console should be the WING's IP address, like 192.168.1.20, not \"wing.local\""},
           {"", "-console should be the WING's IP address, like 192.168.1.20, not \"\""},
           {"192.168.1.300", "-console should be the WING's IP address, like 192.168.1.20, not \"192.168.1.300\""},
           {"fe80::1%eth0", "-console should be the WING's IP address, like 192.168.1.20, not \"fe80::1%eth0\""},
       }) {
    auto err = WriteFirstRun(Path("c.yaml"), c.console, "FOH", false);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_FALSE(std::filesystem::exists(Path("c.yaml")));
  }
  // An IPv6 console address is taken as it is.
  ASSERT_FALSE(WriteFirstRun(Path("v6.yaml"), "::1", "FOH", false));
  // The address is made up mostly of colons, which YAML also uses after keys, so reading it back
  // unchanged checks its quoting too.
  auto cfg = config::Load(Path("v6.yaml"));
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Console.Host, "::1");

  // A name the configuration refuses is reported, not written.
  auto err = WriteFirstRun(Path("comma.yaml"), "10.0.0.2", "FOH, left", false);
  // "FOH, left" is 9 bytes with none of the characters FirstRunName rejects, so it gets as far as
  // config::Parse. Only the prefix is compared, as the rest of the message comes from the
  // configuration code.
  EXPECT_THAT(err.Message(), ::testing::StartsWith("the first-run config didn't check out: "));
  EXPECT_FALSE(std::filesystem::exists(Path("comma.yaml")));
}

TEST_F(FirstRun, InitCommand) {
  std::string cfg = Path("config.yaml");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string fileHas;  // what the file holds afterwards
  };
  std::vector<Case> cases = {
      {"a host name", {"-config", cfg, "-console", "wing.local"}, 1,
       "tovanel-engine init: -console should be the WING's IP address, like 192.168.1.20, not \"wing.local\"\n", ""},
      {"written", {"-config", cfg, "-console", "192.168.1.20", "-name", "FOH"}, 0, "", "host: 192.168.1.20"},
      {"already there", {"-config", cfg, "-console", "192.168.1.21"}, 1,
       "tovanel-engine init: " + cfg + " already exists (use -force to replace it)\n", "host: 192.168.1.20"},
      {"replaced with -force", {"-config", cfg, "-console", "192.168.1.21", "-force"}, 0, "", "host: 192.168.1.21"},
      {"a bad option", {"-colsone", "1.2.3.4"}, 2,
       "tovanel-engine init: -colsone is not one of its options: did you mean -console?\n\nUsage: tovanel-engine init "
       "[options]\n",
       "host: 192.168.1.21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kEngine, "init"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Runs in the fixture's directory, so a relative path would land there as well.
    auto r = testproc::Run(argv, {.Dir = dir});
    EXPECT_EQ(r.Code, c.code);
    // Init prints nothing on standard output in these cases, whether it succeeds or fails.
    EXPECT_EQ(r.Out, "");
    if (c.err.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      // Compared as a prefix, which leaves room for usage text after the line expected for a bad
      // option.
      EXPECT_THAT(r.Err, ::testing::StartsWith(c.err));
    }
    if (!c.fileHas.empty()) {
      EXPECT_THAT(testproc::ReadText(cfg), HasSubstr(c.fileHas));
    }
  }
  // Without -config the file is config.yaml in the working directory.
  std::filesystem::remove(cfg);
  auto r = testproc::Run({kEngine, "init", "-console", "10.0.0.2"}, {.Dir = dir});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_THAT(testproc::ReadText(cfg), HasSubstr("  name: Tovanel\n"));
}

TEST(Find, ListsWhatAnswered) {
  discovery::Found withIP;
  // The cast reaches the Identity part of Found, so it can be assigned as one braced list; From
  // lies outside it and is set on its own. The fifth value, "S1", does not appear in the listing.
  static_cast<wing::Identity&>(withIP) = {"WING", "10.0.0.5", "FOH <1>", "wing-rack", "S1", "3.1"};
  withIP.From = "10.0.0.5";
  // With an empty IP the entry has to fall back to From, so it is expected below as 10.0.0.9.
  discovery::Found withoutIP;
  static_cast<wing::Identity&>(withoutIP) = {"WING", "", "Monitors", "ngc-full", "S2", "3.0.5"};
  withoutIP.From = "10.0.0.9";

  std::ostringstream out, err;
  base::Duration asked{};
  int code = Find({"-timeout", "500ms"}, out, err, [&](base::Duration t) -> base::Result<std::vector<discovery::Found>> {
    asked = t;
    return std::vector<discovery::Found>{withIP, withoutIP};
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked, 500ms);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "[\n"
            "  {\n"
            "    \"name\": \"FOH \\u003c1\\u003e\",\n"
            "    \"ip\": \"10.0.0.5\",\n"
            "    \"model\": \"WING\",\n"
            "    \"hardware\": \"wing-rack\",\n"
            "    \"firmware\": \"3.1\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Monitors\",\n"
            "    \"ip\": \"10.0.0.9\",\n"
            "    \"model\": \"WING\",\n"
            "    \"hardware\": \"ngc-full\",\n"
            "    \"firmware\": \"3.0.5\"\n"
            "  }\n"
            "]\n");
}

TEST(Find, ExitCodes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool scanFails;
    int code;
    std::string out, errHas;
  };
  std::vector<Case> cases = {
      {"nothing answered", {}, false, 0, "[]\n", ""},
      {"the scan can't run", {}, true, 1, "", "tovanel-engine find: udp listen: operation not permitted\n"},
      {"a bad time", {"-timeout", "soon"}, false, 2, "",
       "tovanel-engine find: -timeout wants a time such as 2s, 500ms or 1m30s, not \"soon\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    base::Duration asked{};
    int code = Find(c.args, out, err, [&](base::Duration t) -> base::Result<std::vector<discovery::Found>> {
      asked = t;
      // The error's message has to come out on err after the command's own prefix, with nothing on
      // out.
      if (c.scanFails) return std::unexpected(base::NewError("udp listen: operation not permitted"));
      return std::vector<discovery::Found>{};
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out.str(), c.out);
    if (c.errHas.empty()) {
      EXPECT_EQ(err.str(), "");
      // Checked just for cases without an expected error: they pass no -timeout, so the scan must
      // get the default. With "soon" the parsing fails before the scan is called, and asked stays
      // zero.
      EXPECT_EQ(asked, 2s);
    } else {
      EXPECT_THAT(err.str(), HasSubstr(c.errHas));
    }
  }
}

// The real scan, in a network namespace of its own where nothing answers.
TEST(Find, ScansAnEmptyNetwork) {
  auto r = testproc::Run({kEngine, "find", "-timeout", "300ms"}, {.NewNetwork = true});
  // Looked at before the exit code is judged, since a machine that permits no network namespaces
  // tells nothing about the scan.
  if (r.Code == testproc::kNoNamespace) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "[]\n");
  EXPECT_EQ(r.Err, "");
}

}  // namespace
}  // namespace tovanel::cmd
