// The macro manager behind the GO's interface, and a plan's cue macros
// sorted into those that join its entry and those that play after it.

#include "internal/stage/goplan/cuemacros.h"

#include <utility>

#include "internal/macros/macros.h"

namespace tovanel::stage::goplan {

// Wraps the macro manager in a table of functions and sorts a plan's cue macros with it. Each
// function holds its own copy of the shared pointer, so the manager lives as long as the table or
// a copy of it does; a null manager gives no table. GoWithCues asks Snap about the plan's cues in
// turn and either appends the end values to the plan's changes or keeps the id for a later Run.
std::optional<GoMacros> GoMacrosOf(std::shared_ptr<macros::Manager> m) {
  if (!m) return std::nullopt;
  return GoMacros{.Snap = [m](std::string_view id) -> base::Result<GoSnapped> {
                    auto snap = m->Snap(id);
                    if (!snap) return std::unexpected(snap.error());
                    return GoSnapped{.Changes = std::move(snap->Changes), .InOneGo = snap->InOneGo};
                  },
                  .Finish = [m] { m->Finish(); },
                  .MarkRan = [m](std::string_view id) { m->MarkRan(id); },
                  .Run = [m](const assistant::Context& ctx, std::string_view id) -> base::Result<GoRan> {
                    auto ran = m->Run(ctx, id, {.SkipChanged = false, .Confirmed = true, .Actor = {}});
                    if (!ran) return std::unexpected(ran.error());
                    return GoRan{.Unsure = std::move(ran->Unsure)};
                  },
                  .Name = [m](std::string_view id) { return m->Name(id); },
                  .Locked = [m] { return m->Locked(); },
                  .List =
                      [m] {
                        std::vector<std::pair<std::string, std::string>> out;
                        for (const macros::View& v : m->Status().Macros) out.emplace_back(v.ID, v.Name);
                        return out;
                      }};
}

std::string GoCueName(const std::optional<GoMacros>& macros, std::string_view id) {
  if (!macros || !macros->Name) return "";
  return macros->Name(id);
}

base::Result<GoCued> GoWithCues(const std::optional<GoMacros>& macros, GoPlan& plan) {
  GoCued out;
  if (plan.Cues.empty()) return out;
  // A plan without cues has returned by now, so a missing manager is an error just for a plan that
  // needs it.
  if (!macros) return std::unexpected(base::NewError("cues need the macros (on by default)"));
  for (const std::string& id : plan.Cues) {
    auto snap = macros->Snap(id);
    if (!snap) return std::unexpected(snap.error());
    if (!snap->InOneGo) {
      out.Run.push_back(id);
      continue;
    }
    // With cues A (a snap), B (a fade) and C (a snap), the changes gain A's values, then C's;
    // Merged is A, C and Run is B. If a later Snap fails, the values added so far stay in
    // plan.Changes, so a plan that came back with an error isn't one to write.
    plan.Changes.insert(plan.Changes.end(), snap->Changes.begin(), snap->Changes.end());
    out.Merged.push_back(id);
  }
  return out;
}

}  // namespace tovanel::stage::goplan
