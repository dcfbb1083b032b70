// The service plans' routes, as requests against status and answer.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::serviceplan::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// Tests depend on this text: the band's name opens the title of a service started from "show", and
// the two musicians give its roles in this order, guitar then drums.
constexpr const char* kServicesBand = R"(band: Riverside Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    position: {x_m: 0, y_m: 1.2}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
  - name: Otto
    role: drums
    position: {x_m: 2, y_m: 3}
    sources:
      - {name: Otto.KICK, kind: instrument-mic, port: A.2, channel: 2}
)";

// Spelled out here rather than taken from kNoServicePlan in web.h, so a change of that wording
// shows up as a failing test.
constexpr std::string_view kNoPlanAnswer =
    "the service plan needs the assistant's journal (assistant.journal), where it's kept";

// One request and what must come back: the status, and keys the answer
// holds with exactly these values (an "error", a "title"...).
struct Exchange {
  // Put in front of each failure message, since a whole table of exchanges fails on the same few
  // lines of Run.
  std::string what;
  std::string method, target;
  // Null sends an empty request body. Any other value is sent as its JSON text, so an empty array
  // still goes out as [] and a string goes out in its quotes.
  base::Json body;
  int status;
  // Only the keys named here are compared, so other keys in the answer don't matter, and {} leaves
  // just the status checked.
  base::Json want;
};

// The routes on a stage service whose band file is in a temporary folder.
class ServiceRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // Reads locked_ at the time of each call, so a test can lock the rack after the routes are
    // made without a Rebuild.
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), kServicesBand, 0640));
    svc_->SetBandFile(Path("band.yaml"));
    // Only the path is set: no file exists yet, and the first view must cope with that by showing
    // empty lists.
    plans_->File = Path("services.json");
    plans_->clock = &clock_;
    ctx_.Stage = svc_;
    ctx_.Services = plans_;
    // Has to come last: a field of ctx_ set after this would not reach the routes.
    Rebuild();
  }
  // The stage service is shared by svc_, ctx_ and whatever the routes keep of their context. All
  // three are let go here, while locked_, which RackLocked reaches through the fixture, still
  // exists.
  void TearDown() override {
    svc_.reset();
    table_.reset();
    ctx_ = Context{};
  }
  // The route table again, after the test changed ctx_: the routes take
  // their copy of it when they are made.
  void Rebuild() {
    // A fresh router each time, so that a second call doesn't register the same paths on top of
    // the first ones.
    table_ = std::make_shared<httpd::Router>();
    Register(ctx_)(*table_);
  }
  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return Ask(*table_, std::move(method), target, std::move(body));
  }
  // Runs the exchanges in order, each against the store the ones before
  // left.
  void Run(const std::vector<Exchange>& exchanges) {
    for (const auto& x : exchanges) {
      // A request without a body takes Do's default, the empty string; dumping a null would send
      // the word null instead.
      Answer a = x.body.is_null() ? Do(x.method, x.target) : Do(x.method, x.target, x.body.dump());
      EXPECT_EQ(a.code, x.status) << x.what << ": " << a.body;
      for (const auto& [key, value] : x.want.items()) {
        // A key missing from the answer reads as null, so it fails the comparison with the wanted
        // value and is reported, rather than ending the test with an exception.
        EXPECT_EQ(a.json.value(key, base::Json()), value) << x.what << ": " << key << " in " << a.body;
      }
    }
  }
  // Reads the service from the store itself, past the routes, so a test can compare what was kept
  // with what was answered. An unknown id is recorded as a failure and gives an empty service; a
  // fatal assertion can't be used in a function that returns a value.
  serviceplan::Service Stored(const std::string& id) {
    auto v = plans_->View();
    EXPECT_TRUE(v);
    for (const auto& s : v->Services) {
      if (s.ID == id) return s;
    }
    ADD_FAILURE() << "no service " << id;
    return {};
  }

  // A Sunday morning that never moves by itself. Declared before plans_, which holds its address:
  // members are destroyed in reverse order, so the clock outlasts the store.
  base::FakeClock clock_{base::Time::Date(2026, 10, 4, 8, 15, 0, 0, base::Zone::UTC())};
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  bool locked_ = false;
  Context ctx_;
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

