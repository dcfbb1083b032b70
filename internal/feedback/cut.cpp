// Notches and pulls: what one ring on a guarded channel does to it.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {

namespace {

using namespace std::chrono_literals;

// A ring this loud runs away, however it grows.
constexpr double kRunawayLoud = -10;
// A ring falling faster than this does not deepen its notch.
constexpr double kFallingFast = -3;
// A ring growing this fast, or a runaway, starts its notch twice as deep.
constexpr double kGrowingFast = 10;
// A band whose gain is this close to 0 dB is flat.
constexpr double kFlat = 0.25;
// The bands tried for a new notch, at most.
constexpr size_t kBandsTried = 4;
// A skip reason said again within this time, among the newest actions, is
// not recorded again.
constexpr base::Duration kSkipQuiet = 5s;
// Counted over the actions of all channels together, so a busy neighbour can push a reason out of
// reach and have it recorded again early.
constexpr size_t kSkipLooksAt = 8;

}  // namespace

// Answers {action, true} for a cut made, {action, false} for one the console refused, and an empty
// pair when nothing was tried. Works under mu_, but lets it go before skip(), which takes it
// itself, and around the console's write.
std::pair<Action, bool> Engine::cut(const assistant::Context& ctx, const Channel& c, const Finding& f) {
  const EngineConfig cfg = withDefaults(Config);
  const base::Time t = now();
  const std::string eq = fmt::format("/ch/{}/eq", c.Ch);
  const std::string fader = fmt::format("/ch/{}/fdr", c.Ch);

  base::MutexLock lock(mu_);
  // The shared pointer keeps the state alive, and s valid, while the lock is let go further down.
  const std::shared_ptr<ChanState> sp = stateOf(c.Ch);
  ChanState& s = *sp;
  if (handsOff(c, s)) return {};

  // 0 or this very channel means the ring is its own to cut.
  if (const int64_t blame = culprit(c.Ch, f); blame != 0 && blame != c.Ch) {
    const auto chans = channels();
    // If the blamed channel is not in the list, only its number is known and label() falls back to
    // "ch 7".
    Channel other{.Ch = blame};
    for (const Channel& x : *chans) {
      if (x.Ch == blame) {
        other = x;
        break;
      }
    }
    lock.Unlock();
    skip(c, f,
         fmt::format("it's coming through {} (ch {}), which sends more of it to the main", other.label(), other.Ch));
    // Leaves before LastFound and Why are touched: a ring from elsewhere is no mark against this
    // channel.
    return {};
  }
  s.LastFound = t;
  // With the default tuning, -25 dB growing by 20 is a runaway through both limits together; -8 dB
  // is one even when it doesn't grow.
  const bool runaway = (f.Growth >= cfg.RunawayGrowth && f.Level >= cfg.RunawayLevel) || f.Level >= kRunawayLoud;

  std::shared_ptr<Notch> at;  // the notch this ring falls on: the latest near it
  for (const auto& n : s.Notches) {
    if (near(n->Hz, f.Hz)) at = n;
  }

  Changes changes;
  std::string summary;
  std::shared_ptr<Notch> fresh;
  bool deepen = false;
  if (at) {
    // Counts as a hit even if the notch is then left as it is.
    at->LastHit = t;
    // By default 200 ms after the last step is too soon and 400 ms is enough. Gains are negative,
    // so above the cap means there is depth left.
    if (t.Sub(at->Stepped) >= cfg.Settle && f.Growth >= kFallingFast && at->Gain > cfg.Cap) {
      // max, as the deeper gain is the smaller number: from -10 with a step of 5 and a cap of -12,
      // -15 becomes -12.
      const double g = std::max(cfg.Cap, at->Gain - cfg.Step);
      changes.push_back({fmt::format("{}/{}g", eq, at->Band), g});
      summary = fmt::format("notch at {} deepened to {}", HzWords(at->Hz), DBWords(g));
      deepen = true;
    } else if (!runaway || s.Pull) {
      // A runaway not yet pulled passes this point with no notch change, and gets its pull alone.
      return {};
    }
  } else {
    auto [band, why] = freeBand(c.Ch, s);
    // Without a band an ordinary ring ends here with the reason; a runaway goes on, since pulling
    // the fader needs no band.
    if (band == 0) {
      if (!runaway) {
        s.Why = why;
        lock.Unlock();
        skip(c, f, why);
        return {};
      }
    } else {
      const double depth = (f.Growth >= kGrowingFast || runaway) ? -2 * cfg.Step : -cfg.Step;
      const std::string prefix = fmt::format("{}/{}", eq, band);
      const double hz = clampHz(f.Hz);
      // Before is read ahead of the writes, in the order frequency, gain, width. The notch joins
      // the channel only once the console has taken it.
      fresh =
          std::make_shared<Notch>(Notch{.Band = band,
                                        .Hz = hz,
                                        .Gain = depth,
                                        .Before = {stored(prefix + "f"), stored(prefix + "g"), stored(prefix + "q")},
                                        .Created = t,
                                        .LastHit = t,
                                        .Stepped = t});
      changes.push_back({prefix + "f", hz});
      changes.push_back({prefix + "q", cfg.Q});
      changes.push_back({prefix + "g", depth});
      // freeBand() offers a band of a switched-off EQ only if no band is known to be shaped, so
      // switching it on brings in the new notch and little else. An unknown switch is written too.
      if (auto on = num(eq + "/on"); !on || *on == 0) changes.push_back({eq + "/on", 1.0});
      summary = fmt::format("notch at {}, {}", HzWords(hz), DBWords(depth));
    }
  }

  std::optional<feedback::Pull> pull;
  if (runaway && !s.Pull) {
    // An unknown fader, or one already at the bottom, is not pulled.
    if (auto level = num(fader); level && *level > kFaderDown) {
      const double to = *level - cfg.Pull;
      // Put at the front so the fader leads the list: the quickest relief comes before the notch.
      changes.insert(changes.begin(), {fader, to});
      pull = feedback::Pull{.Before = *level, .To = to, .Hz = f.Hz, .At = t};
      std::string phrase = fmt::format("runaway at {}: channel down {}", HzWords(f.Hz), DBWords(cfg.Pull));
      summary = summary.empty() ? phrase : phrase + ", " + summary;
    }
  }
  if (changes.empty()) return {};

  // Every path is looked at before anything is sent, so one locked EQ value holds back the fader
  // pull as well.
  if (std::string why = lockedWhy(changes); !why.empty()) {
    s.Why = why;
    lock.Unlock();
    skip(c, f, why);
    return {};
  }
  // A first picture of the channel has to be taken before the write changes it.
  if (!s.Seen) s.Seen = look(c.Ch);

  lock.Unlock();
  auto [id, warning, err] =
      Console->Apply(ctx, fmt::format("Feedback on {} (ch {}): {}", c.label(), c.Ch, summary), changes);
  lock.Lock();
  // Taken by the console but not confirmed is a cut made: the guard keeps
  // what it wrote, or the next howl would cut the same notch deeper again.
  if (err) {
    // Neither the pull nor the notch is kept, so the next ring starts over.
    s.Why = "Couldn't cut: " + err.Message();
    Action a{.Time = t, .Ch = c.Ch, .What = summary, .Skipped = s.Why};
    record(a);
    return {a, false};
  }
  s.Why.clear();
  if (pull) s.Pull = pull;
  if (fresh) {
    s.Notches.push_back(fresh);
  } else if (deepen) {
    at->Gain = std::max(cfg.Cap, at->Gain - cfg.Step);
    at->Stepped = t;
  }
  // Looks anew, then lays the values just written over the picture.
  s.Seen = look(c.Ch);
  expect(s, changes);
  Action a{.Time = t, .Ch = c.Ch, .What = summary, .Entry = id, .Warning = warning};
  record(a);
  save();
  return {a, true};
}

