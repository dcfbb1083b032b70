#include "internal/monitor/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/relay/records_test.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"

namespace tovanel::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using testkit::EP;
using testkit::IP;

std::string JSON(const base::Json& j) {
  auto text = base::MarshalJSON(j);
  EXPECT_TRUE(text) << text.error().Message();
  return text ? *text : "";
}


relay::Message Msg(base::Time t, std::string_view client, std::string address, bool allowed) {
  relay::Message m;
  m.Time = t;
  m.Listener = "foh/osc";
  m.Session = 4;
  m.Client = EP(client);
  m.Dir = relay::Direction::kUp;
  m.Address = std::move(address);
  m.Tags = "f";
  m.Args = "0.5";
  m.Size = 20;
  m.Hex = "2f63682f";
  m.Allowed = allowed;
  m.Kind = relay::MessageKind::kWrite;
  m.User = "anna";
  m.Role = "observer";
  m.Rule = "observer";
  if (!allowed) m.Reason = "observer may not set " + m.Address;
  return m;
}

// A relay as the monitor sees it: live sessions, and ending them reports the
// session through OnEnd outside its own lock, as the real relays do.
class FakeRelay : public Relay {
 public:
  explicit FakeRelay(base::Clock& clock) : clock_(clock) {}

  std::function<void(const relay::Session&)> OnEnd;

  void Add(relay::Session s) {
    std::lock_guard lock(mu_);
    live_[s.ID] = std::move(s);
  }
  void SetBytes(uint64_t id, int64_t up, int64_t down) {
    std::lock_guard lock(mu_);
    live_[id].BytesUp = up;
    live_[id].BytesDown = down;
  }
  void Remove(uint64_t id) {
    std::lock_guard lock(mu_);
    live_.erase(id);
  }
  std::vector<std::string> Reasons() const {
    std::lock_guard lock(mu_);
    return reasons_;
  }

  bool Disconnect(uint64_t id, std::string_view reason) override {
    relay::Session s;
    {
      std::lock_guard lock(mu_);
      auto it = live_.find(id);
      if (it == live_.end()) return false;
      s = End(it->second, reason);
      live_.erase(it);
    }
    if (OnEnd) OnEnd(s);
    return true;
  }
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) override {
    std::vector<relay::Session> ended;
    {
      std::lock_guard lock(mu_);
      for (auto it = live_.begin(); it != live_.end();) {
        if (it->second.Client.SameAddress(ip)) {
          ended.push_back(End(it->second, reason));
          it = live_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& s : ended) {
      if (OnEnd) OnEnd(s);
    }
    return static_cast<int>(ended.size());
  }
  std::vector<relay::Session> Sessions() const override {
    std::lock_guard lock(mu_);
    std::vector<relay::Session> out;
    for (const auto& [id, s] : live_) out.push_back(s);
    return out;
  }

 private:
  relay::Session End(relay::Session s, std::string_view reason) {
    s.End = clock_.Now();
    s.Reason = std::string(reason);
    std::lock_guard lock(rmu_);
    reasons_.push_back(s.Reason);
    return s;
  }
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<uint64_t, relay::Session> live_;
  mutable std::mutex rmu_;
  std::vector<std::string> reasons_;
};

const base::Time kStart = base::Time::Date(2026, 1, 31, 19, 0, 0, 0);

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() : clock(kStart) {
    mon = New("Tovanel", "0.4.8", "console.local", 2222,
              {Listener{.Name = "foh",
                        .Address = "192.168.1.10",
                        .VirtualName = "FOH",
                        .Allow = {"192.168.1.0/24"},
                        .Role = "operator"},
               Listener{.Name = "stage", .Address = "192.168.1.11", .VirtualName = "Stage", .Role = "observer"}},
              &clock);
    mon->Query = [this](std::stop_token) -> base::Result<wing::Identity> {
      std::function<base::Result<wing::Identity>()> next;
      {
        std::lock_guard lock(qmu);
        queries++;
        if (!answers.empty()) {
          next = std::move(answers.front());
          answers.pop_front();
        }
      }
      if (!next) return std::unexpected(base::NewError("console console.local did not answer WING?"));
      return next();
    };
  }
  ~MonitorTest() override { StopServe(); }

  // The probe's next answers, in order; after them every probe fails.
  void Answer(wing::Identity id, base::Duration rtt = 1500us) {
    std::lock_guard lock(qmu);
    answers.push_back([this, id, rtt]() -> base::Result<wing::Identity> {
      clock.Advance(rtt);
      return id;
    });
  }
  void Fail(std::string text) { Fail(base::NewError(text)); }
  void Fail(base::Error err) {
    std::lock_guard lock(qmu);
    answers.push_back([err]() -> base::Result<wing::Identity> { return std::unexpected(err); });
  }
  int Queries() {
    std::lock_guard lock(qmu);
    return queries;
  }

  void StartServe() {
    serving.Start(*mon);
    ASSERT_TRUE(clock.BlockUntilWaiters(1));  // the first probe is done, Serve waits
  }
  void StopServe() { serving.Stop(); }
  // Moves time on and waits until Serve has done what fell due and waits again.
  void Step(base::Duration d) {
    clock.Advance(d);
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }

  std::shared_ptr<FakeRelay> AddFake(const std::string& name) {
    auto r = std::make_shared<FakeRelay>(clock);
    r->OnEnd = [m = mon.get()](const relay::Session& s) { m->SessionEnded(s); };
    mon->AddRelay(name, r);
    return r;
  }

  std::vector<std::string> EventTypes() {
    std::vector<std::string> out;
    if (auto evs = mon->RecentEvents()) {
      for (const auto& e : *evs) out.push_back(e.Type);
    }
    return out;
  }
  Event LastEvent() {
    auto evs = mon->RecentEvents();
    EXPECT_TRUE(evs);
    return evs ? evs->back() : Event{};
  }

  static wing::Identity Id(std::string model = "WING") {
    return wing::Identity{.Model = std::move(model),
                          .IP = "10.9.9.9",
                          .Name = "FOH Desk",
                          .Hardware = "ngc-full",
                          .Serial = "S123",
                          .Firmware = "3.1-0"};
  }

  base::FakeClock clock;
  std::shared_ptr<Monitor> mon;
  std::mutex qmu;
  std::deque<std::function<base::Result<wing::Identity>()>> answers;
  int queries = 0;
  testkit::Serving serving;
};

