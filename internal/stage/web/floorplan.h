#pragma once
// The precondition of every route over the floorplan: the stage service
// with its venue list.

#include <memory>

#include "internal/httpd/httpd.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::web {

// The stage service with its venue list, for the floorplan routes: 404
// without either.
Service* FloorplanService(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w);
// The show-mode refusal, then FloorplanService.
Service* FloorplanChange(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w);

}  // namespace tovanel::stage::web
