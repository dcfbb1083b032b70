// The plan-share routes over a stand-in for sharing that answers as told,
// the received plans over the real plan-share service on files in a
// temporary folder, and the upcoming events over real planned shows and
// service plans.

#include "internal/planshare/web/web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/cloud/client.h"
#include "internal/cloud/registry.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"
#include "internal/planshare/service.h"
#include "internal/serviceplan/service.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/admin/kit/serve_test.h"

namespace tovanel::planshare::web {
namespace {

using admin::kit::Serve;
using admin::kit::Served;

// An id of the form the service accepts. The tests tell apart a malformed id, refused with "no
// such shared plan", and a well-formed one that isn't kept, whose message ends in "here".
constexpr char kShare[] = "sh_0123456789abcdef0123";
// The name in it is the host of the registry address that SetUp gives, so the two must change
// together.
const std::string kRegister = "Register this mixer on cloud.example.org to share plans.";

// Sharing that answers as the test says and remembers what it was asked.
struct FakeSharing final : PlanSharing {
  // Registered by default, so a test has to turn it off to meet the guard.
  bool registered = true;
  planshare::View view;
  base::Error fail;  // every cloud call fails with it when set
  int refreshed = 0;
  // These hold the last call and are overwritten by the next one. Share fills kind and req; Again,
  // Extend and Revoke fill id; Extend also fills ends. A test that reuses one must clear it first,
  // or an old value may pass for a new one.
  std::string kind;
  cloud::PlanShareRequest req;
  std::string id;
  base::Time ends;

  bool Registered() override { return registered; }
  planshare::View View() override { return view; }
  void Refresh(const base::Context&) override { ++refreshed; }
  // The answer of both Share and Again. The code and links are fixed, so that the tests can
  // compare them word for word.
  base::Result<cloud::PlanShareMade> Made() {
    if (fail) return std::unexpected(fail);
    cloud::PlanShareMade m;
    m.Share.ID = kShare;
    m.Share.State = "waiting";
    m.Code = "K7Q2";
    m.URL = "https://cloud.example.org/a/K7Q2";
    m.AcceptURL = "https://cloud.example.org/accept?code=K7Q2";
    return m;
  }
  base::Result<cloud::PlanShareMade> Share(const base::Context&, std::string_view k,
                                           const cloud::PlanShareRequest& r) override {
    // The request is noted before the failure is decided, so a call that fails still leaves its
    // trace.
    kind = k;
    req = r;
    return Made();
  }
  base::Result<cloud::PlanShareMade> Again(const base::Context&, std::string_view i) override {
    id = i;
    return Made();
  }
  base::Result<cloud::PlanShare> Extend(const base::Context&, std::string_view i, base::Time e) override {
    id = i;
    ends = e;
    if (fail) return std::unexpected(fail);
    cloud::PlanShare s;
    s.ID = std::string(i);
    s.Ends = e;
    return s;
  }
  base::Error Revoke(const base::Context&, std::string_view i) override {
    id = i;
    // An empty fail means success, so this one line serves both outcomes.
    return fail;
  }
  // The received side just refuses here; ReceivedPlans tests it over the real service.
  base::Result<planshare::Received> Shared(std::string_view) override {
    return std::unexpected(base::NewError("no such shared plan here"));
  }
  base::Error Seen(std::string_view) override { return base::NewError("no such shared plan here"); }
  base::Error Forget(std::string_view) override { return base::NewError("no such shared plan here"); }
  base::Result<stage::floor::SavedPlan> Copy(std::string_view) override {
    return std::unexpected(base::NewError("no such shared plan here"));
  }
};

// The routes that ask the cloud service, each with a body it takes.
struct Asking {
  // The body has to be valid for its route. Otherwise a refusal could come from the body check,
  // and the tests of the guard and of cloud failures would prove nothing.
  std::string path;
  base::Json body;
};
std::vector<Asking> Changing() {
  // The extend body needs a full time with its offset, and the kind must be one that Make takes,
  // for the requests to get as far as the cloud call.
  return {{"/api/plan-shares", {{"kind", "stageplot"}}},
          {"/api/plan-shares/again", {{"id", kShare}}},
          {"/api/plan-shares/extend", {{"id", kShare}, {"ends", "2026-10-18T22:59:59Z"}}},
          {"/api/plan-shares/revoke", {{"id", kShare}}}};
}

class PlanShares : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // The registry is filled in before Install builds the routes. The planned shows and service
    // plans are still null here, so the events start out empty.
    registry_->Base = "https://cloud.example.org";
    registry_->Dir = Path("registration");
    Install({.Sharing = fake_});
  }
  // The routes over pages, with the server's registry, plans and services.
  void Install(Context pages) {
    // A new router each time, because registering the same patterns twice on one would conflict.
    table_ = httpd::Router();
    // These four fields are overwritten whatever the test passed in. To change one of them, set
    // the fixture's member and call Reinstall.
    pages.clock = &clock_;
    pages.Registry = registry_;
    pages.Planning = planning_;
    pages.Services = services_;
    // Kept before pages is moved away on the next line. Reinstall starts from this copy, so it
    // keeps the Sharing and CloudName of the last Install.
    last_ = pages;
    // Register returns the group, which is run on the table at once. The routes hold copies of the
    // pointers: a change inside the fake is seen straight away, but a member pointed elsewhere
    // needs Reinstall.
    Register(std::move(pages))(table_);
  }
  // The same pages again, after the server's changed.
  void Reinstall() { Install(last_); }
  Served Get(std::string_view target) { return Serve(table_, "GET", target, ""); }
  // The body is always valid JSON here; tests of broken bodies call Serve themselves.
  Served Post(std::string_view target, const base::Json& body) { return Serve(table_, "POST", target, body.dump()); }

