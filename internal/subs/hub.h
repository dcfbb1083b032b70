#pragma once
// The engine's one change subscription of the console, fanned out to many.
//
// The hub owns a UDP socket to the console's OSC port, asks for change
// notifications with "/*s" at start and every Renew, and treats every
// datagram on that socket as a change event. Each event goes first to
// OnEvent (the state cache) and then to every subscriber that may and wants
// to see it: relay clients, browser console sessions and the configured
// delivery targets. A subscriber's own writes are not echoed back to it for
// Echo, and writes that produce no event within a second count against the
// subscription's health.
//
//   subs::Hub hub;
//   hub.Upstream = "192.168.1.20:2223";
//   hub.Log = log;
//   hub.OnEvent = [&](const osc::Message& m) { cache.Event(m); };
//   std::jthread t([&](std::stop_token st) { hub.Serve(st); });
//   hub.Subscribe({.Key = "10.0.0.5:10023", .Format = subs::Format::kCompact, .Deliver = send});

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/record.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/subs/format.h"

namespace tovanel::subs {

class Target;
struct TargetStats;

// A test on an event's normalized path (an access policy, a path pattern).
using PathPredicate = std::function<bool(std::string_view path)>;

// Receives events on the hub's reader thread; must not block.
using DeliverFunc = std::function<void(const osc::Message&)>;

// One subscriber as its owner describes it.
struct Subscriber {
  // Unique among subscribers; a later Subscribe with the same key renews.
  // Keys beginning "config: " belong to delivery targets.
  std::string Key{};
  std::string User{};  // shown in Stats; may be empty
  subs::Format Format{};
  // When set, events whose path it refuses are not delivered.
  PathPredicate Allow{};
  DeliverFunc Deliver{};
  // Empty: every path; otherwise paths at least one of them accepts.
  std::vector<PathPredicate> Paths{};
  // Never lapses (delivery targets).
  bool Permanent = false;
};

// One subscriber in the statistics. JSON: key, user (left out when empty),
// format, delivered, expires.
struct Client {
  std::string Key{};
  std::string User{};
  std::string Format{};  // "full" or "compact"
  int64_t Delivered = 0;
  base::Time Expires;  // zero for a permanent subscriber

  static constexpr auto Fields() {
    using base::Field;
    using R = Client;
    return base::Fields(Field("key", &R::Key, ""),
                        Field("user", &R::User, base::kOmitEmpty, ""),
                        Field("format", &R::Format, ""),
                        Field("delivered", &R::Delivered, ""),
                        Field("expires", &R::Expires, ""));
  }
};

// One delivery target in the statistics. JSON: name, paths, deliver, format,
// throttle_ms, sent, dropped, failed, last_error (left out when empty).
struct TargetStats {
  std::string Name;
  std::vector<std::string> Paths;
  std::string Deliver;  // "osc host:port" or "webhook <url without user-info and query>"
  std::string Format;   // "full" or "compact"
  int64_t Throttle = 0;  // milliseconds
  int64_t Sent = 0;
  int64_t Dropped = 0;
  int64_t Failed = 0;
  std::string LastError;

  static constexpr auto Fields() {
    using base::Field;
    using R = TargetStats;
    return base::Fields(Field("name", &R::Name, ""),
                        Field("paths", &R::Paths, ""),
                        Field("deliver", &R::Deliver, ""),
                        Field("format", &R::Format, ""),
                        Field("throttle_ms", &R::Throttle, ""),
                        Field("sent", &R::Sent, ""),
                        Field("dropped", &R::Dropped, ""),
                        Field("failed", &R::Failed, ""),
                        Field("last_error", &R::LastError, base::kOmitEmpty, ""));
  }
};

// The hub's statistics for the dashboard. JSON: active, stale, last_event,
// events, events_per_sec, renewals, subscribers, clients, targets.
struct Stats {
  bool Active = false;  // a subscription request has been written
  bool Stale = false;
  base::Time LastEvent;  // local time; zero before the first event
  int64_t Events = 0;
  double EventsPerSec = 0;  // over the last five seconds
  int64_t Renewals = 0;
  int Subscribers = 0;  // the number of Clients
  std::vector<Client> Clients;  // not the targets, sorted by key
  std::vector<TargetStats> Targets;  // in the order added

