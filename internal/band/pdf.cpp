// PDF pages through libharu. libharu works in points with y up; every
// coordinate is converted here rather than through a flipped matrix, which
// would mirror the text.
//
// Text is set in the carried faces (faces_internal.h), shaped, and written
// straight into the page as the faces' glyph numbers in a composite font per face;
// each face used is cut down to its glyphs and embedded when the document
// is written, with the map from the face's numbers to the subset's.
// libharu's own TrueType path writes every glyph width and a full glyph map
// for each face, several times the cost of a page.

#include "internal/band/pdf.h"

#include <fmt/core.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "internal/band/faces_internal.h"
#include "internal/band/picture.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

// In table order; at each place the first pair that starts there wins, so
// "≈ " comes before "≈".
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kPDFReplacements = {{
    {"\u2248 ", "about "}, {"\u2248", "about "},
    {"\u2192", "->"},      {"\u2190", "<-"},      {"\u2194", "<->"},  {"\u21D2", "=>"},
    {"\u2032", "'"},       {"\u2033", "\""},      {"\u2034", "'''"},
    {"\u2212", "-"},       {"\u2010", "-"},       {"\u2011", "-"},    {"\u2012", "-"},
    {"\u2015", "\u2014"},
    {"\u2264", "<="},      {"\u2265", ">="},      {"\u2260", "!="},
    {"\u2713", "v"},       {"\u2714", "v"},
    {"\u2717", "x"},       {"\u2715", "x"},       {"\u2716", "x"},
    {"\u03A9", " ohm"},
    {"\u221E", "inf"},
    {"\u221A", "sqrt "},
    {"\u202F", " "},       {"\u2009", " "},       {"\u2007", " "},    {"\u2002", " "},
    {"\u2003", " "},       {"\u200A", " "},
    {"\u200B", ""},        {"\u2060", ""},        {"\uFEFF", ""},
    {"\u25B6", ">"},       {"\u25C0", "<"},       {"\u25B2", "^"},    {"\u25BC", "v"},
    {"\u25CF", "\u2022"},
    {"\u25CB", "o"},
    {"\u25A0", "\u2022"},
    {"\u25A1", "[ ]"},
    {"\u26A0", "!"},
    {"\u2605", "*"},       {"\u2606", "*"},
}};

// cp1252's characters at 0x80 to 0x9F; 0 where it has none.
constexpr std::array<char32_t, 32> kCP1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The cp1252 byte of a character, or 0 when cp1252 (as the core font
// prints it) has none.
unsigned char CP1252Byte(char32_t r) {
  if (r == '\t' || r == '\n' || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xFF)) {
    return static_cast<unsigned char>(r);
  }
  if (r < 0x100) return 0;
  for (size_t i = 0; i < kCP1252High.size(); ++i) {
    if (kCP1252High[i] == r) return static_cast<unsigned char>(0x80 + i);
  }
  return 0;
}

constexpr double kPt = 72.0 / 25.4;  // points per mm
// Dashes are whole points in libharu 2.3.0: dashed lines are drawn at 20
// units per point, so 1.2 mm and 0.9 mm come out as 3.40 and 2.55 pt.
constexpr double kDashScale = 20;
constexpr std::array<HPDF_UINT16, 2> kDash = {68, 51};

}  // namespace

std::string PDFSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    bool replaced = false;
    for (const auto& [from, to] : kPDFReplacements) {
      if (rest.starts_with(from)) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    base::Rune r = base::DecodeRune(rest);
    if (r.len == 0) break;
    if (CP1252Byte(r.r) != 0) {
      out.append(rest.substr(0, r.len));
    } else {
      out += '?';
    }
    i += r.len;
  }
  return out;
}

std::string ToCP1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    unsigned char b = (r.r == 0xFFFD) ? 0 : CP1252Byte(r.r);
    out += b ? static_cast<char>(b) : '?';
    text.remove_prefix(r.len);
  }
  return out;
}

// ---- Document ----

