// The people routes over a band file, the console's values and the people
// store in a temporary folder, with the outbox sender.

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/cloud/client.h"
#include "internal/cloud/view.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::stage::roster::web {
namespace {

// Sends requests to the people routes and checks each answer together with what the store, the
// sender and the log hold afterwards. The store and the outbox sender share one fake clock, so
// expiry and texting times are exact values. Tests change the cloud link in place, but rebuild the
// route table to swap the service, sender or logger. A fake cloud view and a refusing sender
// supply the outside answers, and one test goes through the real cloud client to a server on
// loopback. A smaller fixture at the end covers revoking.
constexpr const char* kPeopleBand = R"(band: Quartet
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

// Inside this namespace the fixture's name hides the store's, which is why the store is written
// stage::People throughout.
class People : public testkit::TempDirTest {
 protected:
  // Build comes last because it hands the service and sender to the routes. The band file is only
  // named to the service, so a test can rewrite it later and the next request sees the new text.
  void SetUp() override {
    Write("band.yaml", kPeopleBand);
    change_->Cache = std::make_shared<state::Cache>();
    svc_->Assistant = change_;
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->People->clock = &clock_;
    svc_->SetBandFile(Path("band.yaml"));
    texter_->File = Path("texts-outbox.jsonl");
    texter_->clock = &clock_;
    Build(svc_, texter_);
  }
  void TearDown() override { svc_.reset(); }
  // Makes a new table on each call, so a test can change the service or sender halfway. log_ is
  // taken as it stands at the call: a test that sets it has to build again. links_ is shared, so a
  // change to links_->Cloud shows without a rebuild.
  void Build(std::shared_ptr<stage::Service> svc, std::shared_ptr<texting::Sender> texter) {
    table_ = std::make_shared<httpd::Router>();
    Register({.Stage = std::move(svc), .Log = log_, .Texter = std::move(texter), .Links = links_})(*table_);
  }
  // A body that doesn't parse is returned as a JSON string, so a failed comparison prints it
  // instead of throwing.
  std::pair<int, base::Json> Do(std::string method, std::string_view target, std::string body = "") {
    auto w = admin::kit::ServeOne(*table_, std::move(method), target, std::move(body));
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json(w.Body()))};
  }
  std::pair<int, base::Json> Post(std::string_view path, const base::Json& body) {
    return Do("POST", path, body.dump());
  }

  // The store and the sender keep plain pointers to this clock. It is declared before them, so it
  // is destroyed after them.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  // Null unless a test sets it; the handlers go through base::LoggerOr, which allows for that.
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<phones::PhoneLinks> links_ = std::make_shared<phones::PhoneLinks>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<texting::Mock> texter_ = std::make_shared<texting::Mock>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(People, EveryoneWithNumberAndLink) {
  // A ten-digit number without a country code is taken as North American: "(555) 123-4567" is
  // stored as "+15551234567".
  auto [code, j] = Post("/api/stage/people/phone", {{"name", "Ana Lima"}, {"phone", "(555) 123-4567"}});
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j, base::Json({{"ok", true}, {"phone", "+15551234567"}}));
  std::tie(code, j) = Post("/api/stage/people/link", {{"name", "ana lima"}});
  ASSERT_EQ(code, 200) << j;
  // The link is "/m/" followed by the token, so substr(3) further down gives the bare token that
  // the store works with.
  const std::string link = j["link"];

  std::tie(code, j) = Do("GET", "/api/stage/people");
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["band"], "Quartet");
  EXPECT_EQ(j["texting"], "mock (messages go to an outbox file, not to phones)");
  // Without a cloud link the cloud's status is the zero record.
  EXPECT_EQ(j["cloud"], base::Json(cloud::Status{}));
  // Two musicians from the view, then the sound tech, who is added after them and so comes last.
  ASSERT_EQ(j["people"].size(), 3u);
  const auto& ana = j["people"][0];
  auto view = views::ViewOf(*svc_);
  ASSERT_TRUE(view);
  // The whole object is compared, so this also proves that "last_text" is absent before any text
  // is sent. The expiry is twelve hours after the fake clock: 18:04:05 on 2 March gives 06:04:05
  // on 3 March. The color comes from the view because the band file sets none.
  EXPECT_EQ(ana, base::Json({{"name", "Ana Lima"},
                             {"role", "vocals"},
                             {"has_mix", true},
                             {"phone", "+15551234567"},
                             {"color", view->Musicians[0].Color},
                             {"link", link},
                             {"expires", "2026-03-03T06:04:05Z"}}));
  // Ben has a monitor, but its path /bus/4 doesn't count as a mix of his own, unlike Ana's /mtx/2.
  // No link was asked for him, so "link" and "expires" are missing, not empty.
  EXPECT_EQ(j["people"][1], base::Json({{"name", "Ben"},
                                        {"role", "drums"},
                                        {"has_mix", false},
                                        {"phone", ""},
                                        {"color", view->Musicians[1].Color}}));
  // Sam has no "color": colors are looked up among the view's musicians, and the sound tech isn't
  // one of them.
  EXPECT_EQ(j["people"][2], base::Json({{"name", "Sam"}, {"role", "sound tech"}, {"has_mix", true}, {"phone", ""}}));

  // Once texted, the list says when.
  svc_->People->Texted(link.substr(3));
  std::tie(code, j) = Do("GET", "/api/stage/people");
  EXPECT_EQ(j["people"][0]["last_text"], "2026-03-02T18:04:05Z");

  // With one, the cloud link's own status.
  auto client = std::make_shared<cloud::Client>();
  // The client is never started. Having a URL is enough for its status to say enabled.
  client->URL = "ws://127.0.0.1:9/connect";
  links_->Cloud = cloud::ViewOf(client);
  std::tie(code, j) = Do("GET", "/api/stage/people");
  EXPECT_EQ(j["cloud"], base::Json(client->Status()));
  EXPECT_EQ(j["cloud"]["enabled"], true);
  links_->Cloud.reset();

  // A band of nobody lists nobody, as a list.
  Write("band.yaml", "band: Empty\nstage: {width_m: 8, depth_m: 6}\nmusicians: []\n");
  // The rewritten file has no tech section either, so nobody is added after the musicians. The
  // answer must be an empty array, since null would break a page that loops over it.
  std::tie(code, j) = Do("GET", "/api/stage/people");
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["people"], base::Json::array());
}

