#pragma once
// The OSC relay: one UDP listener that OSC apps use as if it were the console.
//
// Each client (address and port) gets a session and a UDP socket of its own
// toward the console, so the console's answers come back on that socket and
// go to the client that caused them without any matching by content. Every
// datagram from a client is admitted, decided by the access policy, clamped,
// rate-limited, answered by the engine where it can (identity, cached reads,
// "/proxy" commands, the shared change subscription) or forwarded; every step
// is reported through OnMessage as a relay::Message.
//
// Slots are shared fairly: MaxClients in all, one IP address holding at most
// MaxPerAddress of them (a quarter) and starting new sessions at a pace. With
// none free a newcomer takes the slot of the session idle longest, and only
// of one that has had no traffic for kReplaceQuiet and renewed no change
// subscription within its lifetime. An address at its share takes only one
// of its own, and sooner: its quietest session's, once that one has had no
// traffic for QuietGrace, since a computer that opens new sockets while its
// old ones have gone silent is nearly always an app that restarted, and the
// old sockets will never speak again. A session with traffic within the
// grace keeps its slot. Every slot taken is logged with the session that
// gave it up. A client turned away gets nothing back and is named in the
// log once per idle period (once for all ports of an address at its share).
//
//   relay::UDP u;
//   u.Name = "foh/osc";
//   u.Listen = *base::Endpoint::Parse("192.168.1.10:2223");
//   u.Upstream = "192.168.1.20:2223";
//   u.Allow = [&](const base::Endpoint& ip) { return listener.Allows(ip) && mon.Allowed(ip); };
//   u.Subject = [&](const base::Endpoint& ip) { return pol->Subject(ip, "operator"); };
//   u.OnMessage = onMessage;
//   std::jthread t([&](std::stop_token st) { u.Serve(st); });
//
// Threads: a few readers share the listening port (a socket each, bound with
// SO_REUSEPORT); the kernel hands all datagrams of one client (address and
// port) to the same socket, so each client is served by one reader, in the
// order it sent. A reader runs the whole client path, one datagram at a time,
// and never waits for a rate limiter, the console or a local command; it
// also takes the console's answers on the sockets of the clients it serves
// (one wait for all of them, epoll), so an answer finds the thread that sent
// the question still awake. Each reader has a spare thread that waits to
// take over: a local command is run by the thread that read it once it has
// handed the reading to the spare, so the command starts at once and the
// port is read on meanwhile; while one of the two runs a command, those the
// other reads run on a bounded pool. Deferred sends and retries run on one
// timer thread. All of them are joined before Serve returns.
// Sessions, Disconnect and DisconnectClient may be called from any thread,
// also before and after Serve. Callbacks are never called under a
// lock of the relay, and may be called from several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/relay/relay.h"
#include "internal/subs/hub.h"
#include "internal/wing/wing.h"

