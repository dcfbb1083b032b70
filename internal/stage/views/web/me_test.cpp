// A musician's own mix page on the simulated console: the token check and
// its outcomes, the mix view, changes kept to the person's own mix, a word
// to the sound tech paced on a fake clock, and the notices.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/alerts/alerts.h"
#include "internal/assistant/confirmed_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/handoff/store.h"
#include "internal/stage/people_store.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::views::web {
namespace {

constexpr const char* kMeBand = R"(band: Quartet
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge, path: /mtx/3}
    sources:
      - {name: Kick, kind: kick-mic, port: A.2, channel: 2}
)";

using admin::kit::Answer;

class MeRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage),
                     .Log = log_,
                     .Clock = &clock_,
                     .Alerts = alerts_,
                     .Handoffs = handoffs_,
                     .MeShow = show_});
  }
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          const std::vector<std::string> names = {"Vox", "Kick", "Keys"};
          for (int ch = 1; ch <= 3; ++ch) {
            const std::string at = "/ch/" + std::to_string(ch);
            ASSERT_FALSE(sim.Set(at + "/name", names[ch - 1]));
            ASSERT_FALSE(sim.Set(at + "/fdr", 0.0));
            // Keys are not in Ana's ears yet: she could add them.
            ASSERT_FALSE(sim.Set(at + "/send/MX2/on", int32_t{ch == 3 ? 0 : 1}));
            ASSERT_FALSE(sim.Set(at + "/send/MX2/lvl", -10.0));
            ASSERT_FALSE(sim.Set(at + "/send/MX3/on", int32_t{1}));
            ASSERT_FALSE(sim.Set(at + "/send/MX3/lvl", -10.0));
          }
          ASSERT_FALSE(sim.Set("/mtx/2/name", std::string("Ana IEM")));
          ASSERT_FALSE(sim.Set("/mtx/3/name", std::string("Ben Wedge")));
        },
        kMeBand,
        [this](std::shared_ptr<assistant::Console> c) {
          // The simulated card has no session names: that read fails at
          // once, as a console without the leaf answers.
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(
              std::make_shared<assistant::DeafTo>(std::move(c), "/cards/wlive/2/$stat/snamelist"));
          return quiet_;
        });
    if (HasFatalFailure()) return;
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->People->clock = &clock_;
    Rebuild();
    auto [link, err] = svc_->People->Link(svc_->File(), "Ana Lima");
    ASSERT_FALSE(err) << err.Message();
    token_ = link.Token;
  }
  Answer Me(std::string_view rest = "", std::optional<std::string> token = std::nullopt) {
    return Do("GET", "/api/me/" + token.value_or(token_) + std::string(rest));
  }
  Answer MePost(std::string_view what, const base::Json& body) {
    return Post("/api/me/" + token_ + "/" + std::string(what), body);
  }
  static base::Json Change(std::string path, double value) { return {{"path", std::move(path)}, {"value", value}}; }
  // The simulator's level at path, dB.
  double SimDB(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    const float* f = v ? std::get_if<float>(&v->Raw) : nullptr;
    return f ? *f : -1000;
  }

  // Answers every read until a test arms it.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::function<std::optional<MeNow>()> show_;
  std::shared_ptr<alerts::Box> alerts_ = std::make_shared<alerts::Box>();
  std::shared_ptr<handoff::Store> handoffs_;
  std::string token_;
};

