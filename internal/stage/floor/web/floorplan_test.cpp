// The floorplan page's routes on a route table of their own, with the venue
// list and a band file in a temporary folder.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/catalogue_test.h"
#include "internal/stage/floor/web/routes_test.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor::web {
namespace {

// A 32 × 24 and a 40 × 40 PNG.
constexpr std::string_view kPng =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAYCAIAAAAUMWhjAAAAJElEQVR42mM4ISdHU8QwasGoBaMWjFowasGoBaMWjFowNCwAAGcLDC4rKVRwAA"
    "AAAElFTkSuQmCC";
// The two widths differ on purpose: whether the view says 32 or 40 tells which of two uploads is
// the stored one.
constexpr std::string_view kSquarePng =
    "iVBORw0KGgoAAAANSUhEUgAAACgAAAAoCAIAAAADnC86AAAAL0lEQVR42u3NMQ0AAAgDsCmZfynIwgQJT5P+TTsvIhaLxWKxWCwWi8VisVgsFt"
    "9ZxGhZW8YTvoAAAAAASUVORK5CYII=";

// The ports are what the assignment tests count on. Ana's Vox takes the single socket A.3 and
// Ben's stereo Bass the pair A.4-5, so a box with sockets 1 to 16 on A leaves Vox alone and moves
// Bass to the first free pair, A.1-2.
constexpr std::string_view kFloorplanBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    position: {x_m: -2, y_m: 3}
    sources: [{name: Bass, kind: di, port: A.4-5, channel: 2, stereo: true}]
)";

// The fixture for the tests below: a service with a venue list, a band file and a lock that can be
// switched, and the floorplan and patch routes on one table. It starts without a venue, so that a
// test can check the refusals first and then call Venue().
class Floorplan : public RouteTest {
 protected:
  void SetUp() override {
    UseVenues();
    // Reads locked_ at each call, so a test locks or frees the rack by setting the member, without
    // building the routes again.
    svc_->RackLocked = [this] { return locked_; };
    UseBand(kFloorplanBand);
    // Comes last, when the service has its venues, lock and band.
    Build(svc_);
  }
  void Build(std::shared_ptr<stage::Service> svc) {
    // The base class makes the table anew, so the patch routes have to be added again after each
    // build.
    RouteTest::Build(WithCatalogue({.Stage = std::move(svc)}));
    PatchRoutes();
  }
  // The log lines from now on, on the routes built again.
  void KeepLog() {
    // The base class sets up log_, but the routes on the table still hold the context they were
    // registered with. They log to the new place only once they are built again.
    RouteTest::KeepLog();
    if (!table_) return;
    // A copy of the whole context with one field changed, so the stage service and the gate for
    // large bodies stay the same as before.
    Context c = ctx_;
    c.Log = log_;
    // Calls the base class's Build and not the one above, which starts from a context of its own
    // with only the service in it and would drop the log again.
    RouteTest::Build(std::move(c));
    PatchRoutes();
  }
  // The patch routes on the same table, as the engine registers both.
  void PatchRoutes() {
    if (!table_) return;
    // Takes stage, log and gate from the same context, so that both sets of routes share one turn
    // for large bodies.
    stage::patch::web::Register({.Stage = ctx_.Stage, .Log = ctx_.Log, .LargeBodies = ctx_.LargeBodies})(*table_);
  }
  void Venue() {
    // Its id becomes "hall", which the tests use in queries. A failing ASSERT leaves only this
    // helper, and the test goes on.
    auto [v, err] = svc_->Venues->Add("Hall", "");
    ASSERT_FALSE(err) << err.Message();
  }
  // The stage box A1 (sockets 1 to 16 on AES50 A) placed near the front.
  Answer DropA1() {
    return Post("/api/stage/floorplan/drop", {{"label", "A1"},
                                              {"port", "A"},
                                              {"chain", 1},
                                              {"model", "SD16"},
                                              {"first", 1},
                                              {"last", 16},
                                              {"at", {{"x", 0.5}, {"y", 0.2}}}});
  }
  std::string Upload(std::string_view data, bool squared = false) {
    auto a = Post("/api/stage/floorplan/image", {{"venue", ""}, {"data", data}, {"squared", squared}});
    // Empty when the upload was accepted, otherwise status and body, so that a failing
    // EXPECT_EQ(Upload(...), "") prints why it was refused.
    return a.code == 200 ? "" : std::to_string(a.code) + " " + a.body;
  }
};

// The POST routes checked for the locked rack, the missing venue list and the missing stage
// service. A new change route belongs in this list, or none of the three checks covers it. Some of
// these paths are registered outside floorplan.cpp.
const std::vector<std::string> kFloorplanChanges = {
    "/api/stage/floorplan/image",         "/api/stage/floorplan/image/remove",
    "/api/stage/floorplan/dim",           "/api/stage/floorplan/scale",
    "/api/stage/floorplan/drop",          "/api/stage/floorplan/drop/remove",
    "/api/stage/floorplan/place",         "/api/stage/floorplan/room",
    "/api/stage/floorplan/console",       "/api/stage/floorplan/console/remove",
    "/api/stage/floorplan/wireless",      "/api/stage/floorplan/items",
    "/api/stage/floorplan/units",         "/api/stage/floorplan/cables",
    "/api/stage/floorplan/slack",         "/api/stage/floorplan/areas",
    "/api/stage/floorplan/size",          "/api/stage/floorplan/square",
    "/api/stage/floorplan/image/original/restore", "/api/stage/fit-room",
    "/api/stage/plotgear",
    "/api/stage/floorplan/drop/undo",
};

