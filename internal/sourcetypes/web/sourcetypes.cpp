// The source types page in the settings: the list with the console's
// colours, add or edit, the board order (set, and put back after a strip
// move), putting built-in types back, delete, and the treatment editor's
// level calculator. The store sits behind the stage service and may be
// absent: the list then shows the built-in types and every change is
// refused, so the page is read-only.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/versions.h"
#include "internal/band/colors.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/treatment.h"
#include "internal/sourcetypes/types.h"
#include "internal/sourcetypes/web/web.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::sourcetypes::web {

namespace {

constexpr int kEQBands = 4;

// The store, or none when there is no stage service or it has no store.
sourcetypes::Store* StoreOf(const Context& p) {
  if (!p.Stage || !p.Stage->SourceTypes || p.Stage->SourceTypes->File.empty()) return nullptr;
  return p.Stage->SourceTypes.get();
}

// The show-mode refusal, then the store or a 404; none once refused.
sourcetypes::Store* Change(const Context& p, httpd::ResponseWriter& w) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return nullptr;
  sourcetypes::Store* store = StoreOf(p);
  if (!store) {
    admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "source types can't be saved on this Tovanel"}});
  }
  return store;
}

void Fail(httpd::ResponseWriter& w, const base::Error& err) {
  admin::kit::WriteJSONStatus(w, base::Is(err, sourcetypes::ErrNoType) ? 404 : 422, base::Json{{"error", err.Message()}});
}

base::Json ColorList() {
  base::Json out = base::Json::array();
  for (int64_t c = 1; c <= band::kConsoleColorCount; ++c) {
    out.push_back(base::Json{{"color", c},
                             {"name", band::kConsoleColorNames[static_cast<size_t>(c - 1)]},
                             {"hex", band::ConsoleColor{.Color = c, .Lit = false}.Hex()}});
  }
  return out;
}

// Answers the page's view of the types, or 422 when the store's file cannot
// be read.
void WriteView(const Context& p, httpd::ResponseWriter& w) {
  sourcetypes::Store* store = StoreOf(p);
  auto list = store ? store->List() : sourcetypes::Store{}.List();
  if (!list) return Fail(w, list.error());
  base::Json view{
      {"types", *list},       {"groups", sourcetypes::kGroups}, {"colors", ColorList()},
      {"eq_bands", kEQBands}, {"can_save", store != nullptr},   {"order_version", sourcetypes::OrderVersion(*list)}};
  if (auto change = store ? store->LastOrderChange() : std::nullopt) {
    std::map<std::string, std::string, std::less<>> names;
    for (const sourcetypes::Type& t : *list) names[t.ID] = t.Name;
    base::Json before = nullptr;
    for (const std::string& id : change->Before) {
      if (auto it = names.find(id); it != names.end()) before.push_back(it->second);
    }
    const base::Json saved = *change;
    view["order_change"] = base::Json{{"at", saved["at"]}, {"why", change->Why}, {"before", before}};
  }
  admin::kit::WriteJSON(w, view);
}

void ViewSourceTypes(const Context& p, httpd::ResponseWriter& w, httpd::Request&) { WriteView(p, w); }

void SaveSourceType(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Store* store = Change(p, w);
  sourcetypes::Type t;
  base::Json sent;
  // A whole type goes back with its presets and their reasoning: the
  // shipped speech type alone is over the usual 4 KiB.
  if (!store || !admin::kit::DecodeWith(
                    w, r,
                    [&](const base::Json& j) {
                      j.get_to(t);
                      sent = j;
                    },
                    admin::kit::kMaxLargeBody))
    return;
  // A type the store has keeps what the body leaves out; null clears only
  // its own field. One of only its id would store nothing but itself.
  const bool stored = !t.ID.empty() && store->Get(t.ID).has_value();
  bool changes = false;
  for (const auto& [key, value] : sent.items()) changes = changes || (key != "id" && key != "version");
  if (stored && !changes) {
    return admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error",
                    "nothing to change for the type: send name, group, about, color, treatment, presets, crest_db or "
                    "level_db with what they should hold"}});
  }
  auto saved = !stored ? store->Save(std::move(t))
                       : store->Change(t.ID, [&](sourcetypes::Type& now) -> base::Error {
                           base::Json j = now;
                           for (const auto& [key, value] : sent.items()) {
                             if (value.is_null()) {
                               j.erase(key);
                             } else {
                               j[key] = value;
                             }
                           }
                           try {
                             now = j.get<sourcetypes::Type>();
                           } catch (const base::JSONError& e) {
                             return base::NewError(e.what());
                           }
                           return {};
                         });
  if (!saved) return Fail(w, saved.error());
  base::LoggerOr(p.Log).Info("admin: source type saved", {{"type", saved->ID}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"type", *saved}});
}

