// The set-up checklist's own answers: asking one typed address who it is,
// this computer's networks, and where each step stands (the console, its
// newest backup, the band, the apps' listeners and the stage plot). The
// scan the page lists consoles from is consolescan.cpp's.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/discovery/discovery.h"
#include "internal/stage/service.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

namespace detail {

std::string ConfiguredHost(const Context& p) { return p.Host.empty() ? ConsoleHost(p) : p.Host; }

base::Json FoundConsole(const Context& p, const std::string& name, const std::string& model, const std::string& address) {
  base::Json c{{"name", name}, {"model", model}, {"address", address}};
  if (address == ConfiguredHost(p)) c["in_use"] = true;
  return c;
}

}  // namespace detail

namespace {

// A console on the same network answers within milliseconds; a second is
// a person's patience for one button.
constexpr auto kTestFor = std::chrono::milliseconds(1000);

void TestConsole(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string typed;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "host", typed, "type the WING's address, like 192.168.1.20");
      }))
    return;
  const std::string host(base::TrimSpace(typed));
  // A name would hold this request on the resolver for as long as it
  // takes, so only an address is asked.
  if (host.empty() || host.front() == '[' || !base::Endpoint::FromAddress(host, 0)) {
    return admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error", fmt::format("{} isn't an IP address: type the WING's address, like 192.168.1.20",
                                         base::Quote(typed))}});
  }
  auto at = base::Endpoint::FromAddress(host, 0);
  if (!at->IsV4()) {
    return admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error", fmt::format("{} is an IPv6 address, and the WING answers on IPv4 only: type its "
                                         "address, like 192.168.1.20",
                                         base::Quote(typed))}});
  }
  auto id = discovery::QueryConsole(r.Stop(), host, p.DiscoveryPort, kTestFor);
  // A port refused at that address is no console there either: the person
  // reads the one sentence a quiet address gets, not the socket's words.
  if (!id && base::Is(id.error(), base::ErrConnRefused)) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", fmt::format("console {} did not answer WING?", host)}});
  }
  if (!id) return admin::kit::Fail(w, id.error());
  admin::kit::WriteJSON(w, base::Json{{"console", detail::FoundConsole(p, id->Name, id->Hardware, host)}});
}

void Interfaces(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto list = p.ScanInterfaces ? p.ScanInterfaces() : discovery::ListInterfaces();
  if (!list) {
    return admin::kit::WriteJSONStatus(
        w, 503, base::Json{{"error", "Couldn't list this computer's networks: " + list.error().Message()}});
  }
  base::Json out = base::Json::array();
  for (const discovery::Interface& i : *list) {
    if (!i.Up || i.Loopback) continue;
    base::Json addrs = base::Json::array();
    for (const discovery::InterfaceAddr& a : i.Addrs) {
      addrs.push_back(fmt::format("{}/{}", a.Address.Address(), a.PrefixLen));
    }
    if (!addrs.empty()) out.push_back(base::Json{{"name", i.Name}, {"addresses", std::move(addrs)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"interfaces", std::move(out)}});
}

// The stage plot as the page draws it; null without a band file that
// loads. Everyone is drawn in the colour the stage gives them.
base::Json PlotOf(const stage::Service* svc) {
  if (!svc || svc->File().empty()) return nullptr;
  auto file = svc->Load();
  if (!file) return nullptr;
  file->AssignColors();
  base::Json people = base::Json::array();
  for (const band::Musician& m : file->Musicians) {
    people.push_back(base::Json{{"name", m.Name},
                                {"x_m", m.Position.XM},
                                {"y_m", m.Position.YM},
                                {"facing", m.Position.Facing},
                                {"color", m.Color}});
  }
  return base::Json{{"width_m", file->Stage.WidthM}, {"depth_m", file->Stage.DepthM}, {"people", std::move(people)}};
}

void Status(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  const FirstConnect first = FirstConnectOf(p);
  base::Json backup = nullptr;
  if (first.Backup) {
    const console::BackupInfo& b = *first.Backup;
    backup = base::Json{
        {"id", b.ID}, {"name", b.Name}, {"facts", BackupFacts(b.Time, b.Size, b.Values, base::ClockOr(p.clock).Now())}};
  }
  base::Json listeners = base::Json::array();
  for (const AppListener& l : p.Listeners) {
    listeners.push_back(base::Json{{"name", l.Name}, {"address", l.Address}, {"virtual_name", l.VirtualName}});
  }
  const std::string file = p.Stage ? p.Stage->File() : "";
  admin::kit::WriteJSON(w, base::Json{{"console", first.Reach},
                                 {"host", detail::ConfiguredHost(p)},
                                 {"first", first},
                                 {"backup", std::move(backup)},
                                 {"band", {{"file", file}, {"no_band", first.NoBand}}},
                                 {"listeners", std::move(listeners)},
                                 {"stage", PlotOf(p.Stage.get())}});
}

}  // namespace

void RouteSetupPage(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  detail::On(t, c, "GET /api/setup/status", mark::kAnyPhone, Status);
  detail::On(t, c, "POST /api/setup/test", mark::kNone, TestConsole);
  detail::On(t, c, "GET /api/setup/interfaces", mark::kNone, Interfaces);
}

}  // namespace tovanel::console::web
