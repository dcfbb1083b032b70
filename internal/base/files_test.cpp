#include "internal/base/files.h"
#include "internal/base/folderwatch.h"
#include "internal/base/storefile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"

namespace tovanel::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tovanel-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_umask_ = ::umask(077);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  static mode_t ModeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static void Put(const std::string& p, const std::string& content) { std::ofstream(p) << content; }

  std::string dir_;
  mode_t old_umask_ = 022;
};

TEST_F(FilesTest, WriteFileAtomicReplacesWhole) {
  const std::string p = Path("config.yaml");
  ASSERT_FALSE(WriteFileAtomic(p, "first\n", 0644));
  EXPECT_EQ(*ReadFile(p), "first\n");
  EXPECT_EQ(ModeOf(p), 0644u);  // the mode asked for, whatever the umask
  ASSERT_FALSE(WriteFileAtomic(p, "second", 0600));
  EXPECT_EQ(*ReadFile(p), "second");
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_FALSE(fs::exists(p + ".tmp"));
  ASSERT_FALSE(WriteFileAtomic(p, ""));
  EXPECT_EQ(*ReadFile(p), "");
}

TEST_F(FilesTest, WriteFileAtomicFailuresLeaveNoTrace) {
  Error missing = WriteFileAtomic(Path("no/such/dir/f"), "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message(), "open " + Path("no/such/dir/f.tmp") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(missing));

  // Renaming over a folder fails: the temporary file goes, the folder stays.
  ASSERT_TRUE(fs::create_directory(Path("taken")));
  Error taken = WriteFileAtomic(Path("taken"), "x");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.Message(),
            "rename " + Path("taken.tmp") + " " + Path("taken") + ": is a directory");
  EXPECT_FALSE(IsNotExist(taken));
  EXPECT_FALSE(fs::exists(Path("taken.tmp")));
  EXPECT_TRUE(fs::is_directory(Path("taken")));

  // A symbolic link planted at the temporary name is not written through,
  // and a file left there by a crash does not leak into the new content.
  Put(Path("victim"), "keep");
  fs::create_symlink(Path("victim"), Path("f.tmp"));
  ASSERT_FALSE(WriteFileAtomic(Path("f"), "ok"));
  EXPECT_EQ(ReadFile(Path("f")).value_or("?"), "ok");
  EXPECT_EQ(ReadFile(Path("victim")).value_or("?"), "keep");
  Put(Path("f.tmp"), "stale and longer");
  ASSERT_FALSE(WriteFileAtomic(Path("f"), "new"));
  EXPECT_EQ(ReadFile(Path("f")).value_or("?"), "new");
  EXPECT_FALSE(fs::exists(Path("f.tmp")));
}

