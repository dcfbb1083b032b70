#pragma once
// Settings documents: the configuration file as generic data, with its
// secrets masked for the page, compared, and written back as text. Held by
// value, so this header brings nlohmann's json.hpp; only the files that work
// on documents include it (settings.h is enough to hold a Store).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

// ---- Documents ----

// One difference between two documents.
struct Change {
  std::string Path;   // path: users[0].login.password_hash
  base::Json Before;  // before
  base::Json After;   // after
};
void to_json(base::Json& j, const Change& c);

// A deep copy (not-a-number and infinite values included); anything that is
// not an object becomes an empty document.
Doc copyDoc(const Doc& d);
// A copy with every secret replaced by the mask (an empty text stays empty).
Doc Mask(const Doc& d);
// Puts masked secrets back from stored (may be null) and hashes new
// passwords, in place. cloud.cloudflared (the program the engine runs with
// the tunnel's token) can be changed in the file only. Errors:
// "cloud.cloudflared can be changed in the configuration file only",
// "users[%d]: %w" (hashing),
// "users[%d] (%v): a renamed user with a login needs its password set
// again", "admin.password: %w" (hashing, through the gate).
base::Error unmask(Doc& edited, const Doc* stored, auth::MemoryGate& gate);
// The changes from before to after, sorted by path, secrets masked.
std::vector<Change> Diff(const Doc& before, const Doc& after);
// Null, "", [] or a map all of whose values are empty.
bool isEmpty(const base::Json& v);
// Empty values dropped from maps; whole floating-point numbers made integers.
base::Json prune(const base::Json& v);
// The header line, then the document as YAML with the configuration record's
// key order, indented by two spaces.
base::Result<std::string> Marshal(const Doc& d);
// The bytes of a file as a document: "config: %w" when they do not decode;
// an empty file is an empty document.
base::Result<Doc> parseDoc(std::string_view bytes);

// Three-way merge of a release's defaults, setting by setting (a map's keys
// one by one; a list or a value as a whole): a setting mine holds as
// previous had it follows next (also into being added or dropped); one next
// leaves as previous had it stays as mine has it (also dropped here); one
// both changed keeps mine. Without previous (null: the old defaults are
// unknown), mine keeps every setting it has and gains the ones it lacks.
Doc TakeDefaults(const Doc& mine, const Doc* previous, const Doc& next);
// Whether this process may give a file of owner's a new copy of itself:
// root, or its user with one of its groups.
bool MayKeep(const base::FileOwner& owner);
// A problem the configuration's reader found in the file a save would
// write, said in the page's words: the setting by its path as the changes
// name it and what it wants ("console.native_port wants a whole number,
// not \"two\""), or a key it doesn't know. Any other problem (the checks'
// own) comes back as it is.
std::string ProblemWords(const base::Error& problem);

struct Snapshot {
  Doc Settings;     // masked
  std::string Rev;  // Revision of the bytes it was read from
};

// One profile in full.
struct ProfileView {
  ProfileInfo Info;
  Doc Settings;                 // settings: masked
  std::vector<Change> Changes;  // changes: from the configuration file to the profile
};
void to_json(base::Json& j, const ProfileView& v);

}  // namespace tovanel::settings
