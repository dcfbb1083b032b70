#include "internal/app/core.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/stagepages.h"
#include "internal/app/triggers.h"
#include "internal/base/files.h"
#include "internal/buttons/service.h"
#include "internal/discovery/discovery.h"
#include "internal/eventplan/store.h"
#include "internal/osc/osc.h"
#include "internal/stage/devices/store.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "core-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    log = base::NewLogger("debug", "text", buf.Output());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A configuration whose console and listeners are on loopback; extra is
  // appended as more top-level keys, assistant as more keys of that section.
  config::Config Cfg(std::string_view extra = "", std::string_view listeners = "", std::string_view assistant = "") {
    std::string text = fmt::format(
        "console:\n  host: 127.0.0.3\n"
        "assistant:\n  journal: {}/journal.jsonl\n{}"
        "listeners:\n{}"
        "{}",
        dir, assistant,
        listeners.empty() ? "  - {name: foh, address: 127.0.0.1, allow: [127.0.0.0/8]}\n" : listeners, extra);
    auto c = config::Parse(text);
    EXPECT_TRUE(c) << c.error().Message() << "\n" << text;
    return c ? *c : config::Config{};
  }

  std::unique_ptr<Core> Build(const config::Config& cfg, bool planning = false, std::string virtual_of = "") {
    auto c = BuildCoreWith(stop.get_token(), cfg, dir, log, planning, std::move(virtual_of));
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
  }

  static std::vector<std::string> Names(const Core& c) {
    std::vector<std::string> out;
    for (const auto& s : c.Services) out.push_back(s.Name);
    return out;
  }

  std::string dir;
  base::LogBuffer buf;
  std::shared_ptr<base::Logger> log;
  std::stop_source stop;
};

TEST_F(CoreTest, ServicesAndTargetsInListenerOrder) {
  auto c = Build(Cfg("", "  - {name: foh, address: 127.0.0.1, allow: [127.0.0.0/8]}\n"
                         "  - {name: mon, address: 127.0.0.2, allow: [127.0.0.0/8], virtual_name: Monitors}\n"));
  ASSERT_TRUE(c);
  EXPECT_THAT(Names(*c), ElementsAre("journal", "monitor", "journal read-back", "subscription hub", "state refresher",
                                     "write check", "meters", "feedback guard", "buttons", "device watch", "foh",
                                     "foh/osc", "mon", "mon/osc"));
  ASSERT_EQ(c->Targets.size(), 2u);
  EXPECT_EQ(c->Targets[0].Listener, "foh");
  EXPECT_EQ(c->Targets[1].Listener, "mon");
  EXPECT_EQ(c->Targets[1].VirtualName, "Monitors");
  EXPECT_EQ(c->Targets[1].Address.Address(), "127.0.0.2");
  EXPECT_EQ(c->Targets[0].Serial, discovery::VirtualSerial("Tovanel", "foh"));
  EXPECT_EQ(c->OSCRelays[1]->Listen.String(), "127.0.0.2:2223");
  EXPECT_EQ(c->NativeRelays[1]->Listen.String(), "127.0.0.2:2222");
  EXPECT_EQ(c->NativeRelays[1]->Upstream, "127.0.0.3:2222");
  EXPECT_EQ(c->OSCRelays[1]->Upstream, "127.0.0.3:2223");
  EXPECT_EQ(c->Testers.size(), 2u);
  EXPECT_EQ(c->Testers.at("mon").DefaultRole, "operator");
  EXPECT_TRUE(c->ConsoleClient && c->Locks && c->Backups && c->MeterClient);
  EXPECT_EQ(c->Backups->Dir, dir + "/backups");
  EXPECT_EQ(stage::devices::DeviceStoreOf(*c->Stage).File, dir + "/devices.json");
}