  // Local noon: "today" is the 1st in every time zone.
  base::FakeClock clock_{base::Time::Date(2026, 10, 1, 12, 0, 0, 0, base::Zone::Local())};
  Context last_;
  // Null until a test sets it, as is services_, and ShareEvents then skips that source.
  std::shared_ptr<planning::Manager> planning_;
  std::shared_ptr<serviceplan::Store> services_;
  std::shared_ptr<cloud::Registry> registry_ = std::make_shared<cloud::Registry>();
  std::shared_ptr<FakeSharing> fake_ = std::make_shared<FakeSharing>();
  httpd::Router table_;
};

TEST_F(PlanShares, TheViewSaysWhetherSharingWorksHere) {
  Served a = Get("/api/plan-shares");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["available"]);
  // When sharing is available the key must be missing, not merely empty.
  EXPECT_FALSE(a.json.contains("note"));
  EXPECT_FALSE(a.json["register"]);
  EXPECT_EQ(a.json["service"], "https://cloud.example.org");
  EXPECT_EQ(a.json["events"], base::Json::array());
  std::vector<std::string> keys;
  // Compares the order of the keys as well as their names: the six of the service's view come
  // first, then those that ViewOf adds, with no "note" among them.
  for (const auto& [k, v] : a.json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"registered", "connected", "made", "received", "waiting", "sent",
                                            "available", "register", "events", "service"}));

  // No Reinstall is needed, since the routes share this very object and ask it at each request.
  fake_->registered = false;
  a = Get("/api/plan-shares");
  EXPECT_FALSE(a.json["available"]);
  EXPECT_TRUE(a.json["register"]);
  EXPECT_EQ(a.json["note"], std::string(kRegister) + " It takes a minute: you approve it there with your account.");

  // A name given by the server takes the place of the registry's host in the sentence.
  Install({.Sharing = fake_, .CloudName = "Tovanel Cloud"});
  EXPECT_EQ(Get("/api/plan-shares").json["note"],
            "Register this mixer on Tovanel Cloud to share plans. It takes a minute: you approve it there with your account.");

  // Without a plan-share service the lists are there, empty or null.
  Install({});
  a = Get("/api/plan-shares");
  EXPECT_EQ(a.json["made"], base::Json::array());
  EXPECT_EQ(a.json["received"], base::Json::array());
  EXPECT_TRUE(a.json["waiting"].is_null());
  EXPECT_TRUE(a.json["sent"].is_null());
  EXPECT_FALSE(a.json["registered"]);
  EXPECT_TRUE(a.json["register"]);

  // A planning show's server has no registry.
  registry_.reset();
  // Without Reinstall the routes would go on using their own pointer to the old registry.
  Reinstall();
  a = Get("/api/plan-shares");
  EXPECT_FALSE(a.json["available"]);
  // The other half of the rule: sharing is off, yet the page isn't told to register, because that
  // wouldn't help here.
  EXPECT_FALSE(a.json["register"]);
  EXPECT_EQ(a.json["note"], "Sharing works from the live console's Tovanel, not while planning a show.");
  EXPECT_EQ(a.json["service"], "");
  // The pages still have no Sharing from the Install above. A route behind the guard then asks for
  // a registration, while the QR route gives a plain 404.
  EXPECT_EQ(Post("/api/plan-shares", {{"kind", "stageplot"}}).code, 403);
  EXPECT_EQ(Get("/api/plan-shares/qr?id=sh_0123456789abcdef0123").body, "404 page not found\n");
}

