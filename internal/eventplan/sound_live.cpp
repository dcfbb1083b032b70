// The live controls on top of the planner: mute all, the panel's
// auto-mixer, a segment's actions, the prompt of a due segment and the trim
// nudge.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_internal.h"

namespace tovanel::eventplan {
namespace {

// The console's auto-mixer takes this many channels.
constexpr size_t kAutomixMost = 16;

// A gentle gate for a panel mic whose insert slot holds an effect, written
// in this order.
struct GateSetting {
  // Joined after "/gate/" on the strip's path, so "thr" on /ch/3 writes /ch/3/gate/thr.
  std::string_view Param;
  double Num;
};
constexpr std::string_view kGateModel = "GATE";
constexpr GateSetting kGentleGate[] = {{"on", 1}, {"thr", -45}, {"range", 15}, {"att", 1}, {"hld", 150}, {"rel", 500}};

std::string_view plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// A path that doesn't read as a number counts as different and is written. The compare is against
// the planner's view, so a value planned earlier in the same plan also makes the write needless.
void Planner::setIf(std::string_view path, double v) {
  auto now = num(path);
  if (now && *now == v) return;
  set(path, v);
}

void Planner::setIf(std::string_view path, const std::string& v) {
  if (str(path) == v) return;
  set(path, v);
}

// Both directions take a mark first, so the word and line carry just the paths this call wrote and
// settle can judge them apart from earlier steps. Live is read here but not changed: the undo or
// the new record reaches the live state through the plan's Fold.
void Planner::MuteAll(bool on) {
  const size_t mark = touched_.size();
  if (!on) {
    if (Live.Muted.empty()) {
      note("Mute all mics isn't on");
      return;
    }
    size_t opened = 0;
    for (const auto& [path, was] : Live.Muted) {
      // An entry recorded with a nonzero value was muted beforehand and stays muted.
      if (was != 0) continue;
      set(path, 0.0);
      ++opened;
    }
    plan_.Unmute = true;
    word("unmute the mics", touchedSince(mark));
    line(fmt::format("Unmute the {} mic{} that were open", opened, plural(opened)), touchedSince(mark));
    return;
  }
  std::map<std::string, double> record;
  std::vector<std::string> names;
  for (const Input& in : Setup.Mics) {
    const std::string path = mutePath(in);
    auto mute = num(path);
    // A mute that can't be read as a number is treated as open, so the mic gets closed too. One
    // muted already is left out of the record, and a later unmute won't open it.
    if (mute && *mute != 0) continue;
    record[path] = 0;
    set(path, 1.0);
    names.push_back(in.Label());
  }
  // Returning before the record is stored matters when a plan mutes all twice: the second pass
  // finds each mic closed in the view, and the first pass's record must survive for the undo.
  if (names.empty()) {
    note("Every mic is muted already");
    return;
  }
  plan_.Mute = std::move(record);
  word("mute every mic", touchedSince(mark));
  line("Mute: " + joinAnd(names), touchedSince(mark));
}

void Planner::Automix(bool on) {
  if (Setup.Panel.empty()) {
    note("There's no panel in the setup: add one on Setup (Panel)");
    return;
  }
  const size_t mark = touched_.size();
  if (!on) {
    size_t off = 0;
    for (const Input& in : Setup.Panel) {
      auto ins_on = num(in.Path + "/postins/on");
      // Switches off just the inserts that are on and in auto-mix mode, so an effect in the slot
      // keeps running.
      if (str(in.Path + "/postins/mode") != "AUTO_X" || !ins_on || *ins_on == 0) continue;
      set(in.Path + "/postins/on", 0.0);
      ++off;
    }
    auto group = num("/cfg/amix/x");
    if (group && *group != 0) set("/cfg/amix/x", 0.0);
    plan_.Automix = false;
    word("turn off the panel's auto-mix", touchedSince(mark));
    line(fmt::format("Auto-mix off on {} panel mic{}", off, plural(off)), touchedSince(mark));
    return;
  }
  size_t count = Setup.Panel.size();
  // With 18 panel mics the first 16 in setup order are handled; the last two get neither the
  // auto-mixer nor the gate.
  if (count > kAutomixMost) {
    note(fmt::format("The WING auto-mixes {} channels at most: the first {} panel mics are on it", kAutomixMost,
                     kAutomixMost));
    count = kAutomixMost;
  }
  std::vector<std::string> names, gated;
  for (size_t i = 0; i < count; ++i) {
    const Input& in = Setup.Panel[i];
    const std::string strip = in.Path;
    const std::string insert = str(strip + "/postins/ins");
    auto ins_on = num(strip + "/postins/on");
    // The slot counts as taken when it is in FX mode, names an insert other than NONE and is
    // switched on. An effect that is switched off doesn't hold it, and the auto-mixer takes the
    // slot over.
    const bool taken =
        str(strip + "/postins/mode") == "FX" && !insert.empty() && insert != "NONE" && ins_on && *ins_on != 0;
    if (taken) {
      setIf(strip + "/gate/mdl", std::string(kGateModel));
      for (const GateSetting& g : kGentleGate) setIf(fmt::format("{}/gate/{}", strip, g.Param), g.Num);
      gated.push_back(fmt::format("{} (its insert holds {})", in.Label(), insert));
      continue;
    }
    setIf(strip + "/postins/mode", std::string("AUTO_X"));
    setIf(strip + "/postins/on", 1.0);
    setIf(strip + "/postins/w", 0.0);
    names.push_back(in.Label());
  }
  // The group is switched on when at least one mic went onto it; a panel of gated mics alone
  // leaves the group switch as it was.
  if (!names.empty()) {
    setIf("/cfg/amix/x", 1.0);
    line("Auto-mix (group X, equal weight): " + joinAnd(names), touchedSince(mark));
  }
  if (!gated.empty()) line("A gentle gate instead: " + joinAnd(gated), touchedSince(mark));
  plan_.Automix = true;
  word("turn on the panel's auto-mix", touchedSince(mark));
}

// An empty target means every speech input. Names that match nobody become notes, and when no
// input is found at all no mic word is said.
void Planner::micStep(const Action& action, bool open) {
  std::vector<Input> mics;
  std::vector<std::string> missing;
  if (action.Target.empty()) {
    mics = Setup.Speech;
  } else {
    std::tie(mics, missing) = Setup.People(action.Target);
  }
  for (const std::string& name : missing) note(fmt::format("{} isn't in the setup: add them on Setup", name));
  // The words of the ducking this may plan come after the mic's own word.
  std::vector<std::string> held = std::exchange(plan_.Words, {});
  // Words and their paths are set aside together, since the two lists are matched by index.
  // Starting both empty means whatever Mics leaves in them is its own.
  std::vector<std::vector<std::string>> held_paths = std::exchange(word_paths_, {});
  const size_t mark = touched_.size();
  Mics(mics, open);
  std::vector<std::string> added = std::exchange(plan_.Words, std::move(held));
  std::vector<std::vector<std::string>> added_paths = std::exchange(word_paths_, std::move(held_paths));
  if (!mics.empty()) {
    // The mic word speaks of the mutes written, not of the music's duck.
    std::vector<std::string> mutes;
    // With talk-over on, Mics may also write music levels after the mark; keeping just these
    // inputs' mute paths lets settle drop the mic word even when the duck's writes stay.
    for (const std::string& path : touchedSince(mark)) {
      if (std::any_of(mics.begin(), mics.end(), [&path](const Input& in) { return mutePath(in) == path; })) {
        mutes.push_back(path);
      }
    }
    if (!action.Label.empty()) {
      word(action.Label, std::move(mutes));
    } else if (open) {
      word("open " + micList(mics), std::move(mutes));
    } else if (action.Target.empty()) {
      word("close the mics", std::move(mutes));
    } else {
      word("close " + micList(mics), std::move(mutes));
    }
  }
  for (size_t i = 0; i < added.size(); ++i) word(std::move(added[i]), std::move(added_paths[i]));
}

void Planner::Segment(const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    const size_t before = plan_.Words.size();
    if (a.Kind == "mics-open" || a.Kind == "mics-close") {
      micStep(a, a.Kind == "mics-open");
      continue;
    }
    if (a.Kind == "music-down") {
      MusicDown();
    } else if (a.Kind == "music-up") {
      MusicUp();
    } else if (a.Kind == "mute-all") {
      MuteAll(true);
    } else if (a.Kind == "automix-on") {
      Automix(true);
    } else if (a.Kind == "automix-off") {
      Automix(false);
    }
    // The mic actions never get here: micStep puts the label in place of the mic word alone and
    // keeps the duck's words. For the others the label replaces all the action's words. If two
    // words stood before and the action added two, the label takes index 2, gathers the paths of
    // index 3, and the lists are cut to three.
    if (!a.Label.empty() && plan_.Words.size() > before) {
      // The label speaks for everything the action's words spoke of.
      for (size_t i = before + 1; i < word_paths_.size(); ++i) {
        word_paths_[before].insert(word_paths_[before].end(), word_paths_[i].begin(), word_paths_[i].end());
      }
      plan_.Words.resize(before + 1);
      word_paths_.resize(before + 1);
      plan_.Words[before] = a.Label;
    }
  }
  settle();
  std::vector<std::string> once;
  std::vector<std::vector<std::string>> once_paths;
  for (size_t i = 0; i < plan_.Words.size(); ++i) {
    const auto at = std::find(once.begin(), once.end(), plan_.Words[i]);
    if (at == once.end()) {
      once.push_back(std::move(plan_.Words[i]));
      once_paths.push_back(std::move(word_paths_[i]));
    } else {
      // A repeated word keeps its first place and takes over the later one's paths, so it still
      // speaks for the writes of both actions.
      auto& into = once_paths[static_cast<size_t>(at - once.begin())];
      into.insert(into.end(), word_paths_[i].begin(), word_paths_[i].end());
    }
  }
  plan_.Words = std::move(once);
  word_paths_ = std::move(once_paths);
}

std::string micList(const std::vector<Input>& inputs) {
  std::vector<std::string> pieces;
  for (const Input& in : inputs) {
    std::string piece = "the " + base::ToLowerUnicode(in.Who) + "'s " + in.Word;
    // Two mics that would read the same say what tells them apart.
    if (in.Speech && !in.Part.empty()) piece += " (" + in.Part + ")";
    pieces.push_back(std::move(piece));
  }
  return joinAnd(pieces);
}

std::string Question(std::string_view name, const std::vector<std::string>& words) {
  const std::string lower = base::ToLowerUnicode(name);
  if (words.empty()) return fmt::format("It looks like it's time for the {}.", lower);
  return fmt::format("It looks like it's time for the {}: {}?", lower, joinAnd(words));
}

TrimMove TrimTo(double base, double current, double step) {
  // The present offset is rounded to whole dB before the step is added. From a soundcheck trim of
  // 10 and a trim now of 12.3, a step of 1 gives offset 2 + 1 = 3 and trim 13.
  double offset = std::round(current - base);
  offset = step == 0 ? 0 : std::clamp(offset + step, -6.0, 6.0);
  const double trim = std::clamp(base + offset, -18.0, 18.0);
  // Offset is taken again after the console's limit: base 16 with offset 6 would be 22, is held at
  // 18, and reports 2.
  return {.Trim = trim, .Offset = trim - base, .Changed = std::abs(trim - current) >= 0.05};
}

}  // namespace tovanel::eventplan