TEST_F(CoreTest, WithoutTheStateCache) {
  auto c = Build(Cfg("state: {enabled: false}\n",
                     "  - {name: foh, address: 127.0.0.1, allow: [127.0.0.0/8], reads: console}\n",
                     "  enabled: false\n"));
  ASSERT_TRUE(c);
  EXPECT_THAT(Names(*c), ElementsAre("monitor", "subscription hub", "foh", "foh/osc"));
  EXPECT_FALSE(c->Cache);
  EXPECT_FALSE(c->Refresher);
  EXPECT_FALSE(c->CachedRead);
  EXPECT_FALSE(c->ConsoleClient);
  EXPECT_FALSE(c->OSCRelays[0]->CachedRead);
}

TEST_F(CoreTest, Settings) {
  struct Case {
    std::string name;
    std::string extra;
    double rate;  // 0: no limiter
    int burst;
    base::Duration every;
    bool meters;
  };
  std::vector<Case> cases = {
      {"defaults", "", 0, 0, 10min, true},
      {"half a message a second", "console: {host: 127.0.0.3, max_rate: 0.5}\n", 0.5, 1, 10min, true},
      {"rate with its burst", "console: {host: 127.0.0.3, max_rate: 200, max_burst: 50}\n", 200, 50, 10min, true},
      {"rate without burst", "console: {host: 127.0.0.3, max_rate: 30}\n", 30, 30, 10min, true},
      {"read at start only", "state: {refresh_minutes: 0}\n", 0, 0, 0min, true},
      {"read every 5 minutes", "state: {refresh_minutes: 5}\n", 0, 0, 5min, true},
      {"meters off", "meters: {enabled: false}\n", 0, 0, 10min, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string text = tc.extra;
    // The console section replaces the fixture's.
    config::Config cfg;
    if (text.rfind("console:", 0) == 0) {
      auto parsed = config::Parse(fmt::format(
          "{}assistant:\n  journal: {}/journal.jsonl\nlisteners:\n  - {{name: foh, address: 127.0.0.1, allow: [127.0.0.1]}}\n",
          text, dir));
      ASSERT_TRUE(parsed) << parsed.error().Message();
      cfg = *parsed;
    } else {
      cfg = Cfg(text);
    }
    auto c = Build(cfg);
    ASSERT_TRUE(c);
    if (tc.rate == 0) {
      EXPECT_FALSE(c->ConsoleLimit);
    } else {
      ASSERT_TRUE(c->ConsoleLimit);
      EXPECT_EQ(c->ConsoleLimit->PerSec(), tc.rate);
      EXPECT_EQ(c->ConsoleLimit->Burst(), tc.burst);
    }
    EXPECT_EQ(c->Refresher->Every, tc.every);
    EXPECT_EQ(c->MeterClient != nullptr, tc.meters);
    EXPECT_EQ(c->Refresher->Reader->Timeout, base::Duration::zero());
  }
}

TEST_F(CoreTest, TheBackupsFolderIsMadePrivateAtStart) {
  const std::string backups = dir + "/backups";
  ASSERT_EQ(::mkdir(backups.c_str(), 0750), 0);
  ASSERT_EQ(::chmod(backups.c_str(), 0755), 0);
  auto c = Build(Cfg());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Backups->Dir, backups);
  struct stat st {};
  ASSERT_EQ(::stat(backups.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THAT(buf.Text(), Not(HasSubstr("backups folder")));

  // A folder not made yet is left for the first backup.
  std::filesystem::remove_all(backups);
  c = Build(Cfg());
  ASSERT_TRUE(c);
  EXPECT_FALSE(std::filesystem::exists(backups));
}

// Relative log paths are taken from the configuration's folder, never from
// the working directory: a service started in "/" must not write "/logs".
TEST_F(CoreTest, RelativeLogPathsLiveBesideTheConfiguration) {
  const std::string conf = dir + "/conf";
  ASSERT_EQ(::mkdir(conf.c_str(), 0700), 0);
  const std::string elsewhere = dir + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_FALSE(
      base::WriteFileAtomic(conf + "/config.yaml",
                            fmt::format("console:\n  host: 127.0.0.3\nassistant:\n  journal: {}/journal.jsonl\n"
                                        "connection_log: logs/connections.jsonl\naudit_log: ../audit/audit.jsonl\n"
                                        "listeners:\n  - {{name: foh, address: 127.0.0.1, allow: [127.0.0.0/8]}}\n",
                                        dir),
                            0600));
  auto cfg = config::Load(conf + "/config.yaml");
  ASSERT_TRUE(cfg) << cfg.error().Message();

  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere);
  auto c = Build(*cfg);
  std::filesystem::current_path(before);
  ASSERT_TRUE(c);
  EXPECT_THAT(buf.Text(), HasSubstr("msg=\"connection log\" path=" + conf + "/logs/connections.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(conf + "/logs/connections.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/audit/audit.jsonl"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  c->Close();
}

TEST_F(CoreTest, UpstreamsBracketIPv6) {
  auto cfg = Cfg();
  cfg.Console.Host = "fe80::1";
  Core c;
  c.Config = cfg;
  EXPECT_EQ(c.Upstreams(), std::make_pair(std::string("[fe80::1]:2222"), std::string("[fe80::1]:2223")));
  c.Config.Console.Host = "192.168.1.40";
  EXPECT_EQ(c.Upstreams(), std::make_pair(std::string("192.168.1.40:2222"), std::string("192.168.1.40:2223")));
}

TEST_F(CoreTest, PlanningAndVirtualCores) {
  std::string extra = fmt::format(
      "connection_log: {0}/logs/connections.jsonl\naudit_log: {0}/logs/audit.jsonl\n"
      "subscriptions:\n  - {{name: lights, paths: [/ch/**], deliver: {{osc: \"127.0.0.1:9\"}}}}\n"
      "roles: {{iem: {{extends: observer}}}}\n"
      "users:\n  - {{name: anna, role: iem, match: {{ip: [10.0.0.5]}}}}\n",
      dir);
  {
    auto c = Build(Cfg(extra), true);
    ASSERT_TRUE(c);
    EXPECT_FALSE(std::filesystem::exists(dir + "/logs"));
    EXPECT_TRUE(c->Hub->Stats().Targets.empty());
    EXPECT_EQ(c->Refresher->Reader->Timeout, 50ms);
    EXPECT_EQ(c->Refresher->Reader->MinInterval, 100us);
    EXPECT_THAT(buf.Text(), ::testing::Not(HasSubstr("msg=user")));
    EXPECT_THAT(buf.Text(), HasSubstr("msg=listener name=foh address=127.0.0.1 virtual_name=Tovanel "
                                      "default_role=operator allow=[127.0.0.0/8] planning=true"));
    // A planning core has its own identity for discovery, unknown so far.
    ASSERT_TRUE(c->Targets[0].Identity);
    EXPECT_FALSE(c->Targets[0].Identity());
    // Its feedback guard keeps its state but never acts: no worker runs.
    ASSERT_TRUE(c->Feedback && c->Feedback->Console);
    EXPECT_THAT(Names(*c), ::testing::Not(::testing::Contains("feedback guard")));
  }
  buf.Clear();
  {
    auto c = Build(Cfg(extra), false, "a blank WING Rack");
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::filesystem::exists(dir + "/logs/connections.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/logs/audit.jsonl"));
    EXPECT_EQ(c->Hub->Stats().Targets.size(), 1u);
    EXPECT_EQ(c->Refresher->Reader->Timeout, 50ms);
    EXPECT_FALSE(c->Targets[0].Identity);
    std::string text = buf.Text();
    EXPECT_THAT(text, HasSubstr("msg=\"connection log\" path=" + dir + "/logs/connections.jsonl"));
    EXPECT_THAT(text, HasSubstr("msg=\"audit log\" path=" + dir + "/logs/audit.jsonl"));
    EXPECT_THAT(text, HasSubstr("msg=subscription name=lights paths=[/ch/**] deliver=\"osc 127.0.0.1:9\" "
                                "format=full throttle_ms=0"));
    EXPECT_THAT(text, HasSubstr("msg=user name=anna role=iem match=[10.0.0.5/32] wing_edit=false"));
  }
}

TEST_F(CoreTest, FailuresCloseWhatWasBuilt) {
  // The audit log's folder is a file: the connection log opened before it
  // must be closed again, and only the error comes back.
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/blocked", "x", 0644));
  auto cfg = Cfg(fmt::format("connection_log: {0}/logs/c.jsonl\naudit_log: {0}/blocked/a.jsonl\n", dir));
  auto c = BuildCoreWith(stop.get_token(), cfg, dir, log, false, "");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Message(), ::testing::StartsWith("log file: "));

  auto bad = Cfg("subscriptions:\n  - {name: nowhere, paths: [/ch/**], deliver: {osc: \"no.such.host.invalid:9\"}}\n");
  c = BuildCoreWith(stop.get_token(), bad, dir, log, false, "");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Message(), ::testing::StartsWith("subscription nowhere: osc "));
}

