// The load-in and soundcheck routes on a route table of their own, with a
// band file in a temporary folder and no console behind the stage service.

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::soundcheck::web {
namespace {

// Drives the routes in memory: a request built by hand goes through the router into a recorder,
// and the tests check the status, the exact error text and the checklist or auto gain state left
// in the service. The band file written in SetUp supplies the inputs, players and channels they
// name. The rack lock and the live reason are fixture fields that the service and the routes read
// through callbacks, so a test changes them between requests. Requests within a test build on what
// earlier ones left, so their order matters.
class LineCheckRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    std::ofstream(Path("band.yaml"))
        << "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
           "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
           "  - {name: Bass, sources: [{name: DI, kind: di, port: A.2, channel: 2}]}\n";
    svc_->SetBandFile(Path("band.yaml"));
    // Captures the fixture, not the value, so setting locked_ takes effect without registering the
    // routes again.
    svc_->RackLocked = [this] { return locked_; };
    table_ = std::make_shared<httpd::Router>();
    // Register returns a group that is then called on the table to add its routes. An empty
    // LiveWhy result means nothing is running.
    Register({.Stage = svc_, .LiveWhy = [this] { return live_; }})(*table_);
  }
  void TearDown() override {
    // Both calls take the service whose state they clear, so they belong here, while svc_ still
    // exists, and not after the members are destroyed.
    soundcheck::ResetChecklist(*svc_);
    soundcheck::StopAutoGain(*svc_);
  }
  // Goes through the table rather than calling a handler, so the method and the path are matched
  // too. The result is returned by value, and a test can keep it while sending further requests.
  httpd::ResponseRecorder Do(std::string_view method, std::string_view target, std::string_view body) {
    auto r = httpd::Request::New(std::string(method), std::string(target), std::string(body));
    EXPECT_TRUE(r);
    // A request without a body carries no content type, which is how the reset and the empty
    // treatment request below are sent.
    if (!body.empty()) r->Header.Set("Content-Type", "application/json");
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    return w;
  }
  // Parses the body anew at each call and returns a copy, so a reference into the result must not
  // outlive the statement. It expects valid JSON: the parse result is dereferenced unchecked.
  base::Json JSON(const httpd::ResponseRecorder& w) { return *base::ParseJSON(w.Body()); }

  bool locked_ = false;
  // The reason a start has to be confirmed, in words; the routes send it back as "live" and put it
  // at the front of the error.
  std::string live_;
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(LineCheckRoutes, TicksAndHappyPlayers) {
  const std::string by(60, 'b');
  auto w = Do("POST", "/api/stage/hookup/tick", R"({"id": "Vox@A.1", "done": true, "by": ")" + by + R"("})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // The name is cut to 40 bytes: 60 go in and the first 40 are kept, with no error to the sender.
  EXPECT_EQ(soundcheck::checklist(*svc_, svc_->File()).at("Vox@A.1").By, std::string(40, 'b'));
  const std::string accented = std::string(39, 'b') + "\u00e9";  // the 41st byte ends a character
  ASSERT_EQ(
      Do("POST", "/api/stage/hookup/tick", R"({"id": "Vox@A.1", "done": true, "by": ")" + accented + R"("})").Code(),
      200);
  // 39 letters and a two-byte character make 41 bytes. A cut at 40 would leave half of that
  // character, so it is dropped whole and 39 bytes remain.
  EXPECT_EQ(soundcheck::checklist(*svc_, svc_->File()).at("Vox@A.1").By, std::string(39, 'b'));

  ASSERT_EQ(Do("POST", "/api/stage/soundcheck/happy", R"({"player": "Bass", "happy": true})").Code(), 200);
  // A happy player is stored in the same checklist as the ticks, under a "happy:" prefix, with the
  // player as the one who ticked. The request sends no "by".
  EXPECT_EQ(soundcheck::checklist(*svc_, svc_->File()).at("happy:Bass").By, "Bass");
  w = Do("GET", "/api/stage/soundcheck", "");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["players"], (base::Json{"Ana", "Bass"}));
  // Ana is absent rather than false: the map holds just the players marked happy.
  EXPECT_EQ(JSON(w)["happy"], (base::Json{{"Bass", true}}));
  EXPECT_EQ(JSON(w)["problems"], base::Json::array());
  ASSERT_EQ(Do("POST", "/api/stage/soundcheck/happy", R"({"player": "Bass", "happy": false})").Code(), 200);
  // Taking the mark back erases the key instead of storing false.
  EXPECT_FALSE(soundcheck::checklist(*svc_, svc_->File()).contains("happy:Bass"));

  // A tick names an item of the sheet: one it doesn't hold is refused and
  // keeps nothing; an untick of one clears what an old page left.
  struct Stray {
    const char* id;
    const char* want;
  };
  for (const Stray& c : {Stray{"Vox@A.9", "\"Vox@A.9\" isn't on the hookup sheet any more: reload the page"},
                         Stray{"", "say which item of the hookup sheet to tick"}}) {
    // Built as JSON and not by joining strings, so the id is escaped whatever it holds.
    w = Do("POST", "/api/stage/hookup/tick", base::Json{{"id", c.id}, {"done", true}, {"by", "Ana"}}.dump());
    EXPECT_EQ(w.Code(), 422) << c.id;
    EXPECT_EQ(JSON(w).value("error", ""), c.want);
    EXPECT_FALSE(soundcheck::checklist(*svc_, svc_->File()).contains(c.id)) << c.id;
  }
  EXPECT_EQ(Do("POST", "/api/stage/hookup/tick", R"({"id": "Vox@A.9", "done": false})").Code(), 200);

  ASSERT_EQ(Do("POST", "/api/stage/hookup/reset", "").Code(), 200) << "the body is not read";
  EXPECT_TRUE(soundcheck::checklist(*svc_, svc_->File()).empty());
}

TEST_F(LineCheckRoutes, LineCheckMarksAndGains) {
  auto w = Do("GET", "/api/stage/linecheck", "");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["meters"], false);
  EXPECT_EQ(JSON(w)["linecheck"]["total"], 2);
  // Each channel's preset is chosen by name from its own type's presets,
  // the type's own treatment first.
  const base::Json presets = JSON(w)["presets"];
  // One entry for each channel in the band file, keyed by console path: channel 1 becomes /ch/1.
  ASSERT_EQ(presets.size(), 2u) << w.Body();
  for (const char* path : {"/ch/1", "/ch/2"}) {
    // Refers into the local copy made above, which outlives the loop.
    const base::Json& c = presets[path];
    ASSERT_TRUE(c.is_object()) << path << ": " << w.Body();
    EXPECT_FALSE(c["type"].get<std::string>().empty()) << path;
    ASSERT_FALSE(c["presets"].empty()) << path;
    EXPECT_EQ(c["presets"][0],
              (base::Json{{"id", "default"}, {"name", "Default for " + c["type_name"].get<std::string>()}}))
        << path;
  }
  EXPECT_NE(presets["/ch/1"]["type"], presets["/ch/2"]["type"]) << "a vocal mic and a DI";

  // States are matched with their case, so the capitalised word is refused and quoted back.
  w = Do("POST", "/api/stage/linecheck/mark", R"({"id": "Vox@A.1", "state": "Heard"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], R"(mark an input heard, skipped or reset, not "Heard")");

  locked_ = true;
  w = Do("POST", "/api/stage/linecheck/gain", "not json");
  EXPECT_EQ(w.Code(), 409) << "show mode comes before the body";
  EXPECT_EQ(JSON(w)["show_mode"], true);
  // The lock refuses even an empty list, which would write nothing; the same body succeeds below
  // once unlocked.
  EXPECT_EQ(Do("POST", "/api/stage/soundcheck/gains", R"({"fixes": []})").Code(), 409);
  locked_ = false;

  w = Do("POST", "/api/stage/soundcheck/gains", R"({"fixes": []})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // With no fixes nothing is written, so the entry is null while the answer is still ok.
  EXPECT_EQ(JSON(w), (base::Json{{"ok", true}, {"results", base::Json::array()}, {"entry", nullptr}}));
  w = Do("POST", "/api/stage/linecheck/gain", R"({"id": "Vox@A.1", "peak_db": 7})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "a peak of 7.0 dBFS isn't a usable measurement: play at your loudest while it listens");
  // Both values are inside the accepted range, so they get past the measurement check that stopped
  // 7 and meet the next refusal, auto gain being off. The range is therefore checked before the
  // switch.
  for (const char* edge : {"6", "-60"}) {
    w = Do("POST", "/api/stage/linecheck/gain", std::string(R"({"id": "Vox@A.1", "peak_db": )") + edge + "}");
    EXPECT_EQ(JSON(w)["error"], "auto gain is off: press Set gains for me first. Nothing was changed") << edge;
  }
  w = Do("POST", "/api/stage/soundcheck/save", R"({"note": ""})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "snapshots aren't set up here (assistant.journal in the config)");
}

TEST_F(LineCheckRoutes, AutoGainSwitch) {
  // An unknown verb is a 400, unlike the unknown mark state above, which is a 422.
  auto w = Do("POST", "/api/stage/linecheck/autogain", R"({"do": "Start"})");
  EXPECT_EQ(w.Code(), 400);
  EXPECT_EQ(JSON(w)["error"], R"(do is "start", "stop" or "undo")");

  live_ = R"("Sunday" is running)";
  w = Do("POST", "/api/stage/linecheck/autogain", R"({"do": "start", "who": "ANA"})");
  ASSERT_EQ(w.Code(), 409) << w.Body();
  EXPECT_EQ(JSON(w)["live"], live_);
  EXPECT_EQ(JSON(w)["channels"], base::Json::array()) << "no input is patched without a console";
  EXPECT_EQ(JSON(w)["error"], live_ +
                                  ": auto gain changes what the room, the stream and the in-ears hear, so it "
                                  "waits for you to confirm the channels");
  // The refused start must leave the switch off, not merely answer 409.
  EXPECT_FALSE(soundcheck::AutoGainStateOf(*svc_).On);

  locked_ = true;
  // Sent with confirm, so the live question is already settled and the 409 can come only from the
  // lock: confirming doesn't override show mode here.
  EXPECT_EQ(Do("POST", "/api/stage/linecheck/autogain", R"({"do": "start", "confirm": true})").Code(), 409);
  locked_ = false;
  w = Do("POST", "/api/stage/linecheck/autogain", R"({"do": "start", "confirm": true})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // Inside "autogain", live is a flag on the run; the "live" beside it in the next answer is the
  // reason text.
  EXPECT_EQ(JSON(w)["autogain"]["live"], true);
  w = Do("GET", "/api/stage/linecheck/autogain", "");
  EXPECT_EQ(JSON(w)["live"], live_);
  EXPECT_EQ(JSON(w)["autogain"]["on"], true);

  locked_ = true;
  w = Do("POST", "/api/stage/linecheck/autogain", R"({"do": "stop"})");
  EXPECT_EQ(w.Code(), 200) << "stopping works while the rack is locked";
  EXPECT_EQ(JSON(w)["autogain"]["on"], false);
  locked_ = false;
  // The run was started and stopped without setting a gain, so there is nothing to put back.
  w = Do("POST", "/api/stage/linecheck/autogain", R"({"do": "undo"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "auto gain hasn't changed any gains");
}

TEST_F(LineCheckRoutes, TreatmentsPreviewAndGuards) {
  auto w = Do("POST", "/api/stage/treatment/all", "");
  EXPECT_EQ(w.Code(), 400) << "an empty body does not decode";
  // Without "expect" the request is a preview: it answers with a plan and its token, and needs no
  // console.
  w = Do("POST", "/api/stage/treatment/all", "{}");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const std::string token = JSON(w)["plan"]["token"];
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ(JSON(w)["plan"]["skipped"], base::Json::array());

  locked_ = true;
  // The token is the current one, so what refuses this is the lock without "confirmed".
  w = Do("POST", "/api/stage/treatment/all", R"({"expect": ")" + token + R"("})");
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(JSON(w), (base::Json{{"error", "The rack is locked"}, {"show_mode", true}}));
  // Confirmed, it gets past the lock and reaches the token check, which the made-up token fails.
  // Nothing changed in between, so the fresh plan has the same token as the first.
  w = Do("POST", "/api/stage/treatment/all", R"({"expect": "0123456789abcdef", "confirmed": true})");
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(JSON(w)["error"], "the channels changed since the preview: check it again");
  EXPECT_EQ(JSON(w)["plan"]["token"], token) << "the fresh plan comes with the refusal";
  w = Do("POST", "/api/stage/treatment/all", R"({"expect": ")" + token + R"(", "confirmed": true})");
  EXPECT_EQ(w.Code(), 422) << "confirmed, it goes on to the console, and there is none here";

  w = Do("POST", "/api/stage/treatment/save", R"({"path": "/ch/1", "name": "x", "confirmed": true})");
  EXPECT_EQ(w.Code(), 409) << "saving a preset is refused in show mode, confirmed or not";
  locked_ = false;
  // A name of spaces alone counts as no name. The lock had to be lifted first, or the 409 would
  // hide this check.
  w = Do("POST", "/api/stage/treatment/save", R"({"path": "/ch/1", "name": "  "})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "give the preset a name");
  w = Do("POST", "/api/stage/treatment", R"({"path": "/bus/1"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "/bus/1 isn't a channel");
  w = Do("POST", "/api/stage/treatment", R"({"path": "/ch/1"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["plan"]["keep_narrow"], true) << "keep_narrow absent counts as true";

  // Registers a second set of routes with no stage service, apart from table_. The list is kept by
  // hand, so a new route is covered here only once it is added.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/hookup/tick"},
                                                     {"POST", "/api/stage/hookup/reset"},
                                                     {"GET", "/api/stage/linecheck"},
                                                     {"POST", "/api/stage/linecheck/mark"},
                                                     {"POST", "/api/stage/linecheck/reset"},
                                                     {"POST", "/api/stage/linecheck/gain"},
                                                     {"GET", "/api/stage/linecheck/autogain"},
                                                     {"POST", "/api/stage/linecheck/autogain"},
                                                     {"GET", "/api/stage/soundcheck"},
                                                     {"POST", "/api/stage/soundcheck/happy"},
                                                     {"POST", "/api/stage/soundcheck/gains"},
                                                     {"POST", "/api/stage/soundcheck/save"},
                                                     {"POST", "/api/stage/treatment"},
                                                     {"POST", "/api/stage/treatment/save"},
                                                     {"POST", "/api/stage/treatment/all"}});
}

}  // namespace
}  // namespace tovanel::stage::soundcheck::web
