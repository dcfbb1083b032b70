#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/internal.h"
#include "internal/state/sort.h"
#include "internal/testkit/messages.h"

namespace tovanel::state {

namespace {

using namespace std::chrono_literals;
using std::string;

using testkit::Float;
using testkit::Msg;

osc::Message Reply(string address, string display, float norm, float value) {
  return Msg(std::move(address), "sff", {std::move(display), norm, value});
}

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() { cache.clock = &clock; }
  base::FakeClock clock;
  Cache cache;
};

TEST_F(CacheTest, EventMapsStatusPaths) {
  cache.Event(Float("/ch/1/$fdr", 0.5f));
  cache.Event(Msg("/ch/1/$name", "s", {string("Vox")}));
  cache.Event(Msg("/ch/1/$", "s", {string("x")}));
  EXPECT_EQ(cache.Get("/ch/1/fdr")->Value, Any(0.5));
  EXPECT_FALSE(cache.Get("/ch/1/$fdr"));
  EXPECT_EQ(cache.Get("/ch/1/$name")->Value, Any(string("Vox")));
  EXPECT_TRUE(cache.Get("/ch/1/$"));
  auto v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "event");
  EXPECT_EQ(v.Updated, clock.Now());
  EXPECT_TRUE(v.Confirmed.IsZero());
  EXPECT_EQ(v.Display, "");
}

TEST_F(CacheTest, EventsCountedEvenWhenUnchanged) {
  cache.Event(Msg("/ch/1/fdr", "", {}));
  EXPECT_EQ(cache.Stats().Events, 0);
  EXPECT_FALSE(cache.Get("/ch/1/fdr"));
  cache.Event(Float("/ch/1/fdr", 0.5f));
  cache.Event(Float("/ch/1/fdr", 0.5f));
  EXPECT_EQ(cache.Stats().Events, 2);
  EXPECT_EQ(cache.Stats().Values, 1);
}

TEST_F(CacheTest, ReplyShapedEventIsAnswered) {
  cache.Event(Reply("/ch/1/$fdr", "-3.0", 0.6f, -3.0f));
  auto a = cache.Answer("/ch/1/fdr", 30s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Address, "/ch/1/fdr");
  EXPECT_EQ(a->Tags, "sff");
  EXPECT_EQ(a->Args[0], osc::Value(string("-3.0")));
  auto v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Confirmed, clock.Now());
  EXPECT_EQ(v.Display, "-3.0");
  EXPECT_EQ(v.Value, Any(-3.0));

  cache.Event(Msg("/ch/2/fdr", "sf", {string("-3.0"), 0.6f}));
  EXPECT_FALSE(cache.Answer("/ch/2/fdr", 30s));
}

TEST_F(CacheTest, AnswerAge) {
  cache.Learn(Reply("/ch/1/fdr", "0.0", 0.75f, 0.0f));
  clock.Advance(30s);
  EXPECT_TRUE(cache.Answer("/ch/1/fdr", 30s));
  clock.Advance(1ms);
  EXPECT_FALSE(cache.Answer("/ch/1/fdr", 30s));

  cache.Learn(Reply("/ch/1/fdr", "0.0", 0.75f, 0.0f));
  EXPECT_TRUE(cache.Answer("/ch/1/fdr", 30s));
  cache.Write(Float("/ch/1/fdr", 0.5f), "ann");
  EXPECT_FALSE(cache.Answer("/ch/1/fdr", 30s));
  cache.Learn(Reply("/ch/1/fdr", "0.0", 0.75f, 0.0f));
  cache.Set("/ch/1/fdr", 0.0, "", "dump");
  EXPECT_FALSE(cache.Answer("/ch/1/fdr", 30s));
  EXPECT_FALSE(cache.Answer("/nothing", 30s));
}

