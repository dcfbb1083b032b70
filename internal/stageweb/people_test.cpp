// The people routes over a band file, the console's values and the people
// store in a temporary folder, with the outbox sender.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stage/view.h"
#include "internal/stageweb/routes_test.h"
#include "internal/stageweb/stageweb.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::stageweb {
namespace {

// Drives the people routes through a real router, with the band file, people store and text outbox
// in a temporary folder and a clock that stands still. The band covers three cases of a monitor:
// Ana on a matrix path, Ben on a bus path, and Sam as a sound tech who hears a mix. Tests post
// JSON, compare whole answers, and look into the store where an answer alone wouldn't prove the
// effect. Steps within a test build on the state left by earlier ones.
constexpr const char* kBand = R"(band: Quartet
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
    monitor: {type: wedge, path: /bus/4}
    sources:
      - {name: Kick, kind: kick-mic, port: A.2, channel: 2}
tech:
  name: Sam
  hears: mix
  path: /mtx/1
)";

// Members are made with the fixture and wired together in SetUp, so a test can reach behind the
// routes through svc_ and texter_ and see the same state the handlers use.
class People : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    Write("band.yaml", kBand);
    change_->Cache = std::make_shared<state::Cache>();
    svc_->Assistant = change_;
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    // The store and the sender share one fake clock, which makes expiry and text times exact
    // values to compare.
    svc_->People->clock = &clock_;
    svc_->SetBandFile(Path("band.yaml"));
    texter_->File = Path("texts-outbox.jsonl");
    texter_->clock = &clock_;
    Build(svc_, texter_);
  }
  void TearDown() override { svc_.reset(); }
  // Starts a new router each time, so a second call in a test replaces the routes from SetUp
  // instead of adding to them.
  void Build(std::shared_ptr<stage::Service> svc, std::shared_ptr<texting::Sender> texter) {
    table_ = std::make_shared<httpd::Router>();
    Pages pages{.Stage = std::move(svc)};
    pages.Texter = std::move(texter);
    stageweb::Routes(pages)(srv_, *table_);
  }
  std::pair<int, base::Json> Do(std::string method, std::string_view target, std::string body = "") {
    auto w = ServeOne(*table_, std::move(method), target, std::move(body));
    // A body that isn't JSON comes back as a JSON string of the raw text, so a failed check can
    // still print it.
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json(w.Body()))};
  }
  std::pair<int, base::Json> Post(std::string_view path, const base::Json& body) {
    return Do("POST", path, body.dump());
  }

  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  admin::Server srv_;
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<texting::Mock> texter_ = std::make_shared<texting::Mock>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(People, EveryoneWithNumberAndLink) {
  // Ten digits without a country code are stored with +1 in front, and the punctuation goes.
  auto [code, j] = Post("/api/stage/people/phone", {{"name", "Ana Lima"}, {"phone", "(555) 123-4567"}});
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j, base::Json({{"ok", true}, {"phone", "+15551234567"}}));
  // The name is in lower case on purpose: the link must still show up under Ana Lima in the list
  // below.
  std::tie(code, j) = Post("/api/stage/people/link", {{"name", "ana lima"}});
  ASSERT_EQ(code, 200) << j;
  const std::string link = j["link"];

  std::tie(code, j) = Do("GET", "/api/stage/people");
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["band"], "Quartet");
  EXPECT_EQ(j["texting"], "mock (messages go to an outbox file, not to phones)");
  EXPECT_EQ(j["cloud"]["connected"], false);
  // The musicians come first, in the order of the band file, and the tech is added last: Ana, Ben,
  // Sam.
  ASSERT_EQ(j["people"].size(), 3u);
  const auto& ana = j["people"][0];
  auto view = svc_->View();
  ASSERT_TRUE(view);
  // The link was made at 18:04:05 on March 2 and expires twelve hours later, at 06:04:05 on March
  // 3. Comparing the whole object also proves that last_text is absent before a text is sent.
  EXPECT_EQ(ana, base::Json({{"name", "Ana Lima"},
                             {"role", "vocals"},
                             {"has_mix", true},
                             {"phone", "+15551234567"},
                             {"color", view->Musicians[0].Color},
                             {"link", link},
                             {"expires", "2026-03-03T06:04:05Z"}}));
  // Ben has a monitor, but /bus/4 doesn't start with /mtx/, so has_mix is false. With no link
  // made, the link and expires keys are left out rather than sent empty.
  EXPECT_EQ(j["people"][1], base::Json({{"name", "Ben"},
                                        {"role", "drums"},
                                        {"has_mix", false},
                                        {"phone", ""},
                                        {"color", view->Musicians[1].Color}}));
  // Sam has no color key because colors are looked up among the musicians. His has_mix comes from
  // hearing "mix" with a path set.
  EXPECT_EQ(j["people"][2], base::Json({{"name", "Sam"}, {"role", "sound tech"}, {"has_mix", true}, {"phone", ""}}));

  // Once texted, the list says when.
  svc_->People->Texted(link.substr(3));
  std::tie(code, j) = Do("GET", "/api/stage/people");
  // The clock hasn't moved, so the time of the text equals the start time. The token was cut from
  // the link by dropping the three characters of "/m/".
  EXPECT_EQ(j["people"][0]["last_text"], "2026-03-02T18:04:05Z");

  // A band of nobody lists nobody, as a list.
  Write("band.yaml", "band: Empty\nstage: {width_m: 8, depth_m: 6}\nmusicians: []\n");
  std::tie(code, j) = Do("GET", "/api/stage/people");
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["people"], base::Json::array());
}