// The cases run in order on Ben's one entry: the first stores a number, the second is refused, and
// the third clears it. The last check means something only because the first case stored a number.
TEST_F(People, Phones) {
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
  // Stored under "Ben" and asked for as "ben", so the lookup ignores letter case.
  EXPECT_EQ(svc_->People->Phone("Quartet", "ben"), "") << "an empty number removes the stored one";
}

// A number is kept only for someone in the band file: a name it doesn't
// hold is refused with the names it does, and nothing is stored.
TEST_F(People, ANumberForSomeoneNotInTheBandIsRefused) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Zed", "no one named \"Zed\" plays in Quartet: its players are Ana Lima, Ben and Sam"},
      {"", "say whose number it is: the players in Quartet are Ana Lima, Ben and Sam"},
  };
  for (const auto& c : cases) {
    // The number is a good one in both cases, so the name alone causes the refusal.
    auto [code, j] = Post("/api/stage/people/phone", {{"name", c.name}, {"phone", "+4712345678"}});
    EXPECT_EQ(code, 422) << c.name;
    EXPECT_EQ(j, base::Json({{"error", c.want}})) << c.name;
    EXPECT_EQ(svc_->People->Phone("Quartet", c.name), "") << c.name;
  }
  // This has to come before the request for Sam, which succeeds and writes the file.
  EXPECT_FALSE(testkit::Exists(Path("people.json"))) << "nothing was written";
  auto [code, j] = Post("/api/stage/people/phone", {{"name", "sam"}, {"phone", "+4712345678"}});
  EXPECT_EQ(code, 200) << "the sound tech in any letter case: " << j;
  EXPECT_EQ(svc_->People->Phone("Quartet", "Sam"), "+4712345678");
}

