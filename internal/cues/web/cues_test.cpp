// The cue library's routes and the run-sheet import over a service-plan
// store in a fresh folder with a stopped clock, a stage service on a state
// cache filled by hand, and the readers the engine really has.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/claude/reader.h"
#include "internal/cues/rundown.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/cues/web/internal.h"
#include "internal/cues/web/web.h"
#include "internal/serviceplan/web/web.h"

namespace tovanel::cues::web {
namespace {

using admin::kit::Serve;
using admin::kit::Served;

// Compared word for word with the answers of the routes that need the service plans. The preview
// has a sentence of its own.
constexpr std::string_view kNoPlan =
    "the service plan needs the assistant's journal (assistant.journal), where it's kept";

using CueAnswer = Served;

// A reader that is always ready and finds one draft in anything.
struct ReadyReader final : cues::Importer {
  std::string Name() const override { return "AI"; }
  // Takes images only, so a PDF or a text file is not for this reader.
  bool Reads(std::string_view kind) const override { return kind.starts_with("image/"); }
  base::Result<std::vector<cues::Draft>> Split(const base::Context&, const cues::Source&) const override {
    return std::vector<cues::Draft>{{.Name = "Welcome", .Notes = "", .Time = "09:30"}};
  }
};

// Every test gets its own store, cache, router and log, so ids start again at c1 and g1. Requests
// go through the router, and the tests look at the store and the cache directly to see what really
// changed.
class CueRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    // The store keeps a bare pointer to the clock. clock_ is declared before plans_ and ctx_, so
    // it is destroyed after both.
    plans_->clock = &clock_;
    // The assistant and Put share this one cache, so a value a test puts in is what the stage
    // service plans against.
    change_->Cache = cache_;
    stage_->Assistant = change_;
    // Reads the flag at the time of the call, so a test can lock or unlock the rack without
    // building the routes again.
    stage_->RackLocked = [this] { return locked_; };
    ctx_.Services = plans_;
    ctx_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      // The same mutex guards log_ here and in Log().
      std::lock_guard lock(log_mu_);
      log_ += std::string(l);
      // An empty error tells the logger that the line was written.
      return base::Error();
    });
    ctx_.Stage = stage_;
    Build();
  }

  // Register takes the context by value and its handlers keep that copy. A test that changes ctx_
  // must call this again, or the routes go on answering from the old one.
  void Build() {
    // A new router each time, so the patterns are not added a second time beside handlers that
    // hold an earlier context.
    table_ = std::make_unique<httpd::Router>();
    Register(ctx_)(*table_);
    // The run sheets read into drafts, beside the cue library as the
    // server has them: the editor names the reader both answer with.
    serviceplan::web::Register(
        {.Stage = ctx_.Stage, .Services = ctx_.Services, .Reader = ctx_.Reader, .Log = ctx_.Log})(*table_);
  }

  CueAnswer Do(std::string method, std::string_view target, std::string body = "") {
    return Serve(*table_, std::move(method), target, std::move(body));
  }
  // Sends well-formed JSON only; a test of a broken body passes its text to Do.
  CueAnswer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  CueAnswer Get(std::string_view target) { return Do("GET", target); }

  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", std::string(state::kSourceDump)); }
  // Saves through the route and returns the id the library gave. It needs a service-plan store and
  // an unlocked rack.
  std::string SaveCue(const base::Json& cue) {
    auto a = Post("/api/cues/save", {{"cue", cue}});
    // A fatal check can't be used here because the function returns a value. After a failure the
    // id comes back empty or wrong and the test goes on.
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["cue"].value("id", "");
  }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  // 10:15 on 4 October 2026, UTC.
  base::FakeClock clock_{base::Time::Date(2026, 10, 4, 10, 15, 0, 0, base::Zone::Fixed(0))};
  // Shared with the context, so a test can read the library behind the routes and compare it with
  // their answers.
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  bool locked_ = false;
  // What the next Build hands to the routes; a change here has no effect on a table already built.
  Context ctx_;
  std::unique_ptr<httpd::Router> table_;
  std::mutex log_mu_;
  std::string log_;
};

