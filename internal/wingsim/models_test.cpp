// A node taking the shape of a model written to it, from another node that
// holds the model now or from the template learnt at start-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/wingsim/sim.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using ::testing::ElementsAre;
using std::string;

Reply txt(string s) { return Reply{"s", {std::move(s)}}; }
// Args[0] is the text the tests compare. A loaded whole number reads without decimals ("-40"),
// whereas one written through Set reads "-20.0", so the text also shows where a value came from.
Reply num(double v) { return Reply{"sff", {TextOf(Arg{v}), 0.0, v}}; }

// Three channels' dynamics: a compressor (models A), a gate (B), and a third
// holding A that will change.
Snapshot dynamics() {
  Snapshot s;
  auto comp = [&](const string& node, double thr, double on) {
    AddLeaf(s, node + "/on", num(on));
    AddLeaf(s, node + "/mdl", txt("A"));
    AddLeaf(s, node + "/mix", num(100));
    AddLeaf(s, node + "/gain", num(3));
    AddLeaf(s, node + "/thr", num(thr));
    AddLeaf(s, node + "/ratio", num(4));
    // The list offers C although no node holds it, which gives the last test a model with neither
    // donor nor template.
    s.Descs[node] = DescLine("on", "", "int [0 .. 1]") + "\n" + DescLine("mdl", "", "list [A, B, C]") + "\n" +
                    DescLine("mix", "", "lin [0 .. 100 %], 101 steps") + "\n" +
                    DescLine("gain", "", "lin [-6.0 .. 12.0 dB], 37 steps") + "\n" +
                    DescLine("thr", "", "lin [-60.0 .. 0.0 dB], 121 steps") + "\n" +
                    DescLine("ratio", "", "lin [1.0 .. 20.0], 39 steps");
  };
  comp("/ch/1/dyn", -20, 1);
  // Differs from /ch/1 in thr and on, so a value lent by this channel can be told from one that
  // was kept or learnt.
  comp("/ch/3/dyn", -30, 0);
  AddLeaf(s, "/ch/2/dyn/on", num(1));
  AddLeaf(s, "/ch/2/dyn/mdl", txt("B"));
  AddLeaf(s, "/ch/2/dyn/mix", num(50));
  // B has range but no gain, thr or ratio; the tests rely on those three going when a channel
  // turns from A to B.
  AddLeaf(s, "/ch/2/dyn/range", num(-40));
  s.Descs["/ch/2/dyn"] = DescLine("on", "", "int [0 .. 1]") + "\n" + DescLine("mdl", "", "list [A, B, C]") + "\n" +
                         DescLine("mix", "", "lin [0 .. 100 %], 101 steps") + "\n" +
                         DescLine("range", "", "lin [-80.0 .. 0.0 dB], 161 steps");
  return s;
}

TEST(Remodel, AChannelTakesAnotherChannelsModel) {
  auto sim = New(dynamics());
  // Moves the donor away from the loaded -40, so that -20.0 below can only come from the live node
  // and not from the template. Set returns an error, hence false means success.
  ASSERT_FALSE(sim->Set("/ch/2/dyn/range", -20.0));
  ASSERT_FALSE(sim->Set("/ch/1/dyn/mdl", string("B")));

  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/range")->Args[0]), "-20.0") << "the donor's value at that moment";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/on")->Args[0]), "1") << "kept";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/mix")->Args[0]), "100") << "kept";
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/mdl")->Args[0]), "B");
  EXPECT_FALSE(sim->Leaf("/ch/1/dyn/thr")) << "the old model's own leaves go";
  EXPECT_FALSE(sim->Leaf("/ch/1/dyn/gain")) << "kept only where the new model has it";
  EXPECT_EQ(sim->Set("/ch/1/dyn/thr", -10.0).Message(), "/ch/1/dyn/thr: NODE NOT FOUND");
  EXPECT_TRUE(sim->Param("/ch/1/dyn/range"));
  EXPECT_THAT(sim->Desk().Read([](const Tree& t) { return *t.Children("/ch/1/dyn"); }),
              ElementsAre("on", "mdl", "mix", "range"));

  // Back to A: no other channel holds A but /ch/3, which lends its values.
  ASSERT_FALSE(sim->Set("/ch/1/dyn/mdl", string("A")));
  // The template for A was learnt from /ch/1, the first path in sorted order, with thr -20.
  // Reading -30 therefore proves that a live donor goes before the template.
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/thr")->Args[0]), "-30");
  // The donor /ch/3 has on at 0, so 1 shows that the channel's own setting survived both changes.
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/on")->Args[0]), "1");
}

TEST(Remodel, TheLearntTemplateWhenNoNodeHoldsTheModel) {
  auto sim = New(dynamics());
  ASSERT_FALSE(sim->Set("/ch/2/dyn/range", -20.0));
  // Taking A's shape erases /ch/2's range leaf, and the -20.0 just written goes with it.
  ASSERT_FALSE(sim->Set("/ch/2/dyn/mdl", string("A")));  // no channel holds B now
  ASSERT_FALSE(sim->Set("/ch/1/dyn/mdl", string("B")));
  // Templates are filled once, when the simulator is built, so later writes to a node don't reach
  // them.
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/range")->Args[0]), "-40") << "as loaded";
}

TEST(Remodel, NoDonorAndNoTemplateLeavesTheNode) {
  auto sim = New(dynamics());
  // Remodel returns before it touches any leaf, but the write to mdl itself stands.
  ASSERT_FALSE(sim->Set("/ch/1/dyn/mdl", string("C")));
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/mdl")->Args[0]), "C");
  EXPECT_EQ(TextOf(sim->Leaf("/ch/1/dyn/thr")->Args[0]), "-20");
  EXPECT_THAT(sim->Desk().Read([](const Tree& t) { return *t.Children("/ch/1/dyn"); }),
              ElementsAre("on", "mdl", "mix", "gain", "thr", "ratio"));
}

}  // namespace
}  // namespace tovanel::wingsim
