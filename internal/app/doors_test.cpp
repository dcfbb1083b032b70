// The doors of a run that count failed tries, as the composition root
// builds them: the administrator login, pairing claims, handoff links and
// mix links. A venue's phones and the engineer's laptop share one address
// behind its router, so each door keeps its own count: stale links opened
// there never hold the login, nor a login's misses a phone.

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/web.h"
#include "internal/base/base64.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/time.h"
#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"

namespace tovanel::app {
namespace {

constexpr std::string_view kPassword = "stage-door";

class Doors : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/band.yaml", R"(band: Grace
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Elin
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Elin Vox, kind: vocal-mic, channel: 3}
)",
                                       0640));
    // No console answers at 127.0.0.3: no door looks at it.
    std::string text = fmt::format(
        "band: {{file: {}/band.yaml}}\n"
        "console:\n  host: 127.0.0.3\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n"
        "admin:\n  listen: \"127.0.0.1:0\"\n  password: {}\n{}",
        dir, testkit::FreeUDPPort(), testkit::FreeUDPPort(), dir, kPassword, MoreConfig());
    auto cfg = config::Parse(text);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto got = std::make_shared<std::promise<app::Built>>();
    auto future = got->get_future();
    run = std::jthread([this, cfg = *cfg, got](std::stop_token st) {
      RunOptions opts{.OnBuilt = [got](const app::Built& b) { got->set_value(b); }};
      runErr = app::RunWith(st, cfg, logs.Logger(), opts);
    });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    built = future.get();
    ASSERT_TRUE(built.Admin && built.Web && built.Core && built.Core->Stage) << logs.Text();
    ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
    std::string all = logs.Text();
    size_t at = all.find("url=http://") + 11;
    auto a = base::Endpoint::Parse(all.substr(at, all.find('/', at) - at));
    ASSERT_TRUE(a) << all;
    admin = *a;
    gate = admin::PhoneGate(built.Web->Phones, false, built.Admin->SessionHandler());

    // A live handoff link and a live mix link, as the engineer made them.
    ASSERT_TRUE(built.Web->Cloud->Handoffs);
    auto [l, err] = built.Web->Cloud->Handoffs->Create(
        handoff::Link{
            .Kind = "show", .Name = "Ana", .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Overall volume"}}}},
        "");
    ASSERT_FALSE(err) << err.Message();
    handoffToken = l.Token;
    stage::Service& svc = *built.Core->Stage;
    ASSERT_TRUE(svc.People);
    auto [mix, mixErr] = svc.People->Link(svc.File(), "Elin");
    ASSERT_FALSE(mixErr) << mixErr.Message();
    mixToken = mix.Token;
  }
  // Lines added to the run's config.
  virtual std::string MoreConfig() { return ""; }
  void TearDown() override {
    if (run.joinable()) {
      run.request_stop();
      run.join();
      EXPECT_FALSE(runErr) << runErr.Message();
    }
  }

  // One request to the admin listener from the address from (127.0.0.2 and
  // up act as other computers); its status.
  int Ask(const std::string& from, const std::string& target, const std::string& password = "") {
    auto c = httpd::TestClient::DialFrom(admin, from);
    EXPECT_TRUE(c) << c.error().Message();
    if (!c) return 0;
    httpd::Headers h;
    if (!password.empty()) h.Set("Authorization", "Basic " + base::EncodeBase64("admin:" + password));
    auto r = c->Do("GET", target, h);
    EXPECT_TRUE(r) << target << ": " << r.error().Message();
    return r ? r->Status : 0;
  }

  // A pairing claim from a phone at from, through the paired phones' gate;
  // its status.
  int Claim(const std::string& from, const std::string& code) {
    const std::string token = fmt::format("doors-phone-{}-{}", ++claims, std::string(30, 'd'));
    auto r = httpd::Request::New("POST", "/api/pair/claim", base::Json{{"code", code}, {"token", token}}.dump());
    EXPECT_TRUE(r);
    if (!r) return 0;
    r->Remote = *base::Endpoint::Parse(from + ":40000");
    r->Header.Set("Content-Type", "application/json");
    httpd::ResponseRecorder w;
    gate(w, *r);
    return w.Code();
  }
  std::string NewCode() {
    auto code = built.Web->Phones->Pairings->NewFor("readonly", base::Now().Add(std::chrono::hours(2)), "Sam", "");
    EXPECT_TRUE(code) << code.error().Message();
    return code ? code->Code : std::string();
  }

  testkit::ScopedEnv closedFeed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  testkit::LogWaiter logs;
  std::jthread run;
  base::Error runErr;
  app::Built built;
  base::Endpoint admin;
  httpd::Handler gate;
  std::string handoffToken, mixToken;
  int claims = 0;
};

// The engineer at the venue's one address after a crowd opened old links:
// the right password still opens the admin pages.
TEST_F(Doors, StaleLinksThenTheLogin) {
  const std::string from = "127.0.0.10";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(from, fmt::format("/api/h/old-handoff-{}/direct", i)), 404);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Ask(from, fmt::format("/api/me/old-mix-{}/direct", i)), 404);
  EXPECT_EQ(Ask(from, "/api/status", std::string(kPassword)), 200);
}

