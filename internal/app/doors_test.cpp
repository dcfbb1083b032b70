// The doors of a run that count failed tries, as the composition root
// builds them: the administrator login, pairing claims, handoff links and
// mix links. A venue's phones and the engineer's laptop share one address
// behind its router, so each door keeps its own count: stale links opened
// there never hold the login, nor a login's misses a phone.

#include <filesystem>
#include <set>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/web.h"
#include "internal/base/base64.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/testclient.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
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
        "admin:\n  listen: \"127.0.0.1:0\"\n  password: {}\n",
        dir, testkit::FreeUDPPort(), testkit::FreeUDPPort(), dir, kPassword);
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

}  // namespace
}  // namespace tovanel::app
