// Request targets from outside: parsing, cleaning and query decoding never
// crash, and a cleaned path is rooted, clean and stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/httpd/gzip.h"
#include "internal/httpd/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel::httpd;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto t = ParseTarget(in);
  if (t) {
    std::string clean = CleanPath(t->Path);
    if (clean.empty() || clean[0] != '/') std::abort();
    if (CleanPath(clean) != clean) std::abort();
    if (clean.find("//") != std::string::npos || clean.find("/../") != std::string::npos) std::abort();
    (void)HasEncodedSlash(t->RawPath);
    (void)ParseQuery(t->RawQuery);
    (void)EscapePath(t->Path);
  }
  auto r = Request::New("GET", "/");
  if (r) {
    r->Header.Add("Accept-Encoding", in);
    (void)AcceptsGzip(*r);
  }
  return 0;
}
