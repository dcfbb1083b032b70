#pragma once
// The console's native binary protocol as the simulator speaks it.
//
// One TCP byte stream carries several channels. The byte 0xDF escapes: 0xDF
// followed by 0xD0..0xDD selects channel 0..13, 0xDF 0xDE is a data byte
// 0xDF, and 0xDF followed by any other byte is a data byte 0xDF with that
// byte read again. Channel 1 is the control channel (the editor walks the
// tree, asks for definitions and values, sets values and gets every change
// pushed); channel 3 carries meter requests, answered by UDP packets to the
// asking host. Numbers are big-endian.
//
// Control tokens, as a client sends them and as the answers use them:
//
//   00..3F          integer 0..63          D3 s16 / D4 s32   integer
//   40..7F          child index 1..64      D2 u16            child index 1..65536
//   80..BF          text of 1..64 bytes    D0                empty text
//   C0..CF          child name, 1..16 b.   D1 len-1 bytes    text of 1..256 bytes
//   D5 f32          number                 D6 f32            position 0..1
//   D7 u32          select a node by hash  D8                toggle
//   D9 s8           step                   DA                select the root
//   DB              select the parent      DC                ask for values
//   DD              ask for definitions    DE                end of an answer
//
// This header holds the wire-level pieces that need no tree: the meter
// section table, the token reader, the value encoders and the definition
// reader. native_tree.h encodes the tree; native_server.h serves it.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// ---------------------------------------------------------------- framing

inline constexpr uint8_t kEscape = 0xDF;        // escapes the next byte
inline constexpr uint8_t kEscapedData = 0xDE;   // after kEscape: the data byte 0xDF
inline constexpr uint8_t kSelectFirst = 0xD0;   // after kEscape: 0xD0 + channel
inline constexpr uint8_t kSelectLast = 0xDD;
inline constexpr int kControlChannel = 1;
inline constexpr int kMeterChannel = 3;

// Appends in to out so that a reader of the stream gets in back unchanged:
// after a 0xDF that ends in, or that is followed by a byte in 0xD0..0xDE, one
// 0xDE goes in.
void AppendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> in);

// ---------------------------------------------------------------- meters

// One section of a meter request: the 16-bit words of one item in a meter
// packet and the number of items the section has.
struct MeterSection {
  uint8_t Section;
  int Words;
  int Count;
};

// The 14 sections a console answers (0xA7 and 0xA8 are not among them).
extern const std::array<MeterSection, 14> kMeterSections;
// The row of a section byte, or nullptr.
const MeterSection* FindSection(uint8_t section);

// One requested item.
struct MeterItem {
  uint8_t Section = 0;  // 0xA0..0xAF
  uint8_t Index = 0;    // 0..127
  friend bool operator==(const MeterItem&, const MeterItem&) = default;
};

// One recorded meter request.
struct MeterReport {
  uint16_t Port = 0;             // UDP port on the requesting host
  std::vector<MeterItem> Items;  // in request order, repeats kept
  base::MonoTime Until;          // lapses unless renewed
};

// A request lapses this long after it was made or last renewed.
inline constexpr base::Duration kReportLife = std::chrono::seconds(5);
// Meter packets go out this often per connection.
inline constexpr base::Duration kMeterTick = std::chrono::milliseconds(50);

// ---------------------------------------------------------------- control tokens

// The end of the input in the middle of a token.
inline const base::Error ErrIncompleteToken = base::NewError("native: incomplete token");

struct CtlToken {
  uint8_t Op = 0;      // the token's kind: 0x00, 0x40, 0x80, 0xC0, 0xD3..0xD9, or the byte 0xDA..0xFF
  int64_t N = 0;       // integer value, child index or step
  double F = 0;        // number (sent as a 32-bit float)
  std::string Str{};   // text value or child name
  uint32_t Hash = 0;   // node hash

  // Integers, texts, numbers, positions, toggles and steps: the tokens that
  // write a value to the selected leaf.
  bool IsValue() const;
};

// A control session: the path of the current node; "/" is the root and an
// empty path means nothing is selected.
struct CtlSession {
  std::string Cur = "/";
};

// Reads one control token, taking its bytes one by one from next (a callable
// returning base::Result<uint8_t>). An error from next is returned as it is
// and the partial token is dropped.
template <class Next>
base::Result<CtlToken> ReadCtlToken(Next&& next);

// ---------------------------------------------------------------- values

// Integer: 0..63 as one byte, else 0xD3 and 16 bits when it fits, else 0xD4
// and the low 32 bits.
void AppendInt(std::vector<uint8_t>& out, int64_t v);
// Number: 0xD5 and the value as a 32-bit float.
void AppendFloat(std::vector<uint8_t>& out, double v);
// Text: 0xD0 when empty, 0x7F + length for 1..64 bytes, else 0xD1, n - 1 and
// the first n bytes (n at most 256).
void AppendString(std::vector<uint8_t>& out, std::string_view s);
// One length byte and the text, cut to 255 bytes.
void AppendShortString(std::vector<uint8_t>& out, std::string_view s);
// A stored argument as text: a text unchanged, a number in its shortest form
// without exponent.
std::string PlainTextOf(const Arg& a);

