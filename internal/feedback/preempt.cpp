// Shallow notches placed ahead of a show, from the ring map.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {

namespace {

// The deepest a notch placed ahead of time goes.
constexpr double kPreemptDeepest = -6;

}  // namespace

// Holds work_ to the end, which keeps Handle and ClearLeft out, while mu_ is let go for the
// console write. New notches gather in placed and join s.Notches after Apply has succeeded, so a
// refused or failed write leaves the guard's list of notches as it was.
std::pair<Action, base::Error> Engine::Preempt(const assistant::Context& ctx, int64_t ch,
                                               const std::vector<Preemptive>& notches) {
  base::MutexLock work(work_);
  const std::optional<Channel> found = ringChannel(ch);
  if (!found) return {{}, ErrNotPAMic};
  const Channel& c = *found;
  const EngineConfig cfg = withDefaults(Config);
  const base::Time t = now();
  const std::string eq = fmt::format("/ch/{}/eq", ch);

  base::MutexLock lock(mu_);
  load();
  const std::shared_ptr<ChanState> sp = stateOf(ch);
  ChanState& s = *sp;
  // handsOff does more than ask: if it finds that a person has changed the EQ, it starts the
  // hands-off period itself, and the call is refused here. Its prefix, 11 characters long, is cut
  // from the reason because the message below puts its own in front, with the end time.
  if (handsOff(c, s)) {
    std::string why = s.Why;
    if (why.starts_with("Hands off: ")) why.erase(0, 11);
    return {{}, base::WrapMessage(fmt::format("Hands off until {}: {}", s.HandsOff.Local().Format("3:04 PM"), why),
                                  ErrHandsOff)};
  }

  Changes changes;
  std::vector<std::shared_ptr<Notch>> placed;
  std::vector<std::string> phrases;
  for (const Preemptive& p : notches) {
    // freeBand counts what this call has placed as taken.
    ChanState taken;
    // A scratch state with the bands in use, so that s stays untouched while the write may still
    // fail. Without placed in it, two entries of one call could be given the same band.
    taken.Notches = s.Notches;
    taken.Left = s.Left;
    taken.Notches.insert(taken.Notches.end(), placed.begin(), placed.end());
    auto [band, why] = freeBand(ch, taken);
    // Running out of bands is an error only when nothing was placed. With two bands free and three
    // notches asked for, the first two go ahead and the third is dropped, so the order of the list
    // matters.
    if (band == 0) {
      if (placed.empty()) return {{}, base::NewError(why)};
      break;
    }
    const std::string prefix = fmt::format("{}/{}", eq, band);
    const double hz = clampHz(p.Hz);
    // Depths are negative, so min sets the shallowest cut and max the deepest. With a Step of 3, a
    // Depth of -1 becomes -3 and one of -9 becomes -6.
    const double gain = std::max(kPreemptDeepest, std::min(-cfg.Step, p.Depth));
    placed.push_back(
        std::make_shared<Notch>(Notch{.Band = band,
                                      .Hz = hz,
                                      .Gain = gain,
                                      .Floor = gain,
                                      .Before = {stored(prefix + "f"), stored(prefix + "g"), stored(prefix + "q")},
                                      .Created = t,
                                      .LastHit = t,
                                      .Stepped = t}));
    // Gain is listed after frequency and Q: written in this order, the cut does not act at the
    // band's old frequency.
    changes.push_back({prefix + "f", hz});
    changes.push_back({prefix + "q", cfg.Q});
    changes.push_back({prefix + "g", gain});
    phrases.push_back(HzWords(hz) + " " + DBWords(gain));
  }
  if (changes.empty()) return {{}, base::NewError("nothing to notch: the ring map has enough margin everywhere")};
  // An EQ that is off, or whose switch can't be read, is turned on, or the notches would do
  // nothing. It joins the list before lockedWhy, so a lock on the switch is checked too.
  if (auto on = num(eq + "/on"); !on || *on == 0) changes.push_back({eq + "/on", 1.0});
  if (std::string why = lockedWhy(changes); !why.empty()) return {{}, base::NewError(why)};
  if (!s.Seen) s.Seen = look(ch);
  // Reports can be taken in during the console call, since Accept needs mu_. The reference s stays
  // valid because sp shares ownership of the state.
  lock.Unlock();

  std::string summary = "shallow notches from the ring map: ";
  for (size_t i = 0; i < phrases.size(); ++i) summary += (i > 0 ? ", " : "") + phrases[i];
  auto [id, warning, err] =
      Console->Apply(ctx, fmt::format("Feedback guard on {} (ch {}): {}", c.label(), ch, summary), changes);
  if (err) return {{}, err};

  lock.Lock();
  s.Notches.insert(s.Notches.end(), placed.begin(), placed.end());
  // A watch list that is already there is kept; the new frequencies fill an empty one.
  if (s.Watch.empty()) {
    for (const auto& n : placed) s.Watch.push_back(n->Hz);
  }
  // Seen must be read again after the write, or the next call of touched would take these notches
  // for a person's change.
  s.Seen = look(ch);
  expect(s, changes);
  Action a{.Time = t, .Ch = ch, .What = summary, .Entry = id, .Warning = warning};
  record(a);
  save();
  return {a, {}};
}