TEST_F(MeRoutes, TheTokenCheck) {
  auto [old, err] = svc_->People->Link(svc_->File(), "Ben");
  ASSERT_FALSE(err);
  ASSERT_FALSE(svc_->People->Renew(svc_->File(), "Ben").second);
  ASSERT_FALSE(base::WriteFileAtomic(Path("other.yaml"), kMeBand, 0640));

  const std::string kGone = "this mix link has expired or been replaced: ask for a new one";
  struct Case {
    const char* name;
    std::function<void()> before;  // none: nothing
    std::string token;
    int code;
    base::Json json;  // null: plain text
    std::string text;
  };
  const std::string ana = token_;
  const std::vector<Case> cases = {
      {"a working link", {}, ana, 200, nullptr, ""},
      {"an unknown token", {}, "nope", 404, {{"error", kGone}, {"gone", true}, {"ask", ""}}, ""},
      {"a replaced link", {}, old.Token, 404, {{"error", kGone}, {"gone", true}, {"ask", ""}}, ""},
      {"a link for another band file",
       [&] { svc_->SetBandFile(Path("other.yaml")); },
       ana,
       404,
       {{"error", "this link is for another band: ask for a new one"}, {"gone", true}, {"ask", ""}},
       ""},
      {"the band file it was made for again", [&] { svc_->SetBandFile(Path("band.yaml")); }, ana, 200, nullptr, ""},
      {"an expired link",
       [&] { clock_.Advance(std::chrono::hours(13)); },
       ana,
       404,
       {{"error", kGone}, {"gone", true}, {"ask", ""}},
       ""},
      {"no people store", [&] { svc_->People.reset(); }, ana, 404, nullptr, "not available\n"},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    Answer a = Me("", c.token);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.code == 200) {
      EXPECT_EQ(a.json["player"], "Ana Lima") << c.name;
    } else if (!c.json.is_null()) {
      EXPECT_EQ(a.json, c.json) << c.name;
    } else {
      EXPECT_EQ(a.body, c.text) << c.name;
    }
  }
}

TEST_F(MeRoutes, NoMissEverLocksAValidLinkOut) {
  ASSERT_EQ(Me().code, 200);
  // A people store that can't be read is no guess: phones that keep asking
  // are not shut out by it.
  ASSERT_FALSE(base::WriteFileAtomic(Path("people.json"), "{not json", 0600));
  svc_->People = std::make_shared<stage::People>();
  svc_->People->File = Path("people.json");
  for (int i = 0; i < 8; ++i) {
    Answer a = Me();
    ASSERT_EQ(a.code, 404) << a.body;
    EXPECT_EQ(a.json["gone"], false);
    EXPECT_FALSE(a.json["error"].get<std::string>().empty());
  }
  svc_->People = std::make_shared<stage::People>();
  svc_->People->File = Path("people2.json");
  auto [link, err] = svc_->People->Link(svc_->File(), "Ana Lima");
  ASSERT_FALSE(err);
  token_ = link.Token;
  ASSERT_EQ(Me().code, 200);
  // The band's phones share the venue's address: stale or made-up links
  // opened there, any number of them, are each said in words and leave a
  // valid link of that address working.
  for (int i = 0; i < 20; ++i) {
    Answer stale = Me("", "wrong" + std::to_string(i));
    ASSERT_EQ(stale.code, 404) << stale.body;
    EXPECT_EQ(stale.json["gone"], true);
  }
  EXPECT_EQ(Me().code, 200);
}

TEST_F(MeRoutes, TheMixView) {
  Answer a = Me();
  ASSERT_EQ(a.code, 200) << a.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"player", "band", "expires", "mix", "color", "edition", "ask", "console",
                                            "can_reset"}));
  EXPECT_EQ(a.json["band"], "Quartet");
  EXPECT_EQ(a.json["mix"]["path"], "/mtx/2");
  EXPECT_EQ(a.json["mix"]["sources"][0]["to"], "/ch/1");
  EXPECT_EQ(a.json["mix"]["others"][0]["to"], "/ch/3");
  EXPECT_EQ(a.json["can_reset"], false);
  EXPECT_EQ(a.json["console"]["reachable"], true);
  EXPECT_FALSE(a.json["color"].get<std::string>().empty());

  // With a handoff store the notices come, and with a service running its
  // now and next.
  handoffs_ = std::make_shared<handoff::Store>();
  handoffs_->File = Path("handoffs.json");
  ASSERT_FALSE(handoffs_->Notify("ana lima", "stage", "You're on in 5", "Usher, Jo"));
  show_ = [] { return std::optional<MeNow>(MeNow{.Section = "Worship", .Current = "Opening", .Next = "", .BPM = 0}); };
  Rebuild();
  a = Me();
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["notices"].size(), 1u);
  EXPECT_EQ(a.json["notices"][0]["text"], "You're on in 5");
  EXPECT_EQ(a.json["show"], base::Json({{"section", "Worship"}, {"current", "Opening"}}));
  show_ = [] { return std::optional<MeNow>(); };
  Rebuild();
  EXPECT_FALSE(Me().json.contains("show"));

  // The colour needs the band file's spelling of the name, exactly.
  ASSERT_FALSE(svc_->People->Revoke(svc_->File(), "Ana Lima"));
  auto [odd, err] = svc_->People->Link(svc_->File(), "ana lima");
  ASSERT_FALSE(err);
  a = Me("", odd.Token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["mix"]["musician"], "Ana Lima");
  EXPECT_EQ(a.json["color"], "");
}

