/*
 * Keeps the live picture of the proxy in memory: whether the console answers, how fast sessions
 * move bytes, what ended, and the newest events and OSC messages. Serve runs the loop that probes
 * the console and samples byte counters; other threads cut its wait short through CheckNow. The
 * relays' callbacks come in through SessionStarted, SessionEnded and OSC, which change State under
 * its locks and call Publish with none of them held. Publish numbers the event in a ring and wakes
 * the watchers, and readers come back with the last number they saw. Running sessions aren't
 * stored: Status and SampleRates ask the registered relays each time.
 */
#include "internal/monitor/monitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/discovery/discovery.h"

namespace tovanel::monitor {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One live session for the rate sampling: the relay's registered name and
// the session id.
struct Key {
  std::string listener;
  uint64_t id = 0;
  // Two relays may each have a session 1; comparing the name first and then the id keeps their
  // samples apart in the map.
  friend bool operator<(const Key& a, const Key& b) {
    if (a.listener != b.listener) return a.listener < b.listener;
    return a.id < b.id;
  }
};

// One byte-counter reading and the rates over the interval that ended then.
struct Sample {
  // Monotonic, so a change of the wall clock can't bend the interval the rates are divided by.
  base::MonoTime at;
  // The session's running total, not a difference: the next sampling subtracts it from its own
  // reading.
  int64_t up = 0;
  int64_t down = 0;
  // Bytes per second; stays 0 until the session has been seen in two samplings.
  double rateUp = 0;
  double rateDown = 0;
};

template <class T>
void TrimFront(std::deque<T>& d, size_t max) {
  while (d.size() > max) d.pop_front();
}

// The first tick of a ticker with this period after now, keeping its phase
// (ticks missed while busy are lost).
base::MonoTime NextTick(base::MonoTime tick, base::Duration period, base::MonoTime now) {
  if (now < tick) return tick;
  // The result is later than now, even when now is exactly the tick. With a tick at 10 s, a period
  // of 5 s and now at 22 s, missed is 12 / 5 = 2 and the next tick is 10 + 5 * 3 = 25 s. The
  // period must not be zero.
  auto missed = (now - tick) / period;
  return tick + period * (missed + 1);
}

int64_t Millis(base::Duration d) { return duration_cast<milliseconds>(d).count(); }

// The rates keep their defaults here: Status fills them from the samples, and a view kept in the
// history goes without.
SessionView View(const relay::Session& s, base::Time now) {
  SessionView v{
      .Listener = s.Listener,
      .ID = s.ID,
      .Client = s.Client.String(),
      .User = s.User,
      .Allowed = s.Allowed,
      .Reason = s.Reason,
      .Start = s.Start,
      .DurationMs = Millis(s.DurationAt(now)),
      .BytesUp = s.BytesUp,
      .BytesDown = s.BytesDown,
      .Queries = s.Queries,
      .Replies = s.Replies,
      .Unanswered = s.Unanswered,
      .Retries = s.Retries,
      .Limited = s.Limited,
      .Cached = s.Cached,
  };
  // A zero End is no time at all, so it isn't copied and the view's End keeps its default.
  if (!s.End.IsZero()) v.End = s.End;
  return v;
}

}  // namespace

namespace {

// The newest items with their sequence numbers, oldest first. The writer
// moves one pointer in and one out; readers copy pointers, never items.
template <class T>
class Ring {
 public:
  explicit Ring(size_t cap) : cap_(cap) {}

  // Adds p; the item that fell out, for the caller to drop after unlocking.
  std::shared_ptr<const T> Add(std::shared_ptr<const T> p) {
    items_.push_back(std::move(p));
    // Counts every item ever added, not those still held, so the newest item's number is seq_
    // itself. The first is 1, which lets a reader start from 0.
    seq_++;
    std::shared_ptr<const T> out;
    if (items_.size() > cap_) {
      out = std::move(items_.front());
      items_.pop_front();
    }
    return out;
  }

  // Gives the items numbered above seq, at most max of them, the newest winning; the rest are
  // counted in Skipped. With items 7 to 10 held, seq 3 and max 3: oldest is 7, from starts at 7,
  // four items are too many, so from becomes 8. Skipped is 8 - 4 = 4 (numbers 4 to 7) and Items
  // holds 8, 9 and 10.
  Feed<T> After(uint64_t seq, size_t max) const {
    Feed<T> f;
    // A reader whose number is ahead of the ring keeps it and gets nothing.
    f.Last = std::max(seq, seq_);
    if (seq >= seq_) return f;
    const uint64_t oldest = seq_ - items_.size() + 1;  // sequence number of items_.front()
    uint64_t from = std::max(seq + 1, oldest);
    // With max 0, from becomes seq_ + 1: no items, and everything new counted as skipped.
    if (seq_ - from + 1 > max) from = seq_ + 1 - max;
    f.Skipped = from - (seq + 1);
    f.Items.assign(items_.begin() + static_cast<std::ptrdiff_t>(from - oldest), items_.end());
    return f;
  }

