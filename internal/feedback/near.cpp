// Hands off a person's channel, and a mic that comes near a speaker.

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"
#include "internal/state/cache.h"

namespace tovanel::feedback {

namespace {

// A notch within this many octaves of an approach finding is deepened.
constexpr double kApproachOctaves = 1.0 / 6;

}  // namespace

// ---- Hands off ----

std::map<std::string, osc::Value> Engine::look(int64_t ch) {
  std::map<std::string, osc::Value> seen;
  std::vector<std::string> paths = eqPaths(ch);
  paths.push_back(fmt::format("/ch/{}/fdr", ch));
  for (const auto& p : paths) {
    if (auto v = Console->Value(p)) seen.emplace(p, std::move(*v));
  }
  return seen;
}

std::string Engine::touched(int64_t ch, const ChanState& s) {
  if (!s.Seen) return "";
  auto differs = [&s, this](const std::string& p) {
    auto now_v = Console->Value(p);
    if (!now_v) return false;
    auto it = s.Seen->find(p);
    return it == s.Seen->end() || !state::Same(*now_v, "", it->second, "");
  };
  for (const auto& p : eqPaths(ch)) {
    if (differs(p)) return "someone changed this channel's EQ";
  }
  // A person riding the fader of a channel the guard has only notched is
  // no touch; the fader is the guard's only while it holds it down.
  if ((s.Pull || s.Ease) && differs(fmt::format("/ch/{}/fdr", ch))) return "someone moved this channel's fader";
  return "";
}

bool Engine::handsOff(const Channel& c, ChanState& s) {
  const base::Time t = now();
  const std::string why = touched(c.Ch, s);
  if (why.empty()) return t < s.HandsOff;
  const EngineConfig cfg = withDefaults(Config);
  s.HandsOff = t.Add(cfg.HandsOffFor);
  s.Why = "Hands off: " + why;
  // What is on the console is the person's from now on: the guard forgets
  // what it did and touches nothing, but keeps what its notches were, so a
  // band one still holds can be named and cleared on request.
  for (const auto& n : s.Notches) {
    // A band holds one notch: the newer replaces one left there before.
    std::erase_if(s.Left, [&](const Notch& old) { return old.Band == n->Band; });
    s.Left.push_back(*n);
  }
  s.Notches.clear();
  s.Pull.reset();
  s.Ease.reset();
  s.Seen.reset();
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(cfg.HandsOffFor).count();
  record(Action{.Time = t, .Ch = c.Ch, .What = fmt::format("hands off for {} minutes: {}", minutes, why)});
  save();
  return true;
}

// ---- Near a speaker ----

std::pair<Action, bool> Engine::approach(const assistant::Context& ctx, const Channel& c, const Finding& f) {
  const EngineConfig cfg = withDefaults(Config);
  const base::Time t = now();
  const std::string fader = fmt::format("/ch/{}/fdr", c.Ch);

  base::MutexLock lock(mu_);
  const std::shared_ptr<ChanState> sp = stateOf(c.Ch);
  ChanState& s = *sp;
  if (handsOff(c, s)) return {};
  s.Near = t;

  std::shared_ptr<Notch> nearest;
  for (const auto& n : s.Notches) {
    if (!(std::abs(std::log2(n->Hz / f.Hz)) <= kApproachOctaves)) continue;
    if (!nearest || std::abs(n->Hz - f.Hz) < std::abs(nearest->Hz - f.Hz)) nearest = n;
  }

  assistant::SetRequest change;
  std::string words;
  double gain = 0;
  std::optional<feedback::Pull> dip;
  if (nearest && nearest->Lift == 0 && nearest->Gain > cfg.Cap) {
    gain = std::max(cfg.Cap, nearest->Gain - cfg.Step);
    change = {fmt::format("/ch/{}/eq/{}g", c.Ch, nearest->Band), gain};
    words = fmt::format("near a speaker: notch at {} deepened to {}", HzWords(nearest->Hz), DBWords(gain));
  } else {
    if (s.Ease || s.Pull) return {};
    if (nearest && t.Sub(s.Lifted) < cfg.EaseAgain) return {};
    auto level = num(fader);
    if (!level || *level <= kFaderDown) return {};
    const double to = *level - cfg.Ease;
    change = {fader, to};
    dip = feedback::Pull{.Before = *level, .To = to, .Hz = f.Hz, .At = t};
    words = fmt::format("near a speaker ({}): channel down {}", HzWords(f.Hz), DBWords(cfg.Ease));
  }

  const Changes changes = {change};
  if (std::string why = lockedWhy(changes); !why.empty()) {
    s.Why = why;
    lock.Unlock();
    skip(c, f, why);
    return {};
  }
  if (!s.Seen) s.Seen = look(c.Ch);

  lock.Unlock();
  auto [id, warning, err] =
      Console->Apply(ctx, fmt::format("Feedback guard on {} (ch {}): {}", c.label(), c.Ch, words), changes);
  lock.Lock();
  if (err) {
    s.Why = "Couldn't act: " + err.Message();
    Action a{.Time = t, .Ch = c.Ch, .What = words, .Skipped = s.Why};
    record(a);
    return {a, false};
  }
  s.Why.clear();
  if (dip) {
    s.Ease = dip;
  } else {
    nearest->Lift = nearest->Gain - gain;
    nearest->Gain = gain;
    nearest->Stepped = t;
    s.Lifted = t;
  }
  s.Seen = look(c.Ch);
  expect(s, changes);
  Action a{.Time = t, .Ch = c.Ch, .What = words, .Entry = id, .Warning = warning};
  record(a);
  save();
  return {a, true};
}

}  // namespace tovanel::feedback
