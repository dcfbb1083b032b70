/*
 * Runs the switch to a virtual console against a real store in a temporary folder. The fixture
 * makes stored consoles from a small snapshot, and the tests follow the store's active marker: the
 * host writes and removes it, and StartVirtual reads it and drops it when the console can't serve.
 * No simulator gets to run here, so where a test needs a runner it fills one in by hand and checks
 * what VirtualConfig and UseVirtualBands make of it.
 */
#include "internal/app/virtual.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/app/startup.h"
#include "internal/base/files.h"
#include "internal/settings/settings.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::app {
namespace {

using ::testing::HasSubstr;

class VirtualTest : public testkit::TempDirTest {
 protected:
  std::shared_ptr<Startup> startup = std::make_shared<Startup>();  // the process's

  // The listeners name no ports, so VirtualConfig has to fill them in from the console's 2223 and
  // 2222, and the one subscription is there to be dropped. extra follows the ui block, so
  // unindented text in it starts a new top-level section.
  config::Config Cfg(const std::string& extra = "") {
    auto c = config::Parse(
        "console:\n  host: 10.0.0.2\n  osc_port: 2223\n  native_port: 2222\n"
        "assistant:\n  journal: " +
        dir +
        "/journal.jsonl\n"
        "listeners:\n"
        "  - {name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}\n"
        "  - {name: mon, address: 127.0.0.3, allow: [127.0.0.0/8]}\n"
        "subscriptions:\n  - {name: s, paths: [\"/ch/**\"], deliver: {osc: \"127.0.0.1:9\"}}\n"
        "ui:\n  edition: venue\n" +
        extra);
    // EXPECT, as ASSERT can't be used in a function that returns a value; the line below then
    // avoids reading a failed result.
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : config::Config{};
  }

  std::string Make(const std::string& name, const std::string& edition) {
    wingsim::Snapshot snap;
    snap.Identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1";
    auto w = store->Create({.Name = name, .Snapshot = &snap, .Edition = edition});
    EXPECT_TRUE(w) << w.error().Message();
    return w ? w->ID : "";
  }

