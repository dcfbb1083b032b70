/*
 * Pins down the connection log through real files in a temporary folder and through the exact JSON
 * text of its lines. A session goes through FromSession and MarshalJSON in the first test; the
 * later ones open a writer with Open, send it sessions or bare JSON objects, and read the file
 * back from disk. The rest covers size rotation and the stop on low disk space, where a callback
 * supplies the free space, so results don't depend on the machine's disk. Errors convert to true,
 * so ASSERT_FALSE around Write, Session or Close means the call succeeded.
 */
#include "internal/connlog/connlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::connlog {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testkit::EP;

// 2026-01-31T20:15:02+01:00 plus the given offset.
base::Time At(base::Duration after = {}, base::Zone zone = base::Zone::Fixed(3600)) {
  // The zone sets the instant, not just the display: with UTC the result is 20:15:02Z, an hour
  // later than the default 20:15:02+01:00.
  return base::Time::Date(2026, 1, 31, 20, 15, 2, 0, zone).Add(after);
}

using TempDir = testkit::TempDirTest;

TEST(Record, LinesOfSessions) {
  struct Case {
    std::string name;
    relay::Session s;
    std::string want;
  };
  relay::Session refused;
  refused.ID = 7;
  refused.Listener = "foh/osc";
  refused.Client = EP("192.168.1.20:53211");
  refused.Start = At();
  // The line's time is the end of the session, and its duration is cut, not rounded: 1500 µs gives
  // 20:15:02.0015 and 1 ms.
  refused.End = At(1500us);
  refused.Allowed = false;
  refused.Reason = "client not allowed";
  relay::Session ended;
  ended.ID = 3;
  ended.Listener = "foh";
  ended.Client = EP("[fe80::1]:51234");
  ended.Start = At({}, base::Zone::UTC());
  ended.End = At(302041500us, base::Zone::UTC());
  ended.Allowed = true;
  ended.User = "anna";
  ended.BytesUp = 512;
  ended.BytesDown = 4096;
  ended.Queries = 9;
  relay::Session zero;
  zero.ID = 0;
  zero.Listener = "web";
  zero.Client = EP("10.0.0.1:1");
  zero.Start = At();
  zero.End = At(999us);
  zero.Allowed = true;
  zero.Reason = "bad \xff byte";
  std::vector<Case> cases = {
      {"refused: no user, its reason, time to the refusal, no bytes", refused,
       R"({"time":"2026-01-31T20:15:02.0015+01:00","listener":"foh/osc","session":7,"client":"192.168.1.20:53211",)"
       R"("allowed":false,"reason":"client not allowed","start":"2026-01-31T20:15:02+01:00","duration_ms":1,)"
       R"("bytes_up":0,"bytes_down":0})"},
      {"ended with a user and no reason, IPv6 in brackets, UTC as Z", ended,
       R"({"time":"2026-01-31T20:20:04.0415Z","listener":"foh","session":3,"client":"[fe80::1]:51234",)"
       R"("user":"anna","allowed":true,"start":"2026-01-31T20:15:02Z","duration_ms":302041,"bytes_up":512,)"
       R"("bytes_down":4096})"},
      {"session 0 is written, 999 µs is 0 ms, bad UTF-8 becomes U+FFFD", zero,
       R"({"time":"2026-01-31T20:15:02.000999+01:00","listener":"web","session":0,"client":"10.0.0.1:1",)"
       R"("allowed":true,"reason":"bad \ufffd byte","start":"2026-01-31T20:15:02+01:00","duration_ms":0,)"
       R"("bytes_up":0,"bytes_down":0})"},
  };
  // The text is compared byte for byte, so key order and left-out keys count too: an empty user or
  // reason has no key, while session 0 and zero byte counts stay.
  for (const auto& c : cases) {
    auto text = base::MarshalJSON(base::Json(FromSession(c.s)));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
  }
}

