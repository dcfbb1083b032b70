#include "internal/app/stage.h"

#include <gtest/gtest.h>

#include "internal/admin/server.h"
#include "internal/eventplan/store.h"
#include "internal/library/cloud.h"
#include "internal/library/registry.h"
#include "internal/serviceplan/store.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/consoles.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stageweb/stageweb.h"
#include "internal/texting/texting.h"

namespace tovanel::app {
namespace {

config::Config StageConfig(const std::string& extra) {
  auto c = config::Parse("console: {host: 127.0.0.3}\nlisteners: [{name: foh, address: 127.0.0.2}]\n" + extra);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : config::Config{};
}

TEST(WireStage, TheConsolesFilesInItsFolderTheSharedOnesInTheRunsFolder) {
  StageWiring w = WireStage(StageConfig(""), "/show", "/data", {.Library = true});
  ASSERT_TRUE(w.Service);
  EXPECT_EQ(w.Service->People->File, "/show/people.json");
  EXPECT_EQ(w.Service->Venues->File, "/show/venues.json");
  EXPECT_EQ(w.Service->Consoles->File, "/show/consoles.json");
  ASSERT_TRUE(w.Service->SourceTypes);
  EXPECT_EQ(w.Service->SourceTypes->File, "/data/source-types.json");
  ASSERT_TRUE(w.Pages);
  EXPECT_EQ(w.Pages->Stage, w.Service);
  EXPECT_TRUE(w.Pages->GearLinks);
  auto texter = std::dynamic_pointer_cast<texting::Mock>(w.Pages->Texter);
  ASSERT_TRUE(texter);
  EXPECT_EQ(texter->File, "/data/texts-outbox.jsonl");
  // Without a cloud link, the built-in library with its submissions here.
  auto lib = std::dynamic_pointer_cast<library::Mock>(w.Pages->Library);
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->File, "/data/library-submissions.json");
  EXPECT_FALSE(w.Sync);
  auto list = lib->List();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_FALSE(list->empty());

  EXPECT_EQ(w.Pages->LibraryDown, "");
  // A planning show's pages have no library, and say so plainly.
  auto planning = WireStage(StageConfig(""), "/show", "/data", {}).Pages;
  EXPECT_FALSE(planning->Library);
  EXPECT_EQ(planning->LibraryDown, "the talent library isn't started while planning");
  // The events edition's gigs come from the event plans, when there are any.
  EXPECT_FALSE(w.Pages->Events.Today);
  auto events = std::make_shared<eventplan::Store>();
  EXPECT_TRUE(WireStage(StageConfig(""), "/show", "/data", {.Events = events}).Pages->Events.Today);
  // The other editions' gigs come from the service plans; whether the show
  // is live is asked either way (the rack lock needs no plans).
  EXPECT_FALSE(w.Pages->Services.Today);
  EXPECT_TRUE(w.Pages->LiveWhy);
  auto plans = std::make_shared<serviceplan::Store>();
  StageWiring with_plans = WireStage(StageConfig(""), "/show", "/data", {.ServicePlans = plans});
  EXPECT_TRUE(with_plans.Pages->Services.Today);
  EXPECT_TRUE(with_plans.Pages->LiveWhy);
}

TEST(WireStage, ACloudLinkSyncsTheLibrary) {
  StageWiring w = WireStage(StageConfig("cloud: {url: 'ws://127.0.0.1:9/connect'}\n"), "/data", "/data",
                            {.Library = true});
  ASSERT_TRUE(w.Sync);
  EXPECT_EQ(w.Pages->Library, w.Sync);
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
    StageWiring w = WireStage(StageConfig(c.ui), "/data", "/data", {.Web = web});
    EXPECT_EQ(w.Service->Edition(), c.edition) << c.ui;
    EXPECT_EQ(w.Service->Units(), c.units) << c.ui;
    EXPECT_EQ(w.Service->People->TokenPrefix(), "");

    // The pages' choices, from now on.
    auto srv = std::make_shared<admin::Server>();
    srv->Edition = "events";
    srv->Units = "m";
    web->Set(srv);
    EXPECT_EQ(w.Service->Edition(), "events");
    EXPECT_EQ(w.Service->Units(), "m");
    // Gone with the run: the configured ones again.
    srv.reset();
    EXPECT_EQ(w.Service->Edition(), c.edition);
  }
}

}  // namespace
}  // namespace tovanel::app
