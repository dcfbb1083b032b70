// PNG, JPEG, WebP and GIF through the system's codecs. libjpeg reports failures
// by calling a handler that must not return, and its default one ends the
// process: here the handler jumps back to the call that started the work,
// so a broken upload becomes an error value. Each such call keeps its state
// in a heap record reached through a pointer that does not change after
// setjmp, and no C++ object with a destructor lives between the setjmp and
// the codec's jump. libpng is used through its simplified interface, which
// catches its own failures the same way; giflib answers every failure with
// an error code.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include "internal/stage/floor/photo_internal.h"

namespace tovanel::stage::floor {

Picture Picture::Make(PixelLayout m, int w, int h) {
  Picture p;
  p.Layout = m;
  p.W = w;
  p.H = h;
  // Each factor is widened before multiplying: a GIF screen of 65535 × 65535 at four channels is
  // far beyond an int.
  p.Pix.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(ChannelsOf(m)));
  return p;
}

namespace {

// ---- JPEG ----

struct JpegError {
  // Has to stay the first member: libjpeg knows only this part, and JpegFail casts its address
  // back to the whole record.
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// Writes the text into the record before jumping, as the caller reads it afterwards. The jump is
// valid only while the function that called setjmp is still running, so codec calls that can fail
// belong inside RunJpegRead and RunJpegWrite.
[[noreturn]] void JpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->Message);
  std::longjmp(e->Jump, 1);
}

// Warnings are not printed. Data that ends early is a failure, as the
// picture's bottom would otherwise be stored grey.
void JpegMessage(j_common_ptr c, int level) {
  // Negative levels are warnings, the others trace messages. Apart from the early end, a warning
  // lets the decoder carry on.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) JpegFail(c);
}

// libjpeg's default prints to stderr.
void JpegQuiet(j_common_ptr) {}

// jpeg_std_error fills in every handler, so the replacements come after it. The caller must then
// point Cinfo.err at Mgr before creating the codec object, because creation can already fail. The
// empty message lets Failed tell that no text was written.
void JpegHandlers(JpegError& e) {
  jpeg_std_error(&e.Mgr);
  e.Mgr.error_exit = JpegFail;
  e.Mgr.emit_message = JpegMessage;
  e.Mgr.output_message = JpegQuiet;
  e.Message[0] = 0;
}

struct JpegRead {
  jpeg_decompress_struct Cinfo;
  JpegError Err;
  // Set once creation has succeeded, so the caller knows whether there is a codec object to
  // destroy.
  bool Created = false;
  // The pixels and the ink row live here and not on the stack, so a jump skips no destructor; they
  // are freed with the record.
  Picture Pic;
  std::vector<uint8_t> Ink;  // one row of a CMYK picture
};

// Adobe's CMYK JPEGs store the inks inverted.
void CMYKToRGB(const uint8_t* in, uint8_t* out, int n, bool inverted) {
  for (int i = 0; i < n; ++i, in += 4, out += 3) {
    for (int c = 0; c < 3; ++c) {
      // Both forms are brought to light left over, where 255 means no ink. A channel is the
      // colour's light times the black's, rounded: 200 and 128 give (25600 + 127) / 255 = 100.
      unsigned ink = inverted ? in[c] : 255u - in[c];
      unsigned k = inverted ? in[3] : 255u - in[3];
      out[c] = static_cast<uint8_t>((ink * k + 127) / 255);
    }
  }
}

