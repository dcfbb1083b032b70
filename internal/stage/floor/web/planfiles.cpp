// Plan files of the venue in use and of the band's stage plot: download,
// import (a look first, then the change) and named saved versions. A load
// or an import changes the floorplan or the band file, never the console,
// so there is no journal entry and no log line.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/largebody.h"
#include "internal/base/json.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/import.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web::detail {

namespace {

using stage::web::DecodeImport;
using stage::web::FloorplanChange;
using stage::web::FloorplanService;
using stage::web::ImportRequest;
using stage::web::ShowMode;
using stage::web::StageOr404;

// The largest floorplan file and room for the request around it; a stage
// plot file is held to its own, smaller limit by the stage service.
constexpr size_t kImportLimit = floor::kMaxPlanFileBytes + 4096;

// These two words are the kind handed to the saved version functions and compared in VersionLoad.
// The route handlers keep them as views, which works because string literals live as long as the
// program.
constexpr std::string_view kFloorplan = "floorplan";
constexpr std::string_view kStagePlot = "stageplot";

// A look and a change both end here and get the same answer shape, so the page can't tell from the
// reply alone which one ran.
void PreviewAnswer(httpd::ResponseWriter& w, const base::Result<floor::PlanPreview>& preview) {
  if (!preview) return admin::kit::Fail(w, preview.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", *preview}});
}

// Merges a floorplan file into the venue in use.
void ImportPlanFile(const Context& c, Service& svc, httpd::ResponseWriter& w, std::string_view bytes,
                    bool apply) {
  // The links are fetched for a look as well as for a change. If there are none, the request ends
  // with the reason before the floorplan is touched.
  auto links = GearLinksOf(c);
  if (!links) return admin::kit::Fail(w, links.error());
  PreviewAnswer(w, floor::ImportPlanInto(svc, "", bytes, *links, apply));
}

// Merges a stage plot file into the band file; the plot is published again
// after a change only.
void ImportPlot(const Context& c, Service& svc, httpd::ResponseWriter& w, std::string_view bytes, bool apply) {
  // The result covers both cases: with apply false it is only a look, and an error skips the
  // publishing below and is answered by PreviewAnswer.
  auto preview = floor::ImportStagePlot(svc, bytes, apply);
  // The hook may be unset, and calling an empty one would fail. It runs before the answer is
  // written, so the page hears of success only after the hook has returned.
  if (preview && apply && c.PlotSaved) c.PlotSaved();
  PreviewAnswer(w, preview);
}

void PlanExport(const Context& c, httpd::ResponseWriter& w) {
  Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  auto file = floor::ExportPlanOf(*svc, "");
  if (!file) return admin::kit::Fail(w, file.error());
  // WriteDownload takes a JSON value while the plan file code gives text, so the text is parsed
  // back first. A parse failure here concerns our own output, not the request, hence the 500.
  auto value = base::ParseJSON(floor::PlanFileJSON(*file));
  if (!value) return admin::kit::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Room, "floorplan"));
}

void PlotExport(const Context& c, httpd::ResponseWriter& w) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto file = floor::ExportStagePlot(*svc);
  if (!file) return admin::kit::Fail(w, file.error());
  // Same round trip as in PlanExport, but the download is named after the band instead of the
  // room.
  auto value = base::ParseJSON(floor::StagePlotJSON(*file));
  if (!value) return admin::kit::PlainError(w, value.error().Message(), 500);
  WriteDownload(w, *value, FileName(file->Band, "stage plot"));
}

void PlanImport(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  ImportRequest req;
  // The turn is taken before the body is read and stays in scope until the handler returns, so it
  // spans both the decoding and the merge. Moving it below DecodeImport would let large bodies be
  // read without waiting.
  auto turn = c.LargeBodies->Wait(r);
  if (!turn) return;
  // req.File is dereferenced right after this without a check, so it relies on DecodeImport
  // returning true only when a file is set.
  if (!DecodeImport(w, r, kImportLimit, req)) return;
  ImportPlanFile(c, *svc, w, *req.File, req.Apply);
}

