// The Channel Strips page's read on a route table of its own, over a band
// file and console values the test sets.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"

namespace tovanel::state {
// The read statistics a test puts in place of a full read.
struct CacheInternals {
  // The callback edits the statistics the cache already holds, so a field it leaves alone keeps
  // what an earlier call put there.
  static void Stats(Cache& c, const std::function<void(state::Stats&)>& fn) { c.updateStats(fn); }
};
}  // namespace tovanel::state

namespace tovanel::stage::routing::web {
namespace {

using admin::kit::Answer;
using stage::web::ExpectEachNeedsTheStage;

// Registers over an empty Context, with Stage and Log both null, so building the route table must
// not reach through either pointer.
TEST(StripsBare, NeedsTheStage) { ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/strips"}}); }

// Joins one cache, one change service and the base fixture's stage service, so that a value a test
// puts in the cache is what the strips route reads. The fixture keeps its own pointers to the
// cache and the change service, so a test can change console values between requests without
// building the routes again.
class StripsRoute : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  // The cache goes into the change service and that into the stage service before Build, so the
  // routes are built over a service that already has both.
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    Build();
  }
  // Writes straight into the cache, so a test gives the console a value without any connection to
  // one.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(StripsRoute, NoBandFileIsTheLineChecksError) {
  // UseBand has not run here, so the request meets a service with no band path.
  Answer a = Do("GET", "/api/stage/strips");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "no band file is set: choose one under Settings → Band");
}

TEST_F(StripsRoute, ABandWithNoInputs) {
  // A fatal assertion inside UseBand returns only from UseBand; the wrapper stops the test as
  // well, so the request never runs on a band that failed to load.
  ASSERT_NO_FATAL_FAILURE(UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - {name: Ana}\n"));
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["band"], "Solo");
  // With no inputs the list and the table must still come as [] and {}; a null or a missing key
  // would not compare equal.
  EXPECT_EQ(a.json["strips"], base::Json::array());
  EXPECT_EQ(a.json["types"], base::Json::object());
  // A missing key reads as null, which is not equal to false, so this also proves that both flags
  // are in the answer.
  for (const char* off : {"can_save_presets", "meters"}) EXPECT_EQ(a.json[off], false) << off;
  EXPECT_EQ(a.json["total"], 0);
  EXPECT_TRUE(a.json.contains("target_db"));
}

TEST_F(StripsRoute, StripsInLineCheckOrder) {
  ASSERT_NO_FATAL_FAILURE(
      UseBand("band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
              "  - name: Ana\n    color: orange\n    sources:\n"
              "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
              "      - {name: Click, kind: click, port: A.2, channel: 2, console_color: {color: 3}}\n"
              "playback:\n  sources: [{name: Click, kind: click, port: USB.1, channel: 30, console_color: {color: 7, "
              "lit: true}}]\n"));
  Put("/ch/1/name", std::string("VOX"));
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["strips"].size(), 3u) << a.body;

  // Ana's sources come before the playback's, so her first one, Vox on channel 1, has to be strip
  // 0.
  const base::Json vox = a.json["strips"][0];
  EXPECT_EQ(vox["input"]["name"], "Vox");
  EXPECT_EQ(vox["channel"]["path"], "/ch/1");
  EXPECT_FALSE(vox["type"].get<std::string>().empty());
  // A strip carries only its type's key; the page finds the type itself under that key in the
  // answer's types.
  ASSERT_TRUE(a.json["types"].contains(vox["type"].get<std::string>())) << "the types of the strips come along";
  EXPECT_TRUE(vox["console_color"].is_object());

  // Two inputs named Click: each strip has its own source's colours.
  const std::map<std::string, base::Json> clicks = {{"Ana", base::Json{{"color", 3}}},
                                                    {"Playback", base::Json{{"color", 7}, {"lit", true}}}};
  // Counts the strips compared, since the loop would pass without checking anything if no strip
  // were named Click.
  int seen = 0;
  for (const base::Json& s : a.json["strips"]) {
    if (s["input"]["name"] != "Click") continue;
    ++seen;
    // Looked up by owner, as the name alone is ambiguous: Ana's Click must carry color 3 and the
    // playback's color 7 with lit true. An owner other than these two makes at() throw, which
    // fails the test.
    EXPECT_EQ(s["console_color"], clicks.at(s["input"]["who"])) << s["input"]["who"];
  }
  EXPECT_EQ(seen, 2);
}

