#include "internal/base/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "internal/base/folderwatch.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::base {

namespace {

Error PathError(std::string_view op, const std::string& path, int code) {
  return ErrnoError(fmt::format("{} {}", op, path), code);
}

// Closes a descriptor unless released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writers of one path share its temporary name, so they take turns in its
// folder: each holds an exclusive flock on the folder from the temporary
// file's creation to the rename. Every write opens the folder afresh, and
// each open is a holder of its own, so two threads of this process wait
// for each other as two processes do; the kernel ends a turn when the
// folder is closed, so nothing in this process keeps a table of paths. A
// folder that can't be opened is written without a turn: the write then
// fails (or not) as it would have.
struct FolderTurn {
  Fd dir;
  explicit FolderTurn(const std::string& path)
      : dir{::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)} {
    while (dir.fd >= 0 && ::flock(dir.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
};

Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

// WriteFileAtomic, and with owner the new file's user and group too.
Error WriteAtomic(const std::string& path, std::string_view bytes, mode_t mode, const FileOwner* owner) {
  FolderTurn turn(path);
  const std::string tmp = path + ".tmp";
  // A temporary file left by a crash (or anything else planted under that
  // name, such as a symbolic link) is removed, and a fresh one is created.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return PathError("remove", tmp, errno);
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777)};
  if (f.fd < 0) return PathError("open", tmp, errno);
  auto fail = [&](Error err) {
    if (f.fd >= 0) ::close(f.Release());
    ::unlink(tmp.c_str());
    return err;
  };
  // The owner before the mode: a change of owner may clear the set-id bits.
  if (owner != nullptr) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(PathError("stat", tmp, errno));
    if ((st.st_uid != owner->uid || st.st_gid != owner->gid) && ::fchown(f.fd, owner->uid, owner->gid) != 0) {
      return fail(PathError("chown", tmp, errno));
    }
  }
  if (::fchmod(f.fd, mode & 07777) != 0) return fail(PathError("chmod", tmp, errno));
  if (Error err = WriteAll(f.fd, bytes, tmp)) return fail(err);
  if (::fsync(f.fd) != 0) return fail(PathError("sync", tmp, errno));
  if (::close(f.Release()) != 0) return fail(PathError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(ErrnoError(fmt::format("rename {} {}", tmp, path), errno));
  }
  // The new name is durable once the folder is flushed too. The file is
  // already in place, so a failure here is not reported.
  if (turn.dir.fd >= 0) ::fsync(turn.dir.fd);
  return {};
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  return WriteAtomic(path, bytes, mode, nullptr);
}

Result<FileOwner> OwnerOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(PathError("stat", path, errno));
  return FileOwner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

Error ReplaceFileKeepingOwner(const std::string& path, std::string_view bytes, const FileOwner& owner) {
  return WriteAtomic(path, bytes, owner.mode, &owner);
}

bool MayGiveOwner(const FileOwner& owner) {
  if (::geteuid() == 0) return true;
  if (owner.uid != ::geteuid()) return false;
  if (owner.gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  int n = groups.empty() ? 0 : ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(n, 0)));
  return std::find(groups.begin(), groups.end(), owner.gid) != groups.end();
}

Error ReplaceFileAsKept(const std::string& path, std::string_view bytes, const FileOwner& owner) {
  if (MayGiveOwner(owner)) return ReplaceFileKeepingOwner(path, bytes, owner);
  return WriteFileAtomic(path, bytes, owner.mode & 07777);
}

std::vector<std::string> RemoveStrayTemps(const std::string& dir) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return removed;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= 4 || !name.ends_with(".tmp")) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st {};
    // Only files (or links, removed as links): a folder of that name is someone else's.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) removed.emplace_back(name);
  }
  ::closedir(d);
  std::sort(removed.begin(), removed.end());
  return removed;
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(PathError("open", path, errno));
  struct stat st {};
  std::string out;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    auto size = static_cast<size_t>(st.st_size);
    if (max_bytes > 0 && size > max_bytes) return std::unexpected(Wrap(ErrFileTooLarge, "read " + path));
    out.reserve(size);
  }
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (max_bytes > 0 && out.size() > max_bytes) return std::unexpected(Wrap(ErrFileTooLarge, "read " + path));
  }
  return out;
}

Error EnsureDir(const std::string& path, mode_t mode) {
  if (path.empty()) return PathError("mkdir", path, ENOENT);
  mode &= 07777;
  // The parts of path, shortest first.
  std::vector<std::string> prefixes;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (path[i - 1] != '/') prefixes.push_back(path.substr(0, i));
    }
  }
  for (const std::string& p : prefixes) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return PathError("mkdir", p, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return PathError("mkdir", p, errno);
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return PathError("mkdir", p, errno);
    if (::chmod(p.c_str(), mode) != 0) return PathError("chmod", p, errno);
  }
  return {};
}

bool IsNotExist(const Error& err) {
  const SysError* se = As<SysError>(err);
  return se != nullptr && se->code == ENOENT;
}

FileStamp FileStampOf(const struct ::stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                   int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

FileVersion VersionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, FileStampOf(st)};
}

Result<StoreRead> ReadStoreFile(const std::string& path, bool read, const FileVersion& seen, FolderWatch* watch) {
  StoreRead r;
  // A note about the file has it read whatever its stamp says: one written
  // over in place at its size within a tick of the clock keeps its stamp.
  bool touched = false;
  if (watch) {
    const FolderWatch::Seen told = watch->Look(path);
    if (read && told == FolderWatch::Seen::kNothing) {
      r.unchanged = true;
      r.version = seen;
      return r;
    }
    touched = told == FolderWatch::Seen::kTouched;
    watch->Arm(path);
  }
  r.version = VersionOf(path);
  if (read && r.version == seen && !touched) {
    r.unchanged = true;
    return r;
  }
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (!IsNotExist(bytes.error())) return std::unexpected(bytes.error());
    r.missing = true;
    return r;
  }
  r.bytes = std::move(*bytes);
  return r;
}

Error WriteStoreFile(const std::string& path, std::string_view text, mode_t mode, FileVersion& seen,
                     FolderWatch* watch) {
  if (Error err = WriteFileAtomic(path, text, mode)) return err;
  if (watch) watch->Wrote(path);
  seen = VersionOf(path);
  return {};
}

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> JoinInside(const std::string& dir, std::string_view relative, bool refuse_symlinks) {
  auto refuse = [&] { return std::unexpected(Wrap(ErrOutsideFolder, Quote(relative))); };
  if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string_view::npos) return refuse();
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view part = relative.substr(start, slash - start);
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return refuse();
  // Built by appends into reserved room: copying dir and then appending trips a false overlap
  // warning in GCC 12's optimised builds.
  std::string out;
  out.reserve(dir.size() + relative.size() + 2);
  out.append(dir.empty() ? std::string_view(".") : std::string_view(dir));
  for (std::string_view part : parts) {
    if (out.back() != '/') out.push_back('/');
    out.append(part);
    if (refuse_symlinks) {
      struct stat st {};
      if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse();
    }
  }
  return out;
}

Result<int64_t> FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::unexpected(PathError("statvfs", path, errno));
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return ErrnoError(fmt::format("unlinkat {}", path), ec.value());
  return {};
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError(fmt::format("rename {} {}", from, to), errno);
  return {};
}

}  // namespace tovanel::base
