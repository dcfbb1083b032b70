// The signal chain route beside the lock routes (locks/web/routes_test.h):
// a state cache filled by hand, a change service whose locks are a real
// locks store, and a fake clock that the cache and the pages share.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/web/web.h"
#include "internal/base/json.h"
#include "internal/locks/web/routes_test.h"
#include "internal/meters/meters.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::assistant::web {
namespace {

// The signal chain route on the locks' fixture, so a lock made through its
// route shows on the chain: its strips come from the cache as a full read
// gives them.
class ChainRoutes : public locks::web::LockRoutesTest {
 protected:
  void SetUp() override {
    LockRoutesTest::SetUp();
    // Channel 1: no name, no route, a source; channel 2 routed to the main
    // but its source off; channel 3 named and sent to bus 2; bus 3 feeds
    // main 1 and nothing feeds bus 1.
    Put("/ch/1/in/conn/grp", std::string("A"));
    Put("/ch/1/in/conn/in", 1.0);
    Put("/ch/2/in/conn/grp", std::string("OFF"));
    Put("/ch/2/in/conn/in", 1.0);
    Put("/ch/2/main/1/on", 1.0);
    Put("/ch/3/name", std::string("Vox"));
    Put("/ch/3/in/conn/grp", std::string("LCL"));
    Put("/ch/3/in/conn/in", 3.0);
    Put("/ch/3/send/2/on", 1.0);
    Put("/bus/2/name", std::string("Wedge"));
    Put("/bus/3/main/1/on", 1.0);
  }
  // The chain's routes beside the lock routes, on the same stage service.
  void Build() override {
    LockRoutesTest::Build();
    Register({.Stage = ctx_.Stage, .State = cache_})(*table_);
  }
  std::vector<std::string> Refs(const base::Json& picks) {
    std::vector<std::string> out;
    for (const auto& p : picks) out.push_back(p.value("ref", ""));
    return out;
  }
};

TEST_F(ChainRoutes, PickersListWhatCanBeFollowedAndWhatIsFed) {
  auto a = Get("/api/chain");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(Refs(a.json["signals"]), (std::vector<std::string>{"ch.1", "ch.3"}));
  EXPECT_EQ(Refs(a.json["destinations"]), (std::vector<std::string>{"bus.2", "main.1"}));
  EXPECT_EQ(a.json["signals"][1], (base::Json{{"ref", "ch.3"}, {"label", "Vox"}, {"kind", "ch"}}));
}

TEST_F(ChainRoutes, AnEmptyConsoleHasEmptyPickers) {
  cache_ = std::make_shared<state::Cache>();
  change_->Cache = cache_;
  auto a = Get("/api/chain");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"signals", base::Json::array()}, {"destinations", base::Json::array()}}));
}

TEST_F(ChainRoutes, WhichChainAReferenceBuilds) {
  struct Case {
    const char* query;
    int code;
    std::string from, to;  // the chain's; the error when the code is 404
  } cases[] = {
      {"from=CH.3", 200, "/ch/3", ""},
      {"from=/ch/1", 200, "/ch/1", ""},
      {"from=vox", 200, "/ch/3", ""},
      {"to=bus.2", 200, "", "/bus/2"},
      {"from=ch.3&to=main.1", 200, "", "/main/1"},
      // Not a whole number: the resolver's word search, where "x" is in Vox.
      {"from=ch.x", 200, "/ch/3", ""},
      {"from=ch.q", 404, "nothing on the console matches \"ch.q\"", ""},
      {"to=nobody", 404, "nothing on the console matches \"nobody\"", ""},
  };
  for (const auto& c : cases) {
    auto a = Get(std::string("/api/chain?") + c.query);
    ASSERT_EQ(a.code, c.code) << c.query << ": " << a.body;
    if (c.code == 404) {
      EXPECT_EQ(a.json, (base::Json{{"error", c.from}})) << c.query;
      continue;
    }
    EXPECT_EQ(a.json["chain"].value("from", ""), c.from) << c.query;
    EXPECT_EQ(a.json["chain"].value("to", ""), c.to) << c.query;
    EXPECT_EQ(a.json["locked"], base::Json::object()) << c.query;
  }
}

TEST_F(ChainRoutes, LockReasonsStateAndMeters) {
  LockChannel("/ch/3", "the pastor's mic");
  auto a = Get("/api/chain?from=ch.3");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["locked"].contains("/ch/3")) << a.json["locked"].dump();
  EXPECT_NE(a.json["locked"]["/ch/3"].get<std::string>().find("the pastor's mic"), std::string::npos);
  EXPECT_FALSE(a.json["locked"].contains("/bus/2"));
  EXPECT_FALSE(a.json.contains("meters"));
  EXPECT_FALSE(a.json.contains("reading"));

  stage_->Meters = std::make_shared<meters::Client>();
  cache_->ExpectFullRead();
  a = Get("/api/chain?from=ch.3");
  EXPECT_EQ(a.json["meters"], false);
  EXPECT_EQ(a.json["reading"], true);
}

TEST_F(ChainRoutes, WithoutAStageServiceThePlainSentence) {
  ctx_.Stage = nullptr;
  Build();
  for (const char* q : {"/api/chain", "/api/chain?from=ch.1"}) {
    auto a = Get(q);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body, "the stage view needs the state cache and the assistant (both on by default)\n");
  }
}

}  // namespace
}  // namespace tovanel::assistant::web
