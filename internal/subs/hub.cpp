/*
 * Holds one change subscription at the console and hands each event to every subscriber that wants
 * it. Serve owns the socket and reads events, while a ticker thread renews the subscription and
 * sweeps out what has expired. A failed send drops the connection and wakes Serve, which dials
 * again and subscribes anew. Subscribers live in a map under mu_, and event() walks an immutable
 * snapshot of it, so deliveries run without that lock. Writes reported through Wrote() suppress
 * echoes to their writer, and show when expected events stay away.
 */
#include "internal/subs/hub.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/subs/target.h"

namespace tovanel::subs {

namespace {

// Asks for a larger buffer so that a burst of events is less likely to be dropped. The result is
// ignored, because the socket also works with the size it has.
void SetReceiveBuffer(const base::UdpSocket& s) {
  int size = kReceiveBuffer;
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

// ---- JSON ----

void to_json(base::Json& j, const Client& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const TargetStats& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Stats& v) { base::ToJSON(j, v); }

// ---- Rate meter ----

void Hub::RateMeter::Count(int64_t sec) {
  base::MutexLock lock(mu_);
  // Keeps the slot between 0 and 4 for negative seconds too: -1 % 5 is -1 in C++, which becomes 4.
  int i = static_cast<int>(((sec % 5) + 5) % 5);
  // A slot is reused every five seconds. A different stamp means that its count belongs to an
  // earlier second, so it starts again from zero.
  if (stamp_[i] != sec) {
    stamp_[i] = sec;
    buckets_[i] = 0;
  }
  ++buckets_[i];
}

double Hub::RateMeter::Rate(int64_t sec) const {
  base::MutexLock lock(mu_);
  int64_t sum = 0;
  for (int i = 0; i < 5; ++i) {
    // Old slots are never cleared, so their stamp decides. Seconds ahead of sec, as after the
    // clock was set back, are left out too. Ten events in the window give 2.0, and the window
    // includes the second still running.
    if (stamp_[i] <= sec && sec - stamp_[i] < 5) sum += buckets_[i];
  }
  return static_cast<double>(sum) / 5.0;
}

// ---- Hub ----

Hub::Hub() : snapshot_(std::make_shared<const Snapshot>()) {}
Hub::~Hub() = default;

base::Result<std::shared_ptr<Hub::Conn>> Hub::dial(const base::Endpoint& to, std::stop_token stop) {
  auto sock = base::UdpSocket::Dial(to);
  if (!sock) return std::unexpected(sock.error());
  SetReceiveBuffer(*sock);
  auto c = std::make_shared<Conn>();
  c->sock = std::move(*sock);
  // A stop_source copy shares its state, so the callback can stop the connection without holding
  // the Conn itself.
  std::stop_source broken = c->broken;
  // Forwards the hub's stop to broken, so a reader waits on one token for both a shutdown and a
  // failed send. If stop was already requested, the callback runs at once and the connection is
  // born broken.
  c->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
      stop, std::function<void()>([broken]() mutable { broken.request_stop(); }));
  return c;
}

base::Result<base::Endpoint> Hub::resolve(std::stop_token stop) const {
  auto all = base::ResolveAll(base::Context(std::move(stop)), Upstream);
  if (!all) return std::unexpected(all.error());
  // Only IPv4 addresses are used, and the first one wins.
  auto v4 = std::find_if(all->begin(), all->end(), [](const base::Endpoint& e) { return e.IsV4(); });
  if (v4 == all->end()) return std::unexpected(base::Errorf("dial udp4 {}: no suitable address found", Upstream));
  return *v4;
}

base::Error Hub::Serve(std::stop_token stop) {
  // An address without its port never resolves, however long one waits.
  if (auto hp = base::SplitHostPort(Upstream); !hp) return base::Wrap(hp.error(), "subscription");
  // The console's name is resolved until it resolves, then kept: a new
  // socket goes to the same address.
  std::optional<base::Endpoint> upstream;
  // A console switched on after the engine, or one this computer has no
  // route to yet, is waited for as one that went away later is; an outage's
  // first failure and then every hundredth are logged.
  uint64_t failed = 0;
  // Resolves once and dials on each call. The address is remembered only after a success, so a
  // failed lookup is tried again.
  auto open = [&]() -> base::Result<std::shared_ptr<Conn>> {
    if (!upstream) {
      auto to = resolve(stop);
      if (!to) return std::unexpected(to.error());
      upstream = *to;
    }
    return dial(*upstream, stop);
  };
  auto noSocket = [&](const base::Error& err) {
    if (base::EveryHundredth(++failed)) {
      log().Warn("subscription: no socket to the console yet", {{"error", err}, {"failed", failed}});
    }
  };

  std::shared_ptr<Conn> cur;
  for (;;) {
    auto first = open();
    if (first) {
      cur = *first;
      break;
    }
    // A requested stop is a normal end and returns no error.
    if (stop.stop_requested()) return {};
    noSocket(first.error());
    if (!clk().Sleep(stop, kRedialWait)) return {};
  }
  // Ends this outage, so the first failure of the next one is logged again.
  failed = 0;
  {
    // Must come before subscribe(), which sends on whatever conn_ holds.
    base::MutexLock lock(mu_);
    conn_ = cur;
  }

  subscribe();
  // Told only after the first request was attempted, so whoever waits on ready_ doesn't run ahead
  // of it.
  ready_.Notify();
  log().Info("subscription: holding the console's change subscription",
             {{"console", Upstream}, {"local", cur->sock.LocalEndpoint()}, {"renew", renew()}});

  std::jthread ticker([this](std::stop_token st) { tick(st); });
  // The ticker has a stop state of its own, so the hub's stop has to be passed on. On any return
  // the jthread is also stopped and joined.
  std::stop_callback stopTicker(stop, [&ticker] { ticker.request_stop(); });

  std::vector<std::byte> buf(kReadBuffer);
  for (;;) {
    if (cur) {
      // Waits on broken rather than on stop, since a failed send on the ticker's thread must be
      // able to end this wait.
      auto n = cur->sock.Recv(buf, cur->broken.get_token());
      if (n) {
        auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), *n));
        if (m) event(*m);
        continue;
      }
      if (stop.stop_requested()) return {};
      // Any other read error keeps the socket and reads on. ErrStopped without a hub stop means
      // that subscribe() gave the connection up.
      if (!base::Is(n.error(), base::ErrStopped)) {
        // A console that is off refuses every renewal; its refusals would
        // fill the log, so the first and then every hundredth are told.
        if (auto o = readFailures_.Tick(); o.log) {
          log().Warn("subscription: read failed", {{"error", n.error()}, {"failed", o.count}});
        }
        continue;
      }
      // The socket was given up after a failed write: make a new one.
    }
    auto next = open();
    if (!next) {
      if (stop.stop_requested()) return {};
      noSocket(next.error());
      // With no connection the next round skips the read and goes straight to opening one.
      cur.reset();
      if (!clk().Sleep(stop, kRedialWait)) return {};
      continue;
    }
    failed = 0;
    cur = *next;
    {
      base::MutexLock lock(mu_);
      conn_ = cur;
    }
    // A stop during the dial leaves a connection that is already broken, so no request is sent on
    // it.
    if (stop.stop_requested()) return {};
    log().Info("subscription: new socket to the console",
               {{"console", Upstream}, {"local", cur->sock.LocalEndpoint()}});
    subscribe();
  }
}