  uint64_t Seq() const { return seq_; }
  bool Empty() const { return items_.empty(); }

  // Copies the items themselves while the caller holds its lock, where After hands out pointers.
  template <class Out>
  std::vector<Out> Copy() const {
    std::vector<Out> out;
    out.reserve(items_.size());
    for (const auto& p : items_) out.push_back(*p);
    return out;
  }

 private:
  size_t cap_;
  std::deque<std::shared_ptr<const T>> items_;
  uint64_t seq_ = 0;
};

}  // namespace

// Lock order: mu, then a relay's own lock. eventsMu, oscMu and blockedMu are
// leaves, never held while taking another lock.
struct Monitor::State {
  // Block and Status take blockedMu while holding this one; taking the two the other way round
  // elsewhere could deadlock.
  mutable base::Mutex mu ACQUIRED_BEFORE(blockedMu);
  // A pointer may be null, since AddRelay stores what it is given, so the walks over the map check
  // for it.
  std::map<std::string, std::shared_ptr<Relay>> relays GUARDED_BY(mu);  // by name, sorted as text
  monitor::Console console GUARDED_BY(mu);
  std::deque<SessionView> history GUARDED_BY(mu);  // oldest first
  monitor::Totals totals GUARDED_BY(mu);
  std::map<Key, Sample> samples GUARDED_BY(mu);
  std::function<subs::Stats()> subStats GUARDED_BY(mu);
  std::map<std::string, std::string, std::less<>> problems GUARDED_BY(mu);  // by part: what it can't do, in words
  // console.Reachable false after a check, copied for ConsoleGone.
  std::atomic<bool> consoleGone{false};
  // ConsoleReturned since the last probe that answered.
  bool returned GUARDED_BY(mu) = false;
  // The last console back told; zero before the first.
  base::MonoTime lastBack GUARDED_BY(mu){};

  // Serve's wait, cut short by a probe asked for.
  base::Mutex wakeMu;
  base::CondVar wakeCv;
  // Stays set until Serve clears it, so a request made while Serve is busy isn't lost, and several
  // made before it looks become one probe.
  bool probeNow GUARDED_BY(wakeMu) = false;

  mutable base::Mutex eventsMu;
  Ring<Event> recent GUARDED_BY(eventsMu){kMaxEvents};
  // The alerts among them with their sequence numbers, kept longer, so a
  // reader that fell behind still gets every one.
  std::deque<std::pair<uint64_t, std::shared_ptr<const Event>>> alerts GUARDED_BY(eventsMu);
  // What each publication calls, replaced whole at every Watch and Unwatch.
  std::shared_ptr<const std::vector<std::pair<uint64_t, std::function<void()>>>> watchers GUARDED_BY(eventsMu);
  uint64_t lastWatch GUARDED_BY(eventsMu) = 0;

  mutable base::Mutex oscMu;
  Ring<OSCMessage> osc GUARDED_BY(oscMu){kMaxOSC};
  // Keyed by client and OSC address joined with a space; the value is the time of the last denial
  // that became an event.
  std::unordered_map<std::string, base::Time> deniedSeen GUARDED_BY(oscMu);

  mutable base::Mutex blockedMu;
  std::set<std::string> blocked GUARDED_BY(blockedMu);  // plain addresses as text, sorted as text
};

// ---- JSON ----

void to_json(base::Json& j, const Listener& v) { base::ToJSON(j, v); }
// The JSON library finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the types they write.
void to_json(base::Json& j, const Console& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SessionView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Totals& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Event& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const OSCMessage& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Proxy& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Status& v) { base::ToJSON(j, v); }

// ---- Construction and registry ----

base::Endpoint PlainAddress(const base::Endpoint& ip) {
  if (!ip.IsValid()) return ip;
  auto plain = base::Endpoint::FromSockaddr(ip.Sockaddr(), ip.SockaddrLen());
  if (!plain) return ip.WithPort(0);
  return plain->WithPort(0);
}

