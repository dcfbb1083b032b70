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
// This header holds the wire-level pieces that need no simulator: the meter
// section table, the token reader, the value encoders, the definition reader
// and the connection and hub records the Sim keeps.

#include <array>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/queue.h"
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
void appendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> in);

// ---------------------------------------------------------------- meters

// One section of a meter request: the 16-bit words of one item in a meter
// packet and the number of items the section has.
struct meterSection {
  uint8_t section;
  int words;
  int count;
};

// The 14 sections a console answers (0xA7 and 0xA8 are not among them).
extern const std::array<meterSection, 14> meterSections;
// The row of a section byte, or nullptr.
const meterSection* findSection(uint8_t section);

// One requested item.
struct meterItem {
  uint8_t section = 0;  // 0xA0..0xAF
  uint8_t index = 0;    // 0..127
  friend bool operator==(const meterItem&, const meterItem&) = default;
};

// One recorded meter request.
struct report {
  uint16_t port = 0;              // UDP port on the requesting host
  std::vector<meterItem> items;   // in request order, repeats kept
  base::MonoTime until;           // lapses unless renewed
};

// A request lapses this long after it was made or last renewed.
inline constexpr base::Duration kReportLife = std::chrono::seconds(5);
// Meter packets go out this often per connection.
inline constexpr base::Duration kMeterTick = std::chrono::milliseconds(50);

// ---------------------------------------------------------------- control tokens

// The end of the input in the middle of a token.
inline const base::Error errIncompleteToken = base::NewError("native: incomplete token");

struct ctlToken {
  uint8_t op = 0;      // the token's kind: 0x00, 0x40, 0x80, 0xC0, 0xD3..0xD9, or the byte 0xDA..0xFF
  int64_t n = 0;       // integer value, child index or step
  double f = 0;        // number (sent as a 32-bit float)
  std::string str{};   // text value or child name
  uint32_t hash = 0;   // node hash

  // Integers, texts, numbers, positions, toggles and steps: the tokens that
  // write a value to the selected leaf.
  bool isValue() const;
};

// A control session: the path of the current node; "/" is the root and an
// empty path means nothing is selected.
struct ctlSession {
  std::string cur = "/";
};

// Reads one control token, taking its bytes one by one from next (a callable
// returning base::Result<uint8_t>). An error from next is returned as it is
// and the partial token is dropped.
template <class Next>
base::Result<ctlToken> readCtlToken(Next&& next);

// ---------------------------------------------------------------- values

// Integer: 0..63 as one byte, else 0xD3 and 16 bits when it fits, else 0xD4
// and the low 32 bits.
void appendInt(std::vector<uint8_t>& out, int64_t v);
// Number: 0xD5 and the value as a 32-bit float.
void appendFloat(std::vector<uint8_t>& out, double v);
// Text: 0xD0 when empty, 0x7F + length for 1..64 bytes, else 0xD1, n - 1 and
// the first n bytes (n at most 256).
void appendString(std::vector<uint8_t>& out, std::string_view s);
// One length byte and the text, cut to 255 bytes.
void appendShortString(std::vector<uint8_t>& out, std::string_view s);
// A stored argument as text: a text unchanged, a number in its shortest form
// without exponent.
std::string toString(const Arg& a);

// ---------------------------------------------------------------- definitions

// One definition record as read back.
struct nodeDef {
  uint32_t parent = 0;
  uint32_t hash = 0;
  int index = 0;
  std::string name;
  std::string longName;
  uint16_t flags = 0;
  std::vector<uint8_t> tail;
  friend bool operator==(const nodeDef&, const nodeDef&) = default;
};

inline const base::Error errNotADefinition = base::NewError("native: not a definition");
inline const base::Error errShortDefinition = base::NewError("native: short definition");

struct parsedDefs {
  std::vector<nodeDef> defs;  // the records read, also those before an error
  std::vector<uint8_t> rest;  // after the closing 0xDE; from the offending byte on "not a definition"
  base::Error err;
};

// Reads a run of definition records ended by 0xDE. Never reads past in.
parsedDefs parseDefs(std::span<const uint8_t> in);

// The unit code of a parameter's unit text (0 for any other).
int nativeUnit(std::string_view unit);

// ---------------------------------------------------------------- tree paths

// The text before the last "/", or "/" when that is empty or there is none.
std::string parentOf(const std::string& path);
// 0 for a child whose name begins with "$", else its number among the
// children that do not (1, 2, 3... in stored order).
int childIndex(const std::vector<std::string>& children, size_t i);

// ---------------------------------------------------------------- connections

struct nativeHub;

// One native-protocol connection.
struct nativeConn {
  std::mutex mu;                       // guards reports
  std::map<uint32_t, report> reports;  // by report id
  ctlSession sess;                     // used by the reader thread only
  std::atomic<int64_t> lastSeen{0};    // monotonic nanoseconds of the last byte received