TEST_F(CacheTest, LearnKeepsSourceOfAnEqualValue) {
  cache.Write(Msg("/ch/1/fdr", "f", {-3.0f}), "ann");
  base::Time written = clock.Now();
  clock.Advance(1s);
  cache.Learn(Reply("/ch/1/fdr", "-3.0", 0.6f, -3.0f));
  auto v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "write");
  EXPECT_EQ(v.User, "ann");
  EXPECT_EQ(v.Confirmed, clock.Now());
  EXPECT_EQ(v.Updated, clock.Now());
  EXPECT_NE(v.Updated, written);
  ASSERT_TRUE(cache.Answer("/ch/1/fdr", 1s));
  EXPECT_TRUE(cache.Changes(0, "", 0).Changes.empty());

  cache.Learn(Reply("/ch/1/fdr", "-6.0", 0.5f, -6.0f));
  v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "reply");
  EXPECT_EQ(v.User, "ann");
  auto log = cache.Changes(0, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Source, "reply");
  EXPECT_EQ(log[0].User, "ann");

  cache.Learn(Msg("/ch/1/fdr", "f", {1.0f}));  // not reply-shaped
  cache.Learn(Msg("/ch/1/fdr", "sfff", {string("x"), 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(cache.Get("/ch/1/fdr")->Value, Any(-6.0));
}

TEST_F(CacheTest, LearnStoresUnderTheAddressAsReceived) {
  cache.Learn(Reply("/ch/1/$fdr", "-3.0", 0.6f, -3.0f));
  EXPECT_TRUE(cache.Get("/ch/1/$fdr"));
  EXPECT_FALSE(cache.Get("/ch/1/fdr"));
}

TEST_F(CacheTest, ValueShapes) {
  cache.Event(Msg("/a", "sfi", {string("3"), 0.1f, int32_t{2}}));
  cache.Event(Msg("/b", "sfi", {string("ON"), 1.0f, int32_t{1}}));
  cache.Event(Float("/c", 0.25f));
  cache.Event(Msg("/d", "T", {true}));
  EXPECT_EQ(cache.Get("/a")->Value, Any(3.0));
  EXPECT_EQ(cache.Get("/a")->Display, "3");
  EXPECT_EQ(cache.Get("/b")->Value, Any(1.0));
  EXPECT_EQ(cache.Get("/b")->Display, "ON");
  EXPECT_EQ(cache.Get("/c")->Value, Any(0.25));
  EXPECT_EQ(cache.Get("/c")->Display, "");
  EXPECT_EQ(cache.Get("/d")->Value, Any(1.0));
}

TEST_F(CacheTest, WriteStoresTheFirstArgument) {
  cache.Write(Msg("/ch/1/mute", "", {}), "ann");
  EXPECT_EQ(cache.Stats().Writes, 0);
  cache.Write(Msg("/ch/1/mute", "ii", {int32_t{1}, int32_t{7}}), "ann");
  auto v = *cache.Get("/ch/1/mute");
  EXPECT_EQ(v.Value, Any(1.0));
  EXPECT_EQ(v.Source, "write");
  EXPECT_EQ(v.User, "ann");
  EXPECT_TRUE(v.Confirmed.IsZero());
  EXPECT_EQ(cache.Stats().Writes, 1);
  cache.Write(Msg("/ch/$1/mute", "i", {int32_t{0}}), "bob");  // no path mapping
  EXPECT_TRUE(cache.Get("/ch/$1/mute"));
}

// A write is shown as sent only until the console answers it: its echo,
// the read-back of a write it didn't echo, a full read or the change
// service's read-back. Then the cache holds what the console holds, and the
// change log has the change from what it held before to that, or nothing
// when it kept what it held.
TEST_F(CacheTest, AWriteShowsUntilTheConsoleAnswers) {
  struct Logged {
    Any before;
    Any after;
    string user;
  };
  struct Case {
    string what;
    bool known = true;  // the console's fader was read before the write
    std::function<void(Cache&, uint64_t write)> answer;
    std::optional<Any> holds;  // what the cache holds after; none: no value
    string source;
    std::optional<Logged> logged;
  };
  const string name60k(60000, 'K');
  const std::vector<Case> cases = {
      {"its echo, as sent", true, [](Cache& c, uint64_t) { c.Event(Float("/ch/9/fdr", -20)); }, Any(-20.0), "write",
       Logged{-10.0, -20.0, "tablet"}},
      {"its echo, as the console kept it", true, [](Cache& c, uint64_t) { c.Event(Float("/ch/9/fdr", 0)); },
       Any(0.0), "write", Logged{-10.0, 0.0, "tablet"}},
      {"the read-back: kept what it held", true,
       [](Cache& c, uint64_t w) { c.ReadBack("/ch/9/fdr", w, Reading{-10.0f, "-10.0"}); }, Any(-10.0), "dump",
       std::nullopt},
      {"the read-back: took it, never echoed", true,
       [](Cache& c, uint64_t w) { c.ReadBack("/ch/9/fdr", w, Reading{-20.0f, "-20.0"}); }, Any(-20.0), "write",
       Logged{-10.0, -20.0, "tablet"}},
      {"the read-back: no answer", true, [](Cache& c, uint64_t w) { c.ReadBack("/ch/9/fdr", w, std::nullopt); },
       Any(-10.0), "dump", std::nullopt},
      {"the read-back of a path never read: no answer", false,
       [](Cache& c, uint64_t w) { c.ReadBack("/ch/9/fdr", w, std::nullopt); }, std::nullopt, "", std::nullopt},
      {"the read-back of a path never read: its value", false,
       [](Cache& c, uint64_t w) { c.ReadBack("/ch/9/fdr", w, Reading{-20.0f, "-20.0"}); }, Any(-20.0), "write",
       std::nullopt},
      {"a read-back asked before a later write", true,
       [](Cache& c, uint64_t w) {
         c.Write(Float("/ch/9/fdr", -30), "tablet");
         c.ReadBack("/ch/9/fdr", w, Reading{-10.0f, "-10.0"});
       },
       Any(-30.0), "write", std::nullopt},
      {"a full read", true, [](Cache& c, uint64_t) { c.Set("/ch/9/fdr", -10.0, "", "dump"); }, Any(-10.0), "dump",
       std::nullopt},
      {"the change service's read-back: kept what it held", true,
       [](Cache& c, uint64_t) { c.ConfirmAs("/ch/9/fdr", -10.0f, "-10.0", ""); }, Any(static_cast<double>(-10.0f)),
       "dump", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache;
    cache.clock = &clock;
    if (c.known) cache.Set("/ch/9/fdr", -10.0, "", "dump");
    cache.Write(Msg("/ch/9/fdr", "ff", {-20.0f, -10.0f}), "tablet");
    auto shown = cache.Get("/ch/9/fdr");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Value, Any(-20.0)) << "shown as sent";
    EXPECT_EQ(shown->Source, "write");
    EXPECT_TRUE(cache.Changes(0, "", 0).Changes.empty()) << "nothing logged before the console answers";
    const std::optional<uint64_t> write = cache.Unanswered("/ch/9/fdr");
    ASSERT_TRUE(write);
    c.answer(cache, *write);
    auto held = cache.Get("/ch/9/fdr");
    ASSERT_EQ(held.has_value(), c.holds.has_value());
    if (held) {
      EXPECT_EQ(held->Value, *c.holds);
      EXPECT_EQ(held->Source, c.source);
    }
    if (c.what != "a read-back asked before a later write") {
      EXPECT_FALSE(cache.Unanswered("/ch/9/fdr")) << "answered";
    }
    auto log = cache.Changes(0, "", 0).Changes;
    ASSERT_EQ(log.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log[0].Before, c.logged->before);
      EXPECT_EQ(log[0].After, c.logged->after);
      EXPECT_EQ(log[0].User, c.logged->user);
      EXPECT_EQ(log[0].Source, "write");
    }
  }

  // A truncated name: the echo brings what the console kept, and the log
  // has that, never the 60,000 characters.
  Cache named;
  named.Set("/ch/13/name", string("Keys"), "", "dump");
  named.Write(Msg("/ch/13/name", "s", {name60k}), "tablet");
  named.Event(Msg("/ch/13/name", "s", {name60k.substr(0, 16)}));
  EXPECT_EQ(named.Get("/ch/13/name")->Value, Any(name60k.substr(0, 16)));
  auto log = named.Changes(0, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Before, Any(string("Keys")));
  EXPECT_EQ(log[0].After, Any(name60k.substr(0, 16)));
}

TEST_F(CacheTest, ConfirmAs) {
  cache.Event(Reply("/ch/1/fdr", "-3.0", 0.6f, -3.0f));
  base::Time first = clock.Now();
  clock.Advance(1s);
  // Within the tolerance: the record stays, value and confirmation move.
  cache.ConfirmAs("/ch/1/fdr", -3.01f, "-3.01", "ann");
  auto v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Updated, first);
  EXPECT_EQ(v.Source, "event");
  EXPECT_EQ(v.User, "");
  EXPECT_EQ(v.Confirmed, clock.Now());
  EXPECT_EQ(v.Display, "-3.01");
  EXPECT_EQ(v.Value, Any(static_cast<double>(-3.01f)));
  EXPECT_TRUE(v.reply);
  EXPECT_TRUE(cache.Changes(0, "", 0).Changes.empty());

  // A different value without a user and without a mark.
  cache.ConfirmAs("/ch/1/fdr", -10.0, "-10.0", "");
  v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "reply");
  EXPECT_EQ(v.User, "");
  EXPECT_FALSE(v.reply);
  EXPECT_EQ(v.Updated, clock.Now());
  EXPECT_EQ(cache.Changes(0, "", 0).Changes.size(), 1u);

  // A different value with a mark in force.
  cache.Expect("/ch/1/fdr", "ann");
  cache.ConfirmAs("/ch/1/fdr", -20.0, "", "");
  v = *cache.Get("/ch/1/fdr");
  EXPECT_EQ(v.Source, "write");
  EXPECT_EQ(v.User, "ann");

  // A user given wins over the mark.
  cache.ConfirmAs("/ch/1/fdr", -30.0, "", "bob");
  EXPECT_EQ(cache.Get("/ch/1/fdr")->User, "bob");

  // A first value.
  cache.ConfirmAs("/ch/2/fdr", true, "", "");
  v = *cache.Get("/ch/2/fdr");
  EXPECT_EQ(v.Value, Any(1.0));
  EXPECT_EQ(v.Source, "reply");
}

