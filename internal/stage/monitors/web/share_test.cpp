// The Monitors page's routes against the simulated console on loopback:
// the rows with their links only where a live mix is, the room mixes
// listed as feeds by name or by a helper's link, the texting words, a
// monitor given after its preview (refused while the rack is locked or the
// plan moved on), the QR code of a person's link and the monitor cards.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/recorded_test.h"
#include "internal/handoff/store.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/monitors/web/share.h"
#include "internal/stage/monitors/web/web.h"
#include "internal/stage/people_store.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/testkit/zone.h"
#include "internal/texting/texting.h"

namespace tovanel::stage::monitors::web {
namespace {

using std::string;

constexpr const char* kMonitorsBand = R"(band: Quartet
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, mix: ANA.IEM, path: /mtx/1}
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge, path: /bus/4}
    sources:
      - {name: Kick, kind: kick-mic, channel: 2}
  - name: Cleo
    role: keys
    position: {x_m: 3, y_m: 2, facing: 0}
    sources:
      - {name: Keys, kind: di, channel: 3}
)";

TEST(MonitorShareBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/people/monitors"},
                                                     {"GET", "/api/stage/people/give?name=Cleo&type=wedge"},
                                                     {"POST", "/api/stage/people/give"},
                                                     {"GET", "/api/stage/people/qr?name=Ana"},
                                                     {"POST", "/api/stage/people/cards"}});
}

using admin::kit::Answer;

class MonitorShare : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register(ContextOf(std::move(stage)));
  }
  Context ContextOf(std::shared_ptr<Service> stage) {
    return {.Stage = std::move(stage), .Log = log_, .Handoffs = handoffs_, .Links = links_, .Texter = texter_};
  }
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          ASSERT_FALSE(sim.Set("/mtx/1/name", string("ANA.IEM")));
          ASSERT_FALSE(sim.Set("/ch/1/send/MX1/on", int32_t{1}));
          ASSERT_FALSE(sim.Set("/ch/1/send/MX1/lvl", -6.0));
          // Three rooms fed by the keys: the choir's, the cry room, and one
          // nobody named.
          ASSERT_FALSE(sim.Set("/mtx/4/name", string("Choir")));
          ASSERT_FALSE(sim.Set("/mtx/5/name", string("Cry room")));
          for (const char* mx : {"MX4", "MX5", "MX6"}) {
            ASSERT_FALSE(sim.Set(string("/ch/3/send/") + mx + "/on", int32_t{1}));
            ASSERT_FALSE(sim.Set(string("/ch/3/send/") + mx + "/lvl", -10.0));
          }
        },
        kMonitorsBand,
        // Answers as the console does until a test arms it.
        [this](std::shared_ptr<assistant::Console> c) {
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
          return quiet_;
        });
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->People->clock = &clock_;
  }
  // A helper's link that controls the room mix at path.
  void Helper(const string& name, const string& path) {
    if (!handoffs_) {
      handoffs_ = std::make_shared<handoff::Store>();
      handoffs_->File = Path("handoffs.json");
      handoffs_->clock = &clock_;
      Rebuild();
    }
    handoff::Link l{.Kind = "helper", .Name = name};
    l.Grant.Levels.push_back({.Path = path + "/fdr", .Label = "Level"});
    auto [made, err] = handoffs_->Create(l, "");
    ASSERT_FALSE(err) << err.Message();
  }

  std::shared_ptr<handoff::Store> handoffs_;
  std::shared_ptr<phones::PhoneLinks> links_ = std::make_shared<phones::PhoneLinks>();
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::shared_ptr<texting::Sender> texter_;
};

