// Node hashes and binary definitions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/wingsim/nativeaccess_test.h"

namespace tovanel::wingsim {
namespace {

using ::testing::ElementsAre;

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
  auto sim = New(channels());
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/ch"), 0x70B10139u);
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/ch/1/mute"), 0xF50F69F8u);
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/ch/1"), pathHash("/ch/1", 0));
  EXPECT_EQ(NativeAccess::pathFor(*sim, 0x70B10139), "/ch");
  EXPECT_EQ(NativeAccess::pathFor(*sim, NativeAccess::hashFor(*sim, "/cfg/name")), "/cfg/name");
  EXPECT_EQ(NativeAccess::pathFor(*sim, 0x12345678), "") << "an unknown hash";
  EXPECT_EQ(NativeAccess::pathFor(*sim, 0xDF17C242), "/$ctl/daw") << "known hashes count without the node";
  // A path the tree gains later gets a hash when first needed, the old ones stay.
  uint32_t late = NativeAccess::hashFor(*sim, "/new/path");
  EXPECT_EQ(late, pathHash("/new/path", 0));
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/ch"), 0x70B10139u);
}

TEST(NodeHashes, FNV1a) {
  EXPECT_EQ(pathHash("", 0), 0x811C9DC5u);
  EXPECT_EQ(pathHash("a", 0), 0xE40C292Cu);
  EXPECT_EQ(pathHash("/c/2851", 0), pathHash("/c/432100", 0)) << "the collision the next test uses";
  EXPECT_NE(pathHash("/c/432100", 1), pathHash("/c/432100", 0));
}

TEST(NodeHashes, CollisionsAndSnapshotHashes) {
  Snapshot s;
  s.Nodes["/"] = {"c"};
  s.Nodes["/c"] = {"432100", "2851"};
  s.Leaves["/c/432100"] = Reply{"s", {std::string("")}};
  s.Leaves["/c/2851"] = Reply{"s", {std::string("")}};
  auto sim = New(s);
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/c/2851"), pathHash("/c/2851", 0)) << "the path that sorts first";
  EXPECT_EQ(NativeAccess::hashFor(*sim, "/c/432100"), pathHash("/c/432100", 1));

  // With hashes in the snapshot: those are used, the known table is not, and
  // a computed hash that one of them holds moves on.
  s.Hashes["/c"] = pathHash("/x", 0);
  s.Hashes["/c/2851"] = 7;
  s.Hashes["/c/dup"] = 7;  // a hash another path holds: one of the two keeps it
  s.Nodes["/"].push_back("x");
  s.Leaves["/x"] = Reply{"s", {std::string("")}};
  s.Nodes["/"].push_back("ch");
  s.Nodes["/ch"] = {};
  auto withHashes = New(std::move(s));
  EXPECT_EQ(NativeAccess::hashFor(*withHashes, "/c"), pathHash("/x", 0));
  EXPECT_EQ(NativeAccess::pathFor(*withHashes, 7).substr(0, 3), "/c/");
  EXPECT_EQ(NativeAccess::hashFor(*withHashes, "/x"), pathHash("/x", 1));
  EXPECT_EQ(NativeAccess::hashFor(*withHashes, "/ch"), pathHash("/ch", 0)) << "no known hashes";
  EXPECT_EQ(NativeAccess::hashFor(*withHashes, "/c/432100"), pathHash("/c/432100", 0))
      << "its rival holds a hash from the snapshot";
}

TEST(Definitions, ChildrenOfANode) {
  auto sim = New(channels());
  std::vector<uint8_t> bytes = NativeAccess::defs(*sim, "/ch");
  bytes.push_back(0xDE);
  auto r = parseDefs(bytes);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.defs.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const nodeDef& d = r.defs[static_cast<size_t>(i)];
    EXPECT_EQ(d.parent, 0x70B10139u);
    EXPECT_EQ(d.index, i + 1);
    EXPECT_EQ(d.name, std::to_string(i + 1));
    EXPECT_EQ(d.longName, d.name);
    EXPECT_EQ(d.hash, NativeAccess::hashFor(*sim, "/ch/" + d.name));
    EXPECT_EQ(d.flags, 0) << "a node";
    EXPECT_TRUE(d.tail.empty());
  }