// One link is followed through the whole test, and each request depends on what the one before it
// left in the store.
TEST_F(People, LinksMadeReplacedAndNamed) {
  auto [code, first] = Post("/api/stage/people/link", {{"name", "Ana Lima"}});
  ASSERT_EQ(code, 200) << first;
  EXPECT_EQ(first["holder"], "");
  // A null holder counts as not given, so it changes nothing, while the empty string further down
  // clears the name. The different letter case must still find the same link.
  auto [code2, again] = Post("/api/stage/people/link", {{"name", "ANA LIMA"}, {"holder", nullptr}});
  EXPECT_EQ(again["link"], first["link"]) << "the live link is reused";

  // Renewing and naming in one request puts the holder on the new token. The answer is read back
  // from the store, which is why 60 characters sent come back as the 40 that were kept.
  auto [code3, renewed] =
      Post("/api/stage/people/link", {{"name", "Ana Lima"}, {"new", true}, {"holder", std::string(60, 'h')}});
  ASSERT_EQ(code3, 200) << renewed;
  EXPECT_NE(renewed["link"], first["link"]);
  EXPECT_EQ(renewed["holder"], std::string(40, 'h'));
  // A replaced token must stop working at once, or the old link would still open the mix.
  EXPECT_FALSE(svc_->People->Lookup(first["link"].get<std::string>().substr(3))) << "the old token is gone";

  auto [c4, kept] = Post("/api/stage/people/link", {{"name", "Ana Lima"}});
  EXPECT_EQ(kept["holder"], std::string(40, 'h')) << "no holder leaves it";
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
    // The two values take different paths: a renewal checks the person's mix first, and a plain
    // request goes straight to making the link. Both must refuse in the same words.
    for (bool renew : {false, true}) {
      auto [code, j] = Post("/api/stage/people/link", {{"name", c.name}, {"new", renew}});
      EXPECT_EQ(code, 422) << c.name;
      EXPECT_EQ(j["error"], c.error);
    }
  }
  // The one valid link is Ana's current one; the token it replaced no longer counts.
  EXPECT_TRUE(svc_->People->Valid().size() == 1) << "no link for a refusal";
}

TEST_F(People, OutboxAndChecks) {
  auto [code, j] = Do("GET", "/api/stage/outbox");
  EXPECT_EQ(j, base::Json({{"messages", base::Json::array()}, {"source", texter_->Source()}}));
  // Sent through the sender itself, not the text route, to show that the outbox lists what the
  // sender holds, whoever sent it.
  auto sent = texter_->Send({}, {.To = "+4712345678", .Name = "Ben", .Body = "hi"});
  ASSERT_TRUE(sent);
  std::tie(code, j) = Do("GET", "/api/stage/outbox");
  ASSERT_EQ(j["messages"].size(), 1u);
  EXPECT_EQ(j["messages"][0]["body"], "hi");

  // Without a sender the outbox is empty; it asks for no people store.
  auto bare = std::make_shared<stage::Service>();
  // This service has no people store. The outbox still answers 200, now without "source", since
  // there is no sender to name one.
  Build(bare, nullptr);
  std::tie(code, j) = Do("GET", "/api/stage/outbox");
  EXPECT_EQ(code, 200);
  EXPECT_EQ(j, base::Json({{"messages", base::Json::array()}}));
  for (auto [method, path] : {std::pair{"GET", "/api/stage/people"},
                              {"POST", "/api/stage/people/phone"},
                              {"POST", "/api/stage/people/link"}}) {
    // The store is checked before the body is read, so an empty object is enough to reach the 404
    // even for routes that need fields.
    std::tie(code, j) = Do(method, path, "{}");
    EXPECT_EQ(code, 404) << path;
    EXPECT_EQ(j["error"], "contacts need the assistant (assistant.journal in the config)");
  }
}

// The cloud link as the people routes read it: its status and a musician
// look-up answered from a table of numbers; nothing leaves the machine.
class FakeCloud final : public cloud::ClientView {
 public:
  // Public, so a test can change it after the view is in use; Status() returns whatever it holds
  // at that moment.
  cloud::ClientStatus status;
  std::map<std::string, std::string> profiles;  // number -> the service's answer
  std::string Origin() const override { return {}; }
  std::string URL() const override { return "wss://cloud.example.org/connect"; }
  cloud::ClientStatus Status() const override { return status; }
  // Returns the stored text without parsing it, so a test can plant an answer that isn't a
  // profile. An unknown number is an error, which the musician route turns into a 404.
  base::Result<std::string> Lookup(std::stop_token, std::string_view phone) const override {
    auto it = profiles.find(std::string(phone));
    if (it == profiles.end()) return std::unexpected(base::NewError("nobody has that number"));
    return it->second;
  }
};

