/*
 * Draws random bytes from OpenSSL, and turns them into token text by base64 with '+' and '/'
 * replaced by characters that URLs take as they are.
 */
#include "internal/auth/random.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <vector>

namespace tovanel::auth {

base::Error RandomBytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger spans go in pieces; after a failure the span may
    // be partly filled.
    int n = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), n) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return base::Errorf("random source: {}", buf);
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> RandomText(size_t n) {
  std::vector<uint8_t> raw(n);
  if (base::Error err = RandomBytes(raw)) return std::unexpected(err);
  // The extra byte is for the NUL that EVP_EncodeBlock appends.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(), static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace tovanel::auth
