// The Mixes page's routes against the simulated console on loopback: the
// view while the console is still being read, a leftover mix freed and a
// free bus set up as a group, each previewed and then applied against the
// preview's token, the rack lock on the applies alone, and the failures
// with their statuses.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/web/web.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::mixes::web {
namespace {

using std::string;
using admin::kit::Answer;

// Nobody in this band goes with SAM.IEM, which is what lets the view call that mix left over.
const std::string kMixesPageBand = stage::testbands::kOneSinger;

// Written out here rather than taken from ErrStale, so a change of the wording people see fails a
// test. FailureStatuses also builds a different error from the same text.
constexpr std::string_view kMixesPageStale =
    "the console or band file changed since you looked: review the changes again";
constexpr std::string_view kMixesPageLocked =
    "The rack is locked: unlock it to change settings, saved setups or the band";

// An empty Context has no stage. A route added to Register belongs in this list too.
TEST(MixesBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register({}),
      {{"GET", "/api/stage/mixes"}, {"POST", "/api/stage/mixes/free"}, {"POST", "/api/stage/mixes/group"}});
}

// Needs no console, as MixesStatus looks only at the error. 409 depends on which error it is, also
// when wrapped, and everything else is 422.
TEST(MixesBare, FailureStatuses) {
  struct Case {
    base::Error err;
    int want;
  };
  const std::vector<Case> cases = {
      {stage::ErrStale, 409},
      {base::Wrap(stage::ErrStale, "free"), 409},
      // The stale sentence in another error is not the stale-plan error.
      {base::NewError(string(kMixesPageStale)), 422},
      {stage::ErrMixInUse, 422},
      {base::NewError("choose the channels in it"), 422},
  };
  for (const Case& c : cases) EXPECT_EQ(MixesStatus(c.err), c.want) << c.err.Message();
}

// Each test gets a fresh fixture, so a mix freed or a group made in one doesn't show in the next.
class MixesRoutes : public stage::web::QuietSimRouteTest<Register> {
 protected:
  void SetUp() override {
    StartQuiet(
        [](wingsim::Sim& sim) {
          // Another band's in-ear mix, still fed; channel 3 in the house.
          ASSERT_FALSE(sim.Set("/mtx/2/name", string("SAM.IEM")));
          // The send keeps the matrix fed, so freeing it has more to deal with than a name.
          ASSERT_FALSE(sim.Set("/ch/4/send/MX2/on", int32_t{1}));
          // Channel 3 is the one the group tests put into KIT.
          ASSERT_FALSE(sim.Set("/ch/3/main/1/on", int32_t{1}));
          ASSERT_FALSE(sim.Set("/ch/3/main/1/lvl", -6.0));
        },
        kMixesPageBand);
  }
};

// The console frozen between the writes and their read-back: each apply is
// answered 200 as a made change, the body a confirmed one has and the
// warning naming its entry; the simulator holds the writes and the journal
// the entry.
TEST_F(MixesRoutes, ChangesTheConsoleDidntConfirmAreMade) {
  struct Case {
    string route;
    base::Json body;
    string reason;
    string path, holds;  // what the simulator holds after
  };
  const std::vector<Case> cases = {
      {"/api/stage/mixes/free", {{"path", "/mtx/2"}}, "Mixes: free SAM.IEM (mix 2)", "/mtx/2/name", ""},
      {"/api/stage/mixes/group",
       {{"slot", "/bus/7"}, {"name", "KIT"}, {"channels", {3}}},
       "Mixes: KIT set up as a group (bus 7)",
       "/bus/7/name",
       "KIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The preview comes first because the apply has to send back the token of a plan.
    Answer plan = Post(c.route, c.body);
    ASSERT_EQ(plan.code, 200) << plan.body;
    base::Json apply = c.body;
    apply["expect"] = plan.json["plan"]["token"];
    // Counted after the preview and before the apply, so the difference is the apply's own.
    const size_t before = journal_->Size();
    // Armed only now, so the preview is planned against a console that still answers and just the
    // apply meets the silence.
    quiet_->armed = true;
    Answer done = Post(c.route, apply);
    // On a failed check the body may lack the entry, so the rest of this case is skipped and the
    // next one still runs.
    if (!MadeWhileQuiet(*quiet_, done, before, {"plan", "entry", "warning"})) continue;
    EXPECT_EQ(done.json["entry"]["reason"], c.reason);
    // The simulator is asked directly, because the answer alone can't prove the write arrived: the
    // freed mix has an empty name, the new group is called KIT.
    EXPECT_EQ(SimText(c.path), c.holds);
  }
}

TEST_F(MixesRoutes, TheViewWhileTheConsoleIsRead) {
  Answer a = Do("GET", "/api/stage/mixes");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["band"], "Grace Church");
  EXPECT_EQ(a.json["reading"], true) << "no full read has ended yet";
  for (const char* key : {"slots", "counts", "people", "channels"}) EXPECT_TRUE(a.json.contains(key)) << key;
  bool leftover = false;
  // Looks for the slot by path and use, so the order of the slots doesn't matter.
  for (const auto& s : a.json["slots"]) leftover = leftover || (s["path"] == "/mtx/2" && s["use"] == "leftover");
  EXPECT_TRUE(leftover) << a.json["slots"].dump();
  EXPECT_TRUE(Lines().empty()) << "the view writes no log line";

  // The stage is there but has nothing to work with, so the answer is 503 and not the 404 of a
  // missing stage.
  Build(std::make_shared<Service>());
  a = Do("GET", "/api/stage/mixes");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.json["error"], stage::ErrMixesNeed.Message());
}

