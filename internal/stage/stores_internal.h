#pragma once
// What the stage's JSON stores (venues.json, consoles.json, people.json)
// share: the venue store's limits and naming helpers, and the version of a
// store's file, by which a store notices that the file was replaced.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/files.h"

namespace tovanel::stage {

inline constexpr size_t kMaxNameRunes = 80;      // a venue's name
inline constexpr size_t kMaxFreeNameRunes = 74;  // room left for " 2", " 3"...
inline constexpr size_t kMaxPhotoID = 81;        // ^[a-z0-9][a-z0-9-]{0,80}$
inline constexpr size_t kMaxIDBase = 70;         // room left for "-2", "-3"...
inline constexpr size_t kMaxTunings = 20;
inline constexpr size_t kMaxFloorplans = 100;
inline constexpr size_t kMaxUses = 200;
inline constexpr auto kTrashTime = std::chrono::seconds(120);
inline constexpr auto kPurgeDelay = std::chrono::seconds(121);

// The first n characters.
std::string firstRunes(std::string_view s, size_t n);
// Runs of white space made one blank; none at either end.
std::string collapseSpace(std::string_view s);

// Whether a file was there and which version of it. A store keeps the
// version it last read or wrote; a different one on disk (a restored setup,
// a copy put back by hand) is read again before the next answer or change.
struct FileVersion {
  bool there = false;
  base::FileStamp stamp{};
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};
FileVersion VersionOf(const std::string& path);

// A store's read of its file: unchanged when it was read before (read) and
// the version on disk is the one it last saw; otherwise the bytes, or
// missing. Errors other than a missing file come back as they are.
struct StoreRead {
  bool unchanged = false;
  bool missing = false;
  std::string bytes;
  FileVersion version;  // taken before the read: a file replaced meanwhile is read once more next time
};
base::Result<StoreRead> ReadStoreFile(const std::string& path, bool read, const FileVersion& seen);

// Writes text through base::WriteFileAtomic and notes the version written.
base::Error WriteStoreFile(const std::string& path, std::string_view text, mode_t mode, FileVersion& seen);

}  // namespace tovanel::stage
