// An update as it reaches a Debian install: the engine's manager checks a
// feed signed by a test key on loopback and asks for the install; the helper
// reads that very request, fetches and checks the package and installs it
// with the real dpkg into a throwaway root (deb_fixture_test.h); the manager
// then reads the helper's status, and the engine that starts as the new
// version records it installed.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/updates/deb_fixture_test.h"
#include "internal/updates/helper.h"

namespace tovanel::updates {
namespace {

using testing::ReadText;

// An engine installed from the package, and the root and feed of its
// machine.
struct DebSetup {
  testing::ManagerSetup s;
  testing::DebRoot deb{s.dir, s.feed};

  DebSetup() {
    s.m->Mode = "deb";
    s.InstallUnit();
  }

  // The helper on the manager's request and status files, trusting keys.
  Apply Helper(Verifier keys) {
    return deb.Helper(s.m->Deb.RequestFile, s.m->Deb.StatusFile, std::move(keys), s.logs.Logger());
  }
};

TEST(DebUpdate, ASignedUpdateGoesFromTheEngineThroughTheHelperIntoTheInstall) {
  DebSetup d;
  testing::ManagerSetup& s = d.s;
  testing::RootRunner& dpkg = d.deb.dpkg;

  // The machine has 0.4.8 installed from its package.
  ASSERT_FALSE(d.deb.InstallFirst());
  ASSERT_EQ(dpkg.Installed(), "0.4.8");

  ASSERT_FALSE(s.m->Check({}));
  ASSERT_FALSE(s.m->InstallNow(true, false));
  EXPECT_EQ(s.m->View("").Install->State, "pending");

  Apply a = d.Helper(s.feed.Keys());
  ASSERT_FALSE(a.Main({}));

  EXPECT_EQ(dpkg.Installed(), "0.5.0") << "dpkg's own record";
  EXPECT_EQ(ReadText(dpkg.root + "/usr/share/doc/tovanel/v"), "0.5.0") << "the new package's files";
  EXPECT_EQ(dpkg.systemctl, (std::vector<std::string>{"systemctl start tovanel"}));
  // The package that came up is kept to go back to.
  EXPECT_EQ(ReadText(a.CacheDir + "/current.deb"), d.deb.pkg);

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
    return d.deb.dpkg.Run()(stop, p, args);
  };
  a.Check = [](std::stop_token, std::string_view) { return base::Error(); };
  EXPECT_TRUE(a.Main({}));
  for (const auto& call : ran) EXPECT_NE(call.rfind("dpkg -i", 0), 0u) << call;
  EXPECT_FALSE(std::filesystem::exists(d.deb.dpkg.root + "/usr/share/doc/tovanel/v"));
  EXPECT_EQ(d.s.m->View("").Install->State, "failed");
}

}  // namespace
}  // namespace tovanel::updates
