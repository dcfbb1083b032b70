// The rig's own address: the handler behind the tunnel program's loopback
// listener. Everything that arrives here comes from the open internet, so
// it serves only the few shared files its pages need, the claim page of a
// pairing code, and a paired phone's own copy of the web application with
// that copy's API calls handed to a phone gate of its own; anything else
// gets a page that asks to scan the code on the mixer.
//
// It keeps no state: sessions and codes live in the pairing store, failed
// tries in the run's throttle of pairing claims, the phone's token in its
// cookie.

#include <re2/re2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/assets.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/rig.h"
#include "internal/admin/smallpage.h"
#include "internal/auth/random.h"
#include "internal/base/html.h"
#include "internal/base/text.h"
#include "internal/cloud/view.h"
#include "internal/httpd/path.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"

namespace tovanel::admin {

namespace {

// & ' < > " as entities, as the guides and release notes write them.
using base::EscapeHTML;

// Compiled once and shared read-only by every request.
const re2::RE2& ClaimPattern() {
  static const re2::RE2 re("^/p/([A-Za-z0-9_-]{16,64})$");
  return re;
}
const re2::RE2& AppPattern() {
  static const re2::RE2 re("^/phone/([A-Za-z0-9_-]{12})(/.*)?$");
  return re;
}
const re2::RE2& FilePattern() {
  static const re2::RE2 re(R"(^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*\.[a-z0-9]+$)");
  return re;
}

constexpr std::string_view kCookie = "tov_phone";
constexpr std::string_view kPageCSP =
    "default-src 'self'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
    "frame-ancestors 'none'; base-uri 'self'; form-action 'self'";
constexpr size_t kClaimBody = 4096;
constexpr size_t kMaxToken = 128;

constexpr std::string_view kAsk = "<p>Ask for a new code on the mixer: Show Control, Connect a phone.</p>";
constexpr std::string_view kScanTitle = "Scan the code on the mixer";
constexpr std::string_view kScanBody =
    "<p>This is a band's Tovanel. To connect a phone, scan the code on the mixer: Show Control, Connect a "
    "phone.</p>";
constexpr std::string_view kEndedTitle = "This code has ended";
constexpr std::string_view kEndedBody =
    "<p>It was made more than 15 minutes ago, or taken back, or it isn't quite right.</p>"
    "<p>Ask for a new code on the mixer: Show Control, Connect a phone.</p>";
constexpr std::string_view kUsedBody =
    "<p>This code already connected a phone. Each code works once.</p>"
    "<p>Ask for a new code on the mixer: Show Control, Connect a phone.</p>";
constexpr std::string_view kGoneTitle = "This phone isn't connected";
constexpr std::string_view kGoneBody =
    "<p>Its connection ended, or was taken back on the mixer.</p>"
    "<p>Ask for a new code on the mixer: Show Control, Connect a phone.</p>";
constexpr std::string_view kGoneAPI = "this phone isn't connected any more: scan a new code on the mixer";
constexpr std::string_view kNotFound = "Not found";

// A request whose tunnel gave no usable phone address carries the tunnel
// program's loopback address. Its failed tries are counted under this name
// instead, so a misbehaving tunnel can't spend the budget of logins made on
// this computer itself.
constexpr std::string_view kNoAddress = "rig address unknown";

struct RigRequest {
  bool Known = false;  // the tunnel's edge named the phone's address
  std::string Client;  // that address as text, else the connection's
  // The name failed tries are counted under.
  std::string Key() const { return Known ? Client : std::string(kNoAddress); }
};

void SecurityHeaders(httpd::ResponseWriter& w) {
  auto& h = w.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "same-origin");
  h.Set("Strict-Transport-Security", "max-age=31536000");
  h.Set("X-Robots-Tag", "noindex");
}

void FrameHeaders(httpd::ResponseWriter& w) {
  w.Header().Set("Content-Security-Policy", kPageCSP);
  w.Header().Set("X-Frame-Options", "DENY");
}

std::string ClearCookie(std::string_view id) {
  return fmt::format("{}=; Path=/phone/{}/; Max-Age=0; HttpOnly; Secure; SameSite=Lax", kCookie, id);
}

// The first tov_phone cookie's value, "" without one.
std::string CookieToken(const httpd::Request& r) { return r.Cookie(kCookie); }

// The phone's address from the tunnel's edge, put in place of the
// connection's; unchanged when the edge gave none that parses. A loopback
// address can't be a phone on the internet, so it counts as none.
RigRequest FromTunnel(httpd::Request& r) {
  std::string_view edge = r.Header.Get("Cf-Connecting-Ip");
  if (!edge.empty()) {
    if (auto ep = base::Endpoint::FromAddress(edge, 0); ep && !ep->IsLoopback()) r.Remote = *ep;
    else edge = {};
  }
  return {.Known = !edge.empty(), .Client = kit::ClientIP(r).Address()};
}

std::optional<pairing::RoleInfo> RoleEntry(std::string_view id) {
  for (pairing::RoleInfo& role : pairing::Roles()) {
    if (role.ID == id) return std::move(role);
  }
  return std::nullopt;
}

}  // namespace