void Order(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Store* store = Change(p, w);
  std::vector<std::string> ids;
  std::optional<std::string> version;
  if (!store || !admin::kit::DecodeFields(w, r, {"ids"}, [&](const base::Json& j) {
        base::ReadField(j, "ids", ids);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  if (auto err = store->SetOrderAt(ids, version, stage::ErrStale)) {
    if (admin::kit::AnswerStale(w, err)) return;
    return Fail(w, err);
  }
  // An order chosen here replaces the one a strip move changed: there is
  // nothing left to put back.
  store->ForgetOrderChange();
  WriteView(p, w);
}

void OrderUndo(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Store* store = Change(p, w);
  if (!store) return;
  if (auto err = store->UndoOrder()) return Fail(w, err);
  base::LoggerOr(p.Log).Info("admin: board order put back", {{"remote", admin::kit::Remote(r)}});
  WriteView(p, w);
}

void Reset(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Store* store = Change(p, w);
  std::string id;
  // "id" empty puts every type of Tovanel's own back: it is sent, never
  // taken from a body without it.
  if (!store || !admin::kit::DecodeFields(w, r, {"id"}, [&](const base::Json& j) { base::ReadField(j, "id", id); })) {
    return;
  }
  if (auto err = store->Reset(id)) return Fail(w, err);
  WriteView(p, w);
}

void DeleteSourceType(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Store* store = Change(p, w);
  if (!store) return;
  if (auto err = store->Delete(r.PathValue("id"))) return Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Level(const Context&, httpd::ResponseWriter& w, httpd::Request& r) {
  sourcetypes::Treatment t;
  double crest = 0;
  bool balance = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "treatment", t);
        base::ReadField(j, "crest_db", crest);
        base::ReadField(j, "balance", balance);
      })) {
    return;
  }
  if (balance) t = t.Balanced(crest);
  admin::kit::WriteJSON(w, base::Json{{"treatment", t}, {"level_db", t.LevelChange(crest)}});
}

// What a band file's kind says to the classifier: the Band page asks of a
// kind it doesn't offer, so a source of a kind nobody knows is said to be
// typed by its name, with what to pick.
void KindView(const Context&, httpd::ResponseWriter& w, httpd::Request& r) {
  const std::string kind(r.PathValue("kind"));
  admin::kit::WriteJSON(w, base::Json{{"kind", kind},
                                      {"known", sourcetypes::KnownKind(kind)},
                                      {"words", sourcetypes::UnknownKindWords(kind)}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/sourcetypes", mark::kAnyPhone, ViewSourceTypes);
    on("GET /api/sourcetypes/kinds/{kind}", mark::kAnyPhone, KindView);
    on("POST /api/sourcetypes", mark::kNone, SaveSourceType);
    on("POST /api/sourcetypes/order", mark::kNone, Order);
    on("POST /api/sourcetypes/order/undo", mark::kNone, OrderUndo);
    on("POST /api/sourcetypes/reset", mark::kNone, Reset);
    on("DELETE /api/sourcetypes/{id}", mark::kNone, DeleteSourceType);
    on("POST /api/sourcetypes/level", mark::kNone, Level);
  };
}

}  // namespace tovanel::sourcetypes::web
