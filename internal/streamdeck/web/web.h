#pragma once
// The Stream Deck page's routes: the options the page shows, the Companion
// file to download, and the countdown text the file's button reads.
//
//   routes.push_back(streamdeck::web::Register({.Monitor = mon, .OSCPort = 2223, .Cues = ..., .Log = log}));
//
// Every source is a seam the composition root fills from what the engine
// has; an unset one means the engine has none of it, and its buttons are
// left off the page.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/serviceplan/service.h"
#include "internal/streamdeck/streamdeck.h"

namespace tovanel::monitor {
class Monitor;
}

namespace tovanel::streamdeck::web {

struct Context {
  std::shared_ptr<monitor::Monitor> Monitor{};  // the listeners, in its order
  int OSCPort = 0;                              // the console's OSC port, which the listeners answer on
  // The macros' names in cue-list order.
  std::function<std::vector<std::string>()> Cues{};
  // The band's singers: each vocal input with a console path.
  std::function<std::vector<streamdeck::Lead>()> Leads{};
  // House music is set up and ready.
  std::function<bool()> House{};
  // Today's Go panel labels, and whether Go Live steps today's service.
  std::function<std::vector<std::string>()> Timeline{};
  std::function<bool()> GoLive{};
  bool Tempo = false;  // the user-controls service is there
  // What comes next, from the service plans; unset: no plans, no countdown.
  std::function<base::Result<std::optional<serviceplan::NextUp>>()> Next{};
  std::function<std::string()> Edition{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/streamdeck, GET /api/streamdeck/companion, GET
// /api/streamdeck/countdown.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::streamdeck::web
