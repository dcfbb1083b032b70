/*
 * Answers 409 and tells the caller to stop while the rack is locked; both overloads answer through
 * the bool one.
 */
#include "internal/admin/kit/routes.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"

namespace tovanel::admin::kit {

bool RefuseShowMode(httpd::ResponseWriter& w, bool locked) {
  if (!locked) return false;
  WriteJSONStatus(w, 409,
                  base::Json{{"error", kRackLocked}, {"show_mode", true}, {"problems", base::Json::array({kRackLocked})}});
  return true;
}

bool RefuseShowMode(httpd::ResponseWriter& w, const std::function<bool()>& locked) {
  // Tested before the call, since calling an empty std::function throws.
  return RefuseShowMode(w, locked && locked());
}

}  // namespace tovanel::admin::kit
