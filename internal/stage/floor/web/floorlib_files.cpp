// The floorplan library's files: a floorplan downloaded as a floorplan
// file, and a floorplan file or a plan shared with this engine taken in as a
// new floorplan. The floorplan in use never changes here.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/import.h"

namespace tovanel::stage::floor::web::detail {

base::Result<std::map<std::string, std::string>> GearLinksOf(const Context& c) {
  if (!c.GearLinks) {
    return std::unexpected(
        base::NewError("the gear catalogue couldn't be loaded, so Tovanel can't tell what the gear links to"));
  }
  return c.GearLinks();
}

namespace {

// The body of an import into the library is the file itself and a few
// keys around it: the largest floorplan file.
constexpr size_t kLibraryImportLimit = floor::kMaxPlanFileBytes;

void Export(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanService(c.Stage, w);
  if (!svc) return;
  auto file = floor::ExportPlanOf(*svc, r.Query("id"));
  if (!file) return admin::kit::Fail(w, file.error());
  auto value = base::ParseJSON(floor::PlanFileJSON(*file));
  if (!value) return admin::kit::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Room, "floorplan"));
}

// Looks at a floorplan file (apply false) or takes it in as a new floorplan
// of the library. A merge that fails takes the new floorplan out again.
void ImportAsNew(const Context& c, Service& svc, httpd::ResponseWriter& w, std::string_view bytes,
                 std::string_view wanted, bool apply) {
  auto file = floor::ParsePlan(bytes);
  if (!file) return admin::kit::Fail(w, file.error());
  std::string name(base::TrimSpaceUnicode(wanted));
  if (name.empty()) name = std::string(base::TrimSpaceUnicode(file->Room));
  if (name.empty()) name = "Imported floorplan";
  name = svc.Venues->UniqueName(name);
  if (!apply) {
    bool scale = file->Scale && file->Scale->Meters > 0;
    admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                   {"name", name},
                                   {"items", file->Items.size()},
                                   {"photo", file->Photo.has_value()},
                                   {"scale", scale}});
    return;
  }
  auto links = GearLinksOf(c);
  if (!links) return admin::kit::Fail(w, links.error());
  auto [venue, err] = svc.Venues->Create(name);
  if (err) return admin::kit::Fail(w, err);
  auto preview = floor::ImportPlanInto(svc, venue.ID, bytes, *links, true);
  if (!preview) {
    // The library was empty, so the new floorplan was put in use: it goes
    // out of use first, or it could not be taken out at all and a refused
    // import would leave an empty floorplan behind in use.
    auto current = svc.Venues->Current();
    if (current && current->ID == venue.ID) {
      (void)svc.Venues->UndoUse(floor::UseState{.Current = {}, .Gig = {}, .Had = {}, .Default = svc.Venues->DefaultID()});
    }
    (void)svc.Venues->Discard(venue.ID);
    return admin::kit::Fail(w, preview.error());
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}, {"preview", *preview}});
}

void Import(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanChange(c.Stage, w);
  if (!svc) return;
  stage::web::ImportRequest req;
  auto turn = c.LargeBodies->Wait(r);
  if (!turn) return;
  if (!stage::web::DecodeImport(w, r, kLibraryImportLimit, req)) return;
  ImportAsNew(c, *svc, w, *req.File, req.Name, req.Apply);
  if (req.Apply && w.Status() == 200) {
    base::LoggerOr(c.Log).Info("admin: floorplan imported as a new one", {{"remote", admin::kit::Remote(r)}});
  }
}

void FromShare(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string share, name;
  bool apply = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "share", share);
        base::ReadField(j, "name", name);
        base::ReadField(j, "apply", apply);
      })) {
    return;
  }
  if (!c.Shared) return admin::kit::Fail(w, base::NewError("no plans have been shared with this Tovanel"));
  auto got = c.Shared(share);
  if (!got) return admin::kit::Fail(w, got.error());
  if (got->Kind != "floorplan") return admin::kit::Fail(w, base::NewError("that shared plan is a stage plot, not a floorplan"));
  const auto damaged = base::NewError("that shared plan is damaged: wait for the next update");
  auto data = base::ParseJSON(got->Data);
  if (!data || !data->is_object()) return admin::kit::Fail(w, damaged);
  auto plan = data->find("plan");
  if (plan == data->end()) return admin::kit::Fail(w, damaged);
  std::string bytes = plan->dump(-1, ' ', false, base::Json::error_handler_t::replace);
  if (base::TrimSpaceUnicode(name).empty()) name = got->Title;
  ImportAsNew(c, *svc, w, bytes, name, apply);
}

}  // namespace

void RouteFiles(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  t.Handle("POST /api/floorplans/import", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { Import(*c, w, r); });
  t.Handle("POST /api/floorplans/from-share", mark::kOperator,
           [c](httpd::ResponseWriter& w, httpd::Request& r) { FromShare(*c, w, r); });
  t.Handle("GET /api/floorplans/export", mark::kAnyPhone, [c](httpd::ResponseWriter& w, httpd::Request& r) { Export(*c, w, r); });
}

}  // namespace tovanel::stage::floor::web::detail
