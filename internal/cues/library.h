#pragma once
// The cue library: named, reusable cues and cue groups, and songs (a group
// made from a title and part names, one cue per part). Timeline items, time
// points and Go Live steps name library cues and groups by id, so a
// rehearsal and the service share one definition of each cue.
//
// A plain value with operations that check and edit it in place. It holds
// no lock and does no input or output: its one owner keeps it in a file,
// edits a copy under its own lock and saves it.
//
//   cues::Library lib;
//   auto c = lib.Put({.Name = "Welcome", .Changes = {.Unmute = {"/ch/1"}}}, now);   // c1
//   auto song = lib.Song("Amazing Grace", {}, now);  // g1: intro, verse 1 ... chorus
//   if (base::Is(c.error(), cues::ErrCueNameTaken)) ...
//
// Names are one line, trimmed, unique ignoring letter case (simple Unicode
// case folding); characters count as code points.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"

namespace tovanel::cues {

inline const base::Error ErrNoCue = base::NewError("there's no such cue in the library");
inline const base::Error ErrNoGroup = base::NewError("there's no such cue group");
inline const base::Error ErrCueNameTaken = base::NewError("there's a cue with that name already");
inline const base::Error ErrGroupNameTaken = base::NewError("there's a cue group with that name already");

inline constexpr size_t kMostCues = 500;
inline constexpr size_t kMostGroups = 100;
inline constexpr size_t kMostGroupCues = 40;
inline constexpr size_t kMostSongParts = 40;
inline constexpr int kMostName = 60;
inline constexpr int kMostNotes = 500;
inline constexpr int kMostSongTitle = 45;
inline constexpr int kMostPartName = 14;

// A named, ordered list of cues that run together. A song is the group
// named by its title, whose cues are named "title: part".
struct Group {
  std::string ID{};                 // "g" and a number
  std::string Name{};
  std::vector<std::string> Cues{};  // cue ids in running order; one may stand twice
  std::string Notes{};
  bool operator==(const Group&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Group::ID, "the group's id"),
                        base::Field("name", &Group::Name, "the group's name"),
                        base::Field("cues", &Group::Cues, "cue ids in running order"),
                        base::Field("notes", &Group::Notes, base::kOmitEmpty, "notes"));
  }
};

// The answer of a search: matching groups and cues, best first.
struct Found {
  std::vector<cues::Group> Groups{};
  std::vector<cues::Cue> Cues{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("groups", &Found::Groups, "matching groups"),
                        base::Field("cues", &Found::Cues, "matching cues"));
  }
};

struct Library {
  std::vector<cues::Cue> Cues{};      // in the order added; a replaced cue keeps its place
  std::vector<cues::Group> Groups{};  // the same
  int64_t CuesLastID = 0;             // the highest "c<n>" ever given, so none is given twice
  int64_t GroupsLastID = 0;           // the highest "g<n>" ever given
  bool operator==(const Library&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("cues", &Library::Cues, "the named cues"),
        base::Field("groups", &Library::Groups, "the cue groups and songs"),
        base::Field("cues_last_id", &Library::CuesLastID, base::kOmitEmpty, "the highest cue number given"),
        base::Field("groups_last_id", &Library::GroupsLastID, base::kOmitEmpty, "the highest group number given"));
  }

  // Raises both marks to the highest numbers the lists hold; done before a
  // cue or group is deleted.
  void RaiseIDMarks();
  // The marks as the file keeps them: each left out (0) when the ids held
  // say as much. Every change of the lists ends with it.
  void TrimIDMarks();

  // Look-ups: the element inside the library itself, or nullptr. Cue and
  // Group match the id exactly; Named and GroupNamed the trimmed name
  // ignoring letter case.
  cues::Cue* Cue(std::string_view id);
  const cues::Cue* Cue(std::string_view id) const;
  cues::Group* Group(std::string_view id);
  const cues::Group* Group(std::string_view id) const;
  cues::Cue* Named(std::string_view name);
  const cues::Cue* Named(std::string_view name) const;
  cues::Group* GroupNamed(std::string_view name);
  const cues::Group* GroupNamed(std::string_view name) const;

  // Adds a new cue (an empty id, or one the library does not hold, gets the
  // next "c" id above every one given) or replaces the cue of that id whole, in its place,
  // with updated set to now. Answers the cue as stored. Changes nothing on
  // failure.
  base::Result<cues::Cue> Put(cues::Cue cue, base::Time now);
  // The cue of that name as it is, or a new cue of that name that does nothing.
  base::Result<cues::Cue> Ensure(std::string_view name, base::Time now);
  // Deletes the cue and takes its id out of every group; a group left
  // empty goes too. ErrNoCue when there is none.
  base::Error Remove(std::string_view id);
  // Adds a new group or replaces the group of that id, in its place.
  base::Result<cues::Group> PutGroup(cues::Group group);
  // Deletes the group; its cues stay. ErrNoGroup when there is none.
  base::Error RemoveGroup(std::string_view id);
  // Makes or remakes the song's group, one cue per part (intro, verse 1 to
  // 4 and chorus when no parts are given), reusing part cues that exist.
  // When it fails after making some part cues, those stay: the owner
  // discards its working copy on any error.
  base::Result<cues::Group> Song(std::string_view title, const std::vector<std::string>& parts, base::Time now);
  // Groups and cues holding every word of the query, each list best first
  // and cut to limit entries when limit is above 0.
  Found Search(std::string_view query, int64_t limit) const;
};

void to_json(base::Json& j, const Group& v);
void from_json(const base::Json& j, Group& v);
void to_json(base::Json& j, const Found& v);
void to_json(base::Json& j, const Library& v);
void from_json(const base::Json& j, Library& v);

}  // namespace tovanel::cues
