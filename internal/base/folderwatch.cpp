/*
 * Keeps one non-blocking inotify queue for a set of files and remembers, for each file, whether a
 * note about it has come since it was armed. Arm sets a watch on the file's folder; drain reads
 * the queue and moves the files it finds notes for from armed to touched. Quiet and Look drain
 * before they answer, and Look then clears the touched flag, so one change is told once. Files are
 * found by path in a short list that entry extends on demand.
 */
#include "internal/base/folderwatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace tovanel::base {

namespace {

// The longest note the queue holds: a read that left room for one more took
// every note there was, so the read that would say so is spared.
constexpr size_t kLongestNote = sizeof(inotify_event) + NAME_MAX + 1;

}  // namespace

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

FolderWatch::File& FolderWatch::entry(const std::string& file) {
  for (File& f : files_) {
    if (f.path == file) return f;
  }
  const auto slash = file.rfind('/');
  File& f = files_.emplace_back();
  f.path = file;
  f.name = slash == std::string::npos ? file : file.substr(slash + 1);
  return f;
}

void FolderWatch::Arm(const std::string& file) {
  File& f = entry(file);
  // Cleared first, so that each early return below leaves the file unarmed and Look answers
  // kBlind.
  f.armed = false;
  f.touched = false;
  const auto slash = f.path.rfind('/');
  // "/a/b.json" gives "/a", "/b.json" gives "/", and a bare "b.json" gives ".".
  const std::string dir = slash == std::string::npos ? std::string(".") : f.path.substr(0, slash == 0 ? 1 : slash);
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // One folder has one watch on the queue: its number comes back again.
  f.wd = ::inotify_add_watch(fd_, dir.c_str(),
                             IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (f.wd < 0) return;
  // A link's target changes where the folder's notes don't tell.
  struct stat st {};
  // A file that doesn't exist yet fails lstat and is still armed: its creation leaves a note in
  // the folder.
  if (::lstat(f.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  f.armed = true;
}

void FolderWatch::drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[4096];
  const auto touch = [](File& f) {
    if (!f.armed) return;
    f.armed = false;
    f.touched = true;
  };
  const auto touchAll = [&] {
    for (File& f : files_) touch(f);
  };
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN) touchAll();
      return;
    }
    if (n == 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // These notes concern the queue or the folder rather than one name, so no file can still be
      // called quiet.
      if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        touchAll();
        continue;
      }
      if (ev->len == 0) continue;
      const std::string_view name(ev->name);
      for (File& f : files_) {
        if (f.wd == ev->wd && f.name == name) touch(f);
      }
    }
    if (static_cast<size_t>(n) + kLongestNote <= sizeof buf) return;
  }
}

bool FolderWatch::Quiet(const std::string& file) {
  if (!entry(file).armed) return false;
  drain();
  return entry(file).armed;
}

FolderWatch::Seen FolderWatch::Look(const std::string& file) {
  if (Quiet(file)) return Seen::kNothing;
  File& f = entry(file);
  if (!f.touched) return Seen::kBlind;
  f.touched = false;
  return Seen::kTouched;
}

void FolderWatch::Wrote(const std::string& file) {
  // Drained before arming: the notes still touch the other files they name, while Arm clears this
  // file's own mark.
  drain();
  Arm(file);
}

}  // namespace tovanel::base
