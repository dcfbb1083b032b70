/*
 * Exercises a real Service on band files in a temporary directory: what a load refuses, what a
 * save leaves on disk, and how edits share a lock. Most tests write a file, point the service at
 * it with SetBandFile, and then read back both through the service and straight from disk. A
 * counter on the Saved callback tells saves that publish from quiet ones. The last two tests look
 * at the edit lock, one with overlapping threads and one by probing the mutex from inside an edit.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/base/files.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

namespace fs = std::filesystem;

// Gives a small band file with one musician. Both names go in unquoted, so pass only words that
// YAML reads as plain text.
std::string BandYAML(std::string_view name, std::string_view player = "Ana") {
  return "band: " + std::string(name) + "\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: " +
         std::string(player) + "}]\n";
}

// Any failed read gives "(missing)", so a comparison fails with readable text instead of reading
// through an error.
std::string ReadBack(const std::string& path) {
  auto r = base::ReadFile(path);
  return r ? *r : "(missing)";
}

class BandFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary, flushed and closed at the end of its statement, so the bytes are on
  // disk before the path is returned. An existing file is emptied in place and keeps its mode.
  std::string Put(const std::string& name, std::string_view bytes) {
    const std::string path = (fs::path(tmp_.Dir()) / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  // A failed load is reported and gives an empty File, so the calling test runs on.
  band::File Loaded() {
    auto f = svc_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    return f ? *f : band::File{};
  }

  // Declared before svc_, so the directory outlives the service.
  testkit::TempDir tmp_{"stage-bandfile"};
  Service svc_;
};

TEST_F(BandFileTest, LoadRefusals) {
  auto none = svc_.Load();
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoBandFile));
  EXPECT_EQ(none.error().Message(), "no band file is set: choose one under Settings → Band");
  // Edit finds the empty path before it takes a lock or calls the change.
  EXPECT_TRUE(base::Is(svc_.Edit([](band::File&) { return base::Error{}; }), ErrNoBandFile));

  const std::string missing = (fs::path(tmp_.Dir()) / "gone.yaml").string();
  svc_.SetBandFile(missing);
  EXPECT_EQ(svc_.File(), missing);
  auto gone = svc_.Load();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "band file " + missing + " doesn't exist: check Settings → Band");

  // A fault of the file's own names the file, keeps the line and is
  // marked as the file's.
  const std::string broken = Put("bad.yaml", "band: [\n");
  svc_.SetBandFile(broken);
  auto bad = svc_.Load();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::HasPrefix(bad.error().Message(), "band file " + broken + ": line ")) << bad.error().Message();
  ASSERT_NE(base::As<band::FileFault>(bad.error()), nullptr);
  EXPECT_EQ(base::As<band::FileFault>(bad.error())->Path, broken);
}

TEST_F(BandFileTest, ResolveBandFile) {
  struct Case {
    std::string path, reference, want;
  } cases[] = {
      {"bands/trio.yaml", "/srv/engine/config.yaml", "/srv/engine/bands/trio.yaml"},
      {"b.yaml", "/etc/eng/config.yaml", "/etc/eng/b.yaml"},
      {"../b.yaml", "/etc/eng/config.yaml", "/etc/b.yaml"},
      {"b.yaml", "", "b.yaml"},
      {"/abs/b.yaml", "/etc/eng/config.yaml", "/abs/b.yaml"},
      {"", "/etc/eng/config.yaml", ""},
      {"b.yaml", "config.yaml", "b.yaml"},
  };
  // "../b.yaml" against "/etc/eng/config.yaml" is joined to the reference's directory and cleaned
  // to "/etc/b.yaml". A reference without a slash counts as the current directory, and an empty
  // path stays empty instead of becoming a directory.
  for (const auto& c : cases) EXPECT_EQ(ResolveBandFile(c.path, c.reference), c.want) << c.path << " " << c.reference;
}

TEST_F(BandFileTest, SaveKeepsThePreviousVersion) {
  const std::string path = (fs::path(tmp_.Dir()) / "band.yaml").string();
  svc_.SetBandFile(path);
  int saved = 0;
  svc_.Saved = [&] { ++saved; };

  // A new file: written, no backup.
  band::File first = *band::Parse(BandYAML("First")).file;
  ASSERT_FALSE(svc_.Save(first));
  EXPECT_FALSE(fs::exists(path + ".bak"));
  EXPECT_EQ(saved, 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
  band::File got = Loaded();
  EXPECT_EQ(got.Band, "First");
  EXPECT_FALSE(got.Musicians[0].Color.empty()) << "everyone is drawn in a colour";
  const std::string v1 = ReadBack(path);
  // Load gives Ana a colour in memory only; a save must not write it down.
  EXPECT_EQ(v1.find("color"), std::string::npos) << "the drawing's colour is no part of the file:\n" << v1;

  got.Band = "Second";
  ASSERT_FALSE(svc_.Save(got));
  EXPECT_EQ(ReadBack(path + ".bak"), v1);
  const std::string v2 = ReadBack(path);
  got.Band = "Third";
  ASSERT_FALSE(svc_.Save(got));
  EXPECT_EQ(ReadBack(path + ".bak"), v2) << "the backup is the version the last save replaced";
  EXPECT_EQ(saved, 3);

  // A file that fails validation touches neither file, and Write publishes nothing.
  const std::string v3 = ReadBack(path);
  got.Band = "";
  // Validation comes before the old file is read or copied, so a refused save leaves the backup at
  // v2 as well.
  EXPECT_TRUE(svc_.Save(got));
  EXPECT_TRUE(svc_.Write(got));
  EXPECT_EQ(ReadBack(path), v3);
  EXPECT_EQ(ReadBack(path + ".bak"), v2);
  got.Band = "Quiet";
  ASSERT_FALSE(svc_.Write(got));
  EXPECT_EQ(saved, 3);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A save keeps the mode the file was kept with, and its copy beside it gets
// no wider: a band file of contacts closed to the group stays closed, and
// one left readable by all is closed to others as every band file is.
TEST_F(BandFileTest, SaveKeepsTheFilesMode) {
  struct Case {
    mode_t kept, saved;
  };
  // The saved mode is the kept one masked with 0640: 0644 loses its last 4, while 0600 gains
  // nothing.
  for (const Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{0644, 0640}}) {
    const mode_t mode = c.kept;
    SCOPED_TRACE(mode);
    const std::string path = Put("kept.yaml", BandYAML("Kept"));
    // Needed each round, as Put rewrites the same file and leaves the last round's mode on it.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    svc_.SetBandFile(path);
    band::File got = Loaded();
    got.Band = "Renamed";
    ASSERT_FALSE(svc_.Save(got));
    ASSERT_EQ(Loaded().Band, "Renamed");
    for (const std::string& written : {path, path + ".bak"}) {
      struct stat st {};
      ASSERT_EQ(::stat(written.c_str(), &st), 0) << written;
      EXPECT_EQ(st.st_mode & 07777, c.saved) << written;
    }
  }
}

TEST_F(BandFileTest, ChangedOnDiskIsReadAfresh) {
  const std::string path = Put("band.yaml", BandYAML("Before"));
  svc_.SetBandFile(path);
  EXPECT_EQ(Loaded().Band, "Before");
  // Nothing tells the service of the rewrite; the next load has to notice it by itself.
  Put("band.yaml", BandYAML("After the edit"));
  EXPECT_EQ(Loaded().Band, "After the edit");

  // Another path, and the next load reads it.
  svc_.SetBandFile(Put("other.yaml", BandYAML("Other")));
  EXPECT_EQ(Loaded().Band, "Other");
}

TEST_F(BandFileTest, EditSavesOnlyChangesThatSucceed) {
  const std::string path = Put("band.yaml", BandYAML("Band"));
  svc_.SetBandFile(path);
  int saved = 0;
  svc_.Saved = [&] { ++saved; };

  const base::Error stop = base::NewError("stop");
  // The change works on a clone, so the name it set is dropped with the error.
  EXPECT_TRUE(base::Is(svc_.Edit([&](band::File& f) {
                         f.Band = "Changed";
                         return stop;
                       }),
                       stop));
  EXPECT_EQ(Loaded().Band, "Band");
  EXPECT_FALSE(svc_.Edit([](band::File&) { return base::Error{}; }));
  EXPECT_EQ(saved, 0) << "an edit that changes nothing writes nothing";
  EXPECT_FALSE(svc_.EditQuietly([](band::File& f) {
    f.Band = "Quiet";
    return base::Error{};
  }));
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(Loaded().Band, "Quiet");
}

// Two edits that overlap: the second starts while the first holds its
// copy. Both players must be in the file afterwards.
TEST_F(BandFileTest, OverlappingEditsBothLand) {
  svc_.SetBandFile(Put("band.yaml", BandYAML("Band")));
  std::atomic<bool> inside{false}, release{false};
  std::thread first([&] {
    EXPECT_FALSE(svc_.Edit([&](band::File& f) {
      inside = true;
      inside.notify_all();
      release.wait(false);
      f.Musicians.push_back(band::Musician{.Name = "Bo"});
      return base::Error{};
    }));
  });
  // From here the first edit is inside its change and holds the lock until release is set.
  inside.wait(false);
  std::atomic<bool> second_started{false};
  std::thread second([&] {
    second_started = true;
    second_started.notify_all();
    EXPECT_FALSE(svc_.Edit([&](band::File& f) {
      f.Musicians.push_back(band::Musician{.Name = "Cy"});
      return base::Error{};
    }));
  });
  // This says only that the second thread runs, not that it has reached the lock. The first still
  // holds it, so Bo lands before Cy either way.
  second_started.wait(false);
  release = true;
  release.notify_all();
  first.join();
  second.join();

  std::vector<std::string> names;
  for (const auto& m : Loaded().Musicians) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Bo", "Cy"}));
}

// The edit lock is the table's, not the process's: a second service on the
// same file waits for the first's edit only when it was handed the same
// table, and an edit of another file never waits.
TEST_F(BandFileTest, TheEditLockIsSharedThroughTheTableHandedIn) {
  const std::string band = Put("band.yaml", BandYAML("Band"));
  const std::string other = Put("other.yaml", BandYAML("Other"));
  struct Case {
    const char* name;
    bool same_table;
    bool same_file;
    bool waits;
  } cases[] = {
      {"same table, same file", true, true, true},
      {"same table, other file", true, false, false},
      {"own table, same file", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service first, second;
    // Sharing the pointer shares the table, whose mutexes are kept by path text.
    if (c.same_table) second.EditLocks = first.EditLocks;
    first.SetBandFile(band);
    second.SetBandFile(c.same_file ? band : other);
    bool free = false;
    // The change alters nothing, so no case writes to the files the next one uses.
    EXPECT_FALSE(first.Edit([&](band::File&) {
      base::Mutex& mu = second.EditLocks->For(second.File());
      // Edit holds first's mutex around this call, so a blocking lock would never return in the
      // first case.
      free = mu.try_lock();
      if (free) mu.unlock();
      return base::Error{};
    }));
    EXPECT_EQ(free, !c.waits);
  }
}

}  // namespace
}  // namespace tovanel::stage
