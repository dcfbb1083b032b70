#include "internal/assistant/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/testkit/waiters.h"

namespace tovanel::assistant {
namespace {

namespace fs = std::filesystem;
using std::string;

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
  string path;
  TempDir() {
    string tmpl = (fs::temp_directory_path() / "journal-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

base::Time At(std::string_view text) { return *base::ParseRFC3339(text); }

Entry Change1(string reason = "louder") {
  return Entry{.Actor = "ana",
               .Reason = std::move(reason),
               .Changes = {Change{.Path = "/ch/1/fdr", .Before = -10.0f, .After = 0.0f}}};
}

TEST(Journal, GoldenLines) {
  struct Case {
    const char* name;
    Entry in;
    string want;
  };
  const Case cases[] = {
      {"a float32 at its own width and escapes",
       Entry{
           .ID = 1,
           .Time = At("2026-09-25T16:00:00.5-07:00"),
           .Actor = "ana",
           .Reason = "a <b> & c",
           .Changes = {Change{
               .Path = "/ch/1/fdr", .Before = 0.1f, .BeforeDisplay = "0.1", .After = -10.0f, .AfterDisplay = "-10.0"}}},
       R"({"id":1,"time":"2026-09-25T16:00:00.5-07:00","actor":"ana","reason":"a \u003cb\u003e \u0026 c",)"
       R"("changes":[{"path":"/ch/1/fdr","before":0.1,"before_display":"0.1","after":-10,"after_display":"-10.0"}]})"},
      {"a restore record, a text, none, the links",
       Entry{.ID = 7,
             .Time = At("2026-09-25T23:00:00Z"),
             .Actor = "assistant",
             .Reason = "undo: eq",
             .Changes = {Change{.Path = "/ch/1/eq/mdl", .Before = string("STD"), .After = nullptr},
                         Change{.Path = "/ch/1/eq/lg", .Before = 2.5, .After = nullptr, .Restore = true}},
             .Undoes = 3,
             .UndoneBy = 9},
       R"({"id":7,"time":"2026-09-25T23:00:00Z","actor":"assistant","reason":"undo: eq","changes":[)"
       R"({"path":"/ch/1/eq/mdl","before":"STD","after":null},{"path":"/ch/1/eq/lg","before":2.5,"after":null,"restore":true}],)"
       R"("undoes":3,"undone_by":9})"},
      {"values JSON can't carry are texts",
       Entry{.ID = 2,
             .Time = At("2026-01-01T00:00:00.000000001+01:00"),
             .Changes = {Change{.Path = "/x",
                                .Before = std::numeric_limits<float>::quiet_NaN(),
                                .After = -std::numeric_limits<double>::infinity()},
                         Change{.Path = "/y", .Before = std::numeric_limits<double>::infinity(), .After = int32_t{3}}}},
       R"({"id":2,"time":"2026-01-01T00:00:00.000000001+01:00","actor":"","reason":"","changes":[)"
       R"({"path":"/x","before":"NaN","after":"-Inf"},{"path":"/y","before":"+Inf","after":3}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeEntry(c.in), c.want) << c.name;
    auto back = DecodeEntry(c.want);
    ASSERT_TRUE(back) << c.name << ": " << back.error().Message();
    EXPECT_EQ(EncodeEntry(*back), c.want) << c.name;
  }
}

TEST(Journal, NumbersReadBackAsDoubles) {
  auto e = DecodeEntry(R"({"id":1,"changes":[{"path":"/a","before":1,"after":0.1,"extra":true}],"more":1})");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->Changes[0].Before, osc::Value(1.0));
  EXPECT_EQ(e->Changes[0].After, osc::Value(0.1));
}

TEST(Journal, OpenCreatesFolderAndFileWithModes) {
  TempDir dir;
  string path = dir.path + "/data/sub/journal.jsonl";
  auto j = OpenJournal(path);
  ASSERT_TRUE(j) << j.error().Message();
  EXPECT_EQ((*j)->Size(), 0u);
  EXPECT_FALSE(fs::exists(path));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path + "/data/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  auto [e, err] = (*j)->Add(Change1());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(e.ID, 1);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  auto again = OpenJournal(path);
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_EQ((*again)->Size(), 1u);
  EXPECT_EQ((*again)->Get(1)->Actor, "ana");
  EXPECT_EQ((*again)->Newest(), 1);
}

// A damaged line (cut short by a full disk, edited by hand) costs that line
// only: the rest opens, the file as it was goes beside it, the journal is
// written afresh, and the warning names the lines by their number in the
// file.
TEST(Journal, DamagedLinesAreSetAside) {
  struct Case {
    const char* name;
    string content;
    std::vector<int64_t> kept;
    string lines, error;
  };
  const Case cases[] = {
      {"the last line cut short",
       "{\"id\":1,\"reason\":\"a\"}\n{\"id\":2,\"reason\":\"b\"}\n{\"id\":3,\"rea",
       {1, 2},
       "3",
       "error=\"parse error at column 13: syntax error"},
      {"a blank line", "{\"id\":1}\n\n{\"id\":2}\n", {1, 2}, "2", ""},
      {"not an object", "{\"id\":1}\n[1]\n", {1}, "2", "cannot read an array as a journal entry"},
      {"an id with a fraction", "{\"id\":1.5}\n{\"id\":2}\n", {2}, "1", ""},
      {"two damaged lines", "x\n{\"id\":2}\ny\n", {2}, "\"1, 3\"", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    string path = dir.path + "/j.jsonl";
    ASSERT_FALSE(base::WriteFileAtomic(path, c.content, 0640));
    testkit::LogWaiter logs;
    auto j = OpenJournal(path, nullptr, logs.Logger());
    ASSERT_TRUE(j) << c.name << ": " << j.error().Message();
    std::vector<int64_t> ids;
    for (const auto& e : (*j)->Entries(0)) ids.insert(ids.begin(), e.ID);
    EXPECT_EQ(ids, c.kept) << c.name;

    auto aside = base::ReadFile(path + ".damaged");
    ASSERT_TRUE(aside) << c.name;
    EXPECT_EQ(*aside, c.content) << c.name;
    auto again = OpenJournal(path);
    ASSERT_TRUE(again) << c.name << ": " << again.error().Message();
    EXPECT_EQ((*again)->Size(), c.kept.size()) << c.name << ": written afresh";
    EXPECT_NE(logs.Text().find(fmt::format("journal={} lines={} ", path, c.lines)), string::npos)
        << c.name << ": " << logs.Text();
    EXPECT_NE(logs.Text().find(c.error), string::npos) << c.name << ": " << logs.Text();
    EXPECT_NE(logs.Text().find("aside=" + path + ".damaged"), string::npos) << c.name << ": " << logs.Text();
  }
}

// A second damaged file does not take the place of the first one set aside.
TEST(Journal, EachDamagedFileGetsANameOfItsOwn) {
  TempDir dir;
  string path = dir.path + "/j.jsonl";
  for (const char* content : {"{\"id\":1}\n{", "{\"id\":1}\n{\"id\":2}\n{"}) {
    ASSERT_FALSE(base::WriteFileAtomic(path, content, 0640));
    ASSERT_TRUE(OpenJournal(path));
  }
  EXPECT_EQ(*base::ReadFile(path + ".damaged"), "{\"id\":1}\n{");
  EXPECT_EQ(*base::ReadFile(path + ".damaged-2"), "{\"id\":1}\n{\"id\":2}\n{");
}

TEST(Journal, LinesUpTo16MiB) {
  TempDir dir;
  string path = dir.path + "/j.jsonl";
  string big(12 << 20, 'x');
  string line = R"({"id":1,"reason":")" + big + "\"}\n";
  ASSERT_FALSE(base::WriteFileAtomic(path, line, 0640));
  auto j = OpenJournal(path);
  ASSERT_TRUE(j) << j.error().Message();
  EXPECT_EQ((*j)->Get(1)->Reason.size(), big.size());

  string huge(17 << 20, 'x');
  ASSERT_FALSE(base::WriteFileAtomic(path, R"({"id":1,"reason":")" + huge + "\"}\n{\"id\":2}\n", 0640));
  testkit::LogWaiter logs;
  auto k = OpenJournal(path, nullptr, logs.Logger());
  ASSERT_TRUE(k) << k.error().Message();
  EXPECT_EQ((*k)->Size(), 1u);
  EXPECT_NE(logs.Text().find("lines=1 error=\"longer than 16 MiB\""), string::npos) << logs.Text();
}

// A write that fails leaves the file as it was and the entry in memory;
// the next good write puts both in the file. A folder in the journal's
// place makes the write fail, for root too.
// The two ways an entry is added: Add, and AddBeside with the wait for its
// line a change makes before its settle wait.
struct Adder {
  const char* name;
  std::pair<Entry, base::Error> (*add)(FileJournal& j, Entry e);
};
const Adder kAdders[] = {
    {"added", [](FileJournal& j, Entry e) { return j.Add(std::move(e)); }},
    {"added beside a send",
     [](FileJournal& j, Entry e) {
       auto added = j.AddBeside(std::move(e));
       if (!added.second) added.second = j.Saved(added.first.ID);
       return added;
     }},
};

TEST(Journal, FailedSaveKeepsFileAndMemory) {
  for (const Adder& a : kAdders) {
    SCOPED_TRACE(a.name);
    TempDir dir;
    string path = dir.path + "/j.jsonl";
    auto j = OpenJournal(path);
    ASSERT_TRUE(j);
    ASSERT_FALSE(a.add(**j, Change1("one")).second);
    auto before = base::ReadFile(path);
    ASSERT_TRUE(before);

    fs::rename(path, path + ".away");
    fs::create_directories(path);
    auto [e, err] = a.add(**j, Change1("two"));
    EXPECT_TRUE(err);
    EXPECT_EQ(e.ID, 2);
    EXPECT_EQ((*j)->Size(), 2u);
    EXPECT_EQ((*j)->Get(2)->Reason, "two");
    EXPECT_EQ(*base::ReadFile(path + ".away"), *before);

    fs::remove(path);
    fs::rename(path + ".away", path);
    ASSERT_FALSE(a.add(**j, Change1("three")).second);
    auto reopened = OpenJournal(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Size(), 3u);
    EXPECT_EQ((*reopened)->Get(2)->Reason, "two");
  }
}

std::vector<string> LinesOf(const string& path) {
  std::vector<string> out;
  auto text = base::ReadFile(path);
  if (!text) return out;
  for (size_t at = 0; at < text->size();) {
    size_t nl = text->find('\n', at);
    if (nl == string::npos) nl = text->size();
    out.push_back(text->substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// An addition appends its line; completing the read-back and marking the
// entry undone append its whole line again. Reading folds each id's lines
// into its newest, and writes the file afresh with one line per entry, as
// every reader of the file knows it. Lines added beside a send keep that
// order whether their writer wrote them before the next write of the
// journal or not, and a journal closed before its writer wrote them still
// writes them.
TEST(Journal, AppendsAndFoldsItsLines) {
  const string added = R"({"id":1,"time":"2026-09-25T16:00:00Z","actor":"ana","reason":"louder",)"
                       R"("changes":[{"path":"/ch/1/fdr","before":-10,"after":null}]})";
  const string completed = R"({"id":1,"time":"2026-09-25T16:00:00Z","actor":"ana","reason":"louder",)"
                           R"("changes":[{"path":"/ch/1/fdr","before":-10,"after":0,"after_display":"0.0"}]})";
  const string undone = completed.substr(0, completed.size() - 1) + R"(,"undone_by":2})";
  const string undo = R"({"id":2,"time":"2026-09-25T16:00:00Z","actor":"bo","reason":"undo: louder","changes":[],"undoes":1})";
  struct Case {
    const char* name;
    bool beside;
    bool closed;  // the journal goes before anyone waits for its lines
  };
  const Case cases[] = {
      {"added", false, false},
      {"added beside a send", true, false},
      {"added beside, closed before the wait", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    string path = dir.path + "/j.jsonl";
    base::FakeClock clock(At("2026-09-25T16:00:00Z"));
    auto j = *OpenJournal(path, &clock);
    auto add = [&](Entry e) { return c.beside ? j->AddBeside(std::move(e)) : j->Add(std::move(e)); };
    ASSERT_FALSE(add(Entry{.Actor = "ana", .Reason = "louder", .Changes = {Change{.Path = "/ch/1/fdr", .Before = -10.0f}}})
                     .second);
    ASSERT_FALSE(j->Complete(1, {Change{.Path = "/ch/1/fdr", .Before = -10.0f, .After = 0.0f, .AfterDisplay = "0.0"}}));
    ASSERT_FALSE(add(Entry{.Actor = "bo", .Reason = "undo: louder", .Undoes = 1}).second);
    if (c.closed) {
      j.reset();
    } else {
      // The undo is linked before its line is written: no other undo takes
      // the entry again.
      EXPECT_EQ(j->Get(1)->UndoneBy, 2);
      EXPECT_EQ(j->NextUndo(), std::nullopt);
      EXPECT_FALSE(j->Saved(2));
    }
    EXPECT_EQ(LinesOf(path), (std::vector<string>{added, completed, undo, undone}));

    auto again = *OpenJournal(path);
    EXPECT_EQ(again->Size(), 2u);
    EXPECT_EQ(again->Get(1)->UndoneBy, 2);
    EXPECT_EQ(again->Get(1)->Changes[0].AfterDisplay, "0.0");
    EXPECT_EQ(LinesOf(path), (std::vector<string>{undone, undo}));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

// A disk that stops answering while the writer is at it (held there): a
// change waiting for its line goes on kSaveWait after the write began,
// with the error its warning is said from, and every change after goes on
// at once, each with an id of its own; the journal answers reads all the
// while, from memory. Once the disk answers, every line lands in the
// file in order, each entry as it was last made.
TEST(Journal, AStalledDiskHoldsAChangeForKSaveWaitAtMost) {
  TempDir dir;
  const string path = dir.path + "/j.jsonl";
  base::FakeClock clock(At("2026-09-25T16:00:00Z"));
  struct Disk {
    std::mutex mu;
    std::condition_variable cv;
    bool stalls = false;  // the next write of the writer's lines hangs
    bool hanging = false;
    bool answers = false;
    void Hang() {
      std::unique_lock lock(mu);
      if (!stalls) return;
      hanging = true;
      cv.notify_all();
      cv.wait(lock, [this] { return answers; });
    }
    void Answer() {
      std::lock_guard lock(mu);
      answers = true;
      cv.notify_all();
    }
  } disk;
  auto j = *OpenJournal(path, &clock);
  j->BeforeDisk = [&disk] { disk.Hang(); };
  std::jthread change;
  // Whatever fails below, the disk answers before the change is joined
  // and the journal closed.
  struct Answers {
    Disk& disk;
    ~Answers() { disk.Answer(); }
  } answers{disk};
  const auto made = [](double after) {
    return std::vector<Change>{Change{.Path = "/ch/1/fdr", .Before = -10.0, .After = after}};
  };
  ASSERT_FALSE(j->Add(Change1("first")).second);
  ASSERT_FALSE(j->Add(Change1("second")).second);  // a line of the writer's own, with the file there
  {
    std::lock_guard lock(disk.mu);
    disk.stalls = true;
  }

  // A change as the change service records one: its line beside the sends,
  // the wait for it, its read-back.
  base::Error saved, completed;
  int64_t id = 0;
  change = std::jthread([&] {
    auto [e, err] = j->AddBeside(Entry{.Actor = "ana", .Reason = "GO", .Changes = made(0)});
    id = e.ID;
    saved = err ? err : j->Saved(e.ID);
    completed = j->Complete(e.ID, made(-3));
  });
  {
    std::unique_lock lock(disk.mu);
    ASSERT_TRUE(disk.cv.wait_for(lock, std::chrono::seconds(30), [&] { return disk.hanging; }));
  }
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(kSaveWait)) << "the change waits for its line, with a deadline";
  // The journal answers while its writer is at the disk.
  EXPECT_EQ(j->Newest(), 3);
  EXPECT_EQ(j->Get(3)->Reason, "GO");
  EXPECT_EQ(j->Entries(0).size(), 3u);
  EXPECT_EQ(j->NextUndo()->ID, 3);
  clock.Advance(kSaveWait);
  change.join();
  EXPECT_EQ(id, 3);
  EXPECT_TRUE(saved) << "past the deadline, the line isn't in the file";
  EXPECT_TRUE(completed) << "nor is its read-back";
  EXPECT_EQ(j->Get(3)->Changes, made(-3)) << "memory holds the change as it was read back";

  // The disk still hangs: every wait ends at once, and no id repeats.
  struct Case {
    const char* what;
    std::function<std::pair<int64_t, base::Error>()> run;
  };
  const Case cases[] = {
      {"a change beside its sends, and its wait",
       [&] {
         auto [e, err] = j->AddBeside(Entry{.Actor = "bo", .Reason = "beside", .Changes = made(0)});
         return std::pair{e.ID, err ? err : j->Saved(e.ID)};
       }},
      {"a read-back", [&] { return std::pair{int64_t{4}, j->Complete(4, made(-6))}; }},
      {"an addition", [&] {
         auto [e, err] = j->Add(Entry{.Actor = "bo", .Reason = "added", .Changes = made(-1)});
         return std::pair{e.ID, err};
       }},
      {"an undo", [&] {
         auto [e, err] = j->Add(Entry{.Actor = "bo", .Reason = "undo: GO", .Changes = made(-10), .Undoes = 3});
         return std::pair{e.ID, err};
       }},
  };
  const int64_t ids[] = {4, 4, 5, 6};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto [got, err] = cases[i].run();
    EXPECT_EQ(got, ids[i]);
    EXPECT_TRUE(err);
  }
  EXPECT_EQ(j->Get(3)->UndoneBy, 6) << "the undo took its entry, in memory";
  EXPECT_EQ(j->NextUndo()->ID, 5);

  // The disk answers: the lines land in their order, the held one first,
  // and the journal closed writes what is left.
  disk.Answer();
  j.reset();
  std::vector<int64_t> order;
  for (const string& line : LinesOf(path)) {
    if (!line.empty()) order.push_back(DecodeEntry(line)->ID);
  }
  // The held line, then the rest: the held entry again as it was read
  // back, carrying its undo's mark.
  EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3, 3, 4, 5, 6}));
  auto again = *OpenJournal(path);
  ASSERT_EQ(again->Size(), 6u);
  EXPECT_EQ(again->Get(3)->Changes, made(-3));
  EXPECT_EQ(again->Get(3)->UndoneBy, 6);
  EXPECT_EQ(again->Get(4)->Changes, made(-6));
  EXPECT_EQ(again->Get(6)->Undoes, 3);
}

// A kill -9 while a change waits for its read-back leaves the entry with
// its values before and no values after (so its undo asks for force), and
// the journal opens; a crash while the read-back's line was being written
// leaves that line cut short, which costs that line only.
TEST(Journal, AKillBeforeTheReadBackLeavesAJournalThatOpens) {
  struct Case {
    const char* name;
    bool beside;     // added beside its send, killed as soon as its line is said written
    bool completed;  // the read-back's line was being written...
    size_t cut;      // ...and this much of its end never reached the file
  };
  const Case cases[] = {
      {"killed in the settle wait", false, false, 0},
      {"added beside its send, killed in the settle wait", true, false, 0},
      {"killed while the read-back was written", false, true, 20},
  };
  for (const auto& c : cases) {
    TempDir dir;
    string path = dir.path + "/j.jsonl";
    ASSERT_FALSE(OpenJournal(path).value()->Add(Change1("kept")).second);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto j = OpenJournal(path);
      if (!j) ::_exit(1);
      Entry e{.Actor = "ana", .Reason = "louder", .Changes = {Change{.Path = "/ch/2/fdr", .Before = -5.0f}}};
      if (c.beside) {
        if ((*j)->AddBeside(std::move(e)).second || (*j)->Saved(2)) ::_exit(1);
      } else {
        (*j)->Add(std::move(e));
      }
      if (c.completed) {
        (*j)->Complete(2, {Change{.Path = "/ch/2/fdr", .Before = -5.0f, .After = 0.0f}});
        auto size = fs::file_size(path);
        if (::truncate(path.c_str(), static_cast<off_t>(size - c.cut)) != 0) ::_exit(1);
      }
      ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;

    testkit::LogWaiter logs;
    auto j = OpenJournal(path, nullptr, logs.Logger());
    ASSERT_TRUE(j) << c.name << ": " << j.error().Message();
    ASSERT_EQ((*j)->Size(), 2u) << c.name;
    auto e = (*j)->Get(2);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->Reason, "louder") << c.name;
    ASSERT_EQ(e->Changes.size(), 1u) << c.name;
    EXPECT_EQ(e->Changes[0].Before, osc::Value(-5.0)) << c.name;
    EXPECT_EQ(e->Changes[0].After, osc::Value(nullptr)) << c.name;
    EXPECT_EQ((*j)->NextUndo()->ID, 2) << c.name;
    EXPECT_EQ((*j)->Add(Change1("after")).first.ID, 3) << c.name;
    EXPECT_EQ(fs::exists(path + ".damaged"), c.cut > 0) << c.name << ": " << logs.Text();
    auto reopened = OpenJournal(path);
    ASSERT_TRUE(reopened) << c.name;
    EXPECT_EQ((*reopened)->Size(), 3u) << c.name;
  }
}

// The journal keeps a window of the newest entries; the oldest move whole
// to <path>.1, which keeps a window's worth and which the history still
// reads after the window. Undo and redo see the window.
TEST(Journal, KeepsAWindowAndMovesTheOldestOut) {
  TempDir dir;
  string path = dir.path + "/j.jsonl";
  auto ids = [](const std::vector<Entry>& es) {
    std::vector<int64_t> out;
    for (const auto& e : es) out.push_back(e.ID);
    return out;
  };
  auto idsIn = [&](const string& file) {
    std::vector<int64_t> out;
    for (const auto& l : LinesOf(file)) {
      if (!l.empty()) out.push_back(DecodeEntry(l)->ID);
    }
    return out;
  };
  auto range = [](int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) out.push_back(i);
    return out;
  };
  {
    auto j = *OpenJournal(path, nullptr, nullptr, 8);
    for (int i = 1; i <= 30; ++i) j->Add(Change1(fmt::format("change {}", i)));
    const std::vector<int64_t> live = idsIn(path);
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back(), 30);
    EXPECT_LE(live.size(), 9u);
    EXPECT_GE(live.size(), 8u);
    EXPECT_EQ(j->Size(), live.size());
    const std::vector<int64_t> moved = idsIn(path + ".1");
    EXPECT_EQ(moved, range(live.front() - 8, live.front() - 1)) << "a window's worth, just before the live file";

    EXPECT_EQ(ids(j->Entries(3)), range(30, 28));
    EXPECT_EQ(ids(j->Entries(0)), range(30, live.front() - 8)) << "the window, then the entries moved out";
    EXPECT_EQ(ids(j->Entries(static_cast<int>(live.size()) + 2)), range(30, live.front() - 2));
    EXPECT_FALSE(j->Get(live.front() - 1)) << "moved out of the window";
    EXPECT_EQ(j->Get(live.front())->Reason, fmt::format("change {}", live.front()));
    // Undoing walks back through every change of the window.
    int undone = 0;
    for (auto next = j->NextUndo(); next; next = j->NextUndo()) {
      j->Add(Entry{.Reason = "undo", .Undoes = next->ID});
      ++undone;
      ASSERT_LT(undone, 30);
    }
    EXPECT_GE(undone, 4);
    EXPECT_TRUE(j->NextRedo());
  }

