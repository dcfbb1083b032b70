#pragma once
// The floorplan page: the current venue's plan joined with the band file
// and the console (boxes with the sockets in use, players, rooms, the
// console, the band's PA, the cables, what the console sees on its AES50
// ports), and the cable pages built on its runs: the room's cable sheet and
// the band's own cables with every stage box involved.
//
//   auto page = stage::views::FloorplanPage(svc);         // the page's JSON object
//   auto mine = stage::views::BandCablesPage(svc);        // the band's runs only
//   auto sheet = stage::views::BandCableSheet(svc);       // and their printable sheet
//
// Built afresh on every call; nothing here changes the plan or the console.

#include <optional>
#include <tuple>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/views/cables.h"

namespace tovanel::band {
struct CableSheet;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::views {


// The floorplan page's view (a JSON object) and the band's cable runs
// (none when the band file did not load); repatch: count the channels to
// re-patch.
std::tuple<base::Json, std::optional<CableList>, base::Error> floorplanViews(const Service& svc, bool repatch);

// The floorplan page: floorplanViews with the re-patch count.
base::Result<base::Json> FloorplanPage(const Service& svc);

// The band's PA among the items (the stage plot's gear on the plan) with
// the outputs feeding its speakers when the band runs front of house;
// none without PA gear.
std::optional<PAInfo> paOnPlan(const Service& svc, const band::File& file, const std::vector<floor::FloorItem>& items);

// The room's cable sheet of the current floorplan.
base::Result<band::CableSheet> CableSheet(const Service& svc);

// The band's cables and every stage box involved.
base::Result<BandCables> BandCablesPage(const Service& svc);

// "Stage plot · cables to pull": the sheet of BandCablesPage, with the
// band's name when the band file loads.
base::Result<band::CableSheet> BandCableSheet(const Service& svc);

}  // namespace tovanel::stage::views