// Works without the fixture, because the point is an empty Context: no stage service, so no rack
// lock to refuse first, and no store. Reads and changes must then give the same 404.
TEST(ServiceRoutesWithoutPlans, EachAnswersWhyNot) {
  httpd::Router table;
  Register({})(table);
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/services"},
                                                        {"POST", "/api/services"},
                                                        {"POST", "/api/services/new"},
                                                        {"POST", "/api/services/delete"},
                                                        {"POST", "/api/services/profiles"},
                                                        {"POST", "/api/services/profiles/rename"},
                                                        {"POST", "/api/services/profiles/delete"},
                                                        {"POST", "/api/services/people"}}) {
    Answer a = Ask(table, method, target, "{}");
    EXPECT_EQ(a.code, 404) << target;
    // Compares the whole body, unlike Run, so an extra key beside the error would fail too.
    EXPECT_EQ(a.json, (base::Json{{"error", kNoPlanAnswer}})) << target;
  }
}

TEST_F(ServiceRoutes, StartingServices) {
  // The sentence lists the sources in the only spelling accepted: "Defaults" with a capital is
  // refused below, not read as "defaults".
  const std::string refused = R"(start a service from "defaults", "last", "profile", "rehearse" or "show")";
  // The order matters. The service of October 4 is what "last" copies for October 11, and that one
  // is what the rehearsal names, by its id, in the profile key. The show on October 4 finds that
  // date's id taken and becomes 2026-10-04-2. The last five requests are refused, for the source,
  // the template, the missing dates and the body's shape.
  Run({
      {"the empty view",
       "GET",
       "/api/services",
       nullptr,
       200,
       {{"services", base::Json::array()}, {"profiles", base::Json::array()}}},
      {"a Sunday service",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-04"}},
       200,
       {{"id", "2026-10-04"}, {"title", "Sunday Worship"}, {"rev", 1}}},
      {"last week's",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-11"}, {"from", "last"}},
       200,
       {{"id", "2026-10-11"}, {"title", "Sunday Worship"}}},
      {"a rehearsal",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-10"}, {"from", "rehearse"}, {"profile", "2026-10-11"}},
       200,
       {{"kind", "rehearsal"}, {"for", "2026-10-11"}, {"title", "Rehearsal for Sunday Worship"}}},
      {"the band in use",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-04"}, {"from", "show"}},
       200,
       {{"id", "2026-10-04-2"},
        {"title", "Riverside Band, Oct 4"},
        {"roles", base::Json::parse(R"([{"role":"guitar","name":"Nora"},{"role":"drums","name":"Otto"}])")}}},
      {"a source in other letters",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-04"}, {"from", "Defaults"}},
       422,
       {{"error", refused}}},
      {"no such template",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-04"}, {"from", "profile"}, {"profile", "sunday"}},
       404,
       {{"error", "there's no such service or template"}}},
      {"no date",
       "POST",
       "/api/services/new",
       {{"from", "defaults"}},
       422,
       {{"error", "give the service a date, like 2026-10-04"}}},
      {"a show without a date",
       "POST",
       "/api/services/new",
       {{"from", "show"}},
       422,
       {{"error", "give the show a date, like 2026-10-04"}}},
      {"a text in place of an object", "POST", "/api/services/new", "not json", 400, {}},
  });
  auto v = plans_->View();
  ASSERT_TRUE(v);
  // One for each start that succeeded: 2026-10-04, 2026-10-11, the rehearsal on 2026-10-10 and
  // 2026-10-04-2. A fifth would mean that a refused request had left something behind.
  EXPECT_EQ(v->Services.size(), 4u);
}

