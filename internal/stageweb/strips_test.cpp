// The Channel Strips page's read on a route table of its own, over a band
// file and console values the test sets.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/stage/service.h"
#include "internal/stageweb/routes_test.h"
#include "internal/state/cache.h"

namespace tovanel::state {
// The read statistics a test puts in place of a full read.
struct CacheInternals {
  static void Stats(Cache& c, const std::function<void(state::Stats&)>& fn) { c.updateStats(fn); }
};
}  // namespace tovanel::state

namespace tovanel::stageweb {
namespace {

TEST(StripsBare, NeedsTheStage) { ExpectEachNeedsTheStage({{"GET", "/api/stage/strips"}}); }

class StripsRoute : public RouteTest {
 protected:
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    Build(Pages{.Stage = svc_});
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(StripsRoute, NoBandFileIsTheLineChecksError) {
  Answer a = Do("GET", "/api/stage/strips");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "no band file is set: choose one under Settings → Band");
}

TEST_F(StripsRoute, ABandWithNoInputs) {
  ASSERT_NO_FATAL_FAILURE(UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - {name: Ana}\n"));
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["band"], "Solo");
  EXPECT_EQ(a.json["strips"], base::Json::array());
  EXPECT_EQ(a.json["types"], base::Json::object());
  for (const char* off : {"can_save_presets", "meters"}) EXPECT_EQ(a.json[off], false) << off;
  EXPECT_EQ(a.json["total"], 0);
  EXPECT_TRUE(a.json.contains("target_db"));
}

TEST_F(StripsRoute, StripsInLineCheckOrder) {
  ASSERT_NO_FATAL_FAILURE(UseBand(
      "band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - name: Ana\n    color: orange\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
      "      - {name: Click, kind: click, port: A.2, channel: 2, console_color: {color: 3}}\n"
      "playback:\n  sources: [{name: Click, kind: click, port: USB.1, channel: 30, console_color: {color: 7, lit: true}}]\n"));
  Put("/ch/1/name", std::string("VOX"));
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["strips"].size(), 3u) << a.body;

  const base::Json vox = a.json["strips"][0];
  EXPECT_EQ(vox["input"]["name"], "Vox");
  EXPECT_EQ(vox["channel"]["path"], "/ch/1");
  EXPECT_FALSE(vox["type"].get<std::string>().empty());
  ASSERT_TRUE(a.json["types"].contains(vox["type"].get<std::string>())) << "the types of the strips come along";
  EXPECT_TRUE(vox["console_color"].is_object());

  // Two inputs named Click: the playback one's colours are both strips'.
  for (const base::Json& s : a.json["strips"]) {
    if (s["input"]["name"] != "Click") continue;
    EXPECT_EQ(s["console_color"], (base::Json{{"color", 7}, {"lit", true}})) << s["input"]["who"];
  }
}

// The answer is written as text straight from its parts: it must be the
// bytes the tree of the same answer gives, escapes and numbers included.
TEST_F(StripsRoute, TheAnswerIsItsTreesText) {
  ASSERT_NO_FATAL_FAILURE(UseBand(
      "band: \"Rock & <Roll>\"\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - name: Ana <Lead>\n    color: orange\n    sources:\n"
      "      - {name: Vox & Talk, kind: vocal-mic, port: A.1, channel: 1}\n"
      "      - {name: Bass DI, kind: di, port: A.2, channel: 2, console_color: {color: 3}}\n"
      "      - {name: Unpatched, kind: instrument-mic, port: A.3}\n"
      "playback:\n  sources: [{name: Tracks, kind: playback, port: USB.1, channel: 30}]\n"));
  Put("/ch/1/name", std::string("VOX <1>"));
  Put("/ch/1/fdr", -3.7);
  Put("/ch/2/mute", 1.0);
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  // The input on no channel the console knows has no strip.
  ASSERT_EQ(a.json["strips"].size(), 3u) << a.body;
  auto tree = base::MarshalJSON(a.json);
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_EQ(a.body, *tree + "\n");
}

TEST_F(StripsRoute, ReadingWhileTheConsoleIsReadOrItsReadHadErrors) {
  ASSERT_NO_FATAL_FAILURE(UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                  "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"));
  const base::Time done = base::Time::FromUnix(1700000000, 0);
  struct Case {
    const char* name;
    std::function<void(state::Stats&)> stats;
    bool reading;
  };
  const Case cases[] = {
      {"never read", [](state::Stats&) {}, true},
      {"a read running", [&](state::Stats& s) { s.LastRead = done, s.Reading = true; }, true},
      {"read, no errors", [&](state::Stats& s) { s.Reading = false, s.ReadErrors = 0; }, false},
      {"read with errors, no longer reading", [&](state::Stats& s) { s.ReadErrors = 3; }, true},
  };
  for (const Case& c : cases) {
    state::CacheInternals::Stats(*cache_, c.stats);
    Answer a = Do("GET", "/api/stage/strips");
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["reading"], c.reading) << c.name;
    EXPECT_EQ(a.json["strips"].size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stageweb
