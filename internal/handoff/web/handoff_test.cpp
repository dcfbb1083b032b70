// The handoff routes, the phone's side and the engineer's, on a route table
// of their own: links in a store in a temporary folder, changes through a
// change service over a console held in a map, journalled in memory.

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/request.h"
#include "internal/handoff/web/web.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/confirmed_test.h"
#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/internal.h"
#include "internal/httpd/router.h"
#include "internal/monitor/monitor.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_local.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/state/cache.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::handoff::web {
namespace {

using tovanel::admin::kit::Answer;
using tovanel::admin::kit::Ask;
using json = base::Json;

class Handoff : public testkit::TempDirTest {
 protected:
  void SetUp() override {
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
    c_.Handoffs = links_;
    Build();
  }
  void Build() {
    table_ = std::make_shared<httpd::Router>();
    Context c = c_;
    c.Stage = svc_;
    Register(c)(*table_);
  }
  handoff::Link Make(handoff::Link l, std::string_view pin = "") {
    auto [made, err] = links_->Create(std::move(l), pin);
    EXPECT_FALSE(err) << err.Message();
    return made;
  }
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
  Answer State(const handoff::Link& l) { return Ask(*table_, "GET", "/api/h/" + l.Token); }

  base::FakeClock clock_;  // the link store's: made before, so it outlives it
  bool tick_ = true;
  Context c_;
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  std::shared_ptr<assistant::FakeConsole> console_ = std::make_shared<assistant::FakeConsole>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<tovanel::stage::Service> svc_ = std::make_shared<tovanel::stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(Handoff, WithoutAStoreThePhoneSideIsNotAvailableAndCountsNoTry) {
  c_.Handoffs = nullptr;
  Build();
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

TEST_F(Handoff, UnknownAndEndedTokensAnswerAlikeAndNeverLockAValidOne) {
  handoff::Link ok = Show();
  handoff::Link old = Make({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}, .By = "Dee"});
  links_->Revoke(old.Token);
  Answer unknown = State({.Token = "nope"});
  EXPECT_EQ(unknown.code, 404);
  // The edition in force, so a phone that never read the link says whom to ask in its words.
  EXPECT_EQ(unknown.json, json({{"error", "this link has expired or been taken back: ask for a new one"},
                                {"gone", true},
                                {"ask", ""},
                                {"edition", "standard"}}));
  Answer ended = State(old);
  EXPECT_EQ(ended.json["gone"], true);
  EXPECT_EQ(ended.json["ask"], "Dee") << "the maker of a known link";
  // The venue's phones share one address: stale links opened there, any
  // number of them, leave every valid link of that address working, and a
  // stale one is still said in words.
  for (int i = 0; i < 20; ++i) State({.Token = "nope"});
  EXPECT_EQ(State(ok).code, 200) << "a valid link after many stale ones";
  EXPECT_EQ(State({.Token = "nope"}).json["gone"], true);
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
// A link's announcement the engine refuses for a console path it would
// reach is said in words, the path left out; the mic not set up keeps its
// own sentence.
TEST_F(Handoff, AnAnnouncementRefusedForWhatItWouldReachIsSaidInWords) {
  struct Case {
    base::Error err;
    int code;
    std::string want;
  };
  const Case cases[] = {
      {base::WrapMessage("an announcement can't change /ch/3/send/1/lvl", handoff::ErrAnnounceReach), 422,
       "this announcement would change more than the announcement mic and the music, so nothing changed: ask the "
       "sound tech to check the announcement mics"},
      {ErrNoAnnounceMic, 409, "the announcement mic isn't set up yet: ask the sound tech"},
  };
  for (const Case& c : cases) {
    c_.Announce = [&](std::stop_token, bool, std::string_view) -> base::Result<Announced> {
      return std::unexpected(c.err);
    };
    Build();
    handoff::Link sm = Make({.Kind = "stage", .Name = "Jordan", .Grant = {.Announce = true}});
    Answer a = Tap(sm, {{"do", "announce"}, {"on", true}});
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json.value("error", ""), c.want);
  }
}

// An announcement the console took but didn't confirm is made: the phone
// is answered with its entry and the warning beside it.
TEST_F(Handoff, AnAnnouncementTheConsoleDidntConfirmIsMadeWithItsWarning) {
  const std::string warning =
      "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
      "connected, and what it holds (entry 7 in the history)";
  c_.Announce = [&](std::stop_token, bool, std::string_view) -> base::Result<Announced> {
    return Announced{.Entry = 7, .Warning = warning};
  };
  Build();
  handoff::Link sm = Make({.Kind = "stage", .Name = "Jordan", .Grant = {.Announce = true}});
  Answer a = Tap(sm, {{"do", "announce"}, {"on", true}});
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"], 7);
  EXPECT_EQ(a.json["warning"], warning);
  EXPECT_EQ(a.json["said"], "Announcement: the mic is up and the music is down");
}

// The phone follows a change's warning through its link, which can't read
// the history: each row asks of an entry as the journal holds it, and only
// the link's own entries are answered, by what the console has said of
// them since.
TEST_F(Handoff, ALinkAsksWhetherTheConsoleAnsweredForItsOwnChangesAlone) {
  cache_->clock = &clock_;
  auto journal = *assistant::OpenJournal("", &clock_);
  change_->Journal = journal;
  handoff::Link ana = Show();
  handoff::Link cy = Make({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}});
  ASSERT_NE(ana.Actor(), cy.Actor());
  // An entry of Vox's mute by actor, read back or not, made now.
  auto made = [&](const std::string& actor, bool unconfirmed) {
    assistant::Entry e{.Actor = actor, .Reason = "tap"};
    e.Changes.push_back(assistant::Change{
        .Path = "/ch/1/mute", .Before = int32_t{0}, .After = nullptr, .Unconfirmed = unconfirmed, .Sent = int32_t{1}});
    if (!unconfirmed) e.Changes[0].After = int32_t{1};
    auto [stored, err] = journal->Add(std::move(e));
    EXPECT_FALSE(err) << err.Message();
    return std::to_string(stored.ID);
  };
  const auto missing = [](const std::string& id) { return assistant::NotInTheHistory(std::stoll(id)); };
  const auto confirmed = [](bool yes) {
    return [yes](const std::string& id) { return json{{"id", std::stoll(id)}, {"confirmed", yes}}; };
  };
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the query's id
    std::string token;                  // "": Ana's
    int code;
    std::function<json(const std::string& id)> want;
  };
  const std::vector<Case> cases = {
      {"her tap, read back when made", [&] { return made(ana.Actor(), false); }, "", 200, confirmed(true)},
      {"her tap, the console quiet since", [&] { return made(ana.Actor(), true); }, "", 200, confirmed(false)},
      {"her tap, the console's word of it since",
       [&] {
         const std::string id = made(ana.Actor(), true);
         clock_.Advance(std::chrono::seconds(2));
         cache_->ConfirmAs("/ch/1/mute", int32_t{1}, "", "");
         return id;
       },
       "", 200, confirmed(true)},
      {"Cy's tap on his own link", [&] { return made(cy.Actor(), true); }, "", 404, missing},
      {"the engineer's change", [&] { return made("admin", true); }, "", 404, missing},
      {"an entry not in the history", [&] { return std::to_string(journal->Newest() + 5); }, "", 404, missing},
      {"her entry asked with a link that isn't one", [&] { return made(ana.Actor(), false); }, "nope", 404,
       [](const std::string&) {
         return json{{"error", "this link has expired or been taken back: ask for a new one"},
                     {"gone", true},
                     {"ask", ""},
                     {"edition", "standard"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.make();
    const std::string token = c.token.empty() ? ana.Token : c.token;
    Answer a = Ask(*table_, "GET", "/api/h/" + token + "/confirmed?id=" + id);
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json, c.want(id)) << a.body;
  }
  assistant::ExpectBadIDsRefused(
      [&](const std::string& query) { return Ask(*table_, "GET", "/api/h/" + ana.Token + "/confirmed" + query); });
}

TEST_F(Handoff, TheChecksOfATapInTheirOrder) {
  handoff::Link room = Make({.Kind = "room", .Name = "Hall", .Room = "Hall",
                             .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"}}}},
                            "1234");
  // Closed (room pages switched off) before the PIN: wrong PINs count no try.
  for (int i = 0; i < 6; ++i) {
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
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Tap(show, {{"do", "call"}, {"pin", "1"}}).code, 403);
  Answer locked = Tap(show, {{"do", "call"}, {"pin", "2468"}});
  EXPECT_EQ(locked.code, 429) << "five wrong PINs lock the address out";
  EXPECT_EQ(locked.headers.Get("Retry-After"), "60");
  EXPECT_EQ(State(show).code, 200) << "the PIN's count holds its taps, not the link's reading";
}

TEST_F(Handoff, TheSixthTapInASecondWaits) {
  handoff::Link show = Show();
  tick_ = false;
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
  c_.Monitor = mon;
  c_.Console->Monitor = mon;
  c_.Console->ConsoleStatus = [](const monitor::Monitor&) {
    return monitor::Console{.Reachable = false, .LastCheck = base::Now()};
  };
  Build();
  handoff::Link show = Show();
  handoff::Link usher = Make({.Kind = "usher", .Name = "Eve", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"}}}});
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
  EXPECT_EQ(c_.Alerts->Waiting().Alerts.size(), 1u);
}

TEST_F(Handoff, RetiredLinksAndUnknownActions) {
  handoff::Link mix = Make({.Kind = "mix", .Name = "Fay",
                            .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Master"}}, .Feedback = "/main/1/fdr"}});
  Answer a = Tap(mix, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(a.code, 410);
  EXPECT_EQ(a.json["retired"], true);
  EXPECT_EQ(Tap(mix, {{"do", "feedback"}}).code, 200) << "Feedback! still works";
  Answer odd = Tap(mix, {{"do", "Level"}});
  EXPECT_EQ(odd.code, 400);
  EXPECT_EQ(odd.json, json({{"error", "no such action"}}));
  EXPECT_EQ(State(mix).json["retired"], detail::kRetired);
}

TEST_F(Handoff, LevelTapsWithinTheWindowUndoneByThePhone) {
  handoff::Link show = Show();
  Answer up = Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  ASSERT_EQ(up.code, 200) << up.body;
  EXPECT_EQ(up.json["said"], "Overall volume 2 dB louder");
  EXPECT_EQ(console_->At("/main/1/fdr"), "2");
  auto e = change_->Journal->Entries(1).front();
  EXPECT_EQ(e.Actor, "Ana Lee (volunteer)");
  EXPECT_EQ(e.Reason, "Handoff, Ana Lee: Overall volume 2 dB louder");
  Answer st = State(show);
  ASSERT_EQ(st.json["mine"].size(), 1u);
  EXPECT_EQ(st.json["mine"][0]["reason"], e.Reason);

  Answer other = Tap(show, {{"do", "level"}, {"path", "/ch/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(other.code, 403);
  // Said in words: a phone never reads a console path, and a named
  // channel goes by its name.
  EXPECT_EQ(other.json["error"], "this link can't change the fader on channel 1");
  cache_->Set("/ch/2/name", osc::Value(std::string("Guitar")), "", "dump");
  Answer named = Tap(show, {{"do", "level"}, {"path", "/ch/2/fdr"}, {"dir", 1}});
  EXPECT_EQ(named.code, 403);
  EXPECT_EQ(named.json["error"], "this link can't change the fader on channel 2 (Guitar)");

  Answer undo = Tap(show, {{"do", "undo"}});
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_EQ(undo.json, json({{"ok", true}, {"said", "Undone: Overall volume 2 dB louder"}}));
  EXPECT_EQ(console_->At("/main/1/fdr"), "0");
  Answer none = Tap(show, {{"do", "undo"}});
  EXPECT_EQ(none.code, 409);
  EXPECT_EQ(none.json["error"], "Nothing of yours to undo.");

  console_->Put("/main/1/fdr", 6.0f);
  Answer top = Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
  EXPECT_EQ(top.code, 409);
  EXPECT_EQ(top.json, json({{"error", "That's as loud as it goes from here."}, {"limit", true}}));
}

// A phone's Undo with the console gone is told the console isn't
// answering, never that someone changed it since: nothing was written, the
// entry stands and the Undo works once the console answers again.
TEST_F(Handoff, AnUndoWithTheConsoleGoneSaysSo) {
  handoff::Link show = Show();
  ASSERT_EQ(Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  change_->Gone = [] { return true; };
  console_->Silent = true;
  Answer gone = Tap(show, {{"do", "undo"}});
  EXPECT_EQ(gone.code, 503) << gone.body;
  EXPECT_EQ(gone.json["error"], std::string(assistant::kNotAnswering));
  EXPECT_EQ(console_->At("/main/1/fdr"), "2");
  change_->Gone = nullptr;
  console_->Silent = false;
  Answer undo = Tap(show, {{"do", "undo"}});
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_EQ(console_->At("/main/1/fdr"), "0");
}

// Taps summed into one: each a step from where the last left it, stopped
// by the window, said and journalled once.
TEST_F(Handoff, LevelTapsSummedIntoOneStep) {
  handoff::Link show = Show();
  struct Case {
    float present;
    int dir, taps;
    const char* at;
    const char* said;
  };
  const Case cases[] = {
      {0.0f, 1, 3, "6", "Overall volume 6 dB louder"},
      {3.0f, 1, 3, "6", "Overall volume 3 dB louder"},
      {0.0f, -1, 2, "-4", "Overall volume 4 dB quieter"},
      {-144.0f, 1, 3, "4", "Overall volume up to 4 dB"},
  };
  for (const Case& c : cases) {
    console_->Put("/main/1/fdr", c.present);
    const size_t before = change_->Journal->Size();
    Answer a = Tap(show, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", c.dir}, {"taps", c.taps}});
    ASSERT_EQ(a.code, 200) << c.said << ": " << a.body;
    EXPECT_EQ(a.json["said"], c.said);
    EXPECT_EQ(console_->At("/main/1/fdr"), c.at) << c.said;
    EXPECT_EQ(change_->Journal->Size(), before + 1) << c.said;
  }
}

// Up from off the level lands on the one chosen for the link, said as
// where it is now; from below the window but not off, it comes up into it.
TEST_F(Handoff, LouderFromOffLandsOnTheChosenLevel) {
  struct Case {
    double base;
    float present;
    const char* want;
    const char* said;
  };
  const Case cases[] = {
      {-10, -144.0f, "-10", "Overall volume up to \u221210 dB"},
      {0, -144.0f, "0", "Overall volume up to 0 dB"},
      {3.5, -144.0f, "3.5", "Overall volume up to 3.5 dB"},
      {-10, -30.0f, "-16", "Overall volume 14 dB louder"},
  };
  for (const Case& c : cases) {
    handoff::Link l = Make({.Kind = "show",
                            .Name = "Ana Lee",
                            .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Main", .Base = c.base, .Step = 2}},
                                      .Feedback = "/main/1/fdr"}});
    console_->Put("/main/1/fdr", c.present);
    Answer up = Tap(l, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}});
    ASSERT_EQ(up.code, 200) << up.body;
    EXPECT_EQ(console_->At("/main/1/fdr"), c.want) << c.base << " from " << c.present;
    EXPECT_EQ(up.json["said"], c.said);
    EXPECT_EQ(change_->Journal->Entries(1).front().Reason, std::string("Handoff, Ana Lee: ") + c.said);
  }
}

TEST_F(Handoff, MutesMicsAndTheUshersMainRoom) {
  handoff::Link usher = Make({.Kind = "usher", .Name = "Eve", .Room = "Hall",
                              .Grant = {.Mutes = {{.Path = "/main/1/mute", .Label = "Hall"},
                                                  {.Path = "/ch/2/mute", .Label = "Choir", .UnmuteOnly = true}}}});
  Answer on = Tap(usher, {{"do", "mute"}, {"path", "/main/1/mute"}, {"on", true}});
  EXPECT_EQ(on.code, 200) << on.body;
  Answer off = Tap(usher, {{"do", "mute"}, {"path", "/main/1/mute"}, {"on", false}});
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.json, json({{"error", "Only the band can turn Hall back on: press Ask the band to unmute it."},
                            {"ask", true}}));
  Answer only = Tap(usher, {{"do", "mute"}, {"path", "/ch/2/mute"}, {"on", true}});
  EXPECT_EQ(only.json["error"], "this link can't mute Choir: it can only turn the sound on");

  handoff::Link show = Show();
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
  console_->Put("/main/1/fdr", -140.0f);
  Answer first = Tap(show, {{"do", "feedback"}, {"press", "p1"}});
  ASSERT_EQ(first.code, 200) << first.body;
  EXPECT_EQ(first.json["said"], "Mains down 6 dB. The band has been told.");
  EXPECT_EQ(console_->At("/main/1/fdr"), "-144");
  Answer again = Tap(show, {{"do", "feedback"}, {"press", "p1"}});
  EXPECT_EQ(again.json["again"], true);
  EXPECT_EQ(change_->Journal->Size(), 1u);
  auto alerts = c_.Alerts->Waiting().Alerts;
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Where, "on their phone");
  EXPECT_EQ(Tap(show, {{"do", "call"}}).json["said"], "The band has been called: Bo sees it on their mix page.");
}

// Call the band reaches the person the link names, else the band file's
// sound tech; with nobody to reach it is not offered, and a tap that asks
// anyway says so. The notice carries the words for whoever reads it.
TEST_F(Handoff, CallTheBandReachesWhoeverTheLinkOrTheBandFileNames) {
  const std::string band = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
)";
  struct Row {
    std::string name, notify, tech;  // tech: the band file's tech block, "" for none
    std::string call;                // the state's call, "" for none
    int code;
    std::string said;
  } rows[] = {
      {"the person chosen", "Bo", "tech: {name: Sam, hears: mix, path: /mtx/1}\n", "Bo", 200,
       "The band has been called: Bo sees it on their mix page."},
      {"nobody chosen: the tech with a mix of their own", "", "tech: {name: Sam, hears: mix, path: /mtx/1}\n", "Sam",
       200, "The band has been called: Sam sees it on their mix page."},
      {"nobody chosen: the tech on the mains", "", "tech: {name: Sam, hears: main}\n", "Sam", 200,
       "The band has been called: Sam sees it on the Phones page."},
      {"nobody chosen and no tech", "", "", "", 409, ""},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), band + row.tech, 0644));
    svc_->SetBandFile(Path("band.yaml"));
    handoff::Link l = Make({.Kind = "show", .Name = "Val " + std::to_string(&row - rows), .Notify = row.notify,
                            .Grant = {.Feedback = "/main/1/fdr"}});
    Answer st = State(l);
    ASSERT_EQ(st.code, 200) << row.name << ": " << st.body;
    EXPECT_EQ(st.json.value("call", std::string()), row.call) << row.name;
    Answer a = Tap(l, {{"do", "call"}});
    EXPECT_EQ(a.code, row.code) << row.name << ": " << a.body;
    if (row.code != 200) {
      EXPECT_EQ(a.json["error"], "no one was chosen to call: wave to the band") << row.name;
      continue;
    }
    EXPECT_EQ(a.json["said"], row.said) << row.name;
    std::vector<handoff::Notice> told = links_->Notices(row.call);
    ASSERT_FALSE(told.empty()) << row.name;
    EXPECT_EQ(told.front().Text, l.Name + " pressed Call the band: something needs you.") << row.name;
  }
}

TEST_F(Handoff, TheStateOfALink) {
  cache_->Set("/ch/1/fdr", -4.02, "", "dump");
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
  EXPECT_EQ(c_.Phones->PhonesSeen().count(l.Token), 1u);
}

TEST(ByName, PhoneSessionThenBasicUser) {
  auto r = httpd::Request::New("GET", "/", "");
  ASSERT_TRUE(r);
  r->Header.Set("Authorization", "Basic YWRtaW46cHc=");  // admin:pw
  EXPECT_EQ(ByName(*r), "");
  r->Header.Set("Authorization", "Basic YW5hOnB3");  // ana:pw
  EXPECT_EQ(ByName(*r), "ana");
  r->SetValue(admin::kit::kPhoneSessionKey, pairing::Session{});
  EXPECT_EQ(ByName(*r), "") << "a paired phone without a name";
}

// The engineer's side on the same console, its channels named: Ch1 to Ch10.
class Engineer : public Handoff {
 protected:
  void SetUp() override {
    Handoff::SetUp();
    for (int ch = 1; ch <= 10; ++ch) {
      std::string p = "/ch/" + std::to_string(ch);
      for (const auto& [path, v] : std::vector<std::pair<std::string, osc::Value>>{
               {p + "/fdr", -10.0f}, {p + "/mute", int32_t{0}}, {p + "/name", "Ch" + std::to_string(ch)}}) {
        console_->Put(path, v);
        cache_->Set(path, v, "", "dump");
      }
    }
  }
  Answer Post(std::string_view target, const json& body) { return Ask(*table_, "POST", target, body.dump()); }
  Answer HandOff(json channels) {
    return Post("/api/handoff", {{"volunteer", "Ana Lee"}, {"main", true}, {"channels", std::move(channels)}});
  }
  // A tap of the link's phone, a second after the one before.
  Answer PhoneTap(const std::string& token, const json& body) {
    clock_.Advance(std::chrono::seconds(1));
    return Post("/api/h/" + token + "/do", body);
  }
  // The console's value at path now.
  double Now(const std::string& path) {
    auto v = change_->Read(assistant::Context(), path);
    EXPECT_TRUE(v) << path;
    return v ? state::Number(v->Raw).value_or(-999) : -999;
  }
};

// Each refusal comes before the next one is looked at, and none stores a link.
TEST_F(Engineer, HandingOffRefusesInOrder) {
  json nine = json::array();
  for (int ch = 1; ch <= 8; ++ch) nine.push_back("/ch/" + std::to_string(ch));
  nine.push_back("/ch/99");
  struct Row {
    json body;
    int code;
    std::string error;
  } rows[] = {
      {{{"volunteer", "Ana"}, {"channels", nine}, {"phone", "12"}},
       400,
       "choose up to 8 channels: the page is for small changes"},
      {{{"volunteer", "Ana"}, {"channels", {"/ch/1", "/ch/99"}}, {"phone", "12"}}, 422, "/ch/99 isn't a named channel"},
      {{{"volunteer", "Ana"}, {"channels", {"/ch/1"}}, {"phone", "12"}},
       422,
       "\"12\" doesn't look like a mobile number: use the full number, with + and the country code outside North "
       "America"},
      {{{"volunteer", "  "}, {"channels", {"/ch/1"}}}, 422, "give their name: it goes in the undo history"},
  };
  for (const auto& row : rows) {
    Answer a = Post("/api/handoff", row.body);
    EXPECT_EQ(a.code, row.code) << row.body.dump();
    EXPECT_EQ(a.json["error"], row.error) << row.body.dump();
  }
  EXPECT_TRUE(links_->Active("show").empty());
  nine.erase(nine.end() - 1);
  EXPECT_EQ(HandOff(nine).code, 200) << "eight are fine";
}

TEST_F(Engineer, TheGrantFromTheChoices) {
  Answer one = HandOff({"/ch/3"});
  ASSERT_EQ(one.code, 200) << one.body;
  EXPECT_EQ(one.json["locked"], false) << "no rack lock";
  auto [l1, found1] = links_->Get(one.json["link"]["token"].get<std::string>());
  ASSERT_TRUE(found1);
  EXPECT_EQ(l1.Grant.Levels.size(), 2u) << "the main first, then the channel";
  EXPECT_EQ(l1.Grant.Levels[0], (handoff::Level{.Path = "/main/1/fdr", .Label = "Main", .Base = 0, .Step = 2}));
  EXPECT_EQ(l1.Grant.Levels[1], (handoff::Level{.Path = "/ch/3/fdr", .Label = "Ch3", .Base = -10, .Step = 2}));
  EXPECT_EQ(l1.Grant.Mutes, (std::vector<handoff::Mute>{{.Path = "/ch/3/mute", .Label = "Ch3"}}));
  EXPECT_TRUE(l1.Grant.Balance.empty()) << "one channel has nothing to balance against";
  EXPECT_EQ(l1.Grant.Feedback, "/main/1/fdr");
  EXPECT_FALSE(l1.Grant.Cues) << "no cue list on this engine";

  Answer two = HandOff({"/ch/5", "/ch/2"});
  ASSERT_EQ(two.code, 200);
  auto [l2, found2] = links_->Get(two.json["link"]["token"].get<std::string>());
  EXPECT_EQ(l2.Grant.Balance, (std::vector<std::string>{"/ch/5/fdr", "/ch/2/fdr"}));
  EXPECT_FALSE(links_->Lookup(l1.Token)) << "a second handoff ends the first";
  EXPECT_EQ(two.json["link"]["can"][0], "Make it louder or quieter: 2 dB a tap, up to 6 dB either way");
  EXPECT_EQ(two.json["link"]["can"][1],
            "Ch5: up or down, up to 6 dB either way; at the top, the other channels go down instead");
  EXPECT_FALSE(two.json["link"].contains("grant"));
}

TEST_F(Engineer, TheRackLocksAndStaysLockedAfterTheTakeBack) {
  bool locked = false;
  c_.LockRack = [&](bool on) { return RackLock{.Locked = locked = on}; };
  Build();
  EXPECT_EQ(HandOff({"/ch/1"}).json["locked"], true);
  EXPECT_EQ(Post("/api/handoff/takeback", json::object()).code, 200);
  EXPECT_TRUE(locked);
}

// The show is handed off all the same; what the page reads is the rack as
// the failed save left it: an open one with why, where it read as handed
// off with nothing said, and one locked before (show mode on) as locked,
// where it was called open.
TEST_F(Engineer, ARackLockTheDiskCouldNotKeepIsSaidAsTheRackStands) {
  const std::string full = "The disk is full, so nothing was saved: free some space and try again";
  struct Case {
    const char* name;
    bool was_locked;
    json want_locked;
    json want_error;  // null: none
  };
  const Case cases[] = {
      {"an open rack stays open", false, false, full},
      {"a locked rack stays locked", true, true, nullptr},
  };
  for (const Case& k : cases) {
    c_.LockRack = [&](bool) { return RackLock{.Locked = k.was_locked, .Error = base::NewError(full)}; };
    Build();
    Answer a = HandOff({"/ch/1"});
    ASSERT_EQ(a.code, 200) << k.name << ": " << a.body;
    EXPECT_EQ(a.json["locked"], k.want_locked) << k.name;
    EXPECT_EQ(a.json.contains("lock_error") ? a.json["lock_error"] : json(), k.want_error) << k.name;
  }
}

TEST_F(Engineer, ANumberWithoutTextingSaysSo) {
  Answer blank = Post("/api/handoff", {{"volunteer", "Ana"}, {"phone", "   "}});
  EXPECT_FALSE(blank.json.contains("text_error")) << "spaces are no number";
  Answer a = Post("/api/handoff", {{"volunteer", "Ana"}, {"phone", "+44 7700 900123"},
                                   {"base", "http://192.168.1.20:8089"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["text_error"], "texting isn't set up");
  EXPECT_EQ(a.json["texting_setup"], true);
}

// The outbox is the sender the People page texts through: a hand-off's
// text is kept there, and the answer says it reached no phone.
TEST_F(Engineer, AHandoffsTextGoesToTheOutbox) {
  auto outbox = std::make_shared<texting::Mock>();
  outbox->File = Path("texts-outbox.jsonl");
  c_.Texter = outbox;
  Build();
  Answer a = Post("/api/handoff", {{"volunteer", "Ana Lee"}, {"phone", "+44 7700 900123"},
                                   {"base", "http://192.168.1.20:8089"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("text_error")) << a.body;
  EXPECT_EQ(a.json["texting_live"], false);
  EXPECT_EQ(a.json["receipt"]["to"], "+447700900123");
  auto kept = outbox->Outbox(5);
  ASSERT_TRUE(kept && kept->size() == 1u);
  EXPECT_TRUE((*kept)[0].Body.starts_with("Tovanel: hi Ana, here's the show.")) << (*kept)[0].Body;
  const std::string token = a.json["link"]["token"];
  EXPECT_NE((*kept)[0].Body.find("http://192.168.1.20:8089/h/" + token), std::string::npos) << (*kept)[0].Body;
}

// The dialog says the rack locks only where a hand-off locks it.
TEST_F(Engineer, TheViewSaysWhetherAHandoffLocksTheRack) {
  struct Case {
    const char* name;
    bool lock_rack;
    std::function<bool()> can;
    bool want;
  };
  const Case cases[] = {
      {"no rack lock", false, nullptr, false},
      {"a lock, not asked", true, nullptr, true},
      {"a lock the core can't take", true, [] { return false; }, false},
      {"a lock the core takes", true, [] { return true; }, true},
  };
  for (const Case& k : cases) {
    c_.LockRack = k.lock_rack ? std::function<RackLock(bool)>([](bool on) { return RackLock{.Locked = on}; }) : nullptr;
    c_.CanLockRack = k.can;
    Build();
    Answer v = Ask(*table_, "GET", "/api/handoff");
    ASSERT_EQ(v.code, 200) << v.body;
    EXPECT_EQ(v.json["rack_locks"], k.want) << k.name;
  }
}

TEST_F(Engineer, TakeBackThenUndoChecksEveryIdFirst) {
  Answer made = HandOff({"/ch/1", "/ch/2"});
  std::string token = made.json["link"]["token"];
  ASSERT_EQ(PhoneTap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  ASSERT_EQ(PhoneTap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  ASSERT_EQ(PhoneTap(token, {{"do", "mute"}, {"path", "/ch/1/mute"}, {"on", true}}).code, 200);
  EXPECT_NEAR(Now("/main/1/fdr"), 4, 0.01);

  Answer back = Post("/api/handoff/takeback", json::object());
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_TRUE(back.json["link"].contains("revoked"));
  ASSERT_EQ(back.json["entries"].size(), 3u);
  EXPECT_EQ(Post("/api/handoff/takeback", json::object()).json,
            json({{"error", "there's no handoff to take back"}}));

  // Another person's change among good ids undoes nothing.
  handoff::Link other = links_->Create({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}}, "").first;
  change_->As(other.Actor()).Set(assistant::Context(), "Helper, Cy: down", {{.Path = "/ch/9/fdr", .Value = -20.0}});
  auto theirs = change_->Journal->Entries(1).front();
  int64_t mine = back.json["entries"][0]["id"];
  Answer stranger = Post("/api/handoff/undo", {{"token", token}, {"ids", {mine, theirs.ID}}, {"all", true}});
  EXPECT_EQ(stranger.code, 403);
  EXPECT_EQ(stranger.json["error"], fmt::format("change {} isn't one of Ana Lee's", theirs.ID));
  EXPECT_NEAR(Now("/main/1/fdr"), 4, 0.01) << "nothing undone";

  Answer none = Post("/api/handoff/undo", {{"token", token}});
  EXPECT_EQ(none.json["results"], json::array());
  EXPECT_EQ(none.json["entries"].size(), 3u);

  Answer all = Post("/api/handoff/undo", {{"token", token}, {"all", true}});
  ASSERT_EQ(all.code, 200) << all.body;
  EXPECT_EQ(all.json["results"].size(), 3u);
  EXPECT_EQ(all.json["entries"], json::array());
  EXPECT_NEAR(Now("/main/1/fdr"), 0, 0.01) << "back before the first move";
  EXPECT_EQ(Now("/ch/1/mute"), 0);
  EXPECT_EQ(Post("/api/handoff/undo", {{"token", "nope"}}).json, json({{"error", "no such handoff"}}));
}


// On a full disk a hand-off is refused and leaves the show as it was (the
// refused link answered phones and ended the one out), and a take back is
// done and said as done, with the warning that the file lacks it; once
// space is freed the next use saves it, so a restart keeps it taken back.
// In a child on a memory disk of its own.
TEST_F(Engineer, HandingOffAndTakingBackOnAFullDisk) {
  int rc = testkit::OnFullDisk([this](const std::string& dir) -> int {
    const std::string path = dir + "/handoffs.json", filler = dir + "/.filled";
    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    links_->File = path;
    Answer first = HandOff({"/ch/1"});
    CHILD_CHECK(first.code == 200);
    const std::string token = first.json["link"]["token"];
    handoff::Link helper = Make({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}});
    const auto kept = base::ReadFile(path);
    CHILD_CHECK(kept.has_value());
    CHILD_CHECK(testkit::FillUp(filler));

    Answer refused = HandOff({"/ch/2"});
    CHILD_CHECK(refused.code == 422);
    CHILD_CHECK(refused.json == json({{"error", std::string(base::kDiskFullText)}}));
    CHILD_CHECK(Ask(*table_, "GET", "/api/handoff").json["active"]["token"] == token);
    CHILD_CHECK(links_->Active("").size() == 2u);  // the first show link and the helper's, nothing new
    CHILD_CHECK(State({.Token = token}).code == 200);
    CHILD_CHECK(base::ReadFile(path).value_or("") == *kept);

    Answer back = Post("/api/handoff/takeback", json::object());
    CHILD_CHECK(back.code == 200);
    CHILD_CHECK(back.json["ok"] == true && back.json["link"]["token"] == token);
    CHILD_CHECK(back.json["warning"].get<std::string>().starts_with(
        "The disk is full, so the take back isn't saved yet: free some space"));
    Answer revoked = Post("/api/handoff/revoke", {{"token", helper.Token}});
    CHILD_CHECK(revoked.code == 200 && revoked.json["warning"].is_string());
    CHILD_CHECK(State({.Token = token}).code == 404);
    CHILD_CHECK(State(helper).code == 404);
    CHILD_CHECK(!Ask(*table_, "GET", "/api/handoff").json.contains("active"));
    CHILD_CHECK(base::ReadFile(path).value_or("") == *kept);

    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    CHILD_CHECK(Ask(*table_, "GET", "/api/handoff").code == 200);
    handoff::Store restarted;
    restarted.File = path;
    restarted.clock = &clock_;
    CHILD_CHECK(restarted.Get(token).second && !restarted.Get(token).first.Revoked.IsZero());
    CHILD_CHECK(!restarted.Get(helper.Token).first.Revoked.IsZero());
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

// A take back the file can't take for another reason than a full disk (a
// folder where its replacement goes) is done all the same, and its warning
// names the file and what to do, where it said to free some space.
TEST_F(Engineer, ATakeBackTheFileCannotKeepSaysWhatToDo) {
  Answer made = HandOff({"/ch/1"});
  ASSERT_EQ(made.code, 200) << made.body;
  ASSERT_TRUE(std::filesystem::create_directory(Path("handoffs.json.tmp")));
  Answer back = Post("/api/handoff/takeback", json::object());
  std::filesystem::remove(Path("handoffs.json.tmp"));
  ASSERT_EQ(back.code, 200) << back.body;
  const std::string said = back.json["warning"].get<std::string>();
  EXPECT_TRUE(said.starts_with("The take back isn't saved yet, as handoffs.json in the data folder can't be written: "
                               "check that folder's disk and permissions, and it's saved with the next change that "
                               "can be. Until then, restarting Tovanel opens the link again"))
      << said;
  for (const std::string& raw : {std::string("free some space"), Path(""), base::ErrnoText(EEXIST)}) {
    EXPECT_EQ(said.find(raw), std::string::npos) << said;
  }
  EXPECT_EQ(State({.Token = made.json["link"]["token"].get<std::string>()}).code, 404);
}

// What a person reads of the file's trouble names the file and what to do,
// never a path of the engine's or the system's words for the failure.
void ExpectPeoplesWords(const std::string& said) {
  EXPECT_EQ(said.find('/'), std::string::npos) << said;
  for (int e : {EISDIR, EEXIST, EACCES, EPERM, ENOTDIR}) EXPECT_EQ(said.find(base::ErrnoText(e)), std::string::npos) << said;
}

// A hand-off whose save fails for another reason than a full disk (a folder
// where the file's replacement goes) says what couldn't be saved and what to
// check, where it said the system's error with the engine's path; nothing is
// made, and the link before it is the one the file and the phone keep.
TEST_F(Engineer, AHandOffTheFileCannotKeepSaysWhatToCheck) {
  Answer first = HandOff({"/ch/1"});
  ASSERT_EQ(first.code, 200) << first.body;
  const std::string token = first.json["link"]["token"];
  ASSERT_TRUE(std::filesystem::create_directory(Path("handoffs.json.tmp")));
  Answer refused = HandOff({"/ch/2"});
  std::filesystem::remove(Path("handoffs.json.tmp"));
  EXPECT_EQ(refused.code, 422);
  EXPECT_EQ(refused.json["error"], "Nothing was saved, as handoffs.json in the data folder can't be written: check "
                                   "that folder's disk and permissions, then try again.");
  ExpectPeoplesWords(refused.json["error"].get<std::string>());
  handoff::Store restarted;
  restarted.File = Path("handoffs.json");
  restarted.clock = &clock_;
  const std::vector<handoff::Link> kept = restarted.Active("show");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Token, token);
  EXPECT_EQ(State({.Token = token}).code, 200);
}

// A folder where handoffs.json is: a link asked for then is neither ended
// nor unknown. The phone is told it can't be checked and whom to ask, and
// the engineer's take backs say the hand-offs can't be read, where they
// were told the link was gone or that there was none, though it came back
// with the file.
TEST_F(Engineer, ALinkTheFileCannotBeReadForIsNeverSaidGone) {
  Answer made = HandOff({"/ch/1"});
  ASSERT_EQ(made.code, 200) << made.body;
  const handoff::Link link{.Token = made.json["link"]["token"].get<std::string>()};
  std::filesystem::rename(Path("handoffs.json"), Path("handoffs.kept"));
  ASSERT_TRUE(std::filesystem::create_directory(Path("handoffs.json")));
  Answer phone = State(link);
  Answer revoked = Post("/api/handoff/revoke", {{"token", link.Token}});
  Answer back = Post("/api/handoff/takeback", json::object());
  Answer page = Ask(*table_, "GET", "/api/handoff");
  std::filesystem::remove(Path("handoffs.json"));
  std::filesystem::rename(Path("handoffs.kept"), Path("handoffs.json"));

  EXPECT_EQ(phone.code, 503);
  EXPECT_EQ(phone.json["error"], "This link can't be checked right now: ask the sound engineer");
  EXPECT_FALSE(phone.json.value("gone", false));
  for (const Answer& a : {revoked, back}) {
    EXPECT_EQ(a.code, 503) << a.body;
    EXPECT_TRUE(a.json["error"].get<std::string>().starts_with("The hand-offs can't be read")) << a.body;
  }
  for (const Answer& a : {phone, revoked, back}) ExpectPeoplesWords(a.json["error"].get<std::string>());
  EXPECT_EQ(page.json.value("unread", ""), revoked.json["error"]) << page.body;
  EXPECT_FALSE(Ask(*table_, "GET", "/api/handoff").json.contains("unread"));
  // Nothing was taken back while unread: the file still holds the link live.
  EXPECT_EQ(State(link).code, 200);
  handoff::Store restarted;
  restarted.File = Path("handoffs.json");
  restarted.clock = &clock_;
  EXPECT_TRUE(restarted.Get(link.Token).second);
  EXPECT_TRUE(restarted.Get(link.Token).first.Revoked.IsZero());
}

// The desk unmuted the channel after the volunteer's mute: the engineer's
// undo of it leaves the desk's value and says why in a person's words.
TEST_F(Engineer, UndoOverTheDesksChangeSaysWhyInWords) {
  Answer made = HandOff({"/ch/1"});
  std::string token = made.json["link"]["token"];
  ASSERT_EQ(PhoneTap(token, {{"do", "mute"}, {"path", "/ch/1/mute"}, {"on", true}}).code, 200);
  int64_t mute = change_->Journal->Entries(1).front().ID;
  console_->Put("/ch/1/mute", int32_t{0});

  Answer undo = Post("/api/handoff/undo", {{"token", token}, {"ids", {mute}}});
  ASSERT_EQ(undo.code, 200) << undo.body;
  ASSERT_EQ(undo.json["results"].size(), 1u) << undo.body;
  EXPECT_EQ(undo.json["results"][0]["error"],
            "channel 1 mute was changed after this change: it is unmuted now, not muted. Look in Recent changes for "
            "who changed it, or undo anyway to put it back.");
  EXPECT_EQ(Now("/ch/1/mute"), 0);
  EXPECT_EQ(change_->Journal->Get(mute)->UndoneBy, 0);
}

TEST_F(Engineer, RevokeAndTheLinkSummary) {
  Answer made = HandOff({"/ch/1", "/ch/2", "/ch/3"});
  std::string token = made.json["link"]["token"];
  EXPECT_EQ(Post("/api/handoff/revoke", {{"token", token}}).json, json({{"ok", true}}));
  EXPECT_EQ(Post("/api/handoff/revoke", {{"token", token}}).json, json({{"ok", true}})) << "twice is fine";
  Answer unknown = Post("/api/handoff/revoke", {{"token", "nope"}});
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.json["error"], "this link has expired or been taken back: ask for a new one");

  Answer sum = Ask(*table_, "GET", "/api/handoff/link?token=" + token);
  ASSERT_EQ(sum.code, 200) << sum.body;
  EXPECT_EQ(sum.json["grant"], json({{"levels", 4}, {"mutes", 3}, {"parts", false}, {"feedback", true},
                                     {"mics", false}, {"cues", false}, {"groups", 0}, {"announce", false}}));
  EXPECT_TRUE(sum.json["link"].contains("revoked")) << "a revoked link is still described";
  EXPECT_EQ(sum.json["edition"], "standard");
  EXPECT_EQ(Ask(*table_, "GET", "/api/handoff/link?token=nope").json, json({{"error", "no such link"}}));
}

// What the volunteer pressed shows in the Handed off block while the link
// is out; taken back, the block shows none of it, and never its token.
TEST_F(Engineer, NoticesLeaveTheHandedOffBlockWithTheirLink) {
  Answer made = Post("/api/handoff", {{"volunteer", "Val"}, {"notify", "Bo"}, {"channels", {"/ch/1"}}});
  ASSERT_EQ(made.code, 200) << made.body;
  const std::string token = made.json["link"]["token"];
  ASSERT_EQ(PhoneTap(token, {{"do", "feedback"}}).code, 200);
  ASSERT_FALSE(links_->Notify("Bo", "stage", "You're on in 5", "Usher, Jo"));
  Answer before = Ask(*table_, "GET", "/api/handoff");
  ASSERT_EQ(before.json["notices"].size(), 2u) << before.body;
  EXPECT_EQ(before.json["notices"][1]["text"], "Val pressed Feedback!: the mains went down 6 dB.");
  for (const auto& n : before.json["notices"]) EXPECT_FALSE(n.contains("link")) << "a notice names its link: " << n;
  ASSERT_EQ(Post("/api/handoff/takeback", json::object()).code, 200);
  Answer after = Ask(*table_, "GET", "/api/handoff");
  ASSERT_EQ(after.json["notices"].size(), 1u) << after.body;
  EXPECT_EQ(after.json["notices"][0]["text"], "You're on in 5");
}

TEST_F(Engineer, APairedPhoneReadsTheViewWithoutTokens) {
  std::string token = HandOff({"/ch/1"}).json["link"]["token"];
  links_->Create({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}}, "");
  Answer eng = Ask(*table_, "GET", "/api/handoff");
  ASSERT_EQ(eng.code, 200) << eng.body;
  EXPECT_EQ(eng.json["active"]["token"], token);
  EXPECT_EQ(eng.json["active"]["link"], "/h/" + token);

  auto r = httpd::Request::New("GET", "/api/handoff", "");
  ASSERT_TRUE(r);
  r->SetValue(admin::kit::kPhoneSessionKey, pairing::Session{.ID = "abcdefghijkl"});
  httpd::ResponseRecorder w;
  table_->Serve(w, *r);
  json phone = json::parse(w.Body());
  EXPECT_EQ(phone["active"]["name"], "Ana Lee");
  for (const json& v : {phone["active"], phone["helpers"][0]}) {
    EXPECT_FALSE(v.contains("token")) << v.dump();
    EXPECT_FALSE(v.contains("link")) << v.dump();
  }
  EXPECT_EQ(w.Body().find(token), std::string::npos);

  // The phone's mark alone is enough.
  auto marked = httpd::Request::New("GET", "/api/handoff", "");
  ASSERT_TRUE(marked);
  marked->SetValue(admin::kit::kPairedPhoneKey, true);
  httpd::ResponseRecorder w2;
  table_->Serve(w2, *marked);
  EXPECT_EQ(w2.Body().find(token), std::string::npos) << w2.Body();
}

// The route reads the rooms view of the console as it is: with no room on
// it every room link is refused, and nothing is stored.
TEST_F(Engineer, RoomLinksOnAConsoleWithoutRooms) {
  struct Row {
    std::string body;
    int code;
    std::string error;
  } rows[] = {
      {R"({"kind":"usher","path":"/mtx/9","name":"Cy"})", 404, "that isn't a room: name it on the Rooms page first"},
      {R"({"kind":"helper","path":"/main/1","name":"Cy"})", 404, "that isn't a room: name it on the Rooms page first"},
      {R"({"kind":"stream","name":"Di"})", 404,
       "there's no livestream output yet: on the Rooms page, say which output is the livestream"},
  };
  for (const auto& row : rows) {
    Answer a = Ask(*table_, "POST", "/api/handoff/helper", row.body);
    EXPECT_EQ(a.code, row.code) << row.body << " " << a.body;
    EXPECT_EQ(a.json["error"], row.error) << row.body;
  }
  EXPECT_EQ(Ask(*table_, "POST", "/api/handoff/helper", "{").code, 400);
  for (std::string_view kind : {"helper", "usher", "room", "stream"}) EXPECT_TRUE(links_->Active(kind).empty());
}

TEST_F(Engineer, TheQRCodeReadsBackToTheLinksAddress) {
  c_.Links->Local = std::make_shared<phones::PhoneLocal>();
  c_.Links->Local->Listen = "192.168.1.20:8090";
  c_.Links->Local->SetUp(true, {});
  std::string token = HandOff({}).json["link"]["token"];
  Answer qr = Ask(*table_, "GET", "/api/handoff/qr?token=" + token + "&base=http://10.0.0.5:8089");
  EXPECT_EQ(band::papertest::QRAnswerReads(qr, Path("qr.png")), "http://192.168.1.20:8090/h/" + token + "\n")
      << "the phone listener on this Wi-Fi comes first";
  EXPECT_FALSE(c_.Links->Local->Now().Shown.IsZero()) << "a link on the listener shown is noted";
  EXPECT_EQ(Ask(*table_, "GET", "/api/handoff/qr?token=nope").body, "no such link\n");
}

}  // namespace
}  // namespace tovanel::handoff::web
