// The alpha banner: an alpha build's version and build date.

#include "internal/admin/kit/banners.h"

#include "internal/updates/manager.h"

namespace tovanel::admin::kit {

std::optional<AlphaBannerRecord> Banners::AlphaBanner() const {
  updates::Manager* m = Updates.get();
  if (m == nullptr || !updates::IsAlpha(m->Current)) return std::nullopt;
  AlphaBannerRecord rec{.Version = updates::Full(m->Current), .Built = ""};
  if (base::Time built = updates::AlphaBuilt(m->Current); !built.IsZero()) rec.Built = built.UTC().Format("2006-01-02");
  return rec;
}

}  // namespace tovanel::admin::kit