// The steps build on one another: every refusal must leave the console as it was, or the token
// from the first preview would no longer fit at the end. The journal's size is checked after each
// of them for that reason.
TEST_F(MixesRoutes, AFreePreviewedThenApplied) {
  Answer plan = Post("/api/stage/mixes/free", {{"path", "/mtx/2"}});
  ASSERT_EQ(plan.code, 200) << plan.body;
  const string token = plan.json["plan"]["token"];
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(plan.json["plan"]["name"], "SAM.IEM");
  EXPECT_FALSE(plan.json["plan"]["lines"].empty());
  EXPECT_EQ(journal_->Size(), 0u) << "a preview changes nothing";

  locked_ = true;
  Answer again = Post("/api/stage/mixes/free", {{"path", "/mtx/2"}});
  EXPECT_EQ(again.code, 200) << "a preview is answered while the rack is locked";
  // The token depends on the plan and not on the rack lock, so the same plan gives the same token.
  EXPECT_EQ(again.json["plan"]["token"], token);
  // The token is right, so only the lock can be the cause. Both this and a stale plan answer 409;
  // show_mode tells the page which it is.
  Answer refused = Post("/api/stage/mixes/free", {{"path", "/mtx/2"}, {"expect", token}});
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["show_mode"], true);
  EXPECT_EQ(refused.json["error"], kMixesPageLocked);
  EXPECT_EQ(journal_->Size(), 0u);
  locked_ = false;

  Answer stale = Post("/api/stage/mixes/free", {{"path", "/mtx/2"}, {"expect", "not-the-token"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], kMixesPageStale);
  // The page can show this plan and apply it without asking for another preview. It equals the
  // first token because nothing has changed since.
  EXPECT_EQ(stale.json["plan"]["token"], token) << "the fresh plan comes along";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/mtx/2/name"), "SAM.IEM");

  // The token first seen still works after the refusals.
  Answer done = Post("/api/stage/mixes/free", {{"path", "/mtx/2"}, {"expect", token}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["plan"]["path"], "/mtx/2");
  EXPECT_EQ(done.json["entry"]["reason"], "Mixes: free SAM.IEM (mix 2)");
  for (const char* key : {"id", "time", "actor", "changes"}) EXPECT_TRUE(done.json["entry"].contains(key)) << key;
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(SimText("/mtx/2/name"), "");
  EXPECT_EQ(Logged("admin: mix freed"), 1u);
  // The apply has just logged, so its line is the last.
  const string line = Lines().back();
  // The entry's number isn't fixed here, so only its key is looked for.
  for (const char* attr : {"mix=SAM.IEM", "path=/mtx/2", "entry=", "remote=127.0.0.1:40000"}) {
    EXPECT_NE(line.find(attr), string::npos) << line;
  }
}

TEST_F(MixesRoutes, FreeRefusals) {
  auto store = std::make_shared<locks::Store>();
  // Add returns a pair whose second part is the error, false when the lock was stored. This lock
  // holds one mix and is separate from the rack lock, so it gives 422 and not 409.
  ASSERT_FALSE(store->Add({.Target = "/bus/5", .Reason = "broadcast feed", .By = "ana"}).second);
  ASSERT_FALSE(sim_->Sim().Set("/bus/5/name", string("RADIO")));
  ASSERT_FALSE(sim_->Sim().Set("/ch/4/send/5/on", int32_t{1}));
  // The name and the send were set after the fixture started, so the model has to be filled again
  // before a plan can see them.
  Refill();
  change_->Locks = assistant::LocksOf(store);
  struct Case {
    const char* name;
    base::Json body;
    int code;
    base::Json want;
  };
  const string inUse = stage::ErrMixInUse.Message();
  // The preview of a failed plan answers the error alone, while an apply adds a null plan. A
  // missing path is caught while the body is read, hence 400 and the name of the field.
  const std::vector<Case> cases = {
      {"a main mix", {{"path", "/main/1"}}, 422, {{"error", "\"/main/1\" isn't a mix that can be freed"}}},
      {"an unknown path", {{"path", "/mtx/99"}}, 422, {{"error", "\"/mtx/99\" isn't a mix that can be freed"}}},
      {"no path", base::Json::object(), 400, {{"error", "say which mix to free"}, {"field", "path"}}},
      {"a free mix", {{"path", "/mtx/6"}}, 422, {{"error", inUse}}},
      {"a locked mix", {{"path", "/bus/5"}}, 422, {{"error", "locked: bus 5: broadcast feed"}}},
      {"an apply whose planning fails",
       {{"path", "/mtx/6"}, {"expect", "x"}},
       422,
       {{"error", inUse}, {"plan", nullptr}}},
  };
  for (const Case& c : cases) {
    Answer a = Post("/api/stage/mixes/free", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    // Compares the whole body, so a stray extra key fails as well.
    EXPECT_EQ(a.json, c.want) << c.name;
  }
  // Broken, empty and cut-off JSON are refused before any planning, with 400 instead of 422.
  for (const char* bad : {"{", "", "[1"}) {
    Answer a = PostText("/api/stage/mixes/free", bad);
    EXPECT_EQ(a.code, 400) << bad;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
  }
  // 5000 letters pass the limit of 4096 bytes by themselves, so the size is refused before the
  // path is looked at.
  Answer big = PostText("/api/stage/mixes/free", R"({"path":")" + string(5000, 'x') + R"("})");
  EXPECT_EQ(big.code, 413) << "over 4 KiB";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(Logged("admin: mix freed"), 0u);
}

// Follows the same path as the free test, with the request repeated in full each time: the token
// only vouches for the plan, and the server plans again from the slot, name and channels sent with
// it.
TEST_F(MixesRoutes, AGroupPreviewedThenApplied) {
  const base::Json req = {{"slot", "/bus/7"}, {"name", "KIT"}, {"channels", {3}}};
  Answer plan = Post("/api/stage/mixes/group", req);
  ASSERT_EQ(plan.code, 200) << plan.body;
  const string token = plan.json["plan"]["token"];
  EXPECT_EQ(plan.json["plan"]["path"], "/bus/7");
  EXPECT_EQ(plan.json["plan"]["name"], "KIT");
  EXPECT_EQ(journal_->Size(), 0u);

  base::Json apply = req;
  apply["expect"] = token;
  locked_ = true;
  EXPECT_EQ(Post("/api/stage/mixes/group", req).code, 200) << "a preview while locked";
  Answer refused = Post("/api/stage/mixes/group", apply);
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["show_mode"], true);
  locked_ = false;

  // Starts from the same request, so the token is the only thing wrong with it.
  base::Json stale = req;
  stale["expect"] = "old";
  Answer s = Post("/api/stage/mixes/group", stale);
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.json["error"], kMixesPageStale);
  // The fresh plan has the first preview's token, which shows that neither the lock nor the
  // refusal altered the plan.
  EXPECT_EQ(s.json["plan"]["token"], token);
  EXPECT_EQ(journal_->Size(), 0u);

  Answer done = Post("/api/stage/mixes/group", apply);
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["entry"]["reason"], "Mixes: KIT set up as a group (bus 7)");
  EXPECT_EQ(journal_->Size(), 1u);
  // Read from the simulator, so the name is known to have reached the console and not just the
  // answer.
  EXPECT_EQ(SimText("/bus/7/name"), "KIT");
  EXPECT_EQ(Logged("admin: group set up"), 1u);
  const string line = Lines().back();
  for (const char* attr : {"group=KIT", "path=/bus/7", "entry=", "remote=127.0.0.1:40000"}) {
    EXPECT_NE(line.find(attr), string::npos) << line;
  }
}

