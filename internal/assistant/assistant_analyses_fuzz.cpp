// The analyses read console values the model does not clean up (a dynamics
// peak, output patches, effect mixes, tags, EQ bands, stage parameters) and
// a strip reference typed by a person or an AI client: reads arbitrary bytes
// as a reference and a value map, resolves the reference and runs every
// analysis from it. Nothing may crash or reach undefined behaviour, and
// every answer must write as JSON whatever numbers the console reported.
//
// Input: the strip reference, then the values (see fuzz_internal.h).

#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/assistant/chain.h"
#include "internal/assistant/explain.h"
#include "internal/assistant/fuzz_internal.h"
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
  auto in = assistant::ReadFuzzValues(data, size);
  if (!in) return 0;
  assistant::Values values;
  for (const auto& [path, v] : in->Set) values.Set(path, v);
  assistant::Model m = assistant::Build(std::move(values));

  for (const auto& f : m.Lint()) mustWrite(f);
  auto strip = m.ParseStripRef(in->First);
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
