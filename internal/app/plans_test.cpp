/*
 * Drives a Plans host over a temporary data folder, with shows written as files, simulated
 * consoles behind them and listeners on loopback ports. The fixture lays down three shows and two
 * planning listeners, so a third open show has none. Each test makes its host with New and then
 * checks the open sessions, the store's state, the files or the log text. Sessions run on threads
 * of their own, so what happens there after OpenSession returns has to be waited for.
 */
#include "internal/app/plans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/plan.h"
#include "internal/admin/server.h"
#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/settings/settings.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/service.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shows on small consoles, a live console nobody answers for, and two
// planning listeners on this test's own loopback host.
class PlansTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    ports = testkit::OwnHostPorts(4);
    ASSERT_EQ(ports.Ports.size(), 4u);
    for (std::string id : {"gala", "sunday", "easter"}) MakeShow(id, "Show " + id);
  }
  // Wait returns only when the session threads have ended, so the stop has to come first; plans is
  // null when a test got no host.
  void TearDown() override {
    stop.request_stop();
    if (plans) plans->Wait();
  }

  // With console false the show has a show.json but no console snapshot, so opening it fails.
  void MakeShow(const std::string& id, const std::string& name, bool console = true) {
    Write("planning/shows/" + id + "/show.json",
          fmt::format(R"({{"id":"{}","name":"{}","date":"2026-10-04"}})", id, name));
    if (!console) return;
    wingsim::Snapshot snap;
    snap.Identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1";
    snap.Nodes["/"] = {"ch"};
    snap.Nodes["/ch"] = {"1"};
    snap.Nodes["/ch/1"] = {"name"};
    snap.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
    ASSERT_FALSE(snap.Save(Path("planning/shows/" + id + "/console.json.gz")));
  }

  // The live side has a connection log configured, so a session that kept it would leave a file
  // for the first test to find. extra goes in as further YAML at the end.
  config::Config Cfg(const std::string& extra = "") {
    std::string host = ports.Host.Address();
    auto c = config::Parse(
        fmt::format("console:\n  host: 127.0.0.3\n"
                    "assistant:\n  journal: {}/journal.jsonl\n"
                    "meters:\n  enabled: false\n"
                    "connection_log: {}/connections.jsonl\n"
                    "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
                    "planning:\n  listeners:\n"
                    "    - {{address: {}, allow: [127.0.0.0/8], osc_port: {}, native_port: {}}}\n"
                    "    - {{address: {}, allow: [127.0.0.0/8], osc_port: {}, native_port: {}}}\n"
                    "{}",
                    dir, dir, host, ports.Ports[0], ports.Ports[1], host, ports.Ports[2], ports.Ports[3], extra));
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : config::Config{};
  }

  std::shared_ptr<Plans> New(const config::Config& cfg) {
    plans = Plans::New(
        stop.get_token(), cfg, dir, [] {}, logs.Logger());
    return plans;
  }

  // Each open show as its id, followed by its listener's OSC port when it has one, in the order
  // Sessions gives, oldest opening first.
  std::vector<std::string> Open() {
    std::vector<std::string> ids;
    for (const auto& v : plans->Sessions()) {
      ids.push_back(v.ID + (v.Listener ? ":" + std::to_string(v.Listener->OSCPort) : ""));
    }
    return ids;
  }
  // i indexes the port list, not the listeners: 0 is the first listener's OSC port and 2 the
  // second's.
  std::string L(const std::string& id, int i) { return id + ":" + std::to_string(ports.Ports[static_cast<size_t>(i)]); }

  testkit::OwnPorts ports;
  std::stop_source stop;
  testkit::LogWaiter logs;
  std::shared_ptr<Plans> plans;
};

