/*
 * Tests the virtual console trees against the simulator's real built-in snapshot. The helpers turn
 * a snapshot into plain strings: one reads a leaf, one lists the patch of all 40 channels, and one
 * spells out an expected patch from short runs, so a whole patch is compared in one check. The
 * cases cover blank consoles, writing and reading devices, input counts per box, and loading a
 * backup.
 */
#include "internal/virtualwing/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/console/backup.h"

namespace tovanel::virtualwing {
namespace {

using ::testing::ElementsAre;

std::string text(const wingsim::Snapshot& s, const std::string& path) {
  auto it = s.Leaves.find(path);
  if (it == s.Leaves.end() || it->second.Args.empty()) return "<none>";
  return wingsim::TextOf(it->second.Args[0]);
}

// The channel patch as "group number" per channel, "OFF" alone when off.
std::vector<std::string> patch(const wingsim::Snapshot& s) {
  std::vector<std::string> out;
  for (int ch = 1; ch <= 40; ++ch) {
    std::string grp = text(s, "/ch/" + std::to_string(ch) + "/in/conn/grp");
    out.push_back(grp == "OFF" ? grp : grp + " " + text(s, "/ch/" + std::to_string(ch) + "/in/conn/in"));
  }
  return out;
}

// Expands runs: {"LCL", 8} gives "LCL 1" to "LCL 8", while OFF repeats without a number. The runs
// of a case must add up to 40, the length patch returns.
std::vector<std::string> expect(std::initializer_list<std::pair<std::string, int>> runs) {
  std::vector<std::string> out;
  for (const auto& [grp, n] : runs) {
    for (int i = 1; i <= n; ++i) out.push_back(grp == "OFF" ? grp : grp + " " + std::to_string(i));
  }
  return out;
}

TEST(Tree, BlankPatchesLocalInputsThenTheBoxes) {
  struct Case {
    std::string model;
    Devices devices;
    std::vector<std::string> want;
  } cases[] = {
      {"wing-rack", {}, expect({{"LCL", 24}, {"OFF", 16}})},
      {"wing", {.AES50 = {{"A", {"SD16"}, ""}}}, expect({{"LCL", 8}, {"A", 16}, {"OFF", 16}})},
      {"wing", {.AES50 = {{"b", {"S32", "S32"}, ""}}}, expect({{"LCL", 8}, {"B", 32}})},  // 48 inputs, 32 fit
      {"wing-compact", {.AES50 = {{"A", {"DN4816-O"}, ""}, {"C", {"P16"}, ""}}}, expect({{"LCL", 24}, {"OFF", 16}})},
  };
  for (const auto& c : cases) {
    auto s = Blank(c.model, c.devices);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(patch(*s), c.want) << c.model;
    EXPECT_EQ(s->Source, "Tovanel's blank " + ModelName(c.model));
    EXPECT_TRUE(s->Identity.starts_with("WING,127.0.0.1," + ModelName(c.model) + "," + c.model + ",VIRTUAL,"))
        << s->Identity;
  }
  auto rack = Blank("wing-rack", {});
  ASSERT_TRUE(rack);
  // The -144.0 that BlankValue sets for a fader reads as "-oo" in text form.
  EXPECT_EQ(text(*rack, "/ch/1/fdr"), "-oo");
  EXPECT_EQ(text(*rack, "/$stat/A/dev"), "");
  EXPECT_EQ(text(*rack, "/$stat/A/stat"), "-");
  EXPECT_EQ(text(*rack, "/$stat/sc_stat"), "-");
  Devices d = DevicesOf(*rack);
  EXPECT_TRUE(d.AES50.empty());
  EXPECT_EQ(Blank("Wing", {}).error().Message(),
            "a virtual WING is a WING, a WING Compact or a WING Rack, not \"Wing\"");
  EXPECT_EQ(Blank("wing", {.AES50 = {{"D", {"SD8"}, ""}}}).error().Message(), "AES50 \"D\": the ports are A, B and C");
}

TEST(Tree, DevicesWrittenAndReadBack) {
  auto s = wingsim::Builtin();
  ASSERT_TRUE(s);
  // Deliberately untidy input: a padded lower-case port, a padded and an empty box name, "-" as
  // status and no channel counts. It should read back as port B with two boxes, status "OK" and 32
  // channels down.
  Devices in{.AES50 = {{" b ", {" SD16 ", "", "DL32"}, "-"}}, .StageConnect = "DN4816-O"};
  ASSERT_FALSE(SetDevices(*s, in));
  Devices out = DevicesOf(*s);
  EXPECT_THAT(out.AES50, ElementsAre(Chain{"B", {"SD16", "DL32"}, "OK"}));
  EXPECT_EQ(out.StageConnect, "DN4816-O");
  EXPECT_EQ(out.SCDown, 32);
  EXPECT_EQ(out.SCUp, 0);
  // The input names no card; this value comes from the built-in tree, whose card leaf SetDevices
  // doesn't write.
  EXPECT_EQ(out.Card, "WLIVE");
  EXPECT_EQ(out.Words(), "AES50 B: SD16, DL32 \u00b7 StageConnect: DN4816-O");
  EXPECT_EQ(Devices{}.Words(), "No stage boxes");
}

TEST(Tree, BoxInputs) {
  struct Case {
    std::string model;
    int want;
  } cases[] = {{"DL32", 32}, {" s32 ", 32}, {"SD8", 8}, {"DL151", 8}, {"DN4816-I", 0}, {"P16-D", 0}, {"XR18", 16}};
  for (const auto& c : cases) EXPECT_EQ(BoxInputs(c.model), c.want) << c.model;
}

TEST(Tree, FromBackupWritesEffectsFirst) {
  EXPECT_EQ(FromBackup(nullptr, "", {}).error().Message(), "the backup has no settings");
  console::Backup b;
  b.Name = "Sunday";
  // The channel is listed before the effect, and the last two entries have an unknown node and an
  // empty path, neither of which may make the build fail.
  b.Nodes = {{"/ch/1", "name='Kick'"}, {"/fx/1", "mdl=NONE"}, {"/nothing/here", "x=1"}, {"", "name='x'"}};
  auto s = FromBackup(&b, "", {});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(text(*s, "/ch/1/name"), "Kick");
  EXPECT_EQ(s->Source, "From the backup \u201cSunday\u201d");
  // The empty model passed above ends up as the rack.
  EXPECT_TRUE(s->Identity.starts_with("WING,127.0.0.1,WING Rack,wing-rack,VIRTUAL,")) << s->Identity;
}

}  // namespace
}  // namespace tovanel::virtualwing
