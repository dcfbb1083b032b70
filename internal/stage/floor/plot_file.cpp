// The stage plot file: export, the checks of a file handed in, and its
// import as a preview or for real.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/floor/json_reader_internal.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

using floorplan_detail::Chars;
using floorplan_detail::RoundTo;
using floorplan_detail::Trim;

// A fault with a Want is a type mismatch and is told by path, such as "people.position.x_m should
// be a float64". With an empty Want, the Path is ignored and What is returned as it stands.
std::string plainJSONError(const JSONFault& fault) {
  if (!fault.Want.empty()) return fmt::format("{} should be a {}", fault.Path, fault.Want);
  return fault.What;
}

namespace {

using json_detail::Reader;

// Walks the parsed document into f and returns the fault the reader holds at the end, if there is
// one. Keys that match no branch are passed over, so extra keys in a file do no harm. Ranges and
// counts are not looked at here: ParseStagePlot does that afterwards on the filled struct.
std::optional<JSONFault> readStagePlot(const base::Json& doc, StagePlotFile& f) {
  Reader r;
  r.object(doc, "", "stage.StagePlotFile", [&](const std::string& k, const base::Json& v, const std::string& at) {
    if (k == "format") r.text(v, at, f.Format);
    if (k == "version") r.whole(v, at, f.Version);
    if (k == "exported") r.text(v, at, f.Exported);
    if (k == "band") r.text(v, at, f.Band);
    if (k == "stage") {
      r.object(v, at, "band.Stage", [&](const std::string& sk, const base::Json& sv, const std::string& sat) {
        if (sk == "width_m") r.number(sv, sat, f.Stage.WidthM);
        if (sk == "depth_m") r.number(sv, sat, f.Stage.DepthM);
      });
    }
    if (k == "people") {
      f.People.clear();
      r.list(v, at, "[]stage.PlotPerson", [&](const base::Json& pv) {
        // A person whose position is left out has no place yet.
        PlotPerson p{.Position = {.Given = false}};
        // The list's own path is handed on without an index, so a fault in the second person reads
        // "people.position.x_m", not which person it was.
        r.object(pv, at, "stage.PlotPerson", [&](const std::string& pk, const base::Json& x, const std::string& pat) {
          if (pk == "name") r.text(x, pat, p.Name);
          // A null position counts like one left out, and Given stays false. A position object
          // that is there sets Given, which makes a place at 0, 0 a real place.
          if (pk == "position" && !x.is_null()) {
            r.position(x, pat, p.Position);
            p.Position.Given = true;
          }
        });
        f.People.push_back(std::move(p));
      });
    }
    // A null playback leaves the optional empty, which the import takes as "leave the band's
    // playback rig where it is".
    if (k == "playback" && !v.is_null()) {
      band::Position p;
      r.position(v, at, p);
      f.Playback = p;
    }
    if (k == "gear") {
      f.Gear.clear();
      r.list(v, at, "[]stage.PlotFileGear", [&](const base::Json& gv) {
        PlotFileGear g;
        r.object(gv, at, "stage.PlotFileGear", [&](const std::string& gk, const base::Json& x, const std::string& gat) {
          if (gk == "name") r.text(x, gat, g.Name);
          if (gk == "kind") r.text(x, gat, g.Kind);
          if (gk == "item") r.text(x, gat, g.Item);
          if (gk == "position") r.position(x, gat, g.Position);
          if (gk == "input") r.text(x, gat, g.Input);
          if (gk == "notes") r.text(x, gat, g.Notes);
        });
        f.Gear.push_back(std::move(g));
      });
    }
  });
  return r.fault;
}

// Given has no key of its own: for a person, the position key being there or not carries it. The
// assumed key is written only when true.
base::Json positionJSON(const band::Position& p) {
  base::Json j = {{"x_m", p.XM}, {"y_m", p.YM}, {"facing", p.Facing}};
  if (p.Assumed) j["assumed"] = true;
  return j;
}

// A stage's size in words in the rig's unit, to a tenth ("26.2 × 19.7 ft",
// "8 × 6 m"): a rig in feet reads every length in feet, the pages' too.
std::string sizeWords(const band::Stage& s, bool feet) {
  constexpr double kFoot = 0.3048;
  if (feet) return fmt::format("{} × {} ft", trimFloat(RoundTo(s.WidthM / kFoot, 10)), trimFloat(RoundTo(s.DepthM / kFoot, 10)));
  return fmt::format("{} × {} m", trimFloat(s.WidthM), trimFloat(s.DepthM));
}

// A place of the file held on the file's own stage.
base::Result<band::Position> fitPlace(const band::Position& p, const band::Stage& stage) {
  // std::clamp hands a NaN straight back, because every comparison with it is false, so the check
  // has to come before the clamping.
  if (!std::isfinite(p.XM) || !std::isfinite(p.YM) || std::isnan(p.Facing)) {
    return std::unexpected(base::NewError("a place in that stage plot isn't a number"));
  }
  const double w = stage.WidthM, d = stage.DepthM;
  // Starting from a copy keeps the flags, Assumed and Given, as the file had them.
  band::Position out = p;
  // x is measured from the stage's centre line and y from its front edge. On a 6 × 7.5 m stage x
  // runs from -3 to 3 and y from 0 to 7.5, so a place at 9, 9 becomes 3, 7.5.
  out.XM = RoundTo(std::clamp(p.XM, -w / 2, w / 2), 100);
  out.YM = RoundTo(std::clamp(p.YM, 0.0, d), 100);
  // The facing is brought into range first and rounded to a tenth after: -190.04 becomes 169.96,
  // then 170.
  out.Facing = RoundTo(normalFacing(p.Facing), 10);
  return out;
}

}  // namespace

