// The band's cable routes on a route table of their own, with the band file
// and the venue list in a temporary folder.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/band/cards.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/settings/edition.h"
#include "internal/stage/bandboxes/web/web.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/web/route_test.h"

namespace tovanel::stage::bandboxes::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;

// A band with its own SD8 on A1 (left at home until a test says so), the
// vocal cabled to it.
constexpr const char* kCablesBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1}
stage_boxes:
  - {name: Ours, port: A, chain: 1, model: SD8}
)";

// The hall with a scale, the console, Ana, A1 where the band's box would
// stand, the venue's box on B1 and a stage area.
constexpr const char* kCablesHall = R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall",
  "floorplan": {"width": 2000, "height": 1250, "units": "m",
    "scale": {"a": {"x": 0, "y": 0.5}, "b": {"x": 1, "y": 0.5}, "meters": 200},
    "console": {"model": "wing", "at": {"x": 0.5, "y": 0.9}},
    "places": {"Trio": {"Ana": {"x": 0.45, "y": 0.4}}},
    "areas": [{"id": "s", "kind": "stage", "label": "Main stage",
      "points": [{"x": 0.2, "y": 0.3}, {"x": 0.8, "y": 0.3}, {"x": 0.8, "y": 0.6}, {"x": 0.2, "y": 0.6}]}],
    "drops": [
      {"id": "a1", "label": "Front", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
       "at": {"x": 0.4, "y": 0.4}},
      {"id": "b1", "label": "Left", "port": "B", "chain": 1, "model": "SD16", "first": 1, "last": 16,
       "at": {"x": 0.1, "y": 0.2}}]}}]})";

class BandCableRoutes : public stage::web::RouteTest {
 protected:
  // Edition and PlotWords stay unset, so the print route runs here on its fallbacks.
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  // The stage has its band, its venues and its lock before the routes are built on it.
  void SetUp() override {
    UseBand(kCablesBand);
    UseVenues(kCablesHall);
    // Reads locked_ at each call, so a test can lock or free the rack between two requests without
    // building the routes again.
    svc_->RackLocked = [this] { return locked_; };
    KeepLog();
    Build();
  }
  // The whole file as text: a comparison catches any rewrite, even one that changes only the
  // layout. A file that can't be read counts as empty.
  std::string BandBytes() { return base::ReadFile(Path("band.yaml")).value_or(""); }
  std::string VenueBytes() { return base::ReadFile(Path("venues.json")).value_or(""); }
};

// An empty Context has no stage, so this also shows that mounting the group works with no tables
// to hand the gear to.
TEST(BandCableRoutesAlone, EachNeedsTheStage) {
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/cables"},
                           {"POST", "/api/stage/cables/print"},
                           {"POST", "/api/stage/boxes/brought"},
                           {"POST", "/api/stage/boxes/place"},
                           {"POST", "/api/stage/floorplan/seen"}});
}

