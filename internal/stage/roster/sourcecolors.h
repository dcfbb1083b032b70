#pragma once
// Source colours on the console and type treatments for new sources: the
// colour step a console plan gets from the band's sources, and the starting
// settings of a list of sources whose owner may be the playback rig.
//
//   stage::patch::ConsolePlan plan;
//   stage::patch::StepBook step;
//   stage::roster::colorPlan(svc.sourceTypes(), model, file, plan, step, ourColors);
//   step.Into(plan, {{"color", "Color %d channel%s"}});
//
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/stage/patch/consoleplan.h"

namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::stage {
class Service;
struct TypedSources;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// Sets one source's own console colour (none: back to its type's) in the
// band file in use; the colour it had of its own before (none when it had
// none). The source is the musician's (or "Playback"'s) of that name; with
// no musician, the band's only source of that name. Errors: "choose one of
// the console's 18 colors" (nothing loaded), "Ana has no source called
// "x"", "Ana and Ana Maria each have a source called "Vox": say whose",
// "no source called "x" in the band file", the load's and the save's.
std::pair<std::optional<band::ConsoleColor>, base::Error> SourceColor(const Service& svc, std::string_view musician,
                                                                      std::string_view source,
                                                                      std::optional<band::ConsoleColor> color);

// Adds the channel colour and LED writes of the band's sources on channels
// 1 to 40 to plan.Changes, one line each in step("color"). A channel whose
// colour comes from its type alone is written only with ourColors; without
// it, a channel the console shows otherwise adds 1 to plan.Recolor.
void colorPlan(const sourcetypes::Set& types, const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan,
               patch::StepBook& step, bool ourColors);
// colorPlan of the sources the caller typed already (typedSources).
void colorPlan(const TypedSources& sources, const assistant::Model& model, patch::ConsolePlan& plan, patch::StepBook& step,
               bool ourColors);

// Gives every source without settings its type's treatment, in place;
// musician is nullptr for the playback rig's sources.
void withTreatments(const sourcetypes::Set& types, std::vector<band::Source>& sources, const band::Musician* musician);

}  // namespace tovanel::stage::roster