TEST_F(People, Phones) {
  // The order matters: the first case stores a number for Ben, the refused one must not change the
  // answer's shape, and the empty one clears the number, which the check after the loop relies on.
  struct Case {
    std::string typed;
    int code;
    base::Json want;
  } cases[] = {
      {"+47 123 45 678", 200, {{"ok", true}, {"phone", "+4712345678"}}},
      {" 12345 ",
       422,
       {{"error",
         "\" 12345 \" doesn't look like a mobile number: use the full number, with + and the country code "
         "outside North America"}}},
      {"", 200, {{"ok", true}, {"phone", ""}}},
  };
  for (const auto& c : cases) {
    auto [code, j] = Post("/api/stage/people/phone", {{"name", "Ben"}, {"phone", c.typed}});
    EXPECT_EQ(code, c.code) << c.typed;
    EXPECT_EQ(j, c.want) << c.typed;
  }
  EXPECT_EQ(svc_->People->Phone("Quartet", "ben"), "") << "an empty number removes the stored one";
}

TEST_F(People, LinksMadeReplacedAndNamed) {
  auto [code, first] = Post("/api/stage/people/link", {{"name", "Ana Lima"}});
  ASSERT_EQ(code, 200) << first;
  EXPECT_EQ(first["holder"], "");
  // A null holder counts as not sent, and the name matches in any case.
  auto [code2, again] = Post("/api/stage/people/link", {{"name", "ANA LIMA"}, {"holder", nullptr}});
  EXPECT_EQ(again["link"], first["link"]) << "the live link is reused";

  // Sixty characters go in and forty come back, so a long holder is cut rather than refused. The
  // answer shows the stored value, since the handler looks the link up again after setting it.
  auto [code3, renewed] =
      Post("/api/stage/people/link", {{"name", "Ana Lima"}, {"new", true}, {"holder", std::string(60, 'h')}});
  ASSERT_EQ(code3, 200) << renewed;
  EXPECT_NE(renewed["link"], first["link"]);
  EXPECT_EQ(renewed["holder"], std::string(40, 'h'));
  EXPECT_FALSE(svc_->People->Lookup(first["link"].get<std::string>().substr(3))) << "the old token is gone";

  auto [c4, kept] = Post("/api/stage/people/link", {{"name", "Ana Lima"}});
  EXPECT_EQ(kept["holder"], std::string(40, 'h')) << "no holder leaves it";
  // An empty holder clears the name, unlike a missing one, which the step before showed is kept.
  auto [c5, cleared] = Post("/api/stage/people/link", {{"name", "Ana Lima"}, {"holder", ""}});
  EXPECT_EQ(cleared["holder"], "");

  struct Case {
    std::string name;
    std::string error;
  } refusals[] = {
      {"Ben", "Ben doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs"},
      {"Cleo", "no musician named \"Cleo\" in the band file"},
  };
  for (const auto& c : refusals) {
    // Making and replacing take different branches in the handler, each with its own check for a
    // mix, so both are tried for each name.
    for (bool renew : {false, true}) {
      auto [code, j] = Post("/api/stage/people/link", {{"name", c.name}, {"new", renew}});
      EXPECT_EQ(code, 422) << c.name;
      EXPECT_EQ(j["error"], c.error);
    }
  }
  // Ana's replaced link is the one left: her first token is gone, and the four refused requests
  // added none.
  EXPECT_TRUE(svc_->People->Valid().size() == 1) << "no link for a refusal";
}

TEST_F(People, OutboxAndChecks) {
  auto [code, j] = Do("GET", "/api/stage/outbox");
  // With a sender, even an empty outbox names its source; without one, further down, that key is
  // missing.
  EXPECT_EQ(j, base::Json({{"messages", base::Json::array()}, {"source", texter_->Source()}}));
  auto sent = texter_->Send({}, {.To = "+4712345678", .Name = "Ben", .Body = "hi"});
  ASSERT_TRUE(sent);
  std::tie(code, j) = Do("GET", "/api/stage/outbox");
  ASSERT_EQ(j["messages"].size(), 1u);
  EXPECT_EQ(j["messages"][0]["body"], "hi");

  // Without a sender the outbox is empty; it asks for no people store.
  auto bare = std::make_shared<stage::Service>();
  // This service has no people store, and the null sender tests the outbox's early answer.
  Build(bare, nullptr);
  std::tie(code, j) = Do("GET", "/api/stage/outbox");
  EXPECT_EQ(code, 200);
  EXPECT_EQ(j, base::Json({{"messages", base::Json::array()}}));
  for (auto [method, path] : {std::pair{"GET", "/api/stage/people"},
                              {"POST", "/api/stage/people/phone"},
                              {"POST", "/api/stage/people/link"}}) {
    // The empty object has no name or phone, yet the answer is 404 and not a refusal of the
    // fields: the store is checked before the body is read.
    std::tie(code, j) = Do(method, path, "{}");
    EXPECT_EQ(code, 404) << path;
    EXPECT_EQ(j["error"], "contacts need the assistant (assistant.journal in the config)");
  }
}

}  // namespace
}  // namespace tovanel::stageweb
