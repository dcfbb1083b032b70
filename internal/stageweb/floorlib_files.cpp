// The floorplan library's files: a floorplan downloaded as a floorplan
// file, and a floorplan file or a plan shared with this engine taken in as a
// new floorplan. The floorplan in use never changes here.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb::detail {

namespace {

// The body of an import into the library is the file itself and a few
// keys around it: the largest floorplan file.
constexpr size_t kLibraryImportLimit = stage::kMaxPlanFileBytes;

void Export(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  auto file = stage::ExportPlanOf(*svc, r.Query("id"));
  if (!file) return admin::Fail(w, file.error());
  auto value = base::ParseJSON(stage::PlanFileJSON(*file));
  if (!value) return admin::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Room, "floorplan"));
}

// Looks at a floorplan file (apply false) or takes it in as a new floorplan
// of the library. A merge that fails takes the new floorplan out again.
void ImportAsNew(const Pages& p, stage::Service& svc, httpd::ResponseWriter& w, std::string_view bytes,
                 std::string_view wanted, bool apply) {
  auto file = stage::ParsePlan(bytes);
  if (!file) return admin::Fail(w, file.error());
  std::string name(base::TrimSpaceUnicode(wanted));
  if (name.empty()) name = std::string(base::TrimSpaceUnicode(file->Room));
  if (name.empty()) name = "Imported floorplan";
  name = svc.Venues->UniqueName(name);
  if (!apply) {
    bool scale = file->Scale && file->Scale->Meters > 0;
    admin::WriteJSON(w, base::Json{{"ok", true},
                                   {"name", name},
                                   {"items", file->Items.size()},
                                   {"photo", file->Photo.has_value()},
                                   {"scale", scale}});
    return;
  }
  auto links = GearLinksOf(p);
  if (!links) return admin::Fail(w, links.error());
  auto [venue, err] = svc.Venues->Create(name);
  if (err) return admin::Fail(w, err);
  auto preview = stage::ImportPlanInto(svc, venue.ID, bytes, *links, true);
  if (!preview) {
    // The library was empty, so the new floorplan was put in use: it goes
    // out of use first, or it could not be taken out at all and a refused
    // import would leave an empty floorplan behind in use.
    auto current = svc.Venues->Current();
    if (current && current->ID == venue.ID) {
      (void)svc.Venues->UndoUse(stage::UseState{.Current = {}, .Gig = {}, .Had = {}, .Default = svc.Venues->DefaultID()});
    }
    (void)svc.Venues->Discard(venue.ID);
    return admin::Fail(w, preview.error());
  }
  admin::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}, {"preview", *preview}});
}

void Import(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  ImportRequest req;
  auto turn = admin::LargeBodyTurn::Wait(r);
  if (!turn) return;
  if (!DecodeImport(w, r, kLibraryImportLimit, req)) return;
  ImportAsNew(p, *svc, w, *req.File, req.Name, req.Apply);
  if (req.Apply && w.Status() == 200) {
    base::LoggerOr(web.Log).Info("admin: floorplan imported as a new one", {{"remote", Remote(r)}});
  }
}

void FromShare(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::string share, name;
  bool apply = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "share", share);
        base::ReadField(j, "name", name);
        base::ReadField(j, "apply", apply);
      })) {
    return;
  }
  if (!p.Shared) return admin::Fail(w, base::NewError("no plans have been shared with this Tovanel"));
  auto got = p.Shared(share);
  if (!got) return admin::Fail(w, got.error());
  if (got->Kind != "floorplan") return admin::Fail(w, base::NewError("that shared plan is a stage plot, not a floorplan"));
  const auto damaged = base::NewError("that shared plan is damaged: wait for the next update");
  auto data = base::ParseJSON(got->Data);
  if (!data || !data->is_object()) return admin::Fail(w, damaged);
  auto plan = data->find("plan");
  if (plan == data->end()) return admin::Fail(w, damaged);
  std::string bytes = plan->dump(-1, ' ', false, base::Json::error_handler_t::replace);
  if (base::TrimSpaceUnicode(name).empty()) name = got->Title;
  ImportAsNew(p, *svc, w, bytes, name, apply);
}

}  // namespace

void RouteFloorLibFiles(const std::shared_ptr<const Pages>& p, const Web& web, httpd::Router& t) {
  auto s = std::make_shared<const Web>(web);
  t.Handle("POST /api/floorplans/import",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { Import(*p, *s, w, r); });
  t.Handle("POST /api/floorplans/from-share",
           [p](httpd::ResponseWriter& w, httpd::Request& r) { FromShare(*p, w, r); });
  t.Handle("GET /api/floorplans/export", [p](httpd::ResponseWriter& w, httpd::Request& r) { Export(*p, w, r); });
}

}  // namespace tovanel::stageweb::detail