TEST_F(PlansTest, OpenTwiceRunsOnceAndListenersAreReused) {
  New(Cfg());
  ASSERT_FALSE(plans->OpenSession("gala"));
  // The second call succeeds without a new session, so the opening is logged once.
  ASSERT_FALSE(plans->OpenSession("gala"));
  EXPECT_EQ(logs.Count("planning: a show is open next to the live console"), 1u);
  EXPECT_THAT(logs.Text(),
              HasSubstr(fmt::format("level=WARN msg=\"planning: a show is open next to the live console\" show=gala "
                                    "console=127.0.0.1:")));
  EXPECT_THAT(logs.Text(), HasSubstr(fmt::format("url=plan/gala/ listener={}", ports.Host.Address())));

  ASSERT_FALSE(plans->OpenSession("sunday"));
  ASSERT_FALSE(plans->OpenSession("easter"));
  // Three shows for two listeners: the lowest free index goes out first, so easter opens with
  // none.
  EXPECT_THAT(Open(), ElementsAre(L("gala", 0), L("sunday", 2), "easter"));
  auto views = plans->Sessions();
  ASSERT_TRUE(views[0].Listener);
  EXPECT_EQ(views[0].Listener->Address, ports.Host.Address());
  // No live monitor is set, so the identity is empty and the name starts with the proxy name.
  EXPECT_EQ(views[0].Listener->Name, "Tovanel (Planning: Show gala)");
  EXPECT_EQ(views[0].Title, "Sun Oct 4 · Show gala");
  EXPECT_EQ(views[0].URL, "plan/gala/");
  EXPECT_EQ(plans->Targets().size(), 2u);
  auto state = plans->Store()->State();
  ASSERT_EQ(state.Sessions.size(), 3u);

  ASSERT_FALSE(plans->CloseSession("gala"));
  EXPECT_THAT(Open(), ElementsAre(L("sunday", 2), "easter"));
  EXPECT_EQ(logs.Count("level=WARN msg=\"planning: a show is closed\" show=gala"), 1u);
  // A close by request takes the show out of the state, unlike the run ending, and names it as the
  // last closed.
  state = plans->Store()->State();
  EXPECT_EQ(state.Closed, "gala");
  EXPECT_EQ(state.Sessions.size(), 2u);

  // The freed listener goes to the next show opened.
  ASSERT_FALSE(plans->CloseSession("easter"));
  // easter had to be closed first: a show that is already open isn't given a listener that falls
  // free.
  ASSERT_FALSE(plans->OpenSession("easter"));
  EXPECT_THAT(Open(), ElementsAre(L("sunday", 2), L("easter", 0)));

  // Closing or saving what isn't open.
  for (base::Error err : {plans->CloseSession("gala"), plans->SaveSession("gala")}) {
    EXPECT_EQ(err.Message(), "show \"gala\" isn't open: not found");
    EXPECT_TRUE(base::Is(err, planning::ErrNotFound));
  }
  EXPECT_FALSE(plans->SaveSession("sunday"));
  // Sessions keep no connection log of the live console's.
  EXPECT_FALSE(std::filesystem::exists(dir + "/connections.jsonl"));
}

TEST_F(PlansTest, ReopeningKeepsTheFirstOpeningAndDropsWhatWontOpen) {
  MakeShow("gone", "Gone", false);  // its console is missing
  const std::string first = "2026-10-04T10:00:00Z";
  // Three entries, one for each outcome: gala opens, gone fails for its missing console, and
  // ../../etc is refused as an id before a session is started for it.
  Write("planning/state.json", fmt::format(R"({{"sessions":[{{"id":"gala","since":"{}"}},{{"id":"gone","since":"{}"}},)"
                                           R"({{"id":"../../etc","since":"{}"}}]}})",
                                           first, first, first));
  New(Cfg());
  plans->Reopen();

  auto views = plans->Sessions();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].ID, "gala");
  EXPECT_EQ(views[0].Since.FormatRFC3339(), first);
  auto state = plans->Store()->State();
  ASSERT_EQ(state.Sessions.size(), 1u);
  EXPECT_EQ(state.Sessions[0].ID, "gala");
  EXPECT_EQ(state.Sessions[0].Since.FormatRFC3339(), first);
  // Each failure overwrites the one before it, so the text is about the last entry; gone's failure
  // is checked in the log below.
  EXPECT_THAT(state.Error, HasSubstr("The show ../../etc wouldn't open: show \"../../etc\": not found"));
  EXPECT_EQ(logs.Count("level=ERROR msg=\"planning: an open show wouldn't open again\" show=gone"), 1u) << logs.Text();
  EXPECT_FALSE(std::filesystem::exists(Path("planning/shows/etc")));

  // The run ending stops the session but keeps it listed for the next run.
  stop.request_stop();
  // RunSession takes the show out of open_ and doesn't touch the state.
  plans->Wait();
  EXPECT_TRUE(plans->Sessions().empty());
  EXPECT_EQ(plans->Store()->State().Sessions.size(), 1u);
  EXPECT_EQ(plans->OpenSession("sunday").Message(), "Tovanel is stopping");
}

TEST_F(PlansTest, AListenerWhosePortIsTakenCostsOnlyTheListener) {
  auto taken = base::UdpSocket::Listen(ports.Host.WithPort(ports.Ports[0]));
  ASSERT_TRUE(taken) << taken.error().Message();
  New(Cfg());
  ASSERT_FALSE(plans->OpenSession("gala"));
  // The relay runs on the session's thread, so its failure may come after OpenSession has
  // returned.
  ASSERT_TRUE(
      logs.WaitFor("level=WARN msg=\"planning: the show's listener for WING Edit and OSC apps couldn't start\" error="))
      << logs.Text();
  // Soft writes the warning before it calls the callback that sets ListenErr, so the error may
  // show up a moment after the log line.
  ASSERT_TRUE(testkit::Eventually([&] {
    auto v = plans->Sessions();
    return v.size() == 1 && v[0].Listener && !v[0].Listener->Error.empty();
  }));
  EXPECT_TRUE(plans->Targets().empty());
  EXPECT_EQ(logs.Count("planning: a show's session stopped"), 0u);
  ASSERT_FALSE(plans->CloseSession("gala"));
  EXPECT_TRUE(plans->Sessions().empty());
}

