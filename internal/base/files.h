#pragma once
// Files: whole-file reads and atomic replacement, folders with explicit
// modes, and the checks that keep names from outside inside their folder.
//
// Errors read "what failed: cause" with the path, as the system reports it:
//   open /var/lib/tovanel/x.json: no such file or directory
//   rename /etc/tovanel/config.yaml.tmp /etc/tovanel/config.yaml: permission denied
// IsNotExist tells a missing file from other failures.
//
// Every file name that comes from outside (a request, a stored record, a
// bundle) goes through IsBareName or JoinInside before it is opened or
// removed:
//   if (!base::IsBareName(name)) return base::Errorf("bad name {}", base::Quote(name));
//   auto path = base::JoinInside(dir, rel);   // refuses "/x", "../x", "a/../../x"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

struct stat;

namespace tovanel::base {

// Replaces path with bytes so that readers see the old or the new content,
// never a mix: writes path + ".tmp" in the same folder (created afresh: a
// file or symbolic link left under that name is removed, never written
// through), sets mode on it explicitly (the umask does not
// apply), flushes it to disk, renames it over path and flushes the folder.
// On failure the temporary file is removed and path is untouched. Writes to
// the same path from several threads of this process are serialised.
Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Who a file belongs to and its permission bits.
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};
// The owner, group and mode of path (following a symbolic link, as a write
// of it would).
Result<FileOwner> OwnerOf(const std::string& path);
// WriteFileAtomic, the new file given owner's user, group and mode, so that
// a file replaced keeps the ones it had (OwnerOf) rather than the writer's.
// An owner this process may not give (another user's file, a group it isn't
// in) fails "chown <path>.tmp: operation not permitted" and path is
// untouched.
Error ReplaceFileKeepingOwner(const std::string& path, std::string_view bytes, const FileOwner& owner);

// Whether this process may give a file owner's user and group to a new
// file: root, or the user itself in one of its groups.
bool MayGiveOwner(const FileOwner& owner);
// Replaces path as it was kept: with owner's user, group and mode where this
// process may give them, else with owner's mode at least, so a file someone
// closed to others never opens wider through a save.
Error ReplaceFileAsKept(const std::string& path, std::string_view bytes, const FileOwner& owner);

// Removes the temporary files (names ending in ".tmp") that writes cut short
// by a crash left directly in dir; for the start-up, before anything writes
// there. The names removed; a missing folder has none.
std::vector<std::string> RemoveStrayTemps(const std::string& dir);

// The whole content of path. With max_bytes above zero, a longer file gives
// ErrFileTooLarge ("read /x: file too large").
Result<std::string> ReadFile(const std::string& path, size_t max_bytes = 0);
inline const Error ErrFileTooLarge = NewError("file too large");

// Creates path and its missing parents, each with mode (set explicitly, the
// umask does not apply); folders that exist keep their mode. An existing
// path that is not a folder: "mkdir /x: not a directory".
Error EnsureDir(const std::string& path, mode_t mode = 0700);

// The bytes this user may still write on the disk that holds path.
Result<int64_t> FreeBytes(const std::string& path);

// Removes path and everything under it; nothing there is no error.
Error RemoveAll(const std::string& path);

// Renames from to to (replacing a file there) with an error naming both.
Error Rename(const std::string& from, const std::string& to);

// True when err (or what it wraps) says the file or folder does not exist.
bool IsNotExist(const Error& err);

// A name that stands for one entry of a folder: not empty, not "." or "..",
// without "/" and without NUL.
bool IsBareName(std::string_view name);

// dir joined with relative, a path below dir ("a/b.json", "./a//b" gives
// dir/a/b). Refused (ErrOutsideFolder): an empty or absolute path, a ".."
// part, a NUL byte, and, with refuse_symlinks, a part that exists as a
// symbolic link (so a link planted in the folder cannot lead out of it).
Result<std::string> JoinInside(const std::string& dir, std::string_view relative, bool refuse_symlinks = false);
inline const Error ErrOutsideFolder = NewError("path leaves its folder");

// What tells one version of a file from another on disk: replacing the file
// (a rename over it) or writing it changes at least one of these. Caches of
// what a file holds compare stamps instead of reading the file again.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp FileStampOf(const struct ::stat& st);

// Whether a file was there and which version of it. A store that reads its
// file once keeps the version it last read or wrote; a different one on disk
// (a restored setup bundle, a copy put back by hand) is read again before the
// next answer or change, so older records are never written over it.
struct FileVersion {
  bool there = false;
  FileStamp stamp{};
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};
FileVersion VersionOf(const std::string& path);

class FolderWatch;

// A store's read of its file: unchanged when it was read before (read) and
// the version on disk is the one it last saw; otherwise the bytes, or
// missing. Errors other than a missing file come back as they are.
struct StoreRead {
  bool unchanged = false;
  bool missing = false;
  std::string bytes;
  FileVersion version;  // taken before the read: a file replaced meanwhile is read once more next time
};
// With a watch (folderwatch.h), a file read before whose folder had nothing
// done to it is unchanged without a look at its stamp.
Result<StoreRead> ReadStoreFile(const std::string& path, bool read, const FileVersion& seen,
                                FolderWatch* watch = nullptr);

// Writes text through WriteFileAtomic and notes the version written in seen
// (and in the watch, when the reads have one).
Error WriteStoreFile(const std::string& path, std::string_view text, mode_t mode, FileVersion& seen,
                     FolderWatch* watch = nullptr);

}  // namespace tovanel::base
