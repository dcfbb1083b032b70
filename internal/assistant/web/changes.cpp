// The recent changes with their undo.

#include "internal/assistant/web/changes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::assistant::web {

namespace {

constexpr std::string_view kNoChanges = "recent changes need the state cache and the assistant (both on by default)";

// A value as a journal line writes it (a float32 at its own width).
base::Json lineValue(const osc::Value& v) {
  auto j = base::ParseJSON(EncodeEntry(Entry{.Changes = {Change{.After = v}}}));
  if (!j) return nullptr;
  return (*j)["changes"][0]["after"];
}

// An entry the console didn't read back when it was made reads as the
// console has it now: once the console's word holds every value it wrote
// (Confirmed, as a page asks it), each such change reads as made, with
// what the console holds as its after; else it stays unconfirmed. Only the
// answer says so: the journal's file is appended to, never rewritten.
void FollowConsole(base::Json& entries, const ChangesContext& p) {
  const auto& confirmed = p.Confirmed;
  if (!confirmed || !entries.is_array()) return;
  for (base::Json& e : entries) {
    if (!e.is_object()) continue;
    auto changes = e.find("changes");
    if (changes == e.end() || !changes->is_array()) continue;
    const auto unsure = [](const base::Json& c) { return c.is_object() && c.value("unconfirmed", false); };
    if (std::none_of(changes->begin(), changes->end(), unsure)) continue;
    if (confirmed(e.value("id", int64_t{0})) != true) continue;
    // Where an undo wrote since, the copy holds the undo's value.
    const bool undone = e.value("undone_by", int64_t{0}) != 0;
    for (base::Json& c : *changes) {
      if (!unsure(c)) continue;
      auto sent = c.find("sent");
      if (sent == c.end()) continue;
      std::optional<state::Value> held;
      if (p.Cache && !undone) held = p.Cache->Get(c.value("path", std::string()));
      if (held) {
        c["after"] = lineValue(held->Value);
        if (!held->Display.empty()) c["after_display"] = held->Display;
      } else {
        c["after"] = *sent;
      }
      c.erase("sent");
      c.erase("unconfirmed");
    }
  }
}

void Recent(const ChangesContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Changes) return admin::kit::PlainError(w, kNoChanges, 404);
  base::Json answer = RecentChanges(*p.Changes, RecentLimit(r.Query("limit")));
  if (auto entries = answer.find("entries"); entries != answer.end()) FollowConsole(*entries, p);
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
