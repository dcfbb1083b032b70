#pragma once
// The session monitor: the engine's live picture of the proxy. Whether the
// console answers and how fast, who is connected through each relay and at
// what byte rate, which sessions have ended, what happened recently, every OSC
// message the relays and the browser console decided, and which client
// addresses an administrator has blocked.
//
//   auto mon = monitor::New(cfg.Proxy.Name, version, cfg.Console.Host, cfg.Console.NativePort, listeners);
//   mon->AddRelay("foh", monitor::RelayOf(tcp));          // native relay: the listener's name
//   mon->AddRelay("foh/osc", monitor::RelayOf(udp));      // OSC relay: name + "/osc"
//   Monitor* m = mon.get();  // the monitor holds the relays: their callbacks must not hold it
//   udp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
//   udp->OnSession = [m](const relay::Session& s) { m->SessionEnded(s); };
//   udp->OnMessage = [m](const relay::Message& msg) { m->OSC(msg); };
//   udp->Allow = [&, m](const base::Endpoint& ip) { return listener.Allows(ip) && m->Allowed(ip); };
//   std::jthread t([m](std::stop_token st) { m->Serve(st); });   // probe 5 s, rates 1 s
//
// The web server reads the views and follows the live queues:
//
//   base::Json status = mon->Status();                 // the dashboard's record
//   monitor::Feed<monitor::OSCMessage> f = mon->OSCAfter(0, 50);   // at its own pace
//   for (const auto& m : f.Items) Send("osc", base::Json(*m));
//   next = mon->OSCAfter(f.Last, 50);                             // f.Skipped: fell behind
//
// JSON of the views (their Fields() below; keys exact, "~" = left out when empty,
// zero or false; times RFC 3339 with up to nine fraction digits, a time never
// set as 0001-01-01T00:00:00Z):
//   Status      {proxy {name, version, started_at, uptime_sec}, console, listeners [],
//                sessions [], blocked [], totals, subscription (absent without a source)}
//   Console     {host, reachable, rtt_ms, last_check, last_seen, error~, model~, name~,
//                hardware~, firmware~, serial~, checks_ok, checks_failed}
//   Listener    {name, address, virtual_name, allow (null when empty), role}
//   SessionView {listener, id, client, user~, allowed, reason~, start, end (absent while live),
//                duration_ms, bytes_up, bytes_down, rate_up_bps, rate_down_bps,
//                queries~, replies~, unanswered~, retries~, limited~, cached~}
//   Totals      {sessions, refused, bytes_up, bytes_down}
//   Event       {time, type, listener~, session~, client~, user~, detail~,
//                duration_ms~, bytes_up~, bytes_down~}
//   OSCMessage  {time, listener, session~, client, dir, address~, tags~, args~, size, hex,
//                allowed, kind~, reason~, user~, role~, rule~, clamped~, original~, latency_ms~}
// History is a list ([] when empty); RecentEvents and OSCMessages are
// nullopt (JSON null) when empty.
//
// Threads and locks: every operation may be called from any thread. The
// monitor's main mutex is taken before a relay's own lock (Status and the rate
// sampling call Relay::Sessions under it), so relays call the monitor's
// callbacks and Allowed without holding the lock their Sessions takes. The
// monitor asks relays to end sessions, calls the statistics source and the
// console query only without its lock. The relays' per-datagram calls (OSC,
// Allowed) never take the main mutex: the OSC ring, the event ring and the
// blocked set each have a leaf lock of their own, held for a few pointer
// moves. Pages read the rings at their own pace by sequence number; an event
// (a session, a denial once a second, a change of state) calls the watchers
// (the stream fan-out, one thread for every page), an OSC message wakes
// nobody: nothing on a datagram's path copies for, queues for or wakes a
// page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/record.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/relay/records.h"
#include "internal/subs/hub.h"
#include "internal/wing/wing.h"

