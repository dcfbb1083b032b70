// The macro routes over a macro manager of the test's own, which refuses as
// the real one does (the loud and rack-lock refusals wrapped, the others
// plain) and notes what it was asked in order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/macros/macros_test.h"
#include "internal/macros/web/web.h"

namespace tovanel::macros::web {
namespace {

using admin::kit::Serve;
using admin::kit::Served;

// Requests go through a real router to the macro handlers, and from there to this in-memory Ops,
// so a test can compare the answer, the calls made and the log text. The fake's few fields steer
// it: the lock refuses edits, the cue index and order decide what go runs, and the playing flag
// shows whether undo came too early. Each test gets a fresh fake and table. Edit versions are
// tested at the end over the real manager, because the fake's update checks against a fixed macro
// rather than a saved one.
class FakeOps final : public Ops {
 public:
  std::vector<std::string> calls;  // what was asked, in order
  bool locked = false;
  bool loud = true;           // the macro "m2" is loud
  bool playing = false;       // a timed macro plays until Finish
  // An index into the order, from 0 up to its size; at the size the list is at its end.
  int64_t next = 0;
  std::vector<std::string> order = {"m1", "m2"};
  // Written by both go and run, before they can refuse, so a test can see that the body's flags
  // reached the manager.
  RunOptions lastRun;

