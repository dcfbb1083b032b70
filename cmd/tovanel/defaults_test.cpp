// `tovanel-engine config-defaults` on a configuration file a person keeps
// by hand, as the package's maintainer script runs it at an upgrade.
#include "cmd/tovanel/defaults.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <re2/re2.h>

#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::cmd {
namespace {

namespace fs = std::filesystem;

// The package's defaults before and after a release that renames the
// proxy, gives the console a port, names the listener for the apps and adds the
// units.
constexpr std::string_view kOld =
    "# Tovanel's config: the engine's service reads it and the admin page\n"
    "# writes it.\n"
    "\n"
    "proxy:\n"
    "  name: Tovanel\n"
    "\n"
    "console:\n"
    "  # The console's IP address.\n"
    "  host: 192.168.1.62\n"
    "\n"
    "listeners:\n"
    "  - name: this-computer\n"
    "    address: 127.0.0.1\n"
    "\n"
    "admin:\n"
    "  listen: 127.0.0.1:8089\n";
constexpr std::string_view kNew =
    "# Tovanel's config: the engine's service reads it and the admin page\n"
    "# writes it.\n"
    "\n"
    "proxy:\n"
    "  name: Tovanel Rig\n"
    "\n"
    "console:\n"
    "  # The console's IP address.\n"
    "  host: 192.168.1.62\n"
    "  native_port: 2223\n"
    "\n"
    "listeners:\n"
    "  - name: this-computer\n"
    "    address: 127.0.0.1\n"
    "    virtual_name: Stage\n"
    "\n"
    "admin:\n"
    "  listen: 127.0.0.1:8089\n"
    "\n"
    "ui:\n"
    "  units: ft\n";

// text with its one from replaced by to.
std::string Swap(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

struct Said {
  int code = 0;
  std::string out, err;
};

class Upgrade : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, std::string_view text, mode_t mode = 0644) {
    std::string p = (fs::path(tmp_.Dir()) / name).string();
    EXPECT_FALSE(base::WriteFileAtomic(p, text, mode));
    return p;
  }
  Said Defaults(std::string_view old, std::string_view next) {
    Said r;
    std::ostringstream out, err;
    r.code = cmd::ConfigDefaults(
        {"-config", cfg_, "-defaults", next_ = Put("next.yaml", next), "-previous", Put("old.yaml", old)}, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  std::string Text() const { return base::ReadFile(cfg_).value_or("(no file)"); }
  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    const fs::path dir = fs::path(tmp_.Dir()) / "backups";
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
  }

  testkit::TempDir tmp_{"config-defaults"};
  std::string cfg_ = (fs::path(tmp_.Dir()) / "config.yaml").string();
  std::string next_;
};

// A person's file: the package's with a note of their own, a comment on a
// key's line and the console's address set by hand, readable by the
// engine's group. Only the lines of the settings nobody changed move.
TEST_F(Upgrade, OnlyTheLinesOfTheMovedSettingsChange) {
  const std::string mine =
      Swap(Swap(Swap(kOld, "proxy:\n  name: Tovanel\n",
                     "# FOH rig, set up by Sam on 2 Jan.\nproxy:\n  name: Tovanel   # what the apps show\n"),
                "  host: 192.168.1.62\n", "  host: 10.0.0.9    # the desk at FOH, by hand\n"),
           "listeners:\n", "\n\nlisteners:\n");
  Put("config.yaml", mine, 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(cfg_.c_str(), 65534, 65534), 0);
  }

  Said r = Defaults(kOld, kNew);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Text(),
            "# Tovanel's config: the engine's service reads it and the admin page\n"
            "# writes it.\n"
            "\n"
            "# FOH rig, set up by Sam on 2 Jan.\n"
            "proxy:\n"
            "  name: Tovanel Rig   # what the apps show\n"
            "\n"
            "console:\n"
            "  # The console's IP address.\n"
            "  host: 10.0.0.9    # the desk at FOH, by hand\n"
            "  native_port: 2223\n"
            "\n"
            "\n"
            "\n"
            "listeners:\n"
            "  - name: this-computer\n"
            "    address: 127.0.0.1\n"
            "    virtual_name: Stage\n"
            "\n"
            "admin:\n"
            "  listen: 127.0.0.1:8089\n"
            "\n"
            "ui:\n"
            "  units: ft\n");
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  // One line says what changed and where the file before is kept: a dated
  // backup, as the Settings page keeps them.
  std::string backup;
  ASSERT_TRUE(RE2::FullMatch(r.out,
                             "tovanel: 4 settings follow this release's defaults \\(proxy\\.name, "
                             "console\\.native_port, listeners, ui\\.units\\); the old file is kept as (\\S+)\\n",
                             &backup))
      << r.out;
  EXPECT_THAT(Backups(), ::testing::ElementsAre(backup));
  EXPECT_TRUE(RE2::FullMatch(fs::path(backup).filename().string(), R"(config\.\d{8}-\d{6}\.\d{3}\.yaml)")) << backup;
  EXPECT_EQ(base::ReadFile(backup).value_or(""), mine);
  EXPECT_EQ(r.err, "");

  // The same release again: nothing to do, nothing said.
  r = Defaults(kNew, kNew);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Backups().size(), 1u);
}

// The package's own file, never changed here, takes the new one whole, its
// comments too, and keeps the mode it was given.
TEST_F(Upgrade, ThePackagesOwnFileTakesTheNewOneWhole) {
  Put("config.yaml", kOld, 0600);
  Said r = Defaults(kOld, kNew);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Text(), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(r.out,
            "tovanel: 4 settings follow this release's defaults (proxy.name, console.native_port, listeners, "
            "ui.units)\n");
  EXPECT_THAT(Backups(), ::testing::IsEmpty());
}

