// Edits arbitrary text as a YAML file kept by hand: nothing crashes, and an
// edit is either refused or gives a text that reads as YAML with the value
// at its place. The first byte picks the setting, the value, the edit and
// whether a node in flow style is written anew, a list's item edited, or
// the text edited toward a document.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/yaml.h"
#include "internal/base/yamledit.h"

using namespace tovanel::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::vector<std::vector<std::string>> kPaths = {
      {"proxy", "name"}, {"console", "host"}, {"listeners"}, {"ui", "units"}, {"a"}, {"a", "b", "c"}};
  const auto& path = kPaths[pick % kPaths.size()];
  const Json values[] = {Json("Tovanel Rig"),
                         Json(14135),
                         Json::parse(R"([{"name":"foh","address":"10.0.0.3"}])"),
                         Json::parse(R"({"x":{"y":"1"}})"),
                         Json(),
                         Json("a: #b")};
  const Json& value = values[(pick / kPaths.size()) % std::size(values)];
  const bool remove = pick >= 240;
  const YamlFlow flow = (pick / 36) % 2 == 0 ? YamlFlow::kRefuse : YamlFlow::kRewrite;
  // Every eighth input is edited toward a document instead: the text's own
  // with the value at the setting's place, which the result must read as.
  if (pick % 8 == 5) {
    auto doc = DecodeYAMLValue(text);
    if (!doc || !doc->is_object()) return 0;
    Json want = *doc;
    Json* at = &want;
    for (const auto& k : path) {
      if (!at->is_object()) return 0;
      at = &(*at)[k];
    }
    *at = value;
    auto out = YamlEditTo(text, want);
    if (!out) return 0;
    auto back = DecodeYAMLValue(*out);
    if (!back) abort();
    const Json* got = &*back;
    for (const auto& k : path) {
      if (!got->is_object() || !got->contains(k)) abort();
      got = &(*got)[k];
    }
    if (value.is_string() && *got != value) abort();
    return 0;
  }
  // Every fourth input steps into a list's items instead: a key of the
  // first item set or taken out, or an item put in first.
  if (pick % 4 == 3) {
    const YamlPath item = {"listeners", YamlStep::Item(0), "name"};
    Result<std::string> out = remove        ? YamlRemoveAt(text, item, flow)
                              : pick & 0x10 ? YamlInsertAt(text, {"listeners", YamlStep::Item(0)}, value)
                                            : YamlSetAt(text, item, value, nullptr, flow, "address");
    if (out && !DecodeYAMLValue(*out)) abort();
    return 0;
  }
  auto edited = remove ? YamlRemoveLines(text, path, flow) : YamlSetLines(text, path, value, nullptr, flow);
  if (!edited) return 0;
  auto back = DecodeYAMLValue(*edited);
  if (!back) abort();
  if (!remove) {
    const Json* at = &*back;
    for (const auto& k : path) {
      if (!at->is_object() || !at->contains(k)) abort();
      at = &(*at)[k];
    }
    if (value.is_string() && *at != value) abort();
  }
  return 0;
}
