// The socket picker's route on a route table of its own, with the band file
// and the venue list in a temporary folder.

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;

// Everything runs in the test's own process: a request goes straight into the table, and the
// table's routes hold the same Service as svc_. What a test changes after SetUp, on disk or in
// locked_, therefore shows on the next Get without a new table.
class SocketRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    svc_->SetBandFile(Path("band.yaml"));
    // Reads locked_ at call time, so a test can flip it midway; locked_ is declared before svc_
    // and so outlives it.
    svc_->RackLocked = [this] { return locked_; };
    Build(svc_);
  }
  void Build(std::shared_ptr<Service> svc) {
    table_ = std::make_shared<httpd::Router>();
    // Only Stage is filled in: Log stays null and the callbacks stay empty.
    Register({.Stage = std::move(svc)})(*table_);
  }
  httpd::ResponseRecorder Get(std::string_view target) { return admin::kit::ServeOne(*table_, "GET", target); }

  bool locked_ = false;
  std::shared_ptr<Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(SocketRoutes, TheSocketMap) {
  // No band file there yet: the load's sentence.
  auto w = Get("/api/stage/sockets");
  // The service exists, so StageOr404 lets the request through; the 422 is the error of Sockets,
  // sent by Fail.
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(base::ParseJSON(w.Body())->at("error"),
            "band file " + Path("band.yaml") + " doesn't exist: check Settings → Band");

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next Get. Vocal and Guitar share LCL.1, Amp has no port.
  std::ofstream(Path("band.yaml")) << "band: Duo\n"
                                      "stage: {width_m: 8, depth_m: 5}\n"
                                      "musicians:\n"
                                      "  - name: Ana\n"
                                      "    sources: [{name: Vocal, kind: vocal-mic, port: LCL.1, phantom: true}]\n"
                                      "  - name: Ben\n"
                                      "    sources: [{name: Guitar, kind: di, port: LCL.1}, {name: Amp, kind: di}]\n";
  locked_ = true;  // reading is allowed in show mode
  w = Get("/api/stage/sockets");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  const base::Json j = *base::ParseJSON(w.Body());
  // Comparing the dumped text pins the key order and the left-out keys too: "line" stands on the
  // USB box alone.
  EXPECT_EQ(j["boxes"].dump(),
            R"([{"id":"wing","label":"WING Rack","kind":"console","group":"LCL","first":1,"count":24,)"
            R"("unit":"socket","phantom":true},{"id":"usb","label":"USB audio","kind":"usb","group":"USB",)"
            R"("first":1,"count":48,"unit":"channel","phantom":false,"line":true}])");
  // Amp has no "port" key at all, rather than an empty or null one.
  EXPECT_EQ(j["sources"].dump(),
            R"([{"who":"Ana","name":"Vocal","port":"LCL.1","kind":"vocal-mic","phantom":true},)"
            R"({"who":"Ben","name":"Guitar","port":"LCL.1","kind":"di"},{"who":"Ben","name":"Amp","kind":"di"}])");
  EXPECT_EQ(j["conflicts"].dump(),
            R"([{"port":"LCL.1","words":"WING Rack socket 1","sources":[{"who":"Ana","name":"Vocal"},)"
            R"({"who":"Ben","name":"Guitar"}]}])");

  // With no Stage, SocketMap has to return before it dereferences the service.
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/sockets"}});
}

}  // namespace
}  // namespace tovanel::stage::patch::web
