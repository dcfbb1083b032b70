// The run of show on paper: one event's segments with their times, who is
// on with which mic, the music and the notes, laid out by the events
// planner on the setup on stage and sent as a PDF download.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/request.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/web/internal.h"
#include "internal/eventplan/web/web.h"

namespace tovanel::eventplan::web {

namespace {

// Printing changes nothing: it works in show mode too.
void PrintRun(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!StoreOr404(c, w)) return;
  std::string id, paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "paper", paper);
      })) {
    return;
  }
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto printed = c.PrintRunOfShow(id, paper);
  if (!printed && base::As<PrintFailed>(printed.error())) {
    return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", printed.error().Message()}});
  }
  if (!printed) return Fail(w, printed.error());
  base::LoggerOr(c.Logger())
      .Info("admin: run of show printed", {{"event", printed->Event.ID}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WritePDF(w, printed->PDF, RunOfShowFileName(printed->Event.Title, printed->Event.Date));
}

}  // namespace

void RoutePrint(On& on) { on("POST /api/event/print", mark::kOperator, PrintRun); }

std::string RunOfShowFileName(std::string_view title, std::string_view date) {
  return admin::kit::SafeFileName(title.empty() ? date : title) + " run of show.pdf";
}

}  // namespace tovanel::eventplan::web