TEST_F(PlanShares, AnyRefreshValueRefreshes) {
  const struct {
    std::string target;
    // A missing refresh and an empty one look the same to the route, and "0" is text like any
    // other, so it counts as a request to refresh.
    int refreshes;
  } cases[] = {{"/api/plan-shares", 0}, {"/api/plan-shares?refresh=", 0}, {"/api/plan-shares?refresh=0", 1},
               {"/api/plan-shares?refresh=1", 1}};
  for (const auto& c : cases) {
    // Set back for each case, so that the count belongs to a single request.
    fake_->refreshed = 0;
    EXPECT_EQ(Get(c.target).code, 200);
    EXPECT_EQ(fake_->refreshed, c.refreshes) << c.target;
  }
}

TEST_F(PlanShares, MakingAShare) {
  const struct {
    base::Json body;
    int code;
    std::string error;
    // The kinds are matched exactly, so the capital in "Floorplan" is refused. For how, "venue"
    // and nothing at all both reach the service as "org", and "page" is kept.
    std::string how;  // as sent on
  } cases[] = {
      {{{"kind", "Floorplan"}}, 422, "share the floorplan or the stage plot", ""},
      {{{"kind", ""}}, 422, "share the floorplan or the stage plot", ""},
      {{{"kind", "stageplot"}, {"how", "venue"}}, 200, "", "org"},
      {{{"kind", "stageplot"}}, 200, "", "org"},
      {{{"kind", "stageplot"}, {"how", "page"}}, 200, "", "page"},
      {{{"kind", "floorplan"}, {"how", "org"}}, 200, "", "org"},
  };
  for (const auto& c : cases) {
    // Emptied first, so the how of an earlier case can't stand in for one that wasn't sent on.
    fake_->req = {};
    Served a = Post("/api/plan-shares", c.body);
    EXPECT_EQ(a.code, c.code) << c.body.dump() << " " << a.body;
    if (c.code != 200) {
      EXPECT_EQ(a.json["error"], c.error);
      // A refused body has none of the share's fields to look at.
      continue;
    }
    EXPECT_EQ(fake_->req.How, c.how) << c.body.dump();
    EXPECT_TRUE(a.json["ok"]);
    EXPECT_EQ(a.json["code"], "K7Q2");
    EXPECT_EQ(a.json["url"], "https://cloud.example.org/a/K7Q2");
    EXPECT_EQ(a.json["accept_url"], "https://cloud.example.org/accept?code=K7Q2");
    EXPECT_EQ(a.json["share"]["id"], kShare);
  }
  // One request with every optional field, to show that each arrives in its own place. The end
  // goes on as the text it was; Make doesn't parse it.
  Post("/api/plan-shares", {{"kind", "floorplan"}, {"label", "Blue Note"}, {"event", "Gala"},
                            {"event_date", "2026-10-18"}, {"ends", "2026-10-19T22:59:59Z"}});
  EXPECT_EQ(fake_->kind, "floorplan");
  EXPECT_EQ(fake_->req.Label, "Blue Note");
  EXPECT_EQ(fake_->req.Event, "Gala");
  EXPECT_EQ(fake_->req.EventDate, "2026-10-18");
  EXPECT_EQ(fake_->req.Ends, "2026-10-19T22:59:59Z");
  // A body that can't be parsed is a 400, unlike the 422 for a kind that is read but not accepted.
  EXPECT_EQ(Serve(table_, "POST", "/api/plan-shares", "{").code, 400);
}

