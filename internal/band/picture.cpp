// Picture headers through libpng and libjpeg, and PNG decoding through
// libpng's simplified reader (which keeps its errors to itself).

#include "internal/band/picture.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>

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

}  // namespace tovanel::band