struct PDFDocument::Impl {
  PDFDocument* Owner = nullptr;
  HPDF_Doc Doc = nullptr;
  HPDF_Page Page = nullptr;
  std::vector<HPDF_Image> Images;
  // While a picture is taken in, the library's errors are its own and land
  // here instead of failing the document.
  base::Error* PictureErr = nullptr;

  // A face the document's text uses: its composite font (filled in when
  // the document is written), the glyphs used with the characters each
  // stands for, and whether the current page's resources name it.
  struct FaceUse {
    HPDF_Dict Font = nullptr;
    std::map<uint32_t, std::u32string> Glyphs;
    bool OnPage = false;
  };
  std::array<FaceUse, kFaceCount> Faces;
  bool FontsWritten = false;

  static void OnError(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
    auto* impl = static_cast<Impl*>(user_data);
    base::Error err = base::NewError(fmt::format("pdf: libharu error 0x{:04X} (detail {})", error_no, detail_no));
    if (impl->PictureErr) {
      if (!*impl->PictureErr) *impl->PictureErr = std::move(err);
      return;
    }
    impl->Owner->Fail(std::move(err));
  }

  // The name the current page's resources give the face, added there on
  // first use; empty when the library failed.
  std::string FontOnPage(FaceID id);
  // Fills in the composite font of every face used, with its subset.
  base::Error WriteFonts();
};

PDFDocument::PDFDocument(double w, double h) : w_(w), h_(h), impl_(std::make_unique<Impl>()) {
  impl_->Owner = this;
  impl_->Doc = HPDF_New(Impl::OnError, impl_.get());
  if (!impl_->Doc) {
    Fail(base::NewError("pdf: cannot make a document"));
    return;
  }
  HPDF_SetCompressionMode(impl_->Doc, HPDF_COMP_ALL);
}

PDFDocument::~PDFDocument() {
  if (impl_->Doc) HPDF_Free(impl_->Doc);
}

void PDFDocument::Fail(base::Error err) {
  if (!err_) err_ = std::move(err);
}

namespace {

// A PDF text string in UTF-16BE with its byte-order mark. libharu's own
// UTF-8 encoder loses characters outside the BMP (an emoji in a band's
// name), so the value is put in the info dictionary as given.
void SetInfoText(HPDF_Doc doc, HPDF_InfoType type, const char* key, std::string_view utf8) {
  HPDF_SetInfoAttr(doc, type, "");  // makes the info dictionary
  if (!doc->info) return;
  std::string utf16 = "\xFE\xFF";
  auto unit = [&utf16](uint32_t u) {
    utf16 += static_cast<char>(u >> 8);
    utf16 += static_cast<char>(u & 0xFF);
  };
  for (std::string_view rest = utf8; !rest.empty();) {
    base::Rune r = base::DecodeRune(rest);
    rest.remove_prefix(r.len);
    uint32_t c = r.r;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  HPDF_Binary value = HPDF_Binary_New(doc->mmgr, reinterpret_cast<HPDF_BYTE*>(utf16.data()),
                                      static_cast<HPDF_UINT>(utf16.size()));
  if (value) HPDF_Dict_Add(doc->info, key, value);
}

}  // namespace

void PDFDocument::SetTitle(std::string_view utf8) {
  if (Failed()) return;
  SetInfoText(impl_->Doc, HPDF_INFO_TITLE, "Title", utf8);
}

void PDFDocument::SetCreator(std::string_view utf8) {
  if (Failed()) return;
  SetInfoText(impl_->Doc, HPDF_INFO_CREATOR, "Creator", utf8);
}

void PDFDocument::SetDates(const base::Time& t) {
  if (Failed()) return;
  base::CivilTime c = t.Civil();
  if (c.year < 0 || c.year > 9999) return;  // PDF dates have four digits
  HPDF_Date d{};
  d.year = static_cast<HPDF_INT>(c.year);
  d.month = c.month;
  d.day = c.day;
  d.hour = c.hour;
  d.minutes = c.minute;
  d.seconds = c.second;
  int off = t.Offset();
  d.ind = off == 0 ? 'Z' : (off > 0 ? '+' : '-');
  off = std::abs(off);
  d.off_hour = off / 3600;
  d.off_minutes = off % 3600 / 60;
  HPDF_SetInfoDateAttr(impl_->Doc, HPDF_INFO_CREATION_DATE, d);
  if (!Failed()) HPDF_SetInfoDateAttr(impl_->Doc, HPDF_INFO_MOD_DATE, d);
}

void PDFDocument::AddPage() {
  if (Failed()) return;
  HPDF_Page page = HPDF_AddPage(impl_->Doc);
  if (!page || Failed()) return;
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(w_ * kPt));
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(h_ * kPt));
  impl_->Page = page;
  for (auto& f : impl_->Faces) f.OnPage = false;
  ++pages_;
}

