#pragma once
// The steps of the photo intake (photo.h), for photo.cpp, its codecs and
// their tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::stage::floor {

// Leaves new bytes uninitialised: a decoder writes every one of them, and
// touching half a gigabyte first would double the cost of a big picture.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// Pixels in memory, rows top to bottom without padding.
struct Picture {
  enum class PixelLayout {
    kGray,  // 1 byte a pixel, opaque
    kRGB,   // 3 bytes, opaque: a colour JPEG as decoded
    kRGBA,  // 4 bytes, colour premultiplied by alpha
  };
  PixelLayout Layout = PixelLayout::kRGBA;
  int W = 0;
  int H = 0;
  std::vector<uint8_t, NoInitAllocator<uint8_t>> Pix{};

  static int ChannelsOf(PixelLayout m) { return m == PixelLayout::kGray ? 1 : m == PixelLayout::kRGB ? 3 : 4; }
  int Channels() const { return ChannelsOf(Layout); }
  // A picture of this size whose pixels are still to be written.
  static Picture Make(PixelLayout m, int w, int h);
};

enum class ImageFormat { kPNG, kJPEG, kWebP, kGIF };

// ---- Codecs (photo_codec.cpp). Every failure is an error value: no codec
// ends the process or prints. ----

// The pixel size from the header alone.
base::Result<std::pair<int64_t, int64_t>> ReadImageHeader(ImageFormat f, std::string_view bytes);
// Whether a WebP holds an animation (several frames) rather than one picture.
bool webpAnimated(std::string_view bytes);
// The whole picture (a GIF's first frame): 8-bit grey stays Gray, a colour
// JPEG is RGB, the rest RGBA.
base::Result<Picture> DecodeImage(ImageFormat f, std::string_view bytes);
// PNG with the encoder's default settings; none when encoding fails or the
// output would be longer than limit bytes.
std::optional<std::string> EncodePNG(const Picture& p, size_t limit);
// A baseline JPEG of this quality (1..100).
base::Result<std::string> EncodeJPEG(const Picture& p, int quality);

// ---- JPEG structure (photo.cpp) ----

// Walks the segments before the picture data, offering each to visit(marker,
// start, end): marker is the byte after FF, start the position of FF, end
// the position after the segment. Answers the position of the start of scan
// or end of image, the start of the segment whose visit answered false, or
// -1 when the bytes are not a JPEG or their structure is broken.
int64_t jpegSegments(std::string_view b, const std::function<bool(uint8_t marker, size_t start, size_t end)>& visit);
// The orientation of the first EXIF APP1 segment; 1 without one.
int jpegOrientation(std::string_view b);
// The Orientation tag (274) of the first image directory of an EXIF TIFF
// block; 1 for anything missing, broken or out of 1..8.
int exifOrientation(std::string_view tiff);
// The bytes without their APP1 segments; unchanged when there are none or
// the structure is broken.
std::string stripJPEGExif(std::string_view b);

// ---- Pixels (photo_pixels.cpp) ----

// Upright by the orientation tag's value (2..8; others change nothing).
Picture orientImage(Picture p, int orientation);
// Resampled to w × h (each at least 1) with a tent filter that, when
// shrinking, widens to take in every source pixel.
Picture scaleImage(const Picture& p, int w, int h);
// Resampled to w × h (each at least 1) from the four nearest source pixels
// of each destination pixel: quicker than scaleImage, and plain enough for a
// shared copy.
Picture bilinearImage(const Picture& p, int w, int h);
// Flattened onto opaque white; Gray and RGB have nothing to flatten.
Picture onWhite(Picture p);

}  // namespace tovanel::stage::floor
