// Players' places: the stage plot and the floorplan's direct places.

#include "internal/stage/floor/players.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/band/plot.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/floor/stageframe.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

using floorplan_detail::RoundTo;

band::Position* playerPosition(band::File& file, std::string_view name) {
  const std::string lower = base::ToLower(name);
  for (auto& m : file.Musicians) {
    if (base::ToLower(m.Name) == lower) return &m.Position;
  }
  if (file.Playback && lower == "playback") return &file.Playback->Position;
  return nullptr;
}

std::optional<band::Position> stagePosition(const band::File& file, std::string_view name) {
  const std::string lower = base::ToLower(name);
  for (const auto& m : file.Musicians) {
    if (base::ToLower(m.Name) == lower) return m.Position;
  }
  if (file.Playback && lower == "playback") return file.Playback->Position;
  return std::nullopt;
}

std::optional<Point> onStageAt(const band::File& file, const Floorplan& fp, std::string_view name) {
  auto frame = stageFrame(fp, file.Stage.WidthM, file.Stage.DepthM);
  if (!frame) return std::nullopt;
  auto at = stagePosition(file, name);
  if (!at) return std::nullopt;
  // A player the plot gives no place stands where the room plan has them,
  // if anywhere, not at the plot's front centre.
  const std::string lower = base::ToLower(name);
  for (const auto& m : file.Musicians) {
    if (base::ToLower(m.Name) == lower && !band::HasPlace(file, m)) return std::nullopt;
  }
  return frame->toFloor(at->XM, at->YM);
}

namespace {

std::optional<Point> directPlace(const band::File& file, const Floorplan& fp, std::string_view name) {
  auto band = fp.Places.find(file.Band);
  if (band == fp.Places.end()) return std::nullopt;
  auto who = band->second.find(std::string(name));
  if (who == band->second.end()) return std::nullopt;
  return who->second;
}

}  // namespace

bool offStage(const band::File& file, const Floorplan& fp, std::string_view name) {
  auto frame = stageFrame(fp, file.Stage.WidthM, file.Stage.DepthM);
  if (!frame) return false;
  auto at = directPlace(file, fp, name);
  return at && !frame->inside(*at);
}

std::optional<Point> playerAt(const band::File& file, const Floorplan& fp, std::string_view name) {
  // A place picked off the stage area is the last one the person gave
  // (one picked on it moves the player on the plot and takes it away).
  if (offStage(file, fp, name)) return directPlace(file, fp, name);
  if (auto p = onStageAt(file, fp, name)) return p;
  return directPlace(file, fp, name);
}

std::map<std::string, Point> playerSpots(const band::File& file, const Floorplan& fp, const std::vector<SrcRef>& refs) {
  std::map<std::string, Point> out;
  for (const auto& r : refs) {
    if (out.contains(r.Who)) continue;
    if (auto p = playerAt(file, fp, r.Who)) out.emplace(r.Who, *p);
  }
  return out;
}

std::vector<FloorItem> plotGearOnPlan(const band::File& file, const Floorplan& fp) {
  std::vector<FloorItem> out;
  auto frame = stageFrame(fp, file.Stage.WidthM, file.Stage.DepthM);
  if (!frame) return out;
  const double rot = frame->rotation();
  static const std::map<std::string, std::string, std::less<>> drawn = {
      {"wedge", "wedge"}, {"speaker", "main-pole"}, {"stage-box", "sd16"}, {"riser", "drum-riser"},
      {"console", "wing-rack"}};
  for (size_t i = 0; i < file.Equipment.size(); ++i) {
    const band::Equipment& e = file.Equipment[i];
    std::string kind = e.Item;
    if (kind.empty()) {
      auto it = drawn.find(e.Kind);
      if (it == drawn.end()) continue;
      kind = it->second;
    }
    out.push_back(FloorItem{.ID = fmt::format("plot{}", i),
                            .Kind = kind,
                            .At = frame->toFloor(e.Position.XM, e.Position.YM),
                            .Angle = std::fmod(720 + rot - e.Position.Facing, 360.0),
                            .Label = e.Name,
                            .Rig = e.Rig});
  }
  return out;
}

base::Result<bool> placeOnStage(const Service& svc, const band::File& file, const Floorplan& fp, std::string_view name,
                                std::optional<Point> at) {
  if (!at) return false;
  auto frame = stageFrame(fp, file.Stage.WidthM, file.Stage.DepthM);
  if (!frame || !frame->inside(*at) || !stagePosition(file, name)) return false;
  const auto [x, y] = frame->toPlot(*at);
  if (auto err = Place(svc, name, x, y, std::nullopt)) {
    return std::unexpected(base::WrapMessage(fmt::format("putting {} on the stage plot: {}", name, err.Message()), err));
  }
  return true;
}

base::Error migratePlaces(const Service& svc) {
  if (!svc.Venues) return {};
  auto venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan || venue->Floorplan->Places.empty()) return {};
  auto file = svc.Load();
  if (!file) return {};
  const Floorplan& fp = *venue->Floorplan;
  auto band = fp.Places.find(file->Band);
  if (band == fp.Places.end() || band->second.empty()) return {};
  auto frame = stageFrame(fp, file->Stage.WidthM, file->Stage.DepthM);
  if (!frame) return {};
  // The move is made under the band file's edit lock, so a change that
  // lands between the look and the save is not lost.
  const std::map<std::string, Point> direct = band->second;
  std::vector<std::string> moved;
  auto err = svc.Edit([&](band::File& f) -> base::Error {
    moved.clear();
    auto fr = stageFrame(fp, f.Stage.WidthM, f.Stage.DepthM);
    if (!fr) return {};
    const double w = fr->BandWidth, d = fr->BandDepth;
    for (const auto& [name, point] : direct) {
      // A place off the stage area stays where the person put it, on the
      // room plan, as a place picked there now would: held at the stage's
      // edge it would be somewhere nobody chose.
      if (!fr->inside(point)) continue;
      band::Position* p = playerPosition(f, name);
      if (!p) continue;
      const auto [x, y] = fr->toPlot(point);
      p->XM = RoundTo(std::clamp(x, -w / 2, w / 2), 100);
      p->YM = RoundTo(std::clamp(y, 0.0, d), 100);
      p->Assumed = false;
      p->Given = true;
      moved.push_back(name);
    }
    return {};
  });
  if (err) return base::WrapMessage(fmt::format("moving everyone onto the stage plot: {}", err.Message()), err);
  if (moved.empty()) return {};
  const std::string bandName = file->Band;
  auto [_, editErr] = svc.Venues->EditFloorplan("", [&](Floorplan& plan) -> base::Error {
    for (const auto& name : moved) plan.Place(bandName, name, std::nullopt);
    return {};
  });
  return editErr;
}

}  // namespace tovanel::stage::floor
