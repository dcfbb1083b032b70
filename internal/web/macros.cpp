#include <nlohmann/json.hpp>

#include "internal/httpd/router.h"
#include "internal/macros/macros.h"
#include "internal/policy/policy.h"
#include "internal/web/web.h"

namespace tovanel::web {

namespace {

constexpr std::string_view kMacrosOff = "macros need the state cache and the assistant (both on by default)";

struct MacroRequest {
  std::string ID;
  bool Confirmed = false;
};

void from_json(const base::Json& j, MacroRequest& r) {
  if (!j.is_object()) throw base::JSONError("want an object");
  base::ReadField(j, "id", r.ID);
  base::ReadField(j, "confirmed", r.Confirmed);
}

// The user's role once the checks every macro route makes have passed;
// nullptr when a refusal has been answered.
std::shared_ptr<const policy::Role> macroRole(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  auto sess = s.session(r);
  if (!sess) {
    httpd::WriteError(w, "not logged in", 401);
    return nullptr;
  }
  if (!s.Macros) {
    writeJSONStatus(w, 404, base::Json{{"error", kMacrosOff}});
    return nullptr;
  }
  std::optional<policy::User> user = s.Policy ? s.Policy->User(sess->User) : std::nullopt;
  if (!user) {
    httpd::WriteError(w, "not logged in", 401);
    return nullptr;
  }
  // A user without a role may run nothing here: the manager reads an absent
  // role as one without limits.
  if (!user->Role || !s.Macros->MayRunAny(user->Role.get())) {
    writeJSONStatus(w, 403, base::Json{{"error", macros::ErrRole.Message()},
                                       {"role", user->Role ? user->Role->Name : std::string()}});
    return nullptr;
  }
  return user->Role;
}

std::optional<MacroRequest> decodeMacro(httpd::ResponseWriter& w, httpd::Request& r) {
  auto body = r.ReadBody(kMaxBody);
  auto req = body ? base::DecodeJSON<MacroRequest>(*body, kMaxBody) : std::unexpected(body.error());
  if (!req) {
    httpd::WriteError(w, "bad request", 400);
    return std::nullopt;
  }
  return *req;
}

void macroFailed(httpd::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, macros::ErrLoud)) {
    writeJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"loud", true}});
  } else if (base::Is(err, macros::ErrRole)) {
    writeJSONStatus(w, 403, base::Json{{"error", err.Message()}});
  } else {
    writeJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
}

void macrosPanel(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  auto role = macroRole(s, w, r);
  if (!role) return;
  macros::Status st = s.Macros->Status();
  base::Json list = base::Json::array();
  for (const macros::View& v : st.Macros) {
    base::Json j = v;
    j["can_run"] = !s.Macros->MayRun(role.get(), v.ID);
    list.push_back(std::move(j));
  }
  base::Json out = base::Json::object();
  out["macros"] = std::move(list);
  out["next"] = st.Next;
  out["locked"] = st.Locked;
  if (st.Playing) out["playing"] = *st.Playing;
  out["run_all"] = role->RunMacros;
  writeJSON(w, out);
}

void macrosGo(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  auto role = macroRole(s, w, r);
  if (!role) return;
  auto req = decodeMacro(w, r);
  if (!req) return;
  // The macro GO plays is the one at the pointer when it plays, which
  // another client's GO or Back may have moved since this request came:
  // the role is checked on that one, under the manager's lock.
  auto check = [role](std::span<const std::string> paths) -> base::Error {
    if (paths.empty()) return base::NewError("no such macro");
    return role->MayRunMacro(paths) ? base::Error{} : macros::ErrRole;
  };
  auto went = s.Macros->Go(assistant::Context(r.Stop()), {.Confirmed = req->Confirmed}, check);
  if (!went) return macroFailed(w, went.error());
  base::LoggerOr(s.Log).Info("web: macro go", {{"macro", went->ID}, {"client", Server::remoteAddr(r).String()}});
  base::Json out{{"id", went->ID}, {"run", went->Run}};
  if (went->Run.Unsure) out["warning"] = went->Run.Unsure->Message();
  writeJSON(w, out);
}

void macrosBack(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!macroRole(s, w, r)) return;
  if (base::Error err = s.Macros->Back()) return macroFailed(w, err);
  writeJSON(w, base::Json{{"ok", true}});
}

void macrosRun(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  auto role = macroRole(s, w, r);
  if (!role) return;
  auto req = decodeMacro(w, r);
  if (!req) return;
  if (base::Error err = s.Macros->MayRun(role.get(), req->ID)) return macroFailed(w, err);
  auto ran = s.Macros->Run(assistant::Context(r.Stop()), req->ID, {.Confirmed = req->Confirmed});
  if (!ran) return macroFailed(w, ran.error());
  base::LoggerOr(s.Log).Info("web: macro run", {{"macro", req->ID}, {"client", Server::remoteAddr(r).String()}});
  // Ran: what the console or the disk left unsure is said beside it, as GO
  // says it.
  base::Json out = *ran;
  if (ran->Unsure) out["warning"] = ran->Unsure->Message();
  writeJSON(w, out);
}

}  // namespace

namespace detail {

void routeMacros(Server& s, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks,
                void (*h)(Server&, httpd::ResponseWriter&, httpd::Request&)) {
    (void)t.Handle(pattern, marks, [&s, h](httpd::ResponseWriter& w, httpd::Request& r) { h(s, w, r); });
  };
  on("GET /api/macros", mark::kNone, macrosPanel);
  on("POST /api/macros/go", mark::kConsole, macrosGo);
  on("POST /api/macros/back", mark::kNone, macrosBack);
  on("POST /api/macros/run", mark::kConsole, macrosRun);
}

}  // namespace detail
}  // namespace tovanel::web
