// The events routes on a stage service and an events store in a temporary
// folder: the view, saves against a revision (two devices), new events,
// deletes, resets and settings, the rack lock, own templates with the setup
// on stage written once into bands/my-templates (also by two set-ups at
// once), and the printed run of show read back with pdfinfo and pdftotext.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/wedding_test.h"
#include "internal/eventplan/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/stage/service.h"
#include "internal/stage/web/route_test.h"

namespace tovanel::eventplan::web {
namespace {

using admin::kit::Answer;

// Compared word for word with the error of a locked request, so a change of wording on the server
// side must be made here too.
constexpr std::string_view kLocked = "The rack is locked: unlock it to change settings, saved setups or the band";

// Gives back what the command writes to standard output. The exit status and standard error are
// not looked at, so a tool that can't be run shows up as an empty string, and the text searches on
// it then fail.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // Left unset on purpose: the loop appends just the n bytes fread reports, and a count of 0, at
  // the end or on an error, stops it.
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The mask drops the file type bits, so the result compares directly with a mode such as 0640. If
// stat fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets the events routes over the stage route fixture, which brings the stage service svc_, the
// lock flag locked_, the log and the request helpers. Tests reach the store both through the
// routes and directly through store_, to check that what was answered is also what was kept.
class EventRoutesTest : public stage::web::RouteTest {
 protected:
  // The service gets its own copy of the store_ pointer as it stands at this moment. Changing
  // store_ afterwards does nothing to routes already registered: they have to be built again, as
  // the test without a store does.
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    return Register(std::make_shared<const eventplan::Service>(
        eventplan::Service::Parts{.Stage = std::move(stage), .Events = store_, .Log = log_}));
  }
  // The store must be complete before Build, since Routes hands it to the service. The data folder
  // is made first because events.json lives in it.
  void SetUp() override {
    store_ = std::make_shared<eventplan::Store>();
    store_->File = Path("data/events.json");
    // The store holds a plain pointer into the fixture, so moving wall_ moves the store's time,
    // and the store must not be asked for the time once the fixture is gone.
    store_->clock = &wall_;
    ASSERT_FALSE(base::EnsureDir(Path("data"), 0750));
    // Reads locked_ at the time of each call, so a test can lock the rack between two requests
    // without building the routes again.
    svc_->RackLocked = [this] { return locked_; };
    KeepLog();
    Build();
  }
  // A wedding planned from the built-in template on the day.
  base::Json Plan(std::string_view date = "2026-06-20") {
    // The check is an EXPECT because an ASSERT can't be used in a function that returns a value.
    // After a failure here the test goes on with whatever the answer held under "event".
    Answer a = Post("/api/event/new", {{"date", date}, {"template", "wedding"}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["event"];
  }
  // Without a name this is the folder itself, with a slash at its end; with one it is the path of
  // that file inside it.
  std::string MyTemplates(std::string_view name = "") { return Path("data/bands/my-templates") + "/" + std::string(name); }

  // Mid-afternoon in the machine's own time zone, so that "today" comes out as 2026-06-20 wherever
  // the test runs. It is also the default date of Plan.
  base::FakeClock wall_{base::Time::Date(2026, 6, 20, 15, 0, 0, 0, base::Zone::Local())};
  std::shared_ptr<eventplan::Store> store_;
};

TEST_F(EventRoutesTest, EveryRouteSaysWhereTheStoreIsWithoutOne) {
  // Rebuild registers the routes once more, now with a null store.
  store_.reset();
  Rebuild();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/event"},
           {"POST", "/api/event"},
           {"POST", "/api/event/new"},
           {"POST", "/api/event/delete"},
           {"POST", "/api/event/reset"},
           {"POST", "/api/event/settings"},
           {"POST", "/api/event/template/save"},
           {"POST", "/api/event/template/rename"},
           {"POST", "/api/event/template/delete"},
           {"POST", "/api/event/template/setup"},
           {"POST", "/api/event/print"}}) {
    // An empty object lacks the fields these routes ask for, yet the answer is the same 404 on
    // each: the missing store is noticed before the body is judged.
    Answer a = Do(method, target, "{}");
    EXPECT_EQ(a.code, 404) << target;
    EXPECT_EQ(a.json["error"], kNoEventStore) << target;
  }
}

// Errors are told apart by identity, which survives base::Wrap, and not by their text. An error
// the function doesn't know falls to 422, with its own message passed on.
TEST(EventFail, TellsTheStoresErrorsApartAlsoWrapped) {
  const base::Json current{{"id", "2026-06-20"}};
  for (const auto& [err, status] : std::vector<std::pair<base::Error, int>>{
           {eventplan::ErrNoEvent, 404},
           {base::Wrap(eventplan::ErrNoTemplate, "the setup"), 404},
           {eventplan::ErrChanged, 409},
           {base::Wrap(eventplan::ErrTemplateExists, "saving"), 409},
           {base::NewError("there's no such event"), 422},  // the same words are not the same error
           {base::NewError("events.json: unexpected end"), 422}}) {
    httpd::ResponseRecorder w;
    // With a current value given, it comes back under "current" whatever the status; the routes
    // decide when to give one.
    Fail(w, err, &current);
    EXPECT_EQ(w.Code(), status) << err.Message();
    const base::Json body = base::ParseJSON(w.Body()).value_or(base::Json());
    EXPECT_EQ(body["error"], err.Message());
    EXPECT_EQ(body["current"], current);
  }
}

TEST_F(EventRoutesTest, TheViewWithAndWithoutASetupOnStage) {
  Answer a = Do("GET", "/api/event");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["today"], "2026-06-20");
  // The fake clock stands still, so the time can be compared exactly, offset included.
  EXPECT_EQ(a.json["now"], wall_.Now().Local().FormatRFC3339());
  EXPECT_EQ(a.json["setup"], "");  // text, not absent
  EXPECT_EQ(a.json["locked"], false);
  // An empty store must give an empty list, not null, so that a reader can loop over it without a
  // check.
  EXPECT_EQ(a.json["view"]["events"], base::Json::array());
  EXPECT_EQ(a.json["view"]["templates"][0]["id"], "wedding");
  EXPECT_EQ(a.json["view"]["settings"]["duck_db"], -12);

