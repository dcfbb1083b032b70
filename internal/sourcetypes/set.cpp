#include "internal/sourcetypes/set.h"

#include <utility>

#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/store.h"

namespace tovanel::sourcetypes {

namespace {

sourcetypes::Type Fallback(size_t count) {
  return sourcetypes::Type{.ID = "other",
                           .Name = "Other",
                           .Group = "other",
                           .Color = band::ConsoleColor{.Color = 1, .Lit = false},
                           .Order = static_cast<int64_t>(count) + 1};
}

}  // namespace

Set::Set() : fallback_(Fallback(0)) {}

Set Set::Numbered(std::vector<sourcetypes::Type> types) {
  Set s;
  s.types_ = std::move(types);
  s.by_id_.reserve(s.types_.size());
  // The later of two equal ids wins.
  for (size_t i = 0; i < s.types_.size(); ++i) s.by_id_.insert_or_assign(s.types_[i].ID, i);
  s.fallback_ = Fallback(s.types_.size());
  return s;
}

Set NewSet(std::vector<sourcetypes::Type> types) {
  Number(types);
  return Set::Numbered(std::move(types));
}

const sourcetypes::Type* Set::Type(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &types_[it->second];
}

const sourcetypes::Type& Set::For(const band::Musician* musician, const band::Source& source) const {
  if (!source.SourceType.empty()) {
    if (const auto* t = Type(source.SourceType)) return *t;
  }
  if (const auto* t = Type(Classify(musician, source))) return *t;
  if (const auto* t = Type("other")) return *t;
  return fallback_;
}

band::ConsoleColor Set::Color(const band::Musician* musician, const band::Source& source) const {
  if (source.ConsoleColor && source.ConsoleColor->Valid()) return *source.ConsoleColor;
  return For(musician, source).Color;
}

int64_t Set::Rank(const band::Musician* musician, const band::Source& source) const {
  return For(musician, source).Order;
}

std::vector<sourcetypes::Type> Set::Types() const { return types_; }

std::vector<Placed> Sources(band::File& file) {
  std::vector<Placed> out;
  for (auto& m : file.Musicians) {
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
