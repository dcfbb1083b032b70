#pragma once
// Saved plan versions: named copies of the current venue's floorplan or of
// the band's stage plot, and plan files received from others, each one
// JSON file in the saved-plans folder: a short header, then the plan file.
//
//   auto [head, err] = stage::floor::SavePlanVersion(svc, "floorplan", "Sunday layout");
//   auto list = stage::floor::PlanVersions(svc, "floorplan");  // newest first
//   auto bytes = stage::floor::PlanVersionFile(svc, "floorplan", head.ID);
//
// A listing reads each file's header only, which comes first in the file,
// so a floorplan version's embedded photo is never read to list it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {


inline constexpr size_t kMaxVersions = 50;

// A version's header.
struct SavedPlan {
  std::string ID{};     // `id`: "<kind>-<digits>"
  std::string Name{};   // `name`: 1 to 60 characters
  std::string Kind{};   // `kind`: floorplan or stageplot
  std::string Scope{};  // `scope`, omitted when empty: the venue id, or the band's name
  base::Time Saved{};   // `saved`: whole seconds, local offset
  int64_t Items = 0;    // `items`
};

void to_json(base::Json& j, const SavedPlan& v);

// The header of a version file read from its start: stops at the embedded
// file. An error for a file that does not begin with a readable header.
base::Result<SavedPlan> readSavedHeader(const std::string& path);

// The saved-plans folder beside venues.json, else beside the band file.
base::Result<std::string> savedDir(const Service& svc);

// Keeps the current floorplan or stage plot ("floorplan", "stageplot").
base::Result<SavedPlan> SavePlanVersion(const Service& svc, std::string_view kind, std::string_view name);

// Keeps a plan file received from somebody, after its checks.
base::Result<SavedPlan> SavePlanFileVersion(const Service& svc, std::string_view kind, std::string_view name,
                                            std::string_view bytes);

// The versions of a kind in view (floorplans: the current venue's), newest first.
base::Result<std::vector<SavedPlan>> PlanVersions(const Service& svc, std::string_view kind);

// The stored plan file's JSON.
base::Result<std::string> PlanVersionFile(const Service& svc, std::string_view kind, std::string_view id);

base::Error DeletePlanVersion(const Service& svc, std::string_view kind, std::string_view id);

}  // namespace tovanel::stage::floor
