/*
 * Runs Capture and CaptureHashes over loopback UDP against two kinds of console: a scripted one,
 * whose answers can be absent, late, endless or errors, and the simulator with its built-in tree.
 * The scripted console answers on its own thread and logs the address of each request, so a test
 * can check what was asked as well as what was stored. Unanswered requests run out their real
 * waits, which sets how long several of these tests take.
 */
#include "internal/wingsim/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "internal/base/net.h"
#include "internal/base/sync.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/testconsole.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::string;

// A console on loopback that answers as its script says: each request gets
// the messages the script returns, in order.
class FakeConsole {
 public:
  using Script = std::function<std::vector<osc::Message>(const osc::Message&)>;

  // Port 0 lets the system choose a free port, which is read back into addr_. The thread starts
  // last, once the socket it serves is in place.
  explicit FakeConsole(Script script) : script_(std::move(script)) {
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(s) << s.error().Message();
    sock_ = std::move(*s);
    addr_ = sock_.LocalEndpoint().String();
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  const string& Addr() const { return addr_; }
  // Every request's address, in order.
  std::vector<string> Asked() {
    base::MutexLock lock(mu_);
    return asked_;
  }

 private:
  void Serve(std::stop_token stop) {
    std::vector<std::byte> buf(65536);
    while (true) {
      auto d = sock_.RecvFrom(std::span<std::byte>(buf), stop);
      if (!d) {
        if (base::Is(d.error(), base::ErrConnRefused)) continue;
        return;
      }
      auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), d->size));
      if (!m) continue;
      {
        // Logged before the answer goes out, so a client that has its answer finds the request in
        // Asked. The lock is released before the script runs.
        base::MutexLock lock(mu_);
        asked_.push_back(m->Address);
      }
      for (const auto& a : script_(*m)) {
        auto bytes = a.Encode();
        if (bytes) (void)sock_.SendTo(*bytes, d->from);
      }
    }
  }

  Script script_;
  base::UdpSocket sock_;
  string addr_;
  base::Mutex mu_;
  std::vector<string> asked_ GUARDED_BY(mu_);
  // Declared last so that it is destroyed first: the jthread asks Serve to stop and joins it while
  // the socket, script and mutex still exist.
  std::jthread thread_;
};

// One "s" tag per text, so text(p, {"a", "b"}) is tagged "ss" and reads as a child list, while a
// single text may be a leaf or a list of one.
osc::Message text(string addr, std::vector<string> texts) {
  osc::Message m{std::move(addr), string(texts.size(), 's'), {}};
  for (auto& t : texts) m.Args.emplace_back(std::move(t));
  return m;
}

bool isDescribe(const osc::Message& m) {
  return m.Args.size() == 1 && std::holds_alternative<string>(m.Args[0]) && std::get<string>(m.Args[0]) == "#";
}

// The empty root becomes "/". The identity request goes unanswered first, which doesn't end the
// capture; with the default wait, the four sends take about 1.6 s.
TEST(Capture, AConsoleThatAnswersNothing) {
  FakeConsole silent([](const osc::Message&) { return std::vector<osc::Message>{}; });
  auto snap = Capture(std::stop_token(), silent.Addr(), "", nullptr);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().Message(), "the console answered nothing: check its address");
  EXPECT_THAT(silent.Asked(), ElementsAre("/?", "/?", "/", "/")) << "every request twice, then the walk ends";
}

TEST(Capture, AConsoleThatAnswersOnlyWhoItIs) {
  FakeConsole who([](const osc::Message& m) {
    if (m.Address == "/?") return std::vector<osc::Message>{text("/*", {"WING,10.0.0.2,FOH,wing-rack,S1,3.1-0"})};
    return std::vector<osc::Message>{};
  });
  auto snap = Capture(std::stop_token(), who.Addr(), "/", nullptr);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().Message(), "the console answered nothing: check its address");
}