Monitor::Monitor(std::string name, std::string version, std::string consoleHost, int consolePort,
                 std::vector<Listener> listeners, base::Clock* clock)
    : name_(std::move(name)),
      version_(std::move(version)),
      consoleHost_(std::move(consoleHost)),
      consolePort_(consolePort),
      listeners_(std::move(listeners)),
      clock_(clock),
      started_(base::ClockOr(clock).Now()),
      st_(std::make_shared<State>()) {
  // Set before any probe, so a view taken early already names the host.
  st_->console.Host = consoleHost_;
  // The lambda holds its own copies of host and port and doesn't refer to the monitor. Probe
  // counts an empty Query as a failed check.
  Query = [host = consoleHost_, port = consolePort_](std::stop_token stop) {
    return discovery::QueryConsole(std::move(stop), host, port, kQueryTimeout);
  };
}

Monitor::~Monitor() = default;

std::shared_ptr<Monitor> New(std::string name, std::string version, std::string consoleHost, int consolePort,
                             std::vector<Listener> listeners, base::Clock* clock) {
  return std::make_shared<Monitor>(std::move(name), std::move(version), std::move(consoleHost), consolePort,
                                   std::move(listeners), clock);
}

// A second relay under the same name replaces the first. Disconnect looks relays up by this name,
// and the rate samples are keyed by it.
void Monitor::AddRelay(const std::string& name, std::shared_ptr<Relay> r) {
  base::MutexLock lock(st_->mu);
  st_->relays[name] = std::move(r);
}

void Monitor::SetSubscription(std::function<subs::Stats()> stats) {
  base::MutexLock lock(st_->mu);
  st_->subStats = std::move(stats);
}

// ---- The service ----

base::Error Monitor::Serve(std::stop_token stop) {
  base::Clock& c = clk();
  // Zero or less takes the default: NextTick divides by the period, so it must be positive.
  const base::Duration probeEvery = ProbeEvery > base::Duration::zero() ? ProbeEvery : kProbeEvery;
  const base::MonoTime start = c.Mono();
  base::MonoTime nextProbe = start + probeEvery;
  base::MonoTime nextSample = start + kSampleEvery;
  // The first probe runs before any waiting, so the console's state is known without a full period
  // passing first.
  Probe(stop);
  while (!stop.stop_requested()) {
    base::MonoTime now = c.Mono();
    base::MonoTime next = std::min(nextProbe, nextSample);
    bool asked = false;
    {
      base::MutexLock lock(st_->wakeMu);
      // A tick already due skips the wait, but the flag is still read under the lock, so a request
      // isn't overlooked. The attribute is there because Clang's analysis doesn't carry the held
      // lock into a lambda.
      asked = next > now ? c.WaitUntil(lock, st_->wakeCv, stop, next,
                                       [this]() NO_THREAD_SAFETY_ANALYSIS { return st_->probeNow; })
                         : st_->probeNow;
      // Cleared before the probe, not after: a request that arrives while the probe runs survives
      // and causes another.
      st_->probeNow = false;
    }
    if (stop.stop_requested()) break;
    now = c.Mono();
    if (asked || now >= nextProbe) Probe(stop);
    // A probe that was asked for early leaves the schedule alone. now dates from before the probe,
    // so a tick that falls due while it runs is taken at once in the next round.
    if (now >= nextProbe) nextProbe = NextTick(nextProbe, probeEvery, now);
    if (now >= nextSample) {
      SampleRates();
      nextSample = NextTick(nextSample, kSampleEvery, now);
    }
  }
  return {};
}

namespace {

// A check of the console that failed, said as a person reads it on the
// pages: where it looked and what to look at, not the socket's words.
std::string ConsoleProblem(const std::string& host, const base::Error& err) {
  const std::string at = host.empty() ? "the console's address" : host;
  if (base::Is(err, base::ErrConnRefused)) {
    return "nothing answers at " + at + ": check that the console is on, and that console.host is its address";
  }
  // These codes mean no route to the address, or no usable one on this side, so the advice is
  // about this computer rather than the console.
  if (const auto* sys = base::As<base::SysError>(err);
      sys != nullptr && (sys->code == EHOSTUNREACH || sys->code == ENETUNREACH || sys->code == EADDRNOTAVAIL)) {
    return "this computer has no way to " + at + ": check its network cable or Wi-Fi, and console.host";
  }
  // Anything else as it is: the identity query's own "console … did not
  // answer WING?" already says it in words.
  return err.Message();
}

// Why the console counts as gone before a probe has looked.
constexpr std::string_view kLinkClosed =
    "the console closed its link to Tovanel, as it does when it restarts: checking whether it answers";

}  // namespace

