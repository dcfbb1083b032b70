#pragma once
// The native-protocol relay: one TCP listener for the console's editor.
//
// Nothing inside a native session is decoded, so the access policy cannot
// judge its messages: a client is admitted whole (its address allowed, and
// Authorize content) or refused. An admitted client gets a TCP connection of
// its own to the console's native port, and bytes are copied both ways,
// unchanged, until either side closes. Every accepted connection ends as one
// Session handed to OnSession: refused, console unreachable, or ended.
//
//   relay::TCP t;
//   t.Name = "foh";
//   t.Listen = *base::Endpoint::Parse("192.168.1.10:2222");
//   t.Upstream = "192.168.1.20:2222";
//   t.Allow = allow;
//   t.Authorize = [&](const base::Endpoint& ip) -> relay::Authorization { ... };
//   std::jthread th([&](std::stop_token st) { t.Serve(st); });
//
// Connections are bounded in all and per IP address (MaxSessions,
// MaxPerAddress). A newcomer beyond a limit takes the place of the session
// that has had no traffic either way for the longest, once that is past
// IdleTimeout: at the limit in all, any address's; at its own address's
// limit, one of its own. The session closed so ends with kReplacedIdle, and
// the log names it. With no such session the newcomer is closed at once,
// before anything is read or dialled, and is no session; a warning names
// the first of a burst. So is a connection whose thread can't start (the
// system short of threads or memory), and the relay goes on; a session
// whose second thread can't start ends at once with kNoThread.
//
// Threads: the accept loop runs in Serve; each connection has a handler thread
// that also copies client → console, and one more thread copying console →
// client. Serve returns after every handler has ended. Sessions, Disconnect
// and DisconnectClient may be called from any thread; callbacks are called on
// the handler threads outside every lock of the relay.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/relay/relay.h"

namespace tovanel::relay {

inline constexpr base::Duration kDefaultDialTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultKeepAlive = std::chrono::seconds(30);
// Connections at once, and of one IP address. Each costs two threads here and
// a connection of the console's own, and the console's editor uses a few, so
// one computer cannot take them all.
inline constexpr int kDefaultMaxSessions = 32;
inline constexpr int kDefaultMaxPerAddress = 8;
// A session with no traffic for this long gives its place to a newcomer
// when the relay is full. An editor that is open exchanges meters and
// keep-alives all the time, so a few seconds of silence is one that hangs or
// was left behind by a computer gone to sleep.
inline constexpr base::Duration kDefaultNativeIdle = std::chrono::seconds(10);
// The reason of a session closed for a newcomer.
inline constexpr std::string_view kReplacedIdle = "idle, replaced by a new connection";
// The reason of an admitted session ended at once because its copy to the
// client could not start.
inline constexpr std::string_view kNoThread = "this computer is short of memory or threads";
// A connection beyond a limit is closed at once; the warning about it comes
// once for a burst of them, a burst ending after this long without one.
inline constexpr base::Duration kRefusalQuiet = std::chrono::seconds(60);
// Waits after an accept that failed for lack of descriptors or memory: the
// first, doubled after each further failure up to the last.
inline constexpr base::Duration kAcceptBackoffFirst = std::chrono::milliseconds(5);
inline constexpr base::Duration kAcceptBackoffMax = std::chrono::seconds(1);

// The answer of the second admission check: the client's user and, when not
// empty, why it is refused.
struct Authorization {
  std::string User;
  std::string Refusal;
};

class TCP {
 public:
  std::string Name;       // the listener's name
  base::Endpoint Listen;  // where to accept
  std::string Upstream;   // the console's native "host:port"
  // First admission check (the client's IP address, port 0); absent: every
  // client is refused.
  std::function<bool(const base::Endpoint& ip)> Allow;
  // Second admission check; absent: admitted with no user.
  std::function<Authorization(const base::Endpoint& ip)> Authorize;
  std::shared_ptr<base::Logger> Log;
  std::function<void(const Session&)> OnStart;    // admitted and connected to the console
  std::function<void(const Session&)> OnSession;  // every accepted connection, once, when done
  base::Duration DialTimeout{};  // 5 s when zero
  base::Duration KeepAlive{};    // 30 s when zero
  int MaxSessions = 0;           // connections at once; kDefaultMaxSessions when zero
  int MaxPerAddress = 0;         // connections of one IP address; kDefaultMaxPerAddress when zero
  base::Duration IdleTimeout{};  // silence after which a full relay reclaims a session; kDefaultNativeIdle when zero
  base::Clock* clock = nullptr;  // session times and the accept back-off; the system clock when null

  TCP();
  ~TCP();
  TCP(const TCP&) = delete;
  TCP& operator=(const TCP&) = delete;

  // Accepts until stop is requested, then ends every session with "proxy
  // stopped" and returns no error once every handler has ended. A listening
  // failure: "relay %s: %w".
  base::Error Serve(std::stop_token stop);

  // Serve puts the bound address here once.
  base::BoundedQueue<base::Endpoint>& Ready();

  // The running admitted sessions, by ascending ID, with live byte counts.
  std::vector<Session> Sessions() const EXCLUDES(mu_);
  // Closes the running session with this id; the first reason given wins.
  bool Disconnect(uint64_t id, std::string_view reason) EXCLUDES(mu_);
  // Closes every running session of this IP address; how many.
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) EXCLUDES(mu_);

 private:
  class Live;  // one admitted session while it runs

  // One accepted connection, on its own thread, in Handle's steps.
  void Handle(base::TcpConn conn, std::stop_token stop);
  std::string Admit(Session& s);
  void Refuse(base::TcpConn& conn, Session& s);
  std::shared_ptr<Live> Track(const Session& s, int client_fd) EXCLUDES(mu_);
  base::Result<base::TcpConn> DialConsole(std::stop_token stop) const;
  // False when its second thread can't start: nothing was copied.
  bool CopyBothWays(base::TcpConn& client, base::TcpConn& console, Live& live) const;
  void Finish(Session& s) EXCLUDES(mu_);
  // Takes a place for a connection from ip, given back just before its
  // session is reported: empty, or why there is none. A place held by an
  // idle session is taken over: that session is closed and handed back in
  // idle, and its place passes to ip.
  std::string Hold(const base::Endpoint& ip, std::shared_ptr<Live>& idle) EXCLUDES(mu_);
  // The running session silent longest past IdleTimeout (of ip only, when
  // given), not given away already.
  std::shared_ptr<Live> Idlest(const base::Endpoint* ip) REQUIRES(mu_);
  void Reclaimed(Live& idle, const base::Endpoint& newcomer) EXCLUDES(mu_);
  void Unhold(const base::Endpoint& ip) EXCLUDES(mu_);
  void TurnAway(base::TcpConn& conn, const base::Endpoint& ip, const std::string& why) EXCLUDES(mu_);

  base::Clock& TheClock() const { return base::ClockOr(clock); }
  base::Logger& TheLog() const { return base::LoggerOr(Log); }

  std::atomic<uint64_t> next_id_{0};
  // Taken alone: a session's own lock is never taken under it.
  mutable base::Mutex mu_;
  std::map<uint64_t, std::shared_ptr<Live>> active_ GUARDED_BY(mu_);
  int held_ GUARDED_BY(mu_) = 0;                             // connections being handled
  std::map<base::Endpoint, int> held_by_ GUARDED_BY(mu_);    // of them, by IP address
  std::map<base::Endpoint, base::MonoTime> turned_away_ GUARDED_BY(mu_);  // last refusal by IP address
  base::BoundedQueue<base::Endpoint> ready_{1};
};

}  // namespace tovanel::relay
