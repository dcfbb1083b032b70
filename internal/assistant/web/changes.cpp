// The recent changes with their undo.

#include "internal/assistant/web/changes.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/context.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace tovanel::assistant::web {

namespace {

constexpr std::string_view kNoChanges = "recent changes need the state cache and the assistant (both on by default)";

void Recent(const ChangesContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Changes) return admin::kit::PlainError(w, kNoChanges, 404);
  base::Json answer = RecentChanges(*p.Changes, RecentLimit(r.Query("limit")));
  admin::kit::WriteJSON(w, answer);
}

// A page asks it every few seconds while it shows the entry's warning: the
// answer is the rule's, nothing more.
void Confirmed(const ChangesContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Confirmed) return admin::kit::PlainError(w, kNoChanges, 404);
  admin::kit::AnswerConfirmed(w, r, p.Confirmed);
}

void UndoChange(const ChangesContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Changes || !p.Changes->Undo) return admin::kit::PlainError(w, kNoChanges, 404);
  int64_t id = 0;
  bool force = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "force", force);
      })) {
    return;
  }
  // A macro still playing would write over what the undo puts back.
  if (p.FinishPlaying) p.FinishPlaying();
  const assistant::Context ctx = admin::kit::ChangeContext(r);
  std::optional<base::Result<base::Json>> undone;
  // Forced, the journal's undo writes over what changed since, which a
  // show's own Undo never does.
  for (size_t i = 0; !force && !undone && i < p.StepUndos.size(); ++i) {
    if (p.StepUndos[i]) undone = p.StepUndos[i](ctx, id);
  }
  if (!undone) undone = p.Changes->Undo(ctx, id, force);
  if (!*undone) return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", undone->error().Message()}});
  base::LoggerOr(p.Log).Info("admin: undo", {{"id", id},
                                             {"entry", (*undone)->value("id", int64_t{0})},
                                             {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, **undone);
}

}  // namespace

admin::kit::RouteGroup RegisterChanges(ChangesContext c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<ChangesContext> on(c, t);
    on("GET /api/changes/recent", mark::kJournal | mark::kAnyPhone, Recent);
    on("GET /api/changes/confirmed", mark::kJournal | mark::kAnyPhone, Confirmed);
    on("POST /api/changes/undo", mark::kJournal | mark::kPlayers, UndoChange);
  };
}

}  // namespace tovanel::assistant::web
