#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/stop.h"
#include "internal/osc/osc.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/state/reader.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::state {

struct ReaderInternals {
  static void SetSend(Reader& r, std::function<base::Error(std::span<const std::byte>)> f) { r.send_ = std::move(f); }
};

namespace {

using namespace std::chrono_literals;
using std::string;
using Kind = testkit::FakeConsole::Kind;
using Strings = std::vector<string>;

struct Found {
  string path;
  Any value;
  string display;
  friend bool operator==(const Found&, const Found&) = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << f.path << "=" << osc::Message{"/", "", {f.value}}.ArgsString() << "[" << f.display << "]";
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    fake = std::move(*f);
    reader.Upstream = fake->Addr();
    reader.MinInterval = 1us;
    reader.Timeout = 5s;  // generous: answers are expected, however busy the machine
    // One request in flight: the walk's order is the requests' (the
    // pipelined read has its own test).
    reader.Lanes = 1;
  }

  // Reads from the root and keeps what was found.
  std::pair<ReadReport, base::Error> ReadAll(std::stop_token stop = {}) {
    found.clear();
    return reader.Read(stop, "/", [&](const string& p, const Any& v, const string& d) { found.push_back({p, v, d}); });
  }

  // The requests the fake console received, as text.
  Strings Requests() const {
    Strings out;
    for (const auto& m : fake->Messages()) out.push_back(m.String());
    return out;
  }

  std::unique_ptr<testkit::FakeConsole> fake;
  Reader reader;
  std::vector<Found> found;
};

TEST_F(ReaderTest, SilentConsole) {
  reader.Timeout = 50ms;
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(report.Values, 0);
  EXPECT_EQ(report.Requests, 2);
  EXPECT_EQ(report.Errors, Strings{"/: no reply"});
  EXPECT_EQ(Requests(), (Strings{"/", "/"}));
}

TEST_F(ReaderTest, DefaultsAreWrittenIntoTheRecord) {
  Reader r;
  r.Upstream = fake->Addr();
  fake->SetValue("/", 1.0f);
  r.Read({}, "/", [](const string&, const Any&, const string&) {});
  EXPECT_EQ(r.Timeout, 500ms);
  EXPECT_EQ(r.MinInterval, 1ms);
  EXPECT_EQ(r.MaxDepth, 10);
  EXPECT_EQ(r.Lanes, kDefaultLanes);
}

// With several requests in flight the read finds what one at a time finds,
// each error with the path it belongs to, also while a request ahead of it
// waits for an answer that never comes: every answer comes back on the
// socket its request went out on.
TEST_F(ReaderTest, APipelinedReadFindsWhatOneAtATimeFinds) {
  reader.Timeout = 1s;  // what is scripted to answer must not miss it
  fake->SetNode("/", {"ch", "bus", "gone", "err", "word"});
  fake->SetNode("/ch", {"1", "2", "3", "4"});
  fake->SetError(Kind::kDump, "/ch", "BUFFER OVERFLOW");
  for (int i = 1; i <= 4; ++i) {
    const string n = "/ch/" + std::to_string(i);
    fake->SetNode(n, {"name", "fdr", "mute"});
    fake->SetDump(n, "name='Ch " + std::to_string(i) + "'");
    fake->SetValue(n + "/fdr", static_cast<float>(-i));
    fake->SetValue(n + "/mute", 0.0f);
  }
  fake->SetNode("/bus", {"1", "2"});
  fake->SetError(Kind::kDump, "/bus", "NODE NOT FOUND");
  fake->SetValue("/bus/1", 1.0f);
  fake->SetValue("/bus/2", 2.0f);
  // /gone is listed but never answers; /err answers with an error while
  // other requests wait for theirs.
  fake->SetError(Kind::kRead, "/err", "NODE NOT FOUND");
  fake->SetValue("/word", "a b");

  struct Case {
    int lanes;
  } cases[] = {{1}, {8}};
  std::vector<std::vector<Found>> got;
  std::vector<Strings> errors;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lanes);
    reader.Lanes = c.lanes;
    auto [report, err] = ReadAll();
    ASSERT_FALSE(err) << err.Message();
    auto by_path = [](const Found& a, const Found& b) { return a.path < b.path; };
    std::sort(found.begin(), found.end(), by_path);
    std::sort(report.Errors.begin(), report.Errors.end());
    got.push_back(found);
    errors.push_back(report.Errors);
    EXPECT_EQ(report.Values, 15);
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(errors[0], (Strings{"/err: console error \"NODE NOT FOUND\"", "/gone: no reply"}));
  EXPECT_EQ(errors[1], errors[0]);
}