std::string StagePlotJSON(const StagePlotFile& f) {
  base::Json j = {{"format", f.Format}, {"version", f.Version}};
  if (!f.Exported.empty()) j["exported"] = f.Exported;
  if (!f.Band.empty()) j["band"] = f.Band;
  j["stage"] = {{"width_m", f.Stage.WidthM}, {"depth_m", f.Stage.DepthM}};
  // The array is made before the loop, so a band without musicians still writes "people": []
  // instead of no key. Gear is treated alike below.
  j["people"] = base::Json::array();
  for (const auto& p : f.People) {
    base::Json person = {{"name", p.Name}};
    if (p.Position.Given) person["position"] = positionJSON(p.Position);
    j["people"].push_back(std::move(person));
  }
  if (f.Playback) j["playback"] = positionJSON(*f.Playback);
  j["gear"] = base::Json::array();
  for (const auto& g : f.Gear) {
    base::Json e = {{"name", g.Name}};
    if (!g.Kind.empty()) e["kind"] = g.Kind;
    if (!g.Item.empty()) e["item"] = g.Item;
    e["position"] = positionJSON(g.Position);
    if (!g.Input.empty()) e["input"] = g.Input;
    if (!g.Notes.empty()) e["notes"] = g.Notes;
    j["gear"].push_back(std::move(e));
  }
  auto out = base::MarshalJSONIndent(j);
  // Every number the band file holds is finite, so the writer cannot fail;
  // should it, an empty text is refused by any reader.
  return out ? *out : std::string();
}

