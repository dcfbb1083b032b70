// A setup bundle from a backup: decoding never aborts, and what decodes
// describes itself and writes back the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/showfile/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel::showfile;
  auto b = Bundle::FromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!b) return 0;
  (void)b->Items();
  auto again = Bundle::FromJSON(b->ToJSON());
  if (!again || !(*again == *b)) {
    std::fprintf(stderr, "a bundle doesn't write back the same\n");
    std::abort();
  }
  return 0;
}
