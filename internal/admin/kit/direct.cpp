/*
 * Answers a phone page with at most one base address: the local one for a relayed request marked
 * near, the relay's for a request without the relay mark.
 */
#include "internal/admin/kit/direct.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"

namespace tovanel::admin::kit {

void WriteDirect(httpd::ResponseWriter& w, const httpd::Request& r, const std::function<std::string()>& lan,
                 const std::function<std::string()>& relay) {
  base::Json j = {{"near", false}};
  if (const auto* mark = r.Value(kRelayKey)) {
    if (mark->Near) {
      // An empty answer leaves near false, so near true comes with an address.
      if (std::string base = lan ? lan() : ""; !base.empty()) {
        j["lan"] = base;
        j["near"] = true;
      }
    }
  } else if (std::string base = relay ? relay() : ""; !base.empty()) {
    j["relay"] = base;
  }
  WriteJSON(w, j);
}

}  // namespace tovanel::admin::kit