// Checks the order of the refusals: the lock before the body, then the body's form and size, then
// the venue list and the stage service.
TEST_F(Floorplan, PreconditionsComeFirst) {
  // While the rack is locked every change answers 409, the reads still answer.
  locked_ = true;
  for (const auto& path : kFloorplanChanges) {
    // The body is no JSON on purpose: a route that decoded it before asking about the lock would
    // answer 400 here, not 409.
    auto a = Do("POST", path, "not JSON");
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["show_mode"], true) << path;
  }
  EXPECT_EQ(Do("GET", "/api/stage/floorplan").code, 200);
  // The pictures answer plain text with a line break at the end, not JSON. The point here is that
  // it is the ordinary 404 and not the lock's 409.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image").body, "no floorplan picture\n");
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image/original").body, "no original photo\n");
  // The checks below are about bodies, and with the rack still locked each of them would get the
  // 409 first.
  locked_ = false;

  // Bodies that are not JSON: plain 400; an empty body is no empty object.
  for (std::string_view path : {"/api/stage/floorplan/dim", "/api/stage/floorplan/console/remove",
                                "/api/stage/floorplan/image/original/restore", "/api/stage/floorplan/image"}) {
    // console/remove is among the paths although it reads no field: it asks for a JSON body all
    // the same.
    auto a = Do("POST", path, "");
    EXPECT_EQ(a.code, 400) << path;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << path << ": " << a.body;
  }
  // The 5,000 characters alone are over the small limit, so the answer is about size and not about
  // the colour.
  auto a = Do("POST", "/api/stage/floorplan/dim", "{\"color\":\"" + std::string(5000, 'x') + "\"}");
  EXPECT_EQ(a.code, 413) << "over 4096 bytes";
  // The same length passes on a route that takes lists. No venue is chosen yet, so the save may
  // still be refused; what counts is that it isn't for the size.
  a = Do("POST", "/api/stage/floorplan/areas", "{\"areas\":[],\"pad\":\"" + std::string(5000, 'x') + "\"}");
  EXPECT_NE(a.code, 413) << "the lists take up to 1 MiB";
  // The padding alone has the length of the limit, and the braces and the key around it take the
  // body over.
  a = Do("POST", "/api/stage/floorplan/areas", "{\"pad\":\"" + std::string(admin::kit::kMaxLargeBody, 'x') + "\"}");
  EXPECT_EQ(a.code, 413) << "over 1 MiB";

  // Without a venue list: JSON 404 on the floorplan routes; the stage plot's
  // own two go on to the band file.
  auto bare = std::make_shared<stage::Service>();
  bare->SetBandFile(Path("band.yaml"));
  Build(bare);
  for (const auto& path : kFloorplanChanges) {
    a = Do("POST", path, "{}");
    // These two can do their work on the band file alone, so any answer but the venue list's 404
    // will do here; the request after the loop shows one that succeeds.
    if (path == "/api/stage/fit-room" || path == "/api/stage/plotgear") {
      EXPECT_NE(a.code, 404) << path;
      continue;
    }
    EXPECT_EQ(a.code, 404) << path;
    EXPECT_EQ(a.json["error"],
              "the floorplan needs the assistant's journal (assistant.journal), where venues are kept")
        << path;
  }
  a = Post("/api/stage/fit-room", {{"width_m", 10}, {"depth_m", 7}});
  EXPECT_EQ(a.code, 200) << "stretching needs no venue: " << a.body;

  // The view is the one read in this list; the paths of kFloorplanChanges follow as POST.
  std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/api/stage/floorplan"}};
  for (const auto& path : kFloorplanChanges) routes.emplace_back("POST", path);
  // Registered with an empty context, so there is no stage service at all, which is a different
  // case from the service without venues above.
  ExpectEachNeedsTheStage(Register({}), routes);
}

// Follows one photo through its life: refused without a venue, refused when broken, stored, served
// whole and in parts, replaced and removed.
TEST_F(Floorplan, PhotoUploadServeAndRemove) {
  EXPECT_EQ(Post("/api/stage/floorplan/image", {{"data", kPng}}).json["error"],
            "choose or add the venue first");
  Venue();
  auto a = Do("GET", "/api/stage/floorplan/image");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "no floorplan picture\n");
  // An unknown venue reads like one without a picture, in the same words; the removal at the end
  // does name the unknown venue.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image?venue=nowhere").body, "no floorplan picture\n");

  struct Case {
    std::string what, data, error;
  } cases[] = {
      {"base64 after a marker, without data:", "x;base64," + std::string(kPng), "the picture didn't arrive whole: try again"},
      {"not base64", "!!!!", "the picture didn't arrive whole: try again"},
      {"unpadded", std::string(kPng.substr(0, kPng.size() - 2)), "the picture didn't arrive whole: try again"},
      {"not a picture", "aGVsbG8=", "use a JPEG, PNG or WebP picture of the floorplan"},
  };
  // The first three fail at the base64 step and share one sentence. The last one decodes well and
  // is refused by the check of the picture itself, so its sentence names the kinds that are
  // accepted.
  for (const auto& c : cases) {
    a = Post("/api/stage/floorplan/image", {{"data", c.data}});
    EXPECT_EQ(a.code, 422) << c.what;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.what;
  }

  // The form a browser's data URL has. Upload skips everything up to and including ;base64, before
  // it decodes.
  a = Post("/api/stage/floorplan/image", {{"data", "data:image/png;base64," + std::string(kPng)}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["floorplan"]["type"], "image/png");
  EXPECT_EQ(a.json["floorplan"]["width"], 32);

  // Asks by id, while the upload named no venue and so went to the current one. Both have to mean
  // Hall.
  a = Do("GET", "/api/stage/floorplan/image?venue=hall");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "private, no-cache");
  EXPECT_EQ(a.headers.Get("Content-Security-Policy"), "default-src 'none'");
  // Kept as the measure for the range answers below. What is compared is the stored file as
  // served, not the bytes that were uploaded.
  const std::string photo = a.body;
  EXPECT_EQ(photo.substr(1, 3), "PNG");
  std::string modified(a.headers.Get("Last-Modified"));
  ASSERT_FALSE(modified.empty());

  // With the date the server gave itself the browser's copy is still good: 304 and no body. The
  // older date after it must bring the whole picture again.
  a = Do("GET", "/api/stage/floorplan/image", "", {{"If-Modified-Since", modified}});
  EXPECT_EQ(a.code, 304);
  EXPECT_EQ(a.body, "");
  a = Do("GET", "/api/stage/floorplan/image", "", {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}});
  EXPECT_EQ(a.code, 200);
  // An empty contentRange means that the header isn't checked for that row. Ranges count both
  // ends, so bytes=0-7 is 8 bytes, and bytes=-4 is the last four.
  struct Range {
    std::string header;
    int code;
    std::string body, contentRange;
  } ranges[] = {
      {"bytes=0-7", 206, photo.substr(0, 8), "bytes 0-7/" + std::to_string(photo.size())},
      {"bytes=-4", 206, photo.substr(photo.size() - 4), ""},
      {"bytes=10-", 206, photo.substr(10), ""},
      {"bytes=0-1,4-5", 200, photo, ""},
      {"bytes=99999-", 416, "invalid range: failed to overlap\n", "bytes */" + std::to_string(photo.size())},
  };
  // Two ranges in one request are answered with the whole picture and 200. A start beyond the end
  // gives 416 and names the size, so the client can ask again.
  for (const auto& c : ranges) {
    a = Do("GET", "/api/stage/floorplan/image", "", {{"Range", c.header}});
    EXPECT_EQ(a.code, c.code) << c.header;
    EXPECT_EQ(a.body, c.body) << c.header;
    if (!c.contentRange.empty()) {
      EXPECT_EQ(a.headers.Get("Content-Range"), c.contentRange) << c.header;
    }
  }

  // Bare base64 is accepted too.
  EXPECT_EQ(Upload(kSquarePng), "");
  // 40 instead of 32 shows that the second upload took the first one's place.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan").json["floorplan"]["width"], 40);

  EXPECT_EQ(Post("/api/stage/floorplan/image/remove", {{"venue", ""}}).json, base::Json({{"ok", true}}));
  EXPECT_EQ(Post("/api/stage/floorplan/image/remove", {{"venue", ""}}).json, base::Json({{"ok", true}}))
      << "a plan without a photo is no error";
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image").code, 404);
  // An unknown venue is an error here, unlike a known venue that has no photo.
  a = Post("/api/stage/floorplan/image/remove", {{"venue", "nowhere"}});
  EXPECT_EQ(a.json["error"], "no venue \"nowhere\"");
}

