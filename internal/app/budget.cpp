#include "internal/app/budget.h"

#include <algorithm>

namespace tovanel::app {

namespace {

// A share of the descriptors in per cent, counted in units of cost each,
// never below least (a listener must take a few) nor above most (what it
// took before any budget).
template <class T>
T Share(uint64_t avail, uint64_t percent, uint64_t cost, uint64_t least, uint64_t most) {
  return static_cast<T>(std::clamp<uint64_t>(avail * percent / 100 / cost, least, most));
}

// Connections the browser console keeps beside its sessions: the page, a
// login, the macro panel's calls.
constexpr size_t kConsoleShort = 16;

}  // namespace

uint64_t Budget::Descriptors(size_t listeners) const {
  return AdminConns * kPerConn + Streams * kPerStream + ConsoleSessions * kPerSession +
         (ConsoleConns - ConsoleSessions) * kPerConn + 2 * PhoneConns * kPerConn +
         listeners * (static_cast<uint64_t>(RelayClients) * kPerRelayClient +
                      static_cast<uint64_t>(Editors) * kPerEditor);
}

Budget BudgetFor(uint64_t limit, size_t listeners) {
  const uint64_t avail = limit > kReserved ? limit - kReserved : 0;
  Budget b;
  b.AdminConns = Share<size_t>(avail, 25, kPerConn, 16, 512);
  b.Streams = Share<size_t>(avail, 20, kPerStream, 8, 2048);
  // The browser console's part holds its short connections and its sessions.
  const uint64_t console = avail * 15 / 100;
  const uint64_t shorts = kConsoleShort * kPerConn;
  b.ConsoleSessions = Share<size_t>(console > shorts ? console - shorts : 0, 100, kPerSession, 2, 256);
  b.ConsoleConns = b.ConsoleSessions + kConsoleShort;
  b.PhoneConns = Share<size_t>(avail, 10, 2 * kPerConn, 8, 512);
  // Each listener's two relays share its part: half for the OSC apps, half
  // for the editors.
  const uint64_t per_listener = avail * 30 / 100 / std::max<size_t>(listeners, 1);
  b.RelayClients = Share<int>(per_listener, 50, kPerRelayClient, 4, 64);
  b.Editors = Share<int>(per_listener, 50, kPerEditor, 2, 32);
  return b;
}

}  // namespace tovanel::app