// The store is asked for before the body is read, so a missing one is answered with 404 whatever
// the request holds.
TEST_F(CueRoutes, WithoutServicePlansEveryRouteSaysWhatKeepsThem) {
  ctx_.Services = nullptr;
  Build();
  struct Case {
    const char* method;
    const char* path;
    std::string want;
  } cases[] = {
      {"GET", "/api/cues", std::string(kNoPlan)},
      {"GET", "/api/cues/search?q=x", std::string(kNoPlan)},
      {"POST", "/api/cues/save", std::string(kNoPlan)},
      {"POST", "/api/cues/delete", std::string(kNoPlan)},
      {"POST", "/api/cues/groups", std::string(kNoPlan)},
      {"POST", "/api/cues/groups/delete", std::string(kNoPlan)},
      {"POST", "/api/services/import", std::string(kNoPlan)},
      {"POST", "/api/cues/preview",
       "Go Live needs the service plan, kept next to the assistant's undo history (assistant.journal)"},
  };
  for (const auto& c : cases) {
    // One body does for all the routes, with a text for the import and an id for the deletes.
    auto a = Do(c.method, c.path, R"({"text": "Welcome", "id": "c1"})");
    EXPECT_EQ(a.code, 404) << c.path;
    EXPECT_EQ(a.json.value("error", ""), c.want) << c.path;
  }
  auto reader = Get("/api/services/import");
  EXPECT_EQ(reader.code, 200) << "the reader's name needs no service plan";
  EXPECT_EQ(reader.json, (base::Json{{"ai", false}, {"reader", "text"}}));
}

// The view still answers without a stage: its target and group lists start out empty and are only
// filled from a stage.
TEST_F(CueRoutes, WithoutAStageServiceTheViewHasEmptyListsAndThePreviewRefuses) {
  ctx_.Stage = nullptr;
  Build();
  auto view = Get("/api/cues");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["targets"], base::Json::array());
  EXPECT_EQ(view.json["groups"], base::Json::array());
  // The key must be absent and not false: false would say that the console has been looked at.
  EXPECT_FALSE(view.json.contains("house"));
  EXPECT_FALSE(view.json.contains("card"));
  EXPECT_EQ(view.json["macros"], base::Json::array());
  EXPECT_EQ(view.json["backups"], false);
  EXPECT_EQ(view.json["locked"], false);
  EXPECT_EQ(view.json["reader"], "text");
  auto preview = Post("/api/cues/preview", {{"unmute", {"/ch/1"}}});
  // GoLiveReady refuses before the body is read, so it doesn't matter that the changes sent are
  // valid.
  EXPECT_EQ(preview.code, 404);
  EXPECT_EQ(preview.json.value("error", ""), "Go Live needs the state cache and the assistant (both on by default)");
}

TEST_F(CueRoutes, TheViewListsTargetsMacrosAndTheLock) {
  Put("/ch/1/name", std::string("Vox"));
  Put("/ch/1/mute", 1.0);
  Put("/cards/$type", std::string("WLIVE"));
  // The ids are out of order on purpose of the check below: the view has to list macros in the
  // order the manager gives them.
  ctx_.Macros = CueMacros{.List = [] { return std::vector<MacroBrief>{{"m2", "Walk-in"}, {"m1", "Lights"}}; },
                            .Name = [](std::string_view) { return std::string(); }};
  Build();
  SaveCue({{"name", "Welcome"}});
  // Set after the cue is saved, since a locked rack refuses the save. No Build is needed, as the
  // lock is read on every request.
  locked_ = true;
  auto a = Get("/api/cues");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["macros"], base::Json::parse(R"([{"id":"m2","name":"Walk-in"},{"id":"m1","name":"Lights"}])"));
  EXPECT_EQ(a.json["locked"], true);
  EXPECT_EQ(a.json["card"], true);
  EXPECT_EQ(a.json["house"], false);
  // Only the channel is a target; the card's entry in the cache sets "card" and adds nothing to
  // the list.
  ASSERT_EQ(a.json["targets"].size(), 1u);
  EXPECT_EQ(a.json["targets"][0]["label"], "Vox");
  EXPECT_EQ(a.json["targets"][0]["muted"], true);
}

