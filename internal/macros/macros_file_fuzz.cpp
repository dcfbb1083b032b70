// macros.json comes from disk and from settings profiles copied between
// machines: decoding must end in a library or an error, and a library
// written once reads back as the same bytes. The run log beside it is read
// from disk too, whatever a crash left of its last line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/macros/file_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)tovanel::macros::decodeLog(in);
  auto s = tovanel::macros::decodeSaved(in);
  if (!s) return 0;
  auto text = tovanel::macros::encodeSaved(*s);
  if (!text) return 0;  // a number JSON can't write (an overflowing float) is refused there
  auto again = tovanel::macros::decodeSaved(*text);
  if (!again) __builtin_trap();
  auto twice = tovanel::macros::encodeSaved(*again);
  if (!twice || *twice != *text) __builtin_trap();
  return 0;
}
