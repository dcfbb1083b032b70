// The first connect: whether the console in use has been met before, read
// into Tovanel, put off or backed up, and the backup taken before anything
// is read. The first-connect state is the console's record (consoles.json),
// the backup store's list and the session monitor's last probe, read anew
// on each request; nothing here writes to the console.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/reach.h"
#include "internal/base/log.h"
#include "internal/console/backups.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/state/cache.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

void to_json(base::Json& j, const FirstConnect& f) {
  auto info = [](const console::BackupInfo& b) { return base::Json::parse(b.ToJSON()); };
  j = base::Json::object();
  j["reachable"] = f.Reachable;
  if (!f.Console.empty()) j["console"] = f.Console;
  j["untouched"] = f.Untouched;
  if (!f.Discovered.IsZero()) j["discovered"] = f.Discovered;
  if (!f.Skipped.IsZero()) j["skipped"] = f.Skipped;
  if (!f.Band.empty()) j["band"] = f.Band;
  if (f.Backup) j["backup"] = info(*f.Backup);
  if (!f.BackingUp.empty()) j["backing_up"] = f.BackingUp;
  if (f.FirstBackup) j["first_backup"] = info(*f.FirstBackup);
  if (f.Reading) j["reading"] = true;
  if (f.NoBand) j["no_band"] = true;
  j["reach"] = f.Reach;
}

FirstConnect FirstConnectOf(const Context& p) {
  FirstConnect f;
  std::string name, serial;
  if (p.Monitor) {
    const monitor::Console c = p.Monitor->Status().Console;
    f.Reachable = c.Reachable;
    f.Console = c.Name;
    name = c.Name;
    serial = c.Serial;
  }
  f.Reach = p.Console->ConsoleReach();
  stage::Service* svc = p.Stage.get();
  const std::string file = svc ? svc->File() : "";
  f.NoBand = svc != nullptr && file.empty();
  if (!name.empty() || !serial.empty()) f.Identity = name + " " + serial;

  // Only a person's backup counts as Tovanel holding something of its own:
  // the automatic ones ("Before Tovanel…", "Before reading your setup…")
  // are the engine's.
  bool person_saved = false;
  if (p.Backups) {
    f.BackingUp = p.Backups->Running();
    if (auto list = p.Backups->List(); list && !f.Identity.empty()) {
      for (const console::BackupInfo& b : *list) {
        if (b.Console != f.Identity) continue;
        if (!f.Backup) f.Backup = b;
        if (!b.Auto) person_saved = true;
      }
    }
  }
  if (p.State) f.Reading = !p.State->Readiness().Complete;
  if (svc == nullptr || f.Identity.empty()) return f;

  bool read_or_put_off = false;
  if (svc->Consoles) {
    auto [rec, ok] = svc->Consoles->Get(f.Identity);
    if (ok) {
      f.Discovered = rec.Discovered;
      f.Skipped = rec.Skipped;
      f.Band = rec.Band;
      read_or_put_off = !rec.Discovered.IsZero() || !rec.Skipped.IsZero();
      if (!rec.Backup.empty() && p.Backups) {
        // A deleted backup, or one another console's record names, is no
        // backup of this console.
        if (auto info = p.Backups->Info(rec.Backup); info && info->Console == f.Identity) f.FirstBackup = *info;
      }
    }
  }
  // A band file counts only when its view can be built: a path to a file
  // that is gone or broken is nothing set up.
  const bool band_in_use = !file.empty() && stage::views::ViewOf(*svc).has_value();
  const bool venue_chosen = svc->Venues && svc->Venues->Current().has_value();
  f.Untouched = f.Reachable && !read_or_put_off && !band_in_use && !venue_chosen && !person_saved;
  return f;
}

namespace {

void SetupFirst(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, FirstConnectOf(p));
}

void SetupFirstBackup(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Backups) return admin::kit::PlainError(w, detail::kNeedsBackups, 404);
  if (!FirstConnectOf(p).Reachable) {
    return admin::kit::WriteJSONStatus(
        w, 503,
        base::Json{{"error",
                    "Tovanel can't reach the console, so it couldn't back it up. Check that it's on and connected, "
                    "then try again."}});
  }
  base::Logger& log = base::LoggerOr(p.Log);
  // Waits for another backup job rather than refusing, for as long as the
  // work may take; a client that goes away doesn't end it.
  detail::Work work(r);
  auto info = p.Backups->TakeFirstRead(work.Ctx());
  if (!info) {
    log.Warn("admin: first connect's backup failed", {{"error", info.error()}});
    return detail::BackupFail(p, w, info.error(), "first connect's backup");
  }
  if (p.Stage && p.Stage->Consoles && !info->Console.empty()) {
    auto [rec, err] = p.Stage->Consoles->Update(info->Console, [&](stage::ConsoleRecord& c) { c.Backup = info->ID; });
    if (err) log.Warn("admin: recording first connect's backup", {{"error", err.Message()}});
  }
  log.Info("console backup saved",
           {{"name", info->Name}, {"bytes", info->Size}, {"settings", info->Values}, {"by", "first connect"}});
  admin::kit::WriteJSON(w, base::Json::parse(info->ToJSON()));
}

}  // namespace

void RouteFirstConnect(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  detail::On(t, c, "GET /api/setup/first", mark::kAnyPhone, SetupFirst);
  detail::On(t, c, "POST /api/setup/first/backup", mark::kOperator, SetupFirstBackup);
}

}  // namespace tovanel::console::web
