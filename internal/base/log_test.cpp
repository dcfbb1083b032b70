/*
 * Pins the exact bytes a logger writes in its text and JSON forms, and the behaviour around them:
 * levels, handlers, outputs, the bounded buffer of recent lines and the repeat counter. Logger
 * tests mostly build one through NewLogger on a LogBuffer's output, log a record and compare what
 * was captured; where a full line with its time is compared, a fixed clock supplies that time. An
 * output is a callable that takes a line and returns an Error, so some tests put their own lambda
 * there to count writes or make them fail. Most RecentLog tests write to the buffer directly,
 * without a logger.
 */
#include "internal/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

// One shared value, so tests can check its text after wrapping and also its identity with Is.
const Error ErrNoReply = NewError("no reply");

// 2026-01-31T19:15:02.041234Z shown at +01:00.
Time ShowTime() { return Time::Date(2026, 1, 31, 19, 15, 2, 41234000).In(3600); }

// Offers nothing but String(), so a log value made from it has to be rendered through that method.
struct Host {
  std::string String() const { return "192.168.1.40:2223"; }
};

// The logger gets a raw pointer to clock and reads it at each record it writes, so the fixture
// must outlive the logger. Tests declare the fixture first for that reason.
struct Fixture {
  FakeClock clock{ShowTime()};
  LogBuffer buf;
  std::shared_ptr<Logger> Make(std::string_view level, std::string_view format) {
    return NewLogger(level, format, buf.Output(), &clock);
  }
};

TEST(Log, TextLineOfTheStartRecord) {
  Fixture f;
  auto log = f.Make("info", "text");
  // The clock stands at 41234000 ns past the second. The text form shows three digits of that,
  // .041, while the JSON test below expects .041234. The 3600 s offset turns 19:15 UTC into
  // 20:15+01:00.
  log->Info("tovanel starting", {{"version", "0.4.8"},
                                 {"console", "192.168.1.40"},
                                 {"native_port", 2222},
                                 {"listeners", 1}});
  EXPECT_EQ(f.buf.Text(),
            "time=2026-01-31T20:15:02.041+01:00 level=INFO msg=\"tovanel starting\" version=0.4.8 "
            "console=192.168.1.40 native_port=2222 listeners=1\n");

  // UTC is written Z.
  f.clock.Set(Time::Date(2026, 1, 31, 19, 15, 2, 0));
  f.buf.Clear();
  log->Warn("state: stale");
  EXPECT_EQ(f.buf.Text(), "time=2026-01-31T19:15:02.000Z level=WARN msg=\"state: stale\"\n");
}

TEST(Log, TextQuotesOnlyWhereNeeded) {
  struct Case {
    Value value;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "k=plain"},
      {"", "k=\"\""},
      {"two words", "k=\"two words\""},
      {"a=b", "k=\"a=b\""},
      {"say \"hi\"", "k=\"say \\\"hi\\\"\""},
      {"tab\there", "k=\"tab\\there\""},
      {"line\n", "k=\"line\\n\""},
      {"Bühne", "k=Bühne"},
      {"back\\slash", "k=back\\slash"},
      {"/ch/01/mix/fader", "k=/ch/01/mix/fader"},
      {"no\xc2\xa0" "break", "k=\"no\\u00a0break\""},
      {"bad\xff", "k=\"bad\\xff\""},
      {"\x7f", "k=\"\\x7f\""},
      {-3, "k=-3"},
      {uint64_t{18446744073709551615ull}, "k=18446744073709551615"},
      {0.5, "k=0.5"},
      {1e6, "k=1e+06"},
      {0.1f, "k=0.1"},
      {true, "k=true"},
      {5s, "k=5s"},
      {1500ms, "k=1.5s"},
      {Time::Date(2026, 2, 1, 8, 0, 0, 5000000), "k=2026-02-01T08:00:00.005Z"},
      {Wrap(ErrNoReply, "reading /ch/1/fdr"), "k=\"reading /ch/1/fdr: no reply\""},
      {ErrNoReply, "k=\"no reply\""},
      {Error(), "k=<nil>"},
      {Host{}, "k=192.168.1.40:2223"},
      {Value::Any("{1 2}"), "k=\"{1 2}\""},
  };
  Fixture f;
  auto log = f.Make("debug", "text");
  const std::string prefix = "time=2026-01-31T20:15:02.041+01:00 level=DEBUG msg=m ";
  for (const auto& c : cases) {
    f.buf.Clear();
    log->Debug("m", {{"k", c.value}});
    EXPECT_EQ(f.buf.Text(), prefix + c.want + "\n");
  }

  // Keys follow the same rule.
  f.buf.Clear();
  // An empty key is written as "", so the line can still be split into key and value.
  log->Debug("m", {{"my key", 1}, {"", 2}});
  EXPECT_EQ(f.buf.Text(), prefix + "\"my key\"=1 \"\"=2\n");
}

