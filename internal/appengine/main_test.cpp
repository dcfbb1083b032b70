// The test program's entry: see enginetest.h.

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/enginetest.h"
#include "internal/testkit/netns.h"

namespace tovanel::appengine::enginetest {
namespace {

bool ownNetwork = false;

}  // namespace

bool OwnNetwork() { return ownNetwork; }

}  // namespace tovanel::appengine::enginetest

int main(int argc, char** argv) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // GIO's resolver that reads those settings is the desktop's that uses them.
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  tovanel::appengine::enginetest::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