TEST_F(MeRoutes, ChangesStayInThePersonsOwnMix) {
  const std::vector<std::string> own = {"/mtx/2/fdr",         "/mtx/2/mute",       "/ch/1/send/MX2/on",
                                        "/ch/1/send/MX2/lvl", "/ch/2/send/MX2/on", "/ch/2/send/MX2/lvl",
                                        "/ch/3/send/MX2/on",  "/ch/3/send/MX2/lvl"};
  auto changesOf = [&](size_t n, std::optional<std::string> last = std::nullopt, double level = -12) {
    base::Json list = base::Json::array();
    for (size_t i = 0; i < n; ++i) {
      std::string path = own[i % own.size()];
      double v = path.ends_with("/on") || path.ends_with("/mute") ? 1 : level;
      if (path.ends_with("/mute")) v = 0;
      list.push_back(Change(path, v));
    }
    if (last) list.push_back(Change(*last, -12));
    return list;
  };
  struct Case {
    const char* name;
    base::Json changes;
    int code;
    std::string error;
  };
  const std::string refused = "this link can only change Ana Lima's own mix";
  const std::vector<Case> cases = {
      {"no changes", base::Json::array(), 400, "nothing to change"},
      {"65 changes", changesOf(65), 400, "nothing to change"},
      {"a last change on another person's send", changesOf(3, "/ch/1/send/MX3/lvl"), 403, refused},
      {"a last change on a send's mode", changesOf(3, "/ch/1/send/MX2/mode"), 403, refused},
      {"another letter case", changesOf(3, "/CH/1/send/MX2/lvl"), 403, refused},
      {"a trailing slash", changesOf(3, "/ch/1/send/MX2/lvl/"), 403, refused},
      {"another person's mix level", changesOf(1, "/mtx/3/fdr"), 403, refused},
  };
  const std::string before = SimText("/ch/1/send/MX2/lvl");
  for (const Case& c : cases) {
    Answer a = MePost("set", {{"changes", c.changes}, {"what", "more vox"}});
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.name;
    EXPECT_EQ(journal_->Size(), 0u) << c.name << ": nothing applied";
  }
  EXPECT_EQ(SimText("/ch/1/send/MX2/lvl"), before);
  EXPECT_EQ(Logged("admin: mix link refused a change outside its mix"), 5u);

  // 64 changes of the person's own are one entry; the words of what say why.
  struct Applied {
    const char* name;
    base::Json changes;
    std::string what, reason;
  };
  const std::vector<Applied> applied = {
      {"64 changes", changesOf(64), "  more vox  ", "Ana Lima's own mix, from their phone: more vox"},
      // Each a level the mix isn't at yet: a change that moves nothing makes no entry.
      {"words of only spaces", changesOf(2, std::nullopt, -14), "   ",
       "Ana Lima's own mix, from their phone: mix change"},
      {"100 bytes of words", changesOf(2, std::nullopt, -16), std::string(100, 'x'),
       "Ana Lima's own mix, from their phone: " + std::string(80, 'x')},
  };
  for (const Applied& c : applied) {
    const int64_t newest = journal_->Newest();
    Answer a = MePost("set", {{"changes", c.changes}, {"what", c.what}});
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["ok"], true);
    EXPECT_EQ(journal_->Newest(), newest + 1) << c.name;
    EXPECT_EQ(a.json["entry"], journal_->Newest()) << c.name;
    EXPECT_EQ(journal_->Entries(1).front().Reason, c.reason) << c.name;
    // Who made it, as Recent changes lists it: the person, from their phone.
    EXPECT_EQ(journal_->Entries(1).front().Actor, "Ana Lima (phone)") << c.name;
    Refill();
  }
  EXPECT_EQ(SimText("/ch/1/send/MX2/lvl"), SimText("/ch/2/send/MX2/lvl"));
  EXPECT_NE(SimText("/ch/1/send/MX2/lvl"), before);
}

