/*
 * Fixed expectations for turning hardware text into a model, a model into its pages, and a slot
 * into its control. The functions under test keep no state, so the tests need no fixture and can
 * run in any order. Many values are written out in full, so a change to a slot, label or grid
 * place in the layout has to be made here too.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "internal/buttons/buttons.h"

namespace tovanel::buttons {
namespace {

TEST(Models, FromHardware) {
  struct Case {
    const char* hw;
    const char* known;
    const char* model;
  };
  // "Wing Rack" and "WING Compact" also contain "wing", so these rows fail if the plain name is
  // looked for first. The last two rows show the fallback: KnownModel stays empty where ModelOf
  // answers "wing-rack".
  for (const Case& c : std::vector<Case>{{"NGC-FULL", "wing", "wing"},
                                         {"Wing Rack", "wing-rack", "wing-rack"},
                                         {"WING Compact", "wing-compact", "wing-compact"},
                                         {"wing", "wing", "wing"},
                                         {"", "", "wing-rack"},
                                         {"X32", "", "wing-rack"}}) {
    EXPECT_EQ(KnownModel(c.hw), c.known) << c.hw;
    EXPECT_EQ(ModelOf(c.hw), c.model) << c.hw;
  }
  EXPECT_EQ(ModelName(""), "WING Rack");
  EXPECT_EQ(ModelName("wing"), "WING");
  EXPECT_EQ(ModelName("wing-compact"), "WING Compact");
}

size_t count(const std::vector<Page>& pages) {
  size_t n = 0;
  for (const auto& p : pages) n += p.Controls.size();
  return n;
}

TEST(Layout, SizesAndOrder) {
  struct Case {
    const char* model;
    size_t pages, controls;
    const char* last;
  };
  // The totals add up page by page: 16 layers of 12 controls are 192, and 4 pedals make the rack's
  // 196; the user page's 8 bring "wing" to 204. The compact has 16 + 4 + 16 + 2 = 38.
  for (const Case& c : std::vector<Case>{{"wing", 18, 204, "gpio"},
                                         {"wing-rack", 17, 196, "gpio"},
                                         {"", 17, 196, "gpio"},
                                         {"wing-compact", 4, 38, "gpio"}}) {
    auto pages = Layout(c.model);
    EXPECT_EQ(pages.size(), c.pages) << c.model;
    EXPECT_EQ(count(pages), c.controls) << c.model;
    EXPECT_EQ(pages.back().ID, c.last) << c.model;
    std::set<std::string> slots;
    for (const auto& p : pages) {
      // Slots must be unique within a model, since FindControl stops at the first match and a
      // second control with the same slot could not be reached.
      for (const auto& ctl : p.Controls) EXPECT_TRUE(slots.insert(ctl.Slot).second) << ctl.Slot;
    }
  }
  auto wing = Layout("wing");
  // Layers 1 to 16 fill indexes 0 to 15, so the user page comes right after them.
  EXPECT_EQ(wing[16].ID, "user");
  EXPECT_EQ(wing[16].Controls.size(), 8u);
  for (const auto& p : Layout("wing-rack")) EXPECT_NE(p.ID, "user");
  auto compact = Layout("wing-compact");
  EXPECT_EQ(compact[0].ID, "U");
  EXPECT_EQ(compact[1].ID, "MM");
  EXPECT_EQ(compact[2].ID, "D");
  EXPECT_EQ(compact[3].Controls.size(), 2u) << "two pedal inputs";
}

TEST(Layout, LayerPageControls) {
  const Page p = Layout("wing")[2];
  EXPECT_EQ(p.ID, "3");
  EXPECT_EQ(p.Name, "Layer 3");
  // Fatal, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(p.Controls.size(), 12u);
  const Control& knob2 = p.Controls[3];
  EXPECT_EQ(knob2.Slot, "/$ctl/user/3/2/enc");
  EXPECT_EQ(knob2.Kind, "knob");
  EXPECT_EQ(knob2.Label, "Layer 3, knob 2");
  EXPECT_EQ(knob2.Row, 0);
  EXPECT_EQ(knob2.Col, 1);
  // Index 11 is the third control of column 4, the last one added to the page.
  const Control& lower4 = p.Controls[11];
  EXPECT_EQ(lower4.Slot, "/$ctl/user/3/4/bd");
  EXPECT_EQ(lower4.Short, "8");
  EXPECT_EQ(lower4.Row, 2);
  EXPECT_EQ(lower4.Col, 3);
  base::Json j = knob2;
  // Comparing the whole text fixes the key names, their order and that row and col are numbers.
  EXPECT_EQ(j.dump(), R"({"slot":"/$ctl/user/3/2/enc","kind":"knob","label":"Layer 3, knob 2","short":"2","row":0,"col":1})");
}

TEST(FindControl, ByExactSlot) {
  // The rack has no user page, so a slot that is valid on "wing" is not found here.
  EXPECT_FALSE(FindControl("wing-rack", "/$ctl/user/user/1/bu").found);
  auto user = FindControl("wing", "/$ctl/user/user/1/bu");
  ASSERT_TRUE(user.found);
  EXPECT_EQ(user.page.ID, "user");
  EXPECT_EQ(user.control.Label, "User, upper button 1");
  // Near misses: a trailing slash, different letter case, a layer past 16 and an empty slot.
  for (const char* slot : {"/$ctl/user/1/1/bu/", "/$CTL/user/1/1/bu", "/$ctl/user/17/1/bu", ""}) {
    EXPECT_FALSE(FindControl("wing", slot).found) << slot;
  }
  auto mm = FindControl("wing-compact", "/$ctl/user/MM/1/bu");
  ASSERT_TRUE(mm.found);
  // The slot says 1 but the label says 13, as the console and the page number this button
  // differently.
  EXPECT_EQ(mm.control.Label, "Mains & mixes page, button 13");
  EXPECT_EQ(mm.control.Short, "13");
  EXPECT_EQ(mm.control.Row, 6);
  EXPECT_EQ(mm.control.Col, 0);
  auto u16 = FindControl("wing-compact", "/$ctl/user/U4/4/bu");
  ASSERT_TRUE(u16.found);
  EXPECT_EQ(u16.control.Label, "User buttons, button 16");
  EXPECT_EQ(u16.control.Row, 7);
  EXPECT_EQ(u16.control.Col, 1);
  // A miss would give an empty label, so this comparison also fails when the slot isn't found.
  EXPECT_EQ(FindControl("wing-compact", "/$ctl/user/D1/2/bu").control.Label, "DCA page, button 2");
  // The compact stops at two pedal inputs, while the fourth exists on "wing" just below.
  EXPECT_FALSE(FindControl("wing-compact", "/$ctl/user/gpio/3/bu").found);
  auto pedal = FindControl("wing", "/$ctl/user/gpio/4/bu");
  ASSERT_TRUE(pedal.found);
  EXPECT_EQ(pedal.control.Kind, "footswitch");
  EXPECT_EQ(pedal.control.Label, "Pedal input 4");
}

}  // namespace
}  // namespace tovanel::buttons