  UseBand(kWeddingBand);
  locked_ = true;
  a = Do("GET", "/api/event");
  // The name comes from the band on stage; no event has been planned in this test.
  EXPECT_EQ(a.json["setup"], "Smith wedding");
  EXPECT_EQ(a.json["locked"], true);
}

TEST_F(EventRoutesTest, NewEventsAndTheirRefusals) {
  base::Json e = Plan();
  EXPECT_EQ(e["id"], "2026-06-20");
  // Revisions start at 1 and go up by one with each save that is taken.
  EXPECT_EQ(e["rev"], 1);
  EXPECT_EQ(e["template"], "wedding");
  // Without this flag the test would pass if the line were never logged, as the checks inside the
  // loop would not run.
  bool logged = false;
  for (const std::string& l : Lines()) {
    if (l.find("admin: event planned") == std::string::npos) continue;
    logged = true;
    EXPECT_NE(l.find("event=2026-06-20"), std::string::npos) << l;
    EXPECT_NE(l.find("template=wedding"), std::string::npos) << l;
    EXPECT_NE(l.find("remote=127.0.0.1:40000"), std::string::npos) << l;
  }
  EXPECT_TRUE(logged);

  // The name given is kept as the event's title.
  Answer named = Post("/api/event/new", {{"date", "2026-06-21"}, {"template", "wedding"}, {"name", "Smith wedding"}});
  ASSERT_EQ(named.code, 200) << named.body;
  EXPECT_EQ(named.json["event"]["title"], "Smith wedding");
  // Takes the second event away again, which frees 2026-06-21 for the refusals below and leaves
  // just the planned one for the count at the end.
  ASSERT_TRUE(store_->Delete(named.json["event"]["id"].get<std::string>()) == base::Error{});

  // Each row breaks one rule and keeps the rest of the body valid, so the message can be traced to
  // that rule. The title has 90 characters against a limit of 80.
  for (const auto& [body, error] : std::vector<std::pair<base::Json, std::string>>{
           {{{"date", "2026-06-21"}, {"template", "wedding"}, {"name", std::string(90, 'x')}},
            "The title is too long (90 characters; the most is 80)"},
           {{{"date", ""}, {"template", "wedding"}}, "give the event a date, like 2026-10-17"},
           {{{"date", "2026-06-21"}, {"template", "picnic"}}, "there's no \"picnic\" run of show to start from"}}) {
    Answer a = Post("/api/event/new", body);
    EXPECT_EQ(a.code, 422) << body.dump();
    EXPECT_EQ(a.json["error"], error);
  }
  // The small limit holds for everything but the save.
  Answer big = PostText("/api/event/new", R"({"date":"2026-06-21","template":"wedding","pad":")" +
                                              std::string(5000, 'x') + "\"}");
  // The 5000 characters of padding alone pass the 4096 byte limit. The refusal is plain text, not
  // the JSON error of the other cases, hence the look at the body.
  EXPECT_EQ(big.code, 413);
  EXPECT_EQ(big.body, "http: request body too large\n");
  // The event from Plan is the only one left, so none of the refused requests stored anything.
  EXPECT_EQ(store_->View()->Events.size(), 1u);
}

