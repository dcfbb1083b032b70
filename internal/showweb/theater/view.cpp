// The view the theater pages poll: the show with its cast and pack plan,
// where it stands, what the current scene wants of the console (drift when
// the console no longer matches), what GO and Back go to, the cues to
// choose from and the stage manager's link; the plan of any one scene; and
// the follow that keeps the show's position true to the undo journal.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/handoff/store.h"
#include "internal/httpd/httpd.h"
#include "internal/pairing/pairing.h"
#include "internal/showweb/theater/theater.h"
#include "internal/showweb/theater/theater_internal.h"
#include "internal/stage/service.h"
#include "internal/theater/micplan.h"

namespace tovanel::showweb::theaterweb {

namespace {

constexpr int kMostUndoLinks = 64;

bool fromPhone(const httpd::Request& r) {
  return r.Value(admin::kPairedPhoneKey) != nullptr || r.Value(admin::kPhoneSessionKey) != nullptr;
}

// The stage manager's link; a paired phone gets neither the token nor the
// path, with which it could call the scenes.
base::Json handoffView(const handoff::Link& l, bool phone) {
  base::Json v{{"name", l.Name}};
  if (!phone) {
    v["token"] = l.Token;
    v["path"] = "/h/" + l.Token + "/cues";
  }
  v["expires"] = l.Expires;
  return v;
}

}  // namespace

theater::EntryState Undone(const assistant::Journal& journal, int64_t entry) {
  auto e = journal.Get(entry);
  if (!e) return {.Undone = false, .Known = false};
  bool undone = false;
  for (int links = 0; e->UndoneBy != 0 && links < kMostUndoLinks; ++links) {
    undone = !undone;
    e = journal.Get(e->UndoneBy);
    if (!e) break;
  }
  return {.Undone = undone, .Known = true};
}

void Follow(const Context& c, theater::Store& store, std::string_view key) {
  std::shared_ptr<assistant::Journal> journal = c.Stage->Assistant->Journal;
  if (!journal) return;
  auto [show, moved, err] = store.Follow(key, [&journal](int64_t entry) { return Undone(*journal, entry); });
  if (err) {
    base::LoggerOr(c.Log).Warn("admin: theater position not followed", {{"error", err.Message()}});
    return;
  }
  if (moved) base::LoggerOr(c.Log).Info("admin: theater position follows an undo", {{"at", show.At}});
}

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto store = StoreOf(c);
  if (!store || !c.Stage || !c.Stage->Assistant) return admin::WriteJSON(w, base::Json{{"enabled", false}});
  const std::string key = c.Stage->File();

  base::Json cues = base::Json::array();
  if (c.CueList) {
    for (const CueChoice& m : c.CueList()) cues.push_back(m);
  }
  base::Json out{{"enabled", true},
                 {"band", ""},
                 {"locked", c.Macros && c.Macros->Locked ? c.Macros->Locked() : false},
                 {"checks", theater::Checks()},
                 {"cues", std::move(cues)}};
  if (key.empty()) return admin::WriteJSON(w, out);

  Follow(c, *store, key);
  auto [show, err] = store->Get(key);
  if (err) return admin::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  CastOf cast = CastFor(c, show);
  if (cast.Err) out["problem"] = cast.Err.Message();
  out["band"] = cast.Band;
  out["show"] = show;
  out["cast"] = cast.Cast;
  out["mic_plan"] = theater::PlanMics(show.Scenes, cast.Cast);

  const int at = show.Index(show.At);
  if (at >= 0) {
    ScenePlan current = PlanScene(c, show, cast.Cast, show.Scenes[static_cast<size_t>(at)]);
    out["drift"] = !current.Changes.empty();
    out["current"] = std::move(current);
  }
  if (static_cast<size_t>(at + 1) < show.Scenes.size()) {
    out["next"] = PlanScene(c, show, cast.Cast, show.Scenes[static_cast<size_t>(at + 1)]);
  }
  if (at >= 1) {
    const theater::Scene& prev = show.Scenes[static_cast<size_t>(at - 1)];
    out["prev"] = CueChoice{.ID = prev.ID, .Name = prev.Name};
  }
  if (c.Handoffs) {
    // Go Live's stage manager link is of the same kind but steps no scene.
    for (const handoff::Link& l : c.Handoffs->Active("cues")) {
      if (IsSceneLink(l)) {
        out["handoff"] = handoffView(l, fromPhone(r));
        break;
      }
    }
  }
  if (c.RelayBase) out["public"] = c.RelayBase();
  admin::WriteJSON(w, out);
}

void PlanView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  Follow(c, *ready->Store, ready->Key);
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);
  const std::string to = r.Query("to");
  const int at = show.Index(to);
  if (to.empty() || at < 0) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", theater::ErrSceneGone.Message()}});
  }
  // A band file that doesn't load plans no mics; the view says why.
  CastOf cast = CastFor(c, show);
  admin::WriteJSON(w, base::Json{{"plan", PlanScene(c, show, cast.Cast, show.Scenes[static_cast<size_t>(at)])}});
}

}  // namespace tovanel::showweb::theaterweb
