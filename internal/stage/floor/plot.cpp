// The stage plot's editing: places, the stage size and the plot gear.

#include "internal/stage/floor/plot.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "internal/band/sheet.h"
#include "internal/base/ids.h"
#include "internal/base/listsave.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::floor {

using floorplan_detail::Chars;
using floorplan_detail::RoundTo;
using floorplan_detail::Trim;

void to_json(base::Json& j, const PlanPreview& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PlotGearRequest& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlotGearRequest& v) { base::FromJSON(j, v); }

std::string side(double x) {
  if (x > 0) return fmt::format("{:.1f} m stage left", x);
  if (x < 0) return fmt::format("{:.1f} m stage right", -x);
  return "center";
}

std::string equipmentKind(std::string_view item) {
  const auto has = [&](std::string_view w) { return item.find(w) != std::string_view::npos; };
  if (has("wedge") || item == "side-fill" || item == "drum-fill") return "wedge";
  if (item.starts_with("sd") || item.starts_with("dl") || item == "s16" || item == "s32") return "stage-box";
  if (has("riser")) return "riser";
  if (item.starts_with("wing")) return "console";
  if (item == "amp" || item == "amp-rack") return "amp";
  if (has("sub") || has("speaker") || item == "main-pole" || item == "column-pa") return "speaker";
  return std::string(item);
}

bool hasInput(const band::File& file, std::string_view link) {
  const size_t slash = link.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string owner = base::ToLower(link.substr(0, slash));
  const std::string source = base::ToLower(link.substr(slash + 1));
  // SourceRefs hands out pointers into the file it walks; a copy keeps the
  // caller's file untouched.
  band::File walk = file;
  for (const auto& r : SourceRefs(walk)) {
    if (r.Src && base::ToLower(r.Who) == owner && base::ToLower(r.Src->Name) == source) return true;
  }
  return false;
}

namespace {

// The id of a piece written without one: what it holds, under the mark of
// the file as read. Its place in the list is left out, so a hand edit that
// writes another piece above it, or takes one out, leaves it its id while
// a page holds it; a change of the piece itself gives it another, and the
// page's edit for it as it was is refused.
std::string handID(const band::Equipment& piece, int64_t mark) {
  return "h" + base::ListVersion(base::Json{{"piece", piece}, {"mark", mark}}).substr(0, 12);
}

}  // namespace

bool ensureIDs(band::File& file) {
  file.RaiseIDMarks();
  const int64_t mark = file.EquipmentLastID;
  std::set<std::string, std::less<>> used;
  for (const auto& e : file.Equipment) {
    if (!e.ID.empty()) used.insert(e.ID);
  }
  std::set<std::string> seen;
  bool changed = false, handed = false;
  for (auto& e : file.Equipment) {
    if (!e.ID.empty() && seen.insert(e.ID).second) continue;
    std::string id;
    if (e.ID.empty()) {
      // Pieces alike in every way share what they hold: the second and
      // later take their order among their likes.
      const std::string base = handID(e, mark);
      id = base;
      for (int n = 2; used.contains(id); ++n) id = base + "-" + std::to_string(n);
      handed = true;
    } else {
      id = base::NextID("e", file.EquipmentLastID, [&](std::string_view x) { return used.contains(x); });
    }
    used.insert(id);
    seen.insert(id);
    e.ID = std::move(id);
    changed = true;
  }
  // Once stored, a piece named by what it holds and then taken off must not
  // lend its id to one written the same way later: that one is named under
  // a higher mark.
  if (handed) file.EquipmentLastID = std::max(file.EquipmentLastID, mark + 1);
  return changed;
}

std::string newGearID(band::File& file) {
  file.RaiseIDMarks();
  std::set<std::string, std::less<>> used;
  for (const auto& e : file.Equipment) {
    if (!e.ID.empty()) used.insert(e.ID);
  }
  return base::NextID("e", file.EquipmentLastID, [&](std::string_view x) { return used.contains(x); });
}

std::string trimFloat(double v) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.find('.') != std::string::npos) {
    while (s.ends_with('0')) s.pop_back();
    if (s.ends_with('.')) s.pop_back();
  }
  return s;
}

double normalFacing(double facing) { return std::fmod(std::fmod(facing, 360.0) + 540.0, 360.0) - 180.0; }

bool isItemKey(std::string_view key) { return re2::RE2::FullMatch(key, Patterns().GearKindPattern); }

