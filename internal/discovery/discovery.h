#pragma once
// Finding consoles on the network and telling who they are.
//
// A console answers the 5-byte datagram "WING?" on its discovery port (2222)
// with its identity text. QueryConsole asks one console, Scan broadcasts the
// request on every local network and collects the answers, and VirtualSerial
// gives each of the engine's virtual consoles a serial number that stays the
// same from run to run.

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/wing/wing.h"

namespace tovanel::discovery {

// The discovery request.
inline constexpr std::string_view kRequest = "WING?";

// Answers are read into this many bytes; a longer datagram is cut.
inline constexpr size_t kAnswerBuffer = 512;

// ---- Network interfaces ----

// One address of a network interface with its prefix length in bits.
struct InterfaceAddr {
  base::Endpoint Address;  // the port is 0
  int PrefixLen = 0;
};

struct Interface {
  int Index = 0;
  std::string Name;
  std::vector<InterfaceAddr> Addrs;
  bool Up = true;         // the system has it up
  bool Loopback = false;  // this computer talking to itself
};

// Lists the machine's interfaces with their IPv4 and IPv6 addresses. A mask
// that is not a run of ones followed by zeros gives prefix length 0.
base::Result<std::vector<Interface>> ListInterfaces();

// Where the interfaces come from: ListInterfaces unless a test hands in its
// own list.
using InterfaceLister = std::function<base::Result<std::vector<Interface>>()>;

// The prefix length of a netmask given as bytes (4 or 16), 0 for a mask that
// is not a run of ones followed by zeros.
int MaskPrefixLen(std::span<const uint8_t> mask);

// ---- An IPv4 subnet ----

struct Prefix {
  base::Endpoint Network;  // the address masked to Bits (port 0); invalid when not set
  int Bits = 0;

  bool IsValid() const { return Network.IsV4(); }
  // True when the prefix is valid and holds addr (an IPv4 address).
  bool Contains(const base::Endpoint& addr) const;
  // The address masked to bits (IPv4 only; invalid otherwise).
  static Prefix Of(const base::Endpoint& addr, int bits);
};

// The broadcast address of addr's subnet of prefix length bits: every bit
// from position bits on set to one. 192.168.1.62/24 gives 192.168.1.255.
base::Endpoint BroadcastAddr(const base::Endpoint& addr, int bits);

// ---- Asking consoles ----

// Asks the console at host:port who it is, waiting at most timeout for the
// answer. Errors: the resolver's, socket and send errors as they come;
// "console %s did not answer WING?" (the host as given) when no answer came in
// time; another receive error as it comes (a refusing port); the identity
// parser's error for an answer that is not an identity; ErrStopped on a stop.
base::Result<wing::Identity> QueryConsole(std::stop_token stop, std::string_view host, int port,
                                          base::Duration timeout);

// One console found by a scan: its identity as it answered, and the IPv4
// address the answer came from. Its text form is the identity's.
struct Found : wing::Identity {
  std::string From;

  friend bool operator==(const Found&, const Found&) = default;
};

// The JSON object of a found console: Model, IP, Name, Hardware, Serial,
// Firmware, From (one flat object).
void to_json(base::Json& j, const Found& f);
std::string FoundJSON(const Found& f);

struct ScanOptions {
  // The machine's interfaces; ListInterfaces when empty.
  InterfaceLister Interfaces;
  // An end earlier than the timeout (the caller's own deadline), if any.
  std::optional<base::MonoTime> Deadline;
};

// Broadcasts the request to 255.255.255.255 and to the broadcast address of
// every non-loopback IPv4 interface address at port, then collects answers
// until the timeout (or the earlier deadline) has passed, or a stop is
// requested. Answers from the machine's own addresses, repeated answers from
// one sender and payloads that are not identities are passed over. The list
// is sorted by From. Only a socket that cannot be opened is an error.
base::Result<std::vector<Found>> Scan(std::stop_token stop, int port, base::Duration timeout,
                                      const ScanOptions& opts = {});

// The serial number of one of the engine's virtual consoles: "HV" and the
// first 6 bytes of SHA-256(proxyName, NUL, listenerName) in upper-case hex.
std::string VirtualSerial(std::string_view proxyName, std::string_view listenerName);

}  // namespace tovanel::discovery
