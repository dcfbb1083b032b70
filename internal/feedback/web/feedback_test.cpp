// The feedback guard's routes over a scripted guard that writes down what
// it is handed, on a change service whose console model comes from a state
// cache filled by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/feedback/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::feedback::web {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The guard's sentences have to reach the client word for word, both in the findings answer's
// "skipped" and in a refused switch's "error", so the tests compare them whole.
constexpr std::string_view kNotPAMic =
    "that channel isn't a PA mic (a lav, headset, handheld, lectern, table or talkback mic in the band): the "
    "feedback guard only works on those";
constexpr std::string_view kBehind = "the feedback guard is behind: findings dropped";

// on and default_on are separate because the route tells a person's explicit choice by the two
// being different. Equal values read as a channel that follows the edition.
ChannelStatus Mic(int64_t ch, std::string name, bool on, bool default_on) {
  ChannelStatus c;
  c.Ch = ch;
  c.Name = std::move(name);
  c.Kind = "lectern";
  c.On = on;
  c.DefaultOn = default_on;
  c.Sensitivity = "normal";
  return c;
}

// Writes down every call in words; refuses what the test tells it to.
class Scripted final : public Ops {
 public:
  feedback::Status status;
  std::map<int64_t, std::string> refuse;  // Accept's refusal per channel
  // Left empty, this and preempt_refusal let the call through; any text becomes the error handed
  // back.
  std::string set_refusal;
  std::string preempt_refusal;
  std::vector<std::string> calls;

  // The methods of Ops that the adapter has and this class leaves out, such as RingOuts, need a
  // body in Ops itself. Making one of them pure there would stop this class from being created.
  feedback::Status Status() override { return status; }
  base::Error SetChannel(int64_t ch, std::optional<bool> on, std::string_view sensitivity) override {
    // The call is written down before any refusal, so a refused call still shows in the list. No
    // on value is written as "default", and the sensitivity is quoted so that an empty one can be
    // seen.
    calls.push_back(fmt::format("set {} {} {:?}", ch, on ? (*on ? "on" : "off") : "default", sensitivity));
    if (!set_refusal.empty()) return base::NewError(set_refusal);
    for (ChannelStatus& c : status.Channels) {
      // The change is carried into the status because the route answers with the status read after
      // it. No value means back to the channel's default.
      if (c.Ch == ch) c.On = on.value_or(c.DefaultOn);
    }
    return {};
  }
  base::Error Accept(const Report& r) override {
    calls.push_back(fmt::format("accept {} ({} findings)", r.Ch, r.Findings.size()));
    if (auto it = refuse.find(r.Ch); it != refuse.end()) return base::NewError(it->second);
    return {};
  }
  void Alive() override {
    calls.push_back("alive");
    // Setting this lets a test see through the status route that a check-in reached the guard.
    status.Listening = true;
  }
  std::pair<Action, base::Error> Preempt(const assistant::Context&, int64_t ch,
                                         const std::vector<Preemptive>& notches) override {
    std::string hz;
    for (const Preemptive& n : notches) hz += fmt::format(" {}", n.Hz);
    calls.push_back(fmt::format("preempt {}:{}", ch, hz));
    if (!preempt_refusal.empty()) return {{}, base::NewError(preempt_refusal)};
    // The entry number has no meaning here; it only has to come back unchanged in the route's
    // answer.
    return {Action{.Ch = ch, .What = "two shallow notches", .Entry = 41}, {}};
  }
  void SetWatch(int64_t ch, const std::vector<double>& hz) override {
    std::string list;
    for (double f : hz) list += fmt::format(" {}", f);
    calls.push_back(fmt::format("watch {}:{}", ch, list));
  }
};

class FeedbackRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_->status.Edition = "church";
    guard_->status.DefaultOn = true;
    // Pulpit is off against a default of on, which the route reads as an explicit choice. Lectern
    // matches its default and so follows it.
    guard_->status.Channels = {Mic(3, "Pulpit", false, true), Mic(4, "Lectern", true, true)};
    // The routes read the operating point through this chain: the stage service's Assistant, its
    // model, and the cache that Put fills. A value put there later is seen by the next request.
    change_->Cache = cache_;
    stage_->Assistant = change_;
    // The lock is asked for anew through this function, so a test can flip locked_ without
    // building the routes again.
    stage_->RackLocked = [this] { return locked_; };
    // This one value is what puts channel 3 on the console for the model. Channel 99 has none and
    // is refused as missing.
    Put("/ch/3/fdr", -10.0);
    ctx_ = {.Guard = guard_, .Stage = stage_};
    Build();
  }
  // Register takes the context by value and the routes keep that copy. After ctx_ is given another
  // guard or stage, Build must run again; changes inside the shared guard or cache need no
  // rebuild.
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    Register(ctx_)(*table_);
  }
  void Put(const std::string& path, osc::Value v) {
    cache_->Set(path, std::move(v), "", std::string(state::kSourceDump));
  }
  // The text form is for bodies that a JSON value can't express: broken ones, ones with trailing
  // text and ones padded to an exact size.
  admin::kit::Served Post(std::string_view target, std::string body) {
    return admin::kit::Serve(*table_, "POST", target, std::move(body));
  }
  admin::kit::Served Post(std::string_view target, const base::Json& body) { return Post(target, body.dump()); }

  std::shared_ptr<Scripted> guard_ = std::make_shared<Scripted>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  bool locked_ = false;
  Context ctx_;
  std::unique_ptr<httpd::Router> table_;
};

TEST_F(FeedbackRoutes, WithoutAGuardEveryRouteSaysWhatTurnsItOn) {
  // Only the context lets go of the guard, and the rebuild makes the routes see it. Each route
  // checks for the guard before it reads the body, so the same body serves all four.
  ctx_.Guard = nullptr;
  Build();
  for (auto [method, path] : {std::pair{"GET", "/api/feedback"}, {"POST", "/api/feedback/channel"},
                              {"POST", "/api/feedback/findings"}, {"POST", "/api/feedback/preempt"}}) {
    auto a = admin::kit::Serve(*table_, method, path, R"({"ch": 3, "on": true})");
    EXPECT_EQ(a.code, 404) << path;
    // The answer is plain text, not JSON, and ends with a newline that the constant lacks.
    EXPECT_EQ(a.body, std::string(kNeedsGuard).append("\n")) << path;
  }
}

TEST_F(FeedbackRoutes, TheStatusIsTheGuardsOwn) {
  auto a = admin::kit::Serve(*table_, "GET", "/api/feedback", "");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json(guard_->status));
  EXPECT_EQ(a.json["channels"][0]["name"], "Pulpit");
}

TEST_F(FeedbackRoutes, FindingsGoToTheGuardInOrderAfterOneCheckIn) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> calls;
    // Counts the reports the guard accepted, not those sent. With channels 3, 5 and 7 posted and 5
    // refused, it is 2.
    int64_t queued;
    // Keyed by channel, so a channel refused twice has one entry. Channel 9 is sent twice in one
    // case and appears here once, though both calls reach the guard.
    base::Json skipped;
  } cases[] = {
      {"an empty post", "{}", {"alive"}, 0, base::Json::object()},
      {"the listed reports, then the top-level one",
       R"({"ch": 7, "findings": [{"hz": 2500}], "reports": [{"ch": 3, "findings": [{"hz": 1000}, {"hz": 800}]},
           {"ch": 5, "findings": []}]})",
       {"alive", "accept 3 (2 findings)", "accept 5 (0 findings)", "accept 7 (1 findings)"}, 2,
       base::Json{{"5", kBehind}}},
      {"a top-level channel 0 is no report", R"({"ch": 0, "findings": [{"hz": 2500}], "reports": [{"ch": 3}]})",
       {"alive", "accept 3 (0 findings)"}, 1, base::Json::object()},
      {"the later sentence of a channel stands", R"({"reports": [{"ch": 9}, {"ch": 5}, {"ch": 9}]})",
       {"alive", "accept 9 (0 findings)", "accept 5 (0 findings)", "accept 9 (0 findings)"}, 0,
       base::Json{{"5", kBehind}, {"9", kNotPAMic}}},
      {"what follows the one value is not read", R"({"ch": 3} trailing)", {"alive", "accept 3 (0 findings)"}, 1,
       base::Json::object()},
  };
  for (const auto& c : cases) {
    guard_->calls.clear();
    // Channels 5 and 9 are refused in every case, each with its own sentence; the others are
    // accepted.
    guard_->refuse = {{5, std::string(kBehind)}, {9, std::string(kNotPAMic)}};
    auto a = Post("/api/feedback/findings", c.body);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json, (base::Json{{"ok", true}, {"queued", c.queued}, {"skipped", c.skipped}})) << c.name;
    EXPECT_EQ(guard_->calls, c.calls) << c.name;
  }
  // The empty post left the listener checking in.
  EXPECT_EQ(admin::kit::Serve(*table_, "GET", "/api/feedback", "").json["listening"], true);
}

