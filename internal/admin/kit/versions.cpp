// Whole-list saves: a page that replaces a list (a player's sources and
// monitor, the floorplan's gear, areas and cables, the front-of-house
// set-up, the order of the source types) sends back the version of the list
// it read. A list that changed since is refused with its feature's
// sentence, so that of two browsers editing one list the second is told,
// not silently overwritten.

#include "internal/admin/kit/versions.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "internal/admin/kit/answer.h"

namespace tovanel::admin {

std::string ListVersion(const base::Json& list) {
  const std::string text = list.dump();
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::optional<std::string> SentVersion(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("version");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw base::JSONError(std::string("version: must be text, but is ") + it->type_name());
  return it->get<std::string>();
}

bool RefuseStale(httpd::ResponseWriter& w, const std::optional<std::string>& sent, const base::Json& now,
                 const base::Error& stale) {
  if (!sent) return false;
  const std::string version = ListVersion(now);
  if (*sent == version) return false;
  WriteJSONStatus(w, 409, base::Json{{"error", stale.Message()}, {"stale", true}, {"version", version}});
  return true;
}

}  // namespace tovanel::admin
