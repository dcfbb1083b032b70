// Moving a running service along its run with one GO key: GO, Back and a
// jump from the step list, and a due time point's Go. Each move plans its
// target step afresh, applies it as one journal entry and records in
// golive.json what it changed, so a later Back (or an undo made anywhere)
// puts the show back where it was. The state in hand is always replaced by
// the one the store hands back.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/log.h"
#include "internal/console/client.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/peoplewords.h"
#include "internal/stage/reading.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/state/stands.h"

namespace tovanel::golive {

namespace {

constexpr std::string_view kManager = " (stage manager)";

// The day a time reads as in its own offset, the date its text would give:
// a held GO compares two numbers where it formatted the date anew, and a
// clock that passes midnight or is set back over it still gives another.
int64_t dayOf(const base::Time& t) {
  constexpr int64_t kSecondsADay = 24 * 60 * 60;
  const int64_t wall = t.Unix() + t.Offset();
  return wall / kSecondsADay - (wall % kSecondsADay < 0 ? 1 : 0);
}

std::string reasonOf(std::string_view how, std::string_view name, std::string_view who) {
  std::string_view prefix;
  if (how == "go") prefix = "GO: ";
  if (how == "back") prefix = "Back to ";
  if (how == "jump") prefix = "Jump to ";
  if (how == "prompt") prefix = "Go Live: ";
  // Made once at its length: a GO's words are among its work before it sends.
  std::string reason;
  reason.reserve(prefix.size() + name.size());
  reason.append(prefix).append(name);
  if (who.empty()) return reason;
  std::string person(who);
  if (person.ends_with(kManager)) person.resize(person.size() - kManager.size());
  return "Handoff, " + person + ": " + reason;
}

// Who a channel is, for the lead choices: the person on it when the
// console can be read, else the cue pages' name for it. The plan's own read
// of the console holds every channel's name and input, which is all a
// channel's person reads.
std::function<std::string(std::string_view)> leadNamer(const Run::Parts& c, const stage::goplan::GoPlan& plan) {
  if (c.Stage && c.Stage->Assistant && c.Stage->Assistant->Cache) {
    std::shared_ptr<const assistant::Model> model = plan.Read ? plan.Read : c.Stage->Assistant->SharedModel()->Shared();
    auto words = std::make_shared<stage::roster::PeopleWords>(stage::roster::MakePeopleWords(*c.Stage, std::move(model)));
    return [words](std::string_view path) { return words->Person(path); };
  }
  return NamerOf(c);
}

// The song's lead choices after a step with these changes; none for none.
std::optional<std::vector<cues::Lead>> leadsOf(const cues::Changes& ch, const live::ServiceState& st,
                                               const std::function<std::string(std::string_view)>& name) {
  if (ch.Has("shutdown") || ch.Lead == "off") return std::vector<cues::Lead>{};
  if (ch.Lead.empty()) return st.Leads;
  std::vector<cues::Lead> out{{.Label = name(ch.Lead) + " (the lead)", .Path = ch.Lead}};
  for (const cues::Lead& l : ch.Leads) out.push_back(l);
  return out;
}

// The move the run stands on: the record under the lead switches made on
// it that led where the run stands; none when the top record is another.
const live::Pos* standingMove(const live::ServiceState& state) {
  size_t under = state.Steps.size();
  while (under > 0 && state.Steps[under - 1].Switch && state.Steps[under - 1].To == state.At) --under;
  if (under == 0) return nullptr;
  const live::Pos& move = state.Steps[under - 1];
  if (move.Switch || move.To != state.At) return nullptr;
  return &move;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ". ") + p;
  return out;
}

}  // namespace

base::Json EntryJSON(const std::optional<assistant::Entry>& e) {
  if (!e) return nullptr;
  return base::Json::parse(assistant::EncodeEntry(*e));
}

void to_json(base::Json& j, const Moved& v) {
  j = base::Json{{"entry", EntryJSON(v.Entry)}, {"plan", v.Plan}, {"state", v.State}, {"run", v.Run}};
  if (!v.Warning.empty()) j["warning"] = v.Warning;
  if (v.OpenPanel) j["open_panel"] = true;
}

base::Result<int64_t> StepTarget(const std::vector<serviceplan::Step>& steps, std::string_view at,
                                 std::string_view how, std::string_view to) {
  const int64_t c = at.empty() ? -1 : serviceplan::Index(steps, at);
  const auto count = static_cast<int64_t>(steps.size());
  if (how == "go") {
    if (c + 1 >= count)
      return std::unexpected(base::WrapMessage("that was the last cue: there's nothing after it", ErrNowhere));
    return c + 1;
  }
  if (how == "back") {
    if (c <= 0)
      return std::unexpected(base::WrapMessage("this is the first cue: there's nothing before it", ErrNowhere));
    return c - 1;
  }
  if (how == "jump") {
    const int64_t t = serviceplan::Index(steps, to);
    if (t < 0) return std::unexpected(ErrNowhere);
    return t;
  }
  return std::unexpected(base::WrapMessage(R"(do is "go", "back" or "jump")", ErrNowhere));
}

