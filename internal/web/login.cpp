/*
 * Turns a user name and password into a session and tells a client whose session it holds. Login
 * goes through the throttle, the password check and the session store in that order, then hands
 * out the token both as a cookie and in the JSON answer. Server::session finds the session again
 * on later requests; Logout and Me depend on it, as the macro routes do. The handlers share the
 * Server's throttle, sessions and policy, and the routes keep a reference to it, so it must
 * outlive the router.
 */
#include <nlohmann/json.hpp>

#include "internal/httpd/router.h"
#include "internal/macros/macros.h"
#include "internal/policy/policy.h"
#include "internal/web/web.h"

namespace tovanel::web {

namespace {

constexpr std::string_view kNotLoggedIn = "not logged in";

struct LoginRequest {
  std::string User;
  std::string Password;
};

void from_json(const base::Json& j, LoginRequest& r) {
  if (!j.is_object()) throw base::JSONError("want an object");
  base::ReadField(j, "user", r.User);
  base::ReadField(j, "password", r.Password);
}

// "Mon, 02 Jan 2006 15:04:05 GMT" of the cookie's Expires.
std::string CookieDate(base::Time t) { return t.UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT"); }

// Both sets and clears the cookie: without an expiry, Max-Age=0 makes the browser drop it at once.
// Name and path must be the same both times, or clearing would miss the cookie that was set.
void SetCookie(const Server& s, httpd::ResponseWriter& w, std::string_view token, std::optional<base::Time> expires) {
  std::string c = fmt::format("{}={}; Path=/", kCookie, token);
  if (expires) {
    c += "; Expires=" + CookieDate(*expires);
  } else {
    c += "; Max-Age=0";
  }
  if (s.TLS) c += "; Secure";
  c += "; HttpOnly; SameSite=Strict";
  w.Header().Add("Set-Cookie", c);
}

bool MayUseMacros(const Server& s, const policy::User& u) {
  // The role is tested for null first because the macro manager takes an absent role as one
  // without limits.
  return s.Macros != nullptr && u.Role != nullptr && s.Macros->MayRunAny(u.Role.get());
}

base::Json LoginView(const Server& s, const policy::User& u, base::Time expires, std::string_view token) {
  base::Json j = base::Json::object();
  j["user"] = u.Name;
  j["role"] = u.Role ? u.Role->Name : std::string();
  j["expires"] = expires.FormatRFC3339Nano();
  // Login alone passes a token; Me passes an empty one, so its answer leaves the key out.
  if (!token.empty()) j["token"] = std::string(token);
  j["macros"] = MayUseMacros(s, u);
  return j;
}

void TooMany(httpd::ResponseWriter& w) {
  w.Header().Set("Retry-After", "60");
  httpd::WriteError(w, "too many failed logins; try again in a minute", 429);
}

void Login(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  base::Endpoint client = Server::remoteAddr(r);
  const std::string ip = client.Address();
  // Turns a throttled address away before its body is read or parsed.
  if (!s.throttle().Allowed(ip)) return TooMany(w);
  auto body = r.ReadBody(kMaxBody);
  auto req = body ? base::DecodeJSON<LoginRequest>(*body, kMaxBody) : std::unexpected(body.error());
  if (!req) {
    httpd::WriteError(w, "bad request", 400);
    return;
  }
  // The (slow) password check waits its turn, never more of them at once
  // than the address has failures left, and only a wrong one is counted,
  // after it was found wrong: parallel right passwords all get in.
  if (!s.throttle().Begin(ip)) return TooMany(w);
  base::Logger& log = base::LoggerOr(s.Log);
  std::optional<policy::User> user = s.Policy ? s.Policy->Login(req->User, req->Password, *s.Gate) : std::nullopt;
  // Closes the turn that Begin opened, for right and wrong passwords alike, so no return may come
  // between the two.
  s.throttle().Settle(ip, user.has_value());
  if (!user) {
    log.Warn("web login failed", {{"user", req->User}, {"client", client.String()}});
    if (s.OnSession) {
      relay::Session rec;
      rec.ID = s.NextID();
      rec.Listener = std::string(kRelayName);
      rec.Client = client;
      rec.Start = rec.End = base::Now();
      rec.Allowed = false;
      rec.User = req->User;
      rec.Reason = "login failed";
      s.OnSession(rec);
    }
    httpd::WriteError(w, "wrong user name or password", 401);
    return;
  }
  auto sess = s.sessions().New(user->Name, ip);
  if (!sess) {
    log.Error("web login: no session", {{"error", sess.error()}});
    httpd::WriteError(w, "Internal Server Error", 500);
    return;
  }
  SetCookie(s, w, sess->Token, sess->Expires);
  log.Info(
      "web login",
      {{"user", user->Name}, {"role", user->Role ? user->Role->Name : std::string()}, {"client", client.String()}});
  writeJSON(w, LoginView(s, *user, sess->Expires, sess->Token));
}

void Logout(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  if (auto sess = s.session(r)) {
    s.sessions().End(sess->Token);
    s.closeLogin(sess->Token, 1000, "logged out");
  }
  // Cleared even when no session was found, so logging out twice still answers ok.
  SetCookie(s, w, "", std::nullopt);
  writeJSON(w, base::Json{{"ok", true}});
}

void Me(Server& s, httpd::ResponseWriter& w, httpd::Request& r) {
  auto sess = s.session(r);
  // Looks the user up afresh, so one no longer in the policy gets 401 even while the session
  // lasts.
  std::optional<policy::User> user = sess && s.Policy ? s.Policy->User(sess->User) : std::nullopt;
  if (!user) {
    httpd::WriteError(w, kNotLoggedIn, 401);
    return;
  }
  writeJSON(w, LoginView(s, *user, sess->Expires, ""));
}

}  // namespace

std::optional<auth::Session> Server::session(const httpd::Request& r) {
  std::string token;
  // A Bearer header wins over the cookie: "Bearer abc" gives "abc", and if no session has that
  // token the cookie isn't tried.
  if (std::string_view a = r.Header.Get("Authorization"); a.starts_with("Bearer ")) {
    token = std::string(a.substr(7));
  } else {
    token = r.Cookie(kCookie);
  }
  if (token.empty()) return std::nullopt;
  return sessions_.Get(token);
}

namespace detail {

void routeLogin(Server& s, httpd::Router& t) {
  auto on = [&](std::string_view pattern, void (*h)(Server&, httpd::ResponseWriter&, httpd::Request&)) {
    (void)t.Handle(pattern, mark::kNone, [&s, h](httpd::ResponseWriter& w, httpd::Request& r) { h(s, w, r); });
  };
  on("POST /api/login", Login);
  on("POST /api/logout", Logout);
  on("GET /api/me", Me);
}

}  // namespace detail
}  // namespace tovanel::web
