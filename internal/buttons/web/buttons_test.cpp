// The buttons and tempo routes over a buttons service of the test's own,
// which refuses as the real one does (a stale token with the fresh preview,
// the tempo's range) and notes what it was asked in order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/buttons/web/web.h"

namespace tovanel::buttons::web {
namespace {

using admin::kit::Serve;
using admin::kit::Served;

// Stands in for the real service and lets a test pick the outcome through its input: the actions
// "nothing", "locked", "same" and "broken" and the tempo 100 each lead to one fixed answer.
// Methods that plan, change or start something note themselves in calls before they can refuse, so
// an empty list proves that the route stopped before reaching them. The plain reads (View, Tempo,
// Learning, LearnedFor, Checked) and ErrorWords leave no note, so a route may use them without
// upsetting a count.
class FakeOps final : public Ops {
 public:
  std::vector<std::string> calls;  // what was asked, in order
  // A test sets this to "t2" while sending "t1" to play a console that changed after the page took
  // its preview.
  std::string token = "t1";        // the token a plan gives now
  std::map<std::string, std::string> learned;  // action to words
  std::string learning;
  bool checked = false;
  std::vector<uint8_t> lastMIDI;
  // Starts as a word no test sends, so an empty expect that was passed on can be told from a call
  // that never came.
  std::string lastExpect = "unset";
  std::string lastWho;
  double lastBPM = 0;
  // Apply and ApplyBPM copy this into the plan's Warning only on the path that also returns an
  // entry; refusals and changes without an entry never carry it.
  std::string unsure;  // what the console leaves unsure of a change it takes

