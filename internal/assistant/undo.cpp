// Undo and redo: an entry's before values written back, refused when the
// console moved on since, unless forced.
//
// A reversal chooses its entry through the journal's reversal claims and
// holds it until its own entry is added (which links the two): a second
// reversal that chooses the same entry waits for that, and then sees the
// link. Everything slow (the section locks, the reads, the settle wait)
// happens with the claims' lock let go, so many undos of different changes
// run side by side.

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/base/stop.h"
#include "internal/console/convert.h"

namespace tovanel::assistant {

base::Result<Entry> ReversalClaims::Choose(std::stop_token stop, const std::function<base::Result<Entry>()>& pick) {
  base::MutexLock lock(mu_);
  for (;;) {
    auto target = pick();
    if (!target) return target;
    const int64_t id = target->ID;
    if (!reversing_.contains(id)) {
      reversing_.insert(id);
      return target;
    }
    if (!linked_.Wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !reversing_.contains(id); })) {
      return std::unexpected(base::ErrStopped);
    }
  }
}

void ReversalClaims::Release(int64_t id) {
  {
    base::MutexLock lock(mu_);
    reversing_.erase(id);
  }
  linked_.NotifyAll();
}

std::string ChangedSinceError::Message() const {
  std::string joined;
  for (const Conflict& c : Conflicts) joined += (joined.empty() ? "" : "; ") + c.Said;
  return fmt::format("changed since entry {} ({}); {} with force to overwrite", Entry, joined, Kind);
}

namespace {

// A reversal's hold on the entry it chose; letting go wakes whoever waits
// for that entry.
class Claim {
 public:
  Claim(Journal& j, int64_t id) : j_(&j), id_(id) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() { Release(); }

  void Release() {
    if (j_ == nullptr) return;
    j_->Reversals.Release(id_);
    j_ = nullptr;
  }

 private:
  Journal* j_;
  int64_t id_;
};

// Why a reversal stopped before writing: a parameter's value now couldn't
// be read.
base::Error unreadable(std::string_view path, const base::Error& err) {
  if (console::Unreachable(err) && err.Message() != kNoSuchParameter) {
    return base::WrapMessage(std::string(kNotAnswering), err);
  }
  return base::WrapMessage(fmt::format("{}: {}", path, err.Message()), err);
}

// Whether the value now at path is what a later entry of e's own actor left
// there, the newest entry since e to change it: that actor carrying its own
// change on, not somebody else's change.
bool carriedOn(const Journal& j, const Entry& e, std::string_view path, const osc::Value& now) {
  for (int64_t id = j.Newest(); id > e.ID; --id) {
    const std::optional<Entry> later = j.Get(id);
    if (!later) continue;
    for (const Change& c : later->Changes) {
      if (c.Path == path && !c.Restore) return later->Actor == e.Actor && SameRecorded(c.After, now);
    }
  }
  return false;
}

std::vector<std::string> entryPaths(const Entry& e) {
  std::vector<std::string> out;
  out.reserve(e.Changes.size());
  for (const auto& c : e.Changes) out.push_back(c.Path);
  return out;
}

}  // namespace

base::Result<Recorded> Service::Undo(const Context& ctx, int64_t id, bool force) const {
  return reversal(ctx, id, "undo", force);
}

base::Result<Recorded> Service::Redo(const Context& ctx, bool force) const { return reversal(ctx, 0, "redo", force); }

base::Result<Recorded> Service::reversal(const Context& ctx, int64_t id, std::string_view kind, bool force) const {
  const Service s = scoped(ctx);
  if (auto err = canChange()) return std::unexpected(err);
  assistant::Journal& j = *Journal;
  const bool redo = kind == "redo";
  auto target = j.Reversals.Choose(ctx.Stop, [&]() -> base::Result<Entry> {
    if (redo) {
      if (auto e = j.NextRedo()) return *e;
      return std::unexpected(base::NewError("nothing to redo"));
    }
    std::optional<Entry> e = id == 0 ? j.NextUndo() : j.Get(id);
    if (!e) return std::unexpected(base::NewError("nothing to undo"));
    if (e->UndoneBy != 0)
      return std::unexpected(base::Errorf("entry {} was already undone by entry {}", e->ID, e->UndoneBy));
    return *e;
  });
  if (!target) return std::unexpected(target.error());
  Claim claim(j, target->ID);
  // A console known gone is asked once, quickly, rather than each of the
  // entry's reads waiting out its time-out.
  if (!target->Changes.empty()) {
    if (auto err = s.reachable(ctx, target->Changes.front().Path)) return std::unexpected(err);
  }
  if (auto err = s.recordable(target->Changes.size())) return std::unexpected(err);

  auto held = j.Sections.Hold(entryPaths(*target), ctx.Stop);
  if (!held) return std::unexpected(held.error());
  // A change still settling when it was chosen has its after values now.
  Entry e = j.Get(target->ID).value_or(*target);
  auto out = s.reverse(ctx, e, kind, force, [&claim] { claim.Release(); });
  held->Release();
  claim.Release();
  if (out && out->Entry.ID != 0 && OnReverse) OnReverse(e, kind);
  return out;
}

