/*
 * Names a cable sheet's PDF; the early return keeps a nameless one from starting with a space.
 */
#include "internal/stage/web/filename.h"

#include "internal/admin/kit/download.h"

namespace tovanel::stage::web {

std::string CablesFileName(std::string_view name) {
  if (name.empty()) return "cables.pdf";
  return admin::kit::SafeFileName(name) + " cables.pdf";
}

}  // namespace tovanel::stage::web