TEST_F(Floorplan, UploadBodyLimit) {
  Venue();
  // Exactly the limit is read (and is a good picture); one byte more is the
  // too-big sentence, not a 400.
  constexpr size_t kLimit = 55'928'149;
  std::string body = "{\"data\":\"" + std::string(kPng) + "\"}";
  // Blanks after the closing brace are still valid JSON, so the body reaches the exact length
  // while the small picture in it stays good.
  body.resize(kLimit, ' ');
  auto a = Do("POST", "/api/stage/floorplan/image", body);
  EXPECT_EQ(a.code, 200) << a.body.substr(0, 200);
  body.push_back(' ');
  // Moved, since the body is about 56 MB and isn't needed again.
  a = Do("POST", "/api/stage/floorplan/image", std::move(body));
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json, base::Json({{"error", "the picture is too big: the most is 40 MB"}}));
}

// Two pictures are in play: the photo as taken, 32 wide, and the squared copy, 40 wide. The test
// follows which of them is shown and which is kept.
TEST_F(Floorplan, SquaringKeepsThePhotoAsTaken) {
  Venue();
  const base::Json rect = {{"corners", {{{"x", 0.1}, {"y", 0.1}}, {{"x", 0.9}, {"y", 0.1}}, {{"x", 0.9}, {"y", 0.9}},
                                        {{"x", 0.1}, {"y", 0.9}}}},
                           {"w", 4},
                           {"d", 3}};
  // A square is drawn on a photo, so without one it is refused before its corners matter.
  auto a = Post("/api/stage/floorplan/square", rect);
  EXPECT_EQ(a.json, base::Json({{"error", "add a photo first"}}));
  a = Post("/api/stage/floorplan/image/original/restore", base::Json::object());
  EXPECT_EQ(a.json, base::Json({{"error", "there's no original photo to put back"}})) << "never squared";
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image/original").body, "no original photo\n");

  ASSERT_EQ(Upload(kPng), "");
  base::Json small = rect;
  // 0.05 m is 5 cm, below the 10 cm that the refusal names.
  small["w"] = 0.05;
  EXPECT_EQ(Post("/api/stage/floorplan/square", small).json["error"],
            "the rectangle is between 10 cm and 500 m each way");
  a = Post("/api/stage/floorplan/square", rect);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["square"]["w"], 4);
  // The square carries the width of the photo it was drawn on, which lets the check after the
  // squared upload tell the two pictures apart.
  EXPECT_EQ(a.json["square"]["width"], 32);

  // The squared copy arrives; the square and the photo as taken stay, and a
  // second squaring keeps the first kept photo.
  ASSERT_EQ(Upload(kSquarePng, true), "");
  a = Post("/api/stage/floorplan/square", rect);
  ASSERT_EQ(a.code, 200) << a.body;
  // Still 32 although the stored picture is now 40 wide: the square belongs to the photo as taken,
  // not to its squared copy.
  EXPECT_EQ(a.json["square"]["width"], 32);
  a = Do("GET", "/api/stage/floorplan/image/original");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(a.headers.Get("Content-Security-Policy"), "default-src 'none'");

  a = Post("/api/stage/floorplan/image/original/restore", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  // Back at the first photo's width. The square goes with it, and since the photo as taken is the
  // floorplan's picture again, no separate original is left to serve.
  EXPECT_EQ(a.json["floorplan"]["width"], 32);
  EXPECT_FALSE(a.json["floorplan"].contains("square"));
  EXPECT_EQ(Do("GET", "/api/stage/floorplan/image/original").code, 404);
}

TEST_F(Floorplan, LayerScaleSizeAreasCablesAndSlack) {
  Venue();
  struct Case {
    std::string path;
    base::Json body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"/api/stage/floorplan/dim", {{"color", "red"}, {"opacity", 0.3}}, "the layer over the picture is black or white"},
      {"/api/stage/floorplan/dim", {{"color", "white"}, {"opacity", 0.9}}, "dim the picture between 0 and 80%"},
      {"/api/stage/floorplan/scale",
       {{"a", {{"x", 0.1}, {"y", 0.5}}}, {"b", {{"x", 0.9}, {"y", 0.5}}}, {"meters", 501}},
       "the distance is between 0.1 and 500 meters"},
      {"/api/stage/floorplan/scale",
       {{"a", {{"x", 0.1}, {"y", 0.5}}}, {"b", {{"x", 0.9}, {"y", 0.5}}}, {"meters", 12}},
       ""},
      {"/api/stage/floorplan/size", {{"w", 1}, {"d", 10}}, "a room is between 2 and 300 meters each way"},
      {"/api/stage/floorplan/size", {{"w", 20}, {"d", 10}}, ""},
      {"/api/stage/floorplan/areas",
       {{"areas", {{{"kind", "wall"}, {"points", {{{"x", 0.1}, {"y", 0.1}}}}}}}},
       "a wall goes between two points at least"},
      {"/api/stage/floorplan/slack", {{"ends", 11}, {"stand", 1}}, "slack is between 0 and 10 meters"},
      {"/api/stage/floorplan/slack", {{"ends", 0.5}, {"stand", 1.5}}, ""},
      {"/api/stage/floorplan/cables",
       {{"cables", {{{"kind", "XLR"}, {"from", "nothing"}, {"to", "nowhere"}}}}},
       "!"},
  };
  // An empty error means accepted, "!" means refused in whatever words. The rows run in order on
  // one venue, so the accepted scale and slack are still there for the view at the end.
  for (const auto& c : cases) {
    auto a = Post(c.path, c.body);
    if (c.error.empty()) {
      EXPECT_EQ(a.code, 200) << c.path << " " << c.body.dump() << ": " << a.body;
      EXPECT_EQ(a.json["ok"], true) << c.path;
    } else {
      EXPECT_EQ(a.code, 422) << c.path << " " << c.body.dump();
      if (c.error != "!") {
        EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path;
      }
    }
  }
  // The answer shows the layer as stored, with the depth rounded to whole percent: 0.456 comes
  // back as 0.46.
  auto a = Post("/api/stage/floorplan/dim", {{"color", "black"}, {"opacity", 0.456}});
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"dim":{"color":"black","opacity":0.46}})"));
  // Sent without an id; the saved list in the answer has to bring one, since later changes name
  // the area by it.
  a = Post("/api/stage/floorplan/areas",
           {{"areas", {{{"kind", "stage"},
                        {"points", {{{"x", 0.2}, {"y", 0.1}}, {{"x", 0.8}, {"y", 0.1}}, {{"x", 0.8}, {"y", 0.4}}}}}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["areas"].size(), 1u);
  EXPECT_FALSE(a.json["areas"][0]["id"].get<std::string>().empty()) << "new areas get ids";
  // A list that is there but empty is a valid save, unlike a body without the list, which the next
  // test has refused.
  a = Post("/api/stage/floorplan/cables", {{"cables", base::Json::array()}});
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"cables":[]})"));
  // Slack is what the accepted row sent, so the refused one with 11 meters left no trace.
  a = Do("GET", "/api/stage/floorplan");
  EXPECT_EQ(a.json["floorplan"]["slack"], base::Json::parse(R"({"ends":0.5,"stand":1.5})"));
  EXPECT_TRUE(a.json["floorplan"].contains("scale"));
}

