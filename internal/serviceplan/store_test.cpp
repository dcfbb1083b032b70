/*
 * Drives one store through views, saves, deletes, library edits and Go panel changes, and checks
 * what each call answers as well as what it leaves in services.json. Most tests begin with no file
 * and build it up by saving; the others put a prepared file in place and let the store read it on
 * its next call. Errors convert to true when set, so ASSERT_FALSE on a Save or Delete means that
 * it succeeded. Expected times rest on the test clock, which stands at 08:15 UTC on 2026-10-04.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

// Carries no id and rev 0, so each Save of it stores a new service instead of replacing one. The
// default title holds no date, so nothing in it has to follow a change of date.
Service On(const std::string& date, const std::string& title = "Sunday Worship") {
  return Service{.Date = date, .Title = title};
}

// The kind is what counts for ordering services within a day; the name is just a label.
Point Start(const std::string& time) { return Point{.Time = time, .Name = "Service start", .Kind = "start"}; }

// Keeps the order in which the object lists its keys. The expected lists of top-level keys are not
// alphabetical, so comparing with them checks the written order too, not just which keys exist.
std::vector<std::string> Keys(const base::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, _] : j.items()) out.push_back(k);
  return out;
}

// Ids in stored order, so a comparison also checks the sorting.
std::vector<std::string> IDs(const std::vector<Service>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.ID);
  return out;
}

// A missing file counts as an empty store, while a file that does not decode makes the same View
// fail.
TEST_F(StoreTest, NoFileIsAnEmptyStore) {
  auto v = store_.View();
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_FALSE(testkit::Exists(store_.File)) << "nothing written";
  auto j = base::Json(*v);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"services", "profiles", "people", "roles", "positions", "crew", "kinds",
                                               "defaults", "actions", "library", "names"}));
  // The view turns lists that were never stored into empty arrays, where the file itself would
  // hold null for them. A page can loop over them without a null check.
  EXPECT_EQ(j["services"], base::Json::array());
  EXPECT_EQ(j["profiles"], base::Json::array());
  EXPECT_EQ(j["people"], base::Json::object());
  EXPECT_EQ(j["names"], base::Json::array());
  EXPECT_EQ(j["library"], base::Json::parse(R"({"cues":[],"groups":[]})"));
  EXPECT_EQ(v->Roles.size(), 8u);
  EXPECT_EQ(v->Positions.size(), 12u);
  EXPECT_EQ(v->Crew, (std::vector<std::string>{"Tech", "Livestream engineer"}));
  EXPECT_EQ(v->Kinds.size(), 10u);
  EXPECT_EQ(v->Defaults, DefaultTimeline());
  EXPECT_EQ(Keys(j["actions"]), (std::vector<std::string>{"break", "call", "doors", "end", "other", "rehearsal",
                                                          "rehearsal-end", "sermon", "shutdown", "start"}));
  EXPECT_EQ(j["actions"]["start"], base::Json::parse(R"([{"kind":"rooms-unmute"},{"kind":"open-go-panel"}])"));
  EXPECT_EQ(j["actions"]["doors"], base::Json::array());
}

TEST_F(StoreTest, TheFileKeyByKey) {
  Service s = On("2026-10-04", "Sunday Worship, Oct 4");
  s.Roles = {{.Role = "Reader", .Name = "Ines"}};
  s.Timeline = {Start("10:00")};
  // Neither the point nor its item is given an id here; Save hands them out, which is why p1 and
  // i1 appear in the stored timeline below.
  s.Timeline[0].Items = {{.Name = "Welcome"}};
  auto [saved, err] = store_.Save(s);
  ASSERT_FALSE(err) << err.Message();

  const std::string text = File();
  EXPECT_NE(text.back(), '\n') << "no final newline";
  EXPECT_TRUE(text.starts_with("{\n  \"services\": [\n    {\n      \"id\": \"2026-10-04\",")) << text;
  EXPECT_EQ(Mode(store_.File), 0640u);
  EXPECT_FALSE(testkit::Exists(store_.File + ".tmp"));

  const base::Json j = FileJSON();
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"services", "profiles", "people", "library"}));
  EXPECT_TRUE(j["profiles"].is_null()) << "until the first template is stored";
  EXPECT_EQ(j["people"], base::Json::parse(R"({"Reader":["Ines"]})"));
  EXPECT_EQ(j["library"], base::Json::parse(R"({"cues":[],"groups":[]})"));
  const base::Json& stored = j["services"][0];
  EXPECT_EQ(Keys(stored), (std::vector<std::string>{"id", "date", "title", "sermon", "notes", "roles", "timeline",
                                                    "panel", "rev", "updated"}))
      << "kind, for and profile left out when empty";
  EXPECT_EQ(stored["updated"], "2026-10-04T08:15:00Z") << "UTC, whole seconds";
  EXPECT_EQ(stored["rev"], 1);
  EXPECT_EQ(stored["panel"], base::Json::array());
  EXPECT_EQ(stored["timeline"][0],
            base::Json::parse(
                R"({"id":"p1","time":"10:00","name":"Service start","kind":"start","actions":[],"items":[{"id":"i1","name":"Welcome"}]})"));
  EXPECT_EQ(saved.ID, "2026-10-04");
  EXPECT_EQ(saved.Updated, base::Time::Date(2026, 10, 4, 8, 15, 0, 0, base::Zone::UTC()));

  // And read back as it was written, by a store of its own.
  Store again;
  // This store has nothing in memory, so whatever it answers must have come through the file.
  // Equality with the saved service therefore covers the whole round trip, times included.
  again.File = store_.File;
  auto v = again.View();
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_EQ(v->Services.size(), 1u);
  EXPECT_EQ(v->Services[0], saved);
}

TEST_F(StoreTest, AFreshStoreWritesNullServicesAndTemplates) {
  auto [lib, err] = store_.EditLibrary([](cues::Library& l, base::Time now) {
    // Put answers a result, while an edit must answer an error. An empty error means success and
    // lets the working copy become the stored library; any other would discard it.
    auto put = l.Put({.Name = "Welcome"}, now);
    return put ? base::Error{} : put.error();
  });
  ASSERT_FALSE(err) << err.Message();
  const base::Json j = FileJSON();
  // Null marks a list in which nothing was ever stored. It differs from the empty array left
  // behind when the last service is deleted.
  EXPECT_TRUE(j["services"].is_null());
  EXPECT_TRUE(j["profiles"].is_null());
  EXPECT_EQ(j["people"], base::Json::object());
}

TEST_F(StoreTest, IDsOnOneDate) {
  EXPECT_EQ(store_.Save(On("2026-10-04")).first.ID, "2026-10-04");
  EXPECT_EQ(store_.Save(On("2026-10-04")).first.ID, "2026-10-04-2");
  // A rehearsal draws its id from the same series as the services of its date, so it becomes -3
  // after the plain date and -2.
  Service rehearsal = On("2026-10-04");
  rehearsal.Kind = "rehearsal";
  rehearsal.For = "2026-10-04";
  EXPECT_EQ(store_.Save(rehearsal).first.ID, "2026-10-04-3");
  // Deleting frees the plain date while -2 and -3 stay taken. The next new service gets the first
  // free id, not a number above the highest.
  ASSERT_FALSE(store_.Delete("2026-10-04"));
  EXPECT_EQ(store_.Save(On("2026-10-04")).first.ID, "2026-10-04");
  EXPECT_TRUE(base::Is(store_.Delete("2026-10-05"), ErrNotFound));
}

TEST_F(StoreTest, RevisionsAndStaleSaves) {
  Service s = On("2026-10-04");
  s.Rev = 7;
  auto [first, err] = store_.Save(s);
  ASSERT_FALSE(err);
  EXPECT_EQ(first.Rev, 1) << "whatever the request carried";

  Service edit = first;
  edit.Sermon = "Loaves and fishes";
  auto [second, err2] = store_.Save(edit);
  ASSERT_FALSE(err2);
  EXPECT_EQ(second.Rev, 2);

  const std::string before = File();
  // The copy still carries rev 1 while the stored service is at rev 2, and that difference alone
  // makes the save stale.
  edit.Sermon = "Written on an older copy";
  auto [current, stale] = store_.Save(edit);
  EXPECT_TRUE(base::Is(stale, ErrChanged));
  EXPECT_EQ(stale.Message(), "this service was changed on another device: here it is as it is now");
  EXPECT_EQ(current, second) << "the stored service, to show";
  EXPECT_EQ(File(), before) << "nothing written";

  Service stranger = On("2026-10-04");
  // An id marks the save as a replacement. One that matches nothing is refused, not stored as new,
  // so a service deleted elsewhere does not come back through an old page.
  stranger.ID = "2026-10-04-9";
  auto [none, missing] = store_.Save(stranger);
  EXPECT_TRUE(base::Is(missing, ErrNotFound));
  EXPECT_EQ(none, Service{});

  // Starts from the current rev 2, so staleness cannot be the reason for the refusal. A failed
  // check answers an empty service, unlike a stale save, which answers the stored one.
  Service bad = second;
  bad.Date = "2026-10-32";
  auto [empty, refused] = store_.Save(bad);
  EXPECT_EQ(refused.Message(), "give the service a date, like 2026-10-04");
  EXPECT_EQ(empty, Service{});
}

TEST_F(StoreTest, ASaveReplacesTheServiceWhole) {
  Service s = On("2026-10-04");
  s.Roles = {{.Role = "Reader", .Name = "Ines"}};
  s.Profile = "sunday";
  auto [stored, err] = store_.Save(s);
  ASSERT_FALSE(err);
  // Only id, date and rev are filled in. Fields left empty are not merged with the stored ones:
  // the reader, the title and the template id all go.
  Service bare{.ID = stored.ID, .Date = stored.Date, .Rev = stored.Rev};
  auto [after, err2] = store_.Save(bare);
  ASSERT_FALSE(err2);
  EXPECT_TRUE(after.Roles.empty());
  EXPECT_EQ(after.Profile, "");
  EXPECT_EQ(after.Title, "") << "an empty title is allowed";
}

TEST_F(StoreTest, TheTitleFollowsANewDate) {
  auto [s, err] = store_.Save(On("2026-10-04", "Sunday Worship, Oct 4"));
  ASSERT_FALSE(err);
  // The title ends in the old date, Oct 4, and is sent back unchanged, so it is rewritten for the
  // new one. The id keeps the old date because it is the key other records, such as the live
  // state, use.
  s.Date = "2026-10-11";
  auto [moved, err2] = store_.Save(s);
  ASSERT_FALSE(err2);
  EXPECT_EQ(moved.Title, "Sunday Worship, Oct 11");
  EXPECT_EQ(moved.ID, "2026-10-04") << "the id stays";

  moved.Date = "2026-10-18";
  // This title still ends in the old date, Oct 11, but differs from the stored "Sunday Worship,
  // Oct 11". It counts as typed by hand and is left alone.
  moved.Title = "Harvest, Oct 11";
  auto [retitled, err3] = store_.Save(moved);
  ASSERT_FALSE(err3);
  EXPECT_EQ(retitled.Title, "Harvest, Oct 11") << "a title changed in the same save stays";
}

TEST_F(StoreTest, DateOrderThenStartTime) {
  Service late = On("2026-10-04", "late");
  // The 08:00 call is earlier than the other service's 09:00 start, but it is not a start point,
  // so this service sorts by 11:00.
  late.Timeline = {Point{.Time = "08:00", .Name = "Call"}, Start("11:00")};
  Service early = On("2026-10-04", "early");
  early.Timeline = {Start("09:00")};
  Service none = On("2026-10-04", "no start");
  Service before = On("2026-09-27", "week before");
  before.Timeline = {Start("18:00")};
  // Saved in an order unlike the expected one, so insertion order cannot pass by chance. The date
  // decides first, which puts the 18:00 service of the week before in front; a service without a
  // start comes first within its day.
  for (const auto& s : {late, early, none, before}) ASSERT_FALSE(store_.Save(s).second);
  auto v = store_.View();
  ASSERT_TRUE(v);
  std::vector<std::string> titles;
  for (const auto& s : v->Services) titles.push_back(s.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"week before", "no start", "early", "late"}));
}

TEST_F(StoreTest, The201stServiceDropsTheEarliestOrIsRefused) {
  const base::Time first_day = base::Time::Date(2026, 1, 1, 0, 0, 0, 0, base::Zone::UTC());
  base::Json full = {{"services", base::Json::array()}};
  // Fills the store to its limit with one service a day, from 2026-01-02 to 2026-07-20, leaving
  // room for an earlier date to be tried.
  for (int i = 0; i < 200; ++i) {
    const std::string date = first_day.AddDate(0, 0, i + 1).Format("2006-01-02");
    full["services"].push_back({{"id", date}, {"date", date}, {"rev", 1}});
  }
  Write("services.json", full.dump());
  const std::string before = File();
  // Earlier than all of them: it would be the one that goes, so it is
  // refused and the file is left as it was.
  auto [earliest, err] = store_.Save(On("2025-12-31"));
  EXPECT_EQ(err.Message(), "only the latest 200 services are kept, and this one is earlier than those");
  EXPECT_TRUE(earliest.ID.empty());
  EXPECT_EQ(File(), before);
  auto v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Services.size(), 200u);
  EXPECT_EQ(v->Services.front().Date, "2026-01-02");

  // Later than the earliest: stored, and the earliest goes.
  ASSERT_FALSE(store_.Save(On("2026-01-15")).second);
  // The new service shares its date with a seeded one and still counts as one more: 201 are held
  // for a moment, and 2026-01-02 is dropped. The save of 2027-01-01 then drops 2026-01-03 in the
  // same way.
  v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Services.size(), 200u);
  EXPECT_EQ(v->Services.front().Date, "2026-01-03");

  ASSERT_FALSE(store_.Save(On("2027-01-01")).second);
  v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Services.size(), 200u);
  EXPECT_EQ(v->Services.front().Date, "2026-01-04");
  EXPECT_EQ(v->Services.back().Date, "2027-01-01");
  EXPECT_EQ(FileJSON()["services"].size(), 200u);
}

TEST_F(StoreTest, DeletingTheLastServiceWritesAnEmptyList) {
  auto [s, err] = store_.Save(On("2026-10-04"));
  ASSERT_FALSE(err);
  ASSERT_FALSE(store_.Delete(s.ID));
  EXPECT_EQ(FileJSON()["services"], base::Json::array());
  EXPECT_TRUE(base::Is(store_.Delete(s.ID), ErrNotFound));
}

TEST_F(StoreTest, PeopleRememberedPerRole) {
  // Each call stores another new service on the same date, but the people memory is shared by all
  // of them and builds up from call to call. The assertion inside needs a lambda that returns
  // void.
  auto save = [&](std::vector<Participant> roles) {
    Service s = On("2026-10-04");
    s.Roles = std::move(roles);
    ASSERT_FALSE(store_.Save(s).second);
  };
  save({{.Role = "Reader", .Name = "Ines"}, {.Role = "Tech"}, {.Role = "Usher"}});
  // Names go to the front one at a time: Bo is put before Ines, then INES takes the place of the
  // older spelling and moves to the front, giving INES, Bo.
  save({{.Role = "Reader", .Name = "Bo"}, {.Role = "Reader", .Name = "INES"}});
  auto v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->People, (std::map<std::string, std::vector<std::string>>{{"Reader", {"INES", "Bo"}}, {"Usher", {}}}))
      << "latest first, once ignoring case; a fixed role only once somebody is named";

  std::vector<Participant> many;
  for (int i = 0; i < 20; ++i) many.push_back({.Role = fmt::format("Reader {}", i), .Name = fmt::format("P{}", i)});
  save(many);
  // Reader, Usher and the first twenty roles make 22, so 18 of these twenty still fit: 0b to 17b
  // are remembered, 18b and 19b are not.
  for (auto& p : many) p.Role += "b";
  save(many);
  v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->People.size(), 40u) << "at most 40 roles";
  EXPECT_EQ(v->People.count("Reader 19b"), 0u);
  EXPECT_EQ(v->People.count("Reader 17b"), 1u);

  std::vector<Participant> fifty_one;
  // Adds 51 names in three saves of 17. With INES and Bo already there the role has been given 53,
  // of which 50 stay, the latest in front.
  for (int i = 0; i < 51; i += 17) {
    for (int j = i; j < std::min(i + 17, 51); ++j) fifty_one.push_back({.Role = "Reader", .Name = fmt::format("N{}", j)});
    save(fifty_one);
    fifty_one.clear();
  }
  v = store_.View();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->People["Reader"].size(), 50u);
  EXPECT_EQ(v->People["Reader"].front(), "N50");
}

TEST_F(StoreTest, AFileThatDoesNotDecodeIsLeftAlone) {
  const std::string broken = R"({"services": [)";
  Write("services.json", broken);
  auto v = store_.View();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().Message().starts_with(store_.File + ": ")) << v.error().Message();
  EXPECT_FALSE(store_.Save(On("2026-10-04")).second.ok());
  EXPECT_FALSE(store_.Library().second.ok());
  // The edit itself would succeed; the call fails because the file has to be read before any edit
  // runs.
  EXPECT_FALSE(store_.EditLibrary([](cues::Library&, base::Time) { return base::Error{}; }).second.ok());
  EXPECT_FALSE(store_.Delete("2026-10-04").ok());
  EXPECT_EQ(File(), broken) << "never written over";

  // The same store object recovers without being made anew, so a failed read is not held against
  // the file once it has been mended.
  Write("services.json", R"({"services":[{"id":"x","date":"2026-10-04","rev":3}],"colour":"blue"})");
  v = store_.View();
  ASSERT_TRUE(v) << "read again once mended; unknown keys are passed over";
  EXPECT_EQ(IDs(v->Services), (std::vector<std::string>{"x"}));
}

// A setup bundle's restore puts another services.json in place: the store
// reads it before its next answer, and the next save keeps what came back.
TEST_F(StoreTest, ARestoredFileIsReadAgain) {
  ASSERT_FALSE(store_.Save(On("2026-10-04", "ours")).second);
  Replace(R"({"services":[{"id":"2026-12-25","date":"2026-12-25","title":"Christmas","rev":4}],"people":{}})");
  auto v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(IDs(v->Services), (std::vector<std::string>{"2026-12-25"}));

  // No View comes between this and the save, so Save itself has to notice the new file. Working
  // from memory, it would write the Christmas service back over the restored plan.
  Replace(R"({"services":[{"id":"2026-12-24","date":"2026-12-24","title":"Christmas Eve","rev":2}]})");
  auto [s, err] = store_.Save(On("2026-12-31"));
  ASSERT_FALSE(err);
  std::vector<std::string> ids;
  // Kept in a named value so that the loop reads from an object that outlives it.
  const base::Json file = FileJSON();
  for (const auto& j : file["services"]) ids.push_back(j["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"2026-12-24", "2026-12-31"}));
}

TEST_F(StoreTest, AFailedWriteKeepsTheChange) {
  Block();
  auto [s, err] = store_.Save(On("2026-10-04"));
  EXPECT_TRUE(err);
  // Both halves of the answer are filled here: the error tells that the file was not written, the
  // service tells what the store now holds.
  EXPECT_EQ(s.ID, "2026-10-04") << "the service as stored";
  EXPECT_FALSE(testkit::Exists(store_.File));
  auto v = store_.View();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Services.size(), 1u);
  Unblock();
  // Each write carries the whole document, so this one save brings the earlier service to the file
  // along with its own.
  ASSERT_FALSE(store_.Save(On("2026-10-11")).second);
  EXPECT_EQ(FileJSON()["services"].size(), 2u) << "the kept change reaches the file with the next write";
}

TEST_F(StoreTest, GoPanel) {
  // The first service names the template and holds a button in the older form, with mics and
  // level_db on the button itself. The second names no template.
  Write("services.json", R"({
    "services": [{"id": "2026-10-04", "date": "2026-10-04", "profile": "sunday", "rev": 3,
                  "panel": [{"id": "b1", "label": "Pastor", "kind": "speaker", "mics": ["/ch/3"], "level_db": -5}]},
                 {"id": "2026-10-11", "date": "2026-10-11", "rev": 1}],
    "profiles": [{"id": "sunday", "name": "Sunday", "panel": []}]
  })");
  const std::vector<Button> buttons = {{.Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/3"}}},
                                       {.Label = "Bye", .Kind = "shutdown"}};

  const std::string before = File();
  auto [current, stale] = store_.SavePanel("2026-10-04", 2, buttons, true);
  EXPECT_TRUE(base::Is(stale, ErrChanged));
  EXPECT_EQ(current.Rev, 3);
  EXPECT_EQ(current.Panel[0].OldMics, (std::vector<std::string>{"/ch/3"})) << "as stored: folded only when cleaned";
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(base::Is(store_.SavePanel("2026-10-18", 1, buttons, false).second, ErrNotFound));
  // The rev is the current one, so the refusal comes from the ninth button. It leaves the service
  // at rev 3, which the next save relies on.
  EXPECT_EQ(store_.SavePanel("2026-10-04", 3, std::vector<Button>(9, buttons[0]), false).second.Message(),
            "the Go panel has at most 8 buttons");

  auto [saved, err] = store_.SavePanel("2026-10-04", 3, buttons, true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(saved.Rev, 4);
  // The stored panel's b1 went with it: the new buttons go above it.
  EXPECT_EQ(saved.Panel[0].ID, "b2");
  EXPECT_EQ(saved.Panel[1].ID, "b3");
  // The button was sent with just its kind; cleaning turns the kind shutdown into an entry in the
  // changes.
  EXPECT_EQ(saved.Panel[1].Changes.Do, (std::vector<std::string>{"shutdown"}));
  base::Json j = FileJSON();
  // Compares the whole panels, so the template holds the same button ids as the service.
  EXPECT_EQ(j["profiles"][0]["panel"], j["services"][0]["panel"]) << "the template's panel too";
  EXPECT_EQ(j["profiles"][0]["updated"], "2026-10-04T08:15:00Z");

  // Asks for the template to be updated too, though this service has none. The request is passed
  // over without an error, and the service's own panel is still saved.
  auto [other, err2] = store_.SavePanel("2026-10-11", 1, {buttons[0]}, true);
  ASSERT_FALSE(err2) << "a service started from no template";
  j = FileJSON();
  EXPECT_EQ(j["profiles"][0]["panel"].size(), 2u) << "the template is left as it was";
  EXPECT_EQ(j["services"][1]["panel"].size(), 1u);
}

}  // namespace
}  // namespace tovanel::serviceplan