TEST_F(CueRoutes, SearchAnswersAtMostFiftyOfEachInOrderOfName) {
  // A search without "q" is an empty search, which finds everything. In an empty library that is
  // still two lists and an object, never null.
  auto empty = Get("/api/cues/search");
  ASSERT_EQ(empty.code, 200);
  EXPECT_EQ(empty.json, (base::Json{{"groups", base::Json::array()},
                                    {"cues", base::Json::array()},
                                    {"cue_versions", base::Json::object()}}));

  // Saved out of order and in mixed case: "cue 00" to "Cue 59".
  for (int i = 59; i >= 0; --i) SaveCue({{"name", fmt::format("{}ue {:02}", i % 2 ? 'C' : 'c', i)}});
  auto all = Get("/api/cues/search");
  ASSERT_EQ(all.code, 200);
  // Sixty cues are stored, so the last ten are cut off after sorting: the list ends at "Cue 49".
  ASSERT_EQ(all.json["cues"].size(), 50u);
  EXPECT_EQ(all.json["cues"][0]["name"], "cue 00");
  // Sorting by bytes would put every "Cue" before every "cue", so this order shows that letter
  // case is ignored.
  EXPECT_EQ(all.json["cues"][1]["name"], "Cue 01");
  EXPECT_EQ(all.json["cues"][49]["name"], "Cue 49");
  // "%20" is a blank, so the search is for "ue 07". It matches inside a name and only one cue has
  // it.
  auto one = Get("/api/cues/search?q=ue%2007");
  ASSERT_EQ(one.json["cues"].size(), 1u);
  EXPECT_EQ(one.json["cues"][0]["name"], "Cue 07");
}

// A clash of names is 409, something missing is 404, and anything else the library refuses is 422.
TEST_F(CueRoutes, SavingAndDeletingAnswerByTheLibrarysErrors) {
  const std::string welcome = SaveCue({{"name", "Welcome"}, {"mute", {"/ch/2"}}});
  ASSERT_EQ(welcome, "c1");
  EXPECT_NE(Log().find("admin: cue saved"), std::string::npos);
  struct Case {
    const char* name;
    const char* path;
    base::Json body;
    int code;
    std::string error;
    // Whether the refusal carries the library. A save the library refused sends it along; a failed
    // delete and a body with an unknown key do not, the latter being refused before the library is
    // asked.
    bool library;
  } cases[] = {
      {"a name taken in another letter case", "/api/cues/save", {{"cue", {{"name", "WELCOME"}}}}, 409,
       "there's a cue with that name already: Welcome", true},
      {"a cue without a name", "/api/cues/save", {{"cue", {{"name", " "}}}}, 422,
       "give the cue a name, like Announcements or Song 1", true},
      // A key a cue doesn't have would be dropped, and the cue saved
      // without what it was sent with.
      {"a cue with its changes under a key of their own", "/api/cues/save",
       {{"cue", {{"name", "Offering"}, {"changes", {{"mute", {"/ch/2"}}}}}}}, 422,
       "a cue has no \"changes\": its keys are id, name, notes, unmute, mute, levels, lead, leads, macros, house, "
       "track, backup, do and updated",
       false},
      {"a missing cue", "/api/cues/delete", {{"id", "c9"}}, 404, "there's no such cue in the library", false},
      {"a missing group", "/api/cues/groups/delete", {{"id", "g9"}}, 404, "there's no such cue group", false},
      {"a group without cues", "/api/cues/groups", {{"group", {{"name", "Songs"}}}, {"song", "  "}}, 422,
       "a group needs at least one cue", true},
  };
  // Taken once before the rows, because none of them may change the library.
  const base::Json before = plans_->Library().first;
  for (const auto& c : cases) {
    auto a = Post(c.path, c.body);
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.json.value("error", ""), c.error) << c.name;
    EXPECT_EQ(a.json.contains("library"), c.library) << c.name;
    if (c.library) {
      EXPECT_EQ(a.json["library"], before) << c.name;
    }
  }
  EXPECT_EQ(base::Json(plans_->Library().first), before);

  // The library has no c77, so there is nothing to merge with and the cue is stored as a new one.
  // It gets c2, which shows that the refused saves above used up no id.
  auto fresh = Post("/api/cues/save", {{"cue", {{"id", "c77"}, {"name", "Offering"}}}});
  ASSERT_EQ(fresh.code, 200) << fresh.body;
  EXPECT_EQ(fresh.json["cue"]["id"], "c2") << "an id the library lacks makes a new cue";
  EXPECT_EQ(fresh.json["library"]["cues"].size(), 2u);

  // No version is sent, so the delete goes through without a check for other edits.
  auto gone = Post("/api/cues/delete", {{"id", welcome}});
  ASSERT_EQ(gone.code, 200) << gone.body;
  EXPECT_EQ(gone.json["ok"], true);
  EXPECT_EQ(gone.json["library"]["cues"].size(), 1u);
}

