// The sound tech's side of the musicians' mix links.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/answer.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/stage/people_store.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// The people check: the stage service with its people store, or an answer.
stage::Service* PeopleCheck(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (svc && !svc->People) {
    admin::WriteJSONStatus(w, 404,
                           base::Json{{"error", "contacts need the assistant (assistant.journal in the config)"}});
    return nullptr;
  }
  return svc;
}

// Every link of the person for the band file in use goes; those tokens are
// gone from then on.
void Revoke(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = PeopleCheck(p, w);
  if (!svc) return;
  std::string name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "name", name); })) return;
  // The store reads an empty name as every person of the band file: from
  // this route it can only be a page's slip, so it takes nobody's link.
  if (base::TrimSpace(name).empty()) {
    return admin::Fail(w, base::NewError("no musician named " + base::Quote(name) + " in the band file"));
  }
  if (auto err = svc->People->Revoke(svc->File(), name)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

void RoutePeople(const Pages& pages, admin::Server&, httpd::Router& t) {
  auto p = std::make_shared<const Pages>(pages);
  t.Handle("POST /api/stage/people/revoke", [p](httpd::ResponseWriter& w, httpd::Request& r) { Revoke(*p, w, r); });
}

}  // namespace tovanel::stageweb
