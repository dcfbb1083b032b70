#pragma once
// The file work of the planning store: its JSON files, copies of files and
// folders, and what a rig profile counts in the files it copies.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::planning {

// Reads a whole JSON file into j; the read's or the decoder's error as it is.
base::Error ReadJSON(const std::string& path, base::Json& j);
// Writes j indented by two blanks with a final newline through path + ".tmp"
// (0640), making its folder (0750) first.
base::Error WriteJSON(const std::string& path, const base::Json& j);

// Copies the bytes of a regular file to target (0640), making target's folder
// (0750). Neither times nor permissions are carried over.
base::Error CopyFile(const std::string& source, const std::string& target);
// Copies the folder source into target, parents first, leaving out the
// entries directly in source whose name is in skip, and anything that is
// neither a folder nor a regular file (links, devices, pipes). A missing
// source copies nothing.
base::Error CopyTree(const std::string& source, const std::string& target, const std::set<std::string>& skip);
// Copies each named entry of source that exists: a folder as a tree, a
// regular file as a file; anything else is left out.
base::Error CopyFiles(const std::string& source, const std::string& target, const std::vector<std::string>& names);

// What a band file holds for a rig profile: the act's name, the people who
// play (not the holder of sources without a person, a choir, nor a playback
// player) and every source. Empty and zero when it does not read.
struct BandCount {
  std::string Name;
  int64_t People = 0;
  int64_t Sources = 0;
};
BandCount BandCounts(const std::string& path);

// Writes {"people": ...} from the data folder's services.json to target when
// it remembers anyone; nothing when it does not read or is empty.
base::Error KeepPeople(const std::string& data_dir, const std::string& target);

// Venues and floorplan drop points in a venue library file; 0 and 0 when it
// does not read.
struct FloorplanCount {
  int64_t Places = 0;
  int64_t Drops = 0;
};
FloorplanCount FloorplanCounts(const std::string& path);

// Where a band file put on stage is kept inside a data folder: a file
// already inside stays where it is; one from outside is copied into the
// folder's "bands" (a file of that name already there is kept, not
// overwritten), and only when it reads as a band file, so no other file the
// engine can read (its configuration, say) is taken in. The absolute path and
// the path relative to the folder.
struct BandPlace {
  std::string Abs, Rel;
};
base::Result<BandPlace> PlaceBandFile(const std::string& path, const std::string& data_dir);

// The venue files of a data folder, in the order they are copied.
inline const std::vector<std::string> kVenueFiles = {"venues.json", "floorplans"};

// Left out at the top of a show's data folder when the show is copied: the
// session core's journal (with its older entries), backups and snapshots.
inline const std::set<std::string> kSkipOnCopy = {"journal.jsonl", "journal.jsonl.1", "backups", "snapshots"};

}  // namespace tovanel::planning
