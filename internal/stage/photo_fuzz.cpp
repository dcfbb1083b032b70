// Stripping photo metadata never reads past the picture, never grows it, and
// stripping twice changes nothing more.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/stage/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tovanel::stage::StripPhotoMetadata;
  auto once = StripPhotoMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
  if (once.size() > size) std::abort();
  auto twice = StripPhotoMetadata(std::string_view(reinterpret_cast<const char*>(once.data()), once.size()));
  if (twice != once) {
    std::fprintf(stderr, "stripping twice changed the picture\n");
    std::abort();
  }
  return 0;
}
