// The theater's show on the simulated console over loopback: the plan of a
// scene against what the console holds, the view with its drift, undos
// followed through the journal, the scene step with its refusals, the
// saves of the cast, scenes, runs and checks, and the printed cue sheet
// read with pdftotext and pdfinfo, checked in what the console, the
// journal, theater.json and the PDF hold.

#include <gtest/gtest.h>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/cloud/cloud.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/phones/phone_local.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/theater/live.h"
#include "internal/theater/theater_test_fixtures.h"
#include "internal/theater/web/web.h"

namespace tovanel::theater::web {
namespace {

using admin::kit::Answer;

using show_test::kBand;
using show_test::line;
using show_test::scene;
using show_test::Scripted;

// Runs the real routes over the fixture's simulated console, stores and journal. Tests act through
// HTTP, then check the outcome in the console, the journal and theater.json rather than trusting
// the answer alone.
class TheaterTest : public show_test::ShowSimTest {
 protected:
  // Register takes the context by value, so replacing a field of ctx_ afterwards doesn't reach the
  // routes already made. Set such fields before this runs, or have the routes made again.
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    ctx_.Links.Handoffs = handoffs_;
    ctx_.Links.Stage = stage;
    // The stage is moved from here, so Links.Stage has to take its copy first.
    ctx_.Theater = std::make_shared<Live>(ShowParts(std::move(stage)));
    // The cues a scene may name. In these tests m1 has its values folded into the step's journal
    // entry, while m2 plays on its own after the step.
    ctx_.CueList = [] { return std::vector<CueChoice>{{"m1", "Thunder"}, {"m2", "Slow fade"}}; };
    return Register(ctx_);
  }
  // Reads the show through the store the routes use. A failed read marks the test as failed and
  // yields an empty show, so the caller's next checks still run.
  theater::Show Stored() {
    auto store = LiveForTests::StoreOf(*ctx_.Theater);
    auto show = store->Get(Path("band.yaml"));
    EXPECT_TRUE(show) << show.error().Message();
    return show.value_or(theater::Show{});
  }
  // Posts the body as given. Without "do" the step counts as a GO, which many tests rely on; "rev"
  // and "at" say what the asking page last saw.
  Answer Go(base::Json body) { return Post("/api/theater/go", body); }

  // Kept as a member so that tests can copy it, swap one part and register a second set of routes.
  Context ctx_;
};

// Made to overlap: going from s1 to s2 only opens /ch/2, since /ch/1 is open already, and s3
// shares no mic with either. Only s2 has a cue.
const base::Json kThreeScenes = base::Json::array({
    scene("s1", "Prologue", {line("/ch/1")}),
    scene("s2", "Woods", {line("/ch/1"), line("/ch/2")}, "m1"),
    scene("s3", "Tower", {line("/ch/3")}),
});

// ---- Readiness ----

TEST_F(TheaterTest, WithoutAFolderOrABandTheRoutesSaySo) {
  // Only the stores and the stage are given, with no folder to keep a show in. A router of its own
  // leaves the fixture's routes alone.
  Context none{.Theater = std::make_shared<Live>(Live::Parts{.Stores = stores_, .Stage = svc_})};
  httpd::Router t;
  Register(none)(t);
  Answer off = admin::kit::Ask(t, "GET", "/api/theater", "");
  // The view answers 200 with "enabled" false so a page can still draw itself, while asking for a
  // plan is an outright 404.
  EXPECT_EQ(off.code, 200);
  EXPECT_EQ(off.json, (base::Json{{"enabled", false}}));
  Answer plan = admin::kit::Ask(t, "GET", "/api/theater/plan?to=s1", "");
  EXPECT_EQ(plan.code, 404);
  EXPECT_EQ(plan.json["error"], "the show is kept next to the undo history: turn it on in Settings (assistant.journal)");
  // Asking must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(Path("theater.json")));

  // Now the fixture's own routes, which have a folder but no band file: the view leaves "show" out
  // and still lists both cues.
  svc_->SetBandFile("");
  Answer view = Do("GET", "/api/theater");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["enabled"], true);
  EXPECT_FALSE(view.json.contains("show"));
  EXPECT_EQ(view.json["cues"].size(), 2u);
  // The body needs one of the route's fields, or it would be refused with 400 before the missing
  // band is noticed.
  Answer go = Go({{"do", "go"}});
  EXPECT_EQ(go.code, 409);
  EXPECT_EQ(go.json["error"], "choose the show's cast first: pick a setup on the Stage page");
  EXPECT_EQ(go.json["no_band"], true);
}

// ---- The view ----

TEST_F(TheaterTest, TheViewWithCurrentNextPrevAndDrift) {
  // A show written without "rev" stands at revision 1, which is what the steps below send.
  Show({{"scenes", kThreeScenes}});
  Answer a = Do("GET", "/api/theater");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["band"], "Into the Woods");
  // Before the first GO these keys are absent, not null; the phone's state answers the same case
  // with nulls.
  EXPECT_FALSE(a.json.contains("current"));
  EXPECT_FALSE(a.json.contains("drift"));
  EXPECT_FALSE(a.json.contains("prev"));
  EXPECT_EQ(a.json["next"]["scene"]["id"], "s1");
  EXPECT_EQ(a.json["checks"].size(), 3u);

  // An empty "at" says the page saw a show not yet started.
  Answer go = Go({{"rev", 1}, {"at", ""}});
  ASSERT_EQ(go.code, 200) << go.body;
  a = Do("GET", "/api/theater");
  EXPECT_EQ(a.json["current"]["scene"]["id"], "s1");
  EXPECT_EQ(a.json["drift"], false);
  // s1 is the first scene, so there is still nothing before it.
  EXPECT_FALSE(a.json.contains("prev"));
  EXPECT_EQ(a.json["next"]["scene"]["id"], "s2");

  // Someone opens Kim at the desk: the scene has drifted, and its plan puts it back.
  SimSet("/ch/3/mute", int32_t{0});
  // /ch/3 isn't in s1, so opening it is the one difference from the scene, and the plan holds the
  // single change that mutes it again.
  a = Do("GET", "/api/theater");
  EXPECT_EQ(a.json["drift"], true);
  EXPECT_EQ(a.json["current"]["changes"], (base::Json::array({{{"path", "/ch/3/mute"}, {"value", 1}}})));

  // Both steps send revision 1: stepping moves "at" and leaves the revision alone. The walk ends
  // on s3, where "next" drops out.
  ASSERT_EQ(Go({{"rev", 1}, {"at", "s1"}}).code, 200);
  ASSERT_EQ(Go({{"rev", 1}, {"at", "s2"}}).code, 200);
  a = Do("GET", "/api/theater");
  EXPECT_EQ(a.json["current"]["scene"]["id"], "s3");
  // The desk's "prev" is just id and name, compared whole; the notes are part of the phone's state
  // only.
  EXPECT_EQ(a.json["prev"], (base::Json{{"id", "s2"}, {"name", "Woods"}}));
  EXPECT_FALSE(a.json.contains("next"));

  Answer plan = Do("GET", "/api/theater/plan?to=s2");
  ASSERT_EQ(plan.code, 200) << plan.body;
  // The plan gives the cue's name from CueList, not the id m1 that the scene stores.
  EXPECT_EQ(plan.json["plan"]["cue"], "Thunder");
  // The show is there: only a scene gone is a 404, a scene unsaid is the asker's.
  struct Case {
    std::string target;
    int code;
    // The exact sentence is compared, since pages show it to people as it comes.
    std::string error;
  } cases[] = {
      {"/api/theater/plan?to=nope", 404, "that scene isn't in the show any more"},
      {"/api/theater/plan", 422, "say which scene to plan: ?to= and the scene's id"},
      {"/api/theater/plan?to=", 422, "say which scene to plan: ?to= and the scene's id"},
  };
  for (const Case& c : cases) {
    Answer a = Do("GET", c.target);
    EXPECT_EQ(a.code, c.code) << c.target;
    EXPECT_EQ(a.json["error"], c.error) << c.target;
  }
}

