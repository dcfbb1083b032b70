/*
 * Checks the lock store from several sides: which targets it accepts and how it rewrites them,
 * which console paths a lock covers, how a lock reads in words, and how its JSON document is
 * written, reread and kept through damage. Plain tests use a bare Store with no file; the file
 * tests share a fixture whose store points into a temporary folder and takes the time from a fake
 * clock. Covers, Check, First, Covering and AppLocks answer the same question in different shapes,
 * and several tests hold those answers against each other. The file tests are mostly one running
 * sequence on one store, so the order of their statements matters.
 */
#include "internal/locks/locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/clock.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::locks {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes, so the comparisons below also cover indentation and the lack of a final
// newline. A file that can't be opened reads as an empty string.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& p, const std::string& content) {
  // Replaced whole through a rename, as a restore does.
  std::ofstream(p + ".new", std::ios::binary) << content;
  // The stream above is a temporary that closes at the end of its statement, so the rename moves a
  // complete file. Neither step creates the folder: if it is missing, the rename throws.
  fs::rename(p + ".new", p);
}

// SetUp only names data/locks.json and creates neither the folder nor the file, so each test
// starts from a store that has nothing on disk. The first successful save has to make the folder
// itself.
class LocksFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "data" / "locks.json").string();
    store_.File = file_;
    store_.clock = &clock_;
  }

  // The order of these members matters: dir_ is initialised from tmp_, and store_ comes last so
  // that it is destroyed before the clock it points to and before the temporary folder.
  testkit::TempDir tmp_{"locks"};
  fs::path dir_ = tmp_.Dir();
  std::string file_;
  // The half second is there to be seen in the saved time, which must read 18:30:00.5Z with no
  // trailing zeros.
  base::FakeClock clock_{base::Time::Date(2026, 3, 1, 18, 30, 0, 500000000)};
  Store store_;
};