namespace tovanel::monitor {

// ---- Fixed rules ----

inline constexpr base::Duration kProbeEvery = std::chrono::seconds(5);
inline constexpr base::Duration kSampleEvery = std::chrono::seconds(1);
inline constexpr base::Duration kQueryTimeout = std::chrono::seconds(2);
// Another sign of the console's return this soon after the probes saw it
// come back is the same return: the meter link comes back up to a probe
// period and its own wait between sessions after the console does.
inline constexpr base::Duration kSameReturn = std::chrono::seconds(10);
inline constexpr size_t kMaxHistory = 500;
inline constexpr size_t kMaxEvents = 200;
inline constexpr size_t kMaxOSC = 1000;
inline constexpr size_t kMaxDenied = 1000;  // keys of the denied-message table
// Alerts (IsAlert) kept beside the event log, so a reader that fell behind
// the log still gets each of them.
inline constexpr size_t kMaxAlerts = 200;
// What one read of a page's live stream takes at most; older ones are skipped.
inline constexpr size_t kStreamEvents = kMaxEvents;
inline constexpr size_t kStreamOSC = 50;
// A denied message becomes an event at most this often per client and address.
inline constexpr base::Duration kDeniedEvery = std::chrono::seconds(1);

// End reasons the monitor gives.
inline constexpr std::string_view kDisconnectedByAdmin = "disconnected by admin";
inline constexpr std::string_view kBlockedByAdmin = "blocked by admin";

// Event types.
inline constexpr std::string_view kSessionStarted = "session_started";
inline constexpr std::string_view kSessionEnded = "session_ended";
inline constexpr std::string_view kSessionRefused = "session_refused";
inline constexpr std::string_view kClientBlocked = "client_blocked";
inline constexpr std::string_view kClientUnblocked = "client_unblocked";
inline constexpr std::string_view kConsoleUp = "console_up";
inline constexpr std::string_view kConsoleDown = "console_down";
inline constexpr std::string_view kOSCDenied = "osc_denied";
inline constexpr std::string_view kSubscriptionOK = "subscription_ok";
inline constexpr std::string_view kSubscriptionStale = "subscription_stale";
inline constexpr std::string_view kLogsStopped = "logs_stopped";
inline constexpr std::string_view kLogsResumed = "logs_resumed";
// Not in the event log: what a live stream that fell behind tells its page.
inline constexpr std::string_view kOSCSkipped = "osc_skipped";
inline constexpr std::string_view kEventsSkipped = "events_skipped";

// Events that tell of a change of state people must see (the console, the
// subscription, the logs, a block), never skipped for a reader that fell
// behind; the others tell of single sessions and messages.
bool IsAlert(std::string_view type);

// ---- What relays offer ----

// The operations a relay offers the monitor: the OSC relay, the native relay
// and the browser console's server. Called from any thread; Sessions is
// called under the monitor's lock, the other two never.
class Relay {
 public:
  virtual ~Relay() = default;
  // Ends the live session with this id, recording the reason as its end
  // reason; false when there is no such live session.
  virtual bool Disconnect(uint64_t id, std::string_view reason) = 0;
  // Ends every live session of this IP address (any port); how many.
  virtual int DisconnectClient(const base::Endpoint& ip, std::string_view reason) = 0;
  // Copies of the live sessions, by ascending ID.
  virtual std::vector<relay::Session> Sessions() const = 0;
};

namespace detail {
template <class R, class Holder>
class RelayAdapter final : public Relay {
 public:
  explicit RelayAdapter(Holder r) : r_(std::move(r)) {}
  bool Disconnect(uint64_t id, std::string_view reason) override { return r_->Disconnect(id, reason); }
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) override {
    return static_cast<int>(r_->DisconnectClient(ip, reason));
  }
  std::vector<relay::Session> Sessions() const override { return r_->Sessions(); }

 private:
  Holder r_;
};
}  // namespace detail

// A Relay over any type with the three operations (relay::UDP, relay::TCP),
// keeping it alive.
template <class R>
std::shared_ptr<Relay> RelayOf(std::shared_ptr<R> r) {
  return std::make_shared<detail::RelayAdapter<R, std::shared_ptr<R>>>(std::move(r));
}
// The same over a relay that outlives the monitor.
template <class R>
std::shared_ptr<Relay> RelayOf(R& r) {
  return std::make_shared<detail::RelayAdapter<R, R*>>(&r);
}

