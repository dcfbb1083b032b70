/*
 * Drives the state pages through the admin site's handler, from request to response body, with a
 * real cache behind them. A test fills the cache with Set, sends requests and checks the parsed
 * JSON, or the raw body where the exact bytes matter. The fixture makes a new cache, site and log
 * buffer for each test, so values do not carry over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "internal/admin/admin_test.h"
#include "internal/state/cache.h"

namespace tovanel::state::web {
namespace {

using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;

class StatePagesTest : public ::testing::Test {
 protected:
  // The cache and the logger are put in place before the handler is built. The cache is shared
  // with the server, so values that a test sets later still show in its answers.
  void SetUp() override {
    cache = std::make_shared<state::Cache>();
    srv.State = cache;
    srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = site.Handler();
  }

  base::Json Get(std::string target) {
    auto w = Call(h, Req{.Target = std::move(target)});
    // A wrong status is reported with the body, but the test goes on to parse it; pages expected
    // to fail therefore use Call directly.
    EXPECT_EQ(w.Code(), 200) << w.Body();
    return ParseBody(w);
  }

  // Members are destroyed in reverse order, so the buffer, declared first, outlives the site whose
  // logger writes to it.
  base::LogBuffer logs;
  std::shared_ptr<state::Cache> cache;
  admin::testserver::Site site;
  // Refers into site and must be declared after it.
  admin::Server& srv = site.srv;
  httpd::Handler h;
};

TEST_F(StatePagesTest, WithoutACacheThePagesAreOff) {
  admin::testserver::Site off;
  auto oh = off.Handler();
  for (std::string target : {"/api/state", "/api/state/values"}) {
    auto w = Call(oh, Req{.Target = target});
    EXPECT_EQ(w.Code(), 404) << target;
    EXPECT_EQ(w.Body(), "the state cache is off (state.enabled: false)\n") << target;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
  }
  // This route looks at the refresh callback and not at the cache, hence its own, shorter text.
  auto w = Call(oh, Req{.Method = "POST", .Target = "/api/state/refresh", .Headers = {{"Content-Type", "application/json"}}});
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "the state cache is off\n");
}

TEST_F(StatePagesTest, LimitsAndTotals) {
  // 200 more than the largest limit, so even a full page leaves values out and the total has to be
  // counted apart from the list.
  for (int i = 1; i <= 5200; ++i) cache->Set(fmt::format("/x/{}", i), 0.5, "", "dump");
  struct Case {
    std::string limit;
    size_t want;
  } cases[] = {{"", 500}, {"0", 500}, {"-3", 500}, {"5001", 500}, {"word", 500},
               {"1.5", 500}, {"5000", 5000}, {"1", 1}, {"42", 42}};
  // A limit outside 1 to 5000 falls back to 500 instead of being cut to the nearest bound: 5001
  // gives 500 values, not 5000. The empty row sends no limit parameter at all.
  for (const auto& c : cases) {
    auto j = Get("/api/state" + (c.limit.empty() ? "" : "?limit=" + c.limit));
    EXPECT_EQ(j["values"].size(), c.want) << c.limit;
    EXPECT_EQ(j["total"], 5200) << c.limit;
  }
  // Natural order: /x/2 before /x/10.
  auto j = Get("/api/state?limit=3");
  EXPECT_EQ(j["values"][0]["path"], "/x/1");
  EXPECT_EQ(j["values"][1]["path"], "/x/2");
  EXPECT_EQ(j["values"][2]["path"], "/x/3");
  EXPECT_EQ(j["stats"]["values"], 5200);
}

TEST_F(StatePagesTest, NonFiniteValuesDoNotSpoilThePage) {
  // A fader fully down may come from the console as -inf; JSON has no number
  // for it, and one such value must not cost the whole answer.
  cache->Set("/ch/1/fdr", -std::numeric_limits<double>::infinity(), "-oo", "event");
  cache->Set("/ch/2/fdr", std::numeric_limits<float>::quiet_NaN(), "", "event");
  cache->Set("/ch/3/fdr", 0.75, "-2.5", "dump");
  auto j = Get("/api/state");
  // Stops the test here if values are missing, before the rows are read by index.
  ASSERT_EQ(j["values"].size(), 3u);
  EXPECT_EQ(j["values"][0]["value"], "-Inf");
  EXPECT_EQ(j["values"][0]["display"], "-oo");
  EXPECT_EQ(j["values"][1]["value"], "NaN");
  EXPECT_EQ(j["values"][2]["value"], 0.75);
  // This page builds its JSON by another way than the list, through a conversion of each whole
  // value, so non-finite numbers need checking here again.
  auto v = Get("/api/state/values");
  EXPECT_EQ(v["/ch/1/fdr"], "-Inf");
  EXPECT_EQ(v["/ch/2/fdr"], "NaN");
  EXPECT_EQ(v["/ch/3/fdr"], 0.75);
}

TEST_F(StatePagesTest, FiltersByWholeSegmentsAndText) {
  cache->Set("/ch/1/fdr", 0.75, "-2.5", "dump");
  cache->Set("/ch/1/name", std::string("Kick"), "", "event");
  cache->Set("/ch/10/fdr", 0.5, "", "dump");
  cache->Set("/main/1/fdr", 0.1, "", "dump");

  auto j = Get("/api/state?prefix=/ch/1/");
  // "/ch/10/fdr" starts with the same bytes but is another channel, so only the two paths of
  // channel 1 count.
  EXPECT_EQ(j["total"], 2);
  ASSERT_EQ(j["values"].size(), 2u);
  EXPECT_EQ(j["values"][0]["path"], "/ch/1/fdr");
  EXPECT_EQ(j["values"][0]["value"], 0.75);
  EXPECT_EQ(j["values"][0]["display"], "-2.5");
  EXPECT_EQ(j["values"][0]["source"], "dump");

  j = Get("/api/state?q=FDR");
  // The search ignores case: "FDR" finds the three lower-case paths.
  EXPECT_EQ(j["total"], 3);

  j = Get("/api/state?prefix=/ch&q=name");
  // Prefix and text must both match; "/ch/1/name" is the only path that meets both.
  EXPECT_EQ(j["total"], 1);

  auto w = Call(h, Req{.Target = "/api/state?prefix=/bus"});
  // Read as raw text to show that no match still gives an empty array, not null or a missing key.
  EXPECT_THAT(w.Body(), HasSubstr("\"total\":0,\"values\":[]"));
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
}

TEST_F(StatePagesTest, ValuesArePlainAndSorted) {
  cache->Set("/ch/2/fdr", 0.25, "-12", "dump");
  cache->Set("/ch/1/name", std::string("Kick <1>"), "", "event");
  cache->Set("/ch/1/mute", 1.0, "", "dump");
  auto w = Call(h, Req{.Target = "/api/state/values"});
  EXPECT_EQ(w.Code(), 200);
  // Only the bare values appear, without displays such as "-12". The keys follow the byte order of
  // the map they are collected in, and "<" and ">" are written as escapes.
  EXPECT_EQ(w.Body(), "{\"/ch/1/mute\":1,\"/ch/1/name\":\"Kick \\u003c1\\u003e\",\"/ch/2/fdr\":0.25}\n");
}

TEST_F(StatePagesTest, RefreshAsksOnceAndLogs) {
  std::atomic<int> asked{0};
  // Only the first call reports a start, which stands in for a refresh that is already running at
  // the second.
  site.refreshState = [&] { return asked.fetch_add(1) == 0; };
  // Built again so that the requests go through a handler made after the callback was set.
  h = site.Handler();
  auto post = [&] {
    return Call(h, Req{.Method = "POST", .Target = "/api/state/refresh", .Headers = {{"Content-Type", "application/json"}}});
  };
  EXPECT_EQ(post().Body(), "{\"started\":true}\n");
  EXPECT_EQ(post().Body(), "{\"started\":false}\n");
  // The second request reaches the callback too: the route does not hold back repeats itself but
  // passes on the answer it gets.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: state refresh requested\" started=true remote=127.0.0.1:40000"));
}

}  // namespace
}  // namespace tovanel::state::web