// A replacement keeps the owner, group and mode the file had, not the
// writer's; an owner the writer may not give leaves the file untouched.
TEST_F(FilesTest, ReplaceFileKeepingOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string p = Path("config.yaml");
  Put(p, "old\n");
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  auto owner = OwnerOf(p);
  ASSERT_TRUE(owner) << owner.error().Message();
  EXPECT_EQ(owner->uid, 65534u);
  EXPECT_EQ(owner->mode, 0640u);
  ASSERT_FALSE(ReplaceFileKeepingOwner(p, "new\n", *owner));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(*ReadFile(p), "new\n");

  // Another user's file, written by one who may not give it that owner.
  ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  owner = OwnerOf(p);
  ASSERT_TRUE(owner);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    Error err = ReplaceFileKeepingOwner(p, "theirs\n", *owner);
    ::_exit(err && err.Message() == "chown " + p + ".tmp: operation not permitted" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(*ReadFile(p), "new\n");
  EXPECT_FALSE(fs::exists(p + ".tmp"));
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A full disk is said as what to do, whichever call found it; the system's
// words and the path stay beneath, for the log. Other failures are as the
// system says them.
TEST(DiskFull, TheSentenceOverTheSystemsError) {
  struct Case {
    int code;
    bool full;
  } cases[] = {{ENOSPC, true}, {EDQUOT, true}, {EACCES, false}, {EROFS, false}};
  for (const Case& c : cases) {
    Error err = ErrnoError("write /var/lib/tovanel/lineup.json.tmp", c.code);
    EXPECT_EQ(IsDiskFull(err), c.full) << c.code;
    EXPECT_EQ(IsDiskFull(Wrap(err, "saving the night")), c.full) << c.code;
    ASSERT_NE(As<SysError>(err), nullptr);
    EXPECT_EQ(As<SysError>(err)->code, c.code);
    EXPECT_EQ(As<SysError>(err)->context, "write /var/lib/tovanel/lineup.json.tmp");
    if (c.full) {
      EXPECT_EQ(err.Message(), "The disk is full, so nothing was saved: free some space and try again");
    } else {
      EXPECT_EQ(err.Message(), "write /var/lib/tovanel/lineup.json.tmp: " + ErrnoText(c.code));
    }
  }
}

// On a disk that is full: the write fails as a full disk, and leaves no
// file and no temporary file behind.
TEST(DiskFull, AWriteToAFullDisk) {
  int rc = testkit::OnFullDisk([](const std::string& dir) -> int {
    const std::string path = dir + "/lineup.json";
    Error err = WriteFileAtomic(path, std::string(8192, 'x'), 0640);
    CHILD_CHECK(err);
    CHILD_CHECK(IsDiskFull(err));
    CHILD_CHECK(err.Message() == "The disk is full, so nothing was saved: free some space and try again");
    CHILD_CHECK(!fs::exists(path));
    CHILD_CHECK(!fs::exists(path + ".tmp"));
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces or memory disks are not permitted here");
  EXPECT_EQ(rc, 0);
}

TEST_F(FilesTest, WriteFileAtomicFromManyThreads) {
  const std::string p = Path("shared.json");
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) contents.push_back(std::string(10000 + i, static_cast<char>('a' + i)));
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&, i] {
        for (int k = 0; k < 10; ++k) EXPECT_FALSE(WriteFileAtomic(p, contents[static_cast<size_t>(i)]));
      });
    }
  }
  auto got = ReadFile(p);
  ASSERT_TRUE(got);
  EXPECT_NE(std::find(contents.begin(), contents.end(), *got), contents.end());
}