// Connected and with a public https address: texts and invites need both before they build links
// on it.
std::shared_ptr<FakeCloud> Relay() {
  auto c = std::make_shared<FakeCloud>();
  c->status = {.Connected = true, .State = "connected", .PublicURL = "https://rig7.example.org"};
  return c;
}

// The outbox sender, refusing one number as a phone company would.
class Refusing final : public texting::Sender {
 public:
  // Keeps its own file, which a test has to set before sending.
  texting::Mock outbox;
  std::string refused;
  base::Result<std::vector<texting::Receipt>> Outbox(size_t n) override { return outbox.Outbox(n); }
  // The comparison is exact, so refused must be in the normalized form, such as "+4712345678". A
  // refused message never reaches the outbox.
  base::Result<texting::Receipt> Send(std::stop_token stop, const texting::Message& msg) override {
    if (msg.To == refused) return std::unexpected(base::NewError("the carrier refused the message"));
    return outbox.Send(stop, msg);
  }
  std::string Source() const override { return outbox.Source(); }
};

// The four names cover the outcomes for one person: Ana is texted, Sam has a mix but no number,
// Ben has a number but no mix of his own, and Cleo isn't in the band file.
TEST_F(People, TextsEachNameItsLink) {
  std::vector<std::string> lines;
  log_ = base::NewLogger("info", "text", [&lines](std::string_view l) {
    lines.emplace_back(l);
    return base::Error();
  });
  // The table from SetUp was registered while log_ was still null, so the routes need building
  // again to write to this logger.
  Build(svc_, texter_);
  // Stored directly because the phone route would refuse Cleo. She needs a number here: a missing
  // one is reported first and would hide the link error.
  for (auto [name, phone] : {std::pair{"Ana Lima", "+15551234567"}, {"Ben", "+4712345678"}, {"Cleo", "+4799999999"}}) {
    ASSERT_FALSE(svc_->People->SetPhone("Quartet", name, phone));
  }
  // The base ends in a slash, and the expected body has a single one before "m/", so the trailing
  // slash must be dropped.
  auto [code, j] = Post("/api/stage/people/text",
                        {{"names", {"Ana Lima", "Sam", "Ben", "Cleo"}}, {"base", "http://192.168.1.20:8089/"}});
  ASSERT_EQ(code, 200) << j;
  ASSERT_EQ(j["results"].size(), 4u) << j;
  auto [ana, ok] = svc_->People->Active(svc_->File(), "Ana Lima");
  ASSERT_TRUE(ok);
  // Formatted in local time, as the route does it, so the test holds in whatever time zone it
  // runs.
  const std::string until = base::Time::Date(2026, 3, 3, 6, 4, 5, 0).Local().Format("3:04 PM");
  // Only the first word of "Ana Lima" is used in the greeting. The venue Wi-Fi is mentioned
  // because there is no relay in this test, so the link opens only on the local network.
  const std::string body =
      "Tovanel: hi Ana, here's your monitor mix for Quartet. Tap to turn things up or down in "
      "your ears: http://192.168.1.20:8089/m/" +
      ana.Token + " (on the venue Wi-Fi, until " + until + ")";
  EXPECT_EQ(j["results"][0]["name"], "Ana Lima");
  EXPECT_EQ(j["results"][0]["receipt"]["to"], "+15551234567");
  EXPECT_EQ(j["results"][0]["receipt"]["name"], "Ana Lima");
  EXPECT_EQ(j["results"][0]["receipt"]["body"], body);
  EXPECT_FALSE(j["results"][0].contains("error"));
  EXPECT_EQ(ana.LastText, clock_.Now()) << "the text is recorded on the link";

  // The missing number is reported although the link was made, so the link is ready once a number
  // is stored.
  EXPECT_EQ(j["results"][1], base::Json({{"name", "Sam"}, {"error", "no mobile number"}}));
  auto [sam, has] = svc_->People->Active(svc_->File(), "Sam");
  EXPECT_TRUE(has) << "a link is made for someone with a mix but no number";
  EXPECT_TRUE(sam.LastText.IsZero());
  EXPECT_EQ(j["results"][2],
            base::Json({{"name", "Ben"},
                        {"error", "Ben doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs"}}));
  EXPECT_EQ(j["results"][3], base::Json({{"name", "Cleo"}, {"error", "no musician named \"Cleo\" in the band file"}}));

  auto sent = texter_->Outbox(10);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 1u) << "only Ana was texted";
  // One line for the whole request, not one per text: players=4 counts the names asked for, though
  // a single text went out.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("admin: mix links texted"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("players=4"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("+1555"), std::string::npos) << "no number in the log: " << lines[0];
  EXPECT_EQ(lines[0].find(ana.Token), std::string::npos) << "no token in the log: " << lines[0];
}