// The move itself, from state (followed already) to the step at target in
// the service's run, steps (its Sequence, made once by the caller): with
// takes_back the current step's lead switches, newest first, and then its
// own entry are undone; then the target is planned, applied as one journal
// entry and recorded in golive.json and the cue log. A failure to plan or
// apply is a PlanErr; an undo the console didn't answer (known gone, or
// silent to its reads) refuses the move with its words.
base::Result<Moved> Run::step(const assistant::Context& ctx, const serviceplan::Service& service,
                              const std::vector<serviceplan::Step>& steps, live::ServiceState state, int64_t target,
                              std::string_view how, bool takes_back, std::string_view who,
                              StepPlanned* ahead) const {
  const Parts& c = parts_;
  if (target < 0 || target >= static_cast<int64_t>(steps.size())) {
    return std::unexpected(base::NewError("that cue isn't on the timeline any more"));
  }
  const serviceplan::Step& step = steps[static_cast<size_t>(target)];
  // Only the step's own cue is read before the writes; of the library, the
  // cues its run names after them, for the run's view.
  std::optional<cues::Cue> cue;
  if (!step.Cue.empty() && !ahead) {
    auto found = c.Services->LibraryCue(step.Cue);
    if (!found) return std::unexpected(found.error());
    cue = std::move(*found);
  }

  std::vector<std::string> warnings;
  std::vector<int64_t> took_back;
  // What the move takes back, kept with it so that its Undo puts it back;
  // a move that takes nothing back keeps nothing, and copies nothing of the
  // run's lead before its writes.
  live::Taken taken = takes_back ? state.Taking() : live::Taken{};
  // The records taken back stay in memory until the target's writes have
  // gone out, and are stored with its record; a move that stops before
  // stores them alone, since their undos did reach the console.
  int unwound = 0;
  const auto unwind = [&unwound](live::ServiceState& st) {
    for (int i = 0; i < unwound; ++i) st.Unwind();
  };
  serviceplan::Store* const states = states_;
  const auto stopped = [&](base::Error err) -> base::Error {
    if (unwound == 0) return err;
    if (auto st = states->UpdateState(service.ID, unwind); !st) return st.error();
    return err;
  };
  // The undos and the plan below start from the cache, which holds the
  // values before at whatever the last press's writes weren't read back
  // (a plan made ahead was checked against that already).
  if (base::Error err = ahead ? base::Error() : confirmLast(ctx)) return std::unexpected(err);
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  // An undo the console didn't answer wrote nothing: the step stays on the
  // desk, so the move is refused as a GO is, the run where it was.
  const auto unanswered = [](const base::Error& err) {
    return base::Is(err, assistant::ErrConsoleGone) || console::Unreachable(err);
  };
  if (takes_back && change && !ahead) {
    // The step the run stands on, named when its undo is refused.
    const int64_t cur = serviceplan::Index(steps, state.At);
    const std::string current = cur >= 0 ? steps[static_cast<size_t>(cur)].Name : state.At;
    // What led the run to the step it stands on is taken back: the lead
    // switches made there, newest first (the step's own entry can't be
    // undone while a later switch still stands over it), then the records
    // under them until one that moved the run leaves it on the target or
    // before it. A record that began where it ended (a Back or a jump that
    // played its own target again) moved the run nowhere, and one that began
    // past the target (a jump back from further on) left the desk as that
    // later step had it, its lead ducking the others: stopping at either
    // would play the target over a desk no step up to it had, and a second
    // Back, or a jump back to a step with no lead, would leave that lead on
    // the console. A record that wrote nothing has nothing to undo on the
    // console, but goes all the same.
    const auto undoOwn = [&]() -> base::Error {
      // A macro still fading would write over the values put back.
      if (c.Macros && c.Macros->Finish) c.Macros->Finish();
      const int64_t id = state.AtEntry;
      auto undone = change->Undo(ctx, id, false);
      if (!undone && unanswered(undone.error())) return stopped(undone.error());
      if (!undone) {
        warnings.push_back(
            fmt::format("{} couldn't be taken back, so it stays ({})", current, change->ErrorWords(undone.error())));
        return {};
      }
      if (undone->Unsure) warnings.push_back(undone->Unsure->Message());
      took_back.push_back(id);
      // A lead switch on it that couldn't be undone is on top: what this
      // takes back isn't the step's own record, and couldn't be put back
      // as it was.
      if (state.Unwind()) ++unwound;
      taken = state.Taking();
      return {};
    };
    const auto named = [&steps](std::string_view id) {
      const int64_t k = serviceplan::Index(steps, id);
      return k >= 0 ? steps[static_cast<size_t>(k)].Name : std::string(id);
    };
    // A step gone from the run, or none, is before the target.
    const auto reached = [&] { return serviceplan::Index(steps, state.At) <= target; };
    // A record that played its step again over the step's own record, and
    // wrote only what that record had left there, left the desk as the step
    // did: the values its writes covered were somebody's since the step (a
    // hand change that a take-back put back before the replay). Undoing it
    // would bring that person's value back for a moment only to have the
    // step's own undo refuse it as changed since; the step's undo alone puts
    // back what both left.
    const auto replayed = [&](const live::Pos& top) {
      if (top.Switch || top.From != top.To || top.Entry == 0 || state.Steps.size() < 2) return false;
      const live::Pos& under = state.Steps[state.Steps.size() - 2];
      if (under.Switch || under.To != top.To || under.Entry == 0) return false;
      const std::optional<assistant::Entry> again = change->Journal->Get(top.Entry);
      const std::optional<assistant::Entry> first = change->Journal->Get(under.Entry);
      if (!again || !first || again->UndoneBy != 0 || first->UndoneBy != 0) return false;
      return std::ranges::all_of(again->Changes, [&](const assistant::Change& c) {
        if (c.Restore || c.Unconfirmed) return false;
        return std::ranges::any_of(first->Changes, [&](const assistant::Change& f) {
          return f.Path == c.Path && !f.Restore && !f.Unconfirmed && assistant::SameRecorded(f.After, c.After);
        });
      });
    };
    bool moved = false;
    while (!moved && !state.Steps.empty() && state.Steps.back().To == state.At) {
      const live::Pos top = state.Steps.back();
      int64_t undo = 0;
      if (top.Entry != 0 && replayed(top)) {
        // Taken back with no undo of its own: the step's undo next is its.
      } else if (top.Entry != 0) {
        if (!top.Switch && c.Macros && c.Macros->Finish) c.Macros->Finish();
        auto undone = change->Undo(ctx, top.Entry, false);
        if (!undone && unanswered(undone.error())) return std::unexpected(stopped(undone.error()));
        // An undo that went out and is recorded is made, though the console
        // didn't confirm it or its entry waits for the disk: said beside.
        if (!undone && top.Switch) {
          warnings.push_back(fmt::format("the lead couldn't be put back ({})", change->ErrorWords(undone.error())));
          if (state.AtEntry != 0) {
            if (base::Error err = undoOwn()) return std::unexpected(err);
          }
          break;
        }
        if (!undone) {
          warnings.push_back(fmt::format("{} couldn't be taken back, so it stays ({})", named(top.To),
                                         change->ErrorWords(undone.error())));
          break;
        }
        if (undone->Unsure) warnings.push_back(undone->Unsure->Message());
        took_back.push_back(top.Entry);
        undo = undone->Entry.ID;
      }
      if (!state.TakeBack(taken, undo)) break;
      ++unwound;
      moved = !top.Switch && top.From != top.To && reached();
    }
  }

  // Its lines and levels are worked out once the writes are out. A plan
  // made ahead is taken from where it is held, not moved through a copy.
  base::Result<StepPlanned> fresh;
  if (!ahead) {
    fresh = PlanStep(c, cue ? &*cue : nullptr, service, state, step, true);
    if (!fresh) return std::unexpected(stopped(fresh.error()));
  }
  StepPlanned& planned = ahead ? *ahead : *fresh;
  stage::goplan::GoPlan plan = std::move(planned.Plan);

  const std::string reason = reasonOf(how, step.Name, who);
  auto applied = apply(ctx, who, reason, plan);
  WordsNow(plan);
  if (!applied) return std::unexpected(stopped(PlanErr{.Err = applied.error(), .Plan = plan}.Make()));
  if (!applied->Warning.empty()) warnings.push_back(applied->Warning);
  std::optional<assistant::Entry>& entry = applied->Entry;

  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  live::Pos record = state.Before();
  record.To = step.ID;
  record.Entry = entry ? entry->ID : 0;

  const cues::Changes& changes = planned.Changes;
  // Only a step that names a new lead asks who is on it.
  std::function<std::string(std::string_view)> name;
  if (!changes.Lead.empty() && changes.Lead != "off" && !changes.Has("shutdown")) name = leadNamer(c, plan);
  const serviceplan::Point* point =
      step.Kind == "anchor" && step.Point >= 0 && static_cast<size_t>(step.Point) < service.Timeline.size()
          ? &service.Timeline[static_cast<size_t>(step.Point)]
          : nullptr;
  auto stored = states_->UpdateState(service.ID, [&](live::ServiceState& st) {
    unwind(st);
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
    if (auto leads = leadsOf(changes, st, name)) st.Leads = std::move(*leads);
    if (step.Group.empty() && changes.Lead.empty()) st.Leads.clear();
    if (point) {
      if (!st.Done(point->ID)) {
        st.DonePoints.push_back(point->ID);
        record.Done = point->ID;
      }
      if (point->Kind == "start") {
        if (!st.StartedAt) {
          st.StartedAt = now;
          record.Started = true;
        }
        st.Rooms = plan.Rooms;
        st.Finished = false;
      }
    }
    if (plan.Shutdown) {
      if (!st.Finished) record.Finished = true;
      st.Finished = true;
      st.Pressed.clear();
      st.Lead.clear();
      st.Ducked.clear();
      st.Leads.clear();
    }
    st.Moved(record);
    if (!taken.Steps.empty()) st.TookBack = taken;
    st.Log(cues::LogEntry{.At = now,
                          .ID = step.ID,
                          .Name = step.Name,
                          .Kind = step.Kind,
                          .How = std::string(how),
                          .Section = step.Section,
                          .Planned = step.Kind == "anchor" ? step.Time : "",
                          .Entry = record.Entry,
                          .Who = std::string(who),
                          .TookBack = took_back});
  });
  if (!stored) return std::unexpected(stored.error());
  std::vector<int64_t> made = took_back;
  if (record.Entry != 0) made.push_back(record.Entry);
  pressed(std::move(made), step.Name);

  base::LoggerOr(c.Log).Info("admin: go live step", {{"service", service.ID},
                                                     {"step", step.ID},
                                                     {"how", how},
                                                     {"changes", static_cast<int64_t>(plan.Changes.size())},
                                                     {"who", who}});
  // The answer goes without the plan's read of the console (its routing
  // and labels, for the lead's name above): freed here, before the next GO
  // is planned, rather than with the answer, the allocator tidies its many
  // parts away in that planning's work, not in the next GO's before its
  // first send.
  plan.Read.reset();
  // The step is made and stored: an unreadable library only empties the run's names.
  const cues::Library lib = RunLibrary(c, service);
  Moved out{.Service = service,
            .Entry = std::move(entry),
            .Plan = plan,
            .State = *stored,
            .Run = RunOf(c, lib, service, *stored),
            .Warning = joined(warnings),
            .OpenPanel = plan.OpenPanel,
            .Said = {}};
  if (out.Run.Current) out.Said = out.Run.Current->Name;
  return out;
}