// ---- The console probe ----

TEST_F(MonitorTest, ProbeFailuresAndRecoveries) {
  Fail("console console.local did not answer WING?");
  // The socket's own words never reach the pages: where it looked, and what
  // to check.
  Fail(base::Wrap(base::ErrConnRefused, "udp recv 127.0.0.2:2222"));
  Answer(Id(), 1500us);
  Answer(Id(), 2000us);
  Fail("console console.local did not answer WING?");
  Answer(Id(), 2250us);
  int backs = 0;  // the console came back after being unreachable
  mon->OnConsoleBack = [&] { backs++; };
  StartServe();

  // The first probe fails: console_down with the error, never seen.
  EXPECT_EQ(JSON(mon->Status().Console),
            R"({"host":"console.local","reachable":false,"rtt_ms":0,"last_check":"2026-01-31T19:00:00Z",)"
            R"("last_seen":"0001-01-01T00:00:00Z","error":"console console.local did not answer WING?",)"
            R"("checks_ok":0,"checks_failed":1})");
  EXPECT_THAT(EventTypes(), ElementsAre("console_down"));
  EXPECT_EQ(
      JSON(LastEvent()),
      R"({"time":"2026-01-31T19:00:00Z","type":"console_down","detail":"console console.local did not answer WING?"})");

  // A further failure only updates the text and the counter.
  Step(5s);
  EXPECT_EQ(Queries(), 2);
  Console c = mon->Status().Console;
  EXPECT_EQ(c.Error,
            "nothing answers at console.local: check that the console is on, and that console.host is its address");
  EXPECT_EQ(c.ChecksFailed, 2);
  EXPECT_THAT(EventTypes(), ElementsAre("console_down"));

  // Success: console_up with the host, the round trip, the identity.
  Step(5s);
  EXPECT_EQ(JSON(mon->Status().Console),
            R"({"host":"console.local","reachable":true,"rtt_ms":1.5,"last_check":"2026-01-31T19:00:10.0015Z",)"
            R"("last_seen":"2026-01-31T19:00:10.0015Z","model":"WING","name":"FOH Desk","hardware":"ngc-full",)"
            R"("firmware":"3.1-0","serial":"S123","checks_ok":1,"checks_failed":2})");
  EXPECT_EQ(JSON(LastEvent()), R"({"time":"2026-01-31T19:00:10.0015Z","type":"console_up","detail":"console.local"})");
  EXPECT_EQ(backs, 1);

  Step(5s);  // still up: nothing new
  EXPECT_THAT(EventTypes(), ElementsAre("console_down", "console_up"));
  EXPECT_EQ(mon->Status().Console.RttMs, 2.0);

  Step(5s);  // down again: the identity and the last round trip stay
  c = mon->Status().Console;
  EXPECT_FALSE(c.Reachable);
  EXPECT_EQ(c.RttMs, 2.0);
  EXPECT_EQ(c.Model, "WING");
  EXPECT_EQ(c.LastSeen, kStart.Add(15s + 3500us));
  EXPECT_FALSE(mon->ConsoleIdentity().second);

  Step(5s);  // and up: the error is gone from the view
  EXPECT_THAT(EventTypes(), ElementsAre("console_down", "console_up", "console_down", "console_up"));
  c = mon->Status().Console;
  EXPECT_EQ(c.RttMs, 2.25);
  EXPECT_EQ(JSON(c).find("error"), std::string::npos);
  EXPECT_EQ(c.ChecksOK, 3);
  EXPECT_EQ(c.ChecksFailed, 3);
  EXPECT_EQ(backs, 2);
}

