// Findings reports arrive from the Mac app over the web API: decoding must
// end in a report or an error, and a report decoded once reads back the
// same from its own JSON.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/feedback/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = tovanel::feedback::DecodeReport(in, 1 << 16);
  if (!r) return 0;
  tovanel::base::Json j;
  to_json(j, *r);
  auto text = tovanel::base::MarshalJSON(j);
  if (!text) return 0;  // a number beyond what JSON writes (an overflowing float) is refused there
  auto again = tovanel::feedback::DecodeReport(*text);
  if (!again || !(*again == *r)) __builtin_trap();
  return 0;
}