  // Built afresh from the order on each call, so a reorder shows in the next status.
  macros::Status Status() override {
    macros::Status s;
    for (const std::string& id : order) s.Macros.push_back({.ID = id, .Name = "Macro " + id, .Style = "snap"});
    s.Next = next;
    s.Locked = locked;
    if (playing) s.Playing = macros::Playing{.ID = "m1", .Duration = 60000};
    return s;
  }
  // Only "m1" has a detail. The plain error for other ids is what the route turns into a 404.
  base::Result<macros::Detail> Detail(std::string_view id) override {
    if (id != "m1") return std::unexpected(base::NewError("no such macro"));
    macros::Detail d;
    d.ID = "m1";
    d.Name = "Macro m1";
    d.Changes.push_back({.Path = "/ch/1/fdr", .After = -3.5, .Now = osc::Value(-10.0)});
    return d;
  }
  base::Error Record() override {
    calls.emplace_back("record");
    // The wrap keeps ErrLocked findable by base::Is, which is how MacroError knows to add the
    // "locked" mark. A plain error with the same text would lose it.
    if (locked) return base::WrapMessage(ErrLocked.Message(), ErrLocked);
    return {};
  }
  base::Result<Draft> Stop() override {
    calls.emplace_back("stop");
    return Draft{.Duration = 1500, .Params = {{.Path = "/ch/1/fdr", .Before = -10.0, .After = -3.5, .Steps = 1, .By = "desk"}}};
  }
  void Discard() override { calls.emplace_back("discard"); }
  base::Result<Macro> Save(const SaveRequest& req) override {
    // Notes name, fade and the number of excluded paths, so "save Walk-in 2500 1" proves that
    // three body fields arrived.
    calls.emplace_back("save " + req.Name + " " + std::to_string(req.FadeMs) + " " + std::to_string(req.Exclude.size()));
    if (req.Name.empty()) return std::unexpected(base::NewError("give the macro a name"));
    return Macro{.ID = "m3", .Name = req.Name, .Style = "snap", .FadeMs = req.FadeMs};
  }
  base::Result<Went> Go(const assistant::Context&, const RunOptions& opt) override {
    calls.emplace_back("go");
    lastRun = opt;
    // Checked before the list is indexed. With two macros, an index of 2 is refused and stays 2.
    if (next >= static_cast<int64_t>(order.size())) {
      return std::unexpected(base::NewError("the end of the cue list: choose a macro to go next"));
    }
    // The index moves on after it is read: from 0, "m1" is answered and 1 is left for the next go.
    std::string id = order[static_cast<size_t>(next++)];
    return Went{.ID = std::move(id), .Run = RunResult{.Skipped = {"/ch/2/fdr"}}};
  }
  base::Error Back() override {
    calls.emplace_back("back");
    // Stops at 0, since go casts the index to an unsigned size.
    if (next > 0) --next;
    return {};
  }
  void Finish() override {
    calls.emplace_back("finish");
    playing = false;
  }
  base::Error Lock(bool on) override {
    calls.emplace_back(on ? "lock on" : "lock off");
    // The flag that record, reorder and update read; running, back and next ignore it, as the rack
    // lock covers editing only.
    locked = on;
    return {};
  }
  base::Error Reorder(const std::vector<std::string>& ids, const std::vector<std::string>& was) override {
    calls.emplace_back("order");
    // The lock is tested before the order, so a stale reorder on a locked rack is answered as
    // locked.
    if (locked) return base::WrapMessage(ErrLocked.Message(), ErrLocked);
    // The whole order must match, position by position, not just the same ids.
    if (was != order) return base::WrapMessage(ErrStaleOrder.Message(), ErrStaleOrder);
    order = ids;
    return {};
  }
  // The noted word depends on whether a macro is playing, so a handler that forgot to finish first
  // would show up in the calls.
  base::Result<assistant::Recorded> UndoLatest(const assistant::Context&) override {
    // The entry of a macro still playing isn't written yet: undo would
    // reverse the one before it.
    calls.emplace_back(playing ? "undo while playing" : "undo");
    return assistant::Recorded{.Entry = assistant::Entry{.ID = 8, .Reason = "undo 7"}};
  }
  base::Result<RunResult> Run(const assistant::Context&, std::string_view id, const RunOptions& opt) override {
    calls.emplace_back("run " + std::string(id));
    lastRun = opt;
    // Only "m2" can be loud, and only an unconfirmed run of it is refused, so other ids go on to
    // the check below.
    if (id == "m2" && loud && !opt.Confirmed) {
      // The level is added to the text while ErrLoud stays wrapped inside, so the answer has both
      // the sentence and the "loud" mark.
      return std::unexpected(base::WrapMessage(ErrLoud.Message() + " (raises Main by 6.1 dB)", ErrLoud));
    }
    if (id != "m1" && id != "m2") return std::unexpected(base::NewError("no such macro"));
    return RunResult{.Entry = assistant::Entry{.ID = 7, .Reason = "macro: Macro " + std::string(id)}};
  }
  base::Result<assistant::Recorded> Reset(const assistant::Context&, std::string_view id) override {
    calls.emplace_back("reset " + std::string(id));
    return assistant::Recorded{.Entry = assistant::Entry{.ID = 9}};
  }
  base::Result<Macro> Update(std::string_view id, const SaveRequest& req,
                             const std::function<base::Error(const Macro&)>& check) override {
    calls.emplace_back("update " + std::string(id) + " " + req.Name);
    if (locked) return std::unexpected(base::WrapMessage(ErrLocked.Message(), ErrLocked));
    // The check sees a macro made up from the id, never an earlier update's result. An update
    // without a version passes it, as the route tests rely on.
    if (base::Error err = check(Macro{.ID = std::string(id), .Name = "Macro " + std::string(id), .Style = "snap"})) {
      return std::unexpected(err);
    }
    return Macro{.ID = std::string(id), .Name = req.Name, .Style = "snap"};
  }
  // Only noted: the macro stays in the order, so later calls still find it.
  base::Error Delete(std::string_view id) override {
    calls.emplace_back("delete " + std::string(id));
    return {};
  }
  base::Error SetNext(std::string_view id) override {
    calls.emplace_back("next " + std::string(id));
    return {};
  }
};

// Owns the fake, the kept log and the router, and sends requests through the router so that path
// matching and body reading are tested too.
class MacroRoutes : public ::testing::Test {
 protected:
  void SetUp() override { Build(fake_); }

  // Replaces the router instead of adding to it, so a test can build again with other operations,
  // or with null, without registering a route twice.
  void Build(std::shared_ptr<Ops> ops) {
    table_ = std::make_unique<httpd::Router>();
    Register({.Macros = std::move(ops), .Log = log_.Logger()})(*table_);
  }

