// The outbound proxy choice: configured settings, the environment's rules,
// and the exclusion list.

#include "internal/proxyenv/proxyenv.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "internal/base/net.h"
#include "internal/base/prefix.h"
#include "internal/base/text.h"

namespace tovanel::proxyenv {

namespace {

// A parsed curl URL handle, freed on every path.
struct CurlURL {
  // May be null when memory runs out; ParseURL checks that before using it.
  CURLU* h = curl_url();
  ~CurlURL() { curl_url_cleanup(h); }
  CurlURL() = default;
  CurlURL(const CurlURL&) = delete;
  CurlURL& operator=(const CurlURL&) = delete;

  // The part, or "" when the URL has none.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, flags) != CURLUE_OK || v == nullptr) return "";
    // The text belongs to libcurl, so it is copied before curl_free.
    std::string s(v);
    curl_free(v);
    return s;
  }
};

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The first of the variables that is set and not empty.
std::string EnvAny(const char* upper, const char* lower) {
  std::string v = Env(upper);
  return v.empty() ? Env(lower) : v;
}

// The host and port part of a URL text, without any login.
std::string_view Authority(std::string_view text) {
  size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view a = text.substr(start, end - start);
  if (size_t at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  return a;
}

base::Error FormError() {
  return base::Errorf("the proxy's address should look like {} (its user name and password go in their own boxes)",
                      kExampleAddress);
}

// The standard environment rules: HTTP_PROXY for http (and ws), HTTPS_PROXY
// for https (and wss), NO_PROXY exclusions, nothing for localhost and
// loopback addresses.
base::Result<std::optional<URL>> FromEnvironment(const URL& req) {
  std::string value;
  if (req.Scheme == "http" || req.Scheme == "ws") {
    value = EnvAny("HTTP_PROXY", "http_proxy");
  } else if (req.Scheme == "https" || req.Scheme == "wss") {
    value = EnvAny("HTTPS_PROXY", "https_proxy");
  }
  // Also the way out for any other scheme, such as ftp, which leaves value empty and goes direct.
  if (value.empty()) return std::optional<URL>();
  // Comes before parsing, so a malformed proxy variable is no error for an excluded host. The
  // exclusion list is read anew for each request here, unlike the copy a Chooser keeps.
  if (detail::bypass(req.Host, detail::noProxy())) return std::optional<URL>();
  auto u = ParseURL(value);
  if (!u || (u->Scheme != "http" && u->Scheme != "https" && u->Scheme != "socks5" && u->Scheme != "socks5h")) {
    u = ParseURL("http://" + value);
  }
  if (!u) {
    return std::unexpected(
        base::Errorf("invalid proxy address {}: {}", base::Quote(Redact(value)), u.error().Message()));
  }
  return std::optional<URL>(std::move(*u));
}

// Where a proxy from the environment came from: the desktop app passes the
// system's settings on through it.
std::string EnvironmentSource() { return Env("TOVANEL_PROXY_FROM") == "macos" ? "macos" : "environment"; }

}  // namespace

// ---- URLs ----

std::string URL::HostPort() const {
  // A colon in Host can only mean IPv6, since the port is kept apart: "::1" becomes "[::1]".
  if (Port.empty()) return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return base::JoinHostPort(Host, Port);
}

std::string URL::String() const { return Scheme + "://" + HostPort() + Path; }

base::Result<URL> ParseURL(std::string_view text) {
  // c_str() below hands libcurl a C string, which would end at the NUL and hide whatever follows
  // it.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(base::NewError("invalid URL: NUL byte"));
  CurlURL u;
  if (u.h == nullptr) return std::unexpected(base::NewError("out of memory"));
  std::string s(text);
  // The flag admits schemes this libcurl does not itself transfer, so ws or socks5 does not depend
  // on how it was built.
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(base::Errorf("invalid URL: {}", base::ToLower(curl_url_strerror(rc))));
  URL out;
  out.Scheme = base::ToLower(u.Get(CURLUPART_SCHEME));
  // The login is decoded because Apply passes it as separate options, not inside a URL: "p%40ss"
  // becomes "p@ss".
  out.User = u.Get(CURLUPART_USER, CURLU_URLDECODE);
  out.Password = u.Get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  out.Host = u.Get(CURLUPART_HOST);
  // libcurl returns an IPv6 host in brackets; they come off so that bypass can read the address,
  // and HostPort puts them back.
  if (out.Host.size() >= 2 && out.Host.front() == '[' && out.Host.back() == ']') {
    out.Host = out.Host.substr(1, out.Host.size() - 2);
  }
  out.Port = u.Get(CURLUPART_PORT);
  out.Path = u.Get(CURLUPART_PATH);
  // libcurl reads "https:///x" as the host x; the URL names no host.
  if (out.Host.empty() || Authority(text).empty()) return std::unexpected(base::NewError("invalid URL: no host"));
  return out;
}

base::Result<URL> ParseAddress(std::string_view address) {
  std::string a(base::TrimSpace(address));
  if (a.find("://") == std::string::npos) a = "http://" + a;
  auto u = ParseURL(a);
  // "/" has to pass because libcurl reports that path even when none was typed.
  if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->HasLogin() || (u->Path != "" && u->Path != "/")) {
    return std::unexpected(FormError());
  }
  // A login typed with an empty name ("http://@host") still carries "@".
  if (Redact(a) != a) return std::unexpected(FormError());
  // Checked last, so an address that is right except for its port gets the more exact message.
  if (u->Port.empty()) return std::unexpected(base::Errorf("the proxy's address needs its port, like {}", kExampleAddress));
  u->Path.clear();
  return u;
}