// Asks the console without a lock, records the answer and decides under mu what has to be told,
// then publishes and calls back with mu released.
void Monitor::Probe(std::stop_token stop) {
  base::Clock& c = clk();
  const base::MonoTime t0 = c.Mono();
  // The query can last until its timeout, and the views need mu, so it must not run under that
  // lock.
  base::Result<wing::Identity> id =
      Query ? Query(stop) : base::Result<wing::Identity>(std::unexpected(base::NewError("no console query")));
  const base::Duration rtt = c.Mono() - t0;
  // A query cut short by the engine stopping tells nothing about the console.
  if (!id && stop.stop_requested()) return;

  bool publish = false;
  bool reachable = false;
  bool back = false;
  bool gone = false;
  bool opens = false;
  bool other = false;
  std::string detail;
  {
    base::MutexLock lock(st_->mu);
    Console& con = st_->console;
    const bool was = con.Reachable;
    con.LastCheck = c.Now();
    if (id) {
      // Another console, or the same one restarted on other firmware: as
      // good as one that was away.
      // A field it didn't give before is news, not another console.
      const auto differs = [](const std::string& was, const std::string& now) {
        return !was.empty() && !now.empty() && was != now;
      };
      // Compared before the fields are overwritten below. A failed check leaves them as they were,
      // so another console that answers after an outage is still noticed.
      other = differs(con.Model, id->Model) || differs(con.Name, id->Name) || differs(con.Serial, id->Serial) ||
              differs(con.Hardware, id->Hardware) || differs(con.Firmware, id->Firmware);
      con.Reachable = true;
      con.Error.clear();
      con.RttMs = static_cast<double>(duration_cast<microseconds>(rtt).count()) / 1000.0;
      con.LastSeen = con.LastCheck;
      con.Model = id->Model;
      con.Name = id->Name;
      con.Hardware = id->Hardware;
      con.Firmware = id->Firmware;
      con.Serial = id->Serial;
      con.ChecksOK++;
    } else {
      // LastSeen, RttMs and the identity keep the values of the last check that succeeded.
      con.Reachable = false;
      con.Error = ConsoleProblem(con.Host, id.error());
      con.ChecksFailed++;
    }
    reachable = con.Reachable;
    gone = was && !reachable;
    // Back from gone, the console stays gone to whoever asks until the copy
    // has been told it may hold other values: a change let through before
    // would be planned on what it held before a restart.
    opens = !was && reachable;
    if (!opens) st_->consoleGone.store(!con.Reachable, std::memory_order_release);
    // A change is told, and so is the very first check (0 + 1 == 1), even one that fails when
    // Reachable was false before.
    publish = was != con.Reachable || con.ChecksOK + con.ChecksFailed == 1;
    const base::MonoTime now = c.Mono();
    // The link's return and a probe's finding can be the same return seen twice; within
    // kSameReturn of the last one told, the link's report adds nothing.
    const bool told = st_->lastBack != base::MonoTime{} && now - st_->lastBack < kSameReturn;
    // The flag is taken only when the console answers: after a failed check the exchange isn't
    // reached, and the report waits for a probe that succeeds.
    const bool returned = reachable && std::exchange(st_->returned, false);
    // Three ways to be back: it answers after being gone, it answers with another identity, or its
    // link returned and that wasn't told yet. The first check ever isn't a return, hence more than
    // one check: a failure followed by an answer makes 2.
    back = (!was && con.Reachable && con.ChecksOK + con.ChecksFailed > 1) || other || (returned && !told);
    if (back) st_->lastBack = now;
    detail = reachable ? con.Host : con.Error;
  }
  // From here on mu is free: watchers and callbacks run on this thread and may ask the monitor for
  // something that locks it.
  if (publish) {
    Publish(Event{.Time = c.Now(), .Type = std::string(reachable ? kConsoleUp : kConsoleDown), .Detail = detail});
  }
  if (gone && OnConsoleGone) OnConsoleGone();
  if (back && OnConsoleBack) OnConsoleBack();
  if (opens) {
    // ConsoleLost may have run on another thread during the callback; reading Reachable again
    // keeps the console gone in that case instead of clearing the flag blindly.
    base::MutexLock lock(st_->mu);
    st_->consoleGone.store(!st_->console.Reachable, std::memory_order_release);
  }
}