base::Result<Moved> Run::stepFrom(const assistant::Context& ctx, const serviceplan::Service& service,
                                  const Move& move) const {
  // A GO reads only the records on top, all it can take back; a Back or a
  // jump back takes back records until the run stands on its target or
  // before it, which can be more than those: it reads them all, or the
  // records under the tail would stay on the desk (the lead of a song
  // further on ducking the others under the target).
  const bool back = move.How == "back" || move.How == "jump";
  auto followed = followUndos(service.ID, back);
  if (!followed) return std::unexpected(MoveErr{.Err = StoreFailed(followed.error())}.Make());
  live::ServiceState& state = *followed;
  // Nothing of a move reads the cue log it carries: the store adds its line.
  state.LogEntries.clear();
  // A refusal's run shows the last cue logged, which the state read for
  // the step leaves out.
  const auto run = [this, &service] {
    return RunOf(parts_, RunLibrary(parts_, service),
                 service, parts_.Services->State(service.ID).value_or(live::ServiceState{}));
  };
  if (move.At && *move.At != state.At)
    return std::unexpected(MoveErr{.Err = live::ErrMoved, .Run = run()}.Make());
  const std::vector<serviceplan::Step> steps = service.Sequence();
  auto target = StepTarget(steps, state.At, move.How, move.To);
  if (!target) return std::unexpected(MoveErr{.Err = target.error(), .Run = run()}.Make());
  bool takes_back = move.How == "back";
  if (move.How == "jump") {
    const int64_t cur = serviceplan::Index(steps, state.At);
    takes_back = cur >= 0 && *target <= cur;
  }
  auto done = step(ctx, service, steps, std::move(state), *target, move.How, takes_back, move.Who);
  if (!done) return std::unexpected(MoveErr{.Err = done.error()}.Make());
  return done;
}

