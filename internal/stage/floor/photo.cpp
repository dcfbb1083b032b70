/*
 * Decides from a picture's content whether it is accepted, and produces the bytes to store or a
 * redrawn JPEG. CheckPicture is the gate for both floorplan functions; PrepareFloorplanImage then
 * either keeps the bytes or decodes, scales, turns and encodes them, in that order. RedrawPhoto
 * has a gate of its own, which also lets GIF through. JPEG metadata is handled without decoding:
 * one walk over the segments serves both the orientation reader and the APP1 remover. The caller's
 * turn is held around the decodes that may be large, not around header reads.
 */
#include "internal/stage/floor/photo.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "internal/base/sync.h"
#include "internal/stage/floor/photo_internal.h"

namespace tovanel::stage::floor {

namespace {

constexpr size_t kMostBytes = 40u << 20;  // an upload
// The same limit as kMostBytes, for the message: change the two together.
constexpr int kMostMB = 40;
constexpr int64_t kFewestPixels = 16;
constexpr int64_t kMostPixels = 12000;
constexpr int64_t kLongestSide = 4096;    // stored
// A larger upload is encoded again, not refused. Only the PNG encoder is held to this size; a JPEG
// result may exceed it.
constexpr int64_t kStoredBytes = 8 << 20;  // aimed at when stored
constexpr int kJPEGQuality = 85;

constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kEOI = 0xD9;

// char may be signed, and 0xFF would then compare as -1; every byte test below goes through this
// cast.
uint8_t ByteAt(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

struct Kind {
  ImageFormat Format;
  std::string_view Type, Ext, Name;  // Name: how a sentence calls it
};

constexpr Kind kPNG{ImageFormat::kPNG, "image/png", ".png", "PNG"};
constexpr Kind kJPEG{ImageFormat::kJPEG, "image/jpeg", ".jpg", "JPG"};
constexpr Kind kWebP{ImageFormat::kWebP, "image/webp", ".webp", "WEBP"};

// The kinds in the order they are tried; the first whose signature starts
// the bytes decides.
const Kind* KindOf(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return &kPNG;
  if (b.starts_with("\xFF\xD8\xFF")) return &kJPEG;
  // RIFF also wraps other formats, so the form name at offset 8 must match too; bytes 4 to 7 are a
  // length and are not compared.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return &kWebP;
  return nullptr;
}

// The brands of HEIF containers: iPhone photos (HEIC) and AVIF pictures.
bool IsHEIF(std::string_view b) {
  static constexpr std::array<std::string_view, 9> kBrands{"heic", "hevc", "mif1", "msf1", "avif",
                                                           "heim", "heis", "heix", "hevx"};
  // The file starts with a box: four bytes of size, its type at 4, the main brand at 8. Only that
  // main brand is compared.
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
  for (auto brand : kBrands) {
    if (b.substr(8, 4) == brand) return true;
  }
  return false;
}

// Runs from the cheapest test to those that parse the header, and decodes no pixels. On success it
// fills out and returns a pointer to one of the constants above, valid for the whole run; on a
// refusal out stays untouched.
base::Result<const Kind*> CheckPicture(std::string_view b, ImageKind& out) {
  if (b.empty()) return std::unexpected(base::NewError("the picture is empty"));
  if (b.size() > kMostBytes) {
    return std::unexpected(base::Errorf("the picture is {:.1f} MB: the most is {} MB",
                                        static_cast<double>(b.size()) / (1 << 20), kMostMB));
  }
  // Comes before KindOf, which would refuse these too but without telling the person how to
  // convert the photo.
  if (IsHEIF(b)) {
    return std::unexpected(base::NewError(
        "that's an iPhone HEIC photo, which can't be read here: save it as JPEG (on the iPhone, Settings → Camera → "
        "Formats → Most Compatible) and choose it again"));
  }
  const Kind* kind = KindOf(b);
  if (kind == nullptr) return std::unexpected(base::NewError("use a JPEG, PNG or WebP picture of the floorplan"));
  // The codec is the one of the signature's kind, so it cannot name another.
  auto size = ReadImageHeader(kind->Format, b);
  if (!size) return std::unexpected(base::Errorf("the {} can't be read: save it again as JPEG or PNG", kind->Name));
  if (kind->Format == ImageFormat::kWebP && webpAnimated(b)) {
    return std::unexpected(base::NewError(
        "that's an animated WebP, and a floorplan is one picture: save one frame of it as PNG or JPEG and choose that"));
  }
  auto [w, h] = *size;
  if (w < kFewestPixels || h < kFewestPixels || w > kMostPixels || h > kMostPixels) {
    return std::unexpected(base::Errorf(
        "the picture is {} × {} pixels: use one between {} and {} pixels each way", w, h, kFewestPixels, kMostPixels));
  }
  out = ImageKind{.Type = std::string(kind->Type), .Ext = std::string(kind->Ext), .Width = w, .Height = h};
  return kind;
}

}  // namespace

// Walks the segments after the start marker up to the scan or end marker. visit gets the half-open
// range from the marker's first byte to the segment's end, and stops the walk by returning false.
// The result is the position reached, or -1 for a malformed file.
int64_t jpegSegments(std::string_view b, const std::function<bool(uint8_t, size_t, size_t)>& visit) {
  const size_t n = b.size();
  if (n < 4 || ByteAt(b, 0) != 0xFF || ByteAt(b, 1) != 0xD8) return -1;
  size_t p = 2;
  // p never passes n, so the unsigned subtraction cannot wrap.
  while (n - p >= 4) {
    if (ByteAt(b, p) != 0xFF) return -1;
    const uint8_t marker = ByteAt(b, p + 1);
    if (marker == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    // Compressed data follows the scan marker, where segment lengths no longer apply.
    if (marker == kSOS || marker == kEOI) return static_cast<int64_t>(p);
    // Big-endian, counting its own two bytes but not the marker: a segment at 2 with length 16
    // ends at 2 + 2 + 16 = 20.
    const size_t len = (size_t{ByteAt(b, p + 2)} << 8) | ByteAt(b, p + 3);
    if (len < 2 || len > n - p - 2) return -1;
    const size_t end = p + 2 + len;
    if (!visit(marker, p, end)) return static_cast<int64_t>(p);
    p = end;
  }
  return -1;
}

// Reads the first directory of the TIFF block inside EXIF. Whatever does not fit gives 1, upright,
// so damaged metadata never refuses a picture.
int exifOrientation(std::string_view t) {
  if (t.size() < 8) return 1;
  bool little;
  if (t.starts_with("II")) {
    little = true;
  } else if (t.starts_with("MM")) {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](size_t i) -> uint32_t {
    return little ? ByteAt(t, i) | (uint32_t{ByteAt(t, i + 1)} << 8) : (uint32_t{ByteAt(t, i)} << 8) | ByteAt(t, i + 1);
  };
  auto u32 = [&](size_t i) -> uint64_t {
    return little ? u16(i) | (uint64_t{u16(i + 2)} << 16) : (uint64_t{u16(i)} << 16) | u16(i + 2);
  };
  // Kept in 64 bits, so an offset near the 32-bit limit cannot wrap in the sums below.
  const uint64_t dir = u32(4);
  if (dir < 8 || t.size() < dir + 2) return 1;
  const uint32_t count = u16(dir);
  for (uint64_t i = 0; i < count; ++i) {
    // An entry takes 12 bytes, its tag first and its value at offset 8; a 16-bit value fills the
    // first two value bytes in either byte order.
    const uint64_t entry = dir + 2 + i * 12;
    if (entry + 12 > t.size()) return 1;
    if (u16(entry) == 274) {
      const uint32_t v = u16(entry + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

int jpegOrientation(std::string_view b) {
  int o = 1;
  jpegSegments(b, [&](uint8_t marker, size_t start, size_t end) {
    std::string_view payload = b.substr(start + 4, end - start - 4);
    // XMP travels in APP1 as well, so only a payload with the Exif prefix is read, and the first
    // such one decides.
    if (marker != kAPP1 || payload.size() < 6 || !payload.starts_with(std::string_view("Exif\0\0", 6))) return true;
    o = exifOrientation(payload.substr(6));
    return false;
  });
  return o;
}

// Cuts bytes without encoding again, so the pixels keep their quality. The ranges are collected
// first, because nothing may be cut unless the walk reaches the scan or end marker.
std::string stripJPEGExif(std::string_view b) {
  struct Span {
    size_t From, To;
  };
  std::vector<Span> drop;
  const int64_t end = jpegSegments(b, [&](uint8_t marker, size_t start, size_t stop) {
    if (marker == kAPP1) drop.push_back({start, stop});
    return true;
  });
  if (end < 0 || drop.empty()) return std::string(b);
  std::string out;
  out.reserve(b.size());
  size_t from = 0;
  for (const Span& s : drop) {
    // Copies what lies between the cuts: with one range from 2 to 20, bytes 0 and 1 go in here and
    // the rest from 20 on after the loop.
    out.append(b.substr(from, s.From - from));
    from = s.To;
  }
  out.append(b.substr(from));
  return out;
}

std::vector<uint8_t> StripPhotoMetadata(std::string_view in) {
  if (in.size() > 3 && in.starts_with("\xFF\xD8\xFF")) {
    std::string out = stripJPEGExif(in);
    return std::vector<uint8_t>(out.begin(), out.end());
  }
  return std::vector<uint8_t>(in.begin(), in.end());
}

base::Result<ImageKind> CheckFloorplanImage(std::string_view picture) {
  ImageKind out;
  auto kind = CheckPicture(picture, out);
  if (!kind) return std::unexpected(kind.error());
  return out;
}

base::Result<std::string> RedrawPhoto(std::string_view picture, int64_t longest, int quality, base::Turn* turn) {
  // KindOf does not know GIF, so it is the assumption until the signature test below confirms it.
  ImageFormat format = ImageFormat::kGIF;
  if (const Kind* kind = KindOf(picture)) {
    format = kind->Format;
  } else if (!picture.starts_with("GIF87a") && !picture.starts_with("GIF89a")) {
    return std::unexpected(base::NewError("that isn't a JPEG, PNG, GIF or WebP picture"));
  }
  auto size = ReadImageHeader(format, picture);
  if (!size) return std::unexpected(size.error());
  const auto [w, h] = *size;
  if (w < 1 || h < 1 || w > kMostPixels || h > kMostPixels) {
    return std::unexpected(
        base::Errorf("the picture is {} × {} pixels: the most is {} pixels each way", w, h, kMostPixels));
  }
  // One decode at a time: a 12000 × 12000 picture takes over half a
  // gigabyte before it is scaled, and uploads arrive in parallel. The turn
  // is the one the printed sheets' pictures take too.
  base::InTurn hold(turn);
  auto decoded = DecodeImage(format, picture);
  if (!decoded) return std::unexpected(decoded.error());
  Picture pic = std::move(*decoded);
  const int64_t m = std::max(w, h);
  // A longest of 0 or less means no scaling. At 1000, 4000 × 3000 becomes 1000 × 750; a 12000 × 5
  // strip would come to height 0, which the floor of 1 prevents.
  if (longest > 0 && m > longest) {
    pic = bilinearImage(pic, static_cast<int>(std::max<int64_t>(w * longest / m, 1)),
                        static_cast<int>(std::max<int64_t>(h * longest / m, 1)));
  }
  // JPEG has no transparency, so the picture is laid on white first.
  return EncodeJPEG(onWhite(std::move(pic)), quality);
}

base::Result<PreparedImage> PrepareFloorplanImage(std::string_view picture, base::Turn* turn) {
  ImageKind checked;
  auto checked_kind = CheckPicture(picture, checked);
  if (!checked_kind) return std::unexpected(checked_kind.error());
  const Kind& kind = **checked_kind;
  const int orientation = kind.Format == ImageFormat::kJPEG ? jpegOrientation(picture) : 1;
  PreparedImage out{.Type = checked.Type,
                    .Ext = checked.Ext,
                    .Width = checked.Width,
                    .Height = checked.Height,
                    .Photo = kind.Format != ImageFormat::kPNG};
  const int64_t w = checked.Width, h = checked.Height, m = std::max(w, h);
  const base::Error unreadable = base::NewError("the picture can't be read: save it again as JPEG or PNG");
  if (orientation == 1 && m <= kLongestSide && static_cast<int64_t>(picture.size()) <= kStoredBytes) {
    // Decoded all the same, so a body cut short or broken is refused rather
    // than stored as a floorplan; at this size without waiting for the turn.
    if (!DecodeImage(kind.Format, picture)) return std::unexpected(unreadable);
    // Dropping the EXIF loses no turn, as this branch is only for orientation 1.
    out.Data = kind.Format == ImageFormat::kJPEG ? stripJPEGExif(picture) : std::string(picture);
    return out;
  }

  base::InTurn hold(turn);  // as RedrawPhoto's
  auto decoded = DecodeImage(kind.Format, picture);
  if (!decoded) return std::unexpected(unreadable);
  Picture pic = std::move(*decoded);
  if (m > kLongestSide) {
    // 8000 × 6000 becomes 4096 × 3072. No side reaches 0, since the check demands 16 pixels: 12000
    // × 16 still gives a height of 5. Scaling goes first because w and h are the sides before
    // turning.
    pic = scaleImage(pic, static_cast<int>(w * kLongestSide / m), static_cast<int>(h * kLongestSide / m));
    out.Resized = true;
  }
  if (orientation != 1) {
    pic = orientImage(std::move(pic), orientation);
    out.Turned = true;
  }
  // Taken from the result, because a quarter turn swaps the sides.
  out.Width = pic.W;
  out.Height = pic.H;
  // Guesses the new PNG's size from the share of pixels left, multiplied out to avoid division: 20
  // MiB at 8000 × 6000 scaled to 4096 × 3072 comes to about 5.2 MiB, so PNG is tried.
  if (kind.Format == ImageFormat::kPNG &&
      int64_t{pic.W} * pic.H * static_cast<int64_t>(picture.size()) <= w * h * kStoredBytes) {
    // The guess can be wrong; when the PNG does not fit the limit the picture falls through to
    // JPEG.
    if (auto png = EncodePNG(pic, kStoredBytes)) {
      out.Data = std::move(*png);
      return out;
    }
  }
  auto jpeg = EncodeJPEG(onWhite(std::move(pic)), kJPEGQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  out.Data = std::move(*jpeg);
  // Type, extension and Photo must follow the bytes, since a PNG may have become a JPEG here.
  out.Type = std::string(kJPEG.Type);
  out.Ext = std::string(kJPEG.Ext);
  out.Photo = true;
  return out;
}

}  // namespace tovanel::stage::floor
