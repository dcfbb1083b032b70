// A snapshot file may be edited by hand or cut short by a full disk: reads
// arbitrary bytes as a snapshot. Nothing may crash or reach undefined
// behaviour; a snapshot that reads must write a text that reads back to the
// same text.
//
// Input: the file's bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/assistant/history.h"

using namespace tovanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = assistant::DecodeSnapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  std::string text = assistant::EncodeSnapshot(*s);
  auto back = assistant::DecodeSnapshot(text);
  if (!back || assistant::EncodeSnapshot(*back) != text) std::abort();
  return 0;
}
