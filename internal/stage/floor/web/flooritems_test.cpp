// The room's cable sheet printed from the floorplan page's route, on a
// route table of its own with the venue list and a band file in a
// temporary folder.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/band/cards.h"
#include "internal/band/printer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/catalogue_test.h"
#include "internal/stage/floor/web/routes_test.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor::web {
namespace {

// Prints a room's cable sheet through the real routes and checks the answer, the file name and
// what the printer is given. The fixture makes a stage service on a venue file of its own with
// this small band, and each test wraps it in a context, builds the routes and then sets up a room
// by posting to them. That order matters: Room needs the routes from Build, and a service made by
// Fresh is seen only by a context made after it. The service and the locked flag are shared with
// the routes, so a test can change either while they are in place.
constexpr std::string_view kRoomSheetBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
)";

class RoomCableSheet : public RouteTest {
 protected:
  void SetUp() override { Fresh("venues.json"); }
  // A new stage service on a venue list of its own in that file.
  void Fresh(const std::string& venues) {
    svc_ = std::make_shared<stage::Service>();
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path(venues);
    // Asks the fixture's flag on every call, so a test can lock the rack after the routes are
    // built.
    svc_->RackLocked = [this] { return locked_; };
    UseBand(kRoomSheetBand);
  }
  // A room of 20 × 12.5 m with a stage box and the console on it, and a
  // power cable drawn between two pieces of gear.
  void Room(const std::string& name) {
    auto [v, err] = svc_->Venues->Add(name, "");
    ASSERT_FALSE(err) << err.Message();
    // Posted in this order because the cable at the end names the gear p1 and a1, which the items
    // request puts on the plan just before.
    for (const auto& [route, body] : std::vector<std::pair<std::string, base::Json>>{
             {"/api/stage/floorplan/size", {{"w", 20}, {"d", 12.5}}},
             {"/api/stage/floorplan/drop",
              {{"label", "Front"},
               {"port", "A"},
               {"chain", 1},
               {"model", "SD8"},
               {"first", 1},
               {"last", 8},
               {"at", {{"x", 0.4}, {"y", 0.4}}}}},
             {"/api/stage/floorplan/console", {{"model", "wing"}, {"at", {{"x", 0.5}, {"y", 0.9}}}}},
             {"/api/stage/floorplan/items",
              {{"items",
                {{{"id", "p1"}, {"kind", "power-distro"}, {"at", {{"x", 0.1}, {"y", 0.1}}}},
                 {{"id", "a1"}, {"kind", "amp"}, {"at", {{"x", 0.9}, {"y", 0.1}}}}}}}},
             {"/api/stage/floorplan/cables", {{"cables", {{{"kind", "power"}, {"from", "p1"}, {"to", "a1"}}}}}},
         }) {
      auto a = Post(route, body);
      ASSERT_EQ(a.code, 200) << route << ": " << a.body;
    }
  }
};

