#pragma once
// What the phone pages share on the web server's side: the console's state
// in the words a phone page needs, the paths a band or volunteer phone may
// call, and the seam through which the console's status is read.
//
//   if (console.MixerAway(w)) return;           // 503 and the console's state (reach.h)
//   phones.PhoneSeen(token, name);              // for the phone links' warning (phones/phones.h)
//   bool may = PhoneMay("operator", "POST", table.MarksFor("POST", "/api/show"));

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/httpd/marks.h"

namespace tovanel::monitor {
class Monitor;
struct Console;
}  // namespace tovanel::monitor

namespace tovanel::admin {

// The console as a phone page shows it: JSON {reachable, reading, pct}.
struct PhoneConsole {
  bool Reachable = true;  // no monitor, or none probed yet, counts as answering
  bool Reading = false;   // the state cache is still reading the console
  int Pct = 100;          // how far that read is

  friend bool operator==(const PhoneConsole&, const PhoneConsole&) = default;
};
void to_json(base::Json& j, const PhoneConsole& c);

// The words of a phone whose mixer does not answer.
inline constexpr std::string_view kMixerAway = "The mixer isn't answering. Your buttons will work again when it's back.";

// Whether a paired phone of the role may call a route with these marks:
// GET and POST only, to a route marked for the role (marks.h), never one
// that changes the settings or answers with a secret, never an unmarked one.
bool PhoneMay(std::string_view role, std::string_view method, httpd::Marks marks);

// The console part of the session monitor's status, the only road by which
// the phone code reads the monitor: a field of the pages' context, set by
// whoever builds it; unset, the monitor's own last probe.
using ConsoleStatusFn = std::function<monitor::Console(const monitor::Monitor& mon)>;
monitor::Console ConsoleOf(const ConsoleStatusFn& status, const monitor::Monitor& mon);

}  // namespace tovanel::admin
