// Picture headers through libpng and libjpeg, and PNG decoding through
// libpng's simplified reader (which keeps its errors to itself).

#include "internal/band/picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace tovanel::band {

namespace {

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the reader below.
struct JPEGErrors {
  jpeg_error_mgr Mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf Jump;
};

[[noreturn]] void JPEGFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGErrors*>(info->err)->Jump, 1); }
void JPEGQuiet(j_common_ptr, int) {}

// Plain C types only between setjmp and longjmp, so nothing needs unwinding.
bool JPEGSize(const unsigned char* data, unsigned long size, int* w, int* h) {
  jpeg_decompress_struct info{};
  JPEGErrors errs{};
  info.err = jpeg_std_error(&errs.Mgr);
  errs.Mgr.error_exit = JPEGFail;
  errs.Mgr.emit_message = JPEGQuiet;  // warnings are not printed
  if (setjmp(errs.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  *w = static_cast<int>(info.image_width);
  *h = static_cast<int>(info.image_height);
  jpeg_destroy_decompress(&info);
  return true;
}

// A decoder's warnings that mean the picture is not all there: libjpeg
// fills what it cannot read with grey and goes on. Stray bytes between
// segments are common in sound files and harmless.
struct JPEGChecked {
  JPEGErrors Errs;  // first: libjpeg's pointer is one to it too
  int Damaged;
};

void JPEGWarning(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  if (info->err->msg_code != JWRN_EXTRANEOUS_DATA) reinterpret_cast<JPEGChecked*>(info->err)->Damaged = 1;
}

// Pixels of libjpeg's making, in a buffer of malloc's.
struct JPEGPixels {
  unsigned char* Data;
  int W, H, Channels;
  int CMYK, Inverted;  // four channels of ink, maybe stored inverted (Adobe)
};

enum JPEGOutcome { kJPEGRead, kJPEGUnreadable, kJPEGDamaged };

// The whole JPEG at 1/denom of its size (libjpeg scales while it
// decodes, for next to nothing). Plain C types only between setjmp and
// longjmp, so nothing needs unwinding.
JPEGOutcome DecodeJPEGScaled(const unsigned char* data, unsigned long size, int denom, JPEGPixels* out) {
  jpeg_decompress_struct info{};
  JPEGChecked errs{};
  out->Data = nullptr;
  info.err = jpeg_std_error(&errs.Errs.Mgr);
  errs.Errs.Mgr.error_exit = JPEGFail;
  errs.Errs.Mgr.emit_message = JPEGWarning;
  if (setjmp(errs.Errs.Jump)) {
    jpeg_destroy_decompress(&info);
    std::free(out->Data);
    out->Data = nullptr;
    return kJPEGUnreadable;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denom);
  out->CMYK = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = out->CMYK ? JCS_CMYK : info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  out->W = static_cast<int>(info.output_width);
  out->H = static_cast<int>(info.output_height);
  out->Channels = info.output_components;
  out->Inverted = info.saw_Adobe_marker;
  const size_t stride = static_cast<size_t>(out->W) * static_cast<size_t>(out->Channels);
  out->Data = static_cast<unsigned char*>(std::malloc(stride * static_cast<size_t>(out->H)));
  if (!out->Data) {
    jpeg_destroy_decompress(&info);
    return kJPEGUnreadable;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->Data + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return errs.Damaged ? kJPEGDamaged : kJPEGRead;
}

// A baseline JPEG of grey or RGB pixels into a buffer of malloc's.
bool EncodeJPEGRaw(const unsigned char* px, int w, int h, int channels, int quality, unsigned char** out,
                   unsigned long* out_size) {
  jpeg_compress_struct info{};
  JPEGErrors errs{};
  *out = nullptr;
  *out_size = 0;
  info.err = jpeg_std_error(&errs.Mgr);
  errs.Mgr.error_exit = JPEGFail;
  errs.Mgr.emit_message = JPEGQuiet;
  if (setjmp(errs.Jump)) {
    jpeg_destroy_compress(&info);
    std::free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(channels);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(px) + stride * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

base::Error Sized(PictureHeader& h, int w, int ht) {
  if (w <= 0 || ht <= 0) return base::NewError("picture: no pixels");
  if (w > kMaxPictureSide || ht > kMaxPictureSide) {
    return base::Errorf("picture: {} × {} pixels is larger than {} a side", w, ht, kMaxPictureSide);
  }
  h.W = w;
  h.H = ht;
  return {};
}

// A libpng reader that has read the header of a PNG; the caller frees it.
base::Error BeginPNG(std::string_view bytes, png_image& img) {
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    return base::Errorf("picture: not a readable PNG ({})", img.message);
  }
  return {};
}

}  // namespace

base::Result<PictureHeader> ReadPictureHeader(std::string_view bytes) {
  PictureHeader h;
  if (bytes.starts_with(kPNGSignature)) {
    png_image img{};
    base::Error err = BeginPNG(bytes, img);
    if (!err)
      err = Sized(h, static_cast<int>(std::min<png_uint_32>(img.width, INT32_MAX)),
                  static_cast<int>(std::min<png_uint_32>(img.height, INT32_MAX)));
    png_image_free(&img);
    if (err) return std::unexpected(err);
    h.Kind = PictureKind::kPNG;
    return h;
  }
  if (bytes.size() > 2 && Bytes(bytes)[0] == 0xFF && Bytes(bytes)[1] == 0xD8) {
    int w = 0, ht = 0;
    if (!JPEGSize(Bytes(bytes), static_cast<unsigned long>(bytes.size()), &w, &ht)) {
      return std::unexpected(base::NewError("picture: not a readable JPEG"));
    }
    if (base::Error err = Sized(h, w, ht)) return std::unexpected(err);
    h.Kind = PictureKind::kJPEG;
    return h;
  }
  return std::unexpected(base::NewError("picture: neither PNG nor JPEG"));
}

base::Result<Pixels> DecodePNG(std::string_view bytes) {
  auto head = ReadPictureHeader(bytes);
  if (!head) return std::unexpected(head.error());
  if (head->Kind != PictureKind::kPNG) return std::unexpected(base::NewError("picture: not a PNG"));
  png_image img{};
  if (base::Error err = BeginPNG(bytes, img)) {
    png_image_free(&img);
    return std::unexpected(err);
  }
  Pixels px;
  const bool colour = (img.format & PNG_FORMAT_FLAG_COLOR) != 0;
  img.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  px.W = head->W;
  px.H = head->H;
  px.Channels = colour ? 3 : 1;
  px.Data.resize(PNG_IMAGE_SIZE(img));
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, px.Data.data(), 0, nullptr)) {
    base::Error err = base::Errorf("picture: broken PNG data ({})", img.message);
    png_image_free(&img);
    return std::unexpected(err);
  }
  png_image_free(&img);
  return px;
}

namespace {

// The pixels averaged down to w × h, each output pixel the mean of the
// input pixels it covers.
Pixels Shrink(const Pixels& in, int w, int h) {
  Pixels out{.W = w, .H = h, .Channels = in.Channels};
  const int ch = in.Channels;
  out.Data.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(ch));
  std::vector<int> x0(static_cast<size_t>(w) + 1);
  for (int x = 0; x <= w; ++x) x0[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * in.W / w);
  std::vector<uint32_t> sum(static_cast<size_t>(w) * static_cast<size_t>(ch));
  const auto* src = reinterpret_cast<const unsigned char*>(in.Data.data());
  for (int oy = 0; oy < h; ++oy) {
    const int y0 = static_cast<int>(int64_t{oy} * in.H / h);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{oy + 1} * in.H / h));
    std::fill(sum.begin(), sum.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const unsigned char* row = src + static_cast<size_t>(y) * static_cast<size_t>(in.W) * static_cast<size_t>(ch);
      for (int ox = 0; ox < w; ++ox) {
        const int from = x0[static_cast<size_t>(ox)], to = std::max(from + 1, x0[static_cast<size_t>(ox) + 1]);
        for (int x = from; x < to; ++x) {
          for (int c = 0; c < ch; ++c) sum[static_cast<size_t>(ox * ch + c)] += row[x * ch + c];
        }
      }
    }
    for (int ox = 0; ox < w; ++ox) {
      const int from = x0[static_cast<size_t>(ox)], to = std::max(from + 1, x0[static_cast<size_t>(ox) + 1]);
      const uint32_t n = static_cast<uint32_t>((to - from) * (y1 - y0));
      for (int c = 0; c < ch; ++c) {
        out.Data[(static_cast<size_t>(oy) * static_cast<size_t>(w) + static_cast<size_t>(ox)) * ch + c] =
            static_cast<char>((sum[static_cast<size_t>(ox * ch + c)] + n / 2) / n);
      }
    }
  }
  return out;
}

