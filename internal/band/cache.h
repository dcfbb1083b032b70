#pragma once
// The band file in use is read for almost every stage page and plan. These
// reads go through one cache by path, which reads and parses a file again
// only when it changed (its size, modification or change time, or another
// file put in its place), and hands every caller its own deep copy to
// change freely. The start-up code makes one for the whole engine and
// hands it to every service that reads band files.
//
//   band::Parsed p = cache.Load(path);   // as band::Load would answer
//
// A file modified within the last 2 seconds is read from disk on every call:
// two saves within the file system's time resolution may leave the same
// size and time behind. Between calls the cache watches the file's folder:
// while nothing was done there to the file since its stamp was last found
// unchanged, the stamp isn't read again (a GO asks for the band file before
// its writes, and a look at the folder's notes costs less than the file's
// status), and once the folder tells of something done to the file it is
// read again, whatever its stamp says: a copy given its old time again in
// the same tick of the file system's clock leaves even the change time as
// it was. A file the folder can't tell of (a link, a path relative to the
// working folder) has its stamp read on every call, as before.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/folderwatch.h"
#include "internal/base/sync.h"

namespace tovanel::band {

// A cache of parsed band files by path text, exactly as given (two spellings
// of one path are two entries). Safe for any number of threads; the lock is
// held only to look up and to store, never while reading, parsing or
// copying. Entries are never removed.
class Cache {
 public:
  base::Clock* clock = nullptr;  // nullptr: the system clock

  // band::Load of path, from memory when the file is unchanged and was
  // last modified more than 2 seconds ago. A path whose status cannot be
  // read gives the system's error ("stat /x: no such file or directory")
  // and touches nothing; a file that does not load or validate gives what
  // Load gives and is not kept.
  Parsed Load(const std::string& path) EXCLUDES(mu_);
  // Load without the copy: the parsed file as the cache keeps it, never to
  // be changed, with Load's error. The same pointer comes back while the
  // file stays as it was, a new one once it was read again, so a caller
  // may keep what it made from one version next to the pointer (a file
  // with problems, never kept, is a new one each time).
  std::pair<std::shared_ptr<const File>, base::Error> Shared(const std::string& path) EXCLUDES(mu_);

 private:
  // One version of a file on disk. The modification time is anyone's to
  // set (a copy that keeps times, a restore from a backup): the change time,
  // which no one can set, and the file itself tell such a file apart.
  struct FileStamp {
    int64_t size = 0;
    int64_t mod = 0;     // nanoseconds since the Unix epoch
    int64_t change = 0;  // likewise
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct CachedFile {
    FileStamp stamp;
    File file;  // handed out read-only (Shared) or copied (Load)
  };
  // A path's entry, and whether nothing happened to the file since the last
  // look found the file as the entry has it, the folder's watch armed before
  // that look; look numbers the looks, so that only the last one says so.
  struct Slot {
    std::shared_ptr<const CachedFile> file;
    bool quiet = false;
    uint64_t look = 0;
  };

  // The entry while it matches the file on disk and is older than the
  // settle time, else none; stamp is the file's now, err why it has none,
  // look the number of this look for keep.
  std::shared_ptr<const CachedFile> current(const std::string& path, FileStamp& stamp, base::Error& err,
                                            uint64_t& look) EXCLUDES(mu_);
  std::shared_ptr<const CachedFile> keep(const std::string& path, const FileStamp& stamp, File file, uint64_t look)
      EXCLUDES(mu_);

  base::Mutex mu_;
  std::unordered_map<std::string, Slot> entries_ GUARDED_BY(mu_);
  base::FolderWatch watch_ GUARDED_BY(mu_);
  uint64_t looks_ GUARDED_BY(mu_) = 0;
};

}  // namespace tovanel::band
