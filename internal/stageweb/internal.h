#pragma once
// The preconditions the stage store routes share (this package's .cpp files
// only).

#include <memory>

#include "internal/httpd/httpd.h"
#include "internal/stage/service.h"

namespace tovanel::stageweb::detail {

// The stage service, or none after a plain-text 404.
stage::Service* StageOr404(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);
// While the rack is locked: answers 409 with show_mode and returns true.
bool ShowMode(const stage::Service* svc, httpd::ResponseWriter& w);
// The stage service with its venue list, for the floorplan routes: 404
// without either.
stage::Service* FloorplanService(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);
// The show-mode refusal, then FloorplanService.
stage::Service* FloorplanChange(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);

}  // namespace tovanel::stageweb::detail
