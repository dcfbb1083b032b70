// The floorplan page's view comes whole from the stage service
// (stage::FloorplanPage): the plan, its boxes with the sockets in
// use and what the console reports for each, the console, the players with
// their inputs, the rooms, box sync, shared sockets and the re-patch count.

#include <nlohmann/json.hpp>

#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stageweb/internal.h"

namespace tovanel::stageweb::detail {

base::Result<base::Json> FloorplanView(const stage::Service& svc) { return stage::FloorplanPage(svc); }

}  // namespace tovanel::stageweb::detail