// ---------------------------------------------------------------- definitions

// One definition record as read back.
struct NodeDef {
  uint32_t Parent = 0;
  uint32_t Hash = 0;
  int Index = 0;
  std::string Name;
  std::string LongName;
  uint16_t Flags = 0;
  std::vector<uint8_t> Tail;
  friend bool operator==(const NodeDef&, const NodeDef&) = default;
};

inline const base::Error ErrNotADefinition = base::NewError("native: not a definition");
inline const base::Error ErrShortDefinition = base::NewError("native: short definition");

struct ParsedDefs {
  std::vector<NodeDef> Defs;  // the records read, also those before an error
  std::vector<uint8_t> Rest;  // after the closing 0xDE; from the offending byte on "not a definition"
  base::Error Err;
};

// Reads a run of definition records ended by 0xDE. Never reads past in.
ParsedDefs ParseDefs(std::span<const uint8_t> in);

// The unit code of a parameter's unit text (0 for any other).
int NativeUnit(std::string_view unit);

// The number of child i among children: 0 for a child whose name begins
// with "$", else its place among those that do not (1, 2, 3... in stored
// order).
int ChildIndex(const std::vector<std::string>& children, size_t i);

// ---------------------------------------------------------------- hashes

// The hash of a path when its i-th choice is taken: FNV-1a of the path's
// bytes, followed for i > 0 by 0x00, i & 0xFF and (i >> 8) & 0xFF.
uint32_t PathHash(std::string_view path, uint32_t i);

// The known console hashes used when a snapshot carries none.
extern const std::array<std::pair<std::string_view, uint32_t>, 10> kKnownHashes;

// ---------------------------------------------------------------- ReadCtlToken

namespace detail {
template <class Next>
base::Error TakeBytes(Next& next, size_t n, std::string& into) {
  into.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    base::Result<uint8_t> b = next();
    if (!b) return b.error();
    into.push_back(static_cast<char>(*b));
  }
  return {};
}
template <class Next>
base::Result<uint32_t> TakeU32(Next& next, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    base::Result<uint8_t> b = next();
    if (!b) return std::unexpected(b.error());
    v = (v << 8) | *b;
  }
  return v;
}
}  // namespace detail

template <class Next>
base::Result<CtlToken> ReadCtlToken(Next&& next) {
  base::Result<uint8_t> first = next();
  if (!first) return std::unexpected(first.error());
  const uint8_t b = *first;
  CtlToken t;
  auto fixed = [&](size_t n) -> base::Result<uint32_t> { return detail::TakeU32(next, n); };
  if (b <= 0x3F) {
    t.Op = 0x00;
    t.N = b;
  } else if (b <= 0x7F) {
    t.Op = 0x40;
    t.N = b - 0x3F;
  } else if (b <= 0xBF) {
    t.Op = 0x80;
    if (auto e = detail::TakeBytes(next, size_t{b} - 0x7F, t.Str)) return std::unexpected(e);
  } else if (b <= 0xCF) {
    t.Op = 0xC0;
    if (auto e = detail::TakeBytes(next, size_t{b} - 0xBF, t.Str)) return std::unexpected(e);
  } else {
    switch (b) {
      case 0xD0:
        t.Op = 0x80;
        break;
      case 0xD1: {
        auto len = fixed(1);
        if (!len) return std::unexpected(len.error());
        t.Op = 0x80;
        if (auto e = detail::TakeBytes(next, size_t{*len} + 1, t.Str)) return std::unexpected(e);
        break;
      }
      case 0xD2: {
        auto u = fixed(2);
        if (!u) return std::unexpected(u.error());
        t.Op = 0x40;
        t.N = int64_t{*u} + 1;
        break;
      }
      case 0xD3: {
        auto u = fixed(2);
        if (!u) return std::unexpected(u.error());
        t.Op = 0xD3;
        t.N = static_cast<int16_t>(static_cast<uint16_t>(*u));
        break;
      }
      case 0xD4: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.Op = 0xD4;
        t.N = static_cast<int32_t>(*u);
        break;
      }
      case 0xD5:
      case 0xD6: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.Op = b;
        float f;
        uint32_t bits = *u;
        static_assert(sizeof f == sizeof bits);
        std::memcpy(&f, &bits, sizeof f);
        t.F = static_cast<double>(f);
        break;
      }
      case 0xD7: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.Op = 0xD7;
        t.Hash = *u;
        break;
      }
      case 0xD9: {
        auto u = fixed(1);
        if (!u) return std::unexpected(u.error());
        t.Op = 0xD9;
        t.N = static_cast<int8_t>(static_cast<uint8_t>(*u));
        break;
      }
      default:  // 0xD8 and 0xDA..0xFF carry nothing
        t.Op = b;
        break;
    }
  }
  return t;
}

}  // namespace tovanel::wingsim