TEST_F(People, TextsGoOnTheRelayWhenItIsUp) {
  ASSERT_FALSE(svc_->People->SetPhone("Quartet", "Ana Lima", "+15551234567"));
  ASSERT_FALSE(svc_->People->SetPhone("Quartet", "Sam", "+4712345678"));
  auto refusing = std::make_shared<Refusing>();
  refusing->outbox.File = Path("refusing-outbox.jsonl");
  refusing->refused = "+4712345678";
  Build(svc_, refusing);
  // Set after Build, which works because the routes share links_.
  links_->Cloud = Relay();
  // With a relay up, an empty base is no error: the relay's address is used in place of the
  // page's.
  auto [code, j] = Post("/api/stage/people/text", {{"names", {"Ana Lima", "Sam"}}, {"base", ""}});
  ASSERT_EQ(code, 200) << j;
  auto [ana, ok] = svc_->People->Active(svc_->File(), "Ana Lima");
  ASSERT_TRUE(ok);
  std::string body = j["results"][0]["receipt"]["body"];
  // The bracket opens straight with "until", so the venue Wi-Fi words must be gone when the link
  // works from anywhere.
  EXPECT_NE(body.find("ears: https://rig7.example.org/m/" + ana.Token + " (until "), std::string::npos) << body;
  // Sam's refusal is his own result only: the request still answers 200 and Ana's receipt stands.
  EXPECT_EQ(j["results"][1], base::Json({{"name", "Sam"}, {"error", "the carrier refused the message"}}));
  auto [sam, has] = svc_->People->Active(svc_->File(), "Sam");
  ASSERT_TRUE(has);
  // The time is written only after the sender gives a receipt.
  EXPECT_TRUE(sam.LastText.IsZero()) << "a refused text is not recorded";
}

TEST_F(People, TextRefusals) {
  const std::string cant_reach =
      "Phones can't reach this computer yet. Register this mixer with tovanel.app (Settings → tovanel.app) so links "
      "work from anywhere.";
  // Listening on loopback leaves no address of this computer to offer phones in place of
  // localhost.
  links_->Listen = "127.0.0.1:8089";
  // An address phones can't reach is a 409 with a flag and a place to fix it, which a page can act
  // on. An address without a scheme is a plain 400.
  struct Case {
    std::string name;
    base::Json body;
    int code;
    base::Json want;
  } cases[] = {
      {"a page opened at localhost, no LAN address",
       {{"names", {"Ana Lima"}}, {"base", "http://localhost:8089"}},
       409,
       {{"error", cant_reach}, {"phones_unreachable", true}, {"fix", "#settings/cloud"}}},
      {"no base at all",
       {{"names", {"Ana Lima"}}},
       409,
       {{"error", cant_reach}, {"phones_unreachable", true}, {"fix", "#settings/cloud"}}},
      {"a base that is no address",
       {{"names", {"Ana Lima"}}, {"base", "192.168.1.20:8089"}},
       400,
       {{"error", "the link's address should look like http://192.168.1.20:8089"}}},
  };
  for (const auto& c : cases) {
    auto [code, j] = Post("/api/stage/people/text", c.body);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(j, c.want) << c.name;
  }
  // The address is settled before the loop over names, so no link is made for a text that could
  // not go out.
  EXPECT_TRUE(svc_->People->Valid().empty()) << "a refused request makes no link";

  Build(svc_, nullptr);
  // The address is a good one this time, so the 404 comes from the missing sender alone.
  auto [code, j] = Post("/api/stage/people/text", {{"names", {"Ana Lima"}}, {"base", "http://192.168.1.20:8089"}});
  EXPECT_EQ(code, 404);
  EXPECT_EQ(j, base::Json({{"error", "texting isn't set up"}}));
  // Here the sender is back but the service has no people store, and that is reported before the
  // names or the address matter.
  Build(std::make_shared<stage::Service>(), texter_);
  std::tie(code, j) = Post("/api/stage/people/text", {{"names", {"Ana Lima"}}});
  EXPECT_EQ(code, 404);
  EXPECT_EQ(j["error"], "contacts need the assistant (assistant.journal in the config)");
}