// Two pages opened one cue: the second save, from what it read before the
// first, is refused with a sentence and the first one's kept; so is a save
// of a cue deleted since.
// A save of a stored cue changes the fields it sends: one left out keeps
// what is stored, null clears only its own, and a body of only the id is
// refused naming what a cue carries, the cue as it was.
TEST_F(CueRoutes, ASaveOfAStoredCueKeepsWhatItLeavesOut) {
  const std::string id = SaveCue({{"name", "Welcome"}, {"notes", "lights up"}, {"mute", {"/ch/1"}}});
  // Reads the cue from the store and not from an answer, so a refused save is checked as well.
  // "updated" is taken out because it is the save's own mark and not a field the rows send.
  auto stored = [&] {
    auto [lib, err] = plans_->Library();
    EXPECT_FALSE(err);
    const cues::Cue* c = lib.Cue(id);
    base::Json j = c != nullptr ? base::Json(*c) : base::Json();
    if (j.is_object()) j.erase("updated");
    return j;
  };
  // Carries over from row to row: after the second row it has the new name and no notes, and the
  // third must leave it at that. The rows therefore depend on their order.
  base::Json want = stored();
  struct Case {
    base::Json cue;
    int code;
    std::function<void(base::Json&)> changes;  // to the cue as it was
  } cases[] = {
      {{{"id", id}, {"name", "Welcome back"}}, 200, [](base::Json& c) { c["name"] = "Welcome back"; }},
      {{{"id", id}, {"notes", nullptr}}, 200, [](base::Json& c) { c.erase("notes"); }},
      {{{"id", id}}, 422, [](base::Json&) {}},
  };
  for (const Case& c : cases) {
    // The route lays the sent fields over the stored cue. A body with only the id has one field,
    // which is refused before anything is merged.
    auto a = Post("/api/cues/save", {{"cue", c.cue}});
    EXPECT_EQ(a.code, c.code) << c.cue.dump() << ": " << a.body;
    c.changes(want);
    EXPECT_EQ(stored(), want) << c.cue.dump();
  }
  // No row sends "mute", so it has to be there still after both saves.
  EXPECT_EQ(want["mute"], base::Json({"/ch/1"}));
}

TEST_F(CueRoutes, AStaleCueSaveIsRefused) {
  const std::string id = SaveCue({{"name", "Welcome"}, {"mute", {"/ch/1"}}});
  auto view = Get("/api/cues");
  // The version at the moment both pages opened the cue; both saves below send it.
  const std::string read = view.json["cue_versions"][id];
  auto first = Post("/api/cues/save", {{"cue", {{"id", id}, {"name", "Welcome"}, {"mute", {"/ch/2"}}}}, {"version", read}});
  ASSERT_EQ(first.code, 200) << first.body;
  // The save has to change the version, or the second page's save would pass as current.
  EXPECT_NE(first.json["cue_versions"][id], read);
  auto second = Post("/api/cues/save", {{"cue", {{"id", id}, {"name", "Welcome"}, {"mute", {"/ch/3"}}}}, {"version", read}});
  // The version sent is now the one before the first save, so the store refuses it and keeps
  // "/ch/2".
  EXPECT_EQ(second.code, 409) << second.body;
  EXPECT_EQ(second.json["stale"], true);
  EXPECT_EQ(second.json["error"], "someone else changed this cue since you opened it: reload to see theirs");
  auto [lib, err] = plans_->Library();
  ASSERT_FALSE(err);
  ASSERT_NE(lib.Cue(id), nullptr);
  EXPECT_EQ(base::Json(*lib.Cue(id))["mute"], base::Json({"/ch/2"}));

  const std::string now = first.json["cue_versions"][id];
  ASSERT_EQ(Post("/api/cues/delete", {{"id", id}}).code, 200);
  // With a version the save claims a cue that was there, so a deleted one is a conflict. Without a
  // version, an id the library lacks makes a new cue instead.
  auto gone = Post("/api/cues/save", {{"cue", {{"id", id}, {"name", "Welcome"}}}, {"version", now}});
  EXPECT_EQ(gone.code, 409) << gone.body;
}

