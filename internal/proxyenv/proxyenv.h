#pragma once
// The outbound web proxy toward the makers' cloud service.
//
// The proxy comes from the configuration (cloud.proxy, cloud.proxy_user,
// cloud.proxy_password) when an address is set there, and otherwise from the
// standard environment variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, also in
// lower case). WebSocket addresses choose like their HTTP counterparts: ws
// as http, wss as https.
//
// The engine keeps one Proxies, made from the configuration, and hands it to
// every client that reaches outside; a client handed none follows the
// environment alone, as with no settings.
//
//   auto proxies = std::make_shared<proxyenv::Proxies>();
//   proxies->Configure({cfg.Cloud.Proxy, cfg.Cloud.ProxyUser, cfg.Cloud.ProxyPassword});
//   auto [proxy, from] = proxies->For("https://cloud.example.org/");   // "proxy:3128", "settings"
//   auto p = proxyenv::Proxy(c.Proxies.get(), "wss://cloud.example.org/connect");  // the URL to CONNECT through
//
// libcurl clients apply the choice to each handle with proxyenv::Apply
// (proxyenv/curl.h).
//
// A URL's String() never holds its user name or password, so a proxy can be
// logged as it is; the login travels in User and Password only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::proxyenv {

// The configured proxy.
struct Settings {
  std::string Address;   // as typed (host:port, or an http/https URL)
  std::string User;      // may be empty
  std::string Password;  // secret; may be empty
};

// A URL as far as proxies need it.
struct URL {
  std::string Scheme;    // lower case
  std::string User;      // decoded
  std::string Password;  // decoded; secret
  std::string Host;      // a name or an address (IPv6 without brackets)
  std::string Port;      // empty when the URL names none
  std::string Path;      // "" or "/..."

  bool HasLogin() const { return !User.empty() || !Password.empty(); }
  // host:port (IPv6 in brackets), or the host alone when there is no port.
  std::string HostPort() const;
  // scheme://host:port and the path; never the login.
  std::string String() const;
};

// Parses an absolute URL (any scheme). The error explains what is wrong.
base::Result<URL> ParseURL(std::string_view text);

// The proxy address as typed, checked: a bare host and port is an HTTP
// proxy; the scheme must be http or https; no login (it has its own
// settings), no path but "/", and a port. Errors:
//   the proxy's address should look like proxy.example.net:3128 (its user name and password go in their own boxes)
//   the proxy's address needs its port, like proxy.example.net:3128
base::Result<URL> ParseAddress(std::string_view address);

// The address as typed with any user name and password taken out, for
// messages and logs.
std::string Redact(std::string_view address);

// The proxy choice of one engine: the configured settings and what decides
// for them. Safe from every thread; Configure may run while requests choose.
class Proxies {
 public:
  // With no settings: the environment decides.
  Proxies() = default;
  Proxies(const Proxies&) = delete;
  Proxies& operator=(const Proxies&) = delete;

  // Validates the address and makes the settings current; on an error
  // nothing changes. An empty address leaves the choice to the environment
  // (the user name and password still apply to a proxy from there).
  base::Error Configure(const Settings& s) EXCLUDES(mu_);

  // The proxy for a request to url: nothing for a direct connection. With a
  // configured user name the answer carries the configured login in place
  // of any the proxy URL had. Errors: a url that does not parse, or a proxy
  // in the environment that does not.
  base::Result<std::optional<URL>> Proxy(std::string_view url) const EXCLUDES(mu_);

  // Where a request to url would go: the proxy's host:port and where the
  // setting came from ("settings", "macos" or "environment"); two empty
  // texts for a direct connection, a url that does not parse or any error.
  std::pair<std::string, std::string> For(std::string_view url) const EXCLUDES(mu_);

  // Whether a proxy user name is configured.
  bool HasLogin() const EXCLUDES(mu_);

 private:
  struct Chooser;
  mutable base::SharedMutex mu_;
  Settings settings_ GUARDED_BY(mu_);
  std::shared_ptr<const Chooser> chooser_ GUARDED_BY(mu_);  // none: the environment decides
};

// The same for a client that may have been handed no Proxies (null): then
// the environment alone decides.
base::Result<std::optional<URL>> Proxy(const Proxies* proxies, std::string_view url);
std::pair<std::string, std::string> For(const Proxies* proxies, std::string_view url);
bool HasLogin(const Proxies* proxies);

// Whether the error says the proxy wants a login (HTTP 407).
bool NeedsLogin(const base::Error& err);

// The example address of the messages above.
inline constexpr std::string_view kExampleAddress = "proxy.example.net:3128";

namespace detail {
// NO_PROXY, or no_proxy when that is empty.
std::string noProxy();
// Whether a request to host goes direct under the exclusion list.
bool bypass(std::string_view host, std::string_view list);
}  // namespace detail

}  // namespace tovanel::proxyenv
