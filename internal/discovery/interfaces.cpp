/*
 * Turns the system's getifaddrs list into one Interface per name with its IPv4 and IPv6 addresses.
 * That list can hold several entries for one interface, so entries are gathered through an index
 * by name, and MaskPrefixLen turns each netmask into a prefix length.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "internal/discovery/discovery.h"

namespace tovanel::discovery {

int MaskPrefixLen(std::span<const uint8_t> mask) {
  int bits = 0;
  bool zeros = false;
  for (uint8_t b : mask) {
    for (int i = 7; i >= 0; --i) {
      bool one = (b >> i) & 1;
      if (one && zeros) return 0;
      if (one) {
        ++bits;
      } else {
        zeros = true;
      }
    }
  }
  return bits;
}

base::Result<std::vector<Interface>> ListInterfaces() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return std::unexpected(base::ErrnoError("list interfaces", errno));
  std::vector<Interface> out;
  // Holds positions in out, not pointers, since push_back may move the elements.
  std::map<std::string, size_t> byName;
  for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    auto it = byName.find(a->ifa_name);
    if (it == byName.end()) {
      Interface in;
      in.Name = a->ifa_name;
      in.Index = static_cast<int>(::if_nametoindex(a->ifa_name));
      in.Up = (a->ifa_flags & IFF_UP) != 0;
      in.Loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
      it = byName.emplace(in.Name, out.size()).first;
      out.push_back(std::move(in));
    }
    // The interface is already recorded, so one with no address still appears, with an empty
    // Addrs.
    if (a->ifa_addr == nullptr) continue;
    int family = a->ifa_addr->sa_family;
    socklen_t len = 0;
    // Stays empty when there is no netmask, which gives prefix length 0.
    std::span<const uint8_t> mask;
    if (family == AF_INET) {
      len = sizeof(sockaddr_in);
      if (a->ifa_netmask != nullptr) {
        const auto* m = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        mask = {reinterpret_cast<const uint8_t*>(&m->sin_addr), 4};
      }
    } else if (family == AF_INET6) {
      len = sizeof(sockaddr_in6);
      if (a->ifa_netmask != nullptr) {
        const auto* m = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
        mask = {reinterpret_cast<const uint8_t*>(&m->sin6_addr), 16};
      }
    } else {
      continue;
    }
    auto ep = base::Endpoint::FromSockaddr(a->ifa_addr, len);
    if (!ep) continue;
    out[it->second].Addrs.push_back(InterfaceAddr{ep->WithPort(0), MaskPrefixLen(mask)});
  }
  ::freeifaddrs(head);
  return out;
}

}  // namespace tovanel::discovery