TEST_F(PlanShares, TheChangingRoutesNeedARegistration) {
  // The guard alone must refuse these, since every body is one that its route would take.
  fake_->registered = false;
  for (const auto& r : Changing()) {
    Served a = Post(r.path, r.body);
    EXPECT_EQ(a.code, 403) << r.path;
    EXPECT_EQ(a.json["error"], kRegister) << r.path;
    EXPECT_TRUE(a.json["register"]) << r.path;
  }
  // Again, Extend and Revoke note the id they are given, so an empty id shows that none of the
  // three was reached.
  EXPECT_TRUE(fake_->id.empty()) << "nothing was asked";
}

TEST_F(PlanShares, CloudFailuresBecomeAnswers) {
  // Each failure is sent through all four asking routes, 28 requests in all, because they share
  // ShareErr and must answer alike. 409 and 404 pass through, 500 and 302 both become 502, and an
  // error without a status is a 422.
  const struct {
    std::string what;
    base::Error err;
    int code;
    std::string error;
    bool reg;
  } cases[] = {
      {"not registered", cloud::ErrNotRegistered, 403, std::string(kRegister), true},
      {"no cloud service", cloud::ErrNotSetUp, 503,
       "Tovanel isn't connected to cloud.example.org. Register this mixer in Settings → cloud.example.org.", true},
      {"a 409", base::MakeError(cloud::ErrPlanStatus{.Status = 409, .Msg = "that share ended"}), 409,
       "that share ended", false},
      {"a 404", base::MakeError(cloud::ErrPlanStatus{.Status = 404, .Msg = "no such share"}), 404, "no such share",
       false},
      {"a 500", base::MakeError(cloud::ErrPlanStatus{.Status = 500, .Msg = "cloud.example.org answered 500"}), 502,
       "cloud.example.org answered 500", false},
      {"a 302", base::MakeError(cloud::ErrPlanStatus{.Status = 302, .Msg = "moved"}), 502, "moved", false},
      {"anything else", base::NewError("couldn't reach the cloud service: refused"), 422,
       "couldn't reach the cloud service: refused", false},
  };
  for (const auto& c : cases) {
    // The fake stays registered, so the guard lets the request through, and the first case's 403
    // comes from the cloud call's own error.
    fake_->fail = c.err;
    for (const auto& r : Changing()) {
      Served a = Post(r.path, r.body);
      EXPECT_EQ(a.code, c.code) << c.what << " " << r.path;
      EXPECT_EQ(a.json["error"], c.error) << c.what << " " << r.path;
      // Most of these answers have no "register" key, so a missing one is read as false.
      EXPECT_EQ(a.json.value("register", false), c.reg) << c.what << " " << r.path;
    }
  }
}