TEST_F(EventRoutesTest, TwoDevicesSavingOneEvent) {
  base::Json read = Plan();
  // Both devices start from revision 1. The save of theirs makes it 2, so mine, still carrying 1,
  // is out of date when it arrives.
  base::Json mine = read, theirs = read;
  theirs["title"] = "Smith / Jones wedding";
  Answer first = Post("/api/event", theirs);
  ASSERT_EQ(first.code, 200) << first.body;
  EXPECT_EQ(first.json["event"]["rev"], 2);

  mine["title"] = "Lost edit";
  Answer stale = Post("/api/event", mine);
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], "this event was changed on another device: here it is as it is now");
  // The refusal carries the stored event with its new revision, so the second device can show it
  // and save again from there without another read.
  EXPECT_EQ(stale.json["current"]["title"], "Smith / Jones wedding");
  EXPECT_EQ(stale.json["current"]["rev"], 2);
  // Asks the store itself: the stale save must not have touched the title.
  EXPECT_EQ(store_->Get("2026-06-20")->Title, "Smith / Jones wedding");

  // A run of show longer than the small body limit is taken whole.
  base::Json fresh = stale.json["current"];
  // Starts from the event sent with the refusal, at revision 2, which is why this save is accepted
  // and gives 3.
  fresh["notes"] = std::string(1900, 'n');
  for (base::Json& s : fresh["segments"]) s["notes"] = std::string(250, 'x');
  // Guards the test itself: the size depends on how many segments the built-in template has, and a
  // shorter body would prove nothing about the larger limit.
  ASSERT_GT(fresh.dump().size(), 4096u);
  Answer long_one = Post("/api/event", fresh);
  EXPECT_EQ(long_one.code, 200) << long_one.body.substr(0, 200);
  EXPECT_EQ(long_one.json["event"]["rev"], 3);

  // The revision in this copy is still 2 while the store is at 3, but an unknown id is answered
  // with 404 before revisions matter, and there is no current event to send along.
  fresh["id"] = "2026-01-01";
  Answer gone = Post("/api/event", fresh);
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.json["error"], "there's no such event");
  EXPECT_FALSE(gone.json.contains("current"));
}