  buttons::View View() override {
    buttons::View v;
    v.Model = "wing";
    v.ModelName = "WING";
    v.Free = 3;
    return v;
  }
  base::Result<buttons::Plan> Plan(const Request& req) override {
    calls.push_back("plan " + req.Slot + " " + req.Action);
    if (req.Action == "nothing") return std::unexpected(base::NewError("pick an action"));
    return buttons::Plan{.Words = "Put " + req.Action + " on " + req.Slot, .Token = token};
  }
  // Goes through Plan first, so one apply leaves two notes, "apply ..." and then "plan ...". A
  // refused plan returns nothing but the error; each later outcome returns the plan too. The token
  // is compared before the action's own outcome: with token "t2" and expect "t1" even "locked"
  // answers ErrStale, along with a plan that holds "t2". An empty expect counts as stale here,
  // unlike in ApplyBPM.
  std::tuple<std::optional<buttons::Plan>, std::optional<assistant::Entry>, base::Error> Apply(
      const assistant::Context&, const Request& req, std::string_view expect) override {
    calls.push_back("apply " + req.Slot + " " + std::string(expect));
    auto p = Plan(req);
    if (!p) return {std::nullopt, std::nullopt, p.error()};
    if (expect != p->Token) return {*p, std::nullopt, ErrStale};
    if (req.Action == "locked") return {*p, std::nullopt, base::NewError("/ch/1/mute is locked")};
    // Success without an entry: the route has to answer 200 with a null entry and log nothing.
    if (req.Action == "same") return {*p, std::nullopt, {}};
    p->Warning = unsure;
    return {*p, assistant::Entry{.ID = 7, .Reason = "Buttons: " + p->Words}, {}};
  }
  std::string ErrorWords(const base::Error& err) override { return "in plain words: " + err.Message(); }
  std::pair<std::string, base::Error> RunAction(const assistant::Context&, std::string_view action,
                                                std::string_view who) override {
    calls.push_back("run " + std::string(action));
    lastWho = who;
    if (action == "tap") return {"Tap again to set the tempo", {}};
    // Gives words and an error together, so a test can see that the route passes on both; the
    // unknown action below gives an error with empty words.
    if (action == "go") return {"Tempo: 120 BPM", base::NewError("GO isn't set up here: it needs the plan for the day")};
    return {"", base::NewError("\"" + std::string(action) + "\" isn't an action Tovanel runs")};
  }
  std::pair<std::string, base::Error> MIDI(const assistant::Context&, const std::vector<uint8_t>& msg) override {
    calls.emplace_back("midi");
    lastMIDI = msg;
    // The first message after Learn is taken as the control to learn, whatever its bytes, and ends
    // the learning. The sentence has to be built before learning is cleared, since it names the
    // action from it.
    if (!learning.empty()) {
      learned[learning] = "note 60 on channel 1";
      std::string said = "Learned: that control now does " + learning;
      learning.clear();
      return {said, {}};
    }
    return {"", {}};
  }
  base::Error Learn(std::string_view action) override {
    calls.push_back("learn " + std::string(action));
    if (action != "tap" && action != "go" && action != "songstart") {
      return base::NewError("pick tap tempo, GO or song start");
    }
    learning = action;
    return {};
  }
  std::string Learning() override { return learning; }
  std::string LearnedFor(std::string_view action) override {
    auto it = learned.find(std::string(action));
    return it == learned.end() ? "" : it->second;
  }
  base::Error Forget(std::string_view action) override {
    calls.push_back("forget " + std::string(action));
    // Returns before the erase, so a failed save leaves what was learned in place. Erasing an
    // action that was never learned does nothing and still succeeds.
    if (action == "broken") return base::NewError("buttons.json couldn't be saved");
    learned.erase(std::string(action));
    return {};
  }
  buttons::Check StartCheck() override {
    calls.emplace_back("check");
    checked = true;
    return buttons::Check{.Events = {{.MS = 12, .Kind = "midi", .What = "note 60"}}};
  }
  // Depends on StartCheck having run: before that there is no check and the flag is false,
  // afterwards an empty check and true.
  std::pair<std::optional<buttons::Check>, bool> Checked() override {
    if (!checked) return {std::nullopt, false};
    return {buttons::Check{}, true};
  }
  TempoView Tempo() override { return TempoView{.BPM = lastBPM, .Main = 5}; }
  base::Result<TempoView> SaveTempo(const TempoSettings& s) override {
    // A missing main is noted as -1, which keeps it apart from a main given as 0; the view
    // returned below shows 0 for both.
    calls.push_back("save main " + std::to_string(s.Main.value_or(-1)));
    if (s.Main && *s.Main == 9) return std::unexpected(base::NewError("FX9 isn't a delay"));
    return TempoView{.Main = s.Main.value_or(0)};
  }
  base::Result<TempoPlan> PlanBPM(double bpm) override {
    calls.emplace_back("plan bpm");
    // NaN needs its own test because it compares false with both bounds and would otherwise pass
    // as in range. The bounds leave 0.05 of slack at each end, so 30 and 300 pass while 29 and 301
    // are refused.
    if (std::isnan(bpm) || bpm < 29.95 || bpm > 300.05) return std::unexpected(base::NewError("a tempo from 30 to 300 BPM"));
    return TempoPlan{.BPM = bpm, .Words = "Tempo set", .Token = token};
  }
  std::tuple<std::optional<TempoPlan>, std::optional<assistant::Entry>, base::Error> ApplyBPM(
      const assistant::Context&, double bpm, std::string_view expect, std::string_view source) override {
    calls.emplace_back("set bpm");
    // Noted before anything can refuse, so these show what the route handed over even when the
    // change fails. lastBPM is set only after the range and the token have passed, so it still
    // shows 0 after a stale first request.
    lastExpect = expect;
    lastWho = source;
    auto p = PlanBPM(bpm);
    if (!p) return {std::nullopt, std::nullopt, p.error()};
    // An empty expect skips the comparison, so a caller without a preview can set the tempo; a
    // token that is given has to match.
    if (!expect.empty() && expect != p->Token) return {*p, std::nullopt, ErrStale};
    lastBPM = bpm;
    if (bpm == 100) return {*p, std::nullopt, {}};  // nothing follows: no entry
    p->Warning = unsure;
    return {*p, assistant::Entry{.ID = 9}, {}};
  }
  TapResult Tap(std::string_view who) override {
    calls.emplace_back("tap");
    lastWho = who;
    return TapResult{.Count = 1};
  }
};

// Each test gets a fresh fake, log and router, with no lock given. Requests go through the router
// itself, so the tests see status, body and log as the routes produce them.
class ButtonRoutes : public ::testing::Test {
 protected:
  void SetUp() override { Build(fake_); }

