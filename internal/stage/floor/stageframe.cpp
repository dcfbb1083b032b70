// The stage frame, and the stage plot stretched to a size or to the room's
// stage area.

#include "internal/stage/floor/stageframe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "internal/base/text.h"

#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::floor {

using floorplan_detail::RoundTo;

// Works in photo pixels: takes the first stage area, turns its front edge into a depth axis and an
// across axis, then projects each vertex on them to get the extents. The result is none for fewer
// than three vertices, a front edge of no length, or an area without width or depth, so the
// divisions by Width and Depth in toPlot never meet zero.
std::optional<StageFrame> stageFrame(const Floorplan& fp, double bandWidth, double bandDepth) {
  const FloorArea* area = nullptr;
  for (const auto& a : fp.Areas) {
    if (a.Kind == "stage") {
      area = &a;
      break;
    }
  }
  if (!area || area->Points.size() < 3) return std::nullopt;
  StageFrame f;
  f.PhotoWidth = static_cast<double>(fp.Width);
  f.PhotoHeight = static_cast<double>(fp.Height);
  if (fp.Width == 0 || fp.Height == 0) {
    f.PhotoWidth = kFramePhotoWidth;
    f.PhotoHeight = kFramePhotoHeight;
  }
  const size_t n = area->Points.size();
  // The mean of the vertices serves only to tell which side of the front edge the stage lies on.
  double cx = 0, cy = 0;
  for (const auto& p : area->Points) {
    const double x = p.X * f.PhotoWidth, y = p.Y * f.PhotoHeight;
    f.Outline.emplace_back(x, y);
    cx += x / static_cast<double>(n);
    cy += y / static_cast<double>(n);
  }
  const size_t front = area->Front >= 0 && static_cast<size_t>(area->Front) < n ? static_cast<size_t>(area->Front) : 0;
  const auto [ax, ay] = f.Outline[front];
  // The remainder lets the last vertex pair with the first when the front edge closes the outline.
  const auto [bx, by] = f.Outline[(front + 1) % n];
  const double len = std::hypot(bx - ax, by - ay);
  if (len == 0) return std::nullopt;
  const double ux = (bx - ax) / len, uy = (by - ay) / len;
  double nx = -uy, ny = ux;
  // Turns the normal toward the stage whichever way the vertices run. With the front from (600,
  // 800) to (1400, 800) the normal starts as (0, 1); the centre at y 600 gives -200, so it flips
  // to (0, -1), up the photo.
  if ((cx - ax) * nx + (cy - ay) * ny < 0) {
    nx = -nx;
    ny = -ny;
  }
  f.DepthX = nx;
  f.DepthY = ny;
  // Derived from the settled normal rather than from the edge, so reversing the vertex order does
  // not mirror the plot.
  f.AcrossX = -ny;
  f.AcrossY = nx;
  double lo = 0, hi = 0, deep = 0;
  bool first = true;
  for (const auto& [x, y] : f.Outline) {
    const double s = (x - ax) * f.AcrossX + (y - ay) * f.AcrossY;
    const double t = (x - ax) * nx + (y - ay) * ny;
    lo = first ? s : std::min(lo, s);
    hi = first ? s : std::max(hi, s);
    // Starting from 0, a vertex in front of the front edge's line adds no depth.
    deep = std::max(deep, t);
    first = false;
  }
  f.Width = hi - lo;
  f.Depth = deep;
  if (f.Width <= 0 || f.Depth <= 0) return std::nullopt;
  // Midway across the whole extent, which is not the middle of the front edge when the stage is
  // wider behind it.
  f.OriginX = ax + (lo + f.Width / 2) * f.AcrossX;
  f.OriginY = ay + (lo + f.Width / 2) * f.AcrossY;
  // The plan's own scale reads its size as given: with no size there is no
  // usable scale, whatever size the frame reads the photo at.
  const double m = fp.MetersPerPixel();
  f.MetersPerPixel = m > 0 ? m : 0;
  f.Scaled = m > 0;
  f.Label = area->Label;
  f.BandWidth = bandWidth;
  f.BandDepth = bandDepth;
  // Either size missing replaces both; toFloor divides by them, so neither may be zero.
  if (bandWidth <= 0 || bandDepth <= 0) {
    f.BandWidth = 16;
    f.BandDepth = 9;
  }
  return f;
}

