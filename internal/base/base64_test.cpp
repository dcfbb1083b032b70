/*
 * Checks the encoder and both decoders on fixed pairs, all byte values and malformed texts.
 * DecodeBase64InPlace is held to the same bytes and error offsets as DecodeBase64.
 */
#include "internal/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::base {
namespace {

TEST(Base64, RoundTrips) {
  struct Case {
    std::string raw, text;
  };
  // Lengths leave remainders of 0, 1 and 2 bytes after division by 3, giving no, two and one
  // padding signs. The last raw value passes its length because it ends in a NUL.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"hi?", "aGk/"},
      {std::string("\xFB\xFF\0", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.raw), c.text);
    auto back = DecodeBase64(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().Message();
    EXPECT_EQ(*back, c.raw);
  }
  // Every byte value survives.
  std::string all;
  // 256 is 85 * 3 + 1, so this text also ends in padding.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*DecodeBase64(EncodeBase64(all)), all);
}

TEST(Base64, LineBreaksAreSkipped) { EXPECT_EQ(*DecodeBase64("Zm9v\r\nYg==\n"), "foob"); }

TEST(Base64, Refusals) {
  struct Case {
    std::string text, want;
  };
  // A group cut short is reported at its start (4 for "Zm9vY"), but a missing second padding sign
  // at the first one (2 for "Zg=x") or, when the text ends there, at its length (3 for "Zg=").
  const Case cases[] = {
      {"Zm9", "illegal base64 data at input byte 0"},    // padding is required
      {"Zm9vY", "illegal base64 data at input byte 4"},  // a lone character
      {"Zm-v", "illegal base64 data at input byte 2"},   // not of the standard alphabet
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // nothing after the padding
      {"Zg=x", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
    // Decoding in place can overwrite characters even when it fails, so it works on a copy.
    std::string over = c.text;
    auto n = DecodeBase64InPlace(over);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error().Message(), c.want) << c.text << " (in place)";
  }
}

// In place, the bytes stand at the text's start, as DecodeBase64 gives them.
TEST(Base64, InPlaceReadsAsDecodeBase64) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (const std::string& text :
       {std::string(), std::string("Zg=="), std::string("Zm8="), std::string("Zm9v\r\nYg==\n"), EncodeBase64(all)}) {
    std::string over = text;
    auto n = DecodeBase64InPlace(over);
    ASSERT_TRUE(n) << text << ": " << n.error().Message();
    // Only the first n bytes are the result: "Zg==" becomes "fg==" with n = 1.
    EXPECT_EQ(over.substr(0, *n), *DecodeBase64(text)) << text;
  }
}

}  // namespace
}  // namespace tovanel::base