// A value the person's control can't hold is refused in their words,
// naming the control and its range, and nothing goes to the console.
TEST_F(MeRoutes, ValuesOutsideAControlsRange) {
  const std::string range = ": a level goes from -144 dB (off) to +10 dB";
  const std::string sw = "That one is a switch: turn it on or off";
  struct Case {
    const char* path;
    base::Json value;
    std::string error;
  };
  const Case cases[] = {
      {"/ch/1/send/MX2/lvl", 1e9, "1e+09 dB is out of range for Vox" + range},
      {"/ch/1/send/MX2/lvl", 10.5, "10.5 dB is out of range for Vox" + range},
      {"/ch/3/send/MX2/lvl", 1e300, "1e+300 dB is out of range for Keys" + range},
      {"/mtx/2/fdr", 11, "11 dB is out of range for your mix" + range},
      {"/ch/1/send/MX2/lvl", "loud", "Type a number of dB, like -6"},
      {"/ch/1/send/MX2/on", 5, sw},
      {"/mtx/2/mute", 0.5, sw},
      {"/mtx/2/mute", "on", sw},
  };
  const std::string vox = SimText("/ch/1/send/MX2/lvl"), mix = SimText("/mtx/2/fdr");
  for (const Case& c : cases) {
    Answer a = MePost("set", {{"changes", {{{"path", c.path}, {"value", c.value}}}}, {"what", "Vox up 3 dB"}});
    EXPECT_EQ(a.code, 422) << c.path << " " << c.value.dump() << ": " << a.body;
    EXPECT_EQ(a.json, base::Json({{"error", c.error}})) << c.path << " " << c.value.dump();
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/ch/1/send/MX2/lvl"), vox);
  EXPECT_EQ(SimText("/mtx/2/fdr"), mix);

  // The top of the range itself is a level like any other.
  Answer top = MePost("set", {{"changes", {Change("/ch/1/send/MX2/lvl", 10)}}, {"what", "Vox to +10 dB"}});
  ASSERT_EQ(top.code, 200) << top.body;
  EXPECT_NEAR(SimDB("/ch/1/send/MX2/lvl"), 10, 0.1);
}

// A tap that leaves every control where it is (a level at the top tapped
// up, one tapped down to where it is) says so and makes no journal entry,
// however often it is tapped; a tap that moves something still does.
TEST_F(MeRoutes, TapsThatMoveNothing) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/send/MX2/lvl", 10.0));
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/send/MX2/lvl", -60.0));
  Refill();
  struct Case {
    const char* name;
    base::Json changes;
    int dir;
    std::string error;
  };
  const Case cases[] = {
      {"Kick up at the top",
       {Change("/ch/2/send/MX2/on", 1), Change("/ch/2/send/MX2/lvl", 10)},
       1,
       "That's as loud as it goes from here."},
      {"Vox down to where it is",
       {Change("/ch/1/send/MX2/on", 1), Change("/ch/1/send/MX2/lvl", -60)},
       -1,
       "That's as quiet as it goes from here."},
      {"a level a hair off where it reads",
       {Change("/ch/2/send/MX2/lvl", 9.98)},
       1,
       "That's as loud as it goes from here."},
      {"the same value, asked twice",
       {Change("/ch/2/send/MX2/lvl", 4), Change("/ch/2/send/MX2/lvl", 10)},
       0,
       "That's where it is already: nothing changed."},
  };
  for (const Case& c : cases) {
    for (int tap = 0; tap < 3; ++tap) {
      Answer a = MePost("set", {{"changes", c.changes}, {"what", "Kick up 3 dB"}, {"dir", c.dir}});
      EXPECT_EQ(a.code, 409) << c.name << ": " << a.body;
      EXPECT_EQ(a.json, base::Json({{"error", c.error}, {"limit", true}})) << c.name;
    }
  }
  EXPECT_EQ(journal_->Size(), 0u) << "no entry for a tap that moved nothing";
  EXPECT_NEAR(SimDB("/ch/2/send/MX2/lvl"), 10, 0.1);

  Answer moved = MePost("set", {{"changes", {Change("/ch/2/send/MX2/on", 1), Change("/ch/2/send/MX2/lvl", 7)}},
                                {"what", "Kick down 3 dB"},
                                {"dir", -1}});
  ASSERT_EQ(moved.code, 200) << moved.body;
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_NEAR(SimDB("/ch/2/send/MX2/lvl"), 7, 0.1);
}

