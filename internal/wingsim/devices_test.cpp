/*
 * Checks the report parsers on their own and then what the reports do to the simulator's status
 * tree. The parser tests run tables in which a non-empty err marks a text that must be refused
 * with exactly that message. The fixture gives each test a new simulator made from the built-in
 * snapshot. A report goes in through the simulator's setters and is read back as leaves under
 * "/$stat/", so the default status, the error scale and the unchanged tree after a refusal are
 * seen from outside.
 */
#include "internal/wingsim/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wingsim/desk.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using std::string;

TEST(ParseAES50, Forms) {
  struct Case {
    string text;
    string port, boxes, status;
    int64_t corrected, uncorrected;
    string err;
  } cases[] = {
      {"a=s16", "A", "s16", "", 0, 0, ""},
      {"B=", "B", "", "", 0, 0, ""},
      {" b = S16,DL32 /ok/3", "B", "S16,DL32", "OK", 3, 0, ""},
      {"B=S16,DL32/OK/0/17/x", "B", "S16,DL32", "OK", 0, 17, ""},
      {"D=S16", "D", "S16", "", 0, 0, ""},
      {"B=S16/OK/x", "", "", "", 0, 0, "\"B=S16/OK/x\": an error count isn't a number"},
      {"B=S16/OK/1/2.5", "", "", "", 0, 0, "\"B=S16/OK/1/2.5\": an error count isn't a number"},
      {"S16", "", "", "", 0, 0,
       "\"S16\": want PORT=BOXES[/STATUS[/CORRECTED[/UNCORRECTED]]], e.g. B=S16,DL32/OK/0/17"},
  };
  for (const auto& c : cases) {
    auto r = ParseAES50(c.text);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.err);
      // Refused texts stop here: r holds no report, so the field checks below must not run for
      // them.
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    EXPECT_EQ(r->Port, c.port) << c.text;
    EXPECT_EQ(r->Boxes, c.boxes) << c.text;
    EXPECT_EQ(r->Status, c.status) << c.text;
    EXPECT_EQ(r->Corrected, c.corrected) << c.text;
    EXPECT_EQ(r->Uncorrected, c.uncorrected) << c.text;
  }
}

TEST(ParseStageConnect, Forms) {
  struct Case {
    string text;
    string devices, status;
    int64_t down, up;
    string err;
  } cases[] = {
      {"", "", "", 32, 0, ""},
      {"DN4816-O", "DN4816-O", "", 32, 0, ""},
      {"dn4816-o/ok/16/8", "dn4816-o", "OK", 16, 8, ""},
      {"DN4816-O/OK/x", "", "", 0, 0, "\"DN4816-O/OK/x\": want DEVICES[/STATUS[/DOWN[/UP]]], e.g. DN4816-O/OK/32/0"},
  };
  for (const auto& c : cases) {
    auto r = ParseStageConnect(c.text);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->Devices, c.devices);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Down, c.down);
    EXPECT_EQ(r->Up, c.up);
  }
}

struct Devices : ::testing::Test {
  std::shared_ptr<Sim> sim;
  Devices() {
    sim = New(BuiltinSnapshot());
  }
  string Str(const string& path) {
    // The leaf is read inside the callback, and the string is returned by value, so nothing refers
    // to the tree afterwards.
    return sim->Desk().Read([&](const Tree& t) { return t.Str(path); });
  }
  // Dereferences without a check, so the path must exist in the tree.
  Reply Leaf(const string& path) { return *sim->Leaf(path); }
};