TEST_F(EventRoutesTest, DeleteResetAndSettings) {
  Plan();
  Answer a = Post("/api/event/delete", {{"id", "2026-01-01"}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "there's no such event");
  // Unlike a delete, a reset of an event that isn't there is no error.
  a = Post("/api/event/reset", {{"id", "2026-01-01"}});
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.json["ok"], true);
  a = Post("/api/event/delete", {{"id", "2026-06-20"}});
  EXPECT_EQ(a.code, 200);
  EXPECT_FALSE(store_->Get("2026-06-20"));

  // A setting left out stays as it is; neither can be cleared, and a body
  // of neither saves nothing.
  struct Row {
    // Posted as it stands; the fields it leaves out are part of what is tested.
    base::Json body;
    int code;
    base::Json settings;  // as stored after it
    std::string error = {};
  };
  const base::Json defaults = {{"duck_db", -12}, {"talk_over", true}};
  // The order matters, as the rows share one store and build on each other. From -12 and true, the
  // third row turns talk_over off and keeps -12, the fourth sets -30 and keeps false, the fifth
  // sets both, and the last three must leave -3 and true alone. The values -2 and -31 lie just
  // outside the range, -3 and -30 on its ends.
  const Row rows[] = {
      {{{"duck_db", -2}, {"talk_over", true}}, 422, defaults, "the music ducks by 3 to 30 dB"},
      {{{"duck_db", -31}}, 422, defaults, "the music ducks by 3 to 30 dB"},
      {{{"talk_over", false}}, 200, {{"duck_db", -12}, {"talk_over", false}}},
      {{{"duck_db", -30}}, 200, {{"duck_db", -30}, {"talk_over", false}}},
      {{{"duck_db", -3}, {"talk_over", true}}, 200, {{"duck_db", -3}, {"talk_over", true}}},
      {base::Json::object(), 400, {{"duck_db", -3}, {"talk_over", true}},
       "the body holds none of \"duck_db\", \"talk_over\": nothing was saved"},
      {{{"duck_db", nullptr}}, 400, {{"duck_db", -3}, {"talk_over", true}},
       "duck_db must be how far ducked music goes down, in dB: -30 to -3"},
      {{{"talk_over", nullptr}}, 400, {{"duck_db", -3}, {"talk_over", true}}, "talk_over must be true or false"},
  };
  for (const Row& row : rows) {
    a = Post("/api/event/settings", row.body);
    EXPECT_EQ(a.code, row.code) << row.body.dump() << ": " << a.body;
    if (row.code == 200) {
      EXPECT_EQ(a.json["settings"], row.settings) << row.body.dump();
    } else {
      EXPECT_EQ(a.json["error"], row.error) << row.body.dump();
    }
    // Read from the store after refusals as well, so a request that answers with an error but
    // still changes a setting would be caught.
    EXPECT_EQ(base::Json(*store_->Settings()), row.settings) << row.body.dump();
  }
}

