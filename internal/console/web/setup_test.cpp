// The set-up checklist's routes: a typed address asked against the
// simulator's discovery answer on 127.0.0.2, the addresses refused before
// anything is sent, and where each step stands on a band file in a
// temporary folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stop_token>
#include <string>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/console/web/web.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::console::web {
namespace {

struct SetupAnswer {
  int code = 0;
  base::Json json;
};

SetupAnswer SetupServe(httpd::Router& t, std::string method, std::string_view target, std::string body = "") {
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New(std::move(method), target, std::move(body));
  if (!r) return {};
  r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
  r->Header.Set("Content-Type", "application/json");
  t.Serve(w, *r);
  return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json())};
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = wingsim::TestConsole::Start({.Snapshot = {},
                                          .Identity = "WING,127.0.0.2,Stage <b>Left</b>,wing-rack,S9,3.1-0",
                                          .Discovery = false,
                                          .Native = false});
    ASSERT_TRUE(c) << c.error().Message();
    console_ = std::move(*c);
    auto at = console_->Sim().ListenDiscovery(stop_.get_token(), "127.0.0.2:0");
    ASSERT_TRUE(at) << at.error().Message();
    port_ = base::Endpoint::Parse(*at)->Port();
  }
  void TearDown() override { stop_.request_stop(); }
  SetupAnswer Test(const base::Json& body, const std::string& host = "") {
    httpd::Router t;
    Context pages{.DiscoveryPort = port_};
    pages.Host = host;
    Register(pages)(t);
    return SetupServe(t, "POST", "/api/setup/test", body.dump());
  }

  std::stop_source stop_;
  std::unique_ptr<wingsim::TestConsole> console_;
  uint16_t port_ = 0;
};

TEST_F(SetupTest, ATypedAddressSaysWhoAnswers) {
  SetupAnswer a = Test({{"host", " 127.0.0.2 "}});
  ASSERT_EQ(a.code, 200) << a.json.dump();
  EXPECT_EQ(a.json["console"],
            (base::Json{{"name", "Stage <b>Left</b>"}, {"model", "wing-rack"}, {"address", "127.0.0.2"}}));

  a = Test({{"host", "127.0.0.2"}}, "127.0.0.2");
  ASSERT_EQ(a.code, 200) << a.json.dump();
  EXPECT_EQ(a.json["console"]["in_use"], true) << "the configured console";
}

TEST_F(SetupTest, OnlyAnAddressIsAsked) {
  // Nothing typed: the field to fill, with no hole where the address goes.
  for (const char* blank : {"", "   "}) {
    SetupAnswer a = Test({{"host", blank}});
    EXPECT_EQ(a.code, 400) << blank;
    EXPECT_EQ(a.json, (base::Json{{"error", "type the WING's address, like 192.168.1.20"}, {"field", "host"}}))
        << blank;
  }
  for (const char* bad : {"wing.local", "localhost", "127.0.0.2:2222", "[::1]", "127.0.0.256", "10.0.0.1 x"}) {
    SetupAnswer a = Test({{"host", bad}});
    EXPECT_EQ(a.code, 422) << bad;
    EXPECT_EQ(a.json["error"], base::Quote(bad) + " isn't an IP address: type the WING's address, like 192.168.1.20")
        << bad;
  }
}

TEST_F(SetupTest, AnAddressThatStaysQuiet) {
  // Something holds the port there, so the request is taken and never
  // answered.
  auto quiet = base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.3", port_));
  ASSERT_TRUE(quiet) << quiet.error().Message();
  SetupAnswer a = Test({{"host", "127.0.0.3"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "console 127.0.0.3 did not answer WING?");
}

TEST_F(SetupTest, AnAddressWithNoConsoleInTheHouseWords) {
  // Nothing holds the port at 127.0.4.9: loopback refuses it at once.
  SetupAnswer a = Test({{"host", "127.0.4.9"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "console 127.0.4.9 did not answer WING?") << "never the socket's words";

  a = Test({{"host", "::1"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"],
            "\"::1\" is an IPv6 address, and the WING answers on IPv4 only: type its address, like 192.168.1.20");
}

class SetupStatusTest : public testkit::TempDirTest {};

TEST_F(SetupStatusTest, EachStepFromWhatTheEngineHas) {
  httpd::Router t;
  Context bare;
  bare.Host = "192.168.1.62";
  bare.Listeners = {{.Name = "foh", .Address = "192.168.1.20", .VirtualName = "FOH"}};
  Register(bare)(t);
  SetupAnswer a = SetupServe(t, "GET", "/api/setup/status");
  ASSERT_EQ(a.code, 200) << a.json.dump();
  EXPECT_EQ(a.json["host"], "192.168.1.62");
  EXPECT_EQ(a.json["console"]["state"], "checking");
  EXPECT_EQ(a.json["first"]["reachable"], false);
  EXPECT_TRUE(a.json["backup"].is_null());
  EXPECT_EQ(a.json["band"], (base::Json{{"file", ""}, {"no_band", false}}));
  EXPECT_EQ(a.json["listeners"],
            base::Json::parse(R"([{"name":"foh","address":"192.168.1.20","virtual_name":"FOH"}])"));
  EXPECT_TRUE(a.json["stage"].is_null());

  auto svc = std::make_shared<stage::Service>();
  httpd::Router none;
  Register({.Stage = svc})(none);
  EXPECT_EQ(SetupServe(none, "GET", "/api/setup/status").json["band"], (base::Json{{"file", ""}, {"no_band", true}}));

  ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    color: pink
    position: {x_m: -2, y_m: 1.2, facing: 90}
    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]
  - name: Bo
    sources: [{name: Bass, kind: di, port: A.2, channel: 2}]
)",
                                     0640));
  svc->SetBandFile(Path("band.yaml"));
  a = SetupServe(none, "GET", "/api/setup/status");
  EXPECT_EQ(a.json["band"], (base::Json{{"file", Path("band.yaml")}, {"no_band", false}}));
  const base::Json& plot = a.json["stage"];
  EXPECT_EQ(plot["width_m"], 8);
  EXPECT_EQ(plot["depth_m"], 6);
  ASSERT_EQ(plot["people"].size(), 2u) << plot.dump();
  EXPECT_EQ(plot["people"][0],
            (base::Json{{"name", "Ana"}, {"x_m", -2}, {"y_m", 1.2}, {"facing", 90}, {"color", "pink"}}));
  EXPECT_EQ(plot["people"][1]["name"], "Bo");
  EXPECT_FALSE(plot["people"][1]["color"].get<std::string>().empty()) << "a colour the stage gives";
}

}  // namespace
}  // namespace tovanel::console::web