base::Result<Moved> Run::Step(const assistant::Context& ctx, const Move& move) const { return Step(ctx, move, {}); }

base::Result<Moved> Run::Step(const assistant::Context& ctx, const Move& move,
                              const std::function<void(Moved& done)>& landed) const {
  base::MutexLock hold(mu_);
  std::optional<base::Result<Moved>> sent = armedGo(ctx, move);
  if (!sent) {
    auto service = find(move.Which, false);
    if (!service) return std::unexpected(service.error());
    sent = stepFrom(ctx, *service, move);
  }
  if (*sent && landed) landed(**sent);
  if (*sent) arm(move.Which);
  return std::move(*sent);
}

base::Result<Moved> Run::Undo(const assistant::Context& ctx, const struct Which& which, std::string_view at,
                              int64_t entry) const {
  base::MutexLock hold(mu_);
  auto service = find(which, false);
  if (!service) return std::unexpected(service.error());
  auto undone = undoMove(ctx, *service, at, entry);
  if (undone) arm(which);
  return undone;
}

std::optional<base::Result<Moved>> Run::UndoEntry(const assistant::Context& ctx, int64_t entry) const {
  if (entry == 0) return std::nullopt;
  base::MutexLock hold(mu_);
  // The service in use: the one a run stands on is today's, or the panel's.
  auto service = find({.ID = "", .Panel = true}, false);
  if (!service) return std::nullopt;
  auto state = followUndos(service->ID, false);
  if (!state) return std::nullopt;
  const live::Pos* move = standingMove(*state);
  if (!move) return std::nullopt;
  if (move->Entry == entry) return undoMove(ctx, *service, state->At, entry);
  // A Back's, or a jump back's, undo of a record it took back is the
  // move's entry on Recent changes when it wrote nothing else there: undone
  // alone it would put that step's writes back on the desk while the run
  // stays on the target, and the next GO would play them a second time. It
  // undoes the whole move, as its Undo here does, the run standing again
  // where the move began.
  const std::optional<live::Taken>& taken = state->TookBack;
  if (!taken || std::find(taken->Undos.begin(), taken->Undos.end(), entry) == taken->Undos.end()) {
    return std::nullopt;
  }
  auto undone = undoMove(ctx, *service, state->At, move->Entry);
  if (!undone || undone->Entry) return undone;
  // What Recent changes shows as made is the undo of the entry it named.
  const assistant::Service* change = parts_.Stage ? parts_.Stage->Assistant.get() : nullptr;
  if (change && change->Journal) {
    const std::optional<assistant::Entry> asked = change->Journal->Get(entry);
    if (asked && asked->UndoneBy != 0) undone->Entry = change->Journal->Get(asked->UndoneBy);
  }
  return undone;
}