// Another console in the place of the one read (its model, name, serial,
// hardware or firmware), or the same one restarted on other firmware, may
// hold other values than those read: as good as a console back from an
// outage, though no probe missed it. What a console says of itself for
// the first time is not another console.
TEST_F(MonitorTest, AnotherConsoleAnsweringIsAConsoleBack) {
  struct Case {
    std::string what;
    std::function<void(wing::Identity&)> change;
    bool back;
  };
  const std::vector<Case> cases = {
      {"the same console", [](wing::Identity&) {}, false},
      {"the same console at another address", [](wing::Identity& id) { id.IP = "10.9.9.10"; }, false},
      {"another model", [](wing::Identity& id) { id.Model = "wing-compact"; }, true},
      {"another name", [](wing::Identity& id) { id.Name = "Church Compact"; }, true},
      {"another serial", [](wing::Identity& id) { id.Serial = "S999"; }, true},
      {"other hardware", [](wing::Identity& id) { id.Hardware = "ngc-compact"; }, true},
      {"other firmware", [](wing::Identity& id) { id.Firmware = "3.2-0"; }, true},
  };
  // Each case's console answers, then the first one again.
  Answer(Id());
  for (const Case& c : cases) {
    wing::Identity then = Id();
    c.change(then);
    Answer(then);
    Answer(Id());
  }
  int backs = 0;
  mon->OnConsoleBack = [&] { backs++; };
  StartServe();
  EXPECT_EQ(backs, 0) << "the first answer";
  int want = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step(5s);
    want += c.back ? 1 : 0;
    EXPECT_EQ(backs, want);
    Step(5s);  // and the first one back: once more
    want += c.back ? 1 : 0;
    EXPECT_EQ(backs, want);
  }
  EXPECT_THAT(EventTypes(), ElementsAre("console_up"));
}

// The meter link back and reporting: the console may have restarted
// between two probes. It is probed at once, and one return is one console
// back, whichever of the two saw it first; a console that doesn't answer
// the probe yet is no console back.
TEST_F(MonitorTest, AnotherLinksReturnIsOneConsoleBack) {
  const base::Error refused = base::Wrap(base::ErrConnRefused, "udp recv 127.0.0.2:2222");
  Answer(Id());  // the first probe
  Answer(Id());  // the link's return, the probes never saw it away
  Answer(Id());
  Fail(refused);
  Answer(Id());  // the probes see it back
  Answer(Id());  // the link's return just after: the same return
  Answer(Id());
  Answer(Id());
  Answer(Id());
  Fail(refused);  // the link's return, the console not yet answering probes
  Answer(Id());
  std::atomic<int> backs = 0;
  mon->OnConsoleBack = [&] { backs++; };
  // Waits for the probe a sign asks for, and for Serve to wait again.
  const auto probed = [&](const std::function<void()>& sign) {
    const auto checks = [&] {
      Console c = mon->Status().Console;
      return c.ChecksOK + c.ChecksFailed;
    };
    const auto before = checks();
    sign();
    ASSERT_TRUE(testkit::Eventually([&] { return checks() > before; }));
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  };
  StartServe();

  probed([&] { mon->ConsoleReturned(); });
  EXPECT_EQ(backs.load(), 1);
  Step(5s);
  Step(5s);
  EXPECT_TRUE(mon->ConsoleGone());
  Step(5s);
  EXPECT_EQ(backs.load(), 2);
  probed([&] { mon->ConsoleReturned(); });
  EXPECT_EQ(backs.load(), 2);
  Step(5s);
  Step(5s);
  Step(5s);
  probed([&] { mon->ConsoleReturned(); });
  EXPECT_EQ(backs.load(), 2);
  EXPECT_TRUE(mon->ConsoleGone()) << "told at once, not at the next probe";
  EXPECT_THAT(mon->Status().Console.Error, ::testing::HasSubstr("nothing answers at console.local"));
  Step(5s);
  EXPECT_FALSE(mon->ConsoleGone());
  EXPECT_EQ(mon->Status().Console.Error, "");
  StopServe();
  EXPECT_EQ(backs.load(), 3);
  EXPECT_EQ(Queries(), 11);
}

// The console closing another link (the meter link) is the first sign of
// it going, seconds before a probe: it is gone at once, told once however
// it is seen next, and probed at once, that probe's answer being a console
// back. The change service's gate stays shut until the copy has been told
// of the return.
TEST_F(MonitorTest, AConsoleClosingAnotherLinkIsGoneAtOnce) {
  const base::Error refused = base::Wrap(base::ErrConnRefused, "udp recv 127.0.0.2:2222");
  Answer(Id());   // the first probe
  Fail(refused);  // the link closed: restarting
  Answer(Id());   // back, at the next probe
  Answer(Id());   // the link closed, the console up again before the probe
  Fail(refused);  // gone, as the probes see it
  Fail(refused);  // the link closed while it is gone
  Answer(Id());
  std::atomic<int> gones = 0, backs = 0, openBacks = 0;
  mon->OnConsoleGone = [&] { gones++; };
  mon->OnConsoleBack = [&] {
    backs++;
    if (!mon->ConsoleGone()) openBacks++;
  };
  const auto lost = [&] {
    const auto checks = [&] {
      Console c = mon->Status().Console;
      return c.ChecksOK + c.ChecksFailed;
    };
    const auto before = checks();
    // Told before the probe it asks for can answer: that probe may find the
    // console back before this thread looks again.
    const bool was = mon->ConsoleGone();
    const int told = gones.load();
    mon->ConsoleLost();
    EXPECT_TRUE(was || gones.load() > told) << "gone before the probe looks";
    ASSERT_TRUE(testkit::Eventually([&] { return checks() > before; }));
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  };
  StartServe();
  // The first probe has found the console before its link closes.
  ASSERT_TRUE(testkit::Eventually([&] { return mon->Status().Console.ChecksOK == 1; }));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));

  lost();
  EXPECT_EQ(gones.load(), 1);
  EXPECT_TRUE(mon->ConsoleGone());
  EXPECT_THAT(EventTypes(), ElementsAre("console_up", "console_down"));
  Step(5s);
  EXPECT_EQ(backs.load(), 1);
  EXPECT_FALSE(mon->ConsoleGone());

  lost();
  EXPECT_EQ(gones.load(), 2);
  EXPECT_EQ(backs.load(), 2) << "the probe asked at once found it back";
  EXPECT_FALSE(mon->ConsoleGone());
  Step(5s);
  EXPECT_EQ(gones.load(), 3);

  lost();
  EXPECT_EQ(gones.load(), 3) << "already gone";
  EXPECT_THAT(EventTypes(), ElementsAre("console_up", "console_down", "console_up", "console_down", "console_up",
                                        "console_down"));
  Step(5s);
  EXPECT_EQ(backs.load(), 3);
  EXPECT_EQ(openBacks.load(), 0) << "a change got through before the copy was told";
  EXPECT_EQ(Queries(), 7);
}

