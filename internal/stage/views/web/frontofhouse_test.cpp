// The front-of-house routes on a route table of their own, over a change
// service whose cache holds a small console, with the band file in a
// temporary folder.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/download.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::views::web {
namespace {

using admin::kit::AttachmentHeader;
using stage::web::ExpectEachNeedsTheStage;
using admin::kit::ServeOne;

// Sends requests through a real router into the front-of-house routes and checks the status codes,
// the JSON answers and the text left in the band file. Each test gets a new fixture, so band file,
// service and table start over. The table is handed the same service object the test holds, so a
// later change to that service, such as another band file or a rack lock, reaches the routes
// already registered. Saves, stale refusals, patch previews and the printed sheet are driven this
// way, while the last test calls the wording helpers directly.
class FOHPage : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the service is given its path. The band's name holds a slash, a colon and
    // double quotes on purpose: the sheet must keep them, and the printed file's name must replace
    // them.
    std::ofstream(Path("band.yaml")) << "band: 'AC/DC: \"Live\"'\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                        "  - name: Ana\n    position: {x_m: 0, y_m: 1, facing: 0}\n"
                                        "    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]\n";
    svc_->SetBandFile(Path("band.yaml"));
    table_ = std::make_shared<httpd::Router>();
    Register({.Stage = svc_})(*table_);
  }
  httpd::ResponseRecorder Do(std::string method, std::string_view target, std::string body = "") {
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r);
    // Every request comes from loopback, with a port that plays no part in the checks.
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    return w;
  }
  base::Json JSON(const httpd::ResponseRecorder& w) { return base::Json::parse(w.Body()); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<Service> svc_ = std::make_shared<stage::Service>();
  // Made in SetUp, not here, because a test that needs other Register options swaps in a new
  // table.
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(FOHPage, WithoutAServiceEveryRouteSaysWhy) {
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/frontofhouse"},
                           {"POST", "/api/stage/frontofhouse"},
                           {"POST", "/api/stage/frontofhouse/suggest"},
                           {"POST", "/api/stage/frontofhouse/patch"},
                           {"GET", "/api/stage/frontofhouse/sheet"},
                           {"POST", "/api/stage/frontofhouse/print"}});
}

