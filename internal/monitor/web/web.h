#pragma once
// The session monitor's pages: the engine's status, the sessions' history
// and the OSC log, each also as a download, and ending a session or
// blocking and unblocking a client.

#include <memory>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::monitor {
class Monitor;
}

namespace tovanel::monitor::web {

struct Context {
  // The console's session monitor; absent: the routes answer that it is
  // not running.
  std::shared_ptr<monitor::Monitor> Monitor{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/status, /api/history, /api/history.jsonl, /api/osc and
// /api/osc.jsonl; POST /api/sessions/disconnect, /api/clients/block and
// /api/clients/unblock.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::monitor::web
