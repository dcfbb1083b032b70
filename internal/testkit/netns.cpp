#include "internal/testkit/netns.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tovanel::testkit
