// Undo and redo: an entry's before values written back, refused when the
// console moved on since, unless forced.

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/console/convert.h"

namespace tovanel::assistant {

std::pair<Entry, base::Error> Service::Undo(const Context& ctx, int64_t id, bool force) const {
  const Service s = scoped(ctx);
  if (auto err = canChange()) return {Entry{}, err};
  // One reversal at a time, so the same entry can't be undone twice at once:
  // the second sees the first's link.
  base::MutexLock lock(Journal->ReversalMu);
  std::optional<Entry> target;
  if (id == 0) {
    target = Journal->NextUndo();
  } else {
    target = Journal->Get(id);
    if (target && target->UndoneBy != 0) {
      return {Entry{}, base::Errorf("entry {} was already undone by entry {}", target->ID, target->UndoneBy)};
    }
  }
  if (!target) return {Entry{}, base::NewError("nothing to undo")};
  auto out = s.reverse(ctx, *target, "undo", force);
  lock.Unlock();
  if (!out.second && out.first.ID != 0 && OnReverse) OnReverse(*target, "undo");
  return out;
}

std::pair<Entry, base::Error> Service::Redo(const Context& ctx, bool force) const {
  const Service s = scoped(ctx);
  if (auto err = canChange()) return {Entry{}, err};
  base::MutexLock lock(Journal->ReversalMu);
  std::optional<Entry> target = Journal->NextRedo();
  if (!target) return {Entry{}, base::NewError("nothing to redo")};
  auto out = s.reverse(ctx, *target, "redo", force);
  lock.Unlock();
  if (!out.second && out.first.ID != 0 && OnReverse) OnReverse(*target, "redo");
  return out;
}

std::pair<Entry, base::Error> Service::reverse(const Context& ctx, const Entry& e, std::string_view kind,
                                               bool force) const {
  const auto& changes = e.Changes;
  const size_t n = changes.size();

  // What the console holds now, and whether it is still what the entry left.
  std::vector<std::optional<console::Value>> now(n);
  std::vector<std::string> conflicts;
  for (size_t i = 0; i < n; ++i) {
    const Change& c = changes[i];
    if (c.Restore) continue;
    auto v = Console->Get(ctx, c.Path);
    if (!v) return {Entry{}, base::WrapMessage(fmt::format("{}: {}", c.Path, v.error().Message()), v.error())};
    if (!SameRecorded(c.After, v->Raw)) {
      conflicts.push_back(fmt::format("{} is {}, not {} as entry {} left it", c.Path, v->String(),
                                      console::DefaultText(c.After), e.ID));
    }
    now[i] = std::move(*v);
  }
  if (!conflicts.empty() && !force) {
    std::string joined;
    for (const auto& c : conflicts) joined += (joined.empty() ? "" : "; ") + c;
    return {Entry{}, base::Errorf("changed since entry {} ({}); {} with force to overwrite", e.ID, joined, kind)};
  }

  // Models first, last to first; then everything else, last to first.
  auto is_model = [&](size_t i) { return !changes[i].Restore && IsModel(changes[i].Path); };
  std::vector<size_t> order;
  order.reserve(n);
  for (size_t i = n; i-- > 0;) {
    if (is_model(i)) order.push_back(i);
  }
  for (size_t i = n; i-- > 0;) {
    if (!is_model(i)) order.push_back(i);
  }

  std::vector<std::string> models_back;
  std::vector<Change> recorded;
  for (size_t i : order) {
    const Change& c = changes[i];
    if (auto err = allowed(c.Path, c.Before)) return {Entry{}, err};
    std::optional<console::Value> current = now[i];
    // Its model is back: the parameter may have another type now.
    for (const auto& m : models_back) {
      if (!SameSection(m, c.Path)) continue;
      if (auto v = Console->Get(ctx, c.Path)) current = std::move(*v);
      break;
    }
    if (is_model(i)) models_back.push_back(c.Path);
    if (!current) {
      auto v = probe(ctx, c.Path);
      current = v ? std::move(*v) : console::Value{c.Before, ""};
    }
    auto [w, err] = write(c.Path, c.Before, *current);
    if (err) return {Entry{}, err};
    report(w);
    if (now[i]) recorded.push_back(Change{.Path = c.Path, .Before = now[i]->Raw, .BeforeDisplay = now[i]->Display});
  }

  readBack(ctx, recorded);
  Entry origin = Journal->Origin(e);
  auto [added, err] = Journal->Add(Entry{.Actor = user(),
                                         .Reason = fmt::format("{}: {}", kind, origin.Reason),
                                         .Changes = std::move(recorded),
                                         .Undoes = e.ID});
  return {std::move(added), err};
}

}  // namespace tovanel::assistant
