/*
 * Packs small packages with dpkg-deb and installs them with dpkg into a directory that has its own
 * database. The constructor lays out that database and the work directory, and Install relies on
 * both. Every tool runs through one helper that collects its output, which Install puts into the
 * error when a step fails.
 */
#include "internal/testkit/dpkgroot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "internal/base/files.h"

extern char** environ;

namespace tovanel::testkit {

namespace {

// Runs argv (its first word found on the PATH) to its end: its output and
// standard error together, and whether it ended with 0.
std::pair<bool, std::string> run(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 below
  // don't carry the flag and stay open as its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe failed"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A tool that asks a question reads end of file instead of waiting for the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<char*> ptrs;
  // The pointers lead into argv's strings, so argv must not change before the spawn.
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    // Read to the end before waitpid: a child that writes more than the pipe holds would block and
    // never exit. The end comes only because the parent's copy of the write end is closed above.
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  if (rc != 0) return {false, argv[0] + " didn't start"};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed too.
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

}  // namespace

DpkgRoot::DpkgRoot(std::string root, std::string work) : root_(std::move(root)), work_(std::move(work)) {
  for (const char* sub : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    std::filesystem::create_directories(root_ + "/" + sub);
  }
  for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) {
    // Files already there are kept, so a second DpkgRoot on the same root still knows its
    // installed packages.
    if (!std::filesystem::exists(root_ + "/" + file)) (void)base::WriteFileAtomic(root_ + "/" + file, "", 0644);
  }
  std::filesystem::create_directories(work_);
}

base::Error DpkgRoot::Install(const std::string& name, const std::string& version,
                              const std::vector<std::pair<std::string, std::string>>& files) const {
  std::string tree = work_ + "/" + name + "-" + version;
  std::error_code ec;
  // Files left from an earlier build of the same name and version would otherwise be packed again.
  std::filesystem::remove_all(tree, ec);
  std::string control = "Package: " + name + "\nVersion: " + version +
                        "\nArchitecture: all\nMaintainer: Tovanel tests <tests@example.org>\nDescription: a test "
                        "package\n";
  if (auto err = base::EnsureDir(tree + "/DEBIAN", 0755)) return err;
  if (auto err = base::WriteFileAtomic(tree + "/DEBIAN/control", control, 0644)) return err;
  for (const auto& [path, text] : files) {
    std::string at = tree + "/" + path;
    std::filesystem::create_directories(std::filesystem::path(at).parent_path(), ec);
    if (auto err = base::WriteFileAtomic(at, text, 0644)) return err;
  }
  std::string deb = tree + ".deb";
  // The option records the files as owned by root, whichever user runs the test.
  if (auto [ok, out] = run({"dpkg-deb", "--root-owner-group", "--build", tree, deb}); !ok) {
    return base::NewError("dpkg-deb: " + out);
  }
  // The force options let an ordinary user install, with maintainer scripts run without a chroot;
  // the log option keeps the entries out of the system's dpkg log.
  if (auto [ok, out] = run(
          {"dpkg", "--root=" + root_, "--force-script-chrootless", "--force-not-root", "--log=/dev/null", "-i", deb});
      !ok) {
    return base::NewError("dpkg: " + out);
  }
  return {};
}

std::string DpkgRoot::Missing() {
  for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-query"}) {
    if (!run({tool, "--version"}).first) return tool;
  }
  return "";
}

}  // namespace tovanel::testkit