// Gives a band and no reason, or band 0 and the reason. Reads s, so mu_ must be held.
std::pair<int, std::string> Engine::freeBand(int64_t ch, const ChanState& s) {
  const EngineConfig cfg = withDefaults(Config);
  const std::string eq = fmt::format("/ch/{}/eq", ch);
  // A negative limit counts as 0; cast straight to size_t it would become a huge number.
  if (s.Notches.size() >= static_cast<size_t>(std::max(cfg.MaxNotches, 0))) {
    return {0, fmt::format("Already {} notches on this channel: that's the most", s.Notches.size())};
  }
  if (auto model = Console->Value(eq + "/mdl")) {
    if (const auto* name = std::get_if<std::string>(&*model); name != nullptr && !name->empty() && *name != "STD") {
      return {0, "This channel's EQ is the " + *name + " model: notches need the standard EQ"};
    }
  }
  // Call only with a value present. Exactly 0.25 dB either way already counts as shaped.
  auto flat = [](std::optional<double> g) { return std::abs(*g) < kFlat; };
  if (auto on = num(eq + "/on"); on && *on == 0) {
    for (const char* band : {"l", "1", "2", "3", "4", "h"}) {
      if (auto g = num(fmt::format("{}/{}g", eq, band)); g && !flat(g)) {
        return {0, "This channel's EQ is off, and turning it on would change its sound"};
      }
    }
  }
  for (size_t i = 0; i < std::min(kBandsTried, cfg.Bands.size()); ++i) {
    const int band = cfg.Bands[i];
    const bool taken =
        std::any_of(s.Notches.begin(), s.Notches.end(), [band](const auto& n) { return n->Band == band; });
    if (taken) continue;
    // A band whose gain isn't known is passed over, not taken for flat.
    if (auto g = num(fmt::format("{}/{}g", eq, band)); g && flat(g)) return {band, ""};
  }
  if (const std::vector<Notch> held = leftHeld(ch, s); !held.empty()) {
    std::string at;
    for (size_t i = 0; i < held.size(); ++i) at += (i > 0 ? ", " : "") + HzWords(held[i].Hz);
    return {0, "No free EQ band on this channel: the guard's notches from before hands off still hold bands (" + at +
                   "): clear them on the Ring-out page"};
  }
  return {0, "No free EQ band on this channel (bands " + bandList(cfg.Bands) + " are in use)"};
}