// Does nothing once the period has run out. Left is kept, so ClearLeft can still take off the old
// notches afterwards.
void Engine::EndHandsOff(int64_t ch) {
  base::MutexLock lock(mu_);
  load();
  ChanState& s = *stateOf(ch);
  const base::Time t = now();
  if (!(t < s.HandsOff)) return;
  s.HandsOff = base::Time{};
  s.Why.clear();
  // handsOff dropped Seen, and without it touched reports nothing. This snapshot makes the
  // person's present settings the starting point, so only later changes count as a touch.
  s.Seen = look(ch);
  record(Action{.Time = t, .Ch = ch, .What = "hands off ended: the channel handed back to the guard"});
  save();
}

// Left is filled in whether or not the period is still running, while Until is set only during it.
// A channel without a state gives an empty answer.
AfterHandsOff Engine::HandsOffOf(int64_t ch) {
  base::MutexLock lock(mu_);
  load();
  auto it = st_.find(ch);
  if (it == st_.end()) return {};
  const ChanState& s = *it->second;
  AfterHandsOff out{.Left = leftHeld(ch, s)};
  if (now() < s.HandsOff) out.Until = s.HandsOff;
  return out;
}

// A notch counts as still held when its band's gain is within 0.05 dB of what the guard left: for
// -6, a reading of -5.97 counts and -5.9 does not. Frequency and Q are not compared, and an
// unreadable gain leaves the notch out.
std::vector<Notch> Engine::leftHeld(int64_t ch, const ChanState& s) {
  std::vector<Notch> out;
  for (const Notch& n : s.Left) {
    // A band that a current notch has taken over is passed by, because clearing it would undo the
    // newer notch.
    const bool ours = std::any_of(s.Notches.begin(), s.Notches.end(), [&](const auto& m) { return m->Band == n.Band; });
    auto g = num(fmt::format("/ch/{}/eq/{}g", ch, n.Band));
    if (!ours && g && std::abs(*g - n.Gain) < 0.05) out.push_back(n);
  }
  return out;
}

// Does not ask handsOff, so it also works while a hands-off period is running.
std::pair<Action, base::Error> Engine::ClearLeft(const assistant::Context& ctx, int64_t ch) {
  base::MutexLock work(work_);
  const std::optional<Channel> found = ringChannel(ch);
  if (!found) return {{}, ErrNotPAMic};
  const base::Time t = now();
  base::MutexLock lock(mu_);
  load();
  const std::shared_ptr<ChanState> sp = stateOf(ch);
  ChanState& s = *sp;
  const std::vector<Notch> held = leftHeld(ch, s);
  if (held.empty()) {
    s.Left.clear();
    save();
    return {{}, base::NewError("none of the guard's old notches is on this channel's EQ any more")};
  }
  Changes changes;
  std::vector<std::string> phrases;
  for (const Notch& n : held) {
    const std::string prefix = fmt::format("/ch/{}/eq/{}", ch, n.Band);
    // The indexes follow the order in which Preempt fills Before: 0 frequency, 1 gain, 2 Q. Gain
    // is listed first here, so in this order the cut is gone before the band moves.
    changes.push_back({prefix + "g", orNum(n.Before, 1, 0)});
    changes.push_back({prefix + "f", orNum(n.Before, 0, n.Hz)});
    changes.push_back({prefix + "q", orNum(n.Before, 2, 1)});
    phrases.push_back(HzWords(n.Hz));
  }
  if (std::string why = lockedWhy(changes); !why.empty()) return {{}, base::NewError(why)};
  lock.Unlock();

  std::string summary = "its notches from before hands off cleared: ";
  for (size_t i = 0; i < phrases.size(); ++i) summary += (i > 0 ? ", " : "") + phrases[i];
  auto [id, warning, err] = Console->Apply(
      ctx, fmt::format("Feedback guard on {} (ch {}): {}", found->label(), ch, summary), changes);
  // Taken by the console but not confirmed is cleared all the same.
  if (err) return {{}, err};

  lock.Lock();
  // Empties the whole list, including entries that leftHeld passed over.
  s.Left.clear();
  // Its own write is no person's touch.
  if (s.Seen) s.Seen = look(ch);
  Action a{.Time = t, .Ch = ch, .What = summary, .Entry = id, .Warning = warning};
  record(a);
  save();
  return {a, {}};
}

}  // namespace tovanel::feedback
