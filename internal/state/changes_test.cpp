#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/testkit/messages.h"

namespace tovanel::state {
namespace {

using namespace std::chrono_literals;
using std::string;

using testkit::Float;
using testkit::Msg;

std::vector<int64_t> Seqs(const std::vector<Change>& cs) {
  std::vector<int64_t> out;
  for (const auto& c : cs) out.push_back(c.Seq);
  return out;
}

class ChangeLogTest : public ::testing::Test {
 protected:
  ChangeLogTest() { cache.clock = &clock; }
  base::FakeClock clock;
  Cache cache;
};

TEST_F(ChangeLogTest, FirstValueIsNoChange) {
  cache.Event(Float("/ch/1/fdr", 0.0f));
  EXPECT_EQ(cache.Seq(), 0);
  clock.Advance(1s);
  cache.Event(Msg("/ch/1/fdr", "sff", {string("-3.0"), 0.6f, -3.0f}));
  auto [changes, latest, complete] = cache.Changes(0, "", 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(latest, 1);
  EXPECT_TRUE(complete);
  const Change& c = changes[0];
  EXPECT_EQ(c.Seq, 1);
  EXPECT_EQ(c.Time, clock.Now());
  EXPECT_EQ(c.Path, "/ch/1/fdr");
  EXPECT_EQ(c.Before, Any(0.0));
  EXPECT_EQ(c.BeforeDisplay, "");
  EXPECT_EQ(c.After, Any(-3.0));
  EXPECT_EQ(c.AfterDisplay, "-3.0");
  EXPECT_EQ(c.Source, "event");
  EXPECT_EQ(c.User, "");
}

TEST_F(ChangeLogTest, ToleranceAndStatusPaths) {
  struct Step {
    float from, to;
    bool logged;
  };
  const Step steps[] = {{0, 0.04f, false}, {0, 0.06f, true}, {-150, -200, false}, {100, 100.6f, true}};
  int i = 0;
  for (const auto& s : steps) {
    string path = "/p/" + std::to_string(i++);
    cache.Event(Float(path, s.from));
    int64_t before = cache.Seq();
    cache.Event(Float(path, s.to));
    EXPECT_EQ(cache.Seq() - before, s.logged ? 1 : 0) << s.from << " -> " << s.to;
  }
  cache.Event(Msg("/ch/1/$name", "s", {string("a")}));
  cache.Event(Msg("/ch/1/$name", "s", {string("b")}));
  cache.Event(Msg("/$stat/x", "s", {string("a")}));
  cache.Event(Msg("/$stat/x", "s", {string("b")}));
  EXPECT_EQ(cache.Get("/ch/1/$name")->Value, Any(string("b")));
  EXPECT_EQ(cache.Changes(0, "/ch/1", 0).Changes.size(), 0u);
  EXPECT_EQ(cache.Changes(0, "/$stat", 0).Changes.size(), 0u);
}

TEST_F(ChangeLogTest, BoundAndComplete) {
  cache.MaxChanges = 3;
  cache.Event(Float("/x", 0));
  for (int i = 1; i <= 5; ++i) cache.Event(Float("/x", static_cast<float>(i)));
  struct Case {
    int64_t since;
    int limit;
    std::vector<int64_t> want;
    bool complete;
  };
  const Case cases[] = {
      {0, 0, {3, 4, 5}, false}, {1, 0, {3, 4, 5}, false}, {2, 0, {3, 4, 5}, true},
      {5, 0, {}, true},         {9, 0, {}, true},          {-1, 0, {3, 4, 5}, false},
      {0, 2, {4, 5}, false},    {3, 1, {5}, true},         {0, 10, {3, 4, 5}, false},
  };
  for (const auto& c : cases) {
    auto got = cache.Changes(c.since, "", c.limit);
    EXPECT_EQ(Seqs(got.Changes), c.want) << "since " << c.since << " limit " << c.limit;
    EXPECT_EQ(got.Complete, c.complete) << "since " << c.since;
    EXPECT_EQ(got.Seq, 5);
  }
}

// The log's entries are filled in place: an entry that takes the place of
// an older one carries nothing of it, and a bound that shrinks or grows
// while the console talks keeps the newest changes in order.
TEST_F(ChangeLogTest, ABoundThatChangesKeepsTheNewestWhole) {
  cache.MaxChanges = 3;
  cache.Event(Msg("/a/long/path/of/a/strip/name", "s", {string("first name, rather long")}));
  cache.Event(Msg("/a/long/path/of/a/strip/name", "s", {string("second name, rather long too")}));
  cache.Event(Float("/b", 0));
  for (int i = 1; i <= 4; ++i) cache.Event(Msg("/b", "sff", {std::to_string(i), 0.5f, static_cast<float>(i)}));
  auto got = cache.Changes(0, "", 0);
  ASSERT_EQ(Seqs(got.Changes), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(got.Changes[0].Path, "/b");
  EXPECT_EQ(got.Changes[0].BeforeDisplay, "1");
  EXPECT_EQ(got.Changes[0].AfterDisplay, "2");
  EXPECT_EQ(got.Changes[0].Source, "event");

  cache.MaxChanges = 2;
  cache.Event(Msg("/c", "s", {string("x")}));
  cache.Event(Msg("/c", "s", {string("y")}));
  EXPECT_EQ(Seqs(cache.Changes(0, "", 0).Changes), (std::vector<int64_t>{5, 6}));

  cache.MaxChanges = 5;
  for (int i = 0; i < 4; ++i) cache.Event(Float("/d", static_cast<float>(i % 2)));
  got = cache.Changes(0, "", 0);
  ASSERT_EQ(Seqs(got.Changes), (std::vector<int64_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(got.Changes[1].Path, "/c");
  EXPECT_EQ(got.Changes[1].After, Any(string("y")));
  EXPECT_EQ(got.Changes[4].Path, "/d");
  EXPECT_EQ(got.Changes[4].AfterDisplay, "");
  EXPECT_FALSE(got.Complete);
}

TEST_F(ChangeLogTest, DefaultBound) {
  cache.Event(Float("/x", 0));
  for (int i = 1; i <= 20005; ++i) cache.Event(Float("/x", static_cast<float>(i % 2)));
  auto got = cache.Changes(0, "", 0);
  ASSERT_EQ(got.Changes.size(), 20000u);
  EXPECT_EQ(got.Changes.front().Seq, 6);
  EXPECT_EQ(got.Changes.back().Seq, 20005);
}

TEST_F(ChangeLogTest, LimitKeepsTheNewest) {
  cache.Event(Float("/x", 0));
  for (int i = 1; i <= 5; ++i) cache.Event(Float("/x", static_cast<float>(i)));
  EXPECT_EQ(Seqs(cache.Changes(0, "", 2).Changes), (std::vector<int64_t>{4, 5}));
}

TEST_F(ChangeLogTest, LimitKeepsTheNewestUnderThePrefix) {
  // The newest changes of other paths between them do not count.
  for (int i = 0; i < 4; ++i) {
    cache.Event(Float("/ch/1/fdr", static_cast<float>(i)));
    cache.Event(Float("/bus/1/fdr", static_cast<float>(i)));
    cache.Event(Float("/bus/2/fdr", static_cast<float>(i)));
  }
  auto got = cache.Changes(0, "/ch/1", 2);
  ASSERT_EQ(got.Changes.size(), 2u);
  EXPECT_EQ(got.Changes[0].After, Any(2.0));
  EXPECT_EQ(got.Changes[1].After, Any(3.0));
  EXPECT_EQ(got.Changes[1].Path, "/ch/1/fdr");
  EXPECT_EQ(cache.Changes(got.Changes[1].Seq, "/ch/1", 2).Changes.size(), 0u);
}

TEST_F(ChangeLogTest, PrefixFilter) {
  for (const char* p : {"/ch/1/fdr", "/ch/10/fdr", "/bus/1/fdr"}) {
    cache.Event(Float(p, 0));
    cache.Event(Float(p, 1));
  }
  auto got = cache.Changes(0, "/ch/1/", 0);
  ASSERT_EQ(got.Changes.size(), 1u);
  EXPECT_EQ(got.Changes[0].Path, "/ch/1/fdr");
  EXPECT_EQ(cache.Changes(0, "", 0).Changes.size(), 3u);
}

TEST_F(ChangeLogTest, SeqAt) {
  EXPECT_EQ(cache.SeqAt(clock.Now()), 0);
  cache.MaxChanges = 3;
  cache.Event(Float("/x", 0));
  std::vector<base::Time> at;
  for (int i = 1; i <= 5; ++i) {
    clock.Advance(1s);
    at.push_back(clock.Now());
    cache.Event(Float("/x", static_cast<float>(i)));
  }
  // Kept: 3, 4, 5 at at[2], at[3], at[4].
  EXPECT_EQ(cache.SeqAt(at[0]), 2);                // before every kept change
  EXPECT_EQ(cache.SeqAt(at[4].Add(1s)), 5);        // after all of them
  EXPECT_EQ(cache.SeqAt(at[3]), 3);                // the exact time of change 4
  EXPECT_EQ(cache.SeqAt(at[3].Add(1ns)), 4);
  auto since = cache.SeqAt(at[3]);
  EXPECT_EQ(Seqs(cache.Changes(since, "", 0).Changes), (std::vector<int64_t>{4, 5}));
}

TEST_F(ChangeLogTest, Dumps) {
  // Same value twice: nothing. A different second dump: one change.
  cache.Set("/a", 1.0, "", "dump");
  cache.Set("/a", 1.0, "", "dump");
  EXPECT_EQ(cache.Seq(), 0);
  cache.Set("/a", 2.0, "2.0", "dump");
  auto got = cache.Changes(0, "", 0).Changes;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Source, "dump");
  EXPECT_EQ(got[0].Before, Any(1.0));
  EXPECT_EQ(got[0].BeforeDisplay, "");
  EXPECT_EQ(got[0].After, Any(2.0));
  EXPECT_EQ(got[0].AfterDisplay, "2.0");

  // A live change logged between two dumps: the second dump logs nothing.
  cache.Set("/b", 1.0, "", "dump");
  cache.Event(Float("/b", 5));
  int64_t afterEvent = cache.Seq();
  cache.Set("/b", 5.0, "", "dump");
  EXPECT_EQ(cache.Seq(), afterEvent);

  // A dump compares with the last dump, not with the cache: an event that
  // was not logged (no earlier value) does not hide the difference.
  cache.Event(Float("/c", 7));   // first value: not logged
  cache.Set("/c", 7.0, "", "dump");  // first dump: nothing
  cache.Set("/c", 8.0, "", "dump");
  EXPECT_EQ(cache.Changes(0, "/c", 0).Changes.size(), 1u);

  // The cache holds 5 for /d, the dumps say 1 then 1: no change, although
  // the cached value differs from the dump.
  cache.Set("/d", 1.0, "", "dump");
  cache.Set("/d", 5.0, "", "reply");  // logged by record
  int64_t s = cache.Seq();
  cache.Set("/d", 1.0, "", "dump");
  EXPECT_EQ(cache.Seq(), s);
}

// A write is logged once the console answers it (its echo here), as the
// writer's; a store of another source is logged as that.
TEST_F(ChangeLogTest, WriteAndSetAreLogged) {
  cache.Set("/a", 1.0, "", "reply");
  cache.Write(Float("/a", 2), "ann");
  EXPECT_TRUE(cache.Changes(0, "", 0).Changes.empty());
  cache.Event(Float("/a", 2));
  cache.Set("/a", 3.0, "", "reply");
  auto got = cache.Changes(0, "", 0).Changes;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Source, "write");
  EXPECT_EQ(got[0].User, "ann");
  EXPECT_EQ(got[0].Before, Any(1.0));
  EXPECT_EQ(got[1].Source, "reply");
}

}  // namespace
}  // namespace tovanel::state