// ---- Views ----

// One configured listener as the status view shows it.
struct Listener {
  std::string Name{};
  std::string Address{};             // the listener's IP address as text
  std::string VirtualName{};         // the name its virtual console shows
  std::vector<std::string> Allow{};  // as configured; JSON null when empty
  std::string Role{};                // the listener's default role

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Listener;
    return base::Fields(Field("name", &R::Name, ""),
                        Field("address", &R::Address, ""),
                        Field("virtual_name", &R::VirtualName, ""),
                        Field("allow", &R::Allow, base::kNullWhenEmpty, ""),
                        Field("role", &R::Role, ""));
  }
};

// The console as the probe last saw it.
struct Console {
  std::string Host{};
  bool Reachable = false;
  double RttMs = 0;        // last successful probe, microsecond resolution
  base::Time LastCheck{};  // when the last probe finished
  base::Time LastSeen{};   // when a probe last succeeded
  std::string Error{};     // why the last probe failed
  std::string Model{};
  std::string Name{};
  std::string Hardware{};
  std::string Firmware{};
  std::string Serial{};
  int64_t ChecksOK = 0;
  int64_t ChecksFailed = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Console;
    return base::Fields(Field("host", &R::Host, ""),
                        Field("reachable", &R::Reachable, ""),
                        Field("rtt_ms", &R::RttMs, ""),
                        Field("last_check", &R::LastCheck, ""),
                        Field("last_seen", &R::LastSeen, ""),
                        Field("error", &R::Error, kOmitEmpty, ""),
                        Field("model", &R::Model, kOmitEmpty, ""),
                        Field("name", &R::Name, kOmitEmpty, ""),
                        Field("hardware", &R::Hardware, kOmitEmpty, ""),
                        Field("firmware", &R::Firmware, kOmitEmpty, ""),
                        Field("serial", &R::Serial, kOmitEmpty, ""),
                        Field("checks_ok", &R::ChecksOK, ""),
                        Field("checks_failed", &R::ChecksFailed, ""));
  }
};

// One session, live or ended.
struct SessionView {
  std::string Listener{};  // the relay's registered name
  uint64_t ID = 0;
  std::string Client{};  // "192.168.1.20:53211", IPv6 in brackets
  std::string User{};
  bool Allowed = false;
  std::string Reason{};
  base::Time Start{};
  std::optional<base::Time> End{};  // absent while live
  int64_t DurationMs = 0;
  int64_t BytesUp = 0;
  int64_t BytesDown = 0;
  double RateUpBps = 0;  // over the last sampling interval; 0 in the history
  double RateDownBps = 0;
  int64_t Queries = 0;
  int64_t Replies = 0;
  int64_t Unanswered = 0;
  int64_t Retries = 0;
  int64_t Limited = 0;
  int64_t Cached = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = SessionView;
    return base::Fields(Field("listener", &R::Listener, ""),
                        Field("id", &R::ID, ""),
                        Field("client", &R::Client, ""),
                        Field("user", &R::User, kOmitEmpty, ""),
                        Field("allowed", &R::Allowed, ""),
                        Field("reason", &R::Reason, kOmitEmpty, ""),
                        Field("start", &R::Start, ""),
                        Field("end", &R::End, kOmitEmpty, ""),
                        Field("duration_ms", &R::DurationMs, ""),
                        Field("bytes_up", &R::BytesUp, ""),
                        Field("bytes_down", &R::BytesDown, ""),
                        Field("rate_up_bps", &R::RateUpBps, ""),
                        Field("rate_down_bps", &R::RateDownBps, ""),
                        Field("queries", &R::Queries, kOmitEmpty, ""),
                        Field("replies", &R::Replies, kOmitEmpty, ""),
                        Field("unanswered", &R::Unanswered, kOmitEmpty, ""),
                        Field("retries", &R::Retries, kOmitEmpty, ""),
                        Field("limited", &R::Limited, kOmitEmpty, ""),
                        Field("cached", &R::Cached, kOmitEmpty, ""));
  }
};