TEST(Add, ValidatesAndNormalisesTargets) {
  // A non-empty err marks a lock that must be refused; the other expected fields are then not
  // looked at.
  struct Case {
    Lock in;
    std::string target, dir;
    bool channel;
    std::string err;
  };
  // Spaces around a target and leading zeros go, so "A.01-008" is stored as A.1-8, and "mtx.03"
  // becomes /mtx/3. Port names and dir are case-sensitive. Dir is dropped for a channel or mix,
  // and Channel is kept only for an input port: SC.3 with dir out comes back without it. The long
  // USB number is more than 64 bits can hold, so the limit of 256 must refuse it without wrapping
  // round.
  const Case cases[] = {
      {{.Target = "  /ch/40 ", .Dir = "in", .Channel = true, .Reason = "house feed"}, "/ch/40", "", false, ""},
      {{.Target = "/ch/040", .Reason = "x"}, "/ch/40", "", false, ""},
      {{.Target = "/mtx/03", .Reason = "x"}, "/mtx/3", "", false, ""},
      {{.Target = "ch.1", .Reason = "x"}, "/ch/1", "", false, ""},
      {{.Target = "mtx.03", .Reason = "x"}, "/mtx/3", "", false, ""},
      {{.Target = "LCL.17", .Dir = "in", .Channel = true, .Reason = "x"}, "LCL.17", "in", true, ""},
      {{.Target = "A.01-008", .Dir = "in", .Reason = "x"}, "A.1-8", "in", false, ""},
      {{.Target = "SC.3", .Dir = "out", .Channel = true, .Reason = "x"}, "SC.3", "out", false, ""},
      {{.Target = "lcl.17", .Dir = "in", .Reason = "x"},
       "",
       "",
       false,
       "\"lcl.17\" isn't a port (LCL.17, A.1-8) or a channel or mix (/ch/40, /mtx/3)"},
      {{.Target = "/ch/40/fdr", .Reason = "x"},
       "",
       "",
       false,
       "\"/ch/40/fdr\" isn't a port (LCL.17, A.1-8) or a channel or mix (/ch/40, /mtx/3)"},
      {{.Target = "LCL.17", .Dir = "IN", .Reason = "x"}, "", "", false, "a port lock needs dir: in or out"},
      {{.Target = "LCL.17", .Reason = "x"}, "", "", false, "a port lock needs dir: in or out"},
      {{.Target = "/ch/1", .Reason = "  \t"},
       "",
       "",
       false,
       "say why it's locked: whoever finds it later needs to know"},
      {{.Target = "A.1-100000000", .Dir = "in", .Reason = "x"},
       "",
       "",
       false,
       "\"A.1-100000000\" names a socket above 256: no console group has that many"},
      {{.Target = "USB.99999999999999999999", .Dir = "out", .Reason = "x"},
       "",
       "",
       false,
       "\"USB.99999999999999999999\" names a socket above 256: no console group has that many"},
  };
  for (const auto& c : cases) {
    // Each case needs its own store: several targets come down to the same one, such as "/ch/040"
    // and "  /ch/40 ", and the second would be refused as already locked.
    Store s;
    auto [l, err] = s.Add(c.in);
    if (!c.err.empty()) {
      EXPECT_EQ(err.Message(), c.err) << c.in.Target;
      EXPECT_TRUE(s.List().first.empty());
      continue;
    }
    ASSERT_FALSE(err) << c.in.Target << ": " << err.Message();
    EXPECT_EQ(l.Target, c.target);
    EXPECT_EQ(l.Dir, c.dir);
    EXPECT_EQ(l.Channel, c.channel);
    // No case gives an ID; the store makes one of twelve lowercase hex digits.
    EXPECT_EQ(l.ID.size(), 12u);
    EXPECT_EQ(l.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The lock handed back must equal the stored one in full, since callers show and remove locks
    // by what Add returned.
    EXPECT_EQ(s.List().first, std::vector<Lock>{l});
  }
}

// A duplicate is the same normalised target in the same direction. Channel and Reason don't make a
// lock a different one.
TEST(Add, RefusesTheSameTargetAndDirection) {
  Store s;
  ASSERT_FALSE(s.Add({.Target = "LCL.17", .Dir = "in", .Reason = "x"}).second);
  ASSERT_FALSE(s.Add({.Target = "LCL.17", .Dir = "out", .Reason = "x"}).second);
  EXPECT_EQ(s.Add({.Target = "LCL.17", .Dir = "in", .Channel = true, .Reason = "y"}).second.Message(),
            "LCL.17 is already locked");
  // An empty message means success: this stores /ch/7, which the next line then runs into.
  EXPECT_EQ(s.Add({.Target = "/ch/007", .Reason = "y"}).second.Message(), "");
  EXPECT_EQ(s.Add({.Target = "/ch/7", .Reason = "y"}).second.Message(), "/ch/7 is already locked");
  ASSERT_FALSE(s.Add({.Target = "A.1-8", .Dir = "in", .Reason = "x"}).second);
  // A.1-4 lies wholly inside A.1-8 and is still accepted, because overlapping ranges don't count
  // as duplicates.
  ASSERT_FALSE(s.Add({.Target = "A.1-4", .Dir = "in", .Reason = "x"}).second);
  // The five are LCL.17 in, LCL.17 out, /ch/7, A.1-8 and A.1-4.
  EXPECT_EQ(s.List().first.size(), 5u);
}

TEST(Covers, OneLockAtATime) {
  struct Case {
    Lock lock;
    std::string path;
    bool covered;
  };
  // A bus, matrix or main lock reaches beyond its own strip to what other strips feed into it:
  // /bus/3 covers /ch/12/send/3/lvl, and /mtx/3 covers the MX3 send of a main.
  const Lock bus3{.Target = "/bus/3", .Reason = "r"};
  const Lock mtx3{.Target = "/mtx/3", .Reason = "r"};
  const Lock main2{.Target = "/main/2", .Reason = "r"};
  const Lock ch4{.Target = "/ch/4", .Reason = "r"};
  const Lock a18{.Target = "A.1-8", .Dir = "in", .Reason = "r"};
  const Lock a18ch{.Target = "A.1-8", .Dir = "in", .Channel = true, .Reason = "r"};
  // Numbers are matched as whole path segments, so send/13 isn't send/3 and /ch/40 isn't /ch/4.
  // Paths are not normalised the way targets are: /io/in/A/08/g is free although socket 8 is
  // locked. A lock covers nodes at or below its own, never a parent such as /ch.
  const Case cases[] = {
      {bus3, "/bus/3/fdr", true},
      {bus3, "/ch/12/send/3/lvl", true},
      {bus3, "/aux/2/send/3/on", true},
      {bus3, "/ch/12/send/13/lvl", false},
      {bus3, "/mtx/3/fdr", false},
      {mtx3, "/main/1/send/MX3/lvl", true},
      {main2, "/ch/7/main/2/on", true},
      {main2, "/main/20/fdr", false},
      {ch4, "/ch/4/mute", true},
      {ch4, "/ch/40/mute", false},
      {a18, "/io/in/A/8/g", true},
      {a18, "/io/out/A/8/in", false},
      {a18, "/io/in/A/9/g", false},
      {a18, "/io/in/A/08/g", false},
      {a18ch, "/ch/12/fdr", true},
      {a18ch, "/ch/13/fdr", false},
      {a18, "/ch/12/fdr", false},
      // A node write at a covered node's own path reaches all its leaves.
      {ch4, "/ch/4", true},
      {bus3, "/bus/3", true},
      {bus3, "/ch/12/send/3", true},
      {mtx3, "/main/1/send/MX3", true},
      {main2, "/ch/7/main/2", true},
      {a18, "/io/in/A/3", true},
      {a18ch, "/ch/12", true},
      {ch4, "/ch/41", false},
      {ch4, "/ch", false},
  };
  for (const auto& c : cases) {
    Store s;
    // Channel 12 takes its input from A.5, inside A.1-8, and the other channels report no source.
    // So a18ch covers /ch/12/fdr but not /ch/13/fdr, while a18, which lacks Channel, leaves /ch/12
    // free.
    s.SourceOf = [](int channel) { return channel == 12 ? std::string("A.5") : std::string(); };
    ASSERT_FALSE(s.Add(c.lock).second);
    EXPECT_EQ(s.Covers(c.path).second, c.covered) << c.lock.Target << " " << c.path;
    // Check returns an error for a covered path, hence the negation; it must agree with Covers on
    // every case.
    EXPECT_EQ(!s.Check(c.path).ok(), c.covered) << c.lock.Target << " " << c.path;
  }
}

TEST(Check, NamesTheFirstLockAndItsReason) {
  Store s;
  EXPECT_FALSE(s.Check("/ch/40/fdr"));
  ASSERT_FALSE(s.Add({.Target = "/ch/40", .Reason = "house feed"}).second);
  // Added second, so although it also covers channel 40 through SourceOf below, the refusal must
  // quote the first lock's reason.
  ASSERT_FALSE(s.Add({.Target = "LCL.1-8", .Dir = "in", .Channel = true, .Reason = "second"}).second);
  s.SourceOf = [](int channel) { return channel == 40 ? std::string("LCL.3") : std::string(); };  // both cover it
  auto err = s.Check("/ch/40/fdr");
  EXPECT_EQ(err.Message(), "/ch/40/fdr is locked (channel 40: house feed); unlock it on the Back Panel first");
  // Callers can recognise a lock refusal by its kind and need not match the sentence.
  EXPECT_TRUE(base::Is(err, ErrLocked));
  EXPECT_EQ(s.Covers("/ch/40/fdr").first.Reason, "house feed");
  // "/ch/4" is a textual prefix of "/ch/40", so a plain prefix match would wrongly refuse this
  // path.
  EXPECT_FALSE(s.Check("/ch/4/fdr"));
}

// A list is checked in one look: the first path a lock covers, and the very
// words Check gives for it.
TEST(First, TheFirstCoveredPathOfAList) {
  Store s;
  ASSERT_FALSE(s.Add({.Target = "/ch/40", .Reason = "house feed"}).second);
  ASSERT_FALSE(s.Add({.Target = "/bus/2", .Reason = "band"}).second);
  // want is the position in the list of paths, not of locks: in the fourth case /bus/2 at 1 wins
  // over /ch/40 at 2, although /ch/40 was locked first. When nothing is covered it equals the size
  // of the list.
  struct Case {
    std::vector<std::string> paths;
    size_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{"/ch/1/fdr", "/ch/2/mute"}, 2},
      {{"/ch/40/fdr"}, 0},
      {{"/ch/1/fdr", "/bus/2/fdr", "/ch/40/fdr"}, 1},
      {{"/ch/4/fdr", "/ch/41/fdr", "/ch/40/mute"}, 2},
  };
  for (const auto& c : cases) {
    auto [at, err] = s.First(c.paths);
    EXPECT_EQ(at, c.want) << testing::PrintToString(c.paths);
    // Index 0 means a covered first path for a list of one but "none" for an empty list, so the
    // result has to be compared with the size, not with zero.
    if (at < c.paths.size()) {
      EXPECT_EQ(err.Message(), s.Check(c.paths[at]).Message());
      EXPECT_TRUE(base::Is(err, ErrLocked));
    } else {
      EXPECT_FALSE(err);
    }
  }
}

