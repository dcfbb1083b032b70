// Reads arbitrary bytes as JSON and writes back what it read: reading never
// crashes, and whatever is read writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

using namespace tovanel::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = ParseJSONLimited(text, 1 << 20);
  if (!v) return 0;
  auto out = MarshalJSON(*v);
  if (!out) return 0;  // NaN cannot come from JSON text, but big numbers may overflow to infinity
  auto back = ParseJSON(*out);
  if (!back || *back != *v) abort();
  (void)MarshalJSONIndent(*v);
  return 0;
}
