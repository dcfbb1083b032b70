#pragma once
// The YAML description of a token bucket's configuration (per_sec, burst).

#include "internal/base/yaml.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::ratelimit {

const base::YamlCodec<Limit>& LimitYaml();

}  // namespace tovanel::ratelimit
