#include "internal/discovery/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovanel::discovery {
namespace {

base::Endpoint IP(std::string_view s) { return *base::Endpoint::FromAddress(s, 0); }

TEST(VirtualSerial, StableAndPerProxy) {
  struct Case {
    std::string proxy, listener, serial;
  };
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
  EXPECT_FALSE(Prefix{}.Contains(IP("192.168.1.1")));
  EXPECT_FALSE(Prefix::Of(IP("::1"), 64).IsValid());
  EXPECT_TRUE(Prefix::Of(IP("10.0.0.1"), 0).Contains(IP("192.168.1.1")));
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
