/*
 * Tests the plan token, the JSON text of a change, and the service calls that foresee, filter and
 * apply changes. The token and JSON tests work on plain lists of changes. The PlanTest cases fill
 * a state cache with a small console, hand it to a change service and reach that through the stage
 * Service. The lock test adds a lock store halfway, so its earlier checks show the behaviour
 * without one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage {
namespace {

using assistant::SetRequest;
using Changes = std::vector<SetRequest>;

// The token is the first six bytes of a SHA-256 in hex, hence 12 characters. One fader hashes the
// text "/ch/1/fdr=-10;", and since -10.0 prints as "-10" in its shortest form, the double and the
// whole number share a token. An empty list skips the hash and gives "none".
TEST(PlanToken, Examples) {
  struct Case {
    std::string name;
    Changes changes;
    std::string want;
  } cases[] = {
      {"empty", {}, "none"},
      {"one fader", {{"/ch/1/fdr", -10.0}}, "8479b3ba3ceb"},
      {"fader as a whole number", {{"/ch/1/fdr", int32_t{-10}}}, "8479b3ba3ceb"},
      {"fader and mute", {{"/ch/1/fdr", -10.0}, {"/ch/1/mute", int64_t{1}}}, "b40c6b637449"},
      {"mute as 1.0", {{"/ch/1/fdr", -10.0}, {"/ch/1/mute", 1.0}}, "b40c6b637449"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanToken(c.changes), c.want) << c.name;

  const Changes two = {{"/ch/1/fdr", -10.0}, {"/ch/1/mute", 1.0}};
  const Changes swapped = {two[1], two[0]};
  // The changes are joined in list order, so the same two the other way round make another plan.
  EXPECT_NE(PlanToken(two), PlanToken(swapped));
  EXPECT_EQ(PlanToken(two), PlanToken(two));
  // A switch is written as the word true and 1.0 as "1", so these differ although both mean muted
  // to the model.
  EXPECT_NE(PlanToken({{"/ch/1/mute", true}}), PlanToken({{"/ch/1/mute", 1.0}}));
  // Large and small numbers take the exponent form; texts stand as they are.
  EXPECT_EQ(PlanToken({{"/x", 1e6}}), PlanToken({{"/x", std::string("1e+06")}}));
  EXPECT_EQ(PlanToken({{"/x", 2.5e-5}}), PlanToken({{"/x", std::string("2.5e-05")}}));
  // Six digits stay plain where 1e6 above became "1e+06". The kind of value is not part of the
  // token, so a number and a text that read alike agree.
  EXPECT_EQ(PlanToken({{"/x", 123456.0}}), PlanToken({{"/x", std::string("123456")}}));
}

// A change's text written straight is its tree's, for every kind of value.
TEST(SetRequestText, IsTheTreesText) {
  // Covers the odd ends of both writers: a float widened to double, a null and a blob that both
  // come out as null, an exponent, an empty path, and a byte that is not valid UTF-8.
  const Changes cases = {
      {"/ch/1/fdr", -10.0},          {"/ch/1/fdr", 0.1f},          {"/ch/1/mute", int32_t{1}},
      {"/ch/1/mute", int64_t{-7}},   {"/ch/1/mute", true},         {"/ch/1/name", std::string("Vox <1> & \"2\"")},
      {"/ch/1/x", nullptr},          {"/ch/1/x", osc::Blob{1, 2}}, {"", 1e21},
      {"/\xff", std::string("\n")},
  };
  for (const SetRequest& c : cases) {
    base::JSONWriter w;
    // Each change is written twice inside an array, so the comma between objects is compared too.
    w.BeginArray();
    WriteJSONText(w, c);
    WriteJSONText(w, c);
    w.EndArray();
    base::Json j = base::Json::array();
    j.push_back(base::Json(c));
    j.push_back(base::Json(c));
    EXPECT_EQ(w.Take().value(), base::MarshalJSON(j).value()) << base::MarshalJSON(base::Json(c)).value();
  }
}

TEST(PlanToken, StaleErrorIsFoundWhenWrapped) {
  EXPECT_EQ(ErrStale.Message(), "the console or band file changed since you looked: review the changes again");
  EXPECT_TRUE(base::Is(base::Wrap(ErrStale, "the monitor plan"), ErrStale));
  // The error is recognised by identity and not by its words: a new error with the same message is
  // not ErrStale. Code that passes it on has to wrap it rather than copy the text.
  EXPECT_FALSE(base::Is(base::NewError(ErrStale.Message()), ErrStale));
}

// A console of two channels: channel 1 (Lead) on mains 1 and 2 at 0 dB,
// channel 2 (Keys) on main 1 only; both mains up.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("/ch/1/name", std::string("Lead"));
    Put("/ch/2/name", std::string("Keys"));
    for (const char* ch : {"/ch/1", "/ch/2"}) {
      Put(std::string(ch) + "/fdr", 0.0);
      Put(std::string(ch) + "/mute", 0.0);
      Put(std::string(ch) + "/main/1/on", 1.0);
      Put(std::string(ch) + "/main/1/lvl", 0.0);
    }
    // Gives channel 1 a second route that channel 2 lacks, so switching it off can make a main
    // disappear.
    Put("/ch/1/main/2/on", 1.0);
    Put("/ch/1/main/2/lvl", -6.0);
    for (const char* m : {"/main/1", "/main/2"}) {
      Put(std::string(m) + "/fdr", 0.0);
      Put(std::string(m) + "/mute", 0.0);
    }
    // No lock checker is set here, so SkipLocked starts out passing everything.
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  // Holds the same change service as change_, so a test that sets change_->Locks later is seen
  // through svc_ too.
  Service svc_;
};

TEST_F(PlanTest, ImpactOfAFaderAndAMute) {
  // The strip's own fader is set on a copy of the model with no rebuild, and both mains rise by
  // the same 3 dB whatever their send level.
  auto up = svc_.Impact("/ch/1", {{"/ch/1/fdr", 3.0}});
  ASSERT_EQ(up.Change.size(), 2u);
  for (const auto& [main, db] : up.Change) EXPECT_DOUBLE_EQ(db, 3) << main;
  ASSERT_EQ(up.After.size(), 2u);

  // Switching off the only route to main 2 leaves it out.
  auto off = svc_.Impact("/ch/1", {{"/ch/1/main/2/on", false}});
  ASSERT_EQ(off.Change.size(), 1u);
  // A main that was heard before and no longer is gets -144 directly, not a measured difference.
  // This change is a route, so it goes through a full rebuild of the model.
  EXPECT_DOUBLE_EQ(off.Change.begin()->second, -144);
  EXPECT_EQ(off.After.size(), 1u);
  EXPECT_FALSE(off.After.contains(off.Change.begin()->first));

  // A change elsewhere changes nothing; a strip the model lacks gives nothing.
  EXPECT_TRUE(svc_.Impact("/ch/1", {{"/ch/2/fdr", -10.0}}).Change.empty());
  auto none = svc_.Impact("/ch/99", {{"/ch/1/fdr", 3.0}});
  EXPECT_TRUE(none.Change.empty());
  EXPECT_TRUE(none.After.empty());

  // The model the change service shares is not touched.
  EXPECT_EQ(change_->Model().Strips.at("/ch/1").Fader, 0);
}

TEST_F(PlanTest, LocksLeaveChangesAlone) {
  const Changes list = {{"/ch/1/fdr", -3.0}, {"/ch/2/fdr", -5.0}, {"/ch/1/mute", 1.0},
                        {"/ch/2/mute", 0.0}, {"/ch/1/main/1/lvl", -2.0}};
  // Without a lock store nothing is locked.
  auto free = svc_.SkipLocked(list);
  EXPECT_EQ(free.Changes.size(), list.size());
  EXPECT_TRUE(free.Notes.empty());
  EXPECT_EQ(svc_.LockedWhy("/ch/1/fdr"), "");

  auto store = std::make_shared<locks::Store>();
  // Add returns an error as its second part, so false here means the lock was stored.
  ASSERT_FALSE(store->Add({.Target = "/ch/1", .Reason = "house feed", .By = "ana"}).second);
  // SkipLocked finds the store by casting the checker to the StoreLocks adapter. With any other
  // kind of checker it would filter nothing.
  change_->Locks = assistant::LocksOf(store);
  auto kept = svc_.SkipLocked(list);
  // The lock on /ch/1 covers the paths below it, so its fader, mute and main send all drop out,
  // and the two left keep their order.
  ASSERT_EQ(kept.Changes.size(), 2u);
  EXPECT_EQ(kept.Changes[0].Path, "/ch/2/fdr");
  EXPECT_EQ(kept.Changes[1].Path, "/ch/2/mute");
  // Three changes were held back by one lock, but notes are collected in a set, so the same
  // sentence appears once.
  EXPECT_EQ(kept.Notes, std::vector<std::string>{"Locked, so left alone: channel 1 (house feed)"});
  EXPECT_EQ(svc_.LockedWhy("/ch/1/fdr"), "channel 1: house feed");
  EXPECT_EQ(svc_.LockedWhy("/ch/2/fdr"), "");
}

TEST_F(PlanTest, ApplyPassesTheChangeServiceThrough) {
  auto nothing = svc_.Apply(assistant::Context(), "nothing", {});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Message(), "nothing to change");
  // A reason of spaces alone counts as none. Both refusals come from the change service and pass
  // through Apply unaltered.
  auto unreasoned = svc_.Apply(assistant::Context(), "  ", {{"/ch/1/fdr", 0.0}});
  ASSERT_FALSE(unreasoned);
  EXPECT_EQ(unreasoned.error().Message(), "give a reason: it's recorded in the journal and the audit log");
}

}  // namespace
}  // namespace tovanel::stage