TEST_F(Devices, ShowsAnAES50Report) {
  ASSERT_FALSE(sim->SetAES50(*ParseAES50("a=s16")));
  EXPECT_EQ(Str("/$stat/A/dev"), "s16") << "as written";
  EXPECT_EQ(Str("/$stat/A/stat"), "OK");
  EXPECT_EQ(Str("/$stat/A/errorsc"), "0");

  ASSERT_FALSE(sim->SetAES50(*ParseAES50("B=S16,DL32/ok/3")));
  Reply c = Leaf("/$stat/B/errorsc");
  EXPECT_EQ(c.Tags, "sfi");
  EXPECT_EQ(TextOf(c.Args[0]), "3");
  EXPECT_DOUBLE_EQ(std::get<double>(c.Args[1]), 3.0 / 9999);
  EXPECT_EQ(Str("/$stat/B/errorsu"), "0");

  ASSERT_FALSE(sim->SetAES50(*ParseAES50("B=")));
  EXPECT_EQ(Str("/$stat/B/dev"), "");
  EXPECT_EQ(Str("/$stat/B/stat"), "-");

  // The whole leaf map is compared, so a Put made before the port check would show up whichever
  // leaf it touched.
  const auto before = sim->Snapshot().Leaves;
  auto err = sim->SetAES50(*ParseAES50("D=S16"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "AES50 port \"D\": A, B or C");
  EXPECT_EQ(sim->Snapshot().Leaves, before) << "no leaf changes";
}

TEST_F(Devices, Unplug) {
  // Set as a struct, past the parser, to get blanks, a "-" and a trailing comma into the chain.
  // Two of the four pieces count as boxes, so place 3 is out of range and place 2 is DL32.
  ASSERT_FALSE(sim->SetAES50(AES50Report{"B", "S16, -, DL32, ", "", 0, 0}));
  for (int64_t place : {3, 0, -1}) {
    auto r = sim->Unplug("B", place);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "AES50 B has 2 box(es): there's no box " + std::to_string(place) + " to unplug");
    EXPECT_EQ(Str("/$stat/B/dev"), "S16, -, DL32, ");
  }
  // The port is trimmed and upper-cased before use, and the remaining chain is rebuilt from the
  // trimmed boxes.
  auto r = sim->Unplug(" b", 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "S16");
  EXPECT_EQ(Str("/$stat/B/dev"), "S16");
  EXPECT_EQ(Str("/$stat/B/stat"), "OK");
  r = sim->Unplug("B", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_EQ(Str("/$stat/B/stat"), "-");

  r = sim->Unplug("D", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "AES50 D has 0 box(es): there's no box 1 to unplug");
}

TEST_F(Devices, StageConnect) {
  sim->SetStageConnect(*ParseStageConnect("DN4816-O"));
  EXPECT_EQ(Str("/$stat/sc_devices"), "DN4816-O");
  EXPECT_EQ(Str("/$stat/sc_stat"), "OK");
  EXPECT_EQ(Str("/$stat/sc_dncnt"), "32");
  EXPECT_EQ(Str("/$stat/sc_upcnt"), "0");
  EXPECT_EQ(Str("/$stat/sc_uprout"), "") << "never touched";
}

TEST_F(Devices, ATreeWithoutStatusLeavesShowsNothing) {
  Snapshot s;
  s.Nodes["/"] = {"x"};
  s.Leaves["/x"] = Reply{"s", {string("y")}};
  auto bare = New(s);
  // A report for a tree without the "/$stat/" leaves is no error, and it creates none.
  EXPECT_FALSE(bare->SetAES50(*ParseAES50("A=S16")));
  EXPECT_FALSE(bare->Leaf("/$stat/A/dev"));
}

TEST_F(Devices, OverlayPassesOverStatusPaths) {
  // Three paths, three outcomes: Set counts the name, ReadOnly the status path, and Refused lists
  // the unknown one.
  auto r = sim->Overlay({{"/ch/1/name", string("Kick")}, {"/$stat/A/dev", string("S16")}, {"/no/such", 1.0}});
  EXPECT_EQ(r.Set, 1);
  EXPECT_THAT(r.Refused, ::testing::ElementsAre("/no/such"));
  EXPECT_EQ(r.ReadOnly, 1) << "passed over, and counted";
  EXPECT_EQ(Str("/$stat/A/dev"), "");
}

}  // namespace
}  // namespace tovanel::wingsim