// Each path's lock as Covers finds it; for apps, only while they are kept
// off locked paths.
TEST(AppLocks, EachPathsLockWhileAppsAreKeptOff) {
  Store s;
  ASSERT_FALSE(s.Add({.Target = "/ch/40", .Reason = "house feed"}).second);
  ASSERT_FALSE(s.Add({.Target = "/bus/2", .Reason = "band"}).second);
  const std::vector<std::string> paths = {"/ch/1/fdr", "/ch/40/fdr", "/bus/2/mute", "/ch/41/fdr"};
  const auto asCovers = [&](const std::vector<std::optional<Lock>>& held) {
    // The answers run parallel to paths, and the size has to match before held is indexed. A
    // failed ASSERT leaves only this lambda, not the test.
    ASSERT_EQ(held.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      auto [lock, covered] = s.Covers(paths[i]);
      ASSERT_EQ(held[i].has_value(), covered) << paths[i];
      if (covered) {
        EXPECT_EQ(held[i]->Reason, lock.Reason) << paths[i];
      }
    }
  };
  // Protection is off in a new store, so apps get no lock even for /ch/40/fdr and /bus/2/mute.
  for (const auto& held : s.AppLocks(paths)) {
    EXPECT_FALSE(held);
  }
  asCovers(s.Covering(paths));
  EXPECT_TRUE(s.Covering(paths)[1]) << "a person's change is refused whether or not apps are kept off";
  ASSERT_FALSE(s.SetProtectApps(true));
  asCovers(s.AppLocks(paths));
  asCovers(s.Covering(paths));
  EXPECT_TRUE(s.AppLocks({}).empty());
  EXPECT_TRUE(s.Covering({}).empty());
}

