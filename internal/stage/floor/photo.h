#pragma once
// Pictures people upload (floorplans, stage plots) and what they carry.
//
// Every floorplan photo passes through one intake before it is stored:
//
//   auto kind = stage::floor::CheckFloorplanImage(bytes);    // kind and pixel size, header only
//   auto prepared = stage::floor::PrepareFloorplanImage(bytes);
//   if (!prepared) return prepared.error();           // one sentence for the person
//   write(id + prepared->Ext, prepared->Data);
//
// Preparing decodes every picture, so one whose body is cut short or broken
// is refused. It keeps an upright picture of at most 4096 pixels a side and
// 8 MiB as it came (a JPEG without its APP1 segments); anything else is
// scaled, turned upright and encoded again, and only one such decode runs at
// a time in the process, so a few large uploads at once cannot take all the
// memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::base {
class Turn;
}

namespace tovanel::stage::floor {

// What the check learns from a picture's first bytes and header.
struct ImageKind {
  std::string Type{};  // "image/png", "image/jpeg" or "image/webp"
  std::string Ext{};   // ".png", ".jpg" or ".webp"
  int64_t Width = 0;   // pixels
  int64_t Height = 0;
};

// A picture ready to store.
struct PreparedImage {
  std::string Data{};  // the bytes to store
  std::string Type{};  // MIME type of Data
  std::string Ext{};   // extension with the dot; the stored file's name ends in it
  int64_t Width = 0;   // of Data, after turning and scaling
  int64_t Height = 0;
  bool Photo = false;    // a JPEG or WebP (the plan gets a dim layer), not a PNG
  bool Resized = false;  // scaled down
  bool Turned = false;   // the orientation tag was applied
};

// The picture's kind and size, or one sentence saying why it is refused:
// empty, over 40 MiB, an iPhone HEIC/AVIF, not PNG/JPEG/WebP, a header
// that does not read, an animated WebP, or a side outside 16..12000 pixels.
base::Result<ImageKind> CheckFloorplanImage(std::string_view picture);

// The picture as it is to be stored (see the top of this file). A refusal
// of the check comes back unchanged. A picture that has to be scaled or
// turned is decoded in turn (band::PictureForPrint's turn, handed in by the
// start-up code; none: at once).
base::Result<PreparedImage> PrepareFloorplanImage(std::string_view picture, base::Turn* turn = nullptr);

// The picture drawn again as a plain JPEG of that quality (1..100), its
// longer side scaled down to longest pixels when it is longer: a JPEG, PNG,
// WebP or the first frame of a GIF, known by its content. Only pixels come
// out: no EXIF, location or comment, and no orientation tag applied. The
// size is read from the header first, and a side beyond the intake's 12000
// pixels is refused before anything is decoded; decodes take the turn when
// there is one. Errors: the decoder's or the encoder's.
base::Result<std::string> RedrawPhoto(std::string_view picture, int64_t longest, int quality,
                                      base::Turn* turn = nullptr);

// The picture without its embedded metadata: a JPEG loses every APP1 segment
// (EXIF, XMP: camera, owner, often the GPS position). A malformed JPEG, a
// JPEG without APP1 and every other format come back unchanged. Never fails;
// the input is not changed.
std::vector<uint8_t> StripPhotoMetadata(std::string_view picture);

}  // namespace tovanel::stage::floor