TEST_F(MonitorTest, FirstProbeSucceedingPublishesConsoleUpAndTheIdentityNeedsAModel) {
  Answer(Id(""));
  mon->OnConsoleBack = [] { ADD_FAILURE() << "the console was never away"; };
  StartServe();
  EXPECT_THAT(EventTypes(), ElementsAre("console_up"));
  EXPECT_EQ(LastEvent().Detail, "console.local");
  auto [id, known] = mon->ConsoleIdentity();
  EXPECT_TRUE(mon->Status().Console.Reachable);
  EXPECT_FALSE(known);  // reachable, but no model

  Answer(Id());
  Step(5s);
  std::tie(id, known) = mon->ConsoleIdentity();
  EXPECT_TRUE(known);
  // The configured host, never the address the console reports.
  EXPECT_EQ(id, (wing::Identity{.Model = "WING",
                                .IP = "console.local",
                                .Name = "FOH Desk",
                                .Hardware = "ngc-full",
                                .Serial = "S123",
                                .Firmware = "3.1-0"}));
}

TEST_F(MonitorTest, ServeStopsDuringASlowQueryWithoutReportingTheConsoleDown) {
  std::atomic<bool> inQuery = false;
  mon->Query = [&](std::stop_token stop) -> base::Result<wing::Identity> {
    inQuery = true;
    base::Notifier never;
    never.Wait(stop);  // as the identity query returns on a stop
    return std::unexpected(base::ErrStopped);
  };
  serving.Start(*mon);
  while (!inQuery) std::this_thread::yield();
  StopServe();
  EXPECT_FALSE(mon->RecentEvents());
  EXPECT_EQ(mon->Status().Console.ChecksFailed, 0);
}

// ---- Rates, sessions and the status view ----

TEST_F(MonitorTest, RatesNeedTwoSamplesAndVanishWithTheirSession) {
  Answer(Id());
  auto osc = AddFake("foh/osc");
  osc->Add(relay::TestSession("foh/osc", 1, "192.168.1.20:53211", kStart));
  StartServe();

  auto rates = [&] {
    auto st = mon->Status();
    EXPECT_EQ(st.Sessions.size(), 1u);
    return st.Sessions.empty() ? std::pair<double, double>{-1, -1}
                               : std::pair{st.Sessions[0].RateUpBps, st.Sessions[0].RateDownBps};
  };
  EXPECT_EQ(rates(), (std::pair<double, double>{0, 0}));
  Step(1s);  // first sample
  osc->SetBytes(1, 1000, 500);
  EXPECT_EQ(rates(), (std::pair<double, double>{0, 0}));
  Step(1s);  // second sample: a rate over the last second
  EXPECT_EQ(rates(), (std::pair<double, double>{1000, 500}));
  osc->SetBytes(1, 1000, 2500);
  Step(1s);
  EXPECT_EQ(rates(), (std::pair<double, double>{0, 2000}));
  EXPECT_EQ(mon->Status().Sessions[0].DurationMs, 3001);  // live: up to now (the probe took 1.5 ms)

  // The session ends; its sample goes at the next sampling, so a new session
  // with the same id starts from zero rates.
  osc->Remove(1);
  Step(1s);
  osc->Add(relay::TestSession("foh/osc", 1, "192.168.1.20:53212", clock.Now()));
  osc->SetBytes(1, 90000, 90000);
  Step(1s);
  EXPECT_EQ(rates(), (std::pair<double, double>{0, 0}));
  // Live bytes count in the totals only when the session ends.
  EXPECT_EQ(mon->Status().Totals.BytesUp, 0);
}

TEST_F(MonitorTest, StatusViewOfAnIdleProxy) {
  clock.Advance(2500ms);
  EXPECT_EQ(JSON(mon->Status()),
            R"({"proxy":{"name":"Tovanel","version":"0.4.8","started_at":"2026-01-31T19:00:00Z","uptime_sec":2},)"
            R"("console":{"host":"console.local","reachable":false,"rtt_ms":0,"last_check":"0001-01-01T00:00:00Z",)"
            R"("last_seen":"0001-01-01T00:00:00Z","checks_ok":0,"checks_failed":0},)"
            R"("listeners":[{"name":"foh","address":"192.168.1.10","virtual_name":"FOH","allow":["192.168.1.0/24"],)"
            R"("role":"operator"},{"name":"stage","address":"192.168.1.11","virtual_name":"Stage","allow":null,)"
            R"("role":"observer"}],"sessions":[],"blocked":[],)"
            R"("totals":{"sessions":0,"refused":0,"bytes_up":0,"bytes_down":0}})");

  // Without listeners the list is still a list; a statistics source adds
  // the subscription record, asked without the monitor's lock.
  auto bare = New("p", "v", "h", 1, {}, &clock);
  bare->SetSubscription([m = bare.get()] {
    EXPECT_TRUE(m->Allowed(IP("10.0.0.1")));  // would deadlock under the lock
    subs::Stats s;
    s.Active = true;
    s.Events = 12;
    return s;
  });
  std::string text = JSON(bare->Status());
  EXPECT_NE(text.find(R"("listeners":[],"sessions":[],"blocked":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("subscription":{"active":true,"stale":false,)"), std::string::npos) << text;
}

