#pragma once
// Which of the band's sources a list of source-name patterns takes: a bus's
// sources (the routing templates' and the band's own), the boost's solos.
// What a source is comes first, its name only within that. A pattern with a
// wildcard is a rule, and the words it is written with may say what it is
// for ("Tom*" the toms, "*.SAX*" the horns): it takes a source of that type,
// or one whose type says nothing of what it carries (a track, an input of
// no known type). A mic someone sings or speaks into is never a drum or an
// instrument, whatever name is on it: "Tom Vox" may be the mic Tom left for
// Mia. A pattern without a wildcard names one source, and the name decides.
// A pattern for any player's what ("*.VOX") also takes a source named
// without its player ("Vox").
//
//   const stage::SourcePick pick(bus.Sources, svc.sourceTypes());
//   stage::eachPlayerSource(file, [&](const band::Musician* m, const band::Source& s) {
//     if (pick.Takes(m, s)) send(s);
//   });

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::stage {

// Whether someone sings or speaks into the source, whatever name is on it:
// a source whose type is one of the voices (lead, backing, choir, speech).
// A person's answer or a chosen type wins over the kind; only a source with
// neither counts as sung into by being a vocal mic. type is the source's
// own (sourcetypes::Set::For).
bool SungInto(const band::Source& source, const sourcetypes::Type& type);

// One list of patterns as a rule over the band's sources. Pure; a copy of
// the types is kept (a Set shares its table).
class SourcePick {
 public:
  SourcePick(const std::vector<std::string>& patterns, const sourcetypes::Set& types);

  // Whether one of the patterns matches the source's name (band::Matches)
  // and the source is what that pattern is for. musician: the source's
  // owner, nullptr for playback and venue sources.
  bool Takes(const band::Musician* musician, const band::Source& source) const;
  // Takes, with the source's name lower-cased already
  // (base::ToLowerUnicode): a walk asking many lists about the same
  // sources folds each name once.
  bool TakesLower(std::string_view name, const band::Musician* musician, const band::Source& source) const;

 private:
  struct Rule {
    std::string pattern;  // lower-cased
    std::string type;     // the built-in type it is for; "" when its name decides
    std::string unowned;  // for "*.what", the "what" a name without its player is matched to
  };
  std::vector<Rule> rules_;
  sourcetypes::Set types_;
};

// The band allows the source as a solo on its boost bus: one of the
// boost's solos takes it (SourcePick).
bool canSolo(const band::File& file, const band::Musician* musician, const band::Source& source,
             const sourcetypes::Set& types);

// Calls f(musician, source) for the players' sources in band order: each
// musician's, then the playback rig's with a nullptr musician.
template <class F>
void eachPlayerSource(const band::File& file, F&& f) {
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) f(&m, s);
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) f(nullptr, s);
  }
}

}  // namespace tovanel::stage