// Compares one view as read by the desk and by a paired phone. Both learn whose link is open, but
// only the desk gets the token and the path built from it.
TEST_F(TheaterTest, TheStageManagersLinkStaysOffPairedPhones) {
  Show({{"scenes", kThreeScenes}});
  handoff::Link l{.Kind = "cues", .Name = "Jordan"};
  // Without the Scenes grant this would not be a link that may call the scenes.
  l.Grant.Scenes = true;
  auto [link, err] = handoffs_->Create(l, "");
  ASSERT_FALSE(err) << err.Message();
  Answer desk = Do("GET", "/api/theater");
  EXPECT_EQ(desk.json["handoff"]["token"], link.Token);
  EXPECT_EQ(desk.json["handoff"]["path"], "/h/" + link.Token + "/cues");

  // Built by hand because the mark of a paired phone is a value on the request itself, which the
  // Do helper gives no way to set.
  auto phone = httpd::Request::New("GET", "/api/theater", "");
  ASSERT_TRUE(phone);
  phone->SetValue(admin::kit::kPairedPhoneKey, true);
  httpd::ResponseRecorder w;
  table_->Serve(w, *phone);
  ASSERT_EQ(w.Code(), 200);
  base::Json seen = base::Json::parse(w.Body());
  EXPECT_EQ(seen["handoff"]["name"], "Jordan");
  EXPECT_FALSE(seen["handoff"].contains("token"));
  EXPECT_FALSE(seen["handoff"].contains("path"));
  // Searches the whole body, so the token would be found under any other key too, not just under
  // "handoff".
  EXPECT_EQ(w.Body().find(link.Token), std::string::npos);
}

// ---- Following undos ----