  bytes = NativeAccess::defs(*sim, "/");
  bytes.push_back(0xDE);
  r = parseDefs(bytes);
  ASSERT_EQ(r.defs.size(), 4u) << "the root has no record of its own";
  std::vector<std::pair<std::string, int>> got;
  for (const auto& d : r.defs) got.emplace_back(d.name, d.index);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int>{"$stat", 0}, std::pair<std::string, int>{"ch", 1},
                               std::pair<std::string, int>{"$syscfg", 0}, std::pair<std::string, int>{"cfg", 2}));
  EXPECT_EQ(r.defs[0].parent, NativeAccess::hashFor(*sim, "/"));

  // A leaf, or an unknown path: the record of the path itself.
  bytes = NativeAccess::defs(*sim, "/cfg/name");
  bytes.push_back(0xDE);
  r = parseDefs(bytes);
  ASSERT_EQ(r.defs.size(), 1u);
  EXPECT_EQ(r.defs[0].name, "name");
  EXPECT_EQ(r.defs[0].index, 1);
  EXPECT_EQ(r.defs[0].parent, NativeAccess::hashFor(*sim, "/cfg"));
  bytes = NativeAccess::defs(*sim, "/$ctl/daw/on");
  bytes.push_back(0xDE);
  r = parseDefs(bytes);
  ASSERT_EQ(r.defs.size(), 1u);
  EXPECT_EQ(r.defs[0].hash, 0x3CB129D5u);
  EXPECT_EQ(r.defs[0].parent, 0xDF17C242u);
  EXPECT_EQ(r.defs[0].index, 0) << "its parent does not list it";
}

