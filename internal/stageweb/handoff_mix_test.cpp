// Volunteer mixes and balance on a phone: what a link may do in words, the
// groups and meters a phone shows, the grant of a volunteer's mix link, and
// the routes on the simulated console over loopback, with plans of the
// test's own where a planner would have to go wrong.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/admin/kit/request.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/policy/policy.h"
#include "internal/stage/errors.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/stageweb/handoff.h"
#include "internal/stageweb/routes_test.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::stageweb {
namespace {

using json = base::Json;
using std::string;

// The key doubles as the label, so a row has only one name to follow. Members stay empty unless a
// test wants the finer, per-part list.
handoff::GroupGrant Grp(string key, std::vector<handoff::Level> levels, std::vector<handoff::Level> members = {}) {
  return {.Key = key, .Label = key, .Levels = std::move(levels), .Members = std::move(members)};
}

// In these rows a group shows its top only when it stands near +6 and the other groups stand near
// -6, and its bottom the other way round. With a at 5.96 and b at -6 both flags are set; with a at
// 5.94 neither is, because b's bottom also waits for a to be at its top. With C and A both up,
// neither is at its top, while B below them is at its bottom.
TEST(HandoffGroups, OffsetsAndEndsSettledAgainstTheOtherGroups) {
  // 5.96 and 5.94 lie on either side of the point where a tenth rounds up to 6.0, which is where
  // the top begins to count. The levels of d average (2.04 + 3.0) / 2 = 2.52, shown as 2.5. -0.25
  // is exact in binary, so it is a true half and shows which way halves round.
  std::map<string, double> now = {{"/a", 6 - 0.04}, {"/a2", 6 - 0.06}, {"/b", -6}, {"/c", 6},  {"/d1", 2.04},
                                  {"/d2", 3.0},     {"/m", -0.25},     {"/t", 6},  {"/u", -6}};
  // A path that isn't in the map gives nullopt, as a level not read yet would. "/unknown" relies
  // on it: its offset comes out as 0.0, the level's base.
  auto cached = [&](std::string_view p) -> std::optional<double> {
    auto it = now.find(string(p));
    return it == now.end() ? std::nullopt : std::optional<double>(it->second);
  };
  // With a base of 0 the offset equals the level itself, so the numbers in the map can be compared
  // with the expected ones directly.
  auto lv = [](string p) { return handoff::Level{.Path = p, .Base = 0}; };
  // The dip, Carve in the grant, holds back the top of the talking when there is another group
  // beside it, even at +6 against -6. It leaves the music's bottom alone, and the talking by
  // itself still shows its top.
  struct Row {
    string name;
    handoff::Grant grant;
    json want;  // key, offset, top, bottom per group
  } rows[] = {
      {"5.96 dB over counts as the top, 5.94 dB does not; the others at their bottom",
       {.Groups = {Grp("a", {lv("/a")}), Grp("b", {lv("/b")})}, .Mix = "/main/1"},
       {{"a", 6.0, true, false}, {"b", -6.0, false, true}}},
      {"5.94 dB: not at the top",
       {.Groups = {Grp("a", {lv("/a2")}), Grp("b", {lv("/b")})}, .Mix = "/main/1"},
       {{"a", 5.9, false, false}, {"b", -6.0, false, false}}},
      {"three groups in any order: A and C at their top, B at its bottom",
       {.Groups = {Grp("C", {lv("/c")}), Grp("B", {lv("/b")}), Grp("A", {lv("/a")})}, .Mix = "/main/1"},
       {{"C", 6.0, false, false}, {"B", -6.0, false, true}, {"A", 6.0, false, false}}},
      {"the mean offset, halves away from zero; an unknown level sits at its base",
       {.Groups = {Grp("d", {lv("/d1"), lv("/d2")}), Grp("x", {lv("/unknown")})}, .Mix = "/main/1"},
       {{"d", 2.5, false, false}, {"x", 0.0, false, false}}},
      {"a group without levels: both ends until the others settle it",
       {.Groups = {Grp("e", {})}, .Mix = "/main/1"},
       {{"e", 0.0, true, true}}},
      {"with the dip the talking never shows the top",
       {.Groups = {Grp("talking", {lv("/t")}), Grp("music", {lv("/u")})}, .Mix = "/main/1", .Carve = true},
       {{"talking", 6.0, false, false}, {"music", -6.0, false, true}}},
      {"the talking alone may",
       {.Groups = {Grp("talking", {lv("/t")})}, .Mix = "/main/1", .Carve = true},
       {{"talking", 6.0, true, false}}},
  };
  for (const auto& row : rows) {
    // There is no view here, so there are no labels to list and the words must come back empty.
    json got = HandoffGroups({.Kind = "mix", .Grant = row.grant}, nullptr, cached);
    json flat = json::array();
    for (const auto& g : got) {
      // The ends are read with a default of false because a flag that isn't set may be left out of
      // the answer; the members checked below show that form.
      flat.push_back({g["key"], g["offset_db"], g.value("top", false), g.value("bottom", false)});
      EXPECT_EQ(g["words"], "") << row.name;
    }
    EXPECT_EQ(flat, row.want) << row.name;
  }

  // Members are reported one by one with their own offset and end. Here /t shows its top at 6
  // although the level of its group stands at 2.04, and -0.25 rounds away from zero to -0.3.
  json members = HandoffGroups(
      {.Kind = "mix", .Grant = {.Groups = {Grp("music", {lv("/d1")}, {lv("/m"), lv("/t")})}, .Mix = "/main/1"}}, nullptr,
      cached);
  // The whole JSON is compared, so /m must have no "top" key at all rather than one set to false.
  EXPECT_EQ(members[0]["members"],
            json::parse(R"([{"path":"/m","label":"","offset_db":-0.3},{"path":"/t","label":"","offset_db":6.0,"top":true}])"));
  EXPECT_EQ(HandoffGroups({.Kind = "mix", .Grant = {.Groups = {Grp("a", {lv("/a")})}}}, nullptr, cached), json::array())
      << "a mix link without a mix";

  // The words come from the view: the labels of the members under the same key, joined with
  // commas. The group in the grant needs no levels for that.
  stage::GroupsView view{.Mix = "/main/1",
                         .Groups = {{.Key = "a", .Members = {{.Path = "/ch/1", .Label = "Gtr"}, {.Path = "/ch/2", .Label = "Keys"}}}}};
  EXPECT_EQ(HandoffGroups({.Kind = "mix", .Grant = {.Groups = {Grp("a", {})}, .Mix = "/main/1"}}, &view, cached)[0]["words"],
            "Gtr, Keys");
}

TEST(HandoffMeterTable, ChannelsByKeyAscendingEachOnce) {
  // The members are out of order on purpose, and /aux/1 is among them to show that a strip that
  // isn't a channel is dropped: 12, 3, 7 and the aux become 3, 7, 12. Channel 3 is in both groups
  // and must appear under both.
  stage::GroupsView view{
      .Mix = "/main/1",
      .Groups = {{.Key = "music", .Members = {{.Path = "/ch/12"}, {.Path = "/ch/3"}, {.Path = "/ch/7"}, {.Path = "/aux/1"}}},
                 {.Key = "talking", .Members = {{.Path = "/ch/3"}, {.Path = "/ch/5"}}}}};
  // The room's own key gathers the channels of its feeds and of its parts: 9 from the feeds with 5
  // and 1 from the parts gives 1, 5, 9. The buses are left out. Each part also has a key of its
  // own, the matrix path and the part's key joined by a bar.
  HandoffRooms rooms{.Rooms = {{.Path = "/mtx/3",
                                .Parts = {{.Key = "speech", .Members = {"/ch/5", "/bus/2"}}, {.Key = "music", .Members = {"/ch/1"}}},
                                .Feeds = {"/ch/9", "/bus/4"}}}};
  const handoff::Grant groups{.Groups = {{.Key = "music"}, {.Key = "talking"}}, .Mix = "/main/1"};
  // /mtx/4 has no room in the list above, so its level must add no key to the table. The same
  // grant on a show link must give an empty object, which shows that the link's kind decides and
  // not its levels alone.
  const handoff::Grant levels{.Levels = {{.Path = "/mtx/3/fdr"}, {.Path = "/mtx/4/fdr"}}};
  struct Row {
    string name;
    handoff::Link link;
    json want;
  } rows[] = {
      {"a mix link: each group's channels, sorted; one in two groups under both",
       {.Kind = "mix", .Grant = groups},
       {{"music", {3, 7, 12}}, {"talking", {3, 5}}}},
      {"a mix link without a mix", {.Kind = "mix", .Grant = {.Groups = groups.Groups}}, json::object()},
      {"an usher's room: feeds and parts that are channels; no room, no key",
       {.Kind = "usher", .Grant = levels},
       {{"/mtx/3/fdr", {1, 5, 9}}, {"/mtx/3|speech", json::array({5})}, {"/mtx/3|music", json::array({1})}}},
      {"a show link meters nothing", {.Kind = "show", .Grant = levels}, json::object()},
  };
  for (const auto& row : rows) EXPECT_EQ(HandoffMeterTable(row.link, &view, &rooms), row.want) << row.name;
}

// Turns one tap on a balance link into a planner's request. The paths in the grant name faders,
// the planner's members name strips, so "/ch/1/fdr" becomes "/ch/1".
TEST(BalanceRequest, FromTheGrant) {
  // A mute is listed in the balance to show that it is passed over: /ch/3 turns up neither among
  // the members nor among the windows.
  handoff::Link l{.Kind = "show",
                  .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Base = -10, .Step = 0}, {.Path = "/ch/2/fdr", .Base = -10},
                                       {.Path = "/ch/3/mute"}},
                            .Balance = {"/ch/1/fdr", "/ch/2/fdr", "/ch/3/mute"}}};
  stage::RebalanceRequest req = BalanceRequest(l, l.Grant.Levels[0], 0, "Ana (volunteer)");
  EXPECT_EQ(req.Members, (std::vector<string>{"/ch/1", "/ch/2"}));
  EXPECT_EQ(req.Target, std::vector<string>{"/ch/1"});
  EXPECT_EQ(req.Delta, -1) << "no step moves 1 dB; dir 0 is down";
  EXPECT_EQ(req.Ceiling, 10);
  EXPECT_EQ(req.Floor, -90);
  // The windows stay keyed by the fader's path and reach 6 dB either side of the base: -10 gives
  // -16 to -4. They hold for the other members too, not only for the one tapped.
  EXPECT_EQ(req.Windows, (std::map<string, std::pair<double, double>>{{"/ch/1/fdr", {-16, -4}}, {"/ch/2/fdr", {-16, -4}}}));
  EXPECT_EQ(req.Actor, "Ana (volunteer)");
  EXPECT_TRUE(req.Expect.empty() && req.Reason.empty());
}

