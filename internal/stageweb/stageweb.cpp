#include "internal/stageweb/stageweb.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/edition.h"
#include "internal/assistant/journal.h"
#include "internal/band/plot.h"
#include "internal/base/text.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/web/filename.h"
#include "internal/stageweb/internal.h"

namespace tovanel::stageweb {

std::string SafeFileName(std::string_view name) { return stage::web::SafeFileName(name); }

band::PlotWords BandPlotWords(const admin::PlotWords& w) { return admin::BandPlotWords(w); }

std::string AttachmentHeader(std::string_view name) { return stage::web::AttachmentHeader(name); }

admin::RouteGroup Routes(Pages pages, Web web) {
  return [pages = std::move(pages), web = std::move(web)](httpd::Router& t) {
  };
}

std::optional<stage::Gig> CurrentGig(const Pages& pages, const Web& web, std::string_view edition) {
  std::string ed = edition.empty() ? web.Settings->CurrentEdition() : std::string(edition);
  return stage::CurrentGig({.Services = pages.Services, .Events = pages.Events, .Lineup = pages.Lineup, .clock = pages.clock},
                           pages.Stage.get(), ed);
}

stage::floorweb::Context FloorLibOf(const Pages& pages, const Web& web) {
  return {.Stage = pages.Stage,
          .Log = web.Log,
          .Console = pages.Console,
          .GearLinks = pages.GearLinks,
          .PlotSaved = pages.PlotSaved,
          .Shared = pages.Shared,
          .Gigs = {.Services = pages.Services, .Events = pages.Events, .Lineup = pages.Lineup, .clock = pages.clock},
          .Edition = [s = web.Settings] { return s->CurrentEdition(); },
          .PlotKinds = stage::bandboxesweb::PlotKinds,
          .HandOverGear = stage::bandboxesweb::HandOverGear,
          .SetUnits = [s = web.Settings](httpd::ResponseWriter& w, httpd::Request& r,
                                         std::string_view units) { s->SetUnits(w, r, units); }};
}

namespace detail {

bool ShowMode(const stage::Service* svc, const Web& web, httpd::ResponseWriter& w) {
  return ShowMode(svc, w) || admin::RefuseShowMode(w, web.RackLocked);
}

stage::Service* ChangePrelude(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r,
                              const std::function<void(const base::Json&)>& fill, bool rack) {
  return stage::web::ChangePrelude(p.Stage, w, r, fill, rack);
}

base::Json AutoAssign(const stage::Service* svc, const Web& web, std::string_view why) {
  return stage::patchweb::AutoAssign(svc, web.Log, why);
}

Registrar::Registrar(const Pages& pages, const Web& web, httpd::Router& t)
    : pages_(std::make_shared<const Pages>(pages)), web_(std::make_shared<const Web>(web)), t_(t) {}

void Registrar::On(const char* pattern, Plain h) {
  t_.Handle(pattern, [p = pages_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, w, r); });
}

void Registrar::On(const char* pattern, WithWeb h) {
  t_.Handle(pattern, [p = pages_, s = web_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*p, *s, w, r); });
}

}  // namespace detail
}  // namespace tovanel::stageweb
