#include "internal/stage/views/correction.h"

#include <array>
#include <string>

namespace tovanel::stage::views {

namespace {

// What each parametric band holds when the correction leaves it unused:
// spread over the range, no gain.
constexpr std::array<double, 6> kNeutralHz = {130, 300, 700, 1500, 3000, 6000};

}  // namespace

std::vector<assistant::SetRequest> CorrectionChanges(const std::vector<floor::EQBand>& bands, std::string_view strip) {
  const std::string path = strip.empty() ? "/main/1" : std::string(strip);
  std::vector<assistant::SetRequest> out;
  out.reserve(21);
  for (size_t n = 1; n <= kNeutralHz.size(); ++n) {
    const floor::EQBand band = n <= bands.size() ? bands[n - 1] : floor::EQBand{.Hz = kNeutralHz[n - 1], .GainDB = 0, .Q = 1};
    const std::string at = path + "/eq/" + std::to_string(n);
    out.push_back({at + "f", band.Hz});
    out.push_back({at + "g", band.GainDB});
    out.push_back({at + "q", band.Q});
  }
  out.push_back({path + "/eq/lg", 0.0});
  out.push_back({path + "/eq/hg", 0.0});
  out.push_back({path + "/eq/on", 1.0});
  return out;
}

}  // namespace tovanel::stage::views
