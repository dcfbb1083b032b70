#include "internal/testkit/fulldisk.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tovanel::testkit {

int OnFullDisk(const std::function<int(const std::string& dir)>& body) {
  std::string dir = (std::filesystem::temp_directory_path() / "full-disk-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return kNoFullDisk;
  // Whatever is buffered would otherwise be written twice, once by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::rmdir(dir.c_str());
    return kNoFullDisk;
  }
  if (pid == 0) {
    // The mount is this child's alone and goes with it.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoFullDisk);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoFullDisk);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      ::_exit(kNoFullDisk);
    }
    const std::string filler = dir + "/.filled";
    const int made = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0) ::_exit(kNoFullDisk);
    ::close(made);
    if (!FillUp(filler)) ::_exit(kNoFullDisk);
    ::_exit(body(dir));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  ::rmdir(dir.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  // Filled up to the last byte: what is left of a page or two is taken one
  // byte at a time.
  std::vector<char> block(4096);
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

}  // namespace tovanel::testkit
