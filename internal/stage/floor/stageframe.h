#pragma once
// The stage frame: a floorplan's stage area read as the band's stage plot.
// The area's front edge gives the origin and two axes; its extent across
// and deep is spread over the band's stage size, so a point of the room
// and a place on the plot can be turned into each other.
//
//   if (auto frame = stage::floor::stageFrame(fp, band.Stage.WidthM, band.Stage.DepthM)) {
//     auto [x, y] = frame->toPlot(fp.Places["Trio"]["Ana"]);
//     stage::Point p = frame->toFloor(1.5, 2.0);
//   }

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/band/colors.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/stage/floor/floorplan.h"

namespace tovanel::stage::floor {

// A photo without a size is read at this size.
inline constexpr double kFramePhotoWidth = 2000;
inline constexpr double kFramePhotoHeight = 1250;

struct StageFrame {
  double OriginX = 0, OriginY = 0;  // photo pixels: the front edge's line, midway across
  double AcrossX = 0, AcrossY = 0;  // unit vector toward stage left (growing x_m)
  double DepthX = 0, DepthY = 0;    // unit vector from the front edge into the stage
  double Width = 0;                 // photo pixels across
  double Depth = 0;                 // photo pixels from the front edge's line to the farthest vertex
  double PhotoWidth = 0, PhotoHeight = 0;
  std::vector<std::pair<double, double>> Outline{};  // the vertices in photo pixels, in order
  double MetersPerPixel = 0;                         // 0 when unscaled
  std::string Label{};
  double BandWidth = 0, BandDepth = 0;  // the band's stage, 16 x 9 when it has none
  bool Scaled = false;

  // A floorplan point as stage-plot metres (not rounded).
  std::pair<double, double> toPlot(Point p) const;
  // A stage-plot place as a floorplan point, by the point rule.
  Point toFloor(double xm, double ym) const;
  // Degrees: 0 with the audience at the bottom of the plan, 90 when the
  // stage's depth runs to the photo's right.
  double rotation() const;
  // Whether the point lies inside the stage area (even-odd rule).
  bool inside(Point p) const;
  // The area's extent across and deep in metres to 0.1 m; 0, 0 unscaled.
  std::pair<double, double> realSize() const;
};

// The frame of the plan's first "stage" area for a band stage of the given
// size, or none when there is no usable stage area.
std::optional<StageFrame> stageFrame(const Floorplan& fp, double bandWidth, double bandDepth);

}  // namespace tovanel::stage::floor

namespace tovanel::stage::floor {

// One stage-plot point in metres.
struct PlotPoint {
  double XM = 0;  // `x_m`
  double YM = 0;  // `y_m`
  bool operator==(const PlotPoint&) const = default;
};

// A piece of the room's gear near the stage, in stage-plot metres.
struct RoomStageGear {
  std::string Kind{};
  double XM = 0, YM = 0;
  double Angle = 0;  // clockwise as drawn, against the plot
  double W = 0, D = 0;
  std::string Label{};
  std::optional<band::Rig> Rig{};
};

// The room's stage as seen from the stage plot.
struct RoomStage {
  std::string Name{};
  double WidthM = 0, DepthM = 0;  // the stage area's real size; 0 unscaled
  bool Fitted = false;            // the band's stage is that size
  std::vector<PlotPoint> Outline{};
  std::vector<std::vector<PlotPoint>> Walls{};
  std::vector<std::vector<PlotPoint>> Areas{};
  std::vector<RoomStageGear> Gear{};
};

void to_json(base::Json& j, const RoomStage& r);
void to_json(base::Json& j, const PlotPoint& v);
void from_json(const base::Json& j, PlotPoint& v);

// The room around the band's stage as the plot shows it, from a floorplan;
// none when the plan has no stage to frame the plot by. Gear without a size
// of its own takes its kind's from sizes (the service's Tables->GearSizes()).
std::optional<RoomStage> RoomStageOf(const Floorplan& fp, double bandWidth, double bandDepth,
                                     const std::vector<band::StageBox>& boxes, const band::GearSizeTable& sizes);

// The ids of the plan's drops whose port and chain place name a stage box
// the band brings.
std::set<std::string> broughtDrops(const std::vector<band::StageBox>& boxes, const std::vector<DropPoint>& drops);

}  // namespace tovanel::stage::floor
