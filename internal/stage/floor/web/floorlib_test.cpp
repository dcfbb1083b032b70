// The floorplan library's and the venues' routes on a route table of their
// own, with the stores in a temporary folder and a hand-driven clock for the
// trash.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor::web {
namespace {

using namespace std::chrono_literals;
using admin::kit::Answer;

// The tests here send requests through a real route table to handlers that work on svc_, whose
// venue and console stores keep their files in the test's temporary folder. A test changes state
// either through the routes, with Do, Post and Add, or straight on svc_, and then checks both the
// answers and the stores. The clock, the connected console and the rack lock are members read
// through a pointer or a lambda, so a test can change them between two requests without
// registering the routes again.
class FloorLib : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    svc_->Venues = std::make_shared<Venues>();
    svc_->Venues->File = Path("venues.json");
    svc_->Venues->clock = &clock_;
    svc_->Consoles = std::make_shared<Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->Consoles->clock = &clock_;
    svc_->RackLocked = [this] { return locked_; };
    svc_->SetBandFile(Path("band.yaml"));
    // The gear links, shared plans, gigs and edition are left unset, so only routes and answers
    // that do without them can be tested on this table.
    Register({.Stage = svc_, .Console = [this] { return console_; }})(table_);
  }
  // The stores (and the venue list's purge thread) go before the clock.
  void TearDown() override { svc_.reset(); }
  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return admin::kit::Ask(table_, std::move(method), target, std::move(body));
  }
  // Takes a JSON value, so the body is always well formed; a test that needs a broken or empty
  // body calls Do itself.
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // Adds a floorplan and returns its id. The check is an EXPECT because a GoogleTest ASSERT can't
  // be used in a function that returns a value.
  std::string Add(std::string_view name) {
    auto a = Post("/api/floorplans", {{"name", name}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["venue"]["id"].get<std::string>();
  }

  // Members are destroyed in reverse order of declaration, so the clock stands first to outlive
  // the service and the route table that point to it.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  // Empty means no console is connected.
  std::optional<ConnectedConsole> console_;
  bool locked_ = false;
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  httpd::Router table_;
};

TEST_F(FloorLib, LibraryViewAndSuggestion) {
  auto a = Do("GET", "/api/floorplans");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.json, base::Json::parse(R"({"floorplans":[],"current":"","default":"","undo_seconds":120})"));

  std::string club = Add("Club");  // the first is put in use
  // The small letter matters to the order checked below: compared byte by byte, "Hall" would come
  // before "barn".
  std::string barn = Add("barn");
  std::string hall = Add("Hall");
  // Two consoles keep the barn as their own default, one without a name.
  (void)svc_->Consoles->Update("Zed 1", [&](ConsoleRecord& c) {
    c.Name = "Zed";
    c.Floorplan = barn;
  });
  (void)svc_->Consoles->Update("x 2", [&](ConsoleRecord& c) { c.Floorplan = barn; });
  // The store's calls return an error that is false when all went well, so ASSERT_FALSE here means
  // it worked.
  ASSERT_FALSE(svc_->Venues->SetDefault(hall));

  a = Do("GET", "/api/floorplans");
  ASSERT_EQ(a.code, 200);
  // This refers into a.json, so it must not be read once a is assigned the next answer.
  const auto& rows = a.json["floorplans"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], club) << "the one in use first";
  EXPECT_EQ(rows[1]["name"], "barn") << "then by name, any case";
  EXPECT_EQ(rows[1]["consoles"], base::Json::parse(R"(["Zed","a console"])"));
  EXPECT_FALSE(rows[0].contains("consoles"));
  EXPECT_EQ(a.json["current"], club);
  EXPECT_EQ(a.json["default"], hall);
  EXPECT_FALSE(a.json.contains("console"));
  // No console is connected yet and Hall is not the floorplan in use, so the library's default is
  // the one suggested.
  EXPECT_EQ(a.json["suggest"], base::Json({{"id", hall}, {"name", "Hall"}, {"why", "default"}}));

  // A connected console's own default comes before the library's.
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = " Zed "};
  a = Do("GET", "/api/floorplans");
  // The name comes from the connection, trimmed from " Zed " to "Zed", while the floorplan comes
  // from the record kept under the identity "Zed 1".
  EXPECT_EQ(a.json["console"], base::Json({{"name", "Zed"}, {"floorplan", barn}}));
  EXPECT_EQ(a.json["suggest"]["why"], "console");
  EXPECT_EQ(a.json["suggest"]["id"], barn);

  // Nothing is suggested that is in use already.
  ASSERT_FALSE(svc_->Venues->SetDefault(club));
  console_ = ConnectedConsole{.Identity = "new 3", .Name = ""};
  a = Do("GET", "/api/floorplans");
  // "new 3" has no record, so the floorplan key is left out rather than sent empty, and the blank
  // name becomes "this console".
  EXPECT_EQ(a.json["console"], base::Json({{"name", "this console"}}));
  EXPECT_FALSE(a.json.contains("suggest"));

  // Without console records there is no connected console to keep a default.
  svc_->Consoles.reset();
  // console_ is still set here: FindConsole gives nothing as soon as the console store is missing.
  a = Do("GET", "/api/floorplans");
  EXPECT_FALSE(a.json.contains("console"));
  a = Post("/api/floorplans/default", {{"id", club}, {"console", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "connect the console first: its default is kept with it");
}

TEST_F(FloorLib, AddCopyRenameAndRefusals) {
  // Spaces at the ends are dropped and a run inside becomes one space: "  Main   Room " is kept as
  // "Main Room".
  auto a = Post("/api/floorplans", {{"name", "  Main   Room "}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["venue"]["name"], "Main Room");
  for (const char* key : {"id", "name", "created"}) EXPECT_TRUE(a.json["venue"].contains(key)) << key;
  std::string id = a.json["venue"]["id"];

  // An empty name is no refusal when copying: the copy is named after its source.
  a = Post("/api/floorplans/duplicate", {{"id", id}, {"name", ""}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Main Room (copy)");
  std::string copy = a.json["venue"]["id"];
  EXPECT_NE(copy, id);

  a = Post("/api/floorplans/rename", {{"id", copy}, {"name", "Side Room"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Side Room");
  EXPECT_EQ(a.json["venue"]["id"], copy);

  // Each case breaks one rule: a blank name, a name taken in another case, an unknown id, 81
  // characters where 80 are allowed, no console connected, the floorplan in use, and a restore of
  // one that was never deleted.
  struct Case {
    std::string path;
    base::Json body;
    std::string error;
  } cases[] = {
      {"/api/floorplans", {{"name", "   "}}, "give it a name (up to 80 characters)"},
      {"/api/floorplans",
       {{"name", "main room"}},
       "there's a floorplan called \"main room\" already: choose another name"},
      {"/api/floorplans/duplicate", {{"id", "gone"}, {"name", "x"}}, "that floorplan isn't here any more"},
      {"/api/floorplans/rename",
       {{"id", copy}, {"name", std::string(81, 'x')}},
       "give it a name (up to 80 characters)"},
      {"/api/floorplans/default", {{"id", "gone"}}, "that floorplan isn't here any more"},
      {"/api/floorplans/default",
       {{"id", id}, {"console", true}},
       "connect the console first: its default is kept with it"},
      {"/api/floorplans/delete", {{"id", id}}, "this is the floorplan in use: choose another one to use first"},
      {"/api/floorplans/restore", {{"id", copy}}, "it's too late to put that floorplan back"},
  };
  for (const auto& c : cases) {
    a = Post(c.path, c.body);
    EXPECT_EQ(a.code, 422) << c.path << " " << c.body.dump();
    // The whole body is compared, so a refusal that carried any further key would fail too.
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path << " " << c.body.dump();
  }
  EXPECT_EQ(Do("GET", "/api/floorplans").json["floorplans"].size(), 2u) << "refusals change nothing";
}

TEST_F(FloorLib, DeleteRestoreAndDefaults) {
  std::string inUse = Add("Club");
  std::string barn = Add("Barn");
  // The barn: the library default, a gig's choice and a console's default.
  ASSERT_FALSE(svc_->Venues->SetDefault(barn));
  ASSERT_FALSE(svc_->Venues->Use(barn, "sun-2026-03-01", "Sunday", "1 Mar", false).second);
  // Switches back, as the floorplan in use can't be deleted. The empty gig key leaves Sunday's
  // choice on the barn, which is why the delete below reports that gig.
  ASSERT_FALSE(svc_->Venues->Use(inUse, "", "", "", false).second);
  (void)svc_->Consoles->Update("Zed 1", [&](ConsoleRecord& c) { c.Floorplan = barn; });

  auto a = Post("/api/floorplans/delete", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["undo_seconds"], 120);
  ASSERT_EQ(a.json["gigs"].size(), 1u);
  EXPECT_EQ(a.json["gigs"][0]["key"], "sun-2026-03-01");
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, "") << "the console forgets it";
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "");

  // One second inside the 120 seconds allowed for a restore.
  clock_.Advance(119s);
  a = Post("/api/floorplans/restore", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["id"], barn);
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["default"], barn) << "the default comes back";
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, "") << "a console's default does not";

  // Deleted again with no gig: an empty list, never null; too late after 120 s.
  ASSERT_FALSE(
      svc_->Venues->UndoUse({.Current = inUse, .Gig = "sun-2026-03-01", .Had = std::nullopt, .Default = barn}));
  // The undo above says the gig had no choice before (Had is empty), so Sunday no longer points to
  // the barn and the delete has no gig to report.
  a = Post("/api/floorplans/delete", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["gigs"], base::Json::array());
  // Counted from the second delete, this is one second past the limit.
  clock_.Advance(121s);
  a = Post("/api/floorplans/restore", {{"id", barn}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "it's too late to put that floorplan back");

  // Defaults: the library's, cleared with an empty id, and the console's own.
  ASSERT_EQ(Post("/api/floorplans/default", {{"id", inUse}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], inUse);
  // An empty id clears the default, unlike an unknown id, which is refused.
  ASSERT_EQ(Post("/api/floorplans/default", {{"id", ""}, {"console", false}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "");
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = "Zed"};
  a = Post("/api/floorplans/default", {{"id", inUse}, {"console", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, inUse);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "") << "the library default is not touched";
}

TEST_F(FloorLib, VenuesAddAndSelect) {
  auto a = Post("/api/venues", {{"name", "The Blue Room"}, {"notes", "load in at the back"}});
  ASSERT_EQ(a.code, 200) << a.body;
  std::string blue = a.json["venue"]["id"];
  a = Post("/api/venues", {{"name", "Barn"}});
  ASSERT_EQ(a.code, 200) << a.body;
  a = Post("/api/venues", {{"name", "the blue room"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["id"], blue) << "the same name in another case is the same venue";
  EXPECT_EQ(svc_->Venues->Current()->ID, blue);

  struct Case {
    std::string path;
    base::Json body;
    std::string error;
  } cases[] = {
      {"/api/venues", {{"name", "   "}}, "give the venue a name (up to 80 characters)"},
      {"/api/venues/select", {{"id", "nowhere"}}, "no venue \"nowhere\""},
  };
  for (const auto& c : cases) {
    a = Post(c.path, c.body);
    EXPECT_EQ(a.code, 422) << c.path;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path;
  }
  // The id is written out here, not taken from the answer that added the venue, so this also fixes
  // that "Barn" gets the id "barn".
  a = Post("/api/venues/select", {{"id", "barn"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Barn");
}

TEST_F(FloorLib, TheRackLockAndTheStores) {
  // A body that isn't JSON is refused before the handler reads it.
  for (auto [path, body] : {std::pair{"/api/floorplans", "{"}, std::pair{"/api/venues", ""}}) {
    // One body is cut off and the other is empty. Both get 400, while a readable body with a bad
    // value gets 422.
    auto a = Do("POST", path, body);
    EXPECT_EQ(a.code, 400) << path << ": " << a.body;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << path << ": " << a.body;
  }

  // Show mode refuses every change of the library, never the view.
  locked_ = true;
  // The switch itself, /api/floorplans/use, is not in this list: it reads its body before it looks
  // at the lock, because a preview is answered even when the rack is locked.
  for (std::string_view path : {"/api/floorplans", "/api/floorplans/duplicate", "/api/floorplans/rename",
                                "/api/floorplans/delete", "/api/floorplans/restore", "/api/floorplans/default",
                                "/api/floorplans/import", "/api/floorplans/from-share", "/api/floorplans/use/undo"}) {
    // The body is unreadable on purpose: a 409 instead of a 400 shows that the lock is checked
    // before the body is read.
    auto a = Do("POST", path, "not even JSON");
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["show_mode"], true) << path;
    EXPECT_EQ(a.json["error"], "The rack is locked: unlock it to change settings, saved setups or the band") << path;
    EXPECT_EQ(a.json["problems"].size(), 1u) << path;
  }
  EXPECT_EQ(Do("GET", "/api/floorplans").code, 200);
  EXPECT_EQ(Post("/api/venues", {{"name", "Hall"}}).code, 200) << "picking a venue is no change of the rack";
  locked_ = false;

  httpd::Router bare;
  // This service exists but has no venue store, which is answered with 404 and the reason.
  Register({.Stage = std::make_shared<Service>()})(bare);
  for (std::string_view path : {"/api/floorplans", "/api/floorplans/export"}) {
    auto a = admin::kit::Ask(bare, "GET", path);
    EXPECT_EQ(a.code, 404) << path;
    EXPECT_EQ(a.json["error"], "the floorplan needs the assistant's journal (assistant.journal), where venues are kept");
  }
  // Here the context has no service at all, one step barer than the table above.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/floorplans"},
                                                     {"POST", "/api/floorplans"},
                                                     {"POST", "/api/floorplans/delete"},
                                                     {"GET", "/api/floorplans/export"},
                                                     {"POST", "/api/floorplans/use"}});
}

}  // namespace
}  // namespace tovanel::stage::floor::web