base::Result<Moved> Run::undoMove(const assistant::Context& ctx, const serviceplan::Service& found,
                                  std::string_view at, int64_t entry) const {
  const Parts& c = parts_;
  const serviceplan::Service* const service = &found;
  auto followed = followUndos(service->ID, false);
  if (!followed) return std::unexpected(MoveErr{.Err = StoreFailed(followed.error())}.Make());
  live::ServiceState& state = *followed;
  const auto run = [this, &service] {
    return RunOf(parts_, RunLibrary(parts_, *service), *service,
                 parts_.Services->State(service->ID).value_or(live::ServiceState{}));
  };
  // Another move there is another device's.
  const live::Pos* move = standingMove(state);
  if (at != state.At || !move || move->Entry != entry) {
    return std::unexpected(MoveErr{.Err = live::ErrMoved, .Run = run()}.Make());
  }
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  if (!change) return std::unexpected(stage::ErrGoLiveNeeds);
  if (base::Error err = confirmLast(ctx)) return std::unexpected(MoveErr{.Err = std::move(err)}.Make());
  // An undo the console refused reaches the page in the change lines'
  // words, its own error kept beneath.
  const auto said = [change](const base::Error& err) { return base::WrapMessage(change->ErrorWords(err), err); };

  const std::vector<serviceplan::Step> steps = service->Sequence();
  const auto name_of = [&steps](std::string_view id) {
    const int64_t k = serviceplan::Index(steps, id);
    return k >= 0 ? steps[static_cast<size_t>(k)].Name : std::string(id);
  };
  std::vector<std::string> warnings;
  std::vector<int64_t> took_back;
  int unwound = 0;
  const auto unwind = [&unwound](live::ServiceState& st) {
    for (int i = 0; i < unwound; ++i) st.Unwind();
  };
  serviceplan::Store* const states = states_;
  // What was undone before a refusal stays undone, and so off the run.
  const auto stopped = [&](base::Error err) -> base::Result<Moved> {
    if (unwound > 0) {
      if (auto st = states->UpdateState(service->ID, unwind); !st)
        return std::unexpected(MoveErr{.Err = StoreFailed(st.error())}.Make());
    }
    return std::unexpected(MoveErr{.Err = std::move(err)}.Make());
  };

  // The lead switches made on it first, newest first, as a Back takes them.
  while (!state.Steps.empty() && state.Steps.back().Switch && state.Steps.back().To == state.At) {
    if (const int64_t id = state.Steps.back().Entry; id != 0) {
      auto undone = change->Undo(ctx, id, false);
      if (!undone) return stopped(said(undone.error()));
      if (undone->Unsure) warnings.push_back(undone->Unsure->Message());
      took_back.push_back(id);
    }
    state.Unwind();
    ++unwound;
  }
  const int64_t own = state.Steps.back().Entry;
  const std::optional<live::Taken> taken = state.TookBack;
  std::optional<assistant::Entry> undo;
  if (own != 0) {
    // A macro still fading would write over the values put back.
    if (c.Macros && c.Macros->Finish) c.Macros->Finish();
    auto undone = change->Undo(ctx, own, false);
    if (!undone) return stopped(said(undone.error()));
    if (undone->Unsure) warnings.push_back(undone->Unsure->Message());
    took_back.push_back(own);
    undo = std::move(undone->Entry);
  }
  state.Unwind();
  ++unwound;

  // Then what the move took back, in the order it stood: the step's own
  // entry before the lead switches made over it.
  std::vector<int64_t> redone;
  if (taken) {
    for (size_t i = 0; i < taken->Steps.size() && i < taken->Undos.size(); ++i) {
      // A record that wrote nothing was taken back without an undo, and
      // comes back without one.
      if (taken->Undos[i] == 0) {
        redone.push_back(0);
        continue;
      }
      auto again = change->Undo(ctx, taken->Undos[i], false);
      if (!again) {
        const std::string words = change->ErrorWords(again.error());
        const live::Pos& p = taken->Steps[i];
        warnings.push_back(
            p.Switch ? fmt::format("the lead couldn't be put back ({})", words)
                     : fmt::format("{} couldn't be put back, so it stays taken back ({})", name_of(p.To), words));
        break;
      }
      if (again->Unsure) warnings.push_back(again->Unsure->Message());
      redone.push_back(again->Entry.ID);
    }
  }

  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  auto stored = states_->UpdateState(service->ID, [&](live::ServiceState& st) {
    unwind(st);
    if (taken) st.PutBack(*taken, redone);
    // The cue log says the show is back on the step the move began on.
    const int64_t k = serviceplan::Index(steps, st.At);
    if (k < 0) return;
    const serviceplan::Step& back = steps[static_cast<size_t>(k)];
    st.Log(cues::LogEntry{.At = now,
                          .ID = back.ID,
                          .Name = back.Name,
                          .Kind = back.Kind,
                          .How = "undo",
                          .Section = back.Section,
                          .Planned = "",
                          .Entry = undo ? undo->ID : 0,
                          .Who = "",
                          .TookBack = took_back});
  });
  if (!stored) return std::unexpected(MoveErr{.Err = StoreFailed(stored.error())}.Make());
  std::vector<int64_t> made = took_back;
  std::copy_if(redone.begin(), redone.end(), std::back_inserter(made), [](int64_t id) { return id != 0; });
  pressed(std::move(made), name_of(stored->At));

  base::LoggerOr(c.Log).Info("admin: go live undo", {{"service", service->ID}, {"entry", entry}, {"at", stored->At}});
  // The undo is made and stored: an unreadable library only empties the run's names.
  const cues::Library lib = RunLibrary(c, *service);
  Moved out{.Service = *service,
            .Entry = std::move(undo),
            .Plan = {},
            .State = *stored,
            .Run = RunOf(c, lib, *service, *stored),
            .Warning = joined(warnings),
            .OpenPanel = false,
            .Said = {}};
  if (out.Run.Current) out.Said = out.Run.Current->Name;
  return out;
}

