#pragma once
// The input of the fuzz targets that read console values: lines, at most 64;
// the first is what the target looks up (a strip reference, a query), then
// path and value lines in turn. A value line starting with "#" holds the raw
// bytes of a double after it (NaN and infinities included); any other is a
// text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/values.h"

namespace tovanel::assistant {

struct FuzzValues {
  std::string_view First;
  std::vector<std::pair<std::string, Value>> Set;
};

// Nothing for an empty input.
inline std::optional<FuzzValues> ReadFuzzValues(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!in.empty() && lines.size() < 64) {
    size_t nl = in.find('\n');
    lines.push_back(in.substr(0, nl));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  FuzzValues out{.First = lines[0]};
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::string_view raw = lines[i + 1];
    Value v;
    if (!raw.empty() && raw[0] == '#' && raw.size() >= 9) {
      double d;
      std::memcpy(&d, raw.data() + 1, sizeof d);
      v = d;
    } else {
      v = std::string(raw);
    }
    out.Set.emplace_back(std::string(lines[i]), std::move(v));
  }
  return out;
}

}  // namespace tovanel::assistant
