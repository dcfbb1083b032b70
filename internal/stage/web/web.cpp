/*
 * Checks what a stage route needs before it acts and writes the refusal itself when something is
 * missing. A null pointer, or true from ShowMode and LockedAsk, means the response is already
 * written and the route must return at once. The two ChangePrelude forms differ only in how they
 * decode the body.
 */
#include "internal/stage/web/web.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/band/file.h"
#include "internal/stage/service.h"

namespace tovanel::stage::web {

namespace {
constexpr std::string_view kNoStage = "the stage view needs the state cache and the assistant (both on by default)";
}  // namespace

Service* StageOr404(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w) {
  if (!svc) admin::kit::PlainError(w, kNoStage, 404);
  return svc.get();
}

Service* PeopleOr404(const std::shared_ptr<Service>& stage, httpd::ResponseWriter& w) {
  // A null here has had its 404 already, so the people check must not answer again.
  Service* svc = StageOr404(stage, w);
  if (svc && !svc->People) {
    admin::kit::WriteJSONStatus(w, 404,
                           base::Json{{"error", "contacts need the assistant (assistant.journal in the config)"}});
    return nullptr;
  }
  return svc;
}

int BandFileStatus(const base::Error& err, int otherwise) {
  return base::As<band::FileFault>(err) != nullptr ? 422 : otherwise;
}

bool ShowMode(const Service* svc, httpd::ResponseWriter& w) {
  // No service, or one with no RackLocked set, counts as unlocked.
  return admin::kit::RefuseShowMode(w, svc != nullptr && svc->RackLocked && svc->RackLocked());
}

Service* ChangePrelude(const std::shared_ptr<Service>& stage, httpd::ResponseWriter& w, httpd::Request& r,
                       const std::function<void(const base::Json&)>& fill, bool rack) {
  // With no stage this passes, so the 404 below answers.
  if (rack && ShowMode(stage.get(), w)) return nullptr;
  Service* svc = StageOr404(stage, w);
  // The body is decoded last, so fill never runs for a refused lock or a missing stage.
  if (!svc || !admin::kit::DecodeWith(w, r, fill)) return nullptr;
  return svc;
}

Service* ChangePrelude(const std::shared_ptr<Service>& stage, httpd::ResponseWriter& w, httpd::Request& r,
                       std::initializer_list<std::string_view> fields,
                       const std::function<void(const base::Json&)>& fill, bool rack) {
  if (rack && ShowMode(stage.get(), w)) return nullptr;
  Service* svc = StageOr404(stage, w);
  if (!svc || !admin::kit::DecodeFields(w, r, fields, fill)) return nullptr;
  return svc;
}

bool LockedAsk(const Service& svc, httpd::ResponseWriter& w, bool confirmed) {
  if (confirmed || !svc.RackLocked || !svc.RackLocked()) return false;
  admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", "The rack is locked"}, {"show_mode", true}});
  return true;
}

}  // namespace tovanel::stage::web
