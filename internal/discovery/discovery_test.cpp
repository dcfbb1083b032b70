/*
 * Checks the discovery functions against fixed tables and over real UDP sockets on the loopback
 * address. The Peer helper answers from its own thread on a port the system picks, so the
 * QueryConsole tests need no console and no fixed port. The address and serial functions are
 * tested with worked values, and ListInterfaces is run on the machine itself.
 */
#include "internal/discovery/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "internal/testkit/endpoints.h"

namespace tovanel::discovery {
namespace {

using namespace std::chrono_literals;

using testkit::IP;

TEST(VirtualSerial, StableAndPerProxy) {
  struct Case {
    std::string proxy, listener, serial;
  };
  // The expected texts are fixed values, so a change in how the serial is derived fails here. With
  // both names empty the hash input is the single NUL byte.
  for (const Case& c : {Case{"", "", "HV6E340B9CFFB3"}, Case{"Tovanel", "stage", "HV3878E9838C43"},
                        Case{"Tovanel", "web", "HVB39E9FBB4217"}, Case{"Other", "stage", "HV394173AD6BD4"}}) {
    EXPECT_EQ(VirtualSerial(c.proxy, c.listener), c.serial) << c.proxy << "/" << c.listener;
    EXPECT_EQ(c.serial.size(), 14u);
  }
  // The zero byte keeps the two names apart.
  EXPECT_NE(VirtualSerial("ab", "c"), VirtualSerial("a", "bc"));
}

TEST(BroadcastAddr, Table) {
  struct Case {
    std::string addr;
    int bits;
    std::string want;
  };
  for (const Case& c : {Case{"192.168.1.62", 24, "192.168.1.255"}, Case{"10.0.5.9", 22, "10.0.7.255"},
                        Case{"10.1.2.3", 32, "10.1.2.3"}, Case{"10.1.2.2", 31, "10.1.2.3"},
                        Case{"10.1.2.3", 31, "10.1.2.3"}, Case{"172.16.0.1", 0, "255.255.255.255"},
                        Case{"172.16.0.1", 12, "172.31.255.255"}}) {
    EXPECT_EQ(BroadcastAddr(IP(c.addr), c.bits).Address(), c.want) << c.addr << "/" << c.bits;
  }
}

TEST(MaskPrefixLen, RunsOfOnesOnly) {
  struct Case {
    std::vector<uint8_t> mask;
    int bits;
  };
  // {255, 0, 255, 0} and {254, 255, 0, 0} have a one after a zero, so they give 0 and not a count
  // of ones. The 8-byte mask shows that the length isn't limited to 4 or 16.
  for (const Case& c : {Case{{255, 255, 255, 0}, 24}, Case{{255, 255, 252, 0}, 22}, Case{{0, 0, 0, 0}, 0},
                        Case{{255, 255, 255, 255}, 32}, Case{{255, 0, 255, 0}, 0}, Case{{254, 255, 0, 0}, 0},
                        Case{std::vector<uint8_t>(8, 255), 64}}) {
    EXPECT_EQ(MaskPrefixLen(c.mask), c.bits);
  }
}

TEST(Prefix, Contains) {
  Prefix p = Prefix::Of(IP("192.168.1.20"), 24);
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.Network.Address(), "192.168.1.0");
  EXPECT_TRUE(p.Contains(IP("192.168.1.200")));
  EXPECT_FALSE(p.Contains(IP("192.168.2.1")));
  EXPECT_FALSE(p.Contains(IP("::1")));
  // A default Prefix is invalid and holds nothing, unlike a /0 prefix, which is valid and holds
  // every IPv4 address.
  EXPECT_FALSE(Prefix{}.Contains(IP("192.168.1.1")));
  EXPECT_FALSE(Prefix::Of(IP("::1"), 64).IsValid());
  EXPECT_TRUE(Prefix::Of(IP("10.0.0.1"), 0).Contains(IP("192.168.1.1")));
}

// A UDP peer on loopback that answers each datagram with a fixed payload (or
// stays silent when it is empty).
class Peer {
 public:
  explicit Peer(std::string answer) : answer_(std::move(answer)) {
    sock_ = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    thread_ = std::jthread([this](std::stop_token st) {
      std::array<std::byte, 1500> buf;
      for (;;) {
        auto d = sock_.RecvFrom(buf, st);
        if (!d) return;
        if (!answer_.empty()) (void)sock_.SendTo(answer_, d->from);
      }
    });
  }
  uint16_t Port() const { return sock_.LocalEndpoint().Port(); }

 private:
  std::string answer_;
  base::UdpSocket sock_;
  // Declared last, so it is destroyed first: the jthread asks for a stop and joins while sock_ and
  // answer_, which its loop uses, still exist.
  std::jthread thread_;
};

TEST(QueryConsole, Answers) {
  Peer console("WING,127.0.0.1,Desk,ngc-full,S1,3.1-0\n");
  auto id = QueryConsole(std::stop_token(), "127.0.0.1", console.Port(), 10s);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->String(), "WING,127.0.0.1,Desk,ngc-full,S1,3.1-0");

  Peer other("HELLO");
  auto bad = QueryConsole(std::stop_token(), "127.0.0.1", other.Port(), 10s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "not a WING identity: \"HELLO\"");
}

TEST(QueryConsole, LongAnswerIsCutAt512Bytes) {
  std::string text = "WING,127.0.0.1,Desk,ngc-full,S1," + std::string(1000, 'v');
  Peer console(text);
  auto id = QueryConsole(std::stop_token(), "127.0.0.1", console.Port(), 10s);
  ASSERT_TRUE(id) << id.error().Message();
  // The text before the run of v is 32 bytes, so 512 - 32 = 480 of the 1000 are left in Firmware.
  EXPECT_EQ(id->Firmware.size(), 512u - (text.size() - 1000));
}

TEST(QueryConsole, SilenceAndRefusal) {
  Peer silent("");
  auto r = QueryConsole(std::stop_token(), "127.0.0.1", silent.Port(), 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "console 127.0.0.1 did not answer WING?");

  // Nobody on the port: the refusal comes back, not the time-out text.
  uint16_t port;
  {
    // The socket closes at the end of this block, which leaves a port number that was free a
    // moment ago.
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    port = s->LocalEndpoint().Port();
  }
  r = QueryConsole(std::stop_token(), "127.0.0.1", port, 10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrConnRefused)) << r.error().Message();

  r = QueryConsole(std::stop_token(), "no-such-host.invalid", 2222, 100ms);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::HasSubstr("no-such-host.invalid"));
}

TEST(ListInterfaces, HasLoopback) {
  auto in = ListInterfaces();
  ASSERT_TRUE(in) << in.error().Message();
  bool lo = false;
  for (const auto& i : *in) {
    for (const auto& a : i.Addrs) {
      if (a.Address.Address() == "127.0.0.1") {
        lo = true;
        EXPECT_EQ(a.PrefixLen, 8);
        EXPECT_GT(i.Index, 0);
      }
    }
  }
  EXPECT_TRUE(lo);
}

}  // namespace
}  // namespace tovanel::discovery