TEST_F(FOHPage, ViewSuggestSaveAndSheet) {
  auto w = Do("GET", "/api/stage/frontofhouse");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["runs"], "venue");

  // The band has one musician with one source, so a split suggestion comes to exactly one feed,
  // and the list not asked for is still an empty array rather than null.
  w = Do("POST", "/api/stage/frontofhouse/suggest", R"({"kind":"split"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["feeds"].size(), 1u);
  EXPECT_EQ(JSON(w)["stems"], base::Json::array());
  w = Do("POST", "/api/stage/frontofhouse/suggest", R"({"kind":"stems"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["stems"].size(), 1u);
  // Kinds are matched with their case: "split" is answered above, "Split" is refused and quoted
  // back as it was sent.
  w = Do("POST", "/api/stage/frontofhouse/suggest", R"({"kind":"Split"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "suggest mic splits, direct outs, stems or a stereo mix, not \"Split\"");

  // A name of one space counts as no name. Readable JSON with a bad value is a 422, while text
  // that doesn't parse is a 400.
  w = Do("POST", "/api/stage/frontofhouse", R"({"feeds":[{"ch":1,"name":" ","kind":"split"}]})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "venue channel 1 needs a name");
  w = Do("POST", "/api/stage/frontofhouse", "{not json");
  EXPECT_EQ(w.Code(), 400);

  // A whole set-up of many channels is more than the short bodies' 4 KiB.
  base::Json foh{{"runs", "venue"}, {"feeds", base::Json::array()},
                 {"contact", {{"share", true}, {"name", "Ana"}, {"phone", "555 0100"}, {"email", "ana@example.org"}}}};
  for (int ch = 1; ch <= 60; ++ch) {
    foh["feeds"].push_back({{"ch", ch}, {"name", "Channel " + std::to_string(ch)}, {"kind", "split"},
                            {"source", "Ana/Vox"}, {"split_ch", ch}, {"notes", "a note of some length for the venue's engineer"}});
  }
  // Keeps the test honest if the fields above are ever shortened: each channel takes about 130
  // bytes, so 60 of them come to nearly 8000, well past 4096.
  ASSERT_GT(foh.dump().size(), 4096u);
  w = Do("POST", "/api/stage/frontofhouse", foh.dump());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["ok"], true);
  EXPECT_EQ(JSON(w)["view"]["feeds"].size(), 60u);

  w = Do("GET", "/api/stage/frontofhouse/sheet");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json sheet = JSON(w);
  EXPECT_EQ(sheet["band"], "AC/DC: \"Live\"");
  // The contact is compared whole, so the phone and email saved above must stay off the sheet even
  // though sharing is on.
  EXPECT_EQ(sheet["contact"], (base::Json{{"share", true}, {"name", "Ana"}}));
  EXPECT_EQ(sheet["inputs"].size(), 60u);
}

// The set-up is saved whole: a page that read it before another save is
// refused, and the band file keeps the other save.
TEST_F(FOHPage, PatchPreviewAndTheApplysRefusals) {
  // Non-const [] on a JSON object yields null for a missing key, so the plan check below holds
  // whether the plan is left out or sent as null.
  auto w = Do("POST", "/api/stage/frontofhouse/patch", "{}");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], "nothing to patch yet: add the venue's channels first");
  EXPECT_TRUE(JSON(w)["plan"].is_null());

  // Appended straight to the file, with no save and no second SetBandFile: the next request has to
  // pick the change up by itself.
  std::ofstream(Path("band.yaml"), std::ios::app)
      << "front_of_house:\n  feeds:\n    - {ch: 1, name: Vox, kind: direct, source: Ana/Vox, port: LCL.2}\n"
         "  mains:\n    - {role: left, port: LCL.1}\n";
  std::string live;
  bool rack = false;
  // Both callbacks hold references to locals of this test, so the loop below can change the
  // answers without registering again. No request may be served once this body has ended.
  svc_->RackLocked = [&] { return rack; };
  table_ = std::make_shared<httpd::Router>();
  Register({.Stage = svc_, .LiveWhy = [&] { return live; }})(*table_);

  // A body without "expect" only previews. Three parts are asked for, but the file has just a
  // direct feed, so the plan's words name direct outs alone.
  w = Do("POST", "/api/stage/frontofhouse/patch", R"({"parts":["feeds","stems","mix"]})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["live"], "");
  EXPECT_EQ(JSON(w)["plan"]["words"], "Patch the console for the venue: direct outs");
  EXPECT_EQ(JSON(w)["plan"]["loud"], false);
  w = Do("POST", "/api/stage/frontofhouse/patch", R"({"parts":["mains"]})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // The token of the plan as it stands now; the case that must fail on the missing confirmation
  // alone needs it to be current.
  const std::string token = JSON(w)["plan"]["token"];
  EXPECT_EQ(JSON(w)["plan"]["loud"], true);

  // An empty live means nothing is running. An empty error belongs to the locked rack, whose
  // answer is checked by its show_mode flag instead.
  struct Case {
    const char* name;
    std::string live;
    bool rack;
    std::string body;
    int code;
    std::string error;
  } cases[] = {
      {"the rack locked", "", true, R"({"parts":["mains"],"expect":"x"})", 409, ""},
      {"loud while live", "\"Sunday\" is running", false, R"({"parts":["mains"],"expect":")" + token + R"("})", 409,
       "\"Sunday\" is running: say it's all right to change what the speakers get now"},
      {"confirmed, but stale", "\"Sunday\" is running", false,
       R"({"parts":["mains"],"expect":"abc","confirmed":true})", 409,
       "the console or band file changed since you looked: review the changes again"},
      {"an empty token while nothing is live", "", false, R"({"parts":["mains"],"expect":""})", 409,
       "the console or band file changed since you looked: review the changes again"},
      {"not loud: no question asked", "\"Sunday\" is running", false, R"({"parts":["feeds"],"expect":"abc"})", 409,
       "the console or band file changed since you looked: review the changes again"},
  };
  // All five bodies carry "expect", which makes them applies, and all are refused, so no case
  // alters the console for the next. The question comes before the token check: unconfirmed with a
  // good token gets the question, confirmed with "abc" gets the stale refusal. An empty token is
  // compared too, not taken for a preview.
  for (const auto& c : cases) {
    live = c.live;
    rack = c.rack;
    w = Do("POST", "/api/stage/frontofhouse/patch", c.body);
    EXPECT_EQ(w.Code(), c.code) << c.name << ": " << w.Body();
    if (c.rack) {
      EXPECT_EQ(JSON(w)["show_mode"], true) << c.name;
      continue;
    }
    EXPECT_EQ(JSON(w)["error"], c.error) << c.name;
    EXPECT_TRUE(JSON(w)["plan"].is_object()) << c.name;
    // Only the question about the speakers carries "live"; a stale refusal leaves it out even
    // while a show runs.
    EXPECT_EQ(JSON(w).contains("live"), c.error.find("speakers") != std::string::npos) << c.name;
  }
  // A locked rack doesn't stop a preview.
  rack = true;
  EXPECT_EQ(Do("POST", "/api/stage/frontofhouse/patch", R"({"parts":["mains"]})").Code(), 200);
}

TEST_F(FOHPage, StaleSaveIsRefused) {
  auto w = Do("GET", "/api/stage/frontofhouse");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const base::Json read = JSON(w)["version"];
  ASSERT_TRUE(read.is_string()) << w.Body();

  // The extra pair of braces around the channel makes feeds an array of one object; with one pair
  // fewer it would be an object.
  base::Json foh{{"runs", "venue"},
                 {"feeds", {{{"ch", 1}, {"name", "Vox"}, {"kind", "split"}, {"source", "Ana/Vox"}, {"split_ch", 1}}}},
                 {"version", read}};
  w = Do("POST", "/api/stage/frontofhouse", foh.dump());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // The save answers with the new version, so a page can save again without another read.
  const base::Json now = JSON(w)["view"]["version"];
  EXPECT_NE(now, read);

  // Still carries the version read before the first save, so the new name must not reach the file.
  foh["feeds"][0]["name"] = "Lead";
  w = Do("POST", "/api/stage/frontofhouse", foh.dump());
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(JSON(w)["error"], "the console or band file changed since you looked: review the changes again");
  w = Do("GET", "/api/stage/frontofhouse");
  EXPECT_EQ(JSON(w)["feeds"][0]["name"], "Vox");
  EXPECT_EQ(JSON(w)["version"], now);

  // The same body with only the version brought up to date goes through, which shows that the
  // version alone caused the refusal.
  foh["version"] = now;
  w = Do("POST", "/api/stage/frontofhouse", foh.dump());
  EXPECT_EQ(w.Code(), 200) << w.Body();
}

// A body with none of the set-up's fields, a version alone included, would
// have been saved as a set-up with nothing in it.
TEST_F(FOHPage, ABodyWithoutASetUpSavesNothing) {
  const base::Json foh{{"runs", "venue"},
                       {"feeds", {{{"ch", 1}, {"name", "Vox"}, {"kind", "split"}, {"source", "Ana/Vox"}, {"split_ch", 1}}}}};
  ASSERT_EQ(Do("POST", "/api/stage/frontofhouse", foh.dump()).Code(), 200);
  std::ifstream in(Path("band.yaml"));
  const std::string before{std::istreambuf_iterator<char>(in), {}};
  // Without this, a save that never reached the file would let the comparisons below pass for
  // nothing.
  ASSERT_NE(before.find("Vox"), std::string::npos) << before;
  // The current version, so the body holding it alone can't be turned away as stale: it has to
  // fail with 400 for lacking a set-up.
  const std::string version = JSON(Do("GET", "/api/stage/frontofhouse"))["version"];
  for (const std::string& body : std::vector<std::string>{"{}", R"({"version":")" + version + R"("})", R"({"feed":[]})"}) {
    auto w = Do("POST", "/api/stage/frontofhouse", body);
    EXPECT_EQ(w.Code(), 400) << body;
    EXPECT_NE(w.Body().find("holds none of"), std::string::npos) << w.Body();
    // Opened anew for each body and compared byte for byte, so even a rewrite with the same
    // meaning but another layout fails.
    std::ifstream again(Path("band.yaml"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before) << body;
  }
}

TEST_F(FOHPage, PrintedSheet) {
  auto w = Do("POST", "/api/stage/frontofhouse/print", R"({"paper":"a4"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/pdf");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  // Slash, colon and both quotes each become a hyphen and spaces stay: AC/DC: "Live" turns into
  // AC-DC- -Live-.
  EXPECT_EQ(w.Sent().Get("Content-Disposition"), "attachment; filename=\"AC-DC- -Live- venue sheet.pdf\"");
  EXPECT_EQ(w.Body().substr(0, 5), "%PDF-");

  // No file was written under this name. The same missing file is a 422 to the print route and a
  // 503 to the view.
  svc_->SetBandFile(Path("gone.yaml"));
  w = Do("POST", "/api/stage/frontofhouse/print", R"({"paper":"a4"})");
  EXPECT_EQ(w.Code(), 422);
  w = Do("GET", "/api/stage/frontofhouse");
  EXPECT_EQ(w.Code(), 503);
}

TEST(FOHWords, EditionAndFileName) {
  // The first word of the pair is what SheetFileName takes as its second argument, as in "host
  // sheet" or "venue sheet".
  EXPECT_EQ(SheetWords("church"), (std::pair<std::string, std::string>{"host", "us"}));
  EXPECT_EQ(SheetWords("events"), (std::pair<std::string, std::string>{"venue", "us"}));
  EXPECT_EQ(SheetWords("theater"), (std::pair<std::string, std::string>{"venue", "us"}));
  EXPECT_EQ(SheetWords("standard"), (std::pair<std::string, std::string>{"venue", "the band"}));
  EXPECT_EQ(SheetFileName("A/B:C \"D\"", "host"), "A-B-C -D- host sheet.pdf");
  EXPECT_EQ(SheetFileName("Tab\tHere", "venue"), "Tab-Here venue sheet.pdf");
  EXPECT_EQ(AttachmentHeader("Trio venue sheet.pdf"), "attachment; filename=\"Trio venue sheet.pdf\"");
  // A name beyond ASCII takes the extended form, percent-encoded from UTF-8: é is the two bytes C3
  // A9, and each space becomes %20. The plain name above stays in quotes.
  EXPECT_EQ(AttachmentHeader("Café venue sheet.pdf"), "attachment; filename*=utf-8''Caf%C3%A9%20venue%20sheet.pdf");
}

}  // namespace
}  // namespace tovanel::stage::views::web
