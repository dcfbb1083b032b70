// The records' JSON and the two kind lists.

#include "internal/eventplan/eventplan.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::eventplan {

// The list is built on the first call, which C++ makes safe across threads, and every later call
// returns the same object, so callers may keep the reference. The order is part of the contract,
// as the pages offer the kinds in it.
const std::vector<std::string>& SegmentKinds() {
  static const std::vector<std::string> kKinds = {
      "walk-in", "welcome", "ceremony",     "reading",  "vows",  "cocktails", "entrance", "meal",
      "speech",  "toast",   "dance",        "keynote",  "panel", "qa",        "video",    "award",
      "auction", "break",   "announcement", "walk-out", "end",   "other"};
  return kKinds;
}

const std::vector<std::string>& ActionKinds() {
  static const std::vector<std::string> kKinds = {"mics-open",  "mics-close",  "music-down", "music-up",
                                                  "automix-on", "automix-off", "mute-all"};
  return kKinds;
}

// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the records. Each only forwards to base; the key names and what is left out when
// empty are set in the record's Fields().
void to_json(base::Json& j, const Role& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Role& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Action& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Action& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Segment& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Segment& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Event& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Event& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Template& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Template& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Settings& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Settings& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Live& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Live& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Swap& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Swap& v) { base::FromJSON(j, v); }
// A View is only sent out, so it has no from_json, and reading one from JSON does not compile.
void to_json(base::Json& j, const View& v) { base::ToJSON(j, v); }

}  // namespace tovanel::eventplan
