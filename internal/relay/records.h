#pragma once
// What the relays hand out: one record per session and one per message.
//
// Every relay reports each session that ended or each client it refused as a
// Session, and every message it decided, answered or relayed as a Message,
// through callbacks the start-up code wires to the session monitor, the
// connection and audit logs and the state cache. The records are plain
// values, and this header needs neither the policy nor the console, so the
// packages that only read them stay light.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/net.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"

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

// Which way a reported message went.
enum class Direction : uint8_t {
  kUp,     // client toward console
  kDown,   // toward the client
  kLocal,  // answered or handled by the engine
};

// "up", "down", "local": the direction's text in JSON and logs.
std::string_view DirectionName(Direction d);

// What a reported message is: the access kind the policy gave it, or what the
// engine made of it.
enum class MessageKind : uint8_t {
  kNone,       // a relayed reply of the console
  kOpaque,     // the access kinds...
  kSubscribe,
  kQuery,
  kBulk,
  kWrite,      // ...up to here
  kTrigger,    // a local "/proxy" command
  kCache,      // a read answered from the state cache
  kEvent,      // a change delivered by the shared subscription
};

// "", "opaque", "subscribe", "query", "bulk", "write", "trigger", "cache",
// "event": the kind's text in JSON and logs (left out there when empty).
std::string_view KindName(MessageKind k);

// One reported message.
struct Message {
  base::Time Time;           // when it was reported
  std::string Listener;      // the relay's name
  uint64_t Session = 0;      // the client's session; 0 for the identity answer
  base::Endpoint Client;
  Direction Dir = Direction::kUp;
  std::string Address;       // empty when the datagram did not decode
  std::string Tags;          // without the leading comma
  std::string Args;          // osc::Message::ArgsString
  int64_t Size = 0;          // bytes of the datagram
  std::string Hex;           // lower-case hex of its first 64 bytes
  bool Allowed = false;      // it went on (or was answered)
  MessageKind Kind = MessageKind::kNone;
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

}  // namespace tovanel::relay