  // A longer file than the window, opened: trimmed at once.
  string text;
  for (int i = 1; i <= 30; ++i) text += EncodeEntry(Entry{.ID = i, .Reason = "r"}) + "\n";
  string other = dir.path + "/k.jsonl";
  ASSERT_FALSE(base::WriteFileAtomic(other, text, 0640));
  auto k = *OpenJournal(other, nullptr, nullptr, 10);
  EXPECT_EQ(k->Size(), 10u);
  EXPECT_EQ(idsIn(other), range(21, 30));
  EXPECT_EQ(idsIn(other + ".1"), range(11, 20));
  EXPECT_EQ(ids(k->Entries(0)), range(30, 11));
}

TEST(Journal, MemoryJournalNumbersAndTimes) {
  base::FakeClock clock(At("2026-09-25T16:00:00Z"));
  auto j = OpenJournal("", &clock);
  ASSERT_TRUE(j);
  auto [a, err] = (*j)->Add(Change1());
  EXPECT_FALSE(err);
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(a.Time, clock.Now());
  Entry timed = Change1();
  timed.Time = At("2020-01-01T00:00:00Z");
  EXPECT_EQ((*j)->Add(timed).first.Time, timed.Time);
  EXPECT_EQ((*j)->Add(Change1()).first.ID, 3);
  auto two = (*j)->Entries(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].ID, 3);
  EXPECT_EQ(two[1].ID, 2);
  EXPECT_EQ((*j)->Entries(0).size(), 3u);
  EXPECT_EQ((*j)->Entries(-1).size(), 3u);
}

