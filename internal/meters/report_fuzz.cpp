// Meter reports arrive as UDP datagrams from the network: decoding must never
// fail in any way but with an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/meters/meters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> d(data, size);
  uint32_t id = size >= 4 ? (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3]
                          : 0;
  auto levels = tovanel::meters::Decode(d, id);
  if (levels) {
    tovanel::meters::LevelState st;
    st.Apply(*tovanel::meters::DecodeStrips(d, id), tovanel::base::Time::FromUnix(1767225600));
    (void)st.Channels(tovanel::base::Time::FromUnix(1767225600));
  }
  return 0;
}
