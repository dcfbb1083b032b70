#include "internal/stageweb/stageweb.h"

#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/stage/venues.h"
#include "internal/stageweb/internal.h"

namespace tovanel::stageweb {

namespace {
constexpr std::string_view kNoStage = "the stage view needs the state cache and the assistant (both on by default)";
constexpr std::string_view kRackLocked = "The rack is locked: unlock it to change settings, saved setups or the band";
}  // namespace

admin::RouteGroup Routes(Pages pages) {
  return [pages = std::move(pages)](admin::Server& srv, httpd::Router& t) {
    RouteFloorLib(pages, srv, t);
    RouteVenues(pages, srv, t);
    RoutePeople(pages, srv, t);
    RouteFloorplan(pages, srv, t);
    RouteFloorItems(pages, srv, t);
    RouteSockets(pages, srv, t);
  };
}

namespace detail {

stage::Service* StageOr404(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w) {
  if (!svc) admin::PlainError(w, kNoStage, 404);
  return svc.get();
}

bool ShowMode(const stage::Service* svc, httpd::ResponseWriter& w) {
  if (!svc || !svc->RackLocked || !svc->RackLocked()) return false;
  admin::WriteJSONStatus(
      w, 409, base::Json{{"error", kRackLocked}, {"show_mode", true}, {"problems", base::Json::array({kRackLocked})}});
  return true;
}

stage::Service* FloorplanService(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w) {
  stage::Service* s = StageOr404(svc, w);
  if (s && !s->Venues) {
    admin::WriteJSONStatus(
        w, 404,
        base::Json{
            {"error", "the floorplan needs the assistant's journal (assistant.journal), where venues are kept"}});
    return nullptr;
  }
  return s;
}

Registrar::Registrar(const Pages& pages, admin::Server& srv, httpd::Router& t)
    : pages_(std::make_shared<const Pages>(pages)), srv_(&srv), t_(t) {}

void Registrar::On(const char* pattern, Plain h) {
  t_.Handle(pattern, [p = pages_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, w, r); });
}

void Registrar::On(const char* pattern, WithServer h) {
  t_.Handle(pattern, [p = pages_, s = srv_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, *s, w, r); });
}

stage::Service* FloorplanChange(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w) {
  if (ShowMode(svc.get(), w)) return nullptr;
  return FloorplanService(svc, w);
}

}  // namespace detail
}  // namespace tovanel::stageweb