  // Member initialisers run before SetUp, so dir must already be set by the base class's
  // constructor.
  std::shared_ptr<virtualwing::Store> store = std::make_shared<virtualwing::Store>(dir + "/virtual");
  testkit::LogWaiter logs;
};

TEST_F(VirtualTest, TheRunsConfigurationOnAVirtualConsole) {
  struct Case {
    std::string edition, want;
  };
  // A recorded edition that is valid wins (church); an unknown one (gone) or none falls back to
  // the configuration's venue.
  for (const Case& c : {Case{"church", "church"}, Case{"gone", "venue"}, Case{"", "venue"}}) {
    SCOPED_TRACE(c.edition);
    // The store lasts through the loop, so the edition in the name keeps the three consoles apart.
    std::string id = Make("Sunday, 9 AM " + c.edition, c.edition);
    virtualwing::Runner r;
    r.Store = store.get();
    r.Wing = *store->Get(id);
    r.OSC = "127.0.0.1:40001";
    r.Native = "127.0.0.1:40002";
    config::Config cfg = Cfg();
    config::Config v = VirtualConfig(cfg, r);
    EXPECT_EQ(v.Console.Host, "127.0.0.1");
    EXPECT_EQ(v.Console.OSCPort, 40001);
    EXPECT_EQ(v.Console.NativePort, 40002);
    ASSERT_EQ(v.Listeners.size(), 2u);
    // Apps keep the ports they know.
    EXPECT_EQ(v.Listeners[0].OSCPort, 2223);
    EXPECT_EQ(v.Listeners[0].NativePort, 2222);
    EXPECT_EQ(v.Listeners[1].OSCPort, 2223);
    EXPECT_EQ(v.Listeners[1].NativePort, 2222);
    EXPECT_EQ(v.Listeners[0].VirtualName, virtualwing::VirtualName(r.Wing.Name));
    EXPECT_TRUE(v.Subscriptions.empty());
    EXPECT_EQ(v.Assistant.Journal, *store->DataDir(id) + "/journal.jsonl");
    EXPECT_EQ(v.UI.Edition, c.want);
    // The run's own record stays as it was.
    EXPECT_EQ(cfg.Console.Host, "10.0.0.2");
    // 0 means the listener names no port: the 2223 seen above was filled in on the copy alone.
    EXPECT_EQ(cfg.Listeners[0].OSCPort, 0);
    EXPECT_EQ(cfg.Subscriptions.size(), 1u);
  }
}

TEST_F(VirtualTest, AMarkedConsoleThatCantServeIsDropped) {
  std::string id = Make("Sunday", "");
  struct Case {
    std::string name, extra, line;
  };
  const std::vector<Case> cases = {
      {"settings cache off", "state:\n  enabled: false\nassistant:\n  enabled: false\n",
       "level=ERROR msg=\"virtual WING: needs the assistant and the settings cache; back on the real console\" id="},
      {"assistant off", "assistant:\n  enabled: false\n", "needs the assistant and the settings cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marked anew on each pass, since StartVirtual removes the marker. An Error is true when
    // something failed, hence ASSERT_FALSE for success.
    ASSERT_FALSE(store->SetActive({.ID = id}));
    // Not built with Cfg, whose text already has an assistant section that extra would repeat.
    auto cfg = config::Parse(
        "console:\n  host: 127.0.0.3\nlisteners:\n  - {name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}\n"
        "ui:\n  edition: venue\n" +
        c.extra);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    // Counted before and after because the log is shared: the second case's text is also part of
    // the line the first case logged, so it goes from 1 to 2.
    size_t before = logs.Count(c.line);
    Virtual v = StartVirtual({}, *cfg, *store, logs.Logger());
    EXPECT_FALSE(v.Runner);
    EXPECT_EQ(v.Config.Console.Host, cfg->Console.Host);
    EXPECT_FALSE(store->Active().second);
    EXPECT_EQ(logs.Count(c.line), before + 1) << logs.Text();
  }

  // A snapshot that is gone: it won't start.
  ASSERT_FALSE(store->SetActive({.ID = id}));
  // The console's record and marker stay, so StartVirtual gets past the settings check and fails
  // only when starting it.
  std::filesystem::remove(*store->WingDir(id) + "/console.json.gz");
  Virtual v = StartVirtual({}, Cfg(), *store, logs.Logger());
  EXPECT_FALSE(v.Runner);
  EXPECT_FALSE(store->Active().second);
  EXPECT_THAT(
      logs.Text(),
      HasSubstr("level=ERROR msg=\"virtual WING: it wouldn't start; back on the real console\" id=" + id + " error="));

  // No marker: nothing to start.
  v = StartVirtual({}, Cfg(), *store, logs.Logger());
  // The failed start above already removed the marker, so this call finds none.
  EXPECT_FALSE(v.Runner);
  EXPECT_EQ(v.Config.Console.Host, "10.0.0.2");
}

TEST_F(VirtualTest, SwitchingIsAMarkerAndARestart) {
  std::string id = Make("Sunday", "");
  int restarts = 0;
  auto host = std::make_shared<VirtualHost>(store, [&] { ++restarts; }, startup);

  // Ids that are not bare names never reach the store's folders.
  for (std::string bad : {"../x", "sunday/../../etc", "", "Sunday", "-x"}) {
    SCOPED_TRACE(bad);
    base::Error err = host->SwitchTo(bad, {.Name = "FOH WING"});
    // "Sunday" is refused too: it is the stored console's name, not its id.
    EXPECT_TRUE(base::Is(err, virtualwing::ErrNoSuchWing)) << err.Message();
  }
  EXPECT_TRUE(host->SwitchTo("nope", {.Name = "FOH WING"}));  // no such virtual console
  // A refused switch must leave no trace, neither a restart nor a marker nor a choice for the next
  // run.
  EXPECT_EQ(restarts, 0);
  EXPECT_FALSE(store->Active().second);
  EXPECT_EQ(startup->ChosenID(), "");

  ASSERT_FALSE(host->SwitchTo(id, {.Name = "FOH WING", .Model = "wing"}));
  EXPECT_EQ(restarts, 1);
  auto [active, on] = store->Active();
  ASSERT_TRUE(on);
  EXPECT_EQ(active.ID, id);
  EXPECT_EQ(active.Real.Name, "FOH WING");
  EXPECT_EQ(startup->ChosenID(), id);  // the next run does not ask about it

  ASSERT_FALSE(host->SwitchBack());
  EXPECT_EQ(restarts, 2);
  EXPECT_FALSE(store->Active().second);
  ASSERT_FALSE(host->SwitchBack());  // no marker is no error
}

TEST_F(VirtualTest, ABandPutOnStageOnAVirtualConsoleIsItsOwn) {
  constexpr std::string_view kBand =
      "band: Rock\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Nora\n    role: guitar\n"
      "    position: {x_m: 0, y_m: 1}\n    sources:\n      - {name: GTR, kind: instrument-mic, port: A.1, channel: 1}\n";
  Write("elsewhere/rock.yaml", std::string(kBand));
  const std::string live_conf = "console:\n  host: 10.0.0.2\n";
  Write("config.yaml", live_conf);
  auto conf = std::make_shared<settings::Store>();
  conf->Path = Path("config.yaml");

  const std::string id = Make("Sunday", "");
  auto runner = std::make_shared<virtualwing::Runner>();
  // A plain pointer that owns nothing: the fixture's store has to outlive the runner.
  runner->Store = store.get();
  runner->Wing = *store->Get(id);
  auto m = std::make_shared<virtualwing::Manager>();
  m->Store = store;
  m->Active = runner;

  for (bool on_virtual : {false, true}) {
    SCOPED_TRACE(on_virtual);
    Core core;
    core.Stage = std::make_shared<stage::Service>();
    core.StagePages = std::make_shared<StagePages>();
    UseVirtualBands(core, m, on_virtual);
    // On the real console BandFor stays empty, which is how the pages know to write the live
    // configuration.
    EXPECT_EQ(static_cast<bool>(core.StagePages->BandFor), on_virtual);
    if (!on_virtual) continue;
    // The live settings store is handed in as well, so the unchanged config.yaml checked below
    // shows that BandFor took precedence.
    ASSERT_FALSE(stage::roster::UseBand(*core.Stage, Path("elsewhere/rock.yaml"),
                                {.BandFor = core.StagePages->BandFor, .Config = conf}));
    // The copy in the virtual console's folder is on stage and recorded
    // there; the live configuration names no band.
    const std::string own = *store->DataDir(id);
    // The slash keeps a sibling folder whose name merely begins the same from matching.
    EXPECT_TRUE(core.Stage->File().starts_with(own + "/")) << core.Stage->File();
    EXPECT_EQ(*base::ReadFile(core.Stage->File()), kBand);
    // Read from the store again, as runner->Wing was filled in before the band was chosen.
    EXPECT_FALSE(store->Get(id)->Band.empty());
    EXPECT_EQ(*base::ReadFile(Path("config.yaml")), live_conf);
  }
}

TEST(ConsoleNames, NoMonitorNoIdentity) {
  virtualwing::LiveConsole c = ConsoleNames(nullptr);
  EXPECT_FALSE(c.Known);
  // The joined text is empty only if all three parts are.
  EXPECT_EQ(c.Name + c.Model + c.Label, "");
}

}  // namespace
}  // namespace tovanel::app
