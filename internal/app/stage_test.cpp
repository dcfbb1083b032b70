#include "internal/app/stage.h"

#include <gtest/gtest.h>

#include "internal/admin/cloud_link.h"
#include "internal/app/stagepages.h"
#include "internal/cloud/view.h"
#include "internal/eventplan/store.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/current.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::app {
namespace {

config::Config StageConfig(const std::string& extra) {
  auto c = config::Parse("console: {host: 127.0.0.3}\nlisteners: [{name: foh, address: 127.0.0.2}]\n" + extra);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : config::Config{};
}

TEST(WireStage, TheConsolesFilesInItsFolder) {
  StageWiring w = WireStage(StageConfig(""), "/show", {});
  ASSERT_TRUE(w.Service);
  EXPECT_EQ(w.Service->People->File, "/show/people.json");
  EXPECT_EQ(w.Service->Venues->File, "/show/venues.json");
  EXPECT_EQ(w.Service->Consoles->File, "/show/consoles.json");
  // Photo uploads wait for the one decode turn the printed sheets and the
  // shared photos take through the service.
  ASSERT_TRUE(w.Service->DecodeTurn);
  EXPECT_EQ(w.Service->Venues->DecodeTurn, w.Service->DecodeTurn);
  ASSERT_TRUE(w.Pages);
  EXPECT_EQ(w.Pages->Stage, w.Service);
  EXPECT_TRUE(w.Pages->GearLinks);
  // The run's shared stores come later, from its record (shared_test.cpp).
  EXPECT_FALSE(w.Service->SourceTypes);
  EXPECT_FALSE(w.Pages->Texter);
  EXPECT_FALSE(w.Pages->Library);

  // The events edition's gigs come from the event plans, when there are any.
  EXPECT_FALSE(w.Pages->Events.Today);
  auto events = std::make_shared<eventplan::Store>();
  EXPECT_TRUE(WireStage(StageConfig(""), "/show", {.Events = events}).Pages->Events.Today);
  // The other editions' gigs come from the service plans; whether the show
  // is live is asked either way (the rack lock needs no plans).
  EXPECT_FALSE(w.Pages->Services.Today);
  EXPECT_TRUE(w.Pages->LiveWhy);
  auto plans = std::make_shared<serviceplan::Store>();
  StageWiring with_plans = WireStage(StageConfig(""), "/show", {.ServicePlans = plans});
  EXPECT_TRUE(with_plans.Pages->Services.Today);
  EXPECT_TRUE(with_plans.Pages->LiveWhy);
}

TEST(WireStage, TheEditionAndUnitsFollowTheWebServerOnceItIsThere) {
  struct Case {
    std::string ui, edition, units;
  };
  const Case cases[] = {
      {"", "standard", "ft"},
      {"ui: {edition: church, units: m}\n", "church", "m"},
  };
  for (const auto& c : cases) {
    auto web = std::make_shared<WebSlot>();
    StageWiring w = WireStage(StageConfig(c.ui), "/data", {.Web = web});
    EXPECT_EQ(w.Service->Edition(), c.edition) << c.ui;
    EXPECT_EQ(w.Service->Units(), c.units) << c.ui;
    EXPECT_EQ(w.Service->People->TokenPrefix(), "");

    // The pages' choices, from now on.
    auto settings = std::make_shared<settings::Current>(settings::Choices{.Edition = "events", .Units = "m"});
    web->Set(settings, nullptr);
    EXPECT_EQ(w.Service->Edition(), "events");
    EXPECT_EQ(w.Service->Units(), "m");
    // Gone with the run: the configured ones again.
    settings.reset();
    EXPECT_EQ(w.Service->Edition(), c.edition);
  }
}

// The cloud link as the web server reads it; a rig id counts only on a link
// with an address.
class Cloud final : public cloud::ClientView {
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

// A musician's mix link carries the prefix the cloud service routes by, as
// the run wires the people's store to the web server's links.
TEST(WireStage, MixLinksCarryTheWebServersPrefix) {
  testkit::TempDir dir;
  stage::People people;
  people.File = dir.Path("people.json");
  admin::CloudLinks links;
  people.TokenPrefix = [&links] { return links.TokenPrefix(); };
  struct Case {
    std::shared_ptr<const cloud::ClientView> cloud;
    std::string prefix;
  } cases[] = {{nullptr, ""},
               {std::make_shared<Cloud>(""), ""},
               {std::make_shared<Cloud>("rig7", ""), ""},
               {std::make_shared<Cloud>("rig7"), "rig7-"}};
  for (const auto& c : cases) {
    links.Cloud = c.cloud;
    EXPECT_EQ(links.TokenPrefix(), c.prefix);
    auto [link, err] = people.Renew(dir.Path("band.yaml"), "Ana");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(link.Token.size(), c.prefix.size() + 22);
    EXPECT_TRUE(link.Token.starts_with(c.prefix)) << link.Token;
  }
}

}  // namespace
}  // namespace tovanel::app
