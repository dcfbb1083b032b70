// Outside bytes through the photo intake: stripping metadata never reads
// past the picture, never grows it, and stripping twice changes nothing
// more; the check and the preparation answer a value for anything (no
// codec ends the process), agree with each other, and what is prepared is
// within the stored bounds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/stage/floor/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel::stage::floor;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto once = StripPhotoMetadata(in);
  if (once.size() > size) std::abort();
  auto twice = StripPhotoMetadata(std::string_view(reinterpret_cast<const char*>(once.data()), once.size()));
  if (twice != once) {
    std::fprintf(stderr, "stripping twice changed the picture\n");
    std::abort();
  }

  auto kind = CheckFloorplanImage(in);
  auto prepared = PrepareFloorplanImage(in);
  if (!kind) {
    if (prepared || prepared.error().Message() != kind.error().Message()) {
      std::fprintf(stderr, "the check refused what the preparation did not\n");
      std::abort();
    }
    return 0;
  }
  if (kind->Width < 16 || kind->Height < 16 || kind->Width > 12000 || kind->Height > 12000) std::abort();
  if (!prepared) return 0;  // a body that does not decode
  const auto& p = *prepared;
  const bool known = (p.Type == "image/png" && p.Ext == ".png" && !p.Photo) ||
                     (p.Type == "image/jpeg" && p.Ext == ".jpg" && p.Photo) ||
                     (p.Type == "image/webp" && p.Ext == ".webp" && p.Photo);
  if (!known || p.Data.empty() || p.Width < 1 || p.Height < 1 || p.Width > 4096 || p.Height > 4096) {
    std::fprintf(stderr, "prepared %s %s %lldx%lld\n", p.Type.c_str(), p.Ext.c_str(), static_cast<long long>(p.Width),
                 static_cast<long long>(p.Height));
    std::abort();
  }
  return 0;
}