TEST(Journal, NextIDFollowsLastLine) {
  TempDir dir;
  string path = dir.path + "/j.jsonl";
  ASSERT_FALSE(base::WriteFileAtomic(path, "{\"id\":5}\n{\"id\":2}\n", 0640));
  auto j = OpenJournal(path);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)->Add(Change1()).first.ID, 3);
  EXPECT_EQ((*j)->Add(Change1()).first.ID, 4);
  // 5 is taken: a second 5 would read back as a newer line of the first.
  EXPECT_EQ((*j)->Add(Change1("six")).first.ID, 6);
  EXPECT_EQ((*OpenJournal(path))->Get(6)->Reason, "six");
}

// The undo link a step's follow asks for comes from memory, and is the one
// the entry read back from the file carries: for the newest entries, for
// ones long past those kept decoded (undone, and an undo itself undone by
// a redo), and none for an id the journal doesn't hold.
TEST(Journal, UndoneByAnswersAsTheEntryReadBack) {
  TempDir dir;
  const string path = dir.path + "/j.jsonl";
  auto j = *OpenJournal(path);
  j->Add(Change1("first"));                        // 1, undone by 2
  j->Add(Entry{.Reason = "undo", .Undoes = 1});  // 2, undone by 3
  j->Add(Entry{.Reason = "redo", .Undoes = 2});  // 3
  for (int i = 0; i < 40; ++i) j->Add(Change1("filler"));
  j->Add(Change1("last"));                                        // 44, undone by 45
  j->Add(Entry{.Reason = "undo: last", .Undoes = 44});  // 45
  struct Case {
    const char* name;
    int64_t id;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"past the decoded ones, undone", 1, 2},
      {"past the decoded ones, an undo redone", 2, 3},
      {"past the decoded ones, never undone", 20, 0},
      {"the newest, undone", 44, 45},
      {"the newest undo", 45, 0},
      {"never written", 99, std::nullopt},
  };
  auto reopened = *OpenJournal(path);
  for (const auto& c : cases) {
    EXPECT_EQ(j->UndoneBy(c.id), c.want) << c.name;
    // The file says the same.
    auto e = reopened->Get(c.id);
    EXPECT_EQ(e ? std::optional<int64_t>(e->UndoneBy) : std::nullopt, c.want) << c.name;
  }
}

