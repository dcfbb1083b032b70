#include "internal/ratelimit/yaml.h"

namespace tovanel::ratelimit {

const base::YamlCodec<Limit>& LimitYaml() {
  static const base::YamlCodec<Limit> codec =
      base::YamlRecord<Limit>("ratelimit.Limit").Field("per_sec", &Limit::PerSec).Field("burst", &Limit::Burst);
  return codec;
}

}  // namespace tovanel::ratelimit