bool CrossSite(const httpd::Request& r) {
  if (r.Header.Has("Sec-Fetch-Site")) {
    std::string_view site = r.Header.Get("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return true;
  }
  if (!r.Header.Has("Origin")) return false;
  return r.Header.Get("Origin") != "https://" + std::string(r.Header.Get("Host"));
}

void RigPage(httpd::ResponseWriter& w, int status, std::string_view title, std::string_view body,
             std::string_view cookie) {
  if (!cookie.empty()) w.Header().Add("Set-Cookie", cookie);
  FrameHeaders(w);
  const std::string window = std::string(title) + " · Tovanel";
  WriteSmallPage(w, status, {.Title = window, .Heading = title, .Body = body, .Styled = true});
}

void RigFile(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name, std::string_view cache) {
  if (r.Method != "GET" && r.Method != "HEAD") return kit::PlainError(w, "method not allowed", 405);
  if (name.ends_with(".test.js") || name.starts_with("src/")) return RigPage(w, 404, kNotFound, "");
  const pack::AssetViews& assets = kit::UIAssets();
  if (!assets.contains(name)) return RigPage(w, 404, kNotFound, "");
  FrameHeaders(w);
  kit::ServeAsset(w, r, name, cache, assets);
}

base::Result<std::string> NewPhoneToken() { return auth::RandomText(32); }

std::string PhoneCookie(std::string_view token, std::string_view id, base::Time expires, base::Time now) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(expires.Sub(now)).count();
  return fmt::format("{}={}; Path=/phone/{}/; Max-Age={}; HttpOnly; Secure; SameSite=Lax", kCookie, token, id,
                     std::max<int64_t>(left, 1));
}

httpd::Handler RigHandler(std::weak_ptr<const phones::Phones> phones, std::weak_ptr<const httpd::Handler> gate) {
  return [phones = std::move(phones), gate = std::move(gate)](httpd::ResponseWriter& w, httpd::Request& r) {
    SecurityHeaders(w);
    auto held = phones.lock();
    auto api = gate.lock();
    if (!held || !api) return httpd::WriteError(w, "Tovanel is stopping", 503);
    const RigRequest who = FromTunnel(r);
    if (r.Method != "GET" && r.Method != "HEAD" && CrossSite(r)) {
      return kit::WriteJSONStatus(w, 403, base::Json{{"error", "that came from another site"}});
    }
    const std::string_view path = r.Path;
    const std::string_view name = path.empty() ? path : path.substr(1);
    if (path == "/style.css" || path == "/kit/theme.js" ||
        (path.starts_with("/fonts/") && re2::RE2::FullMatch(name, FilePattern()))) {
      return RigFile(w, r, name, "public, max-age=300");
    }
    std::string code, id, rest;
    if (re2::RE2::FullMatch(path, ClaimPattern(), &code)) return RigClaim(*held, w, r, code, who.Client, who.Key());
    if (re2::RE2::FullMatch(path, AppPattern(), &id, &rest)) {
      if (rest.empty()) return httpd::Redirect(w, "/phone/" + id + "/", 302);
      return RigApp(*held, w, r, *api, id, std::string_view(rest).substr(1), who.Client);
    }
    RigPage(w, 404, kScanTitle, kScanBody);
  };
}

