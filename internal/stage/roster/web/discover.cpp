// The first connect's routes: what was read from the console, putting the
// reading off, and asking for an early re-read. Nothing here sends anything
// to the console.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::roster::web {

namespace {

// The key of the console's record: its name, a blank and its serial number
// as the session monitor last heard them (kept while it doesn't answer),
// empty while neither is known; without a monitor, the connected console's.
std::string Identity(const Context& p) {
  if (p.Monitor) {
    const monitor::Console c = p.Monitor->Status().Console;
    return c.Name.empty() && c.Serial.empty() ? "" : c.Name + " " + c.Serial;
  }
  if (!p.Console) return "";
  auto c = p.Console();
  return c ? *c : "";
}

// The band file this console's record names: what a save replaces.
std::string Previous(const Context& p, const stage::Service& svc) {
  const std::string identity = Identity(p);
  if (!svc.Consoles || identity.empty()) return "";
  auto [rec, ok] = svc.Consoles->Get(identity);
  return ok ? rec.Band : "";
}

// The reading as the page shows it, with the token its save sends back.
base::Result<roster::Discovery> Reading(const Context& p, const stage::Service& svc) {
  auto d = roster::Discover(svc);
  if (!d) return d;
  // What an earlier first connect of this console saved: saving again
  // updates it.
  if (svc.Consoles) {
    auto [rec, ok] = svc.Consoles->Get(Identity(p));
    if (ok && !rec.Discovered.IsZero()) {
      roster::DiscoverHave have{.Band = rec.Band};
      if (svc.Venues) {
        if (auto venue = svc.Venues->Current()) have.Venue = venue->Name;
      }
      d->Have = std::move(have);
    }
  }
  d->Token = roster::DiscoveryToken(*d, Previous(p, svc));
  return d;
}

void ViewDiscovery(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  auto d = Reading(p, *svc);
  if (!d) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", d.error().Message()}});
  admin::kit::WriteJSON(w, *d);
}

void Skip(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  if (!svc->Consoles) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", stage::kNoConsoleRecords}});
  const base::Time now = base::ClockOr(p.clock).Now().UTC().Truncate(std::chrono::seconds(1));
  auto [rec, err] = svc->Consoles->Update(Identity(p), [&](stage::ConsoleRecord& r) { r.Skipped = now; });
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void ReadAgain(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!p.RefreshState) {
    return admin::kit::WriteJSONStatus(
        w, 404,
        base::Json{{"error",
                    "Tovanel can't read the console again from here: it reads it again by itself every few minutes"}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", p.RefreshState()}});
}

bool KnownSaveKey(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.Key == key) || ...); }, roster::DiscoverSave::Fields());
}

void SaveDiscovery(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  roster::DiscoverSave edits;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            // A body of other keys is a mistake, not "save as proposed".
            base::RequireObject(j, false);
            for (const auto& [key, value] : j.items()) {
              if (!KnownSaveKey(key)) throw base::JSONError(fmt::format("unknown field {}", base::Quote(key)));
            }
            j.get_to(edits);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  const std::string identity = Identity(p);
  auto [saved, err] = roster::SaveDiscovery(*svc, BandsDir(HomeOf(p)), Previous(p, *svc), edits);
  // Reviewed on another reading, or sent with none: the reading as it is
  // now, for the page to show again with the corrections kept.
  if (base::Is(err, stage::ErrStale)) {
    auto fresh = Reading(p, *svc);
    if (!fresh) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", fresh.error().Message()}});
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"stale", true}, {"discovery", *fresh}});
  }
  if (!err) err = UseBand(p, *svc, saved->File, false).second;
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", admin::kit::ErrorText(err)}});
  if (svc->Consoles && !identity.empty()) {
    const base::Time now = base::ClockOr(p.clock).Now().UTC().Truncate(std::chrono::seconds(1));
    auto [rec, uerr] = svc->Consoles->Update(identity, [&](stage::ConsoleRecord& c) {
      c.Discovered = now;
      c.Band = saved->File;
      c.Venue = saved->Venue;
    });
    if (uerr) base::LoggerOr(p.Log).Warn("admin: recording the console as read", {{"error", uerr.Message()}});
  }
  // The people found are offered by role when the next service is planned;
  // one that can't be remembered doesn't undo the save.
  if (p.Services) {
    for (const auto& person : saved->Roles) {
      if (base::Error perr = p.Services->AddPerson(person.Role, person.Name)) {
        base::LoggerOr(p.Log).Warn("admin: remembering a discovered person",
                                   {{"name", person.Name}, {"role", person.Role}, {"error", perr.Message()}});
      }
    }
  }
  base::LoggerOr(p.Log).Info("admin: console setup read into Tovanel",
                             {{"file", saved->File},
                              {"venue", saved->Venue},
                              {"people", static_cast<int64_t>(saved->Roles.size())},
                              {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"saved", *saved}});
}

}  // namespace

void RouteDiscover(Handlers& on) {
  on("GET /api/discover", mark::kAnyPhone, ViewDiscovery);
  on("POST /api/discover/skip", mark::kOperator, Skip);
  on("POST /api/discover/read", mark::kOperator, ReadAgain);
  on("POST /api/discover/save", mark::kConsole | mark::kOperator, SaveDiscovery);
}

}  // namespace tovanel::stage::roster::web
