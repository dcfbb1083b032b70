#pragma once
// The one-shot console set-up: every console write still missing for the
// band file in use (names, colours, patch, stereo, phantom power, the
// playback buses, the venue mics kept off the house, the group sends, the
// band's own buses with their processing and, on request, the starting
// treatments), as one reviewed plan. Nothing is written here: the caller
// shows the plan and applies its changes through Service::Apply.
//
//   auto plan = stage::soundcheck::ConsoleSetupWith(svc, /*ourColors=*/false, /*treatments=*/true);
//   if (plan && checkReviewed(*plan, expect, token) == base::Error{})
//     svc.Apply(ctx, "set up the console for the band", plan->Changes);
//
// The band's own buses and the boost (routingPlan) and their processing
// (processingPlan) are the set-up's later steps; they add to the plan they
// are handed through its step function.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/osc/osc.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/mixes/busneeds.h"
#include "internal/stage/patch/consoleplan.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


// The set-up plan's kinds of step, in the order they stand in the plan,
// each with its summary (one {} for the number of lines, one for "s").
const std::vector<std::pair<std::string, std::string>>& SetupKinds();

// A socket number as the console takes it: a whole, optionally signed,
// decimal number as a float, any other text as it is.
osc::Value toNumber(std::string_view text);

// A bus name inside a sentence: "tracks", "click and cues", else the name
// in plain words with its first letter lower-cased, unless the second is a
// capital (an abbreviation stays as it is).
std::string busSentence(std::string_view name);

// The band's own buses and the boost: named, faded and routed to or off
// the mains when new, with the sends of the sources they carry (what each
// bus's patterns take by the source types, SourcePick). Adds "routing"
// lines and warnings; never fails.
void routingPlan(const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan, patch::StepBook& step,
                 const mixes::BusNeeds& needs, const sourcetypes::Set& types);
// The band buses' own settings and effects, and a new boost kept dry. Adds
// "processing" lines and warnings; never fails.
void processingPlan(const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan, patch::StepBook& step,
                    const mixes::BusNeeds& needs);

// How the settings would change the strip's overall level: "about 2 dB
// louder overall", "about 1.5 dB quieter overall", "about the same level
// overall".
std::string levelEstimate(const assistant::Values& values, std::string_view strip,
                          const std::vector<band::Setting>& settings);

// Every console write the band file in use still needs, as one plan to
// review: ourColors colours every channel (not only those with a colour
// of their own), treatments adds the starting treatment of every
// untouched channel. The only error is Load's. Free buses taken for the
// band are claimed for "setup" while the plan is reviewed.
base::Result<patch::ConsolePlan> ConsoleSetupWith(Service& svc, bool ourColors, bool treatments);

// ConsoleSetupWith with both options off.
base::Result<patch::ConsolePlan> ConsoleSetup(Service& svc);

// A reviewed plan applied as one journal entry ("set up the console for
// the band"), then read back: Kept says what the console didn't take ("The
// console kept Vox EQ model at STD."), and the plan's warnings say it too.
// A plan without changes writes and journals nothing (no entry). A plan
// the console took is set up, confirmed or not: Warning says what the
// console or the disk left unsure.
struct SetupApplied {
  std::optional<assistant::Entry> Entry{};
  std::string Kept{};
  base::Error Err{};
  std::string Warning{};
};
SetupApplied ApplySetup(Service& svc, const assistant::Context& ctx, patch::ConsolePlan& plan);

}  // namespace tovanel::stage::soundcheck
