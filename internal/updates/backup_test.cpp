/*
 * Runs BackupData on real folders and reads the archives back with libzip, checking names,
 * contents, compression and file modes. The cases cover what the walk leaves out, how the label
 * and time form the file name, the empty archive, and a failure halfway. Each test works in its
 * own temporary folder, so none depends on another.
 */
#include <zip.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "internal/updates/manager.h"
#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates {
namespace {

using testing::ModeOf;
using testing::TempDir;
using testing::WriteText;

struct Entry {
  std::string Data;
  bool Deflated = false;
};

// The archive's entries as libzip reads them back.
std::map<std::string, Entry> ReadZip(const std::string& path) {
  std::map<std::string, Entry> out;
  int err = 0;
  // ZIP_CHECKCONS adds libzip's consistency checks, so a damaged archive fails to open instead of
  // giving odd entries.
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr) << path << ": " << err;
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e;
    e.Deflated = st.comp_method == ZIP_CM_DEFLATE;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) e.Data.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    // The map sorts by name, so tests compare the set of entries and not their order in the
    // archive.
    out[st.name] = e;
  }
  zip_discard(z);
  return out;
}

TEST(BackupData, LeavesOutCachesLogsLinksAndPartialFiles) {
  TempDir dir;
  const std::string data = dir / "data";
  WriteText(data + "/state.json", "{\"a\":1}");
  WriteText(data + "/state.json.tmp", "half");
  WriteText(data + "/x.part", "half");
  WriteText(data + "/logs/engine.log", "log");
  WriteText(data + "/Logs/kept.txt", "case matters");
  WriteText(data + "/backups/old.zip", "old");
  WriteText(data + "/sub/cache/x", "cached");
  WriteText(data + "/sub/Caches/y", "cached");
  // Longer than ReadZip's 4096-byte buffer, so reading it back takes at least three rounds.
  WriteText(data + "/sub/deeper/b.json", std::string(10000, 'b'));
  std::filesystem::create_symlink(data + "/state.json", data + "/link.json");
  std::filesystem::create_directory_symlink(data + "/sub", data + "/linkdir");

  // In(3600) moves the time to a zone one hour ahead; the expected name still says 140509 because
  // BackupData formats it in UTC. The output folder lies inside the data folder on purpose.
  auto path = BackupData(data, data + "/backups", "before going back from 0.5.0-alpha.20260301 to 0.4.8",
                         base::Time::Date(2026, 3, 10, 14, 5, 9, 0).In(3600));
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, data + "/backups/20260310-140509-before-going-back-from-0.5.0-alpha.20260301-to-0.4.8.zip");
  EXPECT_EQ(ModeOf(*path), 0600u);
  auto entries = ReadZip(*path);
  std::vector<std::string> names;
  for (auto& [name, e] : entries) {
    names.push_back(name);
    EXPECT_TRUE(e.Deflated) << name;
  }
  // Upper case sorts before lower case in byte order, so "Logs/kept.txt" comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"Logs/kept.txt", "state.json", "sub/deeper/b.json"}));
  EXPECT_EQ(entries["sub/deeper/b.json"].Data, std::string(10000, 'b'));
  for (const auto& f : std::filesystem::directory_iterator(data + "/backups")) {
    EXPECT_FALSE(base::HasSuffix(f.path().string(), ".part")) << f.path();
  }
}

TEST(BackupData, LabelsAndEmptyFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  auto path = BackupData(dir / "empty", dir / "out", "Vor Été 2/x", base::Time::Date(2026, 1, 2, 3, 4, 5, 0));
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, dir / "out/20260102-030405-vor--t--2-x.zip");
  EXPECT_TRUE(ReadZip(*path).empty());
  // The folder didn't exist before, so this is the mode BackupData gave it.
  EXPECT_EQ(ModeOf(dir / "out"), 0700u);
  EXPECT_EQ(ModeOf(*path), 0600u);
}

TEST(BackupData, AFailureLeavesNoPartialArchive) {
  TempDir dir;
  WriteText(dir / "data/locked/secret", "x");
  // The locked folder can still be seen but not opened, so the walk fails after the ".part" file
  // has been made.
  std::filesystem::permissions(dir / "data/locked", std::filesystem::perms::none);
  auto path = BackupData(dir / "data", dir / "out", "label", base::Time::Date(2026, 1, 2, 3, 4, 5, 0));
  // Restored before any assertion can leave the test, so that the folder can be removed again.
  std::filesystem::permissions(dir / "data/locked", std::filesystem::perms::owner_all);
  if (::geteuid() == 0) {
    // Root reads it anyway; a missing data folder fails for everyone.
    ASSERT_TRUE(path);
    path = BackupData(dir / "nothing", dir / "out", "label", base::Time::Date(2026, 1, 2, 3, 4, 5, 0));
  }
  ASSERT_FALSE(path);
  // The prefix stops before the folder's own name, so it fits both "data" and "nothing".
  EXPECT_EQ(path.error().Message().rfind("backing up " + (dir / ""), 0), 0u) << path.error().Message();
  // The output folder exists even after a failure, because it is made before the walk starts.
  for (const auto& f : std::filesystem::directory_iterator(dir / "out")) {
    EXPECT_FALSE(base::HasSuffix(f.path().string(), ".part")) << f.path();
  }
}

}  // namespace
}  // namespace tovanel::updates
