// The handoff routes on a route table of their own: links in a store in a
// temporary folder, changes through a change service over a console held in
// a map, journalled in memory.

#include "internal/stageweb/handoff.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/handoff/store.h"
#include "internal/httpd/router.h"
#include "internal/monitor/monitor.h"
#include "internal/pairing/pairing.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stageweb/handoff_internal.h"
#include "internal/stageweb/routes_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stageweb {
namespace {

using json = base::Json;

// Drives the handoff routes as a phone would, against a router that Build fills from a real link
// store, a change service, a fake console and a state cache. Tests store links with Make or Show,
// send actions with Tap and read a link's state back with State. A successful tap shows up in the
// fake console and the journal, while state reads take their values from the cache. Refused tries
// add up across the requests of one test, so their number and order matter.
class Handoff : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // Console and cache start out equal, but later tests change just one of them: the level test
    // puts new values in the console alone, the state test in the cache alone. For the mutes 0
    // means the sound is on.
    for (const auto& [path, v] : std::vector<std::pair<std::string, osc::Value>>{
             {"/main/1/fdr", 0.0f}, {"/ch/1/fdr", -10.0f}, {"/ch/2/fdr", -10.0f}, {"/ch/1/mute", int32_t{0}},
             {"/ch/2/mute", int32_t{0}}, {"/main/1/mute", int32_t{0}}}) {
      console_->Put(path, v);
      cache_->Set(path, v, "", "dump");
    }
    change_->Cache = cache_;
    change_->Console = console_;
    change_->Journal = *assistant::OpenJournal("");
    change_->Settle = std::chrono::milliseconds(1);
    svc_->Assistant = change_;
    links_->File = Path("handoffs.json");
    links_->clock = &clock_;
    srv_.Handoffs = links_;
    // Build comes last, once the store and the change service are wired up. WithoutAStore clears
    // the store afterwards and calls Build again to get a table made without one.
    Build();
  }
  // Replaces the table with a fresh one, so nothing registered earlier lingers. The stage service
  // goes into a copy of pages_, which itself stays as the test left it.
  void Build() {
    table_ = std::make_shared<httpd::Router>();
    HandoffPages p = pages_;
    p.Stage = svc_;
    HandoffRoutes(p)(srv_, *table_);
  }
  // Returns the link as the store made it, token included, which the requests need for their path.
  // A failure is reported with EXPECT because gtest's ASSERT macros can't be used in a function
  // that returns a value.
  handoff::Link Make(handoff::Link l, std::string_view pin = "") {
    auto [made, err] = links_->Create(std::move(l), pin);
    EXPECT_FALSE(err) << err.Message();
    return made;
  }
  // The volunteer's link that most expectations are worked out from: base 0 and step 2 make one
  // tap up from 0 land on 2, the two mics make a mute-all entry of two changes, and Bo is the one
  // who gets told. Designated initializers must keep the order in which the fields are declared.
  handoff::Link Show(std::string_view pin = "") {
    return Make({.Kind = "show",
                 .Name = "Ana Lee",
                 .Notify = "Bo",
                 .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Main", .Base = 0, .Step = 2}},
                           .Mutes = {{.Path = "/ch/1/mute", .Label = "Vox"}},
                           .Feedback = "/main/1/fdr",
                           .Mics = {"/ch/1/mute", "/ch/2/mute"}}},
                pin);
  }
  // A tap a second after the one before, unless told otherwise: each link
  // takes one a second.
  Answer Tap(const handoff::Link& l, json body) {
    if (tick_) clock_.Advance(std::chrono::seconds(1));
    return Ask(*table_, "POST", "/api/h/" + l.Token + "/do", body.dump());
  }
  // Only the token of the link is used, so a test can pass a link that was never stored. The clock
  // doesn't move here.
  Answer State(const handoff::Link& l) { return Ask(*table_, "GET", "/api/h/" + l.Token); }

  base::FakeClock clock_;  // the link store's: made before, so it outlives it
  // Turned off to put several taps in the same instant of the fake clock, which is how the tap
  // limit is reached.
  bool tick_ = true;
  // Declared before table_, so it is destroyed after the routes that were built on it.
  admin::Server srv_;
  HandoffPages pages_;
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  std::shared_ptr<assistant::FakeConsole> console_ = std::make_shared<assistant::FakeConsole>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(Handoff, WithoutAStoreThePhoneSideIsNotAvailableAndCountsNoTry) {
  srv_.Handoffs = nullptr;
  Build();
  // Seven tries are more than the five failures that lock an address out, so a route that counted
  // them would answer 429 before the loop ends.
  for (int i = 0; i < 7; ++i) {
    Answer a = Ask(*table_, "GET", "/api/h/whatever");
    ASSERT_EQ(a.code, 404);
    EXPECT_EQ(a.body, "not available\n");
  }
  Answer eng = Ask(*table_, "GET", "/api/handoff");
  EXPECT_EQ(eng.code, 404);
  EXPECT_EQ(eng.json["error"], "handing off needs the assistant (assistant.journal in the config)");
  EXPECT_EQ(Ask(*table_, "GET", "/h/anything").code, 200) << "the page is served for any token";
}