// The house with music on a bus of its own and the talking on its
// parts' levels.
stage::GroupsView SmallView() {
  // The music's parts differ in what the default choice looks at: channel 1 has a name and no
  // kind, channel 2 a name and a kind, channel 3 no name. The talking's lever has no level of its
  // own, so a grant has to use the levels of its parts.
  return {.Mix = "/main/1",
          .MixLabel = "Main",
          .Master = {.Path = "/main/1"},
          .Groups = {{.Key = "music",
                      .Label = "Music",
                      .Parts = {{.Path = "/ch/1", .People = "Guitar", .Level = "/ch/1/send/5/lvl"},
                                {.Path = "/ch/2", .People = "Keys", .Kind = "tracks", .Level = "/ch/2/send/5/lvl"},
                                {.Path = "/ch/3", .Level = "/ch/3/send/5/lvl"}},
                      .Lever = {.Kind = "bus", .Path = "/bus/5", .Level = "/bus/5/main/1/lvl"}},
                     {.Key = "talking",
                      .Label = "Talking",
                      .Parts = {{.Path = "/ch/5", .People = "Pastor", .Level = "/ch/5/main/1/lvl"},
                                {.Path = "/ch/6", .People = "Reader", .Level = "/ch/6/main/1/lvl"}},
                      .Lever = {.Kind = "sends"}}}};
}