// Returns false when JpegFail jumps back; all that is needed after that is in r, and the locals
// below are not read again. An allocation failure leaves as an ordinary C++ exception and is
// caught in DecodeImage.
bool RunJpegRead(JpegRead* r, const uint8_t* data, size_t size, bool header_only) {
  if (setjmp(r->Err.Jump)) return false;
  jpeg_create_decompress(&r->Cinfo);
  r->Created = true;
  jpeg_mem_src(&r->Cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&r->Cinfo, TRUE);
  if (header_only) return true;
  bool cmyk = false;
  switch (r->Cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      r->Cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg turns YCCK into CMYK but neither of them into RGB, so the last step is done row by
      // row below.
      r->Cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      r->Cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&r->Cinfo);
  const int w = static_cast<int>(r->Cinfo.output_width);
  const int h = static_cast<int>(r->Cinfo.output_height);
  // CMYK arrives with four components but is stored as RGB, hence the separate test.
  r->Pic = Picture::Make(cmyk || r->Cinfo.output_components == 3 ? Picture::PixelLayout::kRGB : Picture::PixelLayout::kGray, w, h);
  if (cmyk) r->Ink.resize(static_cast<size_t>(w) * 4);
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(r->Pic.Channels());
  while (r->Cinfo.output_scanline < r->Cinfo.output_height) {
    // Worked out before the read, which moves output_scanline on.
    uint8_t* row = r->Pic.Pix.data() + static_cast<size_t>(r->Cinfo.output_scanline) * stride;
    // A CMYK row has four bytes a pixel and would overrun the picture's three-byte row, so it goes
    // through Ink.
    JSAMPROW rows[1] = {cmyk ? r->Ink.data() : row};
    jpeg_read_scanlines(&r->Cinfo, rows, 1);
    if (cmyk) CMYKToRGB(r->Ink.data(), row, w, r->Cinfo.saw_Adobe_marker);
  }
  // Reads on to the end marker, so data that stops after the last row still fails as cut short.
  jpeg_finish_decompress(&r->Cinfo);
  return true;
}

struct JpegWrite {
  jpeg_compress_struct Cinfo;
  JpegError Err;
  bool Created = false;
  // Starts as null, which makes libjpeg allocate the buffer with malloc; that is why EncodeJPEG
  // releases it with std::free.
  unsigned char* Out = nullptr;
  unsigned long Size = 0;
};

bool RunJpegWrite(JpegWrite* w, const Picture* p, int quality) {
  if (setjmp(w->Err.Jump)) return false;
  jpeg_create_compress(&w->Cinfo);
  w->Created = true;
  jpeg_mem_dest(&w->Cinfo, &w->Out, &w->Size);
  w->Cinfo.image_width = static_cast<JDIMENSION>(p->W);
  w->Cinfo.image_height = static_cast<JDIMENSION>(p->H);
  switch (p->Layout) {
    case Picture::PixelLayout::kGray:
      w->Cinfo.input_components = 1;
      w->Cinfo.in_color_space = JCS_GRAYSCALE;
      break;
    case Picture::PixelLayout::kRGB:
      w->Cinfo.input_components = 3;
      w->Cinfo.in_color_space = JCS_RGB;
      break;
    case Picture::PixelLayout::kRGBA:  // flattened before: the fourth byte is ignored
      w->Cinfo.input_components = 4;
      // An extension of libjpeg-turbo, so the plain libjpeg will not do for building this.
      w->Cinfo.in_color_space = JCS_EXT_RGBX;
      break;
  }
  // The defaults depend on the input colour space set above, and they set a quality of their own,
  // so the order of these calls matters.
  jpeg_set_defaults(&w->Cinfo);
  jpeg_set_quality(&w->Cinfo, quality, TRUE);
  jpeg_start_compress(&w->Cinfo, TRUE);
  const size_t stride = static_cast<size_t>(p->W) * static_cast<size_t>(p->Channels());
  while (w->Cinfo.next_scanline < w->Cinfo.image_height) {
    // The row type is not const, but the compressor only reads from it.
    JSAMPROW rows[1] = {const_cast<uint8_t*>(p->Pix.data()) + static_cast<size_t>(w->Cinfo.next_scanline) * stride};
    jpeg_write_scanlines(&w->Cinfo, rows, 1);
  }
  // Writes out what is still buffered and sets Out and Size to their final values; before this
  // they do not describe the whole picture.
  jpeg_finish_compress(&w->Cinfo);
  return true;
}

// ---- PNG ----

