/*
 * Checks the address helpers on plain values, then the console diagnosis on monitor::Console
 * values made by hand, so no monitor or network is needed. The ReachTest fixture gives the stage
 * service a console store with its own file and a fake clock, and passes addresses through
 * LocalNets on their way to ConsoleReachOn. A console has to be seen answering before a quiet one
 * at the same address can be named, so the order of calls within a test matters. ConsoleReach
 * itself is tried only without a monitor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/consoles.h"
#include "internal/stageweb/routes_test.h"

namespace tovanel::stageweb {
namespace {

using ::testing::HasSubstr;

TEST(LocalNets, IPv4OnlyWithoutLoopbackOrLinkLocalAscending) {
  // Five of the eight entries drop out, each for its own reason: loopback, IPv6, link-local, no
  // address at all, and a prefix over 32. The two on 192.168.1 both stay.
  auto nets = LocalNets({"192.168.1.23/24", "127.0.0.1/8", "fe80::1/64", "169.254.3.4/16", "10.0.0.5/8",
                         "192.168.1.40/24", "not an address/24", "10.0.0.6/33"});
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0].Address, "10.0.0.5");
  EXPECT_EQ(nets[0].Prefix, 8);
  EXPECT_EQ(nets[1].Address, "192.168.1.23");
  EXPECT_EQ(nets[2].Address, "192.168.1.40");
}

TEST(NetWords, ByPrefixLength) {
  struct Case {
    LocalNet net;
    std::string want;
  };
  const Case cases[] = {
      {{"192.168.1.23", 24}, "192.168.1.x"}, {{"192.168.1.23", 28}, "192.168.1.x"},
      {{"172.16.5.9", 20}, "172.16.x.x"},    {{"172.16.5.9", 16}, "172.16.x.x"},
      {{"10.0.0.5", 8}, "10.0.0.0/8"},       {{"10.200.7.5", 12}, "10.192.0.0/12"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetWords(c.net), c.want) << c.net.Address << "/" << c.net.Prefix;
}

// Three items are the first case with a comma; two must have none.
TEST(AndList, Words) {
  EXPECT_EQ(AndList({}), "");
  EXPECT_EQ(AndList({"a"}), "a");
  EXPECT_EQ(AndList({"a", "b"}), "a and b");
  EXPECT_EQ(AndList({"a", "b", "c"}), "a, b and c");
}

// Runs ConsoleReachOn against a real store of remembered consoles, without a monitor.
class ReachTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    svc_->Consoles = std::make_shared<stage::Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->Consoles->clock = &clock_;
    // The pages share the fixture's service, so what ConsoleReachOn remembers can be read back
    // through svc_.
    pages_.Stage = svc_;
    // Keeps the log lines that the test of a failed record reads through Lines.
    KeepLog();
  }
  base::Json Reach(const monitor::Console& c, const std::vector<std::string>& addrs) {
    return ConsoleReachOn(pages_, srv_, c, LocalNets(addrs));
  }
  // Name and serial together make the record's key, "FOH S123". A test that clears one field gets
  // a console that differs in just that.
  static monitor::Console Answering() {
    monitor::Console c;
    c.Host = "192.168.1.62";
    c.Reachable = true;
    c.LastCheck = base::Now();
    c.Name = "FOH";
    c.Model = "wing-rack";
    c.Hardware = "ngc-rack";
    c.Serial = "S123";
    return c;
  }
  // With LastCheck and Error set, the diagnosis goes past "checking". The error text is never
  // shown, so its fixed address doesn't matter when another host is passed.
  static monitor::Console Quiet(std::string host) {
    monitor::Console c;
    c.Host = std::move(host);
    c.LastCheck = base::Now();
    c.Error = "console 192.168.2.40 did not answer WING?";
    return c;
  }

  // The clock stands still, so a record's LastSeen can be compared exactly.
  base::FakeClock clock_{base::Time::FromUnix(1'700'000'000)};
  Pages pages_;
};

TEST_F(ReachTest, AnAnsweringConsoleIsRememberedAndNamesItselfOnceQuiet) {
  base::Json ok = Reach(Answering(), {"192.168.1.23/24"});
  // Compares the whole object, so a stray key such as known or last_seen on an answering console
  // would fail here.
  EXPECT_EQ(ok, (base::Json{{"state", "answering"},
                            {"ok", true},
                            {"level", "ok"},
                            {"title", "Console"},
                            {"summary", "Answering"},
                            {"message", "FOH answers at 192.168.1.62."},
                            {"host", "192.168.1.62"},
                            {"name", "FOH"},
                            {"model", "wing-rack"},
                            {"hardware", "ngc-rack"},
                            {"addresses", {"192.168.1.23"}},
                            {"networks", {"192.168.1.x"}}}));
  auto [rec, found] = svc_->Consoles->Get("FOH S123");
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.Host, "192.168.1.62");
  EXPECT_EQ(rec.Model, "wing-rack");
  EXPECT_EQ(rec.LastSeen, clock_.Now());

  // Gone quiet: named from the record, on this computer's network.
  base::Json quiet = Reach(Quiet("192.168.1.62"), {"192.168.1.23/24"});
  EXPECT_EQ(quiet["state"], "not_answering");
  EXPECT_EQ(quiet["level"], "problem");
  EXPECT_EQ(quiet["message"],
            "Not connected: FOH (192.168.1.62) isn't answering. Check it's switched on and its network cable is in, "
            "or find the WING again if its address changed.");
  EXPECT_EQ(quiet["known"], true);
  EXPECT_EQ(quiet["model"], "wing-rack");
  EXPECT_EQ(quiet["last_seen"], base::Json(clock_.Now()));
  EXPECT_EQ(quiet["fix"], "#settings/console");
  // The page gets the keys in the order they were set: state from the starting object, fix added
  // after all the rest.
  EXPECT_EQ(quiet.items().begin().key(), "state");
  EXPECT_EQ((--quiet.end()).key(), "fix");
}

TEST_F(ReachTest, AnotherNetworkIsToldApartFromOneSwitchedOff) {
  // The addresses are given in falling order, so the networks below also show the sorting.
  base::Json wrong = Reach(Quiet("192.168.2.40"), {"192.168.1.23/24", "10.0.0.5/8"});
  EXPECT_EQ(wrong["state"], "wrong_network");
  EXPECT_EQ(wrong["summary"], "On another network");
  EXPECT_EQ(wrong["networks"], (base::Json{"10.0.0.0/8", "192.168.1.x"}));
  EXPECT_THAT(std::string(wrong["message"]),
              HasSubstr("This computer is on 10.0.0.0/8 and 192.168.1.x; the console was set to 192.168.2.40."));
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // message begins. Nothing was remembered for this host, hence "the console".
  EXPECT_EQ(wrong["message"].get<std::string>().rfind("Not connected: the console (192.168.2.40)", 0), 0u);
  EXPECT_FALSE(wrong.contains("known"));

  struct Case {
    std::string host;
    std::vector<std::string> addrs;
    std::string state;
  };
  // Each host would be quiet in the same way; only the comparison with this computer's networks
  // decides the state.
  const Case cases[] = {
      {"wing.local", {"192.168.1.23/24"}, "not_answering"},  // a name is never another network
      {"127.0.0.1", {"192.168.1.23/24"}, "not_answering"},   // a virtual console on this computer
      {"fe80::1", {"192.168.1.23/24"}, "not_answering"},
      {"192.168.2.40", {}, "not_answering"},                 // no network of this computer to compare
      {"192.168.1.99", {"192.168.1.23/24"}, "not_answering"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reach(Quiet(c.host), c.addrs)["state"], c.state) << c.host;

  // Before the first probe has finished: still asking.
  monitor::Console first;
  // Neither LastCheck nor Error is set, which is how a console looks before its first check.
  first.Host = "192.168.1.62";
  base::Json asking = Reach(first, {});
  EXPECT_EQ(asking["state"], "checking");
  EXPECT_EQ(asking["message"], "Asking the console at 192.168.1.62…");
  EXPECT_FALSE(asking.contains("fix"));
}

TEST_F(ReachTest, AConsoleWithoutAModelCountsAsNotAnswering) {
  // Only the model is taken away: the console still counts as reachable and has a name and serial,
  // so the missing model alone decides.
  monitor::Console c = Answering();
  c.Model.clear();
  EXPECT_EQ(Reach(c, {"192.168.1.23/24"})["state"], "not_answering");
  // Nothing may be remembered either, or a half-read console would later be named from its record.
  EXPECT_TRUE(svc_->Consoles->All().empty());
}

TEST_F(ReachTest, ARecordThatCantBeKeptIsOnlyLogged) {
  // The write returns an error on failure, so ASSERT_FALSE means the file was written. Its content
  // can't be read as records, which makes Remember fail.
  ASSERT_FALSE(base::WriteFileAtomic(Path("consoles.json"), "not json", 0640));
  EXPECT_EQ(Reach(Answering(), {})["state"], "answering");
  auto lines = Lines();
  // Exactly one line: the failure is logged once and nothing else is.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=WARN msg=\"admin: couldn't remember the console\" err="));
}

TEST(ConsoleReach, WithoutAMonitorStillChecking) {
  // A default server has no monitor, so ConsoleReach returns before it asks for this computer's
  // addresses and the result is the same on any machine.
  admin::Server srv;
  base::Json got = ConsoleReach(Pages{}, srv);
  EXPECT_EQ(got["state"], "checking");
  EXPECT_EQ(got["message"], "");
  EXPECT_EQ(got["addresses"], base::Json::array());
}

}  // namespace
}  // namespace tovanel::stageweb
