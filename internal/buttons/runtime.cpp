// The running side: taps become one tempo applied a quiet moment after the
// last, a 100 ms loop follows the console's own tap and the first effects
// return's mute, the actions the console can't run by itself, MIDI and its
// learning, and check mode.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/buttons/service.h"
#include "internal/state/cache.h"

namespace tovanel::buttons {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kLearnFor = 30s;
constexpr base::Duration kCheckFor = 30s;
// Caps the events a check keeps. Later ones still reach the log but are no longer added to the
// list.
constexpr size_t kCheckEvents = 2000;
constexpr int kPollChanges = 500;
constexpr base::Duration kTick = 100ms;
// Changes to the main delay's time that come closer together than this are not counted as further
// taps.
constexpr base::Duration kTapGap = 150ms;

// The caller's values without its cancellation: work that must end once
// begun (a tempo to apply, mutes to bring along) outlives the stop.
assistant::Context detached(const assistant::Context& ctx) {
  assistant::Context d;
  d.Caller = ctx.Caller;
  return d;
}

std::string printed(const osc::Value& v) { return osc::ValueText(v); }

// The bytes a message that starts with status has, as a cable carries it;
// 0 for a system exclusive message (as long as it runs), -1 for a status
// no message starts with.
int messageLength(uint8_t status) {
  // The high four bits settle the length of channel messages: 0x9F gives 9, so 3 bytes, and 0xC0
  // gives 12, so 2 bytes. Only 0xF leaves this switch for the one below, where the whole byte
  // decides. The caller has already refused values below 0x80, which would otherwise fall into the
  // default and count as 3.
  switch (status >> 4) {
    case 0xC:
    case 0xD:
      return 2;
    case 0xF:
      break;
    default:
      return 3;
  }
  switch (status) {
    case 0xF0:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF4:
    case 0xF5:
    case 0xF7:
      return -1;
    default:
      return 1;
  }
}

// Why the bytes are not one MIDI message, as "not a MIDI message: ..."; ""
// when they are one. Fewer than two bytes are never one here.
std::string notOneMessage(const std::vector<uint8_t>& msg) {
  constexpr std::string_view kNot = "not a MIDI message";
  // A lone 0xF8 stops here with the plain words. Sent with a second byte it gets as far as the
  // length test below, so no one-byte message is ever accepted.
  if (msg.size() < 2) return std::string(kNot);
  const uint8_t status = msg[0];
  if (status < 0x80) return fmt::format("{}: it starts with a status byte, 128 to 255, not {}", kNot, status);
  const int length = messageLength(status);
  if (length < 0) return fmt::format("{}: no message starts with {}", kNot, status);
  // For a system exclusive message the closing 247 is left out of the data range. The loop below
  // would otherwise refuse it as a byte above 127.
  size_t data_end = msg.size();
  if (length == 0) {
    if (msg.back() != 0xF7) return fmt::format("{}: a system exclusive message ends with 247", kNot);
    --data_end;
  } else if (msg.size() != static_cast<size_t>(length)) {
    return fmt::format("{}: one that starts with {} has {} byte{}, not {}", kNot, status, length,
                       length == 1 ? "" : "s", msg.size());
  }
  for (size_t i = 1; i < data_end; ++i) {
    if (msg[i] >= 0x80) {
      // Reached when a high byte sits inside the message: F0 7E F7 F7 ends with 247 and passes the
      // first test, but its third byte fails here.
      if (length == 0) return fmt::format("{}: a system exclusive message ends with 247", kNot);
      return fmt::format("{}: the bytes after its first are 0 to 127, not {}", kNot, msg[i]);
    }
  }
  return {};
}

}  // namespace

Service::~Service() { Close(); }

