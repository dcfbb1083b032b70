/*
 * Checks the simulator mostly in memory, without opening a listener. Most tests build a Sim from
 * the small tree that strip() returns, change it through the Sim, the Desk or Handle, and compare
 * the stored leaves, the notifications and the answers. The helpers set, nodeWrite and put call
 * the Desk directly under its lock, so the notifications come back to the test instead of being
 * sent. Tests about the subscriber run on a fake clock, which lets a lease run out without
 * waiting. Value conversion, bulk quoting and the reply builders are tested as plain functions
 * from tables of cases.
 */
#include "internal/wingsim/sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal/base/clock.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {

namespace {

using ::testing::ElementsAre;

// A describe line in the console's columns.
std::string line(const std::string& name, const std::string& value, const std::string& kind, bool ro = false) {
  // Both markers are four characters wide, so the kind starts at column 2 + 15 + 16 + 4 = 37 for
  // writable and read-only leaves alike. A longer name or value would push it to the right.
  return fmt::format("  {:<15}{:<16}{}{}", name, value, ro ? "r/o " : "    ", kind);
}
std::string nodeLine(const std::string& name) { return fmt::format("  {:<15}(node)", name); }

std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  // The newline goes before every line but the first, so the text doesn't end in one.
  for (const auto& l : ls) {
    if (!s.empty()) s += '\n';
    s += l;
  }
  return s;
}

const std::string kFader = "fader [-oo .. 10.0 dB], 1024 steps";

// A small console: one strip with the shapes the rules talk about.
Snapshot strip() {
  // The order of the names in Nodes matters: listings and dumps follow it, and the expected texts
  // below are written in that order.
  Snapshot s;
  s.Source = "test";
  s.Nodes["/"] = {"ch", "cfg", "$stat"};
  s.Nodes["/ch"] = {"1"};
  // "gone" is listed as a child but has neither a leaf nor a node of its own, so dumps must pass
  // over it. "$solo" and "$hide" are there to show that dumps leave out names starting with "$".
  s.Nodes["/ch/1"] = {"name", "fdr", "in", "mute", "$solo", "$hide", "sel", "cnt", "gone", "tag"};
  s.Nodes["/ch/1/in"] = {"set", "conn"};
  s.Nodes["/ch/1/in/set"] = {"trim", "inv"};
  s.Nodes["/ch/1/in/conn"] = {"grp"};
  s.Nodes["/ch/1/$hide"] = {"x"};
  s.Nodes["/cfg"] = {"rate", "lock", "label", "free", "word"};
  s.Nodes["/$stat"] = {"up"};
  s.Descs["/ch"] = nodeLine("1");
  s.Descs["/ch/1"] = lines({line("name", "Lead Vox", "string [10]"), line("fdr", "-3.0", kFader), nodeLine("in"),
                            line("mute", "0", "int [0 .. 1]"), line("$solo", "0", "int [0 .. 1]", true),
                            nodeLine("$hide"), line("sel", "A", "list [A, B, A+B]"),
                            line("cnt", "65", "int [1 .. 76]")});
  s.Descs["/ch/1/in"] = lines({nodeLine("set"), nodeLine("conn")});
  s.Descs["/ch/1/in/set"] = lines({line("trim", "0.0", "lin [-18.0 .. +18.0 dB], 145 steps"), line("inv", "0", "int [0 .. 1]")});
  s.Descs["/ch/1/in/conn"] = line("grp", "A", "list [OFF, A, B]");
  s.Descs["/cfg"] = lines({line("rate", "48000.0", "list [48000.0, 44100.0]"), line("lock", "", "string [19]", true)});
  s.Leaves["/ch/1/name"] = Reply{"s", {std::string("Lead Vox")}};
  s.Leaves["/ch/1/fdr"] = Reply{"sff", {std::string("-3.0"), 0.675, -3.0}};
  s.Leaves["/ch/1/in/set/trim"] = Reply{"sff", {std::string("0.0"), 0.5, 0.0}};
  s.Leaves["/ch/1/in/set/inv"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  s.Leaves["/ch/1/in/conn/grp"] = Reply{"s", {std::string("A")}};
  s.Leaves["/ch/1/mute"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  s.Leaves["/ch/1/$solo"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  s.Leaves["/ch/1/$hide/x"] = Reply{"s", {std::string("hidden")}};
  s.Leaves["/ch/1/sel"] = Reply{"s", {std::string("A")}};
  // An int leaf stores its raw value counted from the minimum: with the range 1 to 76, the text 65
  // goes with raw 65 - 1 = 64 and the fraction 64 / 75.
  s.Leaves["/ch/1/cnt"] = Reply{"sfi", {std::string("65"), 64.0 / 75, int64_t{64}}};
  s.Leaves["/ch/1/tag"] = Reply{"s", {std::string("")}};  // no describe line
  s.Leaves["/cfg/rate"] = Reply{"sff", {std::string("48000.0"), 0.0, 48000.0}};
  s.Leaves["/cfg/lock"] = Reply{"s", {std::string("")}};
  s.Leaves["/cfg/label"] = Reply{"s", {std::string("x")}};                      // no describe line
  s.Leaves["/cfg/free"] = Reply{"sff", {std::string("1.0"), 0.0, 1.0}};         // no describe line
  s.Leaves["/cfg/word"] = Reply{"s", {std::string("ON")}};
  // A fraction under an "i" tag. The snapshot has to keep it as 12.9, although a message built
  // from such a reply carries 12.
  s.Leaves["/$stat/up"] = Reply{"sfi", {std::string("12"), 0.5, 12.9}};
  return s;
}

// The two senders differ in both address and port, so comparing the whole endpoint shows who an
// answer or a notification is meant for.
const base::Endpoint kApp = base::Endpoint::IPv4(127, 0, 0, 5, 40000);
const base::Endpoint kOther = base::Endpoint::IPv4(127, 0, 0, 6, 40001);

osc::Message msg(std::string addr, std::vector<osc::Value> args = {}) {
  osc::Message m{std::move(addr), "", std::move(args)};
  // The tags follow from the C++ type of each argument. A double has no branch and becomes '?',
  // which is why requests below pass 0.0f or int32_t{1} rather than plain literals.
  for (const auto& a : m.Args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) m.Tags += 's';
          else if constexpr (std::is_same_v<T, int32_t>) m.Tags += 'i';
          else if constexpr (std::is_same_v<T, float>) m.Tags += 'f';
          else if constexpr (std::is_same_v<T, osc::Blob>) m.Tags += 'b';
          else m.Tags += '?';
        },
        a);
  }
  return m;
}

