#pragma once
// Whether the console answers, and when it doesn't, which of a few plain
// things is wrong: still asking, switched off or unplugged, or this
// computer on another network than the one the console was set to; and the
// console as the phone pages show it. The diagnosis is ConsoleWatch's, one
// per web server over its own console's monitor and state cache; the small
// rules it is made of are here for the pages that word a console's reach
// and for their tests.
//
//   admin::kit::ConsoleReachView reach = console.ConsoleReach();
//   if (!reach.Ok) show(reach.Message);
//   if (console.MixerAway(w)) return;          // 503 and the console's state

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"

namespace tovanel::monitor {
class Monitor;
struct Console;
}  // namespace tovanel::monitor
namespace tovanel::state {
class Cache;
}

namespace tovanel::admin::kit {

// The console as a phone page shows it: JSON {reachable, reading, pct}.
struct PhoneConsole {
  bool Reachable = true;  // no monitor, or none probed yet, counts as answering
  bool Reading = false;   // the state cache is still reading the console
  int Pct = 100;          // how far that read is

  friend bool operator==(const PhoneConsole&, const PhoneConsole&) = default;
};
void to_json(base::Json& j, const PhoneConsole& c);

// The words of a phone whose mixer does not answer.
inline constexpr std::string_view kMixerAway = "The mixer isn't answering. Your buttons will work again when it's back.";

// The console part of the session monitor's status, the only road by which
// the phone code reads the monitor: a field of the pages' context, set by
// whoever builds it; unset, the monitor's own last probe.
using ConsoleStatusFn = std::function<monitor::Console(const monitor::Monitor& mon)>;
monitor::Console ConsoleOf(const ConsoleStatusFn& status, const monitor::Monitor& mon);

// A console once seen answering, as the console records keep it.
struct KnownConsole {
  std::string Identity{};  // name, blank, serial
  std::string Host{};
  std::string Name{};
  std::string Model{};
  std::string Hardware{};
  base::Time LastSeen{};
};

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
// This computer's networks from the listing the LAN base uses
// (interface_addrs, else the system's up interfaces that aren't loopback);
// none when the list can't be had.
std::vector<LocalNet> LocalNets(const std::function<base::Result<std::vector<std::string>>()>& interface_addrs);
// A network in words: "192.168.1.x" from 24 bits on, "172.16.x.x" from 16,
// else the network itself ("10.0.0.0/8").
std::string NetWords(const LocalNet& net);
// "", "a", "a and b", "a, b and c".
std::string AndList(const std::vector<std::string>& items);

// The console of one web server as its pages and its phones see it.
class ConsoleWatch {
 public:
  std::shared_ptr<monitor::Monitor> Monitor;  // absent: "checking" with nothing to say
  std::shared_ptr<state::Cache> State;        // may be absent
  // How PhoneConsoleNow reads the monitor's console (ConsoleOf); unset:
  // its last probe.
  ConsoleStatusFn ConsoleStatus;
  // The computer's interface addresses (PhoneLinks::InterfaceAddrs); unset:
  // the system's list.
  std::function<base::Result<std::vector<std::string>>()> InterfaceAddrs;
  // The console records (consoles.json): keeps a console seen answering,
  // and names the one last seen at a host (none: no record with a model).
  // Unset: nothing is remembered and a quiet console stays unnamed.
  std::function<base::Error(const KnownConsole& seen)> RememberConsole;
  std::function<std::optional<KnownConsole>(std::string_view host)> LastKnownConsole;
  std::shared_ptr<base::Logger> Log;

  // Whether the console in use answers now, and in words why not: the
  // session monitor's last probe and this computer's networks.
  ConsoleReachView ConsoleReach() const;
  // The same from a given console status and networks; remembers an
  // answering console (RememberConsole).
  ConsoleReachView ConsoleReachOn(const monitor::Console& console, const std::vector<LocalNet>& nets) const;

  // The console as the phone pages show it: the monitor's last probe
  // (answering until the first), and the state cache's read.
  PhoneConsole PhoneConsoleNow() const;
  // When the console does not answer: 503 {error, console} and true; else
  // false with nothing written.
  bool MixerAway(httpd::ResponseWriter& w) const;
};

}  // namespace tovanel::admin::kit
