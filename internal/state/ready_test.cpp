#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/testkit/messages.h"

namespace tovanel::state {

struct CacheInternals {
  static void readStarted(Cache& c) { c.readStarted(); }
  static void readProgress(Cache& c, int seen, int requests) { c.readProgress(seen, requests); }
  static void readDone(Cache& c, int values, int requests, bool ok) { c.readDone(values, requests, ok); }
  static void readClean(Cache& c) { c.readClean(); }
  static bool readCurrent(const Cache& c) { return c.readCurrent(); }
};

namespace {

using namespace std::chrono_literals;
using std::string;
using I = CacheInternals;

using testkit::Float;
using testkit::Msg;

class ReadyTest : public ::testing::Test {
 protected:
  ReadyTest() { cache.clock = &clock; }
  base::FakeClock clock;
  Cache cache;
};

TEST_F(ReadyTest, ReadyWithoutExpectedRead) {
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100}));
  EXPECT_FALSE(cache.Ready());
}

TEST_F(ReadyTest, Percent) {
  cache.ExpectFullRead();
  EXPECT_EQ(cache.Readiness(), (Readiness{false, 0}));
  auto err = cache.Ready();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Still reading the console (0%)\u2026");
  ASSERT_TRUE(base::As<NotReadyError>(err));
  EXPECT_EQ(base::As<NotReadyError>(err)->Percent, 0);

  struct Case {
    int seen, requests, want;
  };
  const Case cases[] = {{13500, 100, 50}, {400, 300, 52}, {27000, 0, 99}, {50000, 5000, 99}, {269, 5, 0}};
  for (const auto& c : cases) {
    I::readStarted(cache);
    I::readProgress(cache, c.seen, c.requests);
    EXPECT_EQ(cache.Readiness(), (Readiness{false, c.want})) << c.seen << "/" << c.requests;
    EXPECT_EQ(base::As<NotReadyError>(cache.Ready())->Percent, c.want);
  }
}

TEST_F(ReadyTest, FailedOrEmptyReadsLeaveItUnready) {
  cache.ExpectFullRead();
  I::readDone(cache, 100, 10, false);
  I::readDone(cache, 0, 10, true);
  EXPECT_FALSE(cache.Readiness().Complete);
  I::readProgress(cache, 13500, 0);
  EXPECT_EQ(cache.Readiness().Percent, 50);  // still measured against 27,000
}

TEST_F(ReadyTest, CompleteStaysAndLaterReadsMeasureAgainstIt) {
  cache.ExpectFullRead();
  I::readStarted(cache);
  I::readDone(cache, 30000, 600, true);
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100}));
  I::readStarted(cache);
  I::readDone(cache, 0, 2, false);
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100}));
  EXPECT_FALSE(cache.Ready());
}

// After an outage the cache is unready again until a full read completes,
// measured against the last complete read; a failed one does not end it.
TEST_F(ReadyTest, UnconfirmedUntilTheNextCompleteRead) {
  cache.Learn(osc::Message{"/a", "sfi", {std::string("1.0"), 1.0f, 0}});
  ASSERT_TRUE(cache.Answer("/a", 1h));
  I::readStarted(cache);
  I::readDone(cache, 30000, 600, true);
  cache.Unconfirm();
  EXPECT_EQ(cache.Readiness(), (Readiness{false, 0}));
  EXPECT_TRUE(cache.Get("/a")->Confirmed.IsZero());
  EXPECT_FALSE(cache.Answer("/a", 1h));
  EXPECT_EQ(cache.Get("/a")->Display, "1.0");  // the value stays, shown as it was
  I::readProgress(cache, 15000, 0);
  EXPECT_EQ(cache.Readiness().Percent, 50);
  // The read that was running when the console came back read some of it
  // as it was before: its end doesn't end the doubt.
  I::readDone(cache, 30000, 600, true);
  EXPECT_FALSE(cache.Readiness().Complete);
  EXPECT_FALSE(cache.Whole());
  I::readStarted(cache);
  I::readDone(cache, 10, 2, false);
  EXPECT_FALSE(cache.Readiness().Complete);
  I::readStarted(cache);
  I::readDone(cache, 30000, 600, true);
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100}));
  EXPECT_TRUE(cache.Whole());
}