TEST_F(MonitorShare, RowsShowALinkOnlyWithALiveMix) {
  ASSERT_FALSE(svc_->People->SetPhone("Quartet", "Ben", "+4712345678"));
  auto [ana, err] = svc_->People->Link(svc_->File(), "Ana Lima");
  ASSERT_FALSE(err);
  ASSERT_FALSE(svc_->People->SetHolder(ana.Token, "Ana's mum"));
  auto [ben, err2] = svc_->People->Link(svc_->File(), "Ben");
  ASSERT_FALSE(err2);

  Answer a = Do("GET", "/api/stage/people/monitors");
  ASSERT_EQ(a.code, 200) << a.body;
  for (const char* key : {"band", "rows", "free", "feeds", "reading", "cloud", "public", "texting", "texting_live"}) {
    EXPECT_TRUE(a.json.contains(key)) << key;
  }
  EXPECT_EQ(a.json.size(), 9u) << a.json.dump();
  EXPECT_EQ(a.json["band"], "Quartet");
  EXPECT_EQ(a.json["texting"], "texting isn't set up");
  EXPECT_EQ(a.json["texting_live"], false);
  EXPECT_EQ(a.json["public"], "");
  EXPECT_EQ(a.json["cloud"]["connected"], false);
  ASSERT_EQ(a.json["rows"].size(), 3u);

  const auto& anaRow = a.json["rows"][0];
  EXPECT_EQ(anaRow["name"], "Ana Lima");
  EXPECT_EQ(anaRow["has_mix"], true);
  EXPECT_EQ(anaRow["path"], "/mtx/1");
  EXPECT_EQ(anaRow["link"], "/m/" + ana.Token);
  EXPECT_EQ(anaRow["holder"], "Ana's mum");
  EXPECT_EQ(anaRow["expires"], base::Json(ana.Expires));
  EXPECT_EQ(anaRow["phone"], false);
  EXPECT_FALSE(anaRow.contains("opened")) << "not opened yet";
  EXPECT_FALSE(anaRow.contains("last_seen"));
  EXPECT_FALSE(anaRow.contains("last_text")) << "never texted";

  // Ben's link is live, but he has no mix on the console: no link shows.
  base::Json benRow = a.json["rows"][1];
  benRow.erase("color");
  EXPECT_EQ(benRow,
            (base::Json{{"name", "Ben"}, {"role", "drums"}, {"type", "wedge"}, {"has_mix", false}, {"phone", true}}));
  EXPECT_EQ(a.json["rows"][2]["type"], "");

  svc_->People->Seen(ana.Token);
  a = Do("GET", "/api/stage/people/monitors");
  EXPECT_EQ(a.json["rows"][0]["opened"], base::Json(clock_.Now()));
  EXPECT_EQ(a.json["rows"][0]["last_seen"], base::Json(clock_.Now()));

  // A band of nobody still answers lists.
  ASSERT_NO_FATAL_FAILURE(UseBand("band: Empty\nstage: {width_m: 8, depth_m: 6}\nmusicians: []\n"));
  a = Do("GET", "/api/stage/people/monitors");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["rows"], base::Json::array());
  EXPECT_TRUE(a.json["feeds"].is_array());
}

TEST_F(MonitorShare, FeedsByNameOrByAHelpersLink) {
  Answer a = Do("GET", "/api/stage/people/monitors");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["feeds"].size(), 1u) << a.json["feeds"].dump();
  EXPECT_EQ(a.json["feeds"][0], (base::Json{{"path", "/mtx/4"}, {"name", "Choir"}, {"links", base::Json::array()}}));

  ASSERT_NO_FATAL_FAILURE(Helper("Ed", "/mtx/6"));
  ASSERT_NO_FATAL_FAILURE(Helper("Flo", "/mtx/4"));
  a = Do("GET", "/api/stage/people/monitors");
  ASSERT_EQ(a.code, 200) << a.body;
  const auto& feeds = a.json["feeds"];
  ASSERT_EQ(feeds.size(), 2u) << feeds.dump();
  struct Case {
    string path, name, helper;
  } cases[] = {{"/mtx/4", "Choir", "Flo"}, {"/mtx/6", "Mix 6", "Ed"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(feeds[i]["path"], cases[i].path);
    EXPECT_EQ(feeds[i]["name"], cases[i].name);
    ASSERT_EQ(feeds[i]["links"].size(), 1u) << cases[i].path << ": a link is listed under its own room only";
    EXPECT_EQ(feeds[i]["links"][0]["name"], cases[i].helper);
    EXPECT_EQ(feeds[i]["links"][0]["kind"], "helper");
  }
}

TEST_F(MonitorShare, TextingIsLiveOnlyForARealSender) {
  struct Case {
    std::shared_ptr<texting::Sender> sender;
    bool live;
  } cases[] = {{nullptr, false}, {std::make_shared<texting::Mock>(), false}};
  for (const auto& c : cases) {
    texter_ = c.sender;
    Rebuild();
    Answer a = Do("GET", "/api/stage/people/monitors");
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json["texting"], c.sender ? c.sender->Source() : "texting isn't set up");
    EXPECT_EQ(a.json["texting_live"], c.live);
  }
}

