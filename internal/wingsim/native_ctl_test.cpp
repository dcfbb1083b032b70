// The native control channel: selections, answers, writes and pushes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A console with the shapes the control channel cares about.
Snapshot desk() {
  Snapshot s;
  // Selection by index counts only the children without a $, so of these seven names cfg, io, ch
  // and many are 1 to 4, while the $ ones are reached by name. Reordering the list changes the
  // paths expected in Selections.
  s.Nodes["/"] = {"$stat", "cfg", "$syscfg", "io", "ch", "$ctl", "many"};
  s.Nodes["/$stat"] = {"up"};
  s.Nodes["/cfg"] = {"name", "lock"};
  s.Nodes["/$syscfg"] = {};
  s.Nodes["/io"] = {};
  s.Nodes["/$ctl"] = {};
  s.Nodes["/ch"] = {"1"};
  s.Nodes["/ch/1"] = {"fdr", "mute", "name", "mode", "trim"};
  s.Descs["/ch/1"] = DescLine("fdr", "", "fader [-oo .. 10.0 dB], 1024 steps") + "\n" +
                     DescLine("mute", "", "int [0 .. 1]") + "\n" + DescLine("name", "", "string [32]") + "\n" +
                     DescLine("mode", "", "list [NORM, FINE, AUTO]") + "\n" +
                     DescLine("trim", "", "lin [-18.0 .. +18.0 dB], 145 steps");
  s.Descs["/cfg"] = DescLine("name", "", "string [16]") + "\n" + DescLine("lock", "", "string [19]", true);
  s.Leaves["/$stat/up"] = Reply{"s", {std::string("1")}};
  s.Leaves["/cfg/name"] = Reply{"s", {std::string("FOH")}};
  s.Leaves["/cfg/lock"] = Reply{"s", {std::string("")}};
  s.Leaves["/ch/1/fdr"] = Reply{"sff", {std::string("-oo"), 0.0, -144.0}};
  s.Leaves["/ch/1/mute"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  s.Leaves["/ch/1/name"] = Reply{"s", {std::string("Kick")}};
  s.Leaves["/ch/1/mode"] = Reply{"s", {std::string("NORM")}};
  s.Leaves["/ch/1/trim"] = Reply{"sff", {std::string("0.0"), 0.5, 0.0}};
  // Seventy children take the list past 64, so that the 65th can be asked for in the wire form
  // with a two-byte number.
  for (int i = 1; i <= 70; ++i) {
    s.Nodes["/many"].push_back(std::to_string(i));
    s.Leaves["/many/" + std::to_string(i)] = Reply{"s", {std::string("")}};
  }
  return s;
}

// Each case runs one token on a fresh session and looks at the path it ends on. An empty path
// stands for nothing selected; a selection by index, name or hash that finds no target ends there
// instead of keeping the old path.
TEST(ControlChannel, Selections) {
  auto sim = New(desk());
  struct Case {
    std::string name;
    std::string from;
    CtlToken tok;
    std::string want;
  };
  // From a leaf, a name or an index is looked up among its siblings: N = 3 on /ch/1/fdr counts
  // fdr, mute, name and ends on /ch/1/name. On / an index of 5 is one past many, the fourth
  // ordinary child.
  const std::vector<Case> cases = {
      {"index 1 skips the $ children", "/", CtlToken{.Op = 0x40, .N = 1}, "/cfg"},
      {"index 2", "/", CtlToken{.Op = 0x40, .N = 2}, "/io"},
      {"index past the ordinary children", "/", CtlToken{.Op = 0x40, .N = 5}, ""},
      {"a $ child by name", "/", TokName("$ctl"), "/$ctl"},
      {"names are case-sensitive", "/", TokName("CFG"), ""},
      {"an unknown name", "/ch", TokName("x"), ""},
      {"a sibling of a leaf by name", "/ch/1/fdr", TokName("mute"), "/ch/1/mute"},
      {"a sibling of a leaf by index", "/ch/1/fdr", CtlToken{.Op = 0x40, .N = 3}, "/ch/1/name"},
      {"the 65th child", "/many", CtlToken{.Op = 0x40, .N = 65}, "/many/65"},
      {"nothing selected stays so", "", CtlToken{.Op = 0x40, .N = 1}, ""},
      {"the root", "", TokOp(0xDA), "/"},
      {"the parent", "/ch/1", TokOp(0xDB), "/ch"},
      {"the parent of a top-level node", "/ch", TokOp(0xDB), "/"},
      {"the root has none", "/", TokOp(0xDB), "/"},
      {"nothing selected has none", "", TokOp(0xDB), ""},
      {"a hash", "/", CtlToken{.Op = 0xD7, .Hash = 0}, ""},
      {"answers move nothing", "/ch", TokOp(0xDC), "/ch"},
      {"other commands move nothing", "/ch", TokOp(0xE5), "/ch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CtlSession sess{c.from};
    Exec(*sim, sess, c.tok);
    EXPECT_EQ(sess.Cur, c.want);
  }
  CtlSession sess{"/"};
  Exec(*sim, sess, CtlToken{.Op = 0xD7, .Hash = HashOf(*sim, "/ch/1/mute")});
  EXPECT_EQ(sess.Cur, "/ch/1/mute");

  // The wire form 0xD2 0x00 0x40 is the 65th child.
  NativeConn conn;
  // 0xDF 0xD1 opens the control channel, 0xC3 brings a name of 4 bytes (its length less one sits
  // in the low bits), and 0x0040 is 64, again one less than the index meant. No root token is
  // needed, since a new connection starts on /.
  ReadStream(*sim, conn, BytesOf({0xDF, 0xD1, 0xC3, 'm', 'a', 'n', 'y', 0xD2, 0x00, 0x40}));
  EXPECT_EQ(conn.Session().Cur, "/many/65");
}

TEST(ControlChannel, Answers) {
  auto sim = New(desk());
  auto entry = [&](const std::string& path, std::vector<uint8_t> value) {
    return BytesOf({0xD7}) + Be32(HashOf(*sim, path)) + value;
  };
  CtlSession sess{"/ch/1/mute"};
  EXPECT_EQ(Exec(*sim, sess, TokOp(0xDC)), entry("/ch/1/mute", BytesOf({0x00})) + BytesOf({0xDE}));
  // FOH is three bytes long, so its lead byte is 0x82; the empty lock becomes the single byte
  // 0xD0. One 0xDE closes the whole run, not each entry.
  sess.Cur = "/cfg";
  EXPECT_EQ(Exec(*sim, sess, TokOp(0xDC)),
            entry("/cfg/name", BytesOf({0x82, 'F', 'O', 'H'})) + entry("/cfg/lock", BytesOf({0xD0})) + BytesOf({0xDE}))
      << "every leaf below, in stored order";
  sess.Cur = "";
  EXPECT_EQ(Exec(*sim, sess, TokOp(0xDC)), BytesOf({0xDE}));
  EXPECT_EQ(Exec(*sim, sess, TokOp(0xDD)), BytesOf({0xDE}));
  sess.Cur = "/ch";
  EXPECT_EQ(Exec(*sim, sess, TokOp(0xDD)), DefsOf(*sim, "/ch") + BytesOf({0xDE}));
  sess.Cur = "/";
  auto all = Exec(*sim, sess, TokOp(0xDC));
  EXPECT_EQ(all, DataOf(*sim, "/") + BytesOf({0xDE}));
  EXPECT_EQ(std::count(all.begin(), all.end(), uint8_t{0xD7}) >= 79, true) << "the whole tree";

  // A fresh connection asking for the root's definitions.
  NativeConn conn;
  ReadStream(*sim, conn, BytesOf({0xDF, 0xD1, 0xDD}));
  // The first output of a connection opens with 0xDF 0xD1. The records behind it start with 0xDF
  // themselves, hence the comparison with their escaped form.
  std::vector<uint8_t> want = BytesOf({0xDF, 0xD1});
  AppendEscaped(want, DefsOf(*sim, "/") + BytesOf({0xDE}));
  EXPECT_EQ(conn.TakeOutput(), want);
  ReadStream(*sim, conn, BytesOf({0xDF, 0xD1, 0xC1, 'n', 'o', 0xDC}));
  EXPECT_EQ(conn.TakeOutput(), BytesOf({0xDE})) << "channel 1 is selected once per connection";
}

TEST(ControlChannel, Writes) {
  base::LogBuffer logs;
  auto sim = New(desk());
  sim->Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
  struct Case {
    std::string name;
    std::string path;
    CtlToken tok;
    bool changed;
    Arg want;  // first argument afterwards
  };
  // List positions count from 0, so 2 is the third item, AUTO. The float 0.1f widened to double is
  // 0.10000000149011612, and the string leaf gets those digits in full.
  const std::vector<Case> cases = {
      {"an integer on an int", "/ch/1/mute", TokInt(1), true, std::string("1")},
      {"a number on a fader", "/ch/1/fdr", TokNum(0), true, std::string("0.0")},
      {"a toggle on a lin is refused quietly", "/ch/1/trim", TokOp(0xD8), false, std::string("0.0")},
      {"a name list position", "/ch/1/mode", TokInt(2), true, std::string("AUTO")},
      {"a number on a string", "/ch/1/name", TokNum(static_cast<double>(0.1f)), true,
       std::string("0.10000000149011612")},
      {"a read-only leaf refuses", "/cfg/lock", TokText("x"), false, std::string("")},
      {"a node takes no value", "/ch/1", TokInt(1), false, Arg()},
      {"nothing selected", "", TokInt(1), false, Arg()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    CtlSession sess{c.path};
    bool changed = false;
    std::vector<Outgoing> notes;
    auto reply = Exec(*sim, sess, c.tok, &notes, &changed);
    EXPECT_TRUE(reply.empty()) << "writes are not answered";
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(sess.Cur, c.path) << "the session stays";
    if (auto v = sim->Leaf(c.path)) {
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
  // Declared ahead of the simulator that is given its address, so it is destroyed after it.
  base::FakeClock clock;
  auto sim = New(desk(), &clock);
  auto a = sim->Native().Connect();
  auto b = sim->Native().Connect();
  // Reads the value at the moment of the call, so it has to run after the write whose push it
  // describes.
  auto push = [&](const std::string& path) {
    std::vector<uint8_t> p = BytesOf({0xD7}) + Be32(HashOf(*sim, path));
    auto v = ValueBytes(*sim, path);
    return p + v;
  };
  // The flag is true just for the first output a connection ever hands over, the one that carries
  // 0xDF 0xD1. In this test that is the mute for B and the name for A.
  auto framed = [](const std::vector<uint8_t>& raw, bool first) {
    std::vector<uint8_t> out = first ? BytesOf({0xDF, 0xD1}) : std::vector<uint8_t>{};
    AppendEscaped(out, raw);
    return out;
  };

  // A writes the mute: B gets the push, A no echo.
  a->Session().Cur = "/ch/1/mute";
  sim->Native().Control(*a, TokInt(1));
  EXPECT_TRUE(a->TakeOutput().empty());
  EXPECT_EQ(b->TakeOutput(), framed(push("/ch/1/mute"), true));

  // A change from elsewhere (an OSC client) goes to both.
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Snare")));
  EXPECT_EQ(a->TakeOutput(), framed(push("/ch/1/name"), true));
  EXPECT_EQ(b->TakeOutput(), framed(push("/ch/1/name"), false));

  // A write carried by an OSC blob has no origin: both get it.
  uint32_t h = HashOf(*sim, "/ch/1/mute");
  // The value byte 0x00 turns the mute off again after A had set it to 1, so this is a real change
  // and there is something to push.
  auto out = sim->Native().Blob(osc::Message{"/", "b", {osc::Blob(BytesOf({0xD7}) + Be32(h) + BytesOf({0x00}))}},
                                base::Endpoint::Loopback(9));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(a->TakeOutput(), framed(push("/ch/1/mute"), false));
  EXPECT_EQ(b->TakeOutput(), framed(push("/ch/1/mute"), false));

  // A connection silent for 10 seconds gets nothing until it sends again.
  clock.Advance(10s);
  // B was last heard when it connected, before the clock moved, so exactly 10 seconds already
  // count as silent. Seen brings A's mark up to the present.
  a->Seen(std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Mono().time_since_epoch()).count());
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Tom")));
  EXPECT_EQ(a->TakeOutput(), framed(push("/ch/1/name"), false));
  EXPECT_TRUE(b->TakeOutput().empty());
  ReadStream(*sim, *b, BytesOf({0x00}));  // any byte counts
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Hat")));
  // Tom is not made up for: the next output of B holds Hat alone.
  EXPECT_EQ(b->TakeOutput(), framed(push("/ch/1/name"), false));
  // Emptied here so that only the push of Ride can satisfy the last line of the test.
  a->TakeOutput();

  // A refused write pushes nothing; a closed connection gets nothing.
  a->Session().Cur = "/ch/1/trim";
  sim->Native().Control(*a, TokOp(0xD8));
  EXPECT_TRUE(b->TakeOutput().empty());
  sim->Native().Disconnect(*b);
  // B has sent a byte since the clock last moved, so its silence comes from Disconnect and not
  // from the 10-second rule.
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Ride")));
  EXPECT_TRUE(b->TakeOutput().empty());
  EXPECT_FALSE(a->TakeOutput().empty());
}

TEST(ControlChannel, QueuedOutputIsEscaped) {
  NativeConn c;
  // An empty send must not even produce the channel opening 0xDF 0xD1.
  c.Send({});
  EXPECT_TRUE(c.TakeOutput().empty()) << "nothing for empty input";
  c.Send(BytesOf({0x01, 0xDF, 0xD5}));
  c.Send(BytesOf({0xDF}));
  // Both sends come out together behind a single opening. A 0xDF in the payload gains a 0xDE
  // behind it, both before 0xD5 and at the end of a send.
  EXPECT_EQ(c.TakeOutput(), BytesOf({0xDF, 0xD1, 0x01, 0xDF, 0xDE, 0xD5, 0xDF, 0xDE}));
  EXPECT_TRUE(c.TakeWake()) << "the writer was woken";
  EXPECT_FALSE(c.TakeWake()) << "once";
}

}  // namespace
}  // namespace tovanel::wingsim