TEST_F(FeedbackRoutes, ABodyThatDoesNotDecodeChecksNothingIn) {
  // 262,145 bytes of valid JSON: one over the limit.
  std::string big = R"({"reports": [], "pad": ")";
  // The padding makes up what is missing: the limit plus one, less the 24 bytes already there and
  // the two that close the string and the object. The size is read before anything is appended.
  big += std::string(kBigBody + 1 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), kBigBody + 1);
  std::string fits = big;
  // Position 30 lies inside the run of x, so taking one byte out leaves valid JSON of exactly the
  // limit, the largest body that must still pass.
  fits.erase(30, 1);
  // A body over the limit is answered as the kit answers it everywhere.
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string answer;
  } cases[] = {
      {"over the limit", big, 413, "http: request body too large"},
      {"ten megabytes", std::string(10 << 20, ' '), 413, "http: request body too large"},
      {"not JSON", "{", 400, "invalid JSON: "},
      {"reports of the wrong type", R"({"reports": 3})", 400, "invalid JSON: "},
      {"a fraction of a channel", R"({"ch": 2.5})", 400, "invalid JSON: "},
  };
  for (const auto& c : cases) {
    // The preemption reads its body the same way, to the same limit.
    for (const char* route : {"/api/feedback/findings", "/api/feedback/preempt"}) {
      // Only the oversized bodies go to both routes. The other cases are wrong for the findings
      // format; the preemption doesn't read "reports" at all, so a wrong type there would not make
      // its decoding fail.
      if (c.code != 413 && std::string_view(route) != "/api/feedback/findings") continue;
      auto a = Post(route, c.body);
      EXPECT_EQ(a.code, c.code) << route << ": " << c.name;
      // For a 400 the kit's own helper judges the body. The expected text in the case is compared
      // only for a 413.
      if (c.code == 400) {
        EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << route << ": " << c.name;
      } else {
        EXPECT_TRUE(a.body.starts_with(c.answer)) << route << ": " << c.name << ": " << a.body;
      }
    }
  }
  // Not even "alive" may be here: the route checks the listener in only after the body has
  // decoded, so a broken post can't pass for a working listener.
  EXPECT_THAT(guard_->calls, IsEmpty());
  EXPECT_EQ(Post("/api/feedback/findings", fits).code, 200);
  // The body that fits has an empty report list and no top-level channel, so the check-in is the
  // only call.
  EXPECT_THAT(guard_->calls, ElementsAre("alive"));
}

