#pragma once
// Pictures made in the tests: small PNGs, JPEGs and WebPs with chosen
// segments, so no picture files are kept beside the code.

#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/stage/floor/photo_internal.h"

namespace tovanel::stage::floor::photo_test {

// The top-left quarter red, the rest blue (grey: light and dark).
inline Picture Quadrants(Picture::PixelLayout m, int w, int h) {
  Picture p = Picture::Make(m, w, h);
  const int n = p.Channels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.Pix.data() + (static_cast<size_t>(y) * w + x) * n;
      const bool red = x < w / 2 && y < h / 2;
      if (n == 1) {
        px[0] = red ? 200 : 50;
        continue;
      }
      px[0] = red ? 255 : 0;
      px[1] = 0;
      px[2] = red ? 0 : 255;
      if (n == 4) px[3] = 255;
    }
  }
  return p;
}

inline std::vector<int> Pixel(const Picture& p, int x, int y) {
  const int n = p.Channels();
  const uint8_t* px = p.Pix.data() + (static_cast<size_t>(y) * p.W + x) * n;
  return std::vector<int>(px, px + n);
}

inline std::string Png(const Picture& p) { return EncodePNG(p, size_t{64} << 20).value(); }
inline std::string Jpeg(const Picture& p, int quality = 90) { return EncodeJPEG(p, quality).value(); }

// Lossless, so every pixel comes back as it was (opaque pictures only:
// the encoder takes colour without premultiplying).
inline std::string WebP(const Picture& p) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(p.Pix.data(), p.W, p.H, p.W * 4, &out);
  std::string s(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return s;
}

// A WebP animation of two frames, each the picture of a still WebP of
// w × h: its VP8X header says so, ANIM gives the loop, ANMF each frame.
inline std::string AnimatedWebP(const std::string& still, int w, int h) {
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  auto chunk = [&](std::string_view tag, const std::string& body) {
    std::string c = std::string(tag) + le(static_cast<uint32_t>(body.size()), 4) + body;
    if (body.size() % 2) c += '\0';
    return c;
  };
  const std::string frame = still.substr(12);  // the still's own chunk
  const std::string anmf = le(0, 3) + le(0, 3) + le(static_cast<uint32_t>(w - 1), 3) +
                           le(static_cast<uint32_t>(h - 1), 3) + le(100, 3) + std::string(1, '\0') + frame;
  std::string body = "WEBP" + chunk("VP8X", std::string(1, '\x12') + std::string(3, '\0') +
                                                le(static_cast<uint32_t>(w - 1), 3) + le(static_cast<uint32_t>(h - 1), 3)) +
                     chunk("ANIM", le(0, 4) + le(0, 2)) + chunk("ANMF", anmf) + chunk("ANMF", anmf);
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// A JPEG segment: FF, the marker, the length, the payload.
inline std::string Segment(uint8_t marker, std::string_view payload) {
  const size_t len = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
  return s.append(payload);
}

// The JPEG with these segments right after its start-of-image marker.
inline std::string WithSegments(const std::string& jpeg, const std::vector<std::string>& segments) {
  std::string out = jpeg.substr(0, 2);
  for (const auto& s : segments) out += s;
  return out + jpeg.substr(2);
}

// A TIFF block whose first directory, at dirAt, holds these (tag, short
// value) entries; order "MM" is big-endian, anything else little-endian.
inline std::string Tiff(std::string_view order, uint32_t dirAt, const std::vector<std::pair<int, int>>& entries) {
  const bool big = order == "MM";
  std::string s(order);
  auto u16 = [&](uint32_t v) {
    if (big) s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    else s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  auto u32 = [&](uint32_t v) {
    if (big) u16(v >> 16), u16(v & 0xFFFF);
    else u16(v & 0xFFFF), u16(v >> 16);
  };
  u16(42);
  u32(dirAt);
  if (dirAt > 8 && dirAt < 64) s.resize(dirAt, '\0');
  u16(static_cast<uint32_t>(entries.size()));
  for (auto [tag, value] : entries) {
    u16(tag);
    u16(3);  // SHORT
    u32(1);
    u16(value);
    u16(0);
  }
  u32(0);  // no next directory
  return s;
}

inline std::string Exif(int orientation) {
  return std::string("Exif\0\0", 6) + Tiff("II", 8, {{274, orientation}});
}

// Appended rather than added to a temporary: GCC 12 reads the sum of a
// temporary and a literal as a copy past the temporary's end (-Warray-bounds).
inline std::string Xmp() {
  std::string s("http://ns.adobe.com/xap/1.0/\0", 29);
  s.append("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  return s;
}

// A grey PNG of this size with no pixel data: enough for its header.
inline std::string PngHeaderOnly(uint32_t w, uint32_t h) {
  auto crc = [](std::string_view b) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char ch : b) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    std::string body = std::string(type) + data;
    return be(static_cast<uint32_t>(data.size())) + body + be(crc(body));
  };
  std::string ihdr = be(w) + be(h) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") + chunk("IEND", "");
}

}  // namespace tovanel::stage::floor::photo_test
