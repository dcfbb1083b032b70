#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <array>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/cloud/cloud.h"
#include "internal/config/config.h"
#include "internal/httpd/path.h"
#include "internal/policy/policy.h"
#include "internal/policy/prefix.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kCSP =
    "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:";
constexpr std::string_view kChallenge = "Basic realm=\"Tovanel\", charset=\"UTF-8\"";
constexpr auto kLoginCacheFor = std::chrono::minutes(5);
constexpr size_t kLoginCacheMax = 1000;

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// SHA-256 of the user name, one zero byte and the password.
std::string LoginKey(std::string_view user, std::string_view password) {
  std::string in;
  in.reserve(user.size() + 1 + password.size());
  in.append(user);
  in.push_back('\0');
  in.append(password);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md;
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), md.data(), &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md.data()), n);
}

// The host of a Host header or an origin's authority, lower case, without
// port, brackets or a final dot.
std::string HostName(std::string_view authority) {
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    size_t end = host.find(']');
    host = end == std::string_view::npos ? host.substr(1) : host.substr(1, end - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
    host = host.substr(0, colon);
  }
  std::string out = base::ToLower(host);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// "http://host:port" -> "host:port"; "" for anything else.
std::string OriginAuthority(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && httpd::EqualFold(origin.substr(0, scheme.size()), scheme)) {
      std::string_view rest = origin.substr(scheme.size());
      if (rest.find_first_of("/?#@") != std::string_view::npos) return {};
      return base::ToLower(rest);
    }
  }
  return {};
}

// Whether the path may be fetched without a login: the cloud link's one
// list of public paths (the phone pages' files, fonts, and the mix-link and
// handoff pages with their own tokens).
bool PublicPath(std::string_view path) { return cloud::Allowed(path); }

// The Mac app's feedback traffic from the local machine.
bool LocalFindings(const httpd::Request& r) {
  bool match = (r.Method == "POST" && r.Path == "/api/feedback/findings") ||
               (r.Method == "GET" && r.Path == "/api/feedback");
  return match && ClientIP(r).IsLoopback();
}

}  // namespace

base::Endpoint ClientIP(const httpd::Request& r) {
  if (!r.Remote.IsValid()) return {};
  return policy::Unmap(r.Remote).WithPort(0);
}

std::string Server::Impl::CurrentAppKey() const { return Live().srv_.AppKey; }

bool Server::Impl::FromMacApp(const httpd::Request& r) const {
  std::string key = CurrentAppKey();
  if (key.empty()) return false;
  // The app's own paths only: "/api/mac" and what lies below it, not
  // "/api/macros".
  if (r.Path != "/api/mac" && !r.Path.starts_with("/api/mac/")) return false;
  if (!ClientIP(r).IsLoopback()) return false;
  return ConstantTimeEqual(r.Header.Get("X-Tovanel-App"), key);
}

// ---- Cross-origin access for the phone API ----

bool Server::Impl::DirectOrigin(std::string_view origin) const {
  const auto& cloud = srv_.Cloud;
  if (!cloud || origin.empty()) return false;
  std::string learned = cloud->Origin();
  if (!learned.empty()) {
    // Scheme, "://" and host of the learned address.
    size_t sep = learned.find("://");
    if (sep != std::string::npos) {
      size_t end = learned.find_first_of("/?#", sep + 3);
      if (origin == std::string_view(learned).substr(0, end)) return true;
    }
  }
  return !cloud->URL().empty() && origin == config::kCloudOrigin;
}

bool Server::Impl::DirectCORS(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!r.Path.starts_with("/api/me/") && !r.Path.starts_with("/api/h/")) return false;
  std::string_view origin = r.Header.Get("Origin");
  if (!DirectOrigin(origin)) return false;
  httpd::Headers& h = w.Header();
  h.Set("Access-Control-Allow-Origin", origin);
  h.Add("Vary", "Origin");
  if (r.Method != "OPTIONS") return false;
  h.Set("Access-Control-Allow-Methods", "GET, POST");
  h.Set("Access-Control-Allow-Headers", "Content-Type");
  h.Set("Access-Control-Max-Age", "600");
  if (r.Header.Get("Access-Control-Request-Private-Network") == "true" ||
      r.Header.Get("Access-Control-Request-Local-Network") == "true") {
    h.Set("Access-Control-Allow-Private-Network", "true");
    h.Set("Access-Control-Allow-Local-Network", "true");
  }
  w.WriteHeader(204);
  return true;
}

