// Every road that re-patches the console's inputs, through the routes and
// the page's apply, on the simulated console over loopback: the sockets'
// 48 V and gain read back from the console afterwards are as they were,
// but where a source moved, whose new socket has its old socket's; the
// band file's wish for 48 V switches nothing on. A patch the console took
// but didn't read back is made: 200 with its entry and the warning beside
// it, the band file and the console where the patch put them, and nothing
// left in the next plan (refused, the next set-up would patch it again).

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/console/client.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/route_test.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::stage::patch::web {
namespace {

using admin::kit::Answer;

// Vox is a condenser that had 48 V on LCL.1; the ribbon mustn't get any;
// the band file says the DI needs 48 V, but the console never gave it.
constexpr std::string_view kSimBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1, port: LCL.1, phantom: true}
      - {name: Ribbon, kind: instrument-mic, channel: 2, port: LCL.2}
      - {name: DI, kind: di, channel: 3, port: LCL.3, phantom: true}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
)";

constexpr std::string_view kSimVenues = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
  "width": 1000, "height": 1000,
  "drops": [{"id": "left", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.2, "y": 0.2}}],
  "places": {"Trio": {"Ana": {"x": 0.2, "y": 0.25}}}
}}]})";

// What a socket holds: its 48 V and its gain, as the console answers them.
struct Held {
  std::string vph, g;
  bool operator==(const Held&) const = default;
};
void PrintTo(const Held& h, std::ostream* os) { *os << "48V " << h.vph << ", gain " << h.g; }

class RepatchOnTheConsole : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(c) << c.error().Message();
    sim_ = std::move(*c);
    client_ = std::make_shared<console::Client>();
    client_->Addr = sim_->OSCAddr();
    journal_ = *assistant::OpenJournal("", &clock_);
    assistant::Service a;
    a.Cache = cache_;
    a.Console = assistant::ClientConsole(client_);
    a.Journal = journal_;
    a.clock = &clock_;
    svc_->Assistant = std::make_shared<assistant::Service>(a);
    KeepLog();
    Build();
  }

  // The band and its room anew, the console patched to the band's own
  // inputs with 48 V and gains that tell each socket apart.
  void Fresh() {
    UseVenues(kSimVenues);
    UseBand(kSimBand);
    for (int ch = 1; ch <= 3; ++ch) {
      Set("/ch/" + std::to_string(ch) + "/in/conn/grp", std::string("LCL"));
      Set("/ch/" + std::to_string(ch) + "/in/conn/in", int32_t{ch});
    }
    const std::map<std::string, std::pair<int32_t, float>> sockets = {
        {"LCL/1", {1, 30}}, {"LCL/2", {0, 20}}, {"LCL/3", {0, 10}}, {"LCL/4", {1, 4}},
        {"A/1", {0, 0}},    {"A/2", {1, 5}},    {"A/3", {0, 0}},    {"A/4", {1, 44}},
    };
    for (const auto& [at, held] : sockets) {
      Set("/io/in/" + at + "/vph", held.first);
      Set("/io/in/" + at + "/g", held.second);
    }
  }
  void Set(const std::string& path, osc::Value v) {
    ASSERT_FALSE(sim_->Sim().Set(path, std::move(v))) << path;
    Read();
  }
  // The cache as a full read of the console leaves it.
  void Read() {
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  }
  std::string ConsoleText(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }
  // Every socket the band could use, "LCL.1" to "A.8", as the console holds it.
  std::map<std::string, Held> Sockets() {
    std::map<std::string, Held> out;
    for (const char* g : {"LCL", "A"}) {
      for (int n = 1; n <= 8; ++n) {
        const std::string at = "/io/in/" + std::string(g) + "/" + std::to_string(n) + "/";
        out[std::string(g) + "." + std::to_string(n)] = {ConsoleText(at + "vph"), ConsoleText(at + "g")};
      }
    }
    return out;
  }
  std::string Patched(int ch) {
    const std::string p = "/ch/" + std::to_string(ch) + "/in/conn/";
    return ConsoleText(p + "grp") + "." + ConsoleText(p + "in");
  }
  // The page's "Patch the console": the plan it was shown, with its count,
  // token and follow map.
  void Apply(const base::Json& plan, const base::Json& follow) {
    ASSERT_TRUE(plan.is_object()) << plan.dump();
    Answer a = Post("/api/stage/floorplan/repatch",
                    {{"follow", follow}, {"expect", plan["changes"].size()}, {"token", plan["token"]}});
    ASSERT_EQ(a.code, 200) << a.body;
    Read();
  }
  // An assignment's moves as the page's follow map: socket now → before.
  static base::Json FollowOf(const base::Json& moves) {
    base::Json follow = base::Json::object();
    for (const base::Json& m : moves) {
      if (!m.value("from", "").empty()) follow[m["to"].get<std::string>()] = m["from"];
    }
    return follow;
  }
  // Everything in Assign's answer applied, as the panel does.
  void AssignAndApply() {
    Answer a = PostText("/api/stage/assign", R"({"hand": false})");
    ASSERT_EQ(a.code, 200) << a.body;
    Apply(a.json["assigned"]["repatch"], FollowOf(a.json["assigned"]["moves"]));
  }

  std::unique_ptr<wingsim::TestConsole> sim_;
  std::shared_ptr<console::Client> client_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::FileJournal> journal_;
  base::FakeClock clock_;
  assistant::Settler settler_{clock_};
};