TEST_F(CoreTest, TheMessageHookFeedsTheCache) {
  auto c = Build(Cfg());
  ASSERT_TRUE(c);
  auto msg = [](relay::Direction dir, relay::MessageKind kind, bool allowed, std::string path, float v) {
    relay::Message m;
    m.Dir = dir;
    m.Kind = kind;
    m.Allowed = allowed;
    m.User = "anna";
    m.OSC = osc::Message{path, "f", {v}};
    m.Address = path;
    return m;
  };
  c->OnOSC(msg(relay::Direction::kUp, relay::MessageKind::kWrite, true, "/ch/1/fdr", -6));
  c->OnOSC(msg(relay::Direction::kUp, relay::MessageKind::kWrite, false, "/ch/2/fdr", -6));
  c->OnOSC(msg(relay::Direction::kUp, relay::MessageKind::kQuery, true, "/ch/3/fdr", -6));
  auto v = c->Cache->Get("/ch/1/fdr");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->User, "anna (app)") << "an app's write, never the desk's";
  EXPECT_EQ(v->Source, "write");
  EXPECT_FALSE(c->Cache->Get("/ch/2/fdr"));
  EXPECT_FALSE(c->Cache->Get("/ch/3/fdr"));
  // Every decided message reaches the monitor too.
  EXPECT_EQ(c->Monitor->OSCMessages()->size(), 3u);

  // Through a relay of clients (the OSC relays, the browser console), quick
  // writes of one path are each marked: every echo, which the console
  // sends after the last of them, is the app's.
  c->Cache->Set("/ch/4/fdr", -30.0, "", "dump");
  const std::function<void(const relay::Message&)> clients = c->ClientsOSC();
  const std::vector<float> quick = {-20, -15, -10};
  for (float v : quick) clients(msg(relay::Direction::kUp, relay::MessageKind::kWrite, true, "/ch/4/fdr", v));
  for (float v : quick) c->Cache->Event(osc::Message{"/ch/4/fdr", "f", {v}});
  const auto changed = c->Cache->Changes(0, "/ch/4/fdr", 0).Changes;
  ASSERT_EQ(changed.size(), quick.size());
  for (const state::Change& ch : changed) EXPECT_EQ(ch.User, "anna (app)") << ch.AfterDisplay;
  EXPECT_EQ(c->Monitor->OSCMessages()->size(), 6u) << "and the monitor sees them as before";

  // A read with arguments is never answered from the cache; nor is any
  // while the subscription is not up.
  EXPECT_FALSE(c->CachedRead(osc::Message{"/ch/1/fdr", "f", {0.5f}}));
  EXPECT_FALSE(c->CachedRead(osc::Message{"/ch/1/fdr", "", {}}));
}