  // The default body is an empty object because an empty text is refused with 400.
  Served Post(std::string_view target, std::string body = "{}") {
    return Serve(*table_, "POST", target, std::move(body));
  }
  Served Get(std::string_view target) { return Serve(*table_, "GET", target, ""); }

  // Held here as well as by the routes, so tests can set its state and read its calls after a
  // request.
  std::shared_ptr<FakeOps> fake_ = std::make_shared<FakeOps>();
  admin::kit::KeptLog log_;
  std::unique_ptr<httpd::Router> table_;
};

// The manager is looked for before the body is read, so even a word that would refuse "{}" for a
// missing field, such as order or lock, answers 404 here.
TEST_F(MacroRoutes, WithoutAManagerEveryRouteAnswersThePlainNotFound) {
  Build(nullptr);
  std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/api/macros"}, {"GET", "/api/macros/m1"}};
  for (std::string_view a : kListActions) routes.emplace_back("POST", "/api/macros/" + std::string(a));
  for (std::string_view a : kMacroActions) routes.emplace_back("POST", "/api/macros/m1/" + std::string(a));
  for (const auto& [method, target] : routes) {
    Served s = Serve(*table_, method, target, method == "POST" ? "{}" : "");
    EXPECT_EQ(s.code, 404) << target;
    EXPECT_EQ(s.body, "macros need the state cache and the assistant (both on by default)\n") << target;
  }
}

// Walks the patterns the router really holds, so a new word without the right marks fails here.
TEST_F(MacroRoutes, EveryWordIsItsOwnRouteWithItsMarks) {
  const std::vector<std::string> volunteers = {"POST /api/macros/go", "POST /api/macros/back",
                                               "POST /api/macros/finish", "POST /api/macros/{id}/run",
                                               "POST /api/macros/{id}/next"};
  int posts = 0;
  for (const std::string& pattern : table_->Patterns()) {
    if (!pattern.starts_with("POST ")) continue;
    ++posts;
    const httpd::Marks marks = table_->MarksOf(pattern);
    const bool volunteer = std::find(volunteers.begin(), volunteers.end(), pattern) != volunteers.end();
    EXPECT_EQ(marks.Any(mark::kVolunteer), volunteer) << pattern;
    // The lock is the one word an operator's phone may not ask.
    EXPECT_EQ(marks.Any(mark::kOperator), pattern != "POST /api/macros/lock") << pattern;
    EXPECT_FALSE(marks.Any(mark::kBand | mark::kReadonly)) << pattern;
  }
  // Ten list-wide words and five for one macro. A word added to either list changes this count.
  EXPECT_EQ(posts, 15);
  // The lock's kNone still counts as marked: it says on purpose that no phone may ask, unlike a
  // route given no marks.
  EXPECT_TRUE(table_->Unmarked().empty());
}

// Record uses no field of the body, yet a bad fade is still refused: every field is read for every
// word, before the action runs.
TEST_F(MacroRoutes, BodiesMustBeOneJSONObjectBeforeAnythingIsDone) {
  struct Case {
    std::string name, body;
    int code;
  };
  const std::vector<Case> cases = {
      {"empty", "", 400},
      {"not JSON", "{", 400},
      {"a list", "[]", 400},
      {"null", "null", 400},
      {"a fade that isn't whole", R"({"fade_ms": 2.5})", 400},
      {"an empty object", "{}", 200},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the empty check below speaks of this body alone.
    fake_->calls.clear();
    Served s = Post("/api/macros/record", c.body);
    EXPECT_EQ(s.code, c.code) << c.name << ": " << s.body;
    if (c.code == 400) {
      EXPECT_TRUE(admin::kit::RefusedBody(s.body)) << c.name << ": " << s.body;
      EXPECT_TRUE(fake_->calls.empty()) << c.name;
    }
  }
  // The name alone fills the large limit, and the JSON around it adds 11 bytes, which takes the
  // body just over.
  Served big = Post("/api/macros/save", R"({"name":")" + std::string(admin::kit::kMaxLargeBody, 'a') + R"("})");
  EXPECT_EQ(big.code, 413);
  Served fits = Post("/api/macros/save", R"({"name":")" + std::string(admin::kit::kMaxBody * 4, 'a') + R"("})");
  EXPECT_EQ(fits.code, 200) << "a body over the small limit but under 1 MiB";
}

TEST_F(MacroRoutes, StatusAndDetail) {
  Served st = Get("/api/macros");
  ASSERT_EQ(st.code, 200);
  EXPECT_EQ(st.json["macros"].size(), 2u);
  EXPECT_EQ(st.json["next"], 0);

  Served d = Get("/api/macros/m1");
  ASSERT_EQ(d.code, 200);
  // The console's value is held as an osc::Value but must reach the page as a bare number.
  EXPECT_EQ(d.json["changes"][0]["now"], -10.0);

  Served none = Get("/api/macros/zz");
  EXPECT_EQ(none.code, 404);
  EXPECT_EQ(none.body, "no such macro\n");
}

TEST_F(MacroRoutes, GoAtTheEndOfTheListAnswersTheRefusalAlone) {
  // One past the last of the two macros, the state left after both have run.
  fake_->next = 2;
  Served s = Post("/api/macros/go");
  EXPECT_EQ(s.code, 409);
  // Compared whole, so a stray "loud", "locked" or "stale" mark would fail it.
  EXPECT_EQ(s.json, (base::Json{{"error", "the end of the cue list: choose a macro to go next"}}));
  EXPECT_EQ(log_.Text().find("admin: macros"), std::string::npos) << "a refusal logs nothing";
}

TEST_F(MacroRoutes, GoAnswersWhichMacroRanWithItsResult) {
  // Starts at index 0, so "m1" is the macro that runs.
  Served s = Post("/api/macros/go", R"({"skip_changed": true})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["ok"], true);
  EXPECT_EQ(s.json["id"], "m1");
  EXPECT_EQ(s.json["run"]["skipped"], base::Json::array({"/ch/2/fdr"}));
  EXPECT_TRUE(fake_->lastRun.SkipChanged);
  // The log line is written only after the action succeeded, and its action is the full request
  // path.
  EXPECT_NE(log_.Text().find(R"(msg="admin: macros" action=/api/macros/go remote=127.0.0.1:40000)"), std::string::npos)
      << log_.Text();
}

TEST_F(MacroRoutes, ALoudRunIsRefusedThenRunsConfirmed) {
  // The default body says nothing of confirming, which counts as not confirmed.
  Served first = Post("/api/macros/m2/run");
  EXPECT_EQ(first.code, 409);
  EXPECT_EQ(first.json["error"], "this macro is marked loud: confirm to run it (raises Main by 6.1 dB)");
  EXPECT_EQ(first.json["loud"], true);
  EXPECT_FALSE(first.json.contains("locked"));

  Served again = Post("/api/macros/m2/run", R"({"confirmed": true})");
  ASSERT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(again.json["entry"]["id"], 7);
  EXPECT_TRUE(fake_->lastRun.Confirmed);
  EXPECT_NE(log_.Text().find(R"(msg="admin: macro" id=m2 action=/api/macros/m2/run)"), std::string::npos)
      << log_.Text();
}

TEST_F(MacroRoutes, WhileLockedEditingIsRefusedAndRunningRuns) {
  // Locks through the route itself, and the fake stays locked for the rest of the test.
  ASSERT_EQ(Post("/api/macros/lock", R"({"locked": true})").code, 200);
  // A body that doesn't say locked or not unlocks nothing.
  EXPECT_EQ(Post("/api/macros/lock", "{}").code, 400);
  // The order sent matches the current one and the update names no version, so the lock is the
  // only thing that can refuse them.
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/macros/record", "{}"}, {"/api/macros/order", R"({"ids":["m2","m1"],"was":["m1","m2"]})"},
           {"/api/macros/m1/update", R"({"name":"New"})"}}) {
    Served s = Post(target, body);
    EXPECT_EQ(s.code, 409) << target;
    EXPECT_EQ(s.json["error"], "the rack is locked: unlock it to record, edit or reorder macros") << target;
    EXPECT_EQ(s.json["locked"], true) << target;
    EXPECT_FALSE(s.json.contains("loud")) << target;
  }
  // Running, choosing the next macro and going back must still work in the middle of a locked
  // show.
  Served run = Post("/api/macros/m1/run");
  EXPECT_EQ(run.code, 200) << run.body;
  EXPECT_EQ(Post("/api/macros/m1/next").json, (base::Json{{"ok", true}}));
  EXPECT_EQ(Post("/api/macros/back").json, (base::Json{{"ok", true}}));
}

TEST_F(MacroRoutes, UndoEndsTheMacroStillPlayingFirst) {
  // Finish clears this flag. Undoing first would note "undo while playing" and then "finish".
  fake_->playing = true;
  Served s = Post("/api/macros/undo");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["id"], 8);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"finish", "undo"}));
}