base::Result<Moved> Run::DuePoint(const assistant::Context& ctx, std::string_view service_id,
                                  std::string_view point_id, int64_t rev) const {
  base::MutexLock hold(mu_);
  const Parts& c = parts_;
  auto service = find({.ID = std::string(service_id)}, true);
  if (!service) return std::unexpected(service.error());
  if (rev != service->Rev) return std::unexpected(base::MakeError(ChangedErr{.Current = *service}));
  const serviceplan::Point* point = service->Point(point_id);
  if (!point) return std::unexpected(ErrPointGone);
  auto followed = followUndos(service->ID, true);
  if (!followed) return std::unexpected(StoreFailed(followed.error()));
  live::ServiceState& state = *followed;
  if (state.Done(point->ID)) {
    return std::unexpected(
        base::MakeError(DoneErr{.Text = fmt::format("{} was done already", point->Name), .State = state}));
  }
  if (!state.At.empty() && !state.Finished) {
    // While the run is on GO a due point is played by a jump to it, which
    // the bar offers then, so that the run's place and a Back stay true.
    RunView run = RunOf(c, RunLibrary(c, *service), *service, state);
    const std::string on = run.Current ? run.Current->Name : state.At;
    return std::unexpected(base::MakeError(RunningErr{
        .Text = fmt::format("the {} is running on GO ({} is on now): jump to {} from the bar or the cue list",
                            words().Plan, on, point->Name),
        .Run = std::move(run)}));
  }
  const std::vector<serviceplan::Step> steps = service->Sequence();
  const int64_t target = serviceplan::Index(steps, point->ID);
  auto done = step(ctx, *service, steps, std::move(state), target, "prompt", false, "");
  if (!done) return std::unexpected(done.error());
  arm({.ID = service->ID});
  return std::move(*done);
}