namespace {

// Applies the editor's request to one piece; the first refusal stops it.
base::Error applyGear(const band::File& file, const PlotGearRequest& req, band::Equipment& piece) {
  const double w = file.Stage.WidthM, d = file.Stage.DepthM;
  if (req.XM) piece.Position.XM = RoundTo(std::clamp(*req.XM, -w / 2, w / 2), 100);
  if (req.YM) piece.Position.YM = RoundTo(std::clamp(*req.YM, 0.0, d), 100);
  if (req.Facing) {
    if (std::isnan(*req.Facing)) return base::NewError("the angle isn't a number");
    piece.Position.Facing = RoundTo(normalFacing(*req.Facing), 10);
  }
  if (!req.Name.empty()) {
    std::string name = Trim(req.Name);
    if (Chars(name) > 40) return base::NewError("keep its name under 40 characters");
    piece.Name = std::move(name);
  }
  if (req.Input) {
    std::string input = Trim(*req.Input);
    if (!input.empty() && !hasInput(file, input)) {
      return base::Errorf("there's no input {} in the band", base::Quote(input));
    }
    piece.Input = std::move(input);
  }
  if (req.Rig) {
    if (auto err = checkRig(piece.Item, *req.Rig)) return err;
    piece.Rig = *req.Rig;
  }
  piece.Position.Assumed = false;
  return {};
}

}  // namespace

base::Error Place(const Service& svc, std::string_view name, double x, double y, std::optional<double> facing) {
  return svc.Edit([&](band::File& f) -> base::Error {
    const double w = f.Stage.WidthM, d = f.Stage.DepthM;
    const double px = std::clamp(RoundTo(x, 10), -w / 2, w / 2);
    const double py = std::clamp(RoundTo(y, 10), 0.0, d);
    band::Position* at = nullptr;
    const std::string lower = base::ToLower(name);
    for (auto& m : f.Musicians) {
      if (base::ToLower(m.Name) == lower) at = &m.Position;
    }
    if (!at && f.Playback && lower.starts_with("playback")) at = &f.Playback->Position;
    if (!at) return base::Errorf("no musician named {} in the band file", base::Quote(name));
    at->XM = px;
    at->YM = py;
    at->Assumed = false;
    at->Given = true;
    if (facing) at->Facing = normalFacing(*facing);
    return {};
  });
}

Resized SetSize(const Service& svc, double width, double depth) {
  const double w = RoundTo(width, 100), d = RoundTo(depth, 100);
  // A rig in feet reads its lengths in feet, to a tenth as its pages show
  // them; in metres as given.
  const bool feet = svc.Units && svc.Units() != "m";
  const auto len = [&](double m) { return feet ? trimFloat(RoundTo(m / 0.3048, 10)) : fmt::format("{}", m); };
  const std::string unit = feet ? "ft" : "m";
  if (!(w >= 2 && w <= 40 && d >= 2 && d <= 30)) {
    return {.Err = base::Errorf("a stage is {} to {} {} wide and {} to {} {} deep, not {} x {}{}", len(2), len(40), unit,
                                len(2), len(30), unit, len(w), len(d), feet ? " ft" : "")};
  }
  Resized out;
  bool loaded = false;
  out.Err = svc.Edit([&](band::File& f) -> base::Error {
    loaded = true;
    out.Was = f.Stage;
    out.Now = band::Stage{.WidthM = w, .DepthM = d};
    std::vector<std::string> off;
    const auto check = [&](std::string_view who, const band::Position& p) {
      if (std::abs(p.XM) > w / 2 + 0.01 || p.YM > d + 0.01) {
        if (!feet) {
          off.push_back(fmt::format("{} ({}, {:.1f} m back)", who, side(p.XM), p.YM));
        } else {
          const std::string across = p.XM == 0 ? "center" : len(std::abs(p.XM)) + (p.XM > 0 ? " ft stage left" : " ft stage right");
          off.push_back(fmt::format("{} ({}, {} ft back)", who, across, len(p.YM)));
        }
      }
    };
    for (const auto& m : f.Musicians) check(m.Name, m.Position);
    if (f.Playback) check("playback", f.Playback->Position);
    if (f.Venue && f.Venue->MDMic) check("the MD mic", f.Venue->MDMic->Position);
    for (const auto& e : f.Equipment) check(e.Name, e.Position);
    if (!off.empty()) {
      return base::Errorf("a {} x {} {} stage leaves {} off it: move them in first", len(w), len(d), unit,
                          fmt::join(off, ", "));
    }
    f.Stage = out.Now;
    return {};
  });
  if (!loaded) out.Was = out.Now = band::Stage{};
  return out;
}