// Describe is handed locks that never went through Add, so it must cope with a target it doesn't
// know: "something" comes back unchanged. A range takes the plural, "outputs 1–2", and a single
// socket the singular, "input 4".
TEST(Describe, PlainWords) {
  struct Case {
    Lock l;
    std::string want;
  };
  const Case cases[] = {
      {{.Target = "/ch/40"}, "channel 40"},
      {{.Target = "/mtx/3"}, "monitor mix 3"},
      {{.Target = "/dca/2"}, "DCA 2"},
      {{.Target = "LCL.17", .Dir = "in"}, "WING input 17"},
      {{.Target = "A.1-8", .Dir = "in", .Channel = true}, "stage box A, inputs 1\u20138 and its channel"},
      {{.Target = "SC.3", .Dir = "out"}, "StageConnect output 3"},
      {{.Target = "USB.1-2", .Dir = "out"}, "USB outputs 1\u20132"},
      {{.Target = "MADI.4", .Dir = "in"}, "MADI input 4"},
      {{.Target = "something"}, "something"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.l), c.want);
}

TEST_F(LocksFile, WritesTheDocumentWithItsModes) {
  ASSERT_FALSE(store_.SetProtectApps(true));
  // A store that never held a lock writes null here, but an emptied list is written as [] further
  // down. Both read back as no locks.
  EXPECT_EQ(ReadFile(file_), "{\n  \"locks\": null,\n  \"protect_apps\": true\n}");
  auto [l, err] = store_.Add({.Target = "A.1-8", .Dir = "in", .Channel = true, .Reason = "<stage> & co", .By = "sam"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFile(file_), "{\n  \"locks\": [\n    {\n      \"id\": \"" + l.ID +
                                 "\",\n      \"target\": \"A.1-8\",\n      \"dir\": \"in\",\n      \"channel\": true,\n"
                                 "      \"reason\": \"\\u003cstage\\u003e \\u0026 co\",\n      \"by\": \"sam\",\n"
                                 "      \"at\": \"2026-03-01T18:30:00.5Z\"\n    }\n  ],\n  \"protect_apps\": true\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits. The lock file is readable by its owner alone, while the
  // folder, which the store made itself, is open to read for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_FALSE(store_.Remove(l.ID));
  EXPECT_EQ(ReadFile(file_), "{\n  \"locks\": [],\n  \"protect_apps\": true\n}");
  EXPECT_EQ(store_.Remove(l.ID).Message(), "no lock \"" + l.ID + "\"");

  // A second store reads what the first wrote.
  Store again;
  // Setting File is enough; the first question put to the store reads the document, with no
  // separate load call.
  again.File = file_;
  EXPECT_TRUE(again.ProtectApps());
  EXPECT_TRUE(again.List().first.empty());
}

TEST_F(LocksFile, AFileReplacedOnDiskIsWhatCountsAfterwards) {
  ASSERT_FALSE(store_.Add({.Target = "/ch/1", .Reason = "old"}).second);
  // Check hands back an error, so true means that the path is refused.
  ASSERT_TRUE(store_.Check("/ch/1/fdr"));

  // A restored setup puts another locks.json in place.
  WriteFile(
      file_,
      R"({"locks":[{"id":"aaaaaaaaaaaa","target":"/ch/2","reason":"restored","at":"2026-01-01T00:00:00Z"}],"protect_apps":true})");
  // The store still had /ch/1 in memory, so this passes only if Check notices the replaced file.
  EXPECT_FALSE(store_.Check("/ch/1/fdr"));
  EXPECT_TRUE(store_.Check("/ch/2/fdr"));
  EXPECT_TRUE(store_.ProtectApps());

  // The next edit builds on the restored list; the old one is not written back.
  ASSERT_FALSE(store_.Add({.Target = "/ch/3", .Reason = "new"}).second);
  // A fresh store can know only what is on disk, so it shows what the edit really saved: the
  // restored lock first, the new one after it, and the protection flag carried over.
  Store reread;
  reread.File = file_;
  auto [locks, protect] = reread.List();
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].Target, "/ch/2");
  EXPECT_EQ(locks[1].Target, "/ch/3");
  EXPECT_TRUE(protect);
}

