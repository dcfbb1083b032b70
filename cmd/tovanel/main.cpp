// tovanel-engine: the engine's entry point.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/stop.h"
#include "internal/wingsim/command.h"
#include "tovanel_version.h"

namespace {

// "0.4.8", or "0.4.8 (0123456, 2026-01-31)" when the build knows its commit.
std::string VersionText() {
  std::string v = tovanel::build::kVersion;
  std::string commit = tovanel::build::kCommit;
  if (commit.empty()) return v;
  std::string date = tovanel::build::kDate;
  v += " (" + commit.substr(0, 7);
  if (!date.empty()) v += ", " + date.substr(0, 10);
  return v + ")";
}

// Runs a subcommand that lives until an interrupt or terminate signal, which
// it receives as a stop.
template <class F>
int RunUntilSignal(F&& run) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  std::stop_source stop;
  std::jthread waiter([&](std::stop_token done) {
    if (sfd < 0) return;
    auto r = tovanel::base::WaitReadable(sfd, done);
    if (r && *r == tovanel::base::WaitStatus::kReady) stop.request_stop();
  });
  int code = run(stop.get_token());
  waiter.request_stop();
  waiter.join();
  if (sfd >= 0) close(sfd);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "sim") == 0) {
    std::vector<std::string> args(argv + 2, argv + argc);
    return RunUntilSignal([&](std::stop_token stop) {
      return tovanel::wingsim::RunCommand(args, std::cout, std::cerr, stop);
    });
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("tovanel %s\n", VersionText().c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "usage: tovanel-engine -version\n");
  return 2;
}
