/*
 * Checks how the user's own templates and the mic check's swaps are named, numbered, replaced and
 * dropped, first through the plain helpers and then through a store with a settable clock.
 * Template tests save an event, turn it into a template and read it back through the view, the
 * look-ups or the file. Steps within a test build on each other, because ids and limits depend on
 * what the store already holds. Some tests edit the stored JSON between calls to show how the
 * store treats text changed by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/store_test.h"

namespace tovanel::eventplan {
namespace {

// Accented and Cyrillic letters count as separators, not as letters to spell out: "Café Noir"
// loses its é, and a name with no ASCII letter or digit falls back to "template".
TEST(Slug, Table) {
  struct Case {
    const char* name;
    const char* want;
  };
  // The last two rows need the full Unicode lower case: the Kelvin sign becomes a plain k, and İ
  // becomes an i and a mark that turns into a hyphen.
  const Case cases[] = {
      {"Spring Gala", "spring-gala"}, {"Spring gala!", "spring-gala"},
      {"  --Gala--  2 ", "gala-2"},   {"!!!", "template"},
      {"Свадьба", "template"},        {"Élan night", "lan-night"},
      {"Café Noir", "caf-noir"},      {"Mañana", "ma-ana"},
      {"STRASSE", "strasse"},         {"\u0130zmir", "i-zmir"},
      {"\u212Aelvin", "kelvin"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.name), c.want) << c.name;

  // Sixty characters give at most 40, never ending in a hyphen.
  EXPECT_EQ(slug(std::string(60, 'a')), std::string(40, 'a'));
  // Here the 40th character is the hyphen, so the cut steps back to 39.
  EXPECT_EQ(slug(std::string(39, 'a') + " b" + std::string(19, 'c')), std::string(39, 'a'));
  // One letter fewer puts the hyphen at place 39 and the b at place 40, so both stay.
  EXPECT_EQ(slug(std::string(38, 'a') + " b" + std::string(20, 'c')), std::string(38, 'a') + "-b");
}

// The length is measured at both sides of the limit, 60 and 61, and the blank name shows that
// trimming happens before the check for an empty one.
TEST(TemplateName, Table) {
  struct Case {
    std::string name;
    std::string want;  // the name as kept, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  Spring Gala ", "Spring Gala", true},
      {std::string(60, 'x'), std::string(60, 'x'), true},
      {"", "give the template a name, like Miller wedding", false},
      {" \t ", "give the template a name, like Miller wedding", false},
      {"Gala\nnight", "The template's name must be one line", false},
      {std::string(61, 'x'), "The template's name is too long (61 characters; the most is 60)", false},
  };
  for (const auto& c : cases) {
    auto got = templateName(c.name);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.name;
  }
}

// A 24-hour time is shown on the 12-hour clock, and one that does not read is passed through
// instead of failing.
TEST(CoverLine, Table) {
  EXPECT_EQ(coverLine({}), "No segments yet");
  EXPECT_EQ(coverLine({{.Time = "09:00"}}), "1 segment at 9:00 AM");
  EXPECT_EQ(coverLine({{.Time = "16:00"}, {.Time = "17:00"}}), "2 segments from 4:00 PM");
  EXPECT_EQ(coverLine({{.Time = "soon"}}), "1 segment at soon");
}

// Adds shortcuts for saves that must succeed; tests that expect a refusal call the store directly
// to see the error.
class OwnTemplatesTest : public EventStoreTest {
 protected:
  // An event started from the wedding, with people filled in.
  Event Wedding() {
    auto [e, err] = store_.New("2026-10-17", "wedding");
    EXPECT_FALSE(err) << err.Message();
    // The first role of the built-in wedding is the officiant; filling it in lets a test see that
    // people carry over into a template.
    e.Roles[0].Name = "Rev. Ann";
    e.Notes = "Parking at the back.";
    return Saved(e);
  }
  Template SavedAs(const std::string& event_id, const std::string& name, bool replace = false,
                   const std::string& yaml = "") {
    // The setup name is sent only together with a band file.
    auto [t, err] = store_.SaveTemplate(event_id, name, replace, yaml.empty() ? "" : "The Band", yaml);
    EXPECT_FALSE(err) << name << ": " << err.Message();
    return t;
  }
};

// Follows one template through its whole life: saved from an event, seen in the view, used to
// start another event, and saved again from that one.
TEST_F(OwnTemplatesTest, SavingFromAnEvent) {
  const Event e = Wedding();
  const Template t = SavedAs(e.ID, " Miller wedding ", false, "band: The Band\nmusicians: []\n");
  EXPECT_EQ(t.ID, "my-miller-wedding");
  EXPECT_EQ(t.Name, "Miller wedding");
  EXPECT_EQ(t.Title, "Miller wedding");
  EXPECT_EQ(t.For, "15 segments from 3:30 PM");
  EXPECT_EQ(t.Setup, "wedding");
  EXPECT_TRUE(t.Own);
  EXPECT_EQ(t.Base, "wedding");
  EXPECT_EQ(t.Notes, "Parking at the back.");
  EXPECT_EQ(t.SetupName, "The Band");
  // The time comes from the fixture's clock, not the real one, so it can be compared exactly.
  EXPECT_EQ(t.Updated, base::Time::Date(2026, 10, 17, 17, 31, 7, 0));
  EXPECT_EQ(t.Roles[0], (Role{.Role = "Officiant", .Name = "Rev. Ann"})) << "the people filled in are kept";
  ASSERT_EQ(t.Segments.size(), 15u);
  // The ids are gone while the actions, checked next, are carried over unchanged.
  for (const Segment& s : t.Segments) EXPECT_EQ(s.ID, "");
  EXPECT_EQ(t.Segments[2].Actions, e.Segments[2].Actions);

  // The band file leaves only through TemplateSetup.
  EXPECT_FALSE(base::Json(t).contains("setup_yaml"));
  auto view = store_.View();
  ASSERT_TRUE(view);
  // Five built-in templates come first in the view, so the only own one is at place 5.
  ASSERT_EQ(view->Templates.size(), 6u);
  EXPECT_EQ(view->Templates[5], t);
  EXPECT_FALSE(base::Json(*view)["templates"][5].contains("setup_yaml"));
  auto setup = store_.TemplateSetup(t.ID);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->Name, "The Band");
  EXPECT_EQ(setup->YAML, "band: The Band\nmusicians: []\n");

  // An event from it gets fresh segment ids; a template from that event
  // still names the built-in one it grew from.
  auto [again, err] = store_.New("2026-11-07", t.ID);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(again.Title, "Miller wedding");
  EXPECT_EQ(again.Template, "my-miller-wedding");
  // Ids count from 1 by place, so the segment at place 14 is s15.
  EXPECT_EQ(again.Segments[14].ID, "s15");
  // The event names "my-miller-wedding" as its template, yet the base is that template's own base,
  // "wedding".
  EXPECT_EQ(SavedAs(again.ID, "Miller wedding, year two").Base, "wedding");
}

// Covers the events with nothing to copy: no segments, no template behind them and no band file.
TEST_F(OwnTemplatesTest, ForLines) {
  const Event none = Saved(On("2026-10-17"));
  EXPECT_EQ(SavedAs(none.ID, "Empty").For, "No segments yet");
  const Event one = Saved(On("2026-10-17", {"09:00"}));
  const Template t = SavedAs(one.ID, "Breakfast");
  EXPECT_EQ(t.For, "1 segment at 9:00 AM");
  EXPECT_EQ(t.Base, "") << "an event without a template";
  auto setup = store_.TemplateSetup(t.ID);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->Name, "") << "no band file: the name is ignored";
  EXPECT_EQ(setup->YAML, "");
}

// The rows share one store, so their order matters: each id depends on those given before it.
TEST_F(OwnTemplatesTest, IDsFromNames) {
  const Event e = Saved(On("2026-10-17"));
  struct Case {
    const char* name;
    const char* id;
  };
  // All the names differ even without regard to letter case, so none is refused; only their slugs
  // collide. "Gala 2" meets the id that "Gala!" was given and gets a second number.
  const Case cases[] = {
      {"Spring Gala", "my-spring-gala"},
      {"Spring gala!", "my-spring-gala-2"},
      {"Spring-gala", "my-spring-gala-3"},
      {"Gala", "my-gala"},
      {"Gala!", "my-gala-2"},
      {"Gala 2", "my-gala-2-2"},
      {"!!!", "my-template"},
      {"???", "my-template-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(SavedAs(e.ID, c.name).ID, c.id) << c.name;
}

TEST_F(OwnTemplatesTest, ANameTakenInOtherLetterCase) {
  const Event e = Wedding();
  const Template first = SavedAs(e.ID, "Garden Party", false, "band: A\n");
  // A refused save hands back the template already there, unchanged, beside the error.
  auto [existing, err] = store_.SaveTemplate(e.ID, "garden PARTY", false, "", "");
  EXPECT_TRUE(base::Is(err, ErrTemplateExists));
  EXPECT_EQ(err.Message(), "there's a template with that name already");
  EXPECT_EQ(existing, first);

  clock_.Advance(std::chrono::hours(1));
  const Event other = Saved(On("2026-10-18", {"12:00"}));
  // A replacement takes everything but the id from the new save: the name's letter case, the
  // segments, the base and the band file, here none.
  const Template replaced = SavedAs(other.ID, "garden PARTY", true);
  EXPECT_EQ(replaced.ID, first.ID) << "the old id";
  EXPECT_EQ(replaced.Name, "garden PARTY") << "the new letter case";
  EXPECT_EQ(replaced.Segments.size(), 1u);
  EXPECT_EQ(replaced.Base, "");
  auto view = store_.View();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Templates.size(), 6u) << "still one own template";
  auto setup = store_.TemplateSetup(first.ID);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->YAML, "") << "the band file went with the one replaced";

  EXPECT_EQ(SavedAs(e.ID, "Picnic", true).ID, "my-picnic") << "replace with a new name is a new save";
}

// Fills the store to its limit, then shows that a refusal leaves the file as it was, a replacement
// needs no room, and a deletion makes room for one more.
TEST_F(OwnTemplatesTest, FiftyAtMost) {
  const Event e = Saved(On("2026-10-17"));
  for (int i = 1; i <= 50; ++i) SavedAs(e.ID, fmt::format("Party {}", i));
  const std::string before = File();
  auto [none, err] = store_.SaveTemplate(e.ID, "Party 51", false, "", "");
  EXPECT_EQ(err.Message(), "you can keep 50 templates: delete one first");
  EXPECT_EQ(File(), before);
  EXPECT_EQ(SavedAs(e.ID, "PARTY 7", true).ID, "my-party-7") << "replacing at 50 still works";
  ASSERT_FALSE(store_.DeleteTemplate("my-party-1"));
  EXPECT_EQ(SavedAs(e.ID, "Party 51").ID, "my-party-51");
}

// Changes two templates side by side, so each step also shows that the other one is left alone.
TEST_F(OwnTemplatesTest, RenameAndDelete) {
  const Event e = Saved(On("2026-10-17", {"19:00"}));
  const Template a = SavedAs(e.ID, "Gala");
  const Template b = SavedAs(e.ID, "Ball");
  // Moves the clock so that the renamed template's time, 17:32:07, can be told from the time it
  // was saved, 17:31:07.
  clock_.Advance(std::chrono::minutes(1));

  auto [renamed, err] = store_.RenameTemplate(a.ID, " Winter gala ");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(renamed.ID, "my-gala") << "the id never changes";
  EXPECT_EQ(renamed.Name, "Winter gala");
  EXPECT_EQ(renamed.Title, "Winter gala") << "the title was the name";
  EXPECT_EQ(renamed.Updated, base::Time::Date(2026, 10, 17, 17, 32, 7, 0));
  EXPECT_FALSE(store_.RenameTemplate(a.ID, "WINTER GALA").second) << "its own name in other letter case";
  EXPECT_TRUE(base::Is(store_.RenameTemplate(a.ID, "ball").second, ErrTemplateExists));
  EXPECT_EQ(store_.RenameTemplate(a.ID, "").second.Message(), "give the template a name, like Miller wedding");

  // A title that differs from the name, as after an edit by hand, stays.
  auto j = FileJSON();
  // The file holds only own templates, in the order saved, so place 1 is the Ball.
  j["templates"][1]["title"] = "The ball, {date}";
  Replace(j.dump());
  auto [ball, err2] = store_.RenameTemplate(b.ID, "Masked ball");
  ASSERT_FALSE(err2);
  EXPECT_EQ(ball.Title, "The ball, {date}");

  // An own template called "Gala" had the id "my-gala", so the built-in "gala" is still a separate
  // id that cannot be renamed or deleted.
  for (const std::string builtin : {"wedding", "gala"}) {
    EXPECT_TRUE(base::Is(store_.RenameTemplate(builtin, "Mine").second, ErrNoTemplate)) << builtin;
    EXPECT_TRUE(base::Is(store_.DeleteTemplate(builtin), ErrNoTemplate)) << builtin;
    auto setup = store_.TemplateSetup(builtin);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().Message(), "there's no such template");
  }
  ASSERT_FALSE(store_.DeleteTemplate(a.ID));
  auto left = store_.View();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->Templates.size(), 6u);
  EXPECT_EQ(left->Templates[5].ID, b.ID);
  EXPECT_TRUE(base::Is(store_.DeleteTemplate(a.ID), ErrNoTemplate));
}

// Separates the ways a look-up can come out: an error for an unknown event on saving, an empty
// optional for an unknown template, and a copy for one that exists.
TEST_F(OwnTemplatesTest, LookUps) {
  EXPECT_TRUE(base::Is(store_.SaveTemplate("2026-12-24", "Gala", false, "", "").second, ErrNoEvent));
  const Event e = Saved(On("2026-10-17", {"19:00"}));
  const Template own = SavedAs(e.ID, "Gala");
  auto got = store_.Template(own.ID);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, own);
  (*got)->Segments[0].Actions.push_back({.Kind = "mute-all"});
  // Adding an action to the returned template must not reach the store, so a second look-up still
  // finds none.
  EXPECT_TRUE((*store_.Template(own.ID))->Segments[0].Actions.empty()) << "a deep copy";
  auto builtin = store_.Template("awards");
  ASSERT_TRUE(builtin && *builtin);
  EXPECT_EQ((*builtin)->Name, "Award ceremony");
  auto none = store_.Template("banquet");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Checks that numbers go on rising after old swaps are dropped, and that they are worked out from
// the ids in the file.
TEST_F(EventStoreTest, SwapNumbersKeepRising) {
  Swap s{.Words = "Vocal 1 and Vocal 2 traded sockets",
         .File = "/bands/a.yaml",
         .Before = {{"Ann", {{"Vocal", "A.3"}}}},
         .After = {{"Ann", {{"Vocal", "LCL.8"}}}}};
  auto [first, err] = store_.AddSwap(s);
  ASSERT_FALSE(err);
  EXPECT_EQ(first.ID, "w1");
  EXPECT_EQ(first.At, base::Time::Date(2026, 10, 17, 17, 31, 7, 0));
  EXPECT_EQ(first.Before, s.Before);
  EXPECT_FALSE(base::Json(first).contains("entry")) << "entry 0 left out";
  EXPECT_EQ(store_.AddSwap(s).first.ID, "w2");
  // Makes 21 swaps in all, one more than the 20 kept, so w1 is dropped.
  for (int i = 3; i <= 21; ++i) ASSERT_FALSE(store_.AddSwap(s).second);
  auto j = FileJSON();
  ASSERT_EQ(j["swaps"].size(), 20u);
  EXPECT_EQ(j["swaps"][0]["id"], "w2") << "the oldest gone";
  EXPECT_EQ(store_.AddSwap(s).first.ID, "w22");
  EXPECT_FALSE(*store_.GetSwap("w2")) << "gone too";

  // Ids that don't read as w and a number leave the numbering alone.
  j = FileJSON();
  // The swaps kept are now w3 to w22, and the first four get odd ids. Of these only "w40x" reads
  // as a number; 40 is above the 22 still there, so the next id is w41.
  j["swaps"][0]["id"] = "swap-900";
  j["swaps"][1]["id"] = "w";
  j["swaps"][2]["id"] = "w40x";
  j["swaps"][3]["id"] = "w99999999999999999999";
  Replace(j.dump());
  EXPECT_EQ(store_.AddSwap(s).first.ID, "w41") << "reading stops after the number";
}

// Undoes one file's swaps from the newest to the oldest; the swap of the other file, though added
// last, never comes up.
TEST_F(EventStoreTest, LastSwapAndUndone) {
  ASSERT_FALSE(store_.AddSwap({.Words = "one", .File = "/a.yaml", .Entry = 4}).second);
  ASSERT_FALSE(store_.AddSwap({.Words = "two", .File = "/a.yaml"}).second);
  ASSERT_FALSE(store_.AddSwap({.Words = "other file", .File = "/b.yaml"}).second);

  auto last = store_.LastSwap("/a.yaml");
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->ID, "w2");
  ASSERT_FALSE(store_.SwapUndone("w2"));
  const std::string once = File();
  ASSERT_FALSE(store_.SwapUndone("w2")) << "a second time";
  // Comparing the whole file shows that marking a swap twice leaves the stored text the same.
  EXPECT_EQ(File(), once) << "changes nothing further";
  last = store_.LastSwap("/a.yaml");
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->ID, "w1");
  EXPECT_EQ((*last)->Entry, 4);
  ASSERT_FALSE(store_.SwapUndone("w1"));
  EXPECT_FALSE(*store_.LastSwap("/a.yaml")) << "all undone";
  EXPECT_FALSE(*store_.LastSwap("/a.yaml "));

  auto got = store_.GetSwap("w1");
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->Undone);
  EXPECT_EQ(base::Json(**got)["undone"], true);
  EXPECT_EQ(store_.SwapUndone("w9").Message(), "there's no such swap");
}

}  // namespace
}  // namespace tovanel::eventplan