// Gives a marker text instead of failing, so a comparison on a message without text shows what was
// wrong with it.
std::string firstText(const osc::Message& m) {
  if (m.Args.empty()) return "<none>";
  if (auto* s = std::get_if<std::string>(&m.Args[0])) return *s;
  return "<not text>";
}

// The simulator's own steps, run as its parts run them.
std::vector<Outgoing> set(Sim& sim, const std::string& path, const osc::Value& v, base::Error& err) {
  // Differs from Sim::Set in that the notifications are returned rather than sent. The lock must
  // be held for the Desk call, and err is overwritten with its result.
  std::vector<Outgoing> out;
  base::MutexLock lock(sim.Desk().Mu());
  err = sim.Desk().Set(path, v, out);
  return out;
}
std::vector<Outgoing> nodeWrite(Sim& sim, const std::string& node, std::string_view dump, base::Error& err) {
  std::vector<Outgoing> out;
  base::MutexLock lock(sim.Desk().Mu());
  err = sim.Desk().WriteNode(node, dump, out);
  return out;
}
// Takes a finished Reply, so neither the conversion through the parameter record nor the read-only
// check for client writes comes into play.
std::vector<Outgoing> put(Sim& sim, const std::string& path, Reply r) {
  std::vector<Outgoing> out;
  base::MutexLock lock(sim.Desk().Mu());
  sim.Desk().Put(path, std::move(r), out);
  return out;
}
std::string bulk(Sim& sim, const std::string& node) {
  return sim.Desk().Read([&](const Tree& t) { return t.Bulk(node); });
}
// With live false the value column is left empty; with live true it shows the value the leaf holds
// now.
std::string describe(Sim& sim, const std::string& node, bool live) {
  return sim.Desk().Read([&](const Tree& t) { return t.Describe(node, live); });
}

// ---------------------------------------------------------------- core

TEST(Sim, NewIdentityAndRecords) {
  auto sim = New(strip());
  EXPECT_EQ(sim->Identity, kDefaultIdentity);
  Snapshot named = strip();
  named.Identity = "WING,10.0.0.2,FOH,wing-rack,S1,3.1-0";
  EXPECT_EQ(New(named)->Identity, "WING,10.0.0.2,FOH,wing-rack,S1,3.1-0");

  EXPECT_TRUE(sim->Param("/ch/1/fdr").has_value());
  EXPECT_EQ(sim->Param("/ch/1/fdr")->Kind, "fader");
  EXPECT_FALSE(sim->Param("/ch/1/tag").has_value()) << "the parent's describe text has no line for it";
  EXPECT_FALSE(sim->Param("/$stat/up").has_value()) << "the parent has no describe text";
  EXPECT_TRUE(sim->Leaf("/$stat/up").has_value());
}

TEST(Sim, SnapshotRoundTrip) {
  Snapshot in = strip();
  // strip() sets no hashes, so without this entry the comparison of Hashes would only match two
  // empty maps.
  in.Hashes["/ch/1/fdr"] = 42;
  auto sim = New(in);
  Snapshot out = sim->Snapshot();
  EXPECT_EQ(out.Nodes, in.Nodes);
  EXPECT_EQ(out.Descs, in.Descs);
  EXPECT_EQ(out.Hashes, in.Hashes);
  EXPECT_EQ(out.Leaves, in.Leaves);
  EXPECT_EQ(out.Source, "test");
  EXPECT_EQ(out.Identity, kDefaultIdentity);
  // Edits the exported snapshot and then reads the Sim again, to show that the two share no
  // storage.
  out.Leaves["/ch/1/name"].Args[0] = std::string("changed");
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/name")->Args[0]), "Lead Vox") << "the export is a copy";
}

TEST(Sim, SetWithoutListenerCounts) {
  auto sim = New(strip());
  EXPECT_EQ(sim->Changes(), 0u);
  // An Error tests true when it holds a failure, so EXPECT_FALSE here means the write was
  // accepted.
  EXPECT_FALSE(sim->Set("/ch/1/fdr", -10.0));
  EXPECT_EQ(sim->Changes(), 1u);
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/fdr")->Args[0]), "-10.0");
  auto err = sim->Set("/ch/1/nothing", 1.0);
  EXPECT_EQ(err.Message(), "/ch/1/nothing: NODE NOT FOUND");
  EXPECT_EQ(sim->Set("/ch/1/$solo", 1.0), ErrReadOnly);
  // Still 1: neither the unknown path nor the read-only leaf counts as a change.
  EXPECT_EQ(sim->Changes(), 1u);
}