// Another process writing the same path (a second engine on one data
// folder, a command-line tool) takes turns with this one as its threads do:
// neither write fails on the other's temporary file, and the file is always
// one of them whole.
TEST_F(FilesTest, WriteFileAtomicTakesTurnsWithAnotherProcess) {
  const std::string p = Path("shared.json");
  const std::string mine(100000, 'm'), theirs(100001, 't');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    for (int k = 0; k < 40; ++k) failed += WriteFileAtomic(p, theirs) ? 1 : 0;
    ::_exit(failed);
  }
  int failed = 0, mixed = 0;
  for (int k = 0; k < 40; ++k) {
    failed += WriteFileAtomic(p, mine) ? 1 : 0;
    auto got = ReadFile(p);
    mixed += got && (*got == mine || *got == theirs) ? 0 : 1;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "writes of the other process that failed";
  EXPECT_EQ(failed, 0) << "writes of this process that failed";
  EXPECT_EQ(mixed, 0) << "reads that were neither write whole";
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

// What a write cut short by a crash leaves goes at start; nothing else does.
TEST_F(FilesTest, RemoveStrayTempsTakesOnlyTemporaryFiles) {
  Put(Path("people.json"), "{}");
  Put(Path("people.json.tmp"), "{\"half");
  Put(Path("config.yaml.tmp"), "");
  Put(Path(".tmp"), "a name, not a temporary file");
  Put(Path("notes.tmpl"), "kept");
  fs::create_directory(Path("old.tmp"));
  Put(Path("old.tmp/inner.tmp"), "not looked into");
  fs::create_symlink(Path("people.json"), Path("link.tmp"));
  EXPECT_EQ(RemoveStrayTemps(dir_), (std::vector<std::string>{"config.yaml.tmp", "link.tmp", "people.json.tmp"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmp", "notes.tmpl", "old.tmp", "people.json"}));
  EXPECT_EQ(*ReadFile(Path("people.json")), "{}");  // the link's target stays
  EXPECT_TRUE(fs::exists(Path("old.tmp/inner.tmp")));
  EXPECT_TRUE(RemoveStrayTemps(Path("missing")).empty());
}

TEST_F(FilesTest, ReadFile) {
  Put(Path("ten"), "0123456789");
  EXPECT_EQ(*ReadFile(Path("ten")), "0123456789");
  EXPECT_EQ(*ReadFile(Path("ten"), 10), "0123456789");
  auto big = ReadFile(Path("ten"), 9);
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), ErrFileTooLarge));
  EXPECT_EQ(big.error().Message(), "read " + Path("ten") + ": file too large");

  auto missing = ReadFile(Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + Path("nope") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(missing.error()));

  auto folder = ReadFile(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(IsNotExist(folder.error()));

  // Files whose size the system does not report are still limited.
  auto proc = ReadFile("/proc/self/status", 16);
  ASSERT_FALSE(proc);
  EXPECT_TRUE(Is(proc.error(), ErrFileTooLarge));
  EXPECT_TRUE(ReadFile("/proc/self/status", 1 << 20));
}

TEST_F(FilesTest, EnsureDir) {
  const std::string deep = Path("a/b/c");
  ASSERT_FALSE(EnsureDir(deep, 0750));
  EXPECT_EQ(ModeOf(Path("a")), 0750u);
  EXPECT_EQ(ModeOf(Path("a/b")), 0750u);
  EXPECT_EQ(ModeOf(deep), 0750u);
  ASSERT_FALSE(EnsureDir(deep + "/", 0700));  // exists: nothing changes
  EXPECT_EQ(ModeOf(deep), 0750u);
  ASSERT_FALSE(EnsureDir(Path("a/b/d"), 0700));
  EXPECT_EQ(ModeOf(Path("a/b/d")), 0700u);

  Put(Path("file"), "x");
  Error notdir = EnsureDir(Path("file"));
  ASSERT_TRUE(notdir);
  EXPECT_EQ(notdir.Message(), "mkdir " + Path("file") + ": not a directory");
  Error under = EnsureDir(Path("file/sub"));
  ASSERT_TRUE(under);
  EXPECT_EQ(under.Message(), "mkdir " + Path("file") + ": not a directory");
}

// The stores move whole record folders into place and remove them; a failure
// must name what it was doing, and a folder already gone is no failure.
TEST_F(FilesTest, RemoveAllAndRename) {
  ASSERT_FALSE(EnsureDir(Path("rec.new/sub")));
  Put(Path("rec.new/sub/a.json"), "{}");
  ASSERT_FALSE(Rename(Path("rec.new"), Path("rec")));
  EXPECT_EQ(*ReadFile(Path("rec/sub/a.json")), "{}");
  EXPECT_FALSE(fs::exists(Path("rec.new")));

  Error gone = Rename(Path("rec.new"), Path("rec"));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(IsNotExist(gone));
  EXPECT_EQ(gone.Message(), "rename " + Path("rec.new") + " " + Path("rec") + ": no such file or directory");

  ASSERT_FALSE(RemoveAll(Path("rec")));
  EXPECT_FALSE(fs::exists(Path("rec")));
  EXPECT_FALSE(RemoveAll(Path("rec")));
}

TEST(IsBareName, Table) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"config.yaml", true},
      {"My Show (2).json", true},
      {".hidden", true},
      {"...", true},
      {"caf\xC3\xA9", true},
      {"a\\b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/x", false},
      {"x/", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBareName(c.name), c.want) << Quote(c.name);
}