TEST_F(MonitorTest, SessionsAreListedByRelayNameAsText) {
  for (std::string name : {"web", "stage/osc", "stage", "foh"}) {
    auto r = AddFake(name);
    r->Add(relay::TestSession(name, 2, "10.0.0.2:1000", kStart));
    r->Add(relay::TestSession(name, 1, "10.0.0.1:1000", kStart));
  }
  std::vector<std::string> order;
  for (const auto& s : mon->Status().Sessions) order.push_back(fmt::format("{} {}", s.Listener, s.ID));
  EXPECT_THAT(order,
              ElementsAre("foh 1", "foh 2", "stage 1", "stage 2", "stage/osc 1", "stage/osc 2", "web 1", "web 2"));
}

TEST_F(MonitorTest, SessionViewJSON) {
  relay::Session s = relay::TestSession("stage/osc", 9, "[2001:db8::1]:7000", kStart);
  s.User = "anna";
  s.BytesUp = 100;
  s.BytesDown = 2000;
  s.Queries = 3;
  s.Cached = 1;
  auto r = AddFake("stage/osc");
  r->Add(s);
  clock.Advance(1234567us);
  EXPECT_EQ(JSON(mon->Status().Sessions.at(0)),
            R"({"listener":"stage/osc","id":9,"client":"[2001:db8::1]:7000","user":"anna","allowed":true,)"
            R"("start":"2026-01-31T19:00:00Z","duration_ms":1234,"bytes_up":100,"bytes_down":2000,)"
            R"("rate_up_bps":0,"rate_down_bps":0,"queries":3,"cached":1})");

  s.End = kStart.Add(2999999us);
  s.Reason = "idle";
  s.Allowed = false;
  mon->SessionEnded(s);
  EXPECT_EQ(JSON(mon->History().at(0)),
            R"({"listener":"stage/osc","id":9,"client":"[2001:db8::1]:7000","user":"anna","allowed":false,)"
            R"("reason":"idle","start":"2026-01-31T19:00:00Z","end":"2026-01-31T19:00:02.999999Z",)"
            R"("duration_ms":2999,"bytes_up":100,"bytes_down":2000,"rate_up_bps":0,"rate_down_bps":0,)"
            R"("queries":3,"cached":1})");
}

TEST_F(MonitorTest, HistoryTotalsAndSessionEvents) {
  EXPECT_EQ(JSON(base::Json(mon->History())), "[]");
  EXPECT_EQ(JSON(base::Json(mon->RecentEvents())), "null");

  relay::Session started = relay::TestSession("foh/osc", 1, "127.0.0.2:9000", kStart);
  started.User = "anna";
  mon->SessionStarted(started);
  EXPECT_EQ(JSON(LastEvent()),
            R"({"time":"2026-01-31T19:00:00Z","type":"session_started","listener":"foh/osc","session":1,)"
            R"("client":"127.0.0.2:9000","user":"anna"})");

  relay::Session refused = relay::TestSession("foh/osc", 2, "127.0.0.3:9000", kStart);
  refused.Allowed = false;
  refused.End = kStart;
  refused.Reason = "client not allowed";
  mon->SessionEnded(refused);
  EXPECT_EQ(JSON(LastEvent()),
            R"({"time":"2026-01-31T19:00:00Z","type":"session_refused","listener":"foh/osc","session":2,)"
            R"("client":"127.0.0.3:9000","detail":"client not allowed"})");
  EXPECT_EQ(JSON(mon->Status().Totals), R"({"sessions":0,"refused":1,"bytes_up":0,"bytes_down":0})");

  // 500 more ended sessions: the refusal drops out of the history.
  for (uint64_t i = 1; i <= 500; ++i) {
    relay::Session s = relay::TestSession("foh", i, "127.0.0.2:9000", kStart);
    s.End = kStart.Add(std::chrono::milliseconds(i));
    s.BytesUp = 10;
    s.BytesDown = 1;
    mon->SessionEnded(s);
  }
  auto h = mon->History();
  ASSERT_EQ(h.size(), 500u);
  EXPECT_EQ(h.front().ID, 500u);  // newest first
  EXPECT_EQ(h.back().ID, 1u);
  EXPECT_EQ(h.back().Listener, "foh");
  EXPECT_EQ(h.front().RateUpBps, 0);
  EXPECT_EQ(JSON(mon->Status().Totals), R"({"sessions":500,"refused":1,"bytes_up":5000,"bytes_down":500})");
  EXPECT_EQ(JSON(LastEvent()),
            R"({"time":"2026-01-31T19:00:00.5Z","type":"session_ended","listener":"foh","session":500,)"
            R"("client":"127.0.0.2:9000","duration_ms":500,"bytes_up":10,"bytes_down":1})");

  // The event log keeps the newest 200, oldest first.
  auto evs = mon->RecentEvents();
  ASSERT_TRUE(evs);
  ASSERT_EQ(evs->size(), 200u);
  EXPECT_EQ(evs->front().Session, 301u);
  EXPECT_EQ(evs->back().Session, 500u);
}