// A console seen gone may come back restarted: nothing of the copy is
// confirmed by it from then on, so nobody is answered from it as the
// console's, while the pages keep reading it as it was; a read that ran
// across the gap (part from before a restart, part from after) ends no
// doubt, and the first read after the return, begun after it, does.
TEST_F(ReadyTest, AConsoleSeenGoneVouchesForNothingOfTheCopy) {
  cache.ExpectFullRead();
  I::readStarted(cache);
  I::readDone(cache, 30000, 600, true);
  cache.Learn(osc::Message{"/a", "sfi", {std::string("1.0"), 1.0f, 0}});
  ASSERT_TRUE(cache.Answer("/a", 1h));
  I::readStarted(cache);  // a timed read when it goes
  cache.Away();
  EXPECT_TRUE(cache.Get("/a")->Confirmed.IsZero());
  EXPECT_FALSE(cache.Answer("/a", 1h));
  EXPECT_EQ(cache.Get("/a")->Display, "1.0");
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100})) << "the pages read the copy";
  EXPECT_FALSE(I::readCurrent(cache));
  I::readDone(cache, 30000, 600, true);
  cache.Unconfirm();  // back
  EXPECT_EQ(cache.Readiness(), (Readiness{false, 0}));
  I::readStarted(cache);
  EXPECT_TRUE(I::readCurrent(cache));
  I::readDone(cache, 30000, 600, true);
  EXPECT_EQ(cache.Readiness(), (Readiness{true, 100}));
}

// Once the whole console is read, a path the cache holds nothing at is one
// the console lacks: a write to it leaves nothing and waits for no answer.
// Before the first full read, and after an outage until the next, the
// console may have it: the write shows until the console answers, or drops
// when it doesn't.
TEST_F(ReadyTest, AWriteToAPathTheConsoleLacksLeavesNothing) {
  cache.ExpectFullRead();
  cache.Set("/ch/40/fdr", 0.0, "", "dump");
  EXPECT_FALSE(cache.Whole());
  cache.Write(Float("/ch/41/fdr", 0), "tablet");
  ASSERT_TRUE(cache.Get("/ch/41/fdr")) << "before the first read it may be there";
  cache.ReadBack("/ch/41/fdr", *cache.Unanswered("/ch/41/fdr"), std::nullopt);
  EXPECT_FALSE(cache.Get("/ch/41/fdr")) << "the console didn't answer it";

  I::readStarted(cache);
  I::readDone(cache, 1, 1, true);
  ASSERT_TRUE(cache.Whole());
  cache.Write(Float("/ch/41/fdr", 0), "tablet");
  cache.Write(Float("/ch/41/fdr", -5), "tablet");
  EXPECT_FALSE(cache.Get("/ch/41/fdr"));
  EXPECT_FALSE(cache.Unanswered("/ch/41/fdr"));
  EXPECT_TRUE(cache.Changes(0, "", 0).Changes.empty());
  EXPECT_EQ(cache.Stats().Writes, 3) << "every write counted";
  EXPECT_EQ(cache.Stats().Values, 1);
  // The console's own command paths a full read need not list.
  cache.Write(Msg("/cards/wlive/2/$ctl/control", "s", {string("PLAY")}), "tablet");
  EXPECT_TRUE(cache.Unanswered("/cards/wlive/2/$ctl/control"));

  cache.Unconfirm();
  EXPECT_FALSE(cache.Whole()) << "another console may have it";
  cache.Write(Float("/ch/41/fdr", 0), "tablet");
  EXPECT_TRUE(cache.Get("/ch/41/fdr"));
}

