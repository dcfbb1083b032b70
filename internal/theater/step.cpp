// One scene step (GO, Back or a jump) under the engine's step lock: the
// position checked against the caller's, the target's mic changes and its
// cue (folded in when it can be set in one go) written as one journal
// entry, the move recorded with that entry, one cue log line.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/confirm.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/cues/log.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/goplan/cuemacros.h"
#include "internal/stage/reading.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/state/stands.h"
#include "internal/theater/live.h"

namespace tovanel::theater {

const base::Error ErrEnd = base::NewError("end");
const base::Error ErrUnconfirmed = base::NewError("the console hasn't confirmed the last step yet");

namespace {

constexpr std::string_view kHolderEnding = " (stage manager)";

base::Error atEnd(std::string_view words) { return base::WrapMessage(fmt::format("end: {}", words), ErrEnd); }

// The request's context recorded for the link's holder; the caller's role
// still checks the change.
assistant::Context actingAs(const assistant::Context& ctx, std::string_view who) {
  assistant::Caller caller = assistant::CallerFrom(ctx).value_or(assistant::Caller{});
  caller.Actor = std::string(who);
  return assistant::WithCaller(ctx, std::move(caller));
}

// The target of the step, or the refusal.
base::Result<size_t> targetOf(const Show& show, const StepAsk& ask) {
  const int i = show.Index(show.At);
  if (ask.Do == "go") {
    if (!ask.To.empty()) {
      const int to = show.Index(ask.To);
      if (to < 0) return std::unexpected(ErrSceneGone);
      return static_cast<size_t>(to);
    }
    if (show.Scenes.empty()) return std::unexpected(atEnd("there are no scenes yet: add the first one"));
    if (static_cast<size_t>(i + 1) >= show.Scenes.size()) return std::unexpected(atEnd("that was the last scene"));
    return static_cast<size_t>(i + 1);
  }
  if (ask.Do == "back") {
    if (i <= 0) return std::unexpected(atEnd("this is the first scene"));
    return static_cast<size_t>(i - 1);
  }
  return std::unexpected(base::NewError("GO or Back"));
}

// The step's journal reason: the move and the scene, and who called it
// from a link.
std::string reasonOf(std::string_view label, std::string_view scene, std::string_view who) {
  if (who.empty()) return fmt::format("Cues: {} {}", label, scene);
  if (who.ends_with(kHolderEnding)) who.remove_suffix(kHolderEnding.size());
  return fmt::format("Handoff, {}: {} {}", who, label, scene);
}

}  // namespace

base::Result<Stepped> Live::Step(const assistant::Context& ctx, const StepAsk& ask) const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  // A show is kept only with the stores, whose lock every step takes.
  base::MutexLock hold(parts_.Stores->step_mu_);
  return step(ctx, *opened->Store, opened->Key, ask, opened->Quiet);
}

base::Error Live::confirmLast(const assistant::Context& ctx, int64_t entry, std::string_view scene) const {
  const int64_t last[] = {entry};
  base::Error err = assistant::ConfirmLast(*parts_.Stage->Assistant, ctx, last, scene);
  return err ? base::WrapMessage(err.Message(), ErrUnconfirmed) : err;
}

