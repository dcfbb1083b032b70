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
  f.armed = false;
  f.touched = false;
  const auto slash = f.path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : f.path.substr(0, slash == 0 ? 1 : slash);
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // The folder tells only of names coming and going: what is written into
  // a file comes on the file's own watch, so a log appended beside it
  // queues nothing for a look to read. One folder has one watch on the
  // queue: its number comes back again.
  f.wd = ::inotify_add_watch(fd_, dir.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR);
  if (f.wd < 0) return;
  // A link's target changes where the folder's notes don't tell.
  struct stat st {};
  if (::lstat(f.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  // Set after the folder's, so a file put in the name's place between the
  // two is told by the folder. A file not there yet has only the folder's.
  const int old = f.fwd;
  f.fwd = ::inotify_add_watch(fd_, f.path.c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
  if (f.fwd < 0 && errno != ENOENT) return;
  // The file that was there before, moved away but still about, would go
  // on queueing notes no one asks for.
  if (old >= 0 && old != f.fwd) {
    bool shared = false;
    for (const File& g : files_) shared = shared || (&g != &f && g.fwd == old);
    if (!shared) ::inotify_rm_watch(fd_, old);
  }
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
      if (ev->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
        touchAll();
        continue;
      }
      // Anything on a file's own watch is about the file; the folder gone
      // or moved takes every file in it along.
      const bool self = (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
      const std::string_view name = ev->len == 0 ? std::string_view() : std::string_view(ev->name);
      for (File& f : files_) {
        if (f.fwd == ev->wd || (f.wd == ev->wd && (self || (ev->len != 0 && f.name == name)))) touch(f);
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

bool FolderWatch::Quiet(const std::string& one, const std::string& other) {
  if (!entry(one).armed || !entry(other).armed) return false;
  drain();
  return entry(one).armed && entry(other).armed;
}

FolderWatch::Seen FolderWatch::Look(const std::string& file) {
  if (Quiet(file)) return Seen::kNothing;
  File& f = entry(file);
  if (!f.touched) return Seen::kBlind;
  f.touched = false;
  return Seen::kTouched;
}

void FolderWatch::Wrote(const std::string& file) {
  drain();
  Arm(file);
}

}  // namespace tovanel::base