// Does nothing when no tempo was ever queued, since the thread starts with the first one, and
// nothing on a second call, since a joined thread is no longer joinable. If the timer is just
// applying a tempo, the join waits until that is done.
void Service::Close() {
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

base::Duration Service::debounce() const { return Debounce > base::Duration::zero() ? Debounce : 350ms; }

// A default context, for the writes the service begins by itself: the timer's tempo and the mutes
// of the other effects returns.
assistant::Context Service::engineCtx() { return assistant::Context(); }

// ---- Taps and the quiet time ----

TapResult Service::Tap(std::string_view who) {
  // The lock is held from the tap to the queueing, so two threads tapping at once can't queue
  // their tempos in the wrong order. A first tap gives no tempo and leaves the timer alone. A
  // second one 300 ms later gives 60000 / 300 = 200 BPM and arms it.
  base::MutexLock lock(mu_);
  auto bpm = tapper_.Tap(clk().Mono());
  if (!bpm) return {tapper_.Count(), 0, false};
  queueLocked({*bpm, 0, std::string(who)});
  return {tapper_.Count(), *bpm, true};
}

void Service::queueLocked(PendingTempo p) {
  // A newer tempo replaces the one waiting, which is how a burst of taps ends in one write.
  pending_ = std::move(p);
  // The new thread may run before the deadline below is set. It then finds due_ empty and waits to
  // be notified.
  if (!timer_.joinable()) timer_ = std::jthread([this](std::stop_token st) { timerLoop(st); });
  {
    base::MutexLock tl(timer_mu_);
    due_ = clk().Mono() + debounce();
    // Marks any wait already under way as outdated, for both the loop and fire().
    ++armed_;
  }
  timer_cv_.NotifyAll();
}

// Two waits take turns under timer_mu_: an idle one while nothing is due, and one up to the
// deadline while a tempo waits. Each wake-up goes back to the top and reads the state afresh.
void Service::timerLoop(std::stop_token st) {
  base::MutexLock lk(timer_mu_);
  while (!st.stop_requested()) {
    if (!due_) {
      clk().WaitUntil(lk, timer_cv_, st, clk().Mono() + std::chrono::hours(24),
                      [&]() NO_THREAD_SAFETY_ANALYSIS { return due_.has_value(); });
      continue;
    }
    // The deadline and its arm number are read under one hold of the lock, so they belong
    // together. The number goes to fire(), which uses it to tell whether this wait still counts.
    const base::MonoTime at = *due_;
    const uint64_t armed = armed_;
    if (clk().WaitUntil(lk, timer_cv_, st, at, [&]() NO_THREAD_SAFETY_ANALYSIS { return armed_ != armed || !due_; }))
      continue;
    if (st.stop_requested()) break;
    // The quiet time passed. A tap that came in meanwhile re-armed the
    // timer, and its tempo waits its own quiet time.
    lk.unlock();
    // The lock must be released first, because fire() takes mu_ and then timer_mu_. Calling it
    // with timer_mu_ held would reverse that order, and would block on a lock this thread already
    // has.
    fire(armed);
    lk.lock();
  }
}

void Service::fire(uint64_t armed) {
  std::optional<PendingTempo> p;
  {
    base::MutexLock lock(mu_);
    base::MutexLock tl(timer_mu_);
    // A tap or a Flush may have got in between the loop's unlock and these locks. Since
    // queueLocked runs under mu_, holding both locks here shows pending_ and armed_ from the same
    // tap.
    if (armed_ != armed) return;
    // Sends the loop back to its idle wait. A deadline left in place has already passed, so the
    // loop would fire again at once.
    due_.reset();
    p.swap(pending_);
  }
  if (!p) return;
  // Both locks are released by now, so taps can go on while the console is being written. The skip
  // value names the delay that already has this tempo, or is 0 for none.
  auto [plan, entry, err] = ApplyBPM(engineCtx(), p->bpm, p->skip, "", p->who);
  logTempo(plan, err);
}

void Service::logTempo(const std::optional<TempoPlan>& plan, const base::Error& err) const {
  if (!Log) return;
  if (err) {
    Log("buttons: tap tempo not applied: " + err.Message());
  } else if (plan && !plan->Warning.empty()) {
    Log("buttons: tap tempo set, unconfirmed: " + plan->Warning);
  }
}

// Applies the waiting tempo at once, on the caller's thread. Whoever swaps pending_ out first,
// this or fire(), applies it, and the other finds it empty, so one tempo isn't written twice.
std::pair<std::optional<TempoPlan>, base::Error> Service::Flush(const assistant::Context& ctx) {
  std::optional<PendingTempo> p;
  {
    base::MutexLock lock(mu_);
    p.swap(pending_);
  }
  {
    base::MutexLock tl(timer_mu_);
    due_.reset();
    // A timer thread already past its wait now finds another number in fire() and gives up.
    ++armed_;
  }
  timer_cv_.NotifyAll();
  if (!p) return {std::nullopt, {}};
  // Serve calls this after its own stop was asked, so the context is stripped of that stop; the
  // last tempo would otherwise be at its mercy.
  auto [plan, entry, err] = ApplyBPM(detached(ctx), p->bpm, p->skip, "", p->who);
  logTempo(plan, err);
  return {std::move(plan), err};
}

base::Result<TempoPlan> Service::SetTempo(const assistant::Context& ctx, double bpm, std::string_view who) {
  {
    base::MutexLock lock(mu_);
    // The next tap counts as the first of a new series, instead of measuring its gap from a tap
    // made before this tempo.
    tapper_.Reset();
  }
  auto [plan, entry, err] = ApplyBPM(ctx, bpm, 0, "", who);
  if (err) return std::unexpected(err);
  // Relies on ApplyBPM giving a plan whenever it gives no error.
  return std::move(*plan);
}

// ---- The watch loop ----

base::Error Service::Serve(std::stop_token stop) {
  {
    base::MutexLock lock(mu_);
    // Starting at the cache's present position keeps older changes from being taken for taps or
    // mutes made now.
    since_ = Cache ? Cache->Seq() : 0;
    started_ = true;
  }
  assistant::Context ctx(stop);
  while (clk().Sleep(stop, kTick)) Poll(ctx);
  Flush(ctx);
  return {};
}

// One round of the watch loop: move the position in the cache's change list forward, sample the
// user controls for check mode, then sort each console change into a tap, a mute to bring along,
// or neither.
void Service::Poll(const assistant::Context& ctx) {
  if (!Cache) return;
  int64_t since = 0;
  {
    base::MutexLock lock(mu_);
    since = since_;
  }
  state::ChangeList list = Cache->Changes(since, "", kPollChanges);
  {
    base::MutexLock lock(mu_);
    // Moved on before the changes are handled, so a change whose handling fails is not tried again
    // in the next round.
    since_ = list.Seq;
  }
  // Comes before the early return because it compares the cached values themselves and doesn't
  // need the change list.
  sample();
  if (list.Changes.empty()) return;
  // One copy serves the whole batch; an edit of the settings made meanwhile counts from the next
  // poll.
  const Config cfg = Store ? Store->Get() : Config{};
  bool tapBound = false;
  for (const auto& [slot, b] : cfg.Bindings) tapBound = tapBound || b.Action == "tap";
  const std::string mainTime = fmt::format("/fx/{}/time", cfg.Tempo.Main);
  for (const state::Change& c : list.Changes) {
    // A change that carries a user was made through the engine. Passing over it keeps a tempo or
    // mute written here from coming back as a new tap or a new mute to follow.
    if (!c.User.empty() || (c.Source != state::kSourceEvent && c.Source != state::kSourceDump)) continue;
    if (checkRunning()) {
      checkAdd({.Kind = "change", .What = pathWords(c.Path), .Before = printed(c.Before), .After = printed(c.After)});
    }
    if (tapBound && cfg.Tempo.Main > 0 && c.Path == mainTime) {
      nativeTap(cfg.Tempo.Main, c);
    } else if (auto bus = busMuteOf(c.Path)) {
      mirrorFXMute(cfg, *bus, c);
    }
  }
  (void)ctx;
}

void Service::nativeTap(int main, const state::Change& c) {
  auto ms = state::Number(c.After);
  if (!ms || !(*ms > 0)) return;
  base::MutexLock lock(mu_);
  const std::optional<base::Time> last = lastTap_;
  // Set before the gap is tested, so an ignored change is still the reference for the next.
  // Changes at 0, 100 and 200 ms give one tap, although the third is 200 ms after the first.
  lastTap_ = c.Time;
  if (last) {
    const base::Duration gap = c.Time.Sub(*last);
    // A negative gap, from a time earlier than the last one, is not ignored and counts as a tap.
    if (gap >= base::Duration::zero() && gap < kTapGap) return;
  }
  // The new delay time is one beat: 500 ms queues 120 BPM. Passing main as the skip leaves out the
  // delay the console has already set.
  queueLocked({tempo::BPMFromTime(*ms), main, "the console's tap button"});
}

// The first bus of a "mutefx" binding leads and the rest copy its value. Only the first binding
// found with this leader is used, and one with fewer than two buses has nobody to follow.
void Service::mirrorFXMute(const Config& cfg, int bus, const state::Change& c) {
  auto mute = state::Number(c.After);
  if (!mute) return;
  const Binding* b = nullptr;
  for (const auto& [slot, x] : cfg.Bindings) {
    if (x.Action == "mutefx" && x.Buses.size() >= 2 && x.Buses.front() == bus) {
      b = &x;
      break;
    }
  }
  if (!b || !Assistant) return;
  std::vector<assistant::SetRequest> changes;
  for (size_t i = 1; i < b->Buses.size(); ++i) {
    const std::string path = fmt::format("/bus/{}/mute", b->Buses[i]);
    auto now = num(path);
    // A bus that isn't cached, or already has the value, is left out. With buses 3, 4, 5, 6, a
    // mute on 3 while 5 is muted and 6 is unknown writes bus 4 alone.
    if (!now || *now == *mute) continue;
    changes.push_back({path, *mute});
  }
  if (changes.empty()) return;
  const std::string reason = std::string(*mute != 0 ? "Mute" : "Unmute") + " all effects returns (button)";
  auto done = Assistant->Set(detached(engineCtx()), reason, changes);
  if (!Log) return;
  if (!done) {
    Log("buttons: effects returns: " + done.error().Message());
  } else if (const std::string warning = assistant::WarningOf(*done); !warning.empty()) {
    Log(std::string("buttons: effects returns ") + (*mute != 0 ? "muted" : "unmuted") + " together, unconfirmed: " +
        warning);
  }
}

// ---- Actions ----

std::pair<std::string, base::Error> Service::RunAction(const assistant::Context& ctx, std::string_view action,
                                                       std::string_view who) {
  static const base::Error no_go = base::NewError("GO isn't set up here: it needs the plan for the day");
  // Shared by "go" and "songstart". GoStep is optional, and without it the action answers with an
  // error and no words.
  auto step = [&]() -> std::pair<std::string, base::Error> {
    if (!GoStep) return {"", no_go};
    auto words = GoStep(ctx);
    if (!words) return {"", words.error()};
    return {*words, {}};
  };
  if (action == "go") return step();
  if (action == "tap") {
    const TapResult r = Tap(who);
    // A tempo of 0 marks a tap that can't give one yet. Otherwise the words name the tempo before
    // it is written, as it still has its quiet time to wait.
    if (r.BPM == 0) return {"Tap again to set the tempo", {}};
    return {Beats(r.BPM), {}};
  }
  if (action == "songstart") {
    std::string prefix;
    if (SongBPM) {
      if (auto song = SongBPM()) {
        auto set = SetTempo(ctx, song->BPM, "from " + song->Name);
        if (!set) {
          prefix = "The tempo wasn't set: " + set.error().Message() + ". ";
        } else {
          // The console took the tempo even unconfirmed: it is said as set,
          // with the warning beside it as a GO's words carry theirs.
          prefix = Beats(song->BPM) + (set->Warning.empty() ? "" : " (" + set->Warning + ")") + ". ";
        }
      }
    }
    auto [words, err] = step();
    // GO runs whether or not the tempo was set, and the words about the tempo are kept even when
    // GO fails: "100 BPM. " can come back together with an error.
    return {prefix + words, err};
  }
  return {"", base::Errorf("{} isn't an action Tovanel runs", base::Quote(action))};
}

// ---- MIDI and learning ----

std::pair<std::string, base::Error> Service::MIDI(const assistant::Context& ctx, const std::vector<uint8_t>& msg) {
  if (std::string why = notOneMessage(msg); !why.empty()) return {"", base::NewError(why)};
  std::string kind;
  switch (msg[0] >> 4) {
    case 9:
      kind = "note";
      break;
    case 11:
      kind = "cc";
      break;
    case 12:
      kind = "pgm";
      break;
    default:
      return {};
  }
  // A zero third byte counts as letting go, for notes and controllers alike, so one press runs its
  // action once. It is also too little to be learned.
  if (kind != "pgm" && (msg.size() < 3 || msg[2] == 0)) return {};  // a release
  const int channel = msg[0] & 15;
  // Channels count from 1 in the key: B0 07 64 becomes "1/cc/7". The value byte stays out, so any
  // non-zero position of a controller matches.
  const std::string key = fmt::format("{}/{}/{}", channel + 1, kind, msg[1]);
  if (checkRunning()) {
    std::string what = "MIDI";
    for (uint8_t b : msg) what += fmt::format(" {:02x}", b);
    checkAdd({.Kind = "midi", .What = what});
  }
  std::string learning;
  {
    base::MutexLock lock(mu_);
    if (!learn_.empty() && clk().Now().Sub(learnedAt_) > kLearnFor) learn_.clear();
    // Taking the request out under the lock lets only one message answer it, even if the save
    // below fails.
    learning.swap(learn_);
  }
  if (!learning.empty()) {
    base::Error err;
    if (Store) {
      err = Store->Edit([&](Config& cfg) {
        // An action has one learned control at a time, so its old key goes first. The assignment
        // then also replaces whatever this control did before.
        std::erase_if(cfg.Learned, [&](const auto& kv) { return kv.second == learning; });
        cfg.Learned[key] = learning;
      });
    }
    return {"Learned: that control now does " + learning, err};
  }
  const Config cfg = Store ? Store->Get() : Config{};
  // Notes on channel 16 are looked up among the console's own buttons before the learned controls.
  // With Note 60 bound to "go", 9F 3C 7F runs GO.
  if (kind == "note" && channel == 15) {
    for (const auto& [slot, b] : cfg.Bindings) {
      if (b.Note == msg[1] && (b.Action == "go" || b.Action == "songstart")) {
        return RunAction(ctx, b.Action, "a button on the console");
      }
    }
  }
  if (auto it = cfg.Learned.find(key); it != cfg.Learned.end()) return RunAction(ctx, it->second, "a MIDI control");
  return {};
}

base::Error Service::Learn(std::string_view action) {
  if (action != "tap" && action != "go" && action != "songstart") {
    return base::NewError("pick tap tempo, GO or song start");
  }
  base::MutexLock lock(mu_);
  learn_ = std::string(action);
  learnedAt_ = clk().Now();
  return {};
}

std::string Service::Learning() {
  base::MutexLock lock(mu_);
  // The request expires when somebody looks, here or in MIDI(); no timer clears it. Exactly 30 s
  // is still in time.
  if (!learn_.empty() && clk().Now().Sub(learnedAt_) > kLearnFor) learn_.clear();
  return learn_;
}

std::string Service::LearnedFor(std::string_view action) const {
  const Config cfg = Store ? Store->Get() : Config{};
  for (const auto& [key, a] : cfg.Learned) {
    if (a != action) continue;
    const size_t s1 = key.find('/');
    const size_t s2 = s1 == std::string::npos ? s1 : key.find('/', s1 + 1);
    // A key must have exactly two slashes; others are passed over. "1/cc/7" splits into 1, cc and
    // 7 and reads "channel 1, controller 7".
    if (s2 == std::string::npos || key.find('/', s2 + 1) != std::string::npos) continue;
    const std::string kind = key.substr(s1 + 1, s2 - s1 - 1);
    const std::string words = kind == "note" ? "note" : kind == "cc" ? "controller" : kind == "pgm" ? "program" : kind;
    return fmt::format("channel {}, {} {}", key.substr(0, s1), words, key.substr(s2 + 1));
  }
  return "";
}

base::Error Service::Forget(std::string_view action) const {
  if (!Store) return {};
  return Store->Edit(
      [&](Config& cfg) { std::erase_if(cfg.Learned, [&](const auto& kv) { return kv.second == action; }); });
}

// ---- Check mode ----

buttons::Check Service::StartCheck() {
  auto c = std::make_shared<buttons::Check>();
  c->Started = clk().Now();
  c->Ends = c->Started.Add(kCheckFor);
  if (Cache) {
    Cache->Each([&](const std::string& path, const state::Value& v) {
      // These first values are what sample() compares with. A control that isn't cached yet gets
      // no entry and stays out of this check's "controls" events.
      if (path.starts_with("/$ctl/user")) c->Base[path] = printed(v.Value);
    });
  }
  // Copied while no other thread can reach the new check, and before the move below empties c.
  buttons::Check copy = *c;
  {
    base::MutexLock lock(mu_);
    check_ = std::move(c);
  }
  if (Log) Log("buttons: check started");
  return copy;
}

bool Service::checkRunning() {
  base::MutexLock lock(mu_);
  // The end itself is outside the check. The record stays after it, so Checked() can still return
  // the events, with false beside them.
  return check_ && clk().Now() < check_->Ends;
}

void Service::sample() {
  std::shared_ptr<buttons::Check> c;
  {
    base::MutexLock lock(mu_);
    if (!check_ || !(clk().Now() < check_->Ends)) return;
    c = check_;
  }
  if (!Cache) return;
  // Only this loop's thread samples, and a new check brings a new Base, so
  // Base is read here without the lock.
  std::vector<CheckEvent> events;
  Cache->Each([&](const std::string& path, const state::Value& v) {
    if (!path.starts_with("/$ctl/user") || !v.User.empty()) return;
    auto it = c->Base.find(path);
    if (it == c->Base.end()) return;
    std::string now = printed(v.Value);
    if (now != it->second) events.push_back({.Kind = "controls", .What = path, .Before = it->second, .After = now});
  });
  {
    base::MutexLock lock(mu_);
    // Written under mu_ because Checked() copies the whole record, Base included, from other
    // threads.
    for (const CheckEvent& e : events) c->Base[e.What] = e.After;
  }
  // Runs after the lock is released, since checkAdd takes mu_ itself.
  for (CheckEvent& e : events) checkAdd(std::move(e));
}

void Service::checkAdd(CheckEvent e) {
  base::MutexLock lock(mu_);
  if (check_ && check_->Events.size() < kCheckEvents) {
    e.MS = std::chrono::duration_cast<std::chrono::milliseconds>(clk().Now().Sub(check_->Started)).count();
    check_->Events.push_back(e);
  }
  // Called with mu_ held, so the Log function must not call back into a method that takes mu_.
  if (Log) Log("buttons: check event " + e.Kind + " " + e.What + " " + e.Before + " -> " + e.After);
}

std::string Service::pathWords(std::string_view path) const {
  if (!Assistant) return std::string(path);
  const std::string w = Assistant->ShortWords(path);
  if (w.empty() || w == path) return std::string(path);
  return w + " (" + std::string(path) + ")";
}

std::pair<std::optional<buttons::Check>, bool> Service::Checked() {
  base::MutexLock lock(mu_);
  if (!check_) return {std::nullopt, false};
  return {*check_, clk().Now() < check_->Ends};
}

// ---- JSON ----

void to_json(base::Json& j, const TapResult& r) {
  j = base::Json::object();
  j["count"] = r.Count;
  j["bpm"] = r.BPM;
  j["pending"] = r.Pending;
}

void to_json(base::Json& j, const CheckEvent& e) {
  j = base::Json::object();
  j["ms"] = e.MS;
  j["kind"] = e.Kind;
  j["what"] = e.What;
  // An empty text is left out, so a "midi" event has neither of these two members.
  if (!e.Before.empty()) j["before"] = e.Before;
  if (!e.After.empty()) j["after"] = e.After;
}

void to_json(base::Json& j, const Check& c) {
  j = base::Json::object();
  j["started"] = c.Started;
  j["ends"] = c.Ends;
  j["events"] = c.Events.empty() ? base::Json::array() : base::Json(c.Events);
}

}  // namespace tovanel::buttons
