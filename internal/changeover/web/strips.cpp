// The imported act's channel strips on the Patch bay page: what of them
// differs from the console, and putting that on against the count and token
// the page showed (changeover/actstrips.cpp has the rules).

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/changeover/night.h"
#include "internal/changeover/web/internal.h"
#include "internal/changeover/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::changeover::web {

namespace {

using Ptr = std::shared_ptr<const Night>;

void StripsRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  admin::kit::WriteJSON(w, c->Strips());
}

void ApplyRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage().get(), w)) return;
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  int64_t expect = 0;
  std::string token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
      })) {
    return;
  }
  auto put = c->PutStrips(admin::kit::ChangeContext(r), expect, token);
  if (!put) {
    if (const auto* stale = base::As<StripsStaleErr>(put.error())) {
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", put.error().Message()}, {"state", stale->State}});
    }
    return admin::kit::Fail(w, put.error());
  }
  if (!put->Entry) return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", std::move(put->State)}});
  base::LoggerOr(c->Logger())
      .Info("admin: imported strips applied", {{"band", put->Band},
                                               {"changes", put->Changes},
                                               {"entry", put->Entry->ID},
                                               {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true}, {"entry", admin::kit::EntryOrNull(put->Entry)}, {"state", std::move(put->State)}};
  // Put on: what the console or the disk left unsure is said beside it.
  if (put->Unsure) out["warning"] = put->Unsure->Message();
  admin::kit::WriteJSON(w, out);
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

void RouteStrips(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  // Both compare the strips with the whole console.
  on("GET /api/lineup/strips", mark::kConsole, StripsRoute);
  on("POST /api/lineup/strips", mark::kConsole, ApplyRoute);
}

}  // namespace tovanel::changeover::web
