// The starting monitor mixes' routes on a route table of their own, on
// console values the test sets (no console to write to): the plan with why
// a show counts as running, and the apply's questions and refusals, each
// changing nothing.

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/monitors/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"

namespace tovanel::stage::monitors::web {
namespace {

// Ana has no monitor and Bo has a wedge on matrix 2, so the default scope finds exactly one player
// missing a mix.
constexpr const char* kMixesBand =
    "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
    "  - name: Bo\n    monitor: {type: wedge, mix: BO.WEDGE, path: /mtx/2}\n"
    "    sources: [{name: Bass, kind: di, port: A.2, channel: 2}]\n";

using admin::kit::Answer;

// Doubles as a marker in the case table: a case expecting this sentence must also get the fresh
// plan in its answer.
const std::string kMixesStale = "the console or band file changed since you looked: review the changes again";

TEST(MonitorMixesBare, EachNeedsTheStage) {
  // With an empty Context there is no stage service, so both routes have to refuse.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/monitors"}, {"POST", "/api/stage/monitors"}});
}

class MonitorMixesRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    // LiveWhy reads live_ when it is called, so a test can change the reason between requests
    // without building the routes again.
    return Register({.Stage = std::move(stage), .Log = log_, .LiveWhy = [this] { return live_; }});
  }
  void SetUp() override {
    // The assistant's service gets the same cache that Put writes to, so planning and applying see
    // the same console values.
    change_->Cache = cache_;
    svc_->Assistant = change_;
    // Read on each call, like live_, so show mode can be switched between requests.
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_NO_FATAL_FAILURE(UseBand(kMixesBand));
    Put("/mtx/2/name", std::string("BO.WEDGE"));
    Build();
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Names every matrix but those given (and Bo's), so only they are free.
  void OnlyFree(const std::set<int>& free) {
    for (int n = 1; n <= 8; ++n) {
      if (n != 2 && !free.contains(n)) Put("/mtx/" + std::to_string(n) + "/name", "FX " + std::to_string(n));
    }
  }
  std::string BandNow() { return base::ReadFile(Path("band.yaml"), 1 << 20).value_or(""); }

  std::string live_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(MonitorMixesRoutes, ThePlanSaysWhyTheShowIsLive) {
  Answer a = Do("GET", "/api/stage/monitors");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["scope"], "missing");
  // The braces make a JSON array holding one name, which is the shape the plan sends, not a bare
  // string.
  EXPECT_EQ(a.json["missing"], base::Json{"Ana"});
  EXPECT_FALSE(a.json.contains("live"));
  EXPECT_FALSE(a.json["token"].get<std::string>().empty());

  // The reason is passed through word for word, and the key is absent while it is empty, as
  // checked above.
  live_ = "\"Sunday\" is running";
  a = Do("GET", "/api/stage/monitors?scope=all");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["scope"], "all");
  EXPECT_EQ(a.json["live"], "\"Sunday\" is running");

  a = Do("GET", "/api/stage/monitors?scope=some");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "the starting mixes are for the players with no mix, or everyone's, not \"some\"");
}

// The cases follow the order of the apply's own checks: first the confirmation while live, then
// the patched outputs, then the count and token. To reach a later check a request has to satisfy
// the earlier ones, so the stale cases all send patched_ok.
TEST_F(MonitorMixesRoutes, TheApplyAsksAndRefusesChangingNothing) {
  // Leaves matrix 1 as the only choice; the two values below patch it to a socket, so the plan has
  // something to ask about.
  OnlyFree({1});
  Put("/io/out/A/1/grp", std::string("MTX"));
  Put("/io/out/A/1/in", 1.0);  // the one free matrix already goes out of a socket
  const Answer plan = Do("GET", "/api/stage/monitors");
  ASSERT_EQ(plan.code, 200) << plan.body;
  ASSERT_EQ(plan.json["patched"].size(), 1u);
  const std::string patched = plan.json["patched"][0].get<std::string>();
  const auto n = static_cast<int64_t>(plan.json["changes"].size());
  const std::string token = plan.json["token"].get<std::string>();
  ASSERT_GT(n, 0);
  const std::string before = BandNow();

  // The error is the live reason plus a fixed ending, while show_mode comes from the rack lock.
  // That is why the running service below expects false although it is live too.
  const base::Json showRunning{{"error", "The rack is locked: the monitor mixes change only when you confirm it"},
                               {"live", "The rack is locked"},
                               {"show_mode", true}};
  const base::Json serviceRunning{{"error", "\"Sunday\" is running: the monitor mixes change only when you confirm it"},
                                  {"live", "\"Sunday\" is running"},
                                  {"show_mode", false}};
  // The question is followed by a space and each patched sentence. The plan has exactly one, as
  // asserted above, so both the text and the array hold just that.
  const base::Json patchedAsk{
      {"error",
       "The only free monitor mixes left already go out of a socket. Patch those outputs to the right in-ears or "
       "wedges on the Outputs page first, or set them up anyway. " +
           patched},
      {"patched", {patched}}};
  struct Case {
    const char* name;
    bool locked;
    std::string live;
    base::Json body;
    int code;
    base::Json want;  // the whole answer; null: only the error's sentence is checked
    std::string error;
  };
  const Case cases[] = {
      {"the rack locked, not confirmed",
       true,
       "The rack is locked",
       {{"expect", n}, {"token", token}},
       409,
       showRunning,
       ""},
      {"a service running, not confirmed", false, "\"Sunday\" is running", {{"expect", n}}, 409, serviceRunning, ""},
      {"confirmed: on to the patched outputs",
       true,
       "The rack is locked",
       {{"expect", n}, {"token", token}, {"confirmed", true}},
       409,
       patchedAsk,
       ""},
      {"patched outputs asked about", false, "", {{"expect", n}, {"token", token}}, 409, patchedAsk, ""},
      {"as many changes, another plan's token",
       false,
       "",
       {{"expect", n}, {"token", "000000000000"}, {"patched_ok", true}},
       409,
       nullptr,
       kMixesStale},
      {"another count", false, "", {{"expect", n + 1}, {"patched_ok", true}}, 409, nullptr, kMixesStale},
      {"confirmed in show mode, stale",
       true,
       "The rack is locked",
       {{"expect", n + 1}, {"confirmed", true}, {"patched_ok", true}},
       409,
       nullptr,
       kMixesStale},
      {"an unknown scope",
       false,
       "",
       {{"scope", "some"}, {"patched_ok", true}},
       422,
       nullptr,
       "the starting mixes are for the players with no mix, or everyone's, not \"some\""},
  };
  // Both flags are set for every case so nothing carries over. Since no case may write anything,
  // the count, token and file contents taken at the start hold for the whole loop.
  for (const Case& c : cases) {
    locked_ = c.locked;
    live_ = c.live;
    Answer a = Post("/api/stage/monitors", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (!c.want.is_null()) {
      EXPECT_EQ(a.json, c.want) << c.name;
    } else {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
    }
    if (c.error == kMixesStale) {
      // The console and band haven't changed, so planning again has to give the token first seen,
      // even when the request was refused.
      EXPECT_EQ(a.json["plan"]["token"], token) << c.name << ": the fresh plan comes along";
    }
    EXPECT_EQ(BandNow(), before) << c.name;
  }
  live_.clear();
  locked_ = false;
  // An unfinished JSON object is refused as a bad request, with no show running that could raise
  // its question instead.
  EXPECT_EQ(PostText("/api/stage/monitors", "{").code, 400);
}

}  // namespace
}  // namespace tovanel::stage::monitors::web