// The change service of a core: its journal at assistant.journal, the
// configured role, the core's message hook and the locks; a journal that
// can't be read ends the run from its service, once the run has started.
TEST_F(CoreTest, TheChangeService) {
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/journal.jsonl", "{\"id\":4,\"reason\":\"x\"}\n", 0640));
  auto c = Build(Cfg("", "", "  role: observer\n"));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Journal);
  ASSERT_TRUE(c->Assistant);
  // The file is read once the run starts (the core's "journal" service).
  ASSERT_FALSE(c->Journal->Load());
  EXPECT_EQ(c->Journal->Newest(), 4);
  EXPECT_EQ(c->Assistant->Journal, c->Journal);
  ASSERT_TRUE(c->Assistant->Role);
  EXPECT_EQ(c->Assistant->Role->Name, "observer");
  EXPECT_EQ(c->Assistant->Snapshots, dir + "/snapshots");
  EXPECT_EQ(c->Assistant->Cache, c->Cache);
  // The band file follows the journal's undo and redo of a strip reorder;
  // an entry that was no reorder leaves it alone.
  ASSERT_TRUE(c->Assistant->OnReverse);
  c->Assistant->OnReverse(assistant::Entry{.ID = 4}, "undo");
  EXPECT_THAT(buf.Text(), HasSubstr("assistant: MCP tools at /mcp on the admin listener"));
  EXPECT_TRUE(c->MCPHandler);
  // The service plans sit beside the journal, read when first asked.
  ASSERT_TRUE(c->ServicePlans);
  EXPECT_EQ(c->ServicePlans->File, dir + "/services.json");
  EXPECT_FALSE(std::filesystem::exists(dir + "/services.json"));
  ASSERT_TRUE(c->Contacts);
  EXPECT_EQ(c->Contacts->File, dir + "/contacts.json");
  ASSERT_TRUE(c->Events);
  EXPECT_EQ(c->Events->File, dir + "/events.json");
  EXPECT_FALSE(std::filesystem::exists(dir + "/events.json"));

  // The locks see the service, and the store finds channels by socket.
  ASSERT_FALSE(c->Locks->Add(locks::Lock{.Target = "/ch/2", .Reason = "talkback"}).second);
  EXPECT_THAT(c->Assistant->Locks->Check("/ch/2/fdr").Message(), HasSubstr("is locked"));
  c->Cache->Set("/ch/3/in/conn/grp", std::string("A"), "", "dump");
  c->Cache->Set("/ch/3/in/conn/in", 1.0, "", "dump");
  c->Cache->Set("/ch/7/in/conn/grp", std::string("A"), "", "dump");
  c->Cache->Set("/ch/7/in/conn/in", 1.0, "", "dump");
  EXPECT_EQ(c->Locks->SourceOf(3), "A.1");
  EXPECT_EQ(c->Locks->SourceOf(7), "A.1");
  EXPECT_EQ(c->Locks->SourceOf(9), "");
  // A channel lock's check reads those values, not a model of the whole console.
  ASSERT_FALSE(c->Locks->Add(locks::Lock{.Target = "A.1", .Dir = "in", .Channel = true, .Reason = "house"}).second);
  const uint64_t builds = c->Cache->DerivedBuilds();
  c->Cache->Set("/ch/8/fdr", -3.0, "", "event");
  EXPECT_THAT(c->Assistant->Locks->Check("/ch/7/fdr").Message(), HasSubstr("is locked"));
  EXPECT_FALSE(c->Assistant->Locks->Check("/ch/8/fdr"));
  EXPECT_EQ(c->Cache->DerivedBuilds(), builds);

  // A message the service reports reaches the monitor like a relayed one.
  relay::Message m;
  m.Dir = relay::Direction::kUp;
  m.Kind = relay::MessageKind::kWrite;
  m.Allowed = true;
  m.OSC = osc::Message{"/ch/1/fdr", "f", {-3.0f}};
  c->Assistant->OnOSC(m);
  EXPECT_EQ(c->Monitor->OSCMessages()->size(), 1u);
  EXPECT_TRUE(c->Cache->Get("/ch/1/fdr"));
  c->Close();

  // A damaged line costs that line, not the start: the rest of the journal
  // opens, the file goes aside, and the log says which line it was.
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/journal.jsonl", "{\"id\":4,\"reason\":\"x\"}\nnot json\n", 0640));
  auto damaged = BuildCoreWith(stop.get_token(), Cfg(), dir, log, false, "");
  ASSERT_TRUE(damaged) << damaged.error().Message();
  ASSERT_FALSE((*damaged)->Journal->Load());
  EXPECT_EQ((*damaged)->Journal->Newest(), 4);
  EXPECT_THAT(buf.Text(), HasSubstr("msg=\"assistant: the journal had damaged lines; kept the rest and set the file "
                                    "aside\" journal=" +
                                    dir + "/journal.jsonl lines=2 "));
  EXPECT_TRUE(std::filesystem::exists(dir + "/journal.jsonl.damaged"));
  (*damaged)->Close();

  std::filesystem::remove(dir + "/journal.jsonl");
  std::filesystem::create_directory(dir + "/journal.jsonl");
  auto unreadable = BuildCoreWith(stop.get_token(), Cfg(), dir, log, false, "");
  ASSERT_TRUE(unreadable) << unreadable.error().Message();
  auto reader = std::find_if((*unreadable)->Services.begin(), (*unreadable)->Services.end(),
                             [](const Service& s) { return s.Name == "journal"; });
  ASSERT_NE(reader, (*unreadable)->Services.end());
  base::Error read = reader->Serve(stop.get_token());
  EXPECT_THAT(read.Message(), HasSubstr("assistant journal: read " + dir + "/journal.jsonl: is a directory"));
  EXPECT_THAT((*unreadable)->Journal->Add(assistant::Entry{.Actor = "ana"}).second.Message(),
              HasSubstr("the journal couldn't be read"));
  (*unreadable)->Close();
}

