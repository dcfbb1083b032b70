// Fuzzes the configuration parser: decoding, defaults and every check, then
// the ordered output the settings editor writes from the same bytes.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/config/config.h"

using namespace tovanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = config::Parse(text);
  if (cfg) {
    (void)cfg->State.Refresh();
    (void)cfg->State.AnswerMaxAge();
    (void)cfg->DataDir();
    base::Endpoint probe = base::Endpoint::Loopback(0);
    (void)cfg->Web.Allows(probe);
    for (const auto& l : cfg->Listeners) {
      (void)l.Public();
      (void)l.Allows(probe);
    }
    for (const auto& l : cfg->Planning.Listeners) (void)l.Public();
  } else {
    (void)cfg.error().Message();
  }
  // The same bytes as a generic document, written in record order and read
  // back, as a save from the settings page does.
  if (auto doc = base::DecodeYAMLValue(text)) {
    if (auto out = base::EncodeYAML(*doc, config::ConfigYaml().Shape())) {
      auto again = config::Parse(*out);
      if (again) (void)again->Listeners.size();
    }
  }
  return 0;
}