TEST_F(CacheTest, SetStoresWhatItIsGiven) {
  cache.Set("/ch/1/name", string("Vox"), "", "dump");
  cache.Set("/ch/1/mute", int32_t{1}, "ON", "custom");
  auto v = *cache.Get("/ch/1/mute");
  EXPECT_EQ(v.Value, Any(int32_t{1}));  // not normalised
  EXPECT_EQ(v.Source, "custom");
  EXPECT_EQ(v.Display, "ON");
  EXPECT_TRUE(v.Confirmed.IsZero());
  EXPECT_FALSE(v.reply);
}

// Every kind a parameter can hold, and texts on both sides of the length
// a record keeps in itself, come back exactly from every reader: Get,
// Each, Query, and the change log's before and after with their texts.
TEST_F(CacheTest, EveryKindAndTextLengthReadsBackExactly) {
  const string seven = "abcdefg", eight = "abcdefgh", zero = string("a\0b", 3);
  const std::vector<Any> values = {
      nullptr, true, int32_t{-7}, int64_t{1} << 40, 0.25f, -1e300, string(), string("k"), seven, eight,
      string(300, 'x'), zero, osc::Blob{}, osc::Blob{0, 1, 2, 0, 255, 9, 8, 7, 6}, osc::Impulse{},
      osc::Timetag{0x0123456789abcdefull}};
  const std::vector<string> texts = {"", "k", seven, eight, string(40, 'y'), zero};
  for (size_t i = 0; i < values.size(); ++i) {
    const string path = "/kind/" + std::to_string(i);
    // A display that no value's text matches, so each write is a change.
    const string& t = texts[i % texts.size()];
    const string display = t.empty() ? "" : "#" + t.substr(1);
    const string& user = texts[(i + 1) % texts.size()];
    cache.Set(path, string("before ") + std::to_string(i), display, "dump");
    cache.Write(Msg(path, "", {values[i]}), user);  // Write keeps the first argument
    auto v = cache.Get(path);
    ASSERT_TRUE(v) << path;
    const Any want = normalize(values[i]);
    EXPECT_EQ(v->Value, want) << path;
    EXPECT_EQ(v->User, user) << path;
    EXPECT_EQ(v->Source, "write") << path;
    EXPECT_TRUE(cache.Changes(0, path, 1).Changes.empty()) << path << ": logged once the console answers";
    cache.Event(Msg(path, "", {values[i]}));  // its echo
    auto q = cache.Query(path, "", 0);
    ASSERT_EQ(q.size(), 1u) << path;
    EXPECT_EQ(q[0].Path, path);
    EXPECT_EQ(q[0].Value, want) << path;
    auto log = cache.Changes(0, path, 1);
    ASSERT_EQ(log.Changes.size(), 1u) << path;
    EXPECT_EQ(log.Changes[0].Before, Any(string("before ") + std::to_string(i))) << path;
    EXPECT_EQ(log.Changes[0].BeforeDisplay, display) << path;
    EXPECT_EQ(log.Changes[0].After, want) << path;
    EXPECT_EQ(log.Changes[0].User, user) << path;
  }
  std::map<string, Any> seen;
  cache.Each([&](const string& p, const Value& v) { seen[p] = v.Value; });
  ASSERT_EQ(seen.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(seen["/kind/" + std::to_string(i)], normalize(values[i]));
}

// A change handed out, and a change still in the log, keep their texts when
// the value they came from is replaced and when the log lets them go.
TEST_F(CacheTest, ChangesOutliveTheValuesTheyCameFrom) {
  cache.MaxChanges = 2;
  const string longName = string(64, 'n');
  cache.Set("/ch/1/name", longName, "", "dump");
  cache.Event(Msg("/ch/1/name", "s", {longName + "2"}));
  auto first = cache.Changes(0, "", 0);
  for (int i = 3; i < 8; ++i) cache.Event(Msg("/ch/1/name", "s", {longName + std::to_string(i)}));
  ASSERT_EQ(first.Changes.size(), 1u);
  EXPECT_EQ(first.Changes[0].Before, Any(longName));
  EXPECT_EQ(first.Changes[0].After, Any(longName + "2"));
  auto now = cache.Changes(0, "", 0);
  ASSERT_EQ(now.Changes.size(), 2u);
  EXPECT_FALSE(now.Complete);
  EXPECT_EQ(now.Changes[0].Before, Any(longName + "5"));
  EXPECT_EQ(now.Changes[1].After, Any(longName + "7"));
  EXPECT_EQ(cache.Get("/ch/1/name")->Value, Any(longName + "7"));
}

TEST_F(CacheTest, GetMissingAndEach) {
  EXPECT_FALSE(cache.Get("/x"));
  cache.Set("/a", 1.0, "", "dump");
  cache.Set("/b", 2.0, "", "dump");
  std::map<string, Any> seen;
  int n = cache.Each([&](const string& p, const Value& v) { seen[p] = v.Value; });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(seen, (std::map<string, Any>{{"/a", 1.0}, {"/b", 2.0}}));
}

// A list read gives what Get would at each place, the same path twice
// included, and nothing where a path was never seen or lost its value.
TEST_F(CacheTest, GetValuesReadsEachPathOfAListAsGetDoes) {
  // Enough paths that the index has grown a few times.
  for (int ch = 1; ch <= 40; ++ch) {
    for (int i = 1; i <= 30; ++i) cache.Set("/ch/" + std::to_string(ch) + "/p/" + std::to_string(i), i * 0.5, "", "dump");
  }
  cache.Set("/ch/1/name", string("Vocal one, a name longer than a word"), "", "dump");
  cache.Set("/ch/1/in/conn/in", 4.0, "5", "dump");
  cache.Set("/ch/2/mute", 1.0, "", "dump");
  const string keep[] = {"p"};
  cache.Prune("/ch/2", keep);  // its slot stays, its value is gone
  std::vector<string> seen;
  cache.OnRead = [&](std::string_view p) { seen.emplace_back(p); };
  const std::vector<string> paths = {"/ch/1/name", "/ch/40/p/30", "/nowhere", "/ch/1/in/conn/in",
                                     "/ch/2/mute", "/ch/1/name", ""};
  const std::vector<std::optional<Reading>> got = cache.GetValues(paths);
  EXPECT_EQ(seen, paths);
  ASSERT_EQ(got.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const std::optional<Value> one = cache.Get(paths[i]);
    ASSERT_EQ(got[i].has_value(), one.has_value());
    if (!one) continue;
    EXPECT_EQ(got[i]->Value, one->Value);
    EXPECT_EQ(got[i]->Display, one->Display);
  }
  EXPECT_EQ(got[1]->Value, Any(15.0));
  EXPECT_EQ(got[3]->Display, "5");
  EXPECT_FALSE(got[4]);
  // A cache that has never held a path.
  const Cache empty;
  const std::vector<std::optional<Reading>> none = empty.GetValues(paths);
  EXPECT_EQ(none.size(), paths.size());
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](const auto& r) { return r.has_value(); }));
}

