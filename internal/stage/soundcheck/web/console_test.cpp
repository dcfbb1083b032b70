/*
 * Drives the console set-up routes through HTTP-style requests against a stage service whose
 * console values come from a cache the tests fill. A plan is fetched with GET, and its change
 * count and token are then sent back with POST, as a page would do. The refusals are checked
 * first, and the accepted apply comes last, once the cache matches the band file. That way the
 * success path needs no write to a console.
 */
#include <gtest/gtest.h>

#include "internal/assistant/service.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"

namespace tovanel::stage::soundcheck::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;

constexpr std::string_view kStale = "the console or band file changed since you looked: review the changes again";

class ConsoleRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    // The lock is read at each request, so a test can flip locked_ after the service is built.
    svc_->RackLocked = [this] { return locked_; };
    Build();
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST(ConsoleRoutesBare, NeedTheStage) {
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/console"}, {"POST", "/api/stage/console"}});
}

// Without a band file the answer is 422, so this request has to come before UseBand.
TEST_F(ConsoleRoutes, PlanWithItsOptionsMatchedExactly) {
  auto none = Do("GET", "/api/stage/console");
  EXPECT_EQ(none.code, 422);
  EXPECT_EQ(none.json["error"], "no band file is set: choose one under Settings \u2192 Band");

  UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\n"
          "musicians:\n  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n");
  auto plain = Do("GET", "/api/stage/console");
  ASSERT_EQ(plain.code, 200) << plain.body;
  EXPECT_EQ(plain.json["steps"][0]["summary"], "Name 1 channel");
  EXPECT_FALSE(plain.json.contains("our_colors"));
  EXPECT_TRUE(plain.json["notes"].is_array());
  EXPECT_EQ(plain.json["token"].get<std::string>().size(), 12u);
  EXPECT_EQ(Do("GET", "/api/stage/console?colors=ours&treatments=1").json["our_colors"], true);
  EXPECT_EQ(Do("GET", "/api/stage/console?colors=ours&treatments=1").json["treatments"], true);
  // Only the exact values "ours" and "1" switch an option on; other spellings are ignored without
  // an error, and the field is then absent from the plan.
  auto exact = Do("GET", "/api/stage/console?colors=OURS&treatments=true");
  EXPECT_FALSE(exact.json.contains("our_colors"));
  EXPECT_FALSE(exact.json.contains("treatments"));
}

TEST_F(ConsoleRoutes, ApplyRefusesWhatWasNotReviewed) {
  locked_ = true;
  // The lock is answered before the body is read: text that isn't JSON gets 409 here, not 400.
  auto rack = PostText("/api/stage/console", "not JSON");
  EXPECT_EQ(rack.code, 409);
  EXPECT_EQ(rack.json["show_mode"], true);
  locked_ = false;
  EXPECT_EQ(PostText("/api/stage/console", "").code, 400);

  UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\n"
          "musicians:\n  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n");
  const base::Json plan = Do("GET", "/api/stage/console").json;
  const int64_t n = static_cast<int64_t>(plan["changes"].size());
  ASSERT_GT(n, 0);

  // Zero is a real count and differs from n, so the refusal carries the fresh plan to review.
  auto zero = Post("/api/stage/console", {{"expect", 0}});
  EXPECT_EQ(zero.code, 409);
  EXPECT_EQ(zero.json["error"], kStale);
  EXPECT_EQ(zero.json["plan"]["changes"].size(), static_cast<size_t>(n));
  EXPECT_EQ(Post("/api/stage/console", base::Json::object()).code, 409);  // no count: none seen

  // The count is right this time, so the refusal comes from the token alone.
  auto other = Post("/api/stage/console", {{"expect", n}, {"token", "000000000000"}});
  EXPECT_EQ(other.code, 409);
  EXPECT_EQ(other.json["error"], kStale);
  EXPECT_EQ(other.json["plan"]["token"], plan["token"]);

  // The console now matches: a plan without changes is done without an entry.
  Put("/ch/1/name", std::string("Vox"));
  // Group A with input 1 is the band file's port A.1. Together with the name, it leaves nothing to
  // change, so a count of 0 is now correct.
  Put("/ch/1/in/conn/grp", std::string("A"));
  Put("/ch/1/in/conn/in", 1.0);
  auto done = Post("/api/stage/console", {{"expect", 0}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["ok"], true);
  EXPECT_FALSE(done.json.contains("entry"));
  EXPECT_TRUE(done.json["plan"]["steps"].empty());
}

}  // namespace
}  // namespace tovanel::stage::soundcheck::web