TEST_F(Handoff, UnknownAndEndedTokensAnswerAlikeThenTheAddressIsThrottled) {
  handoff::Link ok = Show();
  handoff::Link old = Make({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}, .By = "Dee"});
  links_->Revoke(old.Token);
  // Failure one of five; the read of the revoked link below is the second. Both answer that the
  // link is gone, but only a token the store knows can name somebody to ask.
  Answer unknown = State({.Token = "nope"});
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.json, json({{"error", "this link has expired or been taken back: ask for a new one"},
                                {"gone", true},
                                {"ask", ""}}));
  Answer ended = State(old);
  EXPECT_EQ(ended.json["gone"], true);
  EXPECT_EQ(ended.json["ask"], "Dee") << "the maker of a known link";
  // Brings the failures to five: one unknown, one ended and these three. The valid link read next
  // is then refused for its address, not for its token.
  for (int i = 0; i < 3; ++i) State({.Token = "nope"});
  Answer stopped = State(ok);
  EXPECT_EQ(stopped.code, 429) << "five failures stop even a valid token";
  EXPECT_EQ(stopped.headers.Get("Retry-After"), "60");
  EXPECT_EQ(stopped.body, "too many tries; wait a minute\n");
}

TEST_F(Handoff, TheDirectAddressOfALink) {
  handoff::Link show = Show();
  Answer a = Ask(*table_, "GET", "/api/h/" + show.Token + "/direct");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.json, json({{"near", false}})) << "no relay, nothing but near";
  EXPECT_EQ(Ask(*table_, "GET", "/api/h/nope/direct").json["gone"], true);
}

// hDo's checks, in their order: each row sets up what it needs and taps once
// more than the ones before.
TEST_F(Handoff, TheChecksOfATapInTheirOrder) {
  handoff::Link room = Make({.Kind = "room", .Name = "Hall", .Room = "Hall",
                             .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"}}}},
                            "1234");
  // Closed (room pages switched off) before the PIN: wrong PINs count no try.
  for (int i = 0; i < 6; ++i) {
    // Six wrong PINs would be enough for a lockout if they were counted. The 403 with "closed" on
    // each shows that the check for a closed page comes before the PIN check, and the PIN steps
    // below start from zero.
    Answer a = Tap(room, {{"do", "mute"}, {"path", "/main/1/mute"}, {"pin", "0000"}});
    ASSERT_EQ(a.code, 403);
    EXPECT_EQ(a.json, json({{"error", "This page is switched off."}, {"closed", true}}));
  }
  handoff::Link show = Show("2468");
  Answer wrong = Tap(show, {{"do", "call"}, {"pin", "1111"}});
  EXPECT_EQ(wrong.code, 403);
  EXPECT_EQ(wrong.json, json({{"error", "that PIN isn't right: ask a staff member"}, {"pin", true}}));
  // A right PIN takes back only its own count.
  EXPECT_EQ(Tap(show, {{"do", "call"}, {"pin", "2468"}}).code, 200);
  // One wrong PIN still stands from before the right one, so these four make five. Had the right
  // PIN cleared the whole count, it would be at four here and the next tap would pass.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Tap(show, {{"do", "call"}, {"pin", "1"}}).code, 403);
  Answer locked = Tap(show, {{"do", "call"}, {"pin", "2468"}});
  EXPECT_EQ(locked.code, 429) << "five wrong PINs lock the address out";
  EXPECT_EQ(locked.headers.Get("Retry-After"), "60");
  // Reading the state carries no PIN at all, yet it is refused too, since the lockout is on the
  // address.
  EXPECT_EQ(State(show).code, 429) << "of every handoff route";
}

TEST_F(Handoff, TheSixthTapInASecondWaits) {
  handoff::Link show = Show();
  tick_ = false;
  // An unknown action is refused with 400 only after the tap limit has let it through, so 400 here
  // means the tap was accepted by the limit. Five fit into one instant, the sixth gets 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Tap(show, {{"do", "nothing"}}).code, 400) << i;
  Answer sixth = Tap(show, {{"do", "nothing"}});
  EXPECT_EQ(sixth.code, 429);
  EXPECT_EQ(sixth.headers.Get("Retry-After"), "2");
  EXPECT_EQ(sixth.json["error"], "one moment: wait a second between taps");
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Tap(show, {{"do", "nothing"}}).code, 400) << "a second later it passes again";
}