// Marks the console gone without waiting for a probe to fail. As Reachable is then false, the next
// probe that answers counts as a return and calls OnConsoleBack.
void Monitor::ConsoleLost() {
  bool gone = false;
  {
    base::MutexLock lock(st_->mu);
    Console& con = st_->console;
    // Already gone: no second event or callback, only another check below.
    if (con.Reachable) {
      con.Reachable = false;
      con.Error = std::string(kLinkClosed);
      st_->consoleGone.store(true, std::memory_order_release);
      gone = true;
    }
  }
  if (gone) {
    Publish(Event{.Time = clk().Now(), .Type = std::string(kConsoleDown), .Detail = std::string(kLinkClosed)});
    if (OnConsoleGone) OnConsoleGone();
  }
  CheckNow();
}

// Doesn't mark the console reachable; only a probe does. The flag makes the next probe that
// answers report a return even if no check ever saw the console gone.
void Monitor::ConsoleReturned() {
  {
    base::MutexLock lock(st_->mu);
    st_->returned = true;
  }
  CheckNow();
}

// Returns at once; the probe runs on Serve's thread. Setting the flag under the lock closes the
// gap between Serve testing it and going to sleep.
void Monitor::CheckNow() {
  {
    base::MutexLock lock(st_->wakeMu);
    st_->probeNow = true;
  }
  st_->wakeCv.NotifyAll();
}

void Monitor::SampleRates() {
  // Held across the calls to Sessions below, which follows the lock order: mu first, then the
  // relay's own lock.
  base::MutexLock lock(st_->mu);
  const base::MonoTime now = clk().Mono();
  std::map<Key, Sample> fresh;
  for (const auto& [name, r] : st_->relays) {
    if (!r) continue;
    for (const relay::Session& s : r->Sessions()) {
      Key k{name, s.ID};
      Sample smp{.at = now, .up = s.BytesUp, .down = s.BytesDown};
      if (auto it = st_->samples.find(k); it != st_->samples.end()) {
        const double secs = std::chrono::duration<double>(now - it->second.at).count();
        if (secs > 0) {
          // A total that went from 1000 to 5000 bytes over 2 s gives 2000 bytes per second. A
          // session seen for the first time has nothing to subtract and stays at 0.
          smp.rateUp = static_cast<double>(s.BytesUp - it->second.up) / secs;
          smp.rateDown = static_cast<double>(s.BytesDown - it->second.down) / secs;
        }
      }
      fresh[std::move(k)] = smp;
    }
  }
  // Sessions not seen in this sampling lose their sample.
  st_->samples = std::move(fresh);
}

void Monitor::Publish(Event ev) {
  // Worked out before ev is moved from on the next line.
  const bool alert = IsAlert(ev.Type);
  auto p = std::make_shared<const Event>(std::move(ev));
  // What falls out of the ring and the alerts lands here and is released when the function
  // returns, after the lock is gone.
  std::shared_ptr<const Event> gone, gone_alert;
  std::shared_ptr<const std::vector<std::pair<uint64_t, std::function<void()>>>> watchers;
  {
    base::MutexLock lock(st_->eventsMu);
    if (alert) {
      // Add below gives the event the number Seq() + 1. Noting it first and under the same lock
      // makes both agree, which EventsAfter relies on.
      st_->alerts.emplace_back(st_->recent.Seq() + 1, p);
      if (st_->alerts.size() > kMaxAlerts) {
        gone_alert = std::move(st_->alerts.front().second);
        st_->alerts.pop_front();
      }
    }
    gone = st_->recent.Add(std::move(p));
    // Copies one pointer, not the list. The watchers are called without the lock, so they may read
    // events or call Watch and Unwatch themselves.
    watchers = st_->watchers;
  }
  if (!watchers) return;
  for (const auto& [id, wake] : *watchers) wake();
}

// Builds a new list rather than changing the old one, because a Publish on another thread may be
// walking it.
uint64_t Monitor::Watch(std::function<void()> wake) {
  base::MutexLock lock(st_->eventsMu);
  auto next = st_->watchers ? std::make_shared<std::vector<std::pair<uint64_t, std::function<void()>>>>(*st_->watchers)
                            : std::make_shared<std::vector<std::pair<uint64_t, std::function<void()>>>>();
  const uint64_t id = ++st_->lastWatch;
  next->emplace_back(id, std::move(wake));
  st_->watchers = std::move(next);
  return id;
}