TEST_F(TheaterTest, AnUndoneStepMovesTheShowBack) {
  // The undo goes straight to the change service and the theater isn't told. It finds out from the
  // journal the next time the show is read.
  Show({{"scenes", kThreeScenes}});
  ASSERT_EQ(Go({{"rev", 1}, {"at", ""}}).code, 200);
  Answer second = Go({{"rev", 1}, {"at", "s1"}});
  ASSERT_EQ(second.code, 200) << second.body;
  // The second step's entry, the one that moved the show from s1 to s2.
  const int64_t entry = second.json["entry"]["id"];
  EXPECT_EQ(Undone(*journal_, entry).Undone, false);

  // Undoes the console change only; the stored position still says s2 until the view below is
  // asked for.
  auto [undo, err] = assistant::Outcome(change_->Undo({}, entry, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Undone(*journal_, entry).Undone, true);
  Answer a = Do("GET", "/api/theater");
  EXPECT_EQ(a.json["show"]["at"], "s1");
  // The move back is written to the store, not just shown in the answer.
  EXPECT_EQ(Stored().At, "s1");
  // A second read finds the position already corrected, so the log still holds one line and not
  // two.
  Do("GET", "/api/theater");
  EXPECT_EQ(Logged("admin: theater position follows an undo"), 1u);

  // The undo undone: the step counts again.
  auto [redo, redo_err] = assistant::Outcome(change_->Undo({}, undo.ID, false));
  ASSERT_FALSE(redo_err) << redo_err.Message();
  // Undoing the undo's own entry makes the first entry count again, so following undos can't be a
  // matter of finding one later undo.
  EXPECT_EQ(Undone(*journal_, entry).Undone, false);
  EXPECT_EQ(Undone(*journal_, entry).Known, true);
  // An entry the journal lacks is not undone.
  EXPECT_EQ(Undone(*journal_, 999).Known, false);
  // Known tells "not in the journal" from "there and not undone"; Undone is false for both, so a
  // caller that cares must look at Known.
  EXPECT_EQ(Undone(*journal_, 999).Undone, false);
}

// ---- Stepping ----

TEST_F(TheaterTest, GoOpensTheScenesMicsAsOneEntryWithItsCue) {
  // Two steps: the first only sets the scene, the second goes from s1 to s2 and brings the cue m1
  // with it.
  Show({{"scenes", kThreeScenes}});
  ASSERT_EQ(Go({{"rev", 1}, {"at", ""}}).code, 200);
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  Answer a = Go({{"do", "go"}, {"rev", 1}, {"at", "s1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The reason is built from the verb and the scene's name. A phone's step starts with "Handoff"
  // and the person's name instead of "Cues".
  EXPECT_EQ(a.json["entry"]["reason"], "Cues: GO Woods");
  EXPECT_EQ(SimText("/ch/2/mute"), "0");
  EXPECT_EQ(SimText("/ch/9/mute"), "1") << "the cue's values joined the entry";
  // /ch/1 was open already, so opening /ch/2 is the only change of the scene. The cue's /ch/9 is
  // in the journal entry but not in the plan.
  EXPECT_EQ(a.json["plan"]["changes"].size(), 1u) << "the plan keeps the scene's own changes";
  EXPECT_EQ(a.json["show"]["at"], "s2");
  EXPECT_FALSE(a.json.contains("warning"));
  EXPECT_EQ(macros_.calls.back(), "ran m1");

  theater::Show s = Stored();
  EXPECT_EQ(s.At, "s2");
  ASSERT_EQ(s.Log.size(), 2u);
  EXPECT_EQ(s.Log[1].How, "go");
  EXPECT_EQ(s.Log[1].Kind, "scene");
  // The log row keeps the entry's id, the tie between a step and the journal.
  EXPECT_EQ(s.Log[1].Entry, a.json["entry"]["id"].get<int64_t>());
  EXPECT_EQ(s.Rev, 1) << "a step never changes the revision";
  EXPECT_EQ(Logged("admin: theater go"), 2u);

  // Back to the first scene.
  Answer back = Go({{"do", "back"}, {"rev", 1}, {"at", "s2"}});
  // Back is a full step to s1: /ch/2 isn't in that scene and is muted again, and the log gets a
  // row of its own.
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(back.json["entry"]["reason"], "Cues: Back Prologue");
  EXPECT_EQ(SimText("/ch/2/mute"), "1");
  EXPECT_EQ(Stored().Log.back().How, "back");
}

// Each case is refused before anything is written, so they can share one show and the journal and
// log are checked once after the loop.
TEST_F(TheaterTest, TheStepsRefusals) {
  // Revision 3 rather than the usual 1, so that the current show in a refusal can be told from a
  // default.
  Show({{"rev", 3}, {"scenes", kThreeScenes}});
  struct Case {
    base::Json body;
    int code;
    std::string error;
    // Whether the answer must hold "end", the key that marks the first scene, the last scene or an
    // empty show apart from a stale page.
    bool end;
  };
  // "do" is matched exactly, so "GO" is refused. The -5 tests the revision alone, with "at" right;
  // the next case has the revision right and "at" wrong.
  const std::vector<Case> cases = {
      {{{"do", "back"}, {"rev", 3}, {"at", ""}}, 409, "this is the first scene", true},
      {{{"do", "GO"}, {"rev", 3}, {"at", ""}}, 422, "GO or Back", false},
      {{{"rev", -5}, {"at", ""}}, 409, "the show was changed on another device: here it is as it is now", false},
      {{{"rev", 3}, {"at", "s2"}}, 409, "another device already moved the show on: here's where it is now", false},
      {{{"rev", 3}, {"at", ""}, {"to", "nope"}}, 422, "that scene isn't in the show any more", false},
  };
  for (const Case& c : cases) {
    Answer a = Go(c.body);
    EXPECT_EQ(a.code, c.code) << c.body.dump() << " " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.body.dump();
    EXPECT_EQ(a.json.contains("end"), c.end) << c.body.dump();
    // A stale page needs the show as it is now to catch up. Both stale cases must bring it; the
    // end of the list needs no such thing.
    if (c.code == 409 && !c.end) {
      EXPECT_EQ(a.json["current"]["rev"], 3) << c.body.dump();
    }
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_TRUE(Stored().Log.empty());

  // The last scene, then a show with none.
  ASSERT_EQ(Go({{"rev", 3}, {"at", ""}, {"to", "s3"}}).code, 200);
  const size_t entries = journal_->Size();
  Answer last = Go({{"rev", 3}, {"at", "s3"}});
  EXPECT_EQ(last.code, 409);
  EXPECT_EQ(last.json["error"], "that was the last scene");
  EXPECT_EQ(last.json["end"], true);
  EXPECT_EQ(journal_->Size(), entries);
  // Just the jump is logged; the refused GO adds no row.
  EXPECT_EQ(Stored().Log.size(), 1u);

  // Writes a new show over the old one, which is back at revision 1, so the step sends 1 and not
  // 3.
  Show({{"scenes", base::Json::array()}});
  Answer none = Go({{"rev", 1}, {"at", ""}});
  EXPECT_EQ(none.code, 409);
  EXPECT_EQ(none.json["error"], "there are no scenes yet: add the first one");
}

// Plays two pages that loaded the same show. The revision can't tell them apart, since steps don't
// raise it, so "at" has to.
TEST_F(TheaterTest, TwoDevicesTheSecondStepIsStale) {
  Show({{"scenes", kThreeScenes}});
  // Both pages saw the show not started; the first GO wins.
  Answer first = Go({{"rev", 1}, {"at", ""}});
  ASSERT_EQ(first.code, 200) << first.body;
  const size_t entries = journal_->Size();
  Answer second = Go({{"rev", 1}, {"at", ""}});
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.json["error"], "another device already moved the show on: here's where it is now");
  // The loser is told the show stands at s1, enough to ask again from there.
  EXPECT_EQ(second.json["current"]["at"], "s1");
  EXPECT_EQ(journal_->Size(), entries);
  // One step is stored, so the second press didn't call the next scene by accident.
  EXPECT_EQ(Stored().Steps.size(), 1u);

  // A jump to where it stands, nothing drifted: no entry, still a step.
  Answer jump = Go({{"rev", 1}, {"at", "s1"}, {"to", "s1"}});
  ASSERT_EQ(jump.code, 200) << jump.body;
  // The desk's answer keeps "entry" as null when nothing changed; the phone's answer leaves the
  // key out.
  EXPECT_TRUE(jump.json["entry"].is_null());
  EXPECT_EQ(Stored().Steps.size(), 2u);
  // The stored log says "jump" although the log line written for it says go.
  EXPECT_EQ(Stored().Log.back().How, "jump");
  EXPECT_EQ(Logged("admin: theater go"), 2u) << "a jump logs as a GO";
}

// A cue that isn't folded into the entry can fail once the scene is already set. The step then
// stands with 200 and the failure is passed on as a warning.
TEST_F(TheaterTest, ACueThatPlaysOnItsOwnAndFailsIsAWarning) {
  Show({{"scenes", base::Json::array({scene("s1", "Storm", {line("/ch/1")}, "m2")})}});
  macros_.fail = "the console isn't answering";
  Answer a = Go({{"rev", 1}, {"at", ""}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["warning"], "the cue Slow fade didn't run: the console isn't answering");
  // The show has moved despite the failed cue.
  EXPECT_EQ(Stored().At, "s1");
}

// The scene names a cue that CueList doesn't have. That is a remark in the plan, not a reason to
// refuse the scene's mics.
TEST_F(TheaterTest, ASceneWhoseCueIsGoneStepsWithoutIt) {
  Show({{"scenes", base::Json::array({scene("s1", "Storm", {line("/ch/1")}, "gone")})}});
  Answer a = Go({{"rev", 1}, {"at", ""}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The top-level warning is for a cue that was tried and failed; a cue that is gone is told in
  // the plan's own warnings.
  EXPECT_FALSE(a.json.contains("warning"));
  EXPECT_EQ(a.json["plan"]["warnings"].back(), "Its cue isn't there any more: choose another one for this scene");
  // No call to the macros may mention the missing id, so it isn't even tried.
  for (const std::string& c : macros_.calls) EXPECT_EQ(c.find("gone"), std::string::npos) << c;
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
}

// A show outlives its band file: with the file missing, the view still answers 200, names the
// problem and shows the scenes with their mics skipped.
TEST_F(TheaterTest, ABandFileThatDoesntLoadIsTheViewsProblem) {
  Show({{"scenes", kThreeScenes}, {"at", "s1"}});
  svc_->SetBandFile(Path("gone.yaml"));
  // The same show under the missing file's key.
  base::Json doc = base::Json::parse(*base::ReadFile(Path("theater.json")));
  doc["shows"][Path("gone.yaml")] = doc["shows"][Path("band.yaml")];
  // WriteFileAtomic returns an error, so false means it was written.
  ASSERT_FALSE(base::WriteFileAtomic(Path("theater.json"), doc.dump(), 0644));
  Answer a = Do("GET", "/api/theater");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.value("problem", "").empty());
  EXPECT_EQ(a.json["band"], "");
  EXPECT_TRUE(a.json["cast"]["mics"].empty());
  EXPECT_TRUE(a.json["current"]["open"].empty());
  EXPECT_TRUE(a.json["current"]["close"].empty());
  // With no cast to match, each mic is skipped: one in s1, the current scene, and two in s2, the
  // next.
  EXPECT_EQ(a.json["current"]["skipped"].size(), 1u) << a.json["current"].dump();
  EXPECT_EQ(a.json["next"]["skipped"].size(), 2u);
}

// The log's times come from the fixture's clock, moved by hand, so durations are exact.
TEST_F(TheaterTest, TheCueLogReportAndItsClear) {
  Show({{"scenes", kThreeScenes}});
  Answer empty = Do("GET", "/api/theater/log");
  ASSERT_EQ(empty.code, 200) << empty.body;
  EXPECT_TRUE(empty.json["report"]["rows"].empty());
  // "started" is missing until the first step, while the counts are there from the start as 0.
  EXPECT_FALSE(empty.json["report"].contains("started"));
  EXPECT_EQ(empty.json["report"]["on_time"], 0);

  ASSERT_EQ(Go({{"rev", 1}, {"at", ""}}).code, 200);
  // Ten seconds between the two GOs become the first row's length. The second scene is still
  // running, so its row has no length yet.
  clock_.Advance(std::chrono::seconds(10));
  ASSERT_EQ(Go({{"rev", 1}, {"at", "s1"}}).code, 200);
  Answer two = Do("GET", "/api/theater/log");
  ASSERT_EQ(two.json["report"]["rows"].size(), 2u);
  EXPECT_EQ(two.json["report"]["rows"][0]["lasted_s"], 10);
  EXPECT_FALSE(two.json["report"]["rows"][1].contains("lasted_s"));

  // Stands for the rack lock of show mode. Clearing the log is refused under it, and reading it
  // still works.
  locked_ = true;
  Answer refused = Post("/api/theater/log", base::Json::object());
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["show_mode"], true);
  EXPECT_EQ(Do("GET", "/api/theater/log").json["report"]["rows"].size(), 2u);
  locked_ = false;
  Answer cleared = Post("/api/theater/log", base::Json::object());
  ASSERT_EQ(cleared.code, 200) << cleared.body;
  // The answer to the clear is the new, empty report, so the page needn't ask again.
  EXPECT_TRUE(cleared.json["report"]["rows"].empty());
  EXPECT_TRUE(Stored().Log.empty());
}

// ---- The saves ----

// What theater.json holds for the band file in use.
base::Json onDisk(const std::string& file, const std::string& key) {
  // Reads the file itself, past the store, so a save is proved to have reached the disk.
  auto text = base::ReadFile(file);
  if (!text) return nullptr;
  // A band file with no show yet gives null, as an unreadable file does.
  return base::Json::parse(*text)["shows"][key];
}

// Saves run in a row, each sending the revision the last one left: 1, 2, 3 and 4. A list in the
// body replaces the stored one; it isn't merged.
TEST_F(TheaterTest, TheCastScenesAndRunsAreSavedWhole) {
  // This cast entry isn't in the body below, so it must be gone afterwards.
  Show({{"scenes", kThreeScenes}, {"cast", {{"Kim", {{"pack", "9"}}}}}});
  Answer cast =
      Post("/api/theater/cast", {{"rev", 1},
                                 {"cast",
                                  {{"Ada", {{"character", "Baker's Wife"}, {"mic", "headset"}, {"pack", "1"}}},
                                   {"Sam", {{"character", "Baker"}, {"mic", "lav"}}},
                                   {"Nobody", {{"character", " "}}}}}});
  ASSERT_EQ(cast.code, 200) << cast.body;
  EXPECT_EQ(cast.json["show"]["rev"], 2);
  base::Json file = onDisk(Path("theater.json"), Path("band.yaml"));
  EXPECT_EQ(file["rev"], 2);
  // An entry whose only field is blank is dropped, and a person without a pack is stored without
  // the key.
  EXPECT_EQ(file["cast"], (base::Json{{"Ada", {{"character", "Baker's Wife"}, {"mic", "headset"}, {"pack", "1"}}},
                                      {"Sam", {{"character", "Baker"}, {"mic", "lav"}}}}))
      << "Kim is gone with the body, the empty entry dropped";
  EXPECT_EQ(Logged("admin: theater cast saved"), 1u);
  bool counted = false;
  // Three people were sent and one was dropped. The count in the log is taken after the clean-up,
  // so it says 2.
  for (const std::string& l : Lines())
    counted |= l.find("admin: theater cast saved") != std::string::npos && l.find("people=2") != std::string::npos;
  EXPECT_TRUE(counted);

  // The second scene comes with neither id nor name: it gets a fresh id, and its place in the list
  // gives the name "Scene 2".
  Answer scenes =
      Post("/api/theater/scenes", {{"rev", 2},
                                   {"scenes", base::Json::array({scene("s2", "Woods", {line("/ch/2", "Ada")}, "m1"),
                                                                 scene("", "", {line("/ch/1")})})}});
  ASSERT_EQ(scenes.code, 200) << scenes.body;
  file = onDisk(Path("theater.json"), Path("band.yaml"));
  ASSERT_EQ(file["scenes"].size(), 2u);
  EXPECT_EQ(file["scenes"][0]["mics"][0], (base::Json{{"mic", "/ch/2"}, {"actor", "Ada"}}));
  EXPECT_EQ(file["scenes"][0]["cue"], "m1");
  EXPECT_FALSE(file["scenes"][1]["id"].get<std::string>().empty()) << "a new scene gets an id";
  EXPECT_EQ(file["scenes"][1]["name"], "Scene 2");
  EXPECT_EQ(file["cast"].size(), 2u) << "the cast stays";
  EXPECT_EQ(Logged("admin: theater scenes saved"), 1u);

  // Remembered so the save of the runs can be shown to log nothing, unlike the cast and the
  // scenes.
  const size_t lines = Lines().size();
  Answer runs = Post(
      "/api/theater/runs",
      {{"rev", 3},
       {"runs",
        base::Json::array(
            {{{"id", "r1"}, {"kind", "tech"}, {"label", "Tech"}, {"checks", {{"battery", true}, {"sparkles", true}}}},
             {{"id", "r2"}, {"kind", "performance"}, {"label", "Opening"}, {"date", "2027-01-09"}}})},
       {"tonight", "r9"}});
  ASSERT_EQ(runs.code, 200) << runs.body;
  file = onDisk(Path("theater.json"), Path("band.yaml"));
  EXPECT_EQ(file["rev"], 4);
  ASSERT_EQ(file["runs"].size(), 2u);
  // "sparkles" isn't one of the fixed checks and is dropped without a refusal; the save still
  // counts and raises the revision to 4.
  EXPECT_EQ(file["runs"][0]["checks"], (base::Json{{"battery", true}})) << "only the fixed checks stay";
  EXPECT_FALSE(file.contains("tonight")) << "a tonight naming no run is cleared";
  EXPECT_EQ(Lines().size(), lines) << "saving runs logs nothing";
  // Sends back the runs just as they were read, now with a "tonight" that names one of them, so
  // this time it is kept.
  ASSERT_EQ(Post("/api/theater/runs", {{"rev", 4}, {"runs", file["runs"]}, {"tonight", "r2"}}).code, 200);
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["tonight"], "r2");
}

// Two pages read revision 1; the first one's save goes through, the second
// is told and shown the show as it is now, and nothing of it is written.
TEST_F(TheaterTest, ASecondPagesStaleSaveIsRefusedWithTheShowAsItIs) {
  Show({{"scenes", kThreeScenes}});
  // Takes the show to revision 2 with one scene, so both can be recognised in each refusal below.
  ASSERT_EQ(Post("/api/theater/scenes", {{"rev", 1}, {"scenes", base::Json::array({kThreeScenes[0]})}}).code, 200);
  const std::string before = *base::ReadFile(Path("theater.json"));
  // The last case has no "rev" at all and is stale too. The check names a run the show never had:
  // staleness is settled first, or it would be a 422.
  for (const auto& [route, body] : std::vector<std::pair<std::string, base::Json>>{
           {"/api/theater/scenes", {{"rev", 1}, {"scenes", kThreeScenes}}},
           {"/api/theater/cast", {{"rev", 1}, {"cast", {{"Ada", {{"pack", "7"}}}}}}},
           {"/api/theater/runs", {{"rev", 1}, {"runs", base::Json::array()}}},
           {"/api/theater/check", {{"rev", 1}, {"run", "r1"}, {"check", "walk"}, {"on", true}}},
           {"/api/theater/scenes", {{"scenes", kThreeScenes}}},
       }) {
    SCOPED_TRACE(route + " " + body.dump());
    Answer stale = Post(route, body);
    EXPECT_EQ(stale.code, 409) << stale.body;
    EXPECT_EQ(stale.json["error"], "the show was changed on another device: here it is as it is now");
    EXPECT_EQ(stale.json["current"]["rev"], 2);
    EXPECT_EQ(stale.json["current"]["scenes"].size(), 1u);
  }
  // Compared byte for byte, so even a save that changed just the revision would show.
  EXPECT_EQ(*base::ReadFile(Path("theater.json")), before);
}

// A save whose body holds none of its route's fields is refused as such,
// never taken for a stale save nor for an empty list, and nothing of the
// show changes; a save of the runs that leaves one of its two fields out
// keeps that one.
TEST_F(TheaterTest, ASaveWithNoneOfItsFieldsIsRefusedAsSuch) {
  Show({{"rev", 1},
        {"scenes", kThreeScenes},
        {"runs", base::Json::array({{{"id", "r1"}, {"kind", "dress"}, {"label", "Dress"}}})},
        {"tonight", "r1"}});
  const std::string before = *base::ReadFile(Path("theater.json"));
  // A pattern for the sentence that refuses a list; its "%s" is filled in by listOf, once for each
  // route.
  const std::string list = R"(the request must be JSON fields in braces, like {"%s": …}, not a list)";
  auto listOf = [&](const std::string& field) {
    // Works on a copy, since replace changes the string in place; the 2 is the length of "%s".
    std::string out = list;
    return out.replace(out.find("%s"), 2, field);
  };
  // "rev" alone doesn't count as a field, except for /go, which lists it. A misspelt "scene" is as
  // good as nothing, null reads like an empty object, and a list is answered with the route's
  // first field.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/api/theater/cast", "{}", R"(the body holds none of "cast": nothing was saved)"},
      {"/api/theater/cast", R"({"rev":1})", R"(the body holds none of "cast": nothing was saved)"},
      {"/api/theater/cast", "[]", listOf("cast")},
      {"/api/theater/scenes", "{}", R"(the body holds none of "scenes": nothing was saved)"},
      {"/api/theater/scenes", R"({"rev":1,"scene":[]})", R"(the body holds none of "scenes": nothing was saved)"},
      {"/api/theater/scenes", "null", R"(the body holds none of "scenes": nothing was saved)"},
      {"/api/theater/runs", "{}", R"(the body holds none of "runs", "tonight": nothing was saved)"},
      {"/api/theater/runs", R"({"rev":1})", R"(the body holds none of "runs", "tonight": nothing was saved)"},
      {"/api/theater/check", "{}", R"(the body holds none of "run", "check", "on": nothing was saved)"},
      {"/api/theater/check", "[1]", listOf("run")},
      {"/api/theater/go", "{}", R"(the body holds none of "do", "at", "to", "rev": nothing was saved)"},
      {"/api/theater/go", "null", R"(the body holds none of "do", "at", "to", "rev": nothing was saved)"},
  };
  for (const auto& [route, body, want] : cases) {
    SCOPED_TRACE(route + " " + body);
    Answer a = PostText(route, body);
    EXPECT_EQ(a.code, 400) << a.body;
    EXPECT_EQ(a.json["error"], want);
    // A 400 speaks of the body, not of the show, so it doesn't bring the current one.
    EXPECT_FALSE(a.json.contains("current")) << "no stale save";
  }
  EXPECT_EQ(*base::ReadFile(Path("theater.json")), before);

  // "tonight" is given and empty, which clears it; "runs" isn't given, which keeps it.
  Answer tonight = PostText("/api/theater/runs", R"({"rev":1,"tonight":""})");
  ASSERT_EQ(tonight.code, 200) << tonight.body;
  base::Json file = onDisk(Path("theater.json"), Path("band.yaml"));
  EXPECT_FALSE(file.contains("tonight"));
  ASSERT_EQ(file["runs"].size(), 1u) << "the runs the body left out are kept";
  EXPECT_EQ(file["runs"][0]["id"], "r1");
  // The other side of the rule: a list that is given and empty really empties the stored one.
  Answer runs = PostText("/api/theater/runs", R"({"rev":2,"runs":[]})");
  ASSERT_EQ(runs.code, 200) << runs.body;
  EXPECT_TRUE(onDisk(Path("theater.json"), Path("band.yaml"))["runs"].empty());
}

// In show mode the cast, scenes and runs can't be edited, but ticking the checklist must go on
// working, since that is done close to the show.
TEST_F(TheaterTest, TheRackLockStopsTheListsButNotATick) {
  Show({{"runs", base::Json::array(
                     {{{"id", "r1"}, {"kind", "dress"}, {"label", "Dress"}, {"checks", base::Json::object()}}})}});
  locked_ = true;
  for (const char* route : {"/api/theater/cast", "/api/theater/scenes", "/api/theater/runs"}) {
    // These bodies hold only "rev", which would be a 400 on its own. The 409 shows that the lock
    // is looked at before the fields.
    Answer refused = Post(route, {{"rev", 1}});
    EXPECT_EQ(refused.code, 409) << route;
    EXPECT_EQ(refused.json["show_mode"], true) << route;
  }
  EXPECT_EQ(Stored().Rev, 1);

  Answer ticked = Post("/api/theater/check", {{"rev", 1}, {"run", "r1"}, {"check", "battery"}, {"on", true}});
  ASSERT_EQ(ticked.code, 200) << ticked.body;
  // A tick raises the revision like any other save, unlike a step.
  EXPECT_EQ(ticked.json["show"]["rev"], 2);
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["runs"][0]["checks"], (base::Json{{"battery", true}}));

  // A check that isn't one of the fixed ones: saved, not carried, the
  // revision up all the same.
  Answer odd = Post("/api/theater/check", {{"rev", 2}, {"run", "r1"}, {"check", "glitter"}, {"on", true}});
  ASSERT_EQ(odd.code, 200) << odd.body;
  EXPECT_EQ(odd.json["show"]["rev"], 3);
  EXPECT_FALSE(onDisk(Path("theater.json"), Path("band.yaml"))["runs"][0]["checks"].contains("glitter"));

  // An unknown run is refused, unlike an unknown check, and leaves the revision at 3.
  Answer gone = Post("/api/theater/check", {{"rev", 3}, {"run", "r7"}, {"check", "walk"}, {"on", true}});
  EXPECT_EQ(gone.code, 422);
  EXPECT_EQ(gone.json["error"], "that rehearsal or performance isn't on the list any more");
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["rev"], 3);
  // Either count alone being above 0 would make the sum so.
  EXPECT_EQ(Logged("admin: theater cast saved") + Logged("admin: theater scenes saved"), 0u);
}

// Every body breaks one rule with the right revision, so it's the rule that refuses it, with 422
// and a sentence naming the scene or person where there is one.
TEST_F(TheaterTest, AShowThatBreaksARuleIsRefusedWithItsSentence) {
  Show({{"scenes", kThreeScenes}});
  const std::string before = *base::ReadFile(Path("theater.json"));
  // 301 scenes, one more than the 300 allowed.
  base::Json many = base::Json::array();
  for (int i = 0; i < 301; ++i) many.push_back(scene("", "", {}));
  // 65 mics in one scene, one more than the 64 allowed.
  base::Json crowded = base::Json::array();
  for (int ch = 1; ch <= 65; ++ch) crowded.push_back(line("/ch/" + std::to_string(ch)));
  const std::vector<std::tuple<std::string, base::Json, std::string>> cases{
      {"/api/theater/scenes", {{"scenes", many}}, "a show has 300 scenes at most"},
      {"/api/theater/scenes",
       {{"scenes", {scene("s1", "Woods", {line("/bus/1")})}}},
       R"(Woods: "/bus/1" isn't a channel)"},
      {"/api/theater/scenes", {{"scenes", {scene("s1", "Ball", crowded)}}}, "Ball: a scene has 64 mics at most"},
      {"/api/theater/cast",
       {{"cast", {{"Ada", {{"mic", "boom"}}}}}},
       R"(Ada: a mic is a headset, lav or handheld, not "boom")"},
      {"/api/theater/runs",
       {{"runs", {{{"id", "r1"}, {"kind", "preview"}, {"label", "P"}}}}},
       R"(a run is tech, dress or performance, not "preview")"},
  };
  // Bound by value, so that "rev" can be added to the body without touching the table.
  for (auto [route, body, want] : cases) {
    SCOPED_TRACE(want);
    body["rev"] = 1;
    Answer a = Post(route, body);
    EXPECT_EQ(a.code, 422) << a.body;
    EXPECT_EQ(a.json["error"], want);
    EXPECT_FALSE(a.json.contains("current"));
  }
  EXPECT_EQ(*base::ReadFile(Path("theater.json")), before);
  // A cast that is a list can't be read as a cast at all: that is a 400 from reading the body, not
  // a 422 from the show's rules.
  Answer bad = PostText("/api/theater/cast", R"({"rev":1,"cast":[1,2]})");
  EXPECT_EQ(bad.code, 400);
  EXPECT_TRUE(admin::kit::RefusedBody(bad.body)) << bad.body;
}

// The position is a scene's id, not its place in the list, so reordering the scenes doesn't move
// the show.
TEST_F(TheaterTest, TheCurrentSceneStaysWhileItIsInTheList) {
  Show({{"scenes", kThreeScenes}, {"at", "s2"}});
  // Drops s1 and turns the other two round; s2 stays the current scene though both its neighbours
  // changed.
  base::Json moved = base::Json::array({kThreeScenes[2], kThreeScenes[1]});
  Answer kept = Post("/api/theater/scenes", {{"rev", 1}, {"scenes", moved}});
  ASSERT_EQ(kept.code, 200) << kept.body;
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["at"], "s2");

  // Now the current scene itself goes. The position is cleared to "", as in a show not started,
  // and the next GO goes to the first scene left.
  Answer gone = Post("/api/theater/scenes", {{"rev", 2}, {"scenes", base::Json::array({kThreeScenes[2]})}});
  ASSERT_EQ(gone.code, 200) << gone.body;
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["at"], "");
  Answer go = Go({{"rev", 3}, {"at", ""}});
  ASSERT_EQ(go.code, 200) << go.body;
  EXPECT_EQ(go.json["show"]["at"], "s3") << "the next GO starts from the first scene";
}