// Go, order and undo are left out here because each has a test of its own.
TEST_F(MacroRoutes, ListWideAnswers) {
  struct Case {
    std::string action, body;
    base::Json want;  // the fields the answer must hold
    std::string call;
  };
  const std::vector<Case> cases = {
      {"record", "{}", {{"ok", true}}, "record"},
      {"stop", "{}", {{"duration_ms", 1500}}, "stop"},
      {"discard", "{}", {{"ok", true}}, "discard"},
      {"save", R"({"name":"Walk-in","fade_ms":2500,"exclude":["/ch/2/fdr"]})", {{"id", "m3"}, {"fade_ms", 2500}},
       "save Walk-in 2500 1"},
      {"back", "{}", {{"ok", true}}, "back"},
      {"finish", "{}", {{"ok", true}}, "finish"},
      {"lock", R"({"locked":true})", {{"ok", true}}, "lock on"},
  };
  // The lock comes last in the cases because it leaves the fake locked, and a record after it
  // would be refused.
  for (const Case& c : cases) {
    fake_->calls.clear();
    Served s = Post("/api/macros/" + c.action, c.body);
    ASSERT_EQ(s.code, 200) << c.action << ": " << s.body;
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(s.json[k], v) << c.action << " " << k;
    // Exactly one call: a handler that did something extra on the way would fail here.
    EXPECT_EQ(fake_->calls, std::vector<std::string>{c.call}) << c.action;
  }
  EXPECT_EQ(Post("/api/macros/save", R"({"name":""})").json, (base::Json{{"error", "give the macro a name"}}));
}

