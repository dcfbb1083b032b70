#include "internal/auth/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace tovanel::auth {

base::Error RandomBytes(std::span<uint8_t> out) {
  while (!out.empty()) {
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

}  // namespace tovanel::auth
