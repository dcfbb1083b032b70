/*
 * Runs the template calls of the store against a real stored file and checks both what each call
 * answers and what the file then holds. Most cases first store a service through the fixture, make
 * templates from it with SaveProfile, then rename, replace or delete them. Refused calls are
 * checked by their exact sentence, and in the limit and rename tests also by comparing the file's
 * text before and after. Ids depend on the templates already stored, so the order of saves within
 * a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

// Adds to the store fixture a ready service to make templates from, and two ways to look at the
// result: through the store's view, which sorts templates by name, and straight from the file,
// which keeps the order of saving.
class ProfileTest : public StoreTest {
 protected:
  // A stored service on the date, with a role, a point and a button.
  Service Planned(const std::string& date, const std::string& title) {
    // No id is set: the tests use the one in the record Save returns.
    Service s{.Date = date, .Title = title};
    s.Roles = {{.Role = "Reader", .Name = "Ines"}};
    s.Timeline = {Point{.Time = "10:00", .Name = "Start", .Kind = "start", .Items = {{.Name = "Welcome"}}}};
    s.Panel = {Button{.Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/3"}}}};
    auto [saved, err] = store_.Save(s);
    // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns one.
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  std::vector<Profile> Templates() {
    auto v = store_.View();
    EXPECT_TRUE(v);
    // A failed view has already been reported, so an empty list is returned in place of reading a
    // value that isn't there.
    return v ? v->Profiles : std::vector<Profile>{};
  }
  // The templates' ids in the file's order (the order they were first saved).
  std::vector<std::string> FileIDs() {
    std::vector<std::string> out;
    const base::Json file = FileJSON();
    for (const auto& p : file["profiles"]) out.push_back(p["id"]);
    return out;
  }
};

// Needs no store, as the check is a plain function. The pair of 80 and 81 characters pins both
// sides of the limit, and a name of blanks alone counts as empty because trimming comes first.
TEST(ProfileName, Checked) {
  struct Case {
    std::string name, want;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  Sunday Worship ", "Sunday Worship", true},
      {std::string(80, 'n'), std::string(80, 'n'), true},
      {"", "give the template a name, like Sunday Worship", false},
      {" \t ", "give the template a name, like Sunday Worship", false},
      {"Sunday\nWorship", "The template's name must be one line", false},
      {std::string(81, 'n'), "The template's name is too long (81 characters; the most is 80)", false},
  };
  for (const auto& c : cases) {
    auto got = profileName(c.name);
    // Must stop the test on a mismatch: the next line reads the value or the error according to
    // c.ok, and reading the wrong one is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.name;
  }
}

TEST_F(ProfileTest, SavedFromAService) {
  const Service s = Planned("2026-04-05", "Easter Sunday, Apr 5");
  // Before the first template is stored the list is null in the file, not an empty array.
  EXPECT_TRUE(FileJSON()["profiles"].is_null());
  auto [p, err] = store_.SaveProfile("  Easter ", s.ID);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(p.ID, "easter");
  EXPECT_EQ(p.Name, "Easter");
  // The service is dated 2026-04-05, whose short form "Apr 5" is found in the title and replaced.
  EXPECT_EQ(p.Title, "Easter Sunday, {date}");
  EXPECT_EQ(p.Roles, s.Roles);
  EXPECT_EQ(p.Timeline, s.Timeline);
  EXPECT_EQ(p.Panel, s.Panel);
  EXPECT_EQ(p.Updated, base::Time::Date(2026, 10, 4, 8, 15, 0, 0, base::Zone::UTC()));

  const base::Json file = FileJSON();
  EXPECT_EQ(file["profiles"][0]["updated"], "2026-10-04T08:15:00Z");
  const base::Json& stored = file["services"][0];
  EXPECT_EQ(stored["profile"], "easter");
  EXPECT_EQ(stored["rev"], s.Rev) << "the plan itself didn't change";
  EXPECT_EQ(stored["updated"], base::Json(s.Updated));

  // No service is stored under the next day's date, so the good name doesn't help.
  EXPECT_TRUE(base::Is(store_.SaveProfile("Easter", "2026-04-06").second, ErrNotFound));
  EXPECT_EQ(store_.SaveProfile("", s.ID).second.Message(), "give the template a name, like Sunday Worship");
}

// The services share one date, yet each save gets its own id, so the template is made from the
// service just planned. The names differ so that no case replaces the template of another.
TEST_F(ProfileTest, Titles) {
  struct Case {
    std::string what, date, title, name, want;
  };
  const std::vector<Case> cases = {
      {"the short date made a pattern", "2026-04-05", "Easter Sunday, Apr 5", "Easter", "Easter Sunday, {date}"},
      {"untitled: the name and the date", "2026-04-05", "", "Family Service", "Family Service, {date}"},
      {"no short date in it", "2026-04-05", "Easter Sunday", "Easter plain", "Easter Sunday"},
  };
  for (const auto& c : cases) {
    const Service s = Planned(c.date, c.title);
    EXPECT_EQ(store_.SaveProfile(c.name, s.ID).first.Title, c.want) << c.what;
  }
}

// A new template called "sunday worship" would get the id "sunday-worship-2"; getting
// "sunday-worship" back shows that the old one was replaced.
TEST_F(ProfileTest, TheSameNameInAnyCaseReplacesTheTemplateInItsPlace) {
  const Service first = Planned("2026-10-04", "Sunday Worship, Oct 4");
  const Service second = Planned("2026-10-11", "Harvest, Oct 11");
  ASSERT_FALSE(store_.SaveProfile("Sunday Worship", first.ID).second);
  ASSERT_FALSE(store_.SaveProfile("Evensong", first.ID).second);
  auto [p, err] = store_.SaveProfile("sunday worship", second.ID);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(p.ID, "sunday-worship");
  // Read from the file, because the view's order by name would put Evensong first whatever place
  // the template held.
  EXPECT_EQ(FileIDs(), (std::vector<std::string>{"sunday-worship", "evensong"})) << "same place, count unchanged";
  const base::Json file = FileJSON();
  EXPECT_EQ(file["profiles"][0]["name"], "sunday worship") << "the spelling of the new save";
  EXPECT_EQ(file["profiles"][0]["title"], "Harvest, {date}");
  EXPECT_EQ(file["services"][1]["profile"], "sunday-worship");
}

TEST_F(ProfileTest, IDsFromTheName) {
  const Service s = Planned("2026-10-04", "Sunday Worship, Oct 4");
  struct Case {
    std::string name, want;
  };
  const std::vector<Case> cases = {
      {"Sunday Worship", "sunday-worship"},
      {"Sunday-Worship!", "sunday-worship-2"},
      {"  SUNDAY worship??", "sunday-worship-3"},
      {"!!!", "service"},
      {"???", "service-2"},
      {"Rock & Roll", "rock-and-roll"},
      {"Mary's Day", "marys-day"},
      {"Mary\u2019s Day", "mary-s-day"},  // a typographic apostrophe is no ASCII one
      {"Fête", "f-te"},
  };
  for (const auto& c : cases) {
    auto [p, err] = store_.SaveProfile(c.name, s.ID);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(p.ID, c.want) << c.name;
  }
}

TEST_F(ProfileTest, AtMostFortyTemplates) {
  const Service s = Planned("2026-10-04", "Sunday Worship, Oct 4");
  for (int i = 1; i <= 40; ++i) ASSERT_FALSE(store_.SaveProfile(fmt::format("Template {}", i), s.ID).second);
  // The whole text is kept, so the refused save is also shown to leave the service's own template
  // id as it was.
  const std::string before = File();
  auto [none, err] = store_.SaveProfile("Template 41", s.ID);
  EXPECT_EQ(err.Message(), "there are 40 templates already: delete one first");
  EXPECT_EQ(none, Profile{});
  EXPECT_EQ(File(), before) << "nothing changed";
  // Replacing adds nothing to the count, so it works with the list full.
  auto [again, err2] = store_.SaveProfile("TEMPLATE 7", s.ID);
  ASSERT_FALSE(err2) << "an existing name still saves";
  EXPECT_EQ(again.ID, "template-7");
  EXPECT_EQ(Templates().size(), 40u);
}

TEST_F(ProfileTest, Renames) {
  // Without a title, so both templates get titles made from their names, which a rename then
  // carries along.
  const Service s = Planned("2026-10-04", "");
  ASSERT_FALSE(store_.SaveProfile("Family Service", s.ID).second);
  ASSERT_FALSE(store_.SaveProfile("Sunday Worship", s.ID).second);

  auto [renamed, err] = store_.RenameProfile("family-service", " Family Worship ");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(renamed.ID, "family-service") << "the id never changes";
  EXPECT_EQ(renamed.Name, "Family Worship");
  EXPECT_EQ(renamed.Title, "Family Worship, {date}") << "a title made from the old name follows";

  auto [same, err2] = store_.RenameProfile("family-service", "FAMILY WORSHIP");
  ASSERT_FALSE(err2) << "its own name in other letters";
  EXPECT_EQ(same.Name, "FAMILY WORSHIP");
  EXPECT_EQ(same.Title, "FAMILY WORSHIP, {date}");

  const std::string before = File();
  EXPECT_EQ(store_.RenameProfile("family-service", "sunday WORSHIP").second.Message(),
            "there's a template called Sunday Worship already");
  // Only the letter case of the id differs, which is enough for it not to be found.
  EXPECT_TRUE(base::Is(store_.RenameProfile("Family-Service", "Other").second, ErrNotFound));
  EXPECT_EQ(store_.RenameProfile("family-service", "\t").second.Message(),
            "give the template a name, like Sunday Worship");
  // One comparison covers the three refusals above: a taken name, an unknown id and an empty name.
  EXPECT_EQ(File(), before);

  // A title of its own is left alone.
  const Service easter = Planned("2026-04-05", "Easter Sunday, Apr 5");
  ASSERT_FALSE(store_.SaveProfile("Easter", easter.ID).second);
  EXPECT_EQ(store_.RenameProfile("easter", "Spring").first.Title, "Easter Sunday, {date}");
}

TEST_F(ProfileTest, Deleting) {
  // One service makes all three templates, and each save overwrites the template id it holds, so
  // it ends with "last".
  const Service s = Planned("2026-10-04", "Sunday Worship, Oct 4");
  ASSERT_FALSE(store_.SaveProfile("First", s.ID).second);
  ASSERT_FALSE(store_.SaveProfile("Sunday", s.ID).second);
  ASSERT_FALSE(store_.SaveProfile("Last", s.ID).second);
  ASSERT_FALSE(store_.DeleteProfile("sunday"));
  // The middle one is removed, which shows that its neighbours keep their order.
  EXPECT_EQ(FileIDs(), (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(FileJSON()["services"][0]["profile"], "last") << "services keep the id they name";
  EXPECT_TRUE(base::Is(store_.DeleteProfile("sunday"), ErrNotFound));
  // A deleted template can't start a new service either.
  EXPECT_TRUE(base::Is(store_.New("2026-10-11", "profile", "sunday").second, ErrNotFound));
  ASSERT_FALSE(store_.DeleteProfile("first"));
  ASSERT_FALSE(store_.DeleteProfile("last"));
  // Once a template has been stored, an emptied list is written as an array and does not go back
  // to null.
  EXPECT_EQ(FileJSON()["profiles"], base::Json::array());
}

}  // namespace
}  // namespace tovanel::serviceplan