namespace tovanel::relay {

// Fixed rules of the OSC relay.
inline constexpr base::Duration kDefaultMaxWait = std::chrono::milliseconds(250);
inline constexpr base::Duration kDefaultRetryAfter = std::chrono::milliseconds(300);
inline constexpr base::Duration kDefaultIdleTimeout = std::chrono::seconds(60);
inline constexpr int kDefaultMaxClients = 64;
// One IP address, whatever its ports, holds at most this share of the slots
// (MaxClients / kAddressShare, at least 1), so one computer with many apps, or
// one app that opens port after port, never shuts the others out.
inline constexpr int kAddressShare = 4;
// New sessions one IP address may start a second, in bursts of its share.
inline constexpr double kDefaultNewPerSecond = 4;
// With no slot free, a new client takes the slot of the session idle
// longest, once that one has had no traffic for this long and has not
// renewed a change subscription within the subscription's lifetime.
inline constexpr base::Duration kReplaceQuiet = std::chrono::seconds(5);
// An address at its share takes its own quietest session's slot once that
// one has had no traffic for this long: long enough that a live app's next
// message or answer has come, short enough that a restarted app is answered
// before its user notices.
inline constexpr base::Duration kDefaultQuietGrace = std::chrono::seconds(1);
inline constexpr base::Duration kPendingLimit = std::chrono::seconds(2);  // a read is given up after
inline constexpr size_t kMaxPending = 1024;                              // pending reads per client
inline constexpr base::Duration kLocalTimeout = std::chrono::seconds(30);
inline constexpr int kDefaultLocalWorkers = 4;
inline constexpr int kDefaultLocalBacklog = 32;
inline constexpr int kSocketBuffer = 1 << 20;
inline constexpr size_t kReceiveSlots = 16;  // datagrams taken per system call
// Readers on the listening port when none are set: one per core, at most
// this many. A reader with nothing to read sleeps; under a flood each app
// still has one reader, so more readers serve more apps at once, not one app
// faster.
inline constexpr int kMaxReaders = 8;
// Retries fire on a 10 ms grid (up to 10 ms after their time), so a stream
// of reads wakes the timer thread at most a hundred times a second for them.
inline constexpr base::Duration kRetryGrain = std::chrono::milliseconds(10);

// Texts the relay sends or reports.
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kRateLimited = "rate limited";
inline constexpr std::string_view kFromCache = "from cache";
inline constexpr std::string_view kClampedNoEncode = "clamped message doesn't encode: ";
// A message the console never got because the send failed.
inline constexpr std::string_view kSendFailed = "send to console failed: ";
// The end reason of a quiet session whose slot a new client took.
inline constexpr std::string_view kReplaced = "replaced by a new client";
// A local command turned away because every worker is busy and the backlog is full.
inline constexpr std::string_view kLocalBusy = "too many proxy commands at once";

// The relay's settings, filled by the start-up code before Serve.
struct UDPConfig {
  std::string Name;           // in logs, reports and sessions ("foh/osc")
  base::Endpoint Listen;      // where to bind; invalid: every IPv4 address, a port from the system
  std::string Upstream;       // the console's OSC "host:port", resolved (IPv4) for each new client
  // May this client (its IP address, port 0) use the relay; asked for every
  // datagram. Absent: every client is refused.
  std::function<bool(const base::Endpoint& ip)> Allow;
  std::shared_ptr<base::Logger> Log;
  // The identity this listener's virtual console shows for "/?"; nothing
  // while unknown (then "/?" goes to the console).
  std::function<std::optional<wing::Identity>()> Identity;
  // Who a new client is; asked once per client. Absent: no user, no role.
  std::function<policy::Subject(const base::Endpoint& ip)> Subject;
  bool DropDenied = false;  // denied messages and failed local commands get no answer
  std::function<void(const Message&)> OnMessage;
  ratelimit::Limit ClientLimit;                // each client's bucket
  std::shared_ptr<ratelimit::Limiter> Console;  // the engine-wide console limiter
  base::Duration MaxWait{};     // longest rate-limit wait; 250 ms when not above zero
  base::Duration RetryAfter{};  // unanswered read sent again after; 300 ms when zero; below zero: off
  // Answers a read from the state cache; nothing: the read goes on.
  std::function<std::optional<osc::Message>(const osc::Message&)> CachedRead;
  LocalFunc Local;
  subs::Hub* Hub = nullptr;  // the shared change subscription; absent: "/*s" goes to the console
  std::function<void(const Session&)> OnStart;    // a session started
  std::function<void(const Session&)> OnSession;  // a session ended, or a client was refused
  base::Duration IdleTimeout{};  // 60 s when zero
  int MaxClients = 0;            // 64 when zero
  int MaxPerAddress = 0;         // sessions of one IP address; MaxClients / kAddressShare when zero
  // Quiet time after which an address at its share takes its quietest
  // session's slot; kDefaultQuietGrace when not above zero.
  base::Duration QuietGrace{};
  double NewPerSecond = 0;       // new sessions of one IP address a second; kDefaultNewPerSecond when zero
  int Readers = 0;               // receiving threads; by the cores when zero (see kMaxReaders)
  // Workers and waiting room for local commands (4 and 32 when zero),
  // besides the one a reader's thread runs itself.
  int LocalWorkers = 0;
  int LocalBacklog = 0;
  base::Clock* clock = nullptr;  // the system clock when null
  // Resolves Upstream; absent: the system's resolver, first IPv4 address.
  std::function<base::Result<base::Endpoint>(std::string_view hostport)> Resolve;
};

class UDP : public UDPConfig {
 public:
  UDP();
  ~UDP();
  UDP(const UDP&) = delete;
  UDP& operator=(const UDP&) = delete;

  // Binds, serves until stop is requested, then ends every session with
  // "proxy stopped" and returns no error. A bind failure: "osc relay %s: %w".
  // A relay is served once.
  base::Error Serve(std::stop_token stop);

  // Serve puts the bound address here once.
  base::BoundedQueue<base::Endpoint>& Ready();

  // Every current client's session, by ascending ID. Reads pending for more
  // than 2 s are counted unanswered first.
  std::vector<Session> Sessions() const;
  // Ends the session with this id; false when there is none.
  bool Disconnect(uint64_t id, std::string_view reason);
  // Ends every session of this IP address, whatever the port; how many.
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason);

  struct Core;  // shared with the relay's threads and the hub's callbacks

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tovanel::relay