TEST(Log, JSONLines) {
  Fixture f;
  auto log = f.Make("info", "json");
  // Durations are expected as whole nanoseconds, so 1500ms gives 1500000000. NaN becomes a string
  // because JSON has no number for it, and an empty Error becomes null. The invalid byte 0xff
  // turns into U+FFFD, which is EF BF BD in UTF-8. The 500 ns in "at" keep seven digits, with
  // trailing zeros dropped.
  log->Error("console: gone", {{"error", Wrap(ErrNoReply, "ping")},
                               {"after", 1500ms},
                               {"tries", 3},
                               {"ratio", 0.25},
                               {"load", 0.1f},
                               {"ok", false},
                               {"html", "<b>&</b>"},
                               {"bytes", "bad\xff\n\x01"},
                               {"nan", std::nan("")},
                               {"none", Error()},
                               {"at", Time::Date(2026, 2, 1, 8, 0, 0, 500)},
                               {"peer", Host{}}});
  EXPECT_EQ(f.buf.Text(),
            "{\"time\":\"2026-01-31T20:15:02.041234+01:00\",\"level\":\"ERROR\",\"msg\":\"console: gone\","
            "\"error\":\"ping: no reply\",\"after\":1500000000,\"tries\":3,\"ratio\":0.25,\"load\":0.1,"
            "\"ok\":false,\"html\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\","
            "\"bytes\":\"bad\xEF\xBF\xBD\\n\\u0001\",\"nan\":\"NaN\",\"none\":null,"
            "\"at\":\"2026-02-01T08:00:00.0000005Z\",\"peer\":\"192.168.1.40:2223\"}\n");

  // Whole seconds have no fraction.
  f.clock.Set(Time::Date(2026, 1, 31, 19, 15, 2, 0));
  f.buf.Clear();
  log->Info("x");
  EXPECT_EQ(f.buf.Text(), "{\"time\":\"2026-01-31T19:15:02Z\",\"level\":\"INFO\",\"msg\":\"x\"}\n");
}

TEST(Log, LevelAndFormatTexts) {
  struct Case {
    const char* level;
    const char* format;
    Level min;
    LogFormat fmt;
  };
  // Level names match in either case, as "WARN" shows, and an unknown or empty one falls back to
  // info. An unknown format falls back to text.
  const Case cases[] = {
      {"debug", "text", Level::kDebug, LogFormat::kText},
      {"info", "json", Level::kInfo, LogFormat::kJSON},
      {"warn", "text", Level::kWarn, LogFormat::kText},
      {"error", "text", Level::kError, LogFormat::kText},
      {"WARN", "JSON", Level::kWarn, LogFormat::kText},  // the format must be exactly "json"
      {"verbose", "", Level::kInfo, LogFormat::kText},
      {"", "yaml", Level::kInfo, LogFormat::kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + "/" + c.format);
    auto log = NewLogger(c.level, c.format, LogBuffer().Output());
    EXPECT_EQ(log->MinLevel(), c.min);
    EXPECT_EQ(log->Format(), c.fmt);
  }
}

