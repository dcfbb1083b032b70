/*
 * Builds the meter request and renewal as escaped byte strings and turns a report datagram into
 * per-strip levels in dB. Outgoing messages are laid out as a plain payload first and pass through
 * Frame last, so escaping happens in one place. The id put in a request or renewal is the one
 * DecodeStrips compares with a datagram's first four bytes.
 */
#include "internal/meters/wire.h"

#include <openssl/rand.h>

#include <algorithm>

namespace tovanel::meters {

namespace {

constexpr uint8_t kEscape = 0xDF;
constexpr uint8_t kEscaped = 0xDE;
constexpr uint8_t kMeterChannel = 0xD3;

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Does no bounds check: b[at + 1] must be in range, which DecodeStrips ensures by its length
// tests.
uint16_t GetU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint16_t>(b[at]) << 8) | b[at + 1]);
}

}  // namespace

double WordDB(uint16_t word) noexcept {
  // Tested first because as a signed number 0x8000 would come out as -128 dB, not the silence
  // level.
  if (word == 0x8000) return kSilenceDB;
  return static_cast<int16_t>(word) / 256.0;
}

std::vector<uint8_t> Frame(std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  // Room for the two prefix bytes and two escapes; more escapes only make the vector grow.
  out.reserve(payload.size() + 4);
  out.push_back(kEscape);
  out.push_back(kMeterChannel);
  for (uint8_t b : payload) {
    out.push_back(b);
    if (b == kEscape) out.push_back(kEscaped);
  }
  return out;
}

std::vector<uint8_t> Request(uint16_t udpPort, uint32_t id) {
  std::vector<uint8_t> p;
  p.reserve(65);
  p.push_back(0xD3);
  PutU16(p, udpPort);
  p.push_back(0xD4);
  PutU32(p, id);
  p.push_back(0xDC);
  p.push_back(0xA0);
  for (int i = 0; i < kChannels; ++i) p.push_back(static_cast<uint8_t>(i));
  p.push_back(0xA1);
  for (int i = 0; i < kAux; ++i) p.push_back(static_cast<uint8_t>(i));
  p.push_back(0xA3);
  for (int i = 0; i < kMains; ++i) p.push_back(static_cast<uint8_t>(i));
  p.push_back(0xDE);
  return Frame(p);
}

std::vector<uint8_t> Renewal(uint32_t id) {
  std::vector<uint8_t> p;
  p.push_back(0xD4);
  PutU32(p, id);
  return Frame(p);
}

uint32_t NewReportID() {
  for (;;) {
    uint8_t b[4];
    if (RAND_bytes(b, sizeof b) != 1) continue;
    // One DF discards all four bytes and draws again.
    if (std::find(std::begin(b), std::end(b), kEscape) != std::end(b)) continue;
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
  }
}

base::Result<std::vector<StripWords>> DecodeStrips(std::span<const uint8_t> d, uint32_t id) {
  if (d.size() < kMinReport) {
    return std::unexpected(base::Errorf("meter packet of {} bytes is too short", d.size()));
  }
  uint32_t got = (static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[1]) << 16) |
                 (static_cast<uint32_t>(d[2]) << 8) | d[3];
  if (got != id) return std::unexpected(base::NewError("another report"));
  size_t n = kChannels;
  // The largest size is tested first. A length between two sizes falls to the smaller count and
  // the rest is ignored: 771 bytes give 40 strips, 772 give 48.
  if (d.size() >= kFullReport) {
    n = kStrips;
  } else if (d.size() >= kAuxReport) {
    n = kChannels + kAux;
  }
  std::vector<StripWords> out(n);
  for (size_t i = 0; i < n; ++i) {
    size_t at = kReportHeader + i * kStripBytes;
    double w[8];
    for (int k = 0; k < 8; ++k) w[k] = WordDB(GetU16(d, at + 2 * k));
    out[i] = StripWords{
        .In = std::max(w[0], w[1]),
        .Out = std::max(w[2], w[3]),
        .GateKey = w[4],
        .GateDB = w[5],
        .DynKey = w[6],
        .DynDB = w[7],
    };
  }
  return out;
}

}  // namespace tovanel::meters
