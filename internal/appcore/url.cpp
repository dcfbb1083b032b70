/*
 * Splits and resolves URLs with GLib, moving its C strings into owned C++ values. Parse
 * lower-cases the scheme and host and leaves the other parts encoded. Resolve passes its result
 * through Parse, so both accept the same URLs.
 */
#include "internal/appcore/url.h"

#include <glib.h>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// Takes ownership: the GLib string is copied and freed, and null becomes none, which keeps an
// absent part distinct from an empty one.
std::optional<std::string> urlTake(char* s) {
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

}  // namespace

std::optional<URL> URL::Parse(std::string_view text) {
  std::string t(text);
  char* scheme = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  char* host = nullptr;
  int port = -1;
  char* path = nullptr;
  char* query = nullptr;
  char* fragment = nullptr;
  // Encoded as given: the rules compare parts, they never decode them.
  if (!g_uri_split_with_user(t.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD),
                             &scheme, &user, &password, nullptr, &host, &port, &path, &query, &fragment, nullptr)) {
    return std::nullopt;
  }
  URL u;
  // All parts are taken before the scheme is checked, so the early return below leaves no string
  // unfreed.
  auto s = urlTake(scheme);
  u.user = urlTake(user);
  u.password = urlTake(password);
  u.host = urlTake(host);
  u.path = urlTake(path).value_or("");
  u.query = urlTake(query);
  u.fragment = urlTake(fragment);
  if (!s || s->empty()) return std::nullopt;
  u.scheme = base::ToLower(*s);
  if (u.host) {
    std::string h = base::ToLower(*u.host);
    // "[::1]" becomes "::1"; the size check keeps substr's length from underflowing on a lone
    // bracket.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    u.host = h;
  }
  // GLib reports a missing port as -1.
  if (port >= 0) u.port = port;
  return u;
}

std::optional<std::string> URL::Resolve(std::string_view base, std::string_view ref) {
  std::string b(base);
  std::string r(ref);
  auto out = urlTake(g_uri_resolve_relative(b.c_str(), r.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!out || !Parse(*out)) return std::nullopt;
  return out;
}

}  // namespace tovanel::appcore