TEST_F(FeedbackRoutes, TheSwitchKeepsAnExplicitChoiceThroughASpeedChange) {
  struct Case {
    const char* name;
    base::Json body;
    std::string call;
  } cases[] = {
      // Pulpit is off by hand while the church edition has it on.
      {"only the speed of a mic switched off", {{"ch", 3}, {"sensitivity", "low"}}, R"(set 3 off "low")"},
      {"back to the default, whatever on says", {{"ch", 3}, {"default", true}, {"on", false}}, R"(set 3 default "")"},
      {"switched on", {{"ch", 3}, {"on", true}}, R"(set 3 on "")"},
      // Lectern follows the default: a speed change leaves it following.
      {"only the speed of a mic on its default", {{"ch", 4}, {"sensitivity", "high"}}, R"(set 4 default "high")"},
      {"a channel the guard doesn't list", {{"ch", 12}, {"sensitivity", "high"}}, R"(set 12 default "high")"},
  };
  for (const auto& c : cases) {
    guard_->calls.clear();
    // The scripted guard changes its status with each call, so Pulpit is switched off again to
    // give every case the same explicit choice to start from.
    guard_->status.Channels[0].On = false;
    auto a = Post("/api/feedback/channel", c.body);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    // For channel 3 the route finds off against a default of on and passes off along with the new
    // speed. Channel 4 matches its default and channel 12 isn't listed, so both pass no value.
    // "default" is looked at first, so it wins over an "on" in the same request.
    EXPECT_THAT(guard_->calls, ElementsAre(c.call)) << c.name;
    // The answer is the status after the change.
    EXPECT_EQ(a.json, base::Json(guard_->status)) << c.name;
  }
}