// The answer is written as text straight from its parts: it must be the
// bytes the tree of the same answer gives, escapes and numbers included.
TEST_F(StripsRoute, TheAnswerIsItsTreesText) {
  ASSERT_NO_FATAL_FAILURE(
      UseBand("band: \"Rock & <Roll>\"\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
              "  - name: Ana <Lead>\n    color: orange\n    sources:\n"
              "      - {name: Vox & Talk, kind: vocal-mic, port: A.1, channel: 1}\n"
              "      - {name: Bass DI, kind: di, port: A.2, channel: 2, console_color: {color: 3}}\n"
              "      - {name: Unpatched, kind: instrument-mic, port: A.3}\n"
              "playback:\n  sources: [{name: Tracks, kind: playback, port: USB.1, channel: 30}]\n"));
  Put("/ch/1/name", std::string("VOX <1>"));
  // -3.7 has no exact binary form, so the two ways of writing must also agree on how its digits
  // are rounded.
  Put("/ch/1/fdr", -3.7);
  Put("/ch/2/mute", 1.0);
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  // The input on no channel the console knows has no strip.
  ASSERT_EQ(a.json["strips"].size(), 3u) << a.body;
  // Parses the body and writes it out again, so any difference in spacing, escapes or number
  // format shows up as different text.
  auto tree = base::MarshalJSON(a.json);
  ASSERT_TRUE(tree) << tree.error().Message();
  // The body ends in one newline that the written tree does not have.
  EXPECT_EQ(a.body, *tree + "\n");
}

