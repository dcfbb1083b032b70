#include "internal/admin/alerts.h"

#include "internal/admin/server.h"

namespace tovanel::admin {

void to_json(base::Json& j, const alertsJSON& a) {
  j = base::Json::object();
  j["alerts"] = a.alerts.is_array() ? a.alerts : base::Json::array();
  j["rev"] = a.rev;
}

// The alert box arrives with the lead alerts; until then there are none.
alertsJSON Server::alertsNow() { return alertsJSON{}; }

}  // namespace tovanel::admin
