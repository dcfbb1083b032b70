// The patch bay's routes on a route table of their own: the page's read,
// box sync, a box added, an OUT selector with the rack lock, and the wiring
// sheet's PDF with its file name and its body checks.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/reach.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/mac/mac.h"
#include "internal/settings/current.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch::web {
namespace {

using admin::kit::Answer;
using stage::web::ExpectEachNeedsTheStage;

// The routes on a stage service whose band file is in a temporary folder,
// with the console and Mac links the engine gives them.
class RouteTest : public testkit::TempDirTest {
 protected:
  // The handlers hold the context and with it a share of the service, so dropping svc_ alone
  // wouldn't end it: the table has to go too.
  void TearDown() override {
    svc_.reset();
    table_.reset();
  }
  // The context as the engine's feature list fills it.
  Context ContextOf(Context c) {
    // The hooks hold shares of the links and not the fixture itself. They are set over whatever
    // the test passed, while Stage, MacHouse and FeedbackListening stay the test's own.
    c.ConsoleReach = [console = console_] { return base::Json(console->ConsoleReach()); };
    c.MacNow = [mac = mac_] { return mac->MacNow(); };
    c.Edition = [settings = settings_] { return settings->CurrentEdition(); };
    return c;
  }
  // Makes a new table each time, so a test can build again with another context without
  // registering the same routes twice.
  void Build(Context c) {
    table_ = std::make_shared<httpd::Router>();
    Register(ContextOf(std::move(c)))(*table_);
  }
  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return admin::kit::Ask(*table_, std::move(method), target, std::move(body));
  }
  // An ASSERT here leaves just this helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop their own set-up as well.
  void UseBand(std::string_view text) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), text, 0640));
    svc_->SetBandFile(Path("band.yaml"));
  }

  bool locked_ = false;  // what the service's RackLocked answers
  std::shared_ptr<admin::kit::ConsoleWatch> console_ = std::make_shared<admin::kit::ConsoleWatch>();
  std::shared_ptr<mac::MacLink> mac_ = std::make_shared<mac::MacLink>();
  std::shared_ptr<settings::Current> settings_ = std::make_shared<settings::Current>();
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  std::shared_ptr<httpd::Router> table_;
};

class PatchBayRoutes : public RouteTest {
 protected:
  // The band's name has a slash and a letter outside ASCII for the sake of the PDF's file name.
  // Its one box, an S16 on port A, is what the sync and OUT selector requests work on.
  void SetUp() override {
    auto a = std::make_shared<assistant::Service>();
    a->Cache = cache_;
    svc_->Assistant = a;
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_NO_FATAL_FAILURE(
        UseBand("band: \"Trio/Ålborg\"\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                "  - name: Ana\n    role: keys\n    sources:\n"
                "      - {name: Vox, kind: vocal-mic, port: A.3}\n"
                "stage_boxes:\n  - {name: Left, port: A, chain: 1, model: S16}\n"));
    Build(Context{.Stage = svc_});
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
};

TEST_F(PatchBayRoutes, PageSyncAndOutputs) {
  auto page = Do("GET", "/api/stage/patchbay");
  ASSERT_EQ(page.code, 200) << page.body;
  EXPECT_EQ(page.json["patch"]["band"], "Trio/Ålborg");
  // The page shows the source "Vox" in capitals.
  EXPECT_EQ(page.json["patch"]["inputs"]["A.3"]["label"], "VOX");
  // A new Mac link has neither house music nor a report, so there is no tape, but the key is still
  // sent.
  EXPECT_TRUE(page.json["usb"].is_null());

  auto sync = Do("POST", "/api/stage/boxes/sync", "{}");
  ASSERT_EQ(sync.code, 200) << sync.body;
  // The band's box needs no matching, and the page gets an empty list, not null.
  EXPECT_EQ(sync.json["sync"]["lines"], base::Json::array());
  EXPECT_EQ(Do("POST", "/api/stage/boxes/sync", "").code, 400);

  locked_ = true;
  // The same body succeeds once the lock is off, so the 409 comes from the lock and not from the
  // request.
  EXPECT_EQ(Do("POST", "/api/stage/boxes/outputs", R"({"box": "Left", "first": 9})").code, 409);
  locked_ = false;
  auto outs = Do("POST", "/api/stage/boxes/outputs", R"({"box": "Left", "first": 9})");
  ASSERT_EQ(outs.code, 200) << outs.body;
  EXPECT_EQ(outs.json["where"], "the band file");
  // An S16's outputs go in groups of eight that start at 1, 9 or 17, so 3 is refused.
  auto bad = Do("POST", "/api/stage/boxes/outputs", R"({"box": "Left", "first": 3})");
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "an S16's OUT selector picks outputs 1–8, 9–16 or 17–24");