// theater.json can't be written: the page is told, and the show the next
// page reads is the one the file still holds.
TEST_F(TheaterTest, ASaveThatCantBeWrittenLeavesTheShowAsItWas) {
  Show({{"scenes", kThreeScenes}});
  // A directory under the name of the temporary file stops the store from writing, without
  // touching theater.json itself.
  std::filesystem::create_directory(Path("theater.json.tmp"));
  Answer failed = Post("/api/theater/scenes", {{"rev", 1}, {"scenes", base::Json::array()}});
  EXPECT_EQ(failed.code, 422) << failed.body;
  EXPECT_FALSE(failed.json.value("error", "").empty());
  Answer view = Do("GET", "/api/theater");
  ASSERT_EQ(view.code, 200) << view.body;
  // Revision 1 and three scenes: the refused save must not linger in memory and be shown as if it
  // were kept.
  EXPECT_EQ(view.json["show"]["rev"], 1);
  EXPECT_EQ(view.json["show"]["scenes"].size(), 3u);
  std::filesystem::remove(Path("theater.json.tmp"));
  // The very same body goes through once the way is clear, so the failed try used up no revision.
  ASSERT_EQ(Post("/api/theater/scenes", {{"rev", 1}, {"scenes", base::Json::array()}}).code, 200);
  EXPECT_EQ(onDisk(Path("theater.json"), Path("band.yaml"))["rev"], 2);
}

