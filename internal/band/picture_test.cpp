/*
 * Exercises the path a picture takes from raw bytes to the page: reading its header, decoding a
 * PNG, placing it in a PDF and scaling it for print. The pictures are made in memory, and damaged
 * or oversized ones come from changing the bytes of a good one, so a 50000-pixel side costs no
 * memory here. The PDF tests write the finished document to a temporary directory and read it back
 * with pdfimages and pdftotext, so those two tools must be installed.
 */
#include "internal/band/picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/band/paper_test_tools.h"
#include "internal/band/pdf.h"

namespace tovanel::band {
namespace {

using namespace std::string_literals;

using papertest::BrokenPNG;
using papertest::JPEGOf;
using papertest::kRed;
using papertest::PNGOf;
using papertest::Shell;
using papertest::TempDir;
using papertest::WithJPEGSize;
using papertest::WithPNGSize;


// A w × h grey PNG of one shade.
std::string GreyPNG(int w, int h, uint8_t shade) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_GRAY;
  // Rows are packed with no padding, which is what the row stride of 0 below tells libpng. The
  // cast comes before the multiplication, so the product is worked out as size_t.
  const std::vector<uint8_t> px(static_cast<size_t>(w) * h, shade);
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second call writes, and sets size
  // to the bytes really used.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(ReadPictureHeader, KindAndSizeOrRefused) {
  const std::string png = PNGOf(64, 32, kRed);
  const std::string jpg = JPEGOf(40, 20);
  struct Case {
    std::string name, bytes;
    bool ok;
    PictureKind kind;
    int w, h;
  };
  // Both sides of the limit are tried: 12000 passes, 12001 is refused in either direction. A PNG's
  // signature and header chunk take 33 bytes (8 + 4 + 4 + 13 + 4), so 20 bytes end inside the
  // header, and bytes 29 to 32 are its checksum. The GIF gives its length of 13 because its zero
  // bytes would otherwise end the string.
  const Case cases[] = {
      {"png", png, true, PictureKind::kPNG, 64, 32},
      {"jpeg", jpg, true, PictureKind::kJPEG, 40, 20},
      {"grey jpeg", JPEGOf(8, 9, 1), true, PictureKind::kJPEG, 8, 9},
      {"png 12000 wide", WithPNGSize(png, 12000, 1), true, PictureKind::kPNG, 12000, 1},
      {"png 12001 wide", WithPNGSize(png, 12001, 1), false, {}, 0, 0},
      {"png 12001 tall", WithPNGSize(png, 3, 12001), false, {}, 0, 0},
      {"png 50000 a side", WithPNGSize(png, 50000, 50000), false, {}, 0, 0},
      {"jpeg 12000 a side", WithJPEGSize(jpg, 12000, 12000), true, PictureKind::kJPEG, 12000, 12000},
      {"jpeg 12001 wide", WithJPEGSize(jpg, 12001, 5), false, {}, 0, 0},
      {"empty", "", false, {}, 0, 0},
      {"gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13), false, {}, 0, 0},
      {"text", "hello", false, {}, 0, 0},
      {"jpeg start only", "\xFF\xD8", false, {}, 0, 0},
      {"jpeg start and junk", "\xFF\xD8\xFF\xE0 not a jpeg at all", false, {}, 0, 0},
      {"png cut in its header", png.substr(0, 20), false, {}, 0, 0},
      {"png with a bad header checksum", png.substr(0, 29) + std::string(4, '\0') + png.substr(33), false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    auto got = ReadPictureHeader(c.bytes);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // A refused case ends here; its kind and size are only fillers.
    if (!got) continue;
    EXPECT_EQ(got->Kind, c.kind) << c.name;
    EXPECT_EQ(got->W, c.w) << c.name;
    EXPECT_EQ(got->H, c.h) << c.name;
  }
}

TEST(DecodePNG, PixelsOverWhiteAndBrokenData) {
  auto solid = DecodePNG(PNGOf(4, 2, kRed));
  ASSERT_TRUE(solid) << solid.error().Message();
  EXPECT_EQ(solid->Channels, 3);
  ASSERT_EQ(solid->Data.size(), 4u * 2 * 3);
  // Where char is signed, 0xFF would read as -1, hence the casts.
  EXPECT_EQ(static_cast<unsigned char>(solid->Data[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(solid->Data[1]), 0);

  // Half see-through red lands on the white page as pink (mixed in linear
  // light, so lighter than a plain average).
  auto faint = DecodePNG(PNGOf(4, 2, {255, 0, 0, 128}));
  ASSERT_TRUE(faint) << faint.error().Message();
  EXPECT_EQ(static_cast<unsigned char>(faint->Data[0]), 255);
  // With alpha 128 about half the white shows through: mixed in linear light the green sample is
  // near 187, a plain average gives 127. The bounds accept both and shut out unmixed red (0) and
  // bare white (255).
  EXPECT_GT(static_cast<unsigned char>(faint->Data[1]), 100);
  EXPECT_LT(static_cast<unsigned char>(faint->Data[1]), 230);

  auto grey = DecodePNG(GreyPNG(3, 2, 0x40));
  ASSERT_TRUE(grey) << grey.error().Message();
  EXPECT_EQ(grey->Channels, 1);
  // One byte a pixel, 3 × 2 = 6, with the shade unchanged: grey is not widened to RGB.
  EXPECT_EQ(grey->Data, std::string(6, '\x40'));

  EXPECT_FALSE(DecodePNG(BrokenPNG(PNGOf(64, 32, kRed))));
  EXPECT_FALSE(DecodePNG(JPEGOf(4, 4)));
  EXPECT_FALSE(DecodePNG(WithPNGSize(PNGOf(4, 2, kRed), 20000, 2)));  // refused before decoding
}

TEST(PDFDocumentImage, PNGAndJPEGArePlacedAsTheyAre) {
  TempDir dir;
  PDFDocument doc(297, 210);
  doc.AddPage();
  auto png = doc.AddImage(PNGOf(64, 32, kRed));
  auto jpg = doc.AddImage(JPEGOf(40, 20));
  auto grey = doc.AddImage(GreyPNG(30, 10, 0x40));
  ASSERT_TRUE(png) << png.error().Message();
  ASSERT_TRUE(grey) << grey.error().Message();
  ASSERT_TRUE(jpg) << jpg.error().Message();
  EXPECT_EQ(png->W, 64);
  EXPECT_EQ(png->H, 32);
  EXPECT_EQ(jpg->W, 40);
  doc.DrawImage(*png, 12, 40, 100, 50);
  doc.DrawImage(*jpg, 120, 40, 40, 20);
  doc.DrawImage(*grey, 170, 40, 30, 10);
  auto bytes = doc.Output();
  ASSERT_TRUE(bytes) << bytes.error().Message();
  const std::string list = Shell("pdfimages -list '" + dir.Write("p.pdf", *bytes) + "'");
  // pdfimages reports the pixels stored in the file, not the size drawn, so 64 × 32 shows the
  // picture was not resampled. The spaces belong to the tool's column layout.
  EXPECT_NE(list.find("64    32  rgb"), std::string::npos) << list;
  EXPECT_NE(list.find("jpeg"), std::string::npos) << list;  // kept as JPEG, not decoded
  EXPECT_NE(list.find("30    10  gray"), std::string::npos) << list;
}

TEST(PDFDocumentImage, AnUnusablePictureLeavesTheDocumentAsItWas) {
  const std::string cases[] = {
      BrokenPNG(PNGOf(64, 32, kRed)),                  // the header reads, the data does not
      JPEGOf(8, 8, 2),                                 // the PDF library refuses two components
      WithPNGSize(PNGOf(64, 32, kRed), 50000, 50000),  // refused by its header
      "not a picture",
  };
  TempDir dir;
  for (const std::string& bad : cases) {
    PDFDocument doc(297, 210);
    doc.AddPage();
    EXPECT_FALSE(doc.AddImage(bad));
    // The refusal must stay in AddImage's return value: an error kept by the document would make
    // Output fail, as the next test shows.
    EXPECT_FALSE(doc.Failed()) << doc.Err().Message();
    // The document goes on drawing and writes out.
    PDFCanvas c(doc);
    c.Text(12, 20, 10, false, 'L', kInk, "after the picture");
    auto good = doc.AddImage(PNGOf(2, 2, kRed));
    ASSERT_TRUE(good);
    doc.DrawImage(*good, 12, 30, 10, 10);
    auto bytes = doc.Output();
    ASSERT_TRUE(bytes) << bytes.error().Message();
    const std::string pdf = dir.Write("p.pdf", *bytes);
    EXPECT_NE(Shell("pdftotext '" + pdf + "' -").find("after the picture"), std::string::npos);
  }
}

TEST(PDFDocumentImage, AnEarlierErrorIsKept) {
  // The first picture is good, so only the earlier error can refuse it; the other two are bad
  // themselves and must not replace the first message.
  for (const std::string& picture : {PNGOf(4, 4, kRed), JPEGOf(8, 8, 2), std::string("junk")}) {
    PDFDocument doc(297, 210);
    doc.AddPage();
    doc.Fail(base::NewError("drawing failed earlier"));
    EXPECT_FALSE(doc.AddImage(picture));
    ASSERT_TRUE(doc.Failed());
    EXPECT_EQ(doc.Err().Message(), "drawing failed earlier");
    auto bytes = doc.Output();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().Message(), "drawing failed earlier");
  }
}

// The pixel size a picture's header gives.
std::pair<int, int> SizeOf(const std::string& bytes) {
  auto head = ReadPictureHeader(bytes);
  // An unreadable header gives 0 × 0, which matches no expected size, so the comparison fails with
  // the case's name.
  return head ? std::pair{head->W, head->H} : std::pair{0, 0};
}

TEST(PictureForPrint, ScaledToThePrintedSize) {
  // 273 × 73.92 mm at 250 dots per inch is 2687 × 728 pixels.
  struct Case {
    std::string name, bytes;
    std::pair<int, int> want;
    bool same;  // the bytes as given
  };
  // The tighter side sets the scale, from the unrounded limit: 73.92 mm is 727.56 pixels, so 4000
  // × 3000 becomes 970.08 × 727.56, rounded to 970 × 728. Starting from 728 would give 971. The
  // 6000 × 600 picture is bound by its width: 2687 / 10 rounds to 269.
  const Case cases[] = {
      {"a wide PNG fills the width", PNGOf(6000, 600, kRed), {2687, 269}, false},
      {"a tall PNG is held to the height", GreyPNG(800, 3200, 90), {182, 728}, false},
      {"a large JPEG", JPEGOf(4000, 3000), {970, 728}, false},
      {"a grey JPEG", JPEGOf(3000, 3000, 1), {728, 728}, false},
      {"a small PNG as it is", PNGOf(300, 200, kRed), {300, 200}, true},
      {"a small JPEG as it is", JPEGOf(400, 300), {400, 300}, true},
  };
  for (const Case& c : cases) {
    auto ready = PictureForPrint(c.bytes, 273, 73.92);
    ASSERT_TRUE(ready) << c.name << ": " << ready.error().Message();
    EXPECT_EQ(SizeOf(*ready), c.want) << c.name;
    // Checked both ways: a picture that fits comes back byte for byte, a scaled one must differ.
    EXPECT_EQ(*ready == c.bytes, c.same) << c.name;
    EXPECT_EQ(ReadPictureHeader(*ready)->Kind, ReadPictureHeader(c.bytes)->Kind) << c.name;
  }
  // The colour survives the averaging.
  auto red = PictureForPrint(PNGOf(6000, 600, kRed), 273, 73.92);
  auto px = DecodePNG(*red);
  ASSERT_TRUE(px);
  // The s suffix keeps the two zero bytes; a plain literal would end after the first byte.
  EXPECT_EQ(px->Data.substr(0, 3), "\xff\x00\x00"s);
}

TEST(PictureForPrint, ADamagedBodyIsRefused) {
  const std::string jpeg = JPEGOf(300, 300);
  struct Case {
    std::string name, bytes, want;
  };
  // The halved 300 × 300 JPEG needs no scaling, so its refusal shows that the body is decoded even
  // when the bytes would be handed back as they are. The cut at 20000 does damage only while the
  // whole file is longer than that.
  const Case cases[] = {
      {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "picture: the JPEG is cut short or damaged"},
      {"a large JPEG cut short", JPEGOf(3000, 2000).substr(0, 20000), "picture: the JPEG is cut short or damaged"},
      {"a broken PNG", BrokenPNG(PNGOf(64, 32, kRed)), "picture: broken PNG data"},
      {"not a picture", "GIF89a", "picture: neither PNG nor JPEG"},
  };
  for (const Case& c : cases) {
    auto ready = PictureForPrint(c.bytes, 273, 73.92);
    ASSERT_FALSE(ready) << c.name;
    // Only the start is compared, so a message may go on with details.
    EXPECT_TRUE(ready.error().Message().starts_with(c.want)) << c.name << ": " << ready.error().Message();
  }
}

}  // namespace
}  // namespace tovanel::band
