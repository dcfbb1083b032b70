// Plan files of the venue in use and of the band's stage plot: download,
// import (a look first, then the change) and named saved versions. A load
// or an import changes the floorplan or the band file, never the console,
// so there is no journal entry and no log line.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/saved.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

using detail::DecodeImport;
using detail::FloorplanChange;
using detail::FloorplanService;
using detail::ImportRequest;
using detail::ShowMode;
using detail::StageOr404;

// The largest floorplan file and room for the request around it; a stage
// plot file is held to its own, smaller limit by the stage service.
constexpr size_t kImportLimit = stage::kMaxPlanFileBytes + 4096;

// The kind picks the store functions' target and the import path. Route handlers keep it as a
// string_view, so it has to stay a constant that lives as long as the program.
constexpr std::string_view kFloorplan = "floorplan";
constexpr std::string_view kStagePlot = "stageplot";

// Imports and version loads both end here, so a look and an applied change have the same answer
// shape; the page has to remember which one it asked for.
void PreviewAnswer(httpd::ResponseWriter& w, const base::Result<stage::PlanPreview>& preview) {
  if (!preview) return admin::Fail(w, preview.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"preview", *preview}});
}

// Merges a floorplan file into the venue in use.
void ImportPlanFile(const Pages& p, stage::Service& svc, httpd::ResponseWriter& w, std::string_view bytes,
                    bool apply) {
  // The gear links are fetched first, and a failure there ends the request before the file is
  // merged, even for a look.
  auto links = detail::GearLinksOf(p);
  if (!links) return admin::Fail(w, links.error());
  PreviewAnswer(w, stage::ImportPlanInto(svc, "", bytes, *links, apply));
}

// Merges a stage plot file into the band file; the plot is published again
// after a change only.
void ImportPlot(const Pages& p, stage::Service& svc, httpd::ResponseWriter& w, std::string_view bytes, bool apply) {
  // A look and a change make the same call and differ in apply alone. The publishing below needs a
  // preview without error, apply set and a callback present, so neither a failed import nor a look
  // publishes.
  auto preview = stage::ImportStagePlot(svc, bytes, apply);
  if (preview && apply && p.PlotSaved) p.PlotSaved();
  PreviewAnswer(w, preview);
}

void PlanExport(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  auto file = stage::ExportPlanOf(*svc, "");
  if (!file) return admin::Fail(w, file.error());
  // The file writer returns text while WriteDownload takes a JSON value, so the text is parsed
  // back. A failure here concerns our own output and not the request, hence 500.
  auto value = base::ParseJSON(stage::PlanFileJSON(*file));
  if (!value) return admin::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Room, "floorplan"));
}

// Asks for the stage service alone, where the floorplan export goes through FloorplanService,
// because the plot comes from the band file.
void PlotExport(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  auto file = stage::ExportStagePlot(*svc);
  if (!file) return admin::Fail(w, file.error());
  auto value = base::ParseJSON(stage::StagePlotJSON(*file));
  if (!value) return admin::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Band, "stage plot"));
}

void PlanImport(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  ImportRequest req;
  // Taken before DecodeImport, which reads the large body, and held in this local until the
  // handler returns, so the turn covers the merge as well. Moving it below the decode would defeat
  // it.
  auto turn = admin::LargeBodyTurn::Wait(r);
  if (!turn) return;
  if (!DecodeImport(w, r, kImportLimit, req)) return;
  // Reads req.File without a check, so DecodeImport must return true only with a file set.
  ImportPlanFile(p, *svc, w, *req.File, req.Apply);
}

void PlotImport(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // ShowMode answers the request itself when it returns true, so nothing more may be written. It
  // stops a look too, because it runs before apply is known.
  if (ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  ImportRequest req;
  auto turn = admin::LargeBodyTurn::Wait(r);
  if (!turn) return;
  if (!DecodeImport(w, r, kImportLimit, req)) return;
  ImportPlot(p, *svc, w, *req.File, req.Apply);
}

// Has no show mode check, unlike saving, loading and deleting, so the list can still be read
// during a show.
void VersionsList(const Pages& p, std::string_view kind, httpd::ResponseWriter& w) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  auto list = stage::PlanVersions(*svc, kind);
  if (!list) return admin::Fail(w, list.error());
  // Starts as an array so that no versions gives [] and not null.
  base::Json versions = base::Json::array();
  for (const auto& v : *list) versions.push_back(v);
  admin::WriteJSON(w, base::Json{{"versions", versions}});
}

// The name goes on as typed; SavePlanVersion decides whether it will do, and its error becomes the
// answer.
void VersionSave(const Pages& p, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  std::string name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "name", name); })) return;
  auto saved = stage::SavePlanVersion(*svc, kind, name);
  if (!saved) return admin::Fail(w, saved.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"version", *saved}});
}

// Treats a saved version like an uploaded file: its stored bytes go through the same merge as an
// import, with the same preview, gear links and publishing. A change to the import path therefore
// changes loading too.
void VersionLoad(const Pages& p, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  std::string id;
  // Stays false when the request leaves it out, so a load without apply is a look.
  bool apply = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "apply", apply);
      })) {
    return;
  }
  auto bytes = stage::PlanVersionFile(*svc, kind, id);
  if (!bytes) return admin::Fail(w, bytes.error());
  // Whatever isn't a floorplan is taken for a stage plot. That holds with the two kinds registered
  // below; a third would need its own branch.
  if (kind == kFloorplan) return ImportPlanFile(p, *svc, w, *bytes, apply);
  ImportPlot(p, *svc, w, *bytes, apply);
}

void VersionDelete(const Pages& p, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (auto err = stage::DeletePlanVersion(*svc, kind, id)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// Registers four routes under one base: for "/api/stage/floorplan", loading becomes "POST
// /api/stage/floorplan/versions/load". The base is used up while registering, but each handler
// keeps its own share of the pages and a copy of the kind's view.
void RouteVersions(const std::shared_ptr<const Pages>& p, httpd::Router& t, const std::string& base,
                   std::string_view kind) {
  t.Handle("GET " + base + "/versions",
           [p, kind](httpd::ResponseWriter& w, httpd::Request&) { VersionsList(*p, kind, w); });
  t.Handle("POST " + base + "/versions",
           [p, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionSave(*p, kind, w, r); });
  t.Handle("POST " + base + "/versions/load",
           [p, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionLoad(*p, kind, w, r); });
  t.Handle("POST " + base + "/versions/delete",
           [p, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionDelete(*p, kind, w, r); });
}

}  // namespace

void RoutePlanFiles(const Pages& pages, const Web&, httpd::Router& t) {
  // One copy of the pages is shared by all the handlers here, so they don't depend on the caller's
  // object, and later changes to that object don't reach them.
  auto p = std::make_shared<const Pages>(pages);
  t.Handle("GET /api/stage/floorplan/export", [p](httpd::ResponseWriter& w, httpd::Request&) { PlanExport(*p, w); });
  t.Handle("POST /api/stage/floorplan/import",
           [p](httpd::ResponseWriter& w, httpd::Request& r) { PlanImport(*p, w, r); });
  RouteVersions(p, t, "/api/stage/floorplan", kFloorplan);
  t.Handle("GET /api/stage/plotfile/export", [p](httpd::ResponseWriter& w, httpd::Request&) { PlotExport(*p, w); });
  t.Handle("POST /api/stage/plotfile/import",
           [p](httpd::ResponseWriter& w, httpd::Request& r) { PlotImport(*p, w, r); });
  RouteVersions(p, t, "/api/stage/plotfile", kStagePlot);
}

}  // namespace tovanel::stageweb