// Sends each bad request twice, without and with a token. Missing fields are left to the planner
// here, so they give 422 with a sentence for the person, unlike the 400 for a free without a path.
TEST_F(MixesRoutes, GroupRefusalsInPreviewAndApply) {
  struct Case {
    const char* name;
    base::Json body;
    string error;
  };
  const std::vector<Case> cases = {
      {"no name", {{"slot", "/bus/7"}, {"channels", {3}}}, "give the group a name, like VOX or KIT"},
      {"no channels", {{"slot", "/bus/7"}, {"name", "VOX"}}, "choose the channels in it"},
      {"a matrix",
       {{"slot", "/mtx/6"}, {"name", "VOX"}, {"channels", {3}}},
       "a group is one of the 16 mixes built from channels: choose a free one"},
      {"no slot",
       {{"name", "VOX"}, {"channels", {3}}},
       "a group is one of the 16 mixes built from channels: choose a free one"},
      {"a channel the console lacks",
       {{"slot", "/bus/7"}, {"name", "VOX"}, {"channels", {99}}},
       "channel 99 isn't on the console"},
  };
  for (const Case& c : cases) {
    Answer preview = Post("/api/stage/mixes/group", c.body);
    EXPECT_EQ(preview.code, 422) << c.name << ": " << preview.body;
    EXPECT_EQ(preview.json, (base::Json{{"error", c.error}})) << c.name;
    base::Json apply = c.body;
    // This token matches no plan, yet the answer is the planning error and not the stale one: a
    // request that can't be planned fails before its token matters.
    apply["expect"] = "x";
    Answer applied = Post("/api/stage/mixes/group", apply);
    EXPECT_EQ(applied.code, 422) << c.name << ": " << applied.body;
    EXPECT_EQ(applied.json, (base::Json{{"error", c.error}, {"plan", nullptr}})) << c.name;
  }
  // Covers all the cases at once: none of the previews or applies above may leave an entry.
  EXPECT_EQ(journal_->Size(), 0u);
}

}  // namespace
}  // namespace tovanel::stage::mixes::web
