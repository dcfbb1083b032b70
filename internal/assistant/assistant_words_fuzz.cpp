// Console values and look-up words come from outside (the console, AI
// clients): reads arbitrary bytes as a value map and a query, builds the
// model and asks it everything. Nothing may crash or reach undefined
// behaviour, and every strip must still write as JSON whatever numbers the
// console reported.
//
// Input: the query, then the values (see fuzz_internal.h).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/assistant/fuzz_internal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/json.h"

using namespace tovanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = assistant::ReadFuzzValues(data, size);
  if (!in) return 0;
  assistant::Values values;
  for (const auto& [path, v] : in->Set) values.Set(path, v);
  assistant::Model m = assistant::Build(std::move(values));

  std::string_view query = in->First;
  (void)m.Find(query);
  (void)m.Resolve(query);
  (void)m.SourceWords(query);
  for (const auto& [path, v] : in->Set) {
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