TEST(Reply, Message) {
  Reply r{"sfi", {std::string("12"), 0.5, 12.9}};
  osc::Message m = r.Message("/x");
  EXPECT_EQ(m.Address, "/x");
  EXPECT_EQ(m.Tags, "sfi");
  // The tags decide the type that is sent. 12.9 under "i" is cut to 12, not rounded to 13, and the
  // double 0.5 goes out as a float.
  EXPECT_THAT(m.Args, ElementsAre(osc::Value(std::string("12")), osc::Value(0.5f), osc::Value(int32_t{12})));
  EXPECT_THAT(Reply({"i", {0.5}}).Message("/x").Args, ElementsAre(osc::Value(int32_t{0})));
  EXPECT_THAT(Reply({"s", {2.5}}).Message("/x").Args, ElementsAre(osc::Value(std::string("2.5"))));
  // A number under an "s" tag is sent in exponent form at this size, while the text ValueOf stores
  // for 1e7 is written out as 10000000.
  EXPECT_THAT(Reply({"s", {1e6}}).Message("/x").Args, ElementsAre(osc::Value(std::string("1e+06"))));
  EXPECT_THAT(Reply({"f", {std::string("x")}}).Message("/x").Args, ElementsAre(osc::Value(0.0f)));
  osc::Message short_tags = Reply({"s", {std::string("a"), 1.0}}).Message("/x");
  // The second value has no tag and is sent as text, 1.0 becoming "1", while the tag string stays
  // "s". That mismatch is what Encode refuses.
  EXPECT_THAT(short_tags.Args, ElementsAre(osc::Value(std::string("a")), osc::Value(std::string("1"))));
  EXPECT_FALSE(short_tags.Encode().has_value()) << "tags shorter than the values do not encode";
}

// ---------------------------------------------------------------- value conversion

Param rec(const std::string& kind) { return ParseDesc(line("x", "", kind)).at("x"); }

TEST(ValueOf, Conversions) {
  // The current reply gives the result its shape: a leaf tagged sff stays sff whatever type the
  // client sends, and the record only rules the range, the choices and the text.
  const Reply s_cur{"s", {std::string("")}};
  const Reply sfi_cur{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  const Reply sff_cur{"sff", {std::string("0"), 0.0, 0.0}};
  struct Case {
    std::string kind;  // empty: no record
    Reply cur;
    osc::Value in;
    // Compared only when err is empty; the refused cases leave it blank.
    Reply want;
    std::string err;
  };
  // Worked numbers from the table: 1.4 on [A, B] rounds to entry 1, B, while 5 on three entries is
  // refused rather than clamped. 44000.0 on the list of rates lands on 44100.0, entry 1 of 0 to 1,
  // so the fraction is 1.0. A list with one entry has no span to divide by and gives 0.0. For -1
  // to 76, the value 0 is raw 1 and the fraction 1 / 77. A string limit counts characters, so four
  // two-byte letters are cut to three, and a limit of 0 means no limit.
  const Case cases[] = {
      {"int [0 .. 1]", sfi_cur, std::string("ON"), {}, "\"ON\" isn't a number"},
      {"int [0 .. 1]", sfi_cur, std::string("1"), {"sfi", {std::string("1"), 1.0, int64_t{1}}}, ""},
      {"int [0 .. 1]", sfi_cur, 1.0, {"sfi", {std::string("1"), 1.0, int64_t{1}}}, ""},
      {"int [0 .. 1]", sfi_cur, int32_t{1}, {"sfi", {std::string("1"), 1.0, int64_t{1}}}, ""},
      {"int [0 .. 1]", sfi_cur, std::string("+0."), {"sfi", {std::string("0"), 0.0, int64_t{0}}}, ""},
      {"int [0 .. 1]", sfi_cur, true, {"sfi", {std::string("1"), 1.0, int64_t{1}}}, ""},
      {"int [0 .. 1]", sfi_cur, false, {"sfi", {std::string("0"), 0.0, int64_t{0}}}, ""},
      {"list [OFF, ON]", s_cur, true, {"s", {std::string("ON")}}, ""},
      {"int [0 .. 1]", sfi_cur, nullptr, {}, "unexpected nil"},
      {kFader, sff_cur, std::string("-oo"), {"sff", {std::string("-oo"), 0.0, -144.0}}, ""},
      {kFader, sff_cur, std::string(" -oo "), {"sff", {std::string("-oo"), 0.0, -144.0}}, ""},
      {kFader, sff_cur, -200.0, {"sff", {std::string("-oo"), 0.0, -144.0}}, ""},
      {"list [A, B]", s_cur, std::string("b"), {"s", {std::string("B")}}, ""},
      {"list [A, B]", s_cur, 1.4, {"s", {std::string("B")}}, ""},
      {"list [A, B, A+B]", s_cur, 5.0, {}, "5 isn't one of [A B A+B]"},
      {"list [A, B, A+B]", s_cur, std::string("X"), {}, "\"X\" isn't one of [A B A+B]"},
      {"list [48000.0, 44100.0]", sff_cur, 44000.0, {"sff", {std::string("44100.0"), 1.0, 44100.0}}, ""},
      {"list [48000.0, 44100.0]", sff_cur, std::string("48000.0"), {"sff", {std::string("48000.0"), 0.0, 48000.0}}, ""},
      {"list [ONLY]", sff_cur, std::string("only"), {"sff", {std::string("ONLY"), 0.0, 0.0}}, ""},
      {"string [10]", s_cur, std::string("ABCDEFGHIJKL"), {"s", {std::string("ABCDEFGHIJ")}}, ""},
      {"string [10]", s_cur, 12.5, {"s", {std::string("12.5")}}, ""},
      {"string [3]", s_cur, std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), {"s", {std::string("\xc3\xa9\xc3\xa9\xc3\xa9")}}, ""},
      {"string [0]", s_cur, std::string("any length"), {"s", {std::string("any length")}}, ""},
      {"int [1 .. 76]", sfi_cur, 65.0, {"sfi", {std::string("65"), 64.0 / 75, int64_t{64}}}, ""},
      {"int [-1 .. 76]", sfi_cur, 0.0, {"sfi", {std::string("0"), 1.0 / 77, int64_t{1}}}, ""},
      {"", s_cur, 2.5, {"s", {std::string("2.5")}}, ""},
      {"", sff_cur, std::string("2.5"), {"sff", {std::string("2.5"), int64_t{0}, 2.5}}, ""},
      {"", sff_cur, 1e7, {"sff", {std::string("10000000"), int64_t{0}, 1e7}}, ""},
      {"", sff_cur, std::string("loud"), {}, "\"loud\" isn't a number"},
      // Not finite, as a number or as a text: refused, never stored.
      {kFader, sff_cur, std::nanf(""), {}, "NaN isn't a number"},
      {kFader, sff_cur, std::string("nan"), {}, "\"nan\" isn't a number"},
      {kFader, sff_cur, std::string("-inf"), {}, "\"-inf\" isn't a number"},
      {"int [0 .. 1]", sfi_cur, std::numeric_limits<float>::infinity(), {}, "+Inf isn't a number"},
      {"int [0 .. 1]", sfi_cur, std::string("NaN"), {}, "\"NaN\" isn't a number"},
      {"lin [-18.0 .. +18.0 dB], 145 steps", sff_cur, std::nan(""), {}, "NaN isn't a number"},
      {"log [20.0 .. 20k00 Hz], 961 steps", sff_cur, std::string("Inf"), {}, "\"Inf\" isn't a number"},
      {"log [20.0 .. 20k00 Hz], 961 steps", sff_cur, std::string("1e999"), {}, "\"1e999\" isn't a number"},
      {"", sff_cur, std::string("nan"), {}, "\"nan\" isn't a number"},
  };
  for (const auto& c : cases) {
    std::optional<Param> p;
    if (!c.kind.empty()) p = rec(c.kind);
    // A null record stands for a leaf without a describe line; the current tags alone then decide
    // whether the input must be a number.
    auto got = ValueOf(p ? &*p : nullptr, c.cur, c.in);
    std::string label = c.kind + " <- " + TextOf(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error().Message(), c.err) << label;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error().Message();
    EXPECT_EQ(got->Tags, c.want.Tags) << label;
    ASSERT_EQ(got->Args.size(), c.want.Args.size()) << label;
    for (size_t i = 0; i < c.want.Args.size(); ++i) {
      // Texts must match exactly. Numbers are compared by value, because the table writes some as
      // int64_t and others as double, and fractions such as 64 / 75 need a small tolerance.
      if (std::holds_alternative<std::string>(c.want.Args[i])) {
        EXPECT_EQ(got->Args[i], c.want.Args[i]) << label << " arg " << i;
      } else {
        EXPECT_NEAR(NumberOf(got->Args[i]), NumberOf(c.want.Args[i]), 1e-9) << label << " arg " << i;
      }
    }
  }
}

