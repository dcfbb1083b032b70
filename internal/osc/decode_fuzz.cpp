// Decode never reads past the packet and never aborts; whatever it accepts
// encodes again, and that packet decodes to the same message.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "internal/osc/osc.h"

namespace {

using tovanel::osc::Message;
using tovanel::osc::Value;

bool SameValue(const Value& a, const Value& b) {
  if (auto* x = std::get_if<float>(&a)) {
    auto* y = std::get_if<float>(&b);
    return y != nullptr && (std::isnan(*x) ? std::isnan(*y) : *x == *y);
  }
  if (auto* x = std::get_if<double>(&a)) {
    auto* y = std::get_if<double>(&b);
    return y != nullptr && (std::isnan(*x) ? std::isnan(*y) : *x == *y);
  }
  return a == b;
}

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
    if (!SameValue(m->Args[i], back->Args[i])) Fail("round trip changed an argument", *m);
  }
  auto again = back->Encode();
  if (!again || *again != *packet) Fail("encoding is not stable", *m);
  return 0;
}