// The whole-value list read gives each place what Get gives, every field
// of it: where the value came from and when the console confirmed it, which
// a writer asks before it trusts a value, an app's unconfirmed write among
// them.
TEST_F(CacheTest, GetManyReadsEachPathOfAListWholeAsGetDoes) {
  for (int ch = 1; ch <= 40; ++ch) cache.Set("/ch/" + std::to_string(ch) + "/fdr", -ch * 1.0, "", "dump");
  cache.Set("/ch/1/name", string("Vocal one, a name longer than a word"), "", "dump");
  cache.Write(Float("/ch/3/fdr", 2.5f), "tablet");  // not echoed yet
  cache.ConfirmAs("/ch/4/fdr", -3.5, "-3.5", "");  // the console answered
  cache.Set("/ch/2/mute", 1.0, "", "dump");
  const string keep[] = {"fdr"};
  cache.Prune("/ch/2", keep);
  std::vector<string> seen;
  cache.OnRead = [&](std::string_view p) { seen.emplace_back(p); };
  const std::vector<string> paths = {"/ch/3/fdr", "/ch/40/fdr", "/nowhere", "/ch/1/name",
                                     "/ch/2/mute", "/ch/4/fdr", "/ch/3/fdr", ""};
  const std::vector<std::optional<Value>> got = cache.GetMany(paths);
  EXPECT_EQ(seen, paths);
  ASSERT_EQ(got.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(got[i], cache.Get(paths[i]));
  }
  ASSERT_TRUE(got[0] && got[5]);
  EXPECT_EQ(got[0]->Source, kSourceWrite);
  EXPECT_EQ(got[0]->User, "tablet");
  EXPECT_EQ(got[1]->Value, Any(-40.0));
  EXPECT_FALSE(got[2]);
  EXPECT_FALSE(got[4]);
  EXPECT_EQ(got[5]->Source, kSourceReply);
  EXPECT_EQ(got[5]->Display, "-3.5");
  EXPECT_FALSE(got[5]->Confirmed.IsZero());
  const Cache empty;
  const std::vector<std::optional<Value>> none = empty.GetMany(paths);
  EXPECT_EQ(none.size(), paths.size());
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](const auto& v) { return v.has_value(); }));
}