// Sends the subscription request, both for the first time and for each renewal. It is called from
// Serve and from the ticker, so the connection is copied under mu_ and the send has its own lock.
// That way a slow send doesn't hold up the subscriber map.
void Hub::subscribe() {
  static const std::vector<uint8_t> request = [] {
    osc::Message m{"/*s", "", {}};
    return *m.Encode();
  }();
  std::shared_ptr<Conn> c;
  {
    base::MutexLock lock(mu_);
    c = conn_;
  }
  // Serve is between two sockets and will subscribe itself once it has the new one.
  if (!c) return;
  base::Error err;
  {
    base::MutexLock lock(c->sendMu);
    err = c->sock.Send(request);
  }
  if (!err) {
    // Counts requests sent, not answers received. The first one also makes Healthy() true.
    renewals_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  log().Warn("subscription: renew failed, making a new socket", {{"error", err}});
  {
    base::MutexLock lock(mu_);
    // Serve may already have put a new connection in place, and that one must not be thrown away.
    if (conn_ == c) conn_.reset();
  }
  c->broken.request_stop();
}

// Runs two timers on one thread by sleeping until the nearer deadline.
void Hub::tick(std::stop_token stop) {
  base::Clock& c = clk();
  base::MonoTime nextRenew = c.Mono() + renew();
  base::MonoTime nextSweep = c.Mono() + kSweepPeriod;
  for (;;) {
    base::MonoTime next = std::min(nextRenew, nextSweep);
    base::Duration wait = next - c.Mono();
    if (wait > base::Duration::zero() && !c.Sleep(stop, wait)) return;
    if (stop.stop_requested()) return;
    base::MonoTime now = c.Mono();
    if (now >= nextSweep) {
      sweep();
      nextSweep += kSweepPeriod;
      // Deadlines step by whole periods so that they don't drift. After a long delay the missed
      // rounds are skipped, not caught up: with a period of 5, a deadline at 10 and a wake-up at
      // 23, the next is 28 and not 15.
      if (nextSweep <= now) nextSweep = now + kSweepPeriod;
    }
    if (now >= nextRenew) {
      subscribe();
      nextRenew += renew();
      if (nextRenew <= now) nextRenew = now + renew();
    }
  }
}

// Removes lapsed clients and turns overdue expectations into misses. The state changes under mu_,
// but logging, OnState and subscribe() wait until it is released, since subscribe() takes the same
// lock.
void Hub::sweep() {
  base::MonoTime now = clk().Mono();
  base::Duration window = staleWindow();
  std::vector<std::string> lapsed, missed;
  bool becameStale = false, healthyAgain = false;
  {
    base::MutexLock lock(mu_);
    bool changed = false;
    for (auto it = subs_.begin(); it != subs_.end();) {
      const Entry& e = *it->second;
      if (!e.sub.Permanent && now > e.expires) {
        lapsed.push_back(it->first);
        it = subs_.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    if (changed) rebuildLocked();
    for (auto it = expect_.begin(); it != expect_.end();) {
      if (now > it->second) {
        // An expectation is dropped once it is counted, so one write gives at most one miss.
        // Another write to the path can set up a new one.
        misses_.push_back(now);
        missed.push_back(it->first);
        it = expect_.erase(it);
      } else {
        ++it;
      }
    }
    while (!misses_.empty() && now - misses_.front() > window) misses_.pop_front();
    // The two thresholds differ on purpose of stability: it takes kStaleMisses misses to become
    // stale, but a window with none at all to recover. In between, the state stays as it is and
    // doesn't flap.
    if (misses_.size() >= kStaleMisses && !stale_) {
      stale_ = true;
      becameStale = true;
    } else if (misses_.empty() && stale_) {
      stale_ = false;
      healthyAgain = true;
    }
  }
  for (const auto& k : lapsed) log().Debug("subscription: client lapsed", {{"client", k}});
  if (healthyAgain) {
    log().Info("subscription: healthy again");
    if (OnState) OnState(false, "no missed events for " + base::FormatDuration(window));
  }
  if (becameStale) {
    // Sorted so that the message doesn't depend on the map's order. The list holds the paths found
    // overdue in this sweep, not all the misses in the window.
    std::sort(missed.begin(), missed.end());
    std::string latest;
    for (const auto& p : missed) {
      if (!latest.empty()) latest += ", ";
      latest += p;
    }
    std::string detail = fmt::format(
        "changes the proxy forwarded produced no events (latest: {}); another client may be subscribing to the "
        "console directly",
        latest);
    log().Warn("subscription: stale", {{"detail", detail}});
    // Asks for the subscription again at once instead of waiting for the next renewal.
    subscribe();
    if (OnState) OnState(true, detail);
  }
}

// Handles one event on the serving thread: counts it, settles what was expected, then delivers.
// Deliver and OnEvent run right here, so a slow one delays the reading of the next event.
void Hub::event(const osc::Message& m) {
  base::Clock& c = clk();
  base::Time wall = c.Now();
  base::MonoTime now = c.Mono();
  events_.fetch_add(1, std::memory_order_relaxed);
  lastEvent_.store(wall.UnixNano(), std::memory_order_relaxed);
  rate_.Count(wall.Unix());

  std::string path = NormalizePath(m.Address);
  std::shared_ptr<const Snapshot> snap;
  {
    base::MutexLock lock(mu_);
    // Remembers that this path does produce events, which Wrote() relies on. The set is capped,
    // and paths beyond the cap are simply not watched.
    if (known_.size() < kMaxKnownPaths && !known_.contains(path)) known_.insert(path);
    if (!expect_.empty()) expect_.erase(path);
    // The snapshot keeps its entries alive, so a client unsubscribed at this moment may still get
    // this one event.
    snap = snapshot_;
  }

  if (OnEvent) OnEvent(m);

  base::Duration echoFor = echo();
  std::optional<osc::Message> compact;
  for (const auto& e : *snap) {
    const Subscriber& s = e->sub;
    // Lapsed clients stay in the map until the next sweep, so expiry is checked here as well.
    if (!s.Permanent && now > e->expires) continue;
    if (s.Allow && !s.Allow(path)) continue;
    // No predicates means every path. An unset predicate in the list matches nothing.
    if (!s.Paths.empty() && std::none_of(s.Paths.begin(), s.Paths.end(), [&](const PathPredicate& p) {
          return p && p(path);
        })) {
      continue;
    }
    {
      Shared& sh = *e->shared;
      base::MutexLock lock(sh.writesMu);
      if (!sh.writes.empty()) {
        auto w = sh.writes.find(path);
        // The subscriber wrote this path itself a moment ago, so the event is its own echo. Other
        // subscribers still get it.
        if (w != sh.writes.end() && now - w->second < echoFor) continue;
      }
    }
    e->shared->delivered.fetch_add(1, std::memory_order_relaxed);
    if (!s.Deliver) continue;
    if (s.Format == Format::kCompact) {
      // Made at most once per event, and only if a compact subscriber gets that far.
      if (!compact) compact = CompactForm(m);
      s.Deliver(*compact);
    } else {
      s.Deliver(m);
    }
  }
}

// The caller holds mu_. It builds a new list instead of changing the old one, because event() may
// be walking that without a lock. Every change to subs_ must end with this call, or events go on
// to the old set.
void Hub::rebuildLocked() {
  auto snap = std::make_shared<Snapshot>();
  snap->reserve(subs_.size());
  for (const auto& [k, e] : subs_) snap->push_back(e);
  snapshot_ = std::move(snap);
}

// Adds a subscriber, or renews the one with the same key. A renewal takes over the new settings
// and starts a fresh lifetime.
void Hub::Subscribe(Subscriber s) {
  if (s.Format != Format::kCompact) s.Format = Format::kFull;
  base::Clock& c = clk();
  auto e = std::make_shared<Entry>();
  if (!s.Permanent) {
    e->expires = c.Mono() + lifetime();
    e->expiresAt = c.Now().Add(lifetime());
  }
  // Copied first, since s is moved from on the next line.
  std::string key = s.Key;
  e->sub = std::move(s);
  base::MutexLock lock(mu_);
  auto it = subs_.find(key);
  if (it != subs_.end()) {
    // The delivered count and the recent writes live in Shared, so they survive a renewal. The
    // Entry itself is replaced, not edited, because older snapshots read it without a lock.
    e->shared = it->second->shared;
    it->second = std::move(e);
  } else {
    e->shared = std::make_shared<Shared>();
    subs_.emplace(std::move(key), std::move(e));
  }
  rebuildLocked();
}

void Hub::Unsubscribe(std::string_view key) {
  base::MutexLock lock(mu_);
  auto it = subs_.find(key);
  if (it == subs_.end()) return;
  subs_.erase(it);
  rebuildLocked();
}

// Notes a write that a client sent to the console. It starts the writer's echo window and, for a
// path known to produce events, expects one within kEchoDue. The second part applies even when key
// is not subscribed.
void Hub::Wrote(std::string_view key, std::string_view address) {
  std::string path = NormalizePath(address);
  base::MonoTime now = clk().Mono();
  base::Duration echoFor = echo();
  base::MutexLock lock(mu_);
  auto it = subs_.find(key);
  if (it != subs_.end()) {
    Shared& sh = *it->second->shared;
    // Taken while mu_ is held. event() lets go of mu_ before it takes this one, so the two are
    // never locked in the opposite order.
    base::MutexLock wl(sh.writesMu);
    sh.writes[path] = now;
    // Each write clears the expired ones, so the map holds only paths written within the echo
    // window.
    std::erase_if(sh.writes, [&](const auto& w) { return now - w.second > echoFor; });
  }
  // An unknown path may never answer, so its silence would prove nothing. An expectation that is
  // already waiting keeps its earlier deadline, so repeated writes can't put off a miss.
  if (known_.contains(path) && !expect_.contains(path) && expect_.size() < kMaxExpected) {
    expect_.emplace(std::move(path), now + kEchoDue);
  }
}

void Hub::AddTarget(std::shared_ptr<Target> t) {
  if (!t) return;
  {
    base::MutexLock lock(mu_);
    targets_.push_back(t);
  }
  // Subscribe() takes mu_ itself, so the lock above has to be released first.
  Subscribe(t->Subscriber());
}

bool Hub::Healthy() const {
  // Nothing has been sent to the console yet, so there is no subscription to call healthy.
  if (renewals_.load(std::memory_order_relaxed) == 0) return false;
  base::MutexLock lock(mu_);
  return !stale_;
}

subs::Stats Hub::Stats() const {
  subs::Stats s;
  base::Clock& c = clk();
  s.Events = events_.load(std::memory_order_relaxed);
  s.Renewals = renewals_.load(std::memory_order_relaxed);
  s.EventsPerSec = rate_.Rate(c.Now().Unix());
  s.Active = s.Renewals > 0;
  // Zero means no event so far, and LastEvent then keeps its default.
  if (int64_t last = lastEvent_.load(std::memory_order_relaxed); last != 0) {
    s.LastEvent = base::Time::FromUnixNano(last).Local();
  }
  std::vector<std::shared_ptr<Target>> targets;
  {
    base::MutexLock lock(mu_);
    s.Stale = stale_;
    targets = targets_;
    for (const auto& [k, e] : subs_) {
      // Targets are subscribers too. They are skipped here because they get their own list below,
      // so Subscribers counts clients only.
      if (base::HasPrefix(k, kTargetKeyPrefix)) continue;
      s.Clients.push_back(Client{
          .Key = k,
          .User = e->sub.User,
          .Format = std::string(FormatName(e->sub.Format)),
          .Delivered = e->shared->delivered.load(std::memory_order_relaxed),
          .Expires = e->sub.Permanent ? base::Time() : e->expiresAt,
      });
    }
  }
  // The targets are asked after mu_ is released, so the hub's lock isn't held during their calls.
  for (const auto& t : targets) s.Targets.push_back(t->Stats());
  s.Subscribers = static_cast<int>(s.Clients.size());
  return s;
}

}  // namespace tovanel::subs