TEST_F(ReaderTest, WalksDumpsAndChildren) {
  fake->SetNode("/", {"ch", "cfg"});
  fake->SetNode("/ch", {"1", "2"});
  fake->SetError(Kind::kDump, "/ch", "BUFFER OVERFLOW");
  fake->SetNode("/ch/1", {"name", "$name", "in", "fdr", "eq"});
  fake->SetDump("/ch/1", "name='Vox 1',in.set.trim=-3.5,.inv=0");
  fake->SetValue("/ch/1/fdr", "-6.0", 0.6f, -6.0f);
  fake->SetNode("/ch/1/eq", {"on", "1g"});
  fake->SetError(Kind::kDump, "/ch/1/eq", "BUFFER OVERFLOW");
  fake->SetValue("/ch/1/eq/on", "ON", 1.0f, 1);
  fake->SetValue("/ch/1/eq/1g", 2.5f);
  fake->SetNode("/ch/2", {"name", "mute"});
  fake->SetDump("/ch/2", "name='Gtr',mute=1");
  fake->SetValue("/cfg", "x");  // a single text that no probe confirms as a name
  fake->SetError(Kind::kRead, "/cfg/x", "NODE NOT FOUND");

  auto [report, err] = ReadAll();
  ASSERT_FALSE(err) << err.Message();
  const std::vector<Found> want = {
      {"/ch/1/name", string("Vox 1"), ""},
      {"/ch/1/in/set/trim", -3.5, ""},
      {"/ch/1/in/inv", 0.0, ""},
      {"/ch/1/fdr", static_cast<double>(-6.0f), "-6.0"},
      {"/ch/1/eq/on", 1.0, "ON"},
      {"/ch/1/eq/1g", static_cast<double>(2.5f), ""},
      {"/ch/2/name", string("Gtr"), ""},
      {"/ch/2/mute", 1.0, ""},
      {"/cfg", string("x"), ""},
  };
  EXPECT_EQ(found, want);
  const Strings wantRequests = {
      "/",
      "/ch",
      "/ch ,s \"*\"",
      "/ch/1",
      "/ch/1 ,s \"*\"",
      "/ch/1/fdr",  // name, $name and in are covered by the dump
      "/ch/1/eq",
      "/ch/1/eq ,s \"*\"",
      "/ch/1/eq/on",
      "/ch/1/eq/1g",
      "/ch/2",
      "/ch/2 ,s \"*\"",  // covers every name: nothing more for /ch/2
      "/cfg",
      "/cfg/x",  // the probe
  };
  EXPECT_EQ(Requests(), wantRequests);
  EXPECT_EQ(report.Values, 9);
  EXPECT_EQ(report.Requests, 14);
  EXPECT_TRUE(report.Errors.empty());
}

TEST_F(ReaderTest, RootValue) {
  fake->SetValue("/", "-oo", 0.0f, -144.0f);
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err);
  EXPECT_EQ(found, (std::vector<Found>{{"/", -144.0, "-oo"}}));
  EXPECT_EQ(report.Requests, 1);
}

