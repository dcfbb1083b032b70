// The rebalance routes against the simulated console on loopback: the
// sets with their step, a strip promoted in its set after a preview (the
// rack lock asked about on the apply only, an old token refused with the
// plan of now), and More me / Less me on a person's monitor mix with its
// words and journal reasons, a guard refusing a plan whole; the words of an
// own-mix plan from its moves.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/journal.h"
#include "internal/console/convert.h"
#include "internal/httpd/recorder.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/web/web.h"
#include "internal/stage/web/scenes_test.h"

namespace tovanel::stage::rebalance::web {
namespace {

using std::string;
using admin::kit::Answer;

// Registers with an empty Context, so its Stage is null and each handler must stop at StageOr404.
TEST(RebalanceBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register({}),
      {{"GET", "/api/stage/rebalance/sets"}, {"POST", "/api/stage/rebalance"}, {"POST", "/api/stage/rebalance/mix"}});
}

// Builds one move for the wording tests. They can all share a path because MeWords reads only the
// delta and the two flags.
levels::BalanceMove Move(double delta, bool target = false, bool common = false) {
  return levels::BalanceMove{.Path = "/ch/1/send/MX1/lvl", .Target = target, .Common = common, .Delta = delta};
}

// Calls MeWords on hand-made plans, which reaches mixtures of moves that would be awkward to set
// up on a console. The 1.25 and 1.75 row also pins the rounding to one decimal: both are exact
// ties and go to the even digit, 1.2 and 1.8.
TEST(RebalanceBare, TheWordsOfAnOwnMixStep) {
  struct Case {
    std::vector<levels::BalanceMove> moves;
    bool reset, changes;
    double step;
    string want;
  } cases[] = {
      {{Move(3, true), Move(0)}, false, true, 3, "More me: up 3.0 dB"},
      {{Move(-1.5, true)}, false, true, -1.5, "Less me: down 1.5 dB"},
      {{Move(0, true), Move(-3), Move(-2)}, false, true, 3, "More me: everyone else down 3.0 dB"},
      {{Move(1.25, true), Move(-1.75), Move(-9, false, true)},
       false,
       true,
       3,
       "More me: up 1.2 dB, everyone else down 1.8 dB"},
      // The mine change is the last target's, the rest the first other's.
      {{Move(1, true), Move(2, true), Move(0, false, true), Move(4), Move(5)},
       false,
       true,
       -3,
       "Less me: down 2.0 dB, everyone else up 4.0 dB"},
      {{Move(0, true), Move(0)}, false, false, 3, "Already as loud as it goes against the band"},
      {{}, false, false, -3, "Already as quiet as it goes against the band"},
      {{Move(2, true)}, true, true, 0, "Back to where the mix started"},
      {{}, true, false, 0, "The mix balance is where it started"},
  };
  for (const auto& c : cases) {
    rebalance::RebalancePlan plan{.Moves = c.moves, .Reset = c.reset};
    // One dummy change is enough, since the wording asks only whether the list is empty, and only
    // for a reset.
    if (c.changes) plan.Changes.push_back({.Path = "/ch/1/send/MX1/lvl", .Value = osc::Value(0.0)});
    EXPECT_EQ(MeWords(plan, c.step), c.want);
  }
}

// Runs the real routes against a simulated trio, with the console wrapped so that a test can make
// it fall silent after a write.
class RebalanceRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    const stage::web::SimScene scene = stage::web::TrioMonitorsScene();
    // Answers as the console does until a test arms it.
    StartSim(scene.Set, scene.Band, [this](std::shared_ptr<assistant::Console> c) {
      quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
      return quiet_;
    });
  }
  // The same wrapper the service talks through, kept here so a test can arm it after the scene is
  // up.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  // Posts a mix step for the scene's usual person unless the body names another. A test of a
  // missing name therefore has to call Post itself.
  Answer Mix(base::Json body) {
    body["musician"] = body.value("musician", "Ana Lima");
    return Post("/api/stage/rebalance/mix", body);
  }
};

TEST_F(RebalanceRoutes, TheSetsComeWithTheirStep) {
  Answer a = Do("GET", "/api/stage/rebalance/sets");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["step_db"], 3);
  ASSERT_TRUE(a.json["sets"].is_array());
  bool band = false;
  // Looks the set up by key, so neither its position nor the number of other sets matters.
  for (const auto& s : a.json["sets"]) band = band || s["key"] == "band";
  EXPECT_TRUE(band) << a.json["sets"].dump();
}

