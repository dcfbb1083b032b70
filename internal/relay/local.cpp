#include "internal/relay/relay.h"

namespace tovanel::relay {

base::Duration Session::Duration() const { return DurationAt(base::Now()); }

base::Duration Session::DurationAt(base::Time now) const {
  if (!End.IsZero()) return End.Sub(Start);
  return now.Sub(Start);
}

std::string HexPrefix(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t n = std::min<size_t>(bytes.size(), 64);
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

bool IsLocal(std::string_view address) {
  return address == "/proxy" || address.starts_with("/proxy/");
}

LocalAnswer RunLocal(const console::Context& ctx, const LocalFunc& handler, const policy::Subject& who,
                     const osc::Message& m) {
  if (!handler) {
    static const base::Error kNone = base::NewError(std::string(kNoTriggers));
    return {"error: " + kNone.Message(), kNone};
  }
  auto reply = handler(ctx, who, m);
  if (!reply) return {"error: " + reply.error().Message(), reply.error()};
  return {std::move(*reply), {}};
}

}  // namespace tovanel::relay
