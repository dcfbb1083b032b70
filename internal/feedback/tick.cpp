// Once a second: give back pulls and near-a-speaker moves, and bring old
// notches up step by step until they are released.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {

namespace {

// One channel's changes in a tick, with what they do to the guard's
// records once they are on the console.
struct TickPlan {
  Channel c;
  // Shared, so the state outlives the gap in which Tick lets go of mu_ to talk to the console.
  std::shared_ptr<ChanState> s;
  std::vector<assistant::SetRequest> changes{};
  std::vector<std::string> what{};
  // Run only after the console took the changes, and with mu_ held again. Until then the records
  // still describe what is on the console.
  std::vector<std::function<void()>> apply{};

  void add(std::string path, double value) { changes.push_back({std::move(path), value}); }
};

std::string joinPhrases(const std::vector<std::string>& what) {
  std::string out;
  for (size_t i = 0; i < what.size(); ++i) {
    if (i > 0) out += "; ";
    out += what[i];
  }
  return out;
}

}  // namespace

// Works in two passes: it plans all channels under mu_, then sends each plan with mu_ released, so
// that a slow console doesn't block status views, and locks again to record the result. work_ is
// held throughout, which keeps a second Tick from planning on the same state.
std::vector<Action> Engine::Tick(const assistant::Context& ctx) {
  base::MutexLock work(work_);
  const EngineConfig cfg = withDefaults(Config);
  const base::Time t = now();

  std::vector<TickPlan> plans;
  {
    base::MutexLock lock(mu_);
    load();
    const auto chans = channels();
    for (const Channel& c : *chans) {
      auto it = st_.find(c.Ch);
      if (it == st_.end()) continue;
      const std::shared_ptr<ChanState> sp = it->second;
      ChanState& s = *sp;
      if (s.Notches.empty() && !s.Pull && !s.Ease) continue;
      if (held_.contains(c.Ch) || handsOff(c, s)) continue;

      TickPlan p{.c = c, .s = sp};
      const std::string eq = fmt::format("/ch/{}/eq", c.Ch);
      const std::string fader = fmt::format("/ch/{}/fdr", c.Ch);
      // Both the pull and the ease write the fader. If a pull is in force as the tick starts, the
      // ease waits, even when the pull isn't due back yet.
      const bool pulled = s.Pull.has_value();
      if (s.Pull && t.Sub(s.LastFound) >= cfg.RestoreAfter) {
        p.add(fader, s.Pull->Before);
        p.what.push_back("channel back up " + DBWords(cfg.Pull));
        p.apply.push_back([sp] { sp->Pull.reset(); });
      }
      if (t.Sub(s.Near) >= cfg.RecoverAfter) {
        for (const auto& n : s.Notches) {
          if (!(n->Lift > 0)) continue;
          // Takes back the extra cut but never goes above 0 dB: a gain of -9 with a lift of 3
          // returns to -6.
          const double g = std::min(0.0, n->Gain + n->Lift);
          p.add(fmt::format("{}/{}g", eq, n->Band), g);
          p.what.push_back("away from the speaker: notch at " + HzWords(n->Hz) + " back to " + DBWords(g));
          p.apply.push_back([n, g, t] {
            n->Gain = g;
            n->Lift = 0;
            // Counts as a step, so the release below waits a full ReleaseEvery from here.
            n->Stepped = t;
          });
        }
        // With the pull coming back in this same change, the ease waits
        // for the next tick.
        if (s.Ease && !pulled) {
          p.add(fader, s.Ease->Before);
          p.what.push_back("away from the speaker: channel back up " + DBWords(cfg.Ease));
          p.apply.push_back([sp] { sp->Ease.reset(); });
        }
      }
      for (const auto& n : s.Notches) {
        // A lift planned just above is still over 0, since its apply step hasn't run. The test
        // thus keeps one notch from being changed twice in the same tick.
        if (n->Lift > 0 || t.Sub(n->LastHit) < cfg.ReleaseAfter || t.Sub(n->Stepped) < cfg.ReleaseEvery) continue;
        // A notch at its floor has come as far up as it may. One with a floor of -3 stays at -3
        // and is never released.
        if (!(n->Gain < n->Floor)) continue;
        // With a Step of 3 and a floor of 0, a notch at -6 is eased to -3, then reaches 0 and is
        // released by the branch below.
        const double g = std::min(n->Floor, n->Gain + cfg.Step);
        if (g >= 0) {
          const std::string prefix = fmt::format("{}/{}", eq, n->Band);
          // Gives the band back as it was before the notch. Where no number was stored, the
          // fallbacks are a gain of 0, the notch's own frequency and a q of 1.
          p.add(prefix + "g", orNum(n->Before, 1, 0));
          p.add(prefix + "f", orNum(n->Before, 0, n->Hz));
          p.add(prefix + "q", orNum(n->Before, 2, 1));
          p.what.push_back("notch at " + HzWords(n->Hz) + " released");
          // Deferred, as erasing here would break the loop over the same list. The captured n
          // keeps the notch alive until then.
          p.apply.push_back([sp, n] { std::erase(sp->Notches, n); });
        } else {
          p.add(fmt::format("{}/{}g", eq, n->Band), g);
          p.what.push_back("notch at " + HzWords(n->Hz) + " eased to " + DBWords(g));
          p.apply.push_back([n, g, t] {
            n->Gain = g;
            n->Stepped = t;
          });
        }
      }
      if (p.changes.empty()) continue;
      // One locked change holds back the channel's whole plan. The reason goes to the status view
      // through Why, no action is logged, and the next tick plans again.
      if (std::string why = lockedWhy(p.changes); !why.empty()) {
        s.Why = why;
        continue;
      }
      plans.push_back(std::move(p));
    }
  }

  std::vector<Action> out;
  for (TickPlan& p : plans) {
    const std::string what = joinPhrases(p.what);
    auto [id, warning, err] =
        Console->Apply(ctx, fmt::format("Feedback on {} (ch {}): {}", p.c.label(), p.c.Ch, what), p.changes);
    base::MutexLock lock(mu_);
    Action a{.Time = t, .Ch = p.c.Ch, .What = what, .Entry = id};
    if (err) {
      // Nothing of the state changes: the same plan is tried next tick.
      a.Skipped = "Couldn't change it: " + err.Message();
    } else {
      a.Warning = warning;
      for (const auto& fn : p.apply) fn();
      // Takes the console's new values as the ones last seen, so that the guard's own changes
      // don't pass for a person's touch.
      p.s->Seen = look(p.c.Ch);
      expect(*p.s, p.changes);
    }
    // A failed attempt is recorded as well, with its reason in Skipped.
    record(a);
    save();
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tovanel::feedback