// Walks one dialog from start to finish, and the steps depend on each other: the token from the
// preview is used by the refused applies and then by the one that succeeds.
TEST_F(RebalanceRoutes, AStripPromotedInItsSet) {
  const base::Json ask{{"set", "band"}, {"target", {"/ch/1"}}, {"delta_db", 3}, {"set_label", "the band"}};
  locked_ = true;
  Answer preview = Post("/api/stage/rebalance", ask);
  ASSERT_EQ(preview.code, 200) << "a preview never asks: " << preview.body;
  // A lone plan key shows that a preview carries neither ok nor entry, so a page can't mistake it
  // for an apply.
  EXPECT_EQ(preview.json.size(), 1u) << preview.json.dump();
  const string token = preview.json["plan"]["token"];
  ASSERT_FALSE(preview.json["plan"]["changes"].empty());
  EXPECT_EQ(journal_->Size(), 0u);

  base::Json apply = ask;
  apply["expect"] = token;
  Answer asked = Post("/api/stage/rebalance", apply);
  EXPECT_EQ(asked.code, 409);
  EXPECT_EQ(asked.json["error"], "the rack is locked: confirm to change the balance anyway");
  EXPECT_EQ(asked.json["show_mode"], true);
  // The refusal changed nothing, so planning again gives the same token and the page can confirm
  // with the one it holds.
  EXPECT_EQ(asked.json["plan"]["token"], token);
  EXPECT_EQ(journal_->Size(), 0u);

  base::Json stale = apply;
  stale["expect"] = "000000000000";
  // Confirmed so that the request gets past the lock and is refused for its token alone.
  stale["confirmed"] = true;
  Answer old = Post("/api/stage/rebalance", stale);
  EXPECT_EQ(old.code, 409);
  EXPECT_EQ(old.json["error"], "the console or band file changed since you looked: review the changes again");
  EXPECT_EQ(old.json["plan"]["token"], token) << "the plan of now, to show again";

  // The reason and actor are the planner's own.
  apply["confirmed"] = true;
  // A reason sent by the page must be dropped. The entry's reason is checked below for the
  // planner's own prefix.
  apply["reason"] = "somebody else's words";
  Answer done = Post("/api/stage/rebalance", apply);
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["ok"], true);
  EXPECT_TRUE(done.json["entry"]["reason"].get<string>().starts_with("rebalance: ")) << done.json["entry"];
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(Logged("admin: rebalance"), 1u);

  // Back where it started, twice: the second apply has nothing to change.
  locked_ = false;
  base::Json reset = ask;
  reset["reset"] = true;
  // The journal size expected after each round: the first reset writes the second entry, and the
  // repeat finds nothing to move and adds none.
  for (size_t entries : {2u, 2u}) {
    Answer back = Post("/api/stage/rebalance", reset);
    ASSERT_EQ(back.code, 200) << back.body;
    base::Json again = reset;
    again["expect"] = back.json["plan"]["token"];
    Answer put = Post("/api/stage/rebalance", again);
    ASSERT_EQ(put.code, 200) << put.body;
    EXPECT_EQ(put.json["ok"], true);
    EXPECT_EQ(journal_->Size(), entries);
    // Only the second round gets inside, where the entry is sent as null and not left out as the
    // mix route does.
    if (journal_->Size() == 2u && put.json["plan"]["changes"].empty()) {
      EXPECT_TRUE(put.json["entry"].is_null());
    }
  }
  // The three are the promotion and the two resets. Previews and refusals return before the log
  // line.
  EXPECT_EQ(Logged("admin: rebalance"), 3u) << "an apply with nothing to change is logged too";
  EXPECT_NE(Lines().back().find("changes=0"), string::npos) << Lines().back();

  // The plan key is expected even when the set is unknown, so a page can read it without first
  // checking that it exists.
  Answer unknown = Post("/api/stage/rebalance", {{"set", "strings"}, {"target", {"/ch/1"}}, {"delta_db", 3}});
  EXPECT_EQ(unknown.code, 422);
  EXPECT_TRUE(unknown.json.contains("plan"));
  Answer junk = PostText("/api/stage/rebalance", "[");
  EXPECT_EQ(junk.code, 400);
}

