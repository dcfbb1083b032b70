/*
 * Numbers and indexes a list of source types once, then answers look-ups from that one unchanging
 * table. NewSet numbers the list and passes it to Set::Numbered, which builds the id index, the
 * fallback and the settings kept by treatment address. For picks a source's type from the table,
 * and Rank and the member Color build on its answer. Sources stands apart from the table: it
 * flattens a band file into pointers to its sources and their owners.
 */
#include "internal/sourcetypes/set.h"

#include <utility>

#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/store.h"

namespace tovanel::sourcetypes {

namespace {

// count is the length of the numbered list, so the fallback ranks one past it: 3 after two types,
// 1 in an empty set.
sourcetypes::Type Fallback(size_t count) {
  return sourcetypes::Type{.ID = "other",
                           .Name = "Other",
                           .Group = "other",
                           .Color = band::ConsoleColor{.Color = 1, .Lit = false},
                           .Order = static_cast<int64_t>(count) + 1};
}

}  // namespace

Set::Set() : t_(std::make_shared<const Table>(Table{.fallback = Fallback(0)})) {}

const Set::Table& Set::table() const {
  // t_ is null only once the set has been moved from; the shared empty table then makes Type find
  // nothing and For return the fallback.
  if (t_) return *t_;
  static const Table empty{.fallback = Fallback(0)};
  return empty;
}

Set Set::Numbered(std::vector<sourcetypes::Type> types) {
  Table t{.types = std::move(types)};
  t.byID.reserve(t.types.size());
  // The later of two equal ids wins.
  for (size_t i = 0; i < t.types.size(); ++i) t.byID.insert_or_assign(t.types[i].ID, i);
  t.fallback = Fallback(t.types.size());
  // The table is moved below, which keeps its types where they are: the
  // vector's buffer moves with it.
  for (const sourcetypes::Type& type : t.types) {
    // The keys are addresses of elements in t.types, so nothing may be added, removed or copied
    // elsewhere after this loop. The fallback gets no entry.
    t.settings.emplace(&type.Treatment, type.Treatment.ConsoleSettings());
    for (const Preset& p : type.Presets) t.settings.emplace(&p.Treatment, p.Treatment.ConsoleSettings());
  }
  Set s;
  s.t_ = std::make_shared<const Table>(std::move(t));
  return s;
}

Set NewSet(std::vector<sourcetypes::Type> types) {
  Number(types);
  return Set::Numbered(std::move(types));
}

const sourcetypes::Type* Set::Type(std::string_view id) const {
  const Table& t = table();
  auto it = t.byID.find(id);
  return it == t.byID.end() ? nullptr : &t.types[it->second];
}

// The reference points into the table, so it holds only while this set or a copy sharing the table
// lives.
const sourcetypes::Type& Set::For(const band::Musician* musician, const band::Source& source) const {
  if (!source.SourceType.empty()) {
    // An id the set lacks, such as a deleted type's, falls through to the classifier.
    if (const auto* t = Type(source.SourceType)) return *t;
  }
  if (const auto* t = Type(Classify(musician, source))) return *t;
  if (const auto* t = Type("other")) return *t;
  return table().fallback;
}

band::ConsoleColor Set::Color(const band::Musician* musician, const band::Source& source) const {
  if (source.ConsoleColor && source.ConsoleColor->Valid()) return *source.ConsoleColor;
  return For(musician, source).Color;
}

band::ConsoleColor Set::Color(const band::Source& source, const sourcetypes::Type& type) {
  if (source.ConsoleColor && source.ConsoleColor->Valid()) return *source.ConsoleColor;
  return type.Color;
}

int64_t Set::Rank(const band::Musician* musician, const band::Source& source) const {
  return For(musician, source).Order;
}

std::vector<sourcetypes::Type> Set::Types() const { return table().types; }

const std::vector<ConsoleSetting>* Set::SettingsOf(const Treatment& t) const {
  const Table& tab = table();
  auto it = tab.settings.find(&t);
  return it == tab.settings.end() ? nullptr : &it->second;
}

std::vector<Placed> Sources(band::File& file) {
  std::vector<Placed> out;
  for (auto& m : file.Musicians) {
    // These pointers go stale when the file's lists grow or shrink, so walk them before changing
    // the lists.
    for (auto& s : m.Sources) out.push_back({&s, &m});
  }
  if (file.Playback) {
    for (auto& s : file.Playback->Sources) out.push_back({&s, nullptr});
  }
  if (file.Venue) {
    band::Venue& v = *file.Venue;
    if (v.RoomMic) out.push_back({&v.RoomMic->Source, nullptr});
    if (v.Talkback && v.Talkback->Source) out.push_back({&*v.Talkback->Source, nullptr});
    if (v.MDMic) out.push_back({&v.MDMic->Source, nullptr});
  }
  return out;
}

}  // namespace tovanel::sourcetypes
