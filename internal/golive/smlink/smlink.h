#pragma once
// The stage manager's Go link and Go Live's outside triggers, on the run's
// face. The engineer hands one person GO and Back of today's one-GO run: a
// handoff link of the kind "cues" granting only the timeline (IsGoLink),
// whose every tap is a move of the Go panel's service like the Go Live
// page's own GO. OSC addresses, console buttons, the Stream Deck and MIDI
// step the run or press the Go panel through Step and Press, answered in
// short words.
//
//   golive::smlink::Outside out{.Go = run, .SetTempo = ...};
//   triggers.GoLiveStep = [out](ctx, what, name) { return golive::smlink::Step(out, ctx, what, name); };
//
// Locks: none of its own. A step, a lead switch or a press takes the run's
// lock once inside the run, after the set-up and edition checks; a GO's
// song tempo is set while it is held (SetTempo takes the buttons service's
// lock inside it, after the run's, and must not call the run).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/context.h"
#include "internal/base/error.h"
#include "internal/golive/run.h"

namespace tovanel::handoff {
struct Link;
}  // namespace tovanel::handoff

namespace tovanel::golive::smlink {

// A link that steps the run: kind "cues" with the timeline granted (the
// theater's stage manager link is "cues" too, without it).
bool IsGoLink(const handoff::Link& l);

struct Outside {
  std::shared_ptr<const Run> Go{};
  // Sets the effects' tempo (the buttons service's), with who set it: what
  // the console left unsure of a tempo it took ("" when it confirmed it),
  // else why it wasn't set; either goes into the words. Unset: no buttons
  // service.
  std::function<base::Result<std::string>(const assistant::Context& ctx, double bpm, std::string_view who)> SetTempo{};
};

// One step of the Go panel's service from outside: what is "go", "back"
// or "lead" (name: the lead, matched by label, then by the strip's console
// name). The words for the trigger to show, or why not.
base::Result<std::string> Step(const Outside& c, const assistant::Context& ctx, std::string_view what,
                               std::string_view name);

// Presses the Go panel button of the Go panel's service with that id or
// label (any case, trimmed, first in panel order), as the Go panel does.
base::Result<std::string> Press(const Outside& c, const assistant::Context& ctx, std::string_view name);

// The Go panel's labels in panel order; none without a service.
std::vector<std::string> Buttons(const Outside& c);

// Whether Step steps a service now: Go Live is set up, the edition steps
// the service timeline, and there is a service to run.
bool StepsToday(const Outside& c);

}  // namespace tovanel::golive::smlink
