#include "internal/app/stage.h"

#include <gtest/gtest.h>

#include "internal/admin/settings.h"
#include "internal/eventplan/store.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/stageweb.h"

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
    auto settings = std::make_shared<admin::Settings>(admin::Choices{.Edition = "events", .Units = "m"});
    web->Set(settings, nullptr);
    EXPECT_EQ(w.Service->Edition(), "events");
    EXPECT_EQ(w.Service->Units(), "m");
    // Gone with the run: the configured ones again.
    settings.reset();
    EXPECT_EQ(w.Service->Edition(), c.edition);
  }
}

}  // namespace
}  // namespace tovanel::app
