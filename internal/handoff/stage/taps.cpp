/*
 * Carries out what a phone taps on a handoff link: levels, mutes, all mics, undo and the feedback
 * button. A level tap reads the fader, works out the new value and its wording, and writes through
 * the assistant under the link's actor name, so that LinkEntries can find the change again for
 * Latest. Undo then takes back the entry it is handed and repeats its reason without the link's
 * prefix. The one state kept here is the last feedback press of each link, guarded by a mutex.
 */
#include "internal/handoff/stage/taps.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/console/client.h"
#include "internal/handoff/rules.h"
#include "internal/handoff/stage/stage.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::handoff::stage {

// The special names come after the label so that they override it, and the mix master is checked
// last.
std::string LevelWords(const Link& l, const Level& lv, double present, double next) {
  std::string name = lv.Label.empty() ? "The level" : lv.Label;
  if (lv.Path == l.Grant.Feedback) name = "Overall volume";
  if (l.Kind == "mix" && lv.Path == l.Grant.Mix + "/fdr") name = "Master";
  // From off, a difference would mean little: -144 to -30 would read as 114 dB louder. The target
  // is named instead, as in "Music up to −30 dB", with a true minus sign in place of the hyphen.
  if (Level::Off(present) && next > present) {
    std::string at = fmt::format("{:g}", next);
    if (at.starts_with('-')) at.replace(0, 1, "\u2212");
    return fmt::format("{} up to {} dB", name, at);
  }
  const double moved = next - present;
  // The amount is rounded to a tenth: -10 to -7.04 reads "3 dB louder". A move under 0.05 dB would
  // round to 0, so the level's step is named instead.
  double amount = std::round(std::abs(moved) * 10) / 10;
  if (amount == 0) amount = lv.Step;
  return fmt::format("{} {:g} dB {}", name, amount, moved < 0 ? "quieter" : "louder");
}

// The first step must succeed or there is no result, which Level reports as the limit. Further
// taps stop quietly at the limit: three taps with room for two give two steps. A count of 0 or
// less still moves one step.
std::optional<double> LevelAfter(const Level& lv, double present, int dir, int taps) {
  auto next = lv.Next(present, dir);
  if (!next) return std::nullopt;
  double at = *next;
  for (int tap = 1; tap < taps; ++tap) {
    auto further = lv.Next(at, dir);
    if (!further) break;
    at = *further;
  }
  return at;
}

bool NotAnswering(const base::Error& err) {
  return base::Is(err, assistant::ErrConsoleGone) || console::Unreachable(err);
}

Taps::Taps(std::shared_ptr<tovanel::stage::Service> stage) : stage_(std::move(stage)) {}

base::Result<double> Taps::Fader(std::stop_token stop, std::string_view path) const {
  auto v = stage_->Assistant->Read(assistant::Context(std::move(stop)), path);
  if (!v) return std::unexpected(v.error());
  // A value that can be read but is not a number is an error too, so no tap starts from a made-up
  // level.
  if (auto n = state::Number(v->Raw)) return *n;
  return std::unexpected(base::Errorf("{} isn't a level", path));
}

base::Result<assistant::Recorded> Taps::Write(std::stop_token stop, const Link& l, std::string_view what,
                                              const std::vector<assistant::SetRequest>& changes) const {
  // The prefix put before the reason here is the one Undo strips off again, so both must come from
  // ReasonPrefix.
  return stage_->Assistant->As(l.Actor()).Set(assistant::Context(std::move(stop)), ReasonPrefix(l) + std::string(what),
                                              changes);
}

// The type is written handoff::Level because inside the class the plain name means this method.
base::Result<Tapped> Taps::Level(std::stop_token stop, const Link& l, const handoff::Level& lv, int dir,
                                 int taps) const {
  auto present = Fader(stop, lv.Path);
  // A failed read becomes MixerUnread and a level that can't move becomes LevelLimit, so a caller
  // can tell them apart; errors of the write pass on as they are.
  if (!present) return std::unexpected(base::MakeError(MixerUnread{present.error()}, present.error()));
  auto next = LevelAfter(lv, *present, dir, taps);
  if (!next) return std::unexpected(base::MakeError(LevelLimit{dir}));
  std::string words = LevelWords(l, lv, *present, *next);
  auto e = Write(std::move(stop), l, words, {{.Path = lv.Path, .Value = osc::Value(*next)}});
  if (!e) return std::unexpected(e.error());
  return Tapped{.Entry = std::move(e->Entry), .Said = std::move(words), .Warning = assistant::WarningOf(*e)};
}