TEST_F(FeedbackRoutes, TheSwitchsRefusals) {
  guard_->set_refusal = std::string(kNotPAMic);
  auto a = Post("/api/feedback/channel", base::Json{{"ch", 12}, {"on", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json, (base::Json{{"error", kNotPAMic}}));

  guard_->calls.clear();
  // Together with the field names, 5000 characters are well past 4096 bytes. The findings route
  // would take this body, as its limit is far higher.
  auto big = Post("/api/feedback/channel", R"({"ch": 3, "sensitivity": ")" + std::string(5000, 'x') + "\"}");
  EXPECT_EQ(big.code, 413);  // the small routes' limit, as every 4 KiB route answers it
  locked_ = true;
  auto rack = Post("/api/feedback/channel", base::Json{{"ch", 3}, {"on", true}});
  EXPECT_EQ(rack.code, 409);
  // The extra field sets a locked rack apart from other conflicts. The request itself is a good
  // one, so the lock alone refuses it.
  EXPECT_EQ(rack.json["show_mode"], true);
  EXPECT_THAT(guard_->calls, IsEmpty());
}

// Ring-outs at a spot: the operating gain each rang at.
base::Json RangAt(double gain_db, double hz = 2500) {
  // A list holding one ring-out, the shape the route reads under "ring_outs". The margin is this
  // gain less the mic's operating level.
  return base::Json::array({{{"spot", "Aisle"}, {"hz", hz}, {"gain_db", gain_db}}});
}

TEST_F(FeedbackRoutes, NotchesAheadOfAShow) {
  // Channel 3 sits at −10 dB to the main: a ring at −8 dB leaves 2 dB.
  auto a = Post("/api/feedback/preempt", base::Json{{"ch", 3}, {"ring_outs", RangAt(-8)}});
  ASSERT_EQ(a.code, 200) << a.body;
  // 2 dB is less than the 6 wanted when the request names no margin, so the 2500 Hz ring earns a
  // notch and goes on the watch list too.
  EXPECT_EQ(a.json["ring_map"]["margin_db"], 2);
  ASSERT_EQ(a.json["notches"].size(), 1u);
  EXPECT_EQ(a.json["notches"][0]["hz"], 2500);
  // The scripted action sets no time, so the zero time is what gets written out.
  EXPECT_EQ(a.json["action"], (base::Json{{"time", "0001-01-01T00:00:00Z"}, {"ch", 3}, {"what", "two shallow notches"},
                                          {"entry", 41}}));
  EXPECT_EQ(a.json["watch"], base::Json::array({2500}));
  // The order matters: the watch list is saved only after the guard has taken the notches, so a
  // refusal leaves no list behind.
  EXPECT_THAT(guard_->calls, ElementsAre("preempt 3: 2500", "watch 3: 2500"));
}

TEST_F(FeedbackRoutes, APreviewOrEnoughMarginChangesNothing) {
  struct Case {
    const char* name;
    base::Json body;
    size_t notches;
  } cases[] = {
      {"a preview", {{"ch", 3}, {"ring_outs", RangAt(-8)}, {"check", true}}, 1},
      {"enough margin at the default 6 dB", {{"ch", 3}, {"ring_outs", RangAt(-3)}}, 0},
      {"enough for the margin asked", {{"ch", 3}, {"ring_outs", RangAt(-8)}, {"want_db", 1.5}}, 0},
  };
  for (const auto& c : cases) {
    auto a = Post("/api/feedback/preempt", c.body);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    // Two fields are the ring map and the notches. "action" and "watch" are added only once
    // something has been placed, so their absence shows that nothing was.
    EXPECT_EQ(a.json.size(), 2u) << c.name << ": " << a.body;
    EXPECT_TRUE(a.json.contains("ring_map")) << c.name;
    // With the mic at -10 dB, a ring at -3 leaves 7 dB, over the default 6. A ring at -8 leaves 2
    // dB, which is enough when 1.5 is asked. The preview has the same 2 dB against 6 and so lists
    // its notch without placing it.
    EXPECT_EQ(a.json["notches"].size(), c.notches) << c.name;
  }
  EXPECT_THAT(guard_->calls, IsEmpty());
}

TEST_F(FeedbackRoutes, TheOperatingPointIsReadFromTheConsole) {
  // Trim and the send to main 1 count with the fader; so does the preamp
  // gain of the input once the model knows it.
  Put("/ch/3/in/set/trim", 4.0);
  Put("/ch/3/main/1/lvl", -3.0);
  auto a = Post("/api/feedback/preempt", base::Json{{"ch", 3}, {"ring_outs", RangAt(0)}, {"check", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  // The fader's -10, the trim's 4 and the send's -3 add up to -9, and a ring at 0 dB then leaves
  // 9. From the fader alone it would be 10.
  EXPECT_EQ(a.json["ring_map"]["margin_db"], 9);
  auto op = MicOperating(stage_.get(), 3);
  ASSERT_TRUE(op);
  // The model has no gain for this input, so the preamp counts as 0 rather than failing the
  // request.
  EXPECT_EQ(op->PreampDB, 0);
  EXPECT_EQ(op->MainDB, -9);
}

TEST_F(FeedbackRoutes, PreemptRefusals) {
  struct Case {
    const char* name;
    base::Json body;
    int code;
    std::string error;
    // False takes the stage service out of the context. The show mode check has to let that
    // through, so that the missing stage view is what the answer names.
    bool stage = true;
    std::string guard_refusal{};
  } cases[] = {
      {"nothing measured", {{"ch", 3}, {"spots", base::Json::array()}}, 422, "measure the mic at a spot or two first"},
      {"no stage service", {{"ch", 3}, {"ring_outs", RangAt(-8)}}, 422, "the ring map needs the stage view", false},
      {"a channel the console lacks", {{"ch", 99}, {"ring_outs", RangAt(-8)}}, 422, "channel 99 isn't on the console"},
      {"the guard's refusal", {{"ch", 3}, {"ring_outs", RangAt(-8)}}, 422,
       "nothing to notch: the ring map has enough margin everywhere", true,
       "nothing to notch: the ring map has enough margin everywhere"},
  };
  for (const auto& c : cases) {
    guard_->calls.clear();
    // Only the last case sets a refusal. Its ring leaves 2 dB, so the route does find a notch and
    // the answer comes from the guard, not from the route's own checks.
    guard_->preempt_refusal = c.guard_refusal;
    ctx_.Stage = c.stage ? stage_ : nullptr;
    Build();
    auto a = Post("/api/feedback/preempt", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json, (base::Json{{"error", c.error}})) << c.name;
    // A refused placing saves no watch list.
    for (const std::string& call : guard_->calls) EXPECT_FALSE(call.starts_with("watch")) << c.name;
  }
  // Put back whatever the last case left, since the lock is read through the stage service and
  // without it the request would be refused for another reason.
  ctx_.Stage = stage_;
  Build();
  locked_ = true;
  auto rack = Post("/api/feedback/preempt", base::Json{{"ch", 3}, {"ring_outs", RangAt(-8)}});
  EXPECT_EQ(rack.code, 409);
}

}  // namespace
}  // namespace tovanel::feedback::web
