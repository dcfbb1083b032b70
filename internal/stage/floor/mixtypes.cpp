// The core's mix typer members that read the current venue (its hand-set
// types live with the venue's floorplan). They are defined here, beside the
// venue library, because the core itself does not link the venue store.

#include <fmt/format.h>

#include "internal/stage/floor/venues.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

std::optional<std::map<std::string, std::string>> Service::MixTypesSet() const {
  if (!Venues) return std::nullopt;
  std::optional<Venue> venue = Venues->Current();
  if (!venue) return std::nullopt;
  if (!venue->Floorplan) return std::map<std::string, std::string>{};
  return venue->Floorplan->Mixes;
}

MixTyper Service::Typer(const assistant::Model& model) const {
  auto file = Load();
  return MixTyper(model, file ? std::optional<band::File>(std::move(*file)) : std::nullopt, MixTypesSet());
}

std::set<std::string> Service::MonitorMixes(const assistant::Model& model) const {
  const MixTyper typer = Typer(model);
  std::set<std::string> out;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (s && PersonalMixType(typer.Of(*s).Type)) out.insert(path);
  }
  return out;
}

}  // namespace tovanel::stage