base::Result<Stepped> Live::step(const assistant::Context& ctx, Store& store, const std::string& key,
                                 const StepAsk& ask, uint64_t quiet) const {
  // What the plan needs of the show, read in the store: the scene and the
  // cast, not a copy of the whole show with its steps and cue log. A
  // refusal answers with the show as it stands, read again; a step, with
  // the show after it.
  // The band file is looked at before, outside the store's lock.
  const std::shared_ptr<const band::File> band = bandShared(key);
  // The GO planned when it became next, for this GO only; whatever it was
  // planned from that moved since has it planned again here.
  std::shared_ptr<Armed> armed;
  {
    base::MutexLock held(armed_mu_);
    armed = std::exchange(armed_, nullptr);
  }
  if (armed && (ask.Do != "go" || !ask.To.empty() || armed->Key != key || !band || armed->Band != band)) armed.reset();
  int64_t rev = 0;
  std::string at;
  int64_t last_entry = 0;  // the journal entry of the move that led here
  std::string last_name;   // the scene it led to
  base::Result<size_t> target = std::unexpected(base::Error{});
  theater::Scene scene;
  // From the held GO or the read, else from the band file's own reading
  // below; none before.
  std::shared_ptr<const theater::Cast> cast;
  std::map<std::string, CastInfo> info;  // for a band file that didn't load
  const auto take = [&](const Show& show) {
    rev = show.Rev;
    at = show.At;
    if (!show.Steps.empty()) {
      last_entry = show.Steps.back().Entry;
      const int to = show.Index(show.Steps.back().To);
      last_name = to >= 0 ? show.Scenes[static_cast<size_t>(to)].Name : show.Steps.back().To;
    }
    target = targetOf(show, ask);
    if (!target || (ask.Rev >= 0 && ask.Rev != show.Rev) || show.At != ask.At) return;
    if (armed && !(show.Rev == armed->Rev && show.At == armed->At && last_entry == armed->LastEntry &&
                   *target == armed->Target && show.Scenes[*target] == armed->Scene && show.Cast == armed->Info)) {
      armed.reset();
    }
    if (armed) {
      // The same scene, checked above; the held one is this GO's alone.
      scene = std::move(armed->Scene);
      cast = std::move(armed->Cast);
    } else if (band) {
      scene = show.Scenes[*target];
      cast = castOfFile(band, show.Cast);
    } else {
      scene = show.Scenes[*target];
      info = show.Cast;
    }
  };
  // Handed on through one reference, which the read's function holds
  // without an allocation of its own before the writes.
  base::Error read_err = followRead(store, key, [&take](const Show& show) { take(show); }, quiet);
  std::optional<ScenePlan> plan;
  const auto refused = [&](base::Error err) -> base::Result<Stepped> {
    // Nothing went to the console: a move the follow kept in memory is
    // written now.
    (void)store.KeepFollowed();
    Refused out{.Err = err};
    if (auto now = store.Get(key)) out.Current = std::move(*now);
    // Told against the show as it stands, as the answer shows it.
    if (plan && cast) planWords(*plan, out.Current.Scenes, *cast);
    out.Plan = std::move(plan);
    return std::unexpected(base::MakeError(std::move(out), err));
  };
  if (read_err) return refused(read_err);
  if (ask.Rev >= 0 && ask.Rev != rev) return refused(ErrStale);
  if (at != ask.At) return refused(ErrMovedOn);
  if (!target) return refused(target.error());
  if (!band) {
    Casting read = castShared(info);
    if (read.Err) return refused(read.Err);
    cast = std::move(read.Cast);
  }
  // With nothing journalled since the arming found the last move read
  // back, there is nothing to read again: the held plan stands or falls by
  // what moved. Otherwise the last move is read back first, and what that
  // brings into the cache counts as a move here.
  const assistant::Journal* journal = parts_.Stage->Assistant->Journal.get();
  const bool read_back = armed && journal && journal->Newest() == armed->Newest;
  if (read_back && !consoleStands(*armed)) armed.reset();
  if (!read_back || !armed) {
    if (base::Error err = confirmLast(ctx, last_entry, last_name)) return refused(err);
    if (armed && !consoleStands(*armed)) armed.reset();
  }
  // The words, the hand-overs and the clashes are for the crew: they come
  // once the writes are out.
  plan = armed ? std::move(armed->Plan) : planWrites(*cast, scene, static_cast<int64_t>(*target));

  // The plan handed back keeps only the scene's own mic changes; a cue set
  // in one go adds its writes to those sent.
  stage::goplan::GoCued cued;
  std::vector<assistant::SetRequest> with_cue;
  const bool has_cue = !scene.Cue.empty() && !plan->Cue.empty();
  if (has_cue) {
    stage::goplan::GoPlan go{.Changes = plan->Changes};
    go.Cues = {scene.Cue};
    auto folded = stage::goplan::GoWithCues(parts_.Macros, go);
    if (!folded) return refused(folded.error());
    cued = std::move(*folded);
    with_cue = std::move(go.Changes);
  }
  const std::vector<assistant::SetRequest>& writes = has_cue ? with_cue : plan->Changes;
  // A step that writes nothing would move the show and say it's done on a
  // console that may hold anything once it is back (power-cycled, say).
  if (writes.empty()) {
    const std::string probe = scene.Mics.empty() ? std::string("/ch/1/mute") : scene.Mics.front().Mic + "/mute";
    if (assistant::KnownGone(*parts_.Stage->Assistant, ctx, probe)) return refused(assistant::ErrConsoleGone);
  }

  // A held GO from the pages has its words from the arming: the scene's
  // name, checked above to be the one held.
  const std::string reason = armed && ask.Who.empty()
                                 ? std::move(armed->Reason)
                                 : reasonOf(ask.Do == "back" ? "Back" : "GO", scene.Name, ask.Who);

  Stepped out;
  if (!writes.empty()) {
    // A macro still fading writes its own entry first, so an Undo of the
    // step doesn't undo half a fade.
    if (parts_.Macros) parts_.Macros->Finish();
    // The request's own context unless a holder is named: no copy of it
    // before the writes.
    std::optional<assistant::Context> holder;
    if (!ask.Who.empty()) holder = actingAs(ctx, ask.Who);
    auto pressed = parts_.Stage->Press(holder ? *holder : ctx, reason, writes);
    if (!pressed) return refused(pressed.error());
    out.Entry = std::move(pressed->Entry);
    // Sent but unconfirmed, or not in the history yet: the scene is on,
    // said with what the console or the disk left unsure.
    if (pressed->Unsure) out.Warning = pressed->Unsure->Message();
  }
  out.Plan = std::move(*plan);
  for (const std::string& id : cued.Merged) parts_.Macros->MarkRan(id);
  for (const std::string& id : cued.Run) {
    auto ran = parts_.Macros->Run(ctx, id);
    if (!ran) {
      out.Warning =
          fmt::format("the cue {} didn't run: {}", stage::goplan::GoCueName(parts_.Macros, id), ran.error().Message());
    } else if (ran->Unsure) {
      out.Warning = fmt::format("the cue {}: {}", stage::goplan::GoCueName(parts_.Macros, id), ran->Unsure->Message());
    }
  }

  const int64_t entry_id = out.Entry ? out.Entry->ID : 0;
  auto moved = store.Move(key, ask.At, scene.ID, entry_id);
  if (!moved) {
    // The show as the store holds it comes with the refusal or the write
    // error; none with a file that can't be read.
    const ShowErr* kept = base::As<ShowErr>(moved.error());
    const base::Error move_err = kept ? kept->Err : moved.error();
    Refused failed{.Err = move_err, .Current = kept ? kept->Current : Show{}};
    planWords(out.Plan, failed.Current.Scenes, *cast);
    // With an entry the console has the step: no plan to try again.
    if (!out.Entry) failed.Plan = std::move(out.Plan);
    return std::unexpected(base::MakeError(std::move(failed), move_err));
  }
  out.Show = std::move(*moved);
  const std::string how = ask.Do == "back" ? "back" : (ask.To.empty() ? "go" : "jump");
  // A line not kept costs the report one row, never the step.
  (void)store.Logged(key, cues::LogEntry{.At = base::ClockOr(parts_.Clock).Now().Truncate(std::chrono::seconds(1)),
                                         .ID = scene.ID,
                                         .Name = scene.Name,
                                         .Kind = "scene",
                                         .How = how,
                                         .Entry = entry_id,
                                         .Who = ask.Who});
  if (auto now = store.Get(key)) out.Show = std::move(*now);
  planWords(out.Plan, out.Show.Scenes, *cast);
  arm(store, key);
  return out;
}