// ---------------------------------------------------------------- writes and events

TEST(Set, ReadOnlyAndUnknown) {
  auto sim = New(strip());
  base::Error err;
  set(*sim, "/ch/1/$solo", 1.0, err);
  EXPECT_EQ(err, ErrReadOnly);
  EXPECT_EQ(err.Message(), "read-only");
  set(*sim, "/ch/1/in", 1.0, err);
  // The path exists, but as a node; a leaf write doesn't tell that apart from a path that isn't
  // there.
  EXPECT_EQ(err.Message(), "/ch/1/in: NODE NOT FOUND");
  EXPECT_EQ(sim->Changes(), 0u);
}

TEST(Set, EventsGoToTheSubscriberWhileItsLeaseRuns) {
  // Declared before the Sim, which keeps a pointer to it, so the clock is destroyed after the Sim.
  base::FakeClock clock;
  auto sim = New(strip(), &clock);
  base::Error err;
  EXPECT_TRUE(set(*sim, "/ch/1/fdr", 0.0, err).empty()) << "no subscriber yet";

  EXPECT_TRUE(sim->Handle(msg("/*s"), kApp).empty()) << "a subscription is not answered";
  auto out = set(*sim, "/ch/1/fdr", -3.0, err);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].To, kApp);
  EXPECT_EQ(out[0].Msg.Address, "/ch/1/fdr");
  EXPECT_EQ(out[0].Msg.Tags, "sff");
  out = set(*sim, "/ch/1/fdr", -3.0, err);
  EXPECT_EQ(out.size(), 1u) << "the same value twice notifies twice";
  // One write before the subscription and two after it: writes count whether or not anyone
  // listens, and also when the value stays the same.
  EXPECT_EQ(sim->Changes(), 3u);

  // The capital S asks for the compact form, and this subscription replaces the one from kApp
  // instead of joining it.
  sim->Handle(msg("/*S"), kOther);
  out = set(*sim, "/ch/1/fdr", -3.0, err);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].To, kOther) << "only the latest subscriber hears changes";
  EXPECT_EQ(out[0].Msg.Tags, "f") << "compact: the raw value alone";
  ASSERT_EQ(out[0].Msg.Args.size(), 1u);
  // The fader has 1024 steps and a written value moves to the closest one, so the raw number may
  // miss -3 by a little.
  EXPECT_NEAR(std::get<float>(out[0].Msg.Args[0]), -3.0f, 0.05) << "the grid point nearest -3 dB";

  // Exactly 10 s is still inside the lease and 10.001 s is not. The write made at 10 s reaches the
  // subscriber but doesn't renew the lease; otherwise the last write would be heard too.
  clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(set(*sim, "/ch/1/fdr", -3.0, err).size(), 1u) << "the lease runs 10 s";
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(set(*sim, "/ch/1/fdr", -3.0, err).empty()) << "a lease that ran out hears nothing";
  EXPECT_EQ(sim->Changes(), 6u);
}