// ---- Administrator actions ----

TEST_F(MonitorTest, DisconnectEndsOneSessionWithTheAdminReason) {
  auto r = AddFake("foh/osc");
  r->Add(relay::TestSession("foh/osc", 1, "127.0.0.2:9000", kStart));
  EXPECT_FALSE(mon->Disconnect("nowhere", 1));
  EXPECT_FALSE(mon->Disconnect("foh/osc", 2));
  EXPECT_TRUE(mon->Disconnect("foh/osc", 1));  // the relay reports it back at once
  EXPECT_FALSE(mon->Disconnect("foh/osc", 1));
  EXPECT_THAT(r->Reasons(), ElementsAre("disconnected by admin"));
  Event e = LastEvent();
  EXPECT_EQ(e.Type, "session_ended");
  EXPECT_EQ(e.Detail, "disconnected by admin");
  EXPECT_TRUE(mon->Status().Sessions.empty());
}

TEST_F(MonitorTest, BlockAndUnblock) {
  auto a = AddFake("foh");
  auto b = AddFake("foh/osc");
  a->Add(relay::TestSession("foh", 1, "192.168.1.20:1000", kStart));
  b->Add(relay::TestSession("foh/osc", 1, "192.168.1.20:1001", kStart));
  b->Add(relay::TestSession("foh/osc", 2, "192.168.1.20:1002", kStart));
  b->Add(relay::TestSession("foh/osc", 3, "192.168.1.21:1003", kStart));

  // An IPv4 address carried in IPv6 is the IPv4 address.
  EXPECT_EQ(mon->Block(IP("::ffff:192.168.1.20")), 3);
  EXPECT_FALSE(mon->Allowed(IP("192.168.1.20")));
  EXPECT_FALSE(mon->Allowed(IP("::ffff:192.168.1.20")));
  EXPECT_FALSE(mon->Allowed(EP("192.168.1.20:5555")));
  EXPECT_TRUE(mon->Allowed(IP("192.168.1.21")));
  EXPECT_THAT(b->Reasons(), ElementsAre("blocked by admin", "blocked by admin"));
  EXPECT_EQ(JSON(LastEvent()), R"({"time":"2026-01-31T19:00:00Z","type":"client_blocked","client":"192.168.1.20"})");
  auto st = mon->Status();
  EXPECT_THAT(st.Blocked, ElementsAre("192.168.1.20"));
  ASSERT_EQ(st.Sessions.size(), 1u);
  EXPECT_EQ(st.Sessions[0].Client, "192.168.1.21:1003");

  // Again: published again, nothing left to end.
  EXPECT_EQ(mon->Block(IP("192.168.1.20")), 0);
  EXPECT_THAT(EventTypes(),
              ElementsAre("session_ended", "session_ended", "session_ended", "client_blocked", "client_blocked"));

  // Blocked addresses are listed sorted as text.
  mon->Block(IP("10.0.0.9"));
  mon->Block(IP("10.0.0.10"));
  mon->Block(IP("2001:db8::1"));
  EXPECT_THAT(mon->Status().Blocked, ElementsAre("10.0.0.10", "10.0.0.9", "192.168.1.20", "2001:db8::1"));

  size_t before = mon->RecentEvents()->size();
  EXPECT_FALSE(mon->Unblock(IP("192.168.1.21")));  // not blocked: nothing published
  EXPECT_EQ(mon->RecentEvents()->size(), before);
  EXPECT_TRUE(mon->Unblock(IP("::ffff:192.168.1.20")));
  EXPECT_EQ(JSON(LastEvent()), R"({"time":"2026-01-31T19:00:00Z","type":"client_unblocked","client":"192.168.1.20"})");
  EXPECT_TRUE(mon->Allowed(IP("192.168.1.20")));
  EXPECT_FALSE(mon->Unblock(IP("192.168.1.20")));
}

// ---- The OSC message log and denied-message events ----

TEST_F(MonitorTest, DeniedMessagesBecomeEventsAtMostOnceASecondPerClientAndAddress) {
  struct Send {
    base::Duration at;
    std::string client;
    std::string address;
    bool allowed;
    bool event;
  };
  std::vector<Send> sends = {
      {0ms, "10.0.0.5:9000", "/ch/1/fdr", false, true},     {400ms, "10.0.0.5:9000", "/ch/1/fdr", false, false},
      {500ms, "10.0.0.5:9001", "/ch/1/fdr", false, true},   // another port: its own key
      {600ms, "10.0.0.5:9000", "/ch/2/fdr", false, true},   // another address: its own key
      {700ms, "10.0.0.5:9000", "/ch/1/mute", true, false},  // allowed: logged, never an event
      {800ms, "10.0.0.5:9000", "/ch/1/fdr", false, false},  {1200ms, "10.0.0.5:9000", "/ch/1/fdr", false, true},
      {1600ms, "10.0.0.5:9000", "/ch/1/fdr", false, false}, {2000ms, "10.0.0.5:9000", "/ch/1/fdr", false, false},
      {2400ms, "10.0.0.5:9000", "/ch/1/fdr", false, true},  {2800ms, "10.0.0.5:9000", "/ch/1/fdr", false, false},
  };
  size_t events = 0;
  for (size_t i = 0; i < sends.size(); ++i) {
    const Send& s = sends[i];
    mon->OSC(Msg(kStart.Add(s.at), s.client, s.address, s.allowed));
    auto evs = mon->RecentEvents();
    size_t now = evs ? evs->size() : 0;
    EXPECT_EQ(now - events, s.event ? 1u : 0u) << "send " << i;
    events = now;
  }
  EXPECT_EQ(mon->OSCMessages()->size(), sends.size());
  EXPECT_EQ(JSON(LastEvent()),
            R"({"time":"2026-01-31T19:00:02.4Z","type":"osc_denied","listener":"foh/osc","session":4,)"
            R"x("client":"10.0.0.5:9000","user":"anna","detail":"/ch/1/fdr 0.5 (observer may not set /ch/1/fdr)"})x");
}