TEST_F(CacheTest, Query) {
  for (const char* p : {"/ch/10/fdr", "/ch/2/fdr", "/ch/1/fdr", "/ch/1/name", "/ch/1", "/ch/1$x", "/bus/1/fdr",
                        "/ch/1/eq/1g"}) {
    cache.Set(p, 0.0, "", "dump");
  }
  auto paths = [](const std::vector<Entry>& es) {
    std::vector<string> out;
    for (const auto& e : es) out.push_back(e.Path);
    return out;
  };
  using V = std::vector<string>;
  EXPECT_EQ(paths(cache.Query("/ch/1", "", 0)), (V{"/ch/1", "/ch/1/eq/1g", "/ch/1/fdr", "/ch/1/name"}));
  EXPECT_EQ(paths(cache.Query("/ch/1/", "", 0)), (V{"/ch/1", "/ch/1/eq/1g", "/ch/1/fdr", "/ch/1/name"}));
  EXPECT_EQ(paths(cache.Query("", "FDR", 0)), (V{"/bus/1/fdr", "/ch/1/fdr", "/ch/2/fdr", "/ch/10/fdr"}));
  EXPECT_EQ(paths(cache.Query("/ch", "fdr", 2)), (V{"/ch/1/fdr", "/ch/2/fdr"}));
  EXPECT_EQ(paths(cache.Query("/CH", "", 0)), V{});
  EXPECT_EQ(paths(cache.Query("/", "name", -1)), V{"/ch/1/name"});
  auto es = cache.Query("/ch/1/name", "", 0);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Source, "dump");
  EXPECT_EQ(es[0].Value, Any(0.0));
}