// A delete carries the version the drawer found the cue at: one changed
// by another page since is kept with that page's edit, and the refusal
// says so; a delete at the version now goes through.
TEST_F(CueRoutes, AStaleCueDeleteIsRefused) {
  const std::string id = SaveCue({{"name", "Welcome"}, {"mute", {"/ch/1"}}});
  auto found = Get("/api/cues/search?q=welcome");
  ASSERT_EQ(found.code, 200) << found.body;
  const std::string read = found.json["cue_versions"][id];
  EXPECT_EQ(read, Get("/api/cues").json["cue_versions"][id]) << "the drawer's version is the editor's";
  // Stands for the other page: it changes the cue after the drawer read it, so the version in read
  // is out of date from here on.
  auto edit = Post("/api/cues/save", {{"cue", {{"id", id}, {"name", "Welcome"}, {"mute", {"/ch/2"}}}}, {"version", read}});
  ASSERT_EQ(edit.code, 200) << edit.body;

  auto stale = Post("/api/cues/delete", {{"id", id}, {"version", read}});
  EXPECT_EQ(stale.code, 409) << stale.body;
  EXPECT_EQ(stale.json["stale"], true);
  EXPECT_EQ(stale.json["error"], "someone else changed this cue since you opened it: reload to see theirs");
  // The refusal carries the version as it is now, which the delete below sends back to go through.
  EXPECT_EQ(stale.json["version"], edit.json["cue_versions"][id]);
  auto [lib, err] = plans_->Library();
  ASSERT_FALSE(err);
  ASSERT_NE(lib.Cue(id), nullptr) << "the other page's edit stands";
  EXPECT_EQ(base::Json(*lib.Cue(id))["mute"], base::Json({"/ch/2"}));

  auto gone = Post("/api/cues/delete", {{"id", id}, {"version", stale.json["version"]}});
  EXPECT_EQ(gone.code, 200) << gone.body;
  EXPECT_EQ(plans_->Library().first.Cue(id), nullptr);
}

TEST_F(CueRoutes, ASongOrAGroupAndTheRackLock) {
  // A title that isn't blank makes this a song, and the group sent with it is ignored. The blanks
  // around the title are trimmed.
  auto song = Post("/api/cues/groups", {{"song", " Amazing Grace "}, {"group", {{"name", "ignored"}}}});
  ASSERT_EQ(song.code, 200) << song.body;
  EXPECT_EQ(song.json["group"]["name"], "Amazing Grace");
  // No parts are sent, so the song gets the usual ones: 1 + 4 + 1 = 6 cues.
  EXPECT_EQ(song.json["group"]["cues"].size(), 6u) << "intro, verse 1 to 4 and chorus";
  EXPECT_EQ(song.json["library"]["cues"][0]["name"], "Amazing Grace: intro");

  const std::string intro = song.json["group"]["cues"][0];
  auto group = Post("/api/cues/groups", {{"group", {{"name", "Openers"}, {"cues", {intro}}}}});
  ASSERT_EQ(group.code, 200) << group.body;
  // The song's own group took g1. The intro is now in both groups, so a cue may belong to more
  // than one.
  EXPECT_EQ(group.json["group"]["id"], "g2");

  locked_ = true;
  const base::Json before = plans_->Library().first;
  // The first pair spells out its type so that the list has one; the braced pairs after it are
  // converted to it.
  for (auto [path, body] : {std::pair<const char*, base::Json>{"/api/cues/save", {{"cue", {{"name", "New"}}}}},
                            {"/api/cues/delete", {{"id", intro}}},
                            {"/api/cues/groups", {{"song", "Another"}}},
                            {"/api/cues/groups/delete", {{"id", "g1"}}}}) {
    auto a = Post(path, body);
    EXPECT_EQ(a.code, 409) << path;
    // This flag tells a refusal by the rack lock from the other 409 answers, a name taken or a
    // stale version.
    EXPECT_EQ(a.json["show_mode"], true) << path;
  }
  EXPECT_EQ(base::Json(plans_->Library().first), before);
  EXPECT_EQ(Get("/api/cues/search?q=grace").code, 200) << "the search still answers";
}