template <typename Build>
void PDFDocument::Draw(Paint paint, Build&& build) {
  if (Failed()) return;
  if (!impl_->Page) {
    Fail(base::NewError("pdf: drawing before the first page"));
    return;
  }
  HPDF_Page p = impl_->Page;
  const bool stroke = paint != Paint::kFill;
  const bool fill = paint != Paint::kStroke;
  const double scale = stroke && dashed_ ? kDashScale : 1;
  HPDF_Page_GSave(p);
  if (scale != 1) HPDF_Page_Concat(p, static_cast<HPDF_REAL>(1 / scale), 0, 0, static_cast<HPDF_REAL>(1 / scale), 0, 0);
  if (stroke) {
    HPDF_Page_SetRGBStroke(p, draw_.R / 255.f, draw_.G / 255.f, draw_.B / 255.f);
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(line_width_ * kPt * scale));
    if (dashed_) HPDF_Page_SetDash(p, kDash.data(), kDash.size(), 0);
  }
  if (fill) HPDF_Page_SetRGBFill(p, fill_.R / 255.f, fill_.G / 255.f, fill_.B / 255.f);
  // Page mm (y down) to the drawing units (y up).
  auto px = [&](double x) { return static_cast<HPDF_REAL>(x * kPt * scale); };
  auto py = [&](double y) { return static_cast<HPDF_REAL>((h_ - y) * kPt * scale); };
  build(p, px, py);
  switch (paint) {
    case Paint::kFill:
      HPDF_Page_Fill(p);
      break;
    case Paint::kStroke:
      HPDF_Page_Stroke(p);
      break;
    case Paint::kFillStroke:
      HPDF_Page_FillStroke(p);
      break;
  }
  HPDF_Page_GRestore(p);
}

void PDFDocument::Rect(double x, double y, double w, double h, Paint paint) {
  Draw(paint, [&](HPDF_Page p, auto px, auto py) {
    HPDF_Page_Rectangle(p, px(x), py(y + h), px(x + w) - px(x), py(y) - py(y + h));
  });
}

void PDFDocument::Circle(double x, double y, double r, Paint paint) {
  Draw(paint, [&](HPDF_Page p, auto px, auto py) { HPDF_Page_Circle(p, px(x), py(y), px(r)); });
}

void PDFDocument::Line(double x1, double y1, double x2, double y2) {
  Draw(Paint::kStroke, [&](HPDF_Page p, auto px, auto py) {
    HPDF_Page_MoveTo(p, px(x1), py(y1));
    HPDF_Page_LineTo(p, px(x2), py(y2));
  });
}

void PDFDocument::Polygon(const std::vector<Point>& points, Paint paint) {
  if (points.empty()) return;
  Draw(paint, [&](HPDF_Page p, auto px, auto py) {
    HPDF_Page_MoveTo(p, px(points[0].X), py(points[0].Y));
    for (size_t i = 1; i < points.size(); ++i) HPDF_Page_LineTo(p, px(points[i].X), py(points[i].Y));
    HPDF_Page_ClosePath(p);
  });
}

