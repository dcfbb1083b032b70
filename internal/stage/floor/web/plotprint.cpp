// The stage plot's print route, its publishing and the re-publishing timer.

#include "internal/stage/floor/web/plotprint.h"
#include "internal/admin/kit/download.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/band/file.h"
#include "internal/band/plot.h"
#include "internal/band/printer.h"
#include "internal/band/sheet.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/http.h"
#include "internal/config/config.h"
#include "internal/settings/edition.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web {
namespace {

// Answers a print request with the stage plot's PDF and keeps a copy of the plot online. Two paths
// meet in Publish: the route calls it at once and then prints its own copy for the reply, while a
// save only moves a due time that Serve waits for on its own thread before Fire loads the saved
// file and publishes it. The due time is what savers and the timer share, under a lock that is let
// go during the upload. A failed publish never fails the print; it becomes a log line and a note
// in the reply's headers.
constexpr std::string_view kPlanning = "Planning: this plan isn't published; the code opens the band's current plot";
constexpr std::string_view kStale = "Not updated online: the copy at this address may be older";

// The site's name in the not-online note: the host of the public origin.
std::string NotOnline(const cloud::Client* c) {
  const std::string site = c != nullptr ? c->Site() : cloud::Site("");
  return fmt::format("Not online: add this Tovanel's {} key in Settings to publish it", cloud::HostOf(site));
}

// The plot's public address.
std::string PlotURL(const cloud::Client* c, std::string_view id) {
  return (c != nullptr ? c->Site() : cloud::Site("")) + "/plot/" + std::string(id);
}

}  // namespace

// Only the title is lowered, the band's name keeps its case: "AC/DC: Live" with "Stage plot" gives
// "AC-DC- Live stage plot.pdf".
std::string PlotFileName(std::string_view band, std::string_view title) {
  return admin::kit::SafeFileName(band) + " " + base::ToLowerUnicode(title) + ".pdf";
}

base::Logger& PlotPublisher::Logger() const { return base::LoggerOr(Log); }

std::string PlotPublisher::WhyNot(bool show) const {
  // A planning show's server answers for a show, never for the band's plot.
  if (show) return std::string(kPlanning);
  if (!Cloud || Cloud->URL.empty()) return NotOnline(Cloud.get());
  return {};
}

base::Error PlotPublisher::Publish(const base::Context& ctx, const band::File& file, base::Time now) const {
  // Checked here as well because Fire comes straight to Publish, without asking WhyNot. The route
  // turns this error into the not-online note.
  if (!Cloud || Cloud->URL.empty()) return cloud::ErrNotSetUp;
  const band::PlotWords words =
      settings::BandPlotWords(Settings ? Settings->CurrentPlotWords() : settings::PlotWords{});
  const band::GearSizeTable* sizes = Stage ? &Stage->Tables->GearSizes() : nullptr;
  // No paper is set, so the size an operator picks for a print has no effect on the copy online.
  band::PrintOptions o{
      .Time = now, .Label = "Updated", .URL = PlotURL(Cloud.get(), file.PlotID), .Words = words, .GearSizes = sizes};
  auto pdf = file.Print(o);
  if (!pdf) return pdf.error();
  auto png = file.PNGWords(4, words, sizes);
  if (!png) return png.error();
  // The limit starts only after both drawings are done, so slow drawing takes nothing from the
  // upload's time, and a drawing error returns before anything is sent.
  base::Context limited = ctx.WithTimeout(kPublishLimit);
  cloud::Plot plot{.Sheet = base::Json(file.SheetWords(now, words)).dump(), .PDF = std::move(*pdf),
                   .PNG = std::move(*png)};
  return Cloud->PublishPlot(limited, file.PlotID, plot);
}

void PlotPublisher::PlotSaved() {
  if (!Stage || !Settings || !WhyNot(false).empty()) return;
  {
    base::MutexLock lock(plotMu_);
    // Each save overwrites the one due time instead of queueing another: saves at 0, 2 and 4 s
    // leave a single publish due at 9 s.
    due_ = base::ClockOr(clock).Mono() + kRepublishDelay;
  }
  cv_.NotifyAll();
}

