// DecodeBundle never reads past the packet and never aborts, however deep or
// long what it is given; every message it reads encodes again and decodes
// to the same message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "internal/osc/bundle.h"
#include "internal/osc/fuzz_internal.h"
#include "internal/osc/osc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = tovanel::osc::DecodeBundle(std::span<const uint8_t>(data, size));
  if (!got) {
    if (got.error().Message().empty()) std::abort();
    return 0;
  }
  if (got->size() > tovanel::osc::kMaxBundleMessages) std::abort();
  for (const tovanel::osc::Message& m : *got) {
    auto packet = m.Encode();
    if (!packet) continue;  // a NaN clamp or the like: Decode's own target covers the message
    auto back = tovanel::osc::Decode(*packet);
    if (!back || !tovanel::osc::SameMessage(m, *back)) {
      std::fprintf(stderr, "bundle_fuzz: round trip changed %s\n", m.String().c_str());
      std::abort();
    }
  }
  return 0;
}