// A route that saves what its fields say refuses a body that holds none of
// them: read as empty values, it would take the scale, the layer, the WING's
// place, the slack or a whole list off the plan.
TEST_F(Floorplan, BodiesWithNoneOfTheirFieldsSaveNothing) {
  Venue();
  const base::Json door = {{"kind", "door"}, {"at", {{"x", 0.5}, {"y", 0.0}}}};
  const base::Json wall = {{"kind", "wall"}, {"points", {{{"x", 0.1}, {"y", 0.1}}, {{"x", 0.9}, {"y", 0.1}}}}};
  // Each save gives the plan something to lose. On a plan that was empty from the start, a body
  // read as empty values would change nothing and the test would pass without proving anything.
  for (const auto& [path, body] : std::vector<std::pair<std::string, base::Json>>{
           {"/api/stage/floorplan/dim", {{"color", "white"}, {"opacity", 0.5}}},
           {"/api/stage/floorplan/scale",
            {{"a", {{"x", 0.1}, {"y", 0.5}}}, {"b", {{"x", 0.9}, {"y", 0.5}}}, {"meters", 12}}},
           {"/api/stage/floorplan/console", {{"model", "wing"}, {"where", "back"}, {"at", {{"x", 0.5}, {"y", 0.9}}}}},
           {"/api/stage/floorplan/slack", {{"ends", 0.5}, {"stand", 1.5}}},
           {"/api/stage/floorplan/items", {{"items", {door}}}},
           {"/api/stage/floorplan/areas", {{"areas", {wall}}}},
       }) {
    auto a = Post(path, body);
    ASSERT_EQ(a.code, 200) << path << ": " << a.body;
  }
  const base::Json before = Do("GET", "/api/stage/floorplan").json["floorplan"];
  // The file is compared as well as the view, so that even a save of equal values, which the view
  // wouldn't show, is noticed if it alters a byte.
  const std::string stored = base::ReadFile(Path("venues.json")).value_or("");

  struct Case {
    std::string path;
    std::string fields;  // as the refusal names them
  } cases[] = {
      {"/api/stage/floorplan/dim", R"("color", "opacity")"},
      {"/api/stage/floorplan/scale", R"("a", "b", "meters")"},
      {"/api/stage/floorplan/console", R"("model", "name", "where", "at")"},
      {"/api/stage/floorplan/slack", R"("ends", "stand")"},
      {"/api/stage/floorplan/items", R"("items")"},
      {"/api/stage/floorplan/cables", R"("cables")"},
      {"/api/stage/floorplan/areas", R"("areas")"},
  };
  // A true version, so the second body below can't be refused for being stale. It must be refused
  // because a version alone says nothing to save.
  const std::string version = Do("GET", "/api/stage/floorplan").json["versions"]["items"];
  for (const auto& c : cases) {
    // No field at all, only the version, and only a key that no route knows: all three count as
    // holding none of the fields.
    for (const base::Json& body : {base::Json::object(), base::Json{{"version", version}}, base::Json{{"x", 1}}}) {
      auto a = Post(c.path, body);
      EXPECT_EQ(a.code, 400) << c.path << " " << body.dump() << ": " << a.body;
      EXPECT_EQ(a.json["error"], "the body holds none of " + c.fields + ": nothing was saved") << c.path;
    }
  }
  // Asked once after all the rows, so one route that saved something is enough to fail here.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan").json["floorplan"], before);
  EXPECT_EQ(base::ReadFile(Path("venues.json")).value_or(""), stored) << "venues.json is as it was";
}

// Whether a room's speaker may be saved is the console's to say (which rooms
// it feeds): before its first read the save waits rather than call the room
// gone. Gear that names no room doesn't wait.
TEST_F(Floorplan, ASpeakerOfARoomWaitsForTheFirstRead) {
  Venue();
  auto change = std::make_shared<assistant::Service>();
  change->Cache = std::make_shared<state::Cache>();
  // From here on the cache expects a first full read that doesn't come in this test, so the
  // console's rooms stay unknown throughout.
  change->Cache->ExpectFullRead();
  svc_->Assistant = change;
  // The room field is what makes this item wait; the door further down has none.
  const base::Json sub = {{"kind", "sub"}, {"at", {{"x", 0.5}, {"y", 0.5}}}, {"room", "/mtx/1"}};
  auto a = Post("/api/stage/floorplan/items", {{"items", {sub}}});
  EXPECT_EQ(a.code, 503) << a.body;
  // reading tells the page that this refusal passes by itself, so the same save can be tried again
  // later.
  EXPECT_EQ(a.json["reading"], true);
  EXPECT_TRUE(a.json["error"].get<std::string>().starts_with("Still reading the console (")) << a.body;
  // Either no plan at all or one without items will do: the venue is new, and its plan may not
  // have been made yet.
  auto hall = svc_->Venues->Current();
  ASSERT_TRUE(hall);
  EXPECT_TRUE(!hall->Floorplan || hall->Floorplan->Items.empty()) << "nothing was saved";

  const base::Json door = {{"kind", "door"}, {"at", {{"x", 0.5}, {"y", 0.0}}}};
  a = Post("/api/stage/floorplan/items", {{"items", {door}}});
  EXPECT_EQ(a.code, 200) << a.body;
}