// Projects the offset from the origin on each axis and scales the two separately, without
// clamping. On a 2000 x 1000 photo with origin (1000, 800), an 800 x 400 pixel area and a 6 x 3
// band stage, (0.6, 0.6) is 200 pixels across and 200 deep, so (1.5, 1.5).
std::pair<double, double> StageFrame::toPlot(Point p) const {
  const double qx = p.X * PhotoWidth - OriginX, qy = p.Y * PhotoHeight - OriginY;
  return {(qx * AcrossX + qy * AcrossY) / Width * BandWidth, (qx * DepthX + qy * DepthY) / Depth * BandDepth};
}

// The inverse of toPlot, except that a place beyond the photo is held to its edge and does not map
// back to itself.
Point StageFrame::toFloor(double xm, double ym) const {
  const double a = xm / BandWidth * Width, b = ym / BandDepth * Depth;
  const double qx = OriginX + a * AcrossX + b * DepthX, qy = OriginY + a * AcrossY + b * DepthY;
  return clampPoint({qx / PhotoWidth, qy / PhotoHeight});
}

// Photo y grows downward, hence the minus: depth (0, -1) gives 0 and (1, 0) gives 90.
double StageFrame::rotation() const { return std::atan2(DepthX, -DepthY) * 180 / std::numbers::pi; }

