// The analyses read console values the model does not clean up (a dynamics
// peak, output patches, effect mixes, tags, EQ bands, stage parameters) and
// a strip reference typed by a person or an AI client: reads arbitrary bytes
// as a reference and a value map, resolves the reference and runs every
// analysis from it. Nothing may crash or reach undefined behaviour, and
// every answer must write as JSON whatever numbers the console reported.
//
// Input: lines; the first is the strip reference, then path and value lines
// in turn. A value line starting with "#" holds the raw bytes of a double
// after it (NaN and infinities included); any other is a text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/chain.h"
#include "internal/assistant/explain.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/base/json.h"

using namespace tovanel;

namespace {

template <typename T>
void mustWrite(const T& record) {
  if (!base::MarshalJSON(base::Json(record))) abort();  // a number that is not finite leaked into an answer
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!in.empty() && lines.size() < 64) {
    size_t nl = in.find('\n');
    lines.push_back(in.substr(0, nl));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  if (lines.empty()) return 0;

  assistant::Values values;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::string_view raw = lines[i + 1];
    if (!raw.empty() && raw[0] == '#' && raw.size() >= 9) {
      double d;
      std::memcpy(&d, raw.data() + 1, sizeof d);
      values.Set(std::string(lines[i]), d);
    } else {
      values.Set(std::string(lines[i]), std::string(raw));
    }
  }
  assistant::Model m = assistant::Build(std::move(values));

  for (const auto& f : m.Lint()) mustWrite(f);
  auto strip = m.ParseStripRef(lines[0]);
  if (!strip) return 0;
  const assistant::Strip& s = **strip;
  mustWrite(m.Explain(s));
  mustWrite(m.Explain(s, "/main/1"));
  mustWrite(m.LevelsAt(s));
  mustWrite(m.MixLevels(s));
  mustWrite(m.ChainFrom(s));
  mustWrite(m.ChainTo(s));
  return 0;
}