// ---- The printed cue sheet ----

// The PDF's text and its first page's size in pdfinfo's words.
struct PrintedSheet {
  std::string text;
  // The line starting "Page size:", which ends in the paper's name in brackets, such as "(A4)".
  std::string size;
};
// Returns what the command prints on its standard output, or an empty string when it can't be
// started. The exit status isn't looked at, so callers judge by the text.
std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // The length is passed to append because the buffer isn't ended with a zero; a read of 0 ends
  // the loop.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

class TheaterPrint : public TheaterTest {
 protected:
  // Writes the answer's body to a file and has pdftotext and pdfinfo read it. Every call uses the
  // same file name, so compare one sheet before printing the next.
  PrintedSheet Printed(const Answer& a) {
    const std::string file = Path("sheet.pdf");
    EXPECT_FALSE(base::WriteFileAtomic(file, a.body, 0644));
    PrintedSheet r;
    // Every run of white space as one blank, so wrapped cells read whole.
    for (char ch : shell("pdftotext '" + file + "' -")) {
      const bool blank = ch == ' ' || ch == '\n' || ch == '\f';
      // Skips a blank at the very start or after another one: "Baker's", a line break and "Wife"
      // read as "Baker's Wife".
      if (blank && (r.text.empty() || r.text.back() == ' ')) continue;
      r.text += blank ? ' ' : ch;
    }
    const std::string info = shell("pdfinfo '" + file + "'");
    // Cuts out that one line without its line break; if pdfinfo gives none, the size stays empty
    // and the test's search fails.
    if (size_t at = info.find("Page size:"); at != std::string::npos)
      r.size = info.substr(at, info.find('\n', at) - at);
    return r;
  }
};