// Each strip shows its input as the line check has it, and its musician's
// colour and its source's type and colours as the stage view shows that
// owner's input of that name: names met twice, a source the console
// carries on another channel, one on no channel and a venue mic.
TEST_F(StripsRoute, EachStripAsTheLineCheckAndTheStageViewShowIt) {
  ASSERT_NO_FATAL_FAILURE(
      UseBand("band: Four\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
              "  - name: Ana\n    color: orange\n    sources:\n"
              "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
              "      - {name: Kick, kind: instrument-mic, port: A.2, channel: 2}\n"
              "      - {name: Lectern, kind: vocal-mic, port: A.3, channel: 3}\n"
              "  - name: Bo\n    sources:\n"
              "      - {name: Click, kind: click, port: A.4, channel: 4, console_color: {color: 3}}\n"
              "      - {name: Gtr, kind: di, port: A.5, channel: 5}\n"
              "      - {name: Vox, kind: di, port: A.6}\n"
              "      - {name: Unpatched, kind: instrument-mic, port: A.7}\n"
              "  - name: Cy\n    color: green\n    sources:\n"
              "      - {name: Keys, kind: keyboard, port: A.9, channel: 6}\n"
              "playback:\n  sources: [{name: Click, kind: click, port: USB.1, channel: 30, console_color: {color: 7, "
              "lit: true}}]\n"
              "venue:\n  talkback: {switch: mic, source: {name: TB, kind: talkback, port: LCL.8, channel: 40}}\n"));
  // Gtr is patched to channel 5, but that channel now bears another name and channel 9 bears " GTR
  // ". The match has to ignore case and outer blanks for the strip to land on /ch/9, as checked at
  // the end.
  Put("/ch/5/name", std::string("Other"));
  Put("/ch/9/name", std::string(" GTR "));
  Answer a = Do("GET", "/api/stage/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  // Line check and view are taken from the same service after the request, with nothing changed in
  // between, so all three describe the same band and console values.
  auto lc = soundcheck::LineCheckOf(*svc_);
  ASSERT_TRUE(lc) << lc.error().Message();
  auto view = views::ViewOf(*svc_, false);
  ASSERT_TRUE(view) << view.error().Message();
  // Keyed by owner and name, because Ana and Bo both have a Vox, and Bo and the playback both have
  // a Click. The pointers lead into view, which must stay alive and unchanged while the map is
  // used.
  std::map<std::pair<std::string, std::string>, const views::Input*> byName;
  for (const views::Musician& m : view->Musicians) {
    for (const views::Input& in : m.Inputs) byName[{m.Name, in.Name}] = &in;
  }
  // Playback is used without a check, which relies on this band having a playback section.
  for (const views::Input& in : view->Playback->Inputs) byName[{"Playback", in.Name}] = &in;

  const base::Json items = base::Json(*lc)["items"];
  ASSERT_EQ(a.json["strips"].size(), items.size()) << a.body;
  // The band writes ten sources; Bo's Vox and Unpatched name no channel, which leaves eight. The
  // fixed count also keeps the loop below from passing on two empty lists.
  ASSERT_EQ(items.size(), 8u) << items.dump();
  for (size_t i = 0; i < items.size(); ++i) {
    const base::Json& s = a.json["strips"][i];
    const std::string name = items[i]["name"];
    EXPECT_EQ(s["input"], items[i]) << name;
    const std::string who = items[i]["who"];
    // Stays unset when the owner is no musician, as with Playback, or when the view gives that
    // musician no colour.
    std::optional<std::string> color;
    for (const views::Musician& m : view->Musicians) {
      if (m.Name != who) continue;
      if (!m.Color.empty()) color = m.Color;
      break;
    }
    // Without a colour the key must be absent, not present with an empty text.
    EXPECT_EQ(s.contains("color"), color.has_value()) << name;
    if (color) {
      EXPECT_EQ(s["color"], *color) << name;
    }
    auto in = byName.find({who, name});
    // The map holds musicians' and playback inputs only, so the talkback TB is not found and its
    // strip must come without console_color.
    const bool shown = in != byName.end() && in->second->ConsoleColor.Valid();
    EXPECT_EQ(s.contains("console_color"), shown) << name;
    if (!shown) continue;
    EXPECT_EQ(s["type"], in->second->Type) << name;
    EXPECT_EQ(s["type_name"], in->second->TypeName) << name;
    EXPECT_EQ(s["console_color"], base::Json(in->second->ConsoleColor)) << name;
    EXPECT_EQ(s["color_hex"], in->second->ColorHex) << name;
  }
  // The source the console carries on channel 9 is shown there.
  bool moved = false;
  for (const base::Json& s : a.json["strips"])
    moved = moved || (s["input"]["name"] == "Gtr" && s["channel"]["path"] == "/ch/9");
  EXPECT_TRUE(moved) << a.body;
  // Expects reading both while a read runs and after one that ended with errors, using the view's
  // own figures.
  EXPECT_EQ(a.json["reading"], view->Reading || view->ReadErrors > 0);
}

TEST_F(StripsRoute, ReadingWhileTheConsoleIsReadOrItsReadHadErrors) {
  ASSERT_NO_FATAL_FAILURE(
      UseBand("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
              "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"));
  const base::Time done = base::Time::FromUnix(1700000000, 0);
  struct Case {
    const char* name;
    std::function<void(state::Stats&)> stats;
    bool reading;
  };
  // The order matters, as all cases edit the statistics of one cache. The first must run while
  // LastRead is still unset; the second sets it for those after it; the last changes only
  // ReadErrors and relies on the third having set Reading to false.
  const Case cases[] = {
      {"never read", [](state::Stats&) {}, true},
      {"a read running", [&](state::Stats& s) { s.LastRead = done, s.Reading = true; }, true},
      {"read, no errors", [&](state::Stats& s) { s.Reading = false, s.ReadErrors = 0; }, false},
      {"read with errors, no longer reading", [&](state::Stats& s) { s.ReadErrors = 3; }, true},
  };
  for (const Case& c : cases) {
    // The statistics change between requests on the same routes, so each answer has to read them
    // afresh.
    state::CacheInternals::Stats(*cache_, c.stats);
    Answer a = Do("GET", "/api/stage/strips");
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["reading"], c.reading) << c.name;
    // The strip is listed in every state: an unfinished or faulty read sets the flag but does not
    // empty the page.
    EXPECT_EQ(a.json["strips"].size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::routing::web
