#pragma once
// The console families the user controls know, named from a console's
// hardware text:
//
//   buttons::KnownModel("WING Compact")   // "wing-compact"
//   buttons::KnownModel("ngc-full")       // "wing"
//   buttons::KnownModel("X32")            // "": not one of ours

#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace tovanel::buttons {

// "wing-compact", "wing-rack" or "wing", letter case ignored; "" for
// hardware it doesn't know. The order matters: "WING Compact" holds "wing"
// too.
inline std::string KnownModel(std::string_view hardware) {
  const std::string h = base::ToLower(hardware);
  if (h.find("compact") != std::string::npos) return "wing-compact";
  if (h.find("rack") != std::string::npos) return "wing-rack";
  if (h.find("ngc-full") != std::string::npos || h.find("wing") != std::string::npos) return "wing";
  return {};
}

}  // namespace tovanel::buttons
