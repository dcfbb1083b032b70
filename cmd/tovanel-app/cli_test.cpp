// The app's command line as a person runs it: from the build, and from the
// bundle scripts/bundle.sh lays out.

#include "cmd/tovanel-app/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/appcore/build.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"

namespace tovanel::appcmd {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string BuildDir() {
  return std::filesystem::path(TOVANEL_APP_BINARY).parent_path().parent_path().parent_path().string();
}

TEST(AppCommand, VersionOutsideABundle) {
  std::ostringstream out, err;
  EXPECT_EQ(Main({"-version"}, out, err), 0);
  EXPECT_EQ(out.str(), "Version dev\n");
  EXPECT_EQ(Main({"-nonsense"}, out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("-nonsense"));
}

TEST(AppCommand, TheBundlePrintsItsLine) {
  testkit::TempDir out("bundle");
  auto laid = testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", BuildDir(), out.Dir()});
  ASSERT_EQ(laid.Code, 0) << laid.Err;
  std::string contents = out.Path("Tovanel.app/Contents");
  auto info = appcore::Build::ReadInfo(contents + "/Info.plist");
  EXPECT_EQ(info.count("CFBundleIdentifier"), 1u);
  ASSERT_EQ(info.count("CFBundleShortVersionString"), 1u);
  std::string want = appcore::Build::Line(info);

  auto version = testproc::Run({contents + "/MacOS/Tovanel", "-version"});
  EXPECT_EQ(version.Code, 0) << version.Err;
  EXPECT_EQ(version.Out, want + "\n");
  EXPECT_THAT(version.Out, MatchesRegex("Version [0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
  // The engine beside it is the build's.
  auto engine = testproc::Run({contents + "/MacOS/tovanel-engine", "-version"});
  EXPECT_EQ(engine.Code, 0) << engine.Err;
  EXPECT_THAT(engine.Out, HasSubstr("tovanel " + info["CFBundleShortVersionString"]));

  // Laid out again over the old one.
  auto again = testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", BuildDir(), out.Dir()});
  EXPECT_EQ(again.Code, 0) << again.Err;
  auto missing =
      testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", out.Path("nothing"), out.Dir()});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_THAT(missing.Err, HasSubstr("is missing"));
}

}  // namespace
}  // namespace tovanel::appcmd