std::string Redact(std::string_view address) {
  size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  std::string_view authority = address.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

// ---- Settings and choice ----

// What decides for a configured address: the proxy and the exclusion list
// read when the settings were applied. Immutable once made.
struct Proxies::Chooser {
  URL proxy;
  std::string noProxy;

  std::optional<URL> Choose(const URL& req) const {
    // bypass also lets localhost and loopback through, so these go direct even with a configured
    // proxy and an empty list.
    if (detail::bypass(req.Host, noProxy)) return std::nullopt;
    return proxy;
  }
};

base::Error Proxies::Configure(const Settings& s) {
  Settings next = s;
  next.Address = std::string(base::TrimSpace(s.Address));
  // Stays null for an empty address, which is how Proxy knows to ask the environment.
  std::shared_ptr<const Chooser> chooser;
  if (!next.Address.empty()) {
    auto u = ParseAddress(next.Address);
    if (!u) return u.error();
    chooser = std::make_shared<const Chooser>(Chooser{std::move(*u), detail::noProxy()});
  }
  // All that can fail is done by now. Both members change under one lock, so a reader never pairs
  // a new login with an old address.
  base::WriterLock lock(mu_);
  settings_ = std::move(next);
  chooser_ = std::move(chooser);
  return {};
}

base::Result<std::optional<URL>> Proxies::Proxy(std::string_view url) const {
  auto req = ParseURL(url);
  if (!req) return std::unexpected(req.error());
  std::string user, password;
  std::shared_ptr<const Chooser> chooser;
  {
    // Only copies are made under the lock. The shared_ptr keeps this Chooser alive if Configure
    // replaces it while the choice is being made.
    base::ReaderLock lock(mu_);
    user = settings_.User;
    password = settings_.Password;
    chooser = chooser_;
  }
  base::Result<std::optional<URL>> p = chooser ? std::optional<URL>(chooser->Choose(*req)) : FromEnvironment(*req);
  if (!p || !p->has_value()) return p;
  // Name and password are replaced together: a configured name with no password also clears the
  // password from the environment's URL. A configured password without a name is ignored.
  if (!user.empty()) {
    (*p)->User = user;
    (*p)->Password = password;
  }
  return p;
}

std::pair<std::string, std::string> Proxies::For(std::string_view url) const {
  auto p = Proxy(url);
  if (!p || !p->has_value()) return {"", ""};
  bool configured = false;
  {
    base::ReaderLock lock(mu_);
    configured = chooser_ != nullptr;
  }
  return {(*p)->HostPort(), configured ? "settings" : EnvironmentSource()};
}

bool Proxies::HasLogin() const {
  base::ReaderLock lock(mu_);
  // The name alone decides, matching Proxy, which uses the configured login only when there is a
  // name.
  return !settings_.User.empty();
}

base::Result<std::optional<URL>> Proxy(const Proxies* proxies, std::string_view url) {
  if (proxies != nullptr) return proxies->Proxy(url);
  auto req = ParseURL(url);
  if (!req) return std::unexpected(req.error());
  return FromEnvironment(*req);
}

std::pair<std::string, std::string> For(const Proxies* proxies, std::string_view url) {
  if (proxies != nullptr) return proxies->For(url);
  auto p = Proxy(nullptr, url);
  if (!p || !p->has_value()) return {"", ""};
  // With no Proxies there are no settings, so "settings" is never the source here.
  return {(*p)->HostPort(), EnvironmentSource()};
}

bool HasLogin(const Proxies* proxies) { return proxies != nullptr && proxies->HasLogin(); }

bool NeedsLogin(const base::Error& err) {
  // Matches on the message text, which CurlError supplies for a 407.
  return err && err.Message().find("Proxy Authentication Required") != std::string::npos;
}

// ---- Exclusions ----

namespace detail {

std::string noProxy() { return EnvAny("NO_PROXY", "no_proxy"); }

bool bypass(std::string_view host, std::string_view list) {
  std::string h = base::ToLower(host);
  // A fully qualified "example.net." is compared as "example.net".
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || base::HasSuffix(h, ".localhost")) return true;

  std::optional<base::Endpoint> ip;
  // The port is only a filler, as addresses alone are compared. A host that is not an address
  // leaves ip empty and is matched by name below.
  if (auto e = base::Endpoint::FromAddress(h, 0)) ip = base::Unmap(*e);
  if (ip && ip->IsLoopback()) return true;

  size_t at = 0;
  // An empty list makes one pass with an empty entry. After the last entry, at becomes size + 1,
  // which ends the loop.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    std::string e = base::ToLower(base::TrimSpace(list.substr(at, comma - at)));
    at = comma + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (ip) {
      // An entry with a slash is read as an address range; one that does not parse is passed over.
      if (e.find('/') != std::string::npos) {
        if (auto p = base::ParsePrefix(e); p && p->Contains(*ip)) return true;
      } else if (auto other = base::Endpoint::FromAddress(e, 0); other && base::Unmap(*other).SameAddress(*ip)) {
        return true;
      }
      continue;
    }
    // The port is dropped, so "example.net:8080" excludes that host on every port.
    if (auto hp = base::SplitHostPort(e)) e = hp->host;
    // "*.example.net", ".example.net" and "example.net" all end up as the last form.
    if (!e.empty() && e.front() == '*') e.erase(0, 1);
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    if (e.empty()) continue;
    // The added dot keeps to whole labels: "example.net" covers "api.example.net" but not
    // "notexample.net".
    if (h == e || base::HasSuffix(h, "." + e)) return true;
  }
  return false;
}

}  // namespace detail

}  // namespace tovanel::proxyenv
