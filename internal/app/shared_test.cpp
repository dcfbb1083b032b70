/*
 * Checks which stores are built for each mix of stage flag and cloud address, and that the live
 * core, a planning core and the web side end up with the very same objects. The first test walks a
 * table of configurations over one temporary folder and also checks that building writes none of
 * the stores' files. The second compares pointers after handing the stores out, down to a core
 * that has no stage service.
 */
#include "internal/app/shared.h"

#include <gtest/gtest.h>

#include "internal/admin/cloud_link.h"
#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/app/web.h"
#include "internal/cloud/view.h"
#include "internal/handoff/store.h"
#include "internal/library/cloud.h"
#include "internal/library/registry.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/texting/texting.h"

namespace tovanel::app {
namespace {

// The extra text is appended as YAML after the base settings, so it must be whole top-level lines.
// A parse error fails the test but returns a default config, so the caller can go on to its own
// checks.
config::Config SharedConfig(const std::string& extra) {
  auto c = config::Parse("console: {host: 127.0.0.3}\nlisteners: [{name: foh, address: 127.0.0.2}]\n" + extra);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : config::Config{};
}

class BuildSharedTest : public testkit::TempDirTest {};

// The cases share one folder, so the check at the end of each that no file was written also keeps
// one case from feeding the next.
TEST_F(BuildSharedTest, TheStoresOnTheirFilesInTheDataFolder) {
  enum class Lib { kNone, kBuiltIn, kSynced };
  struct Case {
    std::string cfg;
    bool stage;
    Lib library;
  };
  const Case cases[] = {
      // No stage service: the source types alone, for the whole run.
      {"", false, Lib::kNone},
      {"cloud: {url: 'wss://cloud.example/connect'}\n", false, Lib::kNone},
      // A cloud link: the synced library; none, or a web address: the built-in one.
      {"cloud: {url: 'wss://cloud.example/connect', key: k}\n", true, Lib::kSynced},
      {"", true, Lib::kBuiltIn},
      {"cloud: {url: 'https://cloud.example'}\n", true, Lib::kBuiltIn},
  };
  for (const Case& c : cases) {
    // A new log for each case, so the count of warnings below covers this build alone.
    testkit::LogWaiter logs;
    Shared s = BuildShared(SharedConfig(c.cfg), dir, c.stage, logs.Logger());
    // Names the case in failure messages, since the checks are the same lines for every row.
    SCOPED_TRACE(c.cfg + (c.stage ? " with a stage" : " without a stage"));
    ASSERT_TRUE(s.SourceTypes);
    EXPECT_TRUE(s.BandCache);
    EXPECT_EQ(s.SourceTypes->File, Path("source-types.json"));
    // A shared_ptr converts to bool only explicitly; the double negation makes it a bool that can
    // be compared with the flag.
    EXPECT_EQ(!!s.Handoffs, c.stage);
    EXPECT_EQ(!!s.Pairings, c.stage);
    EXPECT_EQ(!!s.Texter, c.stage);
    if (c.stage) {
      EXPECT_EQ(s.Handoffs->File, Path("handoffs.json"));
      EXPECT_EQ(s.Pairings->File, Path("phones.json"));
      EXPECT_EQ(s.Texter->File, Path("texts-outbox.jsonl"));
      // Nothing else set: the run gives the prefixes.
      EXPECT_FALSE(s.Handoffs->TokenPrefix);
      EXPECT_FALSE(s.Pairings->CodePrefix);
    }
    switch (c.library) {
      case Lib::kNone:
        EXPECT_FALSE(s.Library);
        EXPECT_FALSE(s.Sync);
        break;
      case Lib::kBuiltIn: {
        // Library is held by its base type, so the cast is what tells the built-in library from
        // the synced one.
        auto lib = std::dynamic_pointer_cast<library::Mock>(s.Library);
        ASSERT_TRUE(lib);
        EXPECT_EQ(lib->File, Path("library-submissions.json"));
        EXPECT_FALSE(s.Sync) << "no thread";
        // The folder holds no submissions file yet, so the entries must come from the library
        // itself. The check at the end of the loop then shows that listing didn't create the file
        // either.
        auto list = lib->List();
        ASSERT_TRUE(list) << list.error().Message();
        EXPECT_FALSE(list->empty());
        break;
      }
      case Lib::kSynced:
        ASSERT_TRUE(s.Sync);
        // Equal pointers: the library that is read and the one the sync service runs must be one
        // object, or synced changes wouldn't show up.
        EXPECT_EQ(s.Library, s.Sync);
        break;
    }
    // A library that failed to build would also be null, so the log is what tells a failure from a
    // library left out on purpose.
    EXPECT_EQ(logs.Count("talent library unavailable"), 0u);
    // Nothing is written while the record is built.
    for (const char* f : {"source-types.json", "handoffs.json", "phones.json", "texts-outbox.jsonl",
                          "library-submissions.json", "library.json"}) {
      EXPECT_FALSE(std::filesystem::exists(Path(f))) << f;
    }
  }
}

TEST_F(BuildSharedTest, EveryCoreAndTheWebSideGetTheSameStores) {
  // The logger may be null: BuildShared takes it through LoggerOr.
  Shared s = BuildShared(SharedConfig(""), dir, true, nullptr);
  Core live, show;
  for (Core* c : {&live, &show}) {
    // UseShared skips parts that are null, so both must be in place before it is called.
    c->Stage = std::make_shared<stage::Service>();
    c->StagePages = std::make_shared<StagePages>();
  }
  Web web = NewWeb(SharedConfig(""), dir, nullptr, nullptr);
  UseShared(s, live, &web);
  UseShared(s, show, nullptr);  // a planning show's core: its server uses the live capabilities
  for (Core* c : {&live, &show}) {
    EXPECT_EQ(c->Stage->SourceTypes, s.SourceTypes);
    // One cache of parsed band files for the whole engine, not one a core.
    EXPECT_EQ(c->Stage->BandCache, s.BandCache);
    EXPECT_EQ(c->StagePages->Library, s.Library);
    EXPECT_EQ(c->StagePages->Texter, s.Texter);
  }
  EXPECT_EQ(web.Phones->Pairings, s.Pairings);
  EXPECT_EQ(web.Cloud->Pairings, s.Pairings);
  EXPECT_EQ(web.Cloud->Handoffs, s.Handoffs);

  // A core without a stage service takes only the web side's stores.
  Core bare;
  // Stage and StagePages are null in the bare core; UseShared has to pass over both and still fill
  // the web side.
  Web bare_web = NewWeb(SharedConfig(""), dir, nullptr, nullptr);
  UseShared(s, bare, &bare_web);
  EXPECT_EQ(bare_web.Cloud->Handoffs, s.Handoffs);
}

}  // namespace
}  // namespace tovanel::app
