/*
 * Puts code into a fresh Linux network namespace where only loopback is brought up, either in a
 * forked child whose exit status carries the result, or for the calling process itself.
 */
#include "internal/testkit/netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovanel::testkit {

int InNetns(const std::function<int()>& body) {
  // Whatever is buffered would otherwise be written twice, once by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return kNoNetns;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNetns);
    if (std::system("ip link set lo up") != 0) ::_exit(kNoNetns);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNoNetns;
  }
  // A child ended by signal 6 gives 134; a normal exit gives its own code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool EnterOwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  // Adds IFF_UP to the flags just read, so the others keep their values.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up;
}

}  // namespace tovanel::testkit
