// The test program's entry: see enginetest.h.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/enginetest.h"

namespace tovanel::appengine::enginetest {
namespace {

bool ownNetwork = false;

// A namespace of this process's own, with loopback up: before any thread
// exists, so every thread made later is in it.
bool enterOwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up;
}

}  // namespace

bool OwnNetwork() { return ownNetwork; }

}  // namespace tovanel::appengine::enginetest

int main(int argc, char** argv) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // GIO's resolver that reads those settings is the desktop's that uses them.
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  tovanel::appengine::enginetest::ownNetwork = tovanel::appengine::enginetest::enterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