void PDFDocument::SetFont(bool bold, double size) {
  bold_ = bold;
  size_ = size;
}

namespace {

// A number in a content stream or an object: at most three decimals, no
// trailing zeros, never an exponent.
std::string PDFNum(double v) {
  std::string s = fmt::format("{:.3f}", std::abs(v) < 5e-4 ? 0.0 : v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string FontName(FaceID id) { return fmt::format("TF{}", static_cast<int>(id)); }

}  // namespace

double PDFDocument::StringWidth(std::string_view utf8) const {
  if (Failed() || utf8.empty()) return 0;
  return Shape(utf8, bold_).Advance * size_ / 1000 / kPt;
}

std::string PDFDocument::Impl::FontOnPage(FaceID id) {
  FaceUse& use = Faces[static_cast<size_t>(id)];
  const std::string name = FontName(id);
  if (use.OnPage) return name;
  if (!use.Font) {
    use.Font = HPDF_Dict_New(Doc->mmgr);
    if (!use.Font || HPDF_Xref_Add(Doc->xref, use.Font) != HPDF_OK) return "";
  }
  auto* attr = static_cast<HPDF_PageAttr>(Page->attr);
  if (!attr->fonts) {
    auto* res = static_cast<HPDF_Dict>(HPDF_Page_GetInheritableItem(Page, "Resources", HPDF_OCLASS_DICT));
    if (!res) return "";
    HPDF_Dict fonts = HPDF_Dict_New(Doc->mmgr);
    if (!fonts || HPDF_Dict_Add(res, "Font", fonts) != HPDF_OK) return "";
    attr->fonts = fonts;
  }
  if (HPDF_Dict_Add(attr->fonts, name.c_str(), use.Font) != HPDF_OK) return "";
  use.OnPage = true;
  return name;
}

void PDFDocument::Text(double x, double y, std::string_view utf8) {
  if (Failed()) return;
  if (!impl_->Page) {
    Fail(base::NewError("pdf: drawing before the first page"));
    return;
  }
  const ShapedLine line = Shape(utf8, bold_);
  if (line.Runs.empty()) return;
  const std::string rgb = fmt::format("{} {} {}", PDFNum(text_.R / 255.0), PDFNum(text_.G / 255.0), PDFNum(text_.B / 255.0));
  std::string ops = fmt::format("q BT {} rg {} {} Td\n", rgb, PDFNum(x * kPt), PDFNum((h_ - y) * kPt));
  for (size_t r = 0; r < line.Runs.size(); ++r) {
    const ShapedRun& run = line.Runs[r];
    const std::string font = impl_->FontOnPage(run.Face);
    if (font.empty() || Failed()) {
      Fail(base::NewError("pdf: cannot add a font to the page"));
      return;
    }
    auto& used = impl_->Faces[static_cast<size_t>(run.Face)].Glyphs;
    // The glyphs go down in the order they are seen, each with its own
    // width from the font's table; where shaping moved a glyph (a mark
    // placed on its letter, a joined form narrower than its letter) the
    // array says by how much, and a raised or lowered glyph gets a
    // stretch of its own at its rise.
    std::string body;
    int rise = 0;
    auto flush = [&] {
      if (body.empty()) return;
      if (rise != 0) fmt::format_to(std::back_inserter(ops), "{} Ts ", PDFNum(rise * size_ / 1000));
      fmt::format_to(std::back_inserter(ops), "[{}] TJ{}\n", body, rise != 0 ? " 0 Ts" : "");
      body.clear();
    };
    for (const ShapedGlyph& g : run.Glyphs) {
      // Readers put a right-to-left stretch back in reading order character
      // by character, so a ligature's characters are given them reversed.
      std::u32string stands = g.Text;
      if (run.RightToLeft) std::reverse(stands.begin(), stands.end());
      auto [it, fresh] = used.emplace(g.Glyph, stands);
      if (!fresh && it->second.empty()) it->second = std::move(stands);
      if (g.YOffset != rise) {
        flush();
        rise = g.YOffset;
      }
      if (g.XOffset != 0) fmt::format_to(std::back_inserter(body), "{} ", -g.XOffset);
      fmt::format_to(std::back_inserter(body), "<{:04X}>", g.Glyph);
      // TJ's numbers are thousandths of the size, taken away from the pen.
      const int back = AdvanceOf(run.Face, g.Glyph) - g.Advance + g.XOffset;
      if (back != 0) fmt::format_to(std::back_inserter(body), " {} ", back);
    }
    // The wide face has no bold: its bold is drawn filled and outlined.
    const bool embolden = bold_ && run.Face == FaceID::kWide;
    fmt::format_to(std::back_inserter(ops), "/{} {} Tf ", font, PDFNum(size_));
    if (embolden) fmt::format_to(std::back_inserter(ops), "2 Tr {} w {} RG ", PDFNum(size_ * 0.04), rgb);
    flush();
    if (embolden) ops += "0 Tr\n";
    // A reader that puts a line in order from where its glyphs stand
    // (pdftotext) takes the spaces and dots after a right-to-left stretch
    // into it until the next strong left-to-right letter, so "محمد · Vox"
    // would read "· محمد Vox": an unseen left-to-right mark closes the
    // stretch where it ends on the page.
    if (run.RightToLeft && r + 1 < line.Runs.size() && !line.Runs[r + 1].RightToLeft) {
      const uint32_t mark = GlyphOf(run.Face, U'\u200e');
      if (mark != 0 && AdvanceOf(run.Face, mark) == 0) {
        auto [it, fresh] = used.emplace(mark, std::u32string(1, U'\u200e'));
        if (!fresh && it->second.empty()) it->second.assign(1, U'\u200e');
        fmt::format_to(std::back_inserter(ops), "[<{:04X}>] TJ\n", mark);
      }
    }
  }
  ops += "ET Q\n";
  auto* attr = static_cast<HPDF_PageAttr>(impl_->Page->attr);
  HPDF_Stream_WriteStr(attr->stream, ops.c_str());
}

namespace {

// The ToUnicode map of a face's glyphs, so the text can be searched and
// copied.
std::string ToUnicodeMap(const std::map<uint32_t, std::u32string>& glyphs) {
  std::string m =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A glyph that stands for no character of its own (the second half of
  // one drawn in two) has no entry.
  std::vector<std::pair<uint32_t, std::u32string>> pairs;
  for (const auto& [g, text] : glyphs) {
    if (!text.empty()) pairs.emplace_back(g, text.substr(0, 64));
  }
  for (size_t at = 0; at < pairs.size(); at += 100) {
    const size_t n = std::min<size_t>(100, pairs.size() - at);
    fmt::format_to(std::back_inserter(m), "{} beginbfchar\n", n);
    for (size_t i = at; i < at + n; ++i) {
      fmt::format_to(std::back_inserter(m), "<{:04X}> <", pairs[i].first);
      for (char32_t c : pairs[i].second) {
        if (c >= 0x10000) {
          c -= 0x10000;
          fmt::format_to(std::back_inserter(m), "{:04X}{:04X}", static_cast<uint32_t>(0xD800 + (c >> 10)),
                         static_cast<uint32_t>(0xDC00 + (c & 0x3FF)));
        } else {
          fmt::format_to(std::back_inserter(m), "{:04X}", static_cast<uint32_t>(c));
        }
      }
      m += ">\n";
    }
    m += "endbfchar\n";
  }
  m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return m;
}

// Six capitals naming a subset, from the glyphs it holds: another document's
// subset of the same face has another name, so a viewer that keeps fonts
// between documents does not mix them up.
std::string SubsetTag(FaceID id, const std::map<uint32_t, std::u32string>& glyphs) {
  uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(id);
  for (const auto& [g, text] : glyphs) {
    h = (h ^ g) * 1099511628211ull;
    for (char32_t c : text) h = (h ^ static_cast<uint32_t>(c)) * 1099511628211ull;
  }
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag;
}

}  // namespace

base::Error PDFDocument::Impl::WriteFonts() {
  if (FontsWritten) return {};
  FontsWritten = true;
  HPDF_MMgr mm = Doc->mmgr;
  HPDF_Xref xref = Doc->xref;
  const base::Error broken = base::NewError("pdf: cannot write a font");
  for (int i = 0; i < kFaceCount; ++i) {
    FaceUse& use = Faces[i];
    if (!use.Font) continue;
    const FaceID id = static_cast<FaceID>(i);
    std::vector<uint32_t> glyphs;
    for (const auto& [g, c] : use.Glyphs) glyphs.push_back(g);
    auto subset = SubsetOf(id, glyphs);
    if (!subset) return subset.error();
    const FaceMetrics& m = MetricsOf(id);
    const std::string base = SubsetTag(id, use.Glyphs) + "+" + m.PostScriptName;

    HPDF_Dict file = HPDF_DictStream_New(mm, xref);
    if (!file) return broken;
    file->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    HPDF_Stream_Write(file->stream, reinterpret_cast<const HPDF_BYTE*>(subset->Bytes.data()),
                      static_cast<HPDF_UINT>(subset->Bytes.size()));
    HPDF_Dict_AddNumber(file, "Length1", static_cast<HPDF_INT32>(subset->Bytes.size()));

    // The text names the face's glyphs; the subset numbers them afresh.
    HPDF_Dict to_glyph = HPDF_DictStream_New(mm, xref);
    if (!to_glyph) return broken;
    to_glyph->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    std::string map(2 * (use.Glyphs.rbegin()->first + 1), '\0');
    for (const auto& [from, to] : subset->Renumbered) {
      map[2 * from] = static_cast<char>(to >> 8);
      map[2 * from + 1] = static_cast<char>(to & 0xFF);
    }
    HPDF_Stream_Write(to_glyph->stream, reinterpret_cast<const HPDF_BYTE*>(map.data()),
                      static_cast<HPDF_UINT>(map.size()));

    HPDF_Dict desc = HPDF_Dict_New(mm);
    if (!desc || HPDF_Xref_Add(xref, desc) != HPDF_OK) return broken;
    HPDF_Dict_AddName(desc, "Type", "FontDescriptor");
    HPDF_Dict_AddName(desc, "FontName", base.c_str());
    HPDF_Dict_AddNumber(desc, "Flags", 4);  // symbolic: more than the standard Latin set
    HPDF_Array bbox = HPDF_Array_New(mm);
    for (double v : m.BBox) HPDF_Array_AddReal(bbox, static_cast<HPDF_REAL>(v));
    HPDF_Dict_Add(desc, "FontBBox", bbox);
    HPDF_Dict_AddNumber(desc, "ItalicAngle", 0);
    HPDF_Dict_AddReal(desc, "Ascent", static_cast<HPDF_REAL>(m.Ascent));
    HPDF_Dict_AddReal(desc, "Descent", static_cast<HPDF_REAL>(m.Descent));
    HPDF_Dict_AddReal(desc, "CapHeight", static_cast<HPDF_REAL>(m.CapHeight));
    HPDF_Dict_AddNumber(desc, "StemV", id == FaceID::kBold ? 140 : 80);
    HPDF_Dict_Add(desc, "FontFile2", file);

    HPDF_Dict cid = HPDF_Dict_New(mm);
    if (!cid || HPDF_Xref_Add(xref, cid) != HPDF_OK) return broken;
    HPDF_Dict_AddName(cid, "Type", "Font");
    HPDF_Dict_AddName(cid, "Subtype", "CIDFontType2");
    HPDF_Dict_AddName(cid, "BaseFont", base.c_str());
    HPDF_Dict info = HPDF_Dict_New(mm);
    HPDF_Dict_Add(info, "Registry", HPDF_String_New(mm, "Adobe", nullptr));
    HPDF_Dict_Add(info, "Ordering", HPDF_String_New(mm, "Identity", nullptr));
    HPDF_Dict_AddNumber(info, "Supplement", 0);
    HPDF_Dict_Add(cid, "CIDSystemInfo", info);
    HPDF_Dict_Add(cid, "FontDescriptor", desc);
    HPDF_Dict_Add(cid, "CIDToGIDMap", to_glyph);
    // Widths of the glyphs used, runs of consecutive glyphs together.
    HPDF_Array widths = HPDF_Array_New(mm);
    for (auto it = use.Glyphs.begin(); it != use.Glyphs.end();) {
      HPDF_Array_AddNumber(widths, static_cast<HPDF_INT32>(it->first));
      HPDF_Array run = HPDF_Array_New(mm);
      uint32_t next = it->first;
      for (; it != use.Glyphs.end() && it->first == next; ++it, ++next) {
        HPDF_Array_AddNumber(run, AdvanceOf(id, it->first));
      }
      HPDF_Array_Add(widths, run);
    }
    HPDF_Dict_Add(cid, "W", widths);

    HPDF_Dict to_unicode = HPDF_DictStream_New(mm, xref);
    if (!to_unicode) return broken;
    to_unicode->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    HPDF_Stream_WriteStr(to_unicode->stream, ToUnicodeMap(use.Glyphs).c_str());

    HPDF_Dict_AddName(use.Font, "Type", "Font");
    HPDF_Dict_AddName(use.Font, "Subtype", "Type0");
    HPDF_Dict_AddName(use.Font, "BaseFont", base.c_str());
    HPDF_Dict_AddName(use.Font, "Encoding", "Identity-H");
    HPDF_Array descendants = HPDF_Array_New(mm);
    HPDF_Array_Add(descendants, cid);
    HPDF_Dict_Add(use.Font, "DescendantFonts", descendants);
    HPDF_Dict_Add(use.Font, "ToUnicode", to_unicode);
  }
  return {};
}

void PDFDocument::Link(double x, double y, double w, double h, std::string_view url) {
  if (Failed()) return;
  if (!impl_->Page) {
    Fail(base::NewError("pdf: drawing before the first page"));
    return;
  }
  HPDF_Rect r{static_cast<HPDF_REAL>(x * kPt), static_cast<HPDF_REAL>((h_ - y - h) * kPt),
              static_cast<HPDF_REAL>((x + w) * kPt), static_cast<HPDF_REAL>((h_ - y) * kPt)};
  std::string u(url.substr(0, url.find('\0')));
  HPDF_Annotation a = HPDF_Page_CreateURILinkAnnot(impl_->Page, r, u.c_str());
  if (a) HPDF_LinkAnnot_SetBorderStyle(a, 0, 0, 0);
}

base::Result<PDFDocument::Image> PDFDocument::AddImage(std::string_view bytes) {
  if (Failed()) return std::unexpected(base::NewError("pdf: the document has already failed"));
  auto head = ReadPictureHeader(bytes);
  if (!head) return std::unexpected(head.error());
  std::optional<Pixels> px;
  if (head->Kind == PictureKind::kPNG) {
    // libharu's own PNG reader ends the process on broken data.
    auto decoded = DecodePNG(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    px = std::move(*decoded);
  }
  base::Error err;
  impl_->PictureErr = &err;
  HPDF_Image img = nullptr;
  if (px) {
    img = HPDF_LoadRawImageFromMem(impl_->Doc, reinterpret_cast<const HPDF_BYTE*>(px->Data.data()),
                                   static_cast<HPDF_UINT>(px->W), static_cast<HPDF_UINT>(px->H),
                                   px->Channels == 3 ? HPDF_CS_DEVICE_RGB : HPDF_CS_DEVICE_GRAY, 8);
  } else {
    img = HPDF_LoadJpegImageFromMem(impl_->Doc, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                    static_cast<HPDF_UINT>(bytes.size()));
  }
  Image out;
  if (img && !err) {
    out.W = static_cast<int>(HPDF_Image_GetWidth(img));
    out.H = static_cast<int>(HPDF_Image_GetHeight(img));
  }
  impl_->PictureErr = nullptr;
  if (!img || err || out.W <= 0 || out.H <= 0) {
    // The document was sound before this picture (checked above), so the
    // library's error state holds this picture's error alone.
    HPDF_ResetError(impl_->Doc);
    return std::unexpected(err ? err : base::NewError("pdf: the library cannot read the picture"));
  }
  out.Index = impl_->Images.size();
  impl_->Images.push_back(img);
  return out;
}

void PDFDocument::DrawImage(const Image& image, double x, double y, double w, double h) {
  if (Failed()) return;
  if (!impl_->Page) {
    Fail(base::NewError("pdf: drawing before the first page"));
    return;
  }
  if (image.Index >= impl_->Images.size()) {
    Fail(base::NewError("pdf: a picture of another document"));
    return;
  }
  HPDF_Page_DrawImage(impl_->Page, impl_->Images[image.Index], static_cast<HPDF_REAL>(x * kPt),
                      static_cast<HPDF_REAL>((h_ - y - h) * kPt), static_cast<HPDF_REAL>(w * kPt),
                      static_cast<HPDF_REAL>(h * kPt));
}

base::Result<std::string> PDFDocument::Output() {
  if (Failed()) return std::unexpected(err_);
  if (base::Error err = impl_->WriteFonts()) Fail(std::move(err));
  if (Failed()) return std::unexpected(err_);
  if (HPDF_SaveToStream(impl_->Doc) != HPDF_OK || Failed()) {
    return std::unexpected(err_ ? err_ : base::NewError("pdf: cannot write the document"));
  }
  HPDF_UINT32 size = HPDF_GetStreamSize(impl_->Doc);
  std::string out(size, '\0');
  HPDF_UINT32 got = size;
  HPDF_ReadFromStream(impl_->Doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &got);
  if (got != size) return std::unexpected(err_ ? err_ : base::NewError("pdf: cannot read the written document"));
  return out;
}

// ---- Canvas ----

namespace {

PDFDocument::Paint Style(bool fill, bool outline) {
  if (fill && outline) return PDFDocument::Paint::kFillStroke;
  if (fill) return PDFDocument::Paint::kFill;
  return PDFDocument::Paint::kStroke;  // no fill still outlines
}

}  // namespace

void PDFCanvas::Circle(double x, double y, double r, bool fill, bool outline) {
  pdf_.Circle(x, y, r, Style(fill, outline));
}

void PDFCanvas::Fill(Color c) { pdf_.SetFillColor(c); }

void PDFCanvas::Line(double x1, double y1, double x2, double y2) { pdf_.Line(x1, y1, x2, y2); }

void PDFCanvas::Polygon(const std::vector<Point>& points, bool fill, bool outline) {
  pdf_.Polygon(points, Style(fill, outline));
}

void PDFCanvas::Rect(double x, double y, double w, double h, bool fill, bool outline) {
  pdf_.Rect(x, y, w, h, Style(fill, outline));
}

void PDFCanvas::Stroke(Color c, double width, bool dashed) {
  pdf_.SetDrawColor(c);
  pdf_.SetLineWidth(width);
  pdf_.SetDashed(dashed);
}

double PDFCanvas::Width(std::string_view text, double size, bool bold) {
  pdf_.SetFont(bold, size);
  return pdf_.StringWidth(text);
}

void PDFCanvas::Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) {
  pdf_.SetFont(bold, size);
  pdf_.SetTextColor(c);
  std::string_view t = text;
  double w = pdf_.StringWidth(t);
  if (align == 'C') {
    x -= w / 2;
  } else if (align == 'R') {
    x -= w;
  }
  pdf_.Text(x, y, t);
}

}  // namespace tovanel::band