TEST_F(MeRoutes, TalkToSoundIsPaced) {
  struct Case {
    const char* name;
    std::chrono::seconds after;  // on the fake clock, before the request
    std::string text;
    int code;
    std::string words;  // the answer's words, or its error
    std::string alert;  // the newest alert's words after it ("": as before)
  };
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  const std::vector<Case> cases = {
      {"no words", std::chrono::seconds(0), " \t ", 400, "say what you need", ""},
      {"words with runs of white space", std::chrono::seconds(0), "  more \t  vox\n please ", 200,
       "Sent: the sound tech sees it now", "more vox please"},
      {"the same words again at once", std::chrono::seconds(1), "more vox please", 200,
       "Already sent: the sound tech has it", ""},
      {"other words within 10 s", std::chrono::seconds(2), "It's too loud", 429,
       "Sent a moment ago: wait a few seconds", ""},
      {"other words 10 s after", std::chrono::seconds(8), "It's too loud", 200, "Sent: the sound tech sees it now",
       "It's too loud"},
      {"100 characters", std::chrono::seconds(10), accents, 200, "Sent: the sound tech sees it now", eighty},
  };
  for (const Case& c : cases) {
    clock_.Advance(c.after);
    Answer a = MePost("ask", {{"text", c.text}});
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.code == 200) {
      EXPECT_EQ(a.json, base::Json({{"ok", true}, {"words", c.words}})) << c.name;
    } else {
      EXPECT_EQ(a.json, base::Json({{"error", c.words}})) << c.name;
    }
    if (c.code == 429) {
      EXPECT_EQ(a.headers.Get("Retry-After"), "10") << c.name;
    }
    auto open = (*alerts_).Waiting().Alerts;
    if (!c.alert.empty()) {
      ASSERT_FALSE(open.empty()) << c.name;
      EXPECT_EQ(open.back().What, c.alert) << c.name;
      EXPECT_EQ(open.back().Kind, "talk");
      EXPECT_EQ(open.back().Title, "Request");
      EXPECT_EQ(open.back().Who, "Ana Lima");
      EXPECT_EQ(open.back().Where, "on their phone");
    }
  }
  EXPECT_EQ((*alerts_).Waiting().Alerts.size(), 3u);
}

TEST_F(MeRoutes, Notices) {
  EXPECT_EQ(MePost("dismiss", {{"id", 1}}).json, base::Json({{"error", "no notices"}}));
  handoffs_ = std::make_shared<handoff::Store>();
  handoffs_->File = Path("handoffs.json");
  Rebuild();
  ASSERT_FALSE(handoffs_->Notify("Ben", "stage", "Tune up", "Usher, Jo"));
  ASSERT_FALSE(handoffs_->Notify("Ana Lima", "stage", "You're on", "Usher, Jo"));
  auto ana = handoffs_->Notices("Ana Lima");
  auto ben = handoffs_->Notices("Ben");
  ASSERT_EQ(ana.size(), 1u);
  ASSERT_EQ(ben.size(), 1u);
  Answer a = MePost("dismiss", {{"id", ben[0].ID}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json, base::Json({{"error", "no such notice"}}));
  a = MePost("dismiss", {{"id", ana[0].ID}});
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(handoffs_->Notices("Ana Lima").empty());
  EXPECT_EQ(handoffs_->Notices("Ben").size(), 1u);
}

TEST_F(MeRoutes, ThePageAndTheDirectWay) {
  Answer a = Do("GET", "/m/anything");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  EXPECT_TRUE(a.headers.Get("Content-Type").starts_with("text/html")) << a.headers.Get("Content-Type");
  a = Me("/direct");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json({{"near", false}}));
  EXPECT_EQ(Me("/direct", "nope").code, 404);
}