// A Publish that had already taken the old list can still call wake after this returns, so what
// wake refers to must outlive such a call. An unknown id changes nothing.
void Monitor::Unwatch(uint64_t id) {
  base::MutexLock lock(st_->eventsMu);
  if (!st_->watchers) return;
  auto next = std::make_shared<std::vector<std::pair<uint64_t, std::function<void()>>>>(*st_->watchers);
  std::erase_if(*next, [id](const auto& w) { return w.first == id; });
  // Null instead of an empty list lets Publish return early.
  st_->watchers = next->empty() ? nullptr : std::move(next);
}

// ---- Callbacks ----

void Monitor::SessionStarted(const relay::Session& s) {
  // Only the event: the running session itself is read from its relay when a view needs it.
  Publish(Event{
      .Time = s.Start,
      .Type = std::string(kSessionStarted),
      .Listener = s.Listener,
      .Session = s.ID,
      .Client = s.Client.String(),
      .User = s.User,
  });
}

// Also gets refused connections, with Allowed false; they join the history but count as Refused,
// not as Sessions.
void Monitor::SessionEnded(const relay::Session& s) {
  SessionView v = View(s, clk().Now());
  {
    base::MutexLock lock(st_->mu);
    // A copy, since the event below still needs v.
    st_->history.push_back(v);
    TrimFront(st_->history, kMaxHistory);
    if (s.Allowed) {
      // Totals grow only when a session ends, so the bytes of running sessions aren't in them yet.
      st_->totals.Sessions++;
      st_->totals.BytesUp += s.BytesUp;
      st_->totals.BytesDown += s.BytesDown;
    } else {
      st_->totals.Refused++;
    }
  }
  Publish(Event{
      .Time = s.End,
      .Type = std::string(s.Allowed ? kSessionEnded : kSessionRefused),
      .Listener = s.Listener,
      .Session = s.ID,
      .Client = v.Client,
      .User = s.User,
      .Detail = s.Reason,
      .DurationMs = v.DurationMs,
      .BytesUp = s.BytesUp,
      .BytesDown = s.BytesDown,
  });
}

void Monitor::OSC(const relay::Message& m) {
  auto p = std::make_shared<OSCMessage>(OSCMessage{
      .Time = m.Time,
      .Listener = m.Listener,
      .Session = m.Session,
      .Client = m.Client.String(),
      .Dir = std::string(relay::DirectionName(m.Dir)),
      .Address = m.Address,
      .Tags = m.Tags,
      .Args = m.Args,
      .Size = m.Size,
      .Hex = m.Hex,
      .Allowed = m.Allowed,
      .Kind = std::string(relay::KindName(m.Kind)),
      .Reason = m.Reason,
      .User = m.User,
      .Role = m.Role,
      .Rule = m.Rule,
      .Clamped = m.Clamped,
      .Original = m.Original,
      .LatencyMs = m.LatencyMs,
  });
  // Copied before p moves into the ring. An allowed message needs no key, so it skips the copy.
  std::string client = m.Allowed ? std::string() : p->Client;
  bool event = false;
  std::shared_ptr<const OSCMessage> gone;  // dropped after the lock
  {
    base::MutexLock lock(st_->oscMu);
    gone = st_->osc.Add(std::move(p));
    if (!m.Allowed) {
      std::string key = client + " " + m.Address;
      auto it = st_->deniedSeen.find(key);
      // The stored time moves only when an event goes out, so a steady stream of denials gives one
      // event per kDeniedEvery; renewing it each time would silence the stream after the first.
      if (it == st_->deniedSeen.end() || m.Time.Sub(it->second) >= kDeniedEvery) {
        st_->deniedSeen[std::move(key)] = m.Time;
        event = true;
      }
      // Bounds the map by forgetting everything; the cost is that a pair told recently may be told
      // again early.
      if (st_->deniedSeen.size() > kMaxDenied) st_->deniedSeen.clear();
    }
  }
  // Published after oscMu is released, since Publish takes eventsMu and runs watchers. Messages
  // that give no event wake nobody; readers find them through OSCAfter.
  if (event) {
    Publish(Event{
        .Time = m.Time,
        .Type = std::string(kOSCDenied),
        .Listener = m.Listener,
        .Session = m.Session,
        .Client = std::move(client),
        .User = m.User,
        .Detail = fmt::format("{} {} ({})", m.Address, m.Args, m.Reason),
    });
  }
}

// Looks at blocks alone: an address that isn't blocked is allowed.
bool Monitor::Allowed(const base::Endpoint& ip) const {
  const std::string addr = PlainAddress(ip).Address();
  base::MutexLock lock(st_->blockedMu);
  return !st_->blocked.contains(addr);
}

