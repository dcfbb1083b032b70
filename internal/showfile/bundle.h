#pragma once
// The setup bundle: the show around the console's settings (venues and
// floorplans, plans, run of show, cast and cues, lineup, macros, buttons,
// locks, console notes, the band file and the photos) gathered from the data
// directory into one JSON value that travels inside a backup, and written
// back when such a backup is loaded.
//
//   auto b = showfile::Collect(data_dir, band_file);   // nullopt: nothing to carry
//   backup.Setup = b->ToJSON();
//   ...
//   auto band = bundle.Restore(data_dir);              // then switch to *band

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::showfile {

// The most the contents of one bundle may come to (after photo metadata is
// stripped, every file counted).
inline constexpr int64_t kMaxBytes = 64 << 20;

// The setup files in their fixed order, with their labels.
struct SetupFile {
  std::string_view Name;
  std::string_view Label;
};
inline constexpr SetupFile kSetupFiles[] = {
    {"venues.json", "Rooms and their floorplans"},
    {"services.json", "Service plans"},
    {"events.json", "Run of show"},
    {"theater.json", "Cast and cues"},
    {"lineup.json", "The lineup and changeovers"},
    {"macros.json", "Macros and the cue list"},
    {"buttons.json", "The console's buttons"},
    {"locks.json", "What Tovanel must never touch"},
    {"consoles.json", "Console notes"},
};

// The picture folders, walked in this order.
inline constexpr std::string_view kPictureFolders[] = {"floorplans", "plots"};

struct Picture {
  std::string Kind{};  // `kind`: "floorplan" or "plot"
  std::string Of{};    // `of`: the venue's name, or the band's
  std::string File{};  // `file`: the name in Files
  friend bool operator==(const Picture&, const Picture&) = default;
};

struct Bundle {
  // `band`: "bands/" and the band file's own name; empty without one.
  std::string Band{};
  // `files`: name relative to the data directory to SHA-256 (64 lower-case
  // hex digits).
  std::map<std::string, std::string> Files{};
  // `blobs`: digest to content (Base64 in JSON), once per distinct content.
  std::map<std::string, std::string> Blobs{};
  // `pictures`: floorplan and stage-plot photos among the files.
  std::vector<Picture> Pictures{};

  // The band's name: the band file's `band`, else its file name without
  // folder and extension; empty without a band file.
  std::string BandName() const;

  // What the bundle carries, in words, for a person to check before loading.
  std::vector<std::string> Items() const;

  // Writes the carried files into dir and returns the band file's path
  // (empty without one). Every name is checked first: only the setup files
  // and the floorplans/, plots/ and bands/ folders may be written, nothing
  // may leave dir or pass through a symbolic link; a bundle that asks for
  // anything else is refused whole and nothing is written.
  base::Result<std::string> Restore(std::string_view dir) const;

  // Compact JSON, keys of files and blobs in byte order.
  std::string ToJSON() const;
  static base::Result<Bundle> FromJSON(std::string_view json);

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// Gathers the bundle from the data directory and the band file in use
// (band_file may be empty). Nothing to carry gives nullopt and no error.
base::Result<std::optional<Bundle>> Collect(std::string_view data_dir, std::string_view band_file);

// Whether the name is a picture by its extension (.jpg, .jpeg, .png, .webp).
bool IsPicture(std::string_view name);

}  // namespace tovanel::showfile
