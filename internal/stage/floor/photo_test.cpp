/*
 * Exercises the photo intake from its smallest steps to the whole: stripping segments, reading the
 * orientation, turning and scaling pixels, then checking and preparing complete pictures. Fixtures
 * are built in memory, mostly as tables of cases whose name is printed with a failure. JPEG
 * segments are spliced into a plain encoded picture, so an expected result can be built from the
 * same pieces as the input. Where a picture has to be followed through a turn, its red quarter
 * serves as the mark. The last test shares one turn between two threads and depends on the order
 * in which it is taken and let go.
 */
#include "internal/stage/floor/photo.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "internal/stage/floor/photo_internal.h"
#include "internal/stage/floor/photo_test_pictures.h"

namespace tovanel::stage::floor {
namespace {

using namespace photo_test;

// Takes integers rather than a literal because the fixtures are full of zero bytes, and a string
// made from a plain literal ends at the first zero.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Copies the answer into a std::string so that it compares directly with the fixtures.
std::string Strip(const std::string& in) {
  auto out = StripPhotoMetadata(in);
  return std::string(out.begin(), out.end());
}

// ---- Metadata ----

// SOI, APP0 (JFIF, 4 bytes of payload), APP1 (EXIF, 3 bytes), DQT (1 byte),
// SOS, then scan data that happens to hold FF E1.
const std::string kSOI = Bytes({0xFF, 0xD8});
// A segment's length counts its own two bytes but not the marker: 6 is 2 + 4 bytes of payload, so
// the whole segment takes 8 bytes.
const std::string kAPP0 = Bytes({0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'});
const std::string kAPP1 = Bytes({0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'f'});
// One byte is no usable quantisation table, which does not matter here: stripping goes by markers
// and lengths and does not decode the picture.
const std::string kDQT = Bytes({0xFF, 0xDB, 0x00, 0x03, 0x42});
// The walk has to end at FF DA. Going on, it would meet 0x11 where an FF is due and take the
// structure for broken, while a plain search for FF E1 would cut into picture data.
const std::string kScan = Bytes({0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xE1, 0x00, 0x05, 0xFF, 0xD9});

TEST(StripPhotoMetadata, DropsEveryApp1AndKeepsTheRest) {
  // With an APP1 on each side of the DQT, stripping has to go on after the first hit and join
  // three kept runs: SOI with APP0, the DQT, and the scan.
  EXPECT_EQ(Strip(kSOI + kAPP0 + kAPP1 + kDQT + kAPP1 + kScan), kSOI + kAPP0 + kDQT + kScan);
  // A fill byte stays where it was; the segment after it goes.
  EXPECT_EQ(Strip(kSOI + Bytes({0xFF}) + kAPP1 + kDQT + kScan), kSOI + Bytes({0xFF}) + kDQT + kScan);
  // End of image without a scan (a marker needs 4 bytes left to be read).
  EXPECT_EQ(Strip(kSOI + kAPP1 + Bytes({0xFF, 0xD9, 0, 0})), kSOI + Bytes({0xFF, 0xD9, 0, 0}));
  // A real picture: EXIF and XMP go, the colour profile (APP2) stays.
  const std::string plain = Jpeg(Quadrants(Picture::PixelLayout::kRGB, 32, 24));
  // The length is given because a zero follows ICC_PROFILE. The 19 bytes are 11 of name, 3 of
  // numbers, 4 of data and the literal's own closing zero.
  const std::string icc = Segment(0xE2, std::string("ICC_PROFILE\0\1\1data", 19));
  const std::string tagged = WithSegments(plain, {Segment(0xE1, Exif(6)), icc, Segment(0xE1, Xmp())});
  EXPECT_EQ(Strip(tagged), WithSegments(plain, {icc}));
}

// Stripping is all or nothing. In the broken JPEG cases a whole APP1 stands before the damage, so
// a version that dropped segments as it walked would fail here by losing it.
TEST(StripPhotoMetadata, UnchangedWhenNothingToStripOrMalformed) {
  const std::string cases[] = {
      "",
      Bytes({0xFF, 0xD8, 0xFF}),                                     // too short
      kSOI + kAPP0 + kDQT + kScan,                                   // no APP1
      kSOI + kAPP1 + Bytes({0x00, 0xDB, 0x00, 0x03, 0x42}) + kScan,  // no FF where a marker should be
      kSOI + kAPP1 + Bytes({0xFF, 0xDB, 0x00, 0x01, 0x42}) + kScan,  // length below 2
      kSOI + kAPP1 + Bytes({0xFF, 0xDB, 0x00, 0x40, 0x42}),          // length past the end
      kSOI + kAPP1 + Bytes({0xFF, 0xDB}),                            // fewer than 4 bytes before a marker
      "\x89PNG\r\n\x1a\n" + kAPP1,                                   // not a JPEG
      "RIFF\x10\x00\x00\x00WEBPVP8 ",
  };
  for (const auto& c : cases) EXPECT_EQ(Strip(c), c);
}

// ---- Orientation ----

TEST(PhotoOrientation, ReadsTheFirstExifDirectory) {
  const std::string plain = Jpeg(Quadrants(Picture::PixelLayout::kRGB, 16, 16));
  // Gives the arguments fixed types, so the cases can pass braced lists of tag and value pairs.
  auto tiff = [](std::string_view order, uint32_t dirAt, std::vector<std::pair<int, int>> entries) {
    return Tiff(order, dirAt, entries);
  };
  struct Case {
    std::string name;
    std::vector<std::string> segments;
    int want;
  };
  // The two zeros after "Exif" are added as a separate string, since a literal would end at the
  // first of them. In "first EXIF wins" the value 1 counts as an answer found, not as a reason to
  // look on to the later 6. Values 0 and 9 lie just outside the range 1..8, and a directory at 4
  // would lie inside the 8-byte TIFF header.
  const Case cases[] = {
      {"none", {}, 1},
      {"little-endian 6", {Segment(0xE1, Exif(6))}, 6},
      {"big-endian 8", {Segment(0xE1, "Exif" + std::string(2, '\0') + tiff("MM", 8, {{274, 8}}))}, 8},
      {"after other tags", {Segment(0xE1, "Exif" + std::string(2, '\0') + tiff("II", 8, {{256, 99}, {274, 5}}))}, 5},
      {"XMP before EXIF", {Segment(0xE1, Xmp()), Segment(0xE1, Exif(3))}, 3},
      {"first EXIF wins", {Segment(0xE1, Exif(1)), Segment(0xE1, Exif(6))}, 1},
      {"value 0", {Segment(0xE1, Exif(0))}, 1},
      {"value 9", {Segment(0xE1, Exif(9))}, 1},
      {"another byte order", {Segment(0xE1, "Exif" + std::string(2, '\0') + tiff("IM", 8, {{274, 6}}))}, 1},
      {"directory at 4", {Segment(0xE1, "Exif" + std::string(2, '\0') + tiff("II", 4, {{274, 6}}))}, 1},
      {"directory past the end", {Segment(0xE1, "Exif" + std::string(2, '\0') + tiff("II", 4000, {{274, 6}}))}, 1},
      {"short TIFF", {Segment(0xE1, "Exif" + std::string(2, '\0') + "II*\0")}, 1},
      {"no Exif header", {Segment(0xE1, "Exif" + tiff("II", 8, {{274, 6}}))}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jpegOrientation(WithSegments(plain, c.segments)), c.want) << c.name;
  }
  // Entries that run past the block before the Orientation entry: the count
  // says three, the block holds one.
  std::string cut = tiff("II", 8, {{256, 1}});
  // With "II" the low byte of the two-byte entry count comes first, so byte 8, where the directory
  // starts, changes the count from 1 to 3.
  cut[8] = 3;
  EXPECT_EQ(exifOrientation(cut + std::string(4, '\0')), 1);
  // Broken segment structure reads as upright.
  EXPECT_EQ(jpegOrientation(kSOI + Segment(0xE1, Exif(6)).substr(0, 10)), 1);
}

TEST(PhotoPixels, EightOrientationsMapEveryPixel) {
  // A 3 × 2 picture whose pixels are all different.
  Picture src = Picture::Make(Picture::PixelLayout::kRGBA, 3, 2);
  // Every byte differs as well as every pixel: pixel 5 holds 50, 51, 52, 53. Channels swapped
  // within a pixel would therefore show up too.
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 4; ++c) src.Pix[i * 4 + c] = static_cast<uint8_t>(i * 10 + c);
  const int w = 3, h = 2;
  // The function to answers where a source pixel lands, in the coordinates of the turned picture;
  // dw and dh are that picture's size.
  struct Case {
    int o;
    int dw, dh;
    std::function<std::pair<int, int>(int, int)> to;
  };
  // The formulas use the source's w and h. For orientation 6, (0, 0) goes to (2 - 1 - 0, 0) = (1,
  // 0) and (2, 1) goes to (0, 2), a quarter turn clockwise. From 5 on the sides change places.
  const Case cases[] = {
      {1, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {2, 3, 2, [&](int x, int y) { return std::pair{w - 1 - x, y}; }},
      {3, 3, 2, [&](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; }},
      {4, 3, 2, [&](int x, int y) { return std::pair{x, h - 1 - y}; }},
      {5, 2, 3, [](int x, int y) { return std::pair{y, x}; }},
      {6, 2, 3, [&](int x, int y) { return std::pair{h - 1 - y, x}; }},
      {7, 2, 3, [&](int x, int y) { return std::pair{h - 1 - y, w - 1 - x}; }},
      {8, 2, 3, [&](int x, int y) { return std::pair{y, w - 1 - x}; }},
  };
  for (const auto& c : cases) {
    // The picture is passed by value, so src stays whole for the next case and for the comparison
    // below.
    Picture out = orientImage(src, c.o);
    // Stops the test on a wrong size, because the loops below index out.Pix by this width and
    // could otherwise run past its end.
    ASSERT_EQ(out.W, c.dw) << c.o;
    ASSERT_EQ(out.H, c.dh) << c.o;
    // Walks the source pixels. Each mapping sends the six of them to six different places, so the
    // whole destination is covered.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto [nx, ny] = c.to(x, y);
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(out.Pix[(ny * out.W + nx) * 4 + k], src.Pix[(y * w + x) * 4 + k]) << c.o << " " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(orientImage(src, 0).Pix, src.Pix);
  EXPECT_EQ(orientImage(src, 9).Pix, src.Pix);
  // Three bytes a pixel turn the same way.
  Picture rgb = Quadrants(Picture::PixelLayout::kRGB, 5, 3);
  // 5 × 3 becomes 3 × 5, and the top-left pixel goes to x = 3 - 1 - 0 = 2, y = 0.
  Picture turned = orientImage(rgb, 6);
  ASSERT_EQ(turned.W, 3);
  EXPECT_EQ(Pixel(turned, 2, 0), Pixel(rgb, 0, 0));
}

TEST(PhotoPixels, ScalingAveragesAndFlatteningShowsWhite) {
  // Halving a two-colour stripe pattern gives the average everywhere inside.
  Picture stripes = Picture::Make(Picture::PixelLayout::kGray, 64, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) stripes.Pix[y * 64 + x] = x % 2 ? 200 : 100;
  Picture half = scaleImage(stripes, 32, 4);
  ASSERT_EQ(half.W, 32);
  ASSERT_EQ(half.H, 4);
  // Inside, the four weights are 0.125, 0.375, 0.375 and 0.125, which give each colour one half:
  // 150. The two end columns are left out because the tent is cut off there: column 0 weighs
  // pixels 0, 1 and 2 by 3/7, 3/7 and 1/7 and comes to about 143.
  for (int x = 1; x < 31; ++x) EXPECT_NEAR(half.Pix[1 * 32 + x], 150, 1) << x;
  // A flat colour stays flat to the edges: weights are normalised.
  Picture flat = Picture::Make(Picture::PixelLayout::kRGB, 100, 30);
  for (size_t i = 0; i < flat.Pix.size(); i += 3) flat.Pix[i] = 10, flat.Pix[i + 1] = 120, flat.Pix[i + 2] = 240;
  Picture small = scaleImage(flat, 7, 3);
  // Exact equality is fair although the weights are floats: ToByte rounds, so a sum a hair under
  // 10 or 240 still gives the whole value.
  for (size_t i = 0; i < small.Pix.size(); i += 3) {
    EXPECT_EQ(small.Pix[i], 10);
    EXPECT_EQ(small.Pix[i + 2], 240);
  }
  // Transparent and half-transparent red over white.
  Picture clear = Picture::Make(Picture::PixelLayout::kRGBA, 2, 1);
  const uint8_t px[] = {0, 0, 0, 0, 128, 0, 0, 128};  // premultiplied
  std::copy(std::begin(px), std::end(px), clear.Pix.begin());
  Picture white = onWhite(clear);
  EXPECT_EQ(Pixel(white, 0, 0), (std::vector<int>{255, 255, 255, 255}));
  // Alpha 128 lets 255 - 128 = 127 of white through: red is 128 + 127 = 255, green and blue are 0
  // + 127 = 127, and the result is opaque.
  EXPECT_EQ(Pixel(white, 1, 0), (std::vector<int>{255, 127, 127, 255}));
}

// ---- Checking ----

TEST(CheckFloorplanImage, RefusalsAreOneSentence) {
  // A complete 24-byte ftyp box: 4 bytes of size (0x18), 8 of "ftypheic" and 12 zeros. The three
  // boxes differ only in the brand at byte 8, so the brand alone must decide between the HEIC
  // sentence and the general one.
  const std::string heic = Bytes({0, 0, 0, 0x18}) + "ftypheic" + std::string(12, '\0');
  const std::string avif = Bytes({0, 0, 0, 0x18}) + "ftypavif" + std::string(12, '\0');
  const std::string mp4 = Bytes({0, 0, 0, 0x18}) + "ftypisom" + std::string(12, '\0');
  // RIFF is a container for sound as well, so the first four bytes must not be enough to pass for
  // a WebP.
  const std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0');
  const std::string kHEIC =
      "that's an iPhone HEIC photo, which can't be read here: save it as JPEG (on the iPhone, Settings → Camera → "
      "Formats → Most Compatible) and choose it again";
  const std::string kKinds = "use a JPEG, PNG or WebP picture of the floorplan";
  std::string big = Png(Quadrants(Picture::PixelLayout::kGray, 16, 16));
  // 40 × 1048576 + 1 bytes. The start is still a readable PNG, so size is the only ground for
  // refusal. The sentence counts 1048576 bytes to the MB, which is why 50000000 bytes further down
  // read as 47.7.
  big.resize(41943041, '\0');
  std::string bigger = big;
  bigger.resize(50000000, '\0');
  struct Case {
    std::string name, bytes, want;
  };
  const Case cases[] = {
      {"empty", "", "the picture is empty"},
      {"one byte over", big, "the picture is 40.0 MB: the most is 40 MB"},
      {"50 MB", bigger, "the picture is 47.7 MB: the most is 40 MB"},
      {"HEIC", heic, kHEIC},
      {"AVIF", avif, kHEIC},
      {"MP4", mp4, kKinds},
      {"WAVE", wave, kKinds},
      {"text", "hello, this is a floorplan", kKinds},
      {"broken PNG", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage garbage garbage", "the PNG can't be read: save it again as JPEG or PNG"},
      {"broken JPEG", "\xFF\xD8\xFF\xE0garbage", "the JPG can't be read: save it again as JPEG or PNG"},
      {"broken WebP", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(20, 'x'),
       "the WEBP can't be read: save it again as JPEG or PNG"},
      {"15 × 400", Png(Quadrants(Picture::PixelLayout::kGray, 15, 400)),
       "the picture is 15 × 400 pixels: use one between 16 and 12000 pixels each way"},
      {"12001 × 300", PngHeaderOnly(12001, 300), "the picture is 12001 × 300 pixels: use one between 16 and 12000 pixels each way"},
      {"animated WebP", AnimatedWebP(WebP(Quadrants(Picture::PixelLayout::kRGBA, 32, 24)), 32, 24),
       "that's an animated WebP, and a floorplan is one picture: save one frame of it as PNG or JPEG and choose that"},
  };
  // Each case goes through the check and the preparation, and both must refuse with the very same
  // sentence.
  for (const auto& c : cases) {
    auto got = CheckFloorplanImage(c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    auto prepared = PrepareFloorplanImage(c.bytes);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().Message(), c.want) << c.name;
  }
}

TEST(CheckFloorplanImage, AcceptsTheThreeKindsWithinTheLimits) {
  std::string atLimit = Png(Quadrants(Picture::PixelLayout::kGray, 16, 16));
  atLimit.resize(41943040, '\0');  // bytes after the end do not matter to the header
  struct Case {
    std::string name, bytes, type, ext;
    int64_t w, h;
  };
  // The limits are inclusive: 16 and 12000 pixels and 41943040 bytes pass here, while 15, 12001
  // and one byte more are refused in the test above.
  const Case cases[] = {
      {"PNG 16 × 16 of exactly 40 MiB", atLimit, "image/png", ".png", 16, 16},
      {"PNG 12000 × 12000", PngHeaderOnly(12000, 12000), "image/png", ".png", 12000, 12000},
      {"JPEG", Jpeg(Quadrants(Picture::PixelLayout::kRGB, 40, 20)), "image/jpeg", ".jpg", 40, 20},
      {"WebP", WebP(Quadrants(Picture::PixelLayout::kRGBA, 20, 40)), "image/webp", ".webp", 20, 40},
  };
  for (const auto& c : cases) {
    auto got = CheckFloorplanImage(c.bytes);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Type, c.type) << c.name;
    EXPECT_EQ(got->Ext, c.ext) << c.name;
    EXPECT_EQ(got->Width, c.w) << c.name;
    EXPECT_EQ(got->Height, c.h) << c.name;
  }
}

// ---- Preparing ----

bool HasApp1(const std::string& jpeg) {
  bool found = false;
  // Answering true keeps the walk going up to the scan. The position it returns is ignored, so
  // bytes with a broken structure count only for the segments met before the break.
  jpegSegments(jpeg, [&](uint8_t marker, size_t, size_t) {
    found = found || marker == 0xE1;
    return true;
  });
  return found;
}

TEST(PrepareFloorplanImage, FastPathKeepsTheBytesLessApp1) {
  const std::string plain = Jpeg(Quadrants(Picture::PixelLayout::kRGB, 200, 150));
  // Orientation 1 asks for no turn, and 200 × 150 is within 4096 each way, so nothing calls for a
  // new encoding.
  const std::string tagged = WithSegments(plain, {Segment(0xE1, Exif(1)), Segment(0xE1, Xmp())});
  auto got = PrepareFloorplanImage(tagged);
  ASSERT_TRUE(got) << got.error().Message();
  // Equal to the untagged file byte for byte, which a second lossy encoding would hardly give.
  EXPECT_EQ(got->Data, plain);
  EXPECT_EQ(got->Type, "image/jpeg");
  EXPECT_EQ(got->Ext, ".jpg");
  EXPECT_EQ(got->Width, 200);
  EXPECT_EQ(got->Height, 150);
  EXPECT_TRUE(got->Photo);
  EXPECT_FALSE(got->Resized);
  EXPECT_FALSE(got->Turned);

  // Decoded all the same: a body that does not decode is refused, however
  // small the picture.
  std::string png_broken = Png(Quadrants(Picture::PixelLayout::kRGBA, 200, 150));
  std::string webp_cut = WebP(Quadrants(Picture::PixelLayout::kRGBA, 200, 150));
  webp_cut.resize(webp_cut.size() - 12);
  // Starts well past the PNG's signature and header chunk (33 bytes) and stops short of the
  // 12-byte end chunk, so the size still reads and only the data is spoilt. XOR with a nonzero
  // value changes every byte it touches.
  for (size_t i = 80; i < png_broken.size() - 20; i += 7) png_broken[i] = static_cast<char>(png_broken[i] ^ 0x5A);
  for (const auto& [name, bytes] : {std::pair{"a JPEG cut in half", plain.substr(0, plain.size() / 2)},
                                    std::pair{"a PNG of broken data", png_broken},
                                    std::pair{"a WebP cut short", webp_cut}}) {
    auto refused = PrepareFloorplanImage(bytes);
    ASSERT_FALSE(refused) << name;
    // This is not the check's "the PNG can't be read": the wording shows that the header passed
    // and the decoding failed.
    EXPECT_EQ(refused.error().Message(), "the picture can't be read: save it again as JPEG or PNG") << name;
  }

  // PNG and WebP come as they are, metadata and all.
  const std::string png = Png(Quadrants(Picture::PixelLayout::kRGBA, 30, 20));
  auto p = PrepareFloorplanImage(png);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Data, png);
  EXPECT_FALSE(p->Photo);
  const std::string webp = WebP(Quadrants(Picture::PixelLayout::kRGBA, 40, 20));
  auto w = PrepareFloorplanImage(webp);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Data, webp);
  EXPECT_EQ(w->Type, "image/webp");
  // Photo follows the kind of file, not its content: false for a PNG, true for JPEG and WebP.
  EXPECT_TRUE(w->Photo);
}

// A baseline frame (SOF0) and a first luminance table scaled for quality 85:
// its first step, 16 at quality 50, is 16 × 30 / 100 rounded.
bool BaselineAt85(const std::string& jpeg) {
  bool baseline = false;
  // -1 stands for no table seen yet. It makes the visit below keep the first table only, and a
  // file without one fail the final comparison.
  int dc = -1;
  jpegSegments(jpeg, [&](uint8_t marker, size_t start, size_t end) {
    if (marker == 0xC0) baseline = true;
    // From the FF at start come 2 bytes of marker, 2 of length and 1 of precision and table
    // number, so the first step is at start + 5. The length test keeps that index inside the
    // segment, and the cast keeps a step above 127 from turning negative.
    if (marker == 0xDB && dc < 0 && end - start > 5) dc = static_cast<uint8_t>(jpeg[start + 5]);
    return true;
  });
  return baseline && dc == 5;
}

// Where the red top-left quarter of the picture as taken ended up, by the
// quarter of the prepared picture that is red.
std::string RedQuarter(const PreparedImage& img) {
  auto kind = img.Type == "image/png" ? ImageFormat::kPNG : ImageFormat::kJPEG;
  auto pic = DecodeImage(kind, img.Data);
  // Answers text rather than stopping, so an undecodable result shows up as a mismatch in the
  // caller's comparison.
  if (!pic) return "unreadable";
  std::string where;
  // The probes sit an eighth in from each corner, away from the middle lines where scaling and
  // JPEG blend neighbouring quarters. For 4096 × 81 they are x = 512 and 3583, y = 10 and 70.
  const int left = pic->W / 8, right = pic->W - 1 - pic->W / 8, top = pic->H / 8, bottom = pic->H - 1 - pic->H / 8;
  for (auto [name, x, y] : {std::tuple{"top-left", left, top}, std::tuple{"top-right", right, top},
                            std::tuple{"bottom-left", left, bottom}, std::tuple{"bottom-right", right, bottom}}) {
    auto px = Pixel(*pic, x, y);
    // The thresholds are loose because JPEG shifts colours a little. Names are joined by commas,
    // so a second red quarter spoils the match instead of going unseen.
    if (px[0] > 200 && px[2] < 60) where += where.empty() ? name : std::string(",") + name;
  }
  return where;
}

TEST(PrepareFloorplanImage, TurnsAndScalesLargePhotos) {
  struct Case {
    std::string name;
    int w, h, orientation;
    int64_t wantW, wantH;
    bool resized, turned;
    std::string red;
  };
  // Size is judged after turning, and the shorter side is cut down, not rounded: 6000 × 4000 turns
  // to 4000 × 6000, then 4000 × 4096 / 6000 = 2730.67 gives 2730; likewise 100 × 4096 / 5000 =
  // 81.92 gives 81. The first case fits once turned, so it is not resized. The 64 × 48 case shows
  // that a turn alone is enough for a new encoding.
  const Case cases[] = {
      {"4000 × 3000, orientation 6", 4000, 3000, 6, 3000, 4000, false, true, "top-right"},
      {"6000 × 4000, orientation 8", 6000, 4000, 8, 2730, 4096, true, true, "bottom-left"},
      {"small, orientation 3", 64, 48, 3, 64, 48, false, true, "bottom-right"},
      {"5000 × 100, upright", 5000, 100, 1, 4096, 81, true, false, "top-left"},
  };
  for (const auto& c : cases) {
    // The XMP goes in before the EXIF, so the orientation has to be found beyond the first APP1.
    const std::string jpeg =
        WithSegments(Jpeg(Quadrants(Picture::PixelLayout::kRGB, c.w, c.h)), {Segment(0xE1, Xmp()), Segment(0xE1, Exif(c.orientation))});
    auto got = PrepareFloorplanImage(jpeg);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->Width, c.wantW) << c.name;
    EXPECT_EQ(got->Height, c.wantH) << c.name;
    EXPECT_EQ(got->Resized, c.resized) << c.name;
    EXPECT_EQ(got->Turned, c.turned) << c.name;
    EXPECT_EQ(got->Type, "image/jpeg") << c.name;
    EXPECT_TRUE(got->Photo) << c.name;
    // An orientation tag left on pixels that are already upright would make a viewer turn them a
    // second time.
    EXPECT_FALSE(HasApp1(got->Data)) << c.name;
    EXPECT_TRUE(BaselineAt85(got->Data)) << c.name;
    // Reads the size back from the encoded bytes, so the reported fields cannot disagree with the
    // file.
    auto header = CheckFloorplanImage(got->Data);
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(header->Width, c.wantW) << c.name;
    EXPECT_EQ(header->Height, c.wantH) << c.name;
    EXPECT_EQ(RedQuarter(*got), c.red) << c.name;
  }
}

TEST(PrepareFloorplanImage, PngStaysPngOrBecomesJpegOnWhite) {
  // Long and thin: 12000 × 16 becomes 4096 × 5, still a PNG.
  auto thin = PrepareFloorplanImage(Png(Quadrants(Picture::PixelLayout::kRGBA, 12000, 16)));
  ASSERT_TRUE(thin) << thin.error().Message();
  EXPECT_EQ(thin->Width, 4096);
  // 16 × 4096 / 12000 = 5.46, cut to 5.
  EXPECT_EQ(thin->Height, 5);
  EXPECT_EQ(thin->Type, "image/png");
  EXPECT_EQ(thin->Ext, ".png");
  EXPECT_FALSE(thin->Photo);
  EXPECT_TRUE(thin->Resized);

  // More than 8 MiB of noise with transparent corners, not too large: the
  // estimate fails, so it is a JPEG, and the corners are white.
  Picture noise = Picture::Make(Picture::PixelLayout::kRGBA, 2000, 1500);
  // A fixed seed gives the same noise, and so the same picture, on every run.
  std::mt19937 rng(7);
  for (size_t i = 0; i < noise.Pix.size(); i += 4) {
    const size_t px = i / 4;
    const int x = static_cast<int>(px % 2000), y = static_cast<int>(px / 2000);
    const bool corner = (x < 100 || x >= 1900) && (y < 100 || y >= 1400);
    // Clear corners hold colour 0, as premultiplied pixels must. Dropping the alpha without
    // flattening would therefore leave them black, and the check for white below would catch it.
    for (int c = 0; c < 3; ++c) noise.Pix[i + c] = corner ? 0 : static_cast<uint8_t>(rng());
    noise.Pix[i + 3] = corner ? 0 : 255;
  }
  const std::string png = Png(noise);
  // The rest of the test means nothing unless the PNG is over 8388608 bytes. Noise hardly
  // compresses, and the 2960000 opaque pixels carry 3 random bytes each, about 8.88 million.
  ASSERT_GT(png.size(), 8u << 20);
  auto got = PrepareFloorplanImage(png);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Type, "image/jpeg");
  EXPECT_EQ(got->Ext, ".jpg");
  EXPECT_TRUE(got->Photo);
  // 2000 × 1500 is within the bounds, so only the number of bytes led to the JPEG.
  EXPECT_FALSE(got->Resized);
  EXPECT_FALSE(got->Turned);
  auto pic = DecodeImage(ImageFormat::kJPEG, got->Data);
  ASSERT_TRUE(pic);
  for (auto [x, y] : {std::pair{10, 10}, std::pair{1990, 10}, std::pair{10, 1490}, std::pair{1990, 1490}}) {
    // The probes lie well inside the 100-pixel corners, clear of the noise; 250 instead of 255
    // leaves room for JPEG loss.
    for (int v : Pixel(*pic, x, y)) EXPECT_GE(v, 250) << x << "," << y;
  }

