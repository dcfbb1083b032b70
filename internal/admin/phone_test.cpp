/*
 * Checks what phone pages are told about the console, and when a request counts as a phone's over
 * the relay. The console test feeds ConsoleWatch a made-up status through its ConsoleStatus hook;
 * the relay test marks bare requests and asks ThroughRelay about each.
 */
#include "internal/admin/phone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/server.h"
#include "internal/base/clock.h"
#include "internal/httpd/recorder.h"
#include "internal/monitor/monitor.h"
#include "internal/pairing/pairing.h"

namespace tovanel::admin {
namespace {

TEST(PhoneConsole, AnsweringUntilTheFirstProbeThenTheProbe) {
  kit::ConsoleWatch watch;
  EXPECT_EQ(watch.PhoneConsoleNow(), (kit::PhoneConsole{.Reachable = true, .Reading = false, .Pct = 100}));
  watch.Monitor = std::make_shared<monitor::Monitor>("test", "0", "127.0.0.1", 1, std::vector<monitor::Listener>{});
  monitor::Console seen;
  watch.ConsoleStatus = [&seen](const monitor::Monitor&) { return seen; };
  seen = {.Reachable = false};
  EXPECT_TRUE(watch.PhoneConsoleNow().Reachable) << "not probed yet";
  httpd::ResponseRecorder quiet;
  EXPECT_FALSE(watch.MixerAway(quiet));
  // A false MixerAway leaves the response untouched, so its caller can still write an answer of
  // its own.
  EXPECT_EQ(quiet.Body(), "");
  // Setting LastCheck is what turns the same unreachable status from "not probed yet" into an
  // outage answered with 503.
  seen = {.Reachable = false, .LastCheck = base::Now()};
  httpd::ResponseRecorder w;
  EXPECT_TRUE(watch.MixerAway(w));
  EXPECT_EQ(w.Code(), 503);
  EXPECT_EQ(w.Body(),
            "{\"error\":\"The mixer isn't answering. Your buttons will work again when it's back.\","
            "\"console\":{\"reachable\":false,\"reading\":false,\"pct\":100}}\n");
}

TEST(PhoneRelay, ThroughRelayNeedsAPhoneSessionAndTheRelay) {
  struct Case {
    bool phone, relayed, near;
    bool want;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
      {true, true, false, true},    {true, true, true, true},
  };
  for (const auto& c : cases) {
    auto r = httpd::Request::New("GET", "/api/stage/meters/stream");
    ASSERT_TRUE(r);
    if (c.phone) r->SetValue(kit::kPhoneSessionKey, pairing::Session{.ID = "abcdefghijkl"});
    if (c.relayed) kit::MarkRelayed(*r, c.near);
    // A phone session alone or the relay alone gives false; near changes nothing, as the last two
    // rows show.
    EXPECT_EQ(kit::ThroughRelay(*r), c.want) << c.phone << c.relayed << c.near;
  }
}

}  // namespace
}  // namespace tovanel::admin
