// A band file from outside (an upload, a setup bundle): reading never
// aborts, and a file that reads is validated, queried, written and read back
// as the same file with the same problems, in YAML and in JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/band/file.h"

using namespace tovanel;

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  band::Parsed p = band::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p.file) return 0;
  const band::File& f = *p.file;
  (void)f.Outlets();
  (void)f.Boxes();
  (void)f.Colors();
  if (f.Mix) {
    size_t tried = 0;
    for (const auto& bus : f.Mix->Buses) {
      for (const auto& pattern : bus.Sources) {
        for (const auto& m : f.Musicians) {
          for (const auto& s : m.Sources) {
            if (++tried > 1000) break;
            (void)band::Matches(pattern, s.Name);
          }
        }
      }
    }
  }

  auto written = f.YAML();
  if (!written) return 0;  // a setting's value nested too deep to write
  band::Parsed back = band::Parse(*written);
  if (!back.file) Fail("a written band file doesn't read back", *written);
  if (!(*back.file == f)) {
    // Only NaN differs from itself; then the written bytes must agree.
    auto again = back.file->YAML();
    if (!again || *again != *written) Fail("a band file doesn't write back the same", *written);
  }
  if (back.err.Message() != p.err.Message()) Fail("a written band file has other problems", *written);

  auto json = base::MarshalJSON(base::Json(f));
  if (!json) return 0;  // NaN or infinity, which JSON cannot carry
  auto decoded = base::DecodeJSON<band::File>(*json);
  if (!decoded) Fail("a band file's JSON doesn't read back", *json);
  if (!(*decoded == f)) Fail("a band file's JSON reads back different", *json);
  return 0;
}
