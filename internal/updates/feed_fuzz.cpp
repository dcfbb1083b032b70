// Feed documents and their detached signatures come from the update service.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/semver/semver.h"
#include "internal/updates/feed.h"
#include "internal/updates/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)updates::ParseSig(in);
  (void)updates::BuiltinKeys().VerifyFile(in, in);
  auto f = updates::Parse(in);
  if (!f) return 0;
  if (!semver::Parse(f->Version)) __builtin_trap();
  // What the update manager stores must read back as the same feed.
  auto text = base::MarshalJSON(base::Json(*f));
  if (!text) return 0;
  updates::Feed back;
  if (back.UnmarshalJSON(*text) || !(back == *f)) __builtin_trap();
  return 0;
}
