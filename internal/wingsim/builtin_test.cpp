#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/wing/wing.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/simaccess_test.h"

namespace tovanel::wingsim {

namespace {

using ::testing::ElementsAre;

const Snapshot& builtin() {
  static const Snapshot s = [] {
    auto b = Builtin();
    EXPECT_TRUE(b.has_value()) << b.error().Message();
    return b ? *b : Snapshot{};
  }();
  return s;
}

TEST(Builtin, Shape) {
  const Snapshot& s = builtin();
  auto id = wing::ParseIdentity(s.Identity);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->Model, "WING");
  EXPECT_EQ(id->Hardware, "wing-rack");
  EXPECT_EQ(id->Firmware.rfind("3.1", 0), 0u);
  EXPECT_THAT(s.Nodes.at("/"), ElementsAre("$stat", "cfg", "$syscfg", "io", "ch", "aux", "bus", "main", "mtx", "dca",
                                            "mgrp", "fx", "cards", "play", "rec", "$ctl", "$globals"));
  EXPECT_EQ(s.Descs.size(), s.Nodes.size() - 1) << "every node but the root has a describe text";
  EXPECT_FALSE(s.Descs.contains("/"));
  EXPECT_TRUE(s.Hashes.empty());
  for (const auto& [path, names] : s.Nodes) EXPECT_FALSE(names.empty()) << path << " is empty";
  // Every child is a node or a leaf, and every leaf and node hangs in a list.
  for (const auto& [path, names] : s.Nodes) {
    for (const auto& n : names) {
      std::string child = join(path, n);
      EXPECT_TRUE(s.Nodes.contains(child) || s.Leaves.contains(child)) << child;
    }
  }
  for (const auto& [path, _] : s.Leaves) {
    auto [parent, name] = splitPath(path);
    ASSERT_TRUE(s.Nodes.contains(parent)) << path;
    EXPECT_THAT(s.Nodes.at(parent), ::testing::Contains(name)) << path;
  }
  // Builtin hands out a new record each time.
  auto again = Builtin();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, s);
  EXPECT_EQ(again->Stats(), s.Stats());
}

TEST(Builtin, PathsTheConsoleLinkUses) {
  const Snapshot& s = builtin();
  struct Case {
    std::string path;
    std::string tags;
  } cases[] = {
      {"/ch/1/name", "s"},         {"/ch/40/fdr", "sff"},        {"/ch/1/mute", "sfi"},
      {"/ch/1/pan", "sff"},        {"/ch/1/col", "sfi"},          {"/ch/1/icon", "sfi"},
      {"/ch/1/in/set/trim", "sff"}, {"/ch/1/in/conn/grp", "s"},   {"/ch/1/in/conn/in", "sfi"},
      {"/ch/1/eq/1g", "sff"},      {"/ch/1/eq/mdl", "s"},         {"/ch/1/dyn/mdl", "s"},
      {"/ch/1/flt/lcf", "sff"},    {"/ch/1/send/1/lvl", "sff"},   {"/ch/1/send/16/on", "sfi"},
      {"/ch/1/main/1/on", "sfi"},  {"/ch/1/main/4/lvl", "sff"},   {"/aux/8/fdr", "sff"},
      {"/bus/16/name", "s"},       {"/bus/1/send/8/lvl", "sff"},  {"/main/1/fdr", "sff"},
      {"/main/4/mute", "sfi"},     {"/mtx/8/fdr", "sff"},         {"/dca/16/fdr", "sff"},
      {"/mgrp/8/mute", "sfi"},     {"/fx/16/mdl", "s"},           {"/$stat/A/dev", "s"},
      {"/$stat/C/dev", "s"},       {"/$stat/sc_devices", "s"},    {"/$stat/sc_stat", "s"},
      {"/$stat/sc_dncnt", "sfi"},  {"/$stat/sc_upcnt", "sfi"},    {"/io/in/LCL/1/name", "s"},
      {"/io/in/A/16/g", "sff"},    {"/io/altsw", "sfi"},          {"/cfg/clkrate", "sff"},
  };
  for (const auto& c : cases) {
    auto it = s.Leaves.find(c.path);
    ASSERT_NE(it, s.Leaves.end()) << c.path;
    EXPECT_EQ(it->second.Tags, c.tags) << c.path;
  }
}

TEST(Builtin, ValuesAreWhatTheConsoleWouldHold) {
  auto sim = New(builtin());
  const Snapshot& s = builtin();
  for (const auto& [path, stored] : s.Leaves) {
    auto p = sim->param(path);
    ASSERT_TRUE(p.has_value()) << path << " has no describe line";
    // Writing a leaf's own display text back changes nothing.
    auto again = valueOf(&*p, stored, osc::Value(text(stored.Args[0])));
    ASSERT_TRUE(again.has_value()) << path << ": " << again.error().Message();
    EXPECT_EQ(again->Tags, stored.Tags) << path;
    EXPECT_EQ(text(again->Args[0]), text(stored.Args[0])) << path;
  }
  // The describe texts show the stored values.
  for (const auto& [node, desc] : s.Descs) EXPECT_EQ(SimAccess::describe(*sim, node, true), desc) << node;
}

TEST(Builtin, DumpsFitWhereTheEngineReadsThemWhole) {
  auto sim = New(builtin());
  for (int ch = 1; ch <= 40; ++ch) {
    std::string node = "/ch/" + std::to_string(ch);
    size_t leaves = 0;
    for (const auto& [path, _] : builtin().Leaves) {
      if (path.rfind(node + "/", 0) == 0 && path.find("/$") == std::string::npos) ++leaves;
    }
    std::string d = SimAccess::bulk(*sim, node);
    EXPECT_LE(d.size(), 8000u) << "a channel reads in one dump";
    EXPECT_EQ(wing::ParseBulk(d).size(), leaves) << "every leaf of a channel but the $ ones";
  }
  EXPECT_GT(SimAccess::bulk(*sim, "/ch").size(), 32000u) << "the whole channel list is read child by child";
}

}  // namespace
}  // namespace tovanel::wingsim
