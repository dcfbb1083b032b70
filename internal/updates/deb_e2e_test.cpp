// An update as it reaches a Debian install: the engine's manager checks a
// feed signed by a test key on loopback and asks for the install; the helper
// reads that very request, fetches and checks the package and installs it
// with the real dpkg into a throwaway root (dpkg --root, never this
// machine's own packages); the manager then reads the helper's status, and
// the engine that starts as the new version records it installed. Only
// systemctl is answered from a table: the engine's service isn't there.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/updates/helper.h"
#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates {
namespace {

using testing::ReadText;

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

  std::string Installed() {
    auto r = RunProgram({}, "dpkg-query", InRoot("dpkg-query", {"-W", "-f=${Version}", "tovanel"}));
    return r.Err ? "" : r.Output;
  }
};

// An engine installed from the package, its throwaway root, and a feed that
// offers 0.5.0 with its package, both signed by the test key.
struct DebSetup {
  testing::ManagerSetup s;
  RootRunner dpkg;
  std::string pkg;  // the 0.5.0 package's bytes

  DebSetup() {
    s.m->Mode = "deb";
    s.InstallUnit();
    dpkg.root = s.dir / "root";
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
      std::filesystem::create_directories(dpkg.root + "/" + d);
    }
    testing::WriteText(dpkg.root + "/var/lib/dpkg/status", "");
    testing::WriteText(dpkg.root + "/var/lib/dpkg/available", "");
    pkg = testing::BuildDeb(s.dir, "tovanel", "0.5.0");
    base::Json doc = s.feed.Feed("0.5.0");
    doc["packages"]["deb-amd64"] = s.feed.Asset("/tovanel_0.5.0_amd64.deb", pkg, "0.5.0");
    s.feed.Publish(doc);
  }

  // The helper on the manager's request and status files, trusting keys.
  Apply Helper(Verifier keys) {
    Apply a;
    a.RequestFile = s.m->Deb.RequestFile;
    a.StatusFile = s.m->Deb.StatusFile;
    a.CacheDir = s.dir / "cache";
    a.Config = s.dir / "config.yaml";
    a.FeedURL = s.feed.URL();
    a.Keys = std::move(keys);
    a.Arch = "amd64";
    a.Log = s.logs.Logger();
    a.Run = dpkg.Run();
    a.Owner = ::getuid();
    return a;
  }
};

TEST(DebUpdate, ASignedUpdateGoesFromTheEngineThroughTheHelperIntoTheInstall) {
  DebSetup d;
  testing::ManagerSetup& s = d.s;
  RootRunner& dpkg = d.dpkg;

  // The machine has 0.4.8 installed from its package.
  testing::BuildDeb(s.dir, "tovanel", "0.4.8");
  auto first = RunProgram({}, "dpkg", dpkg.InRoot("dpkg", {"-i", s.dir / "tovanel-0.4.8.deb"}));
  ASSERT_FALSE(first.Err) << first.Err.Message() << "\n" << first.Output;
  ASSERT_EQ(dpkg.Installed(), "0.4.8");

  ASSERT_FALSE(s.m->Check({}));
  ASSERT_FALSE(s.m->InstallNow(true, false));
  EXPECT_EQ(s.m->View("").Install->State, "pending");

  Apply a = d.Helper(s.feed.Keys());
  // The engine's health page is the installed package's version.
  a.Check = [&](std::stop_token, std::string_view want) -> base::Error {
    std::string got = dpkg.Installed();
    return got == want ? base::Error() : base::NewError("the engine is " + got);
  };
  ASSERT_FALSE(a.Main({}));

  EXPECT_EQ(dpkg.Installed(), "0.5.0") << "dpkg's own record";
  EXPECT_EQ(ReadText(dpkg.root + "/usr/share/doc/tovanel/v"), "0.5.0") << "the new package's files";
  EXPECT_EQ(dpkg.systemctl, (std::vector<std::string>{"systemctl start tovanel"}));
  // The package that came up is kept to go back to.
  EXPECT_EQ(ReadText(a.CacheDir + "/current.deb"), d.pkg);

  // The old engine's page reads the helper's word...
  auto view = s.m->View("");
  ASSERT_TRUE(view.Install);
  EXPECT_EQ(view.Install->State, "installed");
  EXPECT_EQ(view.Install->Version, "0.5.0");

  // ...and the engine that starts as 0.5.0 keeps it.
  auto next = std::make_unique<Manager>();
  next->Current = "0.5.0";
  next->File = s.m->File;
  next->Mode = "deb";
  next->Deb = s.m->Deb;
  next->clock = &s.clock;
  next->Log = s.logs.Logger(&s.clock);
  auto again = next->View("");
  ASSERT_TRUE(again.Install);
  EXPECT_EQ(again.Install->State, "installed");
  EXPECT_EQ(again.Current, "0.5.0");
}

// A package the test key didn't sign never reaches dpkg.
TEST(DebUpdate, APackageSignedByAnotherKeyIsNotInstalled) {
  DebSetup d;
  ASSERT_FALSE(d.s.m->Check({}));
  ASSERT_FALSE(d.s.m->InstallNow(true, false));

  Apply a = d.Helper(Verifier{{testing::KeyPair("someone-else").Public()}});
  std::vector<std::string> ran;
  a.Run = [&](std::stop_token stop, const std::string& p, const std::vector<std::string>& args) {
    ran.push_back(p + (args.empty() ? "" : " " + args[0]));
    if (p == "dpkg-query") return RunResult{"0.4.8", {}};
    return d.dpkg.Run()(stop, p, args);
  };
  a.Check = [](std::stop_token, std::string_view) { return base::Error(); };
  EXPECT_TRUE(a.Main({}));
  for (const auto& call : ran) EXPECT_NE(call.rfind("dpkg -i", 0), 0u) << call;
  EXPECT_FALSE(std::filesystem::exists(d.dpkg.root + "/usr/share/doc/tovanel/v"));
  EXPECT_EQ(d.s.m->View("").Install->State, "failed");
}

}  // namespace
}  // namespace tovanel::updates