TEST_F(People, Invites) {
  const std::string hundred(100, 'b');
  // Each case switches the relay and the sender on or off. The number is checked before either, so
  // a bad number without a relay gives 400, not 503. The band is trimmed and then cut at 60 bytes,
  // and blanks alone become "A band".
  struct Case {
    std::string name;
    bool relay = false;
    bool texter = true;
    base::Json body;
    int code = 0;
    std::string error{};  // else the text's band words
    std::string words{};
  } cases[] = {
      {"no relay",
       false,
       true,
       {{"phone", "+4712345678"}, {"band", "Quartet"}},
       503,
       "invites need the cloud service connected"},
      {"no sender",
       true,
       false,
       {{"phone", "+4712345678"}, {"band", "Quartet"}},
       503,
       "invites need the cloud service connected"},
      {"bad number before the relay", false, true, {{"phone", "12345"}}, 400, "that doesn't look like a mobile number"},
      {"no number", true, true, {{"phone", " "}, {"band", "Quartet"}}, 400, "that doesn't look like a mobile number"},
      {"a band of blanks", true, true, {{"phone", "(555) 123-4567"}, {"band", "   "}}, 200, "", "A band"},
      {"a long band name", true, true, {{"phone", "+4712345678"}, {"band", hundred}}, 200, "", hundred.substr(0, 60)},
      {"the band trimmed", true, true, {{"phone", "+4712345678"}, {"band", "  Quartet \t"}}, 200, "", "Quartet"},
  };
  for (const auto& c : cases) {
    Build(svc_, c.texter ? texter_ : nullptr);
    links_->Cloud = c.relay ? Relay() : nullptr;
    auto [code, j] = Post("/api/stage/musician/invite", c.body);
    EXPECT_EQ(code, c.code) << c.name << ": " << j;
    if (!c.error.empty()) {
      EXPECT_EQ(j, base::Json({{"error", c.error}})) << c.name;
      continue;
    }
    EXPECT_EQ(j["ok"], true) << c.name;
    // An invite goes to someone whose name isn't known, and the receipt leaves the field out
    // instead of showing it empty.
    EXPECT_FALSE(j["receipt"].contains("name")) << c.name;
    EXPECT_EQ(j["receipt"]["body"],
              "Tovanel: " + c.words +
                  " is setting up for a gig and would love your rig details. Make your free Rigfolio (your rig, once, "
                  "for every band): https://rig7.example.org/join Reply STOP to opt out, HELP for help.")
        << c.name;
  }
  auto sent = texter_->Outbox(10);
  ASSERT_TRUE(sent);
  // One for each case that answered 200: a refused invite sends nothing.
  EXPECT_EQ(sent->size(), 3u);
  // The first invite that went out was to this number, so the outbox lists the newest first and
  // the oldest is at the back.
  EXPECT_EQ(sent->back().To, "+15551234567");

  // A connected link whose address phones cannot open is no relay.
  auto local = Relay();
  // Still marked connected, so the loopback address alone must cause the 503: a link to it would
  // open nothing on the musician's phone.
  local->status.PublicURL = "http://127.0.0.1:9999";
  links_->Cloud = local;
  auto [code, j] = Post("/api/stage/musician/invite", {{"phone", "+4712345678"}});
  EXPECT_EQ(code, 503) << j;
}