// Two screens reorder the same cue list: the one read before the other's
// move is refused and says so, and a reorder that names no order read is
// refused before it reaches the rack.
TEST_F(MacroRoutes, AReorderCarriesTheOrderItWasReadFrom) {
  // Refused by the route with 400, for a body that lacks a field; the manager's own refusals are
  // 409.
  Served bare = Post("/api/macros/order", R"({"ids":["m2","m1"]})");
  EXPECT_EQ(bare.code, 400) << bare.body;
  EXPECT_EQ(bare.json["error"], "say which order you read (was) beside the new one (ids)");
  EXPECT_TRUE(fake_->calls.empty());

  // This turns the fake's order into m2, m1, so the next request, which still says it read m1, m2,
  // no longer matches.
  Served first = Post("/api/macros/order", R"({"ids":["m2","m1"],"was":["m1","m2"]})");
  ASSERT_EQ(first.code, 200) << first.body;
  Served stale = Post("/api/macros/order", R"({"ids":["m1","m2"],"was":["m1","m2"]})");
  EXPECT_EQ(stale.code, 409) << stale.body;
  EXPECT_EQ(stale.json["error"], "the cue list changed since you looked: check again");
  EXPECT_EQ(stale.json["stale"], true);
  EXPECT_EQ(fake_->order, (std::vector<std::string>{"m2", "m1"})) << "the first screen's move stands";
}