TEST(MixGrant, FromTheViewOfTheMix) {
  // The levels test what counts as silence when a base is taken. The master at -100 and channel 5
  // at -144 get a base of -30, while the bus at -89 keeps its own level. Channel 6 is left out, so
  // its base has to be 0.
  std::map<string, double> model = {{"/main/1/fdr", -100}, {"/bus/5/main/1/lvl", -89}, {"/ch/1/send/5/lvl", -4},
                                    {"/ch/2/send/5/lvl", -5}, {"/ch/5/main/1/lvl", -144}};
  auto value = [&](std::string_view p) -> std::optional<double> {
    auto it = model.find(string(p));
    return it == model.end() ? std::nullopt : std::optional<double>(it->second);
  };
  // Flattens levels to path, label, base and step, so one comparison covers all four. The rows
  // then show a step of 2 dB for the master and 3 dB for groups and their parts.
  auto paths = [](const std::vector<handoff::Level>& lv) {
    json out = json::array();
    for (const auto& l : lv) out.push_back({l.Path, l.Label, l.Base, l.Step});
    return out;
  };
  // The master goes into the grant's own levels and the music and talking into its groups, so a
  // row expects the two separately. In the last row channel 3 is asked for by path and still not
  // granted, as it has no name; channel 2 is granted although its kind keeps it out of the default
  // choice.
  struct Row {
    string name;
    handoff::MixAsk ask;
    json levels, groups;
  } rows[] = {
      {"the master alone: silence starts at -30 dB",
       {.Groups = {"master"}},
       {{"/main/1/fdr", "Master", -30.0, 2.0}},
       json::array()},
      {"a bus lever is one level; the parts of a sends lever one each; no parts asked",
       {.Groups = {"music", "talking"}},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, json::array()},
        {"talking", {{"/ch/5/main/1/lvl", "Talking", -30.0, 3.0}, {"/ch/6/main/1/lvl", "Talking", 0.0, 3.0}},
         json::array()}}},
      {"default parts: named ones without a kind",
       {.Groups = {"music"}, .Parts = true},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, {{"/ch/1/send/5/lvl", "Guitar", -4.0, 3.0}}}}},
      {"chosen parts by channel",
       {.Groups = {"music"}, .Parts = true, .Members = {"/ch/2", "/ch/3"}},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, {{"/ch/2/send/5/lvl", "Keys", -5.0, 3.0}}}}},
  };
  for (const auto& row : rows) {
    // MixGrant fills the grant it is handed, so each row starts with a fresh one; otherwise the
    // levels and groups of the row before could remain.
    handoff::Grant g;
    MixGrantMade made = MixGrant(SmallView(), value, row.ask, g);
    EXPECT_TRUE(made.Missing.empty()) << row.name;
    // The mix and the feedback fader are set whatever was asked for, even in the rows where the
    // master isn't among the groups.
    EXPECT_EQ(g.Mix, "/main/1");
    EXPECT_EQ(g.Feedback, "/main/1/fdr") << "the house's own fader for Feedback!";
    EXPECT_EQ(paths(g.Levels), row.levels) << row.name;
    json groups = json::array();
    for (const auto& gr : g.Groups) groups.push_back({gr.Key, paths(gr.Levels), paths(gr.Members)});
    EXPECT_EQ(groups, row.groups) << row.name;
  }

  // A group the view doesn't have is reported by its key, in the order asked. "music" is found, so
  // it isn't in the list.
  handoff::Grant g;
  EXPECT_EQ(MixGrant(SmallView(), value, {.Groups = {"drums", "music", "choir"}}, g).Missing,
            (std::vector<string>{"drums", "choir"}));
  // The same view moved to a matrix: the feedback path depends on the kind of mix, not on the
  // groups in it. The dip is carried over from the request.
  stage::GroupsView room = SmallView();
  room.Mix = "/mtx/3";
  handoff::Grant rg;
  MixGrant(room, value, {.Groups = {"music"}, .Carve = true}, rg);
  EXPECT_EQ(rg.Feedback, "") << "a room fed from a matrix has no Feedback!";
  EXPECT_TRUE(rg.Carve);
}

// ---- Routes on the simulated console ----