TEST_F(TheaterPrint, TheSheetReadsAsTheShowStands) {
  Show({{"scenes", kThreeScenes}, {"cast", {{"Ada", {{"character", "Baker's Wife"}, {"pack", "1"}}}}}});
  Answer a = Post("/api/theater/print", {{"paper", "A4"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.headers.Get("Content-Disposition"), R"(attachment; filename="Into the Woods cue sheet.pdf")");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  PrintedSheet r = Printed(a);
  // One word from each source: the band's name, the scenes, the cue's name from CueList and the
  // cast.
  for (const char* want : {"Into the Woods", "Prologue", "Woods", "Tower", "Thunder", "Baker's Wife"}) {
    EXPECT_NE(r.text.find(want), std::string::npos) << want << " in\n" << r.text;
  }
  EXPECT_NE(r.size.find("(A4)"), std::string::npos) << r.size;
  EXPECT_EQ(Logged("admin: theater cue sheet printed"), 1u);

  // A body without "paper" prints on letter, the same as asking for it.
  for (const base::Json& body : {base::Json{{"paper", "letter"}}, base::Json::object()}) {
    Answer letter = Post("/api/theater/print", body);
    ASSERT_EQ(letter.code, 200) << letter.body;
    EXPECT_NE(Printed(letter).size.find("(letter)"), std::string::npos) << body.dump();
  }
}

TEST_F(TheaterPrint, TheTitleAndTheFileName) {
  struct Case {
    std::string band, header;
  };
  // A name with no text falls back to "The show". Slash, colon and tab each become a dash, and a
  // name beyond ASCII moves to the filename* form, percent-encoded as UTF-8.
  for (const Case& c : std::vector<Case>{
           {"", R"(attachment; filename="The show cue sheet.pdf")"},
           {"Hair/Spray: Live\tNow", R"(attachment; filename="Hair-Spray- Live-Now cue sheet.pdf")"},
           {"Les Misérables", "attachment; filename*=utf-8''Les%20Mis%C3%A9rables%20cue%20sheet.pdf"},
       }) {
    SCOPED_TRACE(c.band);
    std::string text(kBand);
    // Swaps the first line of the sample band file for the name. Dumping it as JSON quotes it and
    // escapes the tab, which a bare value in the file couldn't carry.
    text.replace(0, text.find('\n'), "band: " + base::Json(c.band).dump());
    UseBand(text);
    Answer a = Post("/api/theater/print", base::Json::object());
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.headers.Get("Content-Disposition"), c.header);
    if (c.band.empty()) {
      EXPECT_NE(Printed(a).text.find("The show"), std::string::npos);
    }
  }
}

TEST_F(TheaterPrint, WithTheMacrosOffEveryCueIsMissing) {
  Show({{"scenes", kThreeScenes}});
  // A copy with another theater behind a router of its own, so the fixture's routes keep their
  // macros.
  Context off = ctx_;
  Live::Parts parts = ShowParts(svc_);
  // Without the macros there is nothing to look the cue up in.
  parts.Macros.reset();
  off.Theater = std::make_shared<Live>(std::move(parts));
  httpd::Router t;
  Register(off)(t);
  Answer a = admin::kit::Ask(t, "POST", "/api/theater/print", "{}");
  ASSERT_EQ(a.code, 200) << a.body;
  PrintedSheet r = Printed(a);
  EXPECT_NE(r.text.find("(its cue is missing)"), std::string::npos) << r.text;
  // The name "Thunder" can't be known then, so the sheet says the cue is missing rather than
  // printing a name or the id.
  EXPECT_EQ(r.text.find("Thunder"), std::string::npos);
}

// No show is written first, so this prints what the store gives for a band file it has never seen.
TEST_F(TheaterPrint, AnEmptyShowStillPrints) {
  Answer a = Post("/api/theater/print", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(Printed(a).text.empty());
  // Looks for both texts in one line, so a count of 0 from another message can't pass.
  bool zero = false;
  for (const std::string& l : Lines())
    zero |= l.find("admin: theater cue sheet printed") != std::string::npos && l.find("scenes=0") != std::string::npos;
  EXPECT_TRUE(zero);
  // Printing needs the band file and answers 422 when it doesn't load, where the view makes do
  // with 200 and a "problem".
  svc_->SetBandFile(Path("gone.yaml"));
  Answer broken = Post("/api/theater/print", base::Json::object());
  EXPECT_EQ(broken.code, 422) << broken.body;
  EXPECT_FALSE(broken.json.value("error", "").empty());
}

// ---- The stage manager's link ----

class TheaterSM : public TheaterTest {
 protected:
  // Adds the log to the links before the base class registers the routes, which copy the context
  // at that moment.
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    ctx_.Links.Log = log_;
    return TheaterTest::Routes(std::move(stage));
  }
  void SetUp() override {
    // The tap allowance refills by this clock only: taps never earn a turn
    // while the simulator answers.
    handoffs_->clock = &wall_;
    TheaterTest::SetUp();
  }
  // Makes a link the way the desk does, through the route; a refused one fails the test and gives
  // an empty token.
  std::string Made(const std::string& name) {
    Answer a = Post("/api/theater/handoff", {{"name", name}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["handoff"].value("token", std::string());
  }
  // Creates a link straight in the store, for kinds and grants that the theater's own route
  // doesn't hand out.
  std::string Link(std::string kind, std::string name, const handoff::Grant& grant) {
    auto [l, err] = handoffs_->Create({.Kind = std::move(kind), .Name = std::move(name), .Grant = grant}, "");
    EXPECT_FALSE(err) << err.Message();
    return l.Token;
  }
  Answer Read(const std::string& token) { return Do("GET", "/api/h/" + token + "/scenes"); }
  // "at" is the scene the phone saw last. No revision is sent, just as the handler expects none.
  Answer Tap(const std::string& token, const std::string& how, const std::string& at) {
    return Post("/api/h/" + token + "/scenes", {{"do", how}, {"at", at}});
  }
  // True when a single log line holds both texts; found in two separate lines they don't count.
  // The line's level isn't checked.
  bool Warned(std::string_view msg, std::string_view who) {
    for (const std::string& l : Lines()) {
      if (l.find(msg) != std::string::npos && l.find(who) != std::string::npos) return true;
    }
    return false;
  }

  // The clock of the link store, at 19:00 UTC. The expiry the tests expect, 04:00 the next day, is
  // nine hours on.
  base::FakeClock wall_{base::Time::Date(2026, 10, 4, 19, 0, 0, 0, base::Zone::Fixed(0))};
};

TEST_F(TheaterSM, TheLinkIsMadeDrawnAndTakenBack) {
  Show({{"scenes", kThreeScenes}});
  // Only blanks counts as no name, and a refused link isn't logged, so the count further down is 2
  // for three requests.
  Answer a = Post("/api/theater/handoff", {{"name", "   "}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "give their name: it goes in the undo history");

  const std::string fifty(50, 'J');
  a = Post("/api/theater/handoff", {{"name", fifty}});
  ASSERT_EQ(a.code, 200) << a.body;
  const std::string first = a.json["handoff"]["token"];
  // Of the 50 letters 40 are kept: a long name is cut, not refused.
  EXPECT_EQ(a.json["handoff"]["name"], fifty.substr(0, 40));
  EXPECT_EQ(a.json["handoff"]["path"], "/h/" + first + "/cues");
  EXPECT_EQ(a.json["handoff"]["expires"], "2026-10-05T04:00:00Z");

  const std::string token = Made("Jordan");
  auto [stored, found] = handoffs_->Get(token);
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.Kind, "cues");
  // Compared as a whole, so a link made here can call the scenes and nothing more.
  EXPECT_EQ(stored.Grant, handoff::Grant{.Scenes = true});
  EXPECT_TRUE(stored.PIN.empty());
  EXPECT_EQ(stored.CreatedBy, "127.0.0.1:40000");
  EXPECT_EQ(Logged("admin: stage manager link"), 2u);
  // One stage manager at a time: the first phone hears its link is gone.
  EXPECT_FALSE(handoffs_->Lookup(first).has_value());
  // An ended link answers "gone" rather than being unknown, so the phone can tell the two apart.
  EXPECT_EQ(Read(first).json["gone"], true);
  EXPECT_EQ(Do("GET", "/api/theater").json["handoff"]["token"], token);

  // The QR code reads back to the page on the phone listener.
  ctx_.Links.Links->Local = std::make_shared<phones::PhoneLocal>();
  ctx_.Links.Links->Local->Listen = "192.168.1.20:8090";
  ctx_.Links.Links->Local->SetUp(true, {});
  // The routes were made before the phone listener was set up, so they are made again.
  Rebuild();
  // The "base" in the query is another address on purpose: the code must lead to the phone
  // listener and not to the desk's.
  Answer qr = Do("GET", "/api/theater/handoff/qr?token=" + token + "&base=http://10.0.0.5:8089");
  EXPECT_EQ(band::papertest::QRAnswerReads(qr, Path("qr.png")), "http://192.168.1.20:8090/h/" + token + "/cues\n");

  // Another kind's link is none of this card's, and stays open.
  const std::string mix = Link("mix", "Lee", {.Levels = {{.Path = "/ch/1/fdr"}}});
  // A link of another kind gets the same answer as a token that never was, in plain text for the
  // picture and in JSON for taking it back.
  for (const std::string& other : {mix, std::string("nope")}) {
    qr = Do("GET", "/api/theater/handoff/qr?token=" + other);
    EXPECT_EQ(qr.code, 404);
    EXPECT_EQ(qr.headers.Get("Content-Type").substr(0, 10), "text/plain");
    EXPECT_EQ(qr.body, "no such link\n");
    a = Post("/api/theater/handoff", {{"revoke", other}});
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.json["error"], "no such link");
  }
  // Had the kind not been checked, this card would have ended someone else's link.
  EXPECT_TRUE(handoffs_->Lookup(mix).has_value());

  // Taking back twice is fine; its QR code is still drawn.
  for (int i = 0; i < 2; ++i) {
    a = Post("/api/theater/handoff", {{"revoke", token}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, (base::Json{{"ok", true}}));
  }
  EXPECT_FALSE(handoffs_->Lookup(token).has_value());
  // The second time succeeds and is logged as well, so pressing the button again does no harm and
  // isn't hidden either.
  EXPECT_EQ(Logged("admin: stage manager link taken back"), 2u);
  EXPECT_FALSE(Do("GET", "/api/theater").json.contains("handoff"));
  // A link taken back stays in the file with a mark. That is why its QR code can still be drawn
  // and its phone hears "gone".
  auto file = base::ParseJSON(base::ReadFile(Path("handoffs.json")).value_or("{}")).value_or(base::Json());
  EXPECT_NE(file.dump().find("\"revoked\""), std::string::npos) << file.dump();
  EXPECT_EQ(Do("GET", "/api/theater/handoff/qr?token=" + token).code, 200);
  EXPECT_EQ(Read(token).json["gone"], true);
}

// The band is asked for when a link is made, not when one is ended, so a link can be closed even
// after the setup is gone.
TEST_F(TheaterSM, WithoutABandNoLinkIsMadeButOneIsTakenBack) {
  Show({{"scenes", kThreeScenes}});
  const std::string token = Made("Jordan");
  svc_->SetBandFile("");
  Answer a = Post("/api/theater/handoff", {{"name", "Kim"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["no_band"], true);
  // Making a link ends the one before it, so the refusal has to come before that.
  EXPECT_TRUE(handoffs_->Lookup(token).has_value()) << "a refused link ends no other";
  a = Post("/api/theater/handoff", {{"revoke", token}});
  EXPECT_EQ(a.code, 200) << a.body;

  // No link store at all: LinksReady has to refuse with 404 here, before the handler reaches for
  // the store.
  Context off{.Theater = std::make_shared<Live>(Live::Parts{.Stores = stores_, .Stage = svc_})};
  httpd::Router t;
  Register(off)(t);
  a = admin::kit::Ask(t, "POST", "/api/theater/handoff", R"({"name":"Kim"})");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "handing off needs the assistant (assistant.journal in the config)");
}

TEST_F(TheaterSM, ThePageIsServedWhateverTheToken) {
  // The token is made up. The page is the same for all, and nothing about the link can be read
  // from it.
  Answer a = Do("GET", "/h/nope/cues");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  // The page's script by its own place, so its imports resolve as on every
  // other page, and a phone on the cloud link may fetch it.
  EXPECT_NE(a.body.find(R"(src="/editions/theater/sm.js")"), std::string::npos);
  // Checks the address found in the page, since a script the cloud link won't let through would
  // leave the phone with an empty page.
  EXPECT_TRUE(cloud::Allowed("/editions/theater/sm.js"));
  a = Do("GET", "/h/nope/cues.js");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  // Only the state request looks the token up, and there an unknown one is a 404.
  a = Read("nope");
  EXPECT_EQ(a.code, 404);
}

// The page fetches its script from /editions/theater/ (and the same file is
// served below /h/ too); a phone on the cloud link or the phone-only
// listener stops at its first import that isn't let through there, from
// either place.
TEST_F(TheaterSM, WhatThePhonesScriptImportsPassesToPhones) {
  Answer a = Do("GET", "/h/nope/cues.js");
  ASSERT_EQ(a.code, 200);
  // A view into the script that each match moves forward, so the loop ends once no import is left.
  re2::StringPiece in(a.body);
  std::string ref;
  int imports = 0;
  // Takes one-line imports from a relative path, followed by "?v=" and 12 hex digits, and captures
  // the path without the version.
  while (RE2::FindAndConsume(&in, R"re((?m)^import\b[^'\n]*'(\.\.?/[^'?]+)\?v=[0-9a-f]{12}';)re", &ref)) {
    ++imports;
    for (const char* from : {"/editions/theater/", "/h/nope/"}) {
      // Resolved as a browser would: "../x.js" is "/editions/x.js" from the first place and
      // "/h/x.js" from the second, and both must be let through.
      const std::string path = (std::filesystem::path(from) / ref).lexically_normal().string();
      EXPECT_TRUE(cloud::Allowed(path)) << ref << " as " << path;
    }
  }
  // Without a least number, a pattern that no longer matches anything would let this test pass
  // with nothing checked.
  EXPECT_GE(imports, 4) << a.body.substr(0, 800);
}

TEST_F(TheaterSM, OnlyAStageManagersSceneLinkCallsTheScenes) {
  Show({{"scenes", kThreeScenes}});
  // The first has the grant but the wrong kind, the second the kind but another grant, the third
  // neither: a link needs both to call the scenes.
  const std::vector<std::pair<std::string, std::string>> links = {
      {Link("stage", "Lee", {.Scenes = true}), "Lee (stage manager)"},
      {Link("cues", "Sam", {.Timeline = true}), "Sam (stage manager)"},
      {Link("helper", "Jo", {.Levels = {{.Path = "/ch/1/fdr"}}}), "Jo (helper)"},
  };
  for (const auto& [token, who] : links) {
    SCOPED_TRACE(who);
    // Reading and tapping are refused alike, so a link without scenes can't watch the show either.
    for (Answer a : {Read(token), Tap(token, "go", "")}) {
      EXPECT_EQ(a.code, 403);
      EXPECT_EQ(a.json["error"], "this link can't call the scenes");
    }
    // The warning names the person and the role, which is how the desk can tell whose phone it
    // was.
    EXPECT_TRUE(Warned("admin: a link without scenes tried to call them", who));
  }
  EXPECT_EQ(Stored().At, "");
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(TheaterSM, TheStateFromWhereTheShowStands) {
  // Ada's pack goes to Sam before the third scene.
  const base::Json scenes = base::Json::array({
      scene("s1", "One", {line("/ch/1")}),
      {{"id", "s2"}, {"name", "Two"}, {"mics", {line("/ch/2")}}, {"notes", "Quick change"}},
      scene("s3", "Three", {line("/ch/1", "Sam")}),
  });
  const base::Json cast = {{"Ada", {{"pack", "1"}}}, {"Sam", {{"pack", "2"}}}};
  // The link is kept apart from the show, so one token serves all the shows written below.
  const std::string token = Made("Jordan");
  struct Case {
    std::string at;
    int position;
    base::Json current, next, prev;
  };
  const base::Json one = {{"id", "s1"}, {"name", "One"}, {"notes", ""}};
  const base::Json two = {{"id", "s2"}, {"name", "Two"}, {"notes", "Quick change"}};
  const base::Json three = {{"id", "s3"}, {"name", "Three"}, {"notes", ""}};
  // A position that names a deleted scene counts as not started: place 0 and the first scene next,
  // though "at" is still given back as stored.
  const std::vector<Case> cases = {
      {"", 0, nullptr, one, nullptr},
      {"gone", 0, nullptr, one, nullptr},  // its scene was deleted
      {"s1", 1, one, two, nullptr},
      {"s3", 3, three, nullptr, two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Show({{"scenes", scenes}, {"cast", cast}, {"at", c.at}});
    Answer a = Read(token);
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["name"], "Jordan");
    EXPECT_EQ(a.json["expires"], "2026-10-05T04:00:00Z");
    EXPECT_EQ(a.json["band"], "Into the Woods");
    EXPECT_EQ(a.json["count"], 3);
    EXPECT_EQ(a.json["position"], c.position);
    EXPECT_EQ(a.json["at"], c.at);
    EXPECT_EQ(a.json["current"], c.current);
    // Whole objects are compared, so a "swaps" key on a scene that has none due would fail here.
    EXPECT_EQ(a.json["next"], c.next);
    EXPECT_EQ(a.json["prev"], c.prev);
  }
  // The standby scene carries the swaps due before it.
  Show({{"scenes", scenes}, {"cast", cast}, {"at", "s2"}});
  // s3 is next, and it has /ch/1 worn by someone else than s1 had, so the change must be told
  // while s3 is on standby.
  Answer a = Read(token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["prev"], one);
  ASSERT_EQ(a.json["next"]["swaps"].size(), 1u) << a.body;
  const std::string words = a.json["next"]["swaps"][0];
  EXPECT_NE(words.find("Sam"), std::string::npos) << words;

  // With no scenes at all the keys stay and are null, and the request still succeeds.
  Show({{"scenes", base::Json::array()}});
  a = Read(token);
  EXPECT_EQ(a.json["count"], 0);
  EXPECT_TRUE(a.json["next"].is_null());
  EXPECT_TRUE(a.json["current"].is_null());
  // Each accepted read marks its phone as seen, which the desk can count.
  EXPECT_GE(ctx_.Links.Phones->PhonesSeen().size(), 1u);
}

TEST_F(TheaterSM, GOAndBackFromThePhone) {
  Show({{"scenes", kThreeScenes}});
  const std::string token = Made("Jordan");
  Answer a = Tap(token, "go", "");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Prologue");
  EXPECT_EQ(a.json["at"], "s1");
  // A bare id here, where the desk's GO answers with the whole entry.
  ASSERT_TRUE(a.json.contains("entry"));
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Stored().At, "s1");
  EXPECT_EQ(Read(token).json["position"], 1);
  auto entry = journal_->Get(a.json["entry"].get<int64_t>());
  ASSERT_TRUE(entry);
  // The reason carries the name alone and the actor the name with the role, so the undo history
  // shows who stepped the show.
  EXPECT_EQ(entry->Reason, "Handoff, Jordan: GO Prologue");
  EXPECT_EQ(entry->Actor, "Jordan (stage manager)");
  EXPECT_EQ(Stored().Log.back().Who, "Jordan (stage manager)");

  a = Tap(token, "go", "s1");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Woods");
  EXPECT_EQ(SimText("/ch/2/mute"), "0");
  // Back from s2 closes /ch/2, the mic that s1 doesn't have, just as it does from the desk.
  a = Tap(token, "back", "s2");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "Back to Prologue");
  EXPECT_EQ(a.json["at"], "s1");
  EXPECT_EQ(SimText("/ch/2/mute"), "1");
  EXPECT_EQ(Stored().At, "s1");
  EXPECT_EQ(Logged("admin: stage manager go"), 2u);
  EXPECT_EQ(Logged("admin: stage manager back"), 1u);
  // Looks for the scene in the same line: the log names the scene arrived at, not the one left.
  EXPECT_TRUE(Warned("admin: stage manager back", "scene=Prologue"));
}

TEST_F(TheaterSM, AGoThatChangesNothingHasNoEntry) {
  Show({{"scenes", kThreeScenes}});
  // Opens the first scene's only mic beforehand, so the GO finds nothing to change.
  SimSet("/ch/1/mute", int32_t{0});
  const std::string token = Made("Jordan");
  const size_t entries = journal_->Size();
  Answer a = Tap(token, "go", "");
  ASSERT_EQ(a.code, 200) << a.body;
  // The answer leaves the key out and the journal doesn't grow, yet the show moves to s1.
  EXPECT_FALSE(a.json.contains("entry"));
  EXPECT_FALSE(a.json.contains("warning"));
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Stored().At, "s1");
}

// Every refusal leaves the console, the journal and theater.json as they were.
TEST_F(TheaterSM, TheTapsRefusals) {
  // The show stands at s1, so both "" and "s2" are out of date, one behind and one ahead; only the
  // Back has the right position.
  Show({{"at", "s1"}, {"scenes", kThreeScenes}});
  const std::string token = Made("Jordan");
  const std::string before = base::ReadFile(Path("theater.json")).value_or("");
  struct Case {
    std::string how, at;
    int code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"go", "", 409, "another device already moved the show on: here's where it is now"},
      {"go", "s2", 409, "another device already moved the show on: here's where it is now"},
      {"back", "s1", 409, "this is the first scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " " + c.at);
    Answer a = Tap(token, c.how, c.at);
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json["error"], c.error);
    // The refusal tells where the show really is, so the phone can put itself right without
    // another request.
    EXPECT_EQ(a.json["at"], "s1");
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  // Not even the log in the file has changed, as the texts are equal.
  EXPECT_EQ(base::ReadFile(Path("theater.json")).value_or(""), before);

  // The last scene, and a show with none.
  Show({{"at", "s3"}, {"scenes", kThreeScenes}});
  // The sentence reaches the phone without the "end: " prefix the handler takes off.
  Answer a = Tap(token, "go", "s3");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "that was the last scene");
  Show({{"scenes", base::Json::array()}});
  a = Tap(token, "go", "");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "there are no scenes yet: add the first one");

  // A cue that can't be folded in: the step is refused and the show stays.
  Show({{"at", "s1"}, {"scenes", kThreeScenes}});
  // s2's cue m1 is meant to join the entry. If it can't be read, the whole step is refused before
  // a mic moves, unlike a cue that plays on its own and only warns.
  macros_.unreadable = true;
  // Three cases, the last scene and the empty show make five taps, as many as are let through in a
  // row; a sixth would get 429 instead of the 422 wanted here.
  wall_.Advance(std::chrono::seconds(5));  // the taps above used the allowance
  a = Tap(token, "go", "s1");
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_EQ(a.json["at"], "s1");
  EXPECT_EQ(Stored().At, "s1");
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(Logged("admin: stage manager go"), 0u);
}

