/*
 * Checks the outgoing meter messages byte by byte and the report decoder around its length limits.
 * FilledReport builds a datagram with the given id and one repeated word, silence by default.
 * PutWord then overwrites single words, so a test sets only the strip it looks at.
 */
#include "internal/meters/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tovanel::meters {
namespace {

using ::testing::ElementsAre;

// A report of size bytes, every strip word set to fill.
std::vector<uint8_t> FilledReport(uint32_t id, size_t size, uint16_t fill = 0x8000) {
  // At least four bytes, so that the id can be stored even when size is smaller; the resize at the
  // end cuts the report back.
  std::vector<uint8_t> d(std::max<size_t>(size, 4), 0);
  d[0] = id >> 24;
  d[1] = id >> 16;
  d[2] = id >> 8;
  d[3] = id;
  for (size_t i = 4; i + 1 < size; i += 2) {
    d[i] = fill >> 8;
    d[i + 1] = fill & 0xFF;
  }
  d.resize(size);
  return d;
}

void PutWord(std::vector<uint8_t>& d, int strip, int word, uint16_t v) {
  // Word 5 of strip 3 lands at 4 + 48 + 10 = 62.
  size_t at = 4 + strip * 16 + word * 2;
  d[at] = v >> 8;
  d[at + 1] = v & 0xFF;
}

TEST(Request, ExactBytes) {
  // 14135 is 0x3737, so neither port nor id holds a DF and the size is the plain 65 payload bytes
  // plus the two-byte prefix.
  auto r = Request(14135, 0x01020304);
  ASSERT_EQ(r.size(), 67u);
  std::vector<uint8_t> want{0xDF, 0xD3, 0xD3, 0x37, 0x37, 0xD4, 0x01, 0x02, 0x03, 0x04, 0xDC, 0xA0};
  for (int i = 0; i < 40; ++i) want.push_back(i);
  want.push_back(0xA1);
  for (int i = 0; i < 8; ++i) want.push_back(i);
  want.push_back(0xA3);
  for (int i = 0; i < 4; ++i) want.push_back(i);
  want.push_back(0xDE);
  EXPECT_EQ(r, want);
}

// Each DF in the port adds one byte to the unescaped 67: one gives 68, two give 69.
TEST(Request, PortBytesOfDFAreEscaped) {
  struct Case {
    uint16_t port;
    std::vector<uint8_t> head;  // the bytes after DF D3 D3
    size_t size;
  };
  for (const Case& c : {
           Case{0xDF00, {0xDF, 0xDE, 0x00, 0xD4}, 68},
           Case{0x12DF, {0x12, 0xDF, 0xDE, 0xD4}, 68},
           Case{0xDFDF, {0xDF, 0xDE, 0xDF, 0xDE, 0xD4}, 69},
       }) {
    auto r = Request(c.port, 0x01020304);
    SCOPED_TRACE(c.port);
    EXPECT_EQ(r.size(), c.size);
    ASSERT_GE(r.size(), 3 + c.head.size());
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 3), (std::vector<uint8_t>{0xDF, 0xD3, 0xD3}));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 3, r.begin() + 3 + c.head.size()), c.head);
  }
}

TEST(Renewal, ExactBytes) {
  EXPECT_THAT(Renewal(0xA1B2C3D4), ElementsAre(0xDF, 0xD3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4));
}

TEST(NewReportID, NeverHoldsDF) {
  // Unfiltered, about 1 in 64 random ids would hold a DF, some 31 in 2000 draws, so a missing
  // filter would almost surely show.
  for (int i = 0; i < 2000; ++i) {
    uint32_t id = NewReportID();
    for (int s = 0; s < 32; s += 8) ASSERT_NE((id >> s) & 0xFF, 0xDFu) << std::hex << id;
  }
}

TEST(WordDB, Table) {
  struct Case {
    uint16_t word;
    double db;
  };
  for (const Case& c : {Case{0x8000, -144}, Case{0xFF00, -1}, Case{0x0100, 1}, Case{0x7FFF, 127.99609375},
                        Case{0x0000, 0}, Case{0xFF80, -0.5}, Case{0x8001, -32767.0 / 256}}) {
    // Exact equality holds because dividing a 16-bit integer by 256 loses nothing in a double.
    EXPECT_EQ(WordDB(c.word), c.db) << std::hex << c.word;
  }
}

TEST(DecodeStrips, StripCountFollowsLength) {
  struct Case {
    size_t size;
    size_t strips;  // 0: too short
  };
  for (const Case& c : {Case{0, 0}, Case{643, 0}, Case{644, 40}, Case{771, 40}, Case{772, 48}, Case{835, 48},
                        Case{836, 52}, Case{2000, 52}}) {
    SCOPED_TRACE(c.size);
    auto r = DecodeStrips(FilledReport(7, c.size), 7);
    if (c.strips == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), fmt::format("meter packet of {} bytes is too short", c.size));
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->size(), c.strips);
    }
  }
}

TEST(DecodeStrips, AnotherReportID) {
  auto r = DecodeStrips(FilledReport(7, 836), 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "another report");
}

TEST(DecodeStrips, WordsInOrder) {
  auto d = FilledReport(1, 836);
  // Strip 3: in L -6, in R -3, out L 0x0100, out R 0xFF00, then the four keys.
  PutWord(d, 3, 0, static_cast<uint16_t>(-6 * 256));
  PutWord(d, 3, 1, static_cast<uint16_t>(-3 * 256));
  PutWord(d, 3, 2, 0x0100);
  PutWord(d, 3, 3, 0xFF00);
  PutWord(d, 3, 4, static_cast<uint16_t>(-20 * 256));  // gate key
  PutWord(d, 3, 5, static_cast<uint16_t>(-2 * 256));   // gate gain reduction
  PutWord(d, 3, 6, static_cast<uint16_t>(-30 * 256));  // dynamics key
  PutWord(d, 3, 7, static_cast<uint16_t>(-4 * 256));   // dynamics gain reduction
  auto r = DecodeStrips(d, 1);
  ASSERT_TRUE(r);
  const StripWords& s = (*r)[3];
  // The louder side is the right one for the input and the left one for the output, so a decoder
  // that took one fixed side would fail.
  EXPECT_EQ(s.In, -3);
  EXPECT_EQ(s.Out, 1);
  EXPECT_EQ(s.GateKey, -20);
  EXPECT_EQ(s.GateDB, -2);
  EXPECT_EQ(s.DynKey, -30);
  EXPECT_EQ(s.DynDB, -4);
  // An untouched strip keeps the filler word 0x8000.
  EXPECT_EQ((*r)[51].In, -144);
}

}  // namespace
}  // namespace tovanel::meters
