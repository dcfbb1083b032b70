/*
 * Gives tests a scratch folder that goes away with its object, helpers that write and inspect
 * files by path, and an archive builder that returns its bytes as a string. The pieces meet
 * through plain paths and strings, so an archive can go to disk through WriteFile and be read back
 * with ReadAll. ReadAll and ModeOf answer an empty string or zero for a path they can't examine,
 * which a test then sees as a failed comparison.
 */
#pragma once
// What the tunnel tests share: temporary folders, files with modes, and
// .tgz archives made on the spot.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "internal/testkit/env.h"

namespace tovanel::tunnel::testing {

// A folder of its own under the system's temporary folder (mode 0700),
// removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovanel-tunnel-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so it needs tmpl's own writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form of remove_all reports a failure instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // The umask limits the mode of a file that fopen makes; chmod sets the one asked for regardless.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One member of a generated archive.
struct Member {
  enum Kind { kFile, kDir, kSymlink, kHardlink } kind = kFile;
  std::string name;
  std::string body;  // a file's content, or a link's target
};

// A gzip-compressed tar archive of the members, in order.
inline std::string Tgz(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* p, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(p)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, 0755);
    switch (m.kind) {
      case Member::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // A tar header comes before its data and states the length, so the size must be set first.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.body.size()));
        break;
      case Member::kDir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case Member::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.body.c_str());
        break;
      case Member::kHardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        // A hard link is a regular entry with a target; body is that target, so no data follows
        // the header.
        archive_entry_set_hardlink(e, m.body.c_str());
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::kFile) archive_write_data(a, m.body.data(), m.body.size());
    archive_entry_free(e);
  }
  // Closing flushes the compressed remainder into out, so it must come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

using testkit::ScopedEnv;

}  // namespace tovanel::tunnel::testing