class MixRoutes : public assistant::SimServiceTest {
 protected:
  // Gives the simulated console a small band at known levels, then joins the stage service, the
  // link store and the web routes on top. The base fixture has to come first, because it provides
  // the simulator and the service used here.
  void SetUp() override {
    SimServiceTest::SetUp();
    // An ASSERT that fails in the base's SetUp returns only from that function, so without this
    // check the lines below would run on a fixture that is half made.
    if (HasFatalFailure()) return;
    // The channels are named, switched on to main 1 and set to 0 dB there, so later steps can be
    // measured from a round number. The names also come back as the words of a group and the
    // labels of its parts.
    for (const auto& [ch, name] : std::vector<std::pair<int, string>>{{1, "Guitar"}, {2, "Keys"}, {5, "Pastor"}}) {
      const string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", name));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0));
    }
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0));
    // The settings above went straight to the simulator, so the cache is read again before a route
    // plans from it.
    Fill();
    // The service is made from svc_ as it stands at this moment. A test that changes svc_
    // afterwards, its user for one, has to make a new one and call Build again.
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    // The flag is read at the time of the question, so a test can lock and unlock the rack between
    // two requests without building the routes again.
    stage_->RackLocked = [this] { return locked_; };
    links_->File = dir_.Path("handoffs.json");
    links_->clock = &lclock_;
    web_.Handoffs = links_;
    // Log lines go into lines_ instead of a file, under a lock, so a test can count the warnings a
    // refusal leaves behind.
    web_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    Build();
  }
  // Makes the routes anew from a copy of pages_. What a test sets in pages_ after this call has no
  // effect until it calls Build again; what a hook captured by reference can still change in
  // between.
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    HandoffPages p = pages_;
    p.Stage = stage_;
    HandoffRoutes(p, web_)(*table_);
  }
  Answer Post(std::string_view target, const json& body) { return Ask(*table_, "POST", target, body.dump()); }
  Answer Get(std::string_view target) { return Ask(*table_, "GET", target); }
  // A phone's tap, a second after the one before.
  Answer Tap(const string& token, const json& body) {
    // The link store runs on this fake clock. Moving it here keeps the taps of one test a second
    // apart instead of all at one instant.
    lclock_.Advance(std::chrono::seconds(1));
    return Post("/api/h/" + token + "/do", body);
  }
  // Counts the lines that contain the message, not its occurrences: a line that has it twice adds
  // one.
  size_t Logged(std::string_view msg) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(msg) != string::npos;
    return n;
  }
  // Puts a link straight into the store, past the route that would build its grant, so a test can
  // choose levels and groups freely. The returned link carries the token the store gave it, which
  // Tap needs.
  handoff::Link Make(handoff::Link l) {
    auto [made, err] = links_->Create(std::move(l), "");
    EXPECT_FALSE(err) << err.Message();
    return made;
  }
  // The group buses set up through the route, the cache read again.
  void SetUpBuses() {
    // Setting up takes two calls: an empty body only previews, and the token of that preview sent
    // back as "expect" applies it. The token ties the change to the plan that was seen, so it has
    // to come from this preview.
    Answer preview = Post("/api/groups/setup", json::object());
    ASSERT_EQ(preview.code, 200) << preview.body;
    ASSERT_TRUE(preview.json["plan"].is_object()) << preview.body;
    Answer done = Post("/api/groups/setup", {{"expect", preview.json["plan"]["token"]}});
    ASSERT_EQ(done.code, 200) << done.body;
    // The set-up changed the console, and the routes answer from the cache, so without this they
    // would still describe the console as it was before.
    Fill();
  }
  // Reads the simulator itself, so a check on it shows what reached the console and not what the
  // cache believes.
  double Sim(const string& path) { return std::stod(SimText(path)); }

  testkit::TempDir dir_;
  // The store keeps a pointer to this clock. It is declared before links_ and web_, so it is
  // destroyed after them.
  base::FakeClock lclock_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  bool locked_ = false;
  Web web_;
  HandoffPages pages_;
  std::unique_ptr<httpd::Router> table_;
  std::mutex mu_;
  std::vector<string> lines_;
};

