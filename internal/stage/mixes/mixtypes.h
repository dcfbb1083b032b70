#pragma once
// The mix typer on the stage service: the current venue's hand-set mix
// types (kept with the venue's floorplan), the typer that weighs them with
// the band file in use, and the matrices it calls somebody's monitor mix.
//
//   auto typer = stage::mixes::TyperOf(svc, model);
//   auto t = typer.Of(model.Strips.at("/bus/3"));      // {"iem", "Elin", "the band file's"}
//   auto mons = stage::mixes::MonitorMixes(svc, model);       // {"/mtx/2"}

#include <map>
#include <optional>
#include <set>
#include <string>

#include "internal/assistant/model.h"
#include "internal/stage/mixtyper.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::mixes {


// The current venue's hand-set mix types (mix path to type): none without
// a venue list or a current venue, {} for a venue without a floorplan.
std::optional<std::map<std::string, std::string>> MixTypesSet(const Service& svc);
// The mix typer of one console model, on the band file in use (none when
// it can't be read) and the venue's hand-set types.
MixTyper TyperOf(const Service& svc, const assistant::Model& model);
// The matrices (/mtx/1 to /mtx/8) the typer calls somebody's monitor mix.
std::set<std::string> MonitorMixes(const Service& svc, const assistant::Model& model);
// The same on a band file the caller read already (none: as unreadable).
std::set<std::string> MonitorMixes(const Service& svc, const assistant::Model& model, const band::File* file);

}  // namespace tovanel::stage::mixes