// The first clean full read after the console came back (or another
// answered) drops what it didn't bring: the console no longer has it. One
// that failed on a path, or begun before, drops nothing; nor does a read
// when the console gave no reason to doubt it.
TEST_F(ReadyTest, TheReadAfterAnotherConsoleDropsWhatItLacks) {
  cache.ExpectFullRead();
  I::readStarted(cache);
  cache.Set("/ch/1/fdr", 0.0, "", "dump");
  cache.Set("/ch/48/fdr", 0.0, "", "dump");
  I::readDone(cache, 2, 2, true);
  I::readClean(cache);
  ASSERT_EQ(cache.Stats().Values, 2) << "no doubt, nothing dropped";

  cache.Unconfirm();
  clock.Advance(1s);
  I::readStarted(cache);
  clock.Advance(1s);
  cache.Set("/ch/1/fdr", -5.0, "", "dump");
  I::readDone(cache, 1, 1, true);  // a path failed: no clean read
  EXPECT_TRUE(cache.Get("/ch/48/fdr"));

  clock.Advance(1s);
  I::readStarted(cache);
  clock.Advance(1s);
  cache.Set("/ch/1/fdr", -5.0, "", "dump");
  cache.Event(Float("/ch/2/fdr", -1));  // during the read: the console has it
  I::readDone(cache, 1, 1, true);
  I::readClean(cache);
  EXPECT_TRUE(cache.Get("/ch/1/fdr"));
  EXPECT_TRUE(cache.Get("/ch/2/fdr"));
  EXPECT_FALSE(cache.Get("/ch/48/fdr"));
  EXPECT_EQ(cache.Query("/ch", "", 0).size(), 2u);
  EXPECT_EQ(cache.Stats().Values, 2);

  cache.Set("/ch/48/fdr", 0.0, "", "dump");
  I::readStarted(cache);
  I::readDone(cache, 1, 1, true);
  I::readClean(cache);
  EXPECT_TRUE(cache.Get("/ch/48/fdr")) << "swept once, not at every read";
}

TEST_F(ReadyTest, ExpectedEchoAttributesEvents) {
  cache.Event(Float("/ch/1/fdr", 0));
  cache.Expect("/ch/1/fdr", "ann");
  clock.Advance(1999ms);
  cache.Event(Float("/ch/1/fdr", 0.5f));
  auto v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "write");
  EXPECT_EQ(v.User, "ann");
  auto log = cache.Changes(0, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].User, "ann");
  EXPECT_EQ(log[0].Source, "write");
  // The mark is not used up by the first event.
  cache.Event(Float("/ch/1/fdr", 0.7f));
  EXPECT_EQ(cache.Get("/ch/1/fdr")->User, "ann");
  clock.Advance(1ms);  // exactly 2 s after the mark
  cache.Event(Float("/ch/1/fdr", 0.9f));
  v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "event");
  EXPECT_EQ(v.User, "");
}

// Which paths a mark covers and whose their echoes are, each path marked
// alone or a change's run of writes marked at once: a node's model covers
// the node, a path itself only, no writer no one. A path marked by another
// writer just before is the new writer's.
TEST_F(ReadyTest, EchoCoverage) {
  struct Mark {
    const char* path;
    const char* user;
  };
  const Mark marks[] = {{"/ch/1/mdl", "ann"},  {"/ch/3/fdr", "dee"}, {"/mute", "bob"},
                        {"/bus/1/fdr", "cy"}, {"/ch/2/fdr", ""},     {"/ch/3/fdr", "cy"}};
  struct Case {
    const char* path;
    const char* user;  // "" when not covered
  };
  const Case cases[] = {
      {"/ch/1/mdl", "ann"}, {"/ch/1/fdr", "ann"},  {"/ch/1/name", "ann"}, {"/ch/1/eq/1g", ""},
      {"/ch/10/fdr", ""},   {"/bus/1/fdr/x", ""},  {"/mute", "bob"},      {"/mutex", ""},
      {"/ch/2/fdr", ""},    {"/bus/1/fdr", "cy"},  {"/ch/3/fdr", "cy"},
  };
  for (const bool together : {false, true}) {
    base::FakeClock at;
    Cache fresh;
    fresh.clock = &at;
    if (together) {
      // Each writer's paths in one list, in the order marked.
      std::vector<std::string> users;
      for (const Mark& m : marks) {
        if (std::find(users.begin(), users.end(), m.user) == users.end()) users.emplace_back(m.user);
      }
      for (const std::string& user : users) {
        std::vector<std::string_view> paths;
        for (const Mark& m : marks) {
          if (m.user == user) paths.emplace_back(m.path);
        }
        fresh.ExpectMany(paths, user);
      }
    } else {
      for (const Mark& m : marks) fresh.Expect(m.path, m.user);
    }
    for (const auto& c : cases) {
      fresh.Event(Float(c.path, 1));
      auto v = *fresh.Get(c.path);
      EXPECT_EQ(v.User, c.user) << c.path << (together ? ", marked together" : ", marked alone");
      EXPECT_EQ(v.Source, *c.user ? "write" : "event") << c.path << (together ? ", marked together" : ", marked alone");
    }
  }
}