// Each door, its tries spent from one address: that door refuses the
// address for a minute, the right credential too, and every other door
// lets it in.
TEST_F(Doors, EachDoorCountsItsOwnMisses) {
  struct Door {
    std::string name;
    std::function<int(const std::string& from, int i)> miss;
    int missed;
    std::function<int(const std::string& from)> right;
  };
  const std::vector<Door> doors = {
      {"login", [&](const std::string& from, int) { return Ask(from, "/api/status", "wrong"); }, 401,
       [&](const std::string& from) { return Ask(from, "/api/status", std::string(kPassword)); }},
      {"pairing", [&](const std::string& from, int i) { return Claim(from, fmt::format("ended-code-{:016}", i)); }, 404,
       [&](const std::string& from) { return Claim(from, NewCode()); }},
      {"handoff link",
       [&](const std::string& from, int i) { return Ask(from, fmt::format("/api/h/old-{}/direct", i)); }, 404,
       [&](const std::string& from) { return Ask(from, "/api/h/" + handoffToken + "/direct"); }},
      {"mix link", [&](const std::string& from, int i) { return Ask(from, fmt::format("/api/me/old-{}/direct", i)); },
       404, [&](const std::string& from) { return Ask(from, "/api/me/" + mixToken + "/direct"); }},
  };
  // A link's token can't be guessed: its misses spend nothing, so a valid
  // link is never locked out, its own door's either. What can be guessed
  // (a password, a pairing code) stops at its own door only.
  const std::set<std::string> unguessable = {"handoff link", "mix link"};
  for (size_t spent = 0; spent < doors.size(); ++spent) {
    const std::string from = fmt::format("127.0.0.{}", 20 + spent);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(doors[spent].miss(from, i), doors[spent].missed) << doors[spent].name;
    for (const Door& door : doors) {
      SCOPED_TRACE(doors[spent].name + "'s tries spent, then the " + door.name);
      const bool locked = &door == &doors[spent] && !unguessable.contains(door.name);
      EXPECT_EQ(door.right(from), locked ? 429 : 200);
    }
  }
}


constexpr std::string_view kCloudKey = "k-doors";

