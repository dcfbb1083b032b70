/*
 * Serves show mode and the recent changes through functions that the wiring hands in with
 * ShowPages. A request goes from the table in ShowRoutes to its handler, which asks for the macro
 * seam or the change feed, calls it and writes JSON, or a sentence with an error status when that
 * part is absent. Nothing is cached here between requests. The two sides meet in the undo, which
 * ends a playing macro before it touches the journal.
 */
#include "internal/admin/show.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kNoMacros = "macros need the state cache and the assistant (both on by default)";
constexpr std::string_view kNoChanges = "recent changes need the state cache and the assistant (both on by default)";

std::optional<MacroSeam> MacrosNow(const ShowPages& p) { return p.Macros ? p.Macros() : std::nullopt; }

// An empty sentence from Why counts like an unset one, so the 404 still carries words.
std::string WhyNot(const ShowPages& p) {
  std::string why = p.Why ? p.Why() : std::string();
  return why.empty() ? std::string(kNoMacros) : why;
}

// Takes the seam from the caller instead of asking again, so SetShow reports on the same seam it
// has just locked. A seam without Locked gives available true and on false.
base::Json ShowState(const ShowPages& p, const std::optional<MacroSeam>& macros) {
  const bool on = macros && macros->Locked && macros->Locked();
  base::Json out{{"available", macros.has_value()}, {"on", on}};
  // The page says this as it stands, so it stays true whatever this copy
  // of the engine lacks.
  if (!macros) out["why"] = WhyNot(p);
  return out;
}

void SetShow(const ShowPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  bool on = false;
  // A body without "on" is no word either way: the rack is left as it is.
  if (!kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  // A phone may switch show mode on, never off: the rack stays locked
  // against it.
  if (!on && r.Has(kit::kPairedPhoneKey)) {
    // Comes before the seam is asked for, so a phone gets this 403 for "off" even where there is
    // no switch.
    return kit::WriteJSONStatus(w, 403, base::Json{{"error", "a phone can switch show mode on, not off"}});
  }
  const std::optional<MacroSeam> macros = MacrosNow(p);
  if (!macros) return kit::PlainError(w, WhyNot(p), 404);
  if (macros->Lock) macros->Lock(on);
  base::LoggerOr(p.Log).Info("admin: show mode", {{"on", on}, {"remote", r.Remote.String()}});
  // Reads Locked again after Lock, so the answer is the rack's state and not an echo of the
  // request.
  kit::WriteJSON(w, ShowState(p, macros));
}

void Recent(const ShowPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Changes) return kit::PlainError(w, kNoChanges, 404);
  kit::WriteJSON(w, RecentChanges(*p.Changes, RecentLimit(r.Query("limit"))));
}

void UndoChange(const ShowPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // A feed without Undo can still be listed by Recent; only undoing needs it.
  if (!p.Changes || !p.Changes->Undo) return kit::PlainError(w, kNoChanges, 404);
  int64_t id = 0;
  bool force = false;
  if (!kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "force", force);
      })) {
    return;
  }
  // A macro still playing would write over what the undo puts back.
  if (auto macros = MacrosNow(p); macros && macros->FinishPlaying) macros->FinishPlaying();
  auto undone = p.Changes->Undo(kit::ChangeContext(r), id, force);
  if (!undone) return kit::WriteJSONStatus(w, 409, base::Json{{"error", undone.error().Message()}});
  // `id` is the entry the caller named, `entry` the undo's own. A refused undo has returned by now
  // and is not logged here.
  base::LoggerOr(p.Log).Info("admin: undo",
                               {{"id", id}, {"entry", undone->value("id", int64_t{0})}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, *undone);
}

}  // namespace

// Out of range falls back and is not clamped: "200" gives 200, but "201" gives 20, as does "0".
int RecentLimit(std::string_view text) {
  auto n = base::ParseInt(text);
  if (!n || *n < 1 || *n > 200) return 20;
  return static_cast<int>(*n);
}

base::Json RecentChanges(const ChangeFeed& feed, int limit) {
  base::Json entries = feed.Entries ? feed.Entries(limit) : base::Json::array();
  if (!entries.is_array()) entries = base::Json::array();
  for (base::Json& e : entries) {
    std::vector<std::string> words;
    if (feed.UndoWords && e.is_object()) words = feed.UndoWords(e.value("id", int64_t{0}));
    e["undo"] = std::move(words);
  }
  base::Json out{{"entries", std::move(entries)}};
  // 0 means there is nothing to reverse; the key is then left out, so a reader must expect it to
  // be missing.
  if (const int64_t next = feed.NextUndo ? feed.NextUndo() : 0) out["next_undo"] = next;
  if (const int64_t next = feed.NextRedo ? feed.NextRedo() : 0) out["next_redo"] = next;
  return out;
}

kit::RouteGroup ShowRoutes(ShowPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<ShowPages> on(pages, t);
    on("GET /api/show", mark::kAnyPhone, [](const ShowPages& p, httpd::ResponseWriter& w, httpd::Request&) {
      kit::WriteJSON(w, ShowState(p, MacrosNow(p)));
    });
    on("POST /api/show", mark::kOperator, SetShow);
    on("GET /api/changes/recent", mark::kJournal | mark::kAnyPhone, Recent);
    on("POST /api/changes/undo", mark::kJournal | mark::kPlayers, UndoChange);
  };
}

}  // namespace tovanel::admin
