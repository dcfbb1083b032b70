#pragma once
// Pictures handed in from outside (a browser's upload of a stage box or a
// console) before they go into a PDF: the header is read first, so only a
// PNG or a JPEG of a sane size is ever decoded, and a PNG is decoded here
// rather than by the PDF library, which ends the process on a PNG whose
// data is broken.
//
//   auto head = ReadPictureHeader(bytes);   // kind and size, nothing decoded
//   if (head && head->Kind == PictureKind::kPNG) auto px = DecodePNG(bytes);

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::band {

// Pictures wider or taller than this are refused: a 50,000 × 50,000 PNG
// decodes to gigabytes.
inline constexpr int kMaxPictureSide = 12000;

enum class PictureKind { kPNG, kJPEG };

struct PictureHeader {
  PictureKind Kind = PictureKind::kPNG;
  int W = 0, H = 0;  // pixels
};

// The kind and size from the header alone; an error for anything that is
// not a readable PNG or JPEG header, or is larger than kMaxPictureSide a
// side or empty.
base::Result<PictureHeader> ReadPictureHeader(std::string_view bytes);

// A PNG decoded to 8-bit samples, transparency laid over white (the page it
// is drawn on): grey (Channels 1) or RGB (Channels 3), row after row.
struct Pixels {
  int W = 0, H = 0, Channels = 0;
  std::string Data{};
};

// The whole PNG, after the header checks above; an error when the data is
// broken.
base::Result<Pixels> DecodePNG(std::string_view bytes);

}  // namespace tovanel::band
