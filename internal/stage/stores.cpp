/*
 * Reads a store's file only when nothing was read yet or its version isn't the one last seen, and
 * keeps the version of its own writes.
 */
#include <sys/stat.h>

#include "internal/base/files.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage {

FileVersion VersionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, base::FileStampOf(st)};
}

base::Result<StoreRead> ReadStoreFile(const std::string& path, bool read, const FileVersion& seen) {
  StoreRead r;
  // Taken before the bytes: a file replaced in between carries the older version, so the next call
  // reads it again.
  r.version = VersionOf(path);
  if (read && r.version == seen) {
    r.unchanged = true;
    return r;
  }
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    if (!base::IsNotExist(bytes.error())) return std::unexpected(bytes.error());
    r.missing = true;
    return r;
  }
  r.bytes = std::move(*bytes);
  return r;
}

base::Error WriteStoreFile(const std::string& path, std::string_view text, mode_t mode, FileVersion& seen) {
  if (auto err = base::WriteFileAtomic(path, text, mode)) return err;
  seen = VersionOf(path);
  return {};
}

}  // namespace tovanel::stage