// A setting the line editor can't change on its lines alone stays as it
// is, and the person is told which to change, where and to what; the
// settings around it that it can change follow.
TEST_F(Upgrade, WhatCantBeEditedOnItsLinesIsLeftAndSaid) {
  struct Case {
    const char* name;
    std::string mine;
    std::string want;      // the file after; "" for as it was
    std::string followed;  // the settings the first line names; "" for no such line
    std::string byHand;    // after "change by hand in FILE: "; NEXT for the new defaults' file
  };
  const Case cases[] = {
      {"a map in flow style", Swap(kOld, "proxy:\n  name: Tovanel\n", "proxy: {name: Tovanel}\n"),
       Swap(kNew, "proxy:\n  name: Tovanel Rig\n", "proxy: {name: Tovanel}\n"),
       "console.native_port, listeners, ui.units",
       "set proxy.name to Tovanel Rig (line 4 is written in flow style, as {…} or […])"},
      {"an anchor", Swap(kOld, "  name: Tovanel\n", "  name: &n Tovanel\n"),
       Swap(kNew, "  name: Tovanel Rig\n", "  name: &n Tovanel\n"), "console.native_port, listeners, ui.units",
       "set proxy.name to Tovanel Rig (line 5 has an anchor, alias or tag: &, * or !)"},
      {"a value on the line below its key", Swap(kOld, "  name: Tovanel\n", "  name:\n    Tovanel\n"),
       Swap(kNew, "  name: Tovanel Rig\n", "  name:\n    Tovanel\n"), "console.native_port, listeners, ui.units",
       "set proxy.name to Tovanel Rig (line 5 spreads over several lines)"},
      {"the map a new key goes in, in flow style",
       Swap(kOld, "console:\n  # The console's IP address.\n  host: 192.168.1.62\n",
            "console: {host: 192.168.1.62}  # the desk\n"),
       Swap(kNew, "console:\n  # The console's IP address.\n  host: 192.168.1.62\n  native_port: 2223\n",
            "console: {host: 192.168.1.62}  # the desk\n"),
       "proxy.name, listeners, ui.units",
       "add console.native_port: 2223 (line 7 is written in flow style, as {…} or […])"},
      {"a list with a comment among its lines",
       Swap(kOld, "  - name: this-computer\n", "  # the FOH laptop\n  - name: this-computer\n"),
       Swap(kNew, "  - name: this-computer\n    address: 127.0.0.1\n    virtual_name: Stage\n",
            "  # the FOH laptop\n  - name: this-computer\n    address: 127.0.0.1\n"),
       "proxy.name, console.native_port, ui.units",
       // Its line in the file as it is now, below the console's new port.
       "set listeners as in NEXT (line 12 has comments among its lines)"},
      {"two documents", std::string(kOld) + "---\nproxy:\n  name: Other\n", "", "",
       "set proxy.name to Tovanel Rig (the file holds more than one document, parted by --- or ...); "
       "add console.native_port: 2223 (the file holds more than one document, parted by --- or ...); "
       "set listeners as in NEXT (the file holds more than one document, parted by --- or ...); "
       "add ui.units: ft (the file holds more than one document, parted by --- or ...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& b : Backups()) fs::remove(b);
    Put("config.yaml", c.mine, 0640);
    Said r = Defaults(kOld, kNew);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Text(), c.want.empty() ? c.mine : c.want);
    std::string lines = r.out;
    if (!c.followed.empty()) {
      std::string backup;
      const size_t nl = lines.find('\n');
      ASSERT_TRUE(RE2::FullMatch(lines.substr(0, nl),
                                 "tovanel: \\d+ settings follow this release's defaults \\(" +
                                     RE2::QuoteMeta(c.followed) + "\\); the old file is kept as (\\S+)",
                                 &backup))
          << r.out;
      lines.erase(0, nl + 1);
      EXPECT_EQ(base::ReadFile(backup).value_or(""), c.mine);
    } else {
      EXPECT_THAT(Backups(), ::testing::IsEmpty());
    }
    std::string byHand = c.byHand;
    for (size_t at; (at = byHand.find("NEXT")) != std::string::npos;) byHand.replace(at, 4, next_);
    EXPECT_EQ(lines, "tovanel: to follow this release's defaults, change by hand in " + cfg_ + ": " + byHand + "\n");
  }
}

// Another user's file (a person's, say, who edited it as root) can't be
// replaced by one of theirs from the engine's user: it stays as it is and
// every change is said, never a copy that is the engine's.
TEST_F(Upgrade, AnotherUsersFileIsLeftAndSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root to make";
  const std::string mine = Swap(kOld, "  host: 192.168.1.62\n", "  host: 10.0.0.9\n");
  Put("config.yaml", mine, 0644);
  ASSERT_EQ(::chmod(tmp_.Dir().c_str(), 0777), 0);
  const std::string old = Put("old.yaml", kOld), next = Put("next.yaml", kNew);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::ostringstream out, err;
    int code = cmd::ConfigDefaults({"-config", cfg_, "-defaults", next, "-previous", old}, out, err);
    std::string said = out.str() + err.str();
    if (::write(pipe[1], said.data(), said.size()) < 0) ::_exit(4);
    ::_exit(code);
  }
  ::close(pipe[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  const std::string why = " (the file belongs to another user or group, which the upgrade can't keep it as)";
  EXPECT_EQ(said, "tovanel: to follow this release's defaults, change by hand in " + cfg_ +
                      ": set proxy.name to Tovanel Rig" + why + "; add console.native_port: 2223" + why +
                      "; set listeners as in " + next + why + "; add ui.units: ft" + why + "\n");
  EXPECT_EQ(Text(), mine);
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_THAT(Backups(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tovanel::cmd