struct PngImage {
  // libpng's simplified interface wants the struct zeroed and its version set before the first
  // call. The destructor frees its state on every return path, and copying is barred because two
  // copies would free the same state.
  png_image Img{};
  PngImage() { Img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&Img); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

// Colours are multiplied by alpha so that the hidden colour of a clear pixel cannot bleed into its
// neighbours when scaled: 200 at alpha 51 becomes 40. The RGBA pictures from DecodeImage are in
// this form, and EncodePNG undoes it.
void Premultiply(Picture& p) {
  uint8_t* px = p.Pix.data();
  const size_t n = static_cast<size_t>(p.W) * static_cast<size_t>(p.H);
  for (size_t i = 0; i < n; ++i, px += 4) {
    const unsigned a = px[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>((px[c] * a + 127) / 255);
  }
}

base::Error Failed(std::string_view codec, const char* message) {
  if (message == nullptr || *message == 0) return base::Errorf("{}: the data does not read", codec);
  return base::Errorf("{}: {}", codec, message);
}

// ---- GIF ----

struct GifSource {
  // Borrowed bytes and a read position; the bytes must outlive the open GIF.
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
};

int GifRead(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  // A short count tells giflib that the data has ended. Pos never passes Size, so the subtraction
  // cannot wrap.
  const size_t k = std::min(static_cast<size_t>(n < 0 ? 0 : n), s->Size - s->Pos);
  std::memcpy(buf, s->Data + s->Pos, k);
  s->Pos += k;
  return static_cast<int>(k);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

base::Error GifFailed(int code) { return Failed("gif", GifErrorString(code)); }

// giflib keeps the address of src for its reads, so src must stay in place while the file is open;
// callers declare it first so that it is destroyed last.
base::Result<GifFile> GifOpen(GifSource& src) {
  int err = 0;
  GifFile g(DGifOpen(&src, GifRead, &err));
  if (!g) return std::unexpected(GifFailed(err));
  return g;
}

// The first frame drawn on the logical screen, transparent where the frame
// leaves it open; the frames after it are never read.
base::Result<Picture> DecodeGIF(std::string_view bytes) {
  GifSource src{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  auto opened = GifOpen(src);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* g = opened->get();
  // Stays -1 when no control block names a transparent colour, and so matches no index.
  int transparent = -1;
  for (;;) {
    GifRecordType rt = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &rt) == GIF_ERROR) return std::unexpected(GifFailed(g->Error));
    if (rt == TERMINATE_RECORD_TYPE) return std::unexpected(base::NewError("gif: no picture in it"));
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::unexpected(GifFailed(g->Error));
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent colour is used,
      // and ext[4] is its index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1) != 0) transparent = ext[4];
      // The remaining sub-blocks must be read through before the next record can be.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::unexpected(GifFailed(g->Error));
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return std::unexpected(GifFailed(g->Error));
    const GifImageDesc& d = g->Image;
    // The frame's own colour table goes before the shared one.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
    if (map == nullptr) return std::unexpected(base::NewError("gif: the picture has no colours"));
    if (d.Width <= 0 || d.Height <= 0) return std::unexpected(base::NewError("gif: the picture has no size"));
    const int w = g->SWidth > 0 ? g->SWidth : d.Width;
    const int h = g->SHeight > 0 ? g->SHeight : d.Height;
    Picture p = Picture::Make(Picture::PixelLayout::kRGBA, w, h);
    // The frame may cover only part of the screen and skips transparent pixels, so what it leaves
    // must already be clear.
    std::fill(p.Pix.begin(), p.Pix.end(), 0);
    std::vector<GifByteType> line(static_cast<size_t>(d.Width));
    auto draw = [&](int row) {
      const int y = d.Top + row;
      if (y < 0 || y >= h) return;
      uint8_t* out = p.Pix.data() + static_cast<size_t>(y) * w * 4;
      for (int x = 0; x < d.Width; ++x) {
        const int at = d.Left + x;
        const int idx = line[static_cast<size_t>(x)];
        // A frame may reach past the screen, and an index past the colour table; both are skipped.
        // What is drawn has alpha 255 and the rest is all zero, so a GIF needs no Premultiply.
        if (at < 0 || at >= w || idx == transparent || idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        uint8_t* px = out + static_cast<size_t>(at) * 4;
        px[0] = c.Red;
        px[1] = c.Green;
        px[2] = c.Blue;
        px[3] = 255;
      }
    };
    // Interlaced rows come in four passes. With a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
      for (int row = start; row < d.Height; row += step) {
        // Rows off the screen are read as well, because the data can only be decoded in sequence.
        if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(GifFailed(g->Error));
        draw(row);
      }
    }
    return p;
  }
}

}  // namespace

// Allocates no pixel buffer, so callers can refuse a huge picture by its size before DecodeImage
// reserves memory for it.
base::Result<std::pair<int64_t, int64_t>> ReadImageHeader(ImageFormat f, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  switch (f) {
    case ImageFormat::kPNG: {
      PngImage png;
      if (!png_image_begin_read_from_memory(&png.Img, data, bytes.size())) return std::unexpected(Failed("png", png.Img.message));
      return std::pair<int64_t, int64_t>{png.Img.width, png.Img.height};
    }
    case ImageFormat::kJPEG: {
      auto r = std::make_unique<JpegRead>();
      JpegHandlers(r->Err);
      r->Cinfo.err = &r->Err.Mgr;
      bool ok = RunJpegRead(r.get(), data, bytes.size(), true);
      std::pair<int64_t, int64_t> size{r->Cinfo.image_width, r->Cinfo.image_height};
      if (r->Created) jpeg_destroy_decompress(&r->Cinfo);
      if (!ok) return std::unexpected(Failed("jpeg", r->Err.Message));
      return size;
    }
    case ImageFormat::kWebP: {
      int w = 0, h = 0;
      if (!WebPGetInfo(data, bytes.size(), &w, &h)) return std::unexpected(Failed("webp", nullptr));
      return std::pair<int64_t, int64_t>{w, h};
    }
    case ImageFormat::kGIF: {
      GifSource src{data, bytes.size(), 0};
      auto g = GifOpen(src);
      if (!g) return std::unexpected(g.error());
      // The logical screen's size, not the first frame's, as that is the canvas DecodeGIF draws
      // on.
      return std::pair<int64_t, int64_t>{(*g)->SWidth, (*g)->SHeight};
    }
  }
  return std::unexpected(base::NewError("unknown picture kind"));
}

bool webpAnimated(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  // Data whose features do not read counts as not animated; refusing it is left to the decoder.
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK) {
    return false;
  }
  return features.has_animation != 0;
}