TEST_F(MonitorTest, TheDeniedTableIsEmptiedWhenItOutgrowsItsBound) {
  auto denied = [&](int key) { mon->OSC(Msg(kStart, "10.0.0.5:9000", fmt::format("/k/{}", key), false)); };
  auto lastDetail = [&] { return LastEvent().Detail.substr(0, LastEvent().Detail.find(' ')); };
  for (int k = 1; k <= 1000; ++k) denied(k);
  denied(1);  // still remembered
  EXPECT_EQ(lastDetail(), "/k/1000");
  denied(1001);  // the 1001st key empties the table
  EXPECT_EQ(lastDetail(), "/k/1001");
  denied(1);
  EXPECT_EQ(lastDetail(), "/k/1");
}

TEST_F(MonitorTest, OSCLogIsBoundedAndItsEntriesKeepTheirFields) {
  EXPECT_EQ(JSON(base::Json(mon->OSCMessages())), "null");

  relay::Message m = Msg(kStart, "10.0.0.5:9000", "/ch/\xc3\x28/fdr", true);
  m.Clamped = true;
  m.Original = "0.9";
  m.LatencyMs = 1.25;
  mon->OSC(m);
  relay::Message reply;
  reply.Time = kStart;
  reply.Listener = "foh/osc";
  reply.Client = EP("10.0.0.5:9000");
  reply.Dir = relay::Direction::kDown;
  reply.Size = 0;
  reply.Allowed = true;
  mon->OSC(reply);
  auto log = mon->OSCMessages();
  ASSERT_TRUE(log);
  EXPECT_EQ(JSON((*log)[0]),
            R"({"time":"2026-01-31T19:00:00Z","listener":"foh/osc","session":4,"client":"10.0.0.5:9000","dir":"up",)"
            R"("address":"/ch/\ufffd(/fdr","tags":"f","args":"0.5","size":20,"hex":"2f63682f","allowed":true,)"
            R"("kind":"write","user":"anna","role":"observer","rule":"observer","clamped":true,"original":"0.9",)"
            R"("latency_ms":1.25})");
  EXPECT_EQ(JSON((*log)[1]),
            R"({"time":"2026-01-31T19:00:00Z","listener":"foh/osc","client":"10.0.0.5:9000","dir":"down",)"
            R"("size":0,"hex":"","allowed":true})");

  for (int i = 0; i < 1000; ++i) mon->OSC(Msg(kStart.Add(std::chrono::milliseconds(i)), "10.0.0.5:9000", "/a", true));
  log = mon->OSCMessages();
  ASSERT_EQ(log->size(), 1000u);
  EXPECT_EQ(log->front().Time, kStart);  // the two first are gone
  EXPECT_EQ(log->front().Address, "/a");
  EXPECT_EQ(log->back().Time, kStart.Add(999ms));
}

// ---- Live subscriptions ----

// Pages read the rings by sequence number at their own pace: the writer
// keeps no reader state, a reader that fell behind skips ahead and learns
// how many it missed, and every reader gets the same shared items.
TEST_F(MonitorTest, RingsAreReadAtEachReadersPace) {
  EXPECT_EQ(mon->OSCSeq(), 0u);
  Feed<OSCMessage> empty = mon->OSCAfter(0);
  EXPECT_TRUE(empty.Items.empty());
  EXPECT_EQ(empty.Last, 0u);
  EXPECT_EQ(empty.Skipped, 0u);

  for (int i = 0; i < 30; ++i) mon->OSC(Msg(kStart.Add(std::chrono::milliseconds(i)), "10.0.0.5:9000", "/a", true));
  struct Case {
    uint64_t after;
    size_t max;
    uint64_t first, last, skipped;
  };
  for (const Case& c : std::vector<Case>{
           {0, 50, 1, 30, 0},    // everything held
           {10, 50, 11, 30, 0},  // from where the reader was
           {0, 5, 26, 30, 25},   // only the newest: the rest skipped
           {30, 50, 0, 30, 0},   // nothing new
           {99, 50, 0, 99, 0},   // a cursor from the future reads nothing
       }) {
    Feed<OSCMessage> f = mon->OSCAfter(c.after, c.max);
    EXPECT_EQ(f.Last, c.last) << c.after << " " << c.max;
    EXPECT_EQ(f.Skipped, c.skipped) << c.after << " " << c.max;
    if (c.first == 0) {
      EXPECT_TRUE(f.Items.empty());
      continue;
    }
    ASSERT_EQ(f.Items.size(), c.last - c.first + 1);
    EXPECT_EQ(f.Items.front()->Time, kStart.Add(std::chrono::milliseconds(c.first - 1)));
  }

  // Messages that left the ring count as skipped.
  for (int i = 0; i < 1000; ++i) mon->OSC(Msg(kStart, "10.0.0.5:9000", "/b", true));
  Feed<OSCMessage> behind = mon->OSCAfter(10, 2000);
  EXPECT_EQ(behind.Items.size(), kMaxOSC);
  EXPECT_EQ(behind.Skipped, 20u);
  EXPECT_EQ(behind.Last, 1030u);
  EXPECT_EQ(mon->OSCAfter(1029).Items.front(), behind.Items.back());  // shared, not copied

  // Events: the same rules; the recent list is the ring's content.
  for (int i = 0; i < 250; ++i) mon->SubscriptionState(i % 2 == 0, "detail");
  Feed<Event> evs = mon->EventsAfter(0);
  EXPECT_EQ(evs.Items.size(), kMaxEvents);
  EXPECT_EQ(evs.Skipped, 50u);
  EXPECT_EQ(evs.Last, 250u);
  EXPECT_EQ(mon->RecentEvents()->size(), kMaxEvents);
  EXPECT_EQ(JSON(*mon->EventsAfter(249).Items.front()),
            R"({"time":"2026-01-31T19:00:00Z","type":"subscription_ok","detail":"detail"})");

  // A reader holding items keeps them after the monitor is gone.
  mon.reset();
  EXPECT_EQ(evs.Items.back()->Type, "subscription_ok");
}

// A reader that fell behind the event log still gets every alert among the
// events it missed, first and not counted as skipped; a new reader gets the
// log as it is.
TEST_F(MonitorTest, AReaderBehindSkipsEventsButNoAlert) {
  const relay::Session s = relay::TestSession("foh/osc", 1, "10.0.0.5:9000", clock.Now());
  mon->SessionStarted(s);
  const uint64_t read = mon->EventsAfter(0).Last;
  ASSERT_EQ(read, 1u);
  mon->LogsState(true, "disk short");
  for (int i = 0; i < 100; ++i) mon->SessionStarted(s);
  mon->Block(IP("10.9.9.9"));
  for (size_t i = 0; i < kMaxEvents; ++i) mon->SessionStarted(s);

  Feed<Event> f = mon->EventsAfter(read);
  EXPECT_EQ(f.Last, 303u);
  EXPECT_EQ(f.Skipped, 100u);
  ASSERT_EQ(f.Items.size(), kMaxEvents + 2);
  EXPECT_EQ(f.Items[0]->Type, kLogsStopped);
  EXPECT_EQ(f.Items[1]->Type, kClientBlocked);
  EXPECT_EQ(f.Items[2]->Type, kSessionStarted);
  EXPECT_TRUE(mon->EventsAfter(f.Last).Items.empty());
  // Alerts still in the log come once, in their place.
  Feed<Event> near = mon->EventsAfter(250);
  EXPECT_EQ(near.Skipped, 0u);
  EXPECT_EQ(near.Items.size(), 53u);

  Feed<Event> fresh = mon->RecentFeed();
  EXPECT_EQ(fresh.Items.size(), kMaxEvents);
  EXPECT_EQ(fresh.Last, 303u);
  EXPECT_TRUE(IsAlert(kConsoleDown));
  EXPECT_FALSE(IsAlert(kOSCDenied));
}

// Each publication calls every watcher once, and none after it left.
TEST_F(MonitorTest, PublishingCallsTheWatchers) {
  std::atomic<int> a{0}, b{0};
  const uint64_t first = mon->Watch([&] { a++; });
  mon->Watch([&] { b++; });
  mon->SessionStarted(relay::TestSession("foh/osc", 1, "10.0.0.5:9000", clock.Now()));
  mon->OSC(Msg(clock.Now(), "10.0.0.5:9000", "/ch/1/fdr", true));  // a message is no event
  EXPECT_EQ(a.load(), 1);
  EXPECT_EQ(b.load(), 1);
  mon->Unwatch(first);
  mon->SessionStarted(relay::TestSession("foh/osc", 2, "10.0.0.5:9001", clock.Now()));
  EXPECT_EQ(a.load(), 1);
  EXPECT_EQ(b.load(), 2);
}

// ---- Threads ----

TEST_F(MonitorTest, CallbacksFromManyThreadsWhileServing) {
  Answer(Id());
  auto r = AddFake("foh/osc");
  StartServe();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (uint64_t i = 1; i <= 200; ++i) {
          uint64_t id = static_cast<uint64_t>(t) * 1000 + i;
          relay::Session s = relay::TestSession("foh/osc", id, fmt::format("10.0.{}.1:9000", t), clock.Now());
          r->Add(s);
          mon->SessionStarted(s);
          mon->OSC(Msg(clock.Now(), fmt::format("10.0.{}.1:9000", t), "/x", i % 3 != 0));
          (void)mon->Allowed(s.Client);
          (void)mon->Status();
          if (i % 50 == 0) mon->Block(IP(fmt::format("10.0.{}.1", t)));
          r->Disconnect(id, "done");
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) Step(1s);
    });
  }
  StopServe();
  EXPECT_EQ(mon->Status().Totals.Sessions, 800);
  EXPECT_EQ(mon->OSCMessages()->size(), 800u);
  EXPECT_EQ(mon->OSCSeq(), 800u);
}

}  // namespace
}  // namespace tovanel::monitor
