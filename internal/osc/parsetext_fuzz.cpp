// ParseText never aborts; what it accepts has one argument per tag and goes
// through the wire unchanged; a message of i, h, f, d and s whose texts need
// no escapes reads back from its own String.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/text.h"
#include "internal/osc/fuzz_internal.h"
#include "internal/osc/osc.h"

namespace {

using tovanel::osc::Message;

[[noreturn]] void Fail(const char* what, const Message& m) {
  std::fprintf(stderr, "parsetext_fuzz: %s: %s\n", what, m.String().c_str());
  std::abort();
}

// A text that String writes as itself in quotes, escaping only double quotes,
// and that the wire keeps whole (no NUL).
bool PlainText(std::string_view s) {
  if (s.find('\\') != std::string_view::npos || s.find('\0') != std::string_view::npos) return false;
  std::string want = "\"";
  for (char c : s) {
    if (c == '"') want += '\\';
    want += c;
  }
  want += '"';
  return tovanel::base::Quote(s) == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto m = tovanel::osc::ParseText(line);
  if (!m) {
    if (m.error().Message().empty()) std::abort();
    return 0;
  }
  if (m->Tags.size() != m->Args.size()) Fail("one argument per tag", *m);
  if (m->Address.empty() || m->Address[0] != '/') Fail("address without '/'", *m);

  bool wireSafe = m->Address.find('\0') == std::string::npos;
  bool textSafe = m->Address.find_first_of(" \t") == std::string::npos;
  for (size_t i = 0; i < m->Tags.size(); ++i) {
    char t = m->Tags[i];
    if (t == 's') {
      const auto& s = std::get<std::string>(m->Args[i]);
      if (s.find('\0') != std::string::npos) wireSafe = false;
      if (!PlainText(s)) textSafe = false;
    } else if (t != 'i' && t != 'h' && t != 'f' && t != 'd') {
      textSafe = false;
    }
  }
  if (m->Tags.find('\0') != std::string::npos) wireSafe = false;

  auto packet = m->Encode();
  if (m->Tags.find_first_not_of("ihfdsTFNI") == std::string::npos) {
    if (!packet) Fail(("encode failed: " + packet.error().Message()).c_str(), *m);
    if (wireSafe) {
      auto back = tovanel::osc::Decode(*packet);
      if (!back || !tovanel::osc::SameMessage(*back, *m)) Fail("wire round trip changed the message", *m);
    }
  }
  if (textSafe) {
    auto back = tovanel::osc::ParseText(m->String());
    if (!back) Fail(("String does not read back: " + back.error().Message()).c_str(), *m);
    if (!tovanel::osc::SameMessage(*back, *m)) Fail("String reads back as another message", *m);
  }
  return 0;
}