// Every way the locks can change, one after another, and which of two
// channels a check refuses right after each: the store's own changes,
// another store's on the same file, a file put in place by a rename or
// written over in place (also at the same size), damaged, removed, its
// folder made again, a link to a file elsewhere whose target is written,
// and a channel patched onto a locked socket.
TEST_F(LocksFile, ACheckRightAfterEachKindOfChangeSeesIt) {
  // Doubled braces are literal ones to fmt. "40" and "41" give documents of equal length, which
  // the same-size step relies on.
  auto doc = [](std::string_view ch) {
    return fmt::format(R"({{"locks":[{{"id":"aaaaaaaaaaaa","target":"/ch/{}","reason":"house","at":"2026-01-01T00:00:00Z"}}]}})",
                       ch);
  };
  auto overwrite = [](const std::string& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;  // the same file, not a new one
  };
  std::string id;
  std::string source41;  // the socket channel 41 takes its input from
  // Captured by reference, so a step repatches channel 41 by assigning source41 alone, with no
  // change to the file or the store.
  store_.SourceOf = [&source41](int channel) { return channel == 41 ? source41 : std::string(); };
  const std::string elsewhere = (dir_ / "elsewhere.json").string();
  // Each step builds on what the one before left behind, so steps can't be moved: "damaged"
  // expects 41 only because the previous step locked it, and "removed here" needs the id from
  // "added here".
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string locked;  // of /ch/40 and /ch/41
  };
  const std::vector<Step> steps = {
      {"no folder yet", [] {}, ""},
      {"added here",
       [&] {
         auto [l, err] = store_.Add({.Target = "/ch/40", .Reason = "house"});
         ASSERT_FALSE(err) << err.Message();
         id = l.ID;
       },
       "40"},
      {"removed here", [&] { ASSERT_FALSE(store_.Remove(id)); }, ""},
      {"a restored file renamed into place", [&] { WriteFile(file_, doc("40")); }, "40"},
      {"removed by another store on the file",
       [&] {
         Store other;
         other.File = file_;
         ASSERT_FALSE(other.Remove("aaaaaaaaaaaa"));
       },
       ""},
      {"written over in place", [&] { overwrite(file_, doc("40")); }, "40"},
      {"written over in place at the same size", [&] { overwrite(file_, doc("41")); }, "41"},
      {"damaged: the last good locks stay", [&] { overwrite(file_, "{\"locks\": ["); }, "41"},
      {"removed", [&] { fs::remove(file_); }, ""},
      {"its folder made again with a file",
       [&] {
         fs::remove_all(dir_ / "data");
         fs::create_directories(dir_ / "data");
         WriteFile(file_, doc("40"));
       },
       "40"},
      {"a link to a file elsewhere",
       [&] {
         WriteFile(elsewhere, doc("41"));
         // create_symlink fails on a path that already exists, so the old file has to go first.
         fs::remove(file_);
         fs::create_symlink(elsewhere, file_);
       },
       "41"},
      {"the link's target written over", [&] { overwrite(elsewhere, doc("40")); }, "40"},
      {"a channel lock on a socket nothing is patched from",
       [&] {
         // This removes the link and leaves elsewhere.json alone. With no file the list is empty,
         // so the LCL.17 lock stands by itself and neither channel is refused until one is patched
         // onto that socket.
         fs::remove(file_);
         ASSERT_FALSE(store_.Add({.Target = "LCL.17", .Dir = "in", .Channel = true, .Reason = "house"}).second);
       },
       ""},
      {"channel 41 patched from another socket", [&] { source41 = "LCL.18"; }, ""},
      {"channel 41 patched onto the socket", [&] { source41 = "LCL.17"; }, "41"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    // An ASSERT inside a step only leaves its lambda; this wrapper ends the test, so later steps
    // don't run on a wrong state.
    ASSERT_NO_FATAL_FAILURE(st.change());
    std::string locked;
    // Both channels are asked after each step, so a stale lock shows up as well as a missing one:
    // keeping the old list when 40 gives way to 41 would yield "40".
    for (const char* ch : {"40", "41"}) {
      if (base::Is(store_.Check(fmt::format("/ch/{}/fdr", ch)), ErrLocked)) locked += locked.empty() ? ch : std::string(" ") + ch;
    }
    EXPECT_EQ(locked, st.locked);
  }
}

