#pragma once
// The proxy variables the app hands the engine when it starts it: the
// desktop's proxy settings do not reach a child process, so the app
// translates them into HTTPS_PROXY, HTTP_PROXY and NO_PROXY, with
// TOVANEL_PROXY_FROM=macos telling the engine where they came from. Proxy
// variables the app itself was started with win: then nothing is added.
//
// This is the pure part: the settings are a JSON object shaped like the
// system's proxy dictionary ("HTTPSEnable", "HTTPSProxy", "HTTPSPort", the
// same with "HTTP", "ExceptionsList", "ExcludeSimpleHostnames"), and the
// choice is what the system's resolver would use for the cloud service.
//
//   auto vars = ProxyEnvironment::Variables(settings, ProxyChoice::Direct(), environment);
//   // {"HTTP_PROXY": "http://proxy1:8080", "NO_PROXY": ".local,169.254.0.0/16", "TOVANEL_PROXY_FROM": "macos"}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::appcore {

using Environment = std::map<std::string, std::string>;

struct ProxyServer {
  std::string host{};
  int64_t port = 0;
  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

// What the system would use for the cloud service.
struct ProxyChoice {
  enum class Kind { kProxy, kDirect, kUnknown };
  Kind kind = Kind::kUnknown;
  ProxyServer proxy{};  // for kProxy

  static ProxyChoice Via(ProxyServer p) { return {Kind::kProxy, std::move(p)}; }
  static ProxyChoice Direct() { return {Kind::kDirect, {}}; }
  static ProxyChoice Unknown() { return {Kind::kUnknown, {}}; }
  friend bool operator==(const ProxyChoice& a, const ProxyChoice& b) {
    return a.kind == b.kind && (a.kind != Kind::kProxy || a.proxy == b.proxy);
  }
};

struct ProxyEnvironment {
  // The variables that count as proxy settings already made, in order.
  static const std::vector<std::string>& Names();

  // The variables to add to the engine's environment (none when existing
  // holds a non-empty one of Names()).
  static Environment Variables(const base::Json& settings, const ProxyChoice& chosen, const Environment& existing);

  // The manual proxy of a protocol ("HTTPS", "HTTP"), when it is on.
  static std::optional<ProxyServer> Manual(const base::Json& settings, std::string_view prefix);

  // A value read as an integer: a whole number, a number cut to one, or a
  // text that is a signed decimal; none for anything else (and for a value
  // that no 64-bit integer holds).
  static std::optional<int64_t> Number(const base::Json* value);

  // The exceptions as NO_PROXY: comma-separated, "*.local" as ".local", a
  // short address range filled to four numbers, "localhost" for simple
  // host names.
  static std::string NoProxy(const base::Json& settings);

  // "http://host:port", an IPv6 host in brackets.
  static std::string URL(const ProxyServer& p);

  // The choice from the system resolver's answer for the cloud service, a
  // list of proxy URIs in order: "direct://" is a direct connection, the
  // first http or https proxy with a host is that proxy (port 8080 when it
  // names none), anything else (socks, an unreadable entry) is passed over;
  // nothing usable is unknown.
  static ProxyChoice FromURIs(const std::vector<std::string>& uris);
};

}  // namespace tovanel::appcore
