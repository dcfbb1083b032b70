// Plan files, the library's imports and the floorplan switch on a route
// table of their own, with the stores in a temporary folder.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_test_links.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor::web {
namespace {

using admin::kit::Answer;

// Sends requests to the real floorplan and stage plot routes and checks both the JSON answer and
// what the stores behind svc_ then hold. SetUp writes a band file, opens the venue and console
// stores on files in the temporary folder and hands everything to the routes through ctx_. A test
// changes locked_, console_ or edition_ freely, since the context's lambdas read them when called.
// A change to ctx_ itself reaches the routes only after another Build. Many tests ask twice, first
// for a look and then with apply, and compare the stores after both.
class Files : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // The slash in the band's name shows up in two tests: the stage plot's download name turns it
    // into Rock-Pop, while the gig's key keeps it, as show:Rock/Pop.
    ASSERT_FALSE(base::WriteFileAtomic(
        Path("band.yaml"), "band: Rock/Pop\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana, sources: [{name: Vox}]}]\n",
        0640));
    svc_->SetBandFile(Path("band.yaml"));
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path("venues.json");
    svc_->Venues->clock = &clock_;
    svc_->Consoles = std::make_shared<stage::Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->Consoles->clock = &clock_;
    // Reads the member at the time of the call, so a test can lock and unlock the rack halfway
    // without building the routes again. Console and Edition below work the same way.
    svc_->RackLocked = [this] { return locked_; };
    ctx_.Stage = svc_;
    ctx_.Console = [this] { return console_; };
    ctx_.GearLinks = [] { return base::Result<std::map<std::string, std::string>>(floor::testing::GearLinks()); };
    // Counts the stage plot changes that were published. StagePlotFile reads the count to tell an
    // applied change from a look or a refusal.
    ctx_.PlotSaved = [this] { ++published_; };
    ctx_.Gigs.clock = &clock_;
    ctx_.Edition = [this] { return edition_; };
    Build();
  }
  // The route table again, after the test changed ctx_: the routes take
  // their copy of it when they are made.
  void Build() {
    // A new router for each Build, so that no pattern is registered twice on the same table. The
    // old table goes once nobody holds it.
    table_ = std::make_shared<httpd::Router>();
    Register(ctx_)(*table_);
  }
  void TearDown() override {
    // The stores (and the venue list's purge thread) go before the clock.
    ctx_ = Context{};
    // Letting go of svc_ alone wouldn't end the service: ctx_ and the routes' copy of it were
    // given it too, so all three are dropped here.
    svc_.reset();
    table_.reset();
  }
  // Asks whatever table_ is at that moment, so after a Build in the middle of a test the next
  // request already sees the changed context.
  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return admin::kit::Ask(*table_, std::move(method), target, std::move(body));
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  Answer PostText(std::string_view target, std::string body) { return Do("POST", target, std::move(body)); }
  // The log lines from now on (Lines).
  void KeepLog() {
    ctx_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      // The sink shares mu_ with Lines, so a line logged on another thread can't change lines_
      // while it is being copied. The view's text is copied into a string of its own, and the
      // empty Error reports the write as done.
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    Build();
  }
  // Returns a copy taken under the lock: the caller can loop over it freely, but lines logged
  // later aren't in it.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // The first venue added to an empty library becomes the one in use, and later ones don't take
  // its place: SwitchAndUndo adds Club and then Barn, and finds Club in use. A failure is only
  // noted with EXPECT, because ASSERT can't be used in a function that returns a value.
  std::string Add(std::string_view name) {
    auto [v, err] = svc_->Venues->Create(name);
    EXPECT_FALSE(err) << err.Message();
    return v.ID;
  }
  // Gives the venue a scale and one wedge.
  void Draw(const std::string& id) {
    // The edit runs inside the store, and the empty error lets it be saved. An import look at this
    // drawing reports one item, a scale and no photo, which LibraryImportsAsNew compares in full.
    auto [v, err] = svc_->Venues->EditFloorplan(id, [](floor::Floorplan& fp) -> base::Error {
      fp.Scale = floor::FloorScale{.A = {0.1, 0.1}, .B = {0.5, 0.1}, .Meters = 8};
      fp.Items.push_back({.ID = "g1", .Kind = "wedge", .At = {0.3, 0.4}});
      return {};
    });
    // A failed ASSERT leaves Draw only; the test that called it is marked as failed but runs on.
    ASSERT_FALSE(err) << err.Message();
  }
  // The exported floorplan file of a venue, as the library downloads it.
  base::Json FileOf(const std::string& id) {
    auto a = Do("GET", "/api/floorplans/export?id=" + id);
    EXPECT_EQ(a.code, 200) << a.body;
    // An answer that can't be parsed gives a null value instead of throwing, after the check above
    // has noted a bad status.
    return base::ParseJSON(a.body).value_or(base::Json());
  }
  size_t LibrarySize() { return svc_->Venues->Library()->size(); }

  // The stores keep a pointer to this clock. It is declared before ctx_ and svc_, and as members
  // are destroyed in reverse order it outlives them even without TearDown. No test here moves it.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  int published_ = 0;
  std::optional<ConnectedConsole> console_;
  std::string edition_;  // the edition in use
  bool locked_ = false;  // what the service's RackLocked answers
  std::mutex mu_;
  std::vector<std::string> lines_;
  Context ctx_;
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST(FileNames, MadeFromThePlansName) {
  struct Case {
    std::string name, kind, want;
  } cases[] = {
      {"  Main Hall  ", "floorplan", "Main Hall floorplan.json"},
      {"", "floorplan", "floorplan.json"},
      {" \t ", "floorplan", "floorplan.json"},
      {"Rock/Pop", "stage plot", "Rock-Pop stage plot.json"},
      {"a\tb", "floorplan", "a-b floorplan.json"},
      {"1/2\\3:4*5?6\"7<8>9|0\r\n", "floorplan", "1-2-3-4-5-6-7-8-9-0 floorplan.json"},
      {"Salle Çà", "floorplan", "Salle Çà floorplan.json"},
  };
  // Space at the ends is trimmed before characters are replaced: the closing \r\n of the long case
  // leaves no dashes, while the tab inside a\tb becomes one. In that long case nine characters a
  // file name can't hold become nine dashes. A blank name leaves the kind alone, without a leading
  // space, and accented letters stay.
  for (const auto& c : cases) EXPECT_EQ(FileName(c.name, c.kind), c.want) << c.name;
}

