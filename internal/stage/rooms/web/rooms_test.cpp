// The Rooms page's routes against the simulated console on loopback: the
// view with the place and the QR switch, a room's settings with the rack
// lock on the name alone, the ceiling EQ's preview and its apply against
// the preview's count, a new room previewed and set up against the
// preview's token, a step of what a room hears, the speech mics, the
// venue's stored rooms and output types with the place named on the way,
// the QR switch kept in the configuration file, and the failure statuses.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/base/files.h"
#include "internal/settings/current.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"
#include "internal/stage/errors.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/web/web.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::rooms::web {
namespace {

using std::string;
using admin::kit::Answer;

// Each test drives the registered route table with plain requests and then looks past the answer,
// at what the simulator holds, how far the journal grew and which log lines were written. The bare
// tests build a table by hand with no stage behind it; the others share a fixture that starts a
// simulated console with a lobby on matrix 3. Most of these tests walk a table of cases in order
// against one simulator, so a case starts from what the earlier ones left and reordering them
// changes the expected answers. The rack lock is a fixture flag set before each request, and
// settings, venues and the console wrapper are shared objects a test can change between requests.
const std::string kRoomsBand = stage::testbands::PastorAndKeys(2);

// Holds no ui section on purpose: the first case of the QR switch test has to add the section as
// well as the flag, and the rest of the file only has to parse.
constexpr std::string_view kConfig =
    "console: {host: 10.0.0.2}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n";

// An empty Context leaves Stage null, which each of these handlers checks before it does anything
// else. The missing Settings is no obstacle, since Register puts in one of its own. The QR route
// is left out because it answers without a stage.
TEST(RoomsBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/rooms"},
                                                     {"POST", "/api/stage/rooms/set"},
                                                     {"GET", "/api/stage/rooms/eq"},
                                                     {"POST", "/api/stage/rooms/eq"},
                                                     {"POST", "/api/stage/rooms/setup"},
                                                     {"POST", "/api/stage/rooms/hears"},
                                                     {"POST", "/api/stage/rooms/hears/speech"},
                                                     {"POST", "/api/stage/rooms/space"},
                                                     {"POST", "/api/stage/rooms/type"}});
}

// RoomStatus matches with base::Is, so an error wrapped with a path or a subject on the way up has
// to keep its status. Whatever is neither ErrNotRoom nor ErrStale falls through to 422, ErrNoPlace
// among them.
TEST(RoomsBare, FailureStatuses) {
  const base::Error other = base::NewError("give the room a name");
  struct Case {
    base::Error err;
    int want;
  };
  const std::vector<Case> cases = {
      {stage::ErrNotRoom, 404},
      {base::Wrap(stage::ErrNotRoom, "/ch/1"), 404},
      {stage::ErrStale, 409},
      {base::Wrap(stage::ErrStale, "ceiling EQ"), 409},
      {other, 422},
      {stage::ErrNoPlace, 422},
  };
  for (const Case& c : cases) EXPECT_EQ(RoomStatus(c.err), c.want) << c.err.Message();
}

// With Stage null the handler's first lock check has no service to ask, so the second table gives
// the lock through RackLocked instead. Both tables share one settings object: the refused request
// asks for off, and the switch must still read on from the first request.
TEST(RoomsBare, TheQRSwitchWorksWithoutTheStage) {
  auto settings = std::make_shared<settings::Current>();
  httpd::Router table;
  Register({.Settings = settings})(table);
  Answer a = admin::kit::Ask(table, "POST", "/api/rooms/qr", R"({"on":true})");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"room_qr", true}}));
  EXPECT_TRUE(settings->RoomQROn()) << "without a settings store the switch changes in memory only";
  httpd::Router locked;
  Register({.Settings = settings, .RackLocked = [] { return true; }})(locked);
  a = admin::kit::Ask(locked, "POST", "/api/rooms/qr", R"({"on":false})");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  EXPECT_TRUE(settings->RoomQROn());
}

