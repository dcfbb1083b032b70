#pragma once
// A URL split into its parts, as the app's window rules read one: what a
// page asks to open, what a web view shows, what the main window remembers.
//
//   auto u = URL::Parse("http://127.0.0.1:8089/#settings/privacy");
//   u->scheme;     // "http" (lower case)
//   u->port;       // 8089 (none when the URL names none)
//   u->fragment;   // "settings/privacy" (none without a "#")
//
// Hosts are in lower case, IPv6 addresses without their brackets. Text that
// is no URL (no scheme, a bad port) gives none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovanel::appcore {

struct URL {
  std::string scheme;                  // lower case
  std::optional<std::string> user;     // none without a user name
  std::optional<std::string> password;
  std::optional<std::string> host;     // none without an authority
  std::optional<int64_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static std::optional<URL> Parse(std::string_view text);
  // ref (a path, a fragment, a whole URL) read against base; none when it
  // does not form a URL.
  static std::optional<std::string> Resolve(std::string_view base, std::string_view ref);
};

}  // namespace tovanel::appcore