  static constexpr auto Fields() {
    using base::Field;
    using R = Stats;
    return base::Fields(Field("active", &R::Active, ""),
                        Field("stale", &R::Stale, ""),
                        Field("last_event", &R::LastEvent, ""),
                        Field("events", &R::Events, ""),
                        Field("events_per_sec", &R::EventsPerSec, ""),
                        Field("renewals", &R::Renewals, ""),
                        Field("subscribers", &R::Subscribers, ""),
                        Field("clients", &R::Clients, ""),
                        Field("targets", &R::Targets, ""));
  }
};

void to_json(base::Json& j, const Client& c);
void to_json(base::Json& j, const TargetStats& t);
void to_json(base::Json& j, const Stats& s);

// Fixed rules of the hub.
inline constexpr base::Duration kDefaultRenew = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultLifetime = std::chrono::seconds(10);
inline constexpr base::Duration kDefaultEcho = std::chrono::milliseconds(500);
inline constexpr base::Duration kDefaultStaleWindow = std::chrono::seconds(30);
inline constexpr base::Duration kSweepPeriod = std::chrono::milliseconds(250);
inline constexpr base::Duration kEchoDue = std::chrono::seconds(1);
inline constexpr size_t kStaleMisses = 3;
inline constexpr size_t kMaxKnownPaths = 100000;
inline constexpr size_t kMaxExpected = 1000;
inline constexpr size_t kReadBuffer = 65536;
inline constexpr int kReceiveBuffer = 1 << 20;
inline constexpr base::Duration kRedialWait = std::chrono::seconds(1);

class Hub {
 public:
  // The console's OSC endpoint, "host:port", resolved as IPv4.
  std::string Upstream;
  std::shared_ptr<base::Logger> Log;
  // Zero means the default (kDefault...).
  base::Duration Renew{};
  base::Duration Lifetime{};
  base::Duration Echo{};
  base::Duration StaleWindow{};
  // Called with every event before any subscriber.
  std::function<void(const osc::Message&)> OnEvent;
  // Called when the subscription turns stale (true) and when it recovers.
  std::function<void(bool stale, const std::string& detail)> OnState;
  // Where time comes from; the system clock when null.
  base::Clock* clock = nullptr;

  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Holds the subscription until stop is requested (then returns no error).
  // A console that can't be reached yet (its name doesn't resolve, no route,
  // no socket) is tried every second until it can, as one that goes away
  // later is. Fails only for an Upstream without its port:
  // "subscription: %w".
  base::Error Serve(std::stop_token stop);

  // Adds or renews the subscriber under its key.
  void Subscribe(Subscriber s);
  void Unsubscribe(std::string_view key);
  // The subscriber with this key has just written the parameter at address
  // through the engine.
  void Wrote(std::string_view key, std::string_view address);
  // Adds a started delivery target and subscribes it.
  void AddTarget(std::shared_ptr<Target> t);
  // A subscription request has been written and the subscription is not stale.
  bool Healthy() const;
  subs::Stats Stats() const;
  // Given once Serve has opened its first socket and made its first request.
  const base::Notifier& Ready() const { return ready_; }

 private:
  // What subscribers keep across renewals.
  struct Shared {
    std::atomic<int64_t> delivered{0};
    base::Mutex writesMu;  // a leaf
    std::unordered_map<std::string, base::MonoTime> writes GUARDED_BY(writesMu);
  };
  struct Entry {
    Subscriber sub;
    base::MonoTime expires{};  // rules
    base::Time expiresAt;      // shown
    std::shared_ptr<Shared> shared;
  };
  using Snapshot = std::vector<std::shared_ptr<const Entry>>;

  // The socket to the console; broken is requested when a write failed, or
  // when the run stops, and wakes the reader.
  struct Conn {
    base::UdpSocket sock;
    std::stop_source broken;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;
    base::Mutex sendMu;  // a leaf: one send at a time on sock
  };

  class RateMeter {
   public:
    void Count(int64_t sec) EXCLUDES(mu_);
    double Rate(int64_t sec) const EXCLUDES(mu_);

   private:
    mutable base::Mutex mu_;  // a leaf
    int64_t buckets_[5] GUARDED_BY(mu_) = {};
    int64_t stamp_[5] GUARDED_BY(mu_) = {};
  };

  base::Clock& clk() const { return base::ClockOr(clock); }
  base::Logger& log() const { return base::LoggerOr(Log); }
  base::Duration renew() const { return Renew > base::Duration::zero() ? Renew : kDefaultRenew; }
  base::Duration lifetime() const { return Lifetime > base::Duration::zero() ? Lifetime : kDefaultLifetime; }
  base::Duration echo() const { return Echo > base::Duration::zero() ? Echo : kDefaultEcho; }
  base::Duration staleWindow() const {
    return StaleWindow > base::Duration::zero() ? StaleWindow : kDefaultStaleWindow;
  }

  // Upstream's first IPv4 address.
  base::Result<base::Endpoint> resolve(std::stop_token stop) const;
  base::Result<std::shared_ptr<Conn>> dial(const base::Endpoint& to, std::stop_token stop);
  void subscribe();
  void tick(std::stop_token stop);
  void sweep();
  void event(const osc::Message& m);
  void rebuildLocked() REQUIRES(mu_);

  base::RepeatCounter readFailures_;

  // Taken before a subscriber's writesMu; the socket's sendMu is taken alone.
  mutable base::Mutex mu_;
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> subs_ GUARDED_BY(mu_);
  std::shared_ptr<const Snapshot> snapshot_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Target>> targets_ GUARDED_BY(mu_);
  std::shared_ptr<Conn> conn_ GUARDED_BY(mu_);
  bool stale_ GUARDED_BY(mu_) = false;
  std::deque<base::MonoTime> misses_ GUARDED_BY(mu_);
  std::unordered_map<std::string, base::MonoTime> expect_ GUARDED_BY(mu_);
  std::unordered_set<std::string> known_ GUARDED_BY(mu_);

  std::atomic<int64_t> events_{0};
  std::atomic<int64_t> renewals_{0};
  std::atomic<int64_t> lastEvent_{0};
  RateMeter rate_;
  base::Notifier ready_;
};

}  // namespace tovanel::subs
