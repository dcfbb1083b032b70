/*
 * The tests draw small pages and read single pixels back, so a wrong colour, edge or scale shows
 * as a mismatch at a known place. Except where threads draw at differing scales, a canvas has 4
 * pixels per mm, and a point given in mm is checked at four times its coordinates. Shapes go
 * either straight to the canvas or through the tracking wrapper, which decides whether the stroke
 * colour reaches the outline.
 */
#include <gtest/gtest.h>

#include "internal/band/paper_test_tools.h"
#include "internal/band/png.h"

#include <thread>

namespace tovanel::band {
namespace {

using papertest::kRed;

const Color kClear{0, 0, 0, 0};
const Color kBlue{0, 0, 255, 255};

TEST(PNGCanvas, PageScaledByK) {
  PNGCanvas c(297, 210, 4);
  EXPECT_EQ(c.PixelWidth(), 1188);
  EXPECT_EQ(c.PixelHeight(), 840);
  EXPECT_EQ(c.Pixel(10, 10), kClear);
  auto png = c.Encode();
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  // Decoding the written bytes checks the size in the file itself as well as on the canvas.
  papertest::TempDir dir;
  papertest::Picture back(dir.Write("p.png", *png));
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back.Width(), 1188);
  EXPECT_EQ(back.Height(), 840);
}

TEST(PNGCanvas, FillAndOutlineColoursAreKeptApart) {
  PNGCanvas png(100, 100, 4);
  StrokeTracking c(png);
  c.Fill(kBlue);
  c.Stroke(kRed, 1, false);  // 4 px
  c.Rect(10, 10, 20, 20, true, true);
  EXPECT_EQ(png.Pixel(80, 80), kBlue);  // inside
  // The edge at 10 mm is column 40, and the 4 px outline centred on it covers columns 38 to 42.
  EXPECT_EQ(png.Pixel(40, 80), kRed);   // on the left edge
  c.Rect(50, 10, 20, 20, false, false);  // neither: nothing
  EXPECT_EQ(png.Pixel(200, 40), kClear);
  EXPECT_EQ(png.Pixel(240, 80), kClear);
  // Column 200 is this shape's left edge, so it would be red if the outline were drawn as well.
  c.Rect(50, 50, 20, 20, true, false);
  EXPECT_EQ(png.Pixel(200, 240), kBlue);
  c.Circle(80, 80, 5, false, true);
  EXPECT_EQ(png.Pixel(320, 340), kRed);    // (80, 85) on the ring
  EXPECT_EQ(png.Pixel(320, 320), kClear);  // its centre
}

// Drawn without the wrapper, the red stroke never becomes the outline colour, and both the shape's
// edge and the line stay ink.
TEST(PNGCanvas, WithoutTrackingOutlinesAreInk) {
  PNGCanvas c(50, 50, 4);
  c.Fill(kBlue);
  c.Stroke(kRed, 1, false);
  c.Rect(10, 10, 20, 20, true, true);
  EXPECT_EQ(c.Pixel(40, 80), kInk);
  c.Line(0, 45, 50, 45);
  EXPECT_EQ(c.Pixel(100, 180), kInk);
}

TEST(PNGCanvas, LinesAreAtLeastOnePixel) {
  PNGCanvas png(50, 50, 4);
  StrokeTracking c(png);
  c.Stroke(kRed, 0.15, false);  // 0.6 px asked, 1 px drawn
  // 10.125 mm is 40.5 px, the middle of row 40, so a 1 px line fills that row and leaves both
  // neighbours untouched.
  c.Line(0, 10.125, 50, 10.125);  // centred on pixel row 40
  EXPECT_EQ(png.Pixel(20, 40), kRed);
  EXPECT_EQ(png.Pixel(20, 39), kClear);
  EXPECT_EQ(png.Pixel(20, 41), kClear);
  c.Stroke(kBlue, 0.5, true);  // dashes of 4.8 px, gaps of 3.6 px
  c.Line(0, 30.125, 50, 30.125);
  EXPECT_EQ(png.Pixel(2, 120), kBlue);
  EXPECT_EQ(png.Pixel(6, 120), kClear);
  EXPECT_EQ(png.Pixel(10, 120), kBlue);
}

TEST(PNGCanvas, OneFacePerSizeAndStyle) {
  PNGCanvas c(100, 50, 4);
  const double w = c.Width("Lead vocals", 8.5, false);
  EXPECT_GT(w, 10);
  EXPECT_LT(w, 25);
  EXPECT_EQ(c.Width("Lead vocals", 8.5, false), w);
  EXPECT_EQ(c.FaceCount(), 1u);
  EXPECT_GT(c.Width("Lead vocals", 8.5, true), w);
  EXPECT_EQ(c.FaceCount(), 2u);
  // Drawing reuses the regular 8.5 face that measuring made.
  c.Text(10, 10, 8.5, false, 'L', kInk, "again");
  EXPECT_EQ(c.FaceCount(), 2u);
  c.Width("x", 12, false);
  EXPECT_EQ(c.FaceCount(), 3u);
}

TEST(PNGCanvas, TextIsAnchoredByItsAlignment) {
  for (char align : {'L', 'C', 'R'}) {
    PNGCanvas c(100, 20, 4);
    const double w = c.Width("WWWW", 10, true);
    c.Text(50, 10, 10, true, align, kInk, "WWWW");
    const double left = align == 'C' ? 50 - w / 2 : align == 'R' ? 50 - w : 50;
    // Ink somewhere inside the text's span on the baseline's row above, none well outside it.
    int inside = 0, outside = 0;
    for (int x = 0; x < 400; ++x) {
      // Rows 20 to 39 are the 5 mm above the baseline, which lies at 10 mm, or row 40.
      for (int y = 20; y < 40; ++y) {
        if (c.Pixel(x, y).A == 0) continue;
        if (x >= (left - 0.5) * 4 && x <= (left + w + 0.5) * 4) {
          ++inside;
        } else {
          ++outside;
        }
      }
    }
    // Without this an empty picture would pass the check below.
    EXPECT_GT(inside, 20) << align;
    EXPECT_EQ(outside, 0) << align;
  }
}

TEST(PNGCanvas, AnyTextIsSafe) {
  PNGCanvas c(50, 20, 4);
  // The explicit length of 17 keeps the zero byte and the word after it; a plain C string would
  // end there.
  c.Text(5, 10, 8, false, 'L', kInk, std::string("bad \xff byte \0 zero", 17));
  c.Text(5, 15, 8, false, 'L', kInk, "\u6771\u4eac \u2248 5 \u03A9");
  EXPECT_TRUE(c.Encode());
}

TEST(PNGCanvas, PicturesDrawnSideBySide) {
  // The faces are shared by every canvas; each picture keeps its own sizes.
  std::vector<double> widths(4);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      // Each thread writes only its own element and the vector is never resized, so no lock is
      // needed. The threads join at the end of the enclosing block, before the widths are read.
      threads.emplace_back([i, &widths] {
        PNGCanvas c(100, 40, 3 + i);
        for (int n = 0; n < 20; ++n) c.Text(5, 20, 6 + n % 5, n % 2 == 0, 'L', kInk, "Stage left \u2192 FOH");
        widths[i] = c.Width("Stage left", 9, false);
      });
    }
  }
  // Hinting fits glyphs to the pixel grid, so widths in mm differ slightly between 3 and 6 px per
  // mm.
  for (double w : widths) EXPECT_NEAR(w, widths[0], 1.5);
}

}  // namespace
}  // namespace tovanel::band