TEST_F(ReaderTest, FailedPathsAreRecordedAndTheWalkGoesOn) {
  reader.Timeout = 1s;  // what is scripted to answer must not miss it
  fake->SetNode("/", {"a", "b", "c", "d", "e"});
  fake->SetError(Kind::kRead, "/a", "NODE NOT FOUND");
  // /b is not scripted: no reply.
  fake->On(Kind::kRead, "/c", {osc::Message{"/*", "s", {string("BUFFER OVERFLOW")}}});  // not an answer to a read
  fake->On(Kind::kRead, "/d", {osc::Message{"/*", "i", {int32_t{3}}}});                 // an error without text
  fake->SetValue("/e", 1.0f);
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(report.Errors, (Strings{"/a: console error \"NODE NOT FOUND\"", "/b: no reply", "/c: no reply",
                                    "/d: console error \"\""}));
  EXPECT_EQ(found, (std::vector<Found>{{"/e", 1.0, ""}}));
  EXPECT_EQ(report.Requests, 1 + 1 + 2 + 2 + 1 + 1);
}

TEST_F(ReaderTest, SkipsWhatIsNotTheAnswer) {
  fake->SetNode("/", {"a", "b"});
  fake->On(
      Kind::kRead, "/a",
      {testkit::Packet::Raw("garbage"), osc::Message{"/zzz", "f", {1.0f}},
       osc::Message{"/*", "s", {string("WING,127.0.0.1,Fake,wing-rack,S1,3.1")}}, osc::Message{"/a", "f", {2.0f}}});
  // A late answer for /a arrives before the answer for /b.
  fake->On(Kind::kRead, "/b", {osc::Message{"/a", "f", {9.0f}}, osc::Message{"/b", "f", {3.0f}}});
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err);
  EXPECT_TRUE(report.Errors.empty());
  EXPECT_EQ(found, (std::vector<Found>{{"/a", 2.0, ""}, {"/b", 3.0, ""}}));
}

TEST_F(ReaderTest, AnswerWithoutArgumentsIsPassedOver) {
  fake->SetNode("/", {"a", "b"});
  fake->On(Kind::kRead, "/a", {osc::Message{"/a", "", {}}});
  fake->SetValue("/b", 1.0f);
  auto [report, err] = ReadAll();
  EXPECT_TRUE(report.Errors.empty());
  EXPECT_EQ(found, (std::vector<Found>{{"/b", 1.0, ""}}));
}

TEST_F(ReaderTest, DumpFallbacks) {
  // Each node answers its dump request differently; every one but a real
  // dump is read child by child, and none is an error.
  reader.Timeout = 1s;  // what is scripted to answer must not miss it
  fake->SetNode("/", {"n1", "n2", "n3", "n4"});
  for (const char* n : {"/n1", "/n2", "/n3", "/n4"}) {
    fake->SetNode(n, {"x", "y"});
    fake->SetValue(string(n) + "/x", 1.0f);
    fake->SetValue(string(n) + "/y", 2.0f);
  }
  fake->SetError(Kind::kDump, "/n1", "BUFFER OVERFLOW");
  fake->SetError(Kind::kDump, "/n2", "NODE NOT FOUND");
  fake->SetDump("/n3", "no entries here");
  // /n4: no answer to its dump request.
  auto [report, err] = ReadAll();
  EXPECT_TRUE(report.Errors.empty());
  EXPECT_EQ(report.Values, 8);
  const Strings reqs = Requests();
  for (const char* n : {"/n1", "/n2", "/n3", "/n4"}) {
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), string(n) + "/x"), 1) << n;
  }
}

TEST_F(ReaderTest, MaxDepth) {
  reader.MaxDepth = 1;
  fake->SetNode("/", {"ch", "cfg"});
  fake->SetValue("/cfg", 1.0f);
  fake->SetNode("/ch", {"1", "fdr"});
  fake->SetError(Kind::kDump, "/ch", "NODE NOT FOUND");
  fake->SetNode("/ch/1", {"name", "eq"});  // level 2: read once, no further
  fake->SetValue("/ch/fdr", 0.5f);         // a leaf directly under level 1
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err);
  EXPECT_EQ(Requests(), (Strings{"/", "/ch", "/ch ,s \"*\"", "/ch/1", "/ch/fdr", "/cfg"}));
  EXPECT_EQ(found, (std::vector<Found>{{"/ch/fdr", 0.5, ""}, {"/cfg", 1.0, ""}}));
}

