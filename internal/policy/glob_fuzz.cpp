// Fuzzes the glob parser and matcher: the first line of the input is the
// pattern, the rest the path. Nothing may crash, and a glob must match the
// path it was written as when it holds only literal segments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/policy/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view pattern = in.substr(0, nl);
  std::string_view path = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto g = tovanel::policy::ParseGlob(pattern);
  if (!g) return 0;
  (void)g->Match(path);
  if (pattern.find_first_of("*?[\\.") == std::string_view::npos && !g->Match(pattern)) std::abort();
  return 0;
}
