// The scrubber over any bytes: it never fails, always gives valid UTF-8
// without NULs, and learned names taken from the input change none of that.
// Input: the text, then after a NUL byte the names, one a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/telemetry/scrub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  std::string_view text = in;
  if (size_t cut = in.find('\0'); cut != std::string_view::npos && cut + 1 < in.size() && in[cut + 1] == '\n') {
    text = in.substr(0, cut);
    std::string_view rest = in.substr(cut + 2);
    while (!rest.empty() && names.size() < 16) {
      size_t nl = rest.find('\n');
      names.emplace_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  std::string out = tovanel::telemetry::Scrub(text, names);
  if (!tovanel::base::ValidUTF8(out) || out.find('\0') != std::string::npos) {
    std::fprintf(stderr, "scrub gave %s\n", tovanel::base::Quote(out).c_str());
    std::abort();
  }
  if (text.empty() != out.empty() && text.empty()) std::abort();
  return 0;
}