// The queue takes /q, /n, /q/a, /q/b, /q/c and so on, which fixes the request each late answer
// runs into. a_asked is written on the console's thread and read here only after Capture has
// returned.
TEST(Capture, LateAnswersAndTheOneChildRule) {
  int a_asked = 0;
  FakeConsole console([&](const osc::Message& m) -> std::vector<osc::Message> {
    const string& p = m.Address;
    if (p == "/?") return {text("/*", {"WING,10.0.0.2,FOH,wing-rack,S1,3.1-0"})};
    if (isDescribe(m)) {
      if (p == "/n") return {text(p, {"  one            (node)\n  lone           x    string [4]"})};
      if (p == "/q") return {text(p, {""})};
      // The describe request for /n/one ends here: no text comes, and the node is kept all the
      // same.
      return {};
    }
    // Every child of the root is a node: the texts lie one level down.
    if (p == "/") return {text(p, {"q", "n"})};
    if (p == "/q") return {text(p, {"a", "b", "c"})};
    if (p == "/q/a") {
      ++a_asked;
      return {};  // answered only late, below
    }
    // The stale answer for /q/a comes first and is dropped by its address; the wait goes on and
    // takes B.
    if (p == "/q/b") return {text("/q/a", {"late"}), text(p, {"B"})};
    // The error names no path, so it is taken as the answer to /q/c. The C behind it then arrives
    // during a later request and is dropped.
    if (p == "/q/c") return {text("/*", {"NODE NOT FOUND"}), text(p, {"C"})};
    if (p == "/n") return {text(p, {"one", "lone"})};
    if (p == "/n/one") return {text(p, {"only"})};                        // announced as a node
    if (p == "/n/lone") return {text(p, {"solo"})};                       // not announced: a text leaf
    if (p == "/n/one/only") return {osc::Message{p, "sfi", {string("1"), 0.5f, int32_t{1}}}};
    return {};
  });
  auto snap = Capture(std::stop_token(), console.Addr(), "/", nullptr);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(a_asked, 2);
  EXPECT_EQ(snap->Identity, "WING,10.0.0.2,FOH,wing-rack,S1,3.1-0");
  EXPECT_EQ(snap->Source, "") << "the caller names the source";
  EXPECT_FALSE(snap->Leaves.contains("/q/a")) << "a late answer is not taken for the next request";
  ASSERT_TRUE(snap->Leaves.contains("/q/b"));
  EXPECT_EQ(snap->Leaves.at("/q/b"), (Reply{"s", {string("B")}}));
  EXPECT_FALSE(snap->Leaves.contains("/q/c")) << "a late error answer is the current request's";
  ASSERT_TRUE(snap->Nodes.contains("/n/one"));
  EXPECT_THAT(snap->Nodes.at("/n"), ElementsAre("one", "lone"));
  EXPECT_THAT(snap->Nodes.at("/n/one"), ElementsAre("only"));
  ASSERT_TRUE(snap->Leaves.contains("/n/lone"));
  EXPECT_EQ(snap->Leaves.at("/n/lone"), (Reply{"s", {string("solo")}}));
  // Widened on storing: 0.5f to a double and int32 1 to int64, with the tags left as "sfi".
  EXPECT_EQ(snap->Leaves.at("/n/one/only"), (Reply{"sfi", {string("1"), 0.5, int64_t{1}}}));
  EXPECT_FALSE(snap->Descs.contains("/")) << "the root gets no describe text";
  EXPECT_TRUE(snap->Descs.contains("/n"));
}

// Every path lists x and y, so the tree doubles at each level. Breadth first with x ahead of y,
// the first path at depth 5 is /x/x/x/x/x. With 20 paths allowed, the start and the children of
// nine nodes make 19, and the tenth node's second child is the 21st.
TEST(Capture, ADeviceWhoseTreeNeverEndsIsRefused) {
  FakeConsole endless([](const osc::Message& m) -> std::vector<osc::Message> {
    if (m.Address == "/?") return {};
    if (isDescribe(m)) return {text(m.Address, {""})};
    return {text(m.Address, {"x", "y"})};
  });
  auto deep = Capture(std::stop_token(), endless.Addr(), "/", nullptr, CaptureLimits{.MaxPaths = 1'000'000, .MaxDepth = 4});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "/x/x/x/x/x: deeper than 4 levels: the console's tree doesn't end");
  auto wide = Capture(std::stop_token(), endless.Addr(), "/", nullptr, CaptureLimits{.MaxPaths = 20, .MaxDepth = 32});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().Message(), "more than 20 paths: the console's tree doesn't end");
}

// The stop is requested from the console's thread when "/" arrives, while Capture waits for an
// answer that never comes. The result has to be the stop, not "no reply" or an empty capture.
TEST(Capture, StopEndsTheWalk) {
  std::stop_source stop;
  FakeConsole console([&](const osc::Message& m) -> std::vector<osc::Message> {
    if (m.Address == "/") stop.request_stop();
    return {};
  });
  auto snap = Capture(stop.get_token(), console.Addr(), "/", nullptr);
  ASSERT_FALSE(snap);
  EXPECT_TRUE(base::Is(snap.error(), base::ErrStopped));
}

// Both functions dial before sending anything, so a bad address ends them there, with nothing
// counted.
TEST(Capture, AddressErrorsComeFirst) {
  auto snap = Capture(std::stop_token(), "no-port", "/", nullptr);
  ASSERT_FALSE(snap);
  Snapshot s;
  auto n = CaptureHashes(std::stop_token(), "no-port", s, nullptr);
  EXPECT_TRUE(n.Err);
  EXPECT_EQ(n.Count, 0);
}

// The built-in simulator, captured over loopback.
TEST(Capture, TheBuiltInConsoleRoundTrips) {
  auto builtin = Builtin();
  ASSERT_TRUE(builtin);
  auto console = TestConsole::Start();
  ASSERT_TRUE(console) << console.error().Message();
  std::vector<int> progress;
  auto first = Capture(std::stop_token(), (*console)->OSCAddr(), "/", [&](int n) { progress.push_back(n); });
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Stats(), builtin->Stats());
  EXPECT_EQ(first->Identity, (*console)->Sim().Identity);
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i], 500 * static_cast<int>(i + 1));

  TestConsole::Options opts;
  opts.Snapshot = *first;
  auto again_console = TestConsole::Start(std::move(opts));
  ASSERT_TRUE(again_console);
  auto second = Capture(std::stop_token(), (*again_console)->OSCAddr(), "/", nullptr);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*first == *second) << "capture, New, capture again";
}