// The default is the second rig, so "guitar" shows that the default was used and "acoustic-guitar"
// that the query chose. A default equal to the first rig could not tell the two apart.
constexpr const char* kProfile =
    R"({"handle":"ann-lee","name":"Ann Lee","rigs":[{"id":"r1","name":"Acoustic","instruments":[{"id":"acoustic-guitar"}]},)"
    R"({"id":"r2","name":"Band","instruments":[{"id":"guitar"}],"monitor":"iem"}],"default_rig":"r2",)"
    R"("available":true,"public":true,"findable":true,"updated":"2026-01-05T10:00:00Z"})";

TEST_F(People, MusiciansLookedUp) {
  // No cloud link is set yet, and that is reported before the number is looked at.
  auto [code, j] = Do("GET", "/api/stage/musician?phone=%2B4712345678");
  EXPECT_EQ(code, 503);
  EXPECT_EQ(j, base::Json({{"error",
                            "musician profiles come from tovanel.app, and Tovanel isn't connected to it yet: add this "
                            "computer's key in Settings → tovanel.app"}}));

  auto cloud = Relay();
  // One readable profile, one that is JSON with a number where the name belongs, and one that
  // isn't JSON. The last two must give the same 502.
  cloud->profiles = {{"+4712345678", kProfile}, {"+15551234567", "{\"name\": 5}"}, {"+4711111111", "<html>"}};
  links_->Cloud = cloud;
  // A query without a phone fails like a bad number. The number is normalized before the look-up,
  // so one typed with spaces finds the same profile.
  struct Case {
    std::string query;
    int code;
    base::Json want;  // the whole answer, or null for a profile
    std::string instrument{};
  } cases[] = {
      {"phone=12345", 400, {{"error", "that doesn't look like a mobile number"}}},
      {"rig=r1", 400, {{"error", "that doesn't look like a mobile number"}}},
      {"phone=%2B4722222222", 404, {{"error", "nobody has that number"}, {"phone", "+4722222222"}}},
      {"phone=(555)%20123-4567", 502, {{"error", "the cloud service sent a profile Tovanel can't read"}}},
      {"phone=%2B4711111111", 502, {{"error", "the cloud service sent a profile Tovanel can't read"}}},
      {"phone=%2B4712345678&rig=r9", 422, {{"error", "they don't have that rig"}}},
      {"phone=%2B47%2012%2034%205678", 200, nullptr, "guitar"},
      {"phone=%2B4712345678&rig=r1", 200, nullptr, "acoustic-guitar"},
  };
  for (const auto& c : cases) {
    std::tie(code, j) = Do("GET", "/api/stage/musician?" + c.query);
    EXPECT_EQ(code, c.code) << c.query << ": " << j;
    if (!c.want.is_null()) {
      EXPECT_EQ(j, c.want) << c.query;
      continue;
    }
    EXPECT_EQ(j["profile"]["handle"], "ann-lee") << c.query;
    EXPECT_EQ(j["player"]["name"], "Ann Lee") << c.query;
    EXPECT_EQ(j["player"]["instruments"][0]["id"], c.instrument) << c.query;
    // The profile holds no phone, so the route must have put the number searched for on the
    // player.
    EXPECT_EQ(j["player"]["phone"], "+4712345678") << c.query;
    EXPECT_EQ(j["photos_from"], "https://rig7.example.org") << c.query;
  }
  // The fake still answers look-ups while its status says reconnecting, so only "photos_from" can
  // change.
  cloud->status = {.Connected = false, .State = "reconnecting", .PublicURL = "https://rig7.example.org"};
  std::tie(code, j) = Do("GET", "/api/stage/musician?phone=%2B4712345678");
  EXPECT_EQ(code, 200) << j;
  EXPECT_EQ(j["photos_from"], "") << "photos come from the relay only while it is connected";
}

