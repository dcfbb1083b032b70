#pragma once
// Source-type look-ups for one operation: a read-only Set of the numbered
// types (taken with Store::Snapshot), each source's type, colour and board
// rank on it, and the one order in which a band file's sources are walked.
//
//   auto [set, err] = store.Snapshot();   // set is usable even with err
//   for (const Placed& p : sourcetypes::Sources(file)) {
//     const Type& t = set.For(p.Musician, *p.Source);
//     band::ConsoleColor c = set.Color(p.Musician, *p.Source);
//   }

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/band/file.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::sourcetypes {

// A snapshot of the source types in board order. It never changes after it
// is built and may be read by any thread.
class Set {
 public:
  Set();

  // The source's own source_type when the set has it, else the type its
  // musician and source classify as, else the set's "other", else a fixed
  // fallback ranked after every type. musician may be nullptr.
  const sourcetypes::Type& For(const band::Musician* musician, const band::Source& source) const;

  // The source's own console colour when it is one of the palette's, else
  // its type's.
  band::ConsoleColor Color(const band::Musician* musician, const band::Source& source) const;
  // The same for a source whose type the caller found already (For).
  static band::ConsoleColor Color(const band::Source& source, const sourcetypes::Type& type);

  // The board position of the source's type, from 1.
  int64_t Rank(const band::Musician* musician, const band::Source& source) const;

  // The type with exactly this id, or nullptr.
  const sourcetypes::Type* Type(std::string_view id) const;

  // Every type in board order, a list of the caller's own.
  std::vector<sourcetypes::Type> Types() const;

  // The console settings (Treatment::ConsoleSettings) of one of the set's
  // own treatments, a type's or one of its presets', found by address:
  // made once when the set is built, so the plans and views that try the
  // same treatments on every channel do not make them again. nullptr for a
  // treatment the set does not hold (a copy, or one of another set).
  const std::vector<ConsoleSetting>* SettingsOf(const Treatment& t) const;

 private:
  friend Set NewSet(std::vector<sourcetypes::Type> types);
  friend class Store;
  // A set over a list numbered already.
  static Set Numbered(std::vector<sourcetypes::Type> types);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // A set is taken for every operation and never changes, so its copies
  // share one table.
  struct Table {
    std::vector<sourcetypes::Type> types;
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> byID;
    sourcetypes::Type fallback;
    std::unordered_map<const Treatment*, std::vector<ConsoleSetting>> settings;
  };
  // Never null, also after a move.
  const Table& table() const;
  std::shared_ptr<const Table> t_;
};

// A set over a copy of types, numbered (Number); of an id given twice the
// later one is found.
Set NewSet(std::vector<sourcetypes::Type> types);

// One source of a band file and its owner, both pointing into the file:
// a change made through them changes the file.
struct Placed {
  band::Source* Source = nullptr;
  band::Musician* Musician = nullptr;  // nullptr for playback and venue sources
};

// The band file's sources in the order every stage feature walks them: each
// musician's in file order, then playback's, then the venue's room mic,
// talkback (when it has a source) and MD mic. Channel numbers play no part.
std::vector<Placed> Sources(band::File& file);

}  // namespace tovanel::sourcetypes