// The checks run from cheap to detailed: size, head, format, version, then the body, its stage
// size and its gear count. The order decides which sentence the user reads: a floorplan file with
// version 9 is told where to import it, not that Tovanel is too old. Item keys, places and input
// links are left to ImportStagePlot.
base::Result<StagePlotFile> ParseStagePlot(std::string_view bytes) {
  const auto refuse = [](std::string msg) -> base::Result<StagePlotFile> {
    return std::unexpected(base::NewError(std::move(msg)));
  };
  // A file of exactly kMaxStagePlotBytes still goes through.
  if (bytes.size() > kMaxStagePlotBytes) return refuse("that file is too big for a stage plot");
  auto head = json_detail::readHead(bytes);
  if (!head) return refuse("that file isn't a stage plot: it isn't JSON Tovanel can read");
  if (head->Format == kFloorplanFormat) {
    return refuse("that's a floorplan file: import it in the floorplan editor's settings");
  }
  if (head->Format != kStagePlotFormat) return refuse("that file isn't a stage plot exported from Tovanel");
  // This stands before the body is read, so a newer file is refused for its version and not as
  // damaged. With the next check, only version 1 gets past.
  if (head->Version > 1) {
    return refuse(fmt::format(
        "that stage plot was made by a newer Tovanel (format version {}): update Tovanel to open it", head->Version));
  }
  if (head->Version <= 0) return refuse("that stage plot file has no version: it wasn't exported from Tovanel");
  StagePlotFile f;
  if (auto fault = readStagePlot(head->Doc, f)) {
    return refuse("that stage plot file is damaged: " + plainJSONError(*fault));
  }
  // Both ends of each range are allowed. Asking for the good range and negating it also refuses a
  // NaN, and a file without a stage ends here too.
  if (!(f.Stage.WidthM >= 2 && f.Stage.WidthM <= 40 && f.Stage.DepthM >= 2 && f.Stage.DepthM <= 30)) {
    return refuse("that stage plot's stage size doesn't fit: 2–40 m wide, 2–30 m deep");
  }
  // The sentence spells out the number, so it has to change together with kMaxPlotGear.
  if (f.Gear.size() > kMaxPlotGear) return refuse("that stage plot has more than 200 pieces of gear");
  return f;
}

// Only reads the band file. The gear's id, power and rig have no field in the plot file, so they
// stay behind.
base::Result<StagePlotFile> ExportStagePlot(const Service& svc) {
  auto band = svc.Load();
  if (!band) return std::unexpected(band.error());
  StagePlotFile f{.Format = std::string(kStagePlotFormat),
                  .Version = 1,
                  .Exported = base::Now().UTC().Truncate(std::chrono::seconds(1)).FormatRFC3339(),
                  .Band = band->Band,
                  .Stage = band->Stage};
  for (const auto& m : band->Musicians) f.People.push_back({.Name = m.Name, .Position = m.Position});
  if (band->Playback) f.Playback = band->Playback->Position;
  for (const auto& e : band->Equipment) {
    f.Gear.push_back(
        {.Name = e.Name, .Kind = e.Kind, .Item = e.Item, .Position = e.Position, .Input = e.Input, .Notes = e.Notes});
  }
  return f;
}