// buttons.json beside the journal: one that can't be read turns the button
// editor off for the core, and nothing writes over it; a planning core has
// the service without its runtime.
TEST_F(CoreTest, TheButtonsService) {
  {
    auto c = Build(Cfg());
    ASSERT_TRUE(c && c->Buttons);
    EXPECT_EQ(c->Triggers->Tempo, c->Buttons);
    EXPECT_EQ(c->Buttons->Store->Path(), dir + "/buttons.json");
    c->Close();
  }
  {
    auto c = Build(Cfg(), true);
    ASSERT_TRUE(c && c->Buttons);
    EXPECT_THAT(Names(*c), Not(::testing::Contains("buttons")));
    c->Close();
  }
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/buttons.json", "{\"bindings\": []}", 0600));
  auto c = Build(Cfg());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Buttons);
  EXPECT_FALSE(c->Triggers->Tempo);
  EXPECT_THAT(Names(*c), Not(::testing::Contains("buttons")));
  EXPECT_THAT(buf.Text(), HasSubstr("level=WARN msg=\"buttons: their settings couldn't be read, so the button editor is "
                                    "off\" error="));
  c->Close();
  auto kept = base::ReadFile(dir + "/buttons.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "{\"bindings\": []}");
}

// The start-up hands the feedback guard the band's microphones as the
// console carries them now.
TEST_F(CoreTest, TheFeedbackGuardGetsTheMicrophones) {
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/band.yaml", R"(band: Grace
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Bram
    role: pastor
    sings: speaking
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 9}
  - name: Elin
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Elin Vox, kind: vocal-mic, channel: 3}
)", 0640));
  auto c = Build(Cfg(fmt::format("band: {{file: {}/band.yaml}}\n", dir)));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Feedback);
  ASSERT_TRUE(c->Stage->Console);
  EXPECT_EQ(c->Stage->Console(), (std::pair<std::string, std::string>{})) << "no console has answered";
  c->Cache->Set("/ch/9/name", std::string("Pulpit"), "", "dump");
  c->Cache->Set("/ch/3/name", std::string("Elin Vox"), "", "dump");
  c->Cache->Set("/ch/3/in/conn/grp", std::string("A"), "", "dump");
  c->Cache->Set("/ch/3/in/conn/in", 3.0, "", "dump");
  c->Cache->Set("/io/out/USB/5/grp", std::string("A"), "", "dump");
  c->Cache->Set("/io/out/USB/5/in", 3.0, "", "dump");
  using Chs = std::vector<feedback::Channel>;
  EXPECT_EQ(c->Feedback->Channels(), (Chs{{9, "Pulpit", "lectern", "Bram"}}));
  EXPECT_EQ(c->Feedback->RingOnly(), (Chs{{3, "Elin Vox", "vocal", "Elin"}}));
  EXPECT_EQ(c->Feedback->USB().Channels, (std::map<int64_t, int64_t>{{3, 5}}));
  // It acts through the change service, keeps its state beside the
  // journal and follows the edition the core was built with.
  ASSERT_TRUE(c->Feedback->Console);
  EXPECT_EQ(c->Feedback->Console->Value("/ch/9/name"), (std::optional<osc::Value>{std::string("Pulpit")}));
  EXPECT_EQ(c->Feedback->File, dir + "/feedback.json");
  ASSERT_TRUE(c->Feedback->Edition);
  EXPECT_EQ(c->Feedback->Edition(), "standard");
  EXPECT_EQ(c->Feedback->Log, log);
  // Its own give-backs never make an undo of its notch ask for force; a
  // person's later change still does.
  ASSERT_TRUE(c->Assistant->Tends);
  EXPECT_TRUE(c->Assistant->Tends(feedback::kActor));
  EXPECT_FALSE(c->Assistant->Tends("ana"));
  // The patch bay's tape knows whether the Mac app's listener checks in.
  ASSERT_TRUE(c->StagePages->FeedbackListening);
  EXPECT_FALSE(c->StagePages->FeedbackListening());
  c->Feedback->Alive();
  EXPECT_TRUE(c->StagePages->FeedbackListening());
  c->Close();
}

