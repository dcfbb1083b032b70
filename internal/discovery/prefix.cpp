/*
 * Does IPv4 subnet arithmetic on addresses held as host-order 32-bit numbers: Of clears the host
 * bits, Contains compares what is left, and BroadcastAddr sets them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include "internal/discovery/discovery.h"

namespace tovanel::discovery {

namespace {

// Callers check IsV4 first, since the address is read as a sockaddr_in.
uint32_t V4Bits(const base::Endpoint& e) {
  const auto* sin = reinterpret_cast<const sockaddr_in*>(e.Sockaddr());
  return ntohl(sin->sin_addr.s_addr);
}

base::Endpoint FromBits(uint32_t v) {
  return base::Endpoint::IPv4(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0);
}

// The host bits as ones: 24 gives 0x000000FF, 0 gives all ones. 32 is handled apart because
// shifting a 32-bit value by 32 is undefined.
uint32_t HostMask(int bits) {
  if (bits <= 0) return 0xFFFFFFFFu;
  if (bits >= 32) return 0;
  return 0xFFFFFFFFu >> bits;
}

}  // namespace

Prefix Prefix::Of(const base::Endpoint& addr, int bits) {
  if (!addr.IsV4() || bits < 0 || bits > 32) return Prefix{};
  return Prefix{FromBits(V4Bits(addr) & ~HostMask(bits)), bits};
}

bool Prefix::Contains(const base::Endpoint& addr) const {
  if (!IsValid() || !addr.IsV4()) return false;
  return (V4Bits(addr) & ~HostMask(Bits)) == V4Bits(Network);
}

base::Endpoint BroadcastAddr(const base::Endpoint& addr, int bits) {
  if (!addr.IsV4()) return {};
  return FromBits(V4Bits(addr) | HostMask(bits));
}

}  // namespace tovanel::discovery
