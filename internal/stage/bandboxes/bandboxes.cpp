// The brought flag in the band file, the brought box's place through the
// stage frame, and the seen notices on the floorplan.

#include "internal/stage/bandboxes/bandboxes.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stageframe.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::bandboxes {

namespace {

// Makes " a " and "A" the same port. The asked port and the drops' ports both go through it before
// they are compared.
std::string bandBoxPort(std::string_view port) { return base::ToUpper(base::TrimSpace(port)); }

// Whether a drop stands on the port (already upper case) and place; a drop
// stored without a place is at 1, as the floorplan treats it.
bool bandBoxDropAt(const floor::DropPoint& d, const std::string& port, int64_t place) {
  return bandBoxPort(d.Port) == port && (d.Chain == 0 ? 1 : d.Chain) == place;
}

// Compares the port as stored, so the caller passes it upper case. The iterator points into boxes
// and no longer holds once the vector grows or is sorted.
std::vector<band::StageBox>::iterator bandBoxAt(std::vector<band::StageBox>& boxes, const std::string& port,
                                                int64_t place) {
  return std::find_if(boxes.begin(), boxes.end(),
                      [&](const band::StageBox& b) { return b.Port == port && b.Chain == place; });
}

// A copy of the drops. No venue list, no current venue, no floorplan and no drops all give an
// empty list, so the caller only has to handle "not on the plan".
std::vector<floor::DropPoint> currentDrops(const Service& svc) {
  if (!svc.Venues) return {};
  std::optional<floor::Venue> venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan || !venue->Floorplan->Drops) return {};
  return *venue->Floorplan->Drops;
}

}  // namespace

base::Result<band::StageBox> SetBrought(const Service& svc, std::string_view port, int64_t place, bool brought) {
  const std::string p = bandBoxPort(port);
  if (p.empty()) return std::unexpected(base::NewError("choose the stage box by its AES50 port: A, B or C"));
  // 0 and -1 both mean the first box on the port.
  place = std::max<int64_t>(place, 1);
  band::StageBox changed;
  auto err = svc.Edit([&](band::File& f) -> base::Error {
    // Works on a copy that replaces the file's list only at the end, so a refusal on the way
    // leaves the file's list alone. Boxes() also works out input ranges the file leaves open, and
    // these get saved with it.
    std::vector<band::StageBox> boxes = f.Boxes();
    auto box = bandBoxAt(boxes, p, place);
    if (box == boxes.end()) {
      const std::vector<floor::DropPoint> drops = currentDrops(svc);
      // Checked before anything is copied: with B1 to B4 on the plan, asking for B5 is refused and
      // doesn't bring the four along.
      if (std::none_of(drops.begin(), drops.end(), [&](const floor::DropPoint& d) { return bandBoxDropAt(d, p, place); })) {
        return base::Errorf("there's no stage box on AES50 {} at place {}", p, place);
      }
      // The boxes before it on the port come along, so the band file's
      // chain stays whole and its places stay where the plan has them.
      for (const floor::DropPoint& d : drops) {
        const int64_t at = d.Chain == 0 ? 1 : d.Chain;
        // Skips other ports, places past the one asked for, and places already in the list. Asking
        // for B3 with B1 to B4 on the plan copies B1, B2 and B3. As boxes grows in the loop, a
        // second drop on the same place is skipped too.
        if (bandBoxPort(d.Port) != p || at > place || bandBoxAt(boxes, p, at) != boxes.end()) continue;
        boxes.push_back({.Name = d.Label,
                         .Port = p,
                         .Chain = at,
                         .Model = d.Model,
                         .First = d.First,
                         .Last = d.Last,
                         .Where = d.Where,
                         .OutFirst = d.OutFirst});
      }
      std::stable_sort(boxes.begin(), boxes.end(), [](const band::StageBox& a, const band::StageBox& b) {
        return a.Port != b.Port ? a.Port < b.Port : a.Chain < b.Chain;
      });
      // The iterator from before is stale after push_back and the sort. The box is certain to be
      // found now, since a drop on this place was checked above.
      box = bandBoxAt(boxes, p, place);
    }
    box->Brought = brought;
    changed = *box;
    f.StageBoxes = std::move(boxes);
    return {};
  });
  if (err) return std::unexpected(err);
  return changed;
}

// Reads the band file but saves only the floorplan. The place is not raised to 1 as in SetBrought,
// so place 0 finds no box and is refused.
base::Error PlaceBandBox(const Service& svc, std::string_view port, int64_t place, double xm, double ym) {
  auto file = svc.Load();
  if (!file) return file.error();
  if (!svc.Venues) return base::NewError("the room's floorplan needs the venue list (assistant.journal)");
  const std::string p = bandBoxPort(port);
  std::vector<band::StageBox> boxes = file->Boxes();
  auto box = bandBoxAt(boxes, p, place);
  if (box == boxes.end() || !box->Brought) {
    return base::NewError(
        "only a box the band brings is placed on the stage plot: the venue's are placed on the floorplan");
  }
  auto [_, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    const std::optional<floor::StageFrame> frame = floor::stageFrame(fp, file->Stage.WidthM, file->Stage.DepthM);
    if (!frame) {
      return base::NewError(
          "draw the stage area in Edit floorplan first, so the plot knows where the stage is in the room");
    }
    // From metres on the plot to the floorplan's own coordinates, which run from 0 to 1 across the
    // picture.
    const floor::Point at = frame->toFloor(xm, ym);
    floor::DropPoint drop{.Label = box->Name,
                   .Port = p,
                   .Chain = place,
                   .Model = box->Model,
                   .First = box->First,
                   .Last = box->Last,
                   .Where = box->Where,
                   .At = at,
                   .OutFirst = box->OutFirst};
    // A drop already on this port and place wins over the one built from the box: it keeps its id,
    // label and the rest, and only its position changes.
    if (fp.Drops) {
      auto d = std::find_if(fp.Drops->begin(), fp.Drops->end(),
                            [&](const floor::DropPoint& x) { return bandBoxDropAt(x, p, place); });
      if (d != fp.Drops->end()) {
        drop = *d;
        drop.At = at;
      }
    }
    // SetDrop can still refuse, for example when the label is taken on the plan. Passing its error
    // on keeps the edit from being saved.
    if (auto r = fp.SetDrop(std::move(drop)); !r) return r.error();
    return {};
  });
  return err;
}

base::Error SeenNotice(const Service& svc, std::string_view name) {
  if (base::TrimSpace(name).empty()) return base::NewError("name the notice that was seen");
  // The name is checked before the venue list, so a wrong one is refused even when there is
  // nowhere to note it. It must match exactly, spaces included.
  if (name != "band-cables") return base::Errorf("no notice {}", base::Quote(name));
  if (!svc.Venues) return {};
  auto [_, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // Added only when missing, so a notice seen twice is noted once.
    if (std::find(fp.Seen.begin(), fp.Seen.end(), name) == fp.Seen.end()) fp.Seen.emplace_back(name);
    return {};
  });
  return err;
}

}  // namespace tovanel::stage::bandboxes