TEST_F(CoreTest, ListenerFunctions) {
  auto cfg = Cfg("roles: {iem: {extends: observer, wing_edit: false}}\n"
                 "users:\n  - {name: anna, role: iem, match: {ip: [127.0.0.5]}}\n",
                 "  - {name: foh, address: 127.0.0.1, allow: [127.0.0.0/8], reads: cache, on_deny: drop}\n"
                 "  - {name: obs, address: 127.0.0.2, allow: [127.0.0.0/8], default_role: observer}\n");
  auto c = Build(cfg);
  ASSERT_TRUE(c);
  auto ip = [](std::string_view a) { return *base::Endpoint::Parse(std::string(a) + ":0"); };

  EXPECT_TRUE(c->OSCRelays[0]->DropDenied);
  EXPECT_TRUE(c->OSCRelays[0]->CachedRead);
  EXPECT_FALSE(c->OSCRelays[1]->DropDenied);
  EXPECT_FALSE(c->OSCRelays[1]->CachedRead);
  EXPECT_EQ(c->OSCRelays[0]->Name, "foh/osc");
  // The core has a macro manager: the relays hand "/proxy/" to the triggers.
  ASSERT_TRUE(c->Macros);
  ASSERT_TRUE(c->OSCRelays[0]->Local);
  auto reply = c->OSCRelays[0]->Local(base::Context(), {}, osc::Message{"/proxy/macro/back", "", {}});
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "next: the end of the cue list");

  // WING Edit: the operator may, the observer and a user's role may not.
  auto& foh = *c->NativeRelays[0];
  auto& obs = *c->NativeRelays[1];
  EXPECT_EQ(foh.Authorize(ip("127.0.0.9")).Refusal, "");
  EXPECT_EQ(obs.Authorize(ip("127.0.0.9")).Refusal,
            "role observer doesn't allow WING Edit (it can't be limited to the role's rules)");
  auto anna = foh.Authorize(ip("127.0.0.5"));
  EXPECT_EQ(anna.User, "anna");
  EXPECT_EQ(anna.Refusal, "role iem doesn't allow WING Edit (it can't be limited to the role's rules)");

  // Admission and discovery.
  EXPECT_TRUE(foh.Allow(ip("127.0.0.9")));
  EXPECT_FALSE(foh.Allow(ip("10.0.0.1")));
  EXPECT_TRUE(c->Targets[0].Allow(ip("127.0.0.9")));
  EXPECT_FALSE(c->Targets[0].Allow(ip("127.0.0.5")));  // anna's role lacks WING Edit
  EXPECT_FALSE(c->Targets[1].Allow(ip("127.0.0.9")));  // observers see no virtual console
  EXPECT_TRUE(c->OSCRelays[1]->Allow(ip("127.0.0.9")));  // but may use OSC
  c->Monitor->Block(ip("127.0.0.9"));
  EXPECT_FALSE(foh.Allow(ip("127.0.0.9")));
  EXPECT_FALSE(c->Targets[0].Allow(ip("127.0.0.9")));
  EXPECT_TRUE(c->Testers.at("foh").Allows(ip("127.0.0.9")));  // the policy test ignores blocks

  // The subject of the OSC relay.
  EXPECT_EQ(c->OSCRelays[0]->Subject(ip("127.0.0.5")).Role->Name, "iem");
  EXPECT_EQ(c->OSCRelays[1]->Subject(ip("127.0.0.9")).Role->Name, "observer");

  // Before the monitor knows the console there is no identity to show.
  EXPECT_FALSE(c->OSCRelays[0]->Identity());
}

