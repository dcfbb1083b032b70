// The user defaults: kept across a reopen in a file only this user reads,
// and a damaged file costs nothing but its old values.

#include "internal/appcore/defaults.h"

#include <gtest/gtest.h>

#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appcore {
namespace {

class DefaultsTest : public testkit::TempDirTest {};

TEST_F(DefaultsTest, KeepsValuesInAPrivateFile) {
  std::string path = Path("config/Tovanel/defaults.json");
  {
    Defaults d(path);
    EXPECT_EQ(d.Bool("showSplash"), std::nullopt);
    ASSERT_FALSE(d.SetBool("showSplash", false));
    ASSERT_FALSE(d.SetString("TovanelWindowPage", "#rack"));
  }
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(Path("config/Tovanel")), 0700u);
  Defaults again(path);
  EXPECT_EQ(again.Bool("showSplash"), false);
  EXPECT_EQ(again.String("TovanelWindowPage"), "#rack");
  // A key read as another type is not there.
  EXPECT_EQ(again.Bool("TovanelWindowPage"), std::nullopt);
  EXPECT_EQ(again.String("showSplash"), std::nullopt);
}

TEST_F(DefaultsTest, ADamagedFileReadsAsNoDefaults) {
  for (std::string_view text : {"{\"showSplash\": fal", "[true]", ""}) {
    std::string path = Write("defaults.json", text);
    Defaults d(path);
    EXPECT_EQ(d.Bool("showSplash"), std::nullopt) << text;
    ASSERT_FALSE(d.SetBool("houseFromMac", true));
    EXPECT_EQ(Defaults(path).Bool("houseFromMac"), true) << text;
  }
}

TEST(DefaultsPath, FollowsTheConfigHome) {
  {
    testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/me/cfg");
    EXPECT_EQ(Defaults::UserPath(), "/srv/me/cfg/Tovanel/defaults.json");
  }
  testkit::ScopedEnv home("HOME", "/home/sam");
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    testkit::ScopedEnv x("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(Defaults::UserPath(), "/home/sam/.config/Tovanel/defaults.json");
  }
}

}  // namespace
}  // namespace tovanel::appcore
