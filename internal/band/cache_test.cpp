#include "internal/band/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::band {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test writes band files whose modification times it sets against a
// fake clock, and tells a read from disk from a hit by the shared file: the
// one kept comes back from memory, a read keeps a new one.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_.clock = &clock_; }

  // Writes the file and sets its modification time to the clock's now plus
  // offset.
  std::string Write(const std::string& name, std::string_view bytes, base::Duration offset = {}) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    SetTime(path, clock_.Now().Add(offset));
    return path;
  }
  static void SetTime(const std::string& path, base::Time t) {
    const int64_t ns = t.UnixNano();
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static base::Time TimeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return base::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  // The same size and modification time, other bytes: what a copy given
  // the old time again leaves.
  static void Swap(const std::string& path, std::string_view bytes) {
    const base::Time t = TimeOf(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    SetTime(path, t);
  }

  static std::string Band(std::string_view name) {
    return "band: " + std::string(name) + "\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana}]\n";
  }

  testkit::TempDir tmp_{"band-cache"};
  fs::path dir_ = tmp_.Dir();
  base::FakeClock clock_;
  Cache cache_;
};

TEST_F(CacheTest, AnUnchangedFileOlderThanTwoSecondsComesFromMemory) {
  const std::string path = Write("band.yaml", Band("Aaa"), -seconds(3));
  Parsed first = cache_.Load(path);
  ASSERT_TRUE(first.file) << first.err.Message();
  EXPECT_EQ(first.file->Band, "Aaa");

  const auto kept = cache_.Shared(path).first;
  Parsed second = cache_.Load(path);
  Parsed third = cache_.Load(path);
  ASSERT_TRUE(second.file && third.file);
  EXPECT_FALSE(second.err);
  EXPECT_EQ(second.file->Band, "Aaa");
  EXPECT_EQ(third.file->Band, "Aaa");
  EXPECT_EQ(cache_.Shared(path).first, kept) << "from memory: the file was not read again";

  // Each caller owns its copy.
  second.file->Musicians[0].Name = "changed";
  second.file->Musicians.push_back({.Name = "extra"});
  Parsed fourth = cache_.Load(path);
  EXPECT_EQ(fourth.file->Musicians.size(), 1u);
  EXPECT_EQ(fourth.file->Musicians[0].Name, "Ana");
  EXPECT_EQ(third.file->Musicians[0].Name, "Ana");

  // A changed size or time is read again.
  const std::string longer = Band("Cccc");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << longer;
  SetTime(path, clock_.Now().Add(-seconds(10)));
  EXPECT_EQ(cache_.Load(path).file->Band, "Cccc");
  Swap(path, Band("Dddd"));
  SetTime(path, clock_.Now().Add(-seconds(9)));
  EXPECT_EQ(cache_.Load(path).file->Band, "Dddd");
}

TEST_F(CacheTest, AFreshFileIsReadFromDiskUntilItIsTwoSecondsOld) {
  const std::string path = Write("band.yaml", Band("Aaa"));
  EXPECT_EQ(cache_.Load(path).file->Band, "Aaa");
  Swap(path, Band("Bbb"));
  EXPECT_EQ(cache_.Load(path).file->Band, "Bbb");
  const auto fresh = cache_.Shared(path).first;
  ASSERT_TRUE(fresh);
  EXPECT_NE(cache_.Shared(path).first, fresh) << "unchanged, but too fresh to trust";
  clock_.Advance(seconds(2));
  const auto at2 = cache_.Shared(path).first;
  ASSERT_TRUE(at2);
  EXPECT_NE(cache_.Shared(path).first, at2) << "exactly 2 s: still read";
  clock_.Advance(milliseconds(1));
  const auto settled = cache_.Shared(path).first;
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->Band, "Bbb");
  EXPECT_EQ(cache_.Shared(path).first, settled) << "older than 2 s: the stored copy";
  EXPECT_EQ(cache_.Load(path).file->Band, "Bbb");
  EXPECT_EQ(cache_.Shared(path).first, settled);
}

TEST_F(CacheTest, AMissingPathGivesTheSystemsErrorAndCachesNothing) {
  const std::string path = (dir_ / "nope.yaml").string();
  Parsed p = cache_.Load(path);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(base::IsNotExist(p.err));
  EXPECT_EQ(p.err.Message(), "stat " + path + ": no such file or directory");
}

