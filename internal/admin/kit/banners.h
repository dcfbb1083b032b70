#pragma once
// What every page learns about the build and the console the engine works
// on: the alpha banner of an alpha build, and the virtual console in use.
// One per run, the live server's, which every planning show's follows.
//
//   if (auto b = banners.VirtualBanner()) j["virtual"] = {{"name", b->Name}, {"real", b->Real}};

#include <memory>
#include <optional>
#include <string>

namespace tovanel::updates {
class Manager;
}
namespace tovanel::virtualwing {
class Manager;
}

namespace tovanel::admin::kit {

// An alpha build's version and build date ("YYYY-MM-DD", "" when the
// version carries none).
struct AlphaBannerRecord {
  std::string Version, Built;
};

// The virtual console in use and the real one it stands in for ("the real
// console" when its name isn't known).
struct VirtualBannerText {
  std::string Name, Real;
};

class Banners {
 public:
  std::shared_ptr<updates::Manager> Updates;      // may be absent
  std::shared_ptr<virtualwing::Manager> Virtual;  // absent when assistant.enabled is false

  // On an alpha build, its banner; none on a beta or stable build.
  std::optional<AlphaBannerRecord> AlphaBanner() const;
  // Whether the engine works on a virtual console now, and its banner;
  // none on the real console.
  bool VirtualOn() const;
  std::optional<VirtualBannerText> VirtualBanner() const;
};

}  // namespace tovanel::admin::kit
