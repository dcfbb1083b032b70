// Node hashes and binary definitions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using ::testing::ElementsAre;

// There is no describe text here, so the kinds come from the shape of the values. The root mixes $
// children with ordinary ones, which tells an index apart from a position in the list.
Snapshot channels() {
  Snapshot s;
  s.Nodes["/"] = {"$stat", "ch", "$syscfg", "cfg"};
  s.Nodes["/ch"] = {};
  for (int i = 1; i <= 40; ++i) {
    std::string n = std::to_string(i);
    s.Nodes["/ch"].push_back(n);
    s.Nodes["/ch/" + n] = {"mute"};
    s.Leaves["/ch/" + n + "/mute"] = Reply{"sfi", {std::string("0"), 0.0, int64_t{0}}};
  }
  s.Nodes["/$stat"] = {"up"};
  s.Leaves["/$stat/up"] = Reply{"s", {std::string("1")}};
  s.Nodes["/$syscfg"] = {};
  s.Nodes["/cfg"] = {"name"};
  s.Leaves["/cfg/name"] = Reply{"s", {std::string("desk")}};
  return s;
}

TEST(NodeHashes, KnownComputedAndStable) {
  // The snapshot brings no hashes of its own, which is what lets the table of known hashes apply.
  Tree tree(channels());
  EXPECT_EQ(tree.HashOf("/ch"), 0x70B10139u);
  EXPECT_EQ(tree.HashOf("/ch/1/mute"), 0xF50F69F8u);
  EXPECT_EQ(tree.HashOf("/ch/1"), PathHash("/ch/1", 0));
  EXPECT_EQ(tree.PathOf(0x70B10139), "/ch");
  EXPECT_EQ(tree.PathOf(tree.HashOf("/cfg/name")), "/cfg/name");
  EXPECT_EQ(tree.PathOf(0x12345678), "") << "an unknown hash";
  EXPECT_EQ(tree.PathOf(0xDF17C242), "/$ctl/daw") << "known hashes count without the node";
  // A path the tree gains later gets a hash when first needed, the old ones stay.
  uint32_t late = tree.HashOf("/new/path");
  EXPECT_EQ(late, PathHash("/new/path", 0));
  EXPECT_EQ(tree.HashOf("/ch"), 0x70B10139u);
}

TEST(NodeHashes, FNV1a) {
  EXPECT_EQ(PathHash("", 0), 0x811C9DC5u);
  EXPECT_EQ(PathHash("a", 0), 0xE40C292Cu);
  EXPECT_EQ(PathHash("/c/2851", 0), PathHash("/c/432100", 0)) << "the collision the next test uses";
  // A nonzero second argument leads the same path to another hash, the way out of a collision.
  EXPECT_NE(PathHash("/c/432100", 1), PathHash("/c/432100", 0));
}

TEST(NodeHashes, CollisionsAndSnapshotHashes) {
  Snapshot s;
  s.Nodes["/"] = {"c"};
  // 432100 is listed first and yet loses the plain hash: the colliding paths are served in sorted
  // order, and as text /c/2851 comes before /c/432100.
  s.Nodes["/c"] = {"432100", "2851"};
  s.Leaves["/c/432100"] = Reply{"s", {std::string("")}};
  s.Leaves["/c/2851"] = Reply{"s", {std::string("")}};
  Tree tree(s);
  EXPECT_EQ(tree.HashOf("/c/2851"), PathHash("/c/2851", 0)) << "the path that sorts first";
  EXPECT_EQ(tree.HashOf("/c/432100"), PathHash("/c/432100", 1));

  // With hashes in the snapshot: those are used, the known table is not, and
  // a computed hash that one of them holds moves on.
  s.Hashes["/c"] = PathHash("/x", 0);
  // Holding 7 instead of its plain hash, this path leaves that value to /c/432100, which had to
  // move on in the first tree.
  s.Hashes["/c/2851"] = 7;
  s.Hashes["/c/dup"] = 7;  // a hash another path holds: one of the two keeps it
  s.Nodes["/"].push_back("x");
  s.Leaves["/x"] = Reply{"s", {std::string("")}};
  s.Nodes["/"].push_back("ch");
  s.Nodes["/ch"] = {};
  Tree with_hashes(std::move(s));
  EXPECT_EQ(with_hashes.HashOf("/c"), PathHash("/x", 0));
  // Either /c/2851 or /c/dup may be the one that keeps 7, so only their common start is compared.
  EXPECT_EQ(with_hashes.PathOf(7).substr(0, 3), "/c/");
  EXPECT_EQ(with_hashes.HashOf("/x"), PathHash("/x", 1));
  EXPECT_EQ(with_hashes.HashOf("/ch"), PathHash("/ch", 0)) << "no known hashes";
  EXPECT_EQ(with_hashes.HashOf("/c/432100"), PathHash("/c/432100", 0))
      << "its rival holds a hash from the snapshot";
}