// The undo links: kinds, the next undo and redo, the origin.
TEST(Journal, Kinds) {
  struct Case {
    const char* name;
    std::vector<int64_t> entries;  // undoes per entry, ids 1...
    std::vector<string> kinds;
    int64_t next_undo;  // 0: none
    int64_t next_redo;
  };
  const Case cases[] = {
      {"two changes, the second undone", {0, 0, 2}, {"change", "change", "undo"}, 1, 3},
      {"then redone", {0, 0, 2, 3}, {"change", "change", "undo", "redo"}, 4, 0},
      {"the redo undone", {0, 0, 2, 3, 4}, {"change", "change", "undo", "redo", "undo"}, 1, 5},
      {"both undone, in turn", {0, 0, 2, 1}, {"change", "change", "undo", "undo"}, 0, 4},
      {"both undone, the last redone", {0, 0, 2, 1, 4}, {"change", "change", "undo", "undo", "redo"}, 5, 0},
      {"a change after an undo", {0, 2, 0}, {"change", "undo", "change"}, 3, 0},
      {"an undo of an entry not in the file", {0, 99}, {"change", "undo"}, 1, 2},
  };
  for (const auto& c : cases) {
    auto j = *OpenJournal("");
    for (int64_t u : c.entries) j->Add(Entry{.Reason = "r", .Undoes = u});
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(j->Kind(*j->Get(static_cast<int64_t>(i + 1))), c.kinds[i]) << c.name << " entry " << i + 1;
    }
    auto u = j->NextUndo();
    EXPECT_EQ(u ? u->ID : 0, c.next_undo) << c.name;
    auto r = j->NextRedo();
    EXPECT_EQ(r ? r->ID : 0, c.next_redo) << c.name;
  }
  auto j = *OpenJournal("");
  j->Add(Entry{.Reason = "first"});
  j->Add(Entry{.Undoes = 1});
  j->Add(Entry{.Undoes = 2});
  EXPECT_EQ(j->Get(1)->UndoneBy, 2);
  EXPECT_EQ(j->Origin(*j->Get(3)).Reason, "first");
  auto orphan = Entry{.ID = 9, .Undoes = 42};
  EXPECT_EQ(j->Origin(orphan).ID, 9);
}