TEST_F(EventRoutesTest, TheRackLockHoldsEditsButNotTheDay) {
  base::Json e = Plan();
  UseBand(kWeddingBand);
  // Saved before the lock goes on, so the rename, delete and setup below name a template that
  // exists and their 409 can come from nothing but the lock.
  ASSERT_EQ(Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Smith wedding"}}).code, 200);
  locked_ = true;
  for (const auto& [target, body] : std::vector<std::pair<std::string, base::Json>>{
           {"/api/event", e},
           {"/api/event/new", {{"date", "2026-06-21"}, {"template", "wedding"}}},
           {"/api/event/delete", {{"id", e["id"]}}},
           {"/api/event/template/save", {{"event_id", e["id"]}, {"name", "Other"}}},
           {"/api/event/template/rename", {{"id", "my-smith-wedding"}, {"name", "Other"}}},
           {"/api/event/template/delete", {{"id", "my-smith-wedding"}}},
           {"/api/event/template/setup", {{"id", "my-smith-wedding"}, {"event_id", e["id"]}}}}) {
    Answer a = Post(target, body);
    EXPECT_EQ(a.code, 409) << target;
    // The flag lets a client tell the lock from the other 409 answers, a changed event or a name
    // already taken.
    EXPECT_EQ(a.json["show_mode"], true) << target;
    EXPECT_EQ(a.json["error"], kLocked) << target;
  }
  EXPECT_EQ(store_->View()->Events.size(), 1u);
  // The last template still has its old name, so neither the second save nor the rename nor the
  // delete got through.
  EXPECT_EQ(store_->View()->Templates.back().Name, "Smith wedding");
  EXPECT_FALSE(std::filesystem::exists(MyTemplates()));

  // Reset, settings, the view and printing stay open while the rack is locked, since they are
  // needed during the event.
  EXPECT_EQ(Post("/api/event/reset", {{"id", e["id"]}}).code, 200);
  EXPECT_EQ(Post("/api/event/settings", {{"duck_db", -15}, {"talk_over", true}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/event").json["locked"], true);
  EXPECT_EQ(Post("/api/event/print", {{"id", e["id"]}}).code, 200);
}

TEST_F(EventRoutesTest, OwnTemplatesSavedRenamedAndDeleted) {
  base::Json e = Plan();
  // Nothing on stage: a template without a setup, and no word of it.
  Answer bare = Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Bare"}});
  ASSERT_EQ(bare.code, 200) << bare.body;
  EXPECT_FALSE(bare.json["template"].contains("setup_name"));
  EXPECT_FALSE(bare.json["template"].contains("setup_yaml"));
  // The template exists, so this is a 422 about what it lacks and not a 404.
  Answer none = Post("/api/event/template/setup", {{"id", bare.json["template"]["id"]}, {"event_id", e["id"]}});
  EXPECT_EQ(none.code, 422);
  EXPECT_EQ(none.json["error"], "this template has no setup of its own: choose one on Stage");

  UseBand(kWeddingBand);
  Answer saved = Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Smith Wedding"}});
  ASSERT_EQ(saved.code, 200) << saved.body;
  // The id is made from the name in small letters with dashes, after "my-". The setup name is the
  // band's own, which is why its second word has a small w while the template's has a capital.
  EXPECT_EQ(saved.json["template"]["id"], "my-smith-wedding");
  EXPECT_EQ(saved.json["template"]["setup_name"], "Smith wedding");
  bool logged = false;
  for (const std::string& l : Lines()) {
    // The id is part of the match because the template "Bare" was saved earlier in this test.
    if (l.find("admin: event template saved") == std::string::npos || l.find("my-smith-wedding") == std::string::npos)
      continue;
    logged = true;
    EXPECT_NE(l.find("event=2026-06-20"), std::string::npos) << l;
    EXPECT_NE(l.find("remote=127.0.0.1:40000"), std::string::npos) << l;
  }
  EXPECT_TRUE(logged);

  // The same name in other letters: refused with the one that has it,
  // then replaced in place.
  Answer clash = Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "smith wedding"}});
  EXPECT_EQ(clash.code, 409);
  EXPECT_EQ(clash.json["error"], "there's a template with that name already");
  EXPECT_EQ(clash.json["current"]["id"], "my-smith-wedding");
  EXPECT_EQ(clash.json["current"]["name"], "Smith Wedding");
  Answer replaced =
      Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "smith wedding"}, {"replace", true}});
  EXPECT_EQ(replaced.code, 200) << replaced.body;
  // Replacing takes over the new spelling of the name but keeps the id, so references to the
  // template stay good.
  EXPECT_EQ(replaced.json["template"]["id"], "my-smith-wedding");
  EXPECT_EQ(replaced.json["template"]["name"], "smith wedding");

  // Names clash without regard to case, so "BARE" meets "Bare". The built-in "wedding" counts as
  // no such template here: these routes work on own templates, and it can be neither deleted nor
  // set up through them.
  for (const auto& [target, body, code, error] : std::vector<std::tuple<std::string, base::Json, int, std::string>>{
           {"/api/event/template/save", {{"event_id", "2026-01-01"}, {"name", "X"}}, 404, "there's no such event"},
           {"/api/event/template/save", {{"event_id", e["id"]}, {"name", ""}}, 422,
            "give the template a name, like Miller wedding"},
           {"/api/event/template/rename", {{"id", "my-nothing"}, {"name", "X"}}, 404, "there's no such template"},
           {"/api/event/template/rename", {{"id", "my-smith-wedding"}, {"name", "BARE"}}, 409,
            "there's a template with that name already"},
           {"/api/event/template/rename", {{"id", "my-smith-wedding"}, {"name", ""}}, 422,
            "give the template a name, like Miller wedding"},
           {"/api/event/template/delete", {{"id", "wedding"}}, 404, "there's no such template"},
           {"/api/event/template/setup", {{"id", "wedding"}, {"event_id", e["id"]}}, 404,
            "there's no such template"}}) {
    Answer a = Post(target, body);
    EXPECT_EQ(a.code, code) << target << " " << body.dump();
    EXPECT_EQ(a.json["error"], error) << target << " " << body.dump();
    // A rename that clashes is also a 409 but, unlike a save that clashes, doesn't send the
    // template that has the name.
    EXPECT_FALSE(a.json.contains("current")) << target;
  }

  Answer renamed = Post("/api/event/template/rename", {{"id", "my-smith-wedding"}, {"name", "Smith - Jones"}});
  EXPECT_EQ(renamed.code, 200);
  EXPECT_EQ(renamed.json["template"]["name"], "Smith - Jones");
  EXPECT_EQ(Post("/api/event/template/delete", {{"id", "my-bare"}}).json["ok"], true);
  // The template now called "Smith - Jones" still has the id from its first name: a rename never
  // changes the id, which also goes into the names of setup files.
  EXPECT_EQ(store_->View()->Templates.back().ID, "my-smith-wedding");
}