// ---- The next GO, planned ahead ----

void Live::arm(Store& store, std::string_view key) const {
  {
    base::MutexLock held(armed_mu_);
    armed_.reset();
  }
  const assistant::Service* change = parts_.Stage && parts_.Stage->Assistant ? parts_.Stage->Assistant.get() : nullptr;
  if (!change || !change->Cache || stage::PlanReadiness(change->Cache.get())) return;
  // Taken before anything is read, so whatever moves while the plan is
  // made shows at the GO; the journal's newest before the look, so an entry
  // added since shows at the GO.
  const uint64_t mark = change->Cache->MoveMark();
  const int64_t newest = change->Journal ? change->Journal->Newest() : 0;
  std::shared_ptr<const band::File> band = bandShared(std::string(key));
  if (!band) return;
  auto show = follow(store, key);
  if (!show) return;
  const int64_t last = show->Steps.empty() ? 0 : show->Steps.back().Entry;
  // Never from a copy the console hasn't confirmed: that GO reads it again
  // first, and plans then.
  if (change->Journal && last != 0) {
    const int64_t entries[] = {last};
    if (!assistant::UnconfirmedOf(*change->Journal, entries).empty()) return;
  }
  auto target = targetOf(*show, StepAsk{.Do = "go", .Rev = -1, .At = show->At, .To = "", .Who = ""});
  if (!target) return;
  const theater::Scene& scene = show->Scenes[*target];
  if (!scene.Cue.empty()) return;
  std::shared_ptr<const theater::Cast> cast = castOfFile(band, show->Cast);
  std::vector<std::string> reads;
  ScenePlan plan = planWrites(*cast, scene, static_cast<int64_t>(*target), &reads);
  // A lock that left a mic out may be lifted before the GO.
  if (!plan.Skipped.empty()) return;
  auto made = std::make_shared<Armed>(Armed{.Key = std::string(key),
                                            .Rev = show->Rev,
                                            .At = show->At,
                                            .LastEntry = last,
                                            .Newest = newest,
                                            .Target = *target,
                                            .Scene = scene,
                                            .Info = show->Cast,
                                            .Band = std::move(band),
                                            .Cast = std::move(cast),
                                            .Mark = mark,
                                            .Reads = std::move(reads),
                                            .Plan = std::move(plan),
                                            .Reason = reasonOf("GO", scene.Name, "")});
  base::MutexLock held(armed_mu_);
  armed_ = std::move(made);
}

bool Live::consoleStands(const Armed& armed) const {
  const state::Cache* cache = parts_.Stage->Assistant->Cache.get();
  if (!cache || !state::NothingReadMoved(*cache, armed.Mark, armed.Reads)) return false;
  // A lock put on since leaves its mic out, as a plan made now would.
  return std::none_of(armed.Plan.Changes.begin(), armed.Plan.Changes.end(),
                      [this](const assistant::SetRequest& w) { return !parts_.Stage->LockedWhy(w.Path).empty(); });
}

}  // namespace tovanel::theater