TEST_F(ReaderTest, SingleChild) {
  reader.Timeout = 1s;  // what is scripted to answer must not miss it
  fake->SetNode("/", {"solo", "leaf", "word"});
  fake->SetValue("/solo", "only");   // a node whose only child is "only"
  fake->SetValue("/solo/only", 4.0f);
  fake->SetValue("/leaf", "ON");     // a text value: the probe goes unanswered
  fake->SetValue("/word", "a b");    // not name-like: no probe
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err);
  EXPECT_EQ(found, (std::vector<Found>{{"/solo/only", 4.0, ""}, {"/leaf", string("ON"), ""}, {"/word", string("a b"), ""}}));
  EXPECT_EQ(Requests(), (Strings{"/", "/solo", "/solo/only", "/solo ,s \"*\"", "/solo ,s \"*\"", "/solo/only", "/leaf",
                                 "/leaf/ON", "/leaf/ON", "/word"}));
  EXPECT_TRUE(report.Errors.empty());
}

TEST_F(ReaderTest, EndlessSingleChildrenAreBounded) {
  // Every level names one child "a" below it, 40 levels deep.
  reader.MaxDepth = 3;
  fake->SetNode("/", {"a", "b"});
  string p;
  for (int i = 0; i < 40; ++i) {
    p += "/a";
    fake->SetValue(p, "a");
    fake->SetError(Kind::kDump, p, "NODE NOT FOUND");
  }
  fake->SetValue("/b", 1.0f);
  auto [report, err] = ReadAll();
  EXPECT_FALSE(err);
  size_t deepest = 0;
  for (const auto& m : fake->Messages()) deepest = std::max(deepest, m.Address.size() / 2);
  EXPECT_LE(deepest, 5u);  // the probe one level below the deepest node walked
  EXPECT_EQ(found.back(), (Found{"/b", 1.0, ""}));
}

TEST_F(ReaderTest, Progress) {
  fake->SetNode("/", {"a", "b"});
  fake->SetValue("/a", 1.0f);
  fake->SetValue("/b", 2.0f);
  std::vector<int> seen;
  reader.Progress = [&](int n) { seen.push_back(n); };
  ReadAll();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  ReadAll();  // counts start again with each read
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

TEST_F(ReaderTest, BadUpstream) {
  for (const char* up : {"nohostport", "127.0.0.1:99999", "[::1]:2223"}) {
    Reader r;
    r.Upstream = up;
    int calls = 0;
    auto [report, err] = r.Read({}, "/", [&](const string&, const Any&, const string&) { ++calls; });
    EXPECT_TRUE(err) << up;
    EXPECT_EQ(report.Requests, 0) << up;
    EXPECT_TRUE(report.Errors.empty()) << up;
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(ReaderTest, StopDuringReceiveEndsAtOnce) {
  // A console that never answers and a long timeout: the stop must not wait
  // for the attempt to run out.
  reader.Timeout = 60s;
  std::stop_source stop;
  std::pair<ReadReport, base::Error> result;
  std::jthread t([&] { result = ReadAll(stop.get_token()); });
  ASSERT_TRUE(fake->WaitReceived(1));
  auto begin = std::chrono::steady_clock::now();
  stop.request_stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_TRUE(base::Is(result.second, base::ErrStopped)) << result.second.Message();
  EXPECT_TRUE(result.first.Errors.empty());
  EXPECT_EQ(result.first.Requests, 1);
}

TEST_F(ReaderTest, PacingAndStopDuringPacing) {
  base::FakeClock clock;
  reader.clock = &clock;
  reader.MinInterval = 5ms;
  fake->SetNode("/", {"a", "b"});
  fake->SetValue("/a", 1.0f);
  fake->SetValue("/b", 2.0f);
  std::stop_source stop;
  std::pair<ReadReport, base::Error> result;
  std::jthread t([&] { result = ReadAll(stop.get_token()); });
  ASSERT_TRUE(fake->WaitReceived(1));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));  // waiting before /a
  clock.Advance(4ms);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 1u);
  clock.Advance(1ms);
  ASSERT_TRUE(fake->WaitReceived(2));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));  // waiting before /b
  stop.request_stop();
  t.join();
  EXPECT_TRUE(base::Is(result.second, base::ErrStopped));
  EXPECT_EQ(fake->Count(), 2u);
  EXPECT_EQ(found, (std::vector<Found>{{"/a", 1.0, ""}}));
}

