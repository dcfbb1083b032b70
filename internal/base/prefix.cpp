/*
 * Turns address list text into a masked prefix and tests endpoints against it. ParsePrefix and
 * Contains both bring addresses into the Addr layout, IPv4 in the first 4 of 16 bytes with a
 * family flag, so matching is a plain byte comparison. Contains relies on ParsePrefix having
 * cleared the host bits.
 */
#include "internal/base/prefix.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::base {

namespace {

struct Addr {
  std::array<uint8_t, 16> b{};
  bool v4 = false;
};

bool IsMapped(const uint8_t* b) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, prefix, 12) == 0;
}

// A numeric address without zone; an IPv6 text is kept as IPv6.
bool ParseAddr(std::string_view text, Addr& a) {
  // The copy supplies the terminating NUL inet_pton needs, which a string_view can't promise.
  std::string s(text);
  if (s.find(':') == std::string::npos) {
    a.v4 = true;
    return ::inet_pton(AF_INET, s.c_str(), a.b.data()) == 1;
  }
  a.v4 = false;
  return ::inet_pton(AF_INET6, s.c_str(), a.b.data()) == 1;
}

// Said after the entry itself ("allow \"x\": ..."), so it doesn't repeat it.
Error AddrError() {
  return NewError("not an IP address: write one such as 192.168.1.20, or a range such as 192.168.1.0/24");
}

// The address bytes of an endpoint, unmapped.
bool EndpointAddr(const Endpoint& e, Addr& a) {
  if (e.IsV4()) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(e.Sockaddr());
    std::memcpy(a.b.data(), &sin->sin_addr, 4);
    a.v4 = true;
    return true;
  }
  if (e.IsV6()) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(e.Sockaddr());
    const uint8_t* b = sin6->sin6_addr.s6_addr;
    if (IsMapped(b)) {
      std::memcpy(a.b.data(), b + 12, 4);
      a.v4 = true;
    } else {
      std::memcpy(a.b.data(), b, 16);
      a.v4 = false;
    }
    return true;
  }
  return false;
}

}  // namespace

Result<Prefix> ParsePrefix(std::string_view text) {
  Prefix p;
  Addr a;
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    std::string_view addr = text;
    if (size_t pct = addr.find('%'); pct != std::string_view::npos && addr.find(':') != std::string_view::npos) {
      if (pct + 1 == addr.size()) return std::unexpected(AddrError());
      addr = addr.substr(0, pct);
    }
    if (!ParseAddr(addr, a)) return std::unexpected(AddrError());
    if (!a.v4 && IsMapped(a.b.data())) {
      std::memmove(a.b.data(), a.b.data() + 12, 4);
      std::memset(a.b.data() + 4, 0, 12);
      a.v4 = true;
    }
    p.addr_ = a.b;
    p.v4_ = a.v4;
    p.bits_ = a.v4 ? 32 : 128;
    return p;
  }
  std::string_view addr = text.substr(0, slash), bits = text.substr(slash + 1);
  auto fail = [&](std::string why) { return std::unexpected(NewError(std::move(why))); };
  if (addr.find('%') != std::string_view::npos) {
    return fail("a range names no interface: leave out the % and what follows it");
  }
  if (!ParseAddr(addr, a)) {
    return fail(fmt::format("{} before the / is not an IP address: write a range such as 192.168.1.0/24", Quote(addr)));
  }
  int n = 0;
  // At most three digits keeps n under 1000, so it can't overflow. "0" passes, "08" doesn't.
  bool ok = !bits.empty() && bits.size() <= 3 && !(bits.size() > 1 && bits[0] == '0');
  for (char c : bits) {
    if (c < '0' || c > '9') ok = false;
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok) {
    return fail(fmt::format("after the / comes the number of leading bits that are fixed, such as 24 in "
                            "192.168.1.0/24, not {}",
                            Quote(bits)));
  }
  if (n > (a.v4 ? 32 : 128)) {
    return fail(a.v4 ? "the number after the / goes from 0 to 32 for an IPv4 address (127.0.0.0/8 is every address "
                       "starting with 127)"
                     : "the number after the / goes from 0 to 128 for an IPv6 address");
  }
  // Masked form: host bits cleared.
  for (int i = 0; i < 16; ++i) {
    // keep is how many leading bits of byte i survive. For /17 it is 8, 8, 1, then 0, giving the
    // masks 0xff, 0xff, 0x80 and 0x00. With IPv4, n is at most 32, so bytes 4 to 15 become zero
    // too.
    int keep = std::clamp(n - 8 * i, 0, 8);
    a.b[i] &= static_cast<uint8_t>(0xff00 >> keep);
  }
  p.addr_ = a.b;
  p.v4_ = a.v4;
  p.bits_ = n;
  return p;
}

bool Prefix::Contains(const Endpoint& e) const {
  if (bits_ < 0) return false;
  Addr a;
  if (!EndpointAddr(e, a) || a.v4 != v4_) return false;
  int full = bits_ / 8, rest = bits_ % 8;
  if (std::memcmp(a.b.data(), addr_.data(), static_cast<size_t>(full)) != 0) return false;
  // Must come before the partial byte: for /128, full is 16 and a.b[16] would be past the end.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff00 >> rest);
  return (a.b[full] & mask) == addr_[full];
}

std::string Prefix::String() const {
  if (bits_ < 0) return "invalid Prefix";
  char buf[INET6_ADDRSTRLEN];
  ::inet_ntop(v4_ ? AF_INET : AF_INET6, addr_.data(), buf, sizeof buf);
  return fmt::format("{}/{}", buf, bits_);
}

Endpoint Unmap(const Endpoint& e) {
  if (!e.IsV6()) return e;
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(e.Sockaddr());
  const uint8_t* b = sin6->sin6_addr.s6_addr;
  if (!IsMapped(b)) return e;
  // The last four of the 16 bytes hold the IPv4 address; the port is carried over.
  return Endpoint::IPv4(b[12], b[13], b[14], b[15], e.Port());
}

}  // namespace tovanel::base