base::Result<Tapped> Taps::Mute(std::stop_token stop, const Link& l, const handoff::Mute& m, bool on) const {
  std::string words = m.Label + (on ? " muted" : " unmuted");
  auto e = Write(std::move(stop), l, words, {{.Path = m.Path, .Value = osc::Value(int32_t{on ? 1 : 0})}});
  if (!e) return std::unexpected(e.error());
  return Tapped{.Entry = std::move(e->Entry), .Said = std::move(words), .Warning = assistant::WarningOf(*e)};
}

base::Result<Tapped> Taps::Mics(std::stop_token stop, const Link& l) const {
  std::vector<assistant::SetRequest> changes;
  // All the mics go in one Set and come back as one entry, so a single Undo covers them together.
  // The value 1 mutes, as in Mute.
  for (const auto& path : l.Grant.Mics) changes.push_back({.Path = path, .Value = osc::Value(int32_t{1})});
  auto e = Write(std::move(stop), l, "all mics muted", changes);
  if (!e) return std::unexpected(e.error());
  return Tapped{.Entry = std::move(e->Entry), .Said = "All mics muted", .Warning = assistant::WarningOf(*e)};
}

std::optional<assistant::Entry> Taps::Latest(const Link& l) const {
  const auto& journal = stage_->Assistant->Journal;
  if (!journal) return std::nullopt;
  // One entry is enough, but a batch may bring more; the newest is at the front.
  auto mine = LinkEntries(*journal, l, 1);
  if (mine.empty()) return std::nullopt;
  return std::move(mine.front());
}

base::Result<std::string> Taps::Undo(std::stop_token stop, const Link& l, const assistant::Entry& e) const {
  // Taken by the console but not confirmed is undone all the same: the
  // phone pressing Undo again would take back one change more.
  if (auto undone = stage_->Assistant->As(l.Actor()).Undo(assistant::Context(std::move(stop)), e.ID, false); !undone) {
    return std::unexpected(undone.error());
  }
  std::string reason = e.Reason;
  const std::string prefix = ReasonPrefix(l);
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  // Replaces the 7 characters of "macro: " wherever they first stand, so the reason "macro:
  // Walk-in" is told as "Undone: GO: Walk-in".
  if (size_t at = reason.find("macro: "); at != std::string::npos) reason.replace(at, 7, "GO: ");
  return "Undone: " + reason;
}

base::Result<FeedbackPressed> Taps::Feedback(std::stop_token stop, const Link& l, std::string_view press) {
  // A press already taken for this link returns an empty answer and writes nothing. A press
  // without an ID can't be recognised and goes through each time. The lock is let go before the
  // console is read.
  if (!press.empty()) {
    base::MutexLock lock(press_mu_);
    if (auto it = presses_.find(l.Token); it != presses_.end() && it->second == press) return FeedbackPressed{};
  }
  auto present = Fader(stop, l.Grant.Feedback);
  if (!present) return std::unexpected(base::MakeError(MixerUnread{present.error()}, present.error()));
  // Six dB down but no lower than off: -3 becomes -9, and -141 becomes -144.
  const double next = std::max(*present - 6, kFaderOff);
  auto e =
      Write(std::move(stop), l, "Feedback! mains down 6 dB", {{.Path = l.Grant.Feedback, .Value = osc::Value(next)}});
  if (!e) return std::unexpected(e.error());
  // The console took it: a retried press must not take the mains down twice.
  if (!press.empty()) {
    base::MutexLock lock(press_mu_);
    // Reached only after a successful write, so a press that failed can be sent again. A new press
    // replaces the link's last one, so one ID per token is held.
    presses_[l.Token] = std::string(press);
  }
  return FeedbackPressed{.Entry = std::move(e->Entry), .Warning = assistant::WarningOf(*e)};
}

}  // namespace tovanel::handoff::stage
