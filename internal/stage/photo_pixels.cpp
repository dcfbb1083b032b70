// Turning, scaling and flattening decoded pictures. A picture keeps its
// pixel layout through these steps: grey and colour JPEGs have no alpha to
// carry, so they are not widened to four bytes a pixel only to be narrowed
// again by the encoder.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/stage/photo_internal.h"

namespace tovanel::stage {

namespace {

template <int N>
void TurnPixels(const Picture& src, Picture& dst, int o) {
  const int w = src.W, h = src.H, dw = dst.W;
  const uint8_t* s = src.Pix.data();
  uint8_t* d = dst.Pix.data();
  // Tiles keep both the rows read and the rows written in the cache.
  constexpr int kTile = 64;
  for (int ty = 0; ty < h; ty += kTile) {
    const int ey = std::min(h, ty + kTile);
    for (int tx = 0; tx < w; tx += kTile) {
      const int ex = std::min(w, tx + kTile);
      for (int y = ty; y < ey; ++y) {
        const uint8_t* row = s + (static_cast<size_t>(y) * w) * N;
        for (int x = tx; x < ex; ++x) {
          int nx = 0, ny = 0;
          switch (o) {
            case 2: nx = w - 1 - x, ny = y; break;
            case 3: nx = w - 1 - x, ny = h - 1 - y; break;
            case 4: nx = x, ny = h - 1 - y; break;
            case 5: nx = y, ny = x; break;
            case 6: nx = h - 1 - y, ny = x; break;
            case 7: nx = h - 1 - y, ny = w - 1 - x; break;
            default: nx = y, ny = w - 1 - x; break;  // 8
          }
          std::memcpy(d + (static_cast<size_t>(ny) * dw + nx) * N, row + static_cast<size_t>(x) * N, N);
        }
      }
    }
  }
}

// The source pixels behind each destination pixel along one axis, with
// their weights summing to one.
struct Taps {
  std::vector<int> first;   // first source pixel of each destination pixel
  std::vector<int> offset;  // where its weights start in weight
  std::vector<int> count;
  std::vector<float> weight;
  int widest = 0;
};

Taps MakeTaps(int dst, int src) {
  Taps t;
  t.first.resize(dst);
  t.offset.resize(dst);
  t.count.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  // Shrinking widens the tent so that every source pixel counts.
  const double half = scale > 1 ? scale : 1.0;
  const double arg = scale > 1 ? 1 / scale : 1.0;
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    int i = static_cast<int>(std::floor(center - half));
    int j = static_cast<int>(std::ceil(center + half));
    i = std::max(i, 0);
    j = std::min(j, src);
    t.offset[x] = static_cast<int>(t.weight.size());
    double total = 0;
    int first = -1, n = 0;
    for (int k = i; k < j; ++k) {
      const double wgt = 1 - std::abs((center - k) * arg);
      if (wgt <= 0) {
        if (first >= 0) t.weight.push_back(0), ++n;  // keep the run contiguous
        continue;
      }
      if (first < 0) first = k;
      t.weight.push_back(static_cast<float>(wgt));
      total += wgt;
      ++n;
    }
    if (first < 0) {  // nothing in reach (cannot happen for a sane size): the nearest pixel
      first = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
      t.weight.push_back(1);
      n = 1;
      total = 1;
    }
    while (n > 1 && t.weight.back() == 0) t.weight.pop_back(), --n;
    for (int k = 0; k < n; ++k) t.weight[t.offset[x] + k] = static_cast<float>(t.weight[t.offset[x] + k] / total);
    t.first[x] = first;
    t.count[x] = n;
    t.widest = std::max(t.widest, n);
  }
  return t;
}

inline uint8_t ToByte(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

template <int N>
void ScalePixels(const Picture& src, Picture& dst) {
  const Taps tx = MakeTaps(dst.W, src.W);
  const Taps ty = MakeTaps(dst.H, src.H);
  const size_t rowLen = static_cast<size_t>(dst.W) * N;
  // Source rows scaled across, kept while the destination rows below still
  // need them: each is made once, as the windows only move down.
  const int slots = std::max(ty.widest, 1);
  std::vector<float> cache(rowLen * static_cast<size_t>(slots));
  std::vector<int> held(slots, -1);
  auto across = [&](int sy) -> const float* {
    float* out = cache.data() + static_cast<size_t>(sy % slots) * rowLen;
    if (held[sy % slots] == sy) return out;
    held[sy % slots] = sy;
    const uint8_t* in = src.Pix.data() + static_cast<size_t>(sy) * src.W * N;
    for (int x = 0; x < dst.W; ++x) {
      const float* wgt = tx.weight.data() + tx.offset[x];
      const uint8_t* p = in + static_cast<size_t>(tx.first[x]) * N;
      float acc[N] = {};
      for (int k = 0; k < tx.count[x]; ++k, p += N) {
        for (int c = 0; c < N; ++c) acc[c] += wgt[k] * p[c];
      }
      for (int c = 0; c < N; ++c) out[static_cast<size_t>(x) * N + c] = acc[c];
    }
    return out;
  };
  std::vector<float> acc(rowLen);
  std::vector<const float*> rows(slots);
  for (int y = 0; y < dst.H; ++y) {
    const int n = ty.count[y];
    for (int k = 0; k < n; ++k) rows[k] = across(ty.first[y] + k);
    const float* wgt = ty.weight.data() + ty.offset[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < n; ++k) {
      const float wk = wgt[k];
      const float* r = rows[k];
      for (size_t i = 0; i < rowLen; ++i) acc[i] += wk * r[i];
    }
    uint8_t* out = dst.Pix.data() + static_cast<size_t>(y) * rowLen;
    for (size_t i = 0; i < rowLen; ++i) out[i] = ToByte(acc[i]);
    if constexpr (N == 4) {
      // Rounding must not leave a colour above its alpha.
      for (int x = 0; x < dst.W; ++x) {
        uint8_t* px = out + static_cast<size_t>(x) * 4;
        for (int c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
      }
    }
  }
}

}  // namespace

Picture orientImage(Picture p, int o) {
  if (o < 2 || o > 8) return p;
  const bool swap = o >= 5;
  Picture out = Picture::Make(p.model, swap ? p.H : p.W, swap ? p.W : p.H);
  switch (p.channels()) {
    case 1: TurnPixels<1>(p, out, o); break;
    case 3: TurnPixels<3>(p, out, o); break;
    default: TurnPixels<4>(p, out, o); break;
  }
  return out;
}

Picture scaleImage(const Picture& p, int w, int h) {
  Picture out = Picture::Make(p.model, std::max(w, 1), std::max(h, 1));
  if (p.W <= 0 || p.H <= 0) {
    std::fill(out.Pix.begin(), out.Pix.end(), 0);
    return out;
  }
  switch (p.channels()) {
    case 1: ScalePixels<1>(p, out); break;
    case 3: ScalePixels<3>(p, out); break;
    default: ScalePixels<4>(p, out); break;
  }
  return out;
}

Picture onWhite(Picture p) {
  if (p.model != Picture::Model::RGBA) return p;
  // Premultiplied colour over white: c + (1 - alpha) of white.
  uint8_t* px = p.Pix.data();
  const size_t n = static_cast<size_t>(p.W) * static_cast<size_t>(p.H);
  for (size_t i = 0; i < n; ++i, px += 4) {
    const unsigned clear = 255u - px[3];
    if (clear == 0) continue;
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::min(255u, px[c] + clear));
    px[3] = 255;
  }
  return p;
}

}  // namespace tovanel::stage