// Each character a file name can't hold becomes one dash and its neighbours stay: in "AC/DC: Live"
// the slash and the colon turn into dashes and the space after the colon remains, "AC-DC- Live".
// An empty band leaves no leading space. Letters beyond ASCII are kept, as their encoding belongs
// to the download header.
TEST(BandCableRoutesAlone, PullSheetFileNames) {
  struct Case {
    std::string band, want;
  } cases[] = {
      {"", "cables.pdf"},
      {"Trio", "Trio cables.pdf"},
      {"AC/DC: Live", "AC-DC- Live cables.pdf"},
      {"a\\b*c?d\"e<f>g|h\ti", "a-b-c-d-e-f-g-h-i cables.pdf"},
      {"Sigur Rós", "Sigur Rós cables.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(CablesFileName(c.band), c.want) << c.band;
}

// Title and empty sentence depend on different things: the title on the plot words alone, the
// sentence on the edition first and then on the words. That is why "events" with blank words keeps
// the default title but loses the word "band" from its sentence.
TEST(BandCableRoutesAlone, PullSheetInTheEditionsWords) {
  const std::string bandNote = "No band cables yet: they appear once the stage boxes are placed on the floorplan and "
                               "everyone is on the stage plot.";
  struct Case {
    std::string edition;
    std::string titleWord, boxesWord;  // the edition's plot words; empty: the defaults
    std::string title, empty;
  } cases[] = {
      {"standard", "", "", "Stage plot · cables to pull", bandNote},
      {"venue", "", "", "Stage plot · cables to pull", bandNote},
      {"church", "Input plot", "Input boxes", "Input plot · cables to pull",
       "No cables yet: they appear once the input boxes are placed on the floorplan and everyone is on the input "
       "plot."},
      {"events", "", "", "Stage plot · cables to pull",
       "No cables yet: they appear once the stage boxes are placed on the floorplan and everyone is on the stage "
       "plot."},
      {"theater", "", "", "Stage plot · cables to pull",
       "No cables yet: they appear once the stage boxes are placed on the floorplan and everyone is on the stage "
       "plot."},
  };
  for (const auto& c : cases) {
    settings::PlotWords words;
    words.Title = c.titleWord;
    words.Boxes = c.boxesWord;
    band::CableSheet sheet;
    sheet.Band = "Trio";
    // Starts with the band's sentence, so the standard and venue rows prove that it is left alone
    // and the others that it is replaced.
    sheet.Empty = bandNote;
    band::CableSheet s = CablesSheetFor(sheet, c.edition, words);
    EXPECT_EQ(s.Title, c.title) << c.edition;
    EXPECT_EQ(s.Empty, c.empty) << c.edition;
    EXPECT_EQ(s.Band, "Trio") << c.edition;
  }
  // The church edition's own words, as the server has them.
  const settings::PlotWords church = settings::PlotWordsFor("church");
  EXPECT_EQ(CablesSheetFor({}, "church", church).Title, "Input plot · cables to pull");
  // The sheet starts blank here, so the sentence searched is wholly the edition's; find answers
  // npos when "band" occurs nowhere in it.
  EXPECT_EQ(CablesSheetFor({}, "church", church).Empty.find("band"), std::string::npos);
}

// The rows run in order on one stage and one pair of files, so a refusal that did write something
// would also show in the rows after it.
TEST_F(BandCableRoutes, RequestsAndAnswers) {
  struct Case {
    std::string what, target;
    base::Json body;
    bool locked;
    int code;
    base::Json want;  // fields of the answer
  } cases[] = {
      {"a box on a port and place that hold none",
       "/api/stage/boxes/brought",
       {{"port", "c"}, {"chain", 4}, {"brought", true}},
       false,
       422,
       {{"error", "there's no stage box on AES50 C at place 4"}}},
      {"marking while the rack is locked",
       "/api/stage/boxes/brought",
       {{"port", "A"}, {"chain", 1}, {"brought", true}},
       true,
       409,
       {{"show_mode", true}}},
      {"placing while the rack is locked",
       "/api/stage/boxes/place",
       {{"port", "A"}, {"chain", 1}, {"x_m", 0}, {"y_m", 1}},
       true,
       409,
       {{"show_mode", true}}},
      {"placing the venue's box",
       "/api/stage/boxes/place",
       {{"port", "B"}, {"chain", 1}, {"x_m", 0}, {"y_m", 1}},
       false,
       422,
       {{"error", "only a box the band brings is placed on the stage plot: the venue's are placed on the floorplan"}}},
      {"placing a box the band has left at home",
       "/api/stage/boxes/place",
       {{"port", "A"}, {"chain", 1}, {"x_m", 0}, {"y_m", 1}},
       false,
       422,
       {{"error", "only a box the band brings is placed on the stage plot: the venue's are placed on the floorplan"}}},
      {"a place that isn't a number", "/api/stage/boxes/brought", {{"port", "A"}, {"chain", "one"}}, false, 400, {}},
      {"another notice",
       "/api/stage/floorplan/seen",
       {{"notice", "tips"}},
       false,
       422,
       {{"error", "no notice \"tips\""}}},
      {"no notice named",
       "/api/stage/floorplan/seen",
       base::Json::object(),
       false,
       422,
       {{"error", "name the notice that was seen"}}},
      // A body of none of its fields says what is missing, never a sentence
      // with holes in it.
      {"no box named",
       "/api/stage/boxes/brought",
       base::Json::object(),
       false,
       422,
       {{"error", "choose the stage box by its AES50 port: A, B or C"}}},
      {"dismissing while the rack is locked",
       "/api/stage/floorplan/seen",
       {{"notice", "band-cables"}},
       true,
       200,
       {{"ok", true}}},
  };
  // Taken once, before the first request, so every row is measured against the untouched files and
  // not against what the row before left.
  const std::string band = BandBytes();
  const std::string venues = VenueBytes();
  for (const auto& c : cases) {
    // Set for each row, so a locked row does not lock the next one.
    locked_ = c.locked;
    auto a = Post(c.target, c.body);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    // Compares only the fields a row names. The row with a place that isn't a number names none,
    // so just its 400 is checked.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(a.json[k], v) << c.what << ": " << k;
    // Holds for the accepted dismissal too: a seen notice is kept with the floorplan, not with the
    // band.
    EXPECT_EQ(BandBytes(), band) << c.what << ": the band file is unchanged";
    // The accepted dismissal may change the venue list, so it is left out here. It also has to
    // stay the last row, because a refusal after it would be compared with the list from before
    // the dismissal.
    if (c.code != 200) {
      EXPECT_EQ(VenueBytes(), venues) << c.what << ": the floorplan is unchanged";
    }
  }
  locked_ = false;
  // Only a successful marking writes a log line, and no row gets that far; the accepted dismissal
  // logs nothing either.
  EXPECT_TRUE(Lines().empty()) << "a refusal writes no log line";
}

// The steps build on each other: the box starts at home, is marked as brought, and only then can
// be placed. Without the marking the same placing is refused with 422, as the table above has it.
TEST_F(BandCableRoutes, MarkPlaceAndDismiss) {
  auto a = Do("GET", "/api/stage/cables");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["room"], "Main Hall");
  // The name comes from the label of the hall's area of kind "stage".
  EXPECT_EQ(a.json["stage"], base::Json({{"name", "Main stage"}}));
  ASSERT_TRUE(a.json["boxes"].is_array());
  EXPECT_EQ(a.json["boxes"][0]["label"], "Ours");
  // The band file says nothing about who brings the box, and that reads as left at home.
  EXPECT_EQ(a.json["boxes"][0]["brought"], false);

  // The port any way written; the box as the band file now has it.
  a = Post("/api/stage/boxes/brought", {{"port", " a "}, {"chain", 1}, {"brought", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["box"]["name"], "Ours");
  EXPECT_EQ(a.json["box"]["port"], "A");
  EXPECT_EQ(a.json["box"]["brought"], true);
  // Stops the test if there is no line, since the checks below read the first one.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: stage box ownership"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("box=Ours"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("brought_by_band=true"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("remote=127.0.0.1"), std::string::npos) << Lines()[0];

  a = Post("/api/stage/boxes/place", {{"port", "A"}, {"chain", 1}, {"x_m", 1.5}, {"y_m", 0.5}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The whole answer is compared: placing returns no box, unlike marking. The new place is read
  // back through the view instead.
  EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  a = Do("GET", "/api/stage/cables");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["boxes"][0]["placed"], true);
  // The metres come back as they were sent, 1.5 and 0.5, with no conversion to the floorplan's
  // fractions of 0 to 1.
  EXPECT_EQ(a.json["boxes"][0]["at"], base::Json({{"x_m", 1.5}, {"y_m", 0.5}}));
  // The one line is still that of the marking above.
  EXPECT_EQ(Lines().size(), 1u) << "placing writes no log line";

  // Twice, and both answer.
  for (int i = 0; i < 2; ++i) {
    a = Post("/api/stage/floorplan/seen", {{"notice", "band-cables"}});
    EXPECT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  }
  auto fp = svc_->Venues->Current()->Floorplan;
  ASSERT_TRUE(fp);
  // Two dismissals leave one entry, so a repeated notice is not added again.
  EXPECT_EQ(fp->Seen, std::vector<std::string>{"band-cables"});
}

TEST_F(BandCableRoutes, PlacingNeedsTheVenueList) {
  // The routes are already built and share this service, so the 404s below show that the venue
  // list is looked up at each request.
  svc_->Venues.reset();
  auto a = Post("/api/stage/boxes/place", {{"port", "A"}, {"chain", 1}, {"x_m", 0}, {"y_m", 0}});
  EXPECT_EQ(a.code, 404);
  a = Post("/api/stage/floorplan/seen", {{"notice", "band-cables"}});
  EXPECT_EQ(a.code, 404);
  // The view and the box's owner need only the band file.
  EXPECT_EQ(Do("GET", "/api/stage/cables").code, 200);
  EXPECT_EQ(Post("/api/stage/boxes/brought", {{"port", "A"}, {"chain", 1}, {"brought", true}}).code, 200);
}

// Goes through the whole route, from the band file to the headers of the download, and swaps the
// band between prints while the routes stay the same.
TEST_F(BandCableRoutes, PrintedPullSheet) {
  struct Case {
    std::string what, band, body, filename;
  } cases[] = {
      {"an empty body prints on the default paper", "Trio", "{}", "attachment; filename=\"Trio cables.pdf\""},
      {"A4", "Trio", R"({"paper": "a4"})", "attachment; filename=\"Trio cables.pdf\""},
      {"a slash and a colon in the name", "AC/DC: Live", "{}", "attachment; filename=\"AC-DC- Live cables.pdf\""},
      {"beyond ASCII", "Sigur Rós", "{}", "attachment; filename*=utf-8''Sigur%20R%C3%B3s%20cables.pdf"},
  };
  for (const auto& c : cases) {
    std::string text = kCablesBand;
    // The first "Trio" in the text is the band's name; its four letters make way for the row's
    // name. The quotes are needed because a colon followed by a space, as in "AC/DC: Live", would
    // otherwise be read as YAML structure.
    text.replace(text.find("Trio"), 4, "\"" + c.band + "\"");
    UseBand(text);
    auto a = PostText("/api/stage/cables/print", c.body);
    ASSERT_EQ(a.code, 200) << c.what << ": " << a.body;
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf") << c.what;
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store") << c.what;
    // A plain ASCII name goes out quoted. Any other is sent as percent-encoded UTF-8: the space
    // becomes %20 and "ó", two bytes long, becomes %C3%B3.
    EXPECT_EQ(a.headers.Get("Content-Disposition"), c.filename) << c.what;
    EXPECT_TRUE(a.body.starts_with("%PDF-")) << c.what;
  }
  // Text that isn't JSON is refused while decoding, before a paper or a sheet is looked at.
  auto a = PostText("/api/stage/cables/print", "not json");
  EXPECT_EQ(a.code, 400);
  EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
  locked_ = true;
  EXPECT_EQ(PostText("/api/stage/cables/print", "{}").code, 200) << "a locked rack still prints";
}

}  // namespace
}  // namespace tovanel::stage::bandboxes::web
