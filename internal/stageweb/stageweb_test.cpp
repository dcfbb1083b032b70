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

TEST_F(Routes, LibraryViewAndSuggestion) {
  auto a = Do("GET", "/api/floorplans");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.json, base::Json::parse(R"({"floorplans":[],"current":"","default":"","undo_seconds":120})"));

  std::string club = Add("Club");  // the first is put in use
  std::string barn = Add("barn");
  std::string hall = Add("Hall");
  // Two consoles keep the barn as their own default, one without a name.
  (void)svc_->Consoles->Update("Zed 1", [&](stage::ConsoleRecord& c) {
    c.Name = "Zed";
    c.Floorplan = barn;
  });
  (void)svc_->Consoles->Update("x 2", [&](stage::ConsoleRecord& c) { c.Floorplan = barn; });
  ASSERT_FALSE(svc_->Venues->SetDefault(hall));

  a = Do("GET", "/api/floorplans");
  ASSERT_EQ(a.code, 200);
  const auto& rows = a.json["floorplans"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], club) << "the one in use first";
  EXPECT_EQ(rows[1]["name"], "barn") << "then by name, any case";
  EXPECT_EQ(rows[1]["consoles"], base::Json::parse(R"(["Zed","a console"])"));
  EXPECT_FALSE(rows[0].contains("consoles"));
  EXPECT_EQ(a.json["current"], club);
  EXPECT_EQ(a.json["default"], hall);
  EXPECT_FALSE(a.json.contains("console"));
  EXPECT_EQ(a.json["suggest"], base::Json({{"id", hall}, {"name", "Hall"}, {"why", "default"}}));

  // A connected console's own default comes before the library's.
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = " Zed "};
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["console"], base::Json({{"name", "Zed"}, {"floorplan", barn}}));
  EXPECT_EQ(a.json["suggest"]["why"], "console");
  EXPECT_EQ(a.json["suggest"]["id"], barn);

  // Nothing is suggested that is in use already.
  ASSERT_FALSE(svc_->Venues->SetDefault(club));
  console_ = ConnectedConsole{.Identity = "new 3", .Name = ""};
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["console"], base::Json({{"name", "this console"}}));
  EXPECT_FALSE(a.json.contains("suggest"));

  // Without console records there is no connected console to keep a default.
  svc_->Consoles.reset();
  a = Do("GET", "/api/floorplans");
  EXPECT_FALSE(a.json.contains("console"));
  a = Post("/api/floorplans/default", {{"id", club}, {"console", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "connect the console first: its default is kept with it");
}

TEST_F(Routes, AddCopyRenameAndRefusals) {
  auto a = Post("/api/floorplans", {{"name", "  Main   Room "}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["venue"]["name"], "Main Room");
  for (const char* key : {"id", "name", "created"}) EXPECT_TRUE(a.json["venue"].contains(key)) << key;
  std::string id = a.json["venue"]["id"];

  a = Post("/api/floorplans/duplicate", {{"id", id}, {"name", ""}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Main Room (copy)");
  std::string copy = a.json["venue"]["id"];
  EXPECT_NE(copy, id);

  a = Post("/api/floorplans/rename", {{"id", copy}, {"name", "Side Room"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Side Room");
  EXPECT_EQ(a.json["venue"]["id"], copy);

  struct Case {
    std::string path;
    base::Json body;
    std::string error;
  } cases[] = {
      {"/api/floorplans", {{"name", "   "}}, "give it a name (up to 80 characters)"},
      {"/api/floorplans",
       {{"name", "main room"}},
       "there's a floorplan called \"main room\" already: choose another name"},
      {"/api/floorplans/duplicate", {{"id", "gone"}, {"name", "x"}}, "that floorplan isn't here any more"},
      {"/api/floorplans/rename",
       {{"id", copy}, {"name", std::string(81, 'x')}},
       "give it a name (up to 80 characters)"},
      {"/api/floorplans/default", {{"id", "gone"}}, "that floorplan isn't here any more"},
      {"/api/floorplans/default",
       {{"id", id}, {"console", true}},
       "connect the console first: its default is kept with it"},
      {"/api/floorplans/delete", {{"id", id}}, "this is the floorplan in use: choose another one to use first"},
      {"/api/floorplans/restore", {{"id", copy}}, "it's too late to put that floorplan back"},
  };
  for (const auto& c : cases) {
    a = Post(c.path, c.body);
    EXPECT_EQ(a.code, 422) << c.path << " " << c.body.dump();
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path << " " << c.body.dump();
  }
  EXPECT_EQ(Do("GET", "/api/floorplans").json["floorplans"].size(), 2u) << "refusals change nothing";
}

TEST_F(Routes, DeleteRestoreAndDefaults) {
  std::string inUse = Add("Club");
  std::string barn = Add("Barn");
  // The barn: the library default, a gig's choice and a console's default.
  ASSERT_FALSE(svc_->Venues->SetDefault(barn));
  ASSERT_FALSE(svc_->Venues->Use(barn, "sun-2026-03-01", "Sunday", "1 Mar", false).second);
  ASSERT_FALSE(svc_->Venues->Use(inUse, "", "", "", false).second);
  (void)svc_->Consoles->Update("Zed 1", [&](stage::ConsoleRecord& c) { c.Floorplan = barn; });

  auto a = Post("/api/floorplans/delete", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["undo_seconds"], 120);
  ASSERT_EQ(a.json["gigs"].size(), 1u);
  EXPECT_EQ(a.json["gigs"][0]["key"], "sun-2026-03-01");
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, "") << "the console forgets it";
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "");

  clock_.Advance(119s);
  a = Post("/api/floorplans/restore", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["id"], barn);
  a = Do("GET", "/api/floorplans");
  EXPECT_EQ(a.json["default"], barn) << "the default comes back";
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, "") << "a console's default does not";

  // Deleted again with no gig: an empty list, never null; too late after 120 s.
  ASSERT_FALSE(
      svc_->Venues->UndoUse({.Current = inUse, .Gig = "sun-2026-03-01", .Had = std::nullopt, .Default = barn}));
  a = Post("/api/floorplans/delete", {{"id", barn}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["gigs"], base::Json::array());
  clock_.Advance(121s);
  a = Post("/api/floorplans/restore", {{"id", barn}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "it's too late to put that floorplan back");

  // Defaults: the library's, cleared with an empty id, and the console's own.
  ASSERT_EQ(Post("/api/floorplans/default", {{"id", inUse}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], inUse);
  ASSERT_EQ(Post("/api/floorplans/default", {{"id", ""}, {"console", false}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "");
  console_ = ConnectedConsole{.Identity = "Zed 1", .Name = "Zed"};
  a = Post("/api/floorplans/default", {{"id", inUse}, {"console", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  EXPECT_EQ(svc_->Consoles->Get("Zed 1").first.Floorplan, inUse);
  EXPECT_EQ(Do("GET", "/api/floorplans").json["default"], "") << "the library default is not touched";
}

TEST_F(Routes, VenuesAddAndSelect) {
  auto a = Post("/api/venues", {{"name", "The Blue Room"}, {"notes", "load in at the back"}});
  ASSERT_EQ(a.code, 200) << a.body;
  std::string blue = a.json["venue"]["id"];
  a = Post("/api/venues", {{"name", "Barn"}});
  ASSERT_EQ(a.code, 200) << a.body;
  a = Post("/api/venues", {{"name", "the blue room"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["id"], blue) << "the same name in another case is the same venue";
  EXPECT_EQ(svc_->Venues->Current()->ID, blue);

  struct Case {
    std::string path;
    base::Json body;
    std::string error;
  } cases[] = {
      {"/api/venues", {{"name", "   "}}, "give the venue a name (up to 80 characters)"},
      {"/api/venues/select", {{"id", "nowhere"}}, "no venue \"nowhere\""},
  };
  for (const auto& c : cases) {
    a = Post(c.path, c.body);
    EXPECT_EQ(a.code, 422) << c.path;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path;
  }
  a = Post("/api/venues/select", {{"id", "barn"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Barn");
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