TEST_F(CueRoutes, ThePreviewPlansWithoutChangingAnything) {
  Put("/ch/1/name", std::string("Vox"));
  Put("/ch/1/mute", 1.0);
  Put("/ch/2/name", std::string("Keys"));
  Put("/ch/2/mute", 0.0);
  Put("/ch/2/fdr", 0.0);
  // Only m1 has a name. The list can stay empty, as the preview asks for names alone.
  ctx_.Macros = CueMacros{.List = {}, .Name = [](std::string_view id) {
                              return id == "m1" ? std::string("Lights up") : std::string();
                            }};
  Build();
  struct Case {
    const char* name;
    base::Json body;
    int code;
    std::string error;
    // The plan's own sentences, in order; checked only in the rows that answer 200.
    std::vector<std::string> words;
  } cases[] = {
      {"both muted and unmuted", {{"unmute", {"/ch/1"}}, {"mute", {"/ch/1"}}}, 422,
       "This cue: /ch/1 is both muted and unmuted: choose one", {}},
      {"not a target", {{"mute", {"/fx/1"}}}, 422, "This cue: mute: \"/fx/1\" isn't a source, bus or mix", {}},
      {"a mute, a level and a macro",
       {{"unmute", {"/ch/1"}}, {"levels", {{{"path", "/ch/2"}, {"db", -5}}}}, {"macros", {"m1"}}},
       200, "", {"unmute Vox", "Keys at -5.0 dB", "run the macro Lights up"}},
      {"a speaker button with no mics", {{"kind", "speaker"}}, 200, "", {"no mics chosen for this button"}},
      {"house music without the card", {{"house", "on"}}, 200, "", {}},
  };
  // Runs all rows with the rack open and then locked. The answers must be the same, since a
  // preview changes nothing and does not ask for the lock.
  for (bool lock : {false, true}) {
    locked_ = lock;
    for (const auto& c : cases) {
      auto a = Post("/api/cues/preview", c.body);
      EXPECT_EQ(a.code, c.code) << c.name << " " << a.body;
      // Changes that contradict themselves or name no target are refused before planning, so there
      // is no plan to look at.
      if (c.code != 200) {
        EXPECT_EQ(a.json.value("error", ""), c.error) << c.name;
        continue;
      }
      EXPECT_EQ(a.json["plan"]["words"], base::Json(c.words)) << c.name;
      EXPECT_FALSE(a.json.contains("error")) << c.name;
    }
  }
  // The cache has no card entry in this test. The house music is therefore left out of the plan
  // with a reason, and the request still succeeds, which is why its words are empty above.
  auto house = Post("/api/cues/preview", {{"house", "on"}});
  EXPECT_EQ(house.json["plan"]["skipped"],
            base::Json::array({"House music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one"}));
  auto plan = Post("/api/cues/preview", {{"unmute", {"/ch/1"}}});
  ASSERT_EQ(plan.json["plan"]["changes"].size(), 1u);
  EXPECT_EQ(plan.json["plan"]["lines"], base::Json::array({"Vox unmuted"}));
  // The plan unmutes the channel, yet the cache still has it muted. The -1 makes a value that is
  // no number fail the comparison.
  EXPECT_EQ(state::Number(cache_->Get("/ch/1/mute")->Value).value_or(-1), 1.0) << "nothing reaches the console";
  EXPECT_EQ(base::Json(plans_->Library().first), base::Json(cues::Library{}));
  // A song's lead is planned too: without a band file to name the vocals
  // and the boost bus there is no plan, and the answer says why.
  auto lead = Post("/api/cues/preview", {{"lead", "/ch/1"}});
  // A plan that can't be made is an answer and not a failed request: the status stays 200, and
  // "error" says why the plan is null.
  EXPECT_EQ(lead.code, 200) << lead.body;
  EXPECT_TRUE(lead.json["plan"].is_null()) << lead.body;
  EXPECT_EQ(lead.json.value("error", ""), "a song's lead needs the band file, with its vocals and boost bus");
}