TEST(Definitions, ChildrenOfANode) {
  Tree tree(channels());
  // DefsOf gives the bare records, and ParseDefs reports an incomplete token unless a 0xDE follows
  // them, hence the push_back here and below.
  std::vector<uint8_t> bytes = DefsOf(tree, "/ch");
  bytes.push_back(0xDE);
  auto r = ParseDefs(bytes);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  ASSERT_EQ(r.Defs.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const NodeDef& d = r.Defs[static_cast<size_t>(i)];
    EXPECT_EQ(d.Parent, 0x70B10139u);
    EXPECT_EQ(d.Index, i + 1);
    EXPECT_EQ(d.Name, std::to_string(i + 1));
    EXPECT_EQ(d.LongName, d.Name);
    EXPECT_EQ(d.Hash, tree.HashOf("/ch/" + d.Name));
    EXPECT_EQ(d.Flags, 0) << "a node";
    EXPECT_TRUE(d.Tail.empty());
  }

  bytes = DefsOf(tree, "/");
  bytes.push_back(0xDE);
  r = ParseDefs(bytes);
  ASSERT_EQ(r.Defs.size(), 4u) << "the root has no record of its own";
  std::vector<std::pair<std::string, int>> got;
  for (const auto& d : r.Defs) got.emplace_back(d.Name, d.Index);
  // The $ children carry index 0 and do not use up a number, so cfg, fourth in the list, has index
  // 2.
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int>{"$stat", 0}, std::pair<std::string, int>{"ch", 1},
                               std::pair<std::string, int>{"$syscfg", 0}, std::pair<std::string, int>{"cfg", 2}));
  EXPECT_EQ(r.Defs[0].Parent, tree.HashOf("/"));

  // A leaf, or an unknown path: the record of the path itself.
  bytes = DefsOf(tree, "/cfg/name");
  bytes.push_back(0xDE);
  r = ParseDefs(bytes);
  ASSERT_EQ(r.Defs.size(), 1u);
  EXPECT_EQ(r.Defs[0].Name, "name");
  EXPECT_EQ(r.Defs[0].Index, 1);
  EXPECT_EQ(r.Defs[0].Parent, tree.HashOf("/cfg"));
  // This path is not in the tree at all: its hash and that of its parent come from the known
  // table, and a record is still written.
  bytes = DefsOf(tree, "/$ctl/daw/on");
  bytes.push_back(0xDE);
  r = ParseDefs(bytes);
  ASSERT_EQ(r.Defs.size(), 1u);
  EXPECT_EQ(r.Defs[0].Hash, 0x3CB129D5u);
  EXPECT_EQ(r.Defs[0].Parent, 0xDF17C242u);
  EXPECT_EQ(r.Defs[0].Index, 0) << "its parent does not list it";
}

