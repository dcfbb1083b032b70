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

// The stores read their files once and again only when another version
// was put in their place (the house kit's store files).
using base::FileVersion;
using base::ReadStoreFile;
using base::StoreRead;
using base::VersionOf;
using base::WriteStoreFile;

// venues.json's text of the list, as MarshalJSONIndent(Json(list), "  ")
// gives it; size_hint: the size of the file before, when known.
namespace floor {
struct VenueList;
base::Result<std::string> venuesText(const VenueList& list, size_t size_hint = 0);
}  // namespace floor

}  // namespace tovanel::stage