base::Result<std::string> EncodePNGBytes(const Pixels& px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(px.W);
  img.height = static_cast<png_uint_32>(px.H);
  img.format = px.Channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.Data.data(), 0, nullptr)) {
    return std::unexpected(base::Errorf("picture: cannot write a PNG ({})", img.message));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.Data.data(), 0, nullptr)) {
    return std::unexpected(base::Errorf("picture: cannot write a PNG ({})", img.message));
  }
  out.resize(size);
  return out;
}

const base::Error ErrDamagedJPEG = base::NewError("picture: the JPEG is cut short or damaged");

}  // namespace

base::Result<std::string> PictureForPrint(std::string_view bytes, double w_mm, double h_mm, base::Turn* turn) {
  auto head = ReadPictureHeader(bytes);
  if (!head) return std::unexpected(head.error());
  // The size it is printed at, and the pixels that needs.
  double pw = w_mm, ph = w_mm * head->H / head->W;
  if (ph > h_mm) {
    ph = h_mm;
    pw = h_mm * head->W / head->H;
  }
  const double scale = std::min({1.0, pw / 25.4 * kPrintDPI / head->W, ph / 25.4 * kPrintDPI / head->H});
  const int tw = std::max(1, static_cast<int>(std::lround(head->W * scale)));
  const int th = std::max(1, static_cast<int>(std::lround(head->H * scale)));
  const bool shrink = tw < head->W || th < head->H;

  base::InTurn hold(turn);
  if (head->Kind == PictureKind::kPNG) {
    auto px = DecodePNG(bytes);
    if (!px) return std::unexpected(px.error());
    if (!shrink) return std::string(bytes);
    return EncodePNGBytes(Shrink(*px, tw, th));
  }

  // libjpeg's own scaling first, as far as it stays at or above the size
  // printed; the averaging does the rest.
  int denom = 1;
  while (denom < 8 && (head->W + 2 * denom - 1) / (2 * denom) >= tw && (head->H + 2 * denom - 1) / (2 * denom) >= th) {
    denom *= 2;
  }
  JPEGPixels raw{};
  const JPEGOutcome got = DecodeJPEGScaled(Bytes(bytes), static_cast<unsigned long>(bytes.size()), denom, &raw);
  struct Freed {
    unsigned char* p;
    ~Freed() { std::free(p); }
  } freed{raw.Data};
  if (got == kJPEGUnreadable) return std::unexpected(base::NewError("picture: not a readable JPEG"));
  if (got == kJPEGDamaged) return std::unexpected(ErrDamagedJPEG);
  if (!shrink) return std::string(bytes);

  Pixels px{.W = raw.W, .H = raw.H, .Channels = raw.CMYK ? 3 : raw.Channels};
  const size_t n = static_cast<size_t>(raw.W) * static_cast<size_t>(raw.H);
  if (raw.CMYK) {
    px.Data.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
      // How much paper each ink leaves showing (Adobe's files store just
      // that); a colour is what its ink and the black both leave.
      int left[4];
      for (int c = 0; c < 4; ++c) left[c] = raw.Inverted ? raw.Data[i * 4 + c] : 255 - raw.Data[i * 4 + c];
      for (int c = 0; c < 3; ++c) px.Data[i * 3 + c] = static_cast<char>((left[c] * left[3] + 127) / 255);
    }
  } else {
    px.Data.assign(reinterpret_cast<const char*>(raw.Data), n * static_cast<size_t>(raw.Channels));
  }
  const Pixels small = Shrink(px, std::min(tw, px.W), std::min(th, px.H));
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  if (!EncodeJPEGRaw(reinterpret_cast<const unsigned char*>(small.Data.data()), small.W, small.H, small.Channels, 90,
                     &jpeg, &jpeg_size)) {
    return std::unexpected(base::NewError("picture: cannot write a JPEG"));
  }
  std::string out(reinterpret_cast<const char*>(jpeg), jpeg_size);
  std::free(jpeg);
  return out;
}

}  // namespace tovanel::band