// Each case gets its own service, file and routes. The disposition field holds the expected header
// for a 200 and the error text for any other code.
TEST_F(RoomCableSheet, PrintsTheRoomsSheet) {
  // Only "!" checks the answer's error text; the others are downloads.
  struct Case {
    std::string name;
    std::string room;  // the venue made current first; "" for none
    bool failing = false;
    bool locked = false;
    std::string body;
    int code;
    std::string disposition;  // or the JSON error
  } cases[] = {
      {"a plan with runs, named with a slash and a colon", "Hall 1/2: A", false, false, R"({"paper":"a4"})", 200,
       "attachment; filename=\"Hall 1-2- A cables.pdf\""},
      {"a name outside ASCII in the extended form", "Salle café", false, false, "{}", 200,
       "attachment; filename*=utf-8''Salle%20caf%C3%A9%20cables.pdf"},
      {"no place in use: an empty room", "", false, false, "{}", 200, "attachment; filename=\"cables.pdf\""},
      {"a locked rack still prints", "Hall", false, true, "{}", 200, "attachment; filename=\"Hall cables.pdf\""},
      {"the printer fails: 500 with JSON, not the 422 of a refusal", "Hall", true, false, "{}", 500,
       "the page would not fit"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file name for each case, venues-1.json and on, so a room added by one case is not in
    // use in the next. The case without a room depends on that.
    Fresh("venues-" + std::to_string(++n) + ".json");
    Context ctx = WithCatalogue({.Stage = svc_});
    if (c.failing) {
      ctx.PrintCables = [](const band::CableSheet&, const band::PrintOptions&) -> base::Result<std::string> {
        return std::unexpected(base::NewError("the page would not fit"));
      };
    }
    Build(ctx);
    if (!c.room.empty()) Room(c.room);
    // Locked only once the room stands, as Room posts changes and those need the rack open. It is
    // unlocked right after the request, before any check that could end the test.
    locked_ = c.locked;
    auto a = PostText("/api/stage/floorplan/cables/print", c.body);
    locked_ = false;
    ASSERT_EQ(a.code, c.code) << a.body;
    if (c.code != 200) {
      // Compares the whole JSON, so an extra member next to "error" would fail as well.
      EXPECT_EQ(a.json, base::Json({{"error", c.disposition}}));
      continue;
    }
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf");
    EXPECT_EQ(a.headers.Get("Content-Disposition"), c.disposition);
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
    // This is the real printer's output, so only the start that marks a PDF is checked, not the
    // bytes.
    EXPECT_TRUE(a.body.starts_with("%PDF-")) << a.body.substr(0, 16);
  }
}

// Puts a printer in the context that keeps what it was given. It writes to locals by reference,
// which works as they live until the requests are done.
TEST_F(RoomCableSheet, HandsTheSheetAndPaperToThePrinter) {
  band::CableSheet printed;
  std::string paper;
  Context ctx = WithCatalogue({.Stage = svc_});
  ctx.PrintCables = [&](const band::CableSheet& s, const band::PrintOptions& o) -> base::Result<std::string> {
    printed = s;
    paper = o.Paper;
    return std::string("%PDF-1.3 fake");
  };
  Build(ctx);
  Room("Hall");
  auto a = PostText("/api/stage/floorplan/cables/print", R"({"paper":"a4"})");
  ASSERT_EQ(a.code, 200) << a.body;
  // The route must pass the printer's bytes on unchanged.
  EXPECT_EQ(a.body, "%PDF-1.3 fake");
  EXPECT_EQ(paper, "a4");
  EXPECT_EQ(printed.Room, "Hall");
  // The drawn cable is the room's, with its stock type.
  std::vector<std::string> runs;
  // Flattens each row to one string, so a failure can print all the runs in readable form.
  for (const auto& r : printed.Rows) runs.push_back(r.From + " → " + r.To + " · " + r.Type);
  // Looks for one row among others, so further runs on the sheet don't matter. The row shows the
  // names of the gear, not the ids p1 and a1 it was drawn with.
  EXPECT_NE(std::find(runs.begin(), runs.end(), "Power distro → Amplifier · power cord"), runs.end())
      << testing::PrintToString(runs);
}

// Counts calls to the printer, which has to stay at 0 through a body that isn't JSON, one that is
// too long and a missing venue library.
TEST_F(RoomCableSheet, RefusesBadAsksBeforePrinting) {
  int printed = 0;
  Context ctx = WithCatalogue({.Stage = svc_});
  ctx.PrintCables = [&](const band::CableSheet&, const band::PrintOptions&) -> base::Result<std::string> {
    ++printed;
    return std::string("%PDF-");
  };
  Build(ctx);
  Room("Hall");
  auto a = PostText("/api/stage/floorplan/cables/print", "not json");
  EXPECT_EQ(a.code, 400);
  EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
  // The paper name alone has 5000 characters, which takes the body past the limit of this route.
  a = PostText("/api/stage/floorplan/cables/print", R"({"paper":")" + std::string(5000, 'x') + "\"}");
  EXPECT_EQ(a.code, 413) << "over 4096 bytes";
  EXPECT_EQ(printed, 0);

  // Without a venue library the floorplan's JSON 404.
  svc_->Venues.reset();
  a = PostText("/api/stage/floorplan/cables/print", "{}");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json,
            base::Json(
                {{"error", "the floorplan needs the assistant's journal (assistant.journal), where venues are kept"}}));
  EXPECT_EQ(printed, 0);
}

}  // namespace
}  // namespace tovanel::stage::floor::web
