#pragma once
// What the power folder's files share.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/power/library.h"
#include "internal/power/plan.h"
#include "internal/power/totals.h"
#include "internal/stage/power/view.h"

namespace tovanel::stage {
class Service;
namespace floor { struct Floorplan; }
}  // namespace tovanel::stage

namespace tovanel::stage::power {


// Runs fn on the current venue's floorplan, its gear brought in step first,
// and saves the venue list when fn succeeds. Errors when there is no venue
// list, no current venue or no floorplan; else fn's or the save's.
base::Error editRoomGear(const Service& svc, const std::function<base::Error(floor::Floorplan&)>& fn);

// ---- Collecting the loads (loads.cpp) ----

// The plan as it counts in an edition: where the band runs the show on its
// own gear (standard, festival, venue, or no edition) the room's gear is
// skipped unless the plan counts it. The stored plan is not changed.
tovanel::power::Plan effective(const std::vector<tovanel::power::Load>& loads, std::string_view edition, const tovanel::power::Plan& plan);
// The library entry id two words of a piece of gear sound like.
std::string powerGuess(std::string_view first, std::string_view second);
// Fills the load's figures from the entry, overridden by the power record
// (null when none); guess: the entry was picked from words.
void loadFrom(tovanel::power::Load& load, const band::Power* record, bool guess, tovanel::power::Entry entry);
// A place on the stage plot in words: "Downstage left", "Center stage".
std::string stageWhere(const band::Stage& stage, double x, double y);
std::string rigTitle(std::string_view kind);
// "4 pars", "1 par", "6 pars and a controller".
std::string rigWords(std::string_view fixture, int64_t count, bool controller);

// ---- The view and the sheet (view.cpp) ----

PowerWords powerWords(std::string_view edition);
PowerSheet sheetOf(std::string_view band, const tovanel::power::Board& board, const PowerWords& words,
                   const tovanel::power::Region& region);
std::vector<std::string> guide(const PowerWords& words, const tovanel::power::Region& region);
// What to run on a circuit to try it; empty when nothing draws on it.
std::string testLoad(const tovanel::power::Region& region, double typical_w, std::string_view status);
RigSummary rigSummary(std::string_view circuit, const tovanel::power::Load& load, const tovanel::power::Region& region);
// A load as its line on the sheet: "Ana's keyboard amp".
std::string loadWords(const tovanel::power::Load& load);

}  // namespace tovanel::stage::power