// The word is cut from the path by the id's length: "m1/reset" loses three characters, the id and
// its slash, and leaves "reset".
TEST_F(MacroRoutes, EachMacroWordFindsItsMacroAndWord) {
  struct Case {
    std::string target, call;
    base::Json want;
  };
  const std::vector<Case> cases = {
      {"/api/macros/m1/reset", "reset m1", {{"id", 9}}},
      {"/api/macros/m2/update", "update m2 Outro", {{"id", "m2"}, {"name", "Outro"}}},
      {"/api/macros/m1/delete", "delete m1", {{"ok", true}}},
      {"/api/macros/m2/next", "next m2", {{"ok", true}}},
  };
  for (const Case& c : cases) {
    fake_->calls.clear();
    // One body serves all the cases, as only update makes use of the name.
    Served s = Post(c.target, R"({"name":"Outro"})");
    ASSERT_EQ(s.code, 200) << c.target << ": " << s.body;
    // Only the listed fields are compared, since an entry or a macro carries others as well.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(s.json[k], v) << c.target << " " << k;
    EXPECT_EQ(fake_->calls, std::vector<std::string>{c.call}) << c.target;
  }
}

TEST_F(MacroRoutes, AnErrorNeitherLoudNorLockedIs409WithTheErrorAlone) {
  // An unknown id is a 409 here, though the detail route answers 404: whatever the manager refuses
  // in an action goes through MacroError.
  Served s = Post("/api/macros/zz/run");
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.json, (base::Json{{"error", "no such macro"}}));
}

}  // namespace
}  // namespace tovanel::macros::web

namespace tovanel::macros::web {
namespace {

// The macro routes over the real manager.
class MacroEdits : public macros::MacrosTest {
 protected:
  // The base comes first, as it makes the manager that Of wraps. Wrapping a null one would leave
  // each route answering 404.
  void SetUp() override {
    macros::MacrosTest::SetUp();
    Register({.Macros = Of(m), .Log = log_.Logger()})(table_);
  }
  admin::kit::Served Post(std::string_view target, const base::Json& body) {
    return admin::kit::Serve(table_, "POST", target, body.dump());
  }

  httpd::Router table_;
  admin::kit::KeptLog log_;
};

// Two screens opened one macro's edit: the first save goes through, the
// second (made on what it read before) is refused with a sentence and the
// first one's kept; a save at the version now goes through.
TEST_F(MacroEdits, AStaleEditOfAMacroIsRefused) {
  const Macro intro = Stored("Intro", {{"/ch/1/fdr", -12.0, 0}});
  auto status = admin::kit::Serve(table_, "GET", "/api/macros", "");
  ASSERT_EQ(status.code, 200) << status.body;
  // Plays the part of both screens' copy: each edit below that sends it claims to have seen the
  // macro as it was now.
  const std::string read = status.json["versions"][intro.ID];
  ASSERT_FALSE(read.empty());
  const std::string target = "/api/macros/" + intro.ID + "/update";

  // The version is worked out from name, color, shortcut, style and fade, so the new name alone
  // makes the one read above stale.
  auto first = Post(target, {{"name", "Walk-in"}, {"style", "snap"}, {"version", read}});
  ASSERT_EQ(first.code, 200) << first.body;
  auto second = Post(target, {{"name", "Opener"}, {"color", "red"}, {"style", "snap"}, {"version", read}});
  EXPECT_EQ(second.code, 409) << second.body;
  EXPECT_EQ(second.json["stale"], true);
  EXPECT_EQ(second.json["error"], "someone else changed this macro since you opened it: reload to see theirs");
  auto kept = m->Detail(intro.ID);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Name, "Walk-in");
  // The refused edit also sent a color, so an empty one shows that no part of it was written.
  EXPECT_EQ(kept->Color, "");

  const std::string now = admin::kit::Serve(table_, "GET", "/api/macros", "").json["versions"][intro.ID];
  EXPECT_NE(now, read);
  // The same edit as the refused one, with only the version changed, so the version alone decided
  // the refusal.
  auto again = Post(target, {{"name", "Opener"}, {"color", "red"}, {"style", "snap"}, {"version", now}});
  EXPECT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(m->Detail(intro.ID)->Name, "Opener");
}

}  // namespace
}  // namespace tovanel::macros::web