TEST_F(CoreTest, PublicListenersAreWarnedAbout) {
  struct Case {
    std::string address;
    bool warned;
  };
  for (const auto& tc : std::vector<Case>{{"127.0.0.1", false}, {"100.64.1.1", false}, {"192.168.1.10", false},
                                         {"203.0.113.7", true}, {"8.8.8.8", true}}) {
    SCOPED_TRACE(tc.address);
    buf.Clear();
    auto c = Build(Cfg("", fmt::format("  - {{name: foh, address: {}, allow: [127.0.0.1]}}\n", tc.address)));
    ASSERT_TRUE(c);
    EXPECT_EQ(buf.Text().find("listener is on a public address") != std::string::npos, tc.warned) << buf.Text();
  }
}

TEST_F(CoreTest, TheLockGuardFollowsTheCore) {
  auto c = Build(Cfg());
  ASSERT_TRUE(c);
  auto [lock, err] = c->Locks->Add(locks::Lock{.Target = "/ch/40", .Reason = "house feed"});
  ASSERT_FALSE(err) << err.Message();
  auto operator_role = c->Policy->Role("operator");
  osc::Message write{"/ch/40/fdr", "f", {0.0f}};
  // Locks refuse relayed writes only when they protect apps too.
  EXPECT_TRUE(operator_role->Decide(write, true).Allowed);
  ASSERT_FALSE(c->Locks->SetProtectApps(true));
  auto d = operator_role->Decide(write, true);
  EXPECT_FALSE(d.Allowed);
  EXPECT_THAT(d.Reason, HasSubstr("channel 40 (house feed)"));
  // A change's list is answered the same from one look at the locks.
  const std::vector<std::string> list = {"/ch/1/fdr", "/ch/40/fdr"};
  auto asked = operator_role->AskGuard(list);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].Locked);
  EXPECT_TRUE(asked[1].Locked);
  EXPECT_THAT(asked[1].Reason, HasSubstr("channel 40 (house feed)"));
  c->Close();
  EXPECT_TRUE(operator_role->Decide(write, true).Allowed);
  for (const auto& a : operator_role->AskGuard(list)) {
    EXPECT_FALSE(a.Locked);
  }

  // Each core's roles ask its own locks: another core's, and a planning
  // core (which installs none) beside it, change nothing of theirs.
  auto cfg = Cfg();
  cfg.Assistant.Journal = dir + "/second/journal.jsonl";
  auto live = Build(cfg);
  ASSERT_TRUE(live);
  ASSERT_FALSE(live->Locks->Add(locks::Lock{.Target = "/ch/40", .Reason = "x"}).second);
  ASSERT_FALSE(live->Locks->SetProtectApps(true));
  auto plan = Build(Cfg(), true);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(live->Policy->Role("operator")->Decide(write, true).Allowed);
  EXPECT_TRUE(plan->Policy->Role("operator")->Decide(write, true).Allowed);
  EXPECT_TRUE(operator_role->Decide(write, true).Allowed);
  plan->Close();
  EXPECT_FALSE(live->Policy->Role("operator")->Decide(write, true).Allowed);
}

TEST_F(CoreTest, CloseRunsEachCloserOnceLastFirst) {
  auto c = Build(Cfg());
  ASSERT_TRUE(c);
  std::vector<int> ran;
  c->Closers.push_back([&] { ran.push_back(1); });
  c->Closers.push_back([&] { ran.push_back(2); });
  c->Close();
  c->Close();
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace tovanel::app