// Gives the tests a route table over a simulated console, with settings and a freezable console
// wrapper they can reach from outside. Nothing is frozen and no place is known until a test arms
// the wrapper or calls UseVenues.
class RoomRoutes : public stage::web::SimRouteTest {
 protected:
  // As the engine's feature list registers them, without a console to name
  // a place after.
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    // The Edition callback captures the settings pointer by value, so it keeps the object alive by
    // itself and doesn't depend on the fixture member. The handlers get the same object, so a
    // switch set by a test shows in the next request.
    return Register({.Stage = std::move(stage),
                     .Log = log_,
                     .Settings = settings_,
                     .Place = {.Edition = [s = settings_] { return s->CurrentEdition(); }, .Log = log_}});
  }
  // Sets the starting state the expected texts and numbers are worked out from: three channels at
  // 0 dB, a lobby at -6 dB, and sends of -10 dB into it. Changing a value here changes reasons,
  // notes and read-back levels throughout the tests.
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          const std::vector<string> names = {"Pulpit", "Keys", "Walk-in"};
          for (int ch = 1; ch <= 3; ++ch) {
            // Channels count from 1 and the vector from 0, so /ch/1 is Pulpit, /ch/2 Keys and
            // /ch/3 Walk-in.
            const string at = "/ch/" + std::to_string(ch);
            ASSERT_FALSE(sim.Set(at + "/name", names[ch - 1]));
            ASSERT_FALSE(sim.Set(at + "/fdr", 0.0));
            // The pulpit is not in the lobby yet.
            ASSERT_FALSE(sim.Set(at + "/send/MX3/on", int32_t{ch == 1 ? 0 : 1}));
            // Set for the pulpit too, though its send is off, so adding the speech mics has only
            // the switch left to turn on for the lobby to hear it at -10 dB.
            ASSERT_FALSE(sim.Set(at + "/send/MX3/lvl", -10.0));
          }
          ASSERT_FALSE(sim.Set("/mtx/3/name", string("Lobby")));
          // Different from the levels the tests ask for first (-10, -20), so those requests count
          // as real changes and make an entry instead of answering unchanged.
          ASSERT_FALSE(sim.Set("/mtx/3/fdr", -6.0));
        },
        kRoomsBand,
        // Answers as the console does until a test arms it.
        [this](std::shared_ptr<assistant::Console> c) {
          // The service talks to the console through this wrapper while the fixture keeps a
          // pointer to the same object, which is how a test can arm the freeze in the middle of a
          // flow.
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
          return quiet_;
        });
  }
  // The journal only grows by changes that were made, so tests take this count before a request
  // and compare after it: a refusal, a preview or an unchanged value must leave it the same.
  size_t Entries() { return journal_->Size(); }

  // Created with the fixture rather than in SetUp, so it is there by the time Routes hands it to
  // the handlers. It has no Store at first, which keeps the QR switch in memory until a test gives
  // it a file.
  std::shared_ptr<settings::Current> settings_ = std::make_shared<settings::Current>();
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

// The console frozen between the writes and their read-back: each room
// change is answered 200 as a made one, the body a confirmed one has and
// the warning naming its entry; the simulator holds the writes and the
// journal the entry.
TEST_F(RoomRoutes, ChangesTheConsoleDidntConfirmAreMade) {
  const base::Json setup = {{"name", "Cry room"}, {"hears", "custom"}, {"channels", {2}}, {"level_db", -10}};
  // One change made while the console is frozen. The answer is checked for its keys and the
  // entry's reason, then the simulator is read at the path, since the answer alone can't prove
  // that the write arrived.
  struct Case {
    string name;
    std::function<Answer()> apply;  // arms the freeze after any preview
    std::vector<string> keys;      // of the answer
    string reason;
    string path, holds;  // what the simulator holds after
  };
  // A preview has to be fetched before the freeze is armed, so the last two cases arm it inside
  // their own callback, between the preview and the apply. One music step is 3 dB, so the walk-in
  // send goes from -10 to -13; the pulpit's send goes from 0 to 1.
  const std::vector<Case> cases = {
      {"a room's level",
       [this] {
         quiet_->armed = true;
         return Post("/api/stage/rooms/set", {{"path", "/mtx/3"}, {"fader_db", -20}});
       },
       {"entry", "warning"}, "Rooms: Lobby level to -20.0 dB", "/mtx/3/fdr", "-20"},
      {"a step of what it hears",
       [this] {
         quiet_->armed = true;
         return Post("/api/stage/rooms/hears", {{"path", "/mtx/3"}, {"part", "music"}, {"steps", -1}});
       },
       {"plan", "entry", "warning"}, "Rooms: Music down 3.0 dB in Lobby", "/ch/3/send/MX3/lvl", "-13"},
      {"the speech mics",
       [this] {
         quiet_->armed = true;
         return Post("/api/stage/rooms/hears/speech", {{"path", "/mtx/3"}});
       },
       {"entry", "warning"}, "Rooms: Lobby hears Pulpit on top, at -10 dB", "/ch/1/send/MX3/on", "1"},
      {"the ceiling-speaker EQ",
       [this] {
         Answer plan = Do("GET", "/api/stage/rooms/eq?path=/mtx/3");
         EXPECT_EQ(plan.code, 200) << plan.body;
         quiet_->armed = true;
         return Post("/api/stage/rooms/eq", {{"path", "/mtx/3"}, {"expect", plan.json["changes"].size()}});
       },
       // No "kept": writes never confirmed are not said to be kept otherwise.
       {"plan", "entry", "warning"}, "Rooms: ceiling-speaker EQ on Lobby", "/mtx/3/eq/leq", "BW24"},
      {"a room set up",
       [this, &setup] {
         // The body without expect is a preview, because Setup plans only when that field is
         // empty. The same body with the plan's token is then an apply, and the token is what ties
         // it to the plan just shown.
         Answer plan = Post("/api/stage/rooms/setup", setup);
         EXPECT_EQ(plan.code, 200) << plan.body;
         base::Json apply = setup;
         apply["expect"] = plan.json["plan"]["token"];
         quiet_->armed = true;
         return Post("/api/stage/rooms/setup", apply);
       },
       {"plan", "entry", "warning"}, "Rooms: set up Cry room (mix 1)", "/mtx/1/name", "Cry room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the callback runs, since the check that follows needs to see what this one
    // change added to the journal.
    const size_t before = Entries();
    Answer done = c.apply();
    // An id of zero means there is no entry to look at, so the reason and the simulator are not
    // checked for that case and the loop goes on with the next one.
    const int64_t id = MadeWhileQuiet(*quiet_, done, before, c.keys);
    if (!id) continue;
    EXPECT_EQ(done.json["entry"]["reason"], c.reason);
    // A level to the console's own rounding, a text as it is.
    const string got = SimText(c.path);
    char* end = nullptr;
    const double want = std::strtod(c.holds.c_str(), &end);
    // Decides from the expected text alone how to compare. "-13" is read to its end and compared
    // as a number; "BW24" stops at the B and "Cry room" at the C, so they are compared as text.
    // The empty check is needed because strtod also ends on the terminator for an empty string.
    if (!c.holds.empty() && *end == '\0') {
      EXPECT_NEAR(std::strtod(got.c_str(), nullptr), want, 0.05) << c.path << " holds " << got;
    } else {
      EXPECT_EQ(got, c.holds) << c.path;
    }
  }
}

// Follows the view through three states: no venue list, a place added with the switch on, and a
// service with nothing behind it. The two fields the handler adds itself, venue_name and room_qr,
// are read from the venues and the settings on each request.
TEST_F(RoomRoutes, TheViewWithThePlaceAndTheSwitch) {
  Answer a = Do("GET", "/api/stage/rooms");
  ASSERT_EQ(a.code, 200) << a.body;
  for (const char* key : {"rooms", "free", "monitor_mixes", "monitor_list", "ways", "channels", "spaces", "house",
                          "stream", "main_room", "output_types", "venue"}) {
    EXPECT_TRUE(a.json.contains(key)) << key;
  }
  EXPECT_EQ(a.json["venue_name"], "") << "no place chosen";
  EXPECT_EQ(a.json["room_qr"], false);
  bool lobby = false;
  // True once one listed room has both this path and this name; the order of the list and the
  // other rooms in it don't matter.
  for (const auto& r : a.json["rooms"]) lobby = lobby || (r["path"] == "/mtx/3" && r["name"] == "Lobby");
  EXPECT_TRUE(lobby) << a.json["rooms"].dump();

  UseVenues();
  // Add returns a pair with the error second, and an error that is false means success. The place
  // added first is also the current one, which the view then names.
  ASSERT_FALSE(svc_->Venues->Add("St Mary's", "").second);
  settings_->SetRoomQR(true);
  a = Do("GET", "/api/stage/rooms");
  EXPECT_EQ(a.json["venue_name"], "St Mary's");
  EXPECT_EQ(a.json["room_qr"], true);
  EXPECT_TRUE(Lines().empty()) << "the view writes no log line";

  // A service that exists but has no cache or assistant gives 503 with the reason, where a null
  // service would give 404.
  Build(std::make_shared<Service>());
  a = Do("GET", "/api/stage/rooms");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.json["error"], "rooms need the state cache and the assistant (both on by default)");
}