// ---- Without a login: who may reach the listener ----

bool Server::Impl::HostAllowed(const httpd::Request& r) const {
  std::string_view raw = r.Header.Get("Host");
  if (raw.empty()) return true;  // no browser sends a request without one
  std::string host = HostName(raw);
  if (host == "localhost") return true;
  for (const auto& h : srv_.Hosts) {
    if (HostName(h) == host) return true;
  }
  auto ip = base::Endpoint::FromAddress(host, 0);
  if (!ip) return false;
  base::Endpoint addr = policy::Unmap(*ip);
  if (addr.IsLoopback()) return true;
  if (r.Local.IsValid() && addr.SameAddress(policy::Unmap(r.Local))) return true;
  if (auto listen = base::SplitHostPort(srv_.Listen); listen && !listen->host.empty()) {
    auto own = base::Endpoint::FromAddress(listen->host, 0);
    if (own && !own->IsUnspecified() && addr.SameAddress(policy::Unmap(*own))) return true;
  }
  return false;
}

bool Server::Impl::OriginAllowed(const httpd::Request& r) const {
  bool guarded = r.Method == "POST" || r.Path == "/api/events" ||
                 r.Header.Get("Accept").find("text/event-stream") != std::string_view::npos ||
                 base::ToLower(r.Header.Get("Upgrade")).find("websocket") != std::string::npos;
  if (!guarded || !r.Header.Has("Origin")) return true;
  std::string_view origin = r.Header.Get("Origin");
  std::string authority = OriginAuthority(origin);
  if (!authority.empty() && authority == base::ToLower(r.Header.Get("Host"))) return true;
  bool phone_api = r.Path.starts_with("/api/me/") || r.Path.starts_with("/api/h/");
  return phone_api && DirectOrigin(origin);
}

// ---- Login ----

bool Server::Impl::AuthRequired() const {
  if (!srv_.Password.empty()) return true;
  if (!srv_.Policy) return false;
  for (const auto& u : srv_.Policy->Users()) {
    if (u.Admin && u.CanLogin()) return true;
  }
  return false;
}

bool Server::Impl::CachedLogin(const std::string& key) {
  base::MonoTime now = Clk().Mono();
  base::MutexLock lock(login_mu_);
  auto it = logins_.find(key);
  return it != logins_.end() && it->second > now;
}

void Server::Impl::Remember(const std::string& key) {
  base::MonoTime until = Clk().Mono() + kLoginCacheFor;
  base::MutexLock lock(login_mu_);
  if (logins_.size() > kLoginCacheMax) logins_.clear();
  logins_[key] = until;
}

size_t Server::Impl::CachedLogins() const {
  base::MutexLock lock(login_mu_);
  return logins_.size();
}

bool Server::Impl::SlowLogin(std::string_view user, std::string_view password, const std::string& key) {
  // An admin password kept as a hash costs a derivation like a policy user's,
  // so a verified pair is cached the same way.
  const std::string& admin_password = srv_.Password;
  if (user == "admin" && base::HasPrefix(admin_password, config::kHashPrefix) &&
      config::Admin{.Listen = "", .Password = admin_password}.CheckPassword(password)) {
    Remember(key);
    return true;
  }
  if (!srv_.Policy) return false;
  auto u = srv_.Policy->Login(user, password);
  if (!u || !u->Admin) return false;
  Remember(key);
  return true;
}

bool Server::Impl::CheckLogin(std::string_view user, std::string_view password) {
  const std::string& admin_password = srv_.Password;
  if (!admin_password.empty() && !base::HasPrefix(admin_password, config::kHashPrefix)) {
    bool user_ok = ConstantTimeEqual(user, "admin");
    bool password_ok = ConstantTimeEqual(password, admin_password);
    if (user_ok && password_ok) return true;
  }
  std::string key = LoginKey(user, password);
  if (CachedLogin(key)) return true;
  return SlowLogin(user, password, key);
}