TEST_F(EventRoutesTest, TheFiftyFirstTemplateIsRefused) {
  base::Json e = Plan();
  // Fifty different names all fit, so the built-in template is not counted against the limit.
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "T" + std::to_string(i)}}).code, 200)
        << i;
  }
  Answer a = Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "T51"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "you can keep 50 templates: delete one first");
}

TEST_F(EventRoutesTest, ATemplatesSetupGoesOnStageFromItsOwnFile) {
  base::Json e = Plan();
  UseBand(kWeddingBand);
  ASSERT_EQ(Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Smith wedding"}}).code, 200);
  // Takes the band off the stage, so that the file found there afterwards can only have been put
  // there by the setup route.
  svc_->SetBandFile("");

  Answer first = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}, {"event_id", e["id"]}});
  ASSERT_EQ(first.code, 200) << first.body;
  // The name joins the template's id and the event's id, giving each event a file of its own that
  // can be edited without changing the template.
  const std::string file = MyTemplates("my-smith-wedding-2026-06-20.yaml");
  EXPECT_EQ(first.json["file"], file);
  EXPECT_EQ(first.json["existed"], false);
  EXPECT_EQ(first.json["band"], "Smith wedding");
  EXPECT_EQ(first.json["ok"], true);
  EXPECT_TRUE(first.json.contains("assigned"));
  EXPECT_EQ(svc_->File(), file);
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_EQ(ModeOf(MyTemplates()), 0750u);
  EXPECT_EQ(ModeOf(Path("data/bands")), 0750u);
  EXPECT_EQ(band::Load(file).file->Band, "Smith wedding");

  // Changed on Stage since: taken up again as it stands.
  const std::string edited = std::string(kWeddingBand).replace(0, 19, "band: Smith wedding, edited");
  ASSERT_FALSE(base::WriteFileAtomic(file, edited, 0640));
  Answer again = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}, {"event_id", e["id"]}});
  EXPECT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(again.json["existed"], true);
  // A file already there wins over the copy in the template. Writing it again would throw away the
  // changes made on Stage.
  EXPECT_EQ(*base::ReadFile(file), edited);

  // No such event, or none given: one file for the template alone.
  for (const base::Json& body : {base::Json{{"id", "my-smith-wedding"}, {"event_id", "2026-01-01"}},
                                 base::Json{{"id", "my-smith-wedding"}}}) {
    Answer a = Post("/api/event/template/setup", body);
    EXPECT_EQ(a.code, 200) << a.body;
    // An unknown event is not an error here; the date part is just left off. Both bodies lead to
    // the same file, which the first one writes and the second one finds.
    EXPECT_EQ(a.json["file"], MyTemplates("my-smith-wedding.yaml"));
  }
  EXPECT_EQ(Post("/api/event/template/setup", {{"id", "my-smith-wedding"}}).json["existed"], true);

  // Deleting the template leaves what its set-ups wrote.
  EXPECT_EQ(Post("/api/event/template/delete", {{"id", "my-smith-wedding"}}).code, 200);
  EXPECT_TRUE(std::filesystem::exists(file));
  bool logged = false;
  for (const std::string& l : Lines()) {
    if (l.find("admin: event template's setup on stage") != std::string::npos &&
        l.find("existing=true") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(EventRoutesTest, TwoSetupsAtOnceWriteTheFileOnce) {
  base::Json e = Plan();
  UseBand(kWeddingBand);
  ASSERT_EQ(Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Smith wedding"}}).code, 200);
  // The text both requests should end up writing, taken from the template as stored.
  const std::string yaml = store_->TemplateSetup("my-smith-wedding")->YAML;
  for (int round = 0; round < 5; ++round) {
    const std::string id = "round" + std::to_string(round);
    // Removes the folder too, so each round also has the two requests racing to create it.
    std::filesystem::remove_all(MyTemplates());
    std::array<Answer, 2> got;
    {
      // Each thread writes its own element of got, and both are joined at the end of the block, so
      // the answers can be read after it without a lock.
      std::jthread a([&] { got[0] = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}}); });
      std::jthread b([&] { got[1] = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}}); });
    }
    ASSERT_EQ(got[0].code, 200) << got[0].body;
    ASSERT_EQ(got[1].code, 200) << got[1].body;
    // One request must have written the file and the other found it: two times false would mean
    // two writes, two times true that neither owned up to one.
    EXPECT_NE(got[0].json["existed"], got[1].json["existed"]) << round;
    EXPECT_EQ(*base::ReadFile(MyTemplates("my-smith-wedding.yaml")), yaml);
    // Nothing half made is left beside it.
    size_t entries = 0;
    // Counts whatever is in the folder, so a leftover temporary file would make it 2.
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(MyTemplates())) ++entries;
    EXPECT_EQ(entries, 1u) << round;
  }
}

