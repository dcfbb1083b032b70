#pragma once
// A PulseAudio server of a test's own: user mode, its own runtime folder and
// socket, the modules the test names, killed with the object and ended by
// itself when idle, so a test never meets the machine's own sound server.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"

namespace tovanel::testproc {

class PulseServer {
 public:
  // Null when pulseaudio is not installed; `modules` is the server's
  // configuration after the line that opens its socket.
  static std::unique_ptr<PulseServer> Start(std::string_view modules) {
    if (!std::filesystem::exists("/usr/bin/pulseaudio")) return nullptr;
    auto s = std::unique_ptr<PulseServer>(new PulseServer());
    const testkit::TempDir& d = s->dir_;
    d.Write("default.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + d.Path("native") + "\n" +
                              std::string(modules));
    s->daemon_.emplace(
        Process::Start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=20",
                        "--log-target=stderr", "-F", d.Path("default.pa")},
                       {.Env = {"HOME=" + d.Dir(), "XDG_RUNTIME_DIR=" + d.Dir(), "XDG_CONFIG_HOME=" + d.Path("config"),
                                "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                        .StderrFile = d.Path("pulse.log")}));
    testkit::Eventually([&d] { return std::filesystem::exists(d.Path("native")); }, std::chrono::seconds(20));
    return s;
  }

  bool Ready() const { return std::filesystem::exists(dir_.Path("native")); }
  // The address a client is given ("unix:" and the socket).
  std::string Server() const { return "unix:" + dir_.Path("native"); }
  std::string Log() const { return dir_.Read("pulse.log"); }
  // A folder for the test's own files, gone with the server.
  const testkit::TempDir& Dir() const { return dir_; }

 private:
  PulseServer() : dir_("pulse") {}
  testkit::TempDir dir_;
  std::optional<Process> daemon_;  // declared after the folder, so killed before it goes
};

}  // namespace tovanel::testproc
