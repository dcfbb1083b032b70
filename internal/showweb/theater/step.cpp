// One scene step (GO, Back or a jump) under the process-wide step lock: the
// position checked against the caller's, the target's mic changes and its
// cue (folded in when it can be set in one go) written as one journal
// entry, the move recorded with that entry, one cue log line; and the cue
// log as an after-show report.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/httpd/httpd.h"
#include "internal/showweb/theater/theater.h"
#include "internal/showweb/theater/theater_internal.h"
#include "internal/stage/golive/golive.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb::theaterweb {

// Marks a step that has nowhere to go. Go recognises it with base::Is and answers it as an end of
// the show, not as a failed step.
const base::Error ErrEnd = base::NewError("end");

namespace {

constexpr std::string_view kHolderEnding = " (stage manager)";

// Wraps ErrEnd so that base::Is still finds it under the words for the person. The "end: " in
// front is five characters long, and Go cuts exactly those off before showing the message, so
// change both together.
base::Error atEnd(std::string_view words) { return base::WrapMessage(fmt::format("end: {}", words), ErrEnd); }

// The request's context recorded for the link's holder; the caller's role
// still checks the change.
assistant::Context actingAs(const assistant::Context& ctx, std::string_view who) {
  // With no holder named the context passes unchanged, as for a step from Go. Otherwise only the
  // caller's Actor is replaced and the rest of the caller is kept, which is what the role check
  // relies on.
  if (who.empty()) return ctx;
  assistant::Caller caller = assistant::CallerFrom(ctx).value_or(assistant::Caller{});
  caller.Actor = std::string(who);
  return assistant::WithCaller(ctx, std::move(caller));
}

// The target of the step, or the refusal.
base::Result<size_t> targetOf(const theater::Show& show, const StepAsk& ask) {
  // Index gives a negative number for a scene it doesn't find. With -1 here, GO without a target
  // goes to scene 0, which is how a show that hasn't started gets its first scene.
  const int i = show.Index(show.At);
  if (ask.Do == "go") {
    if (!ask.To.empty()) {
      const int to = show.Index(ask.To);
      if (to < 0) return std::unexpected(theater::ErrSceneGone);
      return static_cast<size_t>(to);
    }
    if (show.Scenes.empty()) return std::unexpected(atEnd("there are no scenes yet: add the first one"));
    // With three scenes and the show at index 2, i + 1 is 3 and the step is refused; at index 1 it
    // gives 2, the last scene.
    if (static_cast<size_t>(i + 1) >= show.Scenes.size()) return std::unexpected(atEnd("that was the last scene"));
    return static_cast<size_t>(i + 1);
  }
  if (ask.Do == "back") {
    // Covers both the first scene and a position that isn't in the list, so the subtraction below
    // can't go under zero.
    if (i <= 0) return std::unexpected(atEnd("this is the first scene"));
    return static_cast<size_t>(i - 1);
  }
  return std::unexpected(base::NewError("GO or Back"));
}

}  // namespace

// One lock for every show and store in the process. The function-local static is made on first
// use, and the language makes that safe when several threads arrive at once.
base::Mutex& StepMu() {
  static base::Mutex mu;
  return mu;
}

