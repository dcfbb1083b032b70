#pragma once
// A display of the test's own: Xvfb started by the test on a display number
// it picks itself (-displayfd), ended with the test.
//
//   testing::Xvfb x;                     // DISPLAY is set for this process
//   if (!x.Ok()) TOVANEL_NEEDS("no Xvfb here");

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/appgtk/appgtk.h"

namespace tovanel::appgtk::testing {

// In a child about to exec: fd as descriptor 9, kept across the exec
// (dup2 onto itself would leave its close-on-exec flag standing).
inline void AsNine(int fd) {
  if (fd == 9) {
    ::fcntl(9, F_SETFD, 0);
  } else {
    ::dup2(fd, 9);
  }
}

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1920x1080x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      AsNine(fds[1]);  // the one descriptor Xvfb writes its number to
      ::execlp("Xvfb", "Xvfb", "-displayfd", "9", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool Ok() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One display for a whole test binary, GTK opened on it (GTK opens one
// display per process); false when the machine has no Xvfb.
inline bool SharedDisplay() {
  static Xvfb x("1280x800x24");
  static bool ready = x.Ok() && Init(nullptr, nullptr);
  return ready;
}

}  // namespace tovanel::appgtk::testing