// Follows one set-up from start to undo: previewed while locked, refused by the lock, refused as
// stale, then applied, stepped on and taken back. The order matters, since the token from the
// first preview is used throughout.
TEST_F(MixRoutes, TheGroupsThenTheSetUpPreviewedStaleLockedAndApplied) {
  Answer view = Get("/api/groups");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["groups"]["mix"], "/main/1");
  EXPECT_EQ(view.json["links"], json::array());
  EXPECT_EQ(view.json["step_db"], 3);
  EXPECT_EQ(view.json["master_step_db"], 2);
  EXPECT_EQ(view.json["window_db"], 6);
  EXPECT_FALSE(view.json.contains("set_up"));
  // A channel is not a mix, so asking for its groups is refused rather than answered with an empty
  // view.
  EXPECT_EQ(Get("/api/groups?mix=/ch/1").code, 422);

  locked_ = true;
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << "the preview is never refused: " << preview.body;
  const json token = preview.json["plan"]["token"];
  // The token is a good one, so only the lock can be the cause of this refusal.
  Answer refused = Post("/api/groups/setup", {{"expect", token}});
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["error"], "The rack is locked: unlock it to change settings, saved setups or the band");
  locked_ = false;
  Answer stale = Post("/api/groups/setup", {{"expect", "abc"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], stage::ErrStale.Message());
  // A stale answer brings the current plan along, so the page can show it without asking again.
  // Nothing has changed since the preview, so its token is the same as before.
  EXPECT_EQ(stale.json["plan"]["token"], token) << "the plan as made now";
  // The preview and both refusals left no trace in the undo history.
  EXPECT_EQ(journal_->Size(), 0u);

  Answer done = Post("/api/groups/setup", {{"expect", token}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_TRUE(done.json["entry"]["id"].is_number());
  EXPECT_TRUE(done.json["entry"].contains("changes")) << "the whole journal entry";
  Fill();
  Answer after = Get("/api/groups");
  EXPECT_EQ(after.json["set_up"]["id"], done.json["entry"]["id"]);

  // The size of dir doesn't matter, only its sign: 5 is one step up, just as 1 would be, and 0 is
  // refused below.
  Answer step = Post("/api/groups/step", {{"group", "talking"}, {"dir", 5}, {"carve", true}});
  ASSERT_EQ(step.code, 200) << step.body;
  EXPECT_TRUE(step.json["entry"].is_number()) << "a step answers the id alone";
  EXPECT_EQ(step.json["said"], step.json["plan"]["words"]);
  EXPECT_EQ(Post("/api/groups/step", {{"group", "talking"}, {"dir", 0}}).json["error"], "a step is more or less");
  Fill();
  EXPECT_EQ(Get("/api/groups").json["set_up"]["id"], done.json["entry"]["id"]) << "steps since change nothing";

  // Newest first, so the step is gone before the set-up under it is undone. The step answered with
  // a bare id and the set-up with the whole entry, hence the two ways of reading them.
  for (const json& id : {step.json["entry"], done.json["entry"]["id"]}) {
    auto [undone, err] = svc_.Undo(ctx_, id.get<int64_t>(), false);
    ASSERT_FALSE(err) << err.Message();
    Fill();
  }
  EXPECT_FALSE(Get("/api/groups").json.contains("set_up")) << "undone";
}

// The undo history has to name the person who asked. A request from a paired phone carries its own
// caller; one without a caller is put down to the service's user, here "sam".
TEST_F(MixRoutes, TheGroupsSetUpAndStepsAreMadeAsWhoAsked) {
  const assistant::Caller ana{.Actor = "Ana (phone)", .Role = pairing::PhonePolicy()->Role("operator")};
  svc_.User = "sam";
  // SetUp made the stage's service before the user was set, so it is made again here and the
  // routes are built on it.
  stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  Build();
  Answer preview = Post("/api/groups/setup", json::object());
  ASSERT_EQ(preview.code, 200) << preview.body;
  struct Case {
    const char* name;
    std::optional<assistant::Caller> caller;
    string target;
    json body;
    string actor;
  };
  // The set-up goes first because its token was made for the console as previewed just above,
  // before any step had moved it.
  const std::vector<Case> cases = {
      {"the set-up from a phone", ana, "/api/groups/setup", {{"expect", preview.json["plan"]["token"]}}, "Ana (phone)"},
      {"a step from a phone", ana, "/api/groups/step", {{"group", "talking"}, {"dir", 1}}, "Ana (phone)"},
      {"a step from the desk", std::nullopt, "/api/groups/step", {{"group", "talking"}, {"dir", -1}}, "sam"},
  };
  for (const Case& c : cases) {
    const int64_t before = journal_->Newest();
    Answer a = Ask(*table_, "POST", c.target, c.body.dump(), {}, c.caller);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    // One request must write exactly one entry. With the newest id checked first, the entry read
    // on the next line is sure to be the one this case made.
    ASSERT_EQ(journal_->Newest(), before + 1) << c.name;
    EXPECT_EQ(journal_->Entries(1).front().Actor, c.actor) << c.name;
    Fill();
  }
}

// Takes a volunteer's link through its life: requests that make no link, the link itself, taps
// outside and inside its grant, the engineer's list, and sharing it again.
TEST_F(MixRoutes, AVolunteersLinkItsGroupsItsTapsAndSharingItAgain) {
  SetUpBuses();
  // In the first row only the missing groups are named, though "music" is there, and the whole
  // request is refused rather than a link made with fewer groups. The view supplies the name of
  // the mix, so the text isn't tied to the console's label.
  struct Refusal {
    json body;
    int code;
    string error;
  } refusals[] = {
      {{{"name", "Ana"}, {"groups", {"drums", "music", "choir"}}},
       422,
       "there's no drums or choir in " + Get("/api/groups").json["groups"]["mix_label"].get<string>() +
           " yet: give its channels their source types on the Sources page"},
      {{{"name", "Ana"}, {"groups", json::array()}}, 422, "choose at least one: the music, the talking or the master"},
      {{{"name", "Ana"}, {"groups", {"music"}}, {"phone", "12"}},
       422,
       "\"12\" doesn't look like a mobile number: use the full number, with + and the country code outside North "
       "America"},
      {{{"name", " "}, {"groups", {"music"}}}, 422, "give their name: it goes in the undo history"},
      {{{"replace", "nope"}}, 404, "that link isn't here any more: make a new one"},
  };
  for (const auto& r : refusals) {
    Answer a = Post("/api/handoff/mix", r.body);
    EXPECT_EQ(a.code, r.code) << r.body.dump();
    EXPECT_EQ(a.json["error"], r.error) << r.body.dump();
  }
  // None of the refusals left a link half made in the store.
  EXPECT_TRUE(links_->Active("mix").empty());

  Answer made = Post("/api/handoff/mix", {{"name", "Ana Lee"}, {"phone", "  "}, {"groups", {"music", "talking", "master"}},
                                          {"parts", true}, {"carve", true}});
  ASSERT_EQ(made.code, 200) << made.body;
  EXPECT_FALSE(made.json.contains("text_error")) << "a blank number is none";
  const string token = made.json["link"]["token"];
  EXPECT_EQ(made.json["link"]["kind"], "mix");
  EXPECT_EQ(made.json["link"]["space"], "main");
  handoff::Link link = links_->Get(token).first;
  // Three were asked for but only two are groups; the master is the grant's first level, checked
  // two lines on.
  ASSERT_EQ(link.Grant.Groups.size(), 2u);
  EXPECT_EQ(link.Grant.Feedback, "/main/1/fdr");
  EXPECT_EQ(link.Grant.Levels.at(0).Path, "/main/1/fdr");

  Answer state = Get("/api/h/" + token);
  ASSERT_EQ(state.code, 200) << state.body;
  EXPECT_EQ(state.json["groups"][0]["key"], "music");
  EXPECT_EQ(state.json["groups"][0]["words"], "Guitar, Keys");
  // The second argument is in parentheses because the preprocessor would otherwise split it at the
  // commas inside the braces.
  EXPECT_EQ(state.json["meters"], (json{{"music", {1, 2}}, {"talking", json::array({5})}}));

  struct Refused {
    json body;
    int code;
    string error;
  } refused[] = {
      {{{"do", "group"}, {"group", "drums"}, {"dir", 1}}, 403, "this link can't change that"},
      {{{"do", "group"}, {"group", "talking"}, {"path", "/ch/1/fdr"}, {"dir", 1}}, 403, "this link can't change that channel"},
      {{{"do", "group"}, {"group", "talking"}, {"dir", 0}}, 400, "a step is more or less"},
  };
  // The first two taps reach past the grant: a group it lacks and a channel that isn't a part of
  // the talking. The third is only malformed, so it gets a 400 and no warning, which is why the
  // log below counts two and not three.
  for (const auto& t : refused) {
    Answer a = Tap(token, t.body);
    EXPECT_EQ(a.code, t.code) << t.body.dump();
    EXPECT_EQ(a.json["error"], t.error) << t.body.dump();
  }
  EXPECT_EQ(Logged("admin: handoff link refused a change outside its grant"), 2u);
  EXPECT_EQ(journal_->Size(), 1u) << "the set-up only";

  // The set-up chose the bus, so its path is taken from the grant instead of being written out
  // here.
  const string bus = link.Grant.Groups[1].Levels.at(0).Path;
  const double before = Sim(bus);
  Answer more = Tap(token, {{"do", "group"}, {"group", "talking"}, {"dir", 4}});
  ASSERT_EQ(more.code, 200) << more.body;
  EXPECT_TRUE(more.json["entry"].is_number());
  // A dir of 4 moves the level one step of 3 dB, not four. The small tolerance covers the rounding
  // of the value on its way through the console.
  EXPECT_NEAR(Sim(bus), before + 3, 0.05) << bus;
  // The state the phone reads comes from the cache, so the new offset shows only after this.
  Fill();
  Answer moved = Get("/api/h/" + token);
  EXPECT_EQ(moved.json["groups"][1]["offset_db"], 3.0);
  EXPECT_EQ(moved.json["mine"][0]["reason"], "Mix, Ana Lee: " + more.json["said"].get<string>());

  // The engineer's view lists the link with its groups and entries; a
  // paired phone reads it without the link's token and address.
  json listed = Get("/api/groups").json["links"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["token"], token);
  EXPECT_EQ(listed[0]["mix_path"], "/main/1");
  EXPECT_EQ(listed[0]["master"]["label"], "Master");
  EXPECT_EQ(listed[0]["master"]["step_db"], 2);
  EXPECT_EQ(listed[0]["groups"].size(), 2u);
  // The journal holds two entries by now, but the set-up wasn't made through this link, so only
  // the tap is listed.
  EXPECT_EQ(listed[0]["entries"].size(), 1u);
  {
    auto r = httpd::Request::New("GET", "/api/groups");
    // The request is built by hand to carry the mark of a paired phone, which is what the route
    // goes by when it leaves out the token and the address.
    r->SetValue(admin::kPairedPhoneKey, true);
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    // If the body doesn't parse, the list comes out empty and the size check fails with the body
    // shown, instead of an exception ending the test.
    json phone = base::ParseJSON(w.Body()).value_or(json())["links"];
    ASSERT_EQ(phone.size(), 1u) << w.Body();
    EXPECT_FALSE(phone[0].contains("token"));
    EXPECT_FALSE(phone[0].contains("link"));
    EXPECT_EQ(phone[0]["name"], "Ana Lee");
  }

  // Shared again without a number: the old link works until the page ends it.
  Answer again = Post("/api/handoff/mix", {{"replace", token}});
  ASSERT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(again.json["old_token"], token);
  handoff::Link fresh = links_->Get(again.json["link"]["token"].get<string>()).first;
  EXPECT_EQ(fresh.Name, "Ana Lee");
  EXPECT_EQ(fresh.Replaces, token);
  EXPECT_EQ(fresh.Grant.Groups.size(), 2u);
  EXPECT_EQ(fresh.Grant.Levels.size(), 1u) << "the master comes along";
  EXPECT_TRUE(fresh.Grant.Carve);
  // No text went out, so the volunteer may still have only the old link. It is kept alive and its
  // token handed back for the page to end it; compare the next test, where a text was sent.
  EXPECT_TRUE(links_->Lookup(token)) << "still working";
}

// A sender that reaches phones, keeping what it was given.
class Carrier final : public texting::Sender {
 public:
  base::Result<std::vector<texting::Receipt>> Outbox(size_t) override { return std::vector<texting::Receipt>{}; }
  // Each message is kept as it was handed over, and the receipt repeats it, so a test can check
  // both the text and the number a route settled on.
  base::Result<texting::Receipt> Send(std::stop_token, const texting::Message& msg) override {
    sent.push_back(msg);
    return texting::Receipt{.To = msg.To, .Name = msg.Name, .Body = msg.Body};
  }
  std::string Source() const override { return "text messages through the carrier"; }
  std::vector<texting::Message> sent;
};

TEST_F(MixRoutes, TheTextsOfANewLinkAndOfOneSharedAgain) {
  auto carrier = std::make_shared<Carrier>();
  pages_.Texter = carrier;
  // SetUp has already built the routes without a sender, so they are built again to take this one
  // in.
  Build();
  const string base = "http://192.168.1.20:8089";
  Answer made = Post("/api/handoff/mix",
                     {{"name", "Ana Lee"}, {"phone", "+44 7700 900123"}, {"groups", {"master"}}, {"base", base}});
  ASSERT_EQ(made.code, 200) << made.body;
  ASSERT_EQ(carrier->sent.size(), 1u) << made.body;
  const string token = made.json["link"]["token"];
  // Only the shape of the time is checked, since the hour depends on when and where the test runs.
  // The $ holds it to the end of the message, so nothing may follow it.
  const re2::RE2 until(R"( \(until \d{1,2}:\d\d [AP]M\)$)");
  // The greeting uses the first name alone, and the address is the base the page sent, then /h/
  // and the token.
  EXPECT_TRUE(carrier->sent[0].Body.starts_with("Tovanel: hi Ana, here's the mix. Tap for the music, the talking and the "
                                                "master: " + base + "/h/" + token + " (until "))
      << carrier->sent[0].Body;
  EXPECT_TRUE(re2::RE2::PartialMatch(carrier->sent[0].Body, until)) << carrier->sent[0].Body;
  // The number was typed with spaces, and the receipt shows it without them.
  EXPECT_EQ(made.json["receipt"]["to"], "+447700900123");

  // No number is given here, so the one kept with the old link is used. Because the text was
  // delivered, the old link ends at once and no old token is returned.
  Answer again = Post("/api/handoff/mix", {{"replace", token}, {"base", base}});
  ASSERT_EQ(again.code, 200) << again.body;
  ASSERT_EQ(carrier->sent.size(), 2u);
  const string fresh = again.json["link"]["token"];
  EXPECT_TRUE(carrier->sent[1].Body.starts_with("Tovanel: hi Ana, here's a new link for the mix (the old one has "
                                                "stopped): " + base + "/h/" + fresh + " (until "))
      << carrier->sent[1].Body;
  EXPECT_EQ(carrier->sent[1].To, "+447700900123") << "the old link's number";
  EXPECT_FALSE(again.json.contains("old_token"));
  EXPECT_FALSE(links_->Lookup(token)) << "delivered: the old link stopped";
}

// The planners are replaced by stubs that return whatever a row wants, because a plan outside the
// grant is hard to get from a planner that works. One path too many must refuse the plan as a
// whole, the permitted paths in it included.
TEST_F(MixRoutes, PlansOutsideTheGrantOrTheMixAreRefusedWhole) {
  // This grant has no dip, so a plan that touches the EQ of a bus is out of bounds for it, just
  // like one that touches a channel's EQ.
  handoff::Link mix = Make({.Kind = "mix",
                            .Name = "Ana",
                            .Grant = {.Groups = {{.Key = "music", .Label = "Music",
                                                  .Levels = {{.Path = "/ch/1/main/1/lvl", .Label = "Music", .Step = 3}}},
                                                 {.Key = "talking", .Label = "Talking",
                                                  .Levels = {{.Path = "/ch/5/main/1/lvl", .Label = "Talking", .Step = 3}}}},
                                      .Mix = "/main/1"}});
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Bo",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  handoff::Link usher = Make({.Kind = "usher", .Name = "Cy", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/mtx/3/mute", .Label = "Hall"}}, .Parts = {"/mtx/3"}}});
  // The value is the same everywhere, since the checks under test look at where a change goes and
  // not at how large it is.
  auto changes = [](std::vector<string> paths) {
    std::vector<assistant::SetRequest> out;
    for (auto& p : paths) out.push_back({.Path = p, .Value = osc::Value(0.0f)});
    return out;
  };
  // The stubs hold these by reference. Build copies the stubs but not what they refer to, so a row
  // can change the next plan without building the routes again.
  std::vector<assistant::SetRequest> group_changes, balance_changes, part_changes;
  bool group_limit = false, part_failed = false;
  base::Error part_err;
  pages_.PlanGroupStep = [&](const stage::GroupStep&) {
    return stage::PlannedStep{
        .Plan = stage::GroupStepPlan{.Words = "Talking up 3.0 dB", .Changes = group_changes, .Limit = group_limit}};
  };
  pages_.PlanRebalance = [&](const stage::RebalanceRequest&) {
    return stage::Planned{.Plan = stage::RebalancePlan{.Changes = balance_changes}};
  };
  // A room's step can carry an error with a plan or without one. With a plan it means the part is
  // at its limit, a 409; without one nothing could be planned, a 422.
  pages_.PlanRoomHears = [&](std::string_view, std::string_view, int) {
    stage::RoomStep s{.Err = part_err};
    if (!part_failed) s.Plan = stage::RebalancePlan{.Changes = part_changes};
    return s;
  };
  Build();

  // The rows share the variables above and run in order. "and down" relies on the empty balance
  // left by the row before it, and group_limit and part_failed stay set once they are true, so a
  // row added later has to set what it needs.
  struct Row {
    string name;
    std::function<void()> plan;
    const handoff::Link* link;
    json tap;
    int code;
    json answer;
    string logged;
  } rows[] = {
      {"a group plan on a channel's EQ",
       [&] { group_changes = changes({"/ch/5/main/1/lvl", "/ch/1/eq/1g"}); },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       403,
       {{"error", "the console's groups have changed since this link was made: ask for a new one"}},
       "admin: volunteer mix went outside its grant"},
      {"a bus EQ while the dip is off",
       [&] { group_changes = changes({"/bus/6/eq/2g"}); },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       403,
       {{"error", "the console's groups have changed since this link was made: ask for a new one"}},
       "admin: volunteer mix went outside its grant"},
      {"a group at its limit",
       [&] {
         // No changes together with the limit flag is a refusal with the plan's own words, closed
         // with a full stop, and not an error in the planner.
         group_changes = {};
         group_limit = true;
       },
       &mix,
       {{"do", "group"}, {"group", "talking"}, {"dir", 1}},
       409,
       {{"error", "Talking up 3.0 dB."}, {"limit", true}},
       ""},
      {"a balance touching a level outside the grant",
       [&] { balance_changes = changes({"/ch/2/fdr", "/ch/9/fdr"}); },
       &show,
       {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}},
       403,
       {{"error", "this link can't change /ch/9/fdr"}},
       "admin: handoff rebalance went outside its grant"},
      {"a balance that can go no further, up",
       [&] { balance_changes = {}; },
       &show,
       {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}},
       409,
       {{"error", "That's as loud as it goes from here."}, {"limit", true}},
       ""},
      {"and down", [] {}, &show, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 0}}, 409,
       {{"error", "That's as quiet as it goes from here."}, {"limit", true}}, ""},
      {"a part of a mix the link doesn't have",
       [] {},
       &usher,
       {{"do", "part"}, {"path", "/mtx/4"}, {"part", "music"}, {"dir", 1}},
       403,
       {{"error", "this link can't change that"}},
       "admin: handoff link refused a change outside its grant"},
      {"a part step that sends into another matrix",
       [&] { part_changes = changes({"/ch/4/send/MX3/lvl", "/ch/4/send/MX4/lvl"}); },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}},
       403,
       {{"error", "this link can't change /ch/4/send/MX4/lvl"}},
       "admin: handoff balance went outside its mix"},
      {"a part at its limit",
       [&] {
         // An empty plan is still a plan, so the error beside it is read as the limit and passed
         // on to the phone word for word.
         part_changes = {};
         part_err = base::NewError("Music can't go further up in Hall");
       },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", 1}},
       409,
       {{"error", "Music can't go further up in Hall"}, {"limit", true}},
       ""},
      {"a part that can't be planned",
       [&] {
         // From here on the stub returns no plan at all, so a row about parts that expects one
         // must come before this.
         part_failed = true;
         part_err = base::NewError("Hall hears only the music");
       },
       &usher,
       {{"do", "part"}, {"path", "/mtx/3"}, {"part", "music"}, {"dir", -1}},
       422,
       {{"error", "Hall hears only the music"}, {"limit", false}},
       ""},
  };
  for (const auto& row : rows) {
    row.plan();
    // Rows share some of the messages, so the count is taken before the tap and must rise by
    // exactly one. A row with no message skips the check.
    const size_t warned = row.logged.empty() ? 0 : Logged(row.logged);
    Answer a = Tap(row.link->Token, row.tap);
    EXPECT_EQ(a.code, row.code) << row.name << ": " << a.body;
    // The whole answer is compared, so an extra key, a "limit" on a plain refusal for instance,
    // fails the row.
    EXPECT_EQ(a.json, row.answer) << row.name;
    if (!row.logged.empty()) {
      EXPECT_EQ(Logged(row.logged), warned + 1) << row.name;
    }
  }
  EXPECT_EQ(journal_->Size(), 0u) << "nothing applied";
}