base::Result<Picture> DecodeImage(ImageFormat f, std::string_view bytes) try {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  switch (f) {
    case ImageFormat::kPNG: {
      PngImage png;
      if (!png_image_begin_read_from_memory(&png.Img, data, bytes.size())) return std::unexpected(Failed("png", png.Img.message));
      // Grey without alpha keeps one channel; everything else, palettes included, is asked for as
      // RGBA, and libpng converts.
      const bool gray = (png.Img.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA)) == 0;
      png.Img.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
      Picture p = Picture::Make(gray ? Picture::PixelLayout::kGray : Picture::PixelLayout::kRGBA, static_cast<int>(png.Img.width),
                                static_cast<int>(png.Img.height));
      if (!png_image_finish_read(&png.Img, nullptr, p.Pix.data(), 0, nullptr)) return std::unexpected(Failed("png", png.Img.message));
      if (!gray) Premultiply(p);
      return p;
    }
    case ImageFormat::kJPEG: {
      auto r = std::make_unique<JpegRead>();
      JpegHandlers(r->Err);
      r->Cinfo.err = &r->Err.Mgr;
      bool ok = false;
      // Caught here and not only by the outer handler, so that libjpeg's own memory is released:
      // destroying the record alone would not do that.
      try {
        ok = RunJpegRead(r.get(), data, bytes.size(), false);
      } catch (const std::bad_alloc&) {
        std::snprintf(r->Err.Message, sizeof r->Err.Message, "out of memory");
      }
      if (r->Created) jpeg_destroy_decompress(&r->Cinfo);
      if (!ok) return std::unexpected(Failed("jpeg", r->Err.Message));
      return std::move(r->Pic);
    }
    case ImageFormat::kWebP: {
      int w = 0, h = 0;
      if (!WebPGetInfo(data, bytes.size(), &w, &h) || w <= 0 || h <= 0) return std::unexpected(Failed("webp", nullptr));
      Picture p = Picture::Make(Picture::PixelLayout::kRGBA, w, h);
      // libwebp gets the buffer's size and fails if the picture does not fit.
      if (WebPDecodeRGBAInto(data, bytes.size(), p.Pix.data(), p.Pix.size(), w * 4) == nullptr)
        return std::unexpected(Failed("webp", nullptr));
      Premultiply(p);
      return p;
    }
    case ImageFormat::kGIF:
      return DecodeGIF(bytes);
  }
  return std::unexpected(base::NewError("unknown picture kind"));
} catch (const std::bad_alloc&) {
  return std::unexpected(base::NewError("out of memory for the picture"));
}