void PlotImport(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // This comes first, so during a show the request ends before the body is waited for or read,
  // even if it only asks for a look.
  if (ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  ImportRequest req;
  auto turn = c.LargeBodies->Wait(r);
  if (!turn) return;
  if (!DecodeImport(w, r, kImportLimit, req)) return;
  ImportPlot(c, *svc, w, *req.File, req.Apply);
}

void VersionsList(const Context& c, std::string_view kind, httpd::ResponseWriter& w) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto list = floor::PlanVersions(*svc, kind);
  if (!list) return admin::kit::Fail(w, list.error());
  // Starting from an explicit array makes an empty list go out as [], where a default JSON value
  // would go out as null.
  base::Json versions = base::Json::array();
  for (const auto& v : *list) versions.push_back(v);
  admin::kit::WriteJSON(w, base::Json{{"versions", versions}});
}

void VersionSave(const Context& c, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string name;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "name", name); })) return;
  auto saved = floor::SavePlanVersion(*svc, kind, name);
  if (!saved) return admin::kit::Fail(w, saved.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"version", *saved}});
}

void VersionLoad(const Context& c, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string id;
  // A load is only a look unless the body asks for the change.
  bool apply = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "apply", apply);
      })) {
    return;
  }
  // The request carries just an id and a flag; the file itself comes from the saved versions. It
  // then takes the same path as an uploaded file, so a load merges and answers with a preview like
  // an import.
  auto bytes = floor::PlanVersionFile(*svc, kind, id);
  if (!bytes) return admin::kit::Fail(w, bytes.error());
  // Every kind other than "floorplan" falls through to the stage plot: "stageplot" fails this test
  // and reaches ImportPlot. A third kind would need its own branch here.
  if (kind == kFloorplan) return ImportPlanFile(c, *svc, w, *bytes, apply);
  ImportPlot(c, *svc, w, *bytes, apply);
}

// Unlike a load, this has no look first: one request deletes the version.
void VersionDelete(const Context& c, std::string_view kind, httpd::ResponseWriter& w, httpd::Request& r) {
  if (ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (auto err = floor::DeletePlanVersion(*svc, kind, id)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// The handlers outlive this call, so they copy the shared pointer, which keeps the context alive,
// and the view in kind, whose text must therefore outlive the router. base is only used while the
// paths are built.
void RouteVersions(const std::shared_ptr<const Context>& c, httpd::Router& t, const std::string& base,
                   std::string_view kind) {
  // With base "/api/stage/floorplan" this becomes "GET /api/stage/floorplan/versions".
  t.Handle("GET " + base + "/versions", mark::kAnyPhone,
           [c, kind](httpd::ResponseWriter& w, httpd::Request&) { VersionsList(*c, kind, w); });
  t.Handle("POST " + base + "/versions", mark::kOperator,
           [c, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionSave(*c, kind, w, r); });
  t.Handle("POST " + base + "/versions/load", mark::kOperator,
           [c, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionLoad(*c, kind, w, r); });
  t.Handle("POST " + base + "/versions/delete", mark::kOperator,
           [c, kind](httpd::ResponseWriter& w, httpd::Request& r) { VersionDelete(*c, kind, w, r); });
}

}  // namespace

// Reading routes carry the any-phone mark and the posting ones the operator mark. An import or a
// load needs the operator mark even for a look, since the same route also makes the change.
void RoutePlanFiles(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  t.Handle("GET /api/stage/floorplan/export", mark::kAnyPhone, [c](httpd::ResponseWriter& w, httpd::Request&) { PlanExport(*c, w); });
  t.Handle("POST /api/stage/floorplan/import", mark::kOperator,
           [c](httpd::ResponseWriter& w, httpd::Request& r) { PlanImport(*c, w, r); });
  RouteVersions(c, t, "/api/stage/floorplan", kFloorplan);
  t.Handle("GET /api/stage/plotfile/export", mark::kAnyPhone, [c](httpd::ResponseWriter& w, httpd::Request&) { PlotExport(*c, w); });
  t.Handle("POST /api/stage/plotfile/import", mark::kOperator,
           [c](httpd::ResponseWriter& w, httpd::Request& r) { PlotImport(*c, w, r); });
  RouteVersions(c, t, "/api/stage/plotfile", kStagePlot);
}

}  // namespace tovanel::stage::floor::web::detail