// The store keeps the latest 200 services. A new one that sorts before all of them would be the
// one to go, so the start must be refused instead of answering 200 for a service that is already
// lost.
TEST_F(ServiceRoutes, AServiceThatWouldBeDroppedAtOnceIsRefused) {
  base::Json full = {{"services", base::Json::array()}};
  const base::Time first_day = base::Time::Date(2026, 1, 1, 0, 0, 0, 0, base::Zone::UTC());
  // One service a day from 2026-01-01 to 2026-07-19, which fills the store exactly. All are later
  // than the refused date in 2025 and earlier than the accepted one in October.
  for (int i = 0; i < 200; ++i) {
    // The layout is the reference date 2006-01-02 written in the wanted form: year, month, day.
    // The date serves as the id as well, so no two ids clash.
    const std::string date = first_day.AddDate(0, 0, i).Format("2006-01-02");
    full["services"].push_back({{"id", date}, {"date", date}, {"rev", 1}});
  }
  // Written straight to the file before the first request, so the store meets a full list without
  // 200 starts through the routes.
  ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), full.dump(), 0640));
  // Both refusals come first, while the list is full and untouched; the plain start and the show
  // must each make the check. The later date is then accepted and pushes out the oldest.
  Run({{"earlier than every one kept",
        "POST",
        "/api/services/new",
        {{"date", "2025-06-01"}},
        422,
        {{"error", "only the latest 200 services are kept, and this one is earlier than those"}}},
       {"a show earlier than every one kept",
        "POST",
        "/api/services/new",
        {{"date", "2025-06-01"}, {"from", "show"}},
        422,
        {{"error", "only the latest 200 services are kept, and this one is earlier than those"}}},
       {"a later one", "POST", "/api/services/new", {{"date", "2026-10-04"}}, 200, {{"id", "2026-10-04"}}}});
  // Reads the file rather than the view, to see that the limit holds in what is saved.
  auto stored = base::Json::parse(*base::ReadFile(Path("services.json")));
  ASSERT_EQ(stored["services"].size(), 200u);
  // With October 4 added there were 201, so January 1 was dropped and January 2 is now first. The
  // list runs from the earliest date to the latest, which puts the new service at index 199.
  EXPECT_EQ(stored["services"][0]["date"], "2026-01-02");
  EXPECT_EQ(stored["services"][199]["date"], "2026-10-04");
}

TEST_F(ServiceRoutes, AShowWithoutABandIsNamedShow) {
  // An empty path leaves the stage service with no band in use, so the title has no band name to
  // open with and the roles come back as an empty list, not as a missing key.
  svc_->SetBandFile("");
  Run({{"no band in use",
        "POST",
        "/api/services/new",
        {{"date", "2026-10-04"}, {"from", "show"}},
        200,
        {{"title", "Show, Oct 4"}, {"roles", base::Json::array()}}}});
}

