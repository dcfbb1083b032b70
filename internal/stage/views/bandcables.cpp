// The cable lists as the pages and sheets ask for them: the room's sheet of
// the floorplan, the band's part with every stage box involved, and the PA
// gear the cable list cables.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/band/cards.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stageframe.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/cables.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/views/fohview.h"
#include "internal/stage/words.h"

namespace tovanel::stage::views {

// Picks the items whose kind is in PAKinds(), or answers nothing when there are none. Feeds maps a
// speaker's name to the words for its output port; paRuns looks it up by the item's label.
std::optional<PAInfo> paOnPlan(const Service& svc, const band::File& file, const std::vector<floor::FloorItem>& items) {
  PAInfo pa;
  for (const floor::FloorItem& it : items) {
    if (PAKinds().contains(it.Kind)) pa.Items.push_back(it);
  }
  if (pa.Items.empty()) return std::nullopt;
  if (band::FrontOfHouse::RunsOf(file.FrontOfHouse) == "band") {
    const FOHCtx ctx = fohCtx(svc);
    for (const band::MainOut& m : file.FrontOfHouse->Mains) {
      // When two mains name the same speaker, the later one wins.
      if (!m.Speaker.empty() && !m.Port.empty()) pa.Feeds[m.Speaker] = ctx.words(m.Port);
    }
  }
  return pa;
}

base::Result<band::CableSheet> CableSheet(const Service& svc) {
  auto [view, bandRuns, err] = floorplanViews(svc, true);
  if (err) return std::unexpected(err);
  return cableSheet(view);
}

// Room, stage and boxes are filled in before the checks that return early with a Why, so the page
// has them even when there are no cables to show.
base::Result<BandCables> BandCablesPage(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  BandCables out;
  const std::vector<band::StageBox> boxes = file->Boxes();

  std::optional<floor::Venue> venue;
  if (svc.Venues) venue = svc.Venues->Current();
  // Points into the local venue copy, so it is good until this function returns.
  const floor::Floorplan* fp = venue && venue->Floorplan ? &*venue->Floorplan : nullptr;
  if (venue) out.Room = venue->Name;
  std::optional<floor::StageFrame> frame;
  if (fp) {
    frame = floor::stageFrame(*fp, file->Stage.WidthM, file->Stage.DepthM);
    if (frame) {
      out.Stage = RoomStageRef{};
      for (const floor::FloorArea& a : fp->Areas) {
        if (a.Kind == "stage") {
          out.Stage->Name = a.Label;
          break;
        }
      }
    }
  }

  std::set<std::string> seen;
  const auto add = [&](std::string label, std::string model, std::string port, int64_t chain, bool brought) {
    // Port and chain together identify a box, and the first one added wins. The file's boxes are
    // added before the drop points, so a box known to both keeps the file's name, model and
    // Brought flag. Port "A" with chain 2 gives the key "A2".
    if (!seen.insert(port + std::to_string(chain)).second) return;
    out.Boxes.push_back({.Label = std::move(label), .Model = base::ToUpper(model), .Port = std::move(port),
                         .Chain = chain, .Brought = brought, .Kind = base::ToLower(model)});
  };
  for (const band::StageBox& b : boxes) add(b.Name, b.Model, b.Port, b.Chain, b.Brought);
  const std::vector<floor::DropPoint> drops = fp ? fp->Drops.value_or(std::vector<floor::DropPoint>{}) : std::vector<floor::DropPoint>{};
  for (const floor::DropPoint& d : drops) add(d.Label, d.Model, d.Port, d.Chain, false);
  for (BandCabBox& b : out.Boxes) {
    for (const floor::DropPoint& d : drops) {
      // A drop point without a position does not make its box placed.
      if (d.Port != b.Port || d.Chain != b.Chain || !d.At) continue;
      b.Placed = true;
      // A plot position is worked out just for brought boxes and needs the stage frame. It is
      // rounded to hundredths: 3.14159 becomes 3.14.
      if (b.Brought && frame) {
        auto [x, y] = frame->toPlot(*d.At);
        b.At = floor::PlotPoint{std::round(x * 100) / 100, std::round(y * 100) / 100};
      }
    }
  }

  if (!svc.Venues || out.Room.empty()) {
    out.Why = "no-room";
    return out;
  }
  if (!fp) {
    out.Why = "no-plan";
    return out;
  }
  auto [view, bandRuns, err] = floorplanViews(svc, false);
  if (err) return std::unexpected(err);
  out.Cables = std::move(bandRuns);
  const bool placed = (fp->Console && fp->Console->At) ||
                      std::any_of(drops.begin(), drops.end(), [](const floor::DropPoint& d) { return d.At.has_value(); });
  // Unlike the two reasons above, this one goes out along with whatever floorplanViews gave:
  // neither the console nor any drop point has a position.
  if (!placed) out.Why = "no-boxes";
  return out;
}

base::Result<band::CableSheet> BandCableSheet(const Service& svc) {
  auto answer = BandCablesPage(svc);
  if (!answer) return std::unexpected(answer.error());
  // Read again only for the band's name: a sheet without it still prints.
  auto file = svc.Load();
  return bandCableSheet(*answer, file ? &*file : nullptr);
}

}  // namespace tovanel::stage::views
