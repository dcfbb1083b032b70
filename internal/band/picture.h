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
#include "internal/base/sync.h"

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

// Pictures are printed at this many dots per inch: finer than any printer
// shows a photo on a cable sheet, and a few hundred kilobytes a page.
inline constexpr double kPrintDPI = 250;

// The picture made ready for a page where it takes at most w × h mm (its
// proportions kept): decoded whole, so a body that is cut short or broken
// is refused with a sentence, then scaled down to kPrintDPI at that size.
// A PNG comes back as a PNG, a JPEG as a JPEG (the bytes as given when they
// need no scaling). The decode waits for turn when there is one.
//
// The turn is held by every decode of a picture from outside, here and in
// the floorplan photo intake: a 12000 × 12000 picture takes half a gigabyte
// while it is decoded, and uploads and prints arrive in parallel. The
// start-up code makes one and hands it to each place that decodes (the
// stage service's DecodeTurn), so that they all take turns; none (tests, a
// tool alone in its process) decodes at once.
base::Result<std::string> PictureForPrint(std::string_view bytes, double w_mm, double h_mm, base::Turn* turn = nullptr);

}  // namespace tovanel::band
