/*
 * Applies writes to the parameter tree and sets off what follows from them. A client's write
 * enters through Set, directly or once per entry from WriteNode, is converted and stored, and may
 * reshape a node or a user-control slot before the recorder card reacts. Put is the shorter way
 * for the desk's own writes: it stores and tells, with no conversion, count or reaction. Both tell
 * the listeners through Changed.
 */
#include "internal/wingsim/desk.h"

#include "internal/wing/wing.h"
#include "internal/wingsim/usercontrols.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

namespace {

const base::Error& errNodeNotFound() {
  static const base::Error e = base::NewError("NODE NOT FOUND");
  return e;
}
const base::Error& errIncomplete() {
  static const base::Error e = base::NewError("INCOMPLETE DATA");
  return e;
}
const base::Error& errValue() {
  static const base::Error e = base::NewError("VALUE ERROR");
  return e;
}

// A node-dump entry as a client's written value: an unquoted number as its
// text (so that a list takes it as an item), a quoted one as a number.
osc::Value entryValue(const wing::Entry& e) {
  if (auto* d = std::get_if<double>(&e.Value); d != nullptr && !e.Quoted) return base::FormatFloat(*d, 'f', 64);
  if (auto* d = std::get_if<double>(&e.Value)) return *d;
  return std::get<std::string>(e.Value);
}

}  // namespace

// models_ is learnt from tree_, so tree_ must stay declared before it in the class. The lock is
// taken because SetupCards requires it.
Desk::Desk(Snapshot snap, const Settings* settings)
    : tree_(std::move(snap)), models_(tree_), settings_(settings) {
  base::MutexLock lock(mu_);
  SetupCards();
}

void Desk::AddListener(ChangeListener* l) {
  base::MutexLock lock(mu_);
  listeners_.push_back(l);
}

base::Error Desk::Set(const std::string& path, const osc::Value& value, std::vector<Outgoing>& out) {
  const Reply* cur = tree_.Value(path);
  if (cur == nullptr) return base::Errorf("{}: NODE NOT FOUND", path);
  const Param* p = tree_.Record(path);
  if (p != nullptr && p->RO) return ErrReadOnly;
  auto next = ValueOf(p, *cur, value);
  if (!next) return next.error();
  const bool had_first = !cur->Args.empty();
  // Copied before Store replaces the value, for the comparison below.
  const std::string old_first = had_first ? TextOf(cur->Args[0]) : std::string();
  tree_.Store(path, std::move(*next));
  ++changes_;

  auto [node, name] = SplitPath(path);
  const std::string first = tree_.Str(path);
  const bool first_changed = had_first && !tree_.Value(path)->Args.empty() && first != old_first;
  // Only a model that differs reshapes the node, and it does so before Changed, so listeners find
  // the new shape.
  if (name == "mdl" && first_changed) models_.Remodel(tree_, node, first);

  Changed(path, out);

  if (name != "name" && name != "$fname" && IsUserSlot(node)) {
    // The slot is reshaped before SlotFunction reads it for the new $fname.
    if (name == "mode" && first_changed) RemodelSlot(tree_, node, first);
    const std::string fname = node + "/$fname";
    if (tree_.Value(fname) != nullptr) {
      tree_.Store(fname, Reply{"s", {SlotFunction(tree_, node)}});
      Changed(fname, out);
    }
  }
  React(path, out);
  return {};
}

base::Error Desk::WriteNode(const std::string& node, std::string_view dump, std::vector<Outgoing>& out) {
  if (tree_.Children(node) == nullptr) return errNodeNotFound();
  auto entries = wing::ParseBulk(dump);
  if (entries.empty()) return errIncomplete();
  for (const auto& e : entries) {
    std::string path = Join(node, e.Key);
    // Looked up entry by entry, because an earlier mdl entry may have changed the node's leaves.
    if (tree_.Value(path) == nullptr) return errNodeNotFound();
    if (auto err = Set(path, entryValue(e), out)) {
      if (err == ErrReadOnly) continue;
      return errValue();
    }
  }
  return {};
}

void Desk::Put(const std::string& path, Reply value, std::vector<Outgoing>& out) {
  if (tree_.Store(path, std::move(value))) Changed(path, out);
}

void Desk::Changed(const std::string& path, std::vector<Outgoing>& out) {
  for (ChangeListener* l : listeners_) l->LeafChanged(tree_, path, out);
}

}  // namespace tovanel::wingsim