TEST_F(PlanShares, AgainExtendAndRevoke) {
  Served a = Post("/api/plan-shares/again", {{"id", kShare}});
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(fake_->id, kShare);
  EXPECT_EQ(a.json["code"], "K7Q2");

  // A day alone, an empty text, a word and a time without an offset are refused. The last two
  // entries are one instant: 23:59:59 at +01:00 is 22:59:59 in UTC.
  const struct {
    std::string ends;
    int code;
  } ends[] = {{"2026-10-18", 422}, {"", 422}, {"tomorrow", 422}, {"2026-10-18T22:59:59", 422},
              {"2026-10-18T22:59:59Z", 200}, {"2026-10-18T23:59:59+01:00", 200}};
  for (const auto& e : ends) {
    a = Post("/api/plan-shares/extend", {{"id", kShare}, {"ends", e.ends}});
    EXPECT_EQ(a.code, e.code) << e.ends;
    if (e.code == 422) {
      EXPECT_EQ(a.json["error"], "choose the new end date") << e.ends;
    } else {
      EXPECT_TRUE(a.json["ok"]);
      EXPECT_EQ(a.json["share"]["id"], kShare);
      // Both accepted forms must arrive as this same time, so the offset was taken into account
      // and not dropped.
      EXPECT_EQ(fake_->ends, base::Time::Date(2026, 10, 18, 22, 59, 59, 0)) << e.ends;
    }
  }

  // The earlier calls left the same id behind, so without this the check below would pass even if
  // Revoke had not been asked.
  fake_->id.clear();
  a = Post("/api/plan-shares/revoke", {{"id", kShare}});
  EXPECT_EQ(a.code, 200);
  // Compares the whole answer: a revoke tells nothing beyond ok.
  EXPECT_EQ(a.json, (base::Json{{"ok", true}}));
  EXPECT_EQ(fake_->id, kShare);
}

TEST_F(PlanShares, TheQRCodeOfAKeptCode) {
  // Three shares for the three outcomes: one with a page link, one whose code is no longer kept,
  // and one with an accept link alone. The last has an empty URL, which makes the route fall back
  // to AcceptURL.
  planshare::MadeShare live{.Share = {}, .Code = planshare::Code{.Value = "K7Q2", .URL = "https://cloud.example.org/a/K7Q2"},
                            .Here = true};
  live.Share.ID = kShare;
  planshare::MadeShare revoked{.Share = {}, .Code = std::nullopt, .Here = true};
  revoked.Share.ID = "sh_bbbbbbbbbbbbbbbbbbbb";
  revoked.Share.State = "revoked";
  // A share for one organisation that came with its accept link alone.
  planshare::MadeShare org{.Share = {}, .Code = planshare::Code{.Value = "K7Q3", .AcceptURL = "https://cloud.example.org/accept?code=K7Q3"},
                           .Here = true};
  org.Share.ID = "sh_dddddddddddddddddddd";
  fake_->view.Made = {live, revoked, org};
  // The code works offline and unregistered, from the last list.
  fake_->registered = false;

  // Served by hand into a recorder, because this test reads the headers as well as the body.
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New("GET", std::string("/api/plan-shares/qr?id=") + kShare, "");
  ASSERT_TRUE(r);
  // A request built by hand gets its sender's address here, a loopback one.
  r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
  table_.Serve(w, *r);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "image/png");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  // The first bytes of every PNG. The hex escape ends before the P, which is no hex digit.
  EXPECT_TRUE(w.Body().starts_with("\x89PNG"));
  const std::string first = w.Body();
  Served accept = Get("/api/plan-shares/qr?id=sh_dddddddddddddddddddd");
  EXPECT_EQ(accept.code, 200);
  EXPECT_TRUE(accept.body.starts_with("\x89PNG"));
  // Were the link ignored, or the first share taken every time, the two pictures would be equal.
  EXPECT_NE(accept.body, first) << "another link, another code";

  // A share without a kept code, an id not in the list and an empty id must give one and the same
  // answer.
  for (std::string id : {"sh_bbbbbbbbbbbbbbbbbbbb", "sh_cccccccccccccccccccc", ""}) {
    Served a = Get("/api/plan-shares/qr?id=" + id);
    EXPECT_EQ(a.code, 404) << id;
    EXPECT_EQ(a.body, "that share's QR code can't be used any more\n") << id;
  }
}