TEST_F(FilesTest, JoinInside) {
  struct Case {
    std::string rel;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"a.json", "/a.json"},
      {"sub/a.json", "/sub/a.json"},
      {"./sub//a.json", "/sub/a.json"},
      {"sub/./a.json/", "/sub/a.json"},
      {"..a", "/..a"},
      {"a..", "/a.."},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"..", ""},
      {"../x", ""},
      {"sub/../../x", ""},
      {"sub/..", ""},
      {"/etc/passwd", ""},
      {"//x", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    auto got = JoinInside(dir_, c.rel);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << Quote(c.rel) << " gave " << *got;
      EXPECT_TRUE(Is(got.error(), ErrOutsideFolder));
      EXPECT_EQ(got.error().Message(), Quote(c.rel) + ": path leaves its folder");
    } else {
      ASSERT_TRUE(got) << Quote(c.rel);
      EXPECT_EQ(*got, dir_ + c.want);
    }
  }
  EXPECT_EQ(*JoinInside(dir_ + "/", "x"), dir_ + "/x");

  // A symbolic link inside the folder that leads out of it.
  ASSERT_TRUE(fs::create_directory(Path("real")));
  fs::create_directory_symlink("/etc", Path("out"));
  EXPECT_TRUE(JoinInside(dir_, "out/passwd"));
  EXPECT_FALSE(JoinInside(dir_, "out/passwd", true));
  EXPECT_FALSE(JoinInside(dir_, "out", true));
  EXPECT_EQ(*JoinInside(dir_, "real/new.json", true), Path("real/new.json"));  // parts that don't exist yet are fine
}

// A store reads its file once, then again only when another version was put
// in its place: the file it wrote itself counts as read. The same with a
// watch on the file's folder, which answers in place of the file's stamp.
TEST_F(FilesTest, StoreFileReadAgainOnlyWhenReplaced) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "with a watch" : "by the stamp");
    FolderWatch folder;
    FolderWatch* watch = watched ? &folder : nullptr;
    const std::string p = Path(watched ? "watched.json" : "store.json");
    FileVersion seen;
    auto first = ReadStoreFile(p, false, seen, watch);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_TRUE(first->missing);
    EXPECT_FALSE(first->version.there);

    ASSERT_FALSE(WriteStoreFile(p, "ours", 0640, seen, watch));
    EXPECT_TRUE(seen.there);
    EXPECT_EQ(ModeOf(p), 0640u);
    auto again = ReadStoreFile(p, true, seen, watch);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->unchanged) << "what the store wrote itself is not read back";
    EXPECT_EQ(again->version, seen);
    if (watched) {
      // Written over in place at its size twice at once: on a file system
      // whose clock ticks coarsely the stamp may stay, and the watch tells.
      for (const char* text : {"OURS", "ours"}) {
        Put(p, text);
        auto over = ReadStoreFile(p, true, seen, watch);
        ASSERT_TRUE(over);
        EXPECT_FALSE(over->unchanged);
        EXPECT_EQ(over->bytes, text);
        seen = over->version;
      }
    }

    // Put back from elsewhere: renamed over the file, as a restore does.
    Put(Path("restored"), "theirs");
    ASSERT_FALSE(Rename(Path("restored"), p));
    auto replaced = ReadStoreFile(p, true, seen, watch);
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->unchanged);
    EXPECT_EQ(replaced->bytes, "theirs");
    EXPECT_NE(replaced->version, seen);
    EXPECT_TRUE(ReadStoreFile(p, true, replaced->version, watch)->unchanged);
    EXPECT_FALSE(ReadStoreFile(p, false, replaced->version, watch)->unchanged) << "a store not yet read always reads";

    ASSERT_EQ(::unlink(p.c_str()), 0);
    auto gone = ReadStoreFile(p, true, replaced->version, watch);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->missing);

    const std::string dir = Path(watched ? "watched-folder.json" : "folder.json");
    ASSERT_TRUE(fs::create_directory(dir));
    auto unreadable = ReadStoreFile(dir, false, {}, watch);
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(IsNotExist(unreadable.error()));
  }
}