TEST_F(ReaderTest, PacingCarriesOverToTheNextRead) {
  base::FakeClock clock;
  reader.clock = &clock;
  reader.MinInterval = 5ms;
  fake->SetValue("/", 1.0f);
  ReadAll();  // one request, no wait
  std::jthread t([&] { ReadAll(); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 1u);
  clock.Advance(5ms);
  t.join();
  EXPECT_EQ(fake->Count(), 2u);
}

TEST_F(ReaderTest, Limiter) {
  base::FakeClock clock;
  reader.clock = &clock;
  reader.Limiter = std::make_shared<ratelimit::Limiter>(1.0, 1);  // one request a second
  fake->SetValue("/", 1.0f);
  ReadAll();  // takes the one token
  std::jthread t([&] { ReadAll(); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(999ms);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(fake->Count(), 1u);
  clock.Advance(1ms);
  t.join();
  EXPECT_EQ(fake->Count(), 2u);

  Reader never;
  never.Upstream = fake->Addr();
  never.Limiter = std::make_shared<ratelimit::Limiter>(1.0, 0);  // can never give a token
  auto [report, err] = never.Read({}, "/", [](const string&, const Any&, const string&) {});
  EXPECT_EQ(report.Errors, Strings{"/: rate: Wait(n=1) exceeds limiter's burst 0"});
}

TEST_F(ReaderTest, SendBackOff) {
  struct Case {
    const char* name;
    int code;
    int failures;                     // sends that fail before one succeeds
    std::vector<int> waits;           // ms between successive sends
    Strings errors;
  };
  const Case cases[] = {
      {"full buffer, resent until it goes", ENOBUFS, 3, {20, 40, 80}, {"/: no reply"}},
      {"full buffer for good",
       ENOBUFS,
       100,
       {20, 40, 80, 160, 320, 640, 1280, 2560},
       {"/: udp send: no buffer space available"}},
      {"another error at once", EPERM, 100, {}, {"/: udp send: operation not permitted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    Reader r;
    r.Upstream = fake->Addr();
    r.MinInterval = 1ns;
    r.clock = &clock;
    std::vector<base::MonoTime> sends;
    int n = 0;
    ReaderInternals::SetSend(r, [&](std::span<const std::byte>) -> base::Error {
      sends.push_back(clock.Mono());
      if (n++ < c.failures) return base::ErrnoError("udp send", c.code);
      return {};
    });
    std::atomic<bool> done{false};
    std::pair<ReadReport, base::Error> result;
    std::jthread t([&] {
      result = r.Read({}, "/", [](const string&, const Any&, const string&) {});
      done = true;
    });
    while (!done) {
      if (clock.BlockUntilWaiters(1, 5ms)) clock.Advance(1ms);
    }
    t.join();
    std::vector<int> waits;
    for (size_t i = 1; i < sends.size() && waits.size() < c.waits.size(); ++i) {
      waits.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sends[i] - sends[i - 1]).count()));
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(result.first.Errors, c.errors);
  }
}

}  // namespace
}  // namespace tovanel::state
