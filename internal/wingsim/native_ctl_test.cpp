// The native control channel: selections, answers, writes and pushes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/wingsim/nativeaccess_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A console with the shapes the control channel cares about.
Snapshot desk() {
  Snapshot s;
  s.Nodes["/"] = {"$stat", "cfg", "$syscfg", "io", "ch", "$ctl", "many"};
  s.Nodes["/$stat"] = {"up"};
  s.Nodes["/cfg"] = {"name", "lock"};
  s.Nodes["/$syscfg"] = {};
  s.Nodes["/io"] = {};
  s.Nodes["/$ctl"] = {};
  s.Nodes["/ch"] = {"1"};
  s.Nodes["/ch/1"] = {"fdr", "mute", "name", "mode", "trim"};
  s.Descs["/ch/1"] = descLine("fdr", "", "fader [-oo .. 10.0 dB], 1024 steps") + "\n" +
                     descLine("mute", "", "int [0 .. 1]") + "\n" + descLine("name", "", "string [32]") + "\n" +
                     descLine("mode", "", "list [NORM, FINE, AUTO]") + "\n" +
                     descLine("trim", "", "lin [-18.0 .. +18.0 dB], 145 steps");
  s.Descs["/cfg"] = descLine("name", "", "string [16]") + "\n" + descLine("lock", "", "string [19]", true);
  s.Leaves["/$stat/up"] = Reply{"s", {std::string("1")}};
  s.Leaves["/cfg/name"] = Reply{"s", {std::string("FOH")}};
  s.Leaves["/cfg/lock"] = Reply{"s", {std::string("")}};
  s.Leaves["/ch/1/fdr"] = Reply{"sff", {std::string("-oo"), 0.0, -144.0}};
  s.Leaves["/ch/1/mute"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  s.Leaves["/ch/1/name"] = Reply{"s", {std::string("Kick")}};
  s.Leaves["/ch/1/mode"] = Reply{"s", {std::string("NORM")}};
  s.Leaves["/ch/1/trim"] = Reply{"sff", {std::string("0.0"), 0.5, 0.0}};
  for (int i = 1; i <= 70; ++i) {
    s.Nodes["/many"].push_back(std::to_string(i));
    s.Leaves["/many/" + std::to_string(i)] = Reply{"s", {std::string("")}};
  }
  return s;
}

TEST(ControlChannel, Selections) {
  auto sim = New(desk());
  struct Case {
    std::string name;
    std::string from;
    ctlToken tok;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"index 1 skips the $ children", "/", ctlToken{.op = 0x40, .n = 1}, "/cfg"},
      {"index 2", "/", ctlToken{.op = 0x40, .n = 2}, "/io"},
      {"index past the ordinary children", "/", ctlToken{.op = 0x40, .n = 5}, ""},
      {"a $ child by name", "/", tokName("$ctl"), "/$ctl"},
      {"names are case-sensitive", "/", tokName("CFG"), ""},
      {"an unknown name", "/ch", tokName("x"), ""},
      {"a sibling of a leaf by name", "/ch/1/fdr", tokName("mute"), "/ch/1/mute"},
      {"a sibling of a leaf by index", "/ch/1/fdr", ctlToken{.op = 0x40, .n = 3}, "/ch/1/name"},
      {"the 65th child", "/many", ctlToken{.op = 0x40, .n = 65}, "/many/65"},
      {"nothing selected stays so", "", ctlToken{.op = 0x40, .n = 1}, ""},
      {"the root", "", tokOp(0xDA), "/"},
      {"the parent", "/ch/1", tokOp(0xDB), "/ch"},
      {"the parent of a top-level node", "/ch", tokOp(0xDB), "/"},
      {"the root has none", "/", tokOp(0xDB), "/"},
      {"nothing selected has none", "", tokOp(0xDB), ""},
      {"a hash", "/", ctlToken{.op = 0xD7, .hash = 0}, ""},
      {"answers move nothing", "/ch", tokOp(0xDC), "/ch"},
      {"other commands move nothing", "/ch", tokOp(0xE5), "/ch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctlSession sess{c.from};
    NativeAccess::exec(*sim, sess, c.tok);
    EXPECT_EQ(sess.cur, c.want);
  }
  ctlSession sess{"/"};
  NativeAccess::exec(*sim, sess, ctlToken{.op = 0xD7, .hash = NativeAccess::hashFor(*sim, "/ch/1/mute")});
  EXPECT_EQ(sess.cur, "/ch/1/mute");

  // The wire form 0xD2 0x00 0x40 is the 65th child.
  nativeConn conn;
  NativeAccess::read(*sim, conn, bytesOf({0xDF, 0xD1, 0xC3, 'm', 'a', 'n', 'y', 0xD2, 0x00, 0x40}));
  EXPECT_EQ(conn.sess.cur, "/many/65");
}

TEST(ControlChannel, Answers) {
  auto sim = New(desk());
  auto entry = [&](const std::string& path, std::vector<uint8_t> value) {
    return bytesOf({0xD7}) + be32(NativeAccess::hashFor(*sim, path)) + value;
  };
  ctlSession sess{"/ch/1/mute"};
  EXPECT_EQ(NativeAccess::exec(*sim, sess, tokOp(0xDC)), entry("/ch/1/mute", bytesOf({0x00})) + bytesOf({0xDE}));
  sess.cur = "/cfg";
  EXPECT_EQ(NativeAccess::exec(*sim, sess, tokOp(0xDC)),
            entry("/cfg/name", bytesOf({0x82, 'F', 'O', 'H'})) + entry("/cfg/lock", bytesOf({0xD0})) + bytesOf({0xDE}))
      << "every leaf below, in stored order";
  sess.cur = "";
  EXPECT_EQ(NativeAccess::exec(*sim, sess, tokOp(0xDC)), bytesOf({0xDE}));
  EXPECT_EQ(NativeAccess::exec(*sim, sess, tokOp(0xDD)), bytesOf({0xDE}));
  sess.cur = "/ch";
  EXPECT_EQ(NativeAccess::exec(*sim, sess, tokOp(0xDD)), NativeAccess::defs(*sim, "/ch") + bytesOf({0xDE}));
  sess.cur = "/";
  auto all = NativeAccess::exec(*sim, sess, tokOp(0xDC));
  EXPECT_EQ(all, NativeAccess::data(*sim, "/") + bytesOf({0xDE}));
  EXPECT_EQ(std::count(all.begin(), all.end(), uint8_t{0xD7}) >= 79, true) << "the whole tree";

  // A fresh connection asking for the root's definitions.
  nativeConn conn;
  NativeAccess::read(*sim, conn, bytesOf({0xDF, 0xD1, 0xDD}));
  std::vector<uint8_t> want = bytesOf({0xDF, 0xD1});
  appendEscaped(want, NativeAccess::defs(*sim, "/") + bytesOf({0xDE}));
  EXPECT_EQ(takeOutput(conn), want);
  NativeAccess::read(*sim, conn, bytesOf({0xDF, 0xD1, 0xC1, 'n', 'o', 0xDC}));
  EXPECT_EQ(takeOutput(conn), bytesOf({0xDE})) << "channel 1 is selected once per connection";
}

TEST(ControlChannel, Writes) {
  base::LogBuffer logs;
  auto sim = New(desk());
  sim->Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
  struct Case {
    std::string name;
    std::string path;
    ctlToken tok;
    bool changed;
    Arg want;  // first argument afterwards
  };
  const std::vector<Case> cases = {
      {"an integer on an int", "/ch/1/mute", tokInt(1), true, std::string("1")},
      {"a number on a fader", "/ch/1/fdr", tokNum(0), true, std::string("0.0")},
      {"a toggle on a lin is refused quietly", "/ch/1/trim", tokOp(0xD8), false, std::string("0.0")},
      {"a name list position", "/ch/1/mode", tokInt(2), true, std::string("AUTO")},
      {"a number on a string", "/ch/1/name", tokNum(static_cast<double>(0.1f)), true,
       std::string("0.10000000149011612")},
      {"a read-only leaf refuses", "/cfg/lock", tokText("x"), false, std::string("")},
      {"a node takes no value", "/ch/1", tokInt(1), false, Arg()},
      {"nothing selected", "", tokInt(1), false, Arg()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    ctlSession sess{c.path};
    bool changed = false;
    std::vector<outgoing> notes;
    auto reply = NativeAccess::exec(*sim, sess, c.tok, &notes, &changed);
    EXPECT_TRUE(reply.empty()) << "writes are not answered";
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(sess.cur, c.path) << "the session stays";
    if (auto v = sim->leaf(c.path)) {
      EXPECT_EQ(v->Args[0], c.want);
    }
    if (c.path == "/cfg/lock") {
      EXPECT_THAT(logs.Text(), HasSubstr("wingsim: native set refused\" path=/cfg/lock error=read-only"));
    } else {
      EXPECT_EQ(logs.Text(), "");
    }
  }
}

TEST(ControlChannel, PushesGoToTheOthers) {
  base::FakeClock clock;
  auto sim = New(desk());
  sim->clock = &clock;
  auto a = NativeAccess::connect(*sim);
  auto b = NativeAccess::connect(*sim);
  auto push = [&](const std::string& path) {
    std::vector<uint8_t> p = bytesOf({0xD7}) + be32(NativeAccess::hashFor(*sim, path));
    auto v = NativeAccess::value(*sim, path);
    return p + v;
  };
  auto framed = [](const std::vector<uint8_t>& raw, bool first) {
    std::vector<uint8_t> out = first ? bytesOf({0xDF, 0xD1}) : std::vector<uint8_t>{};
    appendEscaped(out, raw);
    return out;
  };

  // A writes the mute: B gets the push, A no echo.
  a->sess.cur = "/ch/1/mute";
  NativeAccess::control(*sim, *a, tokInt(1));
  EXPECT_TRUE(takeOutput(*a).empty());
  EXPECT_EQ(takeOutput(*b), framed(push("/ch/1/mute"), true));

  // A change from elsewhere (an OSC client) goes to both.
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Snare")));
  EXPECT_EQ(takeOutput(*a), framed(push("/ch/1/name"), true));
  EXPECT_EQ(takeOutput(*b), framed(push("/ch/1/name"), false));

  // A write carried by an OSC blob has no origin: both get it.
  uint32_t h = NativeAccess::hashFor(*sim, "/ch/1/mute");
  auto out = NativeAccess::blob(*sim, osc::Message{"/", "b", {osc::Blob(bytesOf({0xD7}) + be32(h) + bytesOf({0x00}))}},
                                base::Endpoint::Loopback(9));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(takeOutput(*a), framed(push("/ch/1/mute"), false));
  EXPECT_EQ(takeOutput(*b), framed(push("/ch/1/mute"), false));

  // A connection silent for 10 seconds gets nothing until it sends again.
  clock.Advance(10s);
  a->lastSeen.store(std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Mono().time_since_epoch()).count());
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Tom")));
  EXPECT_EQ(takeOutput(*a), framed(push("/ch/1/name"), false));
  EXPECT_TRUE(takeOutput(*b).empty());
  NativeAccess::read(*sim, *b, bytesOf({0x00}));  // any byte counts
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Hat")));
  EXPECT_EQ(takeOutput(*b), framed(push("/ch/1/name"), false));
  takeOutput(*a);

  // A refused write pushes nothing; a closed connection gets nothing.
  a->sess.cur = "/ch/1/trim";
  NativeAccess::control(*sim, *a, tokOp(0xD8));
  EXPECT_TRUE(takeOutput(*b).empty());
  NativeAccess::disconnect(*sim, *b);
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Ride")));
  EXPECT_TRUE(takeOutput(*b).empty());
  EXPECT_FALSE(takeOutput(*a).empty());
}

TEST(ControlChannel, QueuedOutputIsEscaped) {
  nativeConn c;
  c.send({});
  EXPECT_TRUE(takeOutput(c).empty()) << "nothing for empty input";
  c.send(bytesOf({0x01, 0xDF, 0xD5}));
  c.send(bytesOf({0xDF}));
  EXPECT_EQ(takeOutput(c), bytesOf({0xDF, 0xD1, 0x01, 0xDF, 0xDE, 0xD5, 0xDF, 0xDE}));
  EXPECT_TRUE(c.wake.TryPop().has_value()) << "the writer was woken";
  EXPECT_FALSE(c.wake.TryPop().has_value()) << "once";
}

}  // namespace
}  // namespace tovanel::wingsim
