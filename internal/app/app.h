#pragma once
// One run of the engine: builds every service in a fixed order, serves them
// until the stop, a failure or a restart, and tears them down.
//
//   for (;;) {
//     base::Error err = app::Run(stop, cfg, log);
//     if (base::Is(err, app::ErrRestart) && !stop.stop_requested()) { reload cfg; continue; }
//     ...
//   }

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/httpd/marks.h"

namespace tovanel::admin {
class Server;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::settings {
struct Refusal;
}

namespace tovanel::app {

struct Core;
class Plans;
struct Web;

// What outlives one run, kept by the process's main across restarts and
// handed to every run (the copies of the live console into a virtual one,
// which go on while the run restarts). Its end stops and joins what it
// holds.
struct Lasting;
std::shared_ptr<Lasting> NewLasting();

// The error a run ends with when a restart was asked for.
inline const base::Error ErrRestart = base::NewError("restart requested");

// The engine's version text ("0.4.8").
std::string_view Version();

// What a run has built, handed to RunOptions::OnBuilt once all of it is
// wired and before any of it serves. The parts whose pages have not arrived
// yet (the planning, virtual-console and update managers) are reached
// through it by the tests, and the browser tests' engine puts a state on
// the pages that nothing in the run can reach yet (a lead alert).
struct Built {
  app::Core* Core = nullptr;              // the live console's
  std::shared_ptr<admin::Server> Admin;   // none with admin.listen "off"
  const app::Web* Web = nullptr;          // its capabilities; none with admin.listen "off"
  std::shared_ptr<app::Plans> Plans;
  std::shared_ptr<const cues::Importer> RundownReader;  // the live server's reader of run sheets
};

struct RunOptions {
  // Called once per run on the building thread.
  std::function<void(const Built&)> OnBuilt = {};
  // The process's; none: the run makes its own, which ends with it.
  std::shared_ptr<app::Lasting> Lasting = {};
  // The lines the engine's logger wrote last, which beta reports carry;
  // none: they carry no log.
  std::shared_ptr<const base::RecentLog> Recent = {};
  // The settings the restart before this run couldn't serve on (the run is
  // on the ones before them): said in health and on the settings page.
  std::shared_ptr<const settings::Refusal> Refused = {};
  // Ends the run right after OnBuilt, before any service starts: what was
  // built is only looked at.
  bool BuildOnly = false;
  // Called, on a run that is BuildOnly, with what the web server serves
  // ("GET /api/sessions", one pattern each, sorted, with the marks it was
  // registered with): its route table with every feature's routes
  // registered, and what is answered before it; not called when
  // admin.listen is off.
  std::function<void(const std::vector<std::pair<std::string, httpd::Marks>>&)> OnRoutes = {};
};

// Serves one run until stop is requested, a service fails or a restart is
// asked for, and returns after every service and thread of the run has
// ended: no error after a clean stop, ErrRestart after a restart, "stopped: "
// and the first failure, or the error that kept the run from starting.
base::Error Run(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log);
// Run with options.
base::Error RunWith(std::stop_token stop, const config::Config& cfg, std::shared_ptr<base::Logger> log,
                    const RunOptions& opts);

}  // namespace tovanel::app