// The same route through the real cloud client, with the service a stand-in
// on loopback that knows one number.
TEST_F(People, MusiciansLookedUpOnTheService) {
  updates::testing::FakeServer service;
  service.Route("/api/musicians/lookup", [](const updates::testing::Seen& s) {
    // Answers only when the plus sign arrives encoded and the key comes as a bearer token, so a
    // 200 below proves that the client sent both properly.
    if (s.Target != "/api/musicians/lookup?phone=%2B4712345678" || s.Header("authorization") != "Bearer k-1") {
      return updates::testing::Answer{404, "Not Found", {}, R"({"error":"nobody there has that number"})"};
    }
    return updates::testing::Answer{200, "OK", {{"Content-Type", "application/json"}}, kProfile};
  });
  auto client = std::make_shared<cloud::Client>();
  // Only the connect address is given; the client works out the look-up's address on the same host
  // from it.
  client->URL = "ws://" + service.HostPort() + "/connect";
  client->Key = "k-1";
  links_->Cloud = cloud::ViewOf(client);
  auto [code, j] = Do("GET", "/api/stage/musician?phone=%2B4712345678");
  EXPECT_EQ(code, 200) << j;
  EXPECT_EQ(j["profile"]["handle"], "ann-lee");
  EXPECT_EQ(j["player"]["phone"], "+4712345678");
  // The look-up is a request of its own and works although the client's link was never started.
  EXPECT_EQ(j["photos_from"], "") << "no relay yet";
  std::tie(code, j) = Do("GET", "/api/stage/musician?phone=%2B4722222222");
  EXPECT_EQ(code, 404);
  // The service's message is passed on with its first letter made a capital: "nobody there"
  // becomes "Nobody there".
  EXPECT_EQ(j, base::Json({{"error", "Nobody there has that number"}, {"phone", "+4722222222"}}));
}

// The people's routes on a people store beside a band file that isn't
// written: a revoke's guards and what it takes away.
class PeopleRevoke : public testkit::TempDirTest {
 protected:
  // Only the store and the band file's path are set, because revoking goes by the path and never
  // reads the file. No clock, sender or cloud link is given, so tests here should keep to routes
  // that do without them.
  void SetUp() override {
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->SetBandFile(Path("band.yaml"));
    Register({.Stage = svc_})(table_);
  }
  void TearDown() override { svc_.reset(); }
  admin::kit::Answer Do(std::string method, std::string_view target, std::string body = "") {
    return admin::kit::Ask(table_, std::move(method), target, std::move(body));
  }
  admin::kit::Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }

  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  httpd::Router table_;
};

TEST_F(PeopleRevoke, GuardsAnswerBeforeTheHandler) {
  auto a = Do("POST", "/api/stage/people/revoke", "[");
  EXPECT_EQ(a.code, 400) << a.body;
  EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;

  // Without the people store.
  httpd::Router bare;
  Register({.Stage = std::make_shared<stage::Service>()})(bare);
  // The body is a valid one, so the 404 can only come from the missing store.
  a = admin::kit::Ask(bare, "POST", "/api/stage/people/revoke", base::Json{{"name", "Ana"}}.dump());
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "contacts need the assistant (assistant.journal in the config)");

  // With no stage service at all, these routes must answer for themselves instead of using a null
  // pointer.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/people/revoke"},
                                                     {"GET", "/api/stage/people"},
                                                     {"POST", "/api/stage/people/phone"},
                                                     {"POST", "/api/stage/people/link"},
                                                     {"POST", "/api/stage/people/text"}});
}

TEST_F(PeopleRevoke, DropsOnlyThatPersonsLinks) {
  // Made in the store directly, since the link route would look for the names in a band file that
  // isn't there.
  auto [ana, err1] = svc_->People->Link(svc_->File(), "Ana");
  auto [bo, err2] = svc_->People->Link(svc_->File(), "Bo");
  ASSERT_FALSE(err1);
  ASSERT_FALSE(err2);

  // A blank name is refused while the fields are read, with the field named so a page can mark it.
  // If it got through, Bo's link would be at risk too.
  auto a = Post("/api/stage/people/revoke", {{"name", " "}});
  EXPECT_EQ(a.code, 400);
  EXPECT_EQ(a.json, (base::Json{{"error", "say whose link to take back"}, {"field", "name"}}));
  EXPECT_TRUE(svc_->People->Lookup(ana.Token)) << "an empty name takes nobody's link";

  // The link was made for "Ana", so taking it back ignores letter case as well.
  a = Post("/api/stage/people/revoke", {{"name", "ANA"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, base::Json({{"ok", true}}));
  EXPECT_FALSE(svc_->People->Lookup(ana.Token));
  // Bo's link is in the same band file, which shows that the revoke goes by person and not by
  // file.
  EXPECT_TRUE(svc_->People->Lookup(bo.Token));
}

}  // namespace
}  // namespace tovanel::stage::roster::web