TEST_F(CacheTest, LimitedQueryIsTheFirstOfTheFull) {
  // Numbers by value (/ch/2 before /ch/10), nodes before what lies below
  // them, names with digits (1g, 10g, 2g by bytes), two spellings of one
  // number (01 and 1), and slots whose values were pruned: they are neither
  // listed nor counted.
  for (const char* p : {"/ch/10", "/ch/2", "/ch/1", "/ch/1/fdr", "/ch/10/fdr", "/ch/2/fdr", "/ch/1/eq/1g",
                        "/ch/1/eq/10g", "/ch/1/eq/2g", "/ch/01/fdr", "/ch/1/name", "/Ch/3/FDR", "/bus/1/fdr",
                        "/bus/12/name", "/bus/2/mute", "/mtx/3/mute", "/fx/10/type", "/fx/9/type", "/ch/3/mute",
                        "/ch/3/name", "/ch/3/fdr"}) {
    cache.Set(p, string(p), "", "dump");
  }
  // Enough values that the first few are a small part of all of them.
  for (int ch = 1; ch <= 40; ++ch) {
    for (int i = 1; i <= 60; ++i) cache.Set("/ch/" + std::to_string(ch) + "/p/" + std::to_string(i), i * 0.5, "", "dump");
  }
  const string keep[] = {"fdr", "p"};
  cache.Prune("/ch/3", keep);  // /ch/3/mute and /ch/3/name keep their slots but lose their values
  ASSERT_FALSE(cache.Get("/ch/3/mute"));

  struct Case {
    const char* prefix;
    const char* contains;
  };
  const Case cases[] = {
      {"", ""},     {"", "FDR"},      {"", "1"},      {"", "eq/1"}, {"/ch", ""},     {"/ch/", "fdr"},
      {"/ch/1", ""}, {"/ch/1/", "G"}, {"/ch/3", ""},  {"/bus", ""}, {"/ch", "name"}, {"", "p/1"},
      {"/CH", ""},  {"", "zz"},       {"/ch/1/fdr", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string("prefix \"") + c.prefix + "\" contains \"" + c.contains + "\"");
    const std::vector<Entry> all = cache.Query(c.prefix, c.contains, 0);
    for (const auto& e : all) {
      EXPECT_NE(e.Path, "/ch/3/mute");
      EXPECT_NE(e.Path, "/ch/3/name");
    }
    for (size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(naturalLess(all[i].Path, all[i - 1].Path)) << all[i].Path;
    const int n = static_cast<int>(all.size());
    for (int limit : {-1, 0, 1, 2, 3, 5, 17, n - 1, n, n + 1, 5000}) {
      QueryResult got = cache.QueryWithTotal(c.prefix, c.contains, limit);
      EXPECT_EQ(got.Total, n) << limit;
      const size_t want = limit > 0 ? std::min(all.size(), static_cast<size_t>(limit)) : all.size();
      ASSERT_EQ(got.Entries.size(), want) << limit;
      for (size_t i = 0; i < want; ++i) {
        EXPECT_EQ(got.Entries[i].Path, all[i].Path) << limit << " #" << i;
        EXPECT_EQ(static_cast<const Value&>(got.Entries[i]), static_cast<const Value&>(all[i])) << all[i].Path;
      }
      auto entries = cache.Query(c.prefix, c.contains, limit);
      ASSERT_EQ(entries.size(), want) << limit;
      for (size_t i = 0; i < want; ++i) EXPECT_EQ(entries[i].Path, all[i].Path) << limit << " #" << i;
    }
  }

  auto paths = [&](const char* prefix, const char* contains, int limit) {
    std::vector<string> out;
    for (const auto& e : cache.QueryWithTotal(prefix, contains, limit).Entries) out.push_back(e.Path);
    return out;
  };
  using V = std::vector<string>;
  // 01 and 1 are one number: the spellings decide between them.
  EXPECT_EQ(paths("/ch", "fdr", 4), (V{"/ch/01/fdr", "/ch/1/fdr", "/ch/2/fdr", "/ch/3/fdr"}));
  EXPECT_EQ(paths("/ch/1", "eq", 0), (V{"/ch/1/eq/10g", "/ch/1/eq/1g", "/ch/1/eq/2g"}));
  EXPECT_EQ(paths("", "", 6), (V{"/Ch/3/FDR", "/bus/1/fdr", "/bus/2/mute", "/bus/12/name", "/ch/01/fdr", "/ch/1"}));
  EXPECT_EQ(paths("/ch/3", "", 3), (V{"/ch/3/fdr", "/ch/3/p/1", "/ch/3/p/2"}));
  EXPECT_EQ(cache.QueryWithTotal("/ch/3", "", 3).Total, 61);
  EXPECT_EQ(cache.QueryWithTotal("", "", 1).Total, 21 - 2 + 40 * 60);
}

// The page and the total of a query, as a plain sort of the cached values
// by naturalCompare gives them: after a first read in no particular order,
// paths learned later, paths pruned, and a whole re-read that brings the
// pruned back.
TEST_F(CacheTest, QueriesAreTheSortedValuesAsTheCacheChanges) {
  // Numbers of different widths and spellings (2, 10, 01, 001), names
  // with digits (1g, 10g), a node with a value of its own, a trailing "/",
  // letter cases; nowhere a number beside a text at one place.
  std::vector<string> read = {"/ch/01/fdr", "/fx/3/", "/fx/3", "/fx/3/type", "/Ch/3/FDR", "/main/1/fdr"};
  for (const char* bus : {"/bus/1", "/bus/2", "/bus/10"}) read.push_back(string(bus) + "/fdr");
  for (int ch = 1; ch <= 12; ++ch) {
    const string base = "/ch/" + std::to_string(ch);
    read.push_back(base);
    for (const char* leaf : {"/fdr", "/mute", "/name", "/$solo", "/eq/1g", "/eq/10g", "/eq/2g", "/send/1/lvl",
                             "/send/2/lvl", "/send/10/lvl"}) {
      read.push_back(base + leaf);
    }
  }
  std::mt19937 rng(11);
  std::shuffle(read.begin(), read.end(), rng);

  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::pair<string, Value>> all;
    cache.Each([&](const string& p, const Value& v) { all.emplace_back(p, v); });
    SortGuarded(all, [](const auto& a, const auto& b) { return naturalCompare(a.first, b.first) < 0; });
    for (const char* prefix : {"", "/", "/ch", "/ch/", "/ch/1", "/ch/1/", "/ch/01", "/ch/10", "/ch/1/eq", "/ch/2/send",
                               "/bus", "/fx/3", "/fx/3/", "/CH", "/ch/1/fdr", "/c", "/nothing"}) {
      for (const char* contains : {"", "FDR", "1", "send/1"}) {
        const string needle = base::ToLower(contains);
        std::vector<const std::pair<string, Value>*> want;
        for (const auto& pv : all) {
          if (under(pv.first, prefix) && base::ToLower(pv.first).find(needle) != string::npos) want.push_back(&pv);
        }
        for (int limit : {-1, 0, 1, 2, 7, 500}) {
          SCOPED_TRACE(string("prefix \"") + prefix + "\" contains \"" + contains + "\" limit " + std::to_string(limit));
          QueryResult got = cache.QueryWithTotal(prefix, contains, limit);
          EXPECT_EQ(got.Total, static_cast<int>(want.size()));
          const size_t n = limit > 0 ? std::min(want.size(), static_cast<size_t>(limit)) : want.size();
          ASSERT_EQ(got.Entries.size(), n);
          for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(got.Entries[i].Path, want[i]->first) << "#" << i;
            EXPECT_EQ(static_cast<const Value&>(got.Entries[i]), want[i]->second) << want[i]->first;
          }
        }
      }
    }
    EXPECT_EQ(cache.QueryWithTotal("", "", 1).Total, cache.Stats().Values);
  };

  for (const auto& p : read) cache.Set(p, string(p), "", "dump");
  check("first read");

  for (const char* p : {"/ch/5/eq/3g", "/ch/13/fdr", "/ch/9/send/11/lvl", "/bus/3/fdr", "/aaa", "/ch/001/fdr",
                        "/ch/1/eq/100g"}) {
    cache.Event(Float(p, 0.5f));
  }
  check("paths learned after it");

  const string keepFader[] = {"fdr"}, keepOneBand[] = {"1g"};
  cache.Prune("/ch/2", keepFader);   // mute and name; $solo stays
  cache.Prune("/ch/1/eq", keepOneBand);  // 10g, 2g and the 100g learned
  cache.Prune("/fx/3", {});           // type, and /fx/3/: a leaf with an empty name
  ASSERT_FALSE(cache.Get("/ch/2/mute"));
  ASSERT_TRUE(cache.Get("/ch/2/$solo"));
  check("paths pruned");

  std::shuffle(read.begin(), read.end(), rng);
  for (const auto& p : read) cache.Set(p, string(p) + " again", "", "dump");
  cache.Set("/ch/14/name", string("new"), "", "dump");
  ASSERT_TRUE(cache.Get("/ch/2/mute"));
  check("a whole read again");
}

