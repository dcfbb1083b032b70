/*
 * Checks prefix parsing by comparing the printed form or the exact error text, then membership and
 * unmapping on endpoints built from literal addresses. Since the messages are compared whole,
 * rewording one in ParsePrefix means changing the table as well.
 */
#include "internal/base/prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::base {
namespace {

TEST(ParsePrefix, Forms) {
  struct Case {
    std::string in, want;  // want: the prefix, or "!" + the error
  };
  // The host bits in the inputs show the masking: for 2001:db8::ff/127 the last byte keeps 7 bits,
  // so 0xff & 0xfe gives fe. The mapped address becomes IPv4 only when written without a slash;
  // with /104 it stays IPv6.
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20/32"},
      {"192.168.1.7/24", "192.168.1.0/24"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"10.1.2.3/0", "0.0.0.0/0"},
      {"::ffff:192.168.1.20", "192.168.1.20/32"},
      {"fd00::1/64", "fd00::/64"},
      {"fe80::1%en0", "fe80::1/128"},
      {"::1", "::1/128"},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.0/104"},
      {"2001:db8::ff/127", "2001:db8::fe/127"},
      {"", "!not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24"},
      {"10.0.0", "!not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24"},
      {"010.0.0.1", "!not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24"},
      {"10.0.0.1%eth0", "!not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24"},
      {"fe80::1%", "!not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24"},
      {"10.0.0.0/33", "!the number after the / goes from 0 to 32 for an IPv4 address (127.0.0.0/8 is every address starting with 127)"},
      {"fd00::/129", "!the number after the / goes from 0 to 128 for an IPv6 address"},
      {"10.0.0.0/x", "!after the / comes the number of leading bits that are fixed, such as 24 in 192.168.1.0/24, not \"x\""},
      {"10.0.0.0/08", "!after the / comes the number of leading bits that are fixed, such as 24 in 192.168.1.0/24, not \"08\""},
      {"10.0.0.0/", "!after the / comes the number of leading bits that are fixed, such as 24 in 192.168.1.0/24, not \"\""},
      {"x/8", "!\"x\" before the / is not an IP address: write a range such as 192.168.1.0/24"},
  };
  for (const auto& c : cases) {
    auto p = ParsePrefix(c.in);
    if (c.want[0] == '!') {
      // ASSERT rather than EXPECT, because error() may be called only on a result that holds no
      // value. It also ends the test at the first such mismatch, so later rows don't run.
      ASSERT_FALSE(p.has_value()) << c.in;
      EXPECT_EQ("!" + p.error().Message(), c.want);
    } else {
      ASSERT_TRUE(p.has_value()) << c.in << ": " << p.error().Message();
      EXPECT_EQ(p->String(), c.want);
    }
  }
}

TEST(Prefix, Contains) {
  // Dereferenced unchecked, so each literal passed in has to be a valid numeric address.
  auto ep = [](const char* a) { return *Endpoint::FromAddress(a, 1234); };
  auto v4 = *ParsePrefix("10.1.0.0/16");
  EXPECT_TRUE(v4.Contains(ep("10.1.2.3")));
  EXPECT_FALSE(v4.Contains(ep("10.2.0.1")));
  EXPECT_TRUE(v4.Contains(ep("::ffff:10.1.2.3")));  // mapped counts as IPv4
  EXPECT_FALSE(v4.Contains(ep("::1")));
  // A length that isn't a multiple of 8 reaches the partial-byte comparison, which /16, /64 and /0
  // skip.
  auto odd = *ParsePrefix("10.1.128.0/17");
  EXPECT_TRUE(odd.Contains(ep("10.1.200.1")));
  EXPECT_FALSE(odd.Contains(ep("10.1.127.1")));
  auto v6 = *ParsePrefix("fd00::/64");
  EXPECT_TRUE(v6.Contains(ep("fd00::5")));
  EXPECT_FALSE(v6.Contains(ep("10.1.2.3")));
  // With /0 no address bytes are compared, yet the family still has to agree, so ::2 is outside.
  auto all = *ParsePrefix("0.0.0.0/0");
  EXPECT_TRUE(all.Contains(ep("1.2.3.4")));
  EXPECT_FALSE(all.Contains(ep("::2")));
  EXPECT_FALSE(Prefix().Contains(ep("1.2.3.4")));
}

// Covers the three ways through Unmap: mapped, already IPv4, and ordinary IPv6. The port shows in
// each expected string, so losing it would fail too.
TEST(Unmap, OnlyMappedAddressesChange) {
  EXPECT_EQ(Unmap(*Endpoint::FromAddress("::ffff:10.1.2.3", 2223)).String(), "10.1.2.3:2223");
  EXPECT_EQ(Unmap(*Endpoint::FromAddress("10.1.2.3", 0)).String(), "10.1.2.3:0");
  EXPECT_EQ(Unmap(*Endpoint::FromAddress("fd00::1", 80)).String(), "[fd00::1]:80");
}

}  // namespace
}  // namespace tovanel::base