TEST_F(CacheTest, AFileWithProblemsIsReturnedWithThemAndNotKept) {
  const std::string path = Write("band.yaml", "stage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ann}]\n", -seconds(5));
  Parsed p = cache_.Load(path);
  ASSERT_TRUE(p.file.has_value());
  EXPECT_EQ(p.err.Message(), "band: a name is required");
  // Same size and time, now valid: read again, since nothing was kept.
  Swap(path, "band: X\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: A}]\n");
  p = cache_.Load(path);
  EXPECT_FALSE(p.err) << p.err.Message();
  EXPECT_EQ(p.file->Band, "X");

  const std::string broken = Write("broken.yaml", "band: [\n", -seconds(5));
  p = cache_.Load(broken);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_EQ(p.err.Message().rfind("band file: ", 0), 0u);
}

// The shared file is the one kept: one pointer while the file stays as it
// was, a new one once it is read again, and a fresh one each time for a
// file too new to trust or one with problems; Load's errors unchanged.
TEST_F(CacheTest, TheSharedFileIsTheOneKeptUntilItIsReadAgain) {
  const std::string path = Write("band.yaml", Band("Aaa"), -seconds(3));
  auto [first, err] = cache_.Shared(path);
  ASSERT_TRUE(first) << err.Message();
  EXPECT_EQ(first->Band, "Aaa");
  EXPECT_EQ(cache_.Shared(path).first, first) << "unchanged on disk: the same one";
  EXPECT_EQ(cache_.Load(path).file->Band, "Aaa");

  std::ofstream(path, std::ios::binary | std::ios::trunc) << Band("Cccc");
  SetTime(path, clock_.Now().Add(-seconds(10)));
  auto changed = cache_.Shared(path).first;
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->Band, "Cccc");
  EXPECT_EQ(first->Band, "Aaa") << "what a caller holds stays as it was";
  EXPECT_EQ(cache_.Shared(path).first, changed);

  const std::string fresh = Write("fresh.yaml", Band("Eee"));
  auto a = cache_.Shared(fresh).first;
  auto b = cache_.Shared(fresh).first;
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b) << "too new to trust: read each time";

  const std::string flawed = Write("flawed.yaml", "stage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ann}]\n", -seconds(5));
  auto [with, problems] = cache_.Shared(flawed);
  ASSERT_TRUE(with);
  EXPECT_EQ(problems.Message(), "band: a name is required");
  EXPECT_NE(cache_.Shared(flawed).first, with) << "never kept";

  const std::string missing = (dir_ / "nope.yaml").string();
  auto [none, why] = cache_.Shared(missing);
  EXPECT_FALSE(none);
  EXPECT_EQ(why.Message(), "stat " + missing + ": no such file or directory");
  EXPECT_FALSE(cache_.Shared(Write("broken.yaml", "band: [\n", -seconds(5))).first);
}

