// The floorplan page's view, built afresh on every request: the current
// venue's plan as prepared for use, its stage boxes with the sockets the
// band uses on them and what the console reports for each, the console with
// its own inputs, the band's players with each input's plug, cabling state
// and suggestion, the rooms, box sync, shared sockets and how many console
// channels need re-patching. Changes neither the band file nor the console.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/floor/stageframe.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/views/cables.h"
#include "internal/stage/views/floorview.h"

namespace tovanel::stage::views {

namespace {

// Both ends count, so 1 to 16 checks 16 sockets. At most the first 256 are looked at, which bounds
// the work when a plan holds an oversized range.
int64_t countUsed(const patch::UsedSet& used, const floor::DropPoint& d) {
  int64_t n = 0;
  for (int64_t i = d.First; i <= d.Last && i - d.First < 256; ++i) {
    if (used.contains(patch::socketName(d.Port, i))) ++n;
  }
  return n;
}

// The cast picks the JSON form of the RoomPlace base, and the room's remaining fields are added to
// it by hand.
base::Json roomJSON(const floor::FloorRoom& r) {
  base::Json j = base::Json(static_cast<const floor::RoomPlace&>(r));
  j["num"] = r.Num;
  j["muted"] = r.Muted;
  j["outs"] = r.Outs;
  return j;
}

}  // namespace

// Returns the view, the band's own cable runs and an error. With an error the view is null;
// without a band file the runs are absent. When repatch is false the plan of console steps isn't
// computed and the view's count stays 0.
std::tuple<base::Json, std::optional<CableList>, base::Error> floorplanViews(const Service& svc, bool repatch) {
  const floor::FloorplanService fs = floor::Floorplans(svc);
  if (!svc.Venues) return {base::Json(), std::nullopt, std::get<2>(fs.currentFloorplan())};
  // The current venue is read once here and handed to every piece below;
  // only a move of people placed on the plan changes it on the way.
  std::optional<floor::Venue> current = svc.Venues->Current();
  // The migration works on the stored venue, so the copy read before it is out of date and is read
  // again. Plans without places skip both steps.
  if (current && current->Floorplan && !current->Floorplan->Places.empty()) {
    if (auto err = floor::migratePlaces(svc)) return {base::Json(), std::nullopt, err};
    current = svc.Venues->Current();
  }
  std::optional<floor::Venue> venue;
  floor::Floorplan fp;
  if (current) {
    auto [v, plan] = fs.floorplanOf(*current);
    venue = std::move(v);
    fp = std::move(plan);
  } else {
    // Without a current venue the plan has an empty list of drops, and venue stays unset; the
    // blocks below test venue before they add anything that belongs to one.
    fp.Drops.emplace();
  }
  const floor::Venue* in = venue ? &*venue : nullptr;
  const auto [model, consoleName, reported] = fs.consoleIn(&fp);

  base::Json view = base::Json::object();
  // An object's keys sit in one vector that copies (not moves) its values
  // when it grows: room for every key up front keeps the players and cables
  // from being copied again with each key after them.
  view.get_ref<base::Json::object_t&>().reserve(24);
  base::Json venues = base::Json::array();
  if (svc.Venues) {
    if (auto list = svc.Venues->List()) {
      for (const auto& v : list->Venues) venues.push_back({{"id", v.ID}, {"name", v.Name}});
    }
  }
  if (venue) view["venue"] = {{"id", venue->ID}, {"name", venue->Name}};
  view["venues"] = std::move(venues);
  // Takes the plan as it is now: what is set on fp later, such as Brought, doesn't reach this
  // JSON.
  if (venue && venue->Floorplan) view["floorplan"] = fp;

  std::optional<band::File> file;
  if (auto f = svc.Load()) file = std::move(*f);
  std::vector<SrcRef> refs;
  std::vector<band::StageBox> boxes;
  const std::vector<floor::DropPoint> drops = fp.Drops.value_or(std::vector<floor::DropPoint>{});
  if (file) {
    refs = SourceRefs(*file);
    boxes = file->Boxes();
    fp.Brought = floor::broughtDrops(boxes, drops);
  }

  std::map<std::string, std::string> ports;
  std::vector<std::string> stageConnect;
  std::map<std::string, patch::ChainBox> byDrop;
  if (svc.Assistant) {
    // The view reads only the status paths: re-read those on a copy of
    // them alone rather than of the whole console.
    const assistant::Values& all = *assistant::SharedModelOf(svc.Assistant.get())->Model().Values;
    assistant::Values status;
    for (const std::string& path : patch::freshDevicePaths()) {
      if (const assistant::Value* v = all.Find(path)) status.Set(path, *v);
    }
    const assistant::Values fresh = patch::freshDevices(svc, std::make_shared<const assistant::Values>(std::move(status)));
    for (const char* p : {"A", "B", "C"}) {
      std::string dev(base::TrimSpace(fresh.Str(std::string("/$stat/") + p + "/dev")));
      // A blank name or a dash means that nothing is reported on the port, so its drops get no
      // device key.
      if (!dev.empty() && dev != "-") ports[p] = std::move(dev);
    }
    stageConnect = patch::stageConnectView(fresh).Devices;
    auto [from, chains] = patch::chainsNow(svc, fresh, drops, boxes);
    for (const patch::AES50Chain& c : chains) {
      for (const patch::ChainBox& b : c.Boxes) {
        // Chain boxes that match no drop on the plan have an empty id and are passed over; the
        // rest are found by id when the drops are written.
        if (!b.Drop.empty()) byDrop[b.Drop] = b;
      }
    }
    if (auto m = patch::mismatchBesidesKept(chains, from, patch::keptBoxes(svc, chains))) view["mismatch"] = *m;
  }

  // One set of used sockets serves the drops and the console's groups, so both counts rest on the
  // same band file. Without a file refs is empty and all counts are 0.
  const patch::UsedSet used = patch::usedSockets(refs, nullptr);
  base::Json dropViews = base::Json::array();
  for (const floor::DropPoint& d : drops) {
    base::Json j = d;
    // Seven is the number of keys that can be added below: sockets, used, brought, device, state,
    // words and mismatch.
    j.get_ref<base::Json::object_t&>().reserve(j.size() + 7);
    j["sockets"] = d.Sockets();
    j["used"] = countUsed(used, d);
    if (fp.Brought.contains(d.ID)) j["brought"] = true;
    if (auto it = ports.find(d.Port); it != ports.end()) j["device"] = it->second;
    if (auto it = byDrop.find(d.ID); it != byDrop.end()) {
      if (!it->second.State.empty()) j["state"] = it->second.State;
      if (!it->second.Words.empty()) j["words"] = it->second.Words;
      // The same words appear a second time under mismatch, but only for a box that is missing or
      // extra; other states leave the key out.
      if (it->second.State == "missing" || it->second.State == "extra") j["mismatch"] = it->second.Words;
    }
    dropViews.push_back(std::move(j));
  }
  view["drops"] = std::move(dropViews);
  if (venue && venue->Floorplan) {
    // A scale of 0 means none is known, and the key is then left out rather than sent as 0.
    if (double mpp = fp.MetersPerPixel(); mpp != 0) view["meters_per_px"] = mpp;
  }
  if (file && !file->Band.empty()) view["band"] = file->Band;
  // Players, repatch, hand and conflicts get empty values first, so that the view has these keys
  // even when it returns early without a band file.
  view["players"] = base::Json::array();
  view["ports"] = ports;
  view["repatch"] = 0;
  view["models"] = floor::boxModels();

  // Collects what the cable list needs while the view is built: the console here, the players and
  // their inputs in the walk, then the places, the PA and the band's name. cableList must run
  // after these are filled in.
  CableAsk ask{.GearNames = &svc.Tables->GearNames()};
  if (venue) {
    const std::string& name = consoleName;
    ask.Console = model.Name;
    base::Json c = fp.Console ? base::Json(*fp.Console) : base::Json::object();
    c["model"] = model.ID;
    if (!name.empty()) c["name"] = name;
    c["model_name"] = model.Name;
    if (reported) c["reported"] = true;
    base::Json groups = base::Json::array();
    for (const floor::DropPoint& d : fp.Wing) {
      groups.push_back({{"id", d.ID}, {"port", d.Port}, {"sockets", d.Sockets()}, {"used", countUsed(used, d)}});
    }
    c["groups"] = std::move(groups);
    view["console"] = std::move(c);
  }
  view["console_models"] = floor::consoleModels();
  view["hand"] = 0;
  base::Json rooms = base::Json::array();
  if (venue) {
    for (const floor::FloorRoom& r : fs.floorRooms(&fp)) rooms.push_back(roomJSON(r));
  }
  view["rooms"] = std::move(rooms);
  view["stage_connect"] = stageConnect;
  view["conflicts"] = base::Json::array();
  // Without a band file only the room's own cables can be listed; everything below reads the file.
  if (!file) {
    view["cables"] = cableList(fp, drops, ask).Split().first;
    return {std::move(view), std::nullopt, base::Error{}};
  }

  if (auto s = patch::boxSyncIn(*file, in)) view["sync"] = *s;
  view["hand"] = patch::handCountIn(*file, in);
  view["conflicts"] = patch::conflictsIn(&*file, patch::socketBoxes(&*file, &fp, model));

  base::Json players = base::Json::array();
  std::vector<base::Json> inputs;  // each player's, put in once the walk is done
  // Gives each name its index, which holds for players, inputs and ask.Players alike. The three
  // lists must therefore grow together, or an input would land with the wrong player.
  std::map<std::string, size_t> byName;
  // Remembers the place found at a player's first source, so later inputs of the same player can
  // be given a suggestion without looking it up again.
  std::map<std::string, std::optional<floor::Point>> spots;
  const patch::PlugNames plugs = patch::floorPlugs(svc, &fp);
  for (const SrcRef& ref : refs) {
    auto it = byName.find(ref.Who);
    if (it == byName.end()) {
      base::Json pl{{"name", ref.Who}, {"role", ref.Role}};
      if (!ref.Color.empty()) pl["color"] = ref.Color;
      std::optional<floor::Point> at = floor::playerAt(*file, fp, ref.Who);
      if (at) pl["at"] = *at;
      if (floor::offStage(*file, fp, ref.Who)) pl["off_stage"] = true;
      spots[ref.Who] = at;
      pl["inputs"] = base::Json::array();
      it = byName.emplace(ref.Who, players.size()).first;
      players.push_back(std::move(pl));
      inputs.push_back(base::Json::array());
      ask.Players.push_back({.Name = ref.Who, .Role = ref.Role, .Color = ref.Color, .At = at});
    }
    // A reference without a source still lists its player, just with no inputs from it.
    if (!ref.Src) continue;
    const band::Source& s = *ref.Src;
    // Every key of an input is new: appended in order, not looked up first
    // (the view holds some hundred of them).
    base::Json in = base::Json::object();
    base::Json::object_t& fields = in.get_ref<base::Json::object_t&>();
    // Twelve is the most an input can have: eight fixed keys up to cabled, then drop and socket,
    // then wireless and installed. With suggest in place of drop and socket it is eleven at most.
    fields.reserve(12);
    // Appends without looking for the key, so putting the same key twice would leave it in the
    // object twice.
    auto put = [&](const char* key, base::Json value) { fields.emplace_back(key, std::move(value)); };
    put("name", s.Name);
    put("kind", s.Kind);
    put("port", s.Port);
    put("channel", s.Channel);
    put("stereo", s.Stereo);
    put("phantom", s.Phantom);
    put("plug", plugs.At(s.Port).Words);
    const patch::Cabling cab = patch::cabling(fp, s.Port);
    put("cabled", cab.State);
    // An input on a drop or on the console shows where it is plugged. One in the state place-wing
    // gets neither a socket nor a suggestion, and any other state gets a suggested drop if one can
    // be found.
    if (cab.State == "drop" || cab.State == "console") {
      put("drop", cab.Drop.ID);
      put("socket", cab.Position);
    } else if (cab.State != "place-wing") {
      if (auto pick = patch::suggest(fp, refs, s, spots[ref.Who])) put("suggest", pick->Drop.ID);
    }
    const bool wireless = patch::noCable(ref.Role, s);
    put("wireless", wireless);
    // Installed is only ever true together with wireless, here and in the cable request below.
    put("installed", wireless && patch::isInstalled(ref.Role, s));
    inputs[it->second].push_back(std::move(in));
    ask.Players[it->second].Inputs.push_back({.Name = s.Name, .Kind = s.Kind, .Stereo = s.Stereo,
                                              .Cabled = cab.State, .Drop = cab.Drop.ID, .Socket = cab.Position,
                                              .Wireless = wireless, .Installed = wireless && patch::isInstalled(ref.Role, s)});
  }
  // The inputs were gathered apart from the players; the shared index brings them together, and
  // moving them avoids a copy of each list.
  for (size_t i = 0; i < inputs.size(); ++i) players[i]["inputs"] = std::move(inputs[i]);
  view["players"] = std::move(players);

  // The inputs' own places: the stage plot's gear that stands for one.
  const std::vector<floor::FloorItem> gear = floor::plotGearOnPlan(*file, fp);
  for (size_t i = 0; i < file->Equipment.size(); ++i) {
    const std::string& input = file->Equipment[i].Input;
    if (input.empty()) continue;
    // Gear is matched by its position in the equipment list, so the third item, with i = 2, is
    // looked up as plot2. The index must run over the whole list, including the items without an
    // input that are skipped.
    const std::string id = "plot" + std::to_string(i);
    for (const floor::FloorItem& g : gear) {
      if (g.ID == id) ask.Places[input] = g.At;
    }
  }
  ask.PA = paOnPlan(svc, *file, gear);
  ask.Band = file->Band;
  // The room's runs go into the view, while the band's runs are returned to the caller and only
  // their number is shown.
  auto [roomRuns, bandRuns] = cableList(fp, drops, ask).Split();
  view["cables"] = std::move(roomRuns);
  if (!bandRuns.Runs.empty()) {
    view["band_runs"] = bandRuns.Runs.size();
    // The notice is shown until the plan's Seen list contains band-cables.
    if (std::find(fp.Seen.begin(), fp.Seen.end(), "band-cables") == fp.Seen.end()) view["band_notice"] = true;
  }
  // Adds the runs' points in the stage plot's coordinates beside the path on the plan. Without a
  // frame Plot gets no points.
  if (auto frame = floor::stageFrame(fp, file->Stage.WidthM, file->Stage.DepthM)) {
    for (CableRun& r : bandRuns.Runs) {
      for (const floor::Point& p : r.Path) {
        auto [x, y] = frame->toPlot(p);
        // Rounds to two decimals: 1.237 becomes 123.7, then 124, then 1.24.
        r.Plot.push_back({std::round(x * 100) / 100, std::round(y * 100) / 100});
      }
    }
  }

  if (repatch && svc.Assistant) {
    // Keeps the model alive while repatchSteps reads its values.
    const auto memo = assistant::SharedModelOf(svc.Assistant.get());
    const patch::ConsolePlan plan = patch::repatchSteps(svc, *file, *memo->Model().Values, {});
    for (const patch::ConsoleStep& st : plan.Steps) {
      // Counts the lines of the patch step, not the steps; without such a step the 0 set earlier
      // stands.
      if (st.Kind == "patch") view["repatch"] = static_cast<int64_t>(st.Lines.size());
    }
  }
  return {std::move(view), std::move(bandRuns), base::Error{}};
}

// Asks for the repatch count and drops the band's runs, of which the page gets only the number and
// the notice.
base::Result<base::Json> FloorplanPage(const Service& svc) {
  auto [view, bandRuns, err] = floorplanViews(svc, true);
  if (err) return std::unexpected(err);
  // A structured binding isn't moved implicitly on return, so without std::move the whole view
  // would be copied.
  return std::move(view);
}

}  // namespace tovanel::stage::views