// A clock that counts how often the time is read.
struct CountingClock final : Clock {
  std::atomic<int> reads{0};
  Time Now() override {
    reads++;
    return ShowTime();
  }
  // The remaining methods just complete the interface. None of them waits: Sleep reports true at
  // once and WaitHeld evaluates the predicate a single time.
  MonoTime Mono() override { return {}; }
  bool Sleep(std::stop_token, Duration) override { return true; }
  bool WaitHeld(Held&, std::condition_variable_any&, std::stop_token, MonoTime,
                const std::function<bool()>& pred) override {
    return pred();
  }
};

TEST(Log, WarnDropsInfoAndDebugBeforeFormatting) {
  CountingClock clock;
  LogBuffer buf;
  int writes = 0;
  auto log = NewLogger("warn", "text",
                       [&](std::string_view line) {
                         // Counted apart from the buffer, so the test sees how often the output
                         // was called and not just what it stored.
                         writes++;
                         return buf.Output()(line);
                       },
                       &clock);
  log->Debug("d");
  log->Info("i", {{"k", "v"}});
  // No clock read means the dropped records ended at the level check, before a time stamp was
  // taken or a line built.
  EXPECT_EQ(clock.reads.load(), 0);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(log->Enabled(Level::kInfo));
  log->Warn("w");
  log->Error("e");
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=WARN msg=w"), std::string::npos);
  EXPECT_NE(lines[1].find("level=ERROR msg=e"), std::string::npos);
  EXPECT_EQ(writes, 2);
}

TEST(Log, TwoThreadsNeverMixLines) {
  LogBuffer buf;
  auto log = NewLogger("info", "text", buf.Output());
  constexpr int kLines = 500;
  // A long payload between the message and the end marker gives interleaved writes room to show.
  const std::string payload(300, 'p');
  {
    // Both jthreads join at the end of the inner scope, so the buffer is complete before it is
    // read below.
    std::jthread a([&] {
      for (int i = 0; i < kLines; i++) log->Info("from a", {{"i", i}, {"payload", payload}, {"end", "A"}});
    });
    std::jthread b([&] {
      for (int i = 0; i < kLines; i++) log->Info("from b", {{"i", i}, {"payload", payload}, {"end", "B"}});
    });
  }
  auto lines = buf.Lines();
  ASSERT_EQ(lines.size(), 2u * kLines);
  int a = 0, b = 0;
  for (const auto& l : lines) {
    ASSERT_TRUE(HasPrefix(l, "time=")) << l;
    // The end marker and the message must name the same thread. A line pieced together from both
    // would begin with one thread's text and end with the other's marker.
    if (HasSuffix(l, " end=A")) {
      EXPECT_NE(l.find("msg=\"from a\""), std::string::npos) << l;
      a++;
    } else {
      ASSERT_TRUE(HasSuffix(l, " end=B")) << l;
      EXPECT_NE(l.find("msg=\"from b\""), std::string::npos) << l;
      b++;
    }
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
}

TEST(Log, WrappedLoggerHandsErrorsToTheHookAfterWriting) {
  Fixture f;
  auto log = f.Make("debug", "text");
  std::vector<OwnedRecord> handed;
  std::vector<size_t> linesWhenHanded;
  auto wrapped = log->WithHandler([&](const Record& r) {
    // The copy is made inside the call because the record refers to strings of the caller, and
    // name is destroyed before the checks below run.
    handed.push_back(r.Owned());
    // Records how many lines the buffer held when the hook ran. The info line and the error line
    // make 2, which shows the error was written first.
    linesWhenHanded.push_back(f.buf.Lines().size());
  });
  EXPECT_EQ(wrapped->MinLevel(), Level::kDebug);
  EXPECT_EQ(wrapped->Format(), LogFormat::kText);

  {
    std::string name = "ipad";  // gone by the time the hook's copy is read
    wrapped->Info("relay: joined", {{"client", name}});
    wrapped->Error("relay: failed", {{"client", name}, {"error", ErrNoReply}});
  }
  // The original logger shares the output but has no hook, so this error adds a third line and
  // nothing to handed.
  log->Error("process: not wrapped");

  EXPECT_EQ(f.buf.Lines().size(), 3u);  // all through the one output
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(linesWhenHanded[0], 2u);  // written before handed on
  EXPECT_EQ(handed[0].level, Level::kError);
  EXPECT_EQ(handed[0].message, "relay: failed");
  EXPECT_EQ(handed[0].time, ShowTime());
  ASSERT_EQ(handed[0].attrs.size(), 2u);
  EXPECT_EQ(handed[0].attrs[0].key, "client");
  EXPECT_EQ(handed[0].attrs[0].value.AsString(), "ipad");
  EXPECT_TRUE(Is(handed[0].attrs[1].value.AsError(), ErrNoReply));
}

TEST(Log, HookSeesErrorsTheLogDropsAndWhereTheyCameFrom) {
  std::vector<OwnedRecord> handed;
  std::vector<std::string> functions;
  // A logger that writes nothing still passes errors to its handler. The warning before the error
  // must not reach it.
  auto wrapped = DiscardLogger()->WithHandler([&](const Record& r) {
    handed.push_back(r.Owned());
    functions.emplace_back(r.source.function_name());
  });
  wrapped->Warn("not an error");
  wrapped->Error("save failed", {{"error", "disk full"}});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].message, "save failed");
  // GoogleTest puts the test's name into the class whose member function is the test body, so
  // finding it proves the source location is that of the Error call and not of a helper inside the
  // logger.
  EXPECT_NE(functions[0].find("HookSeesErrorsTheLogDropsAndWhereTheyCameFrom"), std::string::npos) << functions[0];
}