  // A WebP that needs work becomes a JPEG.
  auto webp = PrepareFloorplanImage(WebP(Quadrants(Picture::PixelLayout::kRGBA, 4100, 20)));
  ASSERT_TRUE(webp) << webp.error().Message();
  EXPECT_EQ(webp->Type, "image/jpeg");
  EXPECT_EQ(webp->Width, 4096);
  // 20 × 4096 / 4100 = 19.98, cut to 19.
  EXPECT_EQ(webp->Height, 19);
}

TEST(PrepareFloorplanImage, BrokenBodiesAreRefusedNotFatal) {
  // At 4200 pixels wide these are over the 4096 bound and would have to be scaled, unlike the 200
  // × 150 bodies refused earlier, which would have kept their bytes. Both ways must end in the
  // same sentence.
  const std::string kSentence = "the picture can't be read: save it again as JPEG or PNG";
  // Headers that read, bodies cut short or spoilt, each large enough to be
  // decoded.
  std::string jpeg = Jpeg(Quadrants(Picture::PixelLayout::kRGB, 4200, 64));
  jpeg.resize(jpeg.size() / 2);
  std::string png = Png(Quadrants(Picture::PixelLayout::kRGBA, 4200, 64));
  for (size_t i = 80; i < png.size() - 20; i += 7) png[i] = static_cast<char>(png[i] ^ 0x5A);
  std::string webp = WebP(Quadrants(Picture::PixelLayout::kRGBA, 4200, 64));
  webp.resize(webp.size() - 30);
  for (const auto& [name, bytes] : {std::pair{"jpeg", jpeg}, std::pair{"png", png}, std::pair{"webp", webp}}) {
    auto got = PrepareFloorplanImage(bytes);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().Message(), kSentence) << name;
  }
}

