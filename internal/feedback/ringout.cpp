// The guided ring-out: its checks at the start, the stepping thread that
// raises the mic, what a ring does, and the finish that puts it all back.

#include "internal/feedback/ringout.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::feedback {

namespace {

using namespace std::chrono_literals;

// The refusal in StartOn spells this number out as a word, so the two have to change together.
constexpr size_t kMostSpots = 12;
// A level at or below this is all the way down: nothing to ring out from.
constexpr double kAllDown = -90;
// The level of a path the run has no number for.
constexpr double kSilence = -144;
// A raise may pass its caps by this much, for sums of steps that aren't
// exact in binary.
constexpr double kCapSlack = 0.01;
// A finding less sure than this is no ring.
constexpr double kLeastConfidence = 0.4;
// A ring this soon after a raise was set off by the level before it.
constexpr base::Duration kRaiseLag = 500ms;
// The stepping thread wakes this many times per step, but never more often
// than kFastestWake.
constexpr int kWakesPerStep = 6;
constexpr base::Duration kFastestWake = 1ms;

// Halves round away from zero: 2503.14 becomes 2503.1, and 4.25 becomes 4.3.
double tenthOf(double v) { return std::round(v * 10) / 10; }

// Digits come out lowest first and are reversed at the end: 71 gives "z" (71 % 36 = 35), then "1",
// and so "1z". Zero and negative input both give "0", which keeps the cast to unsigned from
// turning a negative into a huge number.
std::string base36(int64_t v) {
  if (v <= 0) return "0";
  std::string out;
  auto u = static_cast<uint64_t>(v);
  while (u > 0) {
    out += "0123456789abcdefghijklmnopqrstuvwxyz"[u % 36];
    u /= 36;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Compiled once, on first use, and shared by later calls.
const RE2& matrixTarget() {
  static const RE2 re{std::string(kRingOutMatrix)};
  return re;
}

// A change-service run, as the session uses it.
class ServiceRun final : public RunStep {
 public:
  explicit ServiceRun(assistant::Run r) : r_(std::move(r)) {}
  std::optional<console::Value> Before(std::string_view path) const override { return r_.Before(path); }
  std::pair<assistant::Entry, base::Error> Finish(const assistant::Context& ctx, std::string_view reason) override {
    return r_.Finish(ctx, reason);
  }
  base::Error Send(std::string_view path, const osc::Value& value) override { return r_.Send(path, value); }

 private:
  assistant::Run r_;
};

}  // namespace

// The returned function holds a share of the service, so the service lives at least as long as the
// session can still begin runs. A refusal from Begin is passed on unchanged.
BeginFunc RunsOf(std::shared_ptr<assistant::Service> svc) {
  return [svc = std::move(svc)](const assistant::Context& ctx,
                                const std::vector<std::string>& paths) -> base::Result<std::unique_ptr<RunStep>> {
    auto r = svc->As(std::string(kActor)).Begin(ctx, paths);
    if (!r) return std::unexpected(r.error());
    return std::make_unique<ServiceRun>(std::move(*r));
  };
}

// One run in progress.
struct RingOutSession::Run {
  // Callers get copies of this, so a state they hold doesn't change under them.
  RingOutState st{};
  std::unique_ptr<RunStep> run;
  base::Time beat{};     // the page's last beat
  base::Time stepped{};  // the last raise, or the press of raise before the first
  std::string fdr;       // the level raised: the fader, or the send into the mix
  std::string mute;
  uint64_t gen = 0;  // which run a stepping thread was started for
};

RingOutSession::RingOutSession() = default;
// The stepping thread and the engine's hold both captured this session's address, so the run has
// to be ended before the members go.
RingOutSession::~RingOutSession() { Close(); }

base::Time RingOutSession::now() { return Engine->now(); }

// The engine's listener is asked about with the same limit that tick puts on the page's beats.
bool RingOutSession::listening() { return Engine->Listening(Watchdog); }

// Checks everything that can be refused before opening a run, then records the run, takes the
// channel from the engine and starts the stepping thread. Nothing is raised yet: the thread idles
// until RaiseNow sets Raising.
base::Result<RingOutState> RingOutSession::StartOn(const assistant::Context& ctx, int64_t ch, std::string_view target,
                                                   std::string_view target_name, std::vector<RingSpot> spots) {
  // The thread of a run that finished itself ends without the lock; it is
  // joined before another starts.
  std::jthread spent;
  {
    base::MutexLock lock(mu_);
    // Only with no run in progress. The thread of a live run would not end by itself here, and the
    // join would wait on it.
    if (!cur_) spent = std::move(thread_);
  }
  if (spent.joinable()) spent.join();

  base::MutexLock lock(mu_);
  // Zero settings take their defaults here and keep them, so later ticks and later runs see the
  // same numbers.
  if (Step == base::Duration{0}) Step = 1500ms;
  if (StepDB == 0) StepDB = 1;
  if (MaxRaise == 0) MaxRaise = 12;
  if (MaxFader == 0) MaxFader = 10;
  if (Watchdog == base::Duration{0}) Watchdog = 5s;
  if (MaxAge == base::Duration{0}) MaxAge = 20min;

  if (cur_) return std::unexpected(base::NewError("a ring-out is already running: finish it first"));
  const std::optional<Channel> c = Engine->ringChannel(ch);
  if (!c) return std::unexpected(ErrNotRingMic);
  if (!target.empty() && !RE2::PartialMatch(target, matrixTarget())) {
    return std::unexpected(
        base::Errorf("a ring-out goes into the mains or a monitor mix, not {}", base::Quote(target)));
  }
  if (spots.empty()) return std::unexpected(base::NewError("mark a spot or two first"));
  if (spots.size() > kMostSpots) return std::unexpected(base::NewError("twelve spots at most"));

  const std::string label = c->label();
  const std::string mute = fmt::format("/ch/{}/mute", ch);
  std::string fdr = fmt::format("/ch/{}/fdr", ch);
  std::string word = "fader";
  if (!target.empty()) {
    // Cuts by length alone and relies on the match above for the prefix: "/mtx/3" leaves "3",
    // which on channel 5 gives /ch/5/send/MX3/lvl.
    const std::string_view mix = target.substr(std::string_view("/mtx/").size());
    fdr = fmt::format("/ch/{}/send/MX{}/lvl", ch, mix);
    word = "level in " + std::string(target_name);
    auto on = Engine->num(fmt::format("/ch/{}/send/MX{}/on", ch, mix));
    if (!on || *on == 0) {
      return std::unexpected(base::Errorf("{} isn't in {}: set up that mix first (Monitor Packs)", label, target_name));
    }
  }
  if (std::string why = Engine->Console->Locked(fdr); !why.empty()) {
    return std::unexpected(base::NewError("locked: " + why));
  }

  // Both paths are named up front because finish puts back what Before reports for each of them.
  auto opened = Begin(ctx, {fdr, mute});
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<RunStep> run = std::move(*opened);
  // A level that is missing or not a number stays at kSilence, which is below kAllDown, so it is
  // refused just like a fader that is all the way down.
  double start = kSilence;
  if (auto b = run->Before(fdr)) start = state::Number(b->Raw).value_or(kSilence);
  if (start <= kAllDown) {
    // Nothing was sent, so nothing is recorded.
    (void)run->Finish(ctx, "");
    return std::unexpected(
        base::Errorf("{}'s {} is all the way down: bring it up to where it'll be when it's used first", label, word));
  }

  // Results carried in with the spots are wiped, since finish counts Done and nextSpot skips by
  // it. A blank second name becomes "Spot 2".
  for (size_t i = 0; i < spots.size(); ++i) {
    RingSpot& s = spots[i];
    s.Name = std::string(base::TrimSpaceUnicode(s.Name));
    if (s.Name.empty()) s.Name = fmt::format("Spot {}", i + 1);
    s.Done = s.Rang = false;
    s.Hz = s.Margin = 0;
  }

  const base::Time t = now();
  auto r = std::make_unique<Run>();
  r->st = RingOutState{.ID = base36(t.UnixNano()),
                       .Ch = ch,
                       .Name = label,
                       .Target = std::string(target),
                       .TargetName = std::string(target_name),
                       .Spots = std::move(spots),
                       .StartDB = start,
                       .FaderDB = start,
                       .CapDB = MaxRaise,
                       .Started = t};
  r->beat = t;
  r->fdr = fdr;
  r->mute = mute;
  // A muted mic doesn't stop the run from starting. RaiseNow refuses until Unmute has cleared the
  // flag.
  if (auto m = run->Before(mute)) {
    if (auto n = state::Number(m->Raw); n && *n != 0) {
      r->st.Muted = true;
      r->st.Error = "The mic is muted: unmute it to ring out.";
    }
  }
  r->run = std::move(run);
  // Lets a thread left over from an earlier run recognise that cur_ is no longer its own. In
  // finish, 0 stands for whichever run is current.
  r->gen = ++runs_;
  const uint64_t gen = r->gen;
  // Set before the hold and the thread exist, as both look for it. Either one waits for mu_ until
  // this method returns.
  cur_ = std::move(r);
  Engine->Hold(ch, [this](const Finding& f) { heard(f); });
  // With the default step of 1500 ms this is a wake every 250 ms, so a lost page or listener is
  // noticed between raises too.
  const base::Duration every = std::max<base::Duration>(Step / kWakesPerStep, kFastestWake);
  thread_ = std::jthread([this, gen, every](std::stop_token stop) { loop(stop, gen, every); });
  return cur_->st;
}

// Asking with beat set is what keeps the watchdog in tick from stopping a raise. With no run in
// progress the last finished one is returned, until Forget drops it.
std::optional<RingOutState> RingOutSession::State(bool beat) {
  base::MutexLock lock(mu_);
  if (cur_) {
    if (beat) cur_->beat = now();
    return cur_->st;
  }
  return last_;
}

// Refused while raising because tick and heard write their result to whichever spot is current
// when it arrives. The index counts from 0, the message from 1.
base::Result<RingOutState> RingOutSession::Select(int64_t spot) {
  base::MutexLock lock(mu_);
  if (!cur_) return std::unexpected(ErrNoRingOut);
  RingOutState& st = cur_->st;
  if (st.Raising) return std::unexpected(base::NewError("wait for this spot to finish, or press STOP"));
  if (spot < 0 || spot >= static_cast<int64_t>(st.Spots.size())) {
    return std::unexpected(base::Errorf("there's no spot {}", spot + 1));
  }
  st.Current = spot;
  st.Heard.clear();
  return st;
}

base::Result<RingOutState> RingOutSession::RaiseNow() {
  base::MutexLock lock(mu_);
  if (!cur_) return std::unexpected(ErrNoRingOut);
  Run& r = *cur_;
  if (r.st.Muted) return std::unexpected(base::NewError("the mic is muted: unmute it first"));
  // A second press changes nothing: restarting the step timer here would delay the next raise.
  if (r.st.Raising) return r.st;
  if (!listening()) {
    return std::unexpected(base::NewError(
        "Tovanel can't hear the mic: the Mac app's feedback listener isn't checking in. Turn it on in the Tovanel "
        "menu on the Mac with the WING on USB"));
  }
  r.st.Raising = true;
  r.st.Heard.clear();
  r.st.Error.clear();
  // A beat from long before the press would trip the watchdog on the next tick. Setting stepped as
  // well makes the first raise come one full Step after the press.
  r.beat = r.stepped = now();
  RingSpot& s = r.st.Spots.at(static_cast<size_t>(r.st.Current));
  // Raising on a spot already done measures it afresh.
  s.Done = s.Rang = false;
  s.Hz = s.Margin = 0;
  return r.st;
}

// Mutes first, so the sound is cut before the level is moved, and sends the level even if the mute
// failed; the mute's error is the one reported first. The run stays open with the current spot not
// marked done, and raising again needs Unmute.
std::pair<RingOutState, base::Error> RingOutSession::Stop() {
  base::MutexLock lock(mu_);
  if (!cur_) return {RingOutState{}, ErrNoRingOut};
  Run& r = *cur_;
  base::Error muted = r.run->Send(r.mute, 1.0);
  r.st.Raising = false;
  r.st.Muted = true;
  base::Error back = r.run->Send(r.fdr, r.st.StartDB);
  r.st.FaderDB = r.st.StartDB;
  r.st.RaiseDB = 0;
  return {r.st, muted ? muted : back};
}

base::Result<RingOutState> RingOutSession::Unmute() {
  base::MutexLock lock(mu_);
  if (!cur_) return std::unexpected(ErrNoRingOut);
  Run& r = *cur_;
  // The state changes only once the console has taken the unmute, so a failure leaves RaiseNow
  // refusing.
  if (base::Error err = r.run->Send(r.mute, 0.0)) return std::unexpected(err);
  r.st.Muted = false;
  r.st.Error.clear();
  return r.st;
}

void RingOutSession::Forget() {
  base::MutexLock lock(mu_);
  last_.reset();
}

std::pair<std::optional<RingOutState>, base::Error> RingOutSession::Finish(const assistant::Context& ctx) {
  return finish(ctx, 0);
}

// Ends the current run, or only the run numbered gen when that isn't 0, so a late stepping thread
// can't finish a newer run.
std::pair<std::optional<RingOutState>, base::Error> RingOutSession::finish(const assistant::Context& ctx,
                                                                           uint64_t gen) {
  std::jthread stepping;
  RingOutState final;
  base::Error err;
  size_t done = 0;
  {
    base::MutexLock lock(mu_);
    if (!cur_ || (gen != 0 && cur_->gen != gen)) return {std::nullopt, ErrNoRingOut};
    thread_.request_stop();
    // Joined below, without the lock, which a tick may be waiting for;
    // the stepping thread finishing its own run ends by itself.
    if (thread_.get_id() != std::this_thread::get_id()) stepping = std::move(thread_);
    Run& r = *cur_;
    (void)r.run->Send(r.fdr, r.st.StartDB);
    // The level goes back before the mute, so a mic that was open at the start isn't reopened
    // while still raised. These are the raw values from before the run, not the numbers parsed
    // from them.
    for (const std::string& p : {r.fdr, r.mute}) {
      if (auto b = r.run->Before(p)) (void)r.run->Send(p, b->Raw);
    }
    done = static_cast<size_t>(
        std::count_if(r.st.Spots.begin(), r.st.Spots.end(), [](const RingSpot& s) { return s.Done; }));
    const bool mains = r.st.Target.empty();
    const std::string reason =
        fmt::format("rang out {}{} at {} spot{} ({} and mute put back)", r.st.Name,
                    mains ? "" : " in " + r.st.TargetName, done, done == 1 ? "" : "s", mains ? "fader" : "level");
    err = r.run->Finish(ctx, reason).second;
    r.st.Raising = false;
    r.st.Finished = true;
    r.st.FaderDB = r.st.StartDB;
    r.st.RaiseDB = 0;
    final = r.st;
    last_ = final;
    // Cleared before the lock is let go, so a tick or finding waiting for it sees no run and sends
    // nothing more.
    cur_.reset();
  }
  // Called without the lock, which heard takes when the engine passes on a finding.
  Engine->Release(final.Ch);
  // Only ring-outs into the mains with at least one spot done are saved.
  if (done > 0 && final.Target.empty()) Engine->SaveRingOut(final);
  if (stepping.joinable()) stepping.join();
  return {final, err};
}

void RingOutSession::Close() {
  (void)finish(assistant::Context(), 0);
  // A run that finished on its own thread left its handle in thread_, and finish returns early
  // when there is no run, so that thread is joined here.
  std::jthread spent;
  {
    base::MutexLock lock(mu_);
    if (!cur_) spent = std::move(thread_);
  }
  if (spent.joinable()) spent.join();
}

// ---- The stepping thread ----

void RingOutSession::loop(std::stop_token stop, uint64_t gen, base::Duration every) {
  base::Clock& clk = base::ClockOr(Engine->clock);
  while (clk.Sleep(stop, every)) {
    if (tick(gen)) {
      // A cancellation of its own: the finish reads back after this
      // thread's own stop has fired.
      (void)finish(assistant::Context(), gen);
      return;
    }
  }
}

// True asks the loop to finish the run. It can't be done here, since finish takes the lock this
// method holds.
bool RingOutSession::tick(uint64_t gen) {
  base::MutexLock lock(mu_);
  if (!cur_ || cur_->gen != gen) return false;
  Run& r = *cur_;
  const base::Time t = now();
  // Comes before the Raising check, so a run left idle is ended as well.
  if (t.Sub(r.st.Started) > MaxAge) return true;
  if (!r.st.Raising) return false;
  if (t.Sub(r.beat) > Watchdog) {
    stopRaising("Stopped: this page stopped checking in. The mic is back where it started.");
    return false;
  }
  if (!listening()) {
    stopRaising(
        "Stopped: the Mac app's feedback listener stopped checking in, so a ring wouldn't be heard. The mic is back "
        "where it started.");
    return false;
  }
  if (t.Sub(r.stepped) < Step) return false;
  const double raise = r.st.RaiseDB + StepDB;
  const double level = r.st.StartDB + raise;
  // Starting at -5 dB with the defaults, the raise to 12 is sent and the next, 13, passes
  // MaxRaise: the spot is done with a margin of 12. Starting at 4 dB, a raise of 7 would reach 11,
  // past MaxFader, so it ends with 6.
  if (raise > MaxRaise + kCapSlack || level > MaxFader + kCapSlack) {
    (void)r.run->Send(r.fdr, r.st.StartDB);
    RingSpot& s = r.st.Spots.at(static_cast<size_t>(r.st.Current));
    s.Done = true;
    s.Rang = false;
    // Read before putBack sets RaiseDB to 0; the words below need it too.
    s.Margin = r.st.RaiseDB;
    r.st.Heard = fmt::format("No ring up to {} over where it started", DBWords(r.st.RaiseDB));
    putBack();
    nextSpot();
    return false;
  }
  // A failed raise leaves the spot not done and still current, so it can be tried again.
  if (base::Error err = r.run->Send(r.fdr, level)) {
    (void)r.run->Send(r.fdr, r.st.StartDB);
    r.st.Error = "Couldn't raise it: " + err.Message();
    putBack();
    return false;
  }
  r.st.FaderDB = level;
  r.st.RaiseDB = raise;
  r.stepped = t;
  return false;
}

// Gives up on the current spot without marking it done. The caller holds mu_ and cur_ is set, as
// for the two helpers below.
void RingOutSession::stopRaising(const std::string& why) {
  (void)cur_->run->Send(cur_->fdr, cur_->st.StartDB);
  cur_->st.Error = why;
  putBack();
}

// Changes the record only; callers send the starting level to the console themselves.
void RingOutSession::putBack() {
  RingOutState& st = cur_->st;
  st.Raising = false;
  st.FaderDB = st.StartDB;
  st.RaiseDB = 0;
}

// Looks onward from the current spot and wraps round: with four spots and the third current, it
// tries the fourth, first and second. With none left, the current one stays.
void RingOutSession::nextSpot() {
  RingOutState& st = cur_->st;
  const auto n = static_cast<int64_t>(st.Spots.size());
  for (int64_t k = 1; k < n; ++k) {
    const int64_t i = (st.Current + k) % n;
    if (!st.Spots[static_cast<size_t>(i)].Done) {
      st.Current = i;
      return;
    }
  }
}

// Findings come here from the engine while it holds the channel for this run. The level goes back
// down before anything else is worked out.
void RingOutSession::heard(const Finding& f) {
  if (!f.Kind.empty() || f.Confidence < kLeastConfidence) return;
  base::MutexLock lock(mu_);
  if (!cur_ || !cur_->st.Raising) return;
  Run& r = *cur_;
  (void)r.run->Send(r.fdr, r.st.StartDB);
  r.st.Raising = false;
  double margin = r.st.RaiseDB;
  // With steps of 1 dB, a ring 200 ms after the raise to 5 counts as 4; one 600 ms after counts as
  // 5. Before the first raise there is no step to take off, and stepped is only the time of the
  // press.
  if (now().Sub(r.stepped) < kRaiseLag && r.st.RaiseDB > 0) margin -= StepDB;
  RingSpot& s = r.st.Spots.at(static_cast<size_t>(r.st.Current));
  s.Done = true;
  s.Rang = true;
  s.Hz = tenthOf(f.Hz);
  s.Margin = tenthOf(margin);
  r.st.Heard = fmt::format("Rang at {}, {} over where it started", HzWords(s.Hz), DBWords(s.Margin));
  putBack();
  nextSpot();
}

}  // namespace tovanel::feedback
