#pragma once
// A stage feature's route fixture on the simulated console: the change
// service talks to a console simulator on loopback, its cache filled from
// the simulator's values, a journal in memory and a fake clock whose settle
// waits pass at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/web/route_test.h"

namespace tovanel::stage::web {

class SimRouteTest : public RouteTest {
 protected:
  using Wrap = std::function<std::shared_ptr<assistant::Console>(std::shared_ptr<assistant::Console>)>;

  // Starts the simulator, lets set put the console's values in, fills the
  // cache from it, puts the band file (text) in use and builds the routes;
  // wrap, when given, stands between the change service and the console.
  void StartSim(const std::function<void(wingsim::Sim&)>& set, std::string_view band, const Wrap& wrap = {}) {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(c) << c.error().Message();
    sim_ = std::move(*c);
    client_ = std::make_shared<console::Client>();
    client_->Addr = sim_->OSCAddr();
    journal_ = *assistant::OpenJournal("", &clock_);
    set(sim_->Sim());
    if (HasFatalFailure()) return;
    Refill();
    auto console = assistant::ClientConsole(client_);
    change_->Cache = cache_;
    change_->Console = wrap ? wrap(console) : console;
    change_->Journal = journal_;
    change_->clock = &clock_;
    svc_->Assistant = change_;
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_NO_FATAL_FAILURE(UseBand(band));
    KeepLog();
    Build();
  }
  void TearDown() override {
    RouteTest::TearDown();
    sim_.reset();
  }
  // The cache as the console has it now.
  void Refill() {
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  }
  // The answer of a change pressed with the console quiet from its first
  // write to its read-back (quiet armed before the press), as the test kit
  // checks a change made while quiet, and beside it the route's own part:
  // 200 with its keys in this order, and the cache following the console
  // again. The entry's id; 0 (a failure added) for an answer that wasn't
  // made, so a table's next row still runs.
  int64_t MadeWhileQuiet(assistant::QuietAfterAWrite& quiet, const Answer& done, size_t journal_before,
                         const std::vector<std::string>& keys) {
    std::optional<int64_t> id;
    if (done.code == 200) {
      const base::Json& e = done.json["entry"];
      id = e.is_object() ? e.value("id", int64_t{0}) : e.is_number_integer() ? e.get<int64_t>() : 0;
    }
    const std::string warning = id ? done.json.value("warning", std::string()) : std::string();
    const bool made = assistant::MadeWhileQuiet(quiet, *journal_, journal_before, id, warning, done.body);
    Refill();
    if (!made) return 0;
    std::vector<std::string> got;
    for (const auto& [key, value] : done.json.items()) got.push_back(key);
    EXPECT_EQ(got, keys) << "a made change's answer";
    return *id;
  }
  // How many log lines have this message.
  size_t Logged(std::string_view msg) {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.find("msg=\"" + std::string(msg) + "\"") != std::string::npos;
    return n;
  }
  std::string SimText(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }

  std::unique_ptr<wingsim::TestConsole> sim_;
  std::shared_ptr<console::Client> client_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<assistant::FileJournal> journal_;
  base::FakeClock clock_;
  assistant::Settler settler_{clock_};
};

// The fixture of a room whose routes take the stage and the log alone
// (register, its Register), on a console quiet from a write to its
// read-back once quiet_ is armed: until then it answers as the console does.
//
//   class MixesRoutes : public stage::web::QuietSimRouteTest<Register> {
//     void SetUp() override { StartQuiet(set, kBand); }
//   };
template <auto register_routes>
class QuietSimRouteTest : public SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return register_routes({.Stage = std::move(stage), .Log = log_});
  }
  // StartSim with the change service's console behind quiet_.
  void StartQuiet(const std::function<void(wingsim::Sim&)>& set, std::string_view band) {
    StartSim(set, band, [this](std::shared_ptr<assistant::Console> c) {
      quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
      return quiet_;
    });
  }

  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

}  // namespace tovanel::stage::web
