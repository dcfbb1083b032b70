#pragma once
// Lead alerts as the event stream and the alert pages show them.

#include <nlohmann/json.hpp>

#include <cstdint>

#include "internal/base/json.h"

namespace tovanel::admin {

struct alertsJSON {
  base::Json alerts = base::Json::array();  // a list, never absent
  int64_t rev = 0;                          // grows by one at every raise and acknowledgement
};

void to_json(base::Json& j, const alertsJSON& a);

}  // namespace tovanel::admin
