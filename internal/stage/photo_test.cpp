#include "internal/stage/photo.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::stage {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::string Strip(const std::string& in) {
  auto out = StripPhotoMetadata(in);
  return std::string(out.begin(), out.end());
}

// SOI, APP0 (JFIF, 4 bytes of payload), APP1 (EXIF, 3 bytes), DQT (1 byte),
// SOS, then scan data that happens to hold FF E1.
const std::string kSOI = Bytes({0xFF, 0xD8});
const std::string kAPP0 = Bytes({0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'});
const std::string kAPP1 = Bytes({0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'f'});
const std::string kDQT = Bytes({0xFF, 0xDB, 0x00, 0x03, 0x42});
const std::string kScan = Bytes({0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xE1, 0x00, 0x05, 0xFF, 0xD9});

TEST(StripPhotoMetadata, DropsEveryApp1AndKeepsTheRest) {
  EXPECT_EQ(Strip(kSOI + kAPP0 + kAPP1 + kDQT + kAPP1 + kScan), kSOI + kAPP0 + kDQT + kScan);
  // A fill byte before the marker goes with the segment.
  EXPECT_EQ(Strip(kSOI + Bytes({0xFF}) + kAPP1 + kDQT + kScan), kSOI + kDQT + kScan);
  // End of image without a scan (a marker needs 4 bytes left to be read).
  EXPECT_EQ(Strip(kSOI + kAPP1 + Bytes({0xFF, 0xD9, 0, 0})), kSOI + Bytes({0xFF, 0xD9, 0, 0}));
}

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

}  // namespace
}  // namespace tovanel::stage