// ---- The next GO, planned ahead ----

void Run::arm(const struct Which& which) const {
  armed_.reset();
  const Parts& c = parts_;
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  if (!c.Services || !change || !change->Cache) return;
  // Never from a copy the console hasn't confirmed: such a GO reads it
  // again first, and plans then. Taken before the look, an entry added
  // since shows at the GO.
  const int64_t newest = change->Journal ? change->Journal->Newest() : 0;
  if (change->Journal && !assistant::UnconfirmedOf(*change->Journal, last_).empty()) return;
  if (stage::PlanReadiness(change->Cache.get())) return;
  // Both marks are taken before anything is read, so whatever changes
  // while the plan is made shows at the GO.
  auto versions = c.Services->Stamp();
  if (!versions) return;
  const uint64_t mark = change->Cache->MoveMark();
  const int64_t day = dayOf(c.Services->Clock());
  auto service = find(which, false);
  if (!service) return;
  // Which GO finds this service, whichever way it names it.
  const auto found = [&](const struct Which& by) {
    if (by.ID == which.ID && by.Panel == which.Panel) return service->ID;
    auto other = find(by, false);
    return other ? other->ID : std::string();
  };
  std::string today = found({.ID = "", .Panel = false});
  std::string panel = found({.ID = "", .Panel = true});
  auto state = states_->StateForMove(service->ID);
  if (!state) return;
  if (std::shared_ptr<assistant::Journal> journal = change->Journal) {
    const auto undone = [&journal](int64_t id) {
      const std::optional<int64_t> by = journal->UndoneBy(id);
      return by && *by != 0;
    };
    // Following them writes golive.json: the GO does that, and plans.
    if (state->Follows(undone)) return;
  }
  std::vector<serviceplan::Step> steps = service->Sequence();
  auto target = StepTarget(steps, state->At, "go", "");
  if (!target) return;
  const serviceplan::Step& next = steps[static_cast<size_t>(*target)];
  std::optional<cues::Cue> cue;
  if (!next.Cue.empty()) {
    auto found = c.Services->LibraryCue(next.Cue);
    if (!found) return;
    cue = std::move(*found);
  }
  // Only a cue's plan that says what it follows from is held: one that
  // writes from the values at its writes alone, or a lead's (its boost,
  // the other vocals ducked, the earlier ducking brought back) on the band
  // file, the routing and the mixes. The rooms, the mains and house music
  // are found on more of the console than that. A lock that left something
  // out may be lifted before the GO.
  auto [changes, by_cue] = StepChanges(cue ? &*cue : nullptr, next);
  if (!by_cue || !changes.Do.empty() || !changes.House.empty() || changes.Track > 0) return;
  auto planned = PlanStep(c, cue ? &*cue : nullptr, *service, *state, next, true);
  if (!planned || !planned->Plan.Reads || !planned->Plan.Skipped.empty()) return;
  armed_ = std::make_shared<Armed>(Armed{.Day = day,
                                         .TodayID = std::move(today),
                                         .PanelID = std::move(panel),
                                         .Versions = *versions,
                                         .Mark = mark,
                                         .Newest = newest,
                                         .Service = std::move(*service),
                                         .Steps = std::move(steps),
                                         .State = std::move(*state),
                                         .Target = *target,
                                         .Planned = std::move(*planned)});
}

