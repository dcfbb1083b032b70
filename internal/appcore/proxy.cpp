/*
 * Turns a JSON dictionary of proxy settings and the resolver's choice into proxy variables for the
 * engine. FromURIs makes that choice from a list of URIs; Variables then settles the HTTPS proxy
 * by it, takes the HTTP proxy from the settings through Manual and adds the exceptions from
 * NoProxy. A setting that is missing or has the wrong type reads as absent, by way of proxyMember
 * and Number. The process environment is not read here: the caller passes it in.
 */
#include "internal/appcore/proxy.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// The pointer leads into settings and lasts only as long as that object does; settings that are
// not an object read as having no keys.
const base::Json* proxyMember(const base::Json& settings, const std::string& key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

// A signed decimal: an optional sign and at least one ASCII digit, nothing else.
std::optional<int64_t> proxyDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto v = base::ParseInt(s[0] == '+' ? s.substr(1) : s);
  if (!v) return std::nullopt;
  return *v;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::vector<std::string>& ProxyEnvironment::Names() {
  static const std::vector<std::string> kNames = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                  "http_proxy",  "ALL_PROXY",   "all_proxy"};
  return kNames;
}

std::optional<int64_t> ProxyEnvironment::Number(const base::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    // nlohmann counts unsigned values as integers too; without this test 2^63 would come out of
    // the conversion as a negative number.
    if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return value->get<int64_t>();
  }
  if (value->is_number_float()) {
    // Cut toward zero, so 8080.9 gives 8080. The range test below is written negated so that NaN,
    // which fails both comparisons, is refused before the cast, which is undefined for values out
    // of range.
    double d = std::trunc(value->get<double>());
    // -2^63 is the lowest int64; 2^63 is one past the highest.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (value->is_string()) return proxyDecimal(value->get<std::string>());
  return std::nullopt;
}

std::optional<ProxyServer> ProxyEnvironment::Manual(const base::Json& settings, std::string_view prefix) {
  std::string p(prefix);
  // Only a value that reads as 1 switches the proxy on: the number 1 or the text "1" does, while a
  // JSON true is none to Number and leaves it off.
  if (Number(proxyMember(settings, p + "Enable")) != 1) return std::nullopt;
  const base::Json* host = proxyMember(settings, p + "Proxy");
  if (host == nullptr || !host->is_string() || host->get<std::string>().empty()) return std::nullopt;
  auto port = Number(proxyMember(settings, p + "Port"));
  // A missing or unreadable port becomes 443 for HTTPS and 80 otherwise; a stored 0 is kept,
  // because Number did read it.
  return ProxyServer{host->get<std::string>(), port.value_or(p == "HTTPS" ? 443 : 80)};
}

std::string ProxyEnvironment::NoProxy(const base::Json& settings) {
  std::vector<std::string> out;
  const base::Json* list = proxyMember(settings, "ExceptionsList");
  bool strings = list != nullptr && list->is_array();
  if (strings) {
    // One entry that is not text discards the whole list, not just that entry.
    for (const auto& e : *list) strings = strings && e.is_string();
  }
  if (strings) {
    for (const auto& e : *list) {
      std::string entry(trimBlanks(e.get<std::string>()));
      if (entry.empty()) continue;
      if (base::HasPrefix(entry, "*.")) entry.erase(0, 1);
      if (auto slash = entry.find('/'); slash != std::string::npos) {
        std::vector<std::string> pieces;
        std::string_view head = std::string_view(entry).substr(0, slash);
        size_t at = 0;
        while (at <= head.size()) {
          size_t dot = head.find('.', at);
          if (dot == std::string_view::npos) dot = head.size();
          if (dot > at) pieces.emplace_back(head.substr(at, dot - at));
          at = dot + 1;
        }
        bool numbers = pieces.size() <= 3;
        for (const auto& piece : pieces) numbers = numbers && proxyDecimal(piece).has_value();
        if (numbers) {
          while (pieces.size() < 4) pieces.emplace_back("0");
          std::string filled;
          for (size_t i = 0; i < pieces.size(); ++i) filled += (i ? "." : "") + pieces[i];
          entry = filled + entry.substr(slash);
        }
      }
      out.push_back(std::move(entry));
    }
  }
  if (Number(proxyMember(settings, "ExcludeSimpleHostnames")) == 1) out.emplace_back("localhost");
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i ? "," : "") + out[i];
  return joined;
}