TEST_F(Files, FloorplanExportImportAndVersions) {
  std::string hall = Add("  Main Hall ");
  Draw(hall);
  // No id is given: the stage routes work on the floorplan in use, which is the hall as the first
  // venue added.
  auto a = Do("GET", "/api/stage/floorplan/export");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"Main Hall floorplan.json\"");
  // Checked on the text, since parsing would lose the indentation: format and version must come
  // first, indented by two spaces, and the next check wants no newline at the end.
  EXPECT_TRUE(a.body.starts_with("{\n  \"format\": \"tovanel-floorplan\",\n  \"version\": 1,")) << a.body.substr(0, 80);
  EXPECT_NE(a.body.back(), '\n');
  base::Json file = base::ParseJSON(a.body).value();

  // A look changes nothing; the change is the same request with apply.
  ASSERT_FALSE(svc_->Venues->EditFloorplan(hall, [](floor::Floorplan& fp) -> base::Error {
    // Emptied so that the import can be seen working: still no items after the look, and the one
    // wedge back after the apply.
    fp.Items.clear();
    return {};
  }).second);
  a = Post("/api/stage/floorplan/import", {{"file", file}, {"apply", false}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["preview"]["applied"], false);
  EXPECT_TRUE(svc_->Venues->Get(hall)->Floorplan->Items.empty());
  a = Post("/api/stage/floorplan/import", {{"file", file}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["preview"]["applied"], true);
  EXPECT_EQ(svc_->Venues->Get(hall)->Floorplan->Items.size(), 1u);

  // Saved versions: an empty list first, never a missing one.
  a = Do("GET", "/api/stage/floorplan/versions");
  ASSERT_EQ(a.code, 200) << a.body;
  // The whole object is compared, so a missing or null list would fail here, where a check on its
  // size alone would pass.
  EXPECT_EQ(a.json, base::Json({{"versions", base::Json::array()}}));
  a = Post("/api/stage/floorplan/versions", {{"name", "Sunday layout"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["version"]["name"], "Sunday layout");
  EXPECT_EQ(a.json["version"]["kind"], "floorplan");
  EXPECT_EQ(a.json["version"]["items"], 1);
  // Copied out, because a is overwritten by the requests below and the id is needed until the
  // version is deleted.
  std::string id = a.json["version"]["id"];
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/versions").json["versions"].size(), 1u);
  EXPECT_EQ(Do("GET", "/api/stage/plotfile/versions").json["versions"].size(), 0u) << "kinds are kept apart";
  // Loading a version follows the rule of an import: without apply it is a look, and the answer
  // says applied false.
  a = Post("/api/stage/floorplan/versions/load", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["preview"]["applied"], false);
  a = Post("/api/stage/floorplan/versions/load", {{"id", id}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["preview"]["applied"], true);

  // Show mode: every change refused, the list and the download answer.
  locked_ = true;
  for (std::string_view path : {"/api/stage/floorplan/import", "/api/stage/floorplan/versions",
                                "/api/stage/floorplan/versions/load", "/api/stage/floorplan/versions/delete",
                                "/api/stage/plotfile/import", "/api/stage/plotfile/versions",
                                "/api/stage/plotfile/versions/load", "/api/stage/plotfile/versions/delete"}) {
    // One body for all eight routes, with an id, a name, a file and apply, so that none is refused
    // for want of a field. The stage plot import gets a floorplan file here, which StagePlotFile
    // sees refused with 422 while unlocked; the 409 shows that the lock is checked first.
    a = Post(path, {{"id", id}, {"name", "x"}, {"file", file}, {"apply", true}});
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["show_mode"], true) << path;
  }
  // Still one version: the refused save added none and the refused delete took none away.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/versions").json["versions"].size(), 1u);
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/export").code, 200);
  EXPECT_EQ(Do("GET", "/api/stage/plotfile/export").code, 200);
  locked_ = false;

  a = Post("/api/stage/floorplan/versions/delete", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  // The id was good until the delete above. Loading it now is a refusal with 422, and only the
  // presence of an error text is checked, not its wording.
  a = Post("/api/stage/floorplan/versions/load", {{"id", id}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_TRUE(a.json["error"].is_string());

  // Without the gear catalogue nothing is merged.
  ctx_.GearLinks = nullptr;
  Build();
  // The same file and apply went through earlier in this test, so only the missing links can be
  // the reason for the refusal.
  a = Post("/api/stage/floorplan/import", {{"file", file}, {"apply", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the gear catalogue couldn't be loaded, so Tovanel can't tell what the gear links to");
}

TEST_F(Files, ImportBodies) {
  Add("Hall");
  // A short import that can be read. The size cases pad it with spaces, which JSON allows after
  // the value, so that only the length differs: limit minus small.size() spaces give a body of
  // exactly the limit. The library route takes kMaxPlanFileBytes in all, and the stage route 4096
  // bytes more.
  std::string small = R"({"file": {"format": "tovanel-floorplan", "version": 1}, "apply": false})";
  struct Case {
    std::string what, path, body;
    std::string error;  // empty: read, and answered by the stage service
  } cases[] = {
      {"empty", "/api/stage/floorplan/import", "", "that file isn't JSON Tovanel can read"},
      {"array", "/api/floorplans/import", "[]", "that file isn't JSON Tovanel can read"},
      {"apply as text", "/api/stage/plotfile/import", R"({"file": {}, "apply": "yes"})",
       "that file isn't JSON Tovanel can read"},
      {"apply, no file", "/api/stage/floorplan/import", R"({"apply": true})", "choose a file to import"},
      {"no file", "/api/floorplans/import", R"({"name": "x"})", "choose a file to import"},
      {"exactly at the limit", "/api/stage/floorplan/import",
       small + std::string(floor::kMaxPlanFileBytes + 4096 - small.size(), ' '), ""},
      {"one byte more", "/api/stage/floorplan/import",
       small + std::string(floor::kMaxPlanFileBytes + 4097 - small.size(), ' '), "that file is too big"},
      {"library limit", "/api/floorplans/import", small + std::string(floor::kMaxPlanFileBytes - small.size(), ' '),
       ""},
      {"library, one byte more", "/api/floorplans/import",
       small + std::string(floor::kMaxPlanFileBytes + 1 - small.size(), ' '), "that file is too big"},
      {"trailing text is not read", "/api/stage/floorplan/import", small + "garbage", ""},
  };
  // Being valid JSON isn't enough: an array, or apply given as text, gets the same words as an
  // empty body. An object without a file gets words of its own, with or without apply.
  for (const auto& c : cases) {
    auto a = Do("POST", c.path, c.body);
    if (c.error.empty()) {
      // Only the two errors of reading the body are ruled out. The status isn't checked, since a
      // body that was read can still be refused for what its file holds.
      EXPECT_NE(a.json["error"], "that file is too big") << c.what;
      EXPECT_NE(a.json["error"], "that file isn't JSON Tovanel can read") << c.what;
      continue;
    }
    EXPECT_EQ(a.code, 422) << c.what;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.what;
  }
}

TEST_F(Files, StagePlotFile) {
  auto a = Do("GET", "/api/stage/plotfile/export");
  ASSERT_EQ(a.code, 200) << a.body;
  // The name comes from the band file, not from a venue: this test adds none.
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"Rock-Pop stage plot.json\"");
  base::Json file = base::ParseJSON(a.body).value();
  EXPECT_EQ(file["format"], "tovanel-stageplot");

  // Leaving apply out is the same as sending false: the answer is a look.
  a = Post("/api/stage/plotfile/import", {{"file", file}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["preview"]["applied"], false);
  EXPECT_EQ(published_, 0) << "a look publishes nothing";
  a = Post("/api/stage/plotfile/import", {{"file", file}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["preview"]["applied"], true);
  EXPECT_EQ(published_, 1);

  a = Post("/api/stage/plotfile/versions", {{"name", "Christmas"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The version's id is read from a before this request's answer replaces it.
  a = Post("/api/stage/plotfile/versions/load", {{"id", a.json["version"]["id"]}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  // Up by one from the load alone: saving the version before it published nothing.
  EXPECT_EQ(published_, 2);

  // Only the format changes and the rest is the file that was accepted above, so the refusal is
  // about the kind of file.
  file["format"] = "tovanel-floorplan";
  a = Post("/api/stage/plotfile/import", {{"file", file}, {"apply", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(published_, 2) << "a refused import publishes nothing";

  // Register({}) makes routes whose context has no stage service, unlike the fixture's own table.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/plotfile/export"},
                                                     {"GET", "/api/stage/floorplan/versions"},
                                                     {"POST", "/api/stage/plotfile/import"}});
}

TEST_F(Files, LibraryImportsAsNew) {
  std::string hall = Add("Hall");
  Draw(hall);
  base::Json file = FileOf(hall);

  // A look: the name made free, and what the file holds.
  auto a = Post("/api/floorplans/import", {{"file", file}, {"name", "HALL"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // HALL clashes with Hall although the case differs, so it gets a number, and the letters stay as
  // they were typed. Nothing is made yet, as the size of the library shows.
  EXPECT_EQ(a.json, base::Json({{"ok", true}, {"name", "HALL 2"}, {"items", 1}, {"photo", false}, {"scale", true}}));
  EXPECT_EQ(LibrarySize(), 1u);

  // No name and no room.
  file.erase("room");
  // With neither a name in the request nor a room in the file to take one from, the new venue gets
  // a stock name.
  a = Post("/api/floorplans/import", {{"file", file}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Imported floorplan");
  EXPECT_EQ(a.json["preview"]["applied"], true);
  std::string made = a.json["venue"]["id"];
  EXPECT_EQ(svc_->Venues->Get(made)->Floorplan->Items.size(), 1u);
  EXPECT_EQ(svc_->Venues->Current()->ID, hall) << "the floorplan in use stays";

  // A merge refusal takes the new floorplan out again.
  file["items"][0]["kind"] = "big-amp";
  a = Post("/api/floorplans/import", {{"file", file}, {"apply", true}, {"name", "Amp"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "that floorplan has gear this Tovanel doesn't know (\"big-amp\"): update Tovanel to open it");
  // Hall and Imported floorplan; nothing called Amp is left behind.
  EXPECT_EQ(LibrarySize(), 2u);

  // Exports by id, and the name a slash would break.
  ASSERT_FALSE(svc_->Venues->RenameVenue(made, "Stage A/B").second);
  a = Do("GET", "/api/floorplans/export?id=" + made);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"Stage A-B floorplan.json\"");
  a = Do("GET", "/api/floorplans/export?id=gone");
  EXPECT_EQ(a.code, 422);
}

TEST_F(Files, RefusedImportIntoAnEmptyLibraryLeavesItEmpty) {
  std::string hall = Add("Hall");
  Draw(hall);
  // Taken before the venue goes, since the export needs it. From here on the file is the only copy
  // of the drawing.
  base::Json file = FileOf(hall);
  // Add made the hall the floorplan in use. An undo with an empty record and then the discard
  // bring the library back to holding nothing.
  ASSERT_FALSE(svc_->Venues->UndoUse({}));
  ASSERT_FALSE(svc_->Venues->Discard(hall));
  ASSERT_EQ(LibrarySize(), 0u);

  file["items"][0]["kind"] = "big-amp";
  auto a = Post("/api/floorplans/import", {{"file", file}, {"apply", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(LibrarySize(), 0u);
  // The first venue in an empty library becomes the one in use, so a refused import must not leave
  // its own behind as the current one.
  EXPECT_FALSE(svc_->Venues->Current());
}

TEST_F(Files, SharedPlans) {
  std::string hall = Add("Hall");
  Draw(hall);
  base::Json file = FileOf(hall);
  // ctx_.Shared isn't set yet, which has an error of its own, different from the one for an
  // unknown share.
  auto a = Post("/api/floorplans/from-share", {{"share", "s1"}});
  EXPECT_EQ(a.json, base::Json({{"error", "no plans have been shared with this Tovanel"}}));

  std::map<std::string, SharedPlan> shares = {
      {"plot", {.Kind = "stageplot", .Title = "Trio", .Data = R"({"plan": {}})"}},
      {"broken", {.Kind = "floorplan", .Title = "Barn", .Data = "[1]"}},
      {"empty", {.Kind = "floorplan", .Title = "Barn", .Data = "{}"}},
      {"barn", {.Kind = "floorplan", .Title = "The Barn", .Data = base::Json({{"plan", file}}).dump()}},
  };
  // Captures shares by reference, and the routes keep their copy of this lambda until TearDown, so
  // shares may only be asked for while this test's body runs.
  ctx_.Shared = [&](std::string_view id) -> base::Result<SharedPlan> {
    auto it = shares.find(std::string(id));
    if (it == shares.end()) return std::unexpected(base::NewError("no such shared plan here"));
    return it->second;
  };
  Build();
  struct Case {
    std::string share, error;
  } cases[] = {{"nope", "no such shared plan here"},
               {"plot", "that shared plan is a stage plot, not a floorplan"},
               {"broken", "that shared plan is damaged: wait for the next update"},
               {"empty", "that shared plan is damaged: wait for the next update"}};
  // The error of the lookup reaches the page word for word, as for nope. Data that is JSON but no
  // object, and an object without a plan, both count as damaged. All four ask with apply, yet the
  // library still has only the hall further down.
  for (const auto& c : cases) {
    a = Post("/api/floorplans/from-share", {{"share", c.share}, {"apply", true}});
    EXPECT_EQ(a.code, 422) << c.share;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.share;
  }
  // A name of spaces counts as none, so the title is used. The next request shows that a real name
  // wins over the title.
  a = Post("/api/floorplans/from-share", {{"share", "barn"}, {"name", "  "}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["name"], "The Barn") << "the share's title";
  EXPECT_EQ(LibrarySize(), 1u);
  a = Post("/api/floorplans/from-share", {{"share", "barn"}, {"name", "Loft"}, {"apply", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Loft");
  EXPECT_EQ(LibrarySize(), 2u);
}

TEST_F(Files, SwitchAndUndo) {
  std::string club = Add("Club");
  std::string barn = Add("Barn");
  edition_ = "theater";
  (void)svc_->Consoles->Update("Zed 1", [&](stage::ConsoleRecord& c) { c.Floorplan = club; });

  // A look answers while the rack is locked; the switch and its undo don't.
  locked_ = true;
  // Identity is the key of the console's record in the store, and Name is what the answer shows to
  // people.
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = "Zed"};
  auto a = Post("/api/floorplans/use", {{"id", barn}, {"preview", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The gig here is the band's own show: its key is show: followed by the band's name, and its
  // label is the name.
  EXPECT_EQ(a.json["gig"], base::Json({{"key", "show:Rock/Pop"}, {"label", "Rock/Pop"}}));
  EXPECT_EQ(a.json["console"], base::Json({{"name", "Zed"}, {"floorplan", club}}));
  EXPECT_EQ(Post("/api/floorplans/use", {{"id", barn}}).code, 409);
  EXPECT_EQ(Post("/api/floorplans/use/undo", {{"undo", {{"current", club}}}}).code, 409);
  locked_ = false;

  // For the gig, as the new default and as the console's own.
  a = Post("/api/floorplans/use", {{"id", barn}, {"default_new", true}, {"default_console", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["gig"]["key"], "show:Rock/Pop");
  base::Json undo = a.json["undo"];
  // The record holds what was there before the switch, not what was chosen: Club in use, no
  // default, and Club as the console's own. The page sends it back unchanged to undo.
  EXPECT_EQ(undo, base::Json({{"current", club},
                              {"gig", "show:Rock/Pop"},
                              {"default", ""},
                              {"console", "Zed 1"},
                              {"console_had", club},
                              {"console_set", true}}));
  EXPECT_EQ(svc_->Venues->Current()->ID, barn);
  EXPECT_EQ(svc_->Venues->DefaultID(), barn);
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, barn);
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["gig_choice"], barn);
  EXPECT_FALSE(a.json.contains("suggest")) << "the gig's choice is in use";

  a = Post("/api/floorplans/use/undo", {{"undo", undo}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(svc_->Venues->Current()->ID, club);
  EXPECT_EQ(svc_->Venues->DefaultID(), "");
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, club);
  a = Do("GET", "/api/floorplans");
  EXPECT_FALSE(a.json.contains("gig_choice")) << "the gig had no choice before";

  // Not for the gig, and no console connected.
  console_.reset();
  // Asking for the console's default with no console connected isn't refused. It is left out, and
  // so the undo record has no console fields.
  a = Post("/api/floorplans/use", {{"id", barn}, {"for_gig", false}, {"default_console", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["gig"], base::Json({{"key", ""}, {"label", ""}}));
  EXPECT_EQ(a.json["undo"], base::Json({{"current", club}, {"default", ""}}));
  EXPECT_TRUE(svc_->Venues->Uses().empty());

  // The gig chose the barn: it is suggested while the club is in use,
  // before the connected console's own default.
  ASSERT_EQ(Post("/api/floorplans/use", {{"id", barn}}).code, 200);
  // Moves only the floorplan in use. The gig's choice stays at Barn from the line above, and that
  // difference is what brings up the suggestion.
  undo = Post("/api/floorplans/use", {{"id", club}, {"for_gig", false}}).json["undo"];
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = "Zed"};
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["suggest"], base::Json({{"id", barn}, {"name", "Barn"}, {"why", "gig"}}));

  // Undo after the floorplan that was in use has gone.
  ASSERT_EQ(Post("/api/floorplans/use", {{"id", club}, {"for_gig", false}}).code, 200);
  // Club is chosen while it is already in use, so the record names Club as the one to go back to.
  // Barn then takes over and Club is deleted, which leaves the record pointing at nothing.
  undo = Post("/api/floorplans/use", {{"id", club}, {"for_gig", false}}).json["undo"];
  ASSERT_EQ(Post("/api/floorplans/use", {{"id", barn}, {"for_gig", false}}).code, 200);
  ASSERT_EQ(Post("/api/floorplans/delete", {{"id", club}}).code, 200);
  a = Post("/api/floorplans/use/undo", {{"undo", undo}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the floorplan that was in use isn't here any more");
  a = Post("/api/floorplans/use", {{"id", "gone"}});
  EXPECT_EQ(a.json["error"], "that floorplan isn't here any more");

  // An undo without the switch's record, or a default without an id, says
  // nothing: the floorplan in use and the default stay.
  ASSERT_FALSE(svc_->Venues->SetDefault(barn));
  for (const auto& [path, fields] : std::vector<std::pair<std::string, std::string>>{
           {"/api/floorplans/use/undo", R"("undo")"}, {"/api/floorplans/default", R"("id")"}}) {
    // An empty object, and one with only a field the route doesn't look for. Both get 400, where a
    // request that was understood but refused gets 422 in this test.
    for (const base::Json& body : {base::Json::object(), base::Json{{"console", false}}}) {
      a = Post(path, body);
      EXPECT_EQ(a.code, 400) << path << " " << body.dump() << ": " << a.body;
      EXPECT_EQ(a.json["error"], "the body holds none of " + fields + ": nothing was saved") << path;
    }
  }
  EXPECT_EQ(svc_->Venues->Current()->ID, barn);
  EXPECT_EQ(svc_->Venues->DefaultID(), barn);
}

TEST_F(Files, ConsoleDefaultThatFailsToSave) {
  std::string club = Add("Club");
  std::string barn = Add("Barn");
  edition_ = "theater";
  KeepLog();
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = "Zed"};
  (void)svc_->Consoles->Update("Zed 1", [&](stage::ConsoleRecord& c) { c.Floorplan = club; });
  // What stands in the way of the write's temporary file fails every save.
  const std::string blocker = Path("consoles.json.tmp");
  // A directory under the temporary file's name can't be opened for writing. It stops only the
  // consoles' file; venues.json can still be saved, so the checks on the venue store below show
  // that the switch as a whole came to nothing.
  ASSERT_TRUE(std::filesystem::create_directory(blocker));

  // A refused switch changes nothing: neither the floorplan in use, nor the
  // gig's choice, the default or the console's record.
  auto a = Post("/api/floorplans/use", {{"id", barn}, {"default_new", true}, {"default_console", true}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_FALSE(a.json.contains("undo"));
  EXPECT_EQ(svc_->Venues->Current()->ID, club);
  EXPECT_EQ(svc_->Venues->DefaultID(), "");
  EXPECT_TRUE(svc_->Venues->Uses().empty());
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, club) << "the failed write isn't kept in memory";
  // The line that reports a chosen floorplan must not appear for a switch that was refused.
  for (const auto& l : Lines()) EXPECT_EQ(l.find("admin: floorplan chosen"), std::string::npos) << l;

  // The undo of a switch whose console default can't be put back: the
  // switch is undone, and the log says what stayed.
  ASSERT_TRUE(std::filesystem::remove(blocker));
  a = Post("/api/floorplans/use", {{"id", barn}, {"default_console", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  // The directory is back by now, so the console's record can't be written. The undo still answers
  // 200, with Club in use again while the console keeps Barn.
  a = Post("/api/floorplans/use/undo", {{"undo", a.json["undo"]}});
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(svc_->Venues->Current()->ID, club);
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, barn);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // The warning has to be the last line logged. The console is in quotes there because its
  // identity holds a space.
  EXPECT_NE(lines.back().find("level=WARN"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("admin: console's default floorplan not put back"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("console=\"Zed 1\""), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace tovanel::stage::floor::web
