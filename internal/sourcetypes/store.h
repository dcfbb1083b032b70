#pragma once
// The source-type store: the ordered list of source types (the board order)
// kept in source-types.json, merged over the built-in types on every read,
// and the order from before the last strip-order change in a file beside it
// so that change can be undone.
//
// The store keeps nothing between calls: each operation reads the file
// afresh. A store whose File is empty is no store at all: lists give the
// built-in types and changes fail with ErrNoStore.
//
//   sourcetypes::Store store;
//   store.File = dataDir + "/source-types.json";
//   auto saved = store.Save(type);             // numbered, as stored
//   auto [set, err] = store.Snapshot();        // one per planning operation

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::sourcetypes {

inline const base::Error ErrNoStore = base::NewError("source types can't be saved here");
inline const base::Error ErrNoType = base::NewError("there's no source type by that name");
inline const base::Error ErrBuiltinDelete = base::NewError("Tovanel's own source types can be reset, not deleted");
inline const base::Error ErrOwnReset = base::NewError("only Tovanel's own source types can be reset");
inline const base::Error ErrNoOrderChange = base::NewError("there's no order change to put back");

// The board order from before a strip-order change.
struct OrderChange {
  std::vector<std::string> Before{};  // type ids in board order
  base::Time At{};
  std::string Why{};  // what made the change, in words

  static constexpr auto Fields() {
    return base::Fields(base::Field("before", &OrderChange::Before, "type ids in board order before the change"),
                        base::Field("at", &OrderChange::At, "when the change was made"),
                        base::Field("why", &OrderChange::Why, "what made the change"));
  }
};

class Store {
 public:
  std::string File;                // source-types.json; empty: no store
  base::Clock* clock = nullptr;    // nullptr: the system clock

  // Every type in board order, numbered.
  base::Result<std::vector<Type>> List() const EXCLUDES(mu_);
  // The type with exactly this id (ErrNoType).
  base::Result<Type> Get(std::string_view id) const EXCLUDES(mu_);
  // Adds a type (an empty id is made from the name, placed at its Order
  // when that is inside the list, else last) or replaces the one with its
  // id in its place. Returns it as stored and numbered.
  base::Result<Type> Save(Type t) EXCLUDES(mu_);
  // Reads the type with this id, lets change alter it, and stores it (as
  // Save does), all under the store's lock, so two changes made at once to
  // one type both land. change's error stores nothing.
  base::Result<Type> Change(std::string_view id, const std::function<base::Error(Type&)>& change) EXCLUDES(mu_);
  // Removes a type of the user's own.
  base::Error Delete(std::string_view id) EXCLUDES(mu_);
  // Puts one built-in type back to its shipped form, or with an empty id
  // every built-in type in shipped order, the user's own after them.
  base::Error Reset(std::string_view id) EXCLUDES(mu_);
  // The named types first, in this order (an id named twice counts once),
  // then the others in their order. Nothing changes when an id is unknown.
  base::Error SetOrder(const std::vector<std::string>& ids) EXCLUDES(mu_);
  // SetOrder of the order a page read at version (OrderVersion; none:
  // unchecked), under ListSaves: an order changed since is refused as stale
  // with stale's sentence and nothing is written.
  base::Error SetOrderAt(const std::vector<std::string>& ids, const std::optional<std::string>& version,
                         const base::Error& stale) EXCLUDES(mu_, saves_);
  // SetOrder that remembers the order before, so UndoOrder can put it back.
  base::Error SetOrderBecause(const std::vector<std::string>& ids, std::string_view why) EXCLUDES(mu_);
  // The remembered change, if any.
  std::optional<OrderChange> LastOrderChange() const;
  // Puts the remembered order back (types added since follow) and forgets it.
  base::Error UndoOrder() EXCLUDES(mu_);
  // Forgets the remembered change, so it can no longer be undone.
  void ForgetOrderChange();
  // A set of the listed types; when the list fails, a set of the built-in
  // types beside the error.
  std::pair<Set, base::Error> Snapshot() const EXCLUDES(mu_);

  // Where the remembered order lives: File + ".order-before.json".
  std::string OrderFile() const { return File + ".order-before.json"; }

 private:
  bool None() const { return File.empty(); }
  base::Result<std::vector<Type>> Load() const REQUIRES(mu_);
  base::Error Write(std::vector<Type>& list) const REQUIRES(mu_);

  // Guards the store file: a change holds it from its read to its write.
  mutable base::Mutex mu_;
  // The turn of the versioned saves (the *At calls) from reading the
  // version to writing (base/listsave.h), so that of two saves sent with one
  // version only the first passes. Taken before the store's own lock.
  mutable base::Mutex saves_ ACQUIRED_BEFORE(mu_);
};

// The version of the types' order (their ids) as a page reads it.
std::string OrderVersion(const std::vector<Type>& list);

// Fills the computed fields of every type in place: Order from 1 by
// position, Builtin, Changed (name, colour, treatment or presets differ from
// the shipped form), a built-in's crest when 0, and the level figures of
// the treatment and each preset at the type's crest.
std::vector<Type>& Number(std::vector<Type>& list);

void to_json(base::Json& j, const OrderChange& v);
void from_json(const base::Json& j, OrderChange& v);

}  // namespace tovanel::sourcetypes
