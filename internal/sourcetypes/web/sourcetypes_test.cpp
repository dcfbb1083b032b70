// The source types routes: with the store in a temporary folder, without a
// store (read-only), and while the rack is locked.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/ask_test.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/treatment.h"
#include "internal/sourcetypes/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/feature_test.h"

namespace tovanel::sourcetypes::web {
namespace {

using admin::kit::Ask;

// Carries no id, so the save has to make one from the name: "Theremin loop" becomes
// "theremin-loop". The color is an object around the console's number, the same shape as an entry
// in the view's color list.
const base::Json kOwn{{"name", "Theremin loop"}, {"group", "voices"}, {"color", {{"color", 5}}}};

// Keeps the order of the view, so front() and back() of the result tell which type stands first
// and last on the board. The view must hold a types array: reading a missing key from a const Json
// is undefined.
std::vector<std::string> IDs(const base::Json& view) {
  std::vector<std::string> out;
  for (const base::Json& t : view["types"]) out.push_back(t["id"].get<std::string>());
  return out;
}

// Matches a part of a line, so whatever else the logger puts around the message doesn't matter.
bool Has(const std::vector<std::string>& lines, std::string_view what) {
  for (const std::string& l : lines) {
    if (l.find(what) != std::string::npos) return true;
  }
  return false;
}

// Gives the routes a stage service with a store and a lock the test can turn. Context holds the
// service by shared_ptr, so what a test does to svc_ directly, such as a strip move's order, shows
// in the next answer without building the routes again.
class SourceTypeRoutes : public stage::web::FeatureTest<Context> {
 protected:
  void SetUp() override {
    // Reads locked_ on each call, not once here, so a test can lock the rack after the routes are
    // built.
    svc_->RackLocked = [this] { return locked_; };
    svc_->SourceTypes = std::make_shared<Store>();
    // The file goes in the test's own folder, so no test sees another's saved types or order.
    svc_->SourceTypes->File = Path("source-types.json");
    KeepLog();
    Build(Context{.Stage = svc_});
  }
  // Saves kOwn and answers the id the store gave it. It checks with EXPECT because ASSERT returns
  // without a value, which a function returning a string can't do.
  std::string SaveOwn() {
    auto saved = Post("/api/sourcetypes", kOwn);
    EXPECT_EQ(saved.code, 200) << saved.body;
    return saved.json["type"]["id"].get<std::string>();
  }
};

// Every change, with a body it would take.
const std::vector<std::pair<std::string, std::string>> kSourceTypeChanges = {
    {"POST", "/api/sourcetypes"},       {"POST", "/api/sourcetypes/order"},  {"POST", "/api/sourcetypes/order/undo"},
    {"POST", "/api/sourcetypes/reset"}, {"DELETE", "/api/sourcetypes/kick"},
};

// Uses a plain TEST, since the fixture would bring a store. An empty Context has no stage service,
// and the list must still answer with the built-in types.
TEST(SourceTypeRoutesBare, ReadOnlyWithoutAStore) {
  httpd::Router table;
  Register(Context{})(table);
  auto view = Ask(table, "GET", "/api/sourcetypes");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["can_save"], false);
  EXPECT_FALSE(view.json.contains("order_change"));
  EXPECT_EQ(view.json["groups"], base::Json({"drums", "instruments", "voices", "other"}));
  EXPECT_EQ(view.json["eq_bands"], 4);
  // The colors are numbered from 1, so number n is at index n - 1: index 0 holds color 1 and index
  // 17 holds color 18.
  ASSERT_EQ(view.json["colors"].size(), 18u);
  EXPECT_EQ(view.json["colors"][0], base::Json({{"color", 1}, {"name", "gray blue"}, {"hex", "#4062ce"}}));
  EXPECT_EQ(view.json["colors"][17], base::Json({{"color", 18}, {"name", "light gray"}, {"hex", "#e0e0e0"}}));
  EXPECT_EQ(IDs(view.json).front(), "kick");
  for (const auto& [method, target] : kSourceTypeChanges) {
    auto a = Ask(table, method, target, "{}");
    // The missing store decides the answer ahead of the type asked for: deleting kick is a 422
    // when there is a store, and a 404 here.
    EXPECT_EQ(a.code, 404) << target;
    EXPECT_EQ(a.json, base::Json({{"error", "source types can't be saved on this Tovanel"}})) << target;
  }
  // The calculator works on the request's own numbers and saves nothing, so it needs no store.
  EXPECT_EQ(Ask(table, "POST", "/api/sourcetypes/level", R"({"crest_db": 12})").code, 200);
}

// A kind the Band page doesn't offer: known or not, and the words for one
// nobody knows; a type named like the route is still deleted.
TEST_F(SourceTypeRoutes, WhatAKindSays) {
  // The first two are known although the words for an unknown kind don't list them, so being known
  // and being offered are separate answers.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"tom", true, ""},
      {"drum-mic", true, ""},
      {"xyz", false,
       "kind \"xyz\" isn't one Tovanel knows: pick one of vocal-mic, instrument-mic, di, e-drum, keyboard, modeler, "
       "playback, room-mic, or none to type it by its name"},
  };
  // The words are empty for a known kind, and the whole answer is compared, so an extra field
  // would fail here too.
  for (const auto& [kind, known, words] : cases) {
    auto a = Do("GET", "/api/sourcetypes/kinds/" + kind);
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, base::Json({{"kind", kind}, {"known", known}, {"words", words}})) << kind;
  }
  // The name Kinds gives the id "kinds", the same word as the path segment of the lookup above.
  // The DELETE must take it as a type's id.
  auto kinds = Post("/api/sourcetypes", {{"name", "Kinds"}, {"group", "other"}, {"color", {{"color", 5}}}});
  ASSERT_EQ(kinds.code, 200) << kinds.body;
  EXPECT_EQ(Do("DELETE", "/api/sourcetypes/kinds").code, 200);
}