TEST(NodeWrite, EntriesAndErrors) {
  base::FakeClock clock;
  auto sim = New(strip(), &clock);
  sim->Handle(msg("/*s"), kApp);
  base::Error err;

  // Entries run from left to right: fdr is applied, "nothing" stops the dump, and mute is never
  // reached, so it keeps its 0.
  auto out = nodeWrite(*sim, "/ch/1", "fdr=-3,nothing=1,mute=1", err);
  EXPECT_EQ(err.Message(), "NODE NOT FOUND");
  ASSERT_EQ(out.size(), 1u) << "the entries before the stop stay applied and notified";
  EXPECT_EQ(out[0].Msg.Address, "/ch/1/fdr");
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/mute")->Args[0]), "0");

  err = {};
  // Keys are relative to where the entry before left off. After in.set.trim the position is
  // /ch/1/in/set; one leading dot goes up to /ch/1/in, so .conn.grp is /ch/1/in/conn/grp, and two
  // dots from there lead back to /ch/1. The value 1 for sel picks entry 1 of [A, B, A+B], counted
  // from 0.
  out = nodeWrite(*sim, "/ch/1", "$solo=1,in.set.trim=3,.conn.grp=b,..sel=1,name='12'", err);
  EXPECT_FALSE(err) << err.Message();
  // Five entries give four notifications: $solo is read-only and adds neither a notification nor
  // an error.
  EXPECT_EQ(out.size(), 4u) << "the read-only entry is skipped silently";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/in/set/trim")->Args[0]), "+3.0");
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/in/conn/grp")->Args[0]), "B");
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/sel")->Args[0]), "B") << "an unquoted number reaches a list as its text";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/name")->Args[0]), "12");

  nodeWrite(*sim, "/ch/1", "mute=loud", err);
  EXPECT_EQ(err.Message(), "VALUE ERROR");
  // A text without a single "=" holds no entry, which is a different error from an entry whose
  // value is refused.
  nodeWrite(*sim, "/ch/1", "no entries here", err);
  EXPECT_EQ(err.Message(), "INCOMPLETE DATA");

  // Handle drops a trailing slash before it looks a path up; a direct WriteNode call doesn't, so
  // the node isn't found.
  EXPECT_EQ(sim->WriteNode("/ch/1/", "mute=1").Message(), "NODE NOT FOUND") << "the path is used as given";
  EXPECT_EQ(sim->WriteNode("/nope", "mute=1").Message(), "NODE NOT FOUND");
  EXPECT_FALSE(sim->WriteNode("/ch/1", "mute=1"));
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/mute")->Args[0]), "1");
}

TEST(Overlay, SortedSkipsStatusAndCountsRefusals) {
  auto sim = New(strip());
  std::map<std::string, osc::Value> values{
      {"/ch/1/name", std::string("Kick")},
      {"/ch/1/mute", std::string("loud")},
      {"/$stat/up", 1.0},
      {"/values", std::string("x")},
      {"/ch/1/fdr", 0.0},
  };
  // The map's order is /$stat/up, /ch/1/fdr, /ch/1/mute, /ch/1/name, /values. The first is passed
  // over, fdr and name are set, and mute and /values are refused in that order, without ending the
  // run.
  auto r = sim->Overlay(values);
  EXPECT_EQ(r.Set, 2);
  EXPECT_THAT(r.Refused, ElementsAre("/ch/1/mute", "/values"));
  EXPECT_EQ(sim->Changes(), 2u);
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/name")->Args[0]), "Kick");
}

// ---------------------------------------------------------------- dumps and describe texts

TEST(Bulk, RelativeKeys) {
  auto sim = New(strip());
  // $solo, $hide and gone are missing from the dump. A key is written from the position of the one
  // before: after trim in in/set comes plain inv, one dot climbs to in for conn.grp, and two dots
  // climb back to the strip for mute.
  EXPECT_EQ(bulk(*sim, "/ch/1"),
            "name='Lead Vox',fdr=-3.0,in.set.trim=0.0,inv=0,.conn.grp=A,..mute=0,sel=A,cnt=65,tag=");
  EXPECT_EQ(bulk(*sim, "/ch/1/in"), "set.trim=0.0,inv=0,.conn.grp=A");
  EXPECT_EQ(bulk(*sim, "/ch/1/fdr"), "") << "a leaf is no node";
  EXPECT_EQ(bulk(*sim, "/nope"), "");

  // What the dump says reads back to the same paths and values.
  auto entries = wing::ParseBulk(bulk(*sim, "/ch/1"));
  ASSERT_EQ(entries.size(), 9u);
  // ParseBulk resolves the dots again, giving paths from the dumped node joined with slashes.
  EXPECT_EQ(entries[2].Key, "in/set/trim");
  EXPECT_EQ(entries[4].Key, "in/conn/grp");
  EXPECT_EQ(entries[5].Key, "mute");
  EXPECT_EQ(std::get<std::string>(entries[0].Value), "Lead Vox");
}