TEST(Definitions, FlagsAndTails) {
  struct Case {
    std::string name;
    std::string kind;  // describe text, empty for none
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
  const std::vector<Case> cases = {
      {"int without unit", "int [1 .. 76]", sfi, false, 0x0040, bytesOf({0, 0, 0, 1, 0, 0, 0, 0x4C})},
      {"int in %", "int [5 .. 100 %]", sfi, false, 0x0042, bytesOf({0, 0, 0, 5, 0, 0, 0, 100})},
      {"read-only int in %", "int [5 .. 100 %]", sfi, true, 0x0242, bytesOf({0, 0, 0, 5, 0, 0, 0, 100})},
      {"lin in dB", "lin [-80.0 .. 0.0 dB], 161 steps", sff, false, 0x0011,
       bytesOf({0xC2, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1})},
      {"read-only lin", "lin [-6.0 .. 12.0 dB], 37 steps", sff, true, 0x0211,
       bytesOf({0xC0, 0xC0, 0, 0, 0x41, 0x40, 0, 0, 0, 0, 0, 0x25})},
      {"log in Hz", "log [20.0 .. 20k00 Hz], 961 steps", sff, false, 0x0024,
       bytesOf({0x41, 0xA0, 0, 0, 0x46, 0x9C, 0x40, 0, 0, 0, 0x03, 0xC1})},
      {"name list", "list [NORM, FINE, AUTO]", s, false, 0x0050,
       bytesOf({0, 3}) + twice("NORM") + twice("FINE") + twice("AUTO")},
      {"number list", "list [48000.0, 44100.0]", Reply{"sff", {std::string("48000.0"), 0.0, 48000.0}}, false, 0x0060,
       bytesOf({0, 2, 0x47, 0x3B, 0x80, 0, 7}) + bytesOf({'4', '8', '0', '0', '0', '.', '0', 0x47, 0x2C, 0x44, 0, 7}) +
           bytesOf({'4', '4', '1', '0', '0', '.', '0'})},
      {"fader", "fader [-oo .. 10.0 dB], 1024 steps", sff, false, 0x0031, {}},
      {"string", "string [19]", s, false, 0x0070, bytesOf({0, 0x13})},
      {"no describe text, tags s", "", s, false, 0x0070, bytesOf({1, 0})},
      {"no describe text, tags sfi", "", sfi, false, 0x0040, bytesOf({0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"no describe text, tags sff", "", sff, false, 0x0010,
       bytesOf({0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0x7F, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"unit outside the table", "lin [0 .. 10 x], 11 steps", sff, false, 0x0010,
       bytesOf({0, 0, 0, 0, 0x41, 0x20, 0, 0, 0, 0, 0, 11})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snap = oneLeaf("", c.value);
    if (!c.kind.empty()) snap.Descs["/x"] = descLine("v", "", c.kind, c.ro);
    auto sim = New(std::move(snap));
    auto [flags, tail] = NativeAccess::defType(*sim, "/x/v");
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(NativeAccess::defType(*sim, "/x").first, 0) << "a node";
  }
}

TEST(Definitions, LongNamesAndLongRecords) {
  Snapshot s;
  std::string longName(300, 'n');
  s.Nodes["/"] = {longName, "big"};
  s.Leaves["/" + longName] = Reply{"s", {std::string("")}};
  std::string items;
  for (int i = 0; i < 3500; ++i) items += (i ? ", item" : "item") + std::to_string(10000 + i);
  s.Nodes["/big"] = {"l"};
  s.Descs["/big"] = descLine("l", "", "list [" + items + "]");
  s.Leaves["/big/l"] = Reply{"s", {std::string("item10000")}};
  auto sim = New(std::move(s));

  std::vector<uint8_t> bytes = NativeAccess::defs(*sim, "/");
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xDF);
  size_t first = (size_t{bytes[1]} << 8) | bytes[2];
  EXPECT_EQ(first, 4 + 4 + 2 + 256 + 256 + 2 + 2) << "the name cut to 255 bytes, twice";

  bytes = NativeAccess::defs(*sim, "/big");
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0) << "a body over 65,535 bytes has the 4-byte length";
  bytes.push_back(0xDE);
  auto r = parseDefs(bytes);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.defs.size(), 1u);
  EXPECT_EQ(r.defs[0].flags, 0x50);
  EXPECT_GT(r.defs[0].tail.size(), 65535u);

  bytes = NativeAccess::defs(*sim, "/");
  bytes.push_back(0xDE);
  r = parseDefs(bytes);
  ASSERT_EQ(r.defs.size(), 2u);
  EXPECT_EQ(r.defs[0].name, std::string(255, 'n'));
  EXPECT_EQ(r.defs[0].longName, std::string(255, 'n'));
}

TEST(Definitions, Parse) {
  struct Case {
    std::string name;
    std::vector<uint8_t> in;
    size_t records;
    base::Error err;
    std::vector<uint8_t> rest;
  };
  // A well-formed record: parent 1, hash 2, index 3, name "a", long "a", flags 0x40, tail 2 bytes.
  std::vector<uint8_t> rec = bytesOf({0xDF, 0, 18}) + be32(1) + be32(2) +
                             bytesOf({0, 3, 1, 'a', 1, 'a', 0, 0x40, 9, 9});
  std::vector<uint8_t> rec4 = bytesOf({0xDF, 0, 0, 0, 0, 0, 18}) + std::vector<uint8_t>(rec.begin() + 3, rec.end());
  const std::vector<Case> cases = {
      {"the end alone", bytesOf({0xDE}), 0, {}, {}},
      {"a record, the end and more", rec + bytesOf({0xDE, 1, 2}), 1, {}, bytesOf({1, 2})},
      {"the 4-byte length", rec4 + rec + bytesOf({0xDE}), 2, {}, {}},
      {"a body under 11 bytes", bytesOf({0xDF, 0, 5, 1, 2, 3, 4, 5}), 0, errShortDefinition, {}},
      {"a name past the body", bytesOf({0xDF, 0, 11}) + be32(1) + be32(2) + bytesOf({0, 1, 5}), 0, errShortDefinition,
       {}},
      {"no long name", bytesOf({0xDF, 0, 12}) + be32(1) + be32(2) + bytesOf({0, 1, 1, 'a'}), 0, errShortDefinition, {}},
      {"no flags", bytesOf({0xDF, 0, 14}) + be32(1) + be32(2) + bytesOf({0, 1, 1, 'a', 0, 0}), 0, errShortDefinition,
       {}},
      {"a length and nothing after it", bytesOf({0xDF, 0}), 0, errIncompleteToken, {}},
      {"a 4-byte length cut", bytesOf({0xDF, 0, 0, 0, 0}), 0, errIncompleteToken, {}},
      {"a body cut", bytesOf({0xDF, 0, 30, 1}), 0, errIncompleteToken, {}},
      {"not a record", bytesOf({0x41, 0xDE}), 0, errNotADefinition, bytesOf({0x41, 0xDE})},
      {"a record and then not one", rec + bytesOf({0x41}), 1, errNotADefinition, bytesOf({0x41})},
      {"records without the end", rec + rec, 2, errIncompleteToken, {}},
      {"nothing at all", {}, 0, errIncompleteToken, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseDefs(c.in);
    EXPECT_EQ(r.defs.size(), c.records);
    EXPECT_EQ(r.err, c.err) << r.err.Message();
    EXPECT_EQ(r.rest, c.rest);
  }
  auto r = parseDefs(rec + bytesOf({0xDE}));
  ASSERT_EQ(r.defs.size(), 1u);
  EXPECT_EQ(r.defs[0], (nodeDef{1, 2, 3, "a", "a", 0x40, bytesOf({9, 9})}));
}

}  // namespace
}  // namespace tovanel::wingsim
