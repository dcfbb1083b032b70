#include "internal/admin/phone.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/reach.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

monitor::Console MonitorConsole(const monitor::Monitor& mon) { return mon.Status().Console; }

}  // namespace

monitor::Console ConsoleOf(const ConsoleStatusFn& status, const monitor::Monitor& mon) {
  return status ? status(mon) : MonitorConsole(mon);
}

void to_json(base::Json& j, const PhoneConsole& c) {
  j = base::Json::object();
  j["reachable"] = c.Reachable;
  j["reading"] = c.Reading;
  j["pct"] = c.Pct;
}

bool PhoneMay(std::string_view role, std::string_view method, httpd::Marks marks) {
  if (method != "GET" && method != "POST") return false;
  if (!marks.Given() || marks.Any(mark::kSettings | mark::kSecret)) return false;
  httpd::Marks want;
  if (role == "readonly") want = mark::kReadonly;
  if (role == "operator") want = mark::kOperator;
  if (role == "band") want = mark::kBand;
  if (role == "volunteer") want = mark::kVolunteer;
  if (!want.Given()) return false;
  // A read-only phone reads, whatever the route's marks.
  if (role == "readonly" && method != "GET") return false;
  return marks.Any(want);
}

PhoneConsole ConsoleWatch::PhoneConsoleNow() const {
  PhoneConsole out;
  if (Monitor) {
    monitor::Console c = ConsoleOf(ConsoleStatus, *Monitor);
    // Until the first probe nothing says the console is away.
    if (!c.LastCheck.IsZero()) out.Reachable = c.Reachable;
  }
  if (State) {
    state::Readiness ready = State->Readiness();
    out.Reading = !ready.Complete;
    out.Pct = ready.Percent;
  }
  return out;
}

bool ConsoleWatch::MixerAway(httpd::ResponseWriter& w) const {
  PhoneConsole c = PhoneConsoleNow();
  if (c.Reachable) return false;
  kit::WriteJSONStatus(w, 503, base::Json{{"error", kMixerAway}, {"console", c}});
  return true;
}

}  // namespace tovanel::admin