TEST_F(Handoff, MixerAwayLetsOnlyTheTapsThatDoNotTouchTheConsole) {
  auto mon = std::make_shared<monitor::Monitor>("test", "0", "127.0.0.1", 1, std::vector<monitor::Listener>{});
  srv_.Monitor = mon;
  // ConsoleStatus is shared by the whole program, so it is saved here and put back on the last
  // line. Keep to EXPECT in between: a failed ASSERT would return early and leave the replacement
  // in place for later tests.
  auto keep = admin::ConsoleStatus;
  admin::ConsoleStatus = [](const monitor::Monitor&) {
    return monitor::Console{.Reachable = false, .LastCheck = base::Now()};
  };
  handoff::Link show = Show();
  handoff::Link usher = Make({.Kind = "usher", .Name = "Eve", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"}}}});
  // The codes show where the mixer check sits. An unknown action gets 503 and not 400, so the
  // check comes before actions are told apart. "call" and "ask" work without the console, and
  // "onstage" gets past the check to a refusal of its own, 403.
  struct Row {
    handoff::Link l;
    json body;
    int code;
  } rows[] = {
      {show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}, 503},
      {show, {{"do", "nosuch"}}, 503},
      {show, {{"do", "call"}}, 200},
      {usher, {{"do", "ask"}, {"path", "/main/1/mute"}}, 200},
      {usher, {{"do", "onstage"}}, 403},
  };
  for (const auto& row : rows) {
    Answer a = Tap(row.l, row.body);
    EXPECT_EQ(a.code, row.code) << row.body.dump() << " " << a.body;
    if (row.code == 503) {
      EXPECT_EQ(a.json["error"], "The mixer isn't answering. Your buttons will work again when it's back.");
      EXPECT_EQ(a.json["console"]["reachable"], false);
    }
  }
  EXPECT_EQ(srv_.AlertsNow().Alerts.size(), 1u);
  admin::ConsoleStatus = keep;
}

TEST_F(Handoff, RetiredLinksAndUnknownActions) {
  handoff::Link mix = Make({.Kind = "mix", .Name = "Fay",
                            .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Master"}}, .Feedback = "/main/1/fdr"}});
  // A level tap on a "mix" link answers 410 even though the grant lists this very path: the kind
  // of link is what retires it.
  Answer a = Tap(mix, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(a.code, 410);
  EXPECT_EQ(a.json["retired"], true);
  EXPECT_EQ(Tap(mix, {{"do", "feedback"}}).code, 200) << "Feedback! still works";
  // Action names are matched by exact case. The answer is 400 and not 410, so an unknown name is
  // reported as such on a retired link too.
  Answer odd = Tap(mix, {{"do", "Level"}});
  EXPECT_EQ(odd.code, 400);
  EXPECT_EQ(odd.json, json({{"error", "no such action"}}));
  // The state carries the retirement text itself, where the refused tap above has just true.
  EXPECT_EQ(State(mix).json["retired"], detail::kRetired);
}

TEST_F(Handoff, LevelTapsWithinTheWindowUndoneByThePhone) {
  handoff::Link show = Show();
  // Base 0 plus one step of 2 dB gives 2. The spoken text says "Overall volume", not the label
  // "Main" from the grant.
  Answer up = Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  ASSERT_EQ(up.code, 200) << up.body;
  EXPECT_EQ(up.json["said"], "Overall volume 2 dB louder");
  EXPECT_EQ(console_->At("/main/1/fdr"), "2");
  auto e = change_->Journal->Entries(1).front();
  // The actor is built from the link's name, and it is what ties an entry to its link when the
  // phone lists or undoes its own changes.
  EXPECT_EQ(e.Actor, "Ana Lee (volunteer)");
  EXPECT_EQ(e.Reason, "Handoff, Ana Lee: Overall volume 2 dB louder");
  Answer st = State(show);
  ASSERT_EQ(st.json["mine"].size(), 1u);
  EXPECT_EQ(st.json["mine"][0]["reason"], e.Reason);

  // This fader exists on the console but isn't among the link's levels, so the refusal comes from
  // the grant and not from a missing path.
  Answer other = Tap(show, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(other.code, 403);
  EXPECT_EQ(other.json["error"], "this link can't change /ch/1/fdr");

  Answer undo = Tap(show, {{"do", "undo"}});
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_EQ(undo.json, json({{"ok", true}, {"said", "Undone: Overall volume 2 dB louder"}}));
  EXPECT_EQ(console_->At("/main/1/fdr"), "0");
  // The undone entry and the entry that undid it both stop counting as the phone's own, so a
  // second undo finds nothing instead of redoing the change.
  Answer none = Tap(show, {{"do", "undo"}});
  EXPECT_EQ(none.code, 409);
  EXPECT_EQ(none.json["error"], "Nothing of yours to undo.");

  // The window reaches 6 dB either side of the base, here -6 to 6, so at 6 a tap up has nowhere to
  // go and says so with "limit". Further down, one step up from -144 would be -142, but the tap
  // jumps to the bottom edge, -6.
  console_->Put("/main/1/fdr", 6.0f);
  Answer top = Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(top.code, 409);
  EXPECT_EQ(top.json, json({{"error", "That's as loud as it goes from here."}, {"limit", true}}));
  console_->Put("/main/1/fdr", -144.0f);
  EXPECT_EQ(Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  EXPECT_EQ(console_->At("/main/1/fdr"), "-6") << "off comes up to the window's bottom";
}

TEST_F(Handoff, MutesMicsAndTheUshersMainRoom) {
  handoff::Link usher = Make({.Kind = "usher", .Name = "Eve", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"},
                                                  {.Path = "/ch/2/mute", .Label = "Choir", .UnmuteOnly = true}}}});
  Answer on = Tap(usher, {{"do", "mute"}, {"path", "/main/1/mute"}, {"on", true}});
  EXPECT_EQ(on.code, 200) << on.body;
  // The grant has no UnmuteOnly on this mute, yet the usher can only turn the room's main sound
  // off. Turning it on again is left to the band, and "ask" in the answer goes with that. The
  // choir's mute below is the reverse case.
  Answer off = Tap(usher, {{"do", "mute"}, {"path", "/main/1/mute"}, {"on", false}});
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.json, json({{"error", "Only the band can turn Hall back on: press Ask the band to unmute it."},
                            {"ask", true}}));
  Answer only = Tap(usher, {{"do", "mute"}, {"path", "/ch/2/mute"}, {"on", true}});
  EXPECT_EQ(only.json["error"], "this link can't mute Choir: it can only turn the sound on");

  handoff::Link show = Show();
  // Muting every mic needs "confirm" in the body; without it the tap is refused and nothing is
  // journalled.
  EXPECT_EQ(Tap(show, {{"do", "mics"}}).json["error"], "lift the cover first");
  Answer all = Tap(show, {{"do", "mics"}, {"confirm", true}});
  ASSERT_EQ(all.code, 200) << all.body;
  EXPECT_EQ(all.json["said"], "All mics muted");
  EXPECT_EQ(change_->Journal->Entries(1).front().Changes.size(), 2u) << "one entry for every mic";
  auto notes = links_->Notices("Bo");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().Text, "Ana Lee muted all the mics.");
}

TEST_F(Handoff, FeedbackPullsTheMainsDownOncePerPress) {
  handoff::Link show = Show();
  // 6 dB below -140 would be -146, so the result has to stop at the fader's floor of -144.
  console_->Put("/main/1/fdr", -140.0f);
  Answer first = Tap(show, {{"do", "feedback"}, {"press", "p1"}});
  ASSERT_EQ(first.code, 200) << first.body;
  EXPECT_EQ(first.json["said"], "Mains down 6 dB. The band has been told.");
  EXPECT_EQ(console_->At("/main/1/fdr"), "-144");
  // The same press id sent again is answered as a repeat with no second change, so the journal
  // stays at one entry. This covers a phone that repeats a request.
  Answer again = Tap(show, {{"do", "feedback"}, {"press", "p1"}});
  EXPECT_EQ(again.json["again"], true);
  EXPECT_EQ(change_->Journal->Size(), 1u);
  auto alerts = srv_.AlertsNow().Alerts;
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Where, "on their phone");
  EXPECT_EQ(Tap(show, {{"do", "call"}}).json["said"], "The band has been called: Bo sees it on their mix page.");
}

TEST_F(Handoff, TheStateOfALink) {
  // Against base -10 this is 5.98 dB up, which is reported as 6.0 and counts as the top of the
  // window.
  cache_->Set("/ch/1/fdr", -4.02, "", "dump");
  // So far down the fader counts as off: the offset is given as -144, not -95. /ch/3/fdr and
  // /ch/9/mute aren't in the cache at all and come out as offset 0 and not muted.
  cache_->Set("/ch/2/fdr", -95.0, "", "dump");
  cache_->Set("/ch/1/mute", int32_t{1}, "", "dump");
  handoff::Link old = Make({.Kind = "helper", .Name = "Old", .Grant = {.Feedback = "/main/1/fdr"}});
  handoff::Link l = Make({.Kind = "helper",
                          .Name = "Gus",
                          .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Label = "A", .Base = -10},
                                               {.Path = "/ch/2/fdr", .Label = "B", .Base = 0},
                                               {.Path = "/ch/3/fdr", .Label = "C", .Base = 0}},
                                    .Mutes = {{.Path = "/ch/1/mute", .Label = "A"}, {.Path = "/ch/9/mute", .Label = "Z"}},
                                    .Mics = {"/ch/1/mute"}},
                          .Replaces = old.Token});
  // More than a read: it also ends the link this one replaces and notes the phone as seen, which
  // the last two checks look for.
  Answer st = State(l);
  ASSERT_EQ(st.code, 200) << st.body;
  const json& lv = st.json["levels"];
  EXPECT_EQ(lv[0]["offset_db"], 6.0);
  EXPECT_EQ(lv[0]["top"], true);
  EXPECT_EQ(lv[0]["bottom"], false);
  EXPECT_EQ(lv[1]["offset_db"], -144.0);
  EXPECT_EQ(lv[2]["offset_db"], 0.0);
  EXPECT_EQ(lv[2]["top"], false);
  EXPECT_EQ(st.json["mutes"][0]["muted"], true);
  EXPECT_EQ(st.json["mutes"][1]["muted"], false);
  EXPECT_EQ(st.json["mics"], 1);
  EXPECT_EQ(st.json["parts"], json::array());
  EXPECT_EQ(st.json["console"]["reachable"], true);
  EXPECT_FALSE(links_->Lookup(old.Token)) << "the first read ends the replaced link";
  EXPECT_EQ(srv_.PhonesSeen().count(l.Token), 1u);
}