TEST_F(RepatchOnTheConsole, EachRoadCarriesOnlyTheMovedSocketsOwn) {
  struct Road {
    std::string name;
    // What happens before the road: the sockets are read after it.
    std::function<void()> first;
    // The road, up to the plan the page shows and the follow map it sends.
    std::function<std::pair<base::Json, base::Json>()> run;
    std::map<std::string, std::string> moved;  // new socket → the socket it takes after
    std::vector<std::string> patched;          // channels 1 to 3 afterwards
  };
  const std::map<std::string, std::string> toBox = {{"A.1", "LCL.1"}, {"A.2", "LCL.2"}, {"A.3", "LCL.3"}};
  const std::vector<std::string> onBox = {"A.1", "A.2", "A.3"};
  const std::vector<Road> roads = {
      {"the patch bay's assignment", nullptr,
       [&] {
         Answer a = PostText("/api/stage/assign", R"({"hand": false})");
         EXPECT_EQ(a.code, 200) << a.body;
         return std::pair{a.json["assigned"]["repatch"], FollowOf(a.json["assigned"]["moves"])};
       },
       toBox, onBox},
      {"a band put on stage", [&] { UseBand(kSimBand); },
       [&] {
         base::Json got = AutoAssign(svc_.get(), log_, "band put on stage");
         EXPECT_TRUE(got.is_object()) << got.dump();
         return std::pair{got["repatch"], FollowOf(got["moves"])};
       },
       toBox, onBox},
      {"the assignment's undo",
       [&] {
         AssignAndApply();
         // Since then: Vox's gain turned up, and 48 V left on where the DI
         // was.
         Set("/io/in/A/1/g", 33.0f);
         Set("/io/in/LCL/3/vph", int32_t{1});
       },
       [&] {
         base::Json undo = {{"LCL.1", "A.1"}, {"LCL.2", "A.2"}, {"LCL.3", "A.3"}};
         Answer a = Post("/api/stage/assign/undo",
                         {{"undo", {{"Ana", {{"Vox", "LCL.1"}, {"Ribbon", "LCL.2"}, {"DI", "LCL.3"}}}}}});
         EXPECT_EQ(a.code, 200) << a.body;
         EXPECT_EQ(a.json["follow"], undo);
         return std::pair{a.json["repatch"], a.json["follow"]};
       },
       {{"LCL.1", "A.1"}, {"LCL.2", "A.2"}, {"LCL.3", "A.3"}},
       {"LCL.1", "LCL.2", "LCL.3"}},
      {"a re-patch that knows no socket before",
       [&] {
         Answer a = Post("/api/stage/sockets", {{"moves", {{"Ana", {{"Ribbon", "A.2"}, {"DI", "A.3"}}}}}});
         EXPECT_EQ(a.code, 200) << a.body;
       },
       [&] {
         Answer a = Do("GET", "/api/stage/floorplan/repatch");
         EXPECT_EQ(a.code, 200) << a.body;
         EXPECT_EQ(a.json["warnings"],
                   base::Json::array({"48V stays off for DI (stage box A, input 3), though the band file says it "
                                      "needs it: a re-patch only carries 48V from the socket a source came from. Turn "
                                      "it on at the console once you know what is plugged in there takes it."}));
         return std::pair{a.json, base::Json::object()};
       },
       {},
       {"LCL.1", "A.2", "A.3"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Fresh();
    if (road.first) road.first();
    if (HasFatalFailure()) return;
    Read();
    const std::map<std::string, Held> before = Sockets();
    auto [plan, follow] = road.run();
    Apply(plan, follow);
    if (HasFatalFailure()) return;
    std::map<std::string, Held> want = before;
    for (const auto& [to, from] : road.moved) want[to] = before.at(from);
    EXPECT_EQ(Sockets(), want);
    EXPECT_EQ((std::vector<std::string>{Patched(1), Patched(2), Patched(3)}), road.patched);
  }
}

constexpr std::string_view kMadeBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1, port: LCL.1}
      - {name: Ribbon, kind: instrument-mic, channel: 2, port: LCL.2}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
)";