// Her page follows a change's warning through her link, which can't read
// the history: each row asks of an entry as one of those pages made it,
// and only her link's own entries are answered, by what the console has
// said of them since.
TEST_F(MeRoutes, HerLinkAsksWhetherTheConsoleAnsweredForHerOwnChangesAlone) {
  auto [ben, err] = svc_->People->Link(svc_->File(), "Ben");
  ASSERT_FALSE(err) << err.Message();
  // A change made on a link's page, the console quiet after its first
  // write or answering; the entry's id, 0 when it wasn't made.
  auto made = [&](const std::string& token, const std::string& path, double db, bool quiet) -> int64_t {
    quiet_->armed = quiet;
    Answer a = Post("/api/me/" + token + "/set", {{"changes", {Change(path, db)}}, {"what", "up"}});
    quiet_->Answer();
    EXPECT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json.contains("warning"), quiet) << a.body;
    return a.json.value("entry", int64_t{0});
  };
  const auto missing = [](const std::string& id) { return assistant::NotInTheHistory(std::stoll(id)); };
  struct Case {
    const char* name;
    // Makes what is asked of: the query's id.
    std::function<std::string()> make;
    std::string token;  // "": hers
    int code;
    // The answer, given the id asked.
    std::function<base::Json(const std::string& id)> want;
  };
  const auto confirmed = [](bool yes) {
    return [yes](const std::string& id) { return base::Json{{"id", std::stoll(id)}, {"confirmed", yes}}; };
  };
  const std::vector<Case> cases = {
      {"her change, read back when made",
       [&] { return std::to_string(made(token_, "/ch/1/send/MX2/lvl", -7, false)); }, "", 200, confirmed(true)},
      {"her change, the console quiet since",
       [&] { return std::to_string(made(token_, "/ch/1/send/MX2/lvl", -4, true)); }, "", 200, confirmed(false)},
      {"her change, the console's word of it since",
       [&] {
         const int64_t id = made(token_, "/ch/1/send/MX2/lvl", -2, true);
         clock_.Advance(std::chrono::seconds(2));
         cache_->ConfirmAs("/ch/1/send/MX2/lvl", float{-2}, "", "");
         return std::to_string(id);
       },
       "", 200, confirmed(true)},
      {"Ben's change on his own link", [&] { return std::to_string(made(ben.Token, "/ch/2/send/MX3/lvl", -4, true)); },
       "", 404, missing},
      {"the engineer's change on the stage page",
       [&] {
         Answer a = Post("/api/stage/apply",
                         {{"path", "/ch/2"}, {"reason", "kick up"}, {"changes", {Change("/ch/2/fdr", -3)}}});
         EXPECT_EQ(a.code, 200) << a.body;
         return std::to_string(journal_->Newest());
       },
       "", 404, missing},
      {"an entry not in the history", [&] { return std::to_string(journal_->Newest() + 5); }, "", 404, missing},
      {"her entry asked with a link that isn't one",
       [&] { return std::to_string(made(token_, "/ch/1/send/MX2/lvl", -6, false)); }, "nope", 404,
       [](const std::string&) {
         return base::Json{{"error", "this mix link has expired or been replaced: ask for a new one"},
                           {"gone", true},
                           {"ask", ""}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.make();
    if (HasFailure()) return;
    Answer a = Me("/confirmed?id=" + id, c.token.empty() ? std::nullopt : std::optional<std::string>(c.token));
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json, c.want(id)) << a.body;
  }
  assistant::ExpectBadIDsRefused([&](const std::string& query) { return Me("/confirmed" + query); });
}

// A change the console took but didn't read back is made, on every route
// of these pages that changes the console: 200 with the body a confirmed
// one answers and the warning beside it, the console holding the change,
// the journal the entry, and a set-up not offered again. Refused, her
// phone said her mix didn't move though it had, and the pages offered the
// same change again.
TEST_F(MeRoutes, AChangeTheConsoleDidntConfirmIsMadeOnEveryRoute) {
  struct Case {
    std::string name;
    // Up to the change: its route and body.
    std::function<std::pair<std::string, base::Json>()> before;
    std::string reason;                          // the journal entry's
    std::map<std::string, std::string> console;  // the simulator's values after
    // Asked again once the console answers: whether nothing is left to do.
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {"her phone's own mix",
       [&] {
         return std::pair{"/api/me/" + token_ + "/set",
                          base::Json{{"changes", {Change("/ch/1/send/MX2/lvl", -4)}}, {"what", "more vox"}}};
       },
       "Ana Lima's own mix, from their phone: more vox",
       {{"/ch/1/send/MX2/lvl", "-4"}},
       nullptr},
      {"the stage view",
       [&] {
         return std::pair{std::string("/api/stage/apply"),
                          base::Json{{"path", "/ch/2"}, {"reason", "kick up"}, {"changes", {Change("/ch/2/fdr", -3)}}}};
       },
       "kick up",
       {{"/ch/2/fdr", "-3"}},
       nullptr},
      {"house music on SD card 2",
       [&] {
         // Channel 30 is freed for the music, and main 1 is opened.
         client_->Timeout = std::chrono::seconds(5);
         EXPECT_FALSE(sim_->Sim().Set("/ch/30/in/conn/grp", std::string("OFF")));
         EXPECT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
         Refill();
         Answer plan = Do("GET", "/api/stage/house");
         EXPECT_EQ(plan.code, 200) << plan.body;
         return std::pair{std::string("/api/stage/house"), base::Json{{"token", plan.json["token"]}}};
       },
       "house music on SD card 2",
       {{"/ch/30/name", "HOUSE"}, {"/ch/30/in/conn/grp", "CRD"}},
       [&] {
         Answer plan = Do("GET", "/api/stage/house");
         return plan.code == 200 && plan.json["ready"] == true;
       }},
      {"the venue's direct outs",
       [&] {
         EXPECT_FALSE(base::WriteFileAtomic(
             Path("band.yaml"),
             std::string(kMeBand) +
                 "front_of_house:\n  feeds:\n    - {ch: 1, name: Vox, kind: direct, source: Ana Lima/Vox, port: LCL.2}\n",
             0640));
         Answer plan = Post("/api/stage/frontofhouse/patch", {{"parts", {"feeds"}}});
         EXPECT_EQ(plan.code, 200) << plan.body;
         return std::pair{std::string("/api/stage/frontofhouse/patch"),
                          base::Json{{"parts", {"feeds"}}, {"expect", plan.json["plan"]["token"]}}};
       },
       "Patch the console for the venue: direct outs",
       {{"/io/out/LCL/2/grp", "A"}, {"/io/out/LCL/2/in", "1"}},
       [&] {
         Answer plan = Post("/api/stage/frontofhouse/patch", {{"parts", {"feeds"}}});
         return plan.code == 200 && plan.json["plan"]["token"] == "none";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [route, body] = c.before();
    if (HasFailure()) return;
    const int64_t newest = journal_->Newest();

    quiet_->armed = true;
    Answer a = Post(route, body);
    quiet_->Answer();

    ASSERT_EQ(a.code, 200) << a.body;
    ASSERT_EQ(journal_->Newest(), newest + 1);
    const int64_t id = journal_->Newest();
    // Each route's entry as it gives it: the phone its id, the pages the entry.
    EXPECT_EQ(a.json["entry"].is_object() ? a.json["entry"]["id"] : a.json["entry"], id) << a.body;
    EXPECT_EQ(a.json["warning"],
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(id) + " in the history)");
    for (const auto& [path, want] : c.console) {
      // A level lands on the console's own step next to it.
      if (path.ends_with("/lvl") || path.ends_with("/fdr")) {
        EXPECT_NEAR(SimDB(path), std::stod(want), 0.05) << path;
      } else {
        EXPECT_EQ(SimText(path), want) << path;
      }
    }
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Reason, c.reason);
    ASSERT_FALSE(entry->Changes.empty());
    EXPECT_TRUE(entry->Changes[0].Unconfirmed);
    Refill();
    if (c.done) {
      EXPECT_TRUE(c.done()) << "applied, so no longer offered";
    }
  }
}

}  // namespace
}  // namespace tovanel::stage::views::web
