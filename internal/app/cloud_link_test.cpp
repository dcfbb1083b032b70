/*
 * Takes one config through four steps in order, each relying on the folder, file and URL the
 * earlier ones left.
 */
#include "internal/app/cloud_link.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::app {
namespace {

TEST(DefaultCloudURL, AStoredRegistrationConnectsWithoutAnAddress) {
  testkit::TempDir dir;
  config::Config cfg;
  DefaultCloudURL(cfg, dir.Dir());
  EXPECT_EQ(cfg.Cloud.URL, "") << "no registration";

  ASSERT_FALSE(base::EnsureDir(RegistrationDir(dir.Dir()), 0700));
  EXPECT_EQ(RegistrationDir(dir.Dir()), dir.Dir() + "/" + std::string(config::kCloudHost));
  DefaultCloudURL(cfg, dir.Dir());
  EXPECT_EQ(cfg.Cloud.URL, "") << "a folder without identity.json holds no registration";

  // An empty JSON object already counts as a registration, with no identity fields in it.
  ASSERT_FALSE(base::WriteFileAtomic(RegistrationDir(dir.Dir()) + "/identity.json", "{}", 0600));
  DefaultCloudURL(cfg, dir.Dir());
  EXPECT_EQ(cfg.Cloud.URL, config::kCloudConnectURL);

  // The registration is still on disk, so only the non-empty URL keeps the default from replacing
  // this one.
  cfg.Cloud.URL = "ws://127.0.0.1:9/connect";
  DefaultCloudURL(cfg, dir.Dir());
  EXPECT_EQ(cfg.Cloud.URL, "ws://127.0.0.1:9/connect") << "a configured address stays";
}

}  // namespace
}  // namespace tovanel::app