TEST(Capture, OneBranchWithItsHashes) {
  auto console = TestConsole::Start();
  ASSERT_TRUE(console);
  // Every answer is awaited: with every core busy the simulator's answers
  // came after the default wait, and a path missed by the first pass of
  // hashes was new to the second.
  const CaptureLimits patient{.Wait = std::chrono::seconds(20)};
  std::vector<int> progress;
  auto snap = Capture(std::stop_token(), (*console)->OSCAddr(), "/ch/1", [&](int n) { progress.push_back(n); }, patient);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_TRUE(progress.empty()) << "fewer than 500 requests";
  // The slash in the prefix matters: without it /ch/10 would pass as part of /ch/1.
  for (const auto& [p, kids] : snap->Nodes) EXPECT_TRUE(p == "/ch/1" || p.starts_with("/ch/1/")) << p;
  EXPECT_TRUE(snap->Descs.contains("/ch/1"));
  EXPECT_TRUE(snap->Leaves.contains("/ch/1/fdr"));

  progress.clear();
  auto n = CaptureHashes(std::stop_token(), (*console)->OSCAddr(), *snap, [&](int i) { progress.push_back(i); },
                         patient);
  ASSERT_FALSE(n.Err) << n.Err.Message();
  // Nodes get hashes as well as leaves, so the count has to exceed the leaves alone.
  EXPECT_GT(n.Count, static_cast<int>(snap->Leaves.size()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0], 0);
  (*console)->Sim().Desk().Read([&](const Tree& t) {
    for (const string p : {"/ch/1", "/ch/1/fdr", "/ch/1/in/set/trim"}) {
      EXPECT_TRUE(snap->Hashes.contains(p)) << p;
      if (snap->Hashes.contains(p)) {
        EXPECT_EQ(snap->Hashes.at(p), t.HashOf(p)) << p;
      }
    }
    return 0;
  });

  // The paths have their hashes by now, so storing them again adds nothing to Count, and a zero
  // Count is reported as an error.
  auto twice = CaptureHashes(std::stop_token(), (*console)->OSCAddr(), *snap, nullptr, patient);
  EXPECT_EQ(twice.Count, 0);
  EXPECT_EQ(twice.Err.Message(),
            "the console sent no node definitions: its firmware may not answer binary requests over OSC");
}

// A slow console answers a request after the wait for it ran out, so the
// answer arrives while the next path is asked; it must not be recorded as
// that path's definitions.
TEST(CaptureHashes, ALateAnswerIsNotTakenForTheNextPath) {
  auto sim = New(BuiltinSnapshot());
  const auto from = base::Endpoint::IPv4(127, 0, 0, 1, 40000);
  std::optional<osc::Message> late;  // the console's thread only
  FakeConsole console([&](const osc::Message& m) {
    std::vector<osc::Message> out;
    // From the second definitions request on, the previous answer goes out ahead of the right one:
    // asking A and then B brings B the blobs of A and B, in that order. The walk's own requests
    // aren't tagged "b" and pass unchanged.
    if (m.Tags == "b" && late) out.push_back(*late);
    for (auto& o : sim->Handle(m, from)) out.push_back(std::move(o.Msg));
    if (m.Tags == "b" && !out.empty()) late = out.back();
    return out;
  });
  auto snap = Capture(std::stop_token(), console.Addr(), "/ch/1", nullptr);
  ASSERT_TRUE(snap) << snap.error().Message();
  auto n = CaptureHashes(std::stop_token(), console.Addr(), *snap, nullptr);
  ASSERT_FALSE(n.Err) << n.Err.Message();
  ASSERT_GT(n.Count, 0);
  sim->Desk().Read([&](const Tree& t) {
    // Compares every hash recorded, so a single one stored under the wrong path shows. The count
    // check above keeps an empty map from passing.
    for (const auto& [p, hash] : snap->Hashes) EXPECT_EQ(hash, t.HashOf(p)) << p;
    return 0;
  });
}

TEST(CaptureHashes, AConsoleWithoutDefinitions) {
  FakeConsole console([](const osc::Message&) -> std::vector<osc::Message> {
    return {text("/*", {"NODE NOT FOUND"})};
  });
  Snapshot s;
  s.Nodes["/"] = {"a"};
  s.Leaves["/a"] = Reply{"s", {string("x")}};
  auto n = CaptureHashes(std::stop_token(), console.Addr(), s, nullptr);
  EXPECT_EQ(n.Err.Message(),
            "the console sent no node definitions: its firmware may not answer binary requests over OSC");
  EXPECT_TRUE(s.Hashes.empty());
  EXPECT_THAT(console.Asked(), ElementsAre("/", "/a"));
}

}  // namespace
}  // namespace tovanel::wingsim
