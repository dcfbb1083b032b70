// Turning, scaling and flattening decoded pictures. A picture keeps its
// pixel layout through these steps: grey and colour JPEGs have no alpha to
// carry, so they are not widened to four bytes a pixel only to be narrowed
// again by the encoder.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/stage/floor/photo_internal.h"

namespace tovanel::stage::floor {

namespace {

template <int N, int O>
void TurnPixels(const Picture& src, Picture& dst) {
  const int w = src.W, h = src.H;
  const size_t dw = static_cast<size_t>(dst.W);
  const uint8_t* s = src.Pix.data();
  uint8_t* d = dst.Pix.data();
  // Where (x, y) lands, as an offset in pixels: a start for each row and a
  // step along it.
  auto at = [&](int x, int y) -> ptrdiff_t {
    int nx = 0, ny = 0;
    if constexpr (O == 2) nx = w - 1 - x, ny = y;
    if constexpr (O == 3) nx = w - 1 - x, ny = h - 1 - y;
    if constexpr (O == 4) nx = x, ny = h - 1 - y;
    if constexpr (O == 5) nx = y, ny = x;
    if constexpr (O == 6) nx = h - 1 - y, ny = x;
    if constexpr (O == 7) nx = h - 1 - y, ny = w - 1 - x;
    if constexpr (O == 8) nx = y, ny = w - 1 - x;
    return static_cast<ptrdiff_t>(ny) * static_cast<ptrdiff_t>(dw) + nx;
  };
  const ptrdiff_t step = w > 1 ? at(1, 0) - at(0, 0) : 0;
  // Tiles keep both the rows read and the rows written in the cache.
  constexpr int kTile = 64;
  for (int ty = 0; ty < h; ty += kTile) {
    const int ey = std::min(h, ty + kTile);
    for (int tx = 0; tx < w; tx += kTile) {
      const int ex = std::min(w, tx + kTile);
      for (int y = ty; y < ey; ++y) {
        const uint8_t* in = s + (static_cast<size_t>(y) * w + tx) * N;
        uint8_t* out = d + at(tx, y) * N;
        for (int x = tx; x < ex; ++x, in += N, out += step * N) std::memcpy(out, in, N);
      }
    }
  }
}

template <int N>
void TurnPixels(const Picture& src, Picture& dst, int o) {
  switch (o) {
    case 2: TurnPixels<N, 2>(src, dst); break;
    case 3: TurnPixels<N, 3>(src, dst); break;
    case 4: TurnPixels<N, 4>(src, dst); break;
    case 5: TurnPixels<N, 5>(src, dst); break;
    case 6: TurnPixels<N, 6>(src, dst); break;
    case 7: TurnPixels<N, 7>(src, dst); break;
    default: TurnPixels<N, 8>(src, dst); break;
  }
}

// The source pixels behind each destination pixel along one axis: the same
// number of taps for every pixel (zero weights pad the short ones), so the
// inner loops have a fixed length.
struct Taps {
  int Count = 0;              // taps for each destination pixel
  std::vector<int> First;     // first source pixel of each destination pixel
  std::vector<float> Weight;  // Count weights per destination pixel, summing to one
};

Taps MakeTaps(int dst, int src) {
  const double scale = static_cast<double>(src) / dst;
  // Shrinking widens the tent so that every source pixel counts.
  const double half = scale > 1 ? scale : 1.0;
  const double arg = scale > 1 ? 1 / scale : 1.0;
  struct Span {
    int First;
    std::vector<double> W;
  };
  std::vector<Span> spans(dst);
  int widest = 1;
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    const int i = std::max(static_cast<int>(std::floor(center - half)), 0);
    const int j = std::min(static_cast<int>(std::ceil(center + half)), src);
    Span& sp = spans[x];
    sp.First = -1;
    double total = 0;
    for (int k = i; k < j; ++k) {
      const double wgt = 1 - std::abs((center - k) * arg);
      if (wgt <= 0) continue;  // the tent's zero ends
      if (sp.First < 0) sp.First = k;
      sp.W.resize(k - sp.First + 1, 0.0);
      sp.W.back() = wgt;
      total += wgt;
    }
    if (sp.First < 0) {  // nothing in reach (cannot happen for a sane size): the nearest pixel
      sp.First = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
      sp.W = {1.0};
      total = 1;
    }
    for (double& v : sp.W) v /= total;
    widest = std::max(widest, static_cast<int>(sp.W.size()));
  }
  Taps t;
  t.Count = std::min(widest, src);
  t.First.resize(dst);
  t.Weight.assign(static_cast<size_t>(dst) * t.Count, 0.0f);
  for (int x = 0; x < dst; ++x) {
    const Span& sp = spans[x];
    // Near the end the window starts earlier so that it stays inside.
    const int first = std::min(sp.First, src - t.Count);
    t.First[x] = first;
    for (size_t k = 0; k < sp.W.size(); ++k) t.Weight[static_cast<size_t>(x) * t.Count + (sp.First - first) + k] = static_cast<float>(sp.W[k]);
  }
  return t;
}

inline uint8_t ToByte(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

// One row across: taps source pixels of N channels for each output pixel.
template <int N, int K>
void Across(const float* in, const Taps& t, int dw, uint8_t* out) {
  const int taps = K > 0 ? K : t.Count;
  const float* wgt = t.Weight.data();
  for (int x = 0; x < dw; ++x, wgt += taps, out += N) {
    const float* p = in + static_cast<size_t>(t.First[x]) * N;
    float acc[N] = {};
    for (int k = 0; k < taps; ++k) {
      for (int c = 0; c < N; ++c) acc[c] += wgt[k] * p[k * N + c];
    }
    for (int c = 0; c < N; ++c) out[c] = ToByte(acc[c]);
    if constexpr (N == 4) {
      // Rounding must not leave a colour above its alpha.
      for (int c = 0; c < 3; ++c) out[c] = std::min(out[c], out[3]);
    }
  }
}

template <int N>
void ScalePixels(const Picture& src, Picture& dst) {
  const Taps tx = MakeTaps(dst.W, src.W);
  const Taps ty = MakeTaps(dst.H, src.H);
  // Down first, over whole rows (the loop the compiler vectorises), then
  // across the one row that leaves.
  const size_t src_len = static_cast<size_t>(src.W) * N;
  std::vector<float> row(src_len);
  auto across = &Across<N, 0>;
  if (tx.Count == 1) across = &Across<N, 1>;
  if (tx.Count == 2) across = &Across<N, 2>;
  if (tx.Count == 3) across = &Across<N, 3>;
  if (tx.Count == 4) across = &Across<N, 4>;
  for (int y = 0; y < dst.H; ++y) {
    const float* wgt = ty.Weight.data() + static_cast<size_t>(y) * ty.Count;
    const uint8_t* in = src.Pix.data() + static_cast<size_t>(ty.First[y]) * src_len;
    {
      const float w0 = wgt[0];
      for (size_t i = 0; i < src_len; ++i) row[i] = w0 * in[i];
    }
    for (int k = 1; k < ty.Count; ++k) {
      const float wk = wgt[k];
      const uint8_t* r = in + static_cast<size_t>(k) * src_len;
      for (size_t i = 0; i < src_len; ++i) row[i] += wk * r[i];
    }
    across(row.data(), tx, dst.W, dst.Pix.data() + static_cast<size_t>(y) * dst.W * N);
  }
}

// Where each destination pixel falls between two source pixels along one
// axis: the nearer-left pixel and the right one's weight out of 256.
struct Between {
  std::vector<int> Left, Right, Frac;
};

Between MakeBetween(int dst, int src) {
  Between b;
  b.Left.resize(dst);
  b.Right.resize(dst);
  b.Frac.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  for (int x = 0; x < dst; ++x) {
    const double at = std::clamp((x + 0.5) * scale - 0.5, 0.0, static_cast<double>(src - 1));
    const int l = static_cast<int>(at);
    b.Left[x] = l;
    b.Right[x] = std::min(l + 1, src - 1);
    b.Frac[x] = static_cast<int>(std::lround((at - l) * 256));
  }
  return b;
}

template <int N>
void BilinearPixels(const Picture& src, Picture& dst) {
  const Between bx = MakeBetween(dst.W, src.W);
  const Between by = MakeBetween(dst.H, src.H);
  const size_t stride = static_cast<size_t>(src.W) * N;
  for (int y = 0; y < dst.H; ++y) {
    const uint8_t* top = src.Pix.data() + static_cast<size_t>(by.Left[y]) * stride;
    const uint8_t* bottom = src.Pix.data() + static_cast<size_t>(by.Right[y]) * stride;
    const uint32_t fy = static_cast<uint32_t>(by.Frac[y]), gy = 256 - fy;
    uint8_t* out = dst.Pix.data() + static_cast<size_t>(y) * dst.W * N;
    for (int x = 0; x < dst.W; ++x, out += N) {
      const size_t l = static_cast<size_t>(bx.Left[x]) * N, r = static_cast<size_t>(bx.Right[x]) * N;
      const uint32_t fx = static_cast<uint32_t>(bx.Frac[x]), gx = 256 - fx;
      for (int c = 0; c < N; ++c) {
        const uint32_t t = top[l + c] * gx + top[r + c] * fx;
        const uint32_t b = bottom[l + c] * gx + bottom[r + c] * fx;
        out[c] = static_cast<uint8_t>((t * gy + b * fy + 32768) >> 16);
      }
    }
  }
}

// A picture of w × h (each at least 1) drawn from p by the kernel of its
// channel count; black from a picture without pixels.
template <void (*Gray)(const Picture&, Picture&), void (*RGB)(const Picture&, Picture&),
          void (*RGBA)(const Picture&, Picture&)>
Picture Resampled(const Picture& p, int w, int h) {
  Picture out = Picture::Make(p.Layout, std::max(w, 1), std::max(h, 1));
  if (p.W <= 0 || p.H <= 0) {
    std::fill(out.Pix.begin(), out.Pix.end(), 0);
    return out;
  }
  switch (p.Channels()) {
    case 1: Gray(p, out); break;
    case 3: RGB(p, out); break;
    default: RGBA(p, out); break;
  }
  return out;
}

}  // namespace

Picture orientImage(Picture p, int o) {
  if (o < 2 || o > 8) return p;
  const bool swap = o >= 5;
  Picture out = Picture::Make(p.Layout, swap ? p.H : p.W, swap ? p.W : p.H);
  switch (p.Channels()) {
    case 1: TurnPixels<1>(p, out, o); break;
    case 3: TurnPixels<3>(p, out, o); break;
    default: TurnPixels<4>(p, out, o); break;
  }
  return out;
}

Picture scaleImage(const Picture& p, int w, int h) {
  return Resampled<ScalePixels<1>, ScalePixels<3>, ScalePixels<4>>(p, w, h);
}

Picture bilinearImage(const Picture& p, int w, int h) {
  return Resampled<BilinearPixels<1>, BilinearPixels<3>, BilinearPixels<4>>(p, w, h);
}

Picture onWhite(Picture p) {
  if (p.Layout != Picture::PixelLayout::kRGBA) return p;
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

}  // namespace tovanel::stage::floor
