#include "internal/admin/phone.h"
#include "internal/admin/phones.h"
#include "internal/admin/reach.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/base/clock.h"
#include "internal/httpd/recorder.h"
#include "internal/monitor/monitor.h"

namespace tovanel::admin {
namespace {

TEST(PhoneConsole, AnsweringUntilTheFirstProbeThenTheProbe) {
  ConsoleWatch watch;
  EXPECT_EQ(watch.PhoneConsoleNow(), (PhoneConsole{.Reachable = true, .Reading = false, .Pct = 100}));
  watch.Monitor = std::make_shared<monitor::Monitor>("test", "0", "127.0.0.1", 1, std::vector<monitor::Listener>{});
  monitor::Console seen;
  watch.ConsoleStatus = [&seen](const monitor::Monitor&) { return seen; };
  seen = {.Reachable = false};
  EXPECT_TRUE(watch.PhoneConsoleNow().Reachable) << "not probed yet";
  httpd::ResponseRecorder quiet;
  EXPECT_FALSE(watch.MixerAway(quiet));
  EXPECT_EQ(quiet.Body(), "");
  seen = {.Reachable = false, .LastCheck = base::Now()};
  httpd::ResponseRecorder w;
  EXPECT_TRUE(watch.MixerAway(w));
  EXPECT_EQ(w.Code(), 503);
  EXPECT_EQ(w.Body(),
            "{\"error\":\"The mixer isn't answering. Your buttons will work again when it's back.\","
            "\"console\":{\"reachable\":false,\"reading\":false,\"pct\":100}}\n");
}

TEST(PhoneSeen, NamesTrimmedAndAnHourKept) {
  base::FakeClock clock;
  Phones phones;
  phones.clock = &clock;
  phones.PhoneSeen("", "nobody");
  phones.PhoneSeen("a", "  Ana ");
  phones.PhoneSeen("b", "Bo");
  clock.Advance(std::chrono::minutes(50));
  phones.PhoneSeen("a", "   ");
  auto seen = phones.PhonesSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["a"].Name, "Ana") << "a blank name keeps the one before";
  clock.Advance(std::chrono::minutes(20));
  seen = phones.PhonesSeen();
  EXPECT_EQ(seen.size(), 1u) << "b not seen for over an hour";
}

}  // namespace
}  // namespace tovanel::admin
