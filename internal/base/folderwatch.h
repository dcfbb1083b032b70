#pragma once
// Whether anything may have happened to a file since it was last looked at,
// without looking at the file: the kernel queues a note on the file's
// folder for every create, write, rename, removal and change of mode there,
// before the call that made it returns, so a read of the queue that finds
// nothing about the file means the file is as it was. A check reads the
// queue (one system call, the same for every file of the watch) instead of
// looking the path up and reading its stamp. Where the folder can't be
// watched (no folder yet, no watches left, the file a link to elsewhere)
// nothing is ever quiet, and the caller looks at the file's stamp as
// before. A file written over in place within the same tick of the file
// system's clock, at the same size, keeps its stamp: a note about the file
// has it read again whatever its stamp says.
//
//   base::FolderWatch watch;
//   if (watch.Look(path) != base::FolderWatch::Seen::kNothing) {
//     watch.Arm(path);  // before the look, so a change after it is queued
//     ... stat and read path ...
//   }
//
// Not safe for concurrent use: the owner's lock guards it.

#include <string>
#include <vector>

namespace tovanel::base {

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the file's folder from now on, if it can: called before the
  // file is looked at.
  void Arm(const std::string& file);

  enum class Seen {
    kNothing,  // the watch is set and nothing happened to the file
    kTouched,  // something was done to the file or its folder: read it
    kBlind,    // no watch: look at the file's stamp
  };
  // What happened to the file since it was armed: kTouched is said once,
  // then kBlind. After anything but kNothing, Arm again before the file is
  // looked at.
  Seen Look(const std::string& file);

  // Whether the watch is set on the file and nothing happened to it since
  // it was armed, leaving what Look would say to Look.
  bool Quiet(const std::string& file);

  // The owner has just written the file itself (and takes its stamp next):
  // the notes its own write left are passed over and the file is armed
  // again. A note of another writer's change made in the same moments is
  // passed over too, as a stamp taken after the write would miss it.
  void Wrote(const std::string& file);

 private:
  struct File {
    std::string path;
    std::string name;
    int wd = -1;
    bool armed = false;
    bool touched = false;  // a note came since it was armed
  };
  File& entry(const std::string& file);
  // Reads the queue: every file a note is about is touched.
  void drain();

  int fd_ = -1;
  std::vector<File> files_;
};

}  // namespace tovanel::base
