#pragma once
// The console tools' routes, on the services they use alone: console
// backups (list, save, restore, delete), the comparison of a backup with the
// console and the put-back of only what differs, the show-load preview of
// another console's backup, the first connect with its first backup, finding
// the console again and the set-up checklist. The handlers keep no state of
// their own: the backup store runs one backup job at a time, the state cache
// and the change service guard their own.
//
// The small rules below are shared by the pages and their tests: the facts
// line of a backup, a console's name from its identity, which settings are
// loud, and the show-load words; the comparison's own are the console's
// (console/backup_compare.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/context.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/console/backup_compare.h"
#include "internal/discovery/discovery.h"
#include "internal/osc/osc.h"
#include "internal/settings/current.h"

namespace tovanel::base {
class Clock;
}
namespace tovanel::console {
class Backups;
}  // namespace tovanel::console
namespace tovanel::stage {
class Service;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::console::web {

// A listener of the running configuration, as the set-up page names the
// apps' connections.
struct AppListener {
  std::string Name{};
  std::string Address{};
  std::string VirtualName{};
};

struct Context {
  // The backup store; absent: the backup routes answer 404.
  std::shared_ptr<console::Backups> Backups{};
  // The stage service: its rack lock, its labeller and its one console
  // write (Apply); absent: the put-back answers 404.
  std::shared_ptr<stage::Service> Stage{};
  base::Clock* clock = nullptr;  // the engine's local time for names and "Today"; the system clock when null
  // The port consoles answer the scan on (2222) and the interfaces it asks
  // on (the system's when unset); a test's own in its namespace.
  int DiscoveryPort = 2222;
  discovery::InterfaceLister ScanInterfaces{};
  // The console's host and the listeners as the running configuration has
  // them; the host is the backup store's console address when empty.
  std::string Host{};
  std::vector<AppListener> Listeners{};
  std::shared_ptr<base::Logger> Log{};
  // The configuration file and its restart, and show mode, while which
  // settings wait (unset: never locked).
  std::shared_ptr<settings::Current> Settings = std::make_shared<settings::Current>();
  std::function<bool()> RackLocked{};
  // The console's reach.
  std::shared_ptr<admin::kit::ConsoleWatch> Console = std::make_shared<admin::kit::ConsoleWatch>();
  // The live console's session monitor, state cache and its full read.
  std::shared_ptr<monitor::Monitor> Monitor{};
  std::shared_ptr<state::Cache> State{};
  std::function<bool()> RefreshState{};
};

// GET and POST /api/backups, POST /api/backups/restore and /delete; GET
// /api/backups/diff and POST /api/backups/restore-diff; GET
// /api/backups/load (what loading another console's backup changes); the
// first connect: GET /api/setup/first and POST /api/setup/first/backup;
// finding the console again: POST /api/setup/scan and /api/setup/console;
// the set-up checklist: GET /api/setup/status, POST /api/setup/test and GET
// /api/setup/interfaces.
admin::kit::RouteGroup Register(Context c);

// ---- Long console work and the comparison (the show pages' too) ----

// The long console work a request started, as its caller (assistant::Work).
class Work : public assistant::Work {
 public:
  explicit Work(const httpd::Request& r);
};

// Answers a failure of backup work (doing names it in the log): busy 409
// with retry, another console's backup 409 with other_console, a console
// that doesn't answer 503 with retry, else 422.
void BackupFail(const Context& p, httpd::ResponseWriter& w, const base::Error& err, std::string_view doing);

// The backup compared with the state cache now (console::Differences),
// with the stage's labels. Only Backups, State and Stage (its labeller)
// are read.
base::Result<Comparison> Differences(const Context& p, std::string_view id);

// ---- A backup's facts line ----

// When the backup was taken, read in the zone of now: "Today 3:04 PM",
// "Yesterday 11:50 PM", "Jan 2, 9:05 AM", "Dec 31, 2025, 11:50 PM".
std::string BackupWhen(base::Time t, base::Time now);
// "999 bytes", "168 KB", "25.6 MB" (decimal units).
std::string FileSize(int64_t bytes);
// "25,590".
std::string Thousands(int64_t n);
// "<when> · <size> · <values> settings".
std::string BackupFacts(base::Time t, int64_t size, int64_t values, base::Time now);

// The console's name in an identity (name, blank, serial): the serial left
// out; "an unknown console" for an empty identity.
std::string ConsoleName(std::string_view identity);
// A backup's name as it is kept: white space trimmed, at most 80 bytes, cut
// at a character boundary so the name stays valid UTF-8.
std::string BackupName(std::string_view typed);

// ---- The loud settings of a comparison ----

// Whether a setting is a level or mute: it ends in /fdr, /mute, /gain,
// /lvl or /on, or lies under /main/.
bool Loud(std::string_view path);
// How many of the paths are loud.
size_t LoudCount(const std::vector<std::string>& paths);

// ---- Show-load words ----

// The area keys in listing order: channels, buses, mains, monitors, fx,
// routing, dca, other.
const std::vector<std::string>& AreaOrder();
// The area a setting is grouped under (routing tried first).
std::string AreaOf(std::string_view path);
// The area's title; "" for a key that is not an area.
std::string AreaTitle(std::string_view key);
// The words for a socket group code: "console" for LCL, "AES50 A" for A;
// "" for a code the table lacks.
std::string SocketGroupWords(std::string_view code);
// A socket named as a person says it: "Console input 8" for a setting
// under /io/in/LCL/8/; "" for any other path.
std::string SocketWords(std::string_view path);
// One difference in the change lines' words, what loading does to it:
// "Kick · Fader: −5 dB → −8 dB", "OH R · Muted", a socket's as "Console
// input 8, gain: 0 dB → +20 dB".
std::string ExampleWords(const assistant::Service& words, const Difference& d);

}  // namespace tovanel::console::web
