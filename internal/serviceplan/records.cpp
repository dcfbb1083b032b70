// The records' JSON and the fixed lists the services page offers.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/cues/cue.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {

// Built at the first call and kept for the life of the program, so callers may hold the reference;
// the other lists below work the same way.
const std::vector<std::string>& FixedRoles() {
  static const std::vector<std::string> kRoles = {"Lead pastor",  "Assistant pastor", "Youth pastor", "Music leader",
                                                  "Organist",     "Choir",            "Tech",         "Livestream engineer"};
  return kRoles;
}

const std::vector<std::string>& Positions() {
  static const std::vector<std::string> kPositions = {
      "Acoustic guitar", "Electric guitar", "Drums", "Vocals 1", "Vocals 2",       "Vocals 3",
      "Vocals 4",        "Keys",            "Bass",  "Auxiliary percussion", "Acoustic piano", "Organ"};
  return kPositions;
}

// Both names are spelled exactly as in FixedRoles; change them together, or a crew role no longer
// matches the role offered.
const std::vector<std::string>& CrewRoles() {
  static const std::vector<std::string> kCrew = {"Tech", "Livestream engineer"};
  return kCrew;
}

const std::vector<std::string>& PointKinds() {
  static const std::vector<std::string> kKinds = {"call",  "rehearsal", "rehearsal-end", "doors",    "start",
                                                  "sermon", "break",    "end",           "shutdown", "other"};
  return kKinds;
}

// Kinds are matched exactly. A kind without defaults, or an unknown one, gives an empty list, so
// such a point does nothing unless it lists actions of its own.
std::vector<Action> DefaultActions(std::string_view kind) {
  // Builds actions from their kinds alone, in the order given, with target and label left empty.
  auto only = [](std::initializer_list<const char*> kinds) {
    std::vector<Action> out;
    for (const char* k : kinds) out.push_back(Action{.Kind = k});
    return out;
  };
  if (kind == "start") return only({"rooms-unmute", "open-go-panel"});
  if (kind == "rehearsal") return only({"rooms-mute", "mains-unmute"});
  if (kind == "shutdown") return only({"shutdown"});
  return {};
}

cues::Library copyLibrary(const cues::Library& lib) { return lib; }

// The JSON library finds these overloads by argument type, so they must stay in the records' own
// namespace. Each hands over to the shared code, which works from the record's Fields(): a new
// field is added there, not here.
void to_json(base::Json& j, const Participant& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Participant& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Action& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Action& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Item& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Item& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Point& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Point& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Service& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Service& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Profile& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Profile& v) { base::FromJSON(j, v); }
// View, Step and NextUp are only written, so they have no from_json.
void to_json(base::Json& j, const View& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Step& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const NextUp& v) { base::ToJSON(j, v); }

// The older fields are read and never written: CleanPanel folds them into
// the changes when the button is next saved.
void to_json(base::Json& j, const Button& v) {
  // Button has no Fields() and is written by hand, so a new member must be added both here and in
  // from_json. This assignment replaces whatever j held, so it has to come before the changes are
  // written into the same object.
  j = base::Json{{"id", v.ID}, {"label", v.Label}, {"kind", v.Kind}};
  cues::WriteChanges(j, v.Changes);
}

void from_json(const base::Json& j, Button& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "label", v.Label);
  base::ReadField(j, "kind", v.Kind);
  // The changes are read from the button's own object, not from one nested in it, which matches
  // how to_json writes them.
  cues::ReadChanges(j, v.Changes);
  base::ReadField(j, "mics", v.OldMics);
  // Kept as an optional, so a stored level of 0 can be told from no level at all.
  base::ReadField(j, "level_db", v.OldLevelDB);
  base::ReadField(j, "macro_id", v.OldMacroID);
}

}  // namespace tovanel::serviceplan
