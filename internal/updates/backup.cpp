// The archive of the data folder made before a roll-back.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/updates/manager.h"

namespace tovanel::updates {

namespace {

// Folders of caches, logs and earlier archives: never archived, at any depth.
constexpr std::array<std::string_view, 6> kSkipped = {"backups", "Updates", "updates-cache", "logs", "cache", "Caches"};

// Lower case a to z, digits, "." and "-"; any other character (a whole
// UTF-8 sequence counts as one) becomes "-".
std::string CleanLabel(std::string_view label) {
  // "Vor Été 2/x" becomes "vor--t--2-x": the space and the two-byte É give one "-" each, and so do
  // é, the second space and the slash. No slash survives, so a label can't add a folder to the
  // path.
  std::string out;
  for (size_t i = 0; i < label.size();) {
    auto c = static_cast<unsigned char>(label[i]);
    if (c < 0x80) {
      char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '-';
      out += keep ? l : '-';
      ++i;
      continue;
    }
    // The lead byte tells how long the sequence should be; only real continuation bytes are then
    // skipped, so a cut-off sequence doesn't swallow the ASCII after it. A stray continuation byte
    // counts as one character.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < len && i + n < label.size() && (static_cast<unsigned char>(label[i + n]) & 0xC0) == 0x80) ++n;
    out += '-';
    i += n;
  }
  return out;
}

// One recursive pass over the data folder, adding regular files to Zip. The handle is borrowed:
// BackupData closes or discards it. OutDev and OutIno identify the output folder, and Added tells
// whether the archive got any entry at all.
struct Walk {
  zip_t* Zip = nullptr;
  size_t Added = 0;
  dev_t OutDev = 0;
  ino_t OutIno = 0;

  base::Error Dir(const std::string& abs, const std::string& rel) {
    DIR* d = ::opendir(abs.c_str());
    if (d == nullptr) return base::ErrnoError("open " + abs, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno, cleared first and saved
    // before closedir, tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    int read_err = errno;
    ::closedir(d);
    if (read_err != 0) return base::ErrnoError("read " + abs, read_err);
    // Sorted names make the order of entries independent of the file system.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string path = abs + "/" + name;
      std::string entry = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // lstat doesn't follow links, so a symbolic link is neither a folder nor a regular file here
      // and is left out, whatever it points to.
      if (::lstat(path.c_str(), &st) != 0) return base::ErrnoError("lstat " + path, errno);
      if (S_ISDIR(st.st_mode)) {
        // The output folder is known by device and inode, so it is skipped under any name and the
        // archive can't take in itself.
        if (st.st_dev == OutDev && st.st_ino == OutIno) continue;
        // The match is exact and for folders only: "logs" is skipped, while "Logs" or a plain file
        // called "logs" is archived.
        if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
        if (auto err = Dir(path, entry)) return err;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (base::HasSuffix(name, ".part") || base::HasSuffix(name, ".tmp")) continue;
      if (auto err = File(path, entry)) return err;
    }
    return {};
  }

  base::Error File(const std::string& path, const std::string& entry) {
    // Opened here so that an unreadable file stops the walk now; libzip
    // reads it again, one file at a time, while the archive is written.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::ErrnoError("open " + path, errno);
    ::close(fd);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_file_create(path.c_str(), 0, -1, &ze);
    if (src == nullptr) {
      base::Error err = base::Errorf("{}: {}", path, zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return err;
    }
    zip_error_fini(&ze);
    zip_int64_t idx = zip_file_add(Zip, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it must be freed
      // here.
      zip_source_free(src);
      return base::Errorf("{}: {}", entry, zip_strerror(Zip));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    // A fixed time and zero attributes keep the files' own times and modes out of the archive.
    if (zip_set_file_compression(Zip, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_mtime(Zip, i, 0, 0) != 0 ||
        zip_file_set_external_attributes(Zip, i, 0, ZIP_OPSYS_DEFAULT, 0) != 0) {
      return base::Errorf("{}: {}", entry, zip_strerror(Zip));
    }
    ++Added;
    return {};
  }
};

// libzip removes an archive left without entries; an empty folder still
// gets a valid, empty archive: the end-of-directory record alone.
base::Error WriteEmptyZip(const std::string& path) {
  std::string eocd("PK\x05\x06", 4);
  // The record is 22 bytes: the 4-byte signature and 18 zero bytes for its counts, sizes, offset
  // and comment length.
  eocd.append(18, '\0');
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  ssize_t n = ::write(fd, eocd.data(), eocd.size());
  int code = errno;
  // A failed write is reported before a failed close, with the errno saved ahead of close; a short
  // write has no errno of its own and becomes EIO.
  if (::close(fd) != 0 && n >= 0) return base::ErrnoError("close " + path, errno);
  if (n != static_cast<ssize_t>(eocd.size())) return base::ErrnoError("write " + path, n < 0 ? code : EIO);
  return {};
}

}  // namespace

// Returns the path of the finished archive. The name uses UTC to the second, so a second backup
// with the same label within that second replaces the first.
base::Result<std::string> BackupData(const std::string& data_dir, const std::string& out_dir, std::string_view label,
                                     base::Time at) {
  if (auto err = base::EnsureDir(out_dir, 0700)) return std::unexpected(err);
  const std::string final_path = out_dir + "/" + at.UTC().Format("20060102-150405") + "-" + CleanLabel(label) + ".zip";
  const std::string part = final_path + ".part";
  // The archive is made for its owner alone, even while it is written:
  // libzip writes beside it and keeps the mode of the file it replaces.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + part, errno));
  // The mode given to open is cut by the umask and doesn't touch a leftover ".part"; fchmod covers
  // both.
  int chmod_rc = ::fchmod(fd, 0600);
  int chmod_errno = errno;
  ::close(fd);
  if (chmod_rc != 0) {
    ::unlink(part.c_str());
    return std::unexpected(base::ErrnoError("chmod " + part, chmod_errno));
  }
  int zerr = 0;
  zip_t* zip = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (zip == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    base::Error err = base::Errorf("open {}: {}", part, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    ::unlink(part.c_str());
    return std::unexpected(base::WrapMessage("backing up " + data_dir + ": " + err.Message(), err));
  }
  Walk w{zip};
  struct stat out_st {};
  if (::stat(out_dir.c_str(), &out_st) == 0) {
    w.OutDev = out_st.st_dev;
    w.OutIno = out_st.st_ino;
  }
  base::Error err = w.Dir(data_dir, "");
  if (err) {
    zip_discard(zip);
  } else if (w.Added == 0) {
    // Discarding leaves the file made above in place, which WriteEmptyZip needs because it opens
    // without O_CREAT.
    zip_discard(zip);
    err = WriteEmptyZip(part);
  } else if (zip_close(zip) != 0) {
    // A failed zip_close leaves the handle open: its message is read first, then the handle is
    // discarded.
    err = base::Errorf("write {}: {}", part, zip_strerror(zip));
    zip_discard(zip);
  }
  if (err) {
    ::unlink(part.c_str());
    return std::unexpected(base::WrapMessage("backing up " + data_dir + ": " + err.Message(), err));
  }
  ::chmod(part.c_str(), 0600);
  // The final name appears only once the archive is complete, since both names are in the same
  // folder.
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    return std::unexpected(base::ErrnoError("rename " + part + " " + final_path, errno));
  }
  return final_path;
}

}  // namespace tovanel::updates