// Counters since the monitor was built; live sessions count once they end.
struct Totals {
  int64_t Sessions = 0;  // allowed sessions that ended
  int64_t Refused = 0;
  int64_t BytesUp = 0;
  int64_t BytesDown = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Totals;
    return base::Fields(Field("sessions", &R::Sessions, ""),
                        Field("refused", &R::Refused, ""),
                        Field("bytes_up", &R::BytesUp, ""),
                        Field("bytes_down", &R::BytesDown, ""));
  }
};

// One entry of the event log.
struct Event {
  base::Time Time{};
  std::string Type{};
  std::string Listener{};
  uint64_t Session = 0;
  std::string Client{};  // with the port for session and message events
  std::string User{};
  std::string Detail{};
  int64_t DurationMs = 0;
  int64_t BytesUp = 0;
  int64_t BytesDown = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Event;
    return base::Fields(Field("time", &R::Time, ""),
                        Field("type", &R::Type, ""),
                        Field("listener", &R::Listener, kOmitEmpty, ""),
                        Field("session", &R::Session, kOmitEmpty, ""),
                        Field("client", &R::Client, kOmitEmpty, ""),
                        Field("user", &R::User, kOmitEmpty, ""),
                        Field("detail", &R::Detail, kOmitEmpty, ""),
                        Field("duration_ms", &R::DurationMs, kOmitEmpty, ""),
                        Field("bytes_up", &R::BytesUp, kOmitEmpty, ""),
                        Field("bytes_down", &R::BytesDown, kOmitEmpty, ""));
  }
};

// One entry of the OSC message log: a relay::Message without the decoded message.
struct OSCMessage {
  base::Time Time{};
  std::string Listener{};
  uint64_t Session = 0;
  std::string Client{};
  std::string Dir{};
  std::string Address{};
  std::string Tags{};
  std::string Args{};
  int64_t Size = 0;
  std::string Hex{};
  bool Allowed = false;
  std::string Kind{};
  std::string Reason{};
  std::string User{};
  std::string Role{};
  std::string Rule{};
  bool Clamped = false;
  std::string Original{};
  double LatencyMs = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = OSCMessage;
    return base::Fields(Field("time", &R::Time, ""),
                        Field("listener", &R::Listener, ""),
                        Field("session", &R::Session, kOmitEmpty, ""),
                        Field("client", &R::Client, ""),
                        Field("dir", &R::Dir, ""),
                        Field("address", &R::Address, kOmitEmpty, ""),
                        Field("tags", &R::Tags, kOmitEmpty, ""),
                        Field("args", &R::Args, kOmitEmpty, ""),
                        Field("size", &R::Size, ""),
                        Field("hex", &R::Hex, ""),
                        Field("allowed", &R::Allowed, ""),
                        Field("kind", &R::Kind, kOmitEmpty, ""),
                        Field("reason", &R::Reason, kOmitEmpty, ""),
                        Field("user", &R::User, kOmitEmpty, ""),
                        Field("role", &R::Role, kOmitEmpty, ""),
                        Field("rule", &R::Rule, kOmitEmpty, ""),
                        Field("clamped", &R::Clamped, kOmitEmpty, ""),
                        Field("original", &R::Original, kOmitEmpty, ""),
                        Field("latency_ms", &R::LatencyMs, kOmitEmpty, ""));
  }
};

// The proxy part of the status view.
struct Proxy {
  std::string Name{};
  std::string Version{};
  base::Time StartedAt{};
  int64_t UptimeSec = 0;

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Proxy;
    return base::Fields(Field("name", &R::Name, ""),
                        Field("version", &R::Version, ""),
                        Field("started_at", &R::StartedAt, ""),
                        Field("uptime_sec", &R::UptimeSec, ""));
  }
};

