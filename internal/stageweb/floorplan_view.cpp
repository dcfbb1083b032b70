// The floorplan page's view: the current venue's plan as prepared for use,
// its stage boxes with the sockets the band uses on them, the console with
// its own inputs, the band's players with their places and inputs, and the
// console's rooms.
//
// The console's side of the view (the devices the console reports on each
// port, the AES50 chains, box sync, cabling states and suggestions, the
// re-patch count and the cable runs) comes with the sockets, assignment and
// cable planning of the stage package; until then those keys answer empty.

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <tuple>

#include "internal/band/file.h"
#include "internal/stage/floorplan.h"
#include "internal/stage/floorplan_service.h"
#include "internal/stage/players.h"
#include "internal/stage/refs.h"
#include "internal/stage/stageframe.h"
#include "internal/stage/venues.h"
#include "internal/stageweb/internal.h"

namespace tovanel::stageweb::detail {

namespace {

// Every socket a source of the band uses: "A.3", and both of "A.3-4".
std::set<std::string> UsedSockets(const std::vector<stage::SrcRef>& refs) {
  std::set<std::string> out;
  for (const auto& ref : refs) {
    if (!ref.Src) continue;
    std::string_view port = ref.Src->Port;
    size_t dot = port.find('.');
    if (dot == std::string_view::npos) continue;
    std::string group(port.substr(0, dot));
    std::string_view nums = port.substr(dot + 1);
    size_t dash = nums.find('-');
    auto a = Whole(nums.substr(0, dash));
    if (!a) continue;
    auto b = dash == std::string_view::npos ? a : Whole(nums.substr(dash + 1));
    if (!b) continue;
    for (int64_t n = *a; n <= *b && n - *a < 64; ++n) out.insert(group + "." + std::to_string(n));
  }
  return out;
}

int64_t CountUsed(const std::set<std::string>& used, const stage::DropPoint& d) {
  int64_t n = 0;
  for (int64_t i = d.First; i <= d.Last && i - d.First < 256; ++i) {
    if (used.contains(d.Port + "." + std::to_string(i))) ++n;
  }
  return n;
}

base::Json RoomJSON(const stage::FloorRoom& r) {
  base::Json j = base::Json(static_cast<const stage::RoomPlace&>(r));
  j["num"] = r.Num;
  j["muted"] = r.Muted;
  j["outs"] = r.Outs;
  return j;
}

}  // namespace

base::Result<base::Json> FloorplanView(const stage::Service& svc) {
  if (auto err = svc.migratePlaces()) return std::unexpected(err);
  stage::FloorplanService fs = svc.Floorplans();
  auto [venue, fp, err] = fs.currentFloorplan();
  if (err) return std::unexpected(err);

  base::Json view = base::Json::object();
  base::Json venues = base::Json::array();
  if (auto list = svc.Venues->List()) {
    for (const auto& v : list->Venues) venues.push_back({{"id", v.ID}, {"name", v.Name}});
  }
  if (venue) view["venue"] = {{"id", venue->ID}, {"name", venue->Name}};
  view["venues"] = std::move(venues);
  if (venue && venue->Floorplan) view["floorplan"] = fp;

  std::optional<band::File> file;
  if (auto f = svc.Load()) file = std::move(*f);
  std::vector<stage::SrcRef> refs;
  if (file) {
    refs = stage::SourceRefs(*file);
    fp.Brought = stage::broughtDrops(file->Boxes(), fp.Drops.value_or(std::vector<stage::DropPoint>{}));
  }
  const std::set<std::string> used = UsedSockets(refs);

  base::Json drops = base::Json::array();
  for (const auto& d : fp.Drops.value_or(std::vector<stage::DropPoint>{})) {
    base::Json j = d;
    j["sockets"] = d.Sockets();
    j["used"] = CountUsed(used, d);
    if (fp.Brought.contains(d.ID)) j["brought"] = true;
    drops.push_back(std::move(j));
  }
  view["drops"] = std::move(drops);
  if (venue && venue->Floorplan) {
    if (double mpp = fp.MetersPerPixel(); mpp != 0) view["meters_per_px"] = mpp;
  }
  if (file && !file->Band.empty()) view["band"] = file->Band;

  base::Json players = base::Json::array();
  std::map<std::string, size_t> byName;
  for (const auto& ref : refs) {
    auto it = byName.find(ref.Who);
    if (it == byName.end()) {
      base::Json pl{{"name", ref.Who}, {"role", ref.Role}};
      if (!ref.Color.empty()) pl["color"] = ref.Color;
      if (auto at = stage::playerAt(*file, fp, ref.Who)) pl["at"] = *at;
      pl["inputs"] = base::Json::array();
      it = byName.emplace(ref.Who, players.size()).first;
      players.push_back(std::move(pl));
    }
    if (!ref.Src) continue;
    const band::Source& s = *ref.Src;
    players[it->second]["inputs"].push_back({{"name", s.Name},
                                              {"kind", s.Kind},
                                              {"port", s.Port},
                                              {"channel", s.Channel},
                                              {"stereo", s.Stereo},
                                              {"phantom", s.Phantom},
                                              {"wireless", s.IsWireless()}});
  }
  view["players"] = std::move(players);
  view["ports"] = base::Json::object();
  view["repatch"] = 0;
  view["models"] = stage::boxModels();

  if (venue) {
    auto [model, name, reported] = fs.consoleIn(&fp);
    base::Json c = fp.Console ? base::Json(*fp.Console) : base::Json::object();
    c["model"] = model.ID;
    if (!name.empty()) c["name"] = name;
    c["model_name"] = model.Name;
    if (reported) c["reported"] = true;
    base::Json groups = base::Json::array();
    for (const auto& d : fp.Wing) {
      groups.push_back({{"id", d.ID}, {"port", d.Port}, {"sockets", d.Sockets()}, {"used", CountUsed(used, d)}});
    }
    c["groups"] = std::move(groups);
    view["console"] = std::move(c);
  }
  view["console_models"] = stage::consoleModels();
  view["hand"] = 0;
  base::Json rooms = base::Json::array();
  if (venue) {
    for (const auto& r : fs.floorRooms(&fp)) rooms.push_back(RoomJSON(r));
  }
  view["rooms"] = std::move(rooms);
  view["stage_connect"] = base::Json::array();
  view["conflicts"] = base::Json::array();
  return view;
}

}  // namespace tovanel::stageweb::detail