TEST_F(ReadyTest, ExpiredOwnMarkFallsBackToTheNode) {
  cache.Expect("/ch/1/fdr", "bob");
  clock.Advance(2s);
  cache.Expect("/ch/1/mdl", "ann");
  cache.Event(Float("/ch/1/fdr", 1));
  EXPECT_EQ(cache.Get("/ch/1/fdr")->User, "ann");
}

TEST_F(ReadyTest, SweepKeepsLiveMarks) {
  for (int i = 0; i < 600; ++i) cache.Expect("/old/" + std::to_string(i), "ann");
  clock.Advance(3s);
  for (int i = 0; i < 600; ++i) cache.Expect("/new/" + std::to_string(i), "bob");
  // Every new mark is alive although more than 512 are held.
  for (int i = 0; i < 600; i += 97) {
    cache.Event(Float("/new/" + std::to_string(i), 1));
    EXPECT_EQ(cache.Get("/new/" + std::to_string(i))->User, "bob");
  }
  cache.Event(Float("/old/1", 1));
  EXPECT_EQ(cache.Get("/old/1")->User, "");
}

// Tovanel's own writes under load: the console's answer comes late or after
// several writes of the path, the marks were made before a long list was
// sent, or many paths are marked at once. Each row ends with the console's
// answer at the path and names who the change log says made it.
TEST_F(ReadyTest, OwnWritesUnderLoadAreNeverTheDesks) {
  const osc::Message sff = Msg("/ch/1/fdr", "sff", {string("-10.0"), 0.6f, -10.0f});
  auto wrote = [](Cache& c, float v) { c.Write(Float("/ch/1/fdr", v), "ann (app)"); };
  struct Case {
    const char* name;
    std::function<void(Cache&)> before;  // marks and writes, then the wait
    osc::Message answer;                 // the console's event at /ch/1/fdr
    const char* who;                     // the change's user, "" for the desk
  };
  const std::vector<Case> cases = {
      {"marked and written, the echo 3 s late",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
         clock.Advance(3s);
       },
       sff, "ann"},
      {"a list marked first and sent 2.5 s later, echoed after 1 s",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         clock.Advance(2500ms);
         wrote(c, -10);
         clock.Advance(1s);
       },
       sff, "ann"},
      {"five writes of the path, the first one's echo 3 s after the last",
       [&](Cache& c) {
         for (float v : {-10.0f, -8.0f, -6.0f, -4.0f, -2.0f}) {
           c.Expect("/ch/1/fdr", "ann");
           wrote(c, v);
           clock.Advance(10ms);
         }
         clock.Advance(3s);
       },
       sff, "ann"},
      {"its read-back unanswered, the console's event 10 s later",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
         auto w = c.Unanswered("/ch/1/fdr");
         ASSERT_TRUE(w);
         clock.Advance(300ms);
         c.ReadBack("/ch/1/fdr", *w, std::nullopt);
         clock.Advance(10s);
       },
       sff, "ann"},
      {"a late mark's echo while more than the sweep's bound are held",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
         clock.Advance(3s);
         for (int i = 0; i < 600; ++i) c.Expect("/other/" + std::to_string(i), "bob");
       },
       sff, "ann"},
      {"the echo before the write's own report, which marks it",
       [&](Cache& c) {
         c.Event(Msg("/ch/1/fdr", "sff", {string("-10.0"), 0.6f, -10.0f}));
         clock.Advance(50ms);
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
       },
       sff, "ann"},
      {"the desk's move to a value an app writes 2 s later",
       [&](Cache& c) {
         c.Event(Msg("/ch/1/fdr", "sff", {string("-10.0"), 0.6f, -10.0f}));
         clock.Advance(2s);
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
       },
       sff, ""},
      {"the desk moves it elsewhere after the mark's life",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
         clock.Advance(3s);
       },
       Msg("/ch/1/fdr", "sff", {string("-20.0"), 0.4f, -20.0f}), ""},
      {"the desk moves it to the written value a minute after",
       [&](Cache& c) {
         c.Expect("/ch/1/fdr", "ann");
         wrote(c, -10);
         clock.Advance(61s);
       },
       sff, ""},
      {"another client's write, unmarked",
       [&](Cache& c) {
         wrote(c, -10);
         clock.Advance(3s);
       },
       sff, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row on a cache of its own that holds the fader at -30 dB.
    Cache own;
    own.clock = &clock;
    own.Event(Msg("/ch/1/fdr", "sff", {string("-30.0"), 0.3f, -30.0f}));
    c.before(own);
    own.Event(c.answer);
    auto log = own.Changes(0, "/ch/1/fdr", 0).Changes;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().User, c.who);
    EXPECT_EQ(log.back().Source, *c.who ? "write" : "event");
  }
}

