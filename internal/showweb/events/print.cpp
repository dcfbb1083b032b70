// The run of show on paper: one event's segments with their times, who is
// on with which mic, the music and the notes, laid out by the events
// planner on the setup on stage and printed as a PDF download.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/band/file.h"
#include "internal/band/printer.h"
#include "internal/band/runsheet.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/print.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/filename.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace eventroutes {
namespace {

// The setup on stage sorted into speech, panel, music and mics; four empty
// lists without a band file or when it doesn't load.
eventplan::Setup ClassifiedSetup(const stage::Service* svc) {
  if (!svc) return eventplan::Classify(nullptr);
  const std::string file = svc->File();
  if (file.empty()) return eventplan::Classify(nullptr);
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return eventplan::Classify(nullptr);
  return eventplan::Classify(&*loaded.file);
}

// Printing changes nothing: it works in show mode too.
void PrintRunOfShow(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  std::string id, paper;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "paper", paper);
      })) {
    return;
  }
  auto event = events->Get(id);
  if (!event) return EventFail(w, event.error());
  const eventplan::Setup setup = ClassifiedSetup(p.Stage.get());
  auto settings = events->Settings();
  if (!settings) return EventFail(w, settings.error());
  const band::RunSheet sheet = eventplan::RunSheet(CurrentSetupName(p.Stage.get()), *event, setup, *settings);
  auto pdf = band::PrintRunSheet(sheet, {.Paper = paper, .Time = events->Clock().Local()});
  if (!pdf) return admin::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  base::LoggerOr(p.Log).Info("admin: run of show printed", {{"event", event->ID}, {"remote", stage::web::Remote(r)}});
  stage::web::WritePDF(w, *pdf, RunOfShowFileName(event->Title, event->Date));
}

}  // namespace

void RoutePrint(On& on) { on("POST /api/event/print", mark::kOperator, PrintRunOfShow); }

}  // namespace eventroutes

std::string RunOfShowFileName(std::string_view title, std::string_view date) {
  return stage::web::SafeFileName(title.empty() ? date : title) + " run of show.pdf";
}

}  // namespace tovanel::showweb