base::Error PlotPublisher::Serve(std::stop_token stop) {
  base::Clock& c = base::ClockOr(clock);
  base::MutexLock lock(plotMu_);
  while (!stop.stop_requested()) {
    if (!due_) {
      // The 24 hours are just a cap on one wait; when it runs out the loop finds nothing due and
      // waits again.
      c.WaitFor(lock, cv_, stop, std::chrono::hours(24), [&]() NO_THREAD_SAFETY_ANALYSIS { return due_.has_value(); });
      continue;
    }
    const base::MonoTime at = *due_;
    // A later save moves the time on; the wait then starts over.
    if (c.WaitUntil(lock, cv_, stop, at, [&]() NO_THREAD_SAFETY_ANALYSIS { return due_ != at; })) continue;
    // The wait also ends early on a stop, which would otherwise look like the due time and start a
    // publish.
    if (stop.stop_requested()) break;
    // Cleared before the lock is let go. A save that comes in during the upload then sets a new
    // time for the next round, which clearing afterwards would wipe out.
    due_.reset();
    lock.Unlock();
    Fire(stop);
    lock.Lock();
  }
  return {};
}

void PlotPublisher::Fire(std::stop_token stop) {
  if (!Stage || !Settings) return;
  // The file as saved, not a copy from before the save.
  band::Parsed p = band::Load(Stage->File());
  // A plot without an id has no address to go to, so saves publish nothing until a print has given
  // it one.
  if (!p.file || p.file->PlotID.empty()) return;
  band::File file = std::move(*p.file);
  floor::WithColors(*Stage, file);
  base::Error err = Publish(base::Context(std::move(stop)), file, base::ClockOr(clock).Now());
  if (err) {
    Logger().Warn("admin: stage plot not published", {{"band", file.Band}, {"error", err}});
  } else {
    Logger().Info("admin: stage plot published", {{"band", file.Band}});
  }
}

namespace {

void PrintRoute(const PlotPublisher& p, bool show, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(p.Stage, w)) return;
  std::string paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); },
                         admin::kit::kMaxLargeBody)) {
    return;
  }
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto file = floor::PlotFile(*p.Stage);
  if (!file) return admin::kit::Fail(w, file.error());
  // One time serves both the uploaded and the printed copy, so their dates agree.
  const base::Time now = base::ClockOr(p.clock).Now();
  const std::string url = PlotURL(p.Cloud.get(), file->PlotID);
  const band::PlotWords words =
      settings::BandPlotWords(p.Settings ? p.Settings->CurrentPlotWords() : settings::PlotWords{});
  // The paper goes to a venue: it carries the code only where the address
  // can be online, and none of the notes, which are the operator's and go
  // to the page (X-Plot-Note).
  const bool online = p.Cloud && !p.Cloud->URL.empty();
  band::PrintOptions o{.Paper = paper,
                       .Time = now,
                       .URL = online ? url : std::string(),
                       .Words = words,
                       .GearSizes = &p.Stage->Tables->GearSizes()};
  base::Logger& log = base::LoggerOr(p.Log);
  bool published = false;
  std::string note;
  // Without a cloud address the note is the not-online one, even on a planning show's server; with
  // an address, WhyNot can only object to the show.
  if (std::string why = online ? p.WhyNot(show) : NotOnline(p.Cloud.get()); !why.empty()) {
    note = why;
    log.Warn("admin: stage plot not published", {{"band", file->Band}, {"why", why}});
  } else if (base::Error err = p.Publish(base::Context(r.Stop()), *file, now)) {
    note = base::Is(err, cloud::ErrNotSetUp) ? NotOnline(p.Cloud.get()) : std::string(kStale);
    log.Warn("admin: stage plot not published", {{"band", file->Band}, {"error", err}});
  } else {
    published = true;
  }
  // The options were settled before the upload, so a refused upload leaves the code on the paper:
  // an earlier copy may still be at that address.
  auto pdf = file->Print(o);
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  log.Info("admin: stage plot printed",
           {{"band", file->Band}, {"published", published ? "yes" : "no"}, {"remote", r.Remote.String()}});
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "application/pdf");
  h.Set("Content-Disposition", admin::kit::AttachmentHeader(PlotFileName(file->Band, words.Or().Title)));
  h.Set("Cache-Control", "no-store");
  h.Set("X-Plot-URL", url);
  h.Set("X-Plot-Published", published ? "yes" : "no");
  if (!note.empty()) h.Set("X-Plot-Note", note);
  w.WriteHeader(200);
  (void)w.Write(*pdf);
}

}  // namespace

admin::kit::RouteGroup RegisterPrint(PrintContext c) {
  return [p = std::move(c.Plots), show = c.Show](httpd::Router& t) {
    (void)t.Handle("POST /api/stage/print", mark::kOperator,
                   [p, show](httpd::ResponseWriter& w, httpd::Request& r) { PrintRoute(*p, show, w, r); });
  };
}

}  // namespace tovanel::stage::floor::web
