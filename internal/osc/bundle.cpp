/*
 * Flattens an OSC bundle into the messages it carries, in packet order. The entry point checks the
 * head, then a recursive walk steps over size-prefixed elements, descending into nested bundles
 * and passing the rest to Decode. The levels append to one shared list, and the first error drops
 * it, so callers get the whole bundle or nothing.
 */
#include "internal/osc/bundle.h"

#include <cstring>

#include <fmt/core.h>

namespace tovanel::osc {

namespace {

constexpr uint8_t kBundleHead[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
// The head and its time tag.
constexpr size_t kBundleStart = 16;

uint32_t load32(const uint8_t* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

base::Error walk(std::span<const uint8_t> packet, int depth, std::vector<Message>& out) {
  if (depth > kMaxBundleDepth) return base::Errorf("osc: bundles nested more than {} deep", kMaxBundleDepth);
  // Callers have checked the head; the time tag is only required to be present.
  if (packet.size() < kBundleStart) return base::Wrap(ErrTruncated, "osc: bundle time tag");
  size_t pos = kBundleStart;
  while (pos < packet.size()) {
    if (packet.size() - pos < 4) return base::Wrap(ErrTruncated, "osc: bundle element size");
    const uint32_t n = load32(packet.data() + pos);
    pos += 4;
    if (n % 4 != 0) return base::Errorf("osc: bundle element of {} bytes, not a multiple of 4", n);
    // Compared with the bytes left, so a huge n can't overflow a sum.
    if (n > packet.size() - pos) return base::Wrap(ErrTruncated, "osc: bundle element");
    const std::span<const uint8_t> element = packet.subspan(pos, n);
    pos += n;
    if (IsBundle(element)) {
      if (base::Error err = walk(element, depth + 1, out)) return err;
      continue;
    }
    // The list spans the nesting levels, so the limit holds for the packet as a whole.
    if (out.size() >= kMaxBundleMessages) {
      return base::Errorf("osc: a bundle of more than {} messages", kMaxBundleMessages);
    }
    auto m = Decode(element);
    if (!m) return base::Wrap(m.error(), "osc: bundle element");
    out.push_back(std::move(*m));
  }
  return {};
}

}  // namespace

bool IsBundle(std::span<const uint8_t> packet) noexcept {
  return packet.size() >= sizeof kBundleHead && std::memcmp(packet.data(), kBundleHead, sizeof kBundleHead) == 0;
}

base::Result<std::vector<Message>> DecodeBundle(std::span<const uint8_t> packet) {
  if (!IsBundle(packet)) return std::unexpected(base::NewError("osc: packet is not a bundle"));
  std::vector<Message> out;
  if (base::Error err = walk(packet, 1, out)) return std::unexpected(std::move(err));
  return out;
}

}  // namespace tovanel::osc