TEST(Log, DiscardAndMissingLoggers) {
  EXPECT_FALSE(DiscardLogger()->Enabled(Level::kError));
  DiscardLogger()->Error("nothing", {{"k", 1}});
  // LoggerOr accepts a null shared_ptr or a null raw pointer and gives back a logger that can be
  // called and drops what it gets.
  std::shared_ptr<Logger> none;
  LoggerOr(none).Error("nothing either");
  LoggerOr(static_cast<Logger*>(nullptr)).Info("nor this");
  EXPECT_FALSE(LoggerOr(none).Enabled(Level::kError));

  LogBuffer buf;
  auto real = NewLogger("info", "text", buf.Output());
  LoggerOr(real).Info("kept");
  EXPECT_EQ(buf.Lines().size(), 1u);
}

TEST(Log, FdOutputWritesWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto out = FdOutput(fds[1]);
  EXPECT_FALSE(out("one line\n"));
  // Zero-filled and longer than the 9 bytes expected, so the text stays NUL-terminated for
  // EXPECT_STREQ.
  char got[32] = {};
  ASSERT_EQ(::read(fds[0], got, sizeof got), 9);
  EXPECT_STREQ(got, "one line\n");
  ::close(fds[0]);
  ::close(fds[1]);
  // Writing to a descriptor opened read-only fails with EBADF, a write error that needs no full
  // disk.
  int ro = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  Error err = FdOutput(ro)("to nowhere\n");
  ::close(ro);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write log: bad file descriptor");
}

