#pragma once
// The stage manager's Go link and Go Live's outside triggers. The engineer
// hands one person GO and Back of today's one-GO run: a handoff link of the
// kind "cues" granting only the timeline (IsGoLink), whose every tap goes
// through the same step machine as the Go Live page's own GO (TapGoLink).
// OSC addresses, console buttons and the Stream Deck step the run or press
// the Go panel through StepGoLive and PressGoLive, answered in short words.
//
//   stage::GoOutside out{.Go = go, .SetTempo = ..., .StripName = ...};
//   triggers.GoLiveStep = [out](ctx, what, name) { return stage::StepGoLive(out, ctx, what, name); };
//
// Locks: a tap and StepGoLive take Go Live's step lock once, after the
// set-up and edition checks, and hold it until they answer; PressGoLive's
// button look-up and GoLiveButtons take none, and the press it makes takes
// it itself. The buttons service's own lock comes after the step lock (the
// song's tempo is set under it).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/golive/run.h"

namespace tovanel::handoff {
struct Link;
}  // namespace tovanel::handoff

namespace tovanel::stage {

// ---- The link ----

// A link that steps the run: kind "cues" with the timeline granted (the
// theater's stage manager link is "cues" too, without it).
bool IsGoLink(const handoff::Link& l);

// A tap of the Go link: "go" or "back" from where the phone saw the run
// (at), by who (the link's actor), on the service whose Go panel is in use.
// ErrGoNoService when there is none (or the plans can't be read); else the
// move as GoStepFrom has it.
base::Result<GoStepped> TapGoLink(const GoLive& c, const assistant::Context& ctx, std::string_view how,
                                  std::string_view at, std::string_view who) EXCLUDES(c.StepLock());

// ---- The outside triggers ----

struct GoOutside {
  std::shared_ptr<const GoLive> Go{};
  // Sets the effects' tempo (the buttons service's), with who set it; its
  // refusal's text goes into the words. Unset: no buttons service.
  std::function<base::Error(const assistant::Context& ctx, double bpm, std::string_view who)> SetTempo{};
  // The console's name for a strip path, as the cue pages show it; unset:
  // a lead is matched by its label only.
  std::function<std::string(std::string_view path)> StripName{};
};

// "no show is planned: plan one on the Set list page" (standard), else
// with "service" and "Service".
base::Error NotPlanned(const GoLive& c);

// One step of today's run from outside: what is "go", "back" or "lead"
// (name: the lead, matched by label, then by the strip's console name).
// The words for the trigger to show, or why not.
base::Result<std::string> StepGoLive(const GoOutside& c, const assistant::Context& ctx, std::string_view what,
                                     std::string_view name) EXCLUDES(c.Go->StepLock());

// Presses the Go panel button of today's service with that id or label
// (any case, trimmed, first in panel order), as the Go panel does.
base::Result<std::string> PressGoLive(const GoOutside& c, const assistant::Context& ctx, std::string_view name)
    EXCLUDES(c.Go->StepLock());

// Today's Go panel's labels in panel order; none without a service.
std::vector<std::string> GoLiveButtons(const GoOutside& c);

// Whether StepGoLive steps a service now: Go Live is set up, the edition
// steps the service timeline, and there is a service to run.
bool StepsToday(const GoOutside& c);

}  // namespace tovanel::stage
