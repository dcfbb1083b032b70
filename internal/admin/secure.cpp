#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/server_impl.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/httpd/path.h"
#include "internal/mac/mac.h"
#include "internal/policy/policy.h"
#include "internal/policy/prefix.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kCSP =
    "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:";
constexpr std::string_view kChallenge = "Basic realm=\"Tovanel\", charset=\"UTF-8\"";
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

// The Mac app's feedback traffic from the local machine. Findings make the
// guard notch EQs and pull faders, so only a request that reached the admin
// listener itself counts: the cloud relay, the tunnel site and the
// phone-only listener all hand theirs in from loopback.
bool LocalFindings(const httpd::Request& r) {
  if (r.Has(kit::kRelayKey) || r.Has(kit::kSideDoorKey)) return false;
  bool match = (r.Method == "POST" && r.Path == "/api/feedback/findings") ||
               (r.Method == "GET" && r.Path == "/api/feedback");
  return match && kit::ClientIP(r).IsLoopback();
}

}  // namespace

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

bool Server::Impl::LoginNeeded(const httpd::Request& r) const {
  if (!srv_.Login.Required()) return false;
  if (PublicPath(r.Path)) return false;
  if (LocalFindings(r)) return false;
  if (mac::FromMacApp(r, srv_.AppKey)) return false;
  // The question's page loads its script before anyone logs in.
  if (srv_.Startup && r.Path == "/virtual/startup.js") return false;
  return true;
}

httpd::Handler Server::Impl::Secure(httpd::Handler next) {
  auto layer = [this, next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    bool open = !srv_.Login.Required();
    bool relayed = r.Has(kit::kRelayKey);
    if (open && !relayed && !HostAllowed(r)) {
      kit::PlainError(w,
                 fmt::format("host {} is not allowed: open Tovanel at its own address or localhost, add the name "
                             "to web.hosts, or set admin.password",
                             base::Quote(r.Header.Get("Host"))),
                 421);
      return;
    }
    if (DirectCORS(w, r)) return;
    if (r.Method == "GET" && r.Path == "/api/health" && kit::ClientIP(r).IsLoopback()) {
      if (srv_.Startup) {
        StartupHealth(w, r);
      } else {
        Health(w, r);
      }
      return;
    }
    if (open && !relayed && !OriginAllowed(r)) {
      kit::PlainError(w, fmt::format("origin {} is not allowed", base::Quote(r.Header.Get("Origin"))), 403);
      return;
    }
    // The relay carries anyone's request from anywhere: without a login only
    // the phones' own pages, with their tokens, go through it.
    if (open && relayed && !PublicPath(r.Path)) {
      kit::PlainError(w, "set admin.password to reach this Tovanel through the cloud service", 403);
      return;
    }
    if (LoginNeeded(r)) {
      auto creds = kit::BasicAuth(r);
      std::string client = kit::ClientIP(r).Address();
      if (!srv_.Login.Tries->Allowed(client)) {
        w.Header().Set("Retry-After", "60");
        kit::PlainError(w, "too many failed logins; try again in a minute", 429);
        return;
      }
      Login::Result res = creds ? srv_.Login.Try(creds->first, creds->second, client) : Login::Result::kRefused;
      if (res == Login::Result::kThrottled) {
        w.Header().Set("Retry-After", "60");
        kit::PlainError(w, "too many failed logins; try again in a minute", 429);
        return;
      }
      if (res != Login::Result::kOK) {
        if (creds) {
          Log().Warn("admin: login failed", {{"user", creds->first}, {"remote", r.Remote.String()}});
        }
        w.Header().Set("WWW-Authenticate", kChallenge);
        kit::PlainError(w, "authentication required", 401);
        return;
      }
    }
    // The MCP endpoint refuses another media type itself, first thing, with
    // a JSON-RPC error that its clients' libraries read (a plain text would
    // reach them as a bare HTTP failure).
    const bool mcp = srv_.MCP && r.Path == "/mcp";
    if (r.Method == "POST" && !mcp && kit::MediaType(r.Header.Get("Content-Type")) != "application/json") {
      kit::PlainError(w, "Content-Type must be application/json", 415);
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
