#pragma once
// Test helpers of the paperwork: PDFs and PNGs written to a private
// folder and read back with the real tools (pdfinfo, pdftotext, pdftoppm).

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/base/text.h"

namespace tovanel::band::papertest {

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

// The value of one "Key:   value" line of pdfinfo.
inline std::string InfoField(const std::string& info, const std::string& key) {
  size_t at = info.find(key + ":");
  if (at == std::string::npos) return "";
  size_t start = info.find_first_not_of(' ', at + key.size() + 1);
  return info.substr(start, info.find('\n', start) - start);
}

// The text of one page of a PDF, laid out as printed.
inline std::string PageText(const std::string& pdf, int page) {
  const std::string p = std::to_string(page);
  return Shell("pdftotext -layout -f " + p + " -l " + p + " '" + pdf + "' -");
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

}  // namespace tovanel::band::papertest
