/*
 * Judges a downloaded update by its link, its bytes, its identity and its signature; nothing is
 * kept between calls except the keys inside an UpdateVerifier. Allowed rests on ParseLink, while
 * CheckArtifact rebuilds the signed message and then asks the key list whether the signature fits
 * it. An empty optional has two meanings here: from Bundle, Team and CheckArtifact it means the
 * check passed, from ParseLink, TeamID and ArtifactMessage it means there is no usable value.
 */
#include "internal/appupdate/checks.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "internal/appcore/updateversion.h"
#include "internal/appcore/versions.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::appupdate {

namespace {

// 1,048,576 bytes: a digest needs this much buffer however large the file is.
constexpr size_t kDigestChunk = 1 << 20;

// Bytes outside ASCII are refused along with blanks and quotes such as '"'. A '%' passes here;
// ParseLink checks the two digits after it.
bool linkChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The part of a cleaned version that the artifact message's version line
// keeps, by the updater's own reading: cut at "-" with empty pieces
// dropped. None when nothing is left.
std::optional<std::string> releasePart(std::string_view cleaned) {
  // "-1.4.0" has its first dash at 0, so that empty piece is skipped and "1.4.0" is returned; "--"
  // runs to the end with nothing found.
  size_t at = 0;
  while (at < cleaned.size()) {
    size_t dash = cleaned.find('-', at);
    if (dash == std::string_view::npos) dash = cleaned.size();
    if (dash > at) return std::string(cleaned.substr(at, dash - at));
    at = dash + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Link> ParseLink(std::string_view text) {
  for (char c : text) {
    if (!linkChar(c)) return std::nullopt;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // The length test comes first so that the two digits are never looked up past the end: "%41"
    // passes, a text ending in "%4" does not.
    if (text[i] == '%' && (i + 2 >= text.size() || !hexDigit(text[i + 1]) || !hexDigit(text[i + 2]))) {
      return std::nullopt;
    }
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  // scheme[0] exists because a colon at position 0 was refused above.
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return std::nullopt;
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.')) {
      return std::nullopt;
    }
  }
  Link link{std::string(scheme), ""};
  std::string_view rest = text.substr(colon + 1);
  // "https:T.dmg" still parses, with an empty host; Allowed is what refuses it.
  if (!base::HasPrefix(rest, "//")) return link;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  // Brackets are handled first because an IPv6 address holds colons itself: "[::1]:9" gives host
  // "::1" and port "9", and only a port may follow the "]".
  if (base::HasPrefix(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    link.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    size_t pc = authority.find(':');
    // Without a colon pc is npos, and substr then takes the whole authority.
    link.host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    if (link.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return link;
}

bool UpdateChecks::Allowed(std::string_view link, bool testCopy) {
  auto l = ParseLink(link);
  if (!l || l->host.empty()) return false;
  // Decided before testCopy is looked at, so https is judged alike in both kinds of copy.
  if (l->scheme == "https") return true;
  if (!testCopy) return false;
  return l->scheme == "http" && (l->host == "127.0.0.1" || l->host == "localhost" || l->host == "::1");
}

base::Result<std::string> UpdateChecks::SHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + path, errno));
  // Closes the file on each way out below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // a failed close changes nothing that was read
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(base::NewError("sha256: cannot start the digest"));
  }
  std::vector<unsigned char> chunk(kDigestChunk);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so trying again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(base::ErrnoError("read " + path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xe3 becomes "e3".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::optional<std::string> UpdateChecks::Bundle(const appcore::InfoDictionary& info, std::string_view bundleID,
                                                std::string_view version) {
  // A missing key reads as empty text, so it goes through the same comparisons as a wrong value.
  auto text = [&](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  std::string id = text("CFBundleIdentifier");
  std::string shortVersion = text("CFBundleShortVersionString");
  // The identifier is compared before the version, so a different app is reported as such even
  // when its version differs too.
  if (id != bundleID) {
    return "The download isn't Tovanel (it's " + (id.empty() ? std::string("something else") : id) +
           "), so it wasn't installed.";
  }
  // Both sides are cleaned, so an app that says "1.4.0" fits an order for "v1.4.0-beta.2". The
  // sentence shows both as they were written.
  if (appcore::UpdateVersion::Clean(shortVersion) != appcore::UpdateVersion::Clean(version)) {
    return "The download is version " + shortVersion + ", not " + std::string(version) + ", so it wasn't installed.";
  }
  return std::nullopt;
}

std::optional<std::string> UpdateChecks::TeamID(std::string_view codesignOutput) {
  constexpr std::string_view kKey = "TeamIdentifier=";
  size_t at = 0;
  while (at < codesignOutput.size()) {
    size_t end = codesignOutput.find('\n', at);
    if (end == std::string_view::npos) end = codesignOutput.size();
    std::string_view line = codesignOutput.substr(at, end - at);
    at = end + 1;
    if (!base::HasPrefix(line, kKey)) continue;
    // The first line with the key decides: each path from here returns, and later lines are not
    // read.
    std::string_view rest = line.substr(kKey.size());
    size_t first = rest.find_first_not_of(" \t");
    // Blank-only text leaves here, so find_last_not_of below surely finds a character. For " \t
    // AB12 " first is 3 and the last is 6, which gives a length of 4.
    if (first == std::string_view::npos) return std::nullopt;
    rest = rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
    if (rest == "not set") return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> UpdateChecks::Team(const std::optional<std::string>& current,
                                              const std::optional<std::string>& next) {
  // With no team of its own the running app has nothing to compare, so even a download with some
  // other team passes.
  if (!current) return std::nullopt;
  if (next && *next == *current) return std::nullopt;
  return "The download isn't signed by the same developer as this Tovanel (" +
         (next ? *next : std::string("not signed")) + "), so it wasn't installed.";
}

UpdateVerifier UpdateVerifier::FromEnvironment() {
  const char* setting = std::getenv("TOVANEL_UPDATE_KEY");
  // An unset variable is passed on as empty text, since a null pointer can't become a string.
  auto keys = updates::KeysFrom(setting != nullptr ? setting : "");
  return UpdateVerifier{keys ? std::move(*keys) : updates::BuiltinKeys()};
}

std::string UpdateVerifier::Unsigned() { return updates::ErrUnsigned.Message(); }

std::optional<std::string> UpdateVerifier::ArtifactMessage(std::string_view version, std::string_view sha256) {
  // The bytes are the engine's, so that one signature holds for both; the
  // updater's own reading only decides which versions carry no release at
  // all and are refused.
  if (auto cleaned = appcore::Versions::Clean(version); cleaned && !releasePart(*cleaned)) return std::nullopt;
  // Also reached when Clean yields nothing: only a version that cleans to something without a
  // release part is refused above.
  return updates::ArtifactMessage(version, sha256);
}

bool UpdateVerifier::Valid(std::string_view message, std::string_view signature,
                           std::optional<std::string_view> keyID) const {
  // A missing key id and an empty one are the same from here on.
  return keys.Valid(message, signature, keyID.value_or(""));
}

std::optional<std::string> UpdateVerifier::CheckArtifact(std::string_view version, std::string_view sha256,
                                                         std::optional<std::string_view> signature,
                                                         std::optional<std::string_view> keyID) const {
  if (!signature || signature->empty()) return Unsigned();
  auto message = ArtifactMessage(version, sha256);
  // The message is tested before it is dereferenced. Each failure ends in the same sentence, so
  // the caller can't tell a refused version from a bad signature.
  if (!message || !Valid(*message, *signature, keyID)) return Unsigned();
  return std::nullopt;
}

}  // namespace tovanel::appupdate
