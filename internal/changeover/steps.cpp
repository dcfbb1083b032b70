// Doing, skipping, undoing and cancelling changeover steps.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/changeover/engine.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

namespace {

// Every kind has a result that is not undone.
bool allDone(const Run& run) {
  for (std::string_view kind : kKinds) {
    auto r = run.Done.find(std::string(kind));
    if (r == run.Done.end() || r->second.Undone) return false;
  }
  return true;
}

// The run towards another act holds results and has not finished: a step
// towards this one would take the line-up from under it.
base::Error underWay(const Lineup& l, std::string_view target) {
  if (!l.Run || l.Run->To == target || l.Run->Finished || l.Run->Done.empty()) return {};
  const Act* other = l.Act(l.Run->To).first;
  return base::Errorf("a changeover to {} is under way: finish it (or skip its steps) first",
                      other ? other->Name : "another act");
}

// A count and, when sent, a token of what the crew saw against the
// changes about to be written.
bool sameChanges(const std::vector<assistant::SetRequest>& changes, int expect, std::string_view token) {
  if (static_cast<int64_t>(changes.size()) != expect) return false;
  return token.empty() || token == stage::PlanToken(changes);
}

// What a person reads under a step the disk couldn't record yet.
std::string unsavedWords(const base::Error& err) {
  return base::IsDiskFull(err)
             ? "the step is done, but the disk is full, so the line-up doesn't hold it yet: free some space and it "
               "is written then"
             : "the step is done, but lineup.json couldn't be written, so it doesn't hold it yet: check the data "
               "folder's disk; it is written with the next change that can be";
}

// The undo's words when the disk couldn't record it.
std::string undoneUnsaved(const base::Error& err) {
  return base::IsDiskFull(err)
             ? "the step is undone, but the disk is full, so the line-up doesn't hold that yet: free some space and "
               "it is written then"
             : "the step is undone, but lineup.json couldn't be written, so it doesn't hold that yet: check the data "
               "folder's disk; it is written with the next change that can be";
}

std::string joinNote(const std::string& note, const std::string& more) {
  return note.empty() ? more : note + "; " + more;
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

// The engine killed between a step's writes and its record leaves the
// console set up and the journal holding the entry, whether it was cut off
// before its read-back (completed at the next start) or after it. An
// entry for this act made after the run's last record is the step's, so
// its Undo puts the console back rather than undoing nothing. The line-up
// learns of it only after the console has it: with the next record.
std::optional<Result> Engine::unrecorded(const Lineup& lineup, const changeover::Plan& p, std::string_view kind,
                                         int changes) {
  if ((kind != kHouse && kind != kConsole) || changes != 0) return std::nullopt;
  if (!lineup.Run || lineup.Run->To != p.To.ID) return std::nullopt;
  const Run& run = *lineup.Run;
  if (auto r = run.Done.find(std::string(kind)); r != run.Done.end() && !r->second.Undone) return std::nullopt;
  // The run's own records, not the log: a mark on stage or a lock noted
  // after the kill doesn't make the step's entry anybody else's.
  base::Time since = run.Started;
  for (const auto& [k, r] : run.Done) {
    if (r.At.After(since)) since = r.At;
  }
  const std::string reason = kind == kHouse ? std::string(kHouseReason) : std::string(kConsoleReason) + p.To.Name;
  auto cut = Console->EntryAfter(reason, since);
  if (!cut) return std::nullopt;
  return Result{.Kind = std::string(kind),
                .At = now().UTC(),
                .Entry = cut->Entry,
                .Changes = cut->Changes,
                .Note = fmt::format("its {} settings were written before the engine stopped, in entry {} of the "
                                    "history, which its Undo puts back",
                                    cut->Changes, cut->Entry)};
}

base::Result<Run*> Engine::start(Lineup& l, std::string_view target) {
  if (l.Run && l.Run->To == target) return &*l.Run;
  const Act* to = l.Act(target).first;
  if (!to) return std::unexpected(ErrMissingAct);
  if (base::Error err = underWay(l, target)) return std::unexpected(err);
  const base::Time t = now().UTC();
  l.Run = Run{.From = l.Current == target ? "" : l.Current,
              .To = std::string(target),
              .Started = t,
              .Minutes = to->ChangeoverMinutes()};
  l.note("start", fmt::format("Changeover to {} started ({} min)", to->Name, l.Run->Minutes), 0, t);
  return &*l.Run;
}

std::pair<Acted, base::Error> Engine::Do(const assistant::Context& ctx, std::string_view target, std::string_view kind,
                                         int expect, std::string_view token) {
  return act(ctx, target, kind, expect, token, false);
}

std::pair<Acted, base::Error> Engine::Skip(const assistant::Context& ctx, std::string_view target,
                                           std::string_view kind) {
  return act(ctx, target, kind, 0, {}, true);
}

std::pair<Acted, base::Error> Engine::act(const assistant::Context& ctx, std::string_view target, std::string_view kind,
                                          int expect, std::string_view token, bool skip) {
  changeover::Store& store = *Store;
  changeover::Store::StepTurn turn(store);
  Acted out;
  auto [lineup, read_err] = store.Get();
  if (read_err) return {out, read_err};
  auto before = plan(ctx, lineup, target);
  if (!before) return {out, before.error()};
  out.Plan = *before;
  const changeover::Plan& p = *before;
  const Step* step = p.StepOf(kind);
  if (!step) return {out, base::Errorf("there's no step {}", base::Quote(kind))};
  // Done only in the journal: a press records it, writing nothing.
  const std::optional<Result> tied = skip ? std::nullopt : unrecorded(lineup, p, kind, step->Changes);
  if (!tied && (step->State == "done" || step->State == "skipped")) {
    return {out, base::Errorf("{}: done already", step->Title)};
  }
  if (step->State == "blocked" && !(skip && step->Skip && step->Offer != "unlock")) {
    return {out, base::NewError(step->Blocked)};
  }
  if (step->State == "waiting") return {out, base::NewError("do the steps above this one first (or skip them)")};
  if (skip && !step->Skip) return {out, base::Errorf("{} can't be skipped", lowerFirst(step->Title))};
  if (!skip && (expect != step->Changes || (!token.empty() && token != step->Token))) return {out, ErrStale};
  // Refused before the console is touched; the recording checks again.
  if (base::Error err = underWay(lineup, p.To.ID)) return {out, err};

  Result r{.Kind = std::string(kind), .At = now().UTC(), .Skipped = skip};
  if (tied) {
    r = *tied;
  } else if (!skip) {
    if (kind == kSave) {
      const std::string name = p.From ? backupName(p.From->Name) : "Before " + p.To.Name;
      auto id = Console->Backup(ctx, name);
      if (!id) return {out, id.error()};
      r.Backup = *id;
      r.Note = name;
    } else if (kind == kBand) {
      r.Band = Console->BandFile();
      if (r.Band != p.To.Band) {
        if (base::Error err = Console->UseBand(p.To.Band)) return {out, err};
      }
    } else if (kind == kHouse) {
      auto d = Console->Differences(lineup.House);
      if (!d) return {out, d.error()};
      HouseChanges h = HouseRestore(d->Diffs, [this](std::string_view path) { return Console->Locked(path); });
      if (!sameChanges(h.Changes, expect, token)) return {out, ErrStale};
      r.Changes = static_cast<int>(h.Changes.size());
      if (!h.Changes.empty()) {
        auto applied =
            Console->Apply(ctx, fmt::format("{} ({} settings)", kHouseReason, h.Changes.size()), h.Changes);
        if (!applied) return {out, applied.error()};
        r.Entry = applied->Entry;
        // Written, as far as anyone can tell: the step is done, and what the
        // console or the disk left unsure stays beside it.
        if (applied->Unsure) r.Note = applied->Unsure->Message();
      } else if (auto t = unrecorded(lineup, p, kind, 0)) {
        r = *t;
      }
    } else if (kind == kConsole) {
      auto setup = Console->Setup(p.To.Band);
      if (!setup) return {out, setup.error()};
      if (!sameChanges(setup->Changes, expect, token)) return {out, ErrStale};
      if (!setup->Changes.empty()) {
        auto applied = Console->Apply(ctx, std::string(kConsoleReason) + p.To.Name, setup->Changes);
        if (!applied) return {out, applied.error()};
        r.Entry = applied->Entry;
        if (applied->Unsure) r.Note = applied->Unsure->Message();
        r.Changes = static_cast<int>(setup->Changes.size());
      } else if (auto t = unrecorded(lineup, p, kind, 0)) {
        r = *t;
      }
    } else if (kind == kMusic) {
      auto played = Console->PlayMusic(ctx);
      if (!played) return {out, played.error()};
      r.Entry = played->Entry;
      // Started, as far as anyone can tell: the step is done, and what the
      // console or the disk left unsure stays beside it.
      if (played->Unsure) r.Note = played->Unsure->Message();
    }
  }

  const std::string title = step->Title;
  // A record the disk can't take yet is kept done with the words saying
  // so: the console went through the step, so it is never offered again.
  bool kept = false;
  auto unsaved = [&](Lineup& l, const base::Error& err) {
    kept = true;
    if (!l.Run) return;
    auto done = l.Run->Done.find(std::string(kind));
    if (done == l.Run->Done.end()) return;
    r.Note = joinNote(r.Note, unsavedWords(err));
    done->second.Note = r.Note;
  };
  auto [after, rec_err] = store.UpdateStep([&](Lineup& l) -> base::Error {
    auto run = start(l, p.To.ID);
    if (!run) return run.error();
    Run& rn = **run;
    if (kind == kSave && !r.Backup.empty() && !rn.From.empty()) {
      if (Act* from = l.Act(rn.From).first) from->Backup = r.Backup;
    }
    const base::Time t = now().UTC();
    // Another step the plan found done only in the journal is recorded
    // with this one: left out, the run would never finish, and a later
    // record would hide its entry.
    for (const Step& other : p.Steps) {
      if (other.Kind == kind || other.State != "done" || !other.Result || rn.Done.contains(other.Kind)) continue;
      rn.Done[other.Kind] = *other.Result;
      if (other.Kind == kConsole) l.Current = p.To.ID;
      l.note(other.Kind, fmt::format("{}: done", other.Title), other.Result->Entry, t);
    }
    rn.Done[std::string(kind)] = r;
    if (kind == kConsole && !skip) l.Current = p.To.ID;
    l.note(kind, fmt::format("{}: {}", title, skip ? "skipped" : "done"), r.Entry, t);
    if (allDone(rn)) {
      rn.Finished = t;
      l.Current = p.To.ID;
      l.note("finish", fmt::format("{} is set up: changeover finished", p.To.Name), 0, t);
    }
    return {};
  }, unsaved);
  out.Result = r;
  // The store's own refusals (a run towards another act begun meanwhile)
  // kept nothing; a write that failed kept the step done.
  if (rec_err && !kept) {
    return {out, base::WrapMessage("the step went through, but it wasn't recorded: " + rec_err.Message(), rec_err)};
  }
  auto fresh = plan(ctx, after, p.To.ID);
  if (!fresh) return {out, fresh.error()};
  out.Plan = std::move(*fresh);
  return {out, {}};
}

base::Result<changeover::Plan> Engine::Undo(const assistant::Context& ctx, std::string_view kind) {
  changeover::Store& store = *Store;
  changeover::Store::StepTurn turn(store);
  if (Console->RackLocked()) return std::unexpected(ErrRack);
  auto [lineup, read_err] = store.Get();
  if (read_err) return std::unexpected(read_err);
  const base::Error no_run = base::NewError("there's no changeover to undo");
  if (!lineup.Run) return std::unexpected(no_run);
  const Run& run = *lineup.Run;
  std::optional<Result> held;
  if (auto found = run.Done.find(std::string(kind)); found != run.Done.end() && !found->second.Undone) {
    held = found->second;
  } else if (kind == kHouse || kind == kConsole) {
    // Done in the journal, not yet in the line-up: the plan the page shows
    // offers its Undo, so the Undo finds it the same way.
    auto p = plan(ctx, lineup, run.To);
    if (!p) return std::unexpected(p.error());
    if (const Step* s = p->StepOf(kind); s && s->State == "done" && s->Result) held = s->Result;
  }
  if (!held || held->Skipped) return std::unexpected(base::NewError("that step isn't done"));
  const Result r = *held;
  if (kind == kSave) {
    return std::unexpected(base::NewError("a saved backup stays saved: delete it on the Back Panel if you don't want it"));
  }
  std::string warning;
  if (kind == kBand) {
    if (!r.Band.empty() && Console->BandFile() != r.Band) {
      if (base::Error err = Console->UseBand(r.Band)) return std::unexpected(err);
    }
  } else if (kind == kHouse || kind == kConsole) {
    // Said undone, a step that wrote nothing would leave the desk as it is
    // while the page says it was put back.
    if (r.Entry <= 0) {
      return std::unexpected(base::NewError(
          "that step changed nothing on the console, so there's nothing to undo: Recent changes lists what did"));
    }
    // Taken by the console but not confirmed, the undo is done all the
    // same: the line-up follows it, and the warning goes beside it.
    auto undone = Console->Undo(ctx, r.Entry);
    if (!undone) return std::unexpected(undone.error());
    warning = std::move(*undone);
  } else if (kind == kMusic) {
    if (base::Error err = Console->StopMusic(ctx)) return std::unexpected(err);
  }
  bool kept = false;
  auto [after, err] = store.UpdateStep(
      [&](Lineup& l) -> base::Error {
        if (!l.Run) return no_run;
        l.Run->Done.erase(std::string(kind));
        l.Run->Finished.reset();
        if ((kind == kBand || kind == kConsole) && l.Current == l.Run->To) l.Current = l.Run->From;
        l.note("undo", fmt::format("Undid: {}", kind), r.Entry, now());
        return {};
      },
      [&](Lineup&, const base::Error&) { kept = true; });
  // Undone on the console and kept so in memory: said as undone, with
  // what the file is missing, so that nobody undoes it again.
  if (err && kept) return std::unexpected(base::WrapMessage(undoneUnsaved(err), err));
  if (err) return std::unexpected(err);
  if (!after.Run) return std::unexpected(no_run);
  auto fresh = plan(ctx, after, after.Run->To);
  if (fresh) fresh->Warning = std::move(warning);
  return fresh;
}

std::pair<Lineup, base::Error> Engine::Cancel() {
  return Store->Update([](Lineup& l) -> base::Error {
    if (!l.Run) return {};
    if (!l.Run->Finished) {
      for (const auto& [kind, r] : l.Run->Done) {
        if (!r.Skipped && !r.Undone && kind != kSave) {
          return base::NewError("steps of this changeover are done: undo them first, or finish it");
        }
      }
    }
    l.Run.reset();
    return {};
  });
}

}  // namespace tovanel::changeover
