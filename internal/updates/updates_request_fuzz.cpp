// The update helper runs as root and reads a request file that the engine's
// user writes, and the engine reads the status file back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/semver/semver.h"
#include "internal/updates/helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)base::DecodeJSON<updates::DebStatus>(in);
  (void)updates::LastLines(in, 3);
  auto req = updates::ParseRequest(in);
  if (!req) return 0;
  if (!semver::Parse(req->Version)) __builtin_trap();
  // The helper rewrites the request without its token: it must read back
  // as the same request.
  auto text = base::MarshalJSON(base::Json(*req));
  if (!text) return 0;
  auto back = updates::ParseRequest(*text);
  if (text->size() <= updates::kRequestLimit && (!back || !(*back == *req))) __builtin_trap();
  return 0;
}