  // The model is taken in small letters too, and port B has no box yet.
  auto add = Do("POST", "/api/stage/boxes/add", R"({"port": "B", "model": "sd8"})");
  ASSERT_EQ(add.code, 200) << add.body;
  EXPECT_EQ(add.json["where"], "the band file");
  EXPECT_EQ(Do("POST", "/api/stage/boxes/add", R"({"port": "D", "model": "SD8"})").json["error"],
            "the AES50 port is A, B or C");
}

// Covers the two forms of the file name, the body's checks and a band file that changes or goes
// missing between prints.
TEST_F(PatchBayRoutes, WiringSheet) {
  locked_ = true;  // the sheet prints in show mode too
  auto pdf = Do("POST", "/api/stage/wiring/print", R"({"paper": "a4", "faces": {"Left": "bm90IGEgcGljdHVyZQ=="}})");
  ASSERT_EQ(pdf.code, 200) << pdf.body;
  EXPECT_EQ(pdf.headers.Get("Content-Type"), "application/pdf");
  EXPECT_TRUE(pdf.body.starts_with("%PDF-"));
  // The slash has become a dash, and "Å" goes out as its two UTF-8 bytes, %C3%85, which takes the
  // extended form of the header. The plain ASCII name further down uses the quoted form.
  EXPECT_EQ(pdf.headers.Get("Content-Disposition"), "attachment; filename*=utf-8''Trio-%C3%85lborg%20wiring.pdf");

  EXPECT_EQ(Do("POST", "/api/stage/wiring/print", R"({"faces": {"Left": "***"}})").code, 400);
  EXPECT_EQ(Do("POST", "/api/stage/wiring/print", "{").code, 400);
  // One byte over the limit. The spaces aren't JSON either, so 413 shows that the size is what
  // gets reported.
  EXPECT_EQ(Do("POST", "/api/stage/wiring/print", std::string(16 * 1024 * 1024 + 1, ' ')).code, 413);

  // Written to the same path without setting the band file again: the new name in the next answer
  // shows that the file is read for each print. The "{}" body also shows that paper and faces can
  // both be left out.
  ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), "band: Plain\nstage: {width_m: 6, depth_m: 4}\n", 0640));
  EXPECT_EQ(Do("POST", "/api/stage/wiring/print", "{}").headers.Get("Content-Disposition"),
            "attachment; filename=\"Plain wiring.pdf\"");
  svc_->SetBandFile(Path("gone.yaml"));
  EXPECT_EQ(Do("POST", "/api/stage/wiring/print", "{}").code, 422);
}

// The context is empty, so a handler must ask for the stage before it relies on anything else in
// it. A route added to this page belongs in this list too.
TEST(PatchBayRoutesBare, EachNeedsTheStage) {
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/patchbay"},
                           {"POST", "/api/stage/boxes/sync"},
                           {"POST", "/api/stage/boxes/add"},
                           {"POST", "/api/stage/boxes/outputs"},
                           {"POST", "/api/stage/wiring/print"}});
}


// The Mac app's view as MacLink::MacNow() gives it, with the report's checks.
base::Json MacView(bool house, bool fresh, const base::Json& checks, std::string usbWords = "") {
  // Null checks give a null report, not a report with null checks, which exercises the test for an
  // object in MacUSBTape.
  base::Json mac{{"house_from_mac", house},
                 {"fresh", fresh},
                 {"report", checks.is_null() ? base::Json(nullptr) : base::Json{{"checks", checks}}}};
  if (!usbWords.empty()) mac["mac_house_usb"] = usbWords;
  return mac;
}

