/*
 * Turns cues and their parts into JSON objects and back, and names the first key a cue doesn't
 * know. WriteChanges and ReadChanges work on an object that another record owns, so the change
 * keys lie beside id and name instead of in an object of their own. A new field has to go into
 * both of them and into the key list of CheckCueKeys.
 */
#include "internal/cues/cue.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace tovanel::cues {

// Adds to j without clearing it, so the caller's earlier keys stay. The order of the lines is the
// order of the keys, which cue_test.cpp compares as text.
void WriteChanges(base::Json& j, const Changes& c) {
  if (!c.Unmute.empty()) j["unmute"] = c.Unmute;
  if (!c.Mute.empty()) j["mute"] = c.Mute;
  if (!c.Levels.empty()) j["levels"] = c.Levels;
  if (!c.Lead.empty()) j["lead"] = c.Lead;
  if (!c.Leads.empty()) j["leads"] = c.Leads;
  if (!c.Macros.empty()) j["macros"] = c.Macros;
  if (!c.House.empty()) j["house"] = c.House;
  if (c.Track != 0) j["track"] = c.Track;
  if (c.Backup) j["backup"] = c.Backup;
  if (!c.Do.empty()) j["do"] = c.Do;
}

void ReadChanges(const base::Json& j, Changes& c) {
  base::ReadField(j, "unmute", c.Unmute);
  base::ReadField(j, "mute", c.Mute);
  base::ReadField(j, "levels", c.Levels);
  base::ReadField(j, "lead", c.Lead);
  base::ReadField(j, "leads", c.Leads);
  base::ReadField(j, "macros", c.Macros);
  base::ReadField(j, "house", c.House);
  base::ReadField(j, "track", c.Track);
  base::ReadField(j, "backup", c.Backup);
  base::ReadField(j, "do", c.Do);
}

// Each inner pair starts with a string, so the braces build an object, not an array.
void to_json(base::Json& j, const Level& v) { j = base::Json{{"path", v.Path}, {"db", v.DB}}; }
void from_json(const base::Json& j, Level& v) {
  base::ReadField(j, "path", v.Path);
  base::ReadField(j, "db", v.DB);
}

void to_json(base::Json& j, const Lead& v) { j = base::Json{{"label", v.Label}, {"path", v.Path}}; }
void from_json(const base::Json& j, Lead& v) {
  base::ReadField(j, "label", v.Label);
  base::ReadField(j, "path", v.Path);
}

void to_json(base::Json& j, const Cue& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}};
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  WriteChanges(j, v.Changes);
  // Written even when empty, unlike the notes and the changes, and last, after the change keys.
  j["updated"] = v.Updated;
}

base::Error CheckCueKeys(const base::Json& j) {
  static constexpr std::string_view kKeys[] = {"id",    "name",  "notes",  "unmute", "mute", "levels", "lead",
                                               "leads", "macros", "house", "track",  "backup", "do",   "updated"};
  // Anything but an object passes here: there are no keys to judge.
  if (!j.is_object()) return {};
  for (const auto& [key, value] : j.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) continue;
    std::string list;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      // The last key is joined with " and ", the ones before it with commas.
      if (i > 0) list += i + 1 == std::size(kKeys) ? " and " : ", ";
      list += kKeys[i];
    }
    return base::Errorf("a cue has no {}: its keys are {}", base::Quote(key), list);
  }
  return {};
}

void from_json(const base::Json& j, Cue& v) {
  base::ReadField(j, "id", v.ID);
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "notes", v.Notes);
  ReadChanges(j, v.Changes);
  base::ReadField(j, "updated", v.Updated);
}

}  // namespace tovanel::cues