bool StageFrame::inside(Point p) const {
  const double qx = p.X * PhotoWidth, qy = p.Y * PhotoHeight;
  bool in = false;
  // Counts the edges crossed to the right of the point; an odd count is inside. Starting j at the
  // last vertex includes the closing edge, and the first test rules out level edges before the
  // division by yj - yi.
  for (size_t i = 0, j = Outline.size() - 1; i < Outline.size(); j = i++) {
    const auto [xi, yi] = Outline[i];
    const auto [xj, yj] = Outline[j];
    if ((yi > qy) != (yj > qy) && qx < (xj - xi) * (qy - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

std::pair<double, double> StageFrame::realSize() const {
  if (!Scaled) return {0, 0};
  return {RoundTo(Width * MetersPerPixel, 10), RoundTo(Depth * MetersPerPixel, 10)};
}

// The port is trimmed and a chain place of 0 is read as 1, so a drop without a place matches the
// first box on its port.
std::set<std::string> broughtDrops(const std::vector<band::StageBox>& boxes, const std::vector<DropPoint>& drops) {
  std::set<std::string> out;
  for (const auto& d : drops) {
    // A band box on the drop's place that the band does not bring leaves
    // the drop the venue's.
    if (band::BroughtBox(boxes, base::TrimSpace(d.Port), d.Chain == 0 ? 1 : d.Chain)) out.insert(d.ID);
  }
  return out;
}

void to_json(base::Json& j, const PlotPoint& v) { j = base::Json{{"x_m", v.XM}, {"y_m", v.YM}}; }
// A missing key reads as 0; a value of the wrong type throws.
void from_json(const base::Json& j, PlotPoint& v) {
  v.XM = j.value("x_m", 0.0);
  v.YM = j.value("y_m", 0.0);
}

// Empty lists, empty names and zero sizes are left out, so a missing width_m means an unscaled
// room. The fitted flag and the outline are always written.
void to_json(base::Json& j, const RoomStage& r) {
  const auto pts = [](const std::vector<PlotPoint>& v) {
    base::Json a = base::Json::array();
    for (const auto& p : v) a.push_back({{"x_m", p.XM}, {"y_m", p.YM}});
    return a;
  };
  j = base::Json::object();
  if (!r.Name.empty()) j["name"] = r.Name;
  if (r.WidthM != 0) j["width_m"] = r.WidthM;
  if (r.DepthM != 0) j["depth_m"] = r.DepthM;
  j["fitted"] = r.Fitted;
  j["outline"] = pts(r.Outline);
  const auto lists = [&](const std::vector<std::vector<PlotPoint>>& v) {
    base::Json a = base::Json::array();
    for (const auto& l : v) a.push_back(pts(l));
    return a;
  };
  if (!r.Walls.empty()) j["walls"] = lists(r.Walls);
  if (!r.Areas.empty()) j["areas"] = lists(r.Areas);
  if (!r.Gear.empty()) {
    base::Json a = base::Json::array();
    for (const auto& g : r.Gear) {
      base::Json e = {{"kind", g.Kind}, {"x_m", g.XM}, {"y_m", g.YM}, {"angle", g.Angle}};
      if (g.W != 0) e["w"] = g.W;
      if (g.D != 0) e["d"] = g.D;
      if (!g.Label.empty()) e["label"] = g.Label;
      if (g.Rig) e["rig"] = *g.Rig;
      a.push_back(std::move(e));
    }
    j["gear"] = std::move(a);
  }
}

std::optional<RoomStage> roomStage(const Service& svc, double bandWidth, double bandDepth,
                                   const std::vector<band::StageBox>& boxes) {
  if (!svc.Venues) return std::nullopt;
  auto venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan) return std::nullopt;
  return RoomStageOf(*venue->Floorplan, bandWidth, bandDepth, boxes, svc.Tables->GearSizes());
}

std::optional<RoomStage> RoomStageOf(const Floorplan& fp, double bandWidth, double bandDepth,
                                     const std::vector<band::StageBox>& boxes, const band::GearSizeTable& sizes) {
  auto frame = stageFrame(fp, bandWidth, bandDepth);
  if (!frame) return std::nullopt;
  RoomStage out{.Name = frame->Label};
  std::tie(out.WidthM, out.DepthM) = frame->realSize();
  // The real size is rounded to 0.1 m, so the tolerance forgives one such step: 8.1 fits a stage
  // of 8 and 8.2 does not.
  out.Fitted = out.WidthM > 0 && std::abs(out.WidthM - bandWidth) < 0.15 && std::abs(out.DepthM - bandDepth) < 0.15;
  const auto plot = [&](Point p) {
    auto [x, y] = frame->toPlot(p);
    return PlotPoint{RoundTo(x, 100), RoundTo(y, 100)};
  };
  bool outlined = false;
  for (const auto& a : fp.Areas) {
    // Only the first stage area is outlined, the same one stageFrame took its axes from.
    if (a.Kind == "stage" && !outlined) {
      for (const auto& p : a.Points) out.Outline.push_back(plot(p));
      outlined = true;
    }
    std::vector<PlotPoint> line;
    for (const auto& p : a.Points) line.push_back(plot(p));
    if (a.Kind == "wall") out.Walls.push_back(std::move(line));
    if (a.Kind == "area" || a.Kind == "stage2") out.Areas.push_back(std::move(line));
  }
  const std::set<std::string> brought = broughtDrops(boxes, fp.Drops.value_or(std::vector<DropPoint>{}));
  const double rot = frame->rotation();
  for (const auto& it : fp.Items) {
    // Box holds the id of the drop an item stands for; an item with none is kept.
    if (!it.Box.empty() && brought.contains(it.Box)) continue;
    const PlotPoint p = plot(it.At);
    // Keeps gear up to 4 m beyond the plot on each side: on an 8 m wide stage x = 8 stays and 8.01
    // is skipped.
    if (p.XM < -bandWidth / 2 - 4 || p.XM > bandWidth / 2 + 4 || p.YM < -4 || p.YM > bandDepth + 4) continue;
    double w = it.W, d = it.D;
    // A width of 0 means no size of its own, and the kind's width and depth are taken together. A
    // kind not in the table keeps what it has.
    if (w == 0) {
      if (auto size = sizes.find(it.Kind); size != sizes.end()) {
        w = size->second.W;
        d = size->second.D;
      }
    }
    // Real metres become photo pixels, then plot metres, so gear stretches with the plot. At 0.01
    // m a pixel, a 1 m item is 100 pixels: 1 m on an 8 m plot of an 800 pixel stage, 2 m on a 16 m
    // one. An unscaled plan leaves the metres as they are.
    if (frame->Scaled && w > 0) {
      w = w / frame->MetersPerPixel * (frame->BandWidth / frame->Width);
      d = d / frame->MetersPerPixel * (frame->BandDepth / frame->Depth);
    }
    // Angles are taken relative to the stage's rotation; adding 720 first keeps the remainder from
    // going negative for ordinary angles. An item at 10 on a stage turned 90 comes out at 280.
    out.Gear.push_back({.Kind = it.Kind,
                        .XM = p.XM,
                        .YM = p.YM,
                        .Angle = std::fmod(it.Angle - rot + 720, 360.0),
                        .W = RoundTo(w, 1000),
                        .D = RoundTo(d, 1000),
                        .Label = it.Label,
                        .Rig = it.Rig});
  }
  return out;
}

// Size and positions change within one edit, so a stage is not saved without its moved places.
Resized StretchStage(const Service& svc, double width, double depth) {
  Resized out;
  out.Err = svc.Edit([&](band::File& f) -> base::Error {
    const double w = RoundTo(std::clamp(width, 2.0, 40.0), 10);
    const double d = RoundTo(std::clamp(depth, 2.0, 30.0), 10);
    double oldW = f.Stage.WidthM, oldD = f.Stage.DepthM;
    // The same 16 x 9 that stageFrame assumes, so places scale from the stage they were shown on.
    if (oldW <= 0 || oldD <= 0) {
      oldW = 16;
      oldD = 9;
    }
    const double fx = w / oldW, fy = d / oldD;
    const auto move = [&](band::Position& p) {
      // Across runs from the middle, so its limits are half the width each way. Going from 6 to 40
      // m wide, 3 becomes 20 and -1 becomes -6.67. Facing is left alone.
      p.XM = RoundTo(std::clamp(p.XM * fx, -w / 2, w / 2), 100);
      p.YM = RoundTo(std::clamp(p.YM * fy, 0.0, d), 100);
    };
    for (auto& m : f.Musicians) move(m.Position);
    if (f.Playback) move(f.Playback->Position);
    if (f.Venue && f.Venue->MDMic) move(f.Venue->MDMic->Position);
    for (auto& e : f.Equipment) move(e.Position);
    out.Was = f.Stage;
    f.Stage = band::Stage{.WidthM = w, .DepthM = d};
    out.Now = f.Stage;
    return {};
  });
  // The edit can fail after its callback has filled these, and a failed stretch must not report a
  // new size.
  if (out.Err) out.Was = out.Now = band::Stage{};
  return out;
}

// Makes the band's stage the size of the room's stage area, then clears this band's floor places
// inside it. Every check comes before the first write, so a missing venue, area or scale changes
// nothing.
Resized FitStage(const Service& svc) {
  auto b = svc.Load();
  if (!b) return {.Err = b.error()};
  if (!svc.Venues) return {.Err = base::NewError("the room's floorplan needs the venue list (assistant.journal)")};
  auto venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan) {
    return {.Err = base::NewError("say which place this is first: what a socket goes to is kept with the place")};
  }
  auto frame = stageFrame(*venue->Floorplan, b->Stage.WidthM, b->Stage.DepthM);
  if (!frame) return {.Err = base::NewError("draw the stage area on the Floorplan first")};
  const auto [w, d] = frame->realSize();
  if (w == 0)
    return {.Err = base::NewError("set the room's scale on the Floorplan first, so the stage area has a size")};
  // The room's size goes through StretchStage's limits, so a very large area is held to 40 x 30.
  Resized out = StretchStage(svc, w, d);
  if (out.Err) return out;
  const std::string bandName = b->Band;
  auto [_, err] = svc.Venues->EditFloorplan("", [&](Floorplan& fp) -> base::Error {
    auto it = fp.Places.find(bandName);
    if (it == fp.Places.end()) return {};
    // The frame was built for the old band size, which does not matter here: inside reads only the
    // outline and the photo size. Places outside the area stay, as do other bands'.
    std::erase_if(it->second, [&](const auto& kv) { return frame->inside(kv.second); });
    if (it->second.empty()) fp.Places.erase(it);
    return {};
  });
  // An error from the floorplan arrives after the band's stage has changed, so Was and Now stay
  // filled beside it.
  out.Err = err;
  return out;
}

}  // namespace tovanel::stage::floor