// Goes through the combinations of house music, a fresh report, the usb check and listening. A
// wanted null means no tape at all.
TEST(MacUSBTape, WhatTheRearSocketSays) {
  const base::Json usbOK = base::Json::array({{{"id", "usb"}, {"state", "ok"}}});
  // The net check is ok on purpose: another check's "ok" mustn't confirm the USB link.
  const base::Json usbBad = base::Json::array({{{"id", "usb"}, {"state", "problem"}}, {{"id", "net"}, {"state", "ok"}}});
  const std::string general = "USB to the Mac running Tovanel: the Mac's sound arrives on USB 1–2";
  struct Case {
    const char* name;
    base::Json mac;
    bool listening;
    base::Json want;
  };
  const Case cases[] = {
      {"house music, no report", MacView(true, false, nullptr), false,
       {{"label", "MAC USB"}, {"use", "house music"}, {"info", general}}},
      {"a confirmed link, nothing using it", MacView(false, true, usbOK), false, {{"label", "MAC USB"}, {"info", general}}},
      {"a confirmed link the guard listens on", MacView(false, true, usbOK), true,
       {{"label", "MAC USB"}, {"use", "feedback listener"}, {"info", general}}},
      {"both uses, the plan's words", MacView(true, true, usbOK, "USB 3–4"), true,
       {{"label", "MAC USB"},
        {"use", "house music · feedback listener"},
        {"info", "USB to the Mac running Tovanel: the Mac's sound arrives on USB 3–4"}}},
      {"neither", MacView(false, false, nullptr), true, nullptr},
      {"a stale report confirms nothing", MacView(false, false, usbOK), true, nullptr},
      {"a usb check that is not ok", MacView(false, true, usbBad), true, nullptr},
      {"house music, the link not ok: no listener", MacView(true, true, usbBad), true,
       {{"label", "MAC USB"}, {"use", "house music"}, {"info", general}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MacUSBTape(c.mac, c.listening), c.want) << c.name;
}

// Builds no routes in its set-up, as the test builds them for each case with that case's plan.
class PatchBayUSB : public RouteTest {
 protected:
  void SetUp() override {
    auto a = std::make_shared<assistant::Service>();
    a->Cache = std::make_shared<state::Cache>();
    svc_->Assistant = a;
    ASSERT_NO_FATAL_FAILURE(UseBand("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                    "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.3}]}\n"));
  }
};

// The listener is on in all three cases but never shows in the tape: the Mac has sent no report,
// so the link isn't confirmed and house music is the one use.
TEST_F(PatchBayUSB, HouseMusicFromTheMacWithAndWithoutItsPlan) {
  // Set once for all the cases, since the rebuilt contexts share the same Mac link.
  ASSERT_FALSE(mac_->SetMacHouse(true));
  struct Case {
    const char* name;
    std::function<base::Result<std::string>()> plan;
    std::string info;
  };
  // A plan that fails reads the same as no plan: the page still answers 200, with the general
  // words.
  const Case cases[] = {
      {"no plan", nullptr, "USB to the Mac running Tovanel: the Mac's sound arrives on USB 1–2"},
      {"the plan's words", [] { return base::Result<std::string>("USB 7–8"); },
       "USB to the Mac running Tovanel: the Mac's sound arrives on USB 7–8"},
      {"a plan that fails", [] { return base::Result<std::string>(std::unexpected(base::NewError("no house bus"))); },
       "USB to the Mac running Tovanel: the Mac's sound arrives on USB 1–2"},
  };
  for (const Case& c : cases) {
    Build(Context{.Stage = svc_, .MacHouse = c.plan, .FeedbackListening = [] { return true; }});
    Answer a = Do("GET", "/api/stage/patchbay");
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["usb"], (base::Json{{"label", "MAC USB"}, {"use", "house music"}, {"info", c.info}})) << c.name;
    // No session monitor: the console is being checked, not offline.
    EXPECT_EQ(a.json["reach"]["state"], "checking") << c.name;
    EXPECT_EQ(a.json["console"]["offline"], false) << c.name;
    EXPECT_EQ(a.json["console"]["known"], false) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::patch::web