base::Result<PlanPreview> ImportStagePlot(const Service& svc, std::string_view bytes, bool apply) {
  auto file = ParseStagePlot(bytes);
  if (!file) return std::unexpected(file.error());
  PlanPreview out{.Room = file->Band};
  // The preview is worked out on the band file the edit loaded, so the
  // applied result follows the band file of that moment.
  const auto work = [&](band::File& b) -> base::Error {
    // work writes its report into out by reference, so it empties the lists first and a repeated
    // run does not add to an earlier report.
    out.Lines.clear();
    out.Unlinked.clear();
    std::map<std::string, band::Position> places;
    for (const auto& p : file->People) {
      if (!p.Position.Given) continue;  // a player the file doesn't place keeps theirs
      auto at = fitPlace(p.Position, file->Stage);
      if (!at) return at.error();
      // Names are keyed in lower case and a later entry replaces an earlier one: with "BEN" and
      // then "ben" in the file, Ben gets the second place.
      places[base::ToLower(p.Name)] = *at;
    }
    int moved = 0;
    // Counts the band's musicians, not the file's entries, so "BEN" and "ben" together move one
    // player.
    for (const auto& m : b.Musicians) moved += places.contains(base::ToLower(m.Name));
    std::vector<std::string> left;
    for (const auto& p : file->People) {
      const bool ours = std::any_of(b.Musicians.begin(), b.Musicians.end(), [&](const band::Musician& m) {
        return base::ToLower(m.Name) == base::ToLower(p.Name);
      });
      if (!ours) left.push_back(p.Name);
    }
    std::vector<band::Equipment> gear;
    for (const auto& g : file->Gear) {
      auto at = fitPlace(g.Position, file->Stage);
      if (!at) return at.error();
      const std::string item = base::ToLower(Trim(g.Item));
      // Only the key's form is checked, after trimming and lowering: "SD16" passes as "sd16",
      // while "big amp" refuses the whole import. A piece without an item is allowed.
      if (!item.empty() && !isItemKey(item)) {
        return base::Errorf("that stage plot has gear Tovanel doesn't know ({})", base::Quote(g.Item));
      }
      std::string name = Trim(g.Name);
      if (Chars(name) > 40) {
        size_t n = 0, cut = 0;
        while (cut < name.size() && n <= 40) {
          // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted.
          // The loop stops on the first byte of character 41, which keeps a character from being
          // split: 41 two-byte letters are cut at byte 80.
          if ((static_cast<unsigned char>(name[cut]) & 0xC0) != 0x80 && ++n > 40) break;
          ++cut;
        }
        name.resize(cut);
      }
      band::Equipment piece{.Name = name, .Kind = g.Kind, .Position = *at, .Item = item, .Notes = g.Notes};
      // A kind given in the file wins; the item's own kind only fills a gap, as "stage-box" does
      // for sd16.
      if (piece.Kind.empty() && !item.empty()) piece.Kind = equipmentKind(item);
      if (!g.Input.empty()) {
        // A link is kept in the file's spelling when this band has the input. Otherwise the piece
        // still arrives, without a link, and is listed as unlinked.
        if (hasInput(b, g.Input)) {
          piece.Input = g.Input;
        } else {
          std::string shown = g.Input;
          // Only the first slash parts owner from source, since a source name may hold slashes
          // itself: "cleo/Vox/2" is shown as "cleo · Vox/2".
          if (auto slash = shown.find('/'); slash != std::string::npos) shown.replace(slash, 1, " · ");
          out.Unlinked.push_back(fmt::format("{} (input {})", piece.Name, shown));
        }
      }
      gear.push_back(std::move(piece));
    }
    // Without a Units callback lengths are in metres; an answer other than "m" means feet.
    const bool feet = svc.Units && svc.Units() != "m";
    out.Lines.push_back(
        fmt::format("Stage: {} now, {} from the file", sizeWords(b.Stage, feet), sizeWords(file->Stage, feet)));
    out.Lines.push_back(fmt::format("People moved to the file's places: {} of {}", moved, b.Musicians.size()));
    if (!left.empty()) out.Lines.push_back(fmt::format("Not in this band, so left out: {}", fmt::join(left, ", ")));
    out.Lines.push_back(fmt::format("Gear on the plot: {} now, {} from the file", b.Equipment.size(), gear.size()));
    out.Lines.push_back(out.Unlinked.empty()
                            ? std::string("Every input link matches this band")
                            : fmt::format("{} arrive not linked yet: link them from the plot", out.Unlinked.size()));
    // All of work's refusals lie above this point, so b is still unchanged when one is returned,
    // and a preview ends here with the full report.
    if (!apply) return {};
    // Places are not scaled to the new size. A musician the file does not place keeps the same
    // metres, and the save is refused if that is now off the stage.
    b.Stage = file->Stage;
    for (auto& m : b.Musicians) {
      if (auto it = places.find(base::ToLower(m.Name)); it != places.end()) m.Position = it->second;
    }
    if (file->Playback && b.Playback) {
      if (auto at = fitPlace(*file->Playback, file->Stage)) b.Playback->Position = *at;
    }
    // The file's gear replaces the band's list as a whole; nothing is merged with the pieces that
    // stood there.
    b.Equipment = std::move(gear);
    return {};
  };
  base::Error err;
  if (apply) {
    err = svc.Edit(work);
  } else {
    // The preview works on its own loaded copy, which is dropped afterwards.
    auto b = svc.Load();
    if (!b) return std::unexpected(b.error());
    err = work(*b);
  }
  if (err) return std::unexpected(err);
  out.Applied = apply;
  return out;
}

}  // namespace tovanel::stage::floor