// Between asks the cache goes by the notes of the file's folder, not the
// file's status: whatever is done to a file it last found unchanged is read
// at the next ask, and so is another version copied or restored at the
// same size and time, which its size and time alone would take for the one
// kept (this table's first Aaa, written in the same moment, may well have
// the same change time too).
TEST_F(CacheTest, WhatIsDoneToAFileBetweenAsksIsSeenAsItsStatusWouldTell) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const std::string& path)> change;
    std::string band;  // what the next ask gives; "" for the status's error
    bool again;        // read again, not the one kept
  };
  const auto older = [this](const std::string& path) { SetTime(path, clock_.Now().Add(-seconds(5))); };
  const std::vector<Case> cases = {
      {"written over in place, longer",
       [&](const fs::path&, const std::string& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << Band("Longer");
         older(path);
       },
       "Longer", true},
      {"replaced through a rename, as a save does",
       [&](const fs::path&, const std::string& path) {
         ASSERT_FALSE(base::WriteFileAtomic(path, Band("Bbb"), 0640));
         older(path);
       },
       "Bbb", true},
      {"given another time", [&](const fs::path&, const std::string& path) { older(path); }, "Aaa", true},
      {"copied over, then given the same old time (cp, touch -d)",
       [&](const fs::path& folder, const std::string& path) {
         const base::Time was = TimeOf(path);
         const std::string edit = (folder / "edit.yaml").string();
         std::ofstream(edit, std::ios::binary | std::ios::trunc) << Band("Bbb");
         fs::copy_file(edit, path, fs::copy_options::overwrite_existing);
         SetTime(path, was);
       },
       "Bbb", true},
      {"replaced through a rename, then given the same old time (os.replace, utime)",
       [&](const fs::path& folder, const std::string& path) {
         const base::Time was = TimeOf(path);
         const std::string edit = (folder / "band.yaml.new").string();
         std::ofstream(edit, std::ios::binary | std::ios::trunc) << Band("Bbb");
         fs::rename(edit, path);
         SetTime(path, was);
       },
       "Bbb", true},
      {"a backup of the same size and time copied back with its times (cp -p)",
       [&](const fs::path& folder, const std::string& path) {
         const std::string backup = (folder / "band.yaml.bak").string();
         std::ofstream(backup, std::ios::binary | std::ios::trunc) << Band("Bbb");
         SetTime(backup, TimeOf(path));
         fs::copy_file(backup, path, fs::copy_options::overwrite_existing);
         SetTime(path, TimeOf(backup));
       },
       "Bbb", true},
      {"removed", [](const fs::path&, const std::string& path) { fs::remove(path); }, "", true},
      {"moved away", [](const fs::path& folder, const std::string& path) { fs::rename(path, folder / "gone.yaml"); },
       "", true},
      {"a journal beside it appended to",
       [](const fs::path& folder, const std::string&) {
         for (int i = 0; i < 3; ++i) std::ofstream(folder / "journal.log", std::ios::app) << "entry\n";
       },
       "Aaa", false},
      {"its folder moved away and another put in its place",
       [&](const fs::path& folder, const std::string& path) {
         fs::rename(folder, folder.string() + ".old");
         fs::create_directory(folder);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << Band("Bbb");
         older(path);
       },
       "Bbb", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / ("case" + std::to_string(++n));
    fs::create_directory(folder);
    const std::string path = Write(("case" + std::to_string(n)) + "/band.yaml", Band("Aaa"), -seconds(3));
    const auto first = cache_.Shared(path).first;
    ASSERT_TRUE(first);
    ASSERT_EQ(cache_.Shared(path).first, first) << "unchanged: from memory";
    c.change(folder, path);
    auto [now, err] = cache_.Shared(path);
    if (c.band.empty()) {
      EXPECT_FALSE(now);
      EXPECT_EQ(err.Message(), "stat " + path + ": no such file or directory");
      continue;
    }
    ASSERT_TRUE(now) << err.Message();
    EXPECT_EQ(now->Band, c.band);
    EXPECT_EQ(now != first, c.again);
    EXPECT_EQ(cache_.Shared(path).first, now) << "then from memory again";
  }
}

TEST_F(CacheTest, TwoSpellingsOfOnePathAreTwoEntries) {
  const std::string path = Write("band.yaml", Band("Aaa"), -seconds(3));
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const auto bare = cache_.Shared("band.yaml").first;
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Band, "Aaa");
  EXPECT_EQ(cache_.Shared("band.yaml").first, bare);
  const auto dotted = cache_.Shared("./band.yaml").first;
  const auto whole = cache_.Shared(path).first;
  ASSERT_TRUE(dotted && whole);
  EXPECT_NE(dotted, bare) << "read for an entry of its own";
  EXPECT_NE(whole, bare);
  EXPECT_NE(whole, dotted);
  EXPECT_EQ(cache_.Shared("band.yaml").first, bare);
  EXPECT_EQ(cache_.Shared("./band.yaml").first, dotted);
  ASSERT_EQ(::chdir("/"), 0);
}

// A path relative to the working folder is never watched: its stamp alone
// tells it, and a save through a rename given the old time again puts
// another file there, at the same size and time.
TEST_F(CacheTest, ARelativePathIsReadAgainOnceAnotherFileTakesItsPlace) {
  const std::string path = Write("band.yaml", Band("Aaa"), -seconds(3));
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const auto first = cache_.Shared("band.yaml").first;
  ASSERT_TRUE(first);
  EXPECT_EQ(cache_.Shared("band.yaml").first, first);
  const base::Time was = TimeOf(path);
  std::ofstream("band.yaml.new", std::ios::binary | std::ios::trunc) << Band("Bbb");
  fs::rename("band.yaml.new", "band.yaml");
  SetTime(path, was);
  const auto now = cache_.Shared("band.yaml").first;
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Band, "Bbb");
  EXPECT_NE(now, first);
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(CacheTest, ACacheOnTheSystemClockAnswersAsLoadDoes) {
  Cache services;  // as the start-up code makes it for the services
  const std::string path = Write("band.yaml", Band("Aaa"));
  Parsed p = services.Load(path);
  ASSERT_TRUE(p.file);
  EXPECT_EQ(*p.file, *Load(path).file);
  EXPECT_TRUE(base::IsNotExist(services.Load((dir_ / "nope").string()).err));
}

}  // namespace
}  // namespace tovanel::band