TEST_F(EventRoutesTest, TheSetupNeedsTheStageAndAGoodBandFile) {
  base::Json e = Plan();
  UseBand(kWeddingBand);
  ASSERT_EQ(Post("/api/event/template/save", {{"event_id", e["id"]}, {"name", "Smith wedding"}}).code, 200);
  // A stored setup that no longer reads as a band file: refused, nothing written.
  std::string text = *base::ReadFile(store_->File);
  const std::string from = "band: Smith wedding";
  // Spoils the key in every place the setup is stored. The search can go on from at + 1 because
  // "bandd: Smith wedding" no longer contains the text looked for, so no place is found twice.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), "bandd: Smith wedding");
  }
  ASSERT_FALSE(base::WriteFileAtomic(store_->File, text, 0640));
  // The store was changed behind its back on disk, and the request has to see the new text.
  Answer bad = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}, {"event_id", e["id"]}});
  EXPECT_EQ(bad.code, 422);
  EXPECT_TRUE(bad.json["error"].get<std::string>().starts_with("band file: ")) << bad.body;
  // The band text is checked before anything is created, so not even the folder appears.
  EXPECT_FALSE(std::filesystem::exists(MyTemplates()));

  // Builds the routes without a stage service while the events store stays. The answer is plain
  // text, so the body is compared and not a JSON error.
  Build(nullptr);
  Answer a = Post("/api/event/template/setup", {{"id", "my-smith-wedding"}, {"event_id", e["id"]}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "the stage view needs the state cache and the assistant (both on by default)\n");
}

class EventPrint : public EventRoutesTest {
 protected:
  // The PDF written out, as pdftotext reads it with every run of white
  // space as one blank, and pdfinfo's page size.
  void ReadBack(const std::string& pdf) {
    const std::string path = Path("run.pdf");
    // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_FALSE(base::WriteFileAtomic(path, pdf, 0600));
    // Needed because a test may read back several PDFs in a row, and the loop below appends.
    text_.clear();
    for (char ch : Shell("pdftotext '" + path + "' -")) {
      const bool blank = ch == ' ' || ch == '\n';
      // Drops blanks at the start and after another blank, so "Vows\n\n 4:30 PM" becomes "Vows
      // 4:30 PM" and a search doesn't depend on where the layout breaks a line.
      if (blank && (text_.empty() || text_.back() == ' ')) continue;
      text_ += blank ? ' ' : ch;
    }
    info_ = Shell("pdfinfo '" + path + "'");
  }
  std::string text_, info_;
};