TEST_F(LocksFile, ABadFileIsKeptReportedAndBlocksEdits) {
  ASSERT_FALSE(store_.Add({.Target = "/ch/1", .Reason = "good"}).second);
  // Three kinds of damage: JSON that breaks off, valid JSON that isn't an object, and an object
  // whose target has the wrong type.
  for (const std::string& bad : {std::string("{\"locks\": [ {\"target\": "), std::string("[1, 2]"),
                                std::string(R"({"locks":[{"target":5,"reason":"x"}]})")}) {
    WriteFile(file_, bad);
    auto problem = store_.Problem();
    ASSERT_TRUE(problem) << bad;
    EXPECT_NE(problem.Message().find("the lock file " + file_ + " is damaged"), std::string::npos) << problem.Message();
    // The last good locks stay in force.
    EXPECT_TRUE(store_.Check("/ch/1/fdr")) << bad;
    // Edits are refused and the file stays as it is.
    auto [l, err] = store_.Add({.Target = "/ch/9", .Reason = "x"});
    EXPECT_NE(err.Message().find("locks can't be changed until the lock file is fixed"), std::string::npos);
    EXPECT_TRUE(store_.Remove("x"));
    EXPECT_TRUE(store_.SetProtectApps(true));
    // Refused edits must not touch the file, so that whoever repairs it still finds everything it
    // held.
    EXPECT_EQ(ReadFile(file_), bad);
  }
  // Fixed by hand: the store takes it up and edits work again.
  WriteFile(file_, R"({"locks":null,"protect_apps":false})");
  EXPECT_FALSE(store_.Problem());
  // The repaired document has no locks, and it replaces the ones kept in memory while the file was
  // bad.
  EXPECT_FALSE(store_.Check("/ch/1/fdr"));
  EXPECT_FALSE(store_.Add({.Target = "/ch/9", .Reason = "x"}).second);
}

