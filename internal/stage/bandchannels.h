#pragma once
// The band file's sources on console channels, worked out once for a view
// that asks several features about the same band: each channel "/ch/N"
// once, with the first source found on it (in sourcetypes::Sources order),
// its musician and its source type. Finding a source's channel and its type
// is most of what the people words and the group members cost.
//
//   const stage::BandChannels band = stage::bandChannels(svc, model);
//   for (const stage::BandChannel& c : band.List) use(c.Path, c.Type->ID);

#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/sourcetypes/set.h"

namespace tovanel::stage {

class Service;

struct BandChannel {
  std::string Path{};                        // "/ch/N"
  const band::Source* Source = nullptr;      // into BandChannels::File
  const band::Musician* Musician = nullptr;  // nullptr for playback and venue sources
  const sourcetypes::Type* Type = nullptr;   // into BandChannels::Types, for the musician as typed (AsTyped)
};

struct BandChannels {
  std::shared_ptr<band::File> File{};  // null when no band file loads
  sourcetypes::Set Types{};
  std::vector<BandChannel> List{};  // in the order of the sources
};

BandChannels bandChannels(const Service& svc, const assistant::Model& model);

// The band file's sources on channels 1 to 40, in sourcetypes::Sources
// order, each musician typed once (AsTyped) and each source classified
// once: the set-up plan's colours and starting treatments both walk them.
struct TypedSource {
  const band::Source* Source = nullptr;      // into the file the list was made of
  // The musician as typed (AsTyped): the file's own, or the copy in
  // TypedSources::Typed when typing changes them; nullptr for playback and
  // venue sources.
  const band::Musician* Musician = nullptr;
  const sourcetypes::Type* Type = nullptr;   // into TypedSources::Types
};

struct TypedSources {
  sourcetypes::Set Types{};
  std::vector<band::Musician> Typed{};  // never grown after the list is made
  std::vector<TypedSource> List{};
};

// The list of file's sources; file must outlive it.
TypedSources typedSources(const sourcetypes::Set& types, const band::File& file);

}  // namespace tovanel::stage
