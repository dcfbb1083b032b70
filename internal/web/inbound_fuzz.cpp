// An inbound frame never aborts the conversion: it is a message, a
// subscription request or an error with a sentence; the quick reading of
// plain frames makes of a frame just what the whole JSON reading does (the
// same fields, or the same refusal); a message it gives
// turns into JSON the answer writer accepts, and one of the tags a browser
// may send encodes and reads back off the wire as itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/json.h"
#include "internal/osc/fuzz_internal.h"
#include "internal/osc/osc.h"
#include "internal/web/message_internal.h"

namespace {

[[noreturn]] void Fail(const char* what, const tovanel::osc::Message& m) {
  std::fprintf(stderr, "inbound_fuzz: %s: %s\n", what, m.String().c_str());
  std::abort();
}

// Field by field, the arguments as JSON text (a number keeps its kind:
// 1 and 1.0 are two texts).
bool SameInbound(const tovanel::web::Inbound& a, const tovanel::web::Inbound& b) {
  if (a.id != b.id || a.text != b.text || a.address != b.address || a.tags != b.tags || a.subscribe != b.subscribe ||
      a.format != b.format || a.args.size() != b.args.size()) {
    return false;
  }
  for (size_t i = 0; i < a.args.size(); ++i) {
    if (a.args[i].type() != b.args[i].type() || a.args[i].dump() != b.args[i].dump()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto in = tovanel::web::parseInbound(frame);
  auto whole = tovanel::web::parseInboundFully(frame);
  if (in.has_value() != whole.has_value()) std::abort();
  if (in && !SameInbound(*in, *whole)) std::abort();
  if (!in && in.error().err.Message() != whole.error().err.Message()) std::abort();
  if (!in) {
    if (in.error().err.Message().empty()) std::abort();
    return 0;
  }
  if (in->subscribe) return 0;
  auto m = in->message();
  if (!m) {
    if (m.error().Message().empty()) std::abort();
    return 0;
  }
  if (m->Address.empty() || m->Address[0] != '/') Fail("address without '/'", *m);
  auto answer = tovanel::base::MarshalJSON(tovanel::web::oscOutbound(*m).ToJSON());
  if (!answer) Fail(("answer refused: " + answer.error().Message()).c_str(), *m);
  (void)tovanel::web::Outbound{.type = "ack", .id = in->id, .sent = m->String()}.Marshal();
  // The text form may name tags the wire refuses; the structured form and
  // the text form's usual tags always encode.
  if (m->Tags.find_first_not_of("ihfdsTFNI") != std::string::npos) return 0;
  auto packet = m->Encode();
  if (!packet) Fail(("encode failed: " + packet.error().Message()).c_str(), *m);
  bool wireSafe = m->Address.find('\0') == std::string::npos && m->Tags.find('\0') == std::string::npos;
  for (const auto& a : m->Args) {
    if (auto* s = std::get_if<std::string>(&a); s != nullptr && s->find('\0') != std::string::npos) wireSafe = false;
  }
  if (wireSafe) {
    auto back = tovanel::osc::Decode(*packet);
    if (!back || !tovanel::osc::SameMessage(*back, *m)) Fail("wire round trip changed the message", *m);
  }
  return 0;
}