TEST_F(LocksFile, ABadFileAtStartKeepsWhatCanBeRead) {
  fs::create_directories(dir_ / "data");
  WriteFile(file_,
            R"({"locks":[{"id":"a","target":"/ch/5","reason":"ok"},{"id":"b","target":[]}],"protect_apps":true})");
  // There are no earlier good locks to fall back on here, so the readable parts count: the lock on
  // /ch/5 and the protection flag are taken, while the entry whose target is an array makes the
  // file a problem.
  EXPECT_TRUE(store_.Problem());
  EXPECT_TRUE(store_.Check("/ch/5/mute"));
  EXPECT_TRUE(store_.ProtectApps());
}

TEST_F(LocksFile, AFailedSaveKeepsTheChangeInMemory) {
  fs::create_directories(dir_);
  // A plain file named data stands where the folder belongs, so locks.json can't be created
  // beneath it.
  std::ofstream(dir_ / "data") << "a file where the folder should be";
  auto [l, err] = store_.Add({.Target = "/ch/1", .Reason = "x"});
  // Add gives both an error and the lock: the lock is in force but not saved. That differs from a
  // damaged file, where the change itself is refused.
  EXPECT_TRUE(err);
  EXPECT_EQ(l.Target, "/ch/1");
  EXPECT_TRUE(store_.Check("/ch/1/fdr"));
}

TEST(MemoryOnly, WorksWithoutAFile) {
  Store s;
  ASSERT_FALSE(s.SetProtectApps(true));
  auto [l, err] = s.Add({.Target = "/dca/2", .Reason = "x"});
  ASSERT_FALSE(err);
  EXPECT_TRUE(s.ProtectApps());
  EXPECT_FALSE(s.Remove(l.ID));
  // With no file to read, there is no file problem to report.
  EXPECT_FALSE(s.Problem());
}

}  // namespace
}  // namespace tovanel::locks
