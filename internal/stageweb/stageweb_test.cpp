// The stage store routes on a route table of their own, with the stores in a
// temporary folder and a hand-driven clock for the trash.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/routes_test.h"
#include "internal/stageweb/stageweb.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stageweb {
namespace {

using namespace std::chrono_literals;

class Routes : public RouteTest {
 protected:
  void SetUp() override {
    UseVenues();
    svc_->Venues->clock = &clock_;
    svc_->Consoles = std::make_shared<stage::Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->Consoles->clock = &clock_;
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->People->clock = &clock_;
    svc_->RackLocked = [this] { return locked_; };
    svc_->SetBandFile(Path("band.yaml"));
    Build(svc_);
  }
  void Build(std::shared_ptr<stage::Service> svc) {
    RouteTest::Build(Pages{.Stage = std::move(svc), .Console = [this] { return console_; }});
  }
  std::string Add(std::string_view name) {
    auto a = Post("/api/floorplans", {{"name", name}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["venue"]["id"].get<std::string>();
  }

  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  std::optional<ConnectedConsole> console_;
};

TEST_F(Routes, GuardsAnswerBeforeTheHandler) {
  struct Case {
    std::string what, method, path, body;
    int code;
    std::string text;  // the plain text, or the JSON error
  } cases[] = {
      {"bad body", "POST", "/api/floorplans", "{", 400, "invalid JSON: "},
      {"empty body", "POST", "/api/venues", "", 400, "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto a = Do(c.method, c.path, c.body);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.text)) << c.what << ": " << a.body;
  }

  // Show mode refuses every change of the library, never the view.
  locked_ = true;
  for (std::string_view path : {"/api/floorplans", "/api/floorplans/duplicate", "/api/floorplans/rename",
                                "/api/floorplans/delete", "/api/floorplans/restore", "/api/floorplans/default"}) {
    auto a = Do("POST", path, "not even JSON");
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["show_mode"], true) << path;
    EXPECT_EQ(a.json["error"], "The rack is locked: unlock it to change settings, saved setups or the band");
    EXPECT_EQ(a.json["problems"].size(), 1u);
  }
  EXPECT_EQ(Do("GET", "/api/floorplans").code, 200);
  EXPECT_EQ(Post("/api/venues", {{"name", "Hall"}}).code, 200) << "picking a venue is no change of the rack";
  locked_ = false;

  // Without the stores.
  auto bare = std::make_shared<stage::Service>();
  Build(bare);
  auto a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "the floorplan needs the assistant's journal (assistant.journal), where venues are kept");
  a = Post("/api/venues/select", {{"id", "x"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the venue database needs the assistant (assistant.journal)");

  ExpectEachNeedsTheStage({{"GET", "/api/floorplans"}, {"POST", "/api/floorplans/delete"}, {"POST", "/api/venues"}});
}

// The cloud link as the web server reads it; a rig id counts only on a link
// with an address.
class Cloud final : public admin::CloudLink {
 public:
  explicit Cloud(std::string rig, std::string url = "wss://cloud.example.org/connect")
      : rig_(std::move(rig)), url_(std::move(url)) {}
  std::string Origin() const override { return {}; }
  std::string URL() const override { return url_; }
  std::string RigID() const override { return rig_; }

 private:
  std::string rig_;
  std::string url_;
};

TEST_F(Routes, MixLinksCarryTheWebServersPrefix) {
  admin::CloudLinks links;
  svc_->People->TokenPrefix = [&links] { return links.TokenPrefix(); };
  struct Case {
    std::shared_ptr<const admin::CloudLink> cloud;
    std::string prefix;
  } cases[] = {{nullptr, ""},
               {std::make_shared<Cloud>(""), ""},
               {std::make_shared<Cloud>("rig7", ""), ""},
               {std::make_shared<Cloud>("rig7"), "rig7-"}};
  for (const auto& c : cases) {
    links.Cloud = c.cloud;
    EXPECT_EQ(links.TokenPrefix(), c.prefix);
    auto [link, err] = svc_->People->Renew(svc_->File(), "Ana");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(link.Token.size(), c.prefix.size() + 22);
    EXPECT_TRUE(link.Token.starts_with(c.prefix)) << link.Token;
  }
}

}  // namespace
}  // namespace tovanel::stageweb