// Where a number and a text meet at one place the natural order has no
// answer (2 < 10 by number, 10 < 1a and 1a < 2 by bytes); the cache still
// gives every path one place, and a node's page and total stay whole.
TEST_F(CacheTest, NumbersBesideTextsHaveOnePlace) {
  for (const char* p : {"/x/1a", "/x/10/y", "/x/b", "/x/2", "/x/$a", "/x/10", "/x/2/y", "/x/1a/y"}) {
    cache.Set(p, 1.0, "", "dump");
  }
  auto paths = [&](const char* prefix, int limit) {
    std::vector<string> out;
    for (const auto& e : cache.Query(prefix, "", limit)) out.push_back(e.Path);
    return out;
  };
  using V = std::vector<string>;
  EXPECT_EQ(paths("", 0), (V{"/x/$a", "/x/2", "/x/2/y", "/x/10", "/x/10/y", "/x/1a", "/x/1a/y", "/x/b"}));
  EXPECT_EQ(paths("/x/1a", 0), (V{"/x/1a", "/x/1a/y"}));
  EXPECT_EQ(paths("/x/10", 1), V{"/x/10"});
  EXPECT_EQ(cache.QueryWithTotal("/x/10", "", 1).Total, 2);
  EXPECT_EQ(cache.QueryWithTotal("/x/2", "", 0).Total, 2);
}

TEST_F(CacheTest, VersionMovesOnRealDifferencesOnly) {
  uint64_t v0 = cache.Version();
  cache.Set("/a", 1.0, "", "dump");
  EXPECT_EQ(cache.Version(), v0 + 1);  // a new path
  cache.Set("/a", 1.0, "", "reply");
  cache.Write(Msg("/a", "f", {1.0f}), "ann");
  EXPECT_EQ(cache.Version(), v0 + 1);  // source, user and time alone
  cache.Set("/a", 1.0, "1.0", "dump");
  EXPECT_EQ(cache.Version(), v0 + 2);  // display
  cache.Set("/a", 1.01, "1.0", "dump");
  EXPECT_EQ(cache.Version(), v0 + 3);  // exact, no tolerance
  cache.Set("/a", int64_t{1}, "1.0", "dump");
  cache.Set("/a", int64_t{1}, "1.0", "dump");
  EXPECT_EQ(cache.Version(), v0 + 5);  // 64-bit integers never compare equal
  cache.Set("/a", std::numeric_limits<double>::quiet_NaN(), "1.0", "dump");
  cache.Set("/a", std::numeric_limits<double>::quiet_NaN(), "1.0", "dump");
  EXPECT_EQ(cache.Version(), v0 + 7);
}