TEST_F(ServiceRoutes, SavingAServiceWhole) {
  Run({{"a Sunday service", "POST", "/api/services/new", {{"date", "2026-10-04"}}, 200, {{"rev", 1}}}});
  // The copy a page would hold: the whole service with its id and rev 1. The variants below are
  // made from it before anything is saved.
  base::Json edit = Stored("2026-10-04");
  edit["sermon"] = "Loaves and fishes";
  // Still at rev 1. Once the edit has been saved as rev 2, this copy is out of date and must not
  // overwrite it.
  base::Json stale = edit;
  stale["sermon"] = "Written on an older copy";
  base::Json stranger = edit;
  stranger["id"] = "2026-10-05";
  base::Json too_long = edit;
  // The revision the first edit leaves behind, so the save is current and only the title can be
  // the reason for its refusal.
  too_long["rev"] = 2;
  // One character over the limit of 80.
  too_long["title"] = std::string(81, 't');
  // The whole timeline of a long service is well over the 4096 bytes of a
  // small request.
  base::Json long_service = {{"date", "2026-10-18"}, {"title", "Long"}};
  // No id is given, only the date, from which the new service gets the id 2026-10-18.
  long_service["timeline"] = base::Json::array();
  // 4 points of 60 cues make 240 cues. Each name has at least 34 characters, so the names alone
  // come to more than 8000 bytes.
  for (int p = 0; p < 4; ++p) {
    base::Json point = {{"time", "10:0" + std::to_string(p)}, {"name", "Part " + std::to_string(p)}};
    point["items"] = base::Json::array();
    for (int i = 0; i < 60; ++i)
      point["items"].push_back({{"name", "A cue between the points, number " + std::to_string(i)}});
    long_service["timeline"].push_back(point);
  }
  // Guards the test itself: with a shorter timeline the save would pass without showing that a
  // large body is accepted.
  ASSERT_GT(long_service.dump().size(), 4096u);

  // The edit has to go first, since it raises the revision to 2, on which both the older copy's
  // 409 and the long title's 422 depend.
  Run({
      {"an edit", "POST", "/api/services", edit, 200, {{"sermon", "Loaves and fishes"}, {"rev", 2}}},
      {"an older copy",
       "POST",
       "/api/services",
       stale,
       409,
       {{"error", "this service was changed on another device: here it is as it is now"}}},
      {"a service that isn't there",
       "POST",
       "/api/services",
       stranger,
       404,
       {{"error", "there's no such service or template"}}},
      {"a title too long",
       "POST",
       "/api/services",
       too_long,
       422,
       {{"error", "The title is too long (81 characters; the most is 80)"}}},
      {"a long service", "POST", "/api/services", long_service, 200, {{"id", "2026-10-18"}}},
      {"a list in place of a service", "POST", "/api/services", base::Json::array(), 400, {}},
  });

  // The refusal of an older copy carries the service as it is now.
  Answer a = Do("POST", "/api/services", stale.dump());
  ASSERT_EQ(a.code, 409);
  // Compared with the store's own service in full, so a device that was refused can go on from
  // this copy without asking for the view again.
  EXPECT_EQ(a.json.at("current"), base::Json(Stored("2026-10-04")));
  EXPECT_EQ(a.json.at("current").at("sermon"), "Loaves and fishes");
  // Still 2: neither the two stale saves nor the long title raised the revision.
  EXPECT_EQ(a.json.at("current").at("rev"), 2);
}

TEST_F(ServiceRoutes, DeletingAService) {
  // Deleting the same id twice is an error the second time, a 404, not a quiet success.
  Run({
      {"a Sunday service", "POST", "/api/services/new", {{"date", "2026-10-04"}}, 200, {}},
      {"deleted: the view without it",
       "POST",
       "/api/services/delete",
       {{"id", "2026-10-04"}},
       200,
       {{"services", base::Json::array()}}},
      {"deleted already",
       "POST",
       "/api/services/delete",
       {{"id", "2026-10-04"}},
       404,
       {{"error", "there's no such service or template"}}},
  });
}