// Each list the page replaces whole carries the version it was read with:
// the save of a page that read an older list is refused and writes
// nothing; a save without a version is the last word, as before.
TEST_F(Floorplan, WholeListSavesRefuseAStaleVersion) {
  Venue();
  const base::Json door = {{"kind", "door"}, {"at", {{"x", 0.5}, {"y", 0.0}}}};
  const base::Json area = {{"kind", "stage"},
                           {"points", {{{"x", 0.2}, {"y", 0.1}}, {{"x", 0.8}, {"y", 0.1}}, {{"x", 0.8}, {"y", 0.4}}}}};
  struct Case {
    std::string list;  // the body's key and the view's version
    base::Json one;    // a list of one
  } cases[] = {
      {"items", base::Json::array({door})},
      {"areas", base::Json::array({area})},
      {"cables", base::Json::array()},
  };
  for (const auto& c : cases) {
    const std::string path = "/api/stage/floorplan/" + c.list;
    auto seen = Do("GET", "/api/stage/floorplan");
    ASSERT_EQ(seen.code, 200) << seen.body;
    // Taken before the save, it serves twice: for the first page's save, where it fits, and for
    // the second page's, where it may be out of date.
    const base::Json read = seen.json["versions"][c.list];
    ASSERT_TRUE(read.is_string()) << seen.body;

    auto a = Post(path, {{c.list, c.one}, {"version", read}});
    ASSERT_EQ(a.code, 200) << c.list << ": " << a.body;
    const base::Json stored = Do("GET", "/api/stage/floorplan").json["floorplan"][c.list];

    // The other page read the list before that save.
    a = Post(path, {{c.list, base::Json::array()}, {"version", read}});
    // The cables were saved as the same empty list they were before, so their version didn't
    // change and the second save isn't stale. The version follows what the list holds, not how
    // often it was saved.
    if (c.one.empty()) {
      EXPECT_EQ(a.code, 200) << c.list << ": the list is as it was read";
      continue;
    }
    EXPECT_EQ(a.code, 409) << c.list;
    EXPECT_EQ(a.json["error"], "someone else changed this floorplan since you opened it: reload to see theirs");
    EXPECT_EQ(a.json["stale"], true);
    auto now = Do("GET", "/api/stage/floorplan");
    EXPECT_EQ(now.json["floorplan"][c.list], stored) << c.list << ": the stale save wrote nothing";
    // The refusal already carries the version that counts now, the same one the view gives.
    EXPECT_EQ(a.json["version"], now.json["versions"][c.list]);

    // A number is a mistake in the request and gets 400; it is neither taken for a stale version
    // nor passed over as if none had been sent.
    a = Post(path, {{c.list, base::Json::array()}, {"version", 7}});
    EXPECT_EQ(a.code, 400) << c.list << ": a version is text";
    // With the current version the same empty list is accepted, so it was the version and not the
    // list that was refused before.
    a = Post(path, {{c.list, base::Json::array()}, {"version", now.json["versions"][c.list]}});
    EXPECT_EQ(a.code, 200) << c.list << ": " << a.body;
    a = Post(path, {{c.list, c.one}});
    EXPECT_EQ(a.code, 200) << c.list << ": no version, no check";
  }
}