  // Can be called again within a test to swap in a lock or take the service away. Only the router
  // is replaced: the fake and the log keep what they have gathered so far. A null locked means
  // that no lock is given at all, which the view reports as not locked.
  void Build(std::shared_ptr<Ops> ops, std::function<bool()> locked = nullptr) {
    table_ = std::make_unique<httpd::Router>();
    Register({.Buttons = std::move(ops), .Locked = std::move(locked), .Log = log_.Logger()})(*table_);
  }

  // The body defaults to an empty object, so a test of a missing body has to pass "" itself.
  Served Post(std::string_view target, std::string body = "{}") {
    return Serve(*table_, "POST", target, std::move(body));
  }
  Served Get(std::string_view target) { return Serve(*table_, "GET", target, ""); }

  std::shared_ptr<FakeOps> fake_ = std::make_shared<FakeOps>();
  admin::kit::KeptLog log_;
  // Declared last so that it is destroyed first, while the log and the fake that its routes were
  // given are still there.
  std::unique_ptr<httpd::Router> table_;
};

// The order counts, since the list is compared whole with the router's patterns. Each entry is a
// method, one space and a path, and tests below split it at that space to build their requests.
const std::vector<std::string> kRoutes = {
    "GET /api/buttons",          "POST /api/buttons/plan",   "POST /api/buttons/assign",
    "GET /api/tempo",            "POST /api/tempo/settings", "POST /api/tempo/plan",
    "POST /api/tempo/set",       "POST /api/tempo/tap",      "POST /api/buttons/action",
    "POST /api/buttons/midi",    "POST /api/buttons/learn",  "POST /api/buttons/forget",
    "GET /api/buttons/check",    "POST /api/buttons/check"};

TEST_F(ButtonRoutes, FourteenRoutesInOrderEachMarked) {
  EXPECT_EQ(table_->Patterns(), kRoutes);
  EXPECT_TRUE(table_->Unmarked().empty());
  // The Tap page's phones keep what they may post and read.
  for (const std::string p : {"POST /api/tempo/tap", "POST /api/tempo/plan", "POST /api/tempo/set", "GET /api/tempo"}) {
    EXPECT_TRUE(table_->MarksOf(p).Has(mark::kBand | mark::kVolunteer)) << p;
  }
  for (const std::string& p : kRoutes) {
    // Picks out the four routes checked just above: reading the tempo and posting to plan, set or
    // tap. "POST /api/tempo/settings" shares the prefix but is excluded, so it must not carry the
    // band or volunteer mark.
    const bool tapPage = p == "GET /api/tempo" || (p.starts_with("POST /api/tempo/") && p != "POST /api/tempo/settings");
    if (tapPage) continue;
    EXPECT_FALSE(table_->MarksOf(p).Any(mark::kBand | mark::kVolunteer)) << p;
  }
  EXPECT_FALSE(table_->MarksOf("POST /api/buttons/midi").Any(mark::kAnyPhone));
  EXPECT_TRUE(table_->MarksOf("POST /api/buttons/assign").Has(mark::kConsole));
  // The view says itself that the console is still being read.
  EXPECT_FALSE(table_->MarksOf("GET /api/buttons").Any(mark::kConsole));
}

// With no service the routes stay registered and answer for themselves. The exact body is checked,
// not just the 404, because the router could give that code for an unknown path as well.
TEST_F(ButtonRoutes, WithoutTheServiceEveryRouteAnswersThePlainNotFound) {
  Build(nullptr);
  for (const std::string& route : kRoutes) {
    const std::string method = route.substr(0, route.find(' '));
    // Skips the method and its space: for "GET /api/tempo" the method is 3 characters long, so the
    // target starts at index 4.
    Served s = Serve(*table_, method, route.substr(method.size() + 1), method == "POST" ? "{}" : "");
    EXPECT_EQ(s.code, 404) << route;
    EXPECT_EQ(s.body, "the buttons need the state cache and the assistant (both on by default)\n") << route;
  }
}

TEST_F(ButtonRoutes, EmptyBodiesAreRefusedButTheCheckAndTheTapReadNone) {
  for (const std::string& route : kRoutes) {
    if (!route.starts_with("POST ")) continue;
    const std::string target = route.substr(5);
    // Cleared for each route so that the count below belongs to this request alone; the check and
    // the tap each leave exactly one note.
    fake_->calls.clear();
    Served s = Post(target, "");
    if (target == "/api/buttons/check" || target == "/api/tempo/tap") {
      EXPECT_EQ(s.code, 200) << target << ": " << s.body;
      EXPECT_EQ(fake_->calls.size(), 1u) << target;
      continue;
    }
    EXPECT_EQ(s.code, 400) << target;
    EXPECT_TRUE(admin::kit::RefusedBody(s.body)) << target << ": " << s.body;
    EXPECT_TRUE(fake_->calls.empty()) << target;
  }
  // Not an object, and a body past 4 KiB.
  EXPECT_EQ(Post("/api/buttons/plan", "[]").code, 400);
  // 5000 characters are over the 4096 allowed, and the size is answered with 413, apart from the
  // 400 that a malformed body gets.
  EXPECT_EQ(Post("/api/buttons/plan", R"({"slot": ")" + std::string(5000, 'x') + R"("})").code, 413);
}

TEST_F(ButtonRoutes, TheViewCarriesTheTempoTheLockAndMIDI) {
  Served s = Get("/api/buttons");
  ASSERT_EQ(s.code, 200);
  EXPECT_EQ(s.json["buttons"]["model_name"], "WING");
  EXPECT_EQ(s.json["tempo"]["main"], 5);
  EXPECT_EQ(s.json["locked"], false);  // no rack lock given: no macro manager
  // Compared as a whole object, so a key added to or dropped from the MIDI part fails here as well
  // as a changed value. With nothing learned, the words for each action are empty strings, not
  // null or absent.
  EXPECT_EQ(s.json["midi"], (base::Json{{"learning", ""}, {"tap", ""}, {"go", ""}, {"songstart", ""}, {"note", 16}}));

  Build(fake_, [] { return true; });
  EXPECT_EQ(Get("/api/buttons").json["locked"], true);
}

TEST_F(ButtonRoutes, PlanAnswersThePreviewOrTheSentence) {
  Served s = Post("/api/buttons/plan", R"({"slot": "/$ctl/user/1/2/bu", "action": "mute"})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["token"], "t1");
  s = Post("/api/buttons/plan", R"({"slot": "/$ctl/user/1/2/bu", "action": "nothing"})");
  EXPECT_EQ(s.code, 422);
  // A refused plan comes back in the service's own sentence, without the "in plain words: " that
  // ErrorWords puts before a refused assign.
  EXPECT_EQ(s.json["error"], "pick an action");
}

TEST_F(ButtonRoutes, AssignWhileLockedIsRefusedBeforeTheBodyIsRead) {
  Build(fake_, [] { return true; });
  // The empty and the broken body would get 400 if they were parsed first, so 409 for all three
  // shows that the lock is asked before the body. The third is a request that would succeed
  // unlocked.
  for (const std::string body : {"", "{", R"({"slot": "/$ctl/user/1/2/bu", "action": "mute", "expect": "t1"})"}) {
    Served s = Post("/api/buttons/assign", body);
    EXPECT_EQ(s.code, 409) << body;
    EXPECT_EQ(s.json["show_mode"], true) << s.body;
  }
  EXPECT_TRUE(fake_->calls.empty());
  // Planning still answers while locked.
  EXPECT_EQ(Post("/api/buttons/plan", R"({"slot": "a", "action": "mute"})").code, 200);
}

// The cases run from stale to done because the log builds up over the test: the check that no line
// was written has to come before the one assign that writes it.
TEST_F(ButtonRoutes, AssignAnswersStaleRefusedAndDone) {
  const std::string slot = R"("slot": "/$ctl/user/1/2/bu")";
  fake_->token = "t2";  // the console changed since the page's preview
  Served s = Post("/api/buttons/assign", "{" + slot + R"(, "action": "mute", "expect": "t1"})");
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.json["error"], "that changed since you looked: check the preview again");
  // The answer carries the fresh plan with its new token, so the page can show the new preview and
  // send "t2" next, as the requests below do.
  EXPECT_EQ(s.json["plan"]["token"], "t2");
  EXPECT_FALSE(s.json.contains("entry"));

  s = Post("/api/buttons/assign", "{" + slot + R"(, "action": "locked", "expect": "t2"})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "in plain words: /ch/1/mute is locked");

  s = Post("/api/buttons/assign", "{" + slot + R"(, "action": "same", "expect": "t2"})");
  EXPECT_EQ(s.code, 200);
  EXPECT_TRUE(s.json["entry"].is_null());
  EXPECT_EQ(log_.Text().find("admin: button"), std::string::npos) << "no entry, no line";

  s = Post("/api/buttons/assign", "{" + slot + R"(, "action": "mute", "expect": "t2"})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["entry"]["id"], 7);
  EXPECT_EQ(s.json["plan"]["words"], "Put mute on /$ctl/user/1/2/bu");
  // A finished assign also brings the buttons and tempo views, so the page can redraw without
  // asking again.
  EXPECT_EQ(s.json["buttons"]["model"], "wing");
  EXPECT_TRUE(s.json["tempo"].is_object());
  const std::string line = log_.Text();
  EXPECT_NE(line.find("admin: button"), std::string::npos) << line;
  EXPECT_NE(line.find("entry=7"), std::string::npos) << line;
  EXPECT_NE(line.find("127.0.0.1:40000"), std::string::npos) << line;
}

TEST_F(ButtonRoutes, ActionsRunFromTheScreenAlsoWhileLocked) {
  Build(fake_, [] { return true; });
  Served s = Post("/api/buttons/action", R"({"action": "tap"})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json, (base::Json{{"ok", true}, {"said", "Tap again to set the tempo"}}));
  EXPECT_EQ(fake_->lastWho, "a tap on the screen");

  s = Post("/api/buttons/action", R"({"action": "go"})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "GO isn't set up here: it needs the plan for the day");
  // The words are kept beside the error when an action has both; for "dance" they are empty and
  // the key is left out altogether.
  EXPECT_EQ(s.json["said"], "Tempo: 120 BPM");

  s = Post("/api/buttons/action", R"({"action": "dance"})");
  EXPECT_EQ(s.code, 422);
  EXPECT_FALSE(s.json.contains("said"));
}

// Each number has to be checked before it is narrowed to a byte, since a plain cast would turn
// wrong values into valid ones: 256 would become 0, -1 would become 255, and the largest unsigned
// 64-bit number would become 255 too. Fractions, strings and a bare number are refused as well,
// while an empty list is accepted.
TEST_F(ButtonRoutes, MIDIBytesMustEachBeAByte) {
  struct Case {
    std::string message;
    int code;
  };
  const std::vector<Case> cases = {
      {"[-1]", 422},           {"[256]", 422},         {"[144, 60, 100]", 200},     {"[]", 200},
      {"[18446744073709551615]", 422},                 {"[-9223372036854775808]", 422},
      {"[1.5]", 422},          {R"(["144"])", 422},    {"144", 422},                {"[0, 255]", 200},
  };
  for (const Case& c : cases) {
    fake_->calls.clear();
    // The message is pasted in unquoted, so each case reaches the parser as the JSON type it is
    // written as.
    Served s = Post("/api/buttons/midi", R"({"message": )" + c.message + "}");
    EXPECT_EQ(s.code, c.code) << c.message << ": " << s.body;
    if (c.code == 422) {
      EXPECT_EQ(s.json["error"], "not a MIDI message") << c.message;
      EXPECT_TRUE(fake_->calls.empty()) << c.message << ": nothing reaches the service";
    }
  }
  Post("/api/buttons/midi", R"({"message": [144, 60, 100]})");
  EXPECT_EQ(fake_->lastMIDI, (std::vector<uint8_t>{144, 60, 100}));
  // The fake still holds three bytes from the request before, so an empty list here shows that
  // this request reached it too.
  Post("/api/buttons/midi", "{}");
  EXPECT_TRUE(fake_->lastMIDI.empty()) << "no message is an empty one";
}

// The steps build on each other through the fake's state: learning "tap" has to come first for the
// next message to be taken as its control, and only then is there something to forget.
TEST_F(ButtonRoutes, LearnThenAMessageThenForget) {
  Served s = Post("/api/buttons/learn", R"({"action": "pan"})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "pick tap tempo, GO or song start");

  s = Post("/api/buttons/learn", R"({"action": "tap"})");
  ASSERT_EQ(s.code, 200);
  EXPECT_EQ(s.json["learning"], "tap");

  s = Post("/api/buttons/midi", R"({"message": [144, 60, 100]})");
  ASSERT_EQ(s.code, 200);
  EXPECT_EQ(s.json["said"], "Learned: that control now does tap");
  EXPECT_EQ(s.json["midi"]["tap"], "note 60 on channel 1");
  EXPECT_EQ(s.json["midi"]["learning"], "");

  // Nothing learned for GO: the view comes back as it was.
  const base::Json before = Get("/api/buttons").json["midi"];
  s = Post("/api/buttons/forget", R"({"action": "go"})");
  ASSERT_EQ(s.code, 200);
  // Forget answers with the MIDI object itself, whereas the midi route nests it under "midi"
  // beside what was said.
  EXPECT_EQ(s.json, before);

  s = Post("/api/buttons/forget", R"({"action": "tap"})");
  EXPECT_EQ(s.json["tap"], "");
  s = Post("/api/buttons/forget", R"({"action": "broken"})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "buttons.json couldn't be saved");
}

TEST_F(ButtonRoutes, TheCheckBeforeAnyThenStarted) {
  Served s = Get("/api/buttons/check");
  ASSERT_EQ(s.code, 200);
  // Before any check has run, the key is present and null, not missing, and the answer is still a
  // 200.
  EXPECT_EQ(s.json, (base::Json{{"check", nullptr}, {"listening", false}}));
  s = Post("/api/buttons/check", "");
  ASSERT_EQ(s.code, 200);
  EXPECT_EQ(s.json["events"][0]["what"], "note 60");
  s = Get("/api/buttons/check");
  EXPECT_EQ(s.json["listening"], true);
  EXPECT_TRUE(s.json["check"].is_object());
}

TEST_F(ButtonRoutes, TempoPlanKeepsToItsRange) {
  struct Case {
    std::string body;
    int code;
  };
  // Both ends of the range are allowed. A missing tempo and one that isn't a number get the same
  // 422 and the same sentence as one out of range, not a 400 for a bad body.
  const std::vector<Case> cases = {
      {R"({"bpm": 29})", 422}, {R"({"bpm": 301})", 422}, {R"({"bpm": "fast"})", 422},
      {"{}", 422},             {R"({"bpm": 30})", 200},  {R"({"bpm": 300})", 200},
  };
  for (const Case& c : cases) {
    // Set is sent without a token here, so only the range can refuse it.
    for (const std::string route : {"/api/tempo/plan", "/api/tempo/set"}) {
      Served s = Post(route, c.body);
      EXPECT_EQ(s.code, c.code) << route << " " << c.body << ": " << s.body;
      // Set words the refusal plainly, as the change service does.
      const std::string said = route == std::string("/api/tempo/plan") ? "" : "in plain words: ";
      if (c.code == 422) {
        EXPECT_EQ(s.json["error"], said + "a tempo from 30 to 300 BPM") << route;
      }
    }
  }
}

TEST_F(ButtonRoutes, TempoSetComparesOnlyAGivenToken) {
  Build(fake_, [] { return true; });  // none of the tempo's routes asks the lock
  fake_->token = "t2";
  Served s = Post("/api/tempo/set", R"({"bpm": 128, "expect": "t1"})");
  EXPECT_EQ(s.code, 409);
  EXPECT_EQ(s.json["error"], "that changed since you looked: check the preview again");
  EXPECT_EQ(s.json["plan"]["token"], "t2");
  // Still the starting value, so the stale request changed nothing.
  EXPECT_EQ(fake_->lastBPM, 0);

  s = Post("/api/tempo/set", R"({"bpm": 128})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(fake_->lastExpect, "");
  // The request names no source; the route supplies this one itself.
  EXPECT_EQ(fake_->lastWho, "Tap tempo panel");
  EXPECT_EQ(s.json["entry"]["id"], 9);
  // The tempo view has to be read after the change to show 128: the fake's Tempo gives whatever
  // lastBPM holds at that moment.
  EXPECT_EQ(s.json["tempo"]["bpm"], 128);
  EXPECT_EQ(s.json["plan"]["bpm"], 128);

  // 100 is the fake's tempo that succeeds without an entry, and "t2" matches the token, so this
  // covers a given token that is accepted.
  s = Post("/api/tempo/set", R"({"bpm": 100, "expect": "t2"})");
  ASSERT_EQ(s.code, 200);
  EXPECT_TRUE(s.json["entry"].is_null());
  // Checked at the end so that it covers the stale request, the one with an entry and the one
  // without.
  EXPECT_EQ(log_.Text(), "") << "setting the tempo logs no line";
}

// A change the console took without confirming it is answered as made: its
// entry, to undo it, and the warning beside it, which a confirmed one has
// none of.
TEST_F(ButtonRoutes, AChangeTheConsoleDidntConfirmIsAnsweredMadeWithItsWarning) {
  struct Row {
    const char* route;
    const char* body;
    // The fake's fixed number for each kind of change, 7 from Apply and 9 from ApplyBPM, so a row
    // also shows that its route reached the right method.
    int entry;
  };
  const Row rows[] = {
      {"/api/buttons/assign", R"({"slot": "/$ctl/user/1/2/bu", "action": "mute", "expect": "t1"})", 7},
      {"/api/tempo/set", R"({"bpm": 128, "expect": "t1"})", 9},
  };
  const std::string warning = "the console didn't answer after the change, so it isn't confirmed (entry 7)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    // Reset for each row, because the row before leaves the warning set on the shared fake. The
    // same request is then sent twice, so the warning is the only difference between the two
    // answers.
    fake_->unsure = "";
    Served s = Post(row.route, row.body);
    ASSERT_EQ(s.code, 200) << s.body;
    EXPECT_FALSE(s.json.contains("warning")) << s.body;
    fake_->unsure = warning;
    s = Post(row.route, row.body);
    ASSERT_EQ(s.code, 200) << s.body;
    EXPECT_EQ(s.json["entry"]["id"], row.entry);
    EXPECT_EQ(s.json["warning"], warning);
    // The fake puts the warning on the plan, so the route has to move it out to the top of the
    // answer, not copy it.
    EXPECT_FALSE(s.json["plan"].contains("warning")) << "said once, beside the change";
  }
}

// Runs with the lock on throughout, so the answers below also show that saving the settings,
// tapping and reading the tempo go ahead while locked.
TEST_F(ButtonRoutes, TempoSettingsAndTap) {
  Build(fake_, [] { return true; });
  Served s = Post("/api/tempo/settings", R"({"main": 5, "effects": {"3": {"follow": true, "note": "1/8"}}})");
  ASSERT_EQ(s.code, 200) << s.body;
  EXPECT_EQ(s.json["main"], 5);
  s = Post("/api/tempo/settings", R"({"main": 9})");
  EXPECT_EQ(s.code, 422);
  EXPECT_EQ(s.json["error"], "FX9 isn't a delay");
  // A body with neither the main nor the effects saves nothing over them.
  s = Post("/api/tempo/settings", "{}");
  EXPECT_EQ(s.code, 400);
  // Refused by the route, not the service: an empty object is valid JSON, but with neither key
  // there is nothing to save.
  EXPECT_EQ(s.json["error"], "the body holds none of \"main\", \"effects\": nothing was saved");

  s = Post("/api/tempo/tap", "");
  ASSERT_EQ(s.code, 200);
  EXPECT_EQ(s.json["count"], 1);
  EXPECT_EQ(s.json["pending"], false);
  EXPECT_EQ(fake_->lastWho, "a tap on the screen");
  EXPECT_EQ(Get("/api/tempo").code, 200);
}

}  // namespace
}  // namespace tovanel::buttons::web