// No stub is set here, so the tap goes through the planner the routes use by default, to show that
// an ordinary balance step passes the same grant check. The words begin with the label from the
// grant.
TEST_F(MixRoutes, ABalanceTapThroughTheRealPlanner) {
  handoff::Link show = Make({.Kind = "show",
                             .Name = "Bo",
                             .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "Guitar", .Step = 2},
                                                  {.Path = "/ch/2/fdr", .Label = "Keys", .Step = 2}},
                                       .Balance = {"/ch/1/fdr", "/ch/2/fdr"}}});
  Answer up = Tap(show.Token, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}});
  ASSERT_EQ(up.code, 200) << up.body;
  EXPECT_TRUE(up.json["said"].get<string>().starts_with("Guitar ")) << up.body;
  EXPECT_EQ(journal_->Size(), 1u);
}

// A show link has nothing to meter and gets a plain 404. A mix link gets an event stream even when
// the meters are off, with the reason inside the first frame.
TEST_F(MixRoutes, TheMetersOfALink) {
  handoff::Link show = Make({.Kind = "show", .Name = "Bo", .Grant = {.Feedback = "/main/1/fdr"}});
  Answer none = Get("/api/h/" + show.Token + "/meters");
  EXPECT_EQ(none.code, 404);
  EXPECT_EQ(none.json["error"], "nothing to meter on this link");

  handoff::Link mix = Make({.Kind = "mix", .Name = "Ana", .Grant = {.Groups = {{.Key = "music", .Label = "Music"}}, .Mix = "/main/1"}});
  // Meters off: one frame that says so, then nothing until the phone goes.
  auto r = httpd::Request::New("GET", "/api/h/" + mix.Token + "/meters");
  // Serve returns only when the stream ends. A phone that is gone from the start lets the handler
  // send its first frame and then stop, so the test doesn't hang.
  r->SetGone([] { return true; });
  httpd::ResponseRecorder w;
  table_->Serve(w, *r);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/event-stream");
  // Compared in full to show that exactly one frame was sent; the blank line at the end is what
  // closes an event in the stream.
  EXPECT_EQ(w.Body(), "event: meters\ndata: {\"live\":false,\"reason\":\"meters are off (meters.enabled)\"}\n\n");
}

}  // namespace
}  // namespace tovanel::stageweb