// One plan from its first box to the removal and its undo. The steps build on each other: later
// counts of sockets, boxes and log lines depend on what was placed before.
TEST_F(Floorplan, BoxesConsolePlayersRoomsAndWireless) {
  // Before the first request, so that the exact counts of log lines below take in everything this
  // test does.
  KeepLog();
  auto a = Post("/api/stage/floorplan/drop", {{"label", "A1"}, {"port", "A"}, {"chain", 1}, {"model", "SD16"}});
  EXPECT_EQ(a.json["error"], "choose or add the venue first");
  Venue();
  a = DropA1();
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["drop"]["label"], "A1");
  // The first stage box takes the inputs nearest to it; Ana's Vox already
  // is on A.3, Ben's bass moves from A.4-5 to the first pair.
  ASSERT_TRUE(a.json["assigned"].is_object()) << a.body;
  EXPECT_EQ(a.json["assigned"]["basis"], "floorplan");
  EXPECT_EQ(a.json["assigned"]["moves"],
            base::Json::parse(R"([{"input":"Bass","channel":2,"from":"A.4-5","to":"A.1-2",)"
                              R"("words":"Bass: A1 · sockets 4 and 5 → A1 · sockets 1 and 2"}])"));
  EXPECT_EQ(a.json["assigned"]["undo"], base::Json::parse(R"({"Ben":{"Bass":"A.4-5"}})"));
  auto logged = Lines();
  // Exactly one line: the assignment that moved the bass. The box refused before the venue was
  // there logged nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("msg=\"admin: inputs assigned to the nearest box\" why=\"a stage box changed\" moves=1"),
            std::string::npos)
      << logged[0];
  // Kept for the removal, and to check after the undo that the same box came back and not a new
  // one.
  const std::string id = a.json["drop"]["id"];
  ASSERT_FALSE(id.empty());

  struct Case {
    std::string path;
    base::Json body;
    std::string error;
  } refusals[] = {
      {"/api/stage/floorplan/drop",
       {{"label", "a1"}, {"port", "B"}, {"chain", 1}, {"model", "SD8"}, {"first", 1}, {"last", 8}},
       "there's already a stage box called A1"},
      {"/api/stage/floorplan/drop", {{"label", "B1"}, {"port", "D"}, {"chain", 1}}, "the AES50 port is A, B or C"},
      {"/api/stage/floorplan/drop/remove", {{"id", "nope"}}, "no stage box \"nope\" on this floorplan"},
      {"/api/stage/floorplan/console", {{"model", "tape deck"}}, "!"},
      {"/api/stage/floorplan/place", {{"player", "Zed"}, {"at", {{"x", 0.5}, {"y", 0.5}}}}, "!"},
      {"/api/stage/floorplan/wireless", {{"player", "Ana"}, {"input", "Flute"}, {"wireless", true}}, "!"},
      // A body of none of its fields says what is missing, never a sentence
      // with holes in it.
      {"/api/stage/floorplan/wireless", base::Json::object(), "choose the player whose input it is"},
      {"/api/stage/floorplan/wireless", {{"player", "Ana"}, {"input", " "}}, "choose which of Ana's inputs it is"},
  };
  // "!" again leaves the words open. The first row shows that names are compared without regard to
  // case: a1 is refused because of A1, even on another port.
  for (const auto& c : refusals) {
    a = Post(c.path, c.body);
    EXPECT_EQ(a.code, 422) << c.path << " " << c.body.dump() << ": " << a.body;
    if (c.error != "!") {
      EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path;
    }
  }

  a = Post("/api/stage/floorplan/console", {{"model", "wing"}, {"at", {{"x", 0.5}, {"y", 0.9}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["console"]["model"], "wing");
  // Null, not an empty list: placing the WING moved no input.
  EXPECT_TRUE(a.json["assigned"].is_null());
  a = Post("/api/stage/floorplan/place", {{"player", "Ana"}, {"at", {{"x", 0.3}, {"y", 0.3}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["assigned"].is_null()) << "everyone is on the nearest box already: " << a.body;
  EXPECT_EQ(Lines().size(), 1u) << "an assignment that moves nothing isn't logged";
  // Checked in the band as loaded afresh, not only in the answer, since the setting belongs to the
  // musician's input.
  a = Post("/api/stage/floorplan/wireless", {{"player", "Ana"}, {"input", "Vox"}, {"wireless", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(svc_->Load()->Musicians[0].Sources[0].Wireless, true);
  // Null is sent on purpose. The check asks for no value at all, which is different from false.
  a = Post("/api/stage/floorplan/wireless", {{"player", "Ana"}, {"input", "Vox"}, {"wireless", nullptr}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(svc_->Load()->Musicians[0].Sources[0].Wireless.has_value()) << "null: back to the default";

  // The view shows what was placed.
  a = Do("GET", "/api/stage/floorplan");
  ASSERT_EQ(a.code, 200) << a.body;
  const auto& v = a.json;
  EXPECT_EQ(v["venue"], base::Json({{"id", "hall"}, {"name", "Hall"}}));
  EXPECT_EQ(v["venues"].size(), 1u);
  EXPECT_EQ(v["band"], "Trio");
  ASSERT_EQ(v["drops"].size(), 1u);
  EXPECT_EQ(v["drops"][0]["sockets"], 16);
  // Counts sockets, not inputs: Vox takes one and the stereo Bass two, so two inputs make 3.
  EXPECT_EQ(v["drops"][0]["used"], 3) << "A.3 and both of A.1-2";
  ASSERT_EQ(v["players"].size(), 2u);
  EXPECT_EQ(v["players"][0]["name"], "Ana");
  EXPECT_EQ(v["players"][0]["at"], base::Json::parse(R"({"x":0.3,"y":0.3})"));
  // Ben was given no place, so the field is missing from the view rather than null.
  EXPECT_FALSE(v["players"][1].contains("at"));
  EXPECT_EQ(v["players"][1]["inputs"][0]["port"], "A.1-2");
  EXPECT_EQ(v["console"]["model_name"], "WING");
  EXPECT_EQ(v["console"]["groups"].size(), 2u) << "local and aux inputs";
  EXPECT_EQ(v["models"], base::Json::parse(R"(["SD16","SD8","S16","S32","DL16","DL32"])"));
  EXPECT_EQ(v["console_models"].size(), 3u);
  for (const char* key : {"rooms", "stage_connect", "conflicts"}) EXPECT_EQ(v[key], base::Json::array()) << key;
  EXPECT_EQ(v["ports"], base::Json::object());

  a = Post("/api/stage/floorplan/place", {{"player", "Ana"}, {"at", nullptr}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(Do("GET", "/api/stage/floorplan").json["players"][0].contains("at")) << "null takes the place away";
  // {} is enough here, as the route needs a JSON body but no field of it.
  a = Post("/api/stage/floorplan/console/remove", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(Do("GET", "/api/stage/floorplan").json["floorplan"].contains("console"));
  // A box comes off only as asked, and its Undo puts it back.
  a = Post("/api/stage/floorplan/drop/remove", {{"id", id}});
  EXPECT_EQ(a.code, 409) << "nobody was asked: " << a.body;
  // The refusal must leave the box where it is, as the 409 only brings the question.
  ASSERT_EQ(Do("GET", "/api/stage/floorplan").json["drops"].size(), 1u);
  a = Post("/api/stage/floorplan/drop/remove?preview=1", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["removal"]["question"], "Remove A1 (SD16) from the floorplan?");
  // The last box: the quiet assignment has nowhere to move them.
  EXPECT_EQ(a.json["removal"]["lines"],
            base::Json::parse(
                R"(["Ana · Vox stays on A.3, which no stage box on the floorplan carries once it's gone.",)"
                R"("Ben · Bass stays on A.1-2, which no stage box on the floorplan carries once it's gone."])"));
  // The token comes from the preview's answer just above. The body is built before a gets the new
  // answer, so reading from a here is in order; the undo below does the same.
  a = Post("/api/stage/floorplan/drop/remove", {{"id", id}, {"token", a.json["removal"]["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["words"], "Removed A1 (SD16).");
  // No box is left to move the inputs to, so nothing was assigned, just as the question had said.
  EXPECT_TRUE(a.json["assigned"].is_null());
  EXPECT_TRUE(Do("GET", "/api/stage/floorplan").json["drops"].empty());
  a = Post("/api/stage/floorplan/drop/undo", {{"undo", a.json["undo"]}});
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"words":"A1 is back on the floorplan."})"));
  ASSERT_EQ(Do("GET", "/api/stage/floorplan").json["drops"].size(), 1u);
  // The same id as before, so whatever names the box by it still fits after the undo.
  EXPECT_EQ(Do("GET", "/api/stage/floorplan").json["drops"][0]["id"], id);
  // A room needs the console's rooms, which come from the change service.
  a = Post("/api/stage/floorplan/room", {{"mix", "/bus/1"}, {"at", {{"x", 0.5}, {"y", 0.5}}}});
  EXPECT_EQ(a.code, 422) << a.body;
}

// The catalogue itself is walked whole in gear_test.cpp.
TEST_F(Floorplan, GearUnitsFitAndPlotGear) {
  // An empty object gives no size, so the stage is to be fitted to the room, and that needs a
  // venue. With both sizes given no venue is needed, as the first test shows.
  EXPECT_EQ(Post("/api/stage/fit-room", base::Json::object()).json["error"],
            "say which place this is first: what a socket goes to is kept with the place");
  Venue();
  auto a = Post("/api/stage/floorplan/items", {{"items", {{{"kind", "flux-capacitor"}, {"at", {{"x", 0.5}, {"y", 0.5}}}}}}});
  EXPECT_EQ(a.json, base::Json({{"error", "there's no \"flux-capacitor\" in the gear list"}}));
  a = Post("/api/stage/floorplan/items", {{"items", {{{"kind", "door"}, {"at", {{"x", 0.5}, {"y", 0.0}}}}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The field is left out entirely, unlike the routes for boxes and players, which answer null
  // when nothing moved.
  EXPECT_FALSE(a.json.contains("assigned")) << "no stage box moved";
  ASSERT_EQ(a.json["items"].size(), 1u);
  EXPECT_FALSE(a.json["items"][0]["id"].get<std::string>().empty());

  // Blanks and capitals are evened out: " FT " is stored and answered as ft.
  a = Post("/api/stage/floorplan/units", {{"units", " FT "}});
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"units":"ft"})"));
  a = Post("/api/stage/floorplan/units", {{"units", "yards"}});
  EXPECT_EQ(a.code, 422);

  // Fitting: a room without a stage area is refused; a given size stretches.
  EXPECT_EQ(Post("/api/stage/fit-room", {{"width_m", 10}, {"depth_m", 0}}).code, 422) << "only one size: fit";
  // 50 is cut back to 40 while 7 stays, so a width that is too large is answered with what was
  // stored instead of an error. was holds the 8 × 6 of the band file.
  a = Post("/api/stage/fit-room", {{"width_m", 50}, {"depth_m", 7}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["stage"], base::Json::parse(R"({"width_m":40,"depth_m":7})"));
  EXPECT_EQ(a.json["was"], base::Json::parse(R"({"width_m":8,"depth_m":6})"));

  a = Post("/api/stage/plotgear", {{"op", "add"}, {"item", "wedge"}, {"name", "Wedge 1"}, {"x_m", 1}, {"y_m", 1}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"index":0})"));
  // The same kind was accepted as an item on the floorplan above; the stage plot has a list of
  // kinds of its own.
  a = Post("/api/stage/plotgear", {{"op", "add"}, {"item", "door"}});
  EXPECT_EQ(a.code, 422) << "a door is no stage-plot kind";
  a = Post("/api/stage/plotgear", {{"op", "remove"}, {"index", 0}});
  // After a removal there is no piece left to point to, and the answer says -1.
  EXPECT_EQ(a.json, base::Json::parse(R"({"ok":true,"index":-1})"));
}

// A change of one piece of plot gear names it by its place in the list:
// sent with the version of the list as read before another browser's
// change, it is refused and changes nothing, whichever piece the place
// holds now; on the version the Stage page shows now it goes ahead.
TEST_F(Floorplan, PlotGearChangeOnAStaleListIsRefused) {
  // Loads the band again at each call, so it compares what is stored and not a copy from the
  // start.
  auto gear = [&] { return base::Json(svc_->Load()->Equipment); };
  for (const char* name : {"Wedge A", "Wedge B"}) {
    auto a = Post("/api/stage/plotgear", {{"op", "add"}, {"item", "wedge"}, {"name", name}});
    ASSERT_EQ(a.code, 200) << a.body;
  }
  // Taken after both wedges are in: this is the list as both browsers know it.
  const std::string read = floor::PlotGearVersion(svc_->Load()->Equipment);
  ASSERT_EQ(views::ViewOf(*svc_)->GearVersion, read) << "the Stage page reads the version the route checks";
  // The other browser takes Wedge A off: Wedge B is now the first piece.
  auto a = Post("/api/stage/plotgear", {{"op", "remove"}, {"index", 0}, {"version", read}});
  ASSERT_EQ(a.code, 200) << a.body;
  const base::Json stored = gear();

  // add is in the list too, although it names no place: a version that was sent is checked
  // whatever the change is.
  const base::Json stale[] = {
      {{"op", "set"}, {"index", 0}, {"name", "Drum fill"}, {"version", read}},
      {{"op", "remove"}, {"index", 0}, {"version", read}},
      {{"op", "add"}, {"item", "wedge"}, {"version", read}},
  };
  for (const base::Json& body : stale) {
    a = Post("/api/stage/plotgear", body);
    EXPECT_EQ(a.code, 409) << body.dump() << ": " << a.body;
    EXPECT_EQ(a.json["error"], "someone else changed the stage plot's gear since you opened it: reload to see theirs");
    EXPECT_EQ(a.json["stale"], true);
    EXPECT_EQ(a.json["version"], floor::PlotGearVersion(svc_->Load()->Equipment));
    // Compared after each of the three, so a failure names the body that got through.
    EXPECT_EQ(gear(), stored) << body.dump() << ": nothing changed";
  }

  // The version comes from the last refusal, so a page can try again with it without reading the
  // list first.
  a = Post("/api/stage/plotgear", {{"op", "set"}, {"index", 0}, {"name", "Drum fill"}, {"version", a.json["version"]}});
  ASSERT_EQ(a.code, 200) << "the retry on the list shown now: " << a.body;
  EXPECT_EQ(svc_->Load()->Equipment.at(0).Name, "Drum fill");
  // Without a version the change goes ahead on whatever the place holds now.
  a = Post("/api/stage/plotgear", {{"op", "set"}, {"index", 0}, {"name", "Side fill"}});
  EXPECT_EQ(a.code, 200) << "no version, no check: " << a.body;
  a = Post("/api/stage/plotgear", {{"op", "set"}, {"index", 0}, {"version", 7}});
  EXPECT_EQ(a.code, 400) << "a version is text";
}

// The quiet assignment runs only with a stage box on the floorplan, the
// rack unlocked and nothing plugged in by hand; it logs only what it moved.
TEST_F(Floorplan, QuietAssignmentOnlyWhenItMayMoveSomething) {
  KeepLog();
  auto assignedLines = [&] {
    size_t n = 0;
    // Counts by the words of the assignment's own line, as other routes in this test write to the
    // same log.
    for (const std::string& l : Lines()) n += l.find("nearest box") != std::string::npos ? 1 : 0;
    return n;
  };
  // Calls the assignment directly to go through its conditions one by one: no service, no venue,
  // no stage box. Each answers null.
  EXPECT_TRUE(stage::patch::AutoAssign(nullptr, ctx_.Log, "band put on stage").is_null());
  EXPECT_TRUE(stage::patch::AutoAssign(svc_.get(), ctx_.Log, "band put on stage").is_null()) << "no venue";
  Venue();
  EXPECT_TRUE(stage::patch::AutoAssign(svc_.get(), ctx_.Log, "band put on stage").is_null()) << "no stage box";
  auto a = DropA1();
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(assignedLines(), 1u);

  // Without this the bass would already be on the nearest pair, and the null below would be no
  // proof that the lock held the assignment back.
  UseBand(kFloorplanBand);  // the bass back on A.4-5
  locked_ = true;
  EXPECT_TRUE(stage::patch::AutoAssign(svc_.get(), ctx_.Log, "band put on stage").is_null());
  // The port is looked at as well, so that a move made without a word in the answer would be
  // noticed.
  EXPECT_EQ(svc_->Load()->Musicians[1].Sources[0].Port, "A.4-5");
  EXPECT_EQ(assignedLines(), 1u) << "nothing logged while the rack is locked";
  locked_ = false;

  // The band put on stage from the chooser (the roster's routes) answers
  // the moves it made.
  stage::roster::web::Register({.Stage = svc_, .Log = ctx_.Log})(*table_);
  // It is the same file again, with the bass on A.4-5, so exactly one move is due now that the
  // rack is free.
  a = Post("/api/stage/band", {{"file", Path("band.yaml")}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["assigned"].is_object()) << a.body;
  EXPECT_EQ(a.json["assigned"]["moves"].size(), 1u) << a.body;
  EXPECT_EQ(svc_->Load()->Musicians[1].Sources[0].Port, "A.1-2");
  ASSERT_EQ(assignedLines(), 2u);
  const auto logged = Lines();
  ASSERT_GE(logged.size(), 2u);
  // The line before the last, since the route logs the chosen band after the assignment. The size
  // check above keeps this index in range.
  EXPECT_NE(logged[logged.size() - 2].find("why=\"band put on stage\" moves=1"), std::string::npos)
      << logged[logged.size() - 2] << " (before the band chosen line)";

  EXPECT_TRUE(stage::patch::AutoAssign(svc_.get(), ctx_.Log, "band put on stage").is_null())
      << "nothing left to move";
  EXPECT_EQ(assignedLines(), 2u);

  // A socket chosen by hand stays where it was put.
  a = Post("/api/stage/sockets", {{"moves", {{"Ben", {{"Bass", "A.7-8"}}}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(stage::patch::AutoAssign(svc_.get(), ctx_.Log, "a player moved on the floorplan").is_null());
  EXPECT_EQ(svc_->Load()->Musicians[1].Sources[0].Port, "A.7-8");
  EXPECT_EQ(assignedLines(), 2u);
}

// The photo upload, the imports and the wiring print read one large body
// at a time: a second upload waits for the first, then lands; a request
// that stops while it waits, or whose client goes, is not read at all and
// leaves the turn free.
TEST_F(Floorplan, OneLargeBodyAtATime) {
  Venue();
  std::mutex mu;
  std::condition_variable cv;
  // Changed by the hook under mu. held counts the turns taken and waiting the times a request had
  // to queue; neither goes down again, so they are totals.
  int waiting = 0, held = 0;
  bool letGo = false;
  // The gate calls this with false when a request has to wait and with true when it has the turn.
  // Only the first holder is stopped inside the hook, so the second can go straight on once the
  // turn is free.
  ctx_.LargeBodies->SetHook([&](bool holds) {
    std::unique_lock l(mu);
    if (!holds) {
      ++waiting;
    } else if (++held == 1) {
      // Told before it goes to sleep, or the test would wait for held == 1 while this thread waits
      // for letGo. The wait gives mu back, so the other threads can still count.
      cv.notify_all();
      cv.wait(l, [&] { return letGo; });
    }
    cv.notify_all();
  });
  // Takes the hook off before mu, cv and the counters it refers to are gone, also when an ASSERT
  // leaves the test early. It is declared after them, so it is destroyed before them.
  struct Unhook {
    admin::kit::LargeBodyGate& gate;
    ~Unhook() { gate.SetHook(nullptr); }
  } unhook{*ctx_.LargeBodies};
  auto await = [&](const std::function<bool()>& done) {
    std::unique_lock l(mu);
    // After ten seconds it gives up and answers false, so a wait that isn't fulfilled fails its
    // ASSERT.
    return cv.wait_for(l, std::chrono::seconds(10), done);
  };
  // Builds the request itself instead of using Post, because the stop, the lost client and the
  // unread rest of the body can't be reached through Post.
  auto upload = [&](std::string_view png, std::stop_token stop = {}, std::function<bool()> gone = {}) {
    auto r = httpd::Request::New("POST", "/api/stage/floorplan/image",
                                 base::Json{{"venue", ""}, {"data", png}}.dump());
    r->SetStop(std::move(stop));
    if (gone) r->SetGone(std::move(gone));
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    // Whatever the handler left in the body. A request that was read gives nothing here; one that
    // was turned away while waiting still has its whole picture.
    std::string unread = r->ReadBody(1 << 20).value_or("");
    return std::make_tuple(w.Code(), w.Body(), unread);
  };

  int firstCode = 0, secondCode = 0;
  std::jthread first([&] { firstCode = std::get<0>(upload(kPng)); });
  // The first upload has to hold the turn before the second one starts, or the order in which they
  // land would be open.
  ASSERT_TRUE(await([&] { return held == 1; }));
  std::jthread second([&] { secondCode = std::get<0>(upload(kSquarePng)); });
  ASSERT_TRUE(await([&] { return waiting == 1; })) << "the second waits for its turn";

  // Two more that wait: one whose request stops, one whose client goes.
  std::stop_source stop;
  std::tuple<int, std::string, std::string> stopped, left;
  std::jthread third([&] { stopped = upload(kPng, stop.get_token()); });
  // Stopped only once it is seen waiting, so the stop meets it in the queue and not before it got
  // there.
  ASSERT_TRUE(await([&] { return waiting == 2; }));
  stop.request_stop();
  third.join();
  // Its client is gone from the start, so it gives up by itself and can be joined while the first
  // upload still holds the turn.
  std::jthread fourth([&] { left = upload(kPng, {}, [] { return true; }); });
  fourth.join();
  for (const auto& got : {stopped, left}) {
    // No body was written: Upload returns without an answer when it gets no turn.
    EXPECT_EQ(std::get<1>(got), "") << "nothing answered";
    EXPECT_NE(std::get<2>(got).find(kPng), std::string::npos) << "its body was not read";
  }
  EXPECT_EQ(held, 1) << "neither took the turn";

  {
    // Set under the lock, so the holder can't check letGo, miss the change and then go to sleep
    // for good.
    std::lock_guard l(mu);
    letGo = true;
  }
  cv.notify_all();
  // Both are joined before their codes are read, which the two threads write without a lock.
  first.join();
  second.join();
  EXPECT_EQ(firstCode, 200);
  EXPECT_EQ(secondCode, 200);
  EXPECT_EQ(held, 2);
  auto pic = svc_->Venues->FloorplanImage("");
  ASSERT_TRUE(pic);
  EXPECT_EQ(Do("GET", "/api/stage/floorplan").json["floorplan"]["width"], 40) << "the second landed last";
  // The counters are done, and a plain upload goes through again: neither the requests that gave
  // up nor the ones that finished kept the turn.
  EXPECT_EQ(Upload(kPng), "") << "the turn is free again";
}

// The picture's text is decoded where it stands in the body; a body that
// gives it another way is read as JSON reads it.
TEST_F(Floorplan, UploadReadsThePictureAsJSONGivesIt) {
  Venue();
  // As a string, so the bodies below can be put together with + and the first character can be cut
  // off.
  const std::string png(kPng);
  struct Case {
    std::string what, body;
    int code;
  } cases[] = {
      {"as the page sends it", R"({"venue":"","data":")" + png + R"(","squared":false})", 200},
      {"an escape in it", R"({"data":"\u0069)" + png.substr(1) + R"("})", 200},
      {"named twice: the last one", R"({"data":"!!!!","data":")" + png + R"("})", 200},
      {"named twice: the last one broken", R"({"data":")" + png + R"(","data":"!!!!"})", 422},
      {"a data key deeper down is not it", R"({"meta":{"data":"!!!!"},"list":["data",":"],"data":")" + png + R"("})", 200},
      {"cut short", R"({"data":")" + png, 400},
      {"cut short after it", R"({"data":")" + png + R"(",)", 400},
  };
  for (const auto& c : cases) {
    auto a = Do("POST", "/api/stage/floorplan/image", c.body);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
  }
}

}  // namespace
}  // namespace tovanel::stage::floor::web
