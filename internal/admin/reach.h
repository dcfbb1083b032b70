#pragma once
// Whether the console answers, and when it doesn't, which of a few plain
// things is wrong: still asking, switched off or unplugged, or this
// computer on another network than the one the console was set to. The
// diagnosis itself is Server::ConsoleReach; the small rules it is made of
// are here for the pages that word a console's reach and for their tests.
//
//   admin::ConsoleReachView reach = srv.ConsoleReach();
//   if (!reach.Ok) show(reach.Message);

#include <string>
#include <vector>

#include "internal/admin/server.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::admin {

// One network of this computer: an IPv4 address and its prefix length.
struct LocalNet {
  std::string Address;
  int Prefix = 0;
};

// The console's reach as the pages show it; JSON keys in this order.
struct ConsoleReachView {
  std::string State = "checking";  // "checking", "answering", "not_answering", "wrong_network"
  bool Ok = false;
  std::string Level = "info";  // "info", "ok", "problem"
  std::string Title = "Console";
  std::string Summary = "Checking";
  std::string Message{};
  std::string Host{};
  std::string Name{};  // omitted when empty, as are model and hardware
  std::string Model{};
  std::string Hardware{};
  bool Known = false;     // omitted when false: named from a remembered record
  base::Time LastSeen{};  // omitted when unset; only with known
  std::vector<std::string> Addresses{};
  std::vector<std::string> Networks{};
  std::string Fix{};  // omitted when empty
};
void to_json(base::Json& j, const ConsoleReachView& v);

// This computer's networks among interface addresses as "address/prefix"
// texts: IPv4 only, neither loopback nor link-local, ascending by address.
std::vector<LocalNet> LocalNets(const std::vector<std::string>& interface_addrs);
// This computer's networks from the listing the server's LAN base uses
// (InterfaceAddrs, else the system's up interfaces that aren't loopback);
// none when the list can't be had.
std::vector<LocalNet> LocalNets(const Server& srv);
// A network in words: "192.168.1.x" from 24 bits on, "172.16.x.x" from 16,
// else the network itself ("10.0.0.0/8").
std::string NetWords(const LocalNet& net);
// "", "a", "a and b", "a, b and c".
std::string AndList(const std::vector<std::string>& items);

}  // namespace tovanel::admin