TEST_F(CacheTest, Derived) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    int n = 0;
    cache.Each([&](const string&, const Value&) { ++n; });
    return n;
  };
  cache.Set("/ch/1/fdr", 0.0, "", "dump");
  EXPECT_EQ(*cache.Derived("model", build), 1);
  EXPECT_EQ(*cache.Derived("model", build), 1);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(cache.DerivedBuilds(), 1u) << "the count the cache keeps is the builds it ran";
  cache.Write(Msg("/ch/1/fdr", "f", {0.5f}), "ann");
  EXPECT_EQ(*cache.Derived("model", build), 1);
  EXPECT_EQ(builds, 2);
  cache.Learn(Msg("/ch/1/fdr", "sff", {string(""), 0.5f, 0.5f}));  // display moves: ""→""; value equal
  int before = builds;
  cache.Derived("model", build);
  EXPECT_EQ(builds, before);
  // Keys are separate, and so are result types under one key.
  EXPECT_EQ(*cache.Derived("other", [] { return string("x"); }), "x");
  EXPECT_EQ(*cache.Derived("model", [] { return string("y"); }), "y");
  EXPECT_EQ(*cache.Derived("model", build), 1);
  EXPECT_EQ(builds, before);
  EXPECT_EQ(cache.DerivedBuilds(), static_cast<uint64_t>(builds) + 2) << "every key's builds count";
}

TEST_F(CacheTest, ConcurrentUse) {
  // Writers, readers and a deriver at once: a smoke test for the locks
  // under the sanitizers.
  std::atomic<bool> done{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        cache.Get("/ch/1/fdr");
        cache.Query("/ch/1", "", 10);
        cache.Changes(0, "/ch", 5);
        cache.Readiness();
        cache.Derived("n", [&] { return cache.Each([](const string&, const Value&) {}); });
      }
    });
  }
  // A reader of pages while paths come and go: each page in order, its
  // total never short of it.
  readers.emplace_back([&] {
    while (!done.load()) {
      QueryResult q = cache.QueryWithTotal("/ch", "", 8);
      EXPECT_GE(q.Total, static_cast<int>(q.Entries.size()));
      for (size_t i = 1; i < q.Entries.size(); ++i) EXPECT_LT(naturalCompare(q.Entries[i - 1].Path, q.Entries[i].Path), 0);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    cache.Event(Float("/ch/" + std::to_string(i % 40) + "/fdr", static_cast<float>(i % 7)));
    cache.Expect("/ch/1/fdr", "ann");
    if (i % 50 == 49) cache.Prune("/ch/" + std::to_string(i % 40), {});
  }
  done = true;
  readers.clear();
  EXPECT_EQ(cache.Stats().Events, 2000);
  EXPECT_EQ(cache.QueryWithTotal("", "", 0).Total, cache.Stats().Values);
}

}  // namespace
}  // namespace tovanel::state

namespace tovanel::state {
namespace {

// What a reader that keeps values is told moved: every store that changes
// a value, however little, a new path and a pruned one, each once; and no
// answer for a mark older than the cache keeps track of.
TEST(CacheMoves, WhatMovedSinceAMark) {
  Cache cache;
  cache.Set("/ch/1/fdr", -10.0f, "", string(kSourceEvent));
  cache.Set("/ch/1/mute", 0.0f, "", string(kSourceDump));
  cache.Set("/ch/2/name", string("Kick"), "", string(kSourceDump));
  struct Case {
    const char* what;
    std::function<void()> store;
    std::vector<string> moved;
  };
  const std::vector<Case> cases = {
      {"a move the change log leaves out as the same",
       [&] { cache.Set("/ch/1/fdr", -10.01f, "", string(kSourceEvent)); }, {"/ch/1/fdr"}},
      {"two stores of one path and a new path",
       [&] {
         cache.Set("/ch/1/mute", 1.0f, "", string(kSourceEvent));
         cache.Set("/ch/3/fdr", 0.0f, "", string(kSourceEvent));
         cache.Set("/ch/1/mute", 0.0f, "", string(kSourceEvent));
       },
       {"/ch/1/mute", "/ch/3/fdr"}},
      {"a pruned value", [&] { cache.Prune("/ch/2", std::vector<string>{}); }, {"/ch/2/name"}},
  };
  for (const Case& c : cases) {
    const uint64_t mark = cache.MoveMark();
    c.store();
    const std::optional<Moved> got = cache.MovedSince(mark);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->Paths, c.moved) << c.what;
    EXPECT_EQ(got->Mark, cache.MoveMark()) << c.what;
    // A held plan's question: asked about those paths, yes for any of them.
    std::set<string> asked;
    const std::optional<bool> none = cache.MovedAny(mark, [&asked](std::string_view p) {
      asked.emplace(p);
      return false;
    });
    EXPECT_EQ(none, std::optional<bool>(false)) << c.what;
    EXPECT_EQ(asked, std::set<string>(c.moved.begin(), c.moved.end())) << c.what;
    const string last = c.moved.back();
    EXPECT_EQ(cache.MovedAny(mark, [&last](std::string_view p) { return p == last; }), std::optional<bool>(true))
        << c.what;
  }
  const uint64_t old = cache.MoveMark();
  for (int i = 0; i < 5000; ++i) cache.Set("/ch/1/fdr", static_cast<float>(i % 2), "", string(kSourceEvent));
  EXPECT_FALSE(cache.MovedSince(old)) << "more moved than the cache keeps track of";
  EXPECT_FALSE(cache.MovedSince(cache.MoveMark() + 1)) << "a mark from another cache";
  const auto anything = [](std::string_view) { return true; };
  EXPECT_FALSE(cache.MovedAny(old, anything)) << "no answer past what the cache keeps track of";
  EXPECT_FALSE(cache.MovedAny(cache.MoveMark() + 1, anything)) << "nor for another cache's mark";
}

}  // namespace
}  // namespace tovanel::state
