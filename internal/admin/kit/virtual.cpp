// What every page learns about the virtual console the engine works on.

#include "internal/admin/kit/banners.h"

#include "internal/base/text.h"
#include "internal/virtualwing/manager.h"

namespace tovanel::admin::kit {

bool Banners::VirtualOn() const { return Virtual && Virtual->IsVirtual(); }

std::optional<VirtualBannerText> Banners::VirtualBanner() const {
  if (!Virtual || !Virtual->IsVirtual() || !Virtual->Store) return std::nullopt;
  const virtualwing::Runner& r = *Virtual->Active;
  VirtualBannerText b;
  // A rename while it runs shows at once: the store has the name now.
  auto stored = Virtual->Store->Get(r.Wing.ID);
  b.Name = stored ? stored->Name : r.Wing.Name;
  auto [active, found] = Virtual->Store->Active();
  b.Real = found ? active.Real.Name : std::string();
  if (base::TrimSpace(b.Real).empty()) b.Real = "the real console";
  return b;
}

}  // namespace tovanel::admin::kit