std::string Engine::lockedWhy(const Changes& changes) {
  for (const auto& ch : changes) {
    if (std::string why = Console->Locked(ch.Path); !why.empty()) return "Locked, so left alone: " + why;
  }
  return {};
}

// Takes mu_, so callers must have let it go. The frequency isn't compared: another ring refused
// for the same reason stays quiet too.
void Engine::skip(const Channel& c, const Finding& f, const std::string& reason) {
  base::MutexLock lock(mu_);
  const base::Time t = now();
  size_t looked = 0;
  for (auto it = actions_.rbegin(); it != actions_.rend() && looked < kSkipLooksAt; ++it, ++looked) {
    if (it->Ch == c.Ch && it->Skipped == reason && t.Sub(it->Time) < kSkipQuiet) return;
  }
  record(Action{.Time = t, .Ch = c.Ch, .What = "feedback at " + HzWords(f.Hz), .Skipped = reason});
}

// Notes the console's own value where it has one, which may differ from the one sent, and the sent
// value otherwise.
void Engine::expect(ChanState& s, const Changes& changes) {
  if (!s.Seen) s.Seen.emplace();
  for (const auto& ch : changes) {
    const std::string& p = ch.Path;
    if (!s.Seen->contains(p) && p.find("/eq/") == std::string::npos && !base::HasSuffix(p, "/fdr")) continue;
    auto v = Console->Value(p);
    (*s.Seen)[p] = v ? *v : ch.Value;
  }
}

}  // namespace tovanel::feedback
