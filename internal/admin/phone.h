#pragma once
// What the phone pages share on the web server's side: the console's state
// in the words a phone page needs, the paths a band or volunteer phone may
// post to, and the seam through which the console's status is read.
//
//   if (srv.MixerAway(w)) return;               // 503 and the console's state
//   srv.PhoneSeen(token, name);                 // for the phone links' warning
//   bool ok = PhoneMayPost("volunteer", "/api/macros/3/run");

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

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

// The route patterns a band or volunteer phone may post to, by role; a role
// not listed may post to none. Built once, read only.
const std::map<std::string, std::vector<std::string>, std::less<>>& PhoneWrites();
// Both split at every "/": the same number of segments, each equal or "*"
// in the pattern.
bool Matches(std::string_view pattern, std::string_view path);
// Whether one of the role's patterns of PhoneWrites matches the path.
bool PhoneMayPost(std::string_view role, std::string_view path);

// The console part of the session monitor's status; replaceable at start-up
// (before serving), the only road by which the phone code reads the monitor.
extern monitor::Console (*ConsoleStatus)(const monitor::Monitor& mon);

}  // namespace tovanel::admin
