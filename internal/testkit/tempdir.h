#pragma once
// A folder of a test's own under the system's temporary folder, removed
// with everything in it when the test ends.
//
//   class Store : public testkit::TempDirTest {};       // dir, Path, Write, Read
//   TEST_F(Store, Saves) { ... Path("a/b.json") ... }
//
//   testkit::TempDir tmp("band");                        // outside a fixture

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/base/files.h"

namespace tovanel::testkit {

class TempDir {
 public:
  // The folder is named <prefix>-XXXXXX, mode 0700.
  explicit TempDir(std::string_view prefix = "tovanel") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder " << tmpl;
      return;
    }
    dir_ = tmpl;
  }
  ~TempDir() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Dir() const { return dir_; }
  // rel inside the folder.
  std::string Path(std::string_view rel) const { return dir_ + "/" + std::string(rel); }
  // Writes text to rel, making the folders on the way; the file's path.
  std::string Write(std::string_view rel, std::string_view text, unsigned mode = 0644) const {
    std::string p = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    EXPECT_FALSE(base::WriteFileAtomic(p, text, mode)) << p;
    return p;
  }
  // The bytes of rel; "" and a failure when it does not read.
  std::string Read(std::string_view rel) const {
    auto b = base::ReadFile(Path(rel));
    EXPECT_TRUE(b) << b.error().Message();
    return b ? *b : "";
  }
  // The permission bits of a path.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

 private:
  std::string dir_;
};

// Whether anything is at path; a link counts, wherever it points.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A fixture with a fresh folder for each test.
class TempDirTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view rel) const { return tmp_.Path(rel); }
  std::string Write(std::string_view rel, std::string_view text, unsigned mode = 0644) const {
    return tmp_.Write(rel, text, mode);
  }
  std::string Read(std::string_view rel) const { return tmp_.Read(rel); }
  static unsigned Mode(const std::string& path) { return TempDir::Mode(path); }

  TempDir tmp_;
  const std::string dir = tmp_.Dir();  // declared after tmp_, so made from it
};

}  // namespace tovanel::testkit
