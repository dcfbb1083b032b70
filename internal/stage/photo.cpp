/*
 * Walks the header segments of a JPEG held in memory, notes the byte range of each APP1 one, then
 * builds a copy that leaves those ranges out. The walk ends at the start of scan or end of image,
 * and what follows is copied unparsed. Nothing is cut before then, so a bad segment midway gives
 * back the whole input.
 */
#include "internal/stage/photo.h"

namespace tovanel::stage {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kAPP1 = 0xE1;

std::vector<uint8_t> Copy(std::string_view b) { return std::vector<uint8_t>(b.begin(), b.end()); }

}  // namespace

std::vector<uint8_t> StripPhotoMetadata(std::string_view in) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  const size_t n = in.size();
  if (n < 4 || at(0) != 0xFF || at(1) != 0xD8 || at(2) != 0xFF) return Copy(in);

  struct Span {
    size_t from, to;
  };
  std::vector<Span> drop;
  size_t p = 2;  // just after the start-of-image marker
  while (true) {
    if (n - p < 4) return Copy(in);
    if (at(p) != kMarker) return Copy(in);
    const size_t start = p;
    size_t m = p + 1;
    while (m < n && at(m) == kMarker) ++m;  // fill bytes
    if (m >= n) return Copy(in);
    const uint8_t marker = at(m);
    if (marker == kSOS || marker == kEOI) break;
    if (n - m < 3) return Copy(in);
    // Big-endian, counting its own two bytes: 00 05 means three bytes of payload.
    const size_t len = (size_t{at(m + 1)} << 8) | at(m + 2);
    if (len < 2 || len > n - (m + 1)) return Copy(in);
    const size_t end = m + 1 + len;
    if (marker == kAPP1) drop.push_back({start, end});
    p = end;
  }
  if (drop.empty()) return Copy(in);

  std::vector<uint8_t> out;
  out.reserve(n);
  size_t from = 0;
  for (const Span& s : drop) {
    out.insert(out.end(), in.begin() + from, in.begin() + s.from);
    from = s.to;
  }
  out.insert(out.end(), in.begin() + from, in.end());
  return out;
}

}  // namespace tovanel::stage
