#pragma once
// What the telemetry client asks of the web server's side, and what the
// privacy pages and the pages' reports reach: the client itself (the live
// run's, which every planning show's window reports through), the install
// record, the daily ping's counts and the names reports must not carry.
//
//   auto tel = std::make_shared<admin::Telemetry>();
//   tel->Client = [c] { return c; };
//   client->Info = [tel] { return tel->TelemetryInfo(); };

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::serviceplan {
class Contacts;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::telemetry {
class Client;
struct Info;
}  // namespace tovanel::telemetry

namespace tovanel::settings {
class Current;
}

namespace tovanel::admin {

class Telemetry {
 public:
  // The telemetry client, asked for at each use; empty, or giving none:
  // there is none in this copy.
  std::function<std::shared_ptr<telemetry::Client>()> Client;
  // What telemetry counts and leaves out of its reports, from services the
  // web server doesn't hold; each unset: none. ChannelsInUse: the "/ch/"
  // strips of the change service's console model in use; PhonesPaired: the
  // phones paired now (both asked under the telemetry client's lock: they
  // never log at error level). BandPeople: the names of the band's people.
  std::function<int64_t()> ChannelsInUse;
  std::function<int64_t()> PhonesPaired;
  std::function<std::vector<std::string>()> BandPeople;
  // The live console's monitor and state cache, the contact cards and the
  // edition; each may be absent.
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<state::Cache> State;
  std::shared_ptr<serviceplan::Contacts> Contacts;
  std::shared_ptr<const settings::Current> Settings;

  // The client now, or none.
  std::shared_ptr<telemetry::Client> Now() const;
  // The install as telemetry describes it: this build's version, the
  // current edition and, while the monitor knows the console, its model
  // ("WING", "Compact" or "Rack") and firmware; the system left to the
  // client. Called under the telemetry client's lock, as is TelemetryCounts:
  // neither calls the client nor logs at error level.
  telemetry::Info TelemetryInfo() const;
  // The daily ping's counts: channels_in_use and phones_paired (0 when
  // unknown).
  std::map<std::string, int64_t> TelemetryCounts() const;
  // The names reports must not carry: those in the state cache, the band's
  // people, the contacts and the console's name. Called without the
  // client's lock.
  std::vector<std::string> TelemetryNames() const;
};

}  // namespace tovanel::admin
