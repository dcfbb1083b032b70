// The band's own cables: their view with every stage box involved, the pull
// sheet as a PDF, which boxes the band brings, where a brought box stands
// on the stage plot, and the floorplan page's notice once it was read. The
// runs, the sheet's rows and the box rules are the stage service's.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/request.h"
#include "internal/band/cards.h"
#include "internal/band/plot.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/settings/edition.h"
#include "internal/stage/bandboxes/bandboxes.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/bandboxes/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/web/filename.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::bandboxes::web {

// Takes the sheet by value, so the caller's own stays as it was, and changes only the heading and
// the sentence for a sheet without cables. Blank plot words fall back to the defaults through
// Or(), which gives "Stage plot · cables to pull" when no title is set. An edition outside the
// three below keeps the Empty it came with.
band::CableSheet CablesSheetFor(band::CableSheet sheet, std::string_view edition, const settings::PlotWords& words) {
  const band::PlotWords w = settings::BandPlotWords(words).Or();
  sheet.Title = w.Title + " · cables to pull";
  // These editions have no band to speak of: the empty sheet names the
  // boxes and the plot in the edition's own words.
  if (edition == "church" || edition == "events" || edition == "theater") {
    // The words are lowered because they stand mid-sentence here: "Input boxes" is read as "once
    // the input boxes are placed". The heading above keeps its capital.
    sheet.Empty = "No cables yet: they appear once the " + base::ToLowerUnicode(w.Boxes) +
                  " are placed on the floorplan and everyone is on the " + base::ToLowerUnicode(w.Title) + ".";
  }
  return sheet;
}

namespace {

using stage::web::FloorplanService;
using stage::web::StageOr404;

void BandCablesView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto got = views::BandCablesPage(*svc);
  if (!got) return admin::kit::Fail(w, got.error());
  admin::kit::WriteJSON(w, base::Json(*got));
}

// Prints without asking ShowMode, since nothing is stored: a locked rack can still have its sheet.
// The paper is checked before the runs are worked out, and a body without "paper" leaves it empty,
// which prints on the default.
void BandCablesPrint(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); })) return;
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto sheet = views::BandCableSheet(*svc);
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  // Edition and PlotWords are optional and are asked at each print, not once at registration. Left
  // unset they give an empty edition and blank words, so the sheet carries the default wording.
  const band::CableSheet printed = CablesSheetFor(std::move(*sheet), c.Edition ? c.Edition() : std::string(),
                                                  c.PlotWords ? c.PlotWords() : settings::PlotWords{});
  auto pdf = band::PrintCables(printed, band::PrintOptions{.Paper = paper, .Time = base::Now()});
  // The request has passed its checks by now, so a PDF that can't be made is answered as a plain
  // 500 instead of going through Fail.
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  admin::kit::WritePDF(w, *pdf, CablesFileName(printed.Band));
}

// The lock is asked first, so a locked rack answers 409 whatever the body holds. Without a stage
// ShowMode gets a null pointer and has to let it pass, or the 404 of the next step would not be
// reached.
void BandBoxBrought(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string port;
  int64_t chain = 0;
  bool brought = false;
  // A field the body leaves out keeps its starting value: no port, place 0, not brought.
  // SetBrought then refuses the empty port with a sentence of its own.
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "port", port);
        base::ReadField(j, "chain", chain);
        base::ReadField(j, "brought", brought);
      })) {
    return;
  }
  auto box = SetBrought(*svc, port, chain, brought);
  if (!box) return admin::kit::Fail(w, box.error());
  // Logged after the change has succeeded, with the name and state from the box that came back and
  // not from the request. A refusal has returned before this and leaves no line.
  base::LoggerOr(c.Log).Info(
      "admin: stage box ownership",
      {{"box", box->Name}, {"brought_by_band", box->Brought}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"box", *box}});
}

// Needs the venue list as well as the stage, hence FloorplanService where the marking uses
// StageOr404. PlaceBandBox takes only a box marked as brought, so the marking has to come first.
void BandBoxPlace(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  std::string port;
  int64_t chain = 0;
  double xm = 0, ym = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "port", port);
        base::ReadField(j, "chain", chain);
        base::ReadField(j, "x_m", xm);
        base::ReadField(j, "y_m", ym);
      })) {
    return;
  }
  if (auto err = PlaceBandBox(*svc, port, chain, xm, ym)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// Has no ShowMode check, so a notice can be dismissed on a locked rack. Sending the same notice
// twice succeeds both times.
void FloorplanSeen(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  std::string notice;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "notice", notice); })) return;
  if (auto err = SeenNotice(*svc, notice)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// The context moves into one shared, constant copy that every route's handler holds, so it lives
// as long as the last of them.
admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    // Runs when the group is mounted on a router, not when Register is called. A missing stage or
    // missing tables are passed on as null.
    HandOverGear(c->Stage ? c->Stage->Tables.get() : nullptr);
    // Captures the context and the function pointer by value: the handler is called long after
    // this helper has gone out of scope.
    auto on = [&](const char* pattern, httpd::Marks marks, void (*h)(const Context&, httpd::ResponseWriter&, httpd::Request&)) {
      t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    on("GET /api/stage/cables", mark::kAnyPhone, BandCablesView);
    on("POST /api/stage/cables/print", mark::kOperator, BandCablesPrint);
    on("POST /api/stage/boxes/brought", mark::kOperator, BandBoxBrought);
    on("POST /api/stage/boxes/place", mark::kOperator, BandBoxPlace);
    on("POST /api/stage/floorplan/seen", mark::kOperator, FloorplanSeen);
  };
}

}  // namespace tovanel::stage::bandboxes::web