TEST_F(TheaterSM, OnlyGOAndBackAndNotTooFast) {
  Show({{"scenes", kThreeScenes}});
  const std::string token = Made("Jordan");
  // The verbs are matched exactly, so "GO" is refused, and a jump is for the desk only.
  for (const std::string how : {"GO", "jump", ""}) {
    Answer a = Tap(token, how, "");
    EXPECT_EQ(a.code, 403) << how;
    EXPECT_EQ(a.json["error"], "this link can only GO and go Back");
  }
  EXPECT_TRUE(Warned("admin: stage manager link refused", "Jordan (stage manager)"));
  // Those cost no turn: five taps go to the step, the sixth waits.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Tap(token, "back", "").code, 409) << i;
  // The five before were let through and refused by the step with 409, as there is nothing before
  // the first scene; a refused step still uses up its turn.
  Answer a = Tap(token, "back", "");
  EXPECT_EQ(a.code, 429);
  EXPECT_EQ(a.json["error"], "one moment: wait a second between taps");
  EXPECT_EQ(a.headers.Get("Retry-After"), "2");
  // One second gives one turn back, within the 2 the header names, and the GO goes through.
  wall_.Advance(std::chrono::seconds(1));
  a = Tap(token, "go", "");
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Stored().At, "s1");
}

}  // namespace
}  // namespace tovanel::theater::web
