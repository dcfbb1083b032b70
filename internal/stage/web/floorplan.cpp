/*
 * Guards the floorplan routes: both functions return either a service whose venue list is present,
 * or null once a refusal has been written. A caller that gets null must return without answering
 * again.
 */
#include "internal/stage/web/floorplan.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::web {

Service* FloorplanService(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w) {
  Service* s = StageOr404(svc, w);
  if (s && !s->Venues) {
    admin::kit::WriteJSONStatus(
        w, 404,
        base::Json{
            {"error", "the floorplan needs the assistant's journal (assistant.journal), where venues are kept"}});
    return nullptr;
  }
  return s;
}

Service* FloorplanChange(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w) {
  // Checked first, so a refused change never reaches the venue check.
  if (ShowMode(svc.get(), w)) return nullptr;
  return FloorplanService(svc, w);
}

}  // namespace tovanel::stage::web