  std::mutex outMu;                    // guards out and selected
  std::vector<uint8_t> out;            // control-channel output, escaped, not yet written
  bool selected = false;               // the output has selected channel 1
  base::BoundedQueue<char> wake{1};    // a pending wake-up of the writer

  nativeHub* stats = nullptr;

  // Queues control-channel bytes and wakes the writer; empty input does
  // nothing.
  void send(std::span<const uint8_t> bytes);
  // A byte arrived within the last 10 seconds before now (monotonic ns).
  bool live(int64_t now) const;
};

// A connection that has sent nothing for this long gets no pushes.
inline constexpr base::Duration kLiveFor = std::chrono::seconds(10);
// A write to a connection that takes longer than this ends it.
inline constexpr base::Duration kWriteDeadline = std::chrono::seconds(5);

// The Sim's set of native connections and its node hashes.
struct nativeHub {
  std::mutex mu;  // guards conns; held while a change is pushed
  std::vector<std::shared_ptr<nativeConn>> conns;

  // Guarded by the Sim's lock:
  bool built = false;
  std::unordered_map<std::string, uint32_t> hashOf;
  std::unordered_map<uint32_t, std::string> pathOf;
  const nativeConn* origin = nullptr;  // whose value write is being applied
  std::string originPath;

  void add(std::shared_ptr<nativeConn> c);
  void remove(const nativeConn* c);
};

// The hash of a path when its i-th choice is taken: FNV-1a of the path's
// bytes, followed for i > 0 by 0x00, i & 0xFF and (i >> 8) & 0xFF.
uint32_t pathHash(std::string_view path, uint32_t i);

// The known console hashes used when a snapshot carries none.
extern const std::array<std::pair<std::string_view, uint32_t>, 10> knownHashes;

// ---------------------------------------------------------------- readCtlToken

namespace detail {
template <class Next>
base::Error takeBytes(Next& next, size_t n, std::string& into) {
  into.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    base::Result<uint8_t> b = next();
    if (!b) return b.error();
    into.push_back(static_cast<char>(*b));
  }
  return {};
}
template <class Next>
base::Result<uint32_t> takeU32(Next& next, size_t n) {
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
base::Result<ctlToken> readCtlToken(Next&& next) {
  base::Result<uint8_t> first = next();
  if (!first) return std::unexpected(first.error());
  const uint8_t b = *first;
  ctlToken t;
  auto fixed = [&](size_t n) -> base::Result<uint32_t> { return detail::takeU32(next, n); };
  if (b <= 0x3F) {
    t.op = 0x00;
    t.n = b;
  } else if (b <= 0x7F) {
    t.op = 0x40;
    t.n = b - 0x3F;
  } else if (b <= 0xBF) {
    t.op = 0x80;
    if (auto e = detail::takeBytes(next, size_t{b} - 0x7F, t.str)) return std::unexpected(e);
  } else if (b <= 0xCF) {
    t.op = 0xC0;
    if (auto e = detail::takeBytes(next, size_t{b} - 0xBF, t.str)) return std::unexpected(e);
  } else {
    switch (b) {
      case 0xD0:
        t.op = 0x80;
        break;
      case 0xD1: {
        auto len = fixed(1);
        if (!len) return std::unexpected(len.error());
        t.op = 0x80;
        if (auto e = detail::takeBytes(next, size_t{*len} + 1, t.str)) return std::unexpected(e);
        break;
      }
      case 0xD2: {
        auto u = fixed(2);
        if (!u) return std::unexpected(u.error());
        t.op = 0x40;
        t.n = int64_t{*u} + 1;
        break;
      }
      case 0xD3: {
        auto u = fixed(2);
        if (!u) return std::unexpected(u.error());
        t.op = 0xD3;
        t.n = static_cast<int16_t>(static_cast<uint16_t>(*u));
        break;
      }
      case 0xD4: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.op = 0xD4;
        t.n = static_cast<int32_t>(*u);
        break;
      }
      case 0xD5:
      case 0xD6: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.op = b;
        float f;
        uint32_t bits = *u;
        static_assert(sizeof f == sizeof bits);
        std::memcpy(&f, &bits, sizeof f);
        t.f = static_cast<double>(f);
        break;
      }
      case 0xD7: {
        auto u = fixed(4);
        if (!u) return std::unexpected(u.error());
        t.op = 0xD7;
        t.hash = *u;
        break;
      }
      case 0xD9: {
        auto u = fixed(1);
        if (!u) return std::unexpected(u.error());
        t.op = 0xD9;
        t.n = static_cast<int8_t>(static_cast<uint8_t>(*u));
        break;
      }
      default:  // 0xD8 and 0xDA..0xFF carry nothing
        t.op = b;
        break;
    }
  }
  return t;
}

}  // namespace tovanel::wingsim
