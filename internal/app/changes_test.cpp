// The show pages over a core: the rack switch follows the core's lock as
// it is at each request, and the recent changes need the change service.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/stage/service.h"

namespace tovanel::app {
namespace {

TEST(ShowPagesOf, TheRackIsThereOnceTheCoreHasALock) {
  Core core;
  admin::ShowPages pages = ShowPagesOf(core);
  EXPECT_FALSE(pages.Changes) << "no change service, no recent changes";
  ASSERT_TRUE(pages.Macros);
  EXPECT_FALSE(pages.Macros()) << "no stage";

  core.Stage = std::make_shared<stage::Service>();
  bool locked = false;
  int finished = 0;
  core.Stage->RackLocked = [&] { return locked; };
  EXPECT_FALSE(pages.Macros()) << "a lock to read but none to set";

  core.LockRack = [&](bool on) { locked = on; };
  core.FinishPlaying = [&] { ++finished; };
  auto seam = pages.Macros();
  ASSERT_TRUE(seam) << "asked again, the rack is there";
  seam->Lock(true);
  EXPECT_TRUE(seam->Locked());
  seam->FinishPlaying();
  EXPECT_EQ(finished, 1);
  seam->Lock(false);
  EXPECT_FALSE(core.Stage->RackLocked());
}

}  // namespace
}  // namespace tovanel::app