TEST_F(CueRoutes, ThePreviewPlansWithTodaysPanel) {
  Put("/ch/1/name", std::string("Pastor"));
  Put("/ch/1/mute", 1.0);
  Put("/ch/5/name", std::string("Guest"));
  // This microphone has to be open, or there would be nothing to close when the pastor's is
  // opened.
  Put("/ch/5/mute", 0.0);
  // Dated the day the stopped clock shows, so that the preview finds this service and takes its
  // panel.
  auto [made, err] = plans_->New("2026-10-04", "", "");
  ASSERT_FALSE(err) << err.Message();
  std::vector<serviceplan::Button> panel{
      {.ID = "b1", .Label = "Pastor", .Kind = "speaker", .Changes = {.Unmute = {"/ch/1"}}},
      {.ID = "b2", .Label = "Guest", .Kind = "speaker", .Changes = {.Unmute = {"/ch/5"}}},
  };
  // The panel is saved against the id and revision that New just returned.
  auto [saved, perr] = plans_->SavePanel(made.ID, made.Rev, panel, false);
  ASSERT_FALSE(perr) << perr.Message();
  // The request names only channel 1. Channel 5 comes from the saved panel, as the microphone of
  // another speaker button.
  auto a = Post("/api/cues/preview", {{"kind", "speaker"}, {"unmute", {"/ch/1"}}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["plan"]["words"], base::Json::array({"unmute Pastor", "mute Guest"}))
      << "the other speaker's open mic closes";
}

// The first name found wins: a strip's label from the cache, then a macro's name, then the text as
// it was given.
TEST_F(CueRoutes, TheNamerAnswersLabelsThenMacrosThenTheText) {
  Put("/ch/3/name", std::string("Choir"));
  struct Case {
    const char* name;
    bool macros;
    std::string text, want;
  } cases[] = {
      {"a target", true, "/ch/3", "Choir"},
      {"a macro", true, "m7", "Walk-in"},
      {"anything else", true, "m8", "m8"},
      {"a macro without a manager", false, "m7", "m7"},
      {"a target without a manager", false, "/ch/3", "Choir"},
  };
  for (const auto& c : cases) {
    // A copy for each row, so that the macros of one don't carry over to the next. CueNamer takes
    // the context itself, so no routes are built.
    Context p = ctx_;
    if (c.macros) {
      p.Macros = CueMacros{.List = {}, .Name = [](std::string_view id) {
                             return id == "m7" ? std::string("Walk-in") : std::string();
                           }};
    }
    EXPECT_EQ(CueNamer(p)(c.text), c.want) << c.name;
  }
  Context bare = ctx_;
  bare.Stage = nullptr;
  EXPECT_EQ(CueNamer(bare)("/ch/3"), "channel 3") << "without a stage, a strip is said by its place";
}

TEST_F(CueRoutes, ImportsAnswerEachFailureWithWhatHelps) {
  auto ai = std::make_shared<claude::RundownReader>();  // no key
  // The eight bytes a PNG file starts with and 32 zero bytes: enough to look like a picture, with
  // nothing in it to read.
  const std::string png = base::EncodeBase64(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
  const std::string csv = base::EncodeBase64("Time,Item,Notes\n9:00,Welcome,the pastor\n");
  // With its 11 bytes of JSON around it, one byte over the limit.
  const std::string over(16 * 1024 * 1024 - 10, 'a');
  struct Case {
    const char* name;
    std::shared_ptr<const cues::Importer> reader;
    std::string body;
    int code;
    std::string error;  // the beginning of it
    // Whether the answer suggests pasting the text instead. A missing key counts as false.
    bool paste;
    // The part of the setup the answer points to, or empty when setting something up would not
    // help.
    std::string setup;
  } cases[] = {
      {"only white space", nullptr, R"({"text": " \n\t "})", 422, "choose the rundown's file, or paste its text", false,
       ""},
      {"16 MiB and one byte", nullptr, R"({"text":")" + over + R"("})", 400, "that file is too big (the most is 8 MB)",
       false, ""},
      // Refused as every route refuses a body: in words, by the field.
      {"not JSON", nullptr, "{", 400, "invalid JSON: the request's body breaks off before its end", false, ""},
      {"a file that isn't Base64", nullptr, R"({"file":"Zm9","name":"a.csv"})", 400,
       "file must be the file's bytes in Base64, as the page sends them", false, ""},
      {"a text of another kind", nullptr, R"({"text":7})", 400, "text must be text in double quotes", false, ""},
      {"a picture without a reader", nullptr, R"({"file":")" + png + R"(","type":"image/png","name":"a.png"})", 422,
       std::string(cues::ErrNeedsAIReader.Message()), true, ""},
      {"a picture for a reader without a key", ai, R"({"file":")" + png + R"(","type":"image/png"})", 422, "", true,
       "assistant"},
      {"no cue in it", nullptr, R"({"text": "9:00 -"})", 422, "no cues found in it: one line per cue works best", true,
       ""},
  };
  for (const auto& c : cases) {
    ctx_.Reader = c.reader;
    Build();
    auto a = Do("POST", "/api/services/import", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << " " << a.body.substr(0, 200);
    // Compares the beginning only, so an empty error accepts any sentence. The row for the reader
    // without a key relies on that and is judged by its paste and setup values.
    EXPECT_TRUE(a.json.value("error", "").starts_with(c.error)) << c.name << ": " << a.json.value("error", "");
    EXPECT_EQ(a.json.value("paste", false), c.paste) << c.name;
    EXPECT_EQ(a.json.value("setup", ""), c.setup) << c.name;
  }
  EXPECT_NE(Log().find("admin: rundown not read"), std::string::npos);
  // Checked before the import that works, because the log keeps growing and would hold this line
  // afterwards.
  EXPECT_EQ(Log().find("admin: rundown read "), std::string::npos);

  ctx_.Reader = ai;
  Build();
  // No type is sent, so the name alone has to tell the kind. The AI reader is set but has no key,
  // and the answer names the text reader that read the file.
  auto read = Post("/api/services/import", {{"file", csv}, {"name", "SUNDAY.CSV"}});
  ASSERT_EQ(read.code, 200) << read.body;
  EXPECT_EQ(read.json, base::Json::parse(R"({"drafts":[{"name":"Welcome","notes":"the pastor","time":"09:00"}],)"
                                         R"("reader":"text"})"))
      << "an extension in capitals is CSV";
  EXPECT_NE(Log().find("admin: rundown read"), std::string::npos);
}

// A reader that is set up only in part must not be named, or the editor would offer to read
// pictures that are then refused.
TEST_F(CueRoutes, TheReaderInUseIsTheAIOnlyWhenReady) {
  struct Case {
    const char* name;
    std::shared_ptr<const cues::Importer> reader;
    bool ai;
    std::string want;
  } cases[] = {
      {"none", nullptr, false, "text"},
      {"the AI reader without a key", std::make_shared<claude::RundownReader>(), false, "text"},
      {"a reader that is ready", std::make_shared<ReadyReader>(), true, "AI"},
  };
  for (const auto& c : cases) {
    ctx_.Reader = c.reader;
    Build();
    EXPECT_EQ(Get("/api/services/import").json, (base::Json{{"ai", c.ai}, {"reader", c.want}})) << c.name;
    // The editor's data and the import route must name the same reader, as both are built from the
    // same context.
    EXPECT_EQ(Get("/api/cues").json["reader"], c.want) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::cues::web
