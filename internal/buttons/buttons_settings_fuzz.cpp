// buttons.json comes from disk, where a person may have edited it: decoding
// must end in settings or an error, and settings written once read back as
// the same bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/buttons/service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto c = tovanel::buttons::DecodeConfig(in);
  if (!c) return 0;
  auto text = tovanel::buttons::EncodeConfig(*c);
  if (!text) return 0;  // a number JSON can't write is refused there
  auto again = tovanel::buttons::DecodeConfig(*text);
  if (!again) __builtin_trap();
  auto twice = tovanel::buttons::EncodeConfig(*again);
  if (!twice || *twice != *text) __builtin_trap();
  return 0;
}