std::pair<int64_t, base::Error> SetPlotGear(const Service& svc, const std::map<std::string, std::string>& catalogue,
                                            const PlotGearRequest& req) {
  int64_t index = -1;
  auto err = svc.Edit([&](band::File& f) -> base::Error {
    auto& gear = f.Equipment;
    if (req.Op == "add") {
      const std::string key = base::ToLower(Trim(req.Item));
      auto it = catalogue.find(key);
      if (!isItemKey(key) || it == catalogue.end() || it->second.empty()) {
        return base::Errorf("there's no {} in the gear list", base::Quote(req.Item));
      }
      if (gear.size() >= kMaxPlotGear) return base::NewError("a stage plot holds 200 pieces of gear at most");
      band::Equipment piece{.Name = it->second, .Kind = equipmentKind(key), .Item = key};
      if (auto rig = RigPresets().find(key); rig != RigPresets().end()) piece.Rig = rig->second;
      if (auto err = applyGear(f, req, piece)) return err;
      // The pieces already there keep the ids a page was shown for them
      // (named under the mark before the new one's number raises it).
      ensureIDs(f);
      piece.ID = newGearID(f);
      gear.push_back(std::move(piece));
      index = static_cast<int64_t>(gear.size()) - 1;
      return {};
    }
    if (req.Op != "set" && req.Op != "remove") return base::NewError("add, set or remove gear");
    // A piece is found by its id when the page sent one: ids are never
    // given twice, so an edit made for a piece removed since is refused
    // and never lands on the one added after it. Pieces that had no id
    // when the page read them get theirs now, the ones it was shown.
    ensureIDs(f);
    int64_t place = req.Index;
    if (!req.ID.empty()) {
      auto at = std::find_if(gear.begin(), gear.end(), [&](const band::Equipment& e) { return e.ID == req.ID; });
      if (at == gear.end()) return req.ID.starts_with('h') ? ErrPlotGearChanged : ErrPlotGearGone;
      place = at - gear.begin();
    }
    if (place < 0 || place >= static_cast<int64_t>(gear.size())) {
      return base::NewError("that gear isn't on the plot any more");
    }
    if (req.Op == "remove") {
      gear.erase(gear.begin() + place);
      return {};
    }
    // A piece named alone would be saved as it is, its place's guess taken
    // for confirmed by nobody.
    if (req.Name.empty() && !req.XM && !req.YM && !req.Facing && !req.Input && !req.Rig) {
      return base::NewError(
          "nothing to change for the gear: send name, x_m, y_m, facing, input or rig with what they should hold");
    }
    band::Equipment piece = gear[static_cast<size_t>(place)];
    if (auto err = applyGear(f, req, piece)) return err;
    gear[static_cast<size_t>(place)] = std::move(piece);
    index = place;
    return {};
  });
  if (err) return {-1, err};
  return {index, {}};
}

std::string PlotGearVersion(const std::vector<band::Equipment>& gear) { return base::ListVersion(base::Json(gear)); }

std::pair<int64_t, base::Error> SetPlotGearAt(const Service& svc, const std::map<std::string, std::string>& catalogue,
                                              const PlotGearRequest& req, const std::optional<std::string>& version) {
  std::pair<int64_t, base::Error> out{-1, {}};
  const base::Error err = svc.SaveListAt(
      version, ErrPlotGearStale,
      [&svc]() -> base::Result<base::Json> {
        auto file = svc.Load();
        if (!file) return std::unexpected(file.error());
        return base::Json(file->Equipment);
      },
      [&] {
        out = SetPlotGear(svc, catalogue, req);
        return out.second;
      });
  if (err) return {-1, err};
  return out;
}

void WithColors(const Service& svc, band::File& file) {
  // A store that cannot be read still hands out a usable set; without a
  // store the built-in types colour the sources.
  const sourcetypes::Set set =
      svc.SourceTypes ? svc.SourceTypes->Snapshot().first : sourcetypes::NewSet(sourcetypes::Defaults());
  const band::File before = file;
  for (const auto& p : sourcetypes::Sources(file)) {
    if (p.Source->ConsoleColor && p.Source->ConsoleColor->Valid()) continue;
    std::optional<band::Musician> typed = AsTyped(before, p.Musician);
    p.Source->ConsoleColor = set.Color(typed ? &*typed : nullptr, *p.Source);
  }
}

base::Result<band::File> PlotFile(const Service& svc) {
  std::optional<band::File> got;
  auto err = svc.EditQuietly([&](band::File& f) -> base::Error {
    if (f.PlotID.empty()) f.PlotID = band::NewPlotID();
    got = f;
    return {};
  });
  if (err) return std::unexpected(err);
  band::File out = std::move(*got);
  WithColors(svc, out);
  return out;
}

}  // namespace tovanel::stage::floor