// The handler asks for the lock only when a name was read. A null name leaves the optional unset
// and passes while locked, but an empty string is a name: locked it gets 409, and unlocked it
// reaches the room code and gets 422.
TEST_F(RoomRoutes, SettingsWithTheLockOnTheNameAlone) {
  struct Case {
    const char* name;
    bool locked;
    string body;
    int code;
    // Three forms: an object with "reason" is checked against the journal entry, another object
    // against the whole answer, and null leaves only the status and the journal count to be
    // checked.
    base::Json want;  // the answer, or (with "reason") the entry's reason
    size_t entries;   // journal entries made
  };
  // The order matters. The second case is unchanged only because the first has just set -10, and
  // the reasons say Lobby because the rename to Foyer comes after them.
  const std::vector<Case> cases = {
      {"a level", false, R"({"path":"/mtx/3","fader_db":-10})", 200, {{"reason", "Rooms: Lobby level to -10.0 dB"}}, 1},
      {"the same level again", false, R"({"path":"/mtx/3","fader_db":-10})", 200, {{"unchanged", true}}, 0},
      {"a mute while locked", true, R"({"path":"/mtx/3","muted":true})", 200, {{"reason", "Rooms: Lobby muted"}}, 1},
      {"a null name counts as none",
       true,
       R"({"path":"/mtx/3","name":null,"fader_db":-12})",
       200,
       {{"reason", "Rooms: Lobby level to -12.0 dB"}},
       1},
      {"a name while locked",
       true,
       R"({"path":"/mtx/3","name":"Foyer"})",
       409,
       {{"error", "The rack is locked: unlock it to change settings, saved setups or the band"},
        {"show_mode", true},
        {"problems", {"The rack is locked: unlock it to change settings, saved setups or the band"}}},
       0},
      {"an empty name while locked", true, R"({"path":"/mtx/3","name":""})", 409, nullptr, 0},
      {"an empty name", false, R"({"path":"/mtx/3","name":""})", 422, {{"error", "give the room a name"}}, 0},
      {"a channel is no room",
       false,
       R"({"path":"/ch/1","muted":true})",
       404,
       {{"error", "that's not a room: it's a player's monitor mix, or not an output mix at all"}},
       0},
      {"no path is no room", false, R"({"muted":true})", 404, nullptr, 0},
      {"a name", false, R"({"path":"/mtx/3","name":"Foyer"})", 200, {{"reason", "Rooms: Lobby renamed Foyer"}}, 1},
      {"a name that is no text", false, R"({"path":"/mtx/3","name":3})", 400, nullptr, 0},
      {"no JSON", false, "{", 400, nullptr, 0},
  };
  // A running total over the table, compared after each case. A refused or unchanged request that
  // wrote a line would therefore fail at once, at its own case.
  size_t logged = 0;
  for (const Case& c : cases) {
    locked_ = c.locked;
    const size_t before = Entries();
    Answer a = PostText("/api/stage/rooms/set", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(Entries(), before + c.entries) << c.name;
    if (c.code == 400) {
      EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << c.name << ": " << a.body;
    }
    // Asking a null value whether it contains a key gives false, so the null cases pass by here
    // and are skipped by the next branch as well.
    if (c.want.contains("reason")) {
      EXPECT_EQ(a.json["entry"]["reason"], c.want["reason"]) << c.name;
      EXPECT_GT(a.json["entry"]["id"].get<int64_t>(), 0) << c.name;
      ++logged;
    } else if (!c.want.is_null()) {
      EXPECT_EQ(a.json, c.want) << c.name;
    }
    EXPECT_EQ(Logged("admin: room change"), logged) << c.name << ": one line per change made";
  }
  // The refused renames came with the same or another name, so this read-back shows that the one
  // accepted rename reached the console.
  EXPECT_EQ(SimText("/mtx/3/name"), "Foyer");
}

// A value the route would take quietly: a key it doesn't read or a body of
// none of its changes is refused, naming what it takes; a level or a name
// the console holds to its own range is taken as the console holds it, and
// the answer says so. The console is read back after each.
TEST_F(RoomRoutes, ValuesTakenOtherwiseThanAskedAreSaid) {
  // Far beyond the 16 characters the console keeps, so the answer has to tell the name it really
  // has.
  const string longName(300, 'x');
  struct Case {
    const char* name;
    string body;
    int code;
    base::Json want;   // the answer's error (and field), or its notes
    string name_now;   // /mtx/3/name read back
    double level_now;  // /mtx/3/fdr read back
  };
  const string levels = "the console's levels go from off (-144 dB) to +10 dB: ";
  // The first case fails because none of the three fields is present; the second has fader_db,
  // passes that check and is caught by the handler's own search for unread keys, so its -3 is
  // never written. 999 is held to +10, so asking for it again finds +10 already there: unchanged,
  // but still with the note. -1e6 ends at -144, which is off.
  const std::vector<Case> cases = {
      {"a key the route doesn't read, alone",
       R"({"path":"/mtx/3","fader":-3})",
       400,
       {{"error", R"(the body holds none of "name", "muted", "fader_db": nothing was saved)"}},
       "Lobby",
       -6.0},
      {"an unknown key beside a change",
       R"({"path":"/mtx/3","fader_db":-3,"mute":true})",
       400,
       {{"error", R"(the request holds "mute", which a room doesn't take: send its path with a name, muted or )"
                  "fader_db"}},
       "Lobby",
       -6.0},
      {"no change at all",
       R"({"path":"/mtx/3"})",
       400,
       {{"error", R"(the body holds none of "name", "muted", "fader_db": nothing was saved)"}},
       "Lobby",
       -6.0},
      {"a level above the top",
       R"({"path":"/mtx/3","fader_db":999})",
       200,
       {{"notes", base::Json::array({levels + "fader_db 999 is +10.0 dB"})}},
       "Lobby",
       10.0},
      {"the top again",
       R"({"path":"/mtx/3","fader_db":999})",
       200,
       {{"notes", base::Json::array({levels + "fader_db 999 is +10.0 dB"})}, {"unchanged", true}},
       "Lobby",
       10.0},
      {"a level below off",
       R"({"path":"/mtx/3","fader_db":-1e6})",
       200,
       {{"notes", base::Json::array({levels + "fader_db -1e+06 is off (-\u221e)"})}},
       "Lobby",
       -144.0},
      {"a level in range", R"({"path":"/mtx/3","fader_db":-6})", 200, base::Json::object(), "Lobby", -6.0},
      {"a name of 300 characters",
       R"({"path":"/mtx/3","name":")" + longName + R"("})",
       200,
       {{"notes", base::Json::array(
                      {"the console keeps 16 characters of a name: the room is named \"" + string(16, 'x') + "\""})}},
       string(16, 'x'),
       -6.0},
  };
  for (const Case& c : cases) {
    Answer a = PostText("/api/stage/rooms/set", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    // A refusal is compared whole. An accepted change carries an entry whose id and time aren't
    // worth pinning down here, so only the notes and the presence of the other keys are checked.
    if (c.code == 400) {
      EXPECT_EQ(a.json, c.want) << c.name;
    } else {
      // A missing key reads as null on both sides, so a level in range must come back without
      // notes at all, not with an empty list.
      EXPECT_EQ(a.json.value("notes", base::Json()), c.want.value("notes", base::Json())) << c.name;
      EXPECT_EQ(a.json.contains("unchanged"), c.want.contains("unchanged")) << c.name << ": " << a.body;
      // The handler writes either an entry or unchanged, never both, so each one's absence is
      // checked through the other.
      EXPECT_EQ(a.json.contains("entry"), !c.want.contains("unchanged")) << c.name << ": " << a.body;
    }
    EXPECT_EQ(SimText("/mtx/3/name"), c.name_now) << c.name;
    EXPECT_NEAR(std::stod(SimText("/mtx/3/fdr")), c.level_now, 0.05) << c.name;
  }
}

// The apply sends back the number of changes the preview listed, and the server plans again and
// compares. The test goes through a locked rack, a wrong count, a path that is no room, a real
// apply, and an apply with nothing left to change.
TEST_F(RoomRoutes, TheCeilingEQPreviewedAndApplied) {
  Answer none = Do("GET", "/api/stage/rooms/eq");
  EXPECT_EQ(none.code, 404) << "no path is no room";
  EXPECT_EQ(Do("GET", "/api/stage/rooms/eq?path=/ch/1").code, 404);

  Answer plan = Do("GET", "/api/stage/rooms/eq?path=/mtx/3");
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_EQ(plan.json["path"], "/mtx/3");
  EXPECT_EQ(plan.json["room"], "Lobby");
  // Counted from the preview rather than written as a number, so the test holds if the set of EQ
  // settings grows or shrinks.
  const int64_t count = static_cast<int64_t>(plan.json["changes"].size());
  ASSERT_GT(count, 0);
  EXPECT_EQ(plan.json["lines"].size(), plan.json["changes"].size());
  EXPECT_EQ(Entries(), 0u) << "the preview changes nothing";

  // Sent with the right count, so the lock is the only thing that can refuse it.
  locked_ = true;
  Answer a = Post("/api/stage/rooms/eq", {{"path", "/mtx/3"}, {"expect", count}});
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  locked_ = false;

  struct Case {
    const char* name;
    base::Json body;
    int code;
    string error;  // its beginning
  };
  const std::vector<Case> cases = {
      {"a count the preview never showed",
       {{"path", "/mtx/3"}, {"expect", count + 1}},
       409,
       "the console or band file changed since you looked: review the changes again"},
      {"no room", {{"path", "/ch/1"}, {"expect", count}}, 404, "that's not a room"},
  };
  for (const Case& c : cases) {
    a = Post("/api/stage/rooms/eq", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_TRUE(a.json["error"].get<string>().starts_with(c.error)) << c.name << ": " << a.body;
    // A path that is no room never gets a plan, so the field is null. A wrong count does get one,
    // the plan as it stands now, which the page can show again without another request.
    if (c.code == 404) {
      EXPECT_TRUE(a.json["plan"].is_null()) << c.name;
    } else {
      EXPECT_EQ(a.json["plan"]["changes"].size(), static_cast<size_t>(count)) << c.name << ": the plan as it is now";
    }
  }
  // Neither the lock, the wrong count nor the wrong path may have left an entry, so the single one
  // expected further down belongs to the accepted apply.
  EXPECT_EQ(Entries(), 0u);

  // The simulated console's matrix EQ takes the whole plan: after the
  // read-back nothing is named as kept, and every line holds.
  a = Post("/api/stage/rooms/eq", {{"path", "/mtx/3"}, {"expect", count}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["changes"].size(), static_cast<size_t>(count)) << a.body;
  EXPECT_FALSE(a.json.contains("kept")) << a.body;
  EXPECT_EQ(a.json["plan"]["lines"].size(), static_cast<size_t>(count)) << a.body;
  EXPECT_EQ(SimText("/mtx/3/eq/leq"), "BW24");
  EXPECT_EQ(std::stod(SimText("/mtx/3/eq/hg")), -4);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(Logged("admin: room EQ"), 1u);

  // A room that has the EQ already, as the console reports it.
  for (const rooms::EQSetting& set : rooms::ceilingSettings()) {
    cache_->Set("/mtx/3/eq/" + set.Key, set.Value, "", "dump");
  }
  plan = Do("GET", "/api/stage/rooms/eq?path=/mtx/3");
  EXPECT_EQ(plan.json["already"], true);
  EXPECT_EQ(plan.json["changes"], base::Json::array());
  // Zero is the right count for an empty plan, so this is no stale request: it answers 200 with a
  // null entry, and neither the journal nor the log grows.
  a = Post("/api/stage/rooms/eq", {{"path", "/mtx/3"}, {"expect", 0}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"].is_null());
  EXPECT_EQ(a.json["plan"]["already"], true);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(Logged("admin: room EQ"), 1u) << "no line when the EQ was there already";
}

// The refused steps come first, so the accepted ones start from the levels set up by the fixture.
// Zero and four both lie outside what a step may be and get the same error; a single step down is
// 3 dB.
TEST_F(RoomRoutes, AStepOfWhatARoomHears) {
  struct Case {
    const char* name;
    bool locked;
    base::Json body;
    int code;
    string error;  // empty: an entry is made
  };
  const std::vector<Case> cases = {
      {"no step", false, {{"path", "/mtx/3"}, {"part", "music"}, {"steps", 0}}, 422, "a step is up or down"},
      {"too far", false, {{"path", "/mtx/3"}, {"part", "music"}, {"steps", 4}}, 422, "a step is up or down"},
      {"no room",
       false,
       {{"path", "/ch/1"}, {"part", "music"}, {"steps", -1}},
       404,
       "that's not a room: it's a player's monitor mix, or not an output mix at all"},
      {"music down a step", false, {{"path", "/mtx/3"}, {"part", "music"}, {"steps", -1}}, 200, ""},
      // No guard of the route's own, and a room's step is a confirmed
      // rebalance: the rack lock does not stop it.
      {"another step while locked", true, {{"path", "/mtx/3"}, {"part", "music"}, {"steps", -1}}, 200, ""},
  };
  for (const Case& c : cases) {
    locked_ = c.locked;
    const size_t before = Entries();
    Answer a = Post("/api/stage/rooms/hears", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    // An expected error also means no new entry. The remaining checks read the entry and the plan,
    // which a refused request may not have.
    if (!c.error.empty()) {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
      EXPECT_EQ(Entries(), before) << c.name;
      continue;
    }
    EXPECT_EQ(a.json["entry"]["reason"], "Rooms: Music down 3.0 dB in Lobby");
    EXPECT_FALSE(a.json["plan"]["words"].get<string>().empty());
    EXPECT_EQ(Entries(), before + 1);
  }
  EXPECT_EQ(Logged("admin: room balance"), 2u);
  // Steps are read as a whole number, so 1.5 is refused as a malformed body with 400 instead of
  // being rounded to a step nobody asked for.
  EXPECT_EQ(PostText("/api/stage/rooms/hears", R"({"path":"/mtx/3","steps":1.5})").code, 400);
}

// The first request turns on the pulpit's send, the one speech channel missing from the lobby. The
// second finds nothing left to add, which is an error with 422 and not an unchanged answer, so one
// entry remains.
TEST_F(RoomRoutes, TheSpeechMicsOnTopOnce) {
  Answer a = Post("/api/stage/rooms/hears/speech", {{"path", "/mtx/3"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["entry"]["reason"], "Rooms: Lobby hears Pulpit on top, at -10 dB");
  a = Post("/api/stage/rooms/hears/speech", {{"path", "/mtx/3"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "there are no speech mics to add (none in the band on stage, or they're in already)");
  EXPECT_EQ(Post("/api/stage/rooms/hears/speech", {{"path", "/ch/2"}}).code, 404);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_TRUE(Lines().empty()) << "added speech mics write no line";
}

TEST_F(RoomRoutes, ANewRoomPreviewedThenSetUp) {
  UseVenues();
  const base::Json room = {{"name", "Cry room"}, {"hears", "custom"}, {"channels", {1, 2}}, {"level_db", -10}};
  // Copies the base room and overwrites or adds only the given keys, so {"hears": "everything"}
  // replaces "custom" while the name, channels and level stay.
  auto with = [&](const base::Json& extra) {
    base::Json j = room;
    j.update(extra);
    return j;
  };

  // A preview needs no unlocked rack, and chooses the place on the way.
  locked_ = true;
  // Goes through while locked because the handler returns the plan before it asks for the lock.
  // The place is made before that too, so even a preview leaves the venue list with a current
  // place.
  Answer preview = Post("/api/stage/rooms/setup", room);
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["plan"]["mix"], "/mtx/1");
  EXPECT_EQ(preview.json["plan"]["name"], "Cry room");
  const string token = preview.json["plan"]["token"].get<string>();
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(preview.json.contains("venue_made")) << "this route does not say which place it chose";
  auto current = svc_->Venues->Current();
  ASSERT_TRUE(current) << "the preview chose a place";
  EXPECT_FALSE(current->Name.empty());
  // Taken after the preview because choosing the place may have written lines of its own; the
  // final count then covers just what the cases add.
  const size_t namedLines = Lines().size();

  struct Case {
    const char* name;
    bool locked;
    base::Json body;
    int code;
    string error;  // empty: the room is set up
  };
  // A name of one blank gets past the check that the field is present and is refused by the
  // planning, so it is 422 and not 400. The cases that change nothing come before the one with the
  // right token, so that token still fits when it is used.
  const std::vector<Case> cases = {
      {"a preview without a name", false, {{"name", " "}, {"hears", "main"}}, 422, "give the room a name"},
      {"a preview of what no room hears", false, with({{"hears", "everything"}}), 422,
       "it hears the whole show, the speech mics only, chosen channels, or a copy of another room"},
      {"an apply while locked", true, with({{"expect", token}}), 409,
       "The rack is locked: unlock it to change settings, saved setups or the band"},
      {"a token the preview never gave", false, with({{"expect", "0000"}}), 409,
       "the console or band file changed since you looked: review the changes again"},
      {"the preview's token", false, with({{"expect", token}}), 200, ""},
  };
  for (const Case& c : cases) {
    locked_ = c.locked;
    const size_t before = Entries();
    Answer a = Post("/api/stage/rooms/setup", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
      EXPECT_EQ(Entries(), before) << c.name;
      // Two kinds of 409 reach this point. The locked one carries show_mode and no plan; the stale
      // one carries a fresh plan, whose token equals the first one because nothing on the console
      // has changed in between.
      if (c.code == 409 && !a.json.contains("show_mode")) {
        EXPECT_EQ(a.json["plan"]["token"], token) << c.name << ": the fresh plan";
      }
      continue;
    }
    EXPECT_EQ(a.json["entry"]["reason"], "Rooms: set up Cry room (mix 1)") << a.body;
    EXPECT_EQ(a.json["plan"]["mix"], "/mtx/1");
    EXPECT_EQ(Entries(), before + 1);
  }
  EXPECT_EQ(SimText("/mtx/1/name"), "Cry room");
  EXPECT_EQ(Logged("admin: room set up"), 1u);
  // The one added line is the room set up; the refused applies and the repeated previews find the
  // place already chosen.
  EXPECT_EQ(Lines().size(), namedLines + 1) << "previews and refusals write no line";
  // Channels sent as text can't be read into the request, so the body is refused with 400 before
  // any planning.
  EXPECT_EQ(PostText("/api/stage/rooms/setup", R"({"name":"Cry room","channels":"1"})").code, 400);
}

// Setup lets ErrNoPlace pass and goes on, while another error from finding the place would end the
// request. The space and type routes are stricter, since what they change is kept with the place
// itself.
TEST_F(RoomRoutes, ANewRoomWithNoPlaceAtAll) {
  // No venue list: nowhere to keep the socket's label, and the room is
  // planned all the same.
  Answer a = Post("/api/stage/rooms/setup", {{"name", "Cry room"}, {"hears", "pastor"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["plan"]["mix"], "/mtx/1");
}

// Runs in two halves around UseVenues. Without a venue list both routes fail and tell the page to
// ask for the place; with one, the first change names a place on the way and later changes report
// an empty venue_made.
TEST_F(RoomRoutes, TheVenuesRoomsAndWhatAnOutputIsFor) {
  const string noPlace = "say which place this is first: what a socket goes to is kept with the place";
  struct Case {
    const char* name;
    bool locked;
    const char* route;
    string body;
    int code;
    // Keys are JSON pointers such as "/room/id", so a case can check a nested value without
    // spelling out the whole answer. Null checks the status alone.
    base::Json want;     // these parts of the answer, by JSON pointer
    const char* logged;  // the line written, if any
  };
  const std::vector<Case> cases = {
      {"a new room with no venue list",
       false,
       "space",
       R"({"name":"Green room","outputs":["/mtx/3"]})",
       422,
       {{"/error", noPlace}, {"/needs_venue", true}},
       nullptr},
      {"a type with no venue list",
       false,
       "type",
       R"({"path":"/mtx/3","type":"room"})",
       422,
       {{"/error", noPlace}, {"/needs_venue", true}},
       nullptr},
  };
  // The first case makes room-1 and the last deletes it by that id, so these two have to keep
  // their places. A null type clears the one set by hand, but leaving the type out is refused, as
  // it could be mistaken for clearing it.
  const std::vector<Case> placed = {
      {"a new room",
       false,
       "space",
       R"({"name":"Green room","outputs":["/mtx/3"]})",
       200,
       {{"/words", "Green room added: it gets Lobby"}, {"/room/id", "room-1"}, {"/room/name", "Green room"}},
       "admin: room changed"},
      {"a room while locked", true, "space", R"({"name":"Choir room"})", 409, {{"/show_mode", true}}, nullptr},
      {"a type while locked", true, "type", R"({"path":"/mtx/3","type":"room"})", 409, {{"/show_mode", true}}, nullptr},
      {"a room with no name",
       false,
       "space",
       R"({"name":" "})",
       422,
       {{"/error", "give the room a name, like Green room or Hall + cry room"}, {"/needs_venue", false}},
       nullptr},
      {"not JSON", false, "space", "{", 400, nullptr, nullptr},
      {"a type",
       false,
       "type",
       R"({"path":"/mtx/3","type":"stream"})",
       200,
       {{"/ok", true}, {"/venue_made", ""}},
       "admin: output type"},
      {"no such type",
       false,
       "type",
       R"({"path":"/mtx/3","type":"headphones"})",
       422,
       {{"/error", "an output is for a room, the house PA, someone's in-ears or wedge, or the livestream"},
        {"/needs_venue", false}},
       nullptr},
      {"the type set by hand cleared",
       false,
       "type",
       R"({"path":"/mtx/3","type":null})",
       200,
       {{"/ok", true}},
       "admin: output type"},
      {"the output alone, its type left out",
       false,
       "type",
       R"({"path":"/mtx/3"})",
       400,
       {{"/error", "the body holds none of \"type\": nothing was saved"}, {"/field", "type"}},
       nullptr},
      {"a room deleted answers it as it was",
       false,
       "space",
       R"({"id":"room-1","delete":true})",
       200,
       {{"/venue_made", ""}, {"/room/id", "room-1"}, {"/room/name", "Green room"}},
       "admin: room changed"},
  };
  // Runs either table against the state as it is. The lock is set anew for each case, and the log
  // is counted just before the request so that lines from earlier cases don't matter.
  auto run = [&](const std::vector<Case>& list) {
    for (const Case& c : list) {
      locked_ = c.locked;
      const size_t before = c.logged ? Logged(c.logged) : 0;
      Answer a = PostText(string("/api/stage/rooms/") + c.route, c.body);
      EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
      if (c.code == 400) {
        EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << c.name;
      }
      if (!c.want.is_null()) {
        for (const auto& [k, v] : c.want.items()) {
          const base::Json::json_pointer at(k);
          // A pointer that leads nowhere is compared as null, so a missing value fails as a
          // mismatch that names the pointer instead of throwing out of the test.
          EXPECT_EQ(a.json.contains(at) ? a.json.at(at) : base::Json(), v) << c.name << ": " << k;
        }
      }
      if (c.logged) {
        EXPECT_EQ(Logged(c.logged), before + 1) << c.name;
      }
    }
  };
  run(cases);
  EXPECT_TRUE(Lines().empty()) << "a refused change writes no line";

  UseVenues();
  // Sent outside the table because it is the change that has to name the place. In the table after
  // it, the expected venue_made is empty for the same route.
  Answer first = Post("/api/stage/rooms/type", {{"path", "/mtx/3"}, {"type", "room"}});
  ASSERT_EQ(first.code, 200) << first.body;
  const string made = first.json.value("venue_made", "");
  EXPECT_FALSE(made.empty()) << "the first change named the place";
  EXPECT_EQ(Do("GET", "/api/stage/rooms").json["venue_name"], made);
  run(placed);
  // Rooms and output types are stored with the venue, so even the accepted changes leave the
  // console's journal empty and have no entry to undo.
  EXPECT_EQ(Entries(), 0u) << "nothing changes on the console";
}

// After each request the switch is compared in memory and in the file, so a change that reached
// just one of them would fail, whichever it was.
TEST_F(RoomRoutes, TheQRSwitchIsKeptInTheConfigurationFirst) {
  auto store = std::make_shared<settings::Store>();
  store->Path = Path("config.yaml");
  ASSERT_FALSE(base::WriteFileAtomic(store->Path, kConfig, 0600));
  // Having a Store is what makes the handler write the file; the fixture's settings start without
  // one.
  settings_->Store = store;
  // Reads the file again on each call. A file that can't be read or parsed becomes a null
  // document, whose room_qr is null and equals neither true nor false, so the comparison fails.
  auto doc = [&] { return settings::parseDoc(base::ReadFile(store->Path).value_or("")).value_or(base::Json()); };

  struct Case {
    const char* name;
    bool locked;
    string body;
    int code;
    bool now;  // the switch afterwards
  };
  // Once the first case has turned the switch on, each refusal has to leave it on. The extra key
  // in the last case is accepted, unlike on the room route, where a key that isn't read refuses
  // the whole request.
  const std::vector<Case> cases = {
      {"on, with no ui section yet", false, R"({"on":true})", 200, true},
      {"off while locked", true, R"({"on":false})", 409, true},
      {"not JSON", false, "{", 400, true},
      {"an empty body is refused, the switch as it was", false, "{}", 400, true},
      {"on again", false, R"({"on":true,"other":1})", 200, true},
  };
  size_t logged = 0;
  for (const Case& c : cases) {
    locked_ = c.locked;
    Answer a = PostText("/api/rooms/qr", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(settings_->RoomQROn(), c.now) << c.name;
    EXPECT_EQ(doc()["ui"]["room_qr"], c.now) << c.name;
    if (c.code == 200) {
      EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"room_qr", c.now}})) << c.name;
      ++logged;
    }
    EXPECT_EQ(Logged("admin: room QR pages"), logged) << c.name;
  }
  EXPECT_EQ(Do("GET", "/api/stage/rooms").json["room_qr"], true);

  // A file that can't be written leaves the switch as it was.
  store->Path = Path("gone/config.yaml");
  // The handler holds the same Store, so the new path, in a folder that doesn't exist, applies to
  // this request. The write fails and the handler returns 500 before it touches the setting in
  // memory or writes its log line.
  Answer a = Post("/api/rooms/qr", {{"on", false}});
  EXPECT_EQ(a.code, 500);
  EXPECT_FALSE(a.json["error"].get<string>().empty());
  EXPECT_TRUE(settings_->RoomQROn());
  EXPECT_EQ(Logged("admin: room QR pages"), logged);
}

}  // namespace
}  // namespace tovanel::stage::rooms::web
