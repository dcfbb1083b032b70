/*
 * Checks which program Find picks and why CheckProgram refuses one, using real files, modes and
 * links in temporary folders. The fixture points PATH at an empty folder, so a cloudflared
 * installed on the machine can't be picked up from there. The tests go through Find's sources: the
 * configured path, which rules out the others, then the data folder with its digest file, then
 * PATH.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/tunnel/tunnel.h"
#include "internal/tunnel/tunnel_test.h"

namespace tovanel::tunnel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using ::testing::HasSubstr;

constexpr std::string_view kScript = "#!/bin/sh\nexit 0\n";

// Find looks beside the running executable before it tries folders and PATH, so the tests that
// expect "" also need the test binary's folder to hold no cloudflared.
class FindTest : public ::testing::Test {
 protected:
  // Nothing on the PATH but an empty folder of our own.
  TempDir empty;
  // Initialised from empty, so it has to be declared after it.
  ScopedEnv path{"PATH", empty.Path()};
  TempDir tmp;
};

TEST_F(FindTest, ConfiguredPath) {
  testing::WriteFile(tmp / "cloudflared", std::string(kScript), 0755);
  testing::WriteFile(tmp / "no-run", std::string(kScript), 0644);
  testing::WriteFile(tmp / "group-writable", std::string(kScript), 0775);
  // The umask trims the mode of a new folder, so the chmod that follows sets the write bits for
  // certain.
  std::filesystem::create_directory(tmp / "open");
  ::chmod((tmp / "open").c_str(), 0777);
  testing::WriteFile(tmp / "open/cloudflared", std::string(kScript), 0755);
  // Like /tmp: anyone may add files, but the sticky bit keeps them from renaming or deleting those
  // of others, so the folder passes.
  std::filesystem::create_directory(tmp / "sticky");
  ::chmod((tmp / "sticky").c_str(), 01777);
  testing::WriteFile(tmp / "sticky/cloudflared", std::string(kScript), 0755);
  std::filesystem::create_symlink(tmp / "cloudflared", tmp / "link");
  // The link lies in a good folder and its target has mode 0755; the refusal comes from the folder
  // that realpath leads to.
  std::filesystem::create_symlink(tmp / "open/cloudflared", tmp / "link-open");
  // A program in the data folder does not stand in for a configured one.
  std::filesystem::create_directory(tmp / "data");
  testing::WriteFile(tmp / "data/cloudflared", std::string(kScript), 0755);
  // With its digest recorded this copy would be found if nothing were configured, so an empty
  // result below shows there is no falling back.
  ASSERT_FALSE(RecordDigest(tmp / "data/cloudflared"));

  struct Case {
    std::string configured;
    bool found;
    std::string why;  // part of CheckProgram's error
  };
  const std::string rel = std::filesystem::relative(tmp / "cloudflared").string();
  const Case cases[] = {
      {tmp / "cloudflared", true, ""},
      {tmp / "no-run", true, ""},  // whether it may run is the start's business
      {tmp / "link", true, ""},
      {tmp / "sticky/cloudflared", true, ""},
      {rel, false, "is not an absolute path"},
      {tmp / "missing", false, "no such file or directory"},
      {tmp.Path(), false, "is not a regular file"},
      {tmp / "group-writable", false, "can be changed by other users"},
      {tmp / "open/cloudflared", false, "can be changed by other users"},
      {tmp / "link-open", false, "can be changed by other users"},
  };
  for (const auto& c : cases) {
    // An accepted link comes back as it was configured, not resolved.
    EXPECT_EQ(Find(c.configured, {tmp / "data"}), c.found ? c.configured : "") << c.configured;
    base::Error err = CheckProgram(c.configured);
    if (c.found) {
      EXPECT_FALSE(err) << c.configured << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.configured;
      EXPECT_THAT(err.Message(), HasSubstr(c.why)) << c.configured;
    }
  }
}

TEST_F(FindTest, OwnerMustBeRootOrUs) {
  // As root the effective user is 0, so user 12345 is neither root nor us.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  testing::WriteFile(tmp / "cloudflared", std::string(kScript), 0755);
  ASSERT_EQ(::chown((tmp / "cloudflared").c_str(), 12345, 12345), 0);
  EXPECT_EQ(Find(tmp / "cloudflared", {}), "");
  EXPECT_THAT(CheckProgram(tmp / "cloudflared").Message(), HasSubstr("belongs to neither root nor the engine's user"));
}

TEST_F(FindTest, DataFolderTakesOnlyTheDownloadedCopy) {
  const std::string dir = tmp / "data";
  std::filesystem::create_directory(dir);
  // The empty entry is skipped; joined with the name it would have meant the working folder.
  EXPECT_EQ(Find("", {"", dir}), "");

  // A file dropped there without its recorded digest is not taken.
  testing::WriteFile(Downloaded(dir), std::string(kScript), 0755);
  EXPECT_EQ(Find("", {"", dir}), "");

  ASSERT_FALSE(RecordDigest(Downloaded(dir)));
  EXPECT_EQ(Find("", {"", dir}), Downloaded(dir));
  EXPECT_FALSE(VerifyDigest(Downloaded(dir)));

  // Changed afterwards: still found, but refused before it starts.
  testing::WriteFile(Downloaded(dir), "#!/bin/sh\necho changed\n", 0755);
  EXPECT_THAT(VerifyDigest(Downloaded(dir)).Message(), HasSubstr("doesn't match its recorded checksum"));

  // Without any run permission it is not used.
  ASSERT_FALSE(RecordDigest(Downloaded(dir)));
  ::chmod(Downloaded(dir).c_str(), 0644);
  // Mode 0644 is refused here, though the same mode passes for a configured path.
  EXPECT_EQ(Find("", {dir}), "");
}

TEST_F(FindTest, PathSearch) {
  testing::WriteFile(tmp / "cloudflared", std::string(kScript), 0755);
  {
    // The first folder has no program and the entry between the colons is empty; the search must
    // pass both to reach the third.
    ScopedEnv p("PATH", empty.Path() + "::" + tmp.Path());
    EXPECT_EQ(Find("", {}), tmp / "cloudflared");
  }
  {
    // A relative entry is never searched.
    std::string rel = std::filesystem::relative(tmp.Path()).string();
    ScopedEnv p("PATH", rel);
    EXPECT_EQ(Find("", {}), "");
  }
  // The overrides ended with their blocks, so PATH is the fixture's empty folder again.
  EXPECT_EQ(Find("", {}), "");
}

}  // namespace
}  // namespace tovanel::tunnel
