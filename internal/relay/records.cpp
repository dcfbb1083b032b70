/*
 * Turns session times, directions, message kinds and raw bytes into the durations and texts used
 * in records, keeping no state between calls.
 */
#include "internal/relay/records.h"

#include <algorithm>

namespace tovanel::relay {

base::Duration Session::Duration() const { return DurationAt(base::Now()); }

base::Duration Session::DurationAt(base::Time now) const {
  // A zero End marks a session that still lasts; otherwise now is ignored.
  if (!End.IsZero()) return End.Sub(Start);
  return now.Sub(Start);
}

std::string_view DirectionName(Direction d) {
  switch (d) {
    case Direction::kUp:
      return "up";
    case Direction::kDown:
      return "down";
    case Direction::kLocal:
      return "local";
  }
  // Reached only by a value outside the enumerators, as each case returns.
  return "";
}

std::string_view KindName(MessageKind k) {
  switch (k) {
    case MessageKind::kNone:
      return "";
    case MessageKind::kOpaque:
      return "opaque";
    case MessageKind::kSubscribe:
      return "subscribe";
    case MessageKind::kQuery:
      return "query";
    case MessageKind::kBulk:
      return "bulk";
    case MessageKind::kWrite:
      return "write";
    case MessageKind::kTrigger:
      return "trigger";
    case MessageKind::kCache:
      return "cache";
    case MessageKind::kEvent:
      return "event";
  }
  return "";
}

std::string HexPrefix(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Longer input is cut without notice; an empty span gives an empty string.
  size_t n = std::min<size_t>(bytes.size(), 64);
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; i++) {
    // The high four bits come first, so 0xAB becomes "ab".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace tovanel::relay