TEST_F(RebalanceRoutes, MoreMeOnAPersonsMix) {
  // Sent without the helper, which would fill in the name.
  Answer none = Post("/api/stage/rebalance/mix", {{"me", true}, {"delta_db", 3}});
  EXPECT_EQ(none.code, 400);
  EXPECT_EQ(none.json, (base::Json{{"error", "choose whose mix"}}));

  locked_ = true;
  Answer asked = Mix({{"me", true}, {"delta_db", 3}});
  EXPECT_EQ(asked.code, 409);
  // Compares the whole body, so a plan slipping into this answer would fail the test.
  EXPECT_EQ(asked.json,
            (base::Json{{"error", "the rack is locked: confirm to change the balance anyway"}, {"show_mode", true}}));
  EXPECT_EQ(journal_->Size(), 0u);

  // Steps of 6.5 either way fall outside the limit, while 6 and -6 sit on it and pass. Each rise
  // is followed by an equal fall, so the mix is back at its start before the next pair and every
  // step has room to move in full.
  struct Case {
    double step;
    string from;
    int code;
    string reason;  // of the journal entry; empty for none
  } cases[] = {
      {6.5, "monitors", 400, ""},
      {-6.5, "monitors", 400, ""},
      {3, "monitors", 200, "Ana Lima's mix, from Monitors: More me: up 3.0 dB"},
      {-3, "Monitors", 200, "Ana Lima's mix, from Monitor Packs: Less me: down 3.0 dB"},
      {6, "packs", 200, "Ana Lima's mix, from Monitor Packs: More me: up 6.0 dB"},
      {-6, "", 200, "Ana Lima's mix, from Monitor Packs: Less me: down 6.0 dB"},
  };
  for (const auto& c : cases) {
    const size_t before = journal_->Size();
    Answer a = Mix({{"me", true}, {"delta_db", c.step}, {"from", c.from}, {"confirmed", true}});
    EXPECT_EQ(a.code, c.code) << c.step << " " << a.body;
    if (c.code == 400) {
      EXPECT_EQ(a.json["error"], "a step is 6 dB at most");
      EXPECT_EQ(journal_->Size(), before);
      continue;
    }
    EXPECT_EQ(a.json["ok"], true);
    ASSERT_TRUE(a.json["entry"].is_number_integer()) << a.body;
    auto entry = journal_->Get(a.json["entry"].get<int64_t>());
    ASSERT_TRUE(entry) << a.body;
    EXPECT_EQ(entry->Reason, c.reason);
    // The words are whatever follows the first ": " of the reason. "from Monitors: More me: up 3.0
    // dB" leaves "More me: up 3.0 dB", as the later colon isn't the one found.
    EXPECT_EQ(a.json["words"], c.reason.substr(c.reason.find(": ") + 2));
  }
}

