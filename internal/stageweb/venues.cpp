// The venue routes the room tuner and the other stage pages share: add a
// venue and pick the current one.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/answer.h"
#include "internal/base/json.h"
#include "internal/stage/venues.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// The guards of both routes: the stage service, the body, then the venue
// library.
template <class Fill>
stage::Venues* Guards(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r, Fill fill) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc || !admin::DecodeWith(w, r, fill)) return nullptr;
  if (!svc->Venues) {
    admin::Fail(w, base::NewError("the venue database needs the assistant (assistant.journal)"));
    return nullptr;
  }
  return svc->Venues.get();
}

void Add(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, notes;
  stage::Venues* v = Guards(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "name", name);
    base::ReadField(j, "notes", notes);
  });
  if (!v) return;
  auto [venue, err] = v->Add(name, notes);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

void Select(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  stage::Venues* v = Guards(p, w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
  if (!v) return;
  auto [venue, err] = v->Select(id);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

}  // namespace

void RouteVenues(const Pages& pages, admin::Server&, httpd::Router& t) {
  auto p = std::make_shared<const Pages>(pages);
  t.Handle("POST /api/venues", [p](httpd::ResponseWriter& w, httpd::Request& r) { Add(*p, w, r); });
  t.Handle("POST /api/venues/select", [p](httpd::ResponseWriter& w, httpd::Request& r) { Select(*p, w, r); });
}

}  // namespace tovanel::stageweb
