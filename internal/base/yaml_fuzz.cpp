// Reads arbitrary bytes as YAML (generic and strict), then writes the
// generic value and reads it back: nothing crashes, and what the emitter
// writes reads back as the same value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/yaml.h"

using namespace tovanel::base;

namespace {

// Covers one field of several kinds the record codec takes: text, optional, list, map, boolean,
// duration and free-form value.
struct Item {
  std::string name;
  std::optional<int64_t> count;
  std::vector<std::string> tags;
  std::map<std::string, double> levels;
  bool on = false;
  Duration every{};
  Json any;
};

// A function-local static builds the codec on the first call, and later inputs reuse it.
const YamlCodec<Item>& ItemYaml() {
  static const YamlCodec<Item> codec = YamlRecord<Item>("fuzz.Item")
                                           .Field("name", &Item::name)
                                           .Field("count", &Item::count)
                                           .Field("tags", &Item::tags)
                                           .Field("levels", &Item::levels)
                                           .Field("on", &Item::on)
                                           .Field("every", &Item::every)
                                           .Field("any", &Item::any);
  return codec;
}

// NaN compares unequal to itself, so a faithful copy holding one would look different; this walks
// nested arrays and objects to find it.
bool HasNaN(const Json& v) {
  if (v.is_number_float()) return std::isnan(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) {
      if (HasNaN(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The shift binds first, so inputs of up to 65536 bytes run and longer ones are skipped.
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Item> items;
  (void)DecodeYAML(text, YamlListOf<Item>(ItemYaml()), items);
  auto v = DecodeYAMLValue(text);
  if (!v) return 0;
  auto out = EncodeYAML(*v);
  // A refusal to encode, as for deep nesting, is a valid outcome; past this point, a failed
  // read-back aborts.
  if (!out) return 0;
  auto back = DecodeYAMLValue(*out);
  if (!back) abort();
  if (!HasNaN(*v) && *back != *v) abort();
  return 0;
}
