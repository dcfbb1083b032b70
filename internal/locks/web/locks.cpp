// The Locks page behind the rack: the locks with what each covers in words,
// the changes made at the desk to locked things, adding and removing a lock
// and the protection from other apps. The store checks, words and saves the
// locks; these routes add who asked and the show-mode rule that a locked
// rack can only gain protection.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/history.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/locks/locks.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/locks/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::locks::web {

namespace {

constexpr std::string_view kNeedsLocks = "locks need the assistant (on by default)";
// The desk list looks back this far and keeps at most this many changes.
constexpr std::string_view kDeskSince = "2h";
constexpr int kDeskLimit = 500;

struct LockStore {
  stage::Service* Stage = nullptr;
  locks::Store* Store = nullptr;
};

// The stage service and its assistant's locks store; none, with the answer
// written, when either is missing.
std::optional<LockStore> LockStoreOf(const Context& p, httpd::ResponseWriter& w) {
  if (!stage::web::StageOr404(p.Stage, w)) return std::nullopt;
  auto* held = p.Stage->Assistant
                   ? dynamic_cast<assistant::StoreLocks<locks::Store>*>(p.Stage->Assistant->Locks.get())
                   : nullptr;
  if (!held || !held->Inner) {
    admin::kit::PlainError(w, kNeedsLocks, 404);
    return std::nullopt;
  }
  return LockStore{.Stage = p.Stage.get(), .Store = held->Inner.get()};
}

base::Json LockView(const locks::Lock& l) {
  base::Json j = l;
  j["what"] = locks::Describe(l);  // it says " and its channel" itself
  return j;
}

base::Time NowOf(const Context& p) { return p.clock ? p.clock->Now() : base::Now(); }

// People's changes at the desk within the last two hours to what a lock
// covers, each with that lock's words.
base::Json DeskChanges(const Context& p, const LockStore& ls) {
  base::Json out = base::Json::array();
  const assistant::Service* change = ls.Stage->Assistant.get();
  if (!change || !change->Cache) return out;
  auto since = assistant::ParseSince(*change->Cache, kDeskSince, NowOf(p));
  if (!since) return out;
  assistant::ChangesResult got = change->Changes(*since, "", "desk", kDeskLimit);
  for (const assistant::ParamChange& c : got.Changes) {
    auto [lock, covered] = ls.Store->Covers(c.Path);
    if (!covered) continue;
    base::Json j = c;
    j["lock"] = locks::Describe(lock);
    out.push_back(std::move(j));
  }
  return out;
}

void LocksList(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto ls = LockStoreOf(p, w);
  if (!ls) return;
  auto [list, protect] = ls->Store->List();
  base::Json views = base::Json::array();
  for (const locks::Lock& l : list) views.push_back(LockView(l));
  // Without a lock nothing can be covered: the change log is left unread.
  base::Json desk = list.empty() ? base::Json::array() : DeskChanges(p, *ls);
  admin::kit::WriteJSON(w,
                        base::Json{{"locks", std::move(views)}, {"protect_apps", protect}, {"desk", std::move(desk)}});
}

void LocksAdd(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ls = LockStoreOf(p, w);
  if (!ls) return;
  locks::Lock l;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "target", l.Target,
                         "say what to lock: a port (LCL.17, A.1-8) or a channel or mix (/ch/40, /mtx/3)");
        base::ReadField(j, "dir", l.Dir);
        base::ReadField(j, "channel", l.Channel);
        base::ReadField(j, "reason", l.Reason);
      })) {
    return;
  }
  l.By = admin::kit::LockUser(r);
  auto [stored, err] = ls->Store->Add(std::move(l));
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  base::LoggerOr(p.Log).Info("admin: locked", {{"target", stored.Target},
                                                  {"dir", stored.Dir},
                                                  {"channel", stored.Channel},
                                                  {"reason", stored.Reason},
                                                  {"by", stored.By},
                                                  {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"lock", LockView(stored)}});
}

void LocksRemove(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  auto ls = LockStoreOf(p, w);
  if (!ls) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r,
                         [&](const base::Json& j) { base::ReadNeeded(j, "id", id, "say which lock to take off"); }))
    return;
  if (base::Error err = ls->Store->Remove(id)) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(p.Log).Info("admin: unlocked",
                             {{"id", id}, {"by", admin::kit::LockUser(r)}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void LocksProtect(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ls = LockStoreOf(p, w);
  if (!ls) return;
  bool on = false;
  if (!admin::kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  // A locked rack may gain protection, never lose it.
  if (!on && stage::web::ShowMode(p.Stage.get(), w)) return;
  if (base::Error err = ls->Store->SetProtectApps(on)) {
    return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(p.Log).Info("admin: locks protect other apps",
                               {{"on", on}, {"by", admin::kit::LockUser(r)}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"protect_apps", on}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // A conflict is a bug of these patterns; the server reports it
      // through RouteErrors.
      (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    on("GET /api/locks", mark::kAnyPhone, LocksList);
    on("POST /api/locks/add", mark::kOperator, LocksAdd);
    on("POST /api/locks/remove", mark::kOperator, LocksRemove);
    on("POST /api/locks/protect", mark::kOperator, LocksProtect);
  };
}

}  // namespace tovanel::locks::web