void RigClaim(const phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const std::string& code,
              const std::string& client, const std::string& key) {
  if (!phones.Pairings) return RigPage(w, 404, kEndedTitle, kAsk);
  auth::Throttle& throttle = *phones.Tries;
  if (!throttle.Allowed(key)) {
    w.Header().Set("Retry-After", "60");
    return RigPage(w, 429, "Too many tries", "<p>Wait a minute, then scan the code again.</p>");
  }
  auto refuse = [&](const base::Error& err) {
    // A used code is no guess: someone scanned it a moment ago.
    if (base::Is(err, pairing::ErrUsed)) return RigPage(w, 410, "Already used", kUsedBody);
    throttle.Failed(key);
    RigPage(w, 404, kEndedTitle, kEndedBody);
  };
  base::Clock& clock = base::ClockOr(phones.clock);
  if (r.Method == "GET" || r.Method == "HEAD") {
    auto peek = phones.Pairings->Peek(code);
    if (!peek) return refuse(peek.error());
    std::string mixer = phones.Cloud ? phones.Cloud->Name() : std::string();
    std::string who = mixer.empty() ? "As" : "To " + EscapeHTML(mixer) + ", as";
    auto role = RoleEntry(peek->Role);
    std::string label = EscapeHTML(role ? role->Label : peek->Role);
    // What the role can do, and what it changes live when the role says:
    // no empty sentence where either is missing.
    std::string what;
    if (role) {
      for (const std::string& part : {role->Can, role->Live}) {
        if (base::TrimSpace(part).empty()) continue;
        what += (what.empty() ? ": " : ". ") + EscapeHTML(part);
      }
    }
    // A code without an end of its own lasts the night it is used.
    base::Time until = peek->Until.IsZero() ? pairing::EndOfNight(clock.Now()) : peek->Until;
    std::string body = fmt::format(
        "<p>{} <b>{}</b>{}. Until {}.</p>\n"
        "<form method=\"post\" class=\"grid gap-3\"><label class=\"grid gap-1\"><span>Your name</span>"
        "<input class=\"input\" name=\"name\" maxlength=\"30\" required autocomplete=\"name\" "
        "placeholder=\"So the mixer knows who changed what\"></label>\n"
        "<button class=\"btn btn-primary min-h-11\" type=\"submit\">Connect</button></form>",
        who, label, what, EscapeHTML(until.Local().Format("3:04 PM")));
    return RigPage(w, 200, "Connect this phone", body);
  }
  if (r.Method != "POST") return RigPage(w, 405, kNotFound, kAsk);
  auto form = r.ReadBody(kClaimBody);
  if (!form) return RigPage(w, 400, "Couldn't connect", kAsk);
  std::string name;
  for (auto& [k, v] : httpd::ParseQuery(*form)) {
    if (k == "name") {
      name = std::move(v);
      break;
    }
  }
  auto token = NewPhoneToken();
  if (!token) return RigPage(w, 500, "Couldn't connect", kAsk);
  auto session = phones.Pairings->Claim(code, *token, client);
  if (!session) return refuse(session.error());
  if (std::string_view trimmed = base::TrimSpace(name); !trimmed.empty()) {
    // A name that doesn't take leaves the phone unnamed; it can name
    // itself later.
    if (auto named = phones.Pairings->SetName(session->ID, trimmed)) session = std::move(named);
  }
  throttle.Succeeded(key);
  base::LoggerOr(phones.Log).Info("admin: phone connected on the rig's own address",
                               {{"id", session->ID}, {"role", session->Role}, {"client", client}});
  w.Header().Add("Set-Cookie", PhoneCookie(*token, session->ID, session->Expires, clock.Now()));
  w.Header().Set("Cache-Control", "no-store");
  httpd::Redirect(w, "/phone/" + session->ID + "/", 303);
}

void RigApp(const phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const httpd::Handler& gate,
            const std::string& id, std::string_view rest, const std::string& client) {
  const std::string token = CookieToken(r);
  const bool api = rest.starts_with("api/") || rest.starts_with("guides/");
  bool valid = false;
  if (!token.empty() && token.size() <= kMaxToken && phones.Pairings) {
    auto session = phones.Pairings->Check(token, client);
    valid = session && session->ID == id;
  }
  if (!valid) {
    const std::string clear = token.empty() ? std::string() : ClearCookie(id);
    if (api) {
      if (!clear.empty()) w.Header().Add("Set-Cookie", clear);
      return kit::WriteJSONStatus(w, 401, base::Json{{"error", kGoneAPI}, {"ended", true}});
    }
    return RigPage(w, 401, kGoneTitle, kGoneBody, clear);
  }
  if (api) {
    if (r.Method != "GET" && r.Method != "POST") return kit::WriteJSONStatus(w, 405, base::Json{{"error", "not allowed"}});
    r.Path = "/" + std::string(rest);
    r.RawPath.clear();
    r.Target = r.RawQuery.empty() ? r.Path : r.Path + "?" + r.RawQuery;
    r.Header.Del("X-Tovanel-Phone-Session");
    r.Header.Set("X-Tovanel-Phone-Session", token);
    r.SetValue(kit::kSideDoorKey, true);
    return gate(w, r);
  }
  const std::string file = rest.empty() ? std::string("index.html") : std::string(rest);
  if (!re2::RE2::FullMatch(file, FilePattern())) return RigPage(w, 404, kNotFound, "");
  RigFile(w, r, file, file == "index.html" ? "no-store" : "private, max-age=300");
}

}  // namespace tovanel::admin
