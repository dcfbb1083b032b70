/*
 * Feeds made-up console states and interface addresses through the reach rules and compares the
 * resulting JSON, wording included. The helpers that pick and word networks are tested alone
 * first; the fixture then joins them to a ConsoleWatch whose two record hooks read and write a
 * map. An answering console writes to that map and a quiet one is named from it, so the order of
 * calls within a test matters. Times are fixed Unix seconds, which lets the tests compare them
 * exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include "internal/admin/kit/reach.h"
#include "internal/admin/server.h"
#include "internal/base/log.h"
#include "internal/monitor/monitor.h"

namespace tovanel::admin::kit {
namespace {

using ::testing::HasSubstr;

TEST(LocalNets, IPv4OnlyWithoutLoopbackOrLinkLocalAscending) {
  auto nets = LocalNets({"192.168.1.23/24", "127.0.0.1/8", "fe80::1/64", "169.254.3.4/16", "10.0.0.5/8",
                         "192.168.1.40/24", "not an address/24", "10.0.0.6/33", "10.0.0.7"});
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0].Address, "10.0.0.5");
  EXPECT_EQ(nets[0].Prefix, 8);
  EXPECT_EQ(nets[1].Address, "192.168.1.23");
  EXPECT_EQ(nets[2].Address, "192.168.1.40");
}

TEST(LocalNets, AListThatCantBeHadIsNoNetwork) {
  // The explicit std::function type lets the same variable take a second lambda below; each lambda
  // has a type of its own. That second run shows the empty result came from the error and not from
  // this way of calling.
  std::function<base::Result<std::vector<std::string>>()> addrs = []() -> base::Result<std::vector<std::string>> {
    return std::unexpected(base::NewError("list interfaces: permission denied"));
  };
  EXPECT_TRUE(LocalNets(addrs).empty());
  addrs = []() -> base::Result<std::vector<std::string>> { return std::vector<std::string>{"192.168.1.23/24"}; };
  ASSERT_EQ(LocalNets(addrs).size(), 1u);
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
      {{"10.200.7.5", 0}, "0.0.0.0/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetWords(c.net), c.want) << c.net.Address << "/" << c.net.Prefix;
}

TEST(AndList, Words) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  // Only the last pair is joined by "and", with no comma before it; an empty list gives empty
  // text, not a stray "and".
  const Case cases[] = {
      {{}, ""},
      {{"10.0.0.0/8"}, "10.0.0.0/8"},
      {{"10.0.0.0/8", "192.168.1.x"}, "10.0.0.0/8 and 192.168.1.x"},
      {{"a", "b", "c"}, "a, b and c"},
      {{"a", "b", "c", "d"}, "a, b, c and d"},
  };
  for (const auto& c : cases) EXPECT_EQ(AndList(c.items), c.want) << c.want;
}

// A server whose console records are a map of this test's own, as the
// composition root fills them from the stage's console records.
class ReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, log_.Output());
    // Records are kept by identity, so the same console seen again replaces its record. LastSeen
    // is stamped with a fixed time whatever the caller passed, which the last_seen checks below
    // rely on.
    srv_.RememberConsole = [this](const KnownConsole& seen) -> base::Error {
      if (refuse_) return base::NewError("consoles.json: read-only file system");
      KnownConsole k = seen;
      k.LastSeen = base::Time::FromUnix(1'700'000'000);
      records_[seen.Identity] = k;
      return {};
    };
    // A record for the asked host wins at once; otherwise the most recently seen one is returned,
    // even though it belongs to another address. On equal times the first by identity stays, and
    // an empty map gives no record.
    srv_.LastKnownConsole = [this](std::string_view host) -> std::optional<KnownConsole> {
      std::optional<KnownConsole> best;
      for (const auto& [id, k] : records_) {
        if (k.Host == host) return k;
        if (!best || best->LastSeen < k.LastSeen) best = k;
      }
      return best;
    };
  }
  // Converts to JSON so that tests also see which keys are left out. With an answering console
  // this call has a side effect: it fills records_.
  base::Json Reach(const monitor::Console& c, const std::vector<std::string>& addrs) {
    return base::Json(srv_.ConsoleReachOn(c, LocalNets(addrs)));
  }
  // Name and Serial together form the identity "FOH S123" under which the record is kept.
  static monitor::Console Answering() {
    monitor::Console c;
    c.Host = "192.168.1.62";
    c.Reachable = true;
    c.LastCheck = base::Time::FromUnix(1'700'000'000);
    c.Name = "FOH";
    c.Model = "wing-rack";
    c.Hardware = "ngc-rack";
    c.Serial = "S123";
    return c;
  }
  // LastCheck is what sets this apart from a console not probed yet, which would read as
  // "checking". Name and LastSeen stay unset, so whatever the reach says of them must come from a
  // record.
  static monitor::Console Quiet(std::string host) {
    monitor::Console c;
    c.Host = std::move(host);
    c.LastCheck = base::Time::FromUnix(1'700'000'100);
    c.Error = "console did not answer WING?";
    return c;
  }

  // Declared before srv_ because members are destroyed in reverse order: the logger held by srv_
  // writes to this buffer and must go first.
  base::LogBuffer log_;
  ConsoleWatch srv_;
  std::map<std::string, KnownConsole> records_;
  // Makes RememberConsole fail before it touches the map.
  bool refuse_ = false;
};

TEST_F(ReachTest, AnAnsweringConsoleIsRememberedAndNamesItselfOnceQuiet) {
  base::Json ok = Reach(Answering(), {"192.168.1.23/24"});
  // Comparing the whole object also proves that "known", "last_seen" and "fix" are absent while
  // the console answers.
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
  // Counted before the lookups below, because operator[] on a map would insert an empty record and
  // hide a missing one.
  ASSERT_EQ(records_.count("FOH S123"), 1u);
  EXPECT_EQ(records_["FOH S123"].Host, "192.168.1.62");
  EXPECT_EQ(records_["FOH S123"].Model, "wing-rack");

  // Gone quiet: named from the record, on this computer's network.
  base::Json quiet = Reach(Quiet("192.168.1.62"), {"192.168.1.23/24"});
  EXPECT_EQ(quiet["state"], "not_answering");
  EXPECT_EQ(quiet["level"], "problem");
  EXPECT_EQ(quiet["summary"], "Not answering");
  EXPECT_EQ(quiet["message"],
            "Not connected: FOH (192.168.1.62) isn't answering. Check it's switched on and its network cable is in, "
            "or find the WING again if its address changed.");
  EXPECT_EQ(quiet["known"], true);
  EXPECT_EQ(quiet["model"], "wing-rack");
  EXPECT_EQ(quiet["last_seen"], base::Json(base::Time::FromUnix(1'700'000'000)));
  EXPECT_EQ(quiet["fix"], "#settings/console");
  // Checks that keys keep the order they were written in. Sorted by name, the object would begin
  // with "addresses" and end with "title".
  EXPECT_EQ(quiet.items().begin().key(), "state");
  EXPECT_EQ((--quiet.end()).key(), "fix");

  // The record is an hour old, the watch heard the console a minute ago:
  // the last answer is the one said; an older one leaves the record's.
  struct Case {
    int64_t heard;
    int64_t want;
  } cases[] = {{1'700'003'540, 1'700'003'540}, {1'699'000'000, 1'700'000'000}, {0, 1'700'000'000}};
  for (const Case& c : cases) {
    monitor::Console later = Quiet("192.168.1.62");
    // Zero means the watch never heard the console, so LastSeen stays unset instead of becoming
    // the epoch. 1'700'003'540 is 59 minutes after the record's stamp and wins; 1'699'000'000 is
    // before it and loses. Quiet consoles don't renew the record, so the cases don't affect each
    // other.
    if (c.heard) later.LastSeen = base::Time::FromUnix(c.heard);
    EXPECT_EQ(Reach(later, {"192.168.1.23/24"})["last_seen"], base::Json(base::Time::FromUnix(c.want))) << c.heard;
  }
}

TEST_F(ReachTest, AnotherNetworkIsToldApartFromOneSwitchedOff) {
  base::Json wrong = Reach(Quiet("192.168.2.40"), {"192.168.1.23/24", "10.0.0.5/8"});
  EXPECT_EQ(wrong["state"], "wrong_network");
  EXPECT_EQ(wrong["summary"], "On another network");
  // The addresses were passed in the other order, so this also checks the sorting.
  EXPECT_EQ(wrong["addresses"], (base::Json{"10.0.0.5", "192.168.1.23"}));
  EXPECT_EQ(wrong["networks"], (base::Json{"10.0.0.0/8", "192.168.1.x"}));
  EXPECT_EQ(wrong["message"],
            "Not connected: the console (192.168.2.40) isn't answering. This computer is on 10.0.0.0/8 and "
            "192.168.1.x; the console was set to 192.168.2.40. Join the console's network, or find the WING again "
            "if its address changed.");
  // No console has answered in this test, so there is no record to name this one from.
  EXPECT_FALSE(wrong.contains("known"));

  struct Case {
    std::string host;
    std::vector<std::string> addrs;
    std::string state;
  };
  const Case cases[] = {
      {"wing.local", {"192.168.1.23/24"}, "not_answering"},         // a name is never another network
      {"192.168.2.40:2223", {"192.168.1.23/24"}, "not_answering"},  // nor an address with a port
      {"127.0.0.1", {"192.168.1.23/24"}, "not_answering"},          // a virtual console on this computer
      {"fe80::1", {"192.168.1.23/24"}, "not_answering"},
      {"192.168.2.40", {}, "not_answering"},                  // no network of this computer to compare
      {"192.168.2.40", {"169.254.3.4/16"}, "not_answering"},  // link-local is no network
      {"192.168.1.99", {"192.168.1.23/24"}, "not_answering"},
      {"172.16.9.1", {"172.16.5.9/20"}, "not_answering"},   // inside the /20
      {"172.16.20.1", {"172.16.5.9/20"}, "wrong_network"},  // outside it, though the words match
  };
  for (const auto& c : cases) EXPECT_EQ(Reach(Quiet(c.host), c.addrs)["state"], c.state) << c.host;

  // Two addresses in one /24 are one network; three are listed with commas.
  base::Json same = Reach(Quiet("192.168.9.9"), {"192.168.1.23/24", "192.168.1.24/24"});
  EXPECT_EQ(same["addresses"].size(), 2u);
  EXPECT_EQ(same["networks"], (base::Json{"192.168.1.x"}));
  base::Json three = Reach(Quiet("192.168.9.9"), {"192.168.1.23/24", "10.0.0.5/8", "172.16.5.9/20"});
  EXPECT_THAT(three["message"].get<std::string>(),
              HasSubstr("This computer is on 10.0.0.0/8, 172.16.x.x and 192.168.1.x;"));
}

// Without a LastCheck nothing has failed yet, so the level is "info" and no fix is offered, even
// with no local network at all.
TEST_F(ReachTest, BeforeTheFirstProbeItIsStillAsking) {
  monitor::Console first;
  first.Host = "192.168.1.62";
  base::Json asking = Reach(first, {});
  EXPECT_EQ(asking["state"], "checking");
  EXPECT_EQ(asking["level"], "info");
  EXPECT_EQ(asking["message"], "Asking the console at 192.168.1.62\u2026");
  EXPECT_FALSE(asking.contains("fix"));
}

// Reachable is still true here; the missing model alone decides. Nothing is remembered either, so
// a half-answered probe can't replace a good record.
TEST_F(ReachTest, AConsoleWithoutAModelCountsAsNotAnswering) {
  monitor::Console c = Answering();
  c.Model.clear();
  EXPECT_EQ(Reach(c, {"192.168.1.23/24"})["state"], "not_answering");
  EXPECT_TRUE(records_.empty());
}

TEST_F(ReachTest, TheRecordNamesTheQuietConsoleEvenWhenItsNameDiffers) {
  records_["Stage left S9"] = KnownConsole{.Identity = "Stage left S9",
                                           .Host = "192.168.1.70",
                                           .Name = "Stage left",
                                           .Model = "wing-compact",
                                           .LastSeen = base::Time::FromUnix(1'600'000'000)};
  monitor::Console c = Quiet("192.168.1.62");
  c.Name = "FOH";  // last heard, before it went quiet
  base::Json got = Reach(c, {"192.168.1.23/24"});
  EXPECT_EQ(got["known"], true) << "another console's record is the most recently seen";
  EXPECT_EQ(got["name"], "Stage left");
  EXPECT_THAT(got["message"].get<std::string>(), HasSubstr("Not connected: Stage left (192.168.1.62)"));

  // With a nameless record the text says "the console"; it doesn't fall back to "FOH", the name in
  // the probe's own state.
  records_["Stage left S9"].Name.clear();
  EXPECT_THAT(Reach(c, {"192.168.1.23/24"})["message"].get<std::string>(),
              HasSubstr("Not connected: the console (192.168.1.62)"));
}

// Failing to store the record must not change what the page shows: the state stays "answering" and
// the failure goes to the log as a warning.
TEST_F(ReachTest, ARecordThatCantBeKeptIsOnlyLogged) {
  refuse_ = true;
  EXPECT_EQ(Reach(Answering(), {})["state"], "answering");
  EXPECT_THAT(log_.Text(), HasSubstr("level=WARN msg=\"admin: couldn't remember the console\" err="));
}

// Uses a bare ConsoleWatch with no monitor and no hooks set. Empty host, message and lists are
// still written, the lists as empty arrays, while name, model and hardware are left out.
TEST(ConsoleReach, WithoutAMonitorStillChecking) {
  ConsoleWatch watch;
  EXPECT_EQ(base::Json(watch.ConsoleReach()), (base::Json{{"state", "checking"},
                                                        {"ok", false},
                                                        {"level", "info"},
                                                        {"title", "Console"},
                                                        {"summary", "Checking"},
                                                        {"message", ""},
                                                        {"host", ""},
                                                        {"addresses", base::Json::array()},
                                                        {"networks", base::Json::array()}}));
}

}  // namespace
}  // namespace tovanel::admin::kit