TEST(RecentLog, DropsWholeOldestLines) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    const char* want;
  };
  // The bound is 11 bytes. In the third case 5 + 6 + 3 = 14 bytes, so 3 must go; that leaves
  // "a\nbbbbb\ncc\n", and the broken first line goes too. In the sixth, 3 + 16 = 19 bytes lose 8
  // and no newline follows the cut, so the remaining 11 bytes stay.
  const Case cases[] = {
      {"within the bound", {"aaa\n", "bbb\n"}, "aaa\nbbb\n"},
      {"exactly the bound", {"aaaa\n", "bbbbb\n"}, "aaaa\nbbbbb\n"},
      {"over: down to the bound, then to the next line", {"aaaa\n", "bbbbb\n", "cc\n"}, "bbbbb\ncc\n"},
      {"cut falls on a line start", {"aaaa\n", "bbbbb\n", "ccccc\n"}, "ccccc\n"},
      {"one write over the bound", {"0123456789\nabcdefghij\nxyz\n"}, "xyz\n"},
      {"a line longer than the bound is kept cut", {"aa\n", "0123456789abcdef"}, "56789abcdef"},
      {"partial lines join", {"ab", "c\n", "d"}, "abc\nd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecentLog r(11);
    for (const auto& w : c.writes) r.Write(w);
    EXPECT_EQ(r.Contents(), c.want);
    EXPECT_LE(r.Size(), 11u);
  }
}

TEST(RecentLog, StaysBoundedOverManyWrites) {
  RecentLog r(1000);
  for (int i = 0; i < 10000; i++) r.Write(fmt::format("line {}\n", i));
  EXPECT_LE(r.Size(), 1000u);
  // After many drops the contents must still begin at a line start.
  EXPECT_TRUE(HasPrefix(r.Contents(), "line "));
  EXPECT_EQ(r.Tail(2), "line 9998\nline 9999");
  EXPECT_EQ(RecentLog().Bound(), 262144u);
}

TEST(RecentLog, Tail) {
  RecentLog r;
  EXPECT_EQ(r.Tail(3), "");
  // Newlines at the end are not counted as lines, but the empty line in the middle is. That is why
  // Tail(2) is an empty line and "four".
  r.Write("one\ntwo\n\nfour\n\n\n");
  EXPECT_EQ(r.Tail(1), "four");
  EXPECT_EQ(r.Tail(2), "\nfour");
  EXPECT_EQ(r.Tail(3), "two\n\nfour");
  EXPECT_EQ(r.Tail(300), "one\ntwo\n\nfour");
  EXPECT_EQ(r.Tail(0), "");
}

TEST(RecentLog, TeeWritesTheBufferOnlyAfterTheOutputTookTheLine) {
  RecentLog recent;
  bool fail = false;
  std::string file;
  auto out = TeeOutput(
      [&](std::string_view line) -> Error {
        if (fail) return NewError("disk full");
        file.append(line);
        return {};
      },
      recent);
  auto log = NewLogger("info", "text", out);
  log->Info("first");
  fail = true;
  // The failed write does not stop the logger: the next record goes out as usual. This line must
  // be missing from both places, which keeps the buffer equal to the file.
  log->Info("lost");
  fail = false;
  log->Info("third");
  EXPECT_EQ(recent.Contents(), file);
  EXPECT_EQ(recent.Contents().find("lost"), std::string::npos);
  EXPECT_NE(recent.Tail(1).find("msg=third"), std::string::npos);
  EXPECT_FALSE(out("x\n"));
  fail = true;
  EXPECT_EQ(out("y\n").Message(), "disk full");
}

TEST(RepeatCounter, LogsTheFirstAndEveryHundredth) {
  RepeatCounter c;
  std::vector<uint64_t> logged;
  for (int i = 0; i < 250; i++) {
    auto o = c.Tick();
    if (o.log) logged.push_back(o.count);
  }
  // A count is logged when it leaves a remainder of 1 after division by 100. The ticks between
  // still count, so 250 ticks log three times and Count() is 250.
  EXPECT_EQ(logged, (std::vector<uint64_t>{1, 101, 201}));
  EXPECT_EQ(c.Count(), 250u);
  EXPECT_TRUE(EveryHundredth(301));
  EXPECT_FALSE(EveryHundredth(300));
}

}  // namespace
}  // namespace tovanel::base
