/*
 * Derives a repeatable serial from two names: "HV" plus the first six SHA-256 bytes as twelve
 * uppercase hex digits.
 */
#include <openssl/sha.h>

#include <fmt/format.h>

#include "internal/discovery/discovery.h"

namespace tovanel::discovery {

std::string VirtualSerial(std::string_view proxyName, std::string_view listenerName) {
  std::string in;
  in.reserve(proxyName.size() + 1 + listenerName.size());
  in.append(proxyName);
  // The NUL marks where the first name ends, so "ab" + "c" and "a" + "bc" hash differently.
  in.push_back('\0');
  in.append(listenerName);
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sum);
  std::string out = "HV";
  for (int i = 0; i < 6; ++i) out += fmt::format("{:02X}", sum[i]);
  return out;
}

}  // namespace tovanel::discovery
