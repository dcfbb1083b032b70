#pragma once
// A line-up of the talent library and what is derived from it: each
// member's part, the line-up key, the line-up in plain words and the counts
// the library lists. Also the two small look-ups many packages use: Slug (an
// id from a name) and Family (an instrument's family).
//
// JSON and the catalogue's YAML share the keys given beside each field;
// "omitted" keys are left out of JSON when empty.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/json.h"

namespace tovanel::library {

// A playback track an act runs.
struct Track {
  std::string Name{};    // name
  bool Stereo = false;   // stereo, omitted
  bool IEMOnly = false;  // iem_only, omitted: for the in-ears only, never the house

  bool operator==(const Track&) const = default;
};

// One player of a line-up.
struct Member {
  std::string Name{};  // name: the person, or a role name in templates
  // plays: instrument ids, main instrument first, and the vocal words
  // "lead-vocal" (sings lead) and "vocals" (backing only).
  std::vector<std::string> Plays{};
  std::string Voice{};     // voice, omitted: "female" picks the woman singer's EQ
  bool Support = false;    // support, omitted: a touring musician, not featured
  std::string Monitor{};   // monitor, omitted: "wedge", "none" or empty for the default
  bool Panelist = false;   // panelist, omitted: one seat of a panel

  // The first of plays that is neither "lead-vocal" nor "vocals"; empty
  // when there is none.
  std::string Main() const;
  // "lead" when plays holds "lead-vocal", else "backing" when it holds
  // "vocals", else empty.
  std::string Sings() const;
  // The family of the main instrument ("vocals" without one, the id itself
  // when the table lacks it), with "*" when the member sings lead.
  std::string Part() const;

  bool operator==(const Member&) const = default;
};

struct Summary;

// One line-up.
struct Entry {
  std::string ID{};                    // id: lower-case letters, digits and "-"
  std::string Band{};                  // band: the act's display name
  std::string Kind{};                  // kind, omitted: solo, speech, church, theater, events, venue, festival
  bool Template = false;               // template, omitted: a setup with role names
  std::string Lineup{};                // lineup: years, era or a short description
  std::string Genre{};                 // genre
  std::vector<Member> Members{};       // members
  std::vector<Member> Alternates{};    // alternates, omitted: may stand in for a member of their part
  std::vector<Track> Playback{};       // playback, omitted
  std::vector<std::string> Routing{};  // routing, omitted: routing setups, like "horn-section"
  std::string Source{};                // source, omitted: "musicbrainz" on imported entries
  std::string MBID{};                  // mbid, omitted

  // Every member's part, sorted by bytes and joined with ","; two entries
  // with equal keys have the same line-up.
  std::string Key() const;
  // The line-up in plain words ("singing guitarist, keys, bass, drums").
  std::string Combo() const;
  // The entry as the library lists it.
  library::Summary Summarize() const;

  bool operator==(const Entry&) const = default;
};

// An entry with the facts the library lists it by. JSON carries the entry's
// keys at the top level, then these.
struct Summary {
  library::Entry Entry{};
  int Size = 0;           // size: members (alternates not counted)
  std::string Combo{};    // combo
  std::string Key{};      // key
  int Drummers = 0;       // drummers: members whose main instrument is of family "drums"
  int Featured = 0;       // featured: members without support
  int Support = 0;        // support: members with support
  int Panelists = 0;      // panelists, omitted when 0

  bool operator==(const Summary&) const = default;
};

// An id from a name: lower-cased (Unicode), "&" read as " and ", the ASCII
// apostrophe dropped, every run of other characters than a-z and 0-9 made
// one "-", and "-" trimmed from both ends. "Rock & Roll Revue" gives
// "rock-and-roll-revue"; a name of signs only gives "".
std::string Slug(std::string_view name);

// The family of an instrument id after trimming and lower-casing it; empty
// when the table lacks the id. Synonyms are not applied.
std::string Family(std::string_view id);

void to_json(base::Json& j, const Track& v);
void from_json(const base::Json& j, Track& v);
void to_json(base::Json& j, const Member& v);
void from_json(const base::Json& j, Member& v);
void to_json(base::Json& j, const Entry& v);
void from_json(const base::Json& j, Entry& v);
void to_json(base::Json& j, const Summary& v);
void from_json(const base::Json& j, Summary& v);

}  // namespace tovanel::library