std::optional<base::Result<Moved>> Run::armedGo(const assistant::Context& ctx, const Move& move) const {
  std::shared_ptr<Armed> a = std::exchange(armed_, nullptr);
  if (!a || move.How != "go") return std::nullopt;
  const Parts& c = parts_;
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  if (!change || !change->Cache) return std::nullopt;
  const std::string& named = move.Which.ID.empty() ? (move.Which.Panel ? a->PanelID : a->TodayID) : move.Which.ID;
  if (named != a->Service.ID) return std::nullopt;
  // A move from another place than the run's is refused by the full path, with the run.
  if (move.At && *move.At != a->State.At) return std::nullopt;
  // What a press made since is read back first, as for any GO; what that
  // brings into the cache counts as a move below. With nothing journalled
  // since the arming found the last press read back, there is nothing to
  // read: the journal isn't looked through entry by entry again.
  const bool journalled = !change->Journal || change->Journal->Newest() != a->Newest;
  if (journalled) {
    if (base::Error err = confirmLast(ctx)) return std::unexpected(MoveErr{.Err = std::move(err)}.Make());
  }
  if (!stands(*a, move.Which.ID.empty())) return std::nullopt;
  // An undo made elsewhere of what the run stands on is an entry of its
  // own: with none since the arming found nothing to follow, there is
  // still nothing, and the run's entries aren't asked of the journal again.
  if (std::shared_ptr<assistant::Journal> journal = journalled ? change->Journal : nullptr) {
    const auto undone = [&journal](int64_t id) {
      const std::optional<int64_t> by = journal->UndoneBy(id);
      return by && *by != 0;
    };
    if (a->State.Follows(undone)) return std::nullopt;
  }
  auto done = step(ctx, a->Service, a->Steps, std::move(a->State), a->Target, "go", false, move.Who, &a->Planned);
  if (!done) return std::unexpected(MoveErr{.Err = done.error()}.Make());
  return done;
}

bool Run::stands(const Armed& a, bool dated) const {
  const Parts& c = parts_;
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  if (!change || !change->Cache || stage::PlanReadiness(change->Cache.get())) return false;
  // The plans, the show and the run as stored, each as the plan read them.
  auto versions = c.Services->Stamp();
  if (!versions || !(*versions == a.Versions)) return false;
  if (dated && dayOf(c.Services->Clock()) != a.Day) return false;
  // The console where the plan follows from it, the band file and the
  // mix types as it read them.
  const stage::goplan::PlanReads& reads = *a.Planned.Plan.Reads;
  const auto read = [&reads](std::string_view path) { return reads.Covers(path); };
  if (!state::NothingReadMoved(*change->Cache, a.Mark, read) || !stage::goplan::FilesStand(*c.Stage, reads)) {
    return false;
  }
  // A lock put on since leaves its write out, as a plan made now would.
  return std::none_of(a.Planned.Plan.Changes.begin(), a.Planned.Plan.Changes.end(),
                      [&c](const assistant::SetRequest& w) { return !c.Stage->LockedWhy(w.Path).empty(); });
}

void Run::rearm(const std::string& service_id) const {
  base::MutexLock hold(mu_);
  if (armed_ && armed_->Service.ID == service_id && stands(*armed_, true)) return;
  arm({.ID = service_id});
}

// ---- Which service ----

std::string Run::edition() const {
  if (parts_.Edition) return parts_.Edition();
  if (parts_.Stage && parts_.Stage->Edition) return parts_.Stage->Edition();
  return "";
}

PlanWords Run::words() const {
  const std::string e = edition();
  if (e.empty() || e == "standard") return {"show", "Set list"};
  return {"service", "Service"};
}

base::Error Run::Needs() const { return stage::goplan::GoLiveNeeds(parts_.Services.get(), parts_.Stage.get()); }

bool Run::RackLocked() const {
  if (parts_.Macros && parts_.Macros->Locked && parts_.Macros->Locked()) return true;
  return parts_.Stage && parts_.Stage->RackLocked && parts_.Stage->RackLocked();
}

base::Result<serviceplan::Service> Run::find(const struct Which& which, bool today_only) const {
  const Parts& c = parts_;
  if (which.Panel) {
    // The Go panel's: today's, else the next, else the latest.
    auto chosen = PanelService(*c.Services, which.ID);
    if (!chosen) return std::unexpected(StoreFailed(chosen.error()));
    if (!*chosen) {
      const PlanWords said = words();
      return std::unexpected(base::WrapMessage(
          fmt::format("no {} is planned: plan one on the {} page", said.Plan, said.Page), ErrNoService));
    }
    return std::move(**chosen);
  }
  // A GO names its service: only a look for today's needs the date.
  const auto today = [&c] { return c.Services->Clock().Format("2006-01-02"); };
  std::optional<serviceplan::Service> found;
  if (!which.ID.empty()) {
    auto got = c.Services->Get(which.ID);
    if (!got && !base::Is(got.error(), serviceplan::ErrNotFound)) return std::unexpected(StoreFailed(got.error()));
    if (got) found = std::move(*got);
  } else {
    auto got = c.Services->Today(today());
    if (!got) return std::unexpected(StoreFailed(got.error()));
    found = std::move(*got);
  }
  if (!found) {
    const PlanWords said = words();
    return std::unexpected(base::WrapMessage(
        fmt::format("there's no {} planned for today: plan one on the {} page", said.Plan, said.Page),
        ErrNoService));
  }
  if (today_only && found->Date != today()) {
    return std::unexpected(
        base::WrapMessage(fmt::format("{} isn't today's {}", found->Title, words().Plan), ErrNotToday));
  }
  return std::move(*found);
}

}  // namespace tovanel::golive