constexpr std::string_view kMadeVenues = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
  "width": 1000, "height": 1000,
  "drops": [{"id": "left", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.2, "y": 0.2}}],
  "places": {"Trio": {"Ana": {"x": 0.2, "y": 0.25}}}
}}]})";

class MadePatch : public stage::web::QuietSimRouteTest<Register> {
 protected:
  void SetUp() override {
    StartQuiet(
        [](wingsim::Sim& sim) {
          for (int ch = 1; ch <= 2; ++ch) {
            ASSERT_FALSE(sim.Set("/ch/" + std::to_string(ch) + "/in/conn/grp", std::string("LCL")));
            ASSERT_FALSE(sim.Set("/ch/" + std::to_string(ch) + "/in/conn/in", int32_t{ch}));
          }
        },
        kMadeBand);
    if (HasFatalFailure()) return;
    UseVenues(kMadeVenues);
  }
  std::string Warning(int64_t id) {
    return "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
           "connected, and what it holds (entry " +
           std::to_string(id) + " in the history)";
  }
};

TEST_F(MadePatch, APatchTheConsoleDidntConfirmIsMade) {
  struct Case {
    std::string name;
    // Up to the plan the page shows: the body its apply sends.
    std::function<base::Json()> plan;
    std::string apply;   // the route the page posts it to
    std::string reason;  // the journal entry's
    std::map<std::string, std::string> console;  // the simulator's values after
    // The plan asked for again once the console answers: nothing left.
    std::function<size_t()> left;
    std::string ribbon;  // Ribbon's socket in the band file after
  };
  const std::vector<Case> cases = {
      {"a re-patch",
       [&] {
         // Ribbon's cable moved to the stage box: the band file has it, the
         // console still listens to the old socket.
         Answer moved = Post("/api/stage/sockets", {{"moves", {{"Ana", {{"Ribbon", "A.2"}}}}}});
         EXPECT_EQ(moved.code, 200) << moved.body;
         Answer a = Do("GET", "/api/stage/floorplan/repatch");
         EXPECT_EQ(a.code, 200) << a.body;
         return base::Json{{"follow", base::Json::object()}, {"expect", a.json["changes"].size()},
                           {"token", a.json["token"]}};
       },
       "/api/stage/floorplan/repatch",
       "patch the console to the floorplan's cabling",
       {{"/ch/2/in/conn/grp", "A"}, {"/ch/2/in/conn/in", "2"}, {"/ch/1/in/conn/grp", "LCL"}},
       [&] {
         Answer a = Do("GET", "/api/stage/floorplan/repatch");
         EXPECT_EQ(a.code, 200) << a.body;
         return a.json["changes"].size();
       },
       "A.2"},
      {"an output patched",
       [&] {
         const base::Json body = {{"port", "LCL.1"}, {"source", "MAIN.1"}, {"pair", true}};
         Answer a = Post("/api/stage/outputs/plan", body);
         EXPECT_EQ(a.code, 200) << a.body;
         base::Json apply = body;
         apply["expect"] = a.json["token"];
         return apply;
       },
       "/api/stage/outputs/assign",
       "Outputs: WING out 1–2 carries Main mix",
       {{"/io/out/LCL/1/grp", "MAIN"}, {"/io/out/LCL/1/in", "1"}, {"/io/out/LCL/2/in", "2"}},
       [&] {
         Answer a = Post("/api/stage/outputs/plan", {{"port", "LCL.1"}, {"source", "MAIN.1"}, {"pair", true}});
         EXPECT_EQ(a.code, 200) << a.body;
         return a.json["changes"].size();
       },
       // The outputs are no band file's: the re-patch above left it.
       "A.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refill();
    const base::Json body = c.plan();
    if (HasFailure()) return;
    const size_t entries = journal_->Size();

    quiet_->armed = true;
    Answer a = Post(c.apply, body);
    quiet_->Answer();

    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
    const int64_t id = a.json["entry"]["id"];
    EXPECT_EQ(a.json["warning"], Warning(id));
    for (const auto& [path, want] : c.console) EXPECT_EQ(SimText(path), want) << path;
    ASSERT_EQ(journal_->Size(), entries + 1);
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Reason, c.reason);
    ASSERT_FALSE(entry->Changes.empty());
    EXPECT_TRUE(entry->Changes[0].Unconfirmed);
    auto file = svc_->Load();
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_EQ(file->Musicians[0].Sources[1].Port, c.ribbon);
    Refill();
    EXPECT_EQ(c.left(), 0u) << "applied, so no longer offered";
  }
}

}  // namespace
}  // namespace tovanel::stage::patch::web
