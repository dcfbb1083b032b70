#pragma once
// One cue of the cue library as a record: its id, name and notes, what it
// changes on the console, and when it was last saved. The stage pages carry
// cues in a removal's restore record so that a removed channel's cues can
// be put back as they were.
//
//   cues::Cue c = j.get<cues::Cue>();   // {"id": "c3", "name": "Intro", "mute": ["/ch/5"], ...}
//   base::Json back = c;                // the same keys, in the library's order
//
// The change keys stand in the cue's own object, each left out when empty.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::cues {

// One level change: a console target and its fader level (-144 is off).
struct Level {
  std::string Path{};
  double DB = 0;
  bool operator==(const Level&) const = default;
};

// One lead a song offers: its label and the channel path.
struct Lead {
  std::string Label{};
  std::string Path{};
  bool operator==(const Lead&) const = default;
};

// What a cue does.
struct Changes {
  std::vector<std::string> Unmute{};
  std::vector<std::string> Mute{};
  std::vector<cues::Level> Levels{};
  std::string Lead{};  // a channel path, or "off"
  std::vector<cues::Lead> Leads{};
  std::vector<std::string> Macros{};
  std::string House{};  // "on", "off" or ""
  int64_t Track = 0;    // an SD-card track; 0 for none
  bool Backup = false;
  std::vector<std::string> Do{};
  bool operator==(const Changes&) const = default;
};

struct Cue {
  std::string ID{};
  std::string Name{};
  std::string Notes{};
  cues::Changes Changes{};
  std::string Updated{};  // RFC 3339, UTC, whole seconds, as stored
  bool operator==(const Cue&) const = default;
};

// The change keys written into (and read from) an object of another record.
void WriteChanges(base::Json& j, const Changes& c);
void ReadChanges(const base::Json& j, Changes& c);

void to_json(base::Json& j, const Level& v);
void from_json(const base::Json& j, Level& v);
void to_json(base::Json& j, const Lead& v);
void from_json(const base::Json& j, Lead& v);
void to_json(base::Json& j, const Cue& v);
void from_json(const base::Json& j, Cue& v);

}  // namespace tovanel::cues