TEST_F(TempDir, OpenMakesFoldersAndFileWithTheirModesAndAppends) {
  // Left to this umask, 0750 would come out as 0700 and 0640 as 0600. It applies to the whole
  // process, so it is put back right after Open, ahead of an ASSERT that could leave the test
  // early.
  mode_t old = ::umask(077);  // the modes are set, not left to the umask
  auto w = Open(Path("logs/deeper/connections.jsonl"));
  ::umask(old);
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(Mode(Path("logs")), 0750u);
  EXPECT_EQ(Mode(Path("logs/deeper")), 0750u);
  EXPECT_EQ(Mode(Path("logs/deeper/connections.jsonl")), 0640u);

  relay::Session s;
  s.ID = 1;
  s.Listener = "foh";
  s.Client = EP("127.0.0.2:9");
  s.Start = At();
  s.End = At(2s);
  s.Allowed = true;
  ASSERT_FALSE((*w)->Session(s));
  ASSERT_FALSE((*w)->Close());

  // An existing file keeps its lines and its own mode; new lines go to the end.
  ASSERT_EQ(::chmod(Path("logs/deeper/connections.jsonl").c_str(), 0600), 0);
  auto again = Open(Path("logs/deeper/connections.jsonl"));
  ASSERT_TRUE(again) << again.error().Message();
  s.ID = 2;
  ASSERT_FALSE((*again)->Session(s));
  ASSERT_FALSE((*again)->Close());
  EXPECT_EQ(Mode(Path("logs/deeper/connections.jsonl")), 0600u);

  std::string text = Read("logs/deeper/connections.jsonl");
  auto first = text.find(R"("session":1,)");
  auto second = text.find(R"("session":2,)");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(TempDir, OpenFailuresNameTheLogFile) {
  // A regular file where a folder is needed makes the folder step fail before the log file is
  // opened, hence mkdir in the first message; the folder itself and the empty path fail at the
  // open.
  ASSERT_FALSE(base::WriteFileAtomic(Path("plain"), "x", 0600));
  struct Case {
    std::string path;
    std::string want;
  };
  std::vector<Case> cases = {
      {Path("plain/connections.jsonl"), "log file: mkdir " + Path("plain") + ": not a directory"},
      {dir, "log file: open " + dir + ": is a directory"},
      {"", "log file: open : no such file or directory"},
  };
  for (const auto& c : cases) {
    auto w = Open(c.path);
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().Message(), c.want);
  }
}

TEST_F(TempDir, CloseTwiceAndWritesAfterClose) {
  auto w = Open(Path("a.jsonl"));
  ASSERT_TRUE(w);
  EXPECT_FALSE((*w)->Close());
  EXPECT_FALSE((*w)->Close());  // no error the second time
  base::Error err = (*w)->Write(base::Json::object());
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrClosed));
  EXPECT_EQ(err.Message(), "file already closed");
  EXPECT_EQ(Read("a.jsonl"), "");
}

TEST_F(TempDir, ARecordThatDoesNotEncodeWritesNothing) {
  auto w = Open(Path("a.jsonl"));
  ASSERT_TRUE(w);
  base::Json bad = base::Json::object();
  // JSON has no number for NaN, so encoding must fail, and before anything reaches the file: the
  // final text holds the good line alone, with no fragment or blank line ahead of it.
  bad["x"] = std::numeric_limits<double>::quiet_NaN();
  base::Error err = (*w)->Write(bad);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("NaN"));
  base::Json good = base::Json::object();
  good["x"] = 1;
  EXPECT_FALSE((*w)->Write(good));  // later lines are still written
  EXPECT_EQ(Read("a.jsonl"), "{\"x\":1}\n");
}

TEST_F(TempDir, LinesFromManyThreadsStayWhole) {
  auto w = Open(Path("a.jsonl"));
  ASSERT_TRUE(w);
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  {
    // A jthread joins in its destructor, so the inner block ends only after the threads have
    // written their lines; Close and Read must come after that.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        relay::Session s;
        s.Listener = "foh";
        s.Client = EP("127.0.0.2:9");
        s.Start = At();
        s.End = At(1s);
        s.Allowed = true;
        // Each thread repeats its own letter 6000 times, so bytes of two lines mixed together
        // would show up as a second letter in a reason or as text that doesn't parse.
        s.Reason = std::string(6000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          // IDs run without repeats from 1 to 7 * 100 + 99 + 1 = 800, so 800 distinct IDs at the
          // end mean that no line was lost.
          s.ID = static_cast<uint64_t>(t * kLines + i + 1);
          EXPECT_FALSE((*w)->Session(s));
        }
      });
    }
  }
  ASSERT_FALSE((*w)->Close());
  std::string text = Read("a.jsonl");
  std::set<uint64_t> ids;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    auto j = base::ParseJSON(std::string_view(text).substr(start, nl - start));
    ASSERT_TRUE(j) << j.error().Message();
    std::string reason = (*j)["reason"].get<std::string>();
    ASSERT_EQ(reason.size(), 6000u);
    EXPECT_EQ(reason.find_first_not_of(reason[0]), std::string::npos);
    ids.insert((*j)["session"].get<uint64_t>());
    start = nl + 1;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace tovanel::connlog

namespace tovanel::connlog {
namespace {

// A line of exactly 100 bytes with the newline.
base::Json Line(int i) { return base::Json{{"n", i}, {"pad", std::string(84 - std::to_string(i).size(), 'x')}}; }

// A writer flat out stays within its total: the current file keeps its
// name, the numbered files hold the newest older lines, the oldest go.
TEST_F(TempDir, FilesRotateBySizeAndTheTotalStaysBounded) {
  Write("logs/a.jsonl", std::string(150, 'o') + "\n");  // an old file, appended to and counted
  auto w = Open(Path("logs/a.jsonl"), {.FileBytes = 1000, .TotalBytes = 3000, .FreeBytes = [](const std::string&) {
                                         return base::Result<int64_t>(int64_t{1} << 40);
                                       }});
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_EQ(base::MarshalJSON(Line(7))->size(), 99u);
  for (int i = 0; i < 100; ++i) ASSERT_FALSE((*w)->Write(Line(i)));
  ASSERT_FALSE((*w)->Close());

  int64_t total = 0;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Path("logs"))) {
    files.push_back(e.path().filename().string());
    total += static_cast<int64_t>(e.file_size());
    EXPECT_LE(e.file_size(), 1000u) << e.path();
    EXPECT_EQ(Mode(e.path().string()), 0640u) << e.path();
  }
  EXPECT_THAT(files, ::testing::UnorderedElementsAre("a.jsonl", "a.jsonl.1", "a.jsonl.2"));
  EXPECT_LE(total, 3000);
  // The newest lines are in the current file, the ones before in .1.
  EXPECT_THAT(Read("logs/a.jsonl"), HasSubstr("\"n\":99,"));
  EXPECT_THAT(Read("logs/a.jsonl.1"), StartsWith("{\"n\":88,"));
}

