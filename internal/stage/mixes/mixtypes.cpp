// The mix typer on the stage service. The hand-set types live with the
// current venue's floorplan, so these read the venue list (floor/).

#include "internal/stage/mixes/mixtypes.h"

#include <fmt/format.h>

#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

std::optional<std::map<std::string, std::string>> MixTypesSet(const Service& svc) {
  if (!svc.Venues) return std::nullopt;
  std::optional<floor::Venue> venue = svc.Venues->Current();
  if (!venue) return std::nullopt;
  if (!venue->Floorplan) return std::map<std::string, std::string>{};
  return venue->Floorplan->Mixes;
}

MixTyper TyperOf(const Service& svc, const assistant::Model& model) {
  auto file = svc.Load();
  return MixTyper(model, file ? std::optional<band::File>(std::move(*file)) : std::nullopt, MixTypesSet(svc),
                  LabelPersonsOf(svc));
}

namespace {

std::set<std::string> monitorsOf(const MixTyper& typer, const assistant::Model& model) {
  std::set<std::string> out;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (s && PersonalMixType(typer.Of(*s).Type)) out.insert(path);
  }
  return out;
}

}  // namespace

std::set<std::string> MonitorMixes(const Service& svc, const assistant::Model& model) {
  return monitorsOf(TyperOf(svc, model), model);
}

std::set<std::string> MonitorMixes(const Service& svc, const assistant::Model& model, const band::File* file) {
  const MixTyper typer(model, file ? std::optional<band::File>(*file) : std::nullopt, MixTypesSet(svc),
                       LabelPersonsOf(svc));
  return monitorsOf(typer, model);
}

}  // namespace tovanel::stage::mixes