// Publishes at every call without comparing with the state told before, so a repeated state gives
// a repeated event.
void Monitor::SubscriptionState(bool stale, std::string_view detail) {
  Publish(Event{
      .Time = clk().Now(),
      .Type = std::string(stale ? kSubscriptionStale : kSubscriptionOK),
      .Detail = std::string(detail),
  });
}

// Like SubscriptionState, repeats the event if the caller repeats the state.
void Monitor::LogsState(bool stopped, std::string_view detail) {
  Publish(Event{
      .Time = clk().Now(),
      .Type = std::string(stopped ? kLogsStopped : kLogsResumed),
      .Detail = std::string(detail),
  });
}

// Keeps one text per part: a new one replaces the old, and an empty one clears it, which does
// nothing if there was none.
void Monitor::Problem(std::string_view part, std::string_view text) {
  base::MutexLock lock(st_->mu);
  if (text.empty()) {
    if (auto it = st_->problems.find(part); it != st_->problems.end()) st_->problems.erase(it);
    return;
  }
  st_->problems.insert_or_assign(std::string(part), std::string(text));
}

std::vector<std::string> Monitor::Problems() const {
  base::MutexLock lock(st_->mu);
  std::vector<std::string> out;
  out.reserve(st_->problems.size());
  for (const auto& [part, text] : st_->problems) out.push_back(text);
  return out;
}

// Takes no lock, so asking never waits for a view or a sampling. Acquire pairs with the release in
// Probe: whoever sees the console back also sees what OnConsoleBack did before that. False until a
// check has failed or the link was lost.
bool Monitor::ConsoleGone() const { return st_->consoleGone.load(std::memory_order_acquire); }

std::pair<wing::Identity, bool> Monitor::ConsoleIdentity() const {
  State& st = *st_;
  base::MutexLock lock(st.mu);
  wing::Identity id{
      .Model = st.console.Model,
      .IP = st.console.Host,
      .Name = st.console.Name,
      .Hardware = st.console.Hardware,
      .Serial = st.console.Serial,
      .Firmware = st.console.Firmware,
  };
  // The identity outlives an outage, so the flag says whether it holds now: the console answers
  // and has given a model.
  return {std::move(id), st.console.Reachable && !st.console.Model.empty()};
}

// ---- Administrator actions ----

bool Monitor::Disconnect(std::string_view relayName, uint64_t id) {
  std::shared_ptr<Relay> r;
  {
    base::MutexLock lock(st_->mu);
    auto it = st_->relays.find(std::string(relayName));
    if (it == st_->relays.end()) return false;
    // The copied pointer keeps the relay alive while it is called without mu; ending a session
    // leads back to SessionEnded, which locks mu.
    r = it->second;
  }
  return r && r->Disconnect(id, kDisconnectedByAdmin);
}

int Monitor::Block(const base::Endpoint& ip) {
  const base::Endpoint plain = PlainAddress(ip);
  // Nothing is blocked for an invalid address, and no event is published.
  if (!plain.IsValid()) return 0;
  const std::string addr = plain.Address();
  std::vector<std::shared_ptr<Relay>> relays;
  {
    base::MutexLock lock(st_->mu);
    {
      // The block stands before any session is ended, so a client that reconnects at once is
      // already refused. Ending first would leave a gap to slip back through.
      base::MutexLock blocked(st_->blockedMu);
      st_->blocked.insert(addr);
    }
    for (const auto& [name, r] : st_->relays) {
      if (r) relays.push_back(r);
    }
  }
  int ended = 0;
  // Outside mu, as in Disconnect, because each session ended comes back through SessionEnded.
  for (const auto& r : relays) ended += r->DisconnectClient(plain, kBlockedByAdmin);
  // Told even when no session ended or the address was blocked already; Unblock tells only a real
  // change.
  Publish(Event{.Time = clk().Now(), .Type = std::string(kClientBlocked), .Client = addr});
  return ended;
}

bool Monitor::Unblock(const base::Endpoint& ip) {
  const std::string addr = PlainAddress(ip).Address();
  bool was = false;
  {
    base::MutexLock lock(st_->blockedMu);
    was = st_->blocked.erase(addr) > 0;
  }
  if (was) Publish(Event{.Time = clk().Now(), .Type = std::string(kClientUnblocked), .Client = addr});
  return was;
}

// ---- Views ----

