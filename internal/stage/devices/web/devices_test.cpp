/*
 * Sends requests to the unplugged-device routes and checks the status codes, JSON answers, log
 * lines and stored state. The DeviceRoutesBare tests run without a stage service; DeviceRoutes
 * puts an event into the device store by hand and switches a rack lock and a show on and off
 * between requests. DeviceSimRoutes gets its event from the port watcher instead, by unplugging a
 * box from a simulated console. The clean-up and the removal are applied with the token of a
 * preview made just before, so those tests read first and post second.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/devices/store.h"
#include "internal/stage/devices/web/web.h"
#include "internal/stage/web/route_test.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"
#include "internal/wingsim/devices.h"

namespace tovanel::stage::devices::web {
namespace {

// The text that goes with a 409 when the posted token doesn't match the plan. It repeats
// stage::ErrConsoleChanged word for word, so rewording the error means changing it here too.
constexpr std::string_view kStalePreview = "the console changed since the preview: look again";
// The reason the show counts as running, then a colon, then the text of stage::ErrShowRunning. The
// quoted part has to match what the tests put in live_.
constexpr std::string_view kShow =
    "\"Sunday\" is running: a show is running: Tovanel shows what isn't connected, and offers the cleanup once the "
    "show is over";

// The StageConnect port with two devices before and one now: the clean-up
// of the one still there changes nothing on the console, so an apply goes
// through without a console connection.
class DeviceRoutes : public stage::web::RouteTest {
 protected:
  // LiveWhy reads live_ when it is called, so a test can start or end a show between two requests
  // without building the routes again.
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_, .LiveWhy = [this] { return live_; }});
  }
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    // Reads locked_ at the time of the call, as LiveWhy does with live_, so a plain assignment
    // locks or unlocks the rack.
    svc_->RackLocked = [this] { return locked_; };
    Build();
    // The band has one source on A.1 and no stage boxes, so nothing in its plan belongs to
    // StageConnect. That is why an applied clean-up closes the event here instead of going on to
    // ask about the plan.
    UseBand(
        "band: Solo\nstage: {width_m: 6, depth_m: 4}\n"
        "musicians:\n  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n");
    // The port's settled reading has to agree with After in Wait: the DN4816-I is there and the
    // DN4816-O is the one gone.
    store().Locked([](devices::DeviceState& st) {
      st.stable["SC"] = devices::PortSeen{.Models = {"DN4816-I"}};
      return false;
    });
  }
  // The routes reach this same store through svc_, so an event set by a test is the one they
  // answer with.
  devices::DeviceStore& store() { return devices::DeviceStoreOf(*svc_); }
  // Puts an event on SC without running the watcher. Step "clean" is a waiting clean-up; step
  // "ask" is the question about the plan, which layout, remove and keep work on. Before and before
  // are separate fields holding the same two models, so change them together.
  void Wait(std::string step) {
    store().setEvent("SC", devices::DeviceEvent{.Port = "SC",
                                              .Before = {"DN4816-O", "DN4816-I"},
                                              .After = {"DN4816-I"},
                                              .Words = "The DN4816-O isn't connected to StageConnect.",
                                              .Boxes = {"the DN4816-O"},
                                              .Step = std::move(step),
                                              .before = devices::PortSeen{.Models = {"DN4816-O", "DN4816-I"}}});
  }

  // Empty means no show is running; any other text is handed back to the client in the answer's
  // live field.
  std::string live_;
  // Shared with change_ in SetUp, so a value put here by a test is what the plans take for the
  // console's state.
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

// Register({}) leaves Stage null and LiveWhy empty. Calling an empty std::function throws, so the
// routes have to check for one before asking about a show.
TEST(DeviceRoutesBare, NeedTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/devices"},
                                                     {"GET", "/api/stage/devices/cleanup"},
                                                     {"POST", "/api/stage/devices/cleanup"},
                                                     {"GET", "/api/stage/devices/layout"},
                                                     {"POST", "/api/stage/devices/remove"},
                                                     {"POST", "/api/stage/devices/keep"},
                                                     {"GET", "/api/stage/devices/restore"},
                                                     {"POST", "/api/stage/devices/restore"},
                                                     {"POST", "/api/stage/devices/dismiss"},
                                                     {"POST", "/api/stage/devices/undo"}});
}

// The requests are wrong in several ways at once, which shows the order of the checks: the absent
// stage alone would give 404 and the unreadable body 400, so a 409 means the show was asked about
// first.
TEST(DeviceRoutesBare, AShowIsAskedBeforeTheStage) {
  httpd::Router table;
  Register({.Stage = nullptr, .LiveWhy = [] { return std::string("\"Sunday\" is running"); }})(table);
  for (const char* path : {"/api/stage/devices/cleanup", "/api/stage/devices/remove", "/api/stage/devices/restore"}) {
    auto a = admin::kit::Ask(table, "POST", path, "not JSON");
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["error"], kShow) << path;
    EXPECT_EQ(a.json["live"], "\"Sunday\" is running") << path;
  }
  EXPECT_EQ(admin::kit::Ask(table, "POST", "/api/stage/devices/keep", "{}").code, 404) << "a show does not stop a keep";
}

// The text is cut at the commas before the pieces are trimmed, and blanks inside an item stay, as
// in "A2 (SD16)".
TEST(DeviceRoutesLists, SplitList) {
  // The fourth row cuts into " A2 (SD16) ", " ", "\tB1 (SD8)" and an empty end piece. Trimming
  // leaves nothing of the second, so it is dropped with the last and two items remain.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {",, ,", {}},
      {"A2 (SD16)", {"A2 (SD16)"}},
      {" A2 (SD16) , ,\tB1 (SD8),", {"A2 (SD16)", "B1 (SD8)"}},
      {" A2 (SD16), ,A3 (SD8) ", {"A2 (SD16)", "A3 (SD8)"}},
      {"A.1,A.2", {"A.1", "A.2"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(SplitList(text), want) << "\"" << text << "\"";
}

TEST_F(DeviceRoutes, TheWaitingEvents) {
  auto none = Do("GET", "/api/stage/devices");
  ASSERT_EQ(none.code, 200) << none.body;
  // With nothing waiting, the list reads as null and not as an empty array. The json operator[]
  // also gives null for a key that isn't there.
  EXPECT_TRUE(none.json["events"].is_null());
  EXPECT_EQ(none.json["live"], "");

  Wait("clean");
  live_ = "\"Sunday\" is running";
  auto one = Do("GET", "/api/stage/devices");
  ASSERT_EQ(one.json["events"].size(), 1u) << one.body;
  EXPECT_EQ(one.json["events"][0]["port"], "SC");
  EXPECT_EQ(one.json["events"][0]["step"], "clean");
  EXPECT_EQ(one.json["live"], "\"Sunday\" is running");
  EXPECT_EQ(Do("GET", "/api/stage/devices/cleanup?port=SC").json["live"], "\"Sunday\" is running")
      << "a preview answers during a show";
}

// A waiting clean-up says whether anything on the console points at the
// gone device, or only its sockets' settings would go back.
TEST_F(DeviceRoutes, TheEventsSayWhatACleanUpWouldChange) {
  // Nothing is left on the port, so the whole DN4816 counts as gone, unlike the fixture's case
  // where one of two devices stays.
  store().Locked([](devices::DeviceState& st) {
    st.stable["SC"] = devices::PortSeen{};
    return false;
  });
  // The sizes of 2 take in sockets 1 and 2, the ones given settings below.
  store().setEvent("SC", devices::DeviceEvent{.Port = "SC",
                                            .Before = {"DN4816"},
                                            .Words = "The DN4816 isn't connected to StageConnect.",
                                            .Boxes = {"the DN4816"},
                                            .Step = "clean",
                                            .before = devices::PortSeen{.Models = {"DN4816"}, .Down = 2, .Up = 2}});
  // Writes straight into the cache, as a dump of the console would, so the count can be tested
  // without a console.
  const auto put = [this](const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); };
  put("/io/in/SC/1/name", std::string("TALK"));
  put("/io/in/SC/2/g", 6.0);
  // Channel 3 still holds socket number 1, but its group is OFF, so it points at no device and
  // adds nothing to the count.
  put("/ch/3/in/conn/grp", std::string("OFF"));
  put("/ch/3/in/conn/in", 1.0);
  auto sockets = Do("GET", "/api/stage/devices");
  ASSERT_EQ(sockets.code, 200) << sockets.body;
  // One change for the name on socket 1 and one for the gain on socket 2.
  EXPECT_EQ(sockets.json["events"][0]["changes"], 2) << sockets.body;
  EXPECT_EQ(sockets.json["events"][0]["points"], false) << "only the sockets' settings go back";

  // Only the group changes. With number 1 still in place the channel now points at the gone
  // device's first socket, which adds a third change and turns points to true.
  put("/ch/3/in/conn/grp", std::string("SC"));
  auto strip = Do("GET", "/api/stage/devices");
  EXPECT_EQ(strip.json["events"][0]["changes"], 3) << strip.body;
  EXPECT_EQ(strip.json["events"][0]["points"], true) << "channel 3 takes its first channel";
}

// Sends the same body to each route under one guard at a time, so a refusal can be put down to the
// rack lock or to the show and not to both.
TEST_F(DeviceRoutes, GuardsPerRoute) {
  Wait("clean");
  struct Case {
    const char* path;
    std::string body;
    bool rack;  // refused while the rack is locked
    bool show;  // refused while a show is on
  };
  // The last three bodies name things that don't exist, a port without an event and an undo number
  // without an entry, so a request that gets past the guards ends in 422 and changes nothing.
  const std::vector<Case> cases = {
      {"/api/stage/devices/cleanup", R"({"port":"SC","token":"x"})", true, true},
      {"/api/stage/devices/remove", R"({"port":"SC","token":"x"})", true, true},
      {"/api/stage/devices/restore", R"({"port":"SC","token":"x"})", true, true},
      {"/api/stage/devices/keep", R"({"port":"B"})", true, false},
      {"/api/stage/devices/undo", R"({"undo":0})", true, false},
      {"/api/stage/devices/dismiss", R"({"port":"B"})", false, false},
  };
  for (const Case& c : cases) {
    locked_ = true;
    live_ = "";
    auto rack = PostText(c.path, c.body);
    // A refusal by the rack lock is known by show_mode in the answer; a missing key counts as not
    // refused.
    EXPECT_EQ(rack.json.value("show_mode", false), c.rack) << c.path << " " << rack.body;
    locked_ = false;
    live_ = "\"Sunday\" is running";
    auto show = PostText(c.path, c.body);
    EXPECT_EQ(show.json.contains("live"), c.show) << c.path << " " << show.body;
    if (c.show) {
      EXPECT_EQ(show.code, 409) << c.path;
      EXPECT_EQ(show.json["error"], kShow) << c.path;
    } else {
      // 422 comes from the route's own work, which proves that the show didn't stop the request.
      EXPECT_EQ(show.code, 422) << c.path << " " << show.body;
    }
  }
  EXPECT_EQ(store().Devices().size(), 1u) << "nothing refused changed the event";
  live_ = "";
  // With both guards off, the unreadable body is what gets refused.
  EXPECT_EQ(PostText("/api/stage/devices/cleanup", "not JSON").code, 400);
}

TEST_F(DeviceRoutes, CleanupStaleThenApplied) {
  Wait("clean");
  // Has to come before the requests, since Lines is checked both for staying empty after the
  // refusal and for the one line after the apply.
  KeepLog();
  // Both lists come out empty: a lone comma holds no item. The plan is therefore the same as for a
  // post with an empty gone list or none, and the token fits both.
  auto preview = Do("GET", "/api/stage/devices/cleanup?port=SC&gone=,&phantom=");
  ASSERT_EQ(preview.code, 200) << preview.body;
  const std::string token = preview.json["cleanup"]["token"];
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(preview.json["live"], "");

  // The refusal carries the current plan and its token, so a client can show the new plan and
  // press again without another preview.
  auto stale = Post("/api/stage/devices/cleanup", {{"port", "SC"}, {"token", "0000000000000000"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], kStalePreview);
  EXPECT_EQ(stale.json["cleanup"]["token"], token);
  EXPECT_TRUE(Lines().empty());

  auto done = Post("/api/stage/devices/cleanup", {{"port", "SC"}, {"gone", base::Json::array()}, {"token", token}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["ok"], true);
  // Journal entries are numbered from 1, which leaves 0 free to mean that there is nothing to
  // undo.
  EXPECT_EQ(done.json["undo"], 0) << "nothing changed on the console: no journal entry";
  EXPECT_TRUE(done.json["next"].is_null()) << "the plan has no such device: the event is closed";
  EXPECT_EQ(done.json["cleanup"]["port"], "SC");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0], ::testing::HasSubstr("admin: cleaned up after an unplugged device"));
  EXPECT_THAT(Lines()[0], ::testing::HasSubstr("port=SC"));
  EXPECT_THAT(Lines()[0], ::testing::HasSubstr("remote=127.0.0.1:40000"));

  // The token was good a moment ago, but the event is looked for first, so the answer is 422 and
  // not the 409 of a stale preview.
  auto again = Post("/api/stage/devices/cleanup", {{"port", "SC"}, {"token", token}});
  EXPECT_EQ(again.code, 422) << "no event is waiting any more";
}

TEST_F(DeviceRoutes, LayoutLeaveAndStaleRemove) {
  // The plan's turn comes only at step "ask"; with no event at all, even the preview is refused.
  auto early = Do("GET", "/api/stage/devices/layout?port=SC");
  EXPECT_EQ(early.code, 422);
  EXPECT_EQ(early.json["error"], "clean up the console first: nothing on StageConnect is waiting for the plan");

  Wait("ask");
  // Any text after leave= counts as yes, "0" and "no" included. Only a missing or empty value
  // means no.
  const std::vector<std::pair<std::string, bool>> leaves = {
      {"", false}, {"&leave=", false}, {"&leave=1", true}, {"&leave=0", true}, {"&leave=no", true}};
  for (const auto& [query, leave] : leaves) {
    auto a = Do("GET", "/api/stage/devices/layout?port=SC" + query);
    ASSERT_EQ(a.code, 200) << query << " " << a.body;
    EXPECT_EQ(a.json["layout"]["leave"], leave) << query;
  }

  live_ = "\"Sunday\" is running";
  EXPECT_EQ(Do("GET", "/api/stage/devices/layout?port=SC").json["live"], "\"Sunday\" is running")
      << "a preview answers during a show";
  live_ = "";
  // Taken without leave=, as the post below has none either; the two plans must be alike for the
  // tokens to compare.
  const std::string token = Do("GET", "/api/stage/devices/layout?port=SC").json["layout"]["token"];
  ASSERT_FALSE(token.empty());
  auto stale = Post("/api/stage/devices/remove", {{"port", "SC"}, {"token", "old"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], kStalePreview);
  EXPECT_EQ(stale.json["layout"]["token"], token);
  // A refused removal leaves the event at its step, so it can be pressed again with the new token.
  EXPECT_EQ(store().Devices().at(0).Step, "ask");
}

// An event waiting for a clean-up isn't one to restore. The apply gets the same refusal as the
// preview, so its made-up token is never the reason.
TEST_F(DeviceRoutes, RestoreOnlyWhatIsBack) {
  Wait("clean");
  auto preview = Do("GET", "/api/stage/devices/restore?port=SC");
  EXPECT_EQ(preview.code, 422);
  EXPECT_EQ(preview.json["error"], "nothing on StageConnect is waiting to be put back");
  auto apply = Post("/api/stage/devices/restore", {{"port", "SC"}, {"token", "x"}});
  EXPECT_EQ(apply.code, 422);
  EXPECT_EQ(apply.json["error"], "nothing on StageConnect is waiting to be put back");
}

TEST_F(DeviceRoutes, DismissKeepAndUndo) {
  Wait("clean");
  // Hiding an event writes nothing to the console, and the locked rack doesn't stop it.
  locked_ = true;
  // The port is given in lower case and still finds the event on SC.
  auto hidden = Post("/api/stage/devices/dismiss", {{"port", "sc"}});
  ASSERT_EQ(hidden.code, 200) << hidden.body;
  EXPECT_EQ(hidden.json["ok"], true);
  EXPECT_TRUE(Do("GET", "/api/stage/devices").json["events"].is_null());
  auto twice = Post("/api/stage/devices/dismiss", {{"port", "SC"}});
  EXPECT_EQ(twice.code, 422);
  EXPECT_EQ(twice.json["error"], "there's nothing waiting on that port");
  locked_ = false;

  // A StageConnect keep only settles its event; a show does not stop it.
  Wait("ask");
  live_ = "\"Sunday\" is running";
  auto kept = Post("/api/stage/devices/keep", {{"port", "SC"}});
  ASSERT_EQ(kept.code, 200) << kept.body;
  EXPECT_EQ(kept.json["ok"], true);
  EXPECT_EQ(kept.json["keep"]["words"],
            "the DN4816-O stays in your plan, shown as not connected. Plug it back in and Tovanel offers to put its "
            "routing back.");
  EXPECT_FALSE(kept.json["keep"].contains("undo")) << "nothing in the plan changed: nothing to undo";
  EXPECT_TRUE(Do("GET", "/api/stage/devices").json["events"].is_null());

  // No entry can have a negative number. The show is still on here, so the 422 also shows that an
  // undo isn't held back by it.
  auto undone = Post("/api/stage/devices/undo", {{"undo", -999}});
  EXPECT_EQ(undone.code, 422);
  EXPECT_EQ(undone.json["error"],
            "there's nothing to put back: the change was made before Tovanel last started, or it was already put back");
}

// The drum box unplugged from the simulated console's AES50 A, whose routes
// are pressed with the console quiet from their first write to the
// read-back: the clean-up, the box taken out of the plan and its Undo are
// each answered as made with the warning and what undoes them, and the
// device store's file, the band file and the venue's floorplan on disk
// follow the console.
class DeviceSimRoutes : public stage::web::SimRouteTest {
 protected:
  // LiveWhy stays empty, which the routes take as no show running.
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  // Goes all the way to a waiting clean-up: simulator and band, floorplan, device store, then
  // three watch passes around the unplugging. The store's File, Grace and clock must be set before
  // the first pass, because that pass already records what is on the port.
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          auto report = wingsim::ParseAES50("A=SD16,SD8");
          ASSERT_TRUE(report);
          ASSERT_FALSE(sim.SetAES50(*report));
          // The SD8 takes the port's inputs 17 to 24: the kick is on its first.
          ASSERT_FALSE(sim.Set("/ch/1/in/conn/grp", std::string("A")));
          ASSERT_FALSE(sim.Set("/ch/1/in/conn/in", int32_t{17}));
        },
        "band: Kit\nstage: {width_m: 6, depth_m: 4}\n"
        "stage_boxes:\n"
        "  - {name: Stage, port: A, chain: 1, model: SD16}\n"
        "  - {name: Drums, port: A, chain: 2, model: SD8}\n"
        "musicians:\n"
        "  - {name: Dee, sources: [{name: Kick, kind: instrument-mic, port: A.17, channel: 1}]}\n",
        [this](std::shared_ptr<assistant::Console> c) {
          // Kept in the fixture as well as handed to the assistant, so a test can arm it just
          // before the press it is meant for.
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
          return quiet_;
        });
    // A fatal failure inside StartSim only returns from the function it happened in, so SetUp has
    // to look for it and stop.
    if (HasFatalFailure()) return;
    // As the start-up code wires it: the undo's follow of the band file,
    // the floorplan and the event.
    change_->OnReverse = [this](const assistant::Entry& e, std::string_view kind) {
      devices::followUnplug(*svc_, e, kind);
    };
    // The floorplan's drops repeat the band's two boxes by port, chain and model. The SD16 has
    // inputs 1 to 16 and the SD8 has 17 to 24, so the kick on A.17 is the first input of Drums.
    UseVenues(R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {"width": 1000,
  "height": 800, "drops": [
  {"id": "d1", "label": "Stage", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16},
  {"id": "d2", "label": "Drums", "port": "A", "chain": 2, "model": "SD8", "first": 17, "last": 24}]}}]})");
    devices::DeviceStore& store = devices::DeviceStoreOf(*svc_);
    store.File = Path("devices.json");
    // The grace runs on the fixture's fake clock, so Advance ends it at once and the test never
    // sleeps.
    store.Grace = devices::graceFrom("1s");
    store.clock = &watchClock_;
    // Seen with the drums, unplugged, and again after the grace.
    ASSERT_NO_FATAL_FAILURE(Pass());
    // Takes the second box of the chain on port A off the simulator, which is the SD8.
    auto answer =
        client_->Request(console::Context(), "/*", osc::Message{"/$sim/unplug", "si", {std::string("A"), int32_t{2}}});
    ASSERT_TRUE(answer) << answer.error().Message();
    // This pass sees the box missing for the first time. The grace of one second starts here, and
    // the pass after Advance finds it over.
    ASSERT_NO_FATAL_FAILURE(Pass());
    watchClock_.Advance(std::chrono::seconds(1));
    ASSERT_NO_FATAL_FAILURE(Pass());
  }
  // Returns void because ASSERT_TRUE needs it; callers wrap it in ASSERT_NO_FATAL_FAILURE so that
  // a failed reading stops them too.
  void Pass() {
    auto reading = devices::readPorts(*svc_);
    ASSERT_TRUE(reading);
    devices::observePorts(*svc_, *reading);
  }
  // Previews with get, then posts the plan's token (the plan under key)
  // with the console quiet after its first write.
  Answer Pressed(const std::string& get, const std::string& key, const std::string& post) {
    // Uses EXPECT and not ASSERT below, since a function with a return value can't hold a fatal
    // assertion.
    Answer plan = Do("GET", get);
    EXPECT_EQ(plan.code, 200) << plan.body;
    // The console goes quiet only after a write, so a plan with nothing to write would never reach
    // the case under test.
    EXPECT_GT(plan.json[key].value("count", 0), 0) << "the row needs something to write: " << plan.body;
    // Armed after the preview, so that reading the plan isn't disturbed.
    quiet_->armed = true;
    return Post(post, {{"port", "A"}, {"token", plan.json[key].value("token", "")}});
  }

 public:
  // What the files on disk hold: the port's event step ("none" without
  // one) and records in devices.json, the kick's socket in the band file,
  // and the floorplan's drop points in venues.json.
  struct Files {
    std::string step;
    size_t records = 0;
    std::string kick;
    std::vector<std::string> drops;
    bool operator==(const Files&) const = default;
  };

 protected:
  // Reads the three files afresh and never asks svc_, so a change that was made in memory but not
  // saved shows up as a difference.
  Files OnDisk() {
    Files f;
    devices::DeviceStore disk;
    disk.File = Path("devices.json");
    auto ev = disk.deviceEvent("A");
    f.step = ev ? ev->Step : "none";
    f.records = disk.recordsFor("A").size();
    band::Parsed band = band::Load(Path("band.yaml"));
    // A band file that can't be read puts its error text in place of the socket, where the failed
    // comparison prints it.
    f.kick = band.file ? band.file->Musicians[0].Sources[0].Port : band.err.Message();
    // With exceptions off, a missing or broken file comes back as discarded. The drops then stay
    // empty and the comparison fails, instead of the test throwing.
    const nlohmann::json venues =
        nlohmann::json::parse(base::ReadFile(Path("venues.json")).value_or(""), nullptr, false);
    if (venues.is_discarded()) return f;
    for (const nlohmann::json& v : venues.value("venues", nlohmann::json::array())) {
      const nlohmann::json plan = v.value("floorplan", nlohmann::json::object());
      for (const nlohmann::json& d : plan.value("drops", nlohmann::json::array())) {
        f.drops.push_back(d.value("label", ""));
      }
    }
    return f;
  }

  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  // The store keeps this clock's address, so it has to live as long as the fixture.
  base::FakeClock watchClock_;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the same one as the
// fixture. It names Files from outside the class, which is why Files is public.
void PrintTo(const DeviceSimRoutes::Files& f, std::ostream* os) {
  *os << f.step << ", " << f.records << " records, kick on " << f.kick << ", drops "
      << ::testing::PrintToString(f.drops);
}

TEST_F(DeviceSimRoutes, TheStepsTheConsoleDidntConfirmAreMade) {
  const std::vector<std::string> both = {"Stage", "Drums"};
  // Filled in by the loop and read by the last row's press through its reference capture, so the
  // rows must run in this order.
  int64_t undo = 0;
  struct Row {
    const char* what;
    std::function<Answer()> press;
    std::vector<std::string> keys;  // the answer's, in order
    std::string grp, in;            // the simulator's channel 1 after
    Files files;
  };
  // The clean-up turns channel 1's group OFF and leaves the plan alone, so the kick stays on A.17.
  // Taking the box out moves the kick to A.1, drops Drums and closes the event. The undo then
  // leads back to the state after the clean-up, not to the one before it, because the removal's
  // number is the last one kept.
  const Row rows[] = {
      {"the clean-up",
       [&] { return Pressed("/api/stage/devices/cleanup?port=A", "cleanup", "/api/stage/devices/cleanup"); },
       {"ok", "cleanup", "undo", "next", "warning"}, "OFF", "17", {"ask", 1, "A.17", both}},
      {"the box taken out of the plan",
       [&] { return Pressed("/api/stage/devices/layout?port=A", "layout", "/api/stage/devices/remove"); },
       {"ok", "layout", "undo", "warning"}, "A", "1", {"none", 0, "A.1", {"Stage"}}},
      {"its undo",
       [&] {
         // An undo has no preview, so this row arms the console itself instead of going through
         // Pressed.
         quiet_->armed = true;
         return Post("/api/stage/devices/undo", {{"undo", undo}});
       },
       {"ok", "warning"}, "OFF", "17", {"ask", 1, "A.17", both}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t before = journal_->Size();
    const Answer a = r.press();
    // The undo's entry is the newest: the journal numbers them from 1.
    std::optional<int64_t> id;
    // The undo's answer has no number of its own, so the journal's size stands in: with three
    // entries the newest is number 3. A refused press leaves id empty.
    if (a.code == 200) id = a.json.contains("undo") ? a.json.value("undo", int64_t{0}) : int64_t(journal_->Size());
    const bool made = assistant::MadeWhileQuiet(*quiet_, *journal_, before, id, a.json.value("warning", ""), a.body);
    // Comes before the early continue, so the next row gets it whether or not this one was made.
    Refill();
    if (!made) continue;
    if (a.json.contains("undo")) undo = *id;
    std::vector<std::string> keys;
    for (const auto& [key, value] : a.json.items()) keys.push_back(key);
    EXPECT_EQ(keys, r.keys);
    // Asks the simulator itself, so the check doesn't rest on what the assistant believes it
    // wrote.
    EXPECT_EQ(SimText("/ch/1/in/conn/grp"), r.grp);
    EXPECT_EQ(SimText("/ch/1/in/conn/in"), r.in);
    EXPECT_EQ(OnDisk(), r.files);
  }
}

}  // namespace
}  // namespace tovanel::stage::devices::web
