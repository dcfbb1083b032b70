// Finding the console again when its address changed: every console that
// answers on the networks this computer is on, and using one of them,
// which saves its address as the console's host and restarts the engine.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/discovery/discovery.h"
#include "internal/settings/settings.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

namespace {

// Long enough for a console busy with a show to answer, short enough for a
// person waiting on the button.
constexpr auto kScanFor = std::chrono::milliseconds(1500);

void ScanConsoles(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // A person who leaves the page ends the wait with it.
  auto found = discovery::Scan(r.Stop(), p.DiscoveryPort, kScanFor, {.Interfaces = p.ScanInterfaces, .Deadline = {}});
  if (!found) {
    return admin::kit::WriteJSONStatus(w, 503,
                                  base::Json{{"error", "Couldn't look for consoles: " + found.error().Message()}});
  }
  base::Json list = base::Json::array();
  for (const discovery::Found& f : *found) {
    list.push_back(detail::FoundConsole(p, f.Name, f.Hardware, f.From));
  }
  admin::kit::WriteJSON(w, base::Json{{"consoles", std::move(list)}});
}

void UseConsole(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // Like every settings change, the address waits while the rack is locked.
  if (admin::kit::RefuseShowMode(w, p.RackLocked)) return;
  if (!p.Settings->Store) {
    return admin::kit::WriteJSONStatus(
        w, 404, base::Json{{"error", "the engine runs without a configuration file, so it can't keep an address"}});
  }
  std::string address;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "address", address); })) return;
  // Only an address a scan can answer from: nothing else reaches the file.
  auto ip = base::Endpoint::FromAddress(address, 0);
  if (!ip || !ip->IsV4() || ip->Address() != address) {
    return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "the console's address should look like 192.168.1.62"}});
  }
  auto saved = p.Settings->Store->Patch([&](settings::Doc& doc) {
    if (!doc.is_object()) doc = base::Json::object();
    if (!doc.contains("console") || !doc["console"].is_object()) doc["console"] = base::Json::object();
    doc["console"]["host"] = address;
  });
  if (!saved) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", saved.error().Message()}});
  base::LoggerOr(p.Log).Info("admin: console address set",
                               {{"host", address}, {"backup", *saved}, {"remote", detail::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"host", address}, {"restarting", static_cast<bool>(p.Settings->Restart)}});
  if (p.Settings->Restart) {
    // The answer goes out first, so the page knows to wait for the engine.
    (void)w.Flush();
    p.Settings->Restart();
  }
}

}  // namespace

void RouteConsoleScan(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  detail::On(t, c, "POST /api/setup/scan", mark::kNone, ScanConsoles);
  detail::On(t, c, "POST /api/setup/console", mark::kSettings, UseConsole);
}

}  // namespace tovanel::console::web