// A hand-edited file whose links loop: kinds and origins still end.
TEST(Journal, LoopingLinksEnd) {
  TempDir dir;
  string path = dir.path + "/j.jsonl";
  ASSERT_FALSE(base::WriteFileAtomic(path,
                                     "{\"id\":1,\"undoes\":3}\n{\"id\":2,\"undoes\":1}\n{\"id\":3,\"undoes\":2}\n"
                                     "{\"id\":4,\"undoes\":4}\n",
                                     0640));
  auto j = OpenJournal(path);
  ASSERT_TRUE(j);
  for (int64_t id = 1; id <= 4; ++id) {
    auto e = *(*j)->Get(id);
    string k = (*j)->Kind(e);
    EXPECT_TRUE(k == "undo" || k == "redo") << id << " " << k;
    (void)(*j)->Origin(e);
  }
  (void)(*j)->NextUndo();
  (void)(*j)->NextRedo();

  // A long chain is walked without recursion.
  auto deep = *OpenJournal("", nullptr, nullptr, 5000);
  deep->Add(Entry{});
  for (int64_t i = 1; i < 5000; ++i) deep->Add(Entry{.Undoes = i});
  EXPECT_EQ(deep->Kind(*deep->Get(5000)), "undo");
  EXPECT_EQ(deep->Kind(*deep->Get(4999)), "redo");
  EXPECT_EQ(deep->Origin(*deep->Get(5000)).ID, 1);
}

}  // namespace
}  // namespace tovanel::assistant