TEST_F(SourceTypeRoutes, LockedRackRefusesChangesOnly) {
  // Set after SetUp has built the routes; the callback reads it at the next request.
  locked_ = true;
  for (const auto& [method, target] : kSourceTypeChanges) {
    auto a = Do(method, target, "{}");
    // The lock wins over whatever else would refuse the request: deleting kick is a 422 on an
    // unlocked rack and a 409 here. The show_mode flag in the answer tells this 409 from the one
    // for a stale order.
    EXPECT_EQ(a.code, 409) << target;
    EXPECT_EQ(a.json["show_mode"], true) << target;
  }
  // Reading the list and working out a level change nothing that is stored, so both go on during a
  // show.
  EXPECT_EQ(Do("GET", "/api/sourcetypes").code, 200);
  EXPECT_EQ(Post("/api/sourcetypes/level", {{"crest_db", 12}}).code, 200);
}

TEST_F(SourceTypeRoutes, SaveAndDelete) {
  const std::string id = SaveOwn();
  EXPECT_EQ(id, "theremin-loop");
  EXPECT_TRUE(Has(Lines(), "admin: source type saved"));
  auto view = Do("GET", "/api/sourcetypes");
  EXPECT_EQ(view.json["can_save"], true);
  // A new type joins the end of the board, behind the built-in ones.
  EXPECT_EQ(IDs(view.json).back(), "theremin-loop");

  // 19 is the first number past the 18 colors. The body parses but its value is refused, hence
  // 422; the next one, a lone brace, isn't JSON at all and gets 400.
  auto bad = Post("/api/sourcetypes", {{"name", "Horns"}, {"color", {{"color", 19}}}});
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json, base::Json({{"error", "Horns: choose one of the console's 18 colors"}}));
  EXPECT_EQ(PostText("/api/sourcetypes", "{").code, 400);

  struct Case {
    std::string id;
    int code;
    std::string error;
  };
  // The three outcomes of a delete: a built-in type exists but can't go, an unknown id is not
  // found, and the type saved above is removed. The refusals come first, so they run while the
  // saved type is still there.
  for (const Case& c : std::vector<Case>{{"kick", 422, "Tovanel's own source types can be reset, not deleted"},
                                         {"nope", 404, "there's no source type by that name"},
                                         {"theremin-loop", 200, ""}}) {
    auto a = Do("DELETE", "/api/sourcetypes/" + c.id);
    EXPECT_EQ(a.code, c.code) << c.id;
    if (c.code == 200) {
      EXPECT_EQ(a.json, base::Json({{"ok", true}}));
    } else {
      EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.id;
    }
  }
}

// The page sends a type back whole, as the view gave it: every built-in
// type, presets and all, saves unchanged.
TEST_F(SourceTypeRoutes, EveryListedTypeSavesAsListed) {
  // The list is read once, before any save, so each type is compared with how it looked at the
  // start.
  auto view = Do("GET", "/api/sourcetypes");
  ASSERT_EQ(view.code, 200) << view.body;
  size_t largest = 0;
  for (const base::Json& t : view.json["types"]) {
    largest = std::max(largest, t.dump().size());
    auto saved = Post("/api/sourcetypes", t);
    ASSERT_EQ(saved.code, 200) << t["id"] << ": " << saved.body;
    // Compares the whole entry, so a save may neither drop a preset nor fill in a field the list
    // didn't show.
    EXPECT_EQ(saved.json["type"], t) << t["id"];
  }
  // At least one listed type is longer than kMaxBody, so the 200s above also show that the save
  // route takes a body past that size. If the types shrank below it, the loop would no longer
  // cover this.
  EXPECT_GT(largest, admin::kit::kMaxBody);
}