// The total is what the user set, however small: a file takes at most half
// of it, whatever file size was asked or left to the default.
TEST_F(TempDir, ASmallTotalBoundsTheFileSizeToo) {
  struct Case {
    int64_t file, total, each;
  };
  // The limit is the smaller of the file size and half the total: 0 takes the default and ends at
  // 1000, 1500 is cut to 1000, and 800 stays.
  for (const Case& c : {Case{0, 2000, 1000}, Case{1500, 2000, 1000}, Case{800, 2000, 800}}) {
    SCOPED_TRACE(fmt::format("file {} total {}", c.file, c.total));
    std::filesystem::remove_all(Path("small"));
    auto w = Open(Path("small/a.jsonl"), {.FileBytes = c.file, .TotalBytes = c.total, .FreeBytes = [](const std::string&) {
                                            return base::Result<int64_t>(int64_t{1} << 40);
                                          }});
    ASSERT_TRUE(w) << w.error().Message();
    for (int i = 0; i < 100; ++i) ASSERT_FALSE((*w)->Write(Line(i)));
    ASSERT_FALSE((*w)->Close());
    int64_t total = 0;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(Path("small"))) {
      EXPECT_LE(static_cast<int64_t>(e.file_size()), c.each) << e.path();
      total += static_cast<int64_t>(e.file_size());
      files++;
    }
    EXPECT_LE(total, c.total);
    EXPECT_GE(files, 2u);
    EXPECT_THAT(Read("small/a.jsonl"), HasSubstr("\"n\":99,"));
  }
}

// Short of free space the log stops before the disk fills, says so once,
// and says so again when it resumes; nothing is reported as a failure.
TEST_F(TempDir, ALogStopsWhileTheDiskIsShortOfSpace) {
  std::atomic<int64_t> free{int64_t{1} << 30};
  std::vector<std::pair<bool, std::string>> told;
  base::FakeClock clock;
  auto w = Open(Path("b.jsonl"), {.MinFreeBytes = 100 << 20,
                                  .OnStop = [&](bool stopped, const std::string& d) { told.emplace_back(stopped, d); },
                                  .FreeBytes =
                                      [&](const std::string& dir) {
                                        EXPECT_EQ(dir, this->dir);
                                        return base::Result<int64_t>(free.load());
                                      },
                                  .clock = &clock});
  ASSERT_TRUE(w);
  // Write reports success for a line it drops, so the flood can't tell the two apart; the counter,
  // the file size and the OnStop calls do.
  auto flood = [&](int lines) {
    for (int i = 0; i < lines; ++i) ASSERT_FALSE((*w)->Write(base::Json{{"pad", std::string(1000, 'x')}}));
  };
  flood(10);
  free = 50 << 20;
  flood(2000);  // past the next look at the disk
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].first);
  EXPECT_EQ(told[0].second, Path("b.jsonl") + ": less than 100 MB free on the disk; lines are not written");
  const int64_t dropped = (*w)->Dropped();
  EXPECT_GT(dropped, 0);
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(Path("b.jsonl")));
  EXPECT_LT(size, 2000 * 1012);

  free = 150 << 20;  // above the limit, but not with room to spare
  // The clock moves by hand. Without this step the writer wouldn't look at the disk again, and the
  // checks below would pass whatever 150 MB meant to it.
  clock.Advance(1s);
  flood(1);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(Path("b.jsonl")), static_cast<uintmax_t>(size));

  free = 300 << 20;
  flood(1);  // looked at once a second at most while stopped
  EXPECT_EQ(told.size(), 1u);
  clock.Advance(1s);
  flood(1);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1].first);
  // The 2 stands for the single lines sent at 150 MB and at 300 MB before the clock moved. The
  // line that triggers the new look is itself written, so it isn't counted.
  EXPECT_EQ(told[1].second, fmt::format("{}: written again ({} lines were left out)", Path("b.jsonl"), dropped + 2));
  EXPECT_GT(std::filesystem::file_size(Path("b.jsonl")), static_cast<uintmax_t>(size));
  EXPECT_FALSE((*w)->Close());
}

}  // namespace
}  // namespace tovanel::connlog
