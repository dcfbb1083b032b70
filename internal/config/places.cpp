// What a run takes on this computer, and a trial of it before a restart
// needs it: an address the computer lacks or a port another program holds
// would otherwise only show when the restarted engine fails to listen.

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/config/config.h"

namespace tovanel::config {

namespace {

using base::Quote;

// The port of a place whose setting names an address alone: its words and
// the setting it comes from.
std::string PortWords(std::string_view what, int64_t port, std::string_view key) {
  return fmt::format("the {} port {} ({})", what, port, key);
}

// Whether a run on both would want the same port of one address: the same
// kind of socket and port, and the same address or a wildcard on either.
bool Overlap(const Place& a, const Place& b) {
  if (a.TCP != b.TCP || a.At.Port() != b.At.Port() || a.At.Family() != b.At.Family()) return false;
  return a.At.SameAddress(b.At) || a.At.IsUnspecified() || b.At.IsUnspecified();
}

// This computer's IPv4 addresses, loopback first, for a message that asks
// for one of them.
std::string OwnAddresses() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return "";
  std::vector<std::string> loopback, other;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    auto e = base::Endpoint::FromSockaddr(i->ifa_addr, sizeof(sockaddr_in));
    if (!e) continue;
    auto& list = e->IsLoopback() ? loopback : other;
    if (std::find(list.begin(), list.end(), e->Address()) == list.end()) list.push_back(e->Address());
  }
  ::freeifaddrs(all);
  loopback.insert(loopback.end(), other.begin(), other.end());
  std::string out;
  for (size_t i = 0; i < loopback.size() && i < 8; ++i) out += (i == 0 ? "" : ", ") + loopback[i];
  return out;
}

// What to give the setting instead, in its own words.
std::string GiveIt(const Place& p) { return p.Key.ends_with(".address") ? "give the listener" : "give " + p.Key; }

// The system's refusal of the place in a person's words; "" when there is
// none.
std::string Refusal(const Place& p, const base::Error& err, const std::vector<Place>& held) {
  const auto* sys = base::As<base::SysError>(err);
  const int code = sys != nullptr ? sys->code : 0;
  const std::string port = p.PortWords.empty() ? fmt::format("the port {}", p.At.Port()) : p.PortWords;
  if (code == EADDRINUSE) {
    // The running engine's own, which it lets go of when it restarts.
    for (const Place& h : held) {
      if (Overlap(p, h)) return "";
    }
    return fmt::format("{} is in use by another program on this computer: stop that program, or {} another {}", port,
                       GiveIt(p), p.PortWords.empty() ? "port" : "address");
  }
  if (code == EADDRNOTAVAIL) {
    const std::string own = OwnAddresses();
    if (own.empty())
      return fmt::format("{} is no address of this computer: {} one of its own", p.At.Address(), GiveIt(p));
    return fmt::format("{} is no address of this computer (its addresses: {}): {} one of these", p.At.Address(), own,
                       GiveIt(p));
  }
  if (code == EACCES && p.At.Port() < 1024) {
    return fmt::format("{} is below 1024, and Tovanel may not open such ports here: {} a port from 1024 up", port,
                       GiveIt(p));
  }
  return fmt::format("Tovanel can't open {} there on this computer: {} another {}", port, GiveIt(p),
                     p.PortWords.empty() ? "address or port" : "address");
}

// Opens the place as the run would and closes it again.
base::Error Open(const Place& p) {
  if (p.TCP) {
    auto l = base::TcpListener::Listen(p.At, 1);
    return l ? base::Error{} : l.error();
  }
  auto s = base::UdpSocket::Listen(p.At);
  return s ? base::Error{} : s.error();
}

}  // namespace

std::vector<Place> Places(const Config& c) {
  std::vector<Place> out;
  auto add = [&](std::string key, std::string written, bool needed) {
    auto at = base::Endpoint::Parse(written);
    if (!at || at->Port() == 0) return;
    out.push_back(Place{.Key = std::move(key),
                        .Written = std::move(written),
                        .PortWords = "",
                        .At = *at,
                        .TCP = true,
                        .Needed = needed});
  };
  if (c.Admin.Enabled()) add("admin.listen", c.Admin.Listen, true);
  // Without its own port the phone pages only warn: the run goes on.
  if (c.Phones.LocalOn()) add("phones.listen", c.Phones.Listen, false);
  if (c.Web.Enabled()) add("web.listen", c.Web.Listen, true);
  for (size_t i = 0; i < c.Listeners.size(); ++i) {
    const Listener& l = c.Listeners[i];
    if (!l.Addr().IsValid()) continue;
    const std::string key = fmt::format("listeners[{}].address", i);
    // A live listener takes the console's ports; a run on a virtual console
    // writes them into each listener, as the console's link moves.
    const int64_t osc = l.OSCPort > 0 ? l.OSCPort : c.Console.OSCPort;
    const int64_t native = l.NativePort > 0 ? l.NativePort : c.Console.NativePort;
    out.push_back(Place{.Key = key,
                        .Written = l.Address,
                        .PortWords = PortWords("OSC", osc, "console.osc_port"),
                        .At = l.Addr().WithPort(static_cast<uint16_t>(osc)),
                        .TCP = false,
                        .Needed = true});
    out.push_back(Place{.Key = key,
                        .Written = l.Address,
                        .PortWords = PortWords("WING Edit", native, "console.native_port"),
                        .At = l.Addr().WithPort(static_cast<uint16_t>(native)),
                        .TCP = true,
                        .Needed = true});
  }
  return out;
}

base::Error TryPlaces(const Config& c, const std::vector<Place>& held, bool neededOnly) {
  const std::vector<Place> places = Places(c);
  std::vector<base::Error> errs;
  for (size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    if (neededOnly && !p.Needed) continue;
    const std::string head = fmt::format("{} {}: ", p.Key, Quote(p.Written));
    // Two settings after one port: the second can never open it.
    bool shared = false;
    for (size_t j = 0; j < i && !shared; ++j) {
      const Place& q = places[j];
      if (!Overlap(p, q) || q.Key == p.Key || (neededOnly && !q.Needed)) continue;
      shared = true;
      const std::string port = p.PortWords.empty() ? fmt::format("the port {}", p.At.Port()) : p.PortWords;
      errs.push_back(base::NewError(head + fmt::format("{} is {}'s too: give each its own port", port, q.Key)));
    }
    if (shared) continue;
    // What the running engine holds now stays its own across the restart.
    bool holds = false;
    for (const Place& h : held) holds = holds || (h.Key == p.Key && h.TCP == p.TCP && h.At == p.At);
    if (holds) continue;
    if (base::Error err = Open(p)) {
      if (std::string why = Refusal(p, err, held); !why.empty()) errs.push_back(base::NewError(head + why));
    }
  }
  // A listener's two ports refused for one reason are said once.
  std::vector<base::Error> once;
  for (base::Error& e : errs) {
    bool seen = false;
    for (const base::Error& o : once) seen = seen || o.Message() == e.Message();
    if (!seen) once.push_back(std::move(e));
  }
  return base::Join(std::move(once));
}

}  // namespace tovanel::config
