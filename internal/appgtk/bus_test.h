#pragma once
// A session bus of the test binary's own.
//
//   const std::string& address = testing::SessionBus::Shared().Address();  // "" without dbus-daemon

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/appgtk/xvfb_test.h"

namespace tovanel::appgtk::testing {

// A session bus of the test's own (dbus-daemon, ended with the binary), set
// as the process's session bus before anything reaches for one.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      AsNine(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=9",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
    if (address_.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The process's own connection to it outlives the daemon, which ends
    // first when the binary does: that end is not the process's.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& Address() const { return address_; }

  static SessionBus& Shared() {
    static SessionBus bus;
    return bus;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace tovanel::appgtk::testing
