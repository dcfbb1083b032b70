#pragma once
// What each listener's clients may hold, worked out from the descriptors
// the engine has (base::RaiseDescriptorLimit at start): every connection,
// stream, session and relay slot a client can open costs descriptors, and
// the engine must never run out of them for its next page, phone or MCP
// call. The engine's own files and sockets are kept aside first; what is
// left is shared among the listeners, none above what it takes unbounded.
//
//   app::Budget b = app::BudgetFor(base::OpenDescriptorLimit(), cfg.Listeners.size());
//   admin->MaxConns = b.AdminConns;  // ...

#include <cstddef>
#include <cstdint>

namespace tovanel::app {

// What one of each costs: a connection its socket and its thread's wake-up;
// a stream written by the fan-out its socket alone; a browser console
// session its connection, its own console socket and its links' wake-ups
// (TLS adds a waiting set); an OSC relay's client its console socket; a
// native relay's editor two sockets and two threads.
inline constexpr uint64_t kPerConn = 2;
inline constexpr uint64_t kPerStream = 1;
inline constexpr uint64_t kPerSession = 6;
inline constexpr uint64_t kPerRelayClient = 1;
inline constexpr uint64_t kPerEditor = 4;
// Kept for the engine's own: logs, journal, stores being written, the
// console's links, listeners, the first read's sockets, every long-lived
// thread's wake-up, a child process's pipes.
inline constexpr uint64_t kReserved = 192;

struct Budget {
  size_t AdminConns = 0;       // the admin listener's connections
  size_t Streams = 0;          // event streams the fan-out writes
  size_t ConsoleConns = 0;     // the browser console's connections
  size_t ConsoleSessions = 0;  // its WebSocket sessions in all
  size_t PhoneConns = 0;       // the phone listener's and the tunnel site's, each
  int RelayClients = 0;        // each OSC relay's clients
  int Editors = 0;             // each native relay's editors

  // The descriptors all of them together may hold.
  uint64_t Descriptors(size_t listeners) const;
};

// The shares of limit descriptors for an engine with this many listeners
// (each an OSC and a native relay).
Budget BudgetFor(uint64_t limit, size_t listeners);

}  // namespace tovanel::app