// Copies the link whose token is like in a store's file under token, run
// out an hour ago, as the store reads a file replaced on disk: a link the
// service still routes, past its end.
void AddExpired(const std::string& file, const std::string& like, const std::string& token) {
  auto text = base::ReadFile(file);
  ASSERT_TRUE(text) << text.error().Message();
  auto doc = base::ParseJSON(*text);
  ASSERT_TRUE(doc) << *text;
  const std::string past = base::Now().Add(-std::chrono::hours(1)).FormatRFC3339Nano();
  std::function<bool(base::Json&)> add = [&](base::Json& at) {
    if (at.is_object()) {
      for (auto it = at.begin(); it != at.end(); ++it) {
        if (it->is_object() && it->value("token", std::string()) == like) {
          base::Json copy = *it;
          copy["token"] = token;
          copy["expires"] = past;
          if (it.key() == like) {
            at[token] = std::move(copy);
          } else {
            at.push_back({token, std::move(copy)});
          }
          return true;
        }
        if (add(*it)) return true;
      }
    } else if (at.is_array()) {
      for (base::Json& one : at) {
        if (one.is_object() && one.value("token", std::string()) == like) {
          base::Json copy = one;
          copy["token"] = token;
          copy["expires"] = past;
          at.push_back(std::move(copy));
          return true;
        }
        if (add(one)) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(add(*doc)) << "no link " << like << " in " << file;
  ASSERT_FALSE(base::WriteFileAtomic(file, doc->dump(2), 0600));
}

// The doors behind the cloud relay. The run's tokens carry the rig's id (its
// own link's address is one where nothing answers); the service's side is
// the cloud mock, with a link of the test's own under the run's key that
// hands its requests to the run's server as the run's link does, and says
// the links the test gives, as a service that still holds what it heard.
// Every phone reaches the engine from the relay, so all of them share one
// address there, whichever computer they are.
class RelayedDoors : public Doors {
 protected:
  std::string MoreConfig() override {
    return fmt::format("cloud:\n  url: ws://127.0.0.1:9/connect\n  key: {}\n", kCloudKey);
  }
  void SetUp() override {
    Doors::SetUp();
    if (HasFatalFailure()) return;
    mock.Key = std::string(kCloudKey);
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
    service = listener.LocalEndpoint();
    mock.PublicURL = "http://" + service.String() + "/";
    server.Handler = mock.Handler();
    serve = std::jthread([this](std::stop_token st) { server.Serve(listener, st); });
    relay.URL = "ws://" + service.String() + "/connect";
    relay.Key = std::string(kCloudKey);
    relay.Handler = built.Admin->Handler();
    relay.Mark = admin::kit::MarkRelayed;
    relay.Links = [this] {
      std::lock_guard lock(mu);
      return links;
    };
    linked.Start(relay);
  }
  void TearDown() override {
    linked.Stop();
    if (serve.joinable()) {
      serve.request_stop();
      serve.join();
    }
    Doors::TearDown();
  }
  // What the service hands on: the tokens' links, all published at once.
  void Publish(const std::vector<std::string>& handoffs, const std::vector<std::string>& mixes) {
    {
      std::lock_guard lock(mu);
      links.clear();
      for (const std::string& t : handoffs) links.push_back({.Path = "/h/" + t});
      for (const std::string& t : mixes) links.push_back({.Path = "/m/" + t});
    }
    relay.LinksChanged();
    ASSERT_TRUE(testkit::Eventually([&] {
      return relay.Status().Connected && mock.LinksOf(relay.RigID()).size() == handoffs.size() + mixes.size();
    })) << "the service never had the links";
  }
  // One phone's request at the service's public address from the computer
  // from; its status and body.
  std::pair<int, std::string> Open(const std::string& from, const std::string& target) {
    auto c = httpd::TestClient::DialFrom(service, from);
    EXPECT_TRUE(c) << c.error().Message();
    if (!c) return {0, ""};
    auto r = c->Do("GET", target);
    EXPECT_TRUE(r) << target << ": " << r.error().Message();
    return r ? std::pair{r->Status, r->Body} : std::pair{0, std::string()};
  }

  cloud::Mock mock;
  base::TcpListener listener;
  base::Endpoint service;
  httpd::Server server;
  std::jthread serve;
  cloud::Client relay;
  testkit::Serving linked;
  std::mutex mu;
  std::vector<cloud::Link> links;
};

// The last act's phones open their old links through the relay (expired,
// taken back, replaced, made up), each twice, from computers all over the
// venue: each is refused in words, and the next act's valid links of both
// kinds open at once, where the misses counted against the relay's one
// address answered every valid link 429 for a minute.
TEST_F(RelayedDoors, StaleLinksThenValidOnesThroughTheRelay) {
  const std::string rig = relay.RigID();
  ASSERT_TRUE(handoffToken.starts_with(rig + "-")) << "the run's tokens carry its rig id: " << handoffToken;
  ASSERT_TRUE(mixToken.starts_with(rig + "-")) << mixToken;
  auto& handoffs = *built.Web->Cloud->Handoffs;
  stage::Service& svc = *built.Core->Stage;

  // The last act's handoff link taken back and the next act's made; the
  // mix link replaced by a new one.
  const std::string gone = handoffToken, replaced = mixToken;
  ASSERT_FALSE(handoffs.Revoke(gone).second);
  auto [next, nextErr] = handoffs.Create(
      handoff::Link{
          .Kind = "show", .Name = "Bo", .Grant = {.Levels = {{.Path = "/main/1/fdr", .Label = "Overall volume"}}}},
      "");
  ASSERT_FALSE(nextErr) << nextErr.Message();
  auto [renewed, renewErr] = svc.People->Renew(svc.File(), "Elin");
  ASSERT_FALSE(renewErr) << renewErr.Message();
  // Past their end.
  const std::string expiredHandoff = rig + "-expiredhandofflink0000", expiredMix = rig + "-expiredmixlink00000000";
  AddExpired(handoffs.File, next.Token, expiredHandoff);
  AddExpired(svc.People->File, renewed.Token, expiredMix);
  if (HasFatalFailure()) return;
  const std::string madeUpHandoff = rig + "-madeuphandofflink00000", madeUpMix = rig + "-madeupmixlink000000000";

  Publish({next.Token, gone, expiredHandoff, madeUpHandoff}, {renewed.Token, replaced, expiredMix, madeUpMix});
  if (HasFatalFailure()) return;
  struct Stale {
    std::string what, target;
  };
  const std::vector<Stale> stale = {
      {"a taken-back handoff link", "/api/h/" + gone + "/direct"},
      {"an expired handoff link", "/api/h/" + expiredHandoff + "/direct"},
      {"a made-up handoff link", "/api/h/" + madeUpHandoff + "/direct"},
      {"a replaced mix link", "/api/me/" + replaced + "/direct"},
      {"an expired mix link", "/api/me/" + expiredMix + "/direct"},
      {"a made-up mix link", "/api/me/" + madeUpMix + "/direct"},
  };
  int phone = 10;
  for (int round = 0; round < 2; ++round) {
    for (const Stale& s : stale) {
      auto [status, body] = Open(fmt::format("127.0.0.{}", phone++), s.target);
      EXPECT_EQ(status, 404) << s.what << ": " << body;
      auto j = base::ParseJSON(body);
      EXPECT_TRUE(j && j->is_object() && !j->value("error", std::string()).empty()) << s.what << ": " << body;
    }
  }
  for (const auto& [what, target] : std::vector<std::pair<std::string, std::string>>{
           {"the valid handoff link", "/api/h/" + next.Token + "/direct"},
           {"the valid mix link", "/api/me/" + renewed.Token + "/direct"}}) {
    auto [status, body] = Open(fmt::format("127.0.0.{}", phone++), target);
    EXPECT_EQ(status, 200) << what << ": " << body;
  }
}

}  // namespace
}  // namespace tovanel::app
