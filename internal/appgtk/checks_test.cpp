// The built-in checks' own rules: the hold's seconds, the main menu in
// words, the summary of a printed PDF (read with poppler, and with
// pdftotext beside it as the reader a person would use), and the report's
// keys in sorted order.

#include "internal/appgtk/checks.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/appgtk/checkkit.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appgtk {
namespace {

TEST(MenuCheck, Seconds) {
  struct Case {
    std::optional<std::string_view> text;
    int want;
  };
  for (auto [text, want] : std::vector<Case>{{std::nullopt, 20},
                                             {"", 20},
                                             {"letters", 20},
                                             {" 5", 20},
                                             {"5 ", 20},
                                             {"5s", 20},
                                             {"+", 20},
                                             {"-", 20},
                                             {"1.5", 20},
                                             {"99999999999", 20},
                                             {"5", 5},
                                             {"+10", 10},
                                             {"0", 0},
                                             {"-3", -3}}) {
    EXPECT_EQ(MenuCheck::SecondsFrom(text), want) << (text ? *text : "(unset)");
  }
}

TEST(AppWindowCheck, DescribesTheMainMenu) {
  std::vector<MenuTitle> menu{
      {"Tovanel", {{.title = "Quit Tovanel", .key = "q"}}},
      {"File",
       {{.title = "Open in Browser"},
        {.separator = true},
        {.title = "Print\u2026", .key = "p", .enabled = false},
        {.title = "Hidden", .key = "h", .hidden = true}}},
      {"Edit", {{.title = "All of them", .key = "q", .shift = true, .option = true}, {.title = "Off", .enabled = false}}},
      {"Help", {}},
  };
  EXPECT_EQ(AppWindowCheck::DescribeMenu(menu), (std::vector<std::string>{
                                                    "Tovanel: Quit Tovanel \u2318q",
                                                    "File: Open in Browser | Print\u2026 \u2318p (off)",
                                                    "Edit: All of them \u21e7\u2325\u2318q | Off (off)",
                                                    "Help: ",
                                                }));
  EXPECT_TRUE(AppWindowCheck::DescribeMenu({}).empty());
}

// The one-page PDF of the pop-up's page script, built the same way.
std::string PopupPDF() {
  std::vector<std::string> bodies{
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
      "<</Length 51>>\nstream\nBT /F1 36 Tf 72 700 Td (Monitor cards check) Tj ET\nendstream",
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  return pdf + "trailer\n<</Size 6/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
}

// A PDF of pages, each with its lines, drawn with cairo.
void WritePages(const std::string& path, const std::vector<std::vector<std::string>>& pages) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const auto& lines : pages) {
    double y = 60;
    for (const auto& l : lines) {
      cairo_move_to(cr, 40, y);
      cairo_show_text(cr, l.c_str());
      y += 40;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

std::string PdfToText(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("pdftotext -layout '" + path + "' - 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(AppWindowCheck, SummarisesAPrintedPDF) {
  testkit::TempDir tmp{"pdf-summary"};
  EXPECT_EQ(AppWindowCheck::PdfSummary(tmp.Path("none.pdf")), "no PDF written");
  EXPECT_EQ(AppWindowCheck::PdfSummary(tmp.Write("text.pdf", "not a PDF at all")), "no PDF written");
  EXPECT_EQ(AppWindowCheck::PdfSummary(tmp.Write("empty.pdf", "")), "no PDF written");

  // The pop-up's own file: one page, its one line.
  std::string popup = tmp.Write("popup.pdf", PopupPDF());
  EXPECT_EQ(AppWindowCheck::PdfSummary(popup), "1 page(s), 19 characters: Monitor cards check");
  EXPECT_NE(PdfToText(popup).find("Monitor cards check"), std::string::npos);

  // Two pages: the text's line ends become blanks in the first 80
  // characters; the count is of the whole trimmed text; a character
  // made of a letter and its accent counts once.
  std::string line1 = "Channel 1 Kick, Channel 2 Snare";
  std::string line2 = "Caf\u00e9 stage left";
  std::string line3(60, 'x');
  std::string two = tmp.Path("two.pdf");
  WritePages(two, {{line1, line2}, {line3}});
  std::string summary = AppWindowCheck::PdfSummary(two);
  EXPECT_EQ(summary.substr(0, 11), "2 page(s), ") << summary;
  auto colon = summary.find(" characters: ");
  ASSERT_NE(colon, std::string::npos) << summary;
  std::string shown = summary.substr(colon + 13);
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  EXPECT_EQ(shown.rfind(line1, 0), 0u) << shown;
  EXPECT_NE(shown.find(line2), std::string::npos) << shown;
  // 80 characters shown of more: the é is two bytes, one character.
  EXPECT_EQ(g_utf8_strlen(shown.c_str(), -1), 80) << shown;
  int count = std::stoi(summary.substr(11, colon - 11));
  EXPECT_GT(count, 80);
  // What a person's reader finds is there too.
  auto text = PdfToText(two);
  EXPECT_NE(text.find(line2), std::string::npos) << text;
}

TEST(AppWindowCheck, AccentsCountAsOneCharacter) {
  testkit::TempDir tmp{"pdf-graphemes"};
  // A combining accent after its letter: two code points, one character.
  std::string pdf = tmp.Path("accent.pdf");
  WritePages(pdf, {{"e\u0301a"}});
  std::string summary = AppWindowCheck::PdfSummary(pdf);
  auto colon = summary.find(" characters: ");
  ASSERT_NE(colon, std::string::npos) << summary;
  std::string shown = summary.substr(colon + 13);
  // However the page's text comes back (composed or not), it is two
  // characters a reader sees.
  EXPECT_EQ(summary.substr(0, colon), "1 page(s), 2") << summary;
  char* composed = g_utf8_normalize(shown.c_str(), -1, G_NORMALIZE_NFC);
  EXPECT_STREQ(composed, "\u00e9a") << shown;
  g_free(composed);
}

TEST(CheckReport, KeysInSortedOrder) {
  testkit::TempDir tmp{"check-report"};
  base::Json r = base::Json::object();
  r["pictures"] = base::Json::array({"submenu-00s.png"});
  r["submenu_opened"] = true;
  r["changes_announced"] = base::Json{{"windows", 1}, {"engine", 3}};
  r["blocked0"] = "x";
  r["Zeta"] = 1;
  checkkit::WriteReport(tmp.Path("report.json"), r);
  std::string text = tmp.Read("report.json");
  std::vector<size_t> at;
  for (const char* k : {"\"Zeta\"", "\"blocked0\"", "\"changes_announced\"", "\"engine\"", "\"windows\"",
                        "\"pictures\"", "\"submenu_opened\""}) {
    at.push_back(text.find(k));
    ASSERT_NE(at.back(), std::string::npos) << k << " in " << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  EXPECT_NE(text.find("\n  \"submenu_opened\": true"), std::string::npos) << "pretty-printed: " << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace tovanel::appgtk
