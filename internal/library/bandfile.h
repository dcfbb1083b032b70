#pragma once
// Band files from and to the talent library: a line-up built into a band
// file under the user's options, that file installed once into the bands
// folder, and a saved band file read back as a line-up to offer the library.

#include <string>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/library/build.h"
#include "internal/library/entry.h"
#include "internal/library/options.h"

namespace tovanel::library {

// The notes every band file from the library carries, the first made with
// the entry's band, line-up and genre.
std::string FromLibraryNote(const Entry& e);
inline constexpr std::string_view kStartingPointNote =
    "A starting point: channels and stage-box inputs are numbered in the usual order. Patch the console to match, or "
    "edit them here.";

// The entry's band file: its players (Players) built with the two notes, the
// default input order and the table's ranks. "a band needs members" for an
// entry without members; every check of Players and Build passes through.
Built BandFile(const Entry& e, const Options& opts);

// What Install did.
struct Installed {
  std::string Path{};    // the band file's path; empty on failure
  bool Existed = false;  // it was there already and was left alone
  base::Error Err{};
};

// Writes the entry's band file as dir/<id>/<id>[-drums-lr][-N-panelists].yaml
// (folders 0750, file 0640) unless something is at that path already, which
// is then neither read nor changed. An id that is not letters, digits and
// dashes is refused before it becomes a path.
Installed Install(const Entry& e, const std::string& dir, const Options& opts);

// The file name Install gives the entry under opts, without the folder.
std::string InstallName(const Entry& e, const Options& opts);

// A line-up entry from a band file: members from the musicians (roles read
// through the aliases; a playback operator is no member) and tracks from
// the playback sources. Never fails.
Entry FromBandFile(const band::File& f);

}  // namespace tovanel::library
