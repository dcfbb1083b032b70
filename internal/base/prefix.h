#pragma once
// IP prefixes: the address lists of users, listeners, the browser console
// and the proxy bypass list.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/net.h"

namespace tovanel::base {

// An IPv4 or IPv6 prefix in its masked form (10.0.0.0/8, fd00::/64), or a
// single address (/32, /128).
class Prefix {
 public:
  Prefix() = default;  // not valid; contains nothing

  bool IsValid() const { return bits_ >= 0; }
  bool Is4() const { return v4_; }
  int Bits() const { return bits_; }

  // Whether the address (its port is not looked at) lies in the prefix. An
  // IPv4 address carried in IPv6 form counts as that IPv4 address; an IPv4
  // prefix never contains an IPv6 address, nor the reverse.
  bool Contains(const Endpoint& addr) const;

  // "10.0.0.0/8", "fd00::/64", "192.168.1.20/32".
  std::string String() const;

  friend bool operator==(const Prefix&, const Prefix&) = default;

 private:
  friend Result<Prefix> ParsePrefix(std::string_view text);
  std::array<uint8_t, 16> addr_{};  // IPv4 in the first 4 bytes
  bool v4_ = false;
  int bits_ = -1;
};

// Reads an address list entry. Text with "/" is a CIDR prefix, masked
// (10.1.2.3/8 gives 10.0.0.0/8; no zone allowed). Other text is one address:
// /32 for IPv4, /128 for IPv6; an IPv4-mapped IPv6 address (::ffff:10.0.0.5)
// becomes the IPv4 address and an IPv6 zone (%en0) is dropped. Errors:
// what a person reads after the entry itself (allow "x": ...), such as
//   not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24
//   the number after the / goes from 0 to 32 for an IPv4 address (...)
Result<Prefix> ParsePrefix(std::string_view text);

// The address as IPv4 when it is an IPv4-mapped IPv6 address, else as it is.
Endpoint Unmap(const Endpoint& addr);

}  // namespace tovanel::base