// The dashboard's status view.
struct Status {
  monitor::Proxy Proxy{};
  monitor::Console Console{};
  std::vector<Listener> Listeners{};
  std::vector<SessionView> Sessions{};
  std::vector<std::string> Blocked{};
  monitor::Totals Totals{};
  std::optional<subs::Stats> Subscription{};  // absent when no source is installed

  static constexpr auto Fields() {
    using base::Field, base::kOmitEmpty;
    using R = Status;
    return base::Fields(Field("proxy", &R::Proxy, ""),
                        Field("console", &R::Console, ""),
                        Field("listeners", &R::Listeners, ""),
                        Field("sessions", &R::Sessions, ""),
                        Field("blocked", &R::Blocked, ""),
                        Field("totals", &R::Totals, ""),
                        Field("subscription", &R::Subscription, kOmitEmpty, ""));
  }
};

void to_json(base::Json& j, const Listener& v);
void to_json(base::Json& j, const Console& v);
void to_json(base::Json& j, const SessionView& v);
void to_json(base::Json& j, const Totals& v);
void to_json(base::Json& j, const Event& v);
void to_json(base::Json& j, const OSCMessage& v);
void to_json(base::Json& j, const Proxy& v);
void to_json(base::Json& j, const Status& v);

// One read of a ring: the items after a sequence number, oldest first,
// shared with the ring and with every other reader (never changed).
template <class T>
struct Feed {
  std::vector<std::shared_ptr<const T>> Items;
  uint64_t Last = 0;     // the sequence number of the newest item read: the next read's start
  uint64_t Skipped = 0;  // items after the start that were not read (left the ring, or over the limit)
};

// ---- The monitor ----

class Monitor {
 public:
  // The console identity query; by default discovery::QueryConsole of the
  // console's host and port with a 2 s time-out.
  using QueryFunc = std::function<base::Result<wing::Identity>(std::stop_token stop)>;

  // Use New. clock: nullptr for the system clock.
  Monitor(std::string name, std::string version, std::string consoleHost, int consolePort,
          std::vector<Listener> listeners, base::Clock* clock = nullptr);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor();

  // Replaceable before Serve (tests, a planning session's console).
  QueryFunc Query;
  base::Duration ProbeEvery = kProbeEvery;
  // Called (on Serve's thread, no lock held) when a probe reaches the
  // console after probes that did not, or finds another console than the
  // last (model, name, serial, hardware or firmware): either may hold
  // other values than those last read.
  std::function<void()> OnConsoleBack;
  // Called (no lock held) at the first sign of the console gone after it
  // answered: a probe that fails, or ConsoleLost. Once a console is gone,
  // whatever answers next may have restarted with other values.
  std::function<void()> OnConsoleGone;

  // Another link to the console (the meters) was lost and the console
  // answers on it again: it may have restarted between two probes. Probes
  // at once; that probe's answer (or the next that answers) is a console
  // back, unless the probes saw this return less than kSameReturn ago.
  void ConsoleReturned();
  // Another link to the console was closed by it, as it closes them when
  // it restarts: the console counts as gone from now (OnConsoleGone), not
  // at the next probe that fails, and is probed at once; the probe that
  // answers is a console back.
  void ConsoleLost();
  // Probes at once (a read it didn't answer), so a console going away is
  // told before the next probe would.
  void CheckNow();

  // ---- Registry ----

  // Registers a relay under a name (a second registration replaces the
  // first). The name is the listener of every session and message it reports.
  void AddRelay(const std::string& name, std::shared_ptr<Relay> r);
  // The source of the subscription statistics (the hub's Stats).
  void SetSubscription(std::function<subs::Stats()> stats);

  // ---- The service ----

  // Probes the console at once and every ProbeEvery, samples the live
  // sessions' byte counters every second, until stop; never fails.
  base::Error Serve(std::stop_token stop);

  // ---- Callbacks of the relays, the browser console and the hub ----