// limit is both the buffer allocated and the largest result allowed. No value means that it did
// not fit or that libpng failed; the caller cannot tell which.
std::optional<std::string> EncodePNG(const Picture& p, size_t limit) {
  PngImage png;
  png.Img.width = static_cast<png_uint_32>(p.W);
  png.Img.height = static_cast<png_uint_32>(p.H);
  const uint8_t* rows = p.Pix.data();
  std::vector<uint8_t, NoInitAllocator<uint8_t>> straight;
  switch (p.Layout) {
    case Picture::PixelLayout::kGray:
      png.Img.format = PNG_FORMAT_GRAY;
      break;
    case Picture::PixelLayout::kRGB:
      png.Img.format = PNG_FORMAT_RGB;
      break;
    case Picture::PixelLayout::kRGBA: {
      // Stored without premultiplying, and as RGB when nothing shows through.
      const size_t n = static_cast<size_t>(p.W) * static_cast<size_t>(p.H);
      bool opaque = true;
      for (size_t i = 0; i < n && opaque; ++i) opaque = p.Pix[i * 4 + 3] == 255;
      if (opaque) {
        png.Img.format = PNG_FORMAT_RGB;
        straight.resize(n * 3);
        for (size_t i = 0; i < n; ++i) std::memcpy(&straight[i * 3], &p.Pix[i * 4], 3);
      } else {
        png.Img.format = PNG_FORMAT_RGBA;
        straight.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* s = &p.Pix[i * 4];
          uint8_t* d = &straight[i * 4];
          const unsigned a = s[3];
          d[3] = s[3];
          for (int c = 0; c < 3; ++c) {
            // Reverses Premultiply with rounding: 40 at alpha 51 gives (10200 + 25) / 51 = 200.
            // Alpha 0 has no colour to recover and would divide by zero.
            unsigned v = a == 0 ? 0 : (s[c] * 255u + a / 2) / a;
            // A colour can end up slightly above its alpha through rounding and would pass 255
            // here.
            d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
          }
        }
      }
      rows = straight.data();
      break;
    }
  }
  std::string out(limit, '\0');
  // Goes in as the room available and comes back as the bytes written, to which out is then cut.
  png_alloc_size_t size = limit;
  if (!png_image_write_to_memory(&png.Img, out.data(), &size, 0, rows, 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

base::Result<std::string> EncodeJPEG(const Picture& p, int quality) {
  auto w = std::make_unique<JpegWrite>();
  JpegHandlers(w->Err);
  w->Cinfo.err = &w->Err.Mgr;
  bool ok = RunJpegWrite(w.get(), &p, quality);
  if (w->Created) jpeg_destroy_compress(&w->Cinfo);
  std::string out;
  // Out is not the compressor's to free, so it is still valid after the destroy above; the bytes
  // are copied before it is released.
  if (ok && w->Out != nullptr) out.assign(reinterpret_cast<const char*>(w->Out), w->Size);
  std::free(w->Out);
  if (!ok) return std::unexpected(base::Errorf("encoding the picture as JPEG: {}", w->Err.Message));
  return out;
}

}  // namespace tovanel::stage::floor