base::Result<Recorded> Service::reverse(const Context& ctx, const Entry& e, std::string_view kind, bool force,
                                        const std::function<void()>& linked) const {
  const auto& changes = e.Changes;
  const size_t n = changes.size();
  auto is_model = [&](size_t i) { return !changes[i].Restore && IsModel(changes[i].Path); };
  // Whether the entry changed the model of the path's section: a parameter
  // of that section may exist under one model and not under the other.
  auto remodelled = [&](const Change& c) {
    for (size_t i = 0; i < n; ++i) {
      if (is_model(i) && changes[i].Path != c.Path && SameSection(changes[i].Path, c.Path)) return true;
    }
    return false;
  };

  // What the console holds now, and whether it is still what the entry left.
  std::vector<std::optional<console::Value>> now(n);
  ChangedSinceError changed{.Entry = e.ID, .Kind = std::string(kind)};
  auto conflict = [&](const Change& c, const console::Value& v, ChangedSinceError::Why why, std::string said) {
    changed.Conflicts.push_back(ChangedSinceError::Conflict{.Path = c.Path,
                                                            .Now = v.Raw,
                                                            .NowDisplay = v.Display,
                                                            .Left = c.After,
                                                            .Reason = why,
                                                            .Said = std::move(said)});
  };
  for (size_t i = 0; i < n; ++i) {
    const Change& c = changes[i];
    if (c.Restore) continue;
    // A parameter of a remodelled section may not exist now: the quick read.
    auto v = remodelled(c) ? probe(ctx, c.Path) : Read(ctx, c.Path);
    if (!v) {
      if (base::Is(v.error(), base::ErrStopped)) return std::unexpected(v.error());
      // Gone with its section's model, as the entry left it (its read-back
      // found nothing): it comes back when the model does, like a
      // parameter a change creates.
      if (remodelled(c) && std::holds_alternative<std::nullptr_t>(c.After)) continue;
      // Unreadable otherwise: nothing is written, forced or not. A console
      // that doesn't answer is said as such, never as somebody's change.
      return std::unexpected(unreadable(c.Path, v.error()));
    }
    if (c.Unconfirmed) {
      // The console never confirmed what it took: holding what was sent
      // or what was there before, it holds nobody else's change.
      if (!HoldsSent(c.Sent, v->Raw) && !HoldsSent(c.Before, v->Raw)) {
        conflict(
            c, *v, ChangedSinceError::Why::kUnconfirmed,
            fmt::format("{} is {}, neither what entry {} sent nor what was there before", c.Path, v->String(), e.ID));
      }
    } else if (std::holds_alternative<std::nullptr_t>(c.After)) {
      // Never read back: what the entry left is unknown, not a value.
      conflict(c, *v, ChangedSinceError::Why::kNeverRead,
               fmt::format("{} is {}, and entry {} never read back what it left there", c.Path, v->String(), e.ID));
    } else if (!SameRecorded(c.After, v->Raw) && !(Tends && Tends(e.Actor) && carriedOn(*Journal, e, c.Path, v->Raw))) {
      conflict(c, *v, ChangedSinceError::Why::kMoved,
               fmt::format("{} is {}, not {} as entry {} left it", c.Path, v->String(), console::DefaultText(c.After),
                           e.ID));
    }
    now[i] = std::move(*v);
  }
  if (!changed.Conflicts.empty() && !force) return std::unexpected(base::MakeError(std::move(changed)));

  // Models first, last to first; then everything else, last to first.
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
    if (auto err = allowed(c.Path, c.Before)) return std::unexpected(err);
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
      current = v ? std::move(*v) : UnreadCurrent(c.Before);
    }
    auto [w, err] = write(c.Path, c.Before, *current);
    if (err) return std::unexpected(err);
    report(w);
    if (now[i]) recorded.push_back(Change{.Path = c.Path, .Before = now[i]->Raw, .BeforeDisplay = now[i]->Display});
  }

  Entry origin = Journal->Origin(e);
  // Said as what it is by the undo links, whichever route asked: taking back
  // an undo (the pages' Undo of an undo) puts the change back, a redo.
  const std::string_view said = Journal->Kind(e) == "undo" ? std::string_view("redo") : std::string_view("undo");
  // Journal first, which links the two entries: from there on another
  // reversal sees this one.
  return record(ctx,
                Entry{.Actor = user(),
                      .Reason = fmt::format("{}: {}", said, origin.Reason),
                      .Changes = std::move(recorded),
                      .Undoes = e.ID},
                nullptr, linked);
}

}  // namespace tovanel::assistant
