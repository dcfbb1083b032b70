#pragma once
// What the tool pages share (this package's .cpp files and tests only): the
// live console as the pages see it, the context of long console work, the
// one failure answer of backup work and the comparison with a backup.

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/admin/kit/reach.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/console/backups.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"
#include "internal/osc/osc.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web::detail {

inline constexpr std::string_view kNeedsBackups = "console backups need the assistant (on by default)";
inline constexpr std::string_view kNeedsCache = "comparing needs the state cache (on by default)";
inline constexpr std::string_view kNeedsStage =
    "the stage view needs the state cache and the assistant (both on by default)";
// The most settings a put-back writes; above it the full restore is the way.
inline constexpr size_t kMaxPutBack = 3000;

// The connected console as the pages see it.
struct LiveConsole {
  std::string Identity;  // name, blank, serial; "" while the console hasn't said
  std::string Name;
  std::string Host;  // without port
  bool Reachable = false;
};
void to_json(base::Json& j, const LiveConsole& c);

// The live console from the backup store's client address and the session
// monitor's last probe. Never fails; what is unknown stays empty.
LiveConsole LiveConsoleOf(const Context& p);
// The host part of the backup store's console address; "" without one.
std::string ConsoleHost(const Context& p);

// Shared with the show pages, declared in web.h.
using web::BackupFail;
using console::Comparison;
using console::Difference;
using web::Differences;
using web::Work;

// A handler of these pages, and its registration on the route table with
// the one context.
using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
void On(httpd::Router& t, const std::shared_ptr<const Context>& c, const char* pattern, httpd::Marks marks, Handler h);

}  // namespace tovanel::console::web::detail

namespace tovanel::console::web {

// The first connection to the console in use, as GET /api/setup/first
// answers it (JSON keys in this order; empty texts, unset times, false
// switches and absent backups are left out, but reachable, untouched and
// reach are always there).
struct FirstConnect {
  bool Reachable = false;  // the session monitor's last probe answered
  std::string Console{};   // the console's name as last heard
  std::string Identity{};  // never sent: name, blank, serial; "" when both are empty
  bool Untouched = false;  // it answers and Tovanel holds nothing of its own for it yet
  base::Time Discovered{};
  base::Time Skipped{};
  std::string Band{};  // the band file reading it produced
  std::optional<console::BackupInfo> Backup{};       // its newest backup, automatic or not
  std::string BackingUp{};                           // what the backup store is doing now
  std::optional<console::BackupInfo> FirstBackup{};  // the first connect's, while it is there and this console's
  bool Reading = false;                              // the state cache's first read is not done
  bool NoBand = false;                               // the stage service has no band file set
  admin::kit::ConsoleReachView Reach{};
};
void to_json(base::Json& j, const FirstConnect& f);

// The first-connect state now. Never fails: what the server lacks stays at
// its zero value. Its one side effect is the console reach's remembering.
FirstConnect FirstConnectOf(const Context& p);

}  // namespace tovanel::console::web

namespace tovanel::console::web::detail {

// The client's address for the log lines.
std::string Remote(const httpd::Request& r);

// The console's host as configured (Context::Host, else the backup store's).
std::string ConfiguredHost(const Context& p);
// A console that answered at address, as the set-up routes list it: name,
// model, address, and in_use when that is the configured host.
base::Json FoundConsole(const Context& p, const std::string& name, const std::string& model,
                        const std::string& address);

// Restores backup id on the live console (confirm: the live console's
// identity, for another console's show) and answers as the restore route
// does; the state cache reads the console again after it.
void Restore(const Context& p, httpd::ResponseWriter& w, httpd::Request& r, const std::string& id,
             const std::string& confirm);

// While the rack is locked (show mode): answers 409 with show_mode and
// returns true; the caller stops.
bool ShowMode(const Context& p, httpd::ResponseWriter& w);

}  // namespace tovanel::console::web::detail

namespace tovanel::console::web {

// Each file's group, in the order Register adds them.
void RouteBackups(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteConsoleEdit(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteShowLoad(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteFirstConnect(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteConsoleScan(const std::shared_ptr<const Context>& c, httpd::Router& t);
void RouteSetupPage(const std::shared_ptr<const Context>& c, httpd::Router& t);

}  // namespace tovanel::console::web