TEST(HandoffLevels, BalanceFlagsComeFromEachMembersOwn) {
  handoff::Link l{.Grant = {.Levels = {{.Path = "/a", .Base = 0}, {.Path = "/b", .Base = 0}},
                            .Balance = {"/a", "/b"}}};
  // The members of a balance move against each other, so one is at its end only when the other is
  // too. With A at 6 and B at -6 both are; with B at -3 A can still gain.
  std::map<std::string, double> at = {{"/a", 6}, {"/b", -6}};
  HandoffStateInputs in{.Cached = [&](std::string_view p) -> std::optional<double> { return at[std::string(p)]; }};
  json j = HandoffLevels(l, in);
  EXPECT_EQ(j[0]["top"], true);
  EXPECT_EQ(j[1]["bottom"], true);
  at["/b"] = -3;
  j = HandoffLevels(l, in);
  EXPECT_EQ(j[0]["top"], false) << "B can still come down";
  // /x isn't among the link's levels, which leaves one member and no balance. /a is then judged by
  // its own offset alone, 6, the top.
  l.Grant.Balance = {"/a", "/x"};
  j = HandoffLevels(l, in);
  EXPECT_EQ(j[0]["top"], true) << "no set with one granted level";
}

TEST(PlanTech, TheEarliestServiceFromTodayThatNamesATech) {
  testkit::TempDir dir;
  serviceplan::Store plans;
  plans.File = dir.Path("services.json");
  // The ASSERT inside returns from the lambda only, so a failed save is reported but the test goes
  // on.
  auto add = [&](std::string date, std::vector<serviceplan::Participant> roles) {
    base::Error err = plans.Save({.Date = std::move(date), .Title = "S", .Roles = std::move(roles)}).second;
    ASSERT_FALSE(err) << err.Message();
  };
  base::Time now = base::Time::Date(2026, 5, 10, 9, 0, 0, 0, base::Zone::Local());
  EXPECT_EQ(PlanTech(&plans, now), "");
  add("2026-05-09", {{.Role = "Tech", .Name = "Past"}});
  add("2026-05-12", {{.Role = "tech", .Name = "Later"}});
  // Saved after the 12th, yet it wins because the earliest date counts and today is included. The
  // blank name is passed over for the next tech, and the spaces around "Today" are trimmed.
  add("2026-05-10", {{.Role = "TECH", .Name = "  "}, {.Role = "Tech", .Name = " Today "}});
  add("2026-05-11", {{.Role = "Reader", .Name = "Nobody"}});
  EXPECT_EQ(PlanTech(&plans, now), "Today");
  EXPECT_EQ(PlanTech(nullptr, now), "");
}

