#pragma once
// The console's meter vocabulary on the wire: the request and renewal that
// go out on the native-protocol TCP connection, and the reports that come
// back as UDP datagrams.
//
// Native-protocol framing: the stream is divided into channels; the two bytes
// DF D0+n select channel n and a data byte DF is sent as DF DE. Meter messages
// go to channel 3, so each one is DF D3 followed by its escaped payload.
//
// Request payload (65 bytes before escaping):
//   D3 <port:2>            UDP port the reports go to
//   D4 <id:4>              report id
//   DC                     start of the meter item list
//   A0 00..27              channel strips 1-40
//   A1 00..07              aux strips 1-8
//   A3 00..03              main strips 1-4
//   DE                     end of the list
// Renewal payload: D4 <id:4>.
//
// Report datagram: <id:4>, then 16 bytes per strip (channels, aux, mains in
// that order), each eight big-endian signed 16-bit words: input L, input R,
// output L, output R, gate key, gate gain reduction, dynamics key, dynamics
// gain reduction. A word is dB * 256; 0x8000 is silence (-144 dB).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::meters {

// Strips the reader asks for: 40 channels, 8 aux inputs, 4 mains.
inline constexpr int kChannels = 40;
inline constexpr int kAux = 8;
inline constexpr int kMains = 4;
inline constexpr int kStrips = kChannels + kAux + kMains;  // 52

// Report sizes that carry 40, 48 and 52 strips.
inline constexpr size_t kReportHeader = 4;
inline constexpr size_t kStripBytes = 16;
inline constexpr size_t kMinReport = kReportHeader + kChannels * kStripBytes;              // 644
inline constexpr size_t kAuxReport = kReportHeader + (kChannels + kAux) * kStripBytes;     // 772
inline constexpr size_t kFullReport = kReportHeader + kStrips * kStripBytes;               // 836

// The level that stands for no signal.
inline constexpr double kSilenceDB = -144;

// One meter word in dB: the signed value / 256, with 0x8000 as -144.
double WordDB(uint16_t word) noexcept;

// Frames a payload for the meter channel: DF D3, then the payload with every
// DF byte followed by DE.
std::vector<uint8_t> Frame(std::span<const uint8_t> payload);

// The framed meter request for reports to udpPort under report id id.
std::vector<uint8_t> Request(uint16_t udpPort, uint32_t id);

// The framed renewal that keeps reports with this id coming.
std::vector<uint8_t> Renewal(uint32_t id);

// A fresh report id from the system's cryptographic random source, none of
// whose four bytes is DF (so it never needs escaping).
uint32_t NewReportID();

// One strip as a report gives it, in dB.
struct StripWords {
  double In = 0;       // louder of input L and R
  double Out = 0;      // louder of output L and R
  double GateKey = 0;  // word 5
  double GateDB = 0;   // word 6
  double DynKey = 0;   // word 7
  double DynDB = 0;    // word 8
};

// The strips of a report: 40, 48 or 52 of them by the datagram's length.
// Errors: "meter packet of %d bytes is too short" below 644 bytes, and
// "another report" when the first four bytes are not id.
base::Result<std::vector<StripWords>> DecodeStrips(std::span<const uint8_t> datagram, uint32_t id);

}  // namespace tovanel::meters