TEST(PrepareFloorplanImage, OneDecodeAtATimeWhileTheFastPathGoesOn) {
  const std::string slow = Png(Quadrants(Picture::PixelLayout::kRGBA, 4200, 20));
  const std::string fast = Png(Quadrants(Picture::PixelLayout::kRGBA, 42, 20));
  // Atomic because the worker thread writes it while this thread reads it.
  std::atomic<bool> done{false};
  std::future<bool> worker;
  base::Turn turn;
  {
    // Taken before the worker starts; the other way round, the worker could decode first and the
    // check on done would fail by chance.
    base::InTurn hold(&turn);
    // The async policy forces a thread of its own. A deferred call would not run before get(), and
    // done would stay false whatever the turn did.
    worker = std::async(std::launch::async, [&] {
      auto r = PrepareFloorplanImage(slow, &turn);
      done = true;
      return r.has_value() && r->Resized;
    });
    // The fast path takes no turn.
    auto f = PrepareFloorplanImage(fast, &turn);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Data, fast);
    // The decode cannot have run while the turn is held here.
    EXPECT_FALSE(done.load());
  }
  // Asked for after the block has let go of the turn. Waiting inside it would leave the worker
  // waiting for the turn and this thread waiting for the worker.
  EXPECT_TRUE(worker.get());
}

}  // namespace
}  // namespace tovanel::stage::floor