// The order matters: everything that can refuse the step comes before the console is written, and
// the move is recorded only after the write, so a refused change leaves the show where it was.
// Errors are returned in Err beside whatever Show, Plan and Entry were reached by then, and Go
// picks its answer from which of them are set.
Stepped Step(const Context& c, const assistant::Context& ctx, theater::Store& store, std::string_view key,
             const StepAsk& ask) {
  base::MutexLock hold(StepMu());
  Follow(c, store, key);
  Stepped out;
  auto [show, read_err] = store.Get(key);
  out.Show = show;
  if (read_err) {
    out.Err = read_err;
    return out;
  }
  // A negative Rev skips this check, for callers that don't follow revisions. The position check
  // below still holds for them, so two presses of GO from the same scene can't both advance the
  // show.
  if (ask.Rev >= 0 && ask.Rev != show.Rev) {
    out.Err = theater::ErrStale;
    return out;
  }
  if (show.At != ask.At) {
    out.Err = theater::ErrMovedOn;
    return out;
  }
  auto target = targetOf(show, ask);
  if (!target) {
    out.Err = target.error();
    return out;
  }
  const theater::Scene scene = show.Scenes[*target];

  CastOf cast = CastFor(c, show);
  if (cast.Err) {
    out.Err = cast.Err;
    return out;
  }
  out.Plan = PlanScene(c, show, cast.Cast, scene);

  // The plan handed back keeps only the scene's own mic changes.
  stage::GoPlan go{.Changes = out.Plan->Changes};
  // The cue goes along only when the scene names one and the plan kept it, so at most one cue is
  // handed to GoWithCues.
  if (!scene.Cue.empty() && !out.Plan->Cue.empty()) go.Cues = {scene.Cue};
  const stage::GoLive cues{.Stage = c.Stage, .Macros = c.Macros, .Log = c.Log};
  // Sorts the cue into Merged, whose settings travel in go.Changes, or Run, which is played on its
  // own below. A failure here ends the step with nothing written.
  auto cued = stage::GoWithCues(cues, go);
  if (!cued) {
    out.Err = cued.error();
    return out;
  }

  const std::string label = ask.Do == "back" ? "Back" : "GO";
  // The journal reads "Cues: GO Finale" for a step at the desk. For a holder recorded as "Sam
  // (stage manager)" the ending is dropped and it reads "Handoff, Sam: GO Finale".
  std::string reason = fmt::format("Cues: {} {}", label, scene.Name);
  if (!ask.Who.empty()) {
    std::string_view name = ask.Who;
    if (name.ends_with(kHolderEnding)) name.remove_suffix(kHolderEnding.size());
    reason = fmt::format("Handoff, {}: {} {}", name, label, scene.Name);
  }

  // A scene that changes nothing writes no journal entry, but its cue still runs and the move is
  // still recorded.
  if (!go.Changes.empty()) {
    // A macro still fading writes its own entry first, so an Undo of the
    // step doesn't undo half a fade.
    if (c.Macros) c.Macros->Finish();
    auto [entry, err] = c.Stage->Apply(actingAs(ctx, ask.Who), reason, go.Changes);
    if (err) {
      out.Err = err;
      return out;
    }
    out.Entry = std::move(entry);
  }
  // Merged cues are already on the console through the entry above, so they are only marked as
  // run; running them here would put them on twice.
  for (const std::string& id : cued->Merged) c.Macros->MarkRan(id);
  for (const std::string& id : cued->Run) {
    if (auto err = c.Macros->Run(ctx, id)) {
      // By now the mic changes are written, so a cue that fails gives a warning and the step still
      // counts.
      out.Warning = fmt::format("the cue {} didn't run: {}", stage::GoCueName(cues, id), err.Message());
    }
  }

  // 0 stands for a step without a journal entry, both in the recorded move and in the log line.
  const int64_t entry_id = out.Entry ? out.Entry->ID : 0;
  auto [moved, move_err] = store.Move(key, ask.At, scene.ID, entry_id);
  out.Show = std::move(moved);
  if (move_err) {
    out.Err = move_err;
    return out;
  }
  // "jump" is a GO with a named target. Back ignores To, so it is logged as "back" even if one was
  // sent.
  const std::string how = ask.Do == "back" ? "back" : (ask.To.empty() ? "go" : "jump");
  // A line not kept costs the report one row, never the step.
  (void)store.Logged(key, cues::LogEntry{.At = base::ClockOr(c.clock).Now().Truncate(std::chrono::seconds(1)),
                                         .ID = scene.ID,
                                         .Name = scene.Name,
                                         .Kind = "scene",
                                         .How = how,
                                         .Entry = entry_id,
                                         .Who = ask.Who});
  // Read again so that the show handed back includes the line just logged. If the read fails, the
  // show from Move stays in place.
  if (auto [now, err] = store.Get(key); !err) out.Show = std::move(now);
  return out;
}

void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  struct Body {
    std::string Do;
    std::string At;
    std::string To;
    int64_t Rev = 0;
  } body;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        body.Do = j.value("do", "");
        body.At = j.value("at", "");
        body.To = j.value("to", "");
        body.Rev = j.value("rev", int64_t{0});
      })) {
    return;
  }
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  if (body.Do.empty()) body.Do = "go";
  // The pages are always checked against the revision they show.
  if (body.Rev < 0) body.Rev = 0;
  Stepped done = Step(c, admin::ChangeContext(r), *ready->Store, ready->Key,
                      {.Do = body.Do, .Rev = body.Rev, .At = body.At, .To = body.To, .Who = ""});
  if (done.Err) {
    if (base::Is(done.Err, ErrEnd)) {
      std::string words = done.Err.Message();
      if (words.starts_with("end: ")) words.erase(0, 5);
      return admin::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"end", true}});
    }
    // A plan without an entry means the step failed before anything was written, so the page gets
    // the plan along with the reason. Once an entry exists, or when the show has moved on, the
    // answer carries the current show instead.
    if (!done.Entry && done.Plan && !base::Is(done.Err, theater::ErrMovedOn)) {
      return admin::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}, {"plan", *done.Plan}});
    }
    return Fail(w, done.Err, done.Show);
  }
  base::LoggerOr(c.Log).Info("admin: theater " + body.Do, {{"scene", done.Plan->Scene.Name},
                                                          {"changes", static_cast<int64_t>(done.Plan->Changes.size())},
                                                          {"remote", stage::web::Remote(r)}});
  base::Json out{{"plan", *done.Plan}, {"entry", stage::web::EntryOrNull(done.Entry)}, {"show", done.Show}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::WriteJSON(w, out);
}

// Serves both the reading and the clearing of the cue log. Show mode holds back only the clearing,
// and a POST then goes on to the same read as a GET, so the page gets the report as it stands
// after the clear.
void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  if (r.Method == "POST") {
    if (stage::web::ShowMode(c.Stage.get(), w)) return;
    if (auto err = ready->Store->ClearLog(ready->Key)) return Fail(w, err, nullptr);
  }
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);
  admin::WriteJSON(w, base::Json{{"report", cues::MakeReport(show.Log, "")}});
}

}  // namespace tovanel::showweb::theaterweb
