// Decode never reads past the packet and never aborts; whatever it accepts
// encodes again, and that packet decodes to the same message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "internal/osc/fuzz_internal.h"
#include "internal/osc/osc.h"

namespace {

using tovanel::osc::Message;

[[noreturn]] void Fail(const char* what, const Message& m) {
  std::fprintf(stderr, "decode_fuzz: %s: %s\n", what, m.String().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = tovanel::osc::Decode(std::span<const uint8_t>(data, size));
  if (!m) {
    if (m.error().Message().empty()) std::abort();
    return 0;
  }
  if (m->Tags.size() != m->Args.size()) Fail("one argument per tag", *m);
  (void)m->String();

  auto packet = m->Encode();
  if (!packet) Fail(("re-encode failed: " + packet.error().Message()).c_str(), *m);
  auto back = tovanel::osc::Decode(*packet);
  if (!back) Fail(("re-decode failed: " + back.error().Message()).c_str(), *m);
  // A packet without a type-tag string decodes with empty tags, as does one
  // with an empty type-tag string; the rest must match exactly.
  if (back->Address != m->Address || back->Tags != m->Tags || back->Args.size() != m->Args.size()) {
    Fail("round trip changed the message", *m);
  }
  for (size_t i = 0; i < m->Args.size(); ++i) {
    // 'c' comes back as 'c'; both hold an int32.
    if (!tovanel::osc::SameValue(m->Args[i], back->Args[i])) Fail("round trip changed an argument", *m);
  }
  auto again = back->Encode();
  if (!again || *again != *packet) Fail("encoding is not stable", *m);
  return 0;
}