TEST(RoomOpen, SwitchedOffOrOutsideTheService) {
  base::Time now = base::Now();
  // The switch is checked first: a page that is off says so, whatever the kind of event. With it
  // on and the third argument null, the page is still closed, in words that fit the kind.
  EXPECT_EQ(RoomOpen(false, "church", nullptr, now).Closed, "This page is switched off.");
  EXPECT_EQ(RoomOpen(true, "festival", nullptr, now).Closed, "This page works only during the stage day.");
  EXPECT_EQ(RoomOpen(true, "church", nullptr, now).Closed, "This page works only during the service.");
  EXPECT_EQ(RoomOpen(true, "theater", nullptr, now).Closed, "This page works only during the show.");
}

TEST(LinkEntries, OnlyTheLinksOwnStandingEntriesSinceItWasMade) {
  base::FakeClock clock;
  auto journal = *assistant::OpenJournal("", &clock);
  handoff::Link l{.Kind = "show", .Name = "Ana", .Created = clock.Now()};
  // One second before the link was made, so it is left out despite the matching actor. The next
  // entry has exactly the link's creation time and counts, so the lower bound is inclusive.
  journal->Add({.Time = clock.Now().Add(-std::chrono::seconds(1)), .Actor = "Ana (volunteer)", .Reason = "before"});
  journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "mine"});
  journal->Add({.Time = clock.Now(), .Actor = "Bo (volunteer)", .Reason = "theirs"});
  assistant::Entry done = journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "undone"}).first;
  // Takes two entries out of the result: the one it names in Undoes and itself.
  journal->Add({.Time = clock.Now(), .Actor = "Ana (volunteer)", .Reason = "undo", .Undoes = done.ID});
  auto got = LinkEntries(*journal, l);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Reason, "mine");
  // For a room link the actor comes from the room, "Hall page", and the link's name plays no part.
  handoff::Link room{.Kind = "room", .Name = "Whoever", .Room = "Hall", .Created = clock.Now()};
  journal->Add({.Time = clock.Now(), .Actor = "Hall page", .Reason = "Hall page: Hall unmuted"});
  EXPECT_EQ(LinkEntries(*journal, room).size(), 1u);
}

TEST(ByName, PhoneSessionThenBasicUser) {
  auto r = httpd::Request::New("GET", "/", "");
  ASSERT_TRUE(r);
  r->Header.Set("Authorization", "Basic YWRtaW46cHc=");  // admin:pw
  EXPECT_EQ(ByName(*r), "");
  r->Header.Set("Authorization", "Basic YW5hOnB3");  // ana:pw
  EXPECT_EQ(ByName(*r), "ana");
  // The header still names ana, so the empty result shows that a phone session takes precedence
  // and that there is no falling back to the basic user.
  r->SetValue(admin::kPhoneSessionKey, pairing::Session{});
  EXPECT_EQ(ByName(*r), "") << "a paired phone without a name";
}

}  // namespace
}  // namespace tovanel::stageweb