TEST_F(PlanShares, UpcomingEvents) {
  // Planned shows as their files have them.
  auto show = [&](const std::string& id, const std::string& name, const std::string& date, bool tmpl) {
    // The file is written straight to disk in the store's layout. The temporary stream closes at
    // the end of its statement, so the file is complete before the planning store is made.
    std::filesystem::create_directories(Path("planning/shows/" + id));
    std::ofstream(Path("planning/shows/" + id + "/show.json"))
        << base::Json{{"id", id}, {"name", name}, {"date", date}, {"template", tmpl}}.dump();
  };
  // Only the Gala should come through: the second show is a template, and the third was the day
  // before the clock's today.
  show("gala", "Gala", "2026-10-04", false);
  show("youth", "Youth night", "2026-10-02", true);
  show("old", "Old show", "2026-09-30", false);
  auto planning = std::make_shared<planning::Manager>();
  planning->Store = std::make_shared<planning::Store>(Path("planning"), &clock_);
  planning_ = planning;

  auto services = std::make_shared<serviceplan::Store>();
  services->File = Path("services.json");
  services->clock = &clock_;
  // The lambda returns nothing because gtest's ASSERT macros need a void function. A failed save
  // marks the test as failed but leaves only the lambda.
  auto service = [&](const std::string& date, const std::string& title, const std::string& kind = "") {
    serviceplan::Service s;
    s.Date = date;
    s.Title = title;
    s.Kind = kind;
    auto [saved, err] = services->Save(s);
    ASSERT_FALSE(err) << err.Message();
  };
  // One service for each rule: today counts, yesterday doesn't, a rehearsal is left out, the
  // second Gala doubles the show, and an empty title is dropped.
  service("2026-10-01", "Today's service");
  service("2026-09-30", "Yesterday's service");
  service("2026-10-03", "Band practice", "rehearsal");
  service("2026-10-04", "Gala");
  service("2026-10-04", "Harvest");
  service("2026-10-05", "");
  services_ = services;
  // The routes were built while both sources were null, so they have to be built again to see
  // them.
  Reinstall();

  Served a = Get("/api/plan-shares");
  // Three remain of the eight or nine entries' worth of rules above. Gala stands before Harvest
  // because shows are collected before services and the sort keeps that order within a day.
  EXPECT_EQ(a.json["events"], (base::Json::parse(R"([
    {"title": "Today's service", "date": "2026-10-01"},
    {"title": "Gala", "date": "2026-10-04"},
    {"title": "Harvest", "date": "2026-10-04"}])")));

  // Adds 25 to the three events already there, 28 in all. The cut at 20 leaves 3 + 17, so the last
  // one kept is the service of 17 November.
  for (int i = 0; i < 25; ++i) service(fmt::format("2026-11-{:02}", i + 1), fmt::format("Service {}", i + 1));
  // Called directly with the pages of the last Install. They share the same store, so the services
  // just saved are seen without a Reinstall.
  auto events = ShareEvents(last_, "2026-10-01");
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(events.front().Title, "Today's service");
  EXPECT_EQ(events.back().Title, "Service 17");
}

// The received side over the real plan-share service.
class ReceivedPlans : public PlanShares {
 protected:
  void SetUp() override {
    // The base comes first: it sets up the registry that Install hands to the routes. The Install
    // at the end then replaces the fake with the real service.
    PlanShares::SetUp();
    stage_->Venues = std::make_shared<stage::floor::Venues>();
    stage_->Venues->File = Path("venues.json");
    auto [v, err] = stage_->Venues->Add("Main Room", "");
    ASSERT_FALSE(err);
    // No cloud client is set on the service. The received routes don't go through Guard, so they
    // have to work all the same.
    shares_->Stage = stage_;
    shares_->Dir = Path("plan-shares");
    Install({.Sharing = PlanSharingOf(shares_)});
  }
  // A received floorplan kept as the service keeps one.
  void Keep(const std::string& id, const std::string& data) {
    // Writing the same id again replaces the file, which the tests use to swap the data under a
    // known id.
    planshare::Received r;
    r.Share.ID = id;
    r.Share.Kind = "floorplan";
    r.Share.Title = "Main Room";
    r.Share.From = {.ID = "org_1", .Name = "City Hall Bookings"};
    r.Share.State = "live";
    r.Version = 2;
    // The day of this time ends up in the name of a copy, so the copy test builds its expected
    // name from the same moment.
    r.Updated = base::Time::Date(2026, 10, 18, 12, 0, 0, 0);
    r.Data = data;
    r.Changes = {"Stage moved"};
    std::filesystem::create_directories(Path("plan-shares/received"));
    // The file is named after the id, and the stream closes with this statement, so the next
    // request reads a whole file.
    std::ofstream(Path("plan-shares/received/" + id + ".json")) << base::Json(r).dump();
  }
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<planshare::Service> shares_ = std::make_shared<planshare::Service>();
};

std::string FloorData(std::string_view photo) {
  // In a format string doubled braces stand for single ones, and the one {} after the height takes
  // the photo. That text must therefore be empty or start with its own comma; with "" the result
  // ends in "height":1250}}.
  return fmt::format(R"({{"plan":{{"format":"tovanel-floorplan","version":1,"room":"Main Room","width":2000,"height":1250{}}}}})", photo);
}

TEST_F(ReceivedPlans, OneReceivedPlan) {
  Keep(kShare, FloorData(""));
  Served a = Get(std::string("/api/plan-shares/received?id=") + kShare);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["share"]["title"], "Main Room");
  // The data was handed to the service as JSON text, and the answer must hold it as an object, not
  // as a quoted string.
  EXPECT_EQ(a.json["data"]["plan"]["room"], "Main Room");
  EXPECT_EQ(a.json["changes"], base::Json::array({"Stage moved"}));

  // The first two are no ids at all and get the shorter message. The third has the right form but
  // isn't kept, so its message ends in "here".
  const struct {
    std::string id;
    std::string error;
  } refused[] = {{"", "no such shared plan"}, {"../x", "no such shared plan"},
                 {"sh_bbbbbbbbbbbbbbbbbbbb", "no such shared plan here"}};
  for (const auto& c : refused) {
    a = Get("/api/plan-shares/received?id=" + c.id);
    EXPECT_EQ(a.code, 404) << c.id;
    EXPECT_EQ(a.json["error"], c.error) << c.id;
    for (std::string action : {"seen", "copy", "forget"}) {
      a = Post("/api/plan-shares/received/" + action, {{"id", c.id}});
      // The same refusal has two statuses: 404 when a plan is fetched, 422 when something is to be
      // done with it. The message is the service's own in both.
      EXPECT_EQ(a.code, 422) << action << " " << c.id;
      EXPECT_EQ(a.json["error"], c.error) << action << " " << c.id;
    }
  }

  // The plan's file is still on disk, but there is no service to look it up, so the routes answer
  // for themselves.
  Install({});
  a = Get(std::string("/api/plan-shares/received?id=") + kShare);
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "no such shared plan here");
  for (std::string action : {"seen", "copy", "forget"}) {
    a = Post("/api/plan-shares/received/" + action, {{"id", kShare}});
    // A 404 here and not the 422 above, because ReceivedAction answers before any action is run.
    EXPECT_EQ(a.code, 404) << action;
    EXPECT_EQ(a.json["error"], "no such shared plan here") << action;
    // The body is read before the service is looked for, so the broken body wins even without a
    // service.
    EXPECT_EQ(Serve(table_, "POST", "/api/plan-shares/received/" + action, "[").code, 400) << action;
  }
}