TEST_F(PlansTest, IdsThatAreNoBareNamesAndUnavailablePlanning) {
  New(Cfg());
  // Path steps, a capital letter, an empty id and a space: each is turned down by OpenSession and
  // by Handler, with the same error as a show that doesn't exist.
  for (std::string bad : {"..", "../gala", "gala/..", "Gala", "", "a b"}) {
    SCOPED_TRACE(bad);
    base::Error err = plans->OpenSession(bad);
    EXPECT_TRUE(base::Is(err, planning::ErrNotFound)) << err.Message();
    auto h = plans->Handler(bad, true);
    ASSERT_FALSE(h);
    EXPECT_TRUE(base::Is(h.error(), planning::ErrNotFound));
  }
  EXPECT_EQ(logs.Count("a show is open"), 0u);

  // A show that isn't open: refused unless the request may open it.
  auto h = plans->Handler("gala", false);
  ASSERT_FALSE(h);
  EXPECT_TRUE(base::Is(h.error(), admin::ErrShowClosed));
  ASSERT_TRUE(plans->Handler("gala", true));
  ASSERT_TRUE(plans->Handler("gala", false));
  // A well-formed id passes the id check and fails later, when no such show can be started; the
  // caller sees the same kind of error.
  h = plans->Handler("nosuch", true);
  ASSERT_FALSE(h);
  EXPECT_TRUE(base::Is(h.error(), planning::ErrNotFound)) << h.error().Message();

  // One pass turns off the settings cache, the other the assistant; either alone makes planning
  // unavailable.
  for (bool state : {false, true}) {
    config::Config cfg = Cfg();
    if (state) {
      cfg.Assistant.Enabled = false;
    } else {
      cfg.State.Enabled = false;
    }
    auto off = Plans::New(
        stop.get_token(), cfg, dir + "/off", [] {}, logs.Logger());
    EXPECT_EQ(off->OpenSession("gala").Message(), std::string(kPlanningUnavailable));
    EXPECT_EQ(off->LiveManager()->Unavailable, std::string(kPlanningUnavailable));
    EXPECT_FALSE(off->LiveManager()->Host);
    off->Reopen();
    EXPECT_FALSE(std::filesystem::exists(dir + "/off/planning"));
  }
}

TEST_F(PlansTest, ABandPutOnStageInAShowIsTheShows) {
  constexpr std::string_view kBand =
      "band: Rock\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Nora\n    role: guitar\n"
      "    position: {x_m: 0, y_m: 1}\n    sources:\n      - {name: GTR, kind: instrument-mic, port: A.1, channel: 1}\n";
  Write("elsewhere/rock.yaml", std::string(kBand));
  const std::string live_conf = "console:\n  host: 127.0.0.3\n";
  Write("config.yaml", live_conf);
  auto conf = std::make_shared<settings::Store>();
  conf->Path = Path("config.yaml");

  New(Cfg());
  ASSERT_FALSE(plans->OpenSession("gala"));
  std::shared_ptr<Core> core = plans->SessionCore("gala");
  ASSERT_TRUE(core && core->Stage && core->StagePages);
  ASSERT_TRUE(core->StagePages->BandFor) << "the show's pages keep the band in the show";
  // The settings store is passed along as well, so the test would notice a band written to the
  // live configuration.
  ASSERT_FALSE(stage::roster::UseBand(*core->Stage, Path("elsewhere/rock.yaml"),
                              {.BandFor = core->StagePages->BandFor, .Config = conf}));
  EXPECT_TRUE(core->Stage->File().starts_with(Path("planning/shows/gala/"))) << core->Stage->File();
  EXPECT_EQ(*base::ReadFile(core->Stage->File()), kBand);
  auto show = base::Json::parse(*base::ReadFile(Path("planning/shows/gala/show.json")));
  EXPECT_FALSE(show.value("band", std::string()).empty()) << show.dump();
  EXPECT_EQ(*base::ReadFile(Path("config.yaml")), live_conf);
}

TEST_F(PlansTest, TheOpenShowsAreReadWhileAnotherOpens) {
  New(Cfg());
  ASSERT_FALSE(plans->OpenSession("gala"));
  // in tells the test that the opening has reached the hook, with opening_mu_ held; out lets it go
  // on. Neither depends on timing.
  std::latch in(1), out(1);
  plans->Opening = [&](const std::string& id) {
    if (id != "sunday") return;
    in.count_down();
    out.wait();
  };
  std::jthread opening([&] { EXPECT_FALSE(plans->OpenSession("sunday")); });
  in.wait();
  // The opening holds its lock; the live discovery responder and the pages
  // still get their answers.
  EXPECT_EQ(plans->Targets().size(), 1u);
  // sunday is missing: a show joins open_ only after its session has been built.
  EXPECT_THAT(Open(), ElementsAre(L("gala", 0)));
  // gala is found under mu_ alone; a call that needed opening_mu_ would hang here, as out is
  // counted down further below.
  EXPECT_TRUE(plans->Handler("gala", false));
  EXPECT_FALSE(plans->SaveSession("gala"));
  out.count_down();
  opening.join();
  EXPECT_THAT(Open(), ElementsAre(L("gala", 0), L("sunday", 2)));
}

}  // namespace
}  // namespace tovanel::app