TEST_F(ServiceRoutes, Templates) {
  // A template's id comes from its trimmed name, " Sunday Worship " giving sunday-worship, and
  // stays put when the name changes: evensong keeps its id as Vespers. Names must differ in more
  // than their letters' case, so "sunday worship" is refused, and the answer quotes the existing
  // spelling. Later steps use the ids made by earlier ones.
  Run({
      {"a service", "POST", "/api/services/new", {{"date", "2026-10-04"}}, 200, {}},
      {"saved as a template",
       "POST",
       "/api/services/profiles",
       {{"name", " Sunday Worship "}, {"service", "2026-10-04"}},
       200,
       {{"id", "sunday-worship"}, {"name", "Sunday Worship"}, {"title", "Sunday Worship"}}},
      {"another",
       "POST",
       "/api/services/profiles",
       {{"name", "Evensong"}, {"service", "2026-10-04"}},
       200,
       {{"id", "evensong"}}},
      {"of no service",
       "POST",
       "/api/services/profiles",
       {{"name", "Other"}, {"service", "2026-10-05"}},
       404,
       {{"error", "there's no such service or template"}}},
      {"without a name",
       "POST",
       "/api/services/profiles",
       {{"service", "2026-10-04"}},
       422,
       {{"error", "give the template a name, like Sunday Worship"}}},
      {"renamed",
       "POST",
       "/api/services/profiles/rename",
       {{"id", "evensong"}, {"name", "Vespers"}},
       200,
       {{"id", "evensong"}, {"name", "Vespers"}}},
      {"renamed onto another",
       "POST",
       "/api/services/profiles/rename",
       {{"id", "evensong"}, {"name", "sunday worship"}},
       422,
       {{"error", "there's a template called Sunday Worship already"}}},
      {"renaming no template",
       "POST",
       "/api/services/profiles/rename",
       {{"id", "matins"}, {"name", "Matins"}},
       404,
       {{"error", "there's no such service or template"}}},
      {"started from it",
       "POST",
       "/api/services/new",
       {{"date", "2026-10-11"}, {"from", "profile"}, {"profile", "sunday-worship"}},
       200,
       {{"profile", "sunday-worship"}}},
      {"deleted: the view without it", "POST", "/api/services/profiles/delete", {{"id", "evensong"}}, 200, {}},
      {"deleted already",
       "POST",
       "/api/services/profiles/delete",
       {{"id", "evensong"}},
       404,
       {{"error", "there's no such service or template"}}},
  });
  // Asked outside Run because the check is on the list's length and one entry's id, where Run
  // compares whole values. Evensong is gone, so only the first template is left.
  Answer view = Do("GET", "/api/services");
  ASSERT_EQ(view.code, 200);
  ASSERT_EQ(view.json.at("profiles").size(), 1u);
  EXPECT_EQ(view.json.at("profiles")[0].at("id"), "sunday-worship");
}

TEST_F(ServiceRoutes, PeoplePerRole) {
  auto contacts = std::make_shared<serviceplan::Contacts>();
  contacts->File = Path("contacts.json");
  ctx_.Contacts = contacts;
  // The routes made in SetUp had no contacts; without this the renames would not reach Bob's card.
  Rebuild();
  ASSERT_FALSE(contacts->Set("Bob", "5415550123", "").second);
  auto people = [](base::Json by_role) { return base::Json{{"people", std::move(by_role)}}; };
  // An empty to is left out of the body altogether, so the "no new name" step sends a rename with
  // no such key.
  auto change = [](std::string action, std::string role, std::string name, std::string to = "") {
    base::Json j{{"action", action}, {"role", role}, {"name", name}};
    if (!to.empty()) j["to"] = to;
    return j;
  };
  const std::string not_found = "there's no such service or template";
  // Each step starts from the list the one before left. A new person goes to the front, trimmed.
  // Renaming Robert to "ann" merges him with Ann into one entry in the new spelling, yet the old
  // name must match exactly, so "ANN" isn't found. Removing the last person keeps the role with an
  // empty list; removing with an empty name takes the role itself away, and a second time that is
  // a 404.
  Run({
      {"added", "POST", "/api/services/people", change("add", "Reader", "Ann"), 200, people({{"Reader", {"Ann"}}})},
      {"added first", "POST", "/api/services/people", change("add", "Reader", " Bob "), 200,
       people({{"Reader", {"Bob", "Ann"}}})},
      {"no name", "POST", "/api/services/people", change("add", "Reader", " "), 422, {{"error", "give a name"}}},
      {"no role", "POST", "/api/services/people", change("add", "", "Ann"), 422,
       {{"error", "role 1 needs a name, such as Reader"}}},
      {"renamed", "POST", "/api/services/people", change("rename", "Reader", "Bob", "Robert"), 200,
       people({{"Reader", {"Robert", "Ann"}}})},
      {"renamed onto another", "POST", "/api/services/people", change("rename", "Reader", "Robert", "ann"), 200,
       people({{"Reader", {"ann"}}})},
      {"no new name", "POST", "/api/services/people", change("rename", "Reader", "ann"), 422,
       {{"error", "give the new name"}}},
      {"the old name exactly", "POST", "/api/services/people", change("rename", "Reader", "ANN", "Cy"), 404,
       {{"error", not_found}}},
      {"a role of its own", "POST", "/api/services/people", change("add", "Greeter", "Di"), 200,
       people({{"Greeter", {"Di"}}, {"Reader", {"ann"}}})},
      {"the last one removed", "POST", "/api/services/people", change("remove", "Greeter", "Di"), 200,
       people({{"Greeter", base::Json::array()}, {"Reader", {"ann"}}})},
      {"the role removed", "POST", "/api/services/people", change("remove", "Greeter", ""), 200,
       people({{"Reader", {"ann"}}})},
      {"no such role", "POST", "/api/services/people", change("remove", "Greeter", ""), 404, {{"error", not_found}}},
      {"no such change", "POST", "/api/services/people", change("forget", "Reader", "ann"), 422,
       {{"error", R"(the action is "add", "rename" or "remove", not "forget")"}}},
  });
  auto all = contacts->All();
  ASSERT_TRUE(all);
  // Ann was only a name under a role, without a card, so the single card is the one set for Bob,
  // moved to Robert and then to ann.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->begin()->first, "ann") << "Bob's card followed both renames";
  // The ten digits given above are kept in international form, with +1 in front.
  EXPECT_EQ(all->begin()->second.Phone, "+15415550123");
}

