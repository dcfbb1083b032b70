#pragma once
// The stage plot as a PDF download, kept online at a fixed address: POST
// /api/stage/print, publishing one band file's plot, and publishing again
// 5 s after the last save of the band file in use. The composition root
// makes one publisher, puts its routes in its list of features, points the
// stage service's Saved hook and the stage pages' PlotSaved at it, and runs
// it among the run's services, so the timer's thread ends with the run:
//
//   auto plots = std::make_shared<stage::floor::web::PlotPublisher>();
//   plots->Stage = core.Stage;
//   plots->Cloud = link;                    // may be absent
//   plots->Settings = settings;             // the edition's plot words
//   routes.push_back(stage::floor::web::RegisterPrint({.Plots = plots}));
//   core.Stage->Saved = [plots] { plots->PlotSaved(); };
//   services.push_back(app::ServiceOf("stage plot", plots));

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/settings/current.h"

namespace tovanel::band {
struct File;
}
namespace tovanel::cloud {
class Client;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::floor::web {

// How long after the last save the plot goes online again.
inline constexpr base::Duration kRepublishDelay = std::chrono::seconds(5);
// The most an upload of the plot may take.
inline constexpr base::Duration kPublishLimit = std::chrono::seconds(20);

class PlotPublisher {
 public:
  std::shared_ptr<stage::Service> Stage;   // absent: the route answers 404, saves publish nothing
  std::shared_ptr<cloud::Client> Cloud;    // absent or without an address: nothing goes online
  // The edition whose plot words the plot is drawn in; absent: nothing is
  // published on a save.
  std::shared_ptr<const settings::Current> Settings;
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;            // the system clock when null

  // Why the plot can't be published, first match: a planning show's server
  // (show), then no cloud address; "" when nothing stands in the way.
  std::string WhyNot(bool show) const;
  // Prints the PDF ("Updated" at now), draws the PNG at scale 4 and uploads
  // both with the sheet, in the edition's plot words, within 20 s of ctx.
  base::Error Publish(const base::Context& ctx, const band::File& file, base::Time now) const;

  // Asks for a publish 5 s after the last call; a burst of saves gives one.
  void PlotSaved() EXCLUDES(plotMu_);
  // The timer's thread: fires the pending publish when it is due, with
  // stop as the upload's stop, until stop is requested. Without it running
  // nothing is re-published.
  base::Error Serve(std::stop_token stop) EXCLUDES(plotMu_);

 private:
  void Fire(std::stop_token stop) EXCLUDES(plotMu_);
  base::Logger& Logger() const;

  base::Mutex plotMu_;  // a leaf: due_ only, let go while the plot is published
  base::CondVar cv_;
  std::optional<base::MonoTime> due_ GUARDED_BY(plotMu_);
};

struct PrintContext {
  std::shared_ptr<PlotPublisher> Plots{};
  bool Show = false;  // a planning show's server: the print is never published
};

// POST /api/stage/print.
admin::kit::RouteGroup RegisterPrint(PrintContext c);

// The download's name: the band's name with / \ : * ? " < > | and control
// characters made "-", a blank, the title in lower case and ".pdf".
std::string PlotFileName(std::string_view band, std::string_view title);

}  // namespace tovanel::stage::floor::web