TEST_F(EventPrint, TheRunOfShowOnPaper) {
  base::Json e = Plan();
  e["title"] = "Smith / Jones wedding";
  // Replaces the template's segments with a single one, so that each text searched for on the
  // sheet has a known source.
  e["segments"] = base::Json::array({base::Json{{"time", "16:30"},
                                                {"name", "Vows"},
                                                {"kind", "vows"},
                                                {"actions", {{{"kind", "mics-open"}, {"target", "Couple"}}, {{"kind", "music-down"}}}}}});
  ASSERT_EQ(Post("/api/event", e).code, 200);
  UseBand(kWeddingBand);

  Answer a = Post("/api/event/print", {{"id", "2026-06-20"}, {"paper", "letter"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf");
  // The slash can't stand in a file name and becomes a dash; on the sheet itself the title keeps
  // it.
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"Smith - Jones wedding run of show.pdf\"");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  ASSERT_NO_FATAL_FAILURE(ReadBack(a.body));
  // "Smith wedding" is not part of the title, so finding it proves that the setup's name is
  // printed. 16:30 is shown as 4:30 PM, the channel is looked up in the band on stage, and the 12
  // dB come from the default duck_db of -12.
  for (const char* want : {"Smith / Jones wedding", "Saturday, June 20, 2026", "Smith wedding", "4:30 PM", "Vows",
                           "(ch 3)", "Down 12 dB"}) {
    EXPECT_NE(text_.find(want), std::string::npos) << want << " in\n" << text_;
  }
  EXPECT_NE(info_.find("(letter)"), std::string::npos) << info_;

  // The paper name is read without regard to case, and an empty one means Letter.
  for (const auto& [paper, size] : std::vector<std::pair<std::string, std::string>>{
           {"A4", "(A4)"}, {"a4", "(A4)"}, {"Letter", "(letter)"}, {"", "(letter)"}}) {
    Answer p = Post("/api/event/print", {{"id", "2026-06-20"}, {"paper", paper}});
    ASSERT_EQ(p.code, 200) << paper;
    ASSERT_NO_FATAL_FAILURE(ReadBack(p.body));
    EXPECT_NE(info_.find(size), std::string::npos) << paper << "\n" << info_;
  }
  // A size the sheets don't print on is refused with the ones they do,
  // never printed on Letter without a word.
  for (const char* paper : {"A5", "tabloid"}) {
    Answer p = Post("/api/event/print", {{"id", "2026-06-20"}, {"paper", paper}});
    EXPECT_EQ(p.code, 422) << paper;
    EXPECT_EQ(p.json["error"], "paper is \"a4\" or \"letter\", not \"" + std::string(paper) + "\"");
  }
}

TEST_F(EventPrint, FileNamesAndAnEventWithoutASetup) {
  base::Json e = Plan();
  e["title"] = "";
  ASSERT_EQ(Post("/api/event", e).code, 200);
  Answer a = Post("/api/event/print", {{"id", "2026-06-20"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // Without a title the event's date takes its place in the file name.
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"2026-06-20 run of show.pdf\"");
  ASSERT_NO_FATAL_FAILURE(ReadBack(a.body));
  // No band on stage: every segment still, without channels.
  EXPECT_NE(text_.find("Run of show"), std::string::npos) << text_;
  EXPECT_EQ(text_.find("(ch "), std::string::npos) << text_;
  // The last segment's time, turned into the twelve-hour form, shows that the list was printed to
  // its end.
  EXPECT_NE(text_.find(eventplan::Twelve(e["segments"].back()["time"].get<std::string>())), std::string::npos)
      << text_;

  // Read again because the save above raised the revision to 2; posting the older copy would be
  // refused as changed elsewhere.
  e = store_->Get("2026-06-20").value();
  base::Json j = e;
  j["title"] = "Zoë: \"the party\"";
  ASSERT_EQ(Post("/api/event", j).code, 200);
  a = Post("/api/event/print", {{"id", "2026-06-20"}});
  // The ë is outside ASCII, so the name goes out in the encoded form, with ë as its UTF-8 bytes C3
  // AB and each blank as %20. The colon and both quotes have become dashes before that, which
  // gives "Zoë- -the party- run of show.pdf".
  EXPECT_EQ(a.headers.Get("Content-Disposition"),
            "attachment; filename*=utf-8''Zo%C3%AB-%20-the%20party-%20run%20of%20show.pdf");
  // Called directly for the remaining characters that are replaced; each becomes one dash, so the
  // length of the title stays the same.
  EXPECT_EQ(RunOfShowFileName("a|b<c>d*e?f\\g", ""), "a-b-c-d-e-f-g run of show.pdf");

  Answer gone = Post("/api/event/print", {{"id", "2026-01-01"}});
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.json["error"], "there's no such event");
}

}  // namespace
}  // namespace tovanel::eventplan::web