std::string ProxyEnvironment::URL(const ProxyServer& p) {
  std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
  return "http://" + host + ":" + std::to_string(p.port);
}

Environment ProxyEnvironment::Variables(const base::Json& settings, const ProxyChoice& chosen,
                                        const Environment& existing) {
  for (const auto& name : Names()) {
    auto it = existing.find(name);
    if (it != existing.end() && !it->second.empty()) return {};
  }
  Environment out;
  std::optional<ProxyServer> https;
  switch (chosen.kind) {
    case ProxyChoice::Kind::kProxy:
      https = chosen.proxy;
      // GIO's resolver writes an IPv6 HTTPS host without brackets, can't
      // read its own URI back and falls back to the HTTP proxy's host
      // (with the port as set, even none): the host set for HTTPS is the
      // one meant.
      if (auto manual = Manual(settings, "HTTPS"); manual && manual->host.find(':') != std::string::npos) {
        auto http = Manual(settings, "HTTP");
        // With proxy1 chosen, HTTP set to proxy1 and HTTPS set to fd00::1 port 3128, the engine
        // gets [fd00::1]:3128 for HTTPS. If the chosen host is not the HTTP one, the choice
        // stands.
        if (http && https->host == http->host && https->host != manual->host) https = manual;
      }
      break;
    case ProxyChoice::Kind::kUnknown:
      https = Manual(settings, "HTTPS");
      break;
    // This leaves out HTTPS_PROXY alone; HTTP_PROXY below still comes from the settings.
    case ProxyChoice::Kind::kDirect:
      break;
  }
  if (https) out["HTTPS_PROXY"] = URL(*https);
  if (auto http = Manual(settings, "HTTP")) out["HTTP_PROXY"] = URL(*http);
  // Without a proxy there is nothing to except from, so NO_PROXY and the origin mark are never
  // sent by themselves.
  if (out.empty()) return {};
  if (std::string no = NoProxy(settings); !no.empty()) out["NO_PROXY"] = no;
  out["TOVANEL_PROXY_FROM"] = "macos";
  return out;
}

ProxyChoice ProxyEnvironment::FromURIs(const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    // A direct entry ends the search even when proxies follow it.
    if (uri == "direct://") return ProxyChoice::Direct();
    std::string_view rest;
    if (base::HasPrefix(uri, "http://")) {
      rest = std::string_view(uri).substr(7);
    } else if (base::HasPrefix(uri, "https://")) {
      rest = std::string_view(uri).substr(8);
    } else {
      continue;
    }
    // [user:password@]host[:port][/]: the login never reaches the engine's
    // variables from here.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    std::string host;
    std::string_view port;
    if (!rest.empty() && rest[0] == '[') {
      auto close = rest.find(']');
      if (close == std::string_view::npos) continue;
      // Kept without its brackets, "[::1]:3128" giving ::1 and 3128; URL puts them back.
      host = std::string(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      if (!rest.empty() && rest[0] == ':') port = rest.substr(1);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
      host = std::string(rest.substr(0, colon));
      port = rest.substr(colon + 1);
    } else {
      host = std::string(rest);
    }
    if (host.empty()) continue;
    int64_t n = 8080;
    if (!port.empty()) {
      auto v = proxyDecimal(port);
      // proxyDecimal accepts a sign but a port may not have one, so "+80" passes the entry over. A
      // bare colon, as in "proxy1:", leaves port empty and keeps 8080.
      if (!v || port[0] == '+' || port[0] == '-') continue;
      n = *v;
    }
    return ProxyChoice::Via({host, n});
  }
  return ProxyChoice::Unknown();
}

}  // namespace tovanel::appcore
