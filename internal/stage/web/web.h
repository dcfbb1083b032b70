#pragma once
// The preconditions and answers that every stage feature's routes share, on
// the stage service (the web kit, admin/kit, has what every room shares).

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::web {

// The stage service, or none after a plain-text 404.
Service* StageOr404(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w);
// The stage service with its people store, or none once a 404 has been
// answered (the JSON one saying contacts need the journal, without the
// store).
Service* PeopleOr404(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w);
// The status of a band file that wouldn't load: 422 for a fault of the
// file's own (its YAML, its problems: band::FileFault), which whoever wrote
// it mends and is no fault of the server's; otherwise for anything else.
int BandFileStatus(const base::Error& err, int otherwise);
// While the rack is locked: answers 409 with show_mode and returns true.
bool ShowMode(const Service* svc, httpd::ResponseWriter& w);
// The start of a route that changes the stage: the show-mode refusal (unless
// rack is false), the stage service, then the JSON body handed to fill.
// Answers the service, or none once a refusal has been written.
Service* ChangePrelude(const std::shared_ptr<Service>& stage, httpd::ResponseWriter& w, httpd::Request& r,
                       const std::function<void(const base::Json&)>& fill, bool rack = true);
// The same for a route that changes what its fields say: a body holding
// none of them is refused (admin::kit::DecodeFields), never acted on as empty.
Service* ChangePrelude(const std::shared_ptr<Service>& stage, httpd::ResponseWriter& w, httpd::Request& r,
                       std::initializer_list<std::string_view> fields,
                       const std::function<void(const base::Json&)>& fill, bool rack = true);
// The rack-lock question of the console-changing tools: an unconfirmed
// apply while the rack is locked is answered 409 "The rack is locked" with
// show_mode, to be asked about and sent again confirmed; returns whether it
// answered.
bool LockedAsk(const Service& svc, httpd::ResponseWriter& w, bool confirmed);

}  // namespace tovanel::stage::web
