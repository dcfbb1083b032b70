#include "internal/base/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::base {
namespace {

TEST(Sniff, Signatures) {
  using namespace std::string_literals;
  struct Case {
    std::string data;
    std::string want;
  };
  const Case cases[] = {
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"GIF87a", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "application/octet-stream"},  // RIFF alone is no picture
      {"BM\x36\0"s, "image/bmp"},
      {"\0\0\1\0"s, "image/x-icon"},
      {"II*\0"s, "application/octet-stream"},  // TIFF is not among the standard's pictures
      {"PK\x03\x04", "application/zip"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {" \n<html><body>", "text/html; charset=utf-8"},
      {"<!-- x", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},  // a tag needs a blank or ">" after it
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"9:30 Welcome\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"\0\0\0\x18"
       "ftypheic"s,
       "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.data), c.want) << c.data;
}

TEST(Sniff, ReadsOnlyTheHead) {
  // A control byte beyond the first 512 does not make text binary.
  std::string text(kSniffLength, 'a');
  EXPECT_EQ(SniffContentType(text + '\x01'), "text/plain; charset=utf-8");
  // Built in place: a temporary string plus a byte trips GCC 12's false
  // -Warray-bounds at -O1 in some unity batches.
  std::string head(kSniffLength - 1, 'a');
  head += '\x01';
  EXPECT_EQ(SniffContentType(head), "application/octet-stream");
}

}  // namespace
}  // namespace tovanel::base