// A save of a stored type changes the fields it sends: one left out keeps
// what is stored, null clears only its own, and a body of only the id is
// refused naming what it could carry, the type as it was.
TEST_F(SourceTypeRoutes, ASaveOfAStoredTypeKeepsWhatItLeavesOut) {
  const std::string id = SaveOwn();
  // Reads the type through the list route, so it sees what a page would. A type that is gone comes
  // back as null, which then fails the comparison with want.
  auto stored = [&] {
    const base::Json view = Do("GET", "/api/sourcetypes").json;
    for (const base::Json& t : view["types"]) {
      if (t["id"] == id) return t;
    }
    return base::Json();
  };
  const base::Json before = stored();
  struct Case {
    base::Json body;
    int code;
    std::function<void(base::Json&)> changes;  // to the type as it was
  } cases[] = {
      {{{"id", id}, {"about", "a loop pedal"}}, 200, [](base::Json& t) { t["about"] = "a loop pedal"; }},
      {{{"id", id}, {"group", nullptr}}, 200, [](base::Json& t) { t["group"] = ""; }},
      {{{"id", id}}, 422, [](base::Json&) {}},
      {{{"id", id}, {"version", "x"}}, 422, [](base::Json&) {}},
  };
  // Carries over from case to case: the about text set by the first is still expected after the
  // second has cleared the group, and after both refusals.
  base::Json want = before;
  for (const Case& c : cases) {
    auto saved = Post("/api/sourcetypes", c.body);
    EXPECT_EQ(saved.code, c.code) << c.body.dump() << ": " << saved.body;
    // Both refused bodies get the same words: one has only the id, the other adds a version, which
    // is not a field of the type to change.
    if (c.code == 422) {
      EXPECT_EQ(saved.json.value("error", ""),
                "nothing to change for the type: send name, group, about, color, treatment, presets, crest_db or "
                "level_db with what they should hold");
    }
    // A refused case has an empty change, so want stays as it was and the comparison below shows
    // that nothing was saved.
    c.changes(want);
    EXPECT_EQ(stored(), want) << c.body.dump();
  }
  EXPECT_EQ(want["name"], "Theremin loop");
  EXPECT_EQ(want["color"], before["color"]);
}

TEST_F(SourceTypeRoutes, BoardOrderAndItsUndo) {
  const std::string own = SaveOwn();
  // One unknown id refuses the whole order, though snare is a known type, and the answer names the
  // one that is wrong.
  auto unknown = Post("/api/sourcetypes/order", {{"ids", {"snare", "nope"}}});
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.json["error"], "\"nope\": there's no source type by that name");

  // Saving a type put it on the board but is no order change, so there is nothing to undo yet.
  auto none = PostText("/api/sourcetypes/order/undo", "");
  EXPECT_EQ(none.code, 422);
  EXPECT_EQ(none.json, base::Json({{"error", "there's no order change to put back"}}));

  // A strip move's change, then a type it listed goes: the saved order's
  // names leave it out.
  const std::vector<std::string> before = IDs(Do("GET", "/api/sourcetypes").json);
  // Goes to the store directly, as a strip move does, because the route takes no reason. The call
  // returns an error, so false means it worked. It moves the own type from last to first.
  ASSERT_FALSE(svc_->SourceTypes->SetOrderBecause({own}, "a drag on the Channel Strips"));
  ASSERT_EQ(Do("DELETE", "/api/sourcetypes/" + own).code, 200);
  auto view = Do("GET", "/api/sourcetypes");
  ASSERT_TRUE(view.json.contains("order_change")) << view.body;
  const base::Json& change = view.json["order_change"];
  EXPECT_EQ(change["why"], "a drag on the Channel Strips");
  EXPECT_TRUE(change["at"].is_string());
  // One fewer than before: the deleted type is left out of the order kept for the undo.
  ASSERT_EQ(change["before"].size(), before.size() - 1);
  // The change lists names, not ids. The own type stood last before the drag, so the first name is
  // the built-in type that leads again now the own one is gone.
  EXPECT_EQ(change["before"][0], view.json["types"][0]["name"]);

  // The undo answers with the new view, and the change is used up: order_change is gone from it.
  auto back = PostText("/api/sourcetypes/order/undo", "");
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_FALSE(back.json.contains("order_change"));
  EXPECT_TRUE(Has(Lines(), "admin: board order put back"));

  // An order chosen on this page drops a strip move's saved one.
  ASSERT_FALSE(svc_->SourceTypes->SetOrderBecause({"snare"}, "a drag on the Channel Strips"));
  // Sent without a version, which the route accepts; the version is only compared when the page
  // sends one.
  auto set = Post("/api/sourcetypes/order", {{"ids", {"bass", "kick"}}});
  ASSERT_EQ(set.code, 200) << set.body;
  EXPECT_FALSE(set.json.contains("order_change"));
  const std::vector<std::string> ids = IDs(set.json);
  // The ids sent come first in the order given, and the types left out follow them. Only the first
  // two are checked for that reason.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 2), (std::vector<std::string>{"bass", "kick"}));
  EXPECT_FALSE(svc_->SourceTypes->LastOrderChange());
}