TEST_F(ServiceRoutes, ALockedRackRefusesChangesButShowsTheView) {
  // Set after the routes were made, which is enough, since the lock is asked about on each
  // request.
  locked_ = true;
  const base::Json show_mode = {{"error", "The rack is locked: unlock it to change settings, saved setups or the band"},
                                {"show_mode", true}};
  // The lock must be answered before anything else is looked at: there is no service 2026-10-04
  // and no template x here, so a handler that searched first would give 404 instead of 409. The
  // view changes nothing and stays open.
  Run({
      {"the view", "GET", "/api/services", nullptr, 200, {{"services", base::Json::array()}}},
      {"new", "POST", "/api/services/new", {{"date", "2026-10-04"}}, 409, show_mode},
      {"save", "POST", "/api/services", {{"date", "2026-10-04"}}, 409, show_mode},
      {"delete", "POST", "/api/services/delete", {{"id", "2026-10-04"}}, 409, show_mode},
      {"template", "POST", "/api/services/profiles", {{"name", "x"}, {"service", "y"}}, 409, show_mode},
      {"rename", "POST", "/api/services/profiles/rename", {{"id", "x"}, {"name", "y"}}, 409, show_mode},
      {"delete a template", "POST", "/api/services/profiles/delete", {{"id", "x"}}, 409, show_mode},
      {"a person", "POST", "/api/services/people", {{"action", "add"}, {"role", "x"}, {"name", "y"}}, 409, show_mode},
  });
  // The store's file didn't exist at the start, so its absence shows that neither the refusals nor
  // the view created it.
  EXPECT_FALSE(testkit::Exists(plans_->File)) << "nothing written";
}

TEST_F(ServiceRoutes, AnUnreadableFileIsSaidSo) {
  // An object that is opened and never closed, so the file exists but can't be parsed.
  Write("services.json", "{");
  Answer a = Do("GET", "/api/services");
  EXPECT_EQ(a.code, 422);
  // Only the path and the colon are pinned down, which tells the reader which file to mend; the
  // parser's own wording after it is free to change.
  EXPECT_TRUE(a.json.at("error").get<std::string>().starts_with(plans_->File + ": ")) << a.body;
}

}  // namespace
}  // namespace tovanel::serviceplan::web
