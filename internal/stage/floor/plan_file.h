#pragma once
// The floorplan file: a venue's floorplan with its photo carried as one
// JSON document, so the room can be read into another venue. Links are
// written by name (a stage box by label and model, a room by name, an
// input as "<owner>/<source>"), never by this plan's ids.
//
//   auto file = stage::floor::ExportPlanOf(svc, "");  // the current venue's plan
//   std::string text = stage::floor::PlanFileJSON(*file);
//   auto back = stage::floor::ParsePlan(text);        // checks a received file

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {

struct PlanPreview;


// The largest floorplan file: a 40 MiB photo in base64 and 2 MiB more.
inline constexpr size_t kMaxPlanFileBytes = 58'021'205;
inline constexpr int64_t kMaxPlanSide = 20000;
inline constexpr size_t kMaxPlanItems = 400;

struct PlanBoxRef {
  std::string Label{};
  std::string Model{};
};

struct PlanItem {
  std::string ID{};  // "item%d" within the file
  std::string Kind{};
  Point At{};
  double Angle = 0;
  double W = 0;
  double D = 0;
  std::string Label{};
  std::optional<PlanBoxRef> Box{};
  bool Console = false;
  std::string Room{};    // the room's name
  std::string Output{};
  std::string Source{};  // "<owner>/<source>"
};

struct PlanBox {
  std::string Label{};
  std::string Model{};
  std::string Where{};
  std::optional<Point> At{};
};

struct PlanConsole {
  std::string Where{};
  std::optional<Point> At{};
};

struct PlanRoom {
  std::string Name{};
  std::optional<Point> At{};
};

struct PlanPhoto {
  std::string Type{};
  std::string Data{};  // the photo file's bytes
};

struct PlanFile {
  std::string Format{};
  int64_t Version = 0;
  std::string Exported{};  // RFC 3339, UTC, whole seconds
  std::string Room{};
  std::string Units{};
  int64_t Width = 0;
  int64_t Height = 0;
  std::optional<FloorScale> Scale{};
  std::optional<FloorDim> Dim{};
  std::vector<FloorArea> Areas{};
  std::vector<PlanItem> Items{};
  std::vector<FloorCable> Cables{};
  std::optional<CableSlack> Slack{};
  std::vector<PlanBox> Boxes{};
  std::optional<PlanConsole> Console{};
  std::vector<PlanRoom> Rooms{};
  std::map<std::string, PointMap> Places{};
  bool HasPlaces = false;  // `places` was in the file, even empty
  std::optional<PlanPhoto> Photo{};
};

// Whether a cable-run key is one the cable plan draws itself from the
// band (its inputs, receivers and PA), which a plan file leaves out.
bool bandRunKey(std::string_view key);

// Run first inside the import's final edit of the plan, so tests can make
// that edit fail (the service's State<ImportEditHook>()); empty in the engine.
struct ImportEditHook {
  std::function<base::Error()> Fail;
};

// Standard, padded base64 (RFC 4648) decoded; a text that doesn't read is
// refused with where it stops reading.
base::Result<std::string> unbase64(std::string_view text);

// The file's JSON text, keys in the file's order, the photo in base64.
std::string PlanFileJSON(const PlanFile& f);

// A floorplan file that passed the checks, or a refusal in words.
base::Result<PlanFile> ParsePlan(std::string_view bytes);

// The floorplan of the venue with that id, or of the current venue for
// an empty id, as a floorplan file with its photo.
base::Result<PlanFile> ExportPlanOf(const Service& svc, std::string_view id);

// What importing a floorplan file into the venue (the current one for an
// empty id) would change, and with apply, the change. links: gear kind to
// the kind of link it takes.
base::Result<PlanPreview> ImportPlanInto(const Service& svc, std::string_view id, std::string_view bytes,
                                         const std::map<std::string, std::string>& links, bool apply);

// The venue (none when no id is given and none is current) and a working
// copy of its floorplan.
std::tuple<std::optional<Venue>, Floorplan, base::Error> planVenue(const Service& svc, std::string_view id);

}  // namespace tovanel::stage::floor
