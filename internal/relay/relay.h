#pragma once
// What the relays hand out: one record per session and one per message, and
// the engine's local "/proxy" commands that the OSC relay and the browser
// console run.
//
// Every relay reports each session that ended or each client it refused as a
// Session, and every message it decided, answered or relayed as a Message,
// through callbacks the start-up code wires to the session monitor, the
// connection and audit logs and the state cache.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/console/context.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"

namespace tovanel::relay {

// One client session as a relay hands it out, copied by value. The native
// relay fills only the byte counters among the counters.
struct Session {
  uint64_t ID = 0;        // unique within the relay, from 1
  std::string Listener;   // the relay's name
  base::Endpoint Client;  // address and port
  base::Time Start;       // creation (for a refusal: the refusal)
  base::Time End;         // zero while the session lasts
  bool Allowed = false;   // false for a refusal record
  std::string User;       // empty under the listener's default role
  std::string Reason;     // why it ended; empty for idle expiry or a side closing
  int64_t BytesUp = 0;    // toward the console, retries included
  int64_t BytesDown = 0;  // toward the client
  int64_t Queries = 0;    // reads forwarded to the console
  int64_t Replies = 0;    // console replies that matched a pending read
  int64_t Unanswered = 0; // pending reads given up after 2 s
  int64_t Retries = 0;    // reads sent a second time
  int64_t Limited = 0;    // messages turned away by a rate limiter
  int64_t Cached = 0;     // reads answered from the state cache

  // End − Start, or the time since Start (by the system clock) while End is zero.
  base::Duration Duration() const;
  // The same with the current time given.
  base::Duration DurationAt(base::Time now) const;
};

// Reasons that every relay gives.
inline constexpr std::string_view kNotAllowed = "client not allowed";  // a refused client
inline constexpr std::string_view kProxyStopped = "proxy stopped";     // the engine stopped

// Directions of a reported message.
inline constexpr std::string_view kDirUp = "up";        // client toward console
inline constexpr std::string_view kDirDown = "down";    // toward the client
inline constexpr std::string_view kDirLocal = "local";  // answered or handled by the engine

// One reported message.
struct Message {
  base::Time Time;           // when it was reported
  std::string Listener;      // the relay's name
  uint64_t Session = 0;      // the client's session; 0 for the identity answer
  base::Endpoint Client;
  std::string Dir;           // "up", "down" or "local"
  std::string Address;       // empty when the datagram did not decode
  std::string Tags;          // without the leading comma
  std::string Args;          // osc::Message::ArgsString
  int64_t Size = 0;          // bytes of the datagram
  std::string Hex;           // lower-case hex of its first 64 bytes
  bool Allowed = false;      // it went on (or was answered)
  std::string Kind;          // access kind, "trigger", "cache", "event", or empty for a relayed reply
  std::string Reason;        // why it was refused, or "from cache"
  std::string User;
  std::string Role;
  std::string Rule;          // the deciding rule; "proxy" for local commands
  bool Clamped = false;
  std::string Original;      // the arguments before clamping
  double LatencyMs = 0;      // read to reply, microsecond resolution
  osc::Message OSC;          // the message as forwarded (after clamping)
};

// Lower-case hexadecimal of the first 64 bytes (at most 128 characters).
std::string HexPrefix(std::span<const uint8_t> bytes);

// ---- Local commands ----

// The engine's handler of its own "/proxy" commands: given a context that
// ends after a while, who asks and the message, the reply text or an error.
using LocalFunc = std::function<base::Result<std::string>(const console::Context& ctx, const policy::Subject& who,
                                                          const osc::Message& m)>;

// The failure when no handler is installed.
inline constexpr std::string_view kNoTriggers =
    "Tovanel's triggers aren't available here (they need the assistant and the state cache)";

// True for "/proxy" and every address beginning "/proxy/".
bool IsLocal(std::string_view address);

// What a local command answers: the reply text, or "error: " and the cause
// together with the error.
struct LocalAnswer {
  std::string Reply;
  base::Error Err;
};

// Runs a local command through the handler (none: the kNoTriggers error).
LocalAnswer RunLocal(const console::Context& ctx, const LocalFunc& handler, const policy::Subject& who,
                     const osc::Message& m);

}  // namespace tovanel::relay