TEST_F(MonitorShare, AMonitorGivenAfterItsPreview) {
  Answer bad = Do("GET", "/api/stage/people/give?name=Cleo&type=bagpipes");
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "a monitor is in-ears, a wedge or headphones, not \"bagpipes\"");

  Answer plan = Do("GET", "/api/stage/people/give?name=Cleo&type=wedge");
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_EQ(plan.json["musician"], "Cleo");
  EXPECT_EQ(plan.json["type"], "wedge");
  EXPECT_FALSE(plan.json["lines"].empty());
  const string path = plan.json["path"];
  const auto n = static_cast<int64_t>(plan.json["changes"].size());
  ASSERT_GT(n, 0);

  locked_ = true;
  Answer locked = Post("/api/stage/people/give", {{"name", "Cleo"}, {"type", "wedge"}, {"path", path}, {"expect", n}});
  EXPECT_EQ(locked.code, 409);
  const string lockWords = "The rack is locked: unlock it to change settings, saved setups or the band";
  EXPECT_EQ(locked.json, (base::Json{{"error", lockWords}, {"show_mode", true}, {"problems", {lockWords}}}));
  locked_ = false;

  // An old count is refused with the plan of now, also without a path.
  for (const string& sent : {path, string()}) {
    Answer stale =
        Post("/api/stage/people/give", {{"name", "Cleo"}, {"type", "wedge"}, {"path", sent}, {"expect", n + 1}});
    EXPECT_EQ(stale.code, 409) << sent;
    EXPECT_EQ(stale.json["error"], "the console or band file changed since you looked: review the changes again");
    EXPECT_EQ(stale.json["plan"]["path"], path);
  }
  EXPECT_EQ(journal_->Size(), 0u);

  Answer junk = PostText("/api/stage/people/give", "{");
  EXPECT_EQ(junk.code, 400);
  EXPECT_TRUE(admin::kit::RefusedBody(junk.body)) << junk.body;

  Answer done = Post("/api/stage/people/give", {{"name", "Cleo"}, {"type", "wedge"}, {"path", ""}, {"expect", n}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["ok"], true);
  EXPECT_EQ(done.json["plan"]["path"], path);
  for (const char* key : {"id", "time", "actor", "reason", "changes"}) EXPECT_TRUE(done.json["entry"].contains(key)) << key;
  EXPECT_EQ(done.json["entry"]["reason"], "a monitor for Cleo (" + done.json["plan"]["mix"].get<string>() + ")");
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(Logged("admin: monitor given"), 1u);
  const string line = Lines().back();
  for (const string& attr : std::vector<string>{"musician=Cleo", "path=" + path, "remote=127.0.0.1:40000"}) {
    EXPECT_NE(line.find(attr), string::npos) << line;
  }

  Answer again = Do("GET", "/api/stage/people/give?name=Cleo&type=wedge");
  EXPECT_EQ(again.code, 422) << "she has a monitor now";
}