  void SessionStarted(const relay::Session& s);
  // A session that ended, or a refused client (Allowed false).
  void SessionEnded(const relay::Session& s);
  // Every message an OSC relay or the browser console decided.
  void OSC(const relay::Message& m);
  // False when the client's address is blocked (::ffff:a.b.c.d reads as a.b.c.d).
  bool Allowed(const base::Endpoint& ip) const;
  // The hub's state callback.
  void SubscriptionState(bool stale, std::string_view detail);
  // The connection and audit logs' callback: writing stopped for lack of
  // disk space, or resumed.
  void LogsState(bool stopped, std::string_view detail);
  // A part of the engine that can't do its work says why, in words for
  // people, under its name ("" once it can again); health lists them.
  void Problem(std::string_view part, std::string_view text);
  // What the parts told, in the order of their names.
  std::vector<std::string> Problems() const;
  // The console's identity from the last successful probe, with IP the
  // configured host; the flag is true only while the console is reachable and
  // its model is known.
  std::pair<wing::Identity, bool> ConsoleIdentity() const;
  // True from the first sign of the console gone (a check that failed,
  // ConsoleLost) until a check finds it back and OnConsoleBack has been
  // told (false before the first check): what the change service asks
  // before every GO, so it takes no lock.
  bool ConsoleGone() const;

  // ---- Administrator actions ----

  // Ends one live session of the relay registered under this name ("disconnected
  // by admin"); false when there is no such relay or session.
  bool Disconnect(std::string_view relayName, uint64_t id);
  // Blocks the address and ends its sessions on every relay ("blocked by
  // admin"); how many ended. Publishes client_blocked every time.
  int Block(const base::Endpoint& ip);
  // Lifts a block; whether there was one.
  bool Unblock(const base::Endpoint& ip);

  // ---- Views (copies) ----

  monitor::Status Status() const;
  // Ended and refused sessions, newest first.
  std::vector<SessionView> History() const;
  // Oldest first; nullopt when empty.
  std::optional<std::vector<Event>> RecentEvents() const;
  // Oldest first; nullopt when empty.
  std::optional<std::vector<OSCMessage>> OSCMessages() const;

  // ---- Live rings ----
  // Each event and each OSC message gets the next sequence number of its
  // ring (the first is 1). A reader keeps the Last of its previous read;
  // after 0 reads from the oldest still held. At most max items are read,
  // the newest ones: a reader that fell behind skips ahead, except over
  // alerts (IsAlert), which come first and are not counted as skipped.

  Feed<Event> EventsAfter(uint64_t seq, size_t max = kStreamEvents) const;
  // The event log as it is now (RecentEvents shared), with the cursor for
  // EventsAfter: where a new reader starts.
  Feed<Event> RecentFeed() const;
  // Calls wake, on the publishing thread with no lock held, after every
  // event published from now on, until Unwatch with the number it gives.
  // The live stream's fan-out is the one watcher: a publication wakes one
  // thread, whatever the number of pages.
  uint64_t Watch(std::function<void()> wake);
  void Unwatch(uint64_t id);
  Feed<OSCMessage> OSCAfter(uint64_t seq, size_t max = kStreamOSC) const;
  // The sequence number of the newest item (0 before the first).
  uint64_t OSCSeq() const;

  struct State;

 private:
  void Probe(std::stop_token stop);
  void SampleRates();
  void Publish(Event ev);
  base::Clock& clk() const { return base::ClockOr(clock_); }

  const std::string name_;
  const std::string version_;
  const std::string consoleHost_;
  const int consolePort_;
  const std::vector<Listener> listeners_;
  base::Clock* const clock_;
  const base::Time started_;
  const std::shared_ptr<State> st_;
};

// Builds a monitor (started now, the console not yet probed).
std::shared_ptr<Monitor> New(std::string name, std::string version, std::string consoleHost, int consolePort,
                             std::vector<Listener> listeners, base::Clock* clock = nullptr);

// The plain form of a client address: port 0, an IPv4 address carried as
// ::ffff:a.b.c.d turned into a.b.c.d.
base::Endpoint PlainAddress(const base::Endpoint& ip);

}  // namespace tovanel::monitor