TEST_F(ReceivedPlans, SeenCopyAndForget) {
  Keep(kShare, FloorData(""));
  // The extra field must do no harm: this route reads the id and nothing else.
  Served a = Post("/api/plan-shares/received/seen", {{"id", kShare}, {"ends", "ignored"}});
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"result", nullptr}}));
  // Asks the service itself, since the route's answer has no word on whether the mark was kept.
  EXPECT_TRUE(shares_->Shared(kShare)->Seen);

  a = Post("/api/plan-shares/received/copy", {{"id", kShare}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["ok"]);
  // Taken in local time, as the copy's name is. Noon UTC on the 18th is already the 19th in zones
  // twelve hours ahead or more, so a fixed "Oct 18" would fail there.
  const std::string day = base::Time::Date(2026, 10, 18, 12, 0, 0, 0).Local().Format("Jan 2");
  EXPECT_EQ(a.json["result"]["name"], "Main Room (from City Hall Bookings, " + day + ")");
  EXPECT_EQ(a.json["result"]["kind"], "floorplan");
  // The copy must also have landed among the stage's own saved versions, under the name that the
  // answer gave.
  auto versions = stage::floor::PlanVersions(*stage_, "floorplan");
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ(versions->front().Name, a.json["result"]["name"]);

  a = Post("/api/plan-shares/received/forget", {{"id", kShare}});
  EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(Get(std::string("/api/plan-shares/received?id=") + kShare).json["error"], "no such shared plan here");

  // Kept again under the forgotten id, this time as valid JSON without a plan. It can be looked
  // up, so the copying step is what has to refuse it.
  Keep(kShare, R"({"inputs":[]})");
  a = Post("/api/plan-shares/received/copy", {{"id", kShare}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "that shared plan is damaged: wait for the next update");
}

TEST_F(ReceivedPlans, OnlyAnImageIsAPhoto) {
  // The PNG signature followed by text that is no picture. The route goes by the stated type and
  // doesn't look into the bytes.
  const std::string png = base::EncodeBase64("\x89PNG\r\n\x1a\nfake");
  Keep(kShare, FloorData(fmt::format(R"(,"photo":{{"type":"image/png","data":"{}"}})", png)));
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New("GET", std::string("/api/plan-shares/received/photo?id=") + kShare, "");
  ASSERT_TRUE(r);
  r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
  table_.Serve(w, *r);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "image/png");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "private, max-age=60");
  EXPECT_EQ(w.Sent().Get("Content-Security-Policy"), "default-src 'none'");
  // The decoded bytes come back exactly, not the Base64 text in which they were kept.
  EXPECT_EQ(w.Body(), "\x89PNG\r\n\x1a\nfake");

  const std::string other = "sh_bbbbbbbbbbbbbbbbbbbb";
  // Each case stops at a different check in PhotoOf. The PDF carries the very bytes that were
  // accepted above, so the type alone decides.
  const struct {
    std::string what;
    std::string data;
  } refused[] = {
      {"a PDF", FloorData(fmt::format(R"(,"photo":{{"type":"application/pdf","data":"{}"}})", png))},
      {"no photo", FloorData("")},
      {"not Base64", FloorData(R"(,"photo":{"type":"image/png","data":"%%%"})")},
      {"no type", FloorData(fmt::format(R"(,"photo":{{"data":"{}"}})", png))},
      {"no plan", R"({"inputs":[]})"},
  };
  for (const auto& c : refused) {
    // All the cases use one id, and each write replaces the one before.
    Keep(other, c.data);
    Served a = Get("/api/plan-shares/received/photo?id=" + other);
    EXPECT_EQ(a.code, 404) << c.what;
    EXPECT_EQ(a.body, "404 page not found\n") << c.what;
  }
  // An unknown id, a malformed one and a server without the service give the same text as a plan
  // without a photo, so the answer doesn't tell them apart.
  EXPECT_EQ(Get("/api/plan-shares/received/photo?id=sh_cccccccccccccccccccc").body, "404 page not found\n");
  EXPECT_EQ(Get("/api/plan-shares/received/photo?id=..").body, "404 page not found\n");
  Install({});
  EXPECT_EQ(Get(std::string("/api/plan-shares/received/photo?id=") + kShare).body, "404 page not found\n");
}

}  // namespace
}  // namespace tovanel::planshare::web