Server::Impl::LoginResult Server::Impl::Login(std::string_view user, std::string_view password,
                                              const std::string& client) {
  const std::string& admin_password = srv_.Password;
  if (!admin_password.empty() && !base::HasPrefix(admin_password, config::kHashPrefix)) {
    bool user_ok = ConstantTimeEqual(user, "admin");
    bool password_ok = ConstantTimeEqual(password, admin_password);
    if (user_ok && password_ok) {
      throttle_.Succeeded(client);
      return LoginResult::kOK;
    }
  }
  std::string key = LoginKey(user, password);
  if (CachedLogin(key)) {
    throttle_.Succeeded(client);
    return LoginResult::kOK;
  }
  // The slow check is counted as a failure before it runs, so parallel
  // guesses from one address cannot all pass the throttle first.
  if (!throttle_.Attempt(client)) return LoginResult::kThrottled;
  if (!SlowLogin(user, password, key)) return LoginResult::kRefused;
  throttle_.Succeeded(client);
  return LoginResult::kOK;
}

bool Server::Impl::LoginNeeded(const httpd::Request& r) const {
  if (!AuthRequired()) return false;
  if (PublicPath(r.Path)) return false;
  if (LocalFindings(r)) return false;
  if (FromMacApp(r)) return false;
  // The question's page loads its script before anyone logs in.
  if (srv_.Startup && r.Path == "/startup.js") return false;
  return true;
}

httpd::Handler Server::Impl::Secure(httpd::Handler next) {
  auto layer = [this, next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    bool open = !AuthRequired();
    bool relayed = r.Has(kRelayKey);
    if (open && !relayed && !HostAllowed(r)) {
      PlainError(w,
                 fmt::format("host {} is not allowed: open Tovanel at its own address or localhost, add the name "
                             "to web.hosts, or set admin.password",
                             base::Quote(r.Header.Get("Host"))),
                 421);
      return;
    }
    if (DirectCORS(w, r)) return;
    if (r.Method == "GET" && r.Path == "/api/health" && ClientIP(r).IsLoopback()) {
      if (srv_.Startup) {
        StartupHealth(w, r);
      } else {
        Health(w, r);
      }
      return;
    }
    if (open && !relayed && !OriginAllowed(r)) {
      PlainError(w, fmt::format("origin {} is not allowed", base::Quote(r.Header.Get("Origin"))), 403);
      return;
    }
    // The relay carries anyone's request from anywhere: without a login only
    // the phones' own pages, with their tokens, go through it.
    if (open && relayed && !PublicPath(r.Path)) {
      PlainError(w, "set admin.password to reach this Tovanel through the cloud service", 403);
      return;
    }
    if (LoginNeeded(r)) {
      auto creds = BasicAuth(r);
      std::string client = ClientIP(r).Address();
      if (!throttle_.Allowed(client)) {
        w.Header().Set("Retry-After", "60");
        PlainError(w, "too many failed logins; try again in a minute", 429);
        return;
      }
      LoginResult res = creds ? Login(creds->first, creds->second, client) : LoginResult::kRefused;
      if (res == LoginResult::kThrottled) {
        w.Header().Set("Retry-After", "60");
        PlainError(w, "too many failed logins; try again in a minute", 429);
        return;
      }
      if (res != LoginResult::kOK) {
        if (creds) {
          Log().Warn("admin: login failed", {{"user", creds->first}, {"remote", r.Remote.String()}});
        }
        w.Header().Set("WWW-Authenticate", kChallenge);
        PlainError(w, "authentication required", 401);
        return;
      }
    }
    // The MCP endpoint refuses another media type itself, first thing, with
    // a JSON-RPC error that its clients' libraries read (a plain text would
    // reach them as a bare HTTP failure).
    const bool mcp = srv_.MCP && r.Path == "/mcp";
    if (r.Method == "POST" && !mcp && MediaType(r.Header.Get("Content-Type")) != "application/json") {
      PlainError(w, "Content-Type must be application/json", 415);
      return;
    }
    next(w, r);
  };
  httpd::Handler checked = httpd::CheckPath(std::move(layer));
  // The headers first, then the path check: no prefix below decides on a
  // path that is not clean.
  return [checked = std::move(checked)](httpd::ResponseWriter& w, httpd::Request& r) {
    httpd::Headers& h = w.Header();
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("X-Frame-Options", "DENY");
    h.Set("Referrer-Policy", "no-referrer");
    h.Set("Content-Security-Policy", kCSP);
    checked(w, r);
  };
}

}  // namespace tovanel::admin