// The console frozen between the writes and their read-back: a set's
// rebalance and a step of a person's own mix, each answered 200 as a made
// change with the body a confirmed one has and the warning naming its
// entry, which the journal holds.
TEST_F(RebalanceRoutes, ChangesTheConsoleDidntConfirmAreMade) {
  const base::Json ask{{"set", "band"}, {"target", {"/ch/1"}}, {"delta_db", 3}, {"set_label", "the band"}};
  struct Case {
    string name;
    // Each case does its own arming, because the set's rebalance needs a normal preview for its
    // token first, while the mix route plans and applies in one request.
    std::function<Answer()> apply;  // arms the freeze after any preview
    std::vector<string> keys;      // of the answer
  };
  const std::vector<Case> cases = {
      {"a set's rebalance",
       [&] {
         Answer preview = Post("/api/stage/rebalance", ask);
         EXPECT_EQ(preview.code, 200) << preview.body;
         base::Json apply = ask;
         apply["expect"] = preview.json["plan"]["token"];
         // Armed only once the token is in hand, so that it is the apply, not the preview, that
         // meets the silent console.
         quiet_->armed = true;
         return Post("/api/stage/rebalance", apply);
       },
       {"plan", "ok", "entry", "warning"}},
      {"More me",
       [&] {
         quiet_->armed = true;
         return Mix({{"me", true}, {"delta_db", 3}, {"from", "monitors"}});
       },
       {"ok", "words", "plan", "entry", "warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal_->Size();
    Answer done = c.apply();
    const int64_t id = MadeWhileQuiet(*quiet_, done, before, c.keys);
    // Without an id there is no entry to look up, so the loop moves on to the next case.
    if (!id) continue;
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    // The simulator holds every write the entry sent, unconfirmed.
    ASSERT_FALSE(entry->Changes.empty());
    for (const assistant::Change& ch : entry->Changes) {
      EXPECT_TRUE(ch.Unconfirmed) << ch.Path;
      // Compares the levels as numbers with a little tolerance, so a difference in how the two
      // texts are rounded doesn't count as a lost write.
      EXPECT_NEAR(std::stod(SimText(ch.Path)), std::stod(console::DefaultText(ch.Sent)), 0.05) << ch.Path;
    }
  }
}

// Covers the ways a request can name something the mix lacks: a channel outside it, a person with
// no channel of their own, and a person with no mix at all. The last row is a reset for the person
// without channels, which must succeed where their step failed.
TEST_F(RebalanceRoutes, WhatAMixHasNotGot) {
  locked_ = false;
  struct Case {
    base::Json body;
    int code;
    string error;
  } cases[] = {
      {{{"target", "/ch/9"}, {"delta_db", 3}}, 422, "that isn't in Ana Lima's mix"},
      {{{"musician", "Cleo"}, {"me", true}, {"delta_db", 3}}, 422, "none of Cleo's own channels are in this mix"},
      {{{"musician", "Ben"}, {"me", true}, {"delta_db", 3}},
       422,
       "Ben doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs"},
      {{{"musician", "Cleo"}, {"me", true}, {"reset", true}}, 200, ""},
  };
  for (const auto& c : cases) {
    Answer a = Mix(c.body);
    EXPECT_EQ(a.code, c.code) << c.body.dump() << " " << a.body;
    if (c.code != 200) {
      EXPECT_EQ(a.json["error"], c.error);
    } else {
      EXPECT_EQ(a.json["words"], "The mix balance is where it started");
      EXPECT_FALSE(a.json.contains("entry")) << "nothing to put back";
    }
  }
  // None of the four may write to the journal, which also makes the count of 1 below belong to the
  // last request alone.
  EXPECT_EQ(journal_->Size(), 0u);

  // More of a source that is in the mix takes the planner's words.
  Answer more = Mix({{"target", "/ch/2"}, {"delta_db", 3}});
  ASSERT_EQ(more.code, 200) << more.body;
  EXPECT_EQ(more.json["words"], more.json["plan"]["words"]);
  EXPECT_EQ(journal_->Size(), 1u);
}

// More of a source at its ceiling, with the rest at their floor, moves
// nothing: it says so, as More me does, and the journal gets no entry.
TEST_F(RebalanceRoutes, MoreOfASourceAtTheTop) {
  locked_ = false;
  // Puts the source at the top and the others at the bottom, so neither side has room to give and
  // the plan comes out empty.
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/send/MX1/lvl", 0.0));
  for (const char* rest : {"/ch/1/send/MX1/lvl", "/ch/3/send/MX1/lvl"}) ASSERT_FALSE(sim_->Sim().Set(rest, -40.0));
  Refill();
  const std::string before = SimText("/ch/2/send/MX1/lvl");
  struct Case {
    double step;
    string words;
  } cases[] = {
      {3, "Already as loud as it goes against the rest of the mix"},
      {6, "Already as loud as it goes against the rest of the mix"},
  };
  // Both steps must give the same sentence, as the size of the step makes no difference once
  // nothing can move.
  for (const auto& c : cases) {
    Answer a = Mix({{"target", "/ch/2"}, {"delta_db", c.step}});
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["words"], c.words) << c.step;
    EXPECT_FALSE(a.json.contains("entry")) << a.body;
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/ch/2/send/MX1/lvl"), before);
}

// Calls MixRebalance directly, because the mix route registered here passes no guard.
TEST_F(RebalanceRoutes, AGuardRefusesThePlanWhole) {
  const string before = SimText("/ch/1/send/MX1/lvl");
  // The request's body is never read, as the step is handed over already decoded.
  auto r = httpd::Request::New("POST", "/x", "{}");
  ASSERT_TRUE(r);
  httpd::ResponseRecorder w;
  std::vector<string> asked;
  // Refuses everything and notes each path it was asked about, which shows how far the check went.
  const MixGuard guard{
      .allowed =
          [&](const assistant::SetRequest& c) {
            asked.push_back(c.Path);
            return false;
          },
      .refuse =
          [](httpd::ResponseWriter& out) {
            admin::kit::WriteJSONStatus(out, 403, base::Json{{"error", "no"}});
          },
  };
  MixRebalance(*svc_, w, *r, "Ana Lima", {.Me = true, .Delta = 3}, "{}: {}", guard);
  EXPECT_EQ(w.Code(), 403);
  EXPECT_EQ(asked.size(), 1u) << "the first change outside ends it";
  EXPECT_EQ(journal_->Size(), 0u);
  // The level on the simulator is compared as well as the journal, since a write sent before the
  // refusal would leave no entry to give it away.
  EXPECT_EQ(SimText("/ch/1/send/MX1/lvl"), before);
}

}  // namespace
}  // namespace tovanel::stage::rebalance::web
