// What the telemetry client asks of the web server's side: the install
// record, the daily ping's counts and the names its reports must not carry.
// The privacy pages and the pages' reports are the telemetry room's
// (telemetry/web).

#include "internal/admin/telemetry.h"

#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/serviceplan/contacts.h"
#include "internal/settings/current.h"
#include "internal/state/cache.h"
#include "internal/telemetry/client.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

// The console models as telemetry names them.
std::string TelemetryModelName(std::string_view hardware, std::string_view model) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"wing", "WING"}, {"wing-compact", "Compact"}, {"wing-rack", "Rack"}};
  for (std::string_view key : {hardware, model}) {
    if (auto it = names.find(base::ToLower(key)); it != names.end()) return it->second;
  }
  return std::string(model);
}

}  // namespace

std::shared_ptr<telemetry::Client> Telemetry::Now() const { return Client ? Client() : nullptr; }

telemetry::Info Telemetry::TelemetryInfo() const {
  // The client fills in the system and architecture it was built for.
  telemetry::Info info{.Version = build::kVersion,
                       .OS = "",
                       .Arch = "",
                       .Edition = Settings ? Settings->CurrentEdition() : "standard",
                       .ConsoleModel = "",
                       .Firmware = ""};
  if (Monitor) {
    auto [id, known] = Monitor->ConsoleIdentity();
    if (known) {
      info.ConsoleModel = TelemetryModelName(id.Hardware, id.Model);
      info.Firmware = id.Firmware;
    }
  }
  return info;
}

std::map<std::string, int64_t> Telemetry::TelemetryCounts() const {
  return {{"channels_in_use", ChannelsInUse ? ChannelsInUse() : 0},
          {"phones_paired", PhonesPaired ? PhonesPaired() : 0}};
}

std::vector<std::string> Telemetry::TelemetryNames() const {
  std::vector<std::string> out;
  if (State) {
    State->Each([&](const std::string& path, const state::Value& v) {
      if (!path.ends_with("/name")) return;
      if (const auto* s = std::get_if<std::string>(&v.Value); s != nullptr && !s->empty()) out.push_back(*s);
    });
  }
  if (BandPeople) {
    for (std::string& n : BandPeople()) out.push_back(std::move(n));
  }
  if (Contacts) {
    if (auto cards = Contacts->All()) {
      for (const auto& [name, card] : *cards) out.push_back(card.Name.empty() ? name : card.Name);
    }
  }
  if (Monitor) {
    if (std::string name = Monitor->ConsoleIdentity().first.Name; !name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace tovanel::admin
