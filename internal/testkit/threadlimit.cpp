#include "internal/testkit/threadlimit.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace tovanel::testkit {

namespace {

// The user the child becomes when it runs as root, which no limit on
// threads holds back.
constexpr uid_t kNobody = 65534;

}  // namespace

void ThreadRefusal::Begin() {
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(kNoThreadLimit);
    }
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(kNoThreadLimit);
  // None at all: whatever else the user runs, a new thread is over it.
  lim.rlim_cur = 0;
  if (::setrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(kNoThreadLimit);
  try {
    std::thread probe([] {});
    probe.join();
  } catch (const std::system_error&) {
    return;
  }
  ::_exit(kNoThreadLimit);
}

void ThreadRefusal::End() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NPROC, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NPROC, &lim);
}

int WithThreadsRefused(const std::function<int(ThreadRefusal&)>& body) {
  // Whatever is buffered would otherwise be written twice, once by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return kNoThreadLimit;
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(kThreadLimitChildFor.count()));
    ThreadRefusal refusal;
    ::_exit(body(refusal));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNoThreadLimit;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tovanel::testkit
