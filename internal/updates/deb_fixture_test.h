#pragma once
// A Debian install as the update tests play it, shared by the manager's and
// the desktop app's: a throwaway root that the real dpkg installs into
// (dpkg --root, never this machine's own packages), 0.4.8 and 0.5.0 built
// as real packages, a loopback feed that offers 0.5.0 with its package, both
// signed by the test key, and the helper wired to the engine's request and
// status files. Only systemctl is answered from a table: the engine's
// service isn't there.
//
//   testing::TempDir dir;  testing::FeedService feed;
//   testing::DebRoot deb(dir, feed);                  // root made, 0.5.0 published
//   ASSERT_FALSE(deb.InstallFirst());                  // 0.4.8 from its package
//   Apply a = deb.Helper(request, status, feed.Keys(), log);
//   ASSERT_FALSE(a.Main({}));
//   EXPECT_EQ(deb.dpkg.Installed(), "0.5.0");

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/updates/helper.h"
#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates::testing {

// dpkg and dpkg-query pointed at root; systemctl recorded and answered.
struct RootRunner {
  std::string root;
  std::mutex mu;
  std::vector<std::string> systemctl;

  std::vector<std::string> InRoot(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    if (program == "dpkg") {
      out = {"--root=" + root, "--force-script-chrootless", "--force-not-root", "--log=/dev/null"};
    } else if (program == "dpkg-query") {
      out = {"--admindir=" + root + "/var/lib/dpkg"};
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  Runner Run() {
    return [this](std::stop_token stop, const std::string& p, const std::vector<std::string>& args) {
      if (p == "systemctl") {
        std::string call = p;
        for (const auto& a : args) call += " " + a;
        std::lock_guard lock(mu);
        systemctl.push_back(call);
        return RunResult{};
      }
      return RunProgram(stop, p, InRoot(p, args));
    };
  }

  std::string Installed() const {
    auto r = RunProgram({}, "dpkg-query", InRoot("dpkg-query", {"-W", "-f=${Version}", "tovanel"}));
    return r.Err ? "" : r.Output;
  }

  // What the caller lacks to run this: dpkg, dpkg-deb or dpkg-query; empty
  // when all three are there.
  static std::string Missing() {
    for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-query"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) return tool;
    }
    return "";
  }
};

// The root in dir/root with an empty package database, and the feed
// offering 0.5.0 with its package.
struct DebRoot {
  const TempDir& dir;
  FeedService& feed;
  RootRunner dpkg;
  std::string pkg;  // the 0.5.0 package's bytes

  DebRoot(const TempDir& d, FeedService& f) : dir(d), feed(f) {
    dpkg.root = dir / "root";
    for (const char* sub : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
      std::filesystem::create_directories(dpkg.root + "/" + sub);
    }
    WriteText(dpkg.root + "/var/lib/dpkg/status", "");
    WriteText(dpkg.root + "/var/lib/dpkg/available", "");
    pkg = BuildDeb(dir, "tovanel", "0.5.0");
    base::Json doc = feed.Feed("0.5.0");
    doc["packages"]["deb-amd64"] = feed.Asset("/tovanel_0.5.0_amd64.deb", pkg, "0.5.0");
    feed.Publish(doc);
  }

  // The machine's 0.4.8, installed from its package.
  base::Error InstallFirst() {
    BuildDeb(dir, "tovanel", "0.4.8");
    auto r = RunProgram({}, "dpkg", dpkg.InRoot("dpkg", {"-i", dir / "tovanel-0.4.8.deb"}));
    if (r.Err) return base::NewError(r.Err.Message() + "\n" + r.Output);
    return {};
  }

  // The helper on the engine's request and status files, trusting keys,
  // its cache in dir/cache. The engine's health page is the installed
  // package's version.
  Apply Helper(std::string request, std::string status, Verifier keys, std::shared_ptr<base::Logger> log) {
    Apply a;
    a.RequestFile = std::move(request);
    a.StatusFile = std::move(status);
    a.CacheDir = dir / "cache";
    a.Config = dir / "config.yaml";
    a.FeedURL = feed.URL();
    a.Keys = std::move(keys);
    a.Arch = "amd64";
    a.Log = std::move(log);
    a.Run = dpkg.Run();
    a.Owner = ::getuid();
    // The test's user stands for the engine's, whose folder holds the request.
    a.EngineUser = ::getuid();
    a.Check = [this](std::stop_token, std::string_view want) -> base::Error {
      std::string got = dpkg.Installed();
      return got == want ? base::Error() : base::NewError("the engine is " + got);
    };
    return a;
  }
};

}  // namespace tovanel::updates::testing