TEST(Bulk, Values) {
  // A blank or a comma puts the value in quotes; a quote mark alone is only escaped. Tabs and
  // bytes beyond ASCII become a backslash and two hex digits, one group per byte, so a two-byte
  // letter gives two. A backslash itself passes through unchanged.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"it's", "it\\'s"},
      {"rock 'n' roll", "'rock \\'n\\' roll'"},
      {"a,b", "'a,b'"},
      {"tab\there", "tab\\09here"},
      {"\xc3\xa9", "\\C3\\A9"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BulkValue(c.in), c.want) << c.in;
}

TEST(Describe, ValueColumn) {
  auto sim = New(strip());
  std::string plain = describe(*sim, "/ch/1", false);
  std::string fdr_line = line("fdr", "-3.0", kFader);
  std::string fdr_plain = fdr_line;
  // Only the four characters of the value are taken out and the padding stays, so the rest of the
  // line moves left instead of keeping its column.
  fdr_plain.replace(fdr_line.find("-3.0"), 4, "");
  EXPECT_NE(plain.find(fdr_plain), std::string::npos) << plain;
  EXPECT_NE(plain.find(nodeLine("in")), std::string::npos) << "node lines stay as they are";

  ASSERT_FALSE(sim->Set("/ch/1/fdr", 0.0));
  std::string live = describe(*sim, "/ch/1", true);
  std::string fdr_live = fdr_line;
  // "0.0" is one character shorter than "-3.0" and the column isn't padded again, so a reader of
  // this text can't count on fixed columns.
  fdr_live.replace(fdr_line.find("-3.0"), 4, "0.0");
  EXPECT_NE(live.find(fdr_live), std::string::npos) << live;
  EXPECT_EQ(std::count(live.begin(), live.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
  EXPECT_EQ(describe(*sim, "/$stat", true), "") << "a node without a describe text";
}

TEST(Describe, ReadOnlyMarkerStaysWithAnEmptyValueColumn) {
  auto sim = New(strip());
  std::string lock_line = line("lock", "", "string [19]", true);
  EXPECT_NE(describe(*sim, "/cfg", false).find(lock_line), std::string::npos);
  EXPECT_NE(describe(*sim, "/cfg", true).find(lock_line), std::string::npos);
  // A client write to this read-only leaf would be refused, so the value is put in the way the
  // simulator's own behaviours do it.
  put(*sim, "/cfg/lock", Reply{"s", {std::string("LOCKED")}});
  std::string live = describe(*sim, "/cfg", true);
  EXPECT_NE(live.find("LOCKED r/o string [19]"), std::string::npos) << live;
  // Parses the text again to show that one blank between value and marker is enough for the
  // read-only flag to survive.
  auto back = ParseDesc(live);
  ASSERT_TRUE(back.contains("lock"));
  EXPECT_TRUE(back["lock"].RO);
}

// ---------------------------------------------------------------- leaf helpers

TEST(LeafHelpers, ReadAndStore) {
  // The Tree stands alone here, with no Desk and so no lock; nothing else can reach it.
  Tree tree(strip());
  EXPECT_EQ(tree.Str("/nope"), "");
  EXPECT_EQ(tree.Num("/nope"), 0);
  EXPECT_FALSE(tree.Store("/nope", IntReply(1, 1)));
  EXPECT_EQ(tree.Value("/nope"), nullptr) << "storing never creates a leaf";

  // The stored raw value is 64 and the range starts at 1, so the number read is 64 + 1 = 65.
  EXPECT_EQ(tree.Num("/ch/1/cnt"), 65) << "an int leaf's raw value plus its minimum";
  EXPECT_EQ(tree.Num("/ch/1/fdr"), -3);
  EXPECT_EQ(tree.Num("/ch/1/name"), 0) << "a word reads as 0";
  ASSERT_TRUE(tree.Store("/ch/1/name", Reply{"s", {std::string("12.5")}}));
  EXPECT_EQ(tree.Num("/ch/1/name"), 12.5);
  // The third value would read as 9, but its tag is "s" rather than a number's, so the text "7" is
  // read instead.
  ASSERT_TRUE(tree.Store("/ch/1/name", Reply{"sfs", {std::string("7"), 0.0, std::string("9")}}));
  EXPECT_EQ(tree.Num("/ch/1/name"), 7) << "a third tag s: the first argument's text";
}

TEST(LeafHelpers, Put) {
  base::FakeClock clock;
  auto sim = New(strip(), &clock);
  // Put on an unknown path does nothing and reports nothing, so behaviours can write to leaves
  // that a given tree may not have.
  EXPECT_TRUE(put(*sim, "/nope", IntReply(1, 1)).empty());
  EXPECT_FALSE(sim->Leaf("/nope").has_value()) << "put never creates a leaf";
  put(*sim, "/ch/1/name", Reply{"s", {std::string("12.5")}});
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/name")->Args[0]), "12.5");

  sim->Handle(msg("/*s"), kApp);
  auto out = put(*sim, "/ch/1/mute", IntReply(1, 1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/ch/1/mute");
  // Two puts reached leaves by now and the second one notified the subscriber, yet the count stays
  // at 0.
  EXPECT_EQ(sim->Changes(), 0u) << "behaviours' own writes are not client changes";
}

TEST(LeafHelpers, ReplyShapes) {
  // The text and the raw value are cut to 2, but the fraction is taken before the cut: 2.7 / 100 =
  // 0.027.
  Reply r = IntReply(2.7, 100);
  EXPECT_EQ(r.Tags, "sfi");
  EXPECT_EQ(r.Args[0], Arg(std::string("2")));
  EXPECT_NEAR(NumberOf(r.Args[1]), 0.027, 1e-12);
  EXPECT_EQ(r.Args[2], Arg(int64_t{2}));
  // 3 / 1 would be 3; the fraction stops at 1.
  EXPECT_EQ(NumberOf(IntReply(3, 1).Args[1]), 1);

  using namespace std::chrono;
  // 3,600,000 + 120,000 + 5,400 = 3,725,400 ms. The text drops the last 0.4 s and shows 1:02:05,
  // while the raw value keeps every millisecond. The fraction is measured against 36,000,000 ms,
  // which is 10 hours.
  auto d = duration_cast<milliseconds>(hours(1) + minutes(2) + milliseconds(5400));
  Reply t = TimeReply(d);
  EXPECT_EQ(t.Tags, "sff");
  EXPECT_EQ(t.Args[0], Arg(std::string("1:02:05")));
  EXPECT_NEAR(NumberOf(t.Args[1]), 3725400.0 / 36000000.0, 1e-12);
  EXPECT_EQ(NumberOf(t.Args[2]), 3725400);
  EXPECT_EQ(TimeReply(milliseconds(0)).Args[0], Arg(std::string("0:00:00")));
  // Past 10 hours the text goes on counting, while the fraction stays at 1.
  EXPECT_EQ(TimeReply(hours(11)).Args[0], Arg(std::string("11:00:00")));
  EXPECT_EQ(NumberOf(TimeReply(hours(11)).Args[1]), 1);
}

// ---------------------------------------------------------------- requests

TEST(Handle, IdentityAndPortPrefix) {
  auto sim = New(strip());
  for (const auto& m : {msg("/?"), msg("/?", {int32_t{1}})}) {
    auto out = sim->Handle(m, kApp);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Msg.Address, "/*");
    EXPECT_EQ(firstText(out[0].Msg), kDefaultIdentity);
    EXPECT_EQ(out[0].To, kApp);
  }
  // The /%port prefix changes only the port the answer goes to; the host remains the sender's, and
  // the prefix is missing from the answer's address.
  auto out = sim->Handle(msg("/%9000/?"), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].To, kApp.WithPort(9000));
  out = sim->Handle(msg("/%9000/ch/1/name"), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/ch/1/name");
  EXPECT_EQ(out[0].To.Port(), 9000);
  out = sim->Handle(msg("/%99999/ch/1/name"), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].To.Port(), 0) << "a port that does not fit: the answer is lost when sent";
  // Leading zeros: the port is the number the digits make.
  const std::pair<std::string, uint16_t> zeros[] = {
      {"/%043765/?", 43765}, {"/%09000/ch/1/name", 9000}, {"/%0000000000000000009000/?", 9000},
      {"/%00/?", 0},         {"/%0099999/?", 0},
  };
  // The value of the digits counts, not how many there are: a long run of zeros before 9000 is
  // still 9000, while 0099999 is above 65535 and gives port 0.
  for (const auto& [address, port] : zeros) {
    out = sim->Handle(msg(address), kApp);
    ASSERT_EQ(out.size(), 1u) << address;
    EXPECT_EQ(out[0].To, kApp.WithPort(port)) << address;
  }
}

TEST(Handle, TreeReads) {
  auto sim = New(strip());
  auto out = sim->Handle(msg("/ch/1/in"), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Tags, "ss");
  EXPECT_THAT(out[0].Msg.Args, ElementsAre(osc::Value(std::string("set")), osc::Value(std::string("conn"))));

  // A trailing slash is dropped before the lookup, and the answer carries the path without it.
  auto slash = sim->Handle(msg("/ch/1/in/"), kApp);
  ASSERT_EQ(slash.size(), 1u);
  EXPECT_EQ(slash[0].Msg.Address, "/ch/1/in");
  EXPECT_EQ(slash[0].Msg.Args, out[0].Msg.Args);
  auto root = sim->Handle(msg("/"), kApp);
  ASSERT_EQ(root.size(), 1u);
  // The listing holds all three children, $stat among them; dumps leave such names out.
  EXPECT_EQ(root[0].Msg.Args.size(), 3u);

  out = sim->Handle(msg("/ch/1/fdr"), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Tags, "sff");
  EXPECT_EQ(firstText(out[0].Msg), "-3.0");

  // A single text argument selects the form of the answer: "*" for the dump, "?" for the describe
  // text without values, "#" for the one with them.
  out = sim->Handle(msg("/ch/1", {std::string("*")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/ch/1");
  EXPECT_EQ(firstText(out[0].Msg), bulk(*sim, "/ch/1"));

  // This tree is small, so it's the root itself that is refused here and not the size of its dump.
  out = sim->Handle(msg("/", {std::string("*")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/*");
  EXPECT_EQ(firstText(out[0].Msg), "BUFFER OVERFLOW");

  out = sim->Handle(msg("/ch/1", {std::string("?")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(firstText(out[0].Msg), describe(*sim, "/ch/1", false));
  out = sim->Handle(msg("/ch/1", {std::string("#")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(firstText(out[0].Msg), describe(*sim, "/ch/1", true));

  // No answer: unknown paths, other node arguments, several leaf arguments.
  EXPECT_TRUE(sim->Handle(msg("/nope"), kApp).empty());
  EXPECT_TRUE(sim->Handle(msg("/ch/1", {std::string("x")}), kApp).empty());
  EXPECT_TRUE(sim->Handle(msg("/ch/1", {int32_t{1}}), kApp).empty());
  EXPECT_TRUE(sim->Handle(msg("/ch/1/fdr", {0.0f, 0.0f}), kApp).empty());
  out = sim->Handle(msg("/ch/1", {osc::Blob{0xDD}}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Tags, "b") << "a blob is never a tree request: it carries native tokens";
  // Nothing sent in this test, answered or not, has written a leaf.
  EXPECT_EQ(sim->Changes(), 0u);
}

TEST(Handle, BulkOverTheCapIsRefused) {
  Snapshot s;
  s.Nodes["/"] = {"big"};
  std::vector<std::string> names;
  // The values alone come to 400 * 80 = 32,000 characters, and the keys and separators add to
  // that.
  for (int i = 0; i < 400; ++i) {
    names.push_back(fmt::format("n{}", i));
    s.Leaves[fmt::format("/big/n{}", i)] = Reply{"s", {std::string(80, 'x')}};
  }
  s.Nodes["/big"] = names;
  auto sim = New(s);
  auto out = sim->Handle(msg("/big", {std::string("*")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/*");
  EXPECT_EQ(firstText(out[0].Msg), "BUFFER OVERFLOW");
}

TEST(Handle, Writes) {
  base::FakeClock clock;
  auto sim = New(strip(), &clock);
  EXPECT_TRUE(sim->Handle(msg("/ch/1/fdr", {-6.0f}), kApp).empty()) << "a writer that does not subscribe hears nothing";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/fdr")->Args[0]), "-6.0");
  EXPECT_TRUE(sim->Handle(msg("/ch/1/mute", {std::string("loud")}), kApp).empty()) << "a refused write gets no answer";

  sim->Handle(msg("/*s"), kOther);
  // The number is sent to a node, so nothing is stored and the subscriber isn't told either.
  auto out = sim->Handle(msg("/ch/1/", {int32_t{1}}), kApp);
  EXPECT_TRUE(out.empty()) << "a node takes no leaf write";
  out = sim->Handle(msg("/ch/1/mute/", {int32_t{1}}), kApp);
  ASSERT_EQ(out.size(), 1u);
  // The change goes to the subscriber and not to the client that wrote it.
  EXPECT_EQ(out[0].To, kOther);
  EXPECT_EQ(out[0].Msg.Address, "/ch/1/mute");

  out = sim->Handle(msg("/ch/1", {std::string("mute=0,fdr=-oo")}), kApp);
  // The answer to the writer comes first, followed by the changes in the order of the entries,
  // which go to the subscriber.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Msg.Address, "/*");
  EXPECT_EQ(firstText(out[0].Msg), "OK");
  EXPECT_EQ(out[0].To, kApp);
  EXPECT_EQ(out[1].Msg.Address, "/ch/1/mute");
  EXPECT_EQ(out[2].Msg.Address, "/ch/1/fdr");

  out = sim->Handle(msg("/ch/1", {std::string("mute=x")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(firstText(out[0].Msg), "VALUE ERROR");
}

TEST(Handle, TestAddresses) {
  auto sim = New(strip());
  // 144 is a note-on on channel 1, and only channel 6 presses a button. OK means the message was
  // taken, not that it had an effect; the text argument and 356, which doesn't fit in a byte,
  // don't change that.
  auto out = sim->Handle(msg("/$sim/midi", {int32_t{144}, std::string("x"), int32_t{60}, int32_t{356}}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(firstText(out[0].Msg), "OK");
  // A press without exactly one text argument gets no answer at all, while a well-formed press of
  // an unknown button is answered with its error.
  EXPECT_TRUE(sim->Handle(msg("/$sim/press"), kApp).empty());
  EXPECT_TRUE(sim->Handle(msg("/$sim/press", {int32_t{1}}), kApp).empty());
  out = sim->Handle(msg("/$sim/press", {std::string("/$ctl/user/1/1/bu")}), kApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/*");
  EXPECT_EQ(firstText(out[0].Msg), "/$ctl/user/1/1/bu: no such button");
  EXPECT_TRUE(sim->Handle(msg("/$sim/press", {std::string("a"), std::string("b")}), kApp).empty());

  struct {
    osc::Message in;
    // The whole answer text is compared, so changing the wording of one of these errors means
    // changing this table as well.
    std::string answer;
  } devices[] = {
      {msg("/$sim/aes50", {std::string("A=S16")}), "OK"},  // a tree without the leaves shows nothing
      {msg("/$sim/aes50"), "want a string: \"A=S16,SD8\""},
      {msg("/$sim/aes50", {int32_t{1}}), "want a string: \"A=S16,SD8\""},
      {msg("/$sim/aes50", {std::string("S16")}),
       "\"S16\": want PORT=BOXES[/STATUS[/CORRECTED[/UNCORRECTED]]], e.g. B=S16,DL32/OK/0/17"},
      {msg("/$sim/aes50", {std::string("D=S16")}), "AES50 port \"D\": A, B or C"},
      {msg("/$sim/unplug", {std::string("A")}), "want a port and a place: \"A\" 2"},
      {msg("/$sim/unplug", {int32_t{1}, int32_t{1}}), "want a port and a place: \"A\" 2"},
      {msg("/$sim/unplug", {std::string("D"), int32_t{1}}), "AES50 D has 0 box(es): there's no box 1 to unplug"},
      {msg("/$sim/stageconnect"), "OK"},
      {msg("/$sim/stageconnect", {std::string("DN/OK/x")}),
       "\"DN/OK/x\": want DEVICES[/STATUS[/DOWN[/UP]]], e.g. DN4816-O/OK/32/0"},
  };
  for (const auto& c : devices) {
    out = sim->Handle(c.in, kApp);
    ASSERT_EQ(out.size(), 1u) << c.in.Address;
    EXPECT_EQ(out[0].Msg.Address, "/*");
    EXPECT_EQ(firstText(out[0].Msg), c.answer) << c.in.Address;
  }
}

}  // namespace
}  // namespace tovanel::wingsim
