// The hub with its delivery targets on loopback: a scripted console sends
// change events; a relay client, an OSC receiver and a webhook receiver get
// them in their own forms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/policy/glob.h"
#include "internal/subs/collect_test.h"
#include "internal/subs/hub.h"
#include "internal/subs/target.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/messages.h"

namespace tovanel::subs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using testkit::Msg;

// Turns glob patterns into the predicates the hub filters by. Each predicate holds its own copy of
// the glob, because the parsed one ends with the loop step.
std::vector<PathPredicate> Globs(const std::vector<std::string>& patterns) {
  std::vector<PathPredicate> out;
  for (const auto& p : patterns) {
    auto g = policy::ParseGlob(p);
    EXPECT_TRUE(g) << g.error().Message();
    out.push_back([g = *g](std::string_view path) { return g.Match(path); });
  }
  return out;
}

// Sends three changes through one hub and checks what each receiver makes of them: the relay sees
// all three, the OSC target channels 1 to 8, and the webhook only solo. The targets start before
// the hub, so they are ready for the first event.
TEST(HubWithTargets, EventsReachEveryoneInTheirForm) {
  auto c = testkit::FakeConsole::Start();
  ASSERT_TRUE(c) << c.error().Message();
  auto& console = **c;
  // Stops the targets. The hub has its own stop through the serve thread, so it can be ended
  // first.
  std::stop_source run;

  testing::OSCReceiver oscRx;
  auto lights = std::make_shared<Target>();
  lights->Name = "lights";
  lights->Patterns = {"/ch/1..8/**"};
  lights->Paths = Globs(lights->Patterns);
  lights->Format = Format::kCompact;
  lights->OSC = oscRx.Addr();
  // Start returns an error that is empty on success, hence the ASSERT_FALSE.
  ASSERT_FALSE(lights->Start(run.get_token()));

  testing::HTTPReceiver httpRx;
  auto hook = std::make_shared<Target>();
  hook->Name = "solo log";
  hook->Patterns = {"/ch/*/solo"};
  hook->Paths = Globs(hook->Patterns);
  hook->Webhook = httpRx.URL("/in?key=k");
  ASSERT_FALSE(hook->Start(run.get_token()));

  Hub hub;
  hub.Upstream = console.Addr();
  // OnEvent runs on the serving thread, so the list it fills needs a lock.
  std::mutex seenMu;
  std::vector<std::string> cacheSaw;
  hub.OnEvent = [&](const osc::Message& m) {
    std::lock_guard lock(seenMu);
    cacheSaw.push_back(m.Address);
  };
  hub.AddTarget(lights);
  hub.AddTarget(hook);
  testing::Collector relay;
  hub.Subscribe({.Key = "10.0.0.5:10023", .Format = Format::kCompact, .Deliver = relay.Func()});

  // Declared before the thread that writes it, and read only after the join.
  base::Error serveErr;
  std::jthread serve([&](std::stop_token st) { serveErr = hub.Serve(st); });
  // The console learns where to send events from the hub's first datagram, so nothing can be sent
  // before that has arrived.
  ASSERT_TRUE(console.WaitReceived(1));
  EXPECT_EQ(console.Messages()[0].Address, "/*s");

  for (const auto& m : {Msg("/ch/1/fdr", "sff", {std::string("-6.0"), 0.5f, -6.0f}),
                        Msg("/ch/1/$solo", "i", {int32_t{1}}), Msg("/ch/12/fdr", "f", {0.1f})}) {
    ASSERT_FALSE(console.Send(console.LastPeer(), m));
  }

  ASSERT_TRUE(relay.WaitFor(3));
  // A relay client gets the address as the console sent it, with the "$", and only the last of the
  // three fader arguments.
  EXPECT_THAT(relay.Got(), ElementsAre(Msg("/ch/1/fdr", "f", {-6.0f}), Msg("/ch/1/$solo", "i", {int32_t{1}}),
                                       Msg("/ch/12/fdr", "f", {0.1f})));
  ASSERT_TRUE(oscRx.got.WaitFor(2));
  // The OSC target gets the path without the "$". Channel 12 is outside 1..8 and is missing here.
  EXPECT_THAT(oscRx.got.Got(), ElementsAre(Msg("/ch/1/fdr", "f", {-6.0f}), Msg("/ch/1/solo", "i", {int32_t{1}})));
  ASSERT_TRUE(httpRx.WaitRequests(1));
  auto req = httpRx.Requests()[0];
  EXPECT_EQ(req.target, "/in?key=k");
  auto body = base::ParseJSON(req.body);
  ASSERT_TRUE(body);
  // The webhook body carries both spellings: path is the normalised one, address the console's
  // own.
  EXPECT_EQ(*base::MarshalJSON((*body)["path"]), R"("/ch/1/solo")");
  EXPECT_EQ(*base::MarshalJSON((*body)["address"]), R"("/ch/1/$solo")");
  EXPECT_EQ(*base::MarshalJSON((*body)["value"]), "1");
  EXPECT_EQ(*base::MarshalJSON((*body)["subscription"]), R"("solo log")");
  {
    std::lock_guard lock(seenMu);
    EXPECT_THAT(cacheSaw, ElementsAre("/ch/1/fdr", "/ch/1/$solo", "/ch/12/fdr"));
  }

  auto st = hub.Stats();
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(st.Events, 3);
  // Only the relay counts as a subscriber. The two targets are listed on their own.
  EXPECT_EQ(st.Subscribers, 1);
  ASSERT_EQ(st.Targets.size(), 2u);
  EXPECT_EQ(st.Targets[0].Deliver, "osc " + oscRx.Addr());
  EXPECT_EQ(st.Targets[0].Format, "compact");
  // The query of the webhook's URL, "?key=k", must not show up in the statistics.
  EXPECT_EQ(st.Targets[1].Deliver, "webhook " + httpRx.URL("/in"));

  serve.request_stop();
  serve.join();
  EXPECT_FALSE(serveErr);
  run.request_stop();
}

}  // namespace
}  // namespace tovanel::subs
