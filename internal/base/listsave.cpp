/*
 * Refuses to replace a list that changed after the caller read it: the list's JSON text is hashed
 * to a short version, and the save runs only if the version sent still matches.
 */
#include "internal/base/listsave.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace tovanel::base {

std::string ListVersion(const Json& list) {
  const std::string text = list.dump();
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits a byte, high half first: 0xa3 gives "a3", so 8 bytes make the 16 digits.
  for (size_t i = 0; i < 8; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

Error CheckListVersion(const std::optional<std::string>& sent, const Json& now, const Error& stale) {
  if (!sent) return {};
  std::string version = ListVersion(now);
  if (*sent == version) return {};
  return MakeError(StaleSave{.Sentence = stale, .Now = std::move(version)}, stale);
}

Error SaveListAt(Mutex& turn, const std::optional<std::string>& sent, const Error& stale,
                 const std::function<Result<Json>()>& now, const std::function<Error()>& save) {
  // Held until save returns, so neither now nor save may take turn itself.
  MutexLock lock(turn);
  if (sent) {
    Result<Json> list = now();
    if (!list) return list.error();
    if (Error err = CheckListVersion(sent, *list, stale)) return err;
  }
  return save();
}

}  // namespace tovanel::base