// The order is saved whole: an order from a page that read the board before
// another page moved it is refused, and the other page's order stays.
TEST_F(SourceTypeRoutes, StaleOrderIsRefused) {
  // Copied out of the answer, so it stays the version from before the first move while the board
  // goes on.
  const base::Json read = Do("GET", "/api/sourcetypes").json["order_version"];
  ASSERT_TRUE(read.is_string());
  // The version still matches, so this order is saved, and saving it makes the version just read
  // stale.
  auto a = Post("/api/sourcetypes/order", {{"ids", {"bass", "kick"}}, {"version", read}});
  ASSERT_EQ(a.code, 200) << a.body;
  const std::vector<std::string> first = IDs(a.json);

  a = Post("/api/sourcetypes/order", {{"ids", {"kick", "snare"}}, {"version", read}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "the console or band file changed since you looked: review the changes again");
  auto view = Do("GET", "/api/sourcetypes");
  EXPECT_EQ(IDs(view.json), first);
  // The same ids pass with the version from a fresh read, so the refusal above was about the
  // version and not about the order itself.
  a = Post("/api/sourcetypes/order", {{"ids", {"kick", "snare"}}, {"version", view.json["order_version"]}});
  EXPECT_EQ(a.code, 200) << a.body;
}

TEST_F(SourceTypeRoutes, ResetPutsBuiltInsBack) {
  const std::string own = SaveOwn();
  // Changes a built-in type's name and color, so the reset has something to put back.
  ASSERT_EQ(Post("/api/sourcetypes", {{"id", "kick"}, {"name", "Bass drum"}, {"color", {{"color", 9}}}}).code, 200);
  // Puts the own type in front of kick, so the checks after the reset show that the order is put
  // back too.
  ASSERT_EQ(Post("/api/sourcetypes/order", {{"ids", {own}}}).code, 200);

  auto refused = Post("/api/sourcetypes/reset", {{"id", own}});
  EXPECT_EQ(refused.code, 422);
  EXPECT_EQ(refused.json, base::Json({{"error", "only Tovanel's own source types can be reset"}}));

  auto all = Post("/api/sourcetypes/reset", {{"id", ""}});
  ASSERT_EQ(all.code, 200) << all.body;
  EXPECT_EQ(all.json["types"][0]["id"], "kick");
  EXPECT_EQ(all.json["types"][0]["changed"], false);
  // The reset keeps the band's own type and what it holds; it only loses its place at the front
  // and goes back behind the built-in ones.
  EXPECT_EQ(IDs(all.json).back(), own);
}

TEST_F(SourceTypeRoutes, LevelCalculator) {
  // A low cut alone has no compression to make up for, so asking for balance must change neither
  // the treatment nor the level.
  const base::Json plain{{"low_cut", {{"on", true}, {"hz", 80}}}};
  auto same = Post("/api/sourcetypes/level", {{"treatment", plain}, {"crest_db", 12}, {"balance", true}});
  ASSERT_EQ(same.code, 200) << same.body;
  // Sent through Treatment and back, so the expected side has the same defaults filled in as the
  // answer; the raw JSON has only low_cut.
  sourcetypes::Treatment sent;
  plain.get_to(sent);
  EXPECT_EQ(same.json["treatment"], base::Json(sent));
  EXPECT_EQ(same.json["level_db"],
            Post("/api/sourcetypes/level", {{"treatment", plain}, {"crest_db", 12}}).json["level_db"]);

  // With a threshold of -30 dB and a ratio of 4, the compressor turns the signal down, so the
  // level without makeup falls below 0.
  const base::Json squeezed{{"comp", {{"on", true}, {"threshold_db", -30}, {"ratio", 4}}}};
  auto raw = Post("/api/sourcetypes/level", {{"treatment", squeezed}, {"crest_db", 12}});
  auto even = Post("/api/sourcetypes/level", {{"treatment", squeezed}, {"crest_db", 12}, {"balance", true}});
  ASSERT_EQ(even.code, 200) << even.body;
  EXPECT_LT(raw.json["level_db"].get<double>(), 0);
  EXPECT_GT(even.json["treatment"]["comp"]["makeup_db"].get<double>(), 0);
  // Balance has to bring the level nearer to 0 than it was, not exactly to 0, so rounding of the
  // makeup gain can't fail the test.
  EXPECT_LT(std::abs(even.json["level_db"].get<double>()), std::abs(raw.json["level_db"].get<double>()));
}

}  // namespace
}  // namespace tovanel::sourcetypes::web
