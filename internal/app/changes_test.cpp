// The show pages over a core: the rack switch follows the core's lock as
// it is at each request, and the recent changes need the change service.

#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::app {
namespace {

TEST(ShowModeOf, TheRackIsThereOnceTheCoreHasALock) {
  Core core;
  macros::web::ShowContext pages = ShowModeOf(core);
  EXPECT_FALSE(RecentChangesOf(core).Changes) << "no change service, no recent changes";
  ASSERT_TRUE(pages.Macros);
  EXPECT_FALSE(pages.Macros()) << "no stage";
  ASSERT_TRUE(pages.Why);
  EXPECT_EQ(pages.Why(), "Show mode needs macros, which need the state cache and the assistant (both on by default).");
  core.Cache = std::make_shared<state::Cache>();
  core.Assistant = std::make_shared<assistant::Service>();
  EXPECT_EQ(pages.Why(), "Show mode locks the stage's macro rack, and this engine runs no stage.");

  core.Stage = std::make_shared<stage::Service>();
  bool locked = false;
  int finished = 0;
  core.Stage->RackLocked = [&] { return locked; };
  EXPECT_FALSE(pages.Macros()) << "a lock to read but none to set";
  EXPECT_EQ(pages.Why(), "Show mode locks the macro rack, and this engine has no macro rack running.")
      << "both on: the cache and the assistant aren't the reason";

  core.LockRack = [&](bool on) {
    locked = on;
    return base::Error();
  };
  core.FinishPlaying = [&] { ++finished; };
  auto seam = pages.Macros();
  ASSERT_TRUE(seam) << "asked again, the rack is there";
  seam->Lock(true);
  EXPECT_TRUE(seam->Locked());
  seam->FinishPlaying();
  EXPECT_EQ(finished, 1);
  seam->Lock(false);
  EXPECT_FALSE(core.Stage->RackLocked());
}

// The desk's and a relayed app's changes sit beside the journal's entries,
// newest first, each under who made it; the change service's own writes
// are only the journal's.
class RecentChangesTest : public testkit::TempDirTest {};

TEST_F(RecentChangesTest, TheDeskAndAppsBesideTheJournal) {
  base::FakeClock clock;
  Core core;
  core.Cache = std::make_shared<state::Cache>();
  core.Cache->clock = &clock;
  core.Journal = std::make_shared<assistant::FileJournal>(Path("journal.jsonl"), &clock);
  core.Assistant = std::make_shared<assistant::Service>();
  core.Assistant->Cache = core.Cache;
  core.Assistant->Journal = core.Journal;
  state::Cache& cache = *core.Cache;
  cache.Set("/ch/1/name", std::string("Kick"), "", "dump");
  cache.Set("/ch/1/fdr", -10.0f, "", "dump");
  cache.Set("/ch/2/name", std::string("Keys"), "", "dump");
  cache.Set("/ch/3/fdr", 0.0f, "", "dump");

  // A page's change: in the journal and, by its echo mark, not the desk's.
  ASSERT_FALSE(core.Journal
                   ->Add(assistant::Entry{.Actor = "alice",
                                          .Reason = "louder keys",
                                          .Changes = {{.Path = "/ch/3/fdr", .Before = 0.0f}}})
                   .second);
  // The console's change notification, as the subscription hands it over.
  auto event = [&](const std::string& path, osc::Value v) {
    const char tag = std::holds_alternative<std::string>(v) ? 's' : 'f';
    cache.Event(osc::Message{.Address = path, .Tags = std::string(1, tag), .Args = {std::move(v)}});
  };
  cache.Expect("/ch/3/fdr", "alice");
  event("/ch/3/fdr", 2.0f);
  // The desk, then an app through the relay.
  clock.Advance(std::chrono::seconds(5));
  event("/ch/1/fdr", -5.0f);
  event("/ch/1/$fdr", -5.0f);  // the console's own status of it: nobody's change
  clock.Advance(std::chrono::seconds(5));
  relay::Message app;
  app.User = "Mix app";
  cache.Expect("/ch/2/name", AppActor(app));
  event("/ch/2/name", std::string(""));
  // A page names it again later: that is the journal's, and the app's
  // change keeps its own time, value and name.
  clock.Advance(std::chrono::seconds(5));
  ASSERT_FALSE(core.Journal
                   ->Add(assistant::Entry{.Actor = "alice",
                                          .Reason = "name the keys",
                                          .Changes = {{.Path = "/ch/2/name", .Before = std::string("")}}})
                   .second);
  cache.Expect("/ch/2/name", "alice");
  event("/ch/2/name", std::string("Keys 2"));

  assistant::web::ChangesContext pages = RecentChangesOf(core);
  ASSERT_TRUE(pages.Changes);
  base::Json got = assistant::RecentChanges(*pages.Changes, 20)["entries"];
  ASSERT_EQ(got.size(), 4u) << got.dump();
  std::vector<std::string> who, kinds;
  for (const auto& e : got) {
    who.push_back(e.value("actor", ""));
    kinds.push_back(e.value("kind", ""));
  }
  EXPECT_EQ(who, (std::vector<std::string>{"alice", "Mix app (app)", "desk", "alice"})) << got.dump();
  EXPECT_EQ(kinds, (std::vector<std::string>{"change", "app", "desk", "change"})) << got.dump();
  EXPECT_EQ(got[0]["reason"], "name the keys");
  // Its own step (the strip is named as it is now).
  EXPECT_THAT(got[1]["reason"].get<std::string>(), ::testing::EndsWith("Name: \u201CKeys\u201D \u2192 no name"));
  EXPECT_EQ(got[1]["time"], "2026-01-01T00:00:10Z");
  EXPECT_EQ(got[2]["path"], "/ch/1/fdr");
  EXPECT_FALSE(got[2]["reason"].get<std::string>().empty());
  EXPECT_FALSE(got[2].contains("id")) << "nothing to undo";
  EXPECT_EQ(got[2]["undo"], base::Json::array());
  EXPECT_EQ(got[3]["reason"], "louder keys");
}

}  // namespace
}  // namespace tovanel::app
