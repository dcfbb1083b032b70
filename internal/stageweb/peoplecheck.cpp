// What the Monitors page's people share and the handoff's texting ask of
// the people: the people check, the cloud link's status, a person's mix
// link, and whether texts reach phones. The people's own routes are the
// roster's (stage/roster/web).

#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/phone_links.h"
#include "internal/cloud/client.h"
#include "internal/stage/people_store.h"
#include "internal/stage/views/mix.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"
#include "internal/texting/texting.h"

namespace tovanel::stageweb {

namespace detail {

stage::Service* PeopleCheck(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (svc && !svc->People) {
    admin::WriteJSONStatus(w, 404,
                           base::Json{{"error", "contacts need the assistant (assistant.journal in the config)"}});
    return nullptr;
  }
  return svc;
}

base::Json CloudOf(const Web& web) {
  return web.Links->Cloud ? web.Links->Cloud->StatusRecord() : base::Json(cloud::Status{});
}

std::pair<stage::MixLink, base::Error> LinkOf(stage::Service& svc, std::string_view name) {
  if (auto mix = stage::PersonMix(svc, name); !mix) return {{}, mix.error()};
  return svc.People->Link(svc.File(), name);
}

}  // namespace detail

bool CanText(const Pages& pages) { return pages.Texter && !pages.Texter->Source().starts_with("mock"); }

}  // namespace tovanel::stageweb
