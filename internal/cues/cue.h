#pragma once
// What one press of a cue changes on the console, and one cue of the cue
// library as a record: its id, name and notes, its changes, and when it was
// last saved. Every show runner shares the one record of changes: the cue
// library stores it, Go panel buttons embed it, the planners turn it into
// console changes and Go Live words it. The stage pages carry cues in a
// removal's restore record so that a removed channel's cues can be put back
// as they were.
//
//   auto clean = changes.Clean("Song 1");   // checked and tidied, or the sentence to show
//   if (!clean) return clean.error();
//   clean->Describe(names);                  // "mute everything; unmute VOX.LEAD; house music on"
//
//   cues::Cue c = j.get<cues::Cue>();   // {"id": "c3", "name": "Intro", "mute": ["/ch/5"], ...}
//   base::Json back = c;                // the same keys, in the library's order
//
// The change keys stand in the cue's own object, each left out when empty.
// A record that passed Clean can be planned, worded and stored without
// further checks; Describe, Uses and Without expect one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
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

// The words people know a target path or a macro id by (a strip's name on
// the console, a macro's name); absent, every path and id stands as it is.
using Namer = std::function<std::string(const std::string&)>;

// What a cue does.
struct Changes {
  std::vector<std::string> Unmute{};  // targets to unmute; none also in Mute
  std::vector<std::string> Mute{};
  std::vector<cues::Level> Levels{};  // one per path, -144 to +10 dB
  std::string Lead{};                 // "" no change, "off" no lead, else a channel path
  std::vector<cues::Lead> Leads{};    // the song's other leads, offered as buttons
  std::vector<std::string> Macros{};  // recorded macro ids
  std::string House{};                // house music "on", "off" or "" for no change
  int64_t Track = 0;                  // a track of SD card 2, 1 to 100; 0 for none
  bool Backup = false;
  std::vector<std::string> Do{};  // words of the action table
  bool operator==(const Changes&) const = default;

  // The record checked and tidied (targets trimmed and once each, a repeated
  // level's last value in its first place, macro ids trimmed and once each),
  // or the first problem as a sentence that starts with name. The record
  // itself stays as it was.
  base::Result<Changes> Clean(std::string_view name) const;
  // Whether running the record changes nothing (other leads alone change
  // nothing when the cue runs).
  bool Empty() const;
  // Whether Do holds the word.
  bool Has(std::string_view word) const;
  // A copy that shares no list with this one.
  Changes Copy() const;

  // A few plain words for what the record does, such as
  // "mute everything; unmute VOX.LEAD; house music on", or "nothing changes".
  std::string Describe(const Namer& name = nullptr) const;
  // How the record uses the target, as phrases ("unmute", "set its level",
  // ...), each once; empty when it does not name the path.
  std::vector<std::string> Uses(std::string_view path) const;
  // The record without the target: taken out of the lists and the levels,
  // and as the lead no change of lead (not "off").
  Changes Without(std::string_view path) const;
};

// The action words a cue's Do may hold, in order: "rooms-unmute",
// "rooms-mute", "mains-unmute", "open-go-panel", "shutdown".
const std::vector<std::string>& Actions();

// Whether the path names a console target (/ch/1 to /ch/40, /aux/1 to /aux/8,
// /bus/1 to /bus/16, /main/1 to /main/4, /mtx/1 to /mtx/8, /dca/1 to /dca/16;
// leading zeros allowed, the path never rewritten).
bool ValidTarget(std::string_view path);
// Whether the path is a channel written without a leading zero (/ch/7, not /ch/07).
bool ValidChannel(std::string_view path);

// A one-line text such as a name or a label, trimmed; what names it in the
// messages, in the singular ("The cue's name"). Refuses control characters
// (tab and line feed too) and more than max characters.
base::Result<std::string> Line(std::string_view what, std::string_view s, int max);
// A text of several lines, with CR LF made LF and trimmed; what names it in
// the plural ("The cue's notes"). Allows line feeds and tabs only.
base::Result<std::string> Notes(std::string_view what, std::string_view s, int max);

// The list as words: "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& items);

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

// None when every key of the object is one a cue has; otherwise the first
// other key named, with the keys there are. A key a cue doesn't have would
// be dropped: a cue sent with "changes" saved without any.
base::Error CheckCueKeys(const base::Json& j);

}  // namespace tovanel::cues
