#pragma once
// Test helpers of the paperwork: PDFs and PNGs written to a private
// folder and read back with the real tools (pdfinfo, pdftotext, pdftoppm).

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

// After <cstdio>: jpeglib.h uses FILE without declaring it.
#include <jpeglib.h>

#include "internal/band/canvas.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::band::papertest {

// The evening the sheets in the tests are printed for.
inline const base::Time kMarch7 = base::Time::Date(2026, 3, 7, 21, 5, 0, 0, base::Zone::Fixed(-5 * 3600));

// Opaque red, for the pictures and strokes the tests look for.
inline constexpr Color kRed{255, 0, 0, 255};

// A folder of its own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovanel-paper-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The standard output of a command line (the arguments are our own paths).
inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// What the QR code a route answered reads back to (zbarimg, one line per
// code), once the answer is checked as a picture nobody caches: its
// picture is written to path first. An answer of another kind reads "".
template <class Answer>
std::string QRAnswerReads(const Answer& qr, const std::string& path) {
  EXPECT_EQ(qr.code, 200) << qr.body;
  EXPECT_EQ(qr.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(qr.headers.Get("Cache-Control"), "no-store");
  if (qr.code != 200) return "";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << qr.body;
  return Shell("zbarimg --quiet --raw '" + path + "'");
}

// A band file of testdata/band, read and checked as the engine reads it.
// package_dir is the test's own TOVANEL_PACKAGE_DIR, which the build gives
// test sources only.
inline File BandFixture(const std::string& package_dir, const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(package_dir) / ".." / ".." / "testdata" / "band" / name;
  Parsed p = Load(path.string());
  EXPECT_TRUE(p.file) << name << ": " << (p.err ? p.err.Message() : "");
  EXPECT_FALSE(p.err) << name << ": " << p.err.Message();
  return p.file ? *p.file : File{};
}

// The value of one "Key:   value" line of pdfinfo.
inline std::string InfoField(const std::string& info, const std::string& key) {
  size_t at = info.find(key + ":");
  if (at == std::string::npos) return "";
  size_t start = info.find_first_not_of(' ', at + key.size() + 1);
  return info.substr(start, info.find('\n', start) - start);
}

// pdftotext wraps each right-to-left stretch in an embedding and its pop
// (U+202B, U+202C), and the sheets close a stretch with a left-to-right
// mark (U+200E): the text without them, so a name compares as written.
inline std::string WithoutDirectionMarks(std::string text) {
  for (std::string_view mark : {"\u200e", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e"}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
  }
  return text;
}
// The text of one page of a PDF, laid out as printed, in reading order.
inline std::string PageText(const std::string& pdf, int page) {
  const std::string p = std::to_string(page);
  return WithoutDirectionMarks(Shell("pdftotext -layout -f " + p + " -l " + p + " '" + pdf + "' -"));
}

// One word of a PDF page as pdftotext reads it, its box in points.
struct PageWord {
  double X0, Y0, X1, Y1;
  std::string Text;
};

// The words of one page of a PDF, in pdftotext's order.
inline std::vector<PageWord> WordsOf(const std::string& pdf, int page) {
  const std::string p = std::to_string(page);
  const std::string html = Shell("pdftotext -bbox -f " + p + " -l " + p + " '" + pdf + "' -");
  std::vector<PageWord> out;
  static const RE2 kWord(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  re2::StringPiece in(html);
  std::string x0, y0, x1, y1, text;
  while (RE2::FindAndConsume(&in, kWord, &x0, &y0, &x1, &y1, &text)) {
    out.push_back({std::stod(x0), std::stod(y0), std::stod(x1), std::stod(y1), text});
  }
  return out;
}

// How often word stands in text, overlaps counted.
inline size_t Count(const std::string& text, std::string_view word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A canvas that draws nothing and measures every character 1 mm wide.
struct Monospace final : Canvas {
  void Circle(double, double, double, bool, bool) override {}
  void Fill(Color) override {}
  void Line(double, double, double, double) override {}
  void Polygon(const std::vector<Point>&, bool, bool) override {}
  void Rect(double, double, double, double, bool, bool) override {}
  void Stroke(Color, double, bool) override {}
  void Text(double, double, double, bool, char, Color, std::string_view) override {}
  double Width(std::string_view text, double, bool) override {
    double n = 0;
    while (!text.empty()) {
      text.remove_prefix(base::DecodeRune(text).len);
      ++n;
    }
    return n;
  }
};

// A rendered page, read back with cairo.
class Picture {
 public:
  explicit Picture(const std::string& png) : s_(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(s_); }
  bool Ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(s_); }
  int Height() const { return cairo_image_surface_get_height(s_); }
  // Opaque pages only (pdftoppm's are).
  Color At(int x, int y) const {
    const unsigned char* d = cairo_image_surface_get_data(s_);
    uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s_) + x * 4);
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
  }

 private:
  cairo_surface_t* s_;
};

// Page 1 of a PDF rendered at 10 pixels per mm.
inline std::string RenderFirstPage(const TempDir& dir, const std::string& pdf_path) {
  std::string base = dir.Path() + "/page";
  Shell("pdftoppm -r 254 -f 1 -l 1 -singlefile -png '" + pdf_path + "' '" + base + "'");
  return base + ".png";
}

// A w × h PNG in one colour; alpha below 255 makes it see-through.
inline std::string PNGOf(int w, int h, Color c) {
  cairo_surface_t* s = cairo_image_surface_create(c.A == 255 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// A w × h JPEG of the given number of components (1 grey, 3 RGB; 2 makes
// one few readers take).
inline std::string JPEGOf(int w, int h, int components = 3) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : components == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN;
  jpeg_set_defaults(&c);
  if (components == 2) jpeg_set_colorspace(&c, JCS_UNKNOWN);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * components);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), size);
  free(buf);
  return out;
}

// The PNG with its header saying w × h (its checksum fixed): only the
// header changes, the data stays that of the real size.
inline std::string WithPNGSize(std::string png, uint32_t w, uint32_t h) {
  auto put = [&png](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, w);
  put(20, h);
  put(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

// The JPEG with its frame header saying w × h.
inline std::string WithJPEGSize(std::string jpg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpg.size(); ++i) {
    if (static_cast<unsigned char>(jpg[i]) == 0xFF && static_cast<unsigned char>(jpg[i + 1]) == 0xC0) {
      jpg[i + 5] = static_cast<char>(h >> 8);
      jpg[i + 6] = static_cast<char>(h & 0xFF);
      jpg[i + 7] = static_cast<char>(w >> 8);
      jpg[i + 8] = static_cast<char>(w & 0xFF);
      break;
    }
  }
  return jpg;
}

// The PNG with the first half of its image data scrambled: the header
// still reads, the pixels do not.
inline std::string BrokenPNG(std::string png) {
  size_t at = png.find("IDAT");
  if (at == std::string::npos) return png;
  const uint32_t len = (static_cast<unsigned char>(png[at - 4]) << 24) |
                       (static_cast<unsigned char>(png[at - 3]) << 16) |
                       (static_cast<unsigned char>(png[at - 2]) << 8) | static_cast<unsigned char>(png[at - 1]);
  for (size_t i = at + 6; i < at + 4 + len / 2; ++i) png[i] = static_cast<char>(png[i] ^ 0x5A);
  return png;
}

}  // namespace tovanel::band::papertest
