// Console values and look-up words come from outside (the console, AI
// clients): reads arbitrary bytes as a value map and a query, builds the
// model and asks it everything. Nothing may crash or reach undefined
// behaviour, and every strip must still write as JSON whatever numbers the
// console reported.
//
// Input: lines; the first is the query, then path and value lines in
// turn. A value line starting with "#" holds the raw bytes of a double
// after it (NaN and infinities included); any other is a text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/model.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/json.h"

using namespace tovanel;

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
  std::vector<std::pair<std::string, assistant::Value>> set;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::string_view raw = lines[i + 1];
    assistant::Value v;
    if (!raw.empty() && raw[0] == '#' && raw.size() >= 9) {
      double d;
      std::memcpy(&d, raw.data() + 1, sizeof d);
      v = d;
    } else {
      v = std::string(raw);
    }
    values.Set(std::string(lines[i]), v);
    set.emplace_back(std::string(lines[i]), v);
  }
  assistant::Model m = assistant::Build(std::move(values));

  std::string_view query = lines[0];
  (void)m.Find(query);
  (void)m.Resolve(query);
  (void)m.SourceWords(query);
  for (const auto& [path, v] : set) {
    (void)m.Values->Num(path);
    (void)m.SettingTitle(path);
    (void)m.ValueWords(path, v);
    (void)m.ChangeWords(path, assistant::Value{}, v);
    (void)m.StripChangeWords("", path, v, v);
    (void)m.StripName(path);
    (void)m.Feeders(path);
    if (auto n = assistant::NumberOf(v)) {
      (void)assistant::HzWords(*n);
      (void)assistant::PanWords(*n);
      (void)assistant::LevelWords(*n);
      (void)assistant::EQBandWords(*n, *n);
    }
  }
  for (const auto& path : m.Order) {
    (void)m.Reaches(path, "/main/1");
    base::Json j = *m.StripAt(path);
    if (!base::MarshalJSON(j)) abort();  // a level that is not finite leaked into the model
  }
  return 0;
}