monitor::Status Monitor::Status() const {
  std::function<subs::Stats()> source;
  {
    base::MutexLock lock(st_->mu);
    source = st_->subStats;
  }
  monitor::Status out;
  // Called before mu is taken: it is someone else's function and may take locks of its own.
  if (source) out.Subscription = source();

  // One reading serves the uptime and every session's duration, so they agree within a view.
  const base::Time now = clk().Now();
  base::MutexLock lock(st_->mu);
  out.Proxy = monitor::Proxy{
      .Name = name_,
      .Version = version_,
      .StartedAt = started_,
      .UptimeSec = std::chrono::duration_cast<std::chrono::seconds>(now.Sub(started_)).count(),
  };
  out.Console = st_->console;
  out.Listeners = listeners_;
  out.Totals = st_->totals;
  // The map's order decides the order of the sessions: those of foh come before those of foh/osc.
  for (const auto& [name, r] : st_->relays) {
    if (!r) continue;
    for (const relay::Session& s : r->Sessions()) {
      SessionView v = View(s, now);
      // A session younger than the last sampling has no sample yet, and its rates keep their
      // defaults.
      if (auto it = st_->samples.find(Key{name, s.ID}); it != st_->samples.end()) {
        v.RateUpBps = it->second.rateUp;
        v.RateDownBps = it->second.rateDown;
      }
      out.Sessions.push_back(std::move(v));
    }
  }
  base::MutexLock blocked(st_->blockedMu);
  out.Blocked.assign(st_->blocked.begin(), st_->blocked.end());
  return out;
}

// Newest first, the reverse of how it is stored.
std::vector<SessionView> Monitor::History() const {
  base::MutexLock lock(st_->mu);
  return std::vector<SessionView>(st_->history.rbegin(), st_->history.rend());
}

// Before the first event this gives no list at all rather than an empty one.
std::optional<std::vector<Event>> Monitor::RecentEvents() const {
  base::MutexLock lock(st_->eventsMu);
  if (st_->recent.Empty()) return std::nullopt;
  return st_->recent.Copy<Event>();
}

std::optional<std::vector<OSCMessage>> Monitor::OSCMessages() const {
  base::MutexLock lock(st_->oscMu);
  if (st_->osc.Empty()) return std::nullopt;
  return st_->osc.Copy<OSCMessage>();
}

// ---- Live rings ----

Feed<Event> Monitor::EventsAfter(uint64_t seq, size_t max) const {
  base::MutexLock lock(st_->eventsMu);
  Feed<Event> f = st_->recent.After(seq, max);
  if (f.Skipped == 0) return f;
  // The alerts among the skipped ones come first, in their order.
  const uint64_t from = f.Last + 1 - f.Items.size();  // the first item read
  std::vector<std::shared_ptr<const Event>> kept;
  for (const auto& [n, ev] : st_->alerts) {
    if (n > seq && n < from) kept.push_back(ev);
  }
  if (kept.empty()) return f;
  // Each kept alert is one of the skipped items, so this can't go below zero. With seq 3, items 8
  // to 10 read and alerts 5 and 7 among the four skipped, Skipped drops to 2 and Items becomes 5,
  // 7, 8, 9, 10. The alerts come on top of max, and Last stays 10.
  f.Skipped -= kept.size();
  f.Items.insert(f.Items.begin(), kept.begin(), kept.end());
  return f;
}

// Everything the ring still holds; passing its Last to EventsAfter goes on from there without a
// gap.
Feed<Event> Monitor::RecentFeed() const {
  base::MutexLock lock(st_->eventsMu);
  return st_->recent.After(0, kMaxEvents);
}

// A type listed here also goes into the longer-kept alerts, so a slow reader still gets it.
// Session events and osc_denied aren't listed and can be skipped.
bool IsAlert(std::string_view type) {
  for (std::string_view t : {kConsoleDown, kConsoleUp, kLogsStopped, kLogsResumed, kSubscriptionStale,
                             kSubscriptionOK, kClientBlocked, kClientUnblocked}) {
    if (type == t) return true;
  }
  return false;
}

// Unlike events, skipped messages are only counted, not recovered.
Feed<OSCMessage> Monitor::OSCAfter(uint64_t seq, size_t max) const {
  base::MutexLock lock(st_->oscMu);
  return st_->osc.After(seq, max);
}

// The newest message's number, from which OSCAfter gives only what comes later.
uint64_t Monitor::OSCSeq() const {
  base::MutexLock lock(st_->oscMu);
  return st_->osc.Seq();
}

}  // namespace tovanel::monitor