// The console frozen between the writes and their read-back: a monitor
// given or the starting mixes, each answered 200 as a made change with its
// entry and the warning naming it; the simulator holds the writes, the
// journal the entry, and the band file Cleo's new monitor, so she is not
// offered a second one.
TEST_F(MonitorShare, ChangesTheConsoleDidntConfirmAreMade) {
  struct Case {
    string name;
    std::function<Answer()> apply;
    string reason;
  };
  const std::vector<Case> cases = {
      {"a monitor given",
       [this] {
         Answer plan = Do("GET", "/api/stage/people/give?name=Cleo&type=wedge");
         EXPECT_EQ(plan.code, 200) << plan.body;
         quiet_->armed = true;
         return Post("/api/stage/people/give", {{"name", "Cleo"},
                                                  {"type", "wedge"},
                                                  {"path", plan.json["path"]},
                                                  {"expect", plan.json["changes"].size()}});
       },
       "a monitor for Cleo ("},
      {"the starting mixes",
       [this] {
         Answer plan = Do("GET", "/api/stage/monitors?scope=missing");
         EXPECT_EQ(plan.code, 200) << plan.body;
         quiet_->armed = true;
         return Post("/api/stage/monitors", {{"scope", "missing"},
                                               {"patched_ok", true},
                                               {"expect", plan.json["changes"].size()},
                                               {"token", plan.json["token"]}});
       },
       "starting monitor mixes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(UseBand(kMonitorsBand));
    const size_t before = journal_->Size();
    Answer done = c.apply();
    const int64_t id = MadeWhileQuiet(*quiet_, done, before, {"ok", "plan", "entry", "warning"});
    if (!id) continue;
    const string reason = done.json["entry"]["reason"];
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    auto file = svc_->Load();
    ASSERT_TRUE(file) << file.error().Message();
    const band::Musician& cleo = file->Musicians[2];
    ASSERT_TRUE(cleo.Monitor) << "the band file follows the console";
    EXPECT_FALSE(cleo.Monitor->Path.empty());
    EXPECT_EQ(SimText(cleo.Monitor->Path + "/name"), cleo.Monitor->Mix) << "the simulator holds the new mix";
    Answer again = Do("GET", "/api/stage/people/give?name=Cleo&type=wedge");
    EXPECT_EQ(again.code, 422) << "she has a monitor now: " << again.body;
    EXPECT_EQ(again.json["error"], "Cleo already has a monitor mix (" + cleo.Monitor->Mix + ")");
    // The next row starts from the console as it was.
    auto [undone, err] = assistant::Outcome(change_->Undo(assistant::Context(), id, false));
    ASSERT_FALSE(err) << err.Message();
    Refill();
  }
}

TEST_F(MonitorShare, TheQRCodeOfALink) {
  Answer none = Do("GET", "/api/stage/people/qr?name=Ana%20Lima&base=http://192.168.1.20:8089");
  EXPECT_EQ(none.code, 404);
  EXPECT_EQ(none.body, "no link yet: make one first\n");

  auto [ana, err] = svc_->People->Link(svc_->File(), "Ana Lima");
  ASSERT_FALSE(err);
  Answer png = Do("GET", "/api/stage/people/qr?name=ana%20lima&base=http://192.168.1.20:8089&t=/m/" + ana.Token);
  ASSERT_EQ(png.code, 200) << png.body;
  EXPECT_EQ(png.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(png.headers.Get("Cache-Control"), "no-store");
  EXPECT_TRUE(png.body.starts_with("\x89PNG")) << "a PNG";

  Answer bad = Do("GET", "/api/stage/people/qr?name=Ana%20Lima&base=ftp://x");
  EXPECT_EQ(bad.code, 400) << bad.body;

  clock_.Advance(std::chrono::hours(13));
  Answer ended = Do("GET", "/api/stage/people/qr?name=Ana%20Lima&base=http://192.168.1.20:8089");
  EXPECT_EQ(ended.code, 404) << "the link has ended";
}

TEST_F(MonitorShare, CardsForThoseWithAMix) {
  testkit::ScopedTZ zone("America/New_York");
  // A link made Friday 13:30 ends Saturday 01:30.
  clock_.Set(base::Time::Date(2026, 3, 6, 13, 30, 0, 0, base::Zone::Local()));
  auto sheet = MonitorCards(*svc_, ContextOf(svc_), "http://192.168.1.20:8089", {});
  ASSERT_TRUE(sheet) << sheet.error().Message();
  EXPECT_EQ(sheet->Title, "Quartet \u00b7 monitor cards");
  ASSERT_EQ(sheet->Cards.size(), 1u) << "only Ana has a live mix";
  const band::MonitorCard& card = sheet->Cards[0];
  auto [link, ok] = svc_->People->Active(svc_->File(), "Ana Lima");
  ASSERT_TRUE(ok) << "the card made her link";
  EXPECT_EQ(card.Name, "Ana Lima");
  EXPECT_EQ(card.Mix, "ANA.IEM");
  EXPECT_EQ(card.Kind, "in-ears");
  EXPECT_EQ(card.URL, "http://192.168.1.20:8089/m/" + link.Token);
  EXPECT_EQ(card.Line, "Scan to hear yourself: More me / Less me");
  EXPECT_EQ(card.Foot, "Works until Sat 1:30 AM, on the Wi-Fi here");

  struct Case {
    std::vector<string> names;
    size_t cards;
  } cases[] = {{{"ANA LIMA"}, 1}, {{"Ben"}, 0}, {{"Nobody", "ana lima"}, 1}};
  for (const auto& c : cases) {
    auto got = MonitorCards(*svc_, ContextOf(svc_), "http://192.168.1.20:8089", c.names);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Cards.size(), c.cards) << c.names[0];
  }

  for (const char* paper : {"A4", "letter"}) {
    Answer pdf = Post("/api/stage/people/cards", {{"paper", paper}, {"base", "http://192.168.1.20:8089"}});
    ASSERT_EQ(pdf.code, 200) << pdf.body;
    EXPECT_EQ(pdf.headers.Get("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.headers.Get("Content-Disposition"), "inline; filename=\"monitor cards.pdf\"");
    EXPECT_EQ(pdf.headers.Get("Cache-Control"), "no-store");
    EXPECT_TRUE(pdf.body.starts_with("%PDF")) << paper;
  }
  EXPECT_EQ(Logged("admin: monitor cards printed"), 2u);
  Answer bad = Post("/api/stage/people/cards", {{"base", "ftp://x"}});
  EXPECT_EQ(bad.code, 400) << bad.body;

  // Nobody on a mix still prints the page that says so.
  ASSERT_NO_FATAL_FAILURE(UseBand("band: Empty\nstage: {width_m: 8, depth_m: 6}\nmusicians: []\n"));
  Answer empty = Post("/api/stage/people/cards", {{"base", "http://192.168.1.20:8089"}});
  ASSERT_EQ(empty.code, 200) << empty.body;
  EXPECT_TRUE(empty.body.starts_with("%PDF"));
}

}  // namespace
}  // namespace tovanel::stage::monitors::web