// A read-back that comes after the write's own answer was given up names
// the writer as the mark does: the change service's write is its own, not
// an app's by the name its report carries.
TEST_F(ReadyTest, ALateReadBackNamesTheMarksWriter) {
  cache.Event(Msg("/ch/1/fdr", "sff", {string("-30.0"), 0.3f, -30.0f}));
  cache.Expect("/ch/1/fdr", "assistant");
  cache.Write(Float("/ch/1/fdr", -10), "assistant (app)");
  auto w = cache.Unanswered("/ch/1/fdr");
  ASSERT_TRUE(w);
  clock.Advance(1500ms);
  cache.ReadBack("/ch/1/fdr", *w, Reading{-10.0f, "-10.0"});
  auto log = cache.Changes(0, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].User, "assistant");
  EXPECT_EQ(log[0].Source, "write");
}

TEST_F(ReadyTest, Prune) {
  for (const char* p : {"/ch/1/fdr", "/ch/1/name", "/ch/1/$col", "/ch/1/eq/on", "/ch/10/name"}) {
    cache.Set(p, 0.0, "", "dump");
  }
  uint64_t v = cache.Version();
  int64_t seq = cache.Seq();
  std::vector<string> keep = {"fdr"};
  cache.Prune("/ch/1/", keep);
  EXPECT_EQ(cache.Version(), v + 1);
  EXPECT_EQ(cache.Seq(), seq);
  EXPECT_FALSE(cache.Get("/ch/1/name"));
  for (const char* p : {"/ch/1/fdr", "/ch/1/$col", "/ch/1/eq/on", "/ch/10/name"}) EXPECT_TRUE(cache.Get(p)) << p;
  EXPECT_EQ(cache.Stats().Values, 4);
  EXPECT_EQ(cache.Query("/ch/1", "", 0).size(), 3u);

  cache.Prune("/bus/1", keep);
  EXPECT_EQ(cache.Version(), v + 1);

  // A pruned path that comes back is a first value again: no change logged.
  cache.Event(Float("/ch/1/name", 3));
  EXPECT_EQ(cache.Seq(), seq);
  EXPECT_EQ(cache.Stats().Values, 5);
}

}  // namespace
}  // namespace tovanel::state
