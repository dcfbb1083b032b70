/*
 * Turns two YAML documents embedded in the program, one curated and one imported, into a single
 * list of talent entries. Catalog hands both texts to ParseCatalog, which decodes each through
 * ReadEntries and the shared codec, then merges them with the curated entries first. A document
 * that can't be decoded leaves the list empty and sets the catalogue's error, so callers need to
 * look at Err before trusting an empty list.
 */
#include "internal/library/catalog.h"

#include <set>
#include <string>

#include "internal/base/yaml.h"

extern "C" {
// Each document is the run of bytes from its start symbol up to its _end symbol. The arrays have
// no size here, so the length has to come from the distance between the two addresses.
extern const char tovanel_library_catalog[];
extern const char tovanel_library_catalog_end[];
extern const char tovanel_library_imported[];
extern const char tovanel_library_imported_end[];
}

namespace tovanel::library {

namespace {

// Built on first use and then shared. The track and member codecs come first because the entry
// codec takes them for its nested lists.
const base::YamlCodec<std::vector<Entry>>& EntriesYaml() {
  static const base::YamlCodec<std::vector<Entry>> codec = [] {
    base::YamlCodec<Track> track = base::YamlRecord<Track>("library.Track")
                                       .Field("name", &Track::Name)
                                       .Field("stereo", &Track::Stereo)
                                       .Field("iem_only", &Track::IEMOnly);
    base::YamlCodec<Member> member = base::YamlRecord<Member>("library.Member")
                                         .Field("name", &Member::Name)
                                         .Field("plays", &Member::Plays)
                                         .Field("voice", &Member::Voice)
                                         .Field("support", &Member::Support)
                                         .Field("monitor", &Member::Monitor)
                                         .Field("panelist", &Member::Panelist);
    base::YamlCodec<Entry> entry = base::YamlRecord<Entry>("library.Entry")
                                       .Field("id", &Entry::ID)
                                       .Field("band", &Entry::Band)
                                       .Field("kind", &Entry::Kind)
                                       .Field("template", &Entry::Template)
                                       .Field("lineup", &Entry::Lineup)
                                       .Field("genre", &Entry::Genre)
                                       .Field("members", &Entry::Members, member)
                                       .Field("alternates", &Entry::Alternates, member)
                                       .Field("playback", &Entry::Playback, track)
                                       .Field("routing", &Entry::Routing)
                                       .Field("source", &Entry::Source)
                                       .Field("mbid", &Entry::MBID);
    return base::YamlListOf(entry);
  }();
  return codec;
}

// A document with nothing in it (the imported one as it ships, say) is an
// empty list rather than an error.
base::Error ReadEntries(std::string_view text, std::vector<Entry>& out) {
  base::Error err = base::DecodeYAML(text, EntriesYaml(), out);
  if (base::Is(err, base::ErrNoDocument)) {
    out.clear();
    return {};
  }
  return err;
}

}  // namespace

// Either document failing fails the whole catalogue: an error in the imported one also drops
// curated entries that were read without trouble.
Catalogue ParseCatalog(std::string_view curated, std::string_view imported) {
  Catalogue cat;
  std::vector<Entry> cur;
  if (base::Error err = ReadEntries(curated, cur)) {
    cat.Err = base::WrapMessage("talent library: " + err.Message(), err);
    return cat;
  }
  std::vector<Entry> imp;
  if (base::Error err = ReadEntries(imported, imp)) {
    cat.Err = base::WrapMessage("talent library (imported): " + err.Message(), err);
    return cat;
  }
  std::set<std::string, std::less<>> bands;
  std::set<std::string, std::less<>> ids;
  // Both sets must be filled before cur is moved from below. Curated entries aren't checked
  // against each other, so all of them are kept.
  for (const auto& e : cur) {
    bands.insert(Slug(e.Band));
    ids.insert(e.ID);
  }
  cat.Entries = std::move(cur);
  cat.Entries.reserve(cat.Entries.size() + imp.size());
  for (auto& e : imp) {
    // The curated catalogue wins for any act it has; of imported entries
    // with one id only the first stays, while every era of an act does.
    if (bands.contains(Slug(e.Band)) || ids.contains(e.ID)) continue;
    // Only the id is remembered, not the band. Two imported entries for one act with different ids
    // both stay; adding the band's slug here would drop the second.
    ids.insert(e.ID);
    cat.Entries.push_back(std::move(e));
  }
  return cat;
}

// A view straight onto the embedded bytes, with no copy and no need for a terminating zero.
std::string_view CuratedDocument() {
  return {tovanel_library_catalog, static_cast<size_t>(tovanel_library_catalog_end - tovanel_library_catalog)};
}

std::string_view ImportedDocument() {
  return {tovanel_library_imported, static_cast<size_t>(tovanel_library_imported_end - tovanel_library_imported)};
}

// Parsed once, on the first call; C++ makes that initialisation safe when threads race to it. A
// failure is kept as well, so later calls return the same error without another try.
const Catalogue& Catalog() {
  static const Catalogue kCatalogue = ParseCatalog(CuratedDocument(), ImportedDocument());
  return kCatalogue;
}

}  // namespace tovanel::library
