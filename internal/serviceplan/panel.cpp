// The Go panel's buttons and the actions of time points: what each may be,
// and the older button fields folded into the current ones.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/cues/cue.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

// The most characters each text may have. The limits are inclusive: a label of 30 characters
// passes and one of 31 is refused.
constexpr int kMostActionKind = 40;
constexpr int kMostActionText = 120;
constexpr int kMostButtonLabel = 30;
constexpr int kMostButtonID = 20;

// The kinds as they are stored, compared letter for letter. The sentence that refuses a kind
// writes "shut down" in two words, but the kind itself is "shutdown".
const std::vector<std::string>& buttonKinds() {
  static const std::vector<std::string> kKinds = {"speaker", "song", "band", "shutdown", "cue"};
  return kKinds;
}

bool holds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void appendOnce(std::vector<std::string>& list, const std::string& s) {
  if (!holds(list, s)) list.push_back(s);
}

}  // namespace

const std::vector<std::string>& ActionKinds() {
  static const std::vector<std::string> kKinds = {"rooms-unmute", "rooms-mute", "mains-unmute", "open-go-panel",
                                                   "shutdown",     "cue",        "none"};
  return kKinds;
}

// Works on cleaned copies and leaves the action passed in as it was. The kind is looked up after
// line has trimmed it, so blanks around it do no harm and a kind of blanks alone counts as
// missing.
base::Result<Action> cleanAction(const Action& action) {
  auto kind = line("an action's kind", action.Kind, kMostActionKind);
  if (!kind) return std::unexpected(kind.error());
  auto target = line("an action's target", action.Target, kMostActionText);
  if (!target) return std::unexpected(target.error());
  auto label = line("an action's label", action.Label, kMostActionText);
  if (!label) return std::unexpected(label.error());
  if (kind->empty()) return std::unexpected(base::NewError("an action needs a kind"));
  if (!holds(ActionKinds(), *kind)) {
    return std::unexpected(base::Errorf("{} isn't an action (they are {})", base::Quote(*kind),
                                        fmt::join(ActionKinds(), ", ")));
  }
  // Checks that a cue is named, not that a cue of that name exists.
  if (*kind == "cue" && target->empty()) return std::unexpected(base::NewError("a cue action needs the cue to run"));
  return Action{.Kind = std::move(*kind), .Target = std::move(*target), .Label = std::move(*label)};
}

// Keeps the order and any repeats of Unmute, and leaves out what isn't a channel, such as a bus.
std::vector<std::string> Button::Mics() const {
  std::vector<std::string> out;
  for (const auto& p : Changes.Unmute) {
    if (cues::ValidChannel(p)) out.push_back(p);
  }
  return out;
}

// For callers that keep no mark: it starts at 0 and is dropped afterwards, so new ids depend on
// the ids in this panel alone.
base::Result<std::vector<Button>> CleanPanel(const std::vector<Button>& panel) {
  int64_t mark = 0;
  return CleanPanel(panel, mark);
}

// Returns the whole cleaned panel or the first error. The mark moves only in the last loop, after
// every button has passed, so a refused panel leaves it unchanged.
base::Result<std::vector<Button>> CleanPanel(const std::vector<Button>& panel, int64_t& mark) {
  if (panel.size() > kMostButtons) {
    return std::unexpected(base::Errorf("the Go panel has at most {} buttons", kMostButtons));
  }
  std::vector<Button> out;
  out.reserve(panel.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < panel.size(); ++i) {
    Button b = panel[i];
    const std::string place = fmt::format("button {}", i + 1);
    auto label = line(place + "'s name", b.Label, kMostButtonLabel);
    if (!label) return std::unexpected(label.error());
    if (label->empty()) return std::unexpected(base::Errorf("{} needs a name, like Pastor Hadrell or Song 1", place));
    b.Label = std::move(*label);
    if (!holds(buttonKinds(), b.Kind)) {
      return std::unexpected(base::Errorf("{}: choose speaker, song, band, shut down or cue", b.Label));
    }

    // The older fields go into Changes before the checks below, so those cover old and new alike.
    // A level of 0 is kept, since the test is whether one is set, not its value.
    for (const auto& mic : b.OldMics) {
      if (!cues::ValidChannel(mic)) return std::unexpected(base::Errorf("{}: {} isn't a channel", b.Label, base::Quote(mic)));
      appendOnce(b.Changes.Unmute, mic);
      if (b.OldLevelDB && b.Kind == "speaker") b.Changes.Levels.push_back(cues::Level{.Path = mic, .DB = *b.OldLevelDB});
    }
    if (!b.OldMacroID.empty()) appendOnce(b.Changes.Macros, b.OldMacroID);
    // Emptied once folded in; otherwise cleaning the button again would add its levels a second
    // time.
    b.OldMics.clear();
    b.OldLevelDB.reset();
    b.OldMacroID.clear();

    if (b.Kind == "speaker" && b.Mics().size() > kMostSpeakerMics) {
      return std::unexpected(base::Errorf("{} has too many mics (the most is {})", b.Label, kMostSpeakerMics));
    }
    // Dropped before Changes is cleaned, so a lead that the kind can't have is never the reason
    // for a refusal.
    if (b.Kind != "song" && b.Kind != "cue") {
      b.Changes.Lead.clear();
      b.Changes.Leads.clear();
    }
    if (b.Kind == "shutdown") appendOnce(b.Changes.Do, "shutdown");
    auto changes = b.Changes.Clean(b.Label);
    if (!changes) return std::unexpected(changes.error());
    b.Changes = std::move(*changes);

    auto id = line("a button's id", b.ID, kMostButtonID);
    if (!id) return std::unexpected(id.error());
    // The first button to bring an id keeps it; a repeat is left without one for the loop below.
    b.ID = claimID(std::move(*id), taken);
    out.push_back(std::move(b));
  }
  // New ids wait until all the buttons have claimed theirs. Given out earlier, a new first button
  // could take b1 from a second one that already holds it.
  for (auto& b : out) {
    if (b.ID.empty()) b.ID = nextFreeID("b", mark, taken);
  }
  return out;
}

std::vector<Button> copyPanel(const std::vector<Button>& panel) { return panel; }

}  // namespace tovanel::serviceplan