TEST(Definitions, FlagsAndTails) {
  struct Case {
    std::string name;
    std::string kind;  // describe text, empty for none
    // Its tags matter in two ways: a list is numeric with sff, and without describe text they
    // alone decide the kind.
    Reply value;
    bool ro;
    uint16_t flags;
    std::vector<uint8_t> tail;
  };
  const Reply sfi{"sfi", {std::string("1"), 0.0, int64_t{0}}};
  const Reply sff{"sff", {std::string("0"), 0.0, 0.0}};
  const Reply s{"s", {std::string("NORM")}};
  auto twice = [](std::string_view w) {
    std::vector<uint8_t> v{static_cast<uint8_t>(w.size())};
    v.insert(v.end(), w.begin(), w.end());
    v.push_back(static_cast<uint8_t>(w.size()));
    v.insert(v.end(), w.begin(), w.end());
    return v;
  };
  // The tails can be worked out by hand: lin from -80.0 to 0.0 has the floats C2A00000 and
  // 00000000, and 161 steps are 0xA1; 20k00 reads as 20000, which is 469C4000. Without describe
  // text a string gets 256 = 01 00, and sff gets the whole finite float range with 0 steps. A unit
  // outside the table leaves the low bits at 0.
  const std::vector<Case> cases = {
      {"int without unit", "int [1 .. 76]", sfi, false, 0x0040, BytesOf({0, 0, 0, 1, 0, 0, 0, 0x4C})},
      {"int in %", "int [5 .. 100 %]", sfi, false, 0x0042, BytesOf({0, 0, 0, 5, 0, 0, 0, 100})},
      {"read-only int in %", "int [5 .. 100 %]", sfi, true, 0x0242, BytesOf({0, 0, 0, 5, 0, 0, 0, 100})},
      {"lin in dB", "lin [-80.0 .. 0.0 dB], 161 steps", sff, false, 0x0011,
       BytesOf({0xC2, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1})},
      {"read-only lin", "lin [-6.0 .. 12.0 dB], 37 steps", sff, true, 0x0211,
       BytesOf({0xC0, 0xC0, 0, 0, 0x41, 0x40, 0, 0, 0, 0, 0, 0x25})},
      {"log in Hz", "log [20.0 .. 20k00 Hz], 961 steps", sff, false, 0x0024,
       BytesOf({0x41, 0xA0, 0, 0, 0x46, 0x9C, 0x40, 0, 0, 0, 0x03, 0xC1})},
      {"name list", "list [NORM, FINE, AUTO]", s, false, 0x0050,
       BytesOf({0, 3}) + twice("NORM") + twice("FINE") + twice("AUTO")},
      {"number list", "list [48000.0, 44100.0]", Reply{"sff", {std::string("48000.0"), 0.0, 48000.0}}, false, 0x0060,
       BytesOf({0, 2, 0x47, 0x3B, 0x80, 0, 7}) + BytesOf({'4', '8', '0', '0', '0', '.', '0', 0x47, 0x2C, 0x44, 0, 7}) +
           BytesOf({'4', '4', '1', '0', '0', '.', '0'})},
      {"fader", "fader [-oo .. 10.0 dB], 1024 steps", sff, false, 0x0031, {}},
      {"string", "string [19]", s, false, 0x0070, BytesOf({0, 0x13})},
      {"no describe text, tags s", "", s, false, 0x0070, BytesOf({1, 0})},
      {"no describe text, tags sfi", "", sfi, false, 0x0040, BytesOf({0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"no describe text, tags sff", "", sff, false, 0x0010,
       BytesOf({0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0x7F, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"unit outside the table", "lin [0 .. 10 x], 11 steps", sff, false, 0x0010,
       BytesOf({0, 0, 0, 0, 0x41, 0x20, 0, 0, 0, 0, 0, 11})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snap = OneLeaf("", c.value);
    // Rows without a kind add no describe line, so DefTypeOf falls back on the value. The last
    // argument is what turns on the read-only bit, 0x0200.
    if (!c.kind.empty()) snap.Descs["/x"] = DescLine("v", "", c.kind, c.ro);
    Tree tree(std::move(snap));
    auto [flags, tail] = DefTypeOf(tree, "/x/v");
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(DefTypeOf(tree, "/x").Flags, 0) << "a node";
  }
}

TEST(Definitions, LongNamesAndLongRecords) {
  Snapshot s;
  std::string long_name(300, 'n');
  s.Nodes["/"] = {long_name, "big"};
  s.Leaves["/" + long_name] = Reply{"s", {std::string("")}};
  std::string items;
  // The items run from item10000 to item13499, nine bytes each. Written twice with a length byte,
  // one takes 20 bytes, so 3500 of them come to 70,000, past the 65,535 that a two-byte length can
  // hold.
  for (int i = 0; i < 3500; ++i) items += (i ? ", item" : "item") + std::to_string(10000 + i);
  s.Nodes["/big"] = {"l"};
  s.Descs["/big"] = DescLine("l", "", "list [" + items + "]");
  s.Leaves["/big/l"] = Reply{"s", {std::string("item10000")}};
  Tree tree(std::move(s));

  std::vector<uint8_t> bytes = DefsOf(tree, "/");
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xDF);
  size_t first = (size_t{bytes[1]} << 8) | bytes[2];
  // That is 526 in all: two hashes, the index, twice a length byte with 255 bytes, the flags, and
  // the two-byte maximum length of a string leaf.
  EXPECT_EQ(first, 4 + 4 + 2 + 256 + 256 + 2 + 2) << "the name cut to 255 bytes, twice";

  bytes = DefsOf(tree, "/big");
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0) << "a body over 65,535 bytes has the 4-byte length";
  bytes.push_back(0xDE);
  auto r = ParseDefs(bytes);
  ASSERT_FALSE(r.Err) << r.Err.Message();
  ASSERT_EQ(r.Defs.size(), 1u);
  EXPECT_EQ(r.Defs[0].Flags, 0x50);
  EXPECT_GT(r.Defs[0].Tail.size(), 65535u);

  bytes = DefsOf(tree, "/");
  bytes.push_back(0xDE);
  r = ParseDefs(bytes);
  ASSERT_EQ(r.Defs.size(), 2u);
  EXPECT_EQ(r.Defs[0].Name, std::string(255, 'n'));
  EXPECT_EQ(r.Defs[0].LongName, std::string(255, 'n'));
}

TEST(Definitions, Parse) {
  struct Case {
    std::string name;
    std::vector<uint8_t> in;
    size_t records;
    base::Error err;
    // What follows the 0xDE or, for ErrNotADefinition, everything from the unfit byte on; empty
    // for the other errors.
    std::vector<uint8_t> rest;
  };
  // A well-formed record: parent 1, hash 2, index 3, name "a", long "a", flags 0x40, tail 2 bytes.
  std::vector<uint8_t> rec = BytesOf({0xDF, 0, 18}) + Be32(1) + Be32(2) +
                             BytesOf({0, 3, 1, 'a', 1, 'a', 0, 0x40, 9, 9});
  // The same body behind the long header: the first three bytes give way to 0xDF, a zero length
  // and the length in four bytes.
  std::vector<uint8_t> rec4 = BytesOf({0xDF, 0, 0, 0, 0, 0, 18}) + std::vector<uint8_t>(rec.begin() + 3, rec.end());
  // The short bodies stop at different checks of the parser. With 11 bytes the name claims 5 bytes
  // and finds none; with 12 the length of the long name is absent; with 14 an empty long name
  // leaves one byte where the flags need two. A declared length beyond the input is
  // ErrIncompleteToken instead, since more bytes could still complete it.
  const std::vector<Case> cases = {
      {"the end alone", BytesOf({0xDE}), 0, {}, {}},
      {"a record, the end and more", rec + BytesOf({0xDE, 1, 2}), 1, {}, BytesOf({1, 2})},
      {"the 4-byte length", rec4 + rec + BytesOf({0xDE}), 2, {}, {}},
      {"a body under 11 bytes", BytesOf({0xDF, 0, 5, 1, 2, 3, 4, 5}), 0, ErrShortDefinition, {}},
      {"a name past the body", BytesOf({0xDF, 0, 11}) + Be32(1) + Be32(2) + BytesOf({0, 1, 5}), 0, ErrShortDefinition,
       {}},
      {"no long name", BytesOf({0xDF, 0, 12}) + Be32(1) + Be32(2) + BytesOf({0, 1, 1, 'a'}), 0, ErrShortDefinition, {}},
      {"no flags", BytesOf({0xDF, 0, 14}) + Be32(1) + Be32(2) + BytesOf({0, 1, 1, 'a', 0, 0}), 0, ErrShortDefinition,
       {}},
      {"a length and nothing after it", BytesOf({0xDF, 0}), 0, ErrIncompleteToken, {}},
      {"a 4-byte length cut", BytesOf({0xDF, 0, 0, 0, 0}), 0, ErrIncompleteToken, {}},
      {"a body cut", BytesOf({0xDF, 0, 30, 1}), 0, ErrIncompleteToken, {}},
      {"not a record", BytesOf({0x41, 0xDE}), 0, ErrNotADefinition, BytesOf({0x41, 0xDE})},
      {"a record and then not one", rec + BytesOf({0x41}), 1, ErrNotADefinition, BytesOf({0x41})},
      {"records without the end", rec + rec, 2, ErrIncompleteToken, {}},
      {"nothing at all", {}, 0, ErrIncompleteToken, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseDefs(c.in);
    EXPECT_EQ(r.Defs.size(), c.records);
    EXPECT_EQ(r.Err, c.err) << r.Err.Message();
    EXPECT_EQ(r.Rest, c.rest);
  }
  // The cases above only count records; here the fields themselves are compared, with the tail
  // taking whatever follows the flags.
  auto r = ParseDefs(rec + BytesOf({0xDE}));
  ASSERT_EQ(r.Defs.size(), 1u);
  EXPECT_EQ(r.Defs[0], (NodeDef{1, 2, 3, "a", "a", 0x40, BytesOf({9, 9})}));
}

}  // namespace
}  // namespace tovanel::wingsim