// What a folder's watch says of each file it was armed for, after what is
// done to it or beside it.
TEST_F(FilesTest, AFolderWatchTellsOfItsFilesAlone) {
  const std::string a = Path("a.json"), b = Path("b.json"), other = Path("other.json");
  using Seen = FolderWatch::Seen;
  struct Case {
    const char* what;
    std::function<void()> act;
    Seen a, b;
  };
  const std::vector<Case> cases = {
      {"nothing done", [] {}, Seen::kNothing, Seen::kNothing},
      {"another file written", [&] { Put(other, "x"); }, Seen::kNothing, Seen::kNothing},
      {"a written in place at its size", [&] { Put(a, "A"); }, Seen::kTouched, Seen::kNothing},
      {"b renamed over",
       [&] {
         Put(other, "y");
         ASSERT_FALSE(Rename(other, b));
       },
       Seen::kNothing, Seen::kTouched},
      {"a removed", [&] { ::unlink(a.c_str()); }, Seen::kTouched, Seen::kNothing},
      {"b's mode changed", [&] { ::chmod(b.c_str(), 0600); }, Seen::kNothing, Seen::kTouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(a, "a");
    Put(b, "b");
    FolderWatch watch;
    watch.Arm(a);
    watch.Arm(b);
    c.act();
    EXPECT_EQ(watch.Quiet(a), c.a == Seen::kNothing);
    EXPECT_EQ(watch.Quiet(b), c.b == Seen::kNothing);
    EXPECT_EQ(watch.Look(a), c.a) << "what Look says is left to it";
    EXPECT_EQ(watch.Look(b), c.b);
    // Once told, the watch knows nothing until armed again.
    if (c.a == Seen::kTouched) {
      EXPECT_EQ(watch.Look(a), Seen::kBlind);
    }
    watch.Arm(a);
    EXPECT_EQ(watch.Look(a), Seen::kNothing);
  }

  // The owner's own write is passed over; a write after it is not.
  FolderWatch watch;
  watch.Arm(a);
  Put(a, "ours");
  watch.Wrote(a);
  EXPECT_EQ(watch.Look(a), Seen::kNothing);
  Put(a, "theirs");
  EXPECT_EQ(watch.Look(a), Seen::kTouched);

  // More notes than one read takes: the note about the file, after all of
  // them, is still found.
  watch.Arm(a);
  for (int i = 0; i < 200; ++i) Put(Path("other-" + std::to_string(i) + ".json"), "x");
  EXPECT_EQ(watch.Look(a), Seen::kNothing);
  for (int i = 0; i < 200; ++i) Put(Path("other-" + std::to_string(i) + ".json"), "y");
  Put(a, "last");
  EXPECT_EQ(watch.Look(a), Seen::kTouched) << "a note behind a full read's worth of others";

  // Where no watch can be set, the caller looks at the stamp.
  const std::string link = Path("link.json");
  fs::create_symlink(a, link);
  watch.Arm(link);
  EXPECT_EQ(watch.Look(link), Seen::kBlind) << "a link's target changes where the folder doesn't tell";
  watch.Arm(Path("no-folder/c.json"));
  EXPECT_EQ(watch.Look(Path("no-folder/c.json")), Seen::kBlind);
}

// A damaged file is never taken for an empty store: what the store held
// stays, it counts as unread until the file is mended, and a missing file is
// an empty document.
TEST_F(FilesTest, LoadStoreKeepsWhatItHadWhileTheFileIsDamaged) {
  const std::string p = Path("load.json");
  bool read = false;
  FileVersion seen;
  std::string data = "before";
  auto decode = [](const std::string& bytes, std::string& doc) {
    if (bytes == "bad") return Errorf("damaged");
    doc = bytes;
    return Error{};
  };
  ASSERT_FALSE(LoadStore(p, read, seen, data, decode));
  EXPECT_TRUE(read);
  EXPECT_EQ(data, "") << "no file is an empty document";

  Put(p, "good");
  ASSERT_FALSE(LoadStore(p, read, seen, data, decode));
  EXPECT_EQ(data, "good");

  Put(Path("bad"), "bad");
  ASSERT_FALSE(Rename(Path("bad"), p));
  Error err = LoadStore(p, read, seen, data, decode);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "damaged");
  EXPECT_FALSE(read);
  EXPECT_EQ(data, "good");

  Put(Path("mended"), "mended");
  ASSERT_FALSE(Rename(Path("mended"), p));
  ASSERT_FALSE(LoadStore(p, read, seen, data, decode));
  EXPECT_TRUE(read);
  EXPECT_EQ(data, "mended");
}

}  // namespace
}  // namespace tovanel::base
