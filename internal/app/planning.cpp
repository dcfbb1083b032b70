/*
 * Builds a planning session's console name as UTF-8 text, and wraps a service so that its error
 * becomes a log line, a callback and a clean return. The two share no state.
 */
#include "internal/app/planning.h"

#include "internal/base/text.h"

namespace tovanel::app {

std::string PlanningName(std::string_view identity, std::string_view proxy_name, std::string_view show) {
  std::string_view base = base::TrimSpaceUnicode(identity).empty() ? proxy_name : identity;
  // The first 32 characters, counted in characters, not bytes.
  size_t chars = 0, cut = 0;
  while (cut < show.size() && chars < kPlanningShowChars) {
    cut += base::DecodeRune(show.substr(cut)).len;
    ++chars;
  }
  std::string part(show);
  // The trim applies only when something was cut: a 35-character show name whose 32nd character is
  // a space keeps 31 characters before the ellipsis.
  if (cut < show.size()) part = std::string(base::TrimSpaceUnicode(show.substr(0, cut))) + "…";
  std::string name = std::string(base) + " (Planning: " + part + ")";
  // Replacing single bytes is enough, since a comma's byte can't occur inside a multi-byte UTF-8
  // character.
  for (char& c : name) {
    if (c == ',') c = ' ';
  }
  return name;
}

Service Soft(Service s, std::function<void(const base::Error&)> failed, std::shared_ptr<base::Logger> log) {
  // Copied first, because s is moved into the Serve closure below.
  std::string name = s.Name;
  return Service{.Name = std::move(name),
                 .Serve = [s = std::move(s), failed = std::move(failed),
                           log = std::move(log)](std::stop_token stop) -> base::Error {
                   base::Error err = s.Serve(stop);
                   if (err && !stop.stop_requested()) {
                     base::LoggerOr(log).Warn("planning: the show's listener for WING Edit and OSC apps couldn't start",
                                              {{"error", err}});
                     if (failed) failed(err);
                   }
                   return {};
                 },
                 // Its end, said above when it failed, costs the session its apps only.
                 .EndsWhenDone = true};
}

}  // namespace tovanel::app
