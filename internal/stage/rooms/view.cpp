// The rooms view: every output mix by what it is for, the free matrices and
// the monitor mixes, and the venue's spaces framed against the outputs.
// Read afresh on every call; nothing is written.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/rooms_internal.h"
#include "internal/stage/roster/peoplewords.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rooms {

void to_json(base::Json& j, const FreeMatrix& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RoomMonitor& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Room& v) { base::ToJSON(j, v); }

void to_json(base::Json& j, const RoomFrame& v) {
  j = base::Json(v.Space);
  // The flags are written only when set, so a reader has to take a missing key as false.
  if (v.Saved) j["saved"] = true;
  if (v.Shared) j["shared_amp"] = true;
  if (v.Usher) j["usher"] = true;
  if (v.Balance) j["balance"] = true;
}

void to_json(base::Json& j, const RoomsView& v) {
  j = base::Json::object();
  j["rooms"] = v.Rooms;
  j["free"] = v.Free;
  j["monitor_mixes"] = v.MonitorMixes;
  j["monitor_list"] = v.MonitorList;
  j["ways"] = v.Ways;
  j["channels"] = v.Channels;
  j["spaces"] = v.Spaces;
  j["house"] = v.House;
  j["stream"] = v.Stream;
  j["main_room"] = v.MainRoom;
  j["output_types"] = v.OutputTypes;
  j["venue"] = v.Venue;
}

namespace {

const base::Error ErrRoomsNeedCache =
    base::NewError("rooms need the state cache and the assistant (both on by default)");

Room RowOf(const Service& svc, const PartsCtx& parts, const assistant::Strip& strip, std::vector<RoomFeed> feeds,
           const std::vector<feedback::Channel>& speech) {
  const assistant::Model& m = *parts.model;
  Room r{.Path = strip.Path,
         .Num = strip.Num,
         .Source = mixes::mixID(strip),
         .Name = strip.Name,
         .Muted = strip.Muted,
         .FaderDB = strip.Fader,
         .Feeds = std::move(feeds),
         .EQOn = On(*m.Values, strip.Path + "/eq/on"),
         .CeilingEQ = ceilingInPlace(*m.Values, strip.Path),
         .Locked = svc.LockedWhy(strip.Path + "/")};
  // Works from r.Feeds because feeds has been moved from by now.
  r.Parts = partsIn(parts, r.Feeds);
  // Speech is offered only where the main mix is the sole part fed. One speech channel whose send
  // to this output is off is enough, so the search stops at the first.
  if (r.Parts.size() == 1 && r.Parts[0].Key == "main") {
    for (const feedback::Channel& c : speech) {
      if (!On(*m.Values, mixes::sendBase(fmt::format("/ch/{}", c.Ch), strip) + "/on")) {
        r.AddSpeech = true;
        break;
      }
    }
  }
  return r;
}

}  // namespace

Room roomRow(const Service& svc, const assistant::Model& model, const assistant::Strip& strip,
             std::vector<RoomFeed> feeds) {
  // partsCtx takes a shared model, so the caller's is copied whole here; Rooms has a shared one at
  // hand and calls RowOf directly to avoid that.
  auto shared = std::make_shared<const assistant::Model>(model);
  return RowOf(svc, partsCtx(svc, shared), strip, std::move(feeds), mixes::speechChannels(svc, model));
}

// Sorts the outputs into rooms, house and stream, puts unsorted matrices among the monitor mixes
// or the free ones, and then frames the stored spaces against the result. Without the cache it
// returns an error; without the outputs page it still gives a view, only with no checks or sockets
// on the rows.
base::Result<RoomsView> Rooms(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrRoomsNeedCache);
  const std::shared_ptr<const assistant::Model> model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  const assistant::Model& m = *model;
  // One outputs context serves the kinds, the outputs page and the ways to
  // a room: its typer, band file and venue are read once a view.
  patch::OutCtx out = patch::outCtxOn(svc, model);
  auto [kinds, typer] = mixes::outputKinds(m, out);
  // Service::MonitorMixes on the typer at hand.
  std::set<std::string> monitors;
  // The paths gathered here decide below whether a matrix without a kind is someone's monitor mix.
  // They are tested before the free list, so a monitor mix is not offered as free.
  for (int n = 1; n <= 8; ++n) {
    std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = m.StripAt(path);
    if (s && PersonalMixType(typer.Of(*s).Type)) monitors.insert(std::move(path));
  }
  const std::vector<feedback::Channel> speech = mixes::speechChannels(svc, m);
  std::set<int> speechSet;
  for (const feedback::Channel& c : speech) speechSet.insert(static_cast<int>(c.Ch));
  RoomsView view{.Channels = mixes::roomChannelsOn(m, speechSet),
                 .OutputTypes = {{"room", "Room"},
                                 {"house", "House PA"},
                                 {"iem", "In-ears"},
                                 {"wedge", "Wedge"},
                                 {"stream", "Livestream"}},
                 .Venue = svc.Venues && svc.Venues->Current().has_value()};

  // Both maps are keyed by source ID, such as "MTX.3" or "MAIN.1", the same form as Room::Source,
  // which is how a row finds its check and sockets further down.
  std::map<std::string, patch::OutputCheck> checks;
  std::map<std::string, std::vector<patch::OutputRow>> outs;
  std::optional<mixes::MixSockets> sockets;
  if (auto page = patch::outputRows(svc, out)) {
    // Has to come before the loops below, which move the checks and rows out of the page.
    sockets = mixes::mixSockets(*page);  // the ways to a room read the same page
    for (patch::OutputCheck& c : page->Checks) checks.emplace(c.ID, std::move(c));
    for (patch::OutputGroup& g : page->Groups) {
      if (g.Key == "loose") continue;  // a stage box that is not there carries nothing now
      for (patch::OutputRow& row : g.Rows) {
        if (row.Source.starts_with("MTX.") || row.Source.starts_with("BUS.") || row.Source.starts_with("MAIN.")) {
          outs[row.Source].push_back(std::move(row));
        }
      }
    }
  }

  const PartsCtx parts = partsCtx(svc, model, speech);
  // Only what a room set-up would take is offered (freeMix asked by the rooms).
  const std::vector<std::string> freeList = mixes::freeMixes(svc, m);
  const std::set<std::string> offered(freeList.begin(), freeList.end());
  // Three passes put mains first, then matrices, then buses, whatever order the model lists them
  // in. buildFrames and the page inherit that order.
  for (std::string_view pass : {"main", "mtx", "bus"}) {
    for (const std::string& path : m.Order) {
      // Throws if Order names a path that Strips lacks, so the two must be kept together.
      const assistant::Strip& s = m.Strips.at(path);
      if (s.Kind != pass) continue;
      auto kind = kinds.find(path);
      // A strip without a kind is no room, house or stream output. Only matrices are of use then,
      // as a monitor mix or a free one; a bus or a main is passed over.
      if (kind == kinds.end()) {
        if (s.Kind != "mtx") continue;
        if (monitors.contains(path)) {
          view.MonitorMixes.push_back(RoomName(s));
          view.MonitorList.push_back(
              {.Path = path, .Num = s.Num, .Name = RoomName(s), .Type = typer.Of(s).Type, .Who = mixes::monitorOwner(svc, path, s)});
        } else if (offered.contains(path)) {
          view.Free.push_back({.Path = path, .Num = s.Num});
        }
        continue;
      }
      Room r = RowOf(svc, parts, s, mixes::roomFeeds(m, path), speech);
      r.Type = kind->second;
      r.TypeWhy = typer.Of(s).Why;
      if (s.Kind == "main") {
        r.Main = true;
        // A main is not described by what feeds it, so the parts and speech offer RowOf worked out
        // are dropped again.
        r.Parts.clear();
        r.AddSpeech = false;
        // Must be set before the lookups below, which find a main's check and sockets under this
        // ID.
        r.Source = fmt::format("MAIN.{}", s.Num);
        if (s.Num == 1) r.TypeWhy = "the console's main mix";
      }
      if (auto c = checks.find(r.Source); c != checks.end()) r.Check = c->second;
      if (auto o = outs.find(r.Source); o != outs.end()) r.Outs = o->second;
      // Any kind other than room or house lands in the stream list.
      std::vector<Room>& list = kind->second == "room" ? view.Rooms : kind->second == "house" ? view.House : view.Stream;
      list.push_back(std::move(r));
    }
  }
  // Ways to get a room are worked out only when no matrix is free to take. This is also the last
  // use of the outputs context, which is moved away here.
  if (view.Free.empty()) {
    const mixes::MixesCtx mixes = mixes::mixesCtxFor(svc, std::move(out), &speech);
    // The sockets are read afresh only if the outputs page could not be had earlier; otherwise
    // read stays empty and unused.
    const mixes::MixSockets read = sockets ? mixes::MixSockets{} : mixes::mixSockets(svc);
    view.Ways = mixes::roomWays(svc, mixes, sockets ? *sockets : read);
  }
  view.MainRoom = roster::mainRoomName(svc, m);
  // Comes last because the frames are built from House, Rooms and MainRoom, which must be complete
  // by then.
  view.Spaces = roomFrames(svc, view);
  return view;
}

// A lighter list for callers that need no more than path, number, name, mute and level: feeds,
// parts, checks and sockets are left unset. It keeps the pass order of Rooms.
std::vector<Room> RoomList(const Service& svc, const assistant::Model& model) {
  // The view's kinds come from the same typer and bus rooms (outCtxOn).
  const std::map<std::string, std::string> kinds = mixes::outputKinds(svc, model).first;
  std::vector<Room> out;
  for (std::string_view pass : {"main", "mtx", "bus"}) {
    for (const std::string& path : model.Order) {
      const assistant::Strip& s = model.Strips.at(path);
      if (s.Kind != pass) continue;
      auto kind = kinds.find(path);
      if (kind == kinds.end() || kind->second != "room") continue;
      out.push_back({.Path = path, .Num = s.Num, .Name = s.Name, .Muted = s.Muted, .FaderDB = s.Fader});
    }
  }
  return out;
}

std::string cardLabel(const Room& out) {
  // Tested before the name, so the first main is "Main mix" even when the console names it. The
  // others use their name if they have one; without it, main 2 is "Main 2", bus 5 "Spare mix 5"
  // and matrix 3 "Mix 3".
  if (out.Main && out.Num == 1) return "Main mix";
  if (!out.Name.empty()) return out.Name;
  if (out.Main) return fmt::format("Main {}", out.Num);
  if (out.Path.starts_with("/bus/")) return fmt::format("Spare mix {}", out.Num);
  return fmt::format("Mix {}", out.Num);
}

// Lays the stored spaces over the outputs there are now: the default room first, the other stored
// rooms in stored order, then a made-up frame for each room output nobody claims. The stored
// spaces are not changed, so an output that is away for now returns to its room when it is back.
std::vector<RoomFrame> buildFrames(const std::vector<floor::Space>& spaces, const RoomsView& view) {
  std::map<std::string, const Room*, std::less<>> index;
  for (const Room& r : view.House) index.emplace(r.Path, &r);
  for (const Room& r : view.Rooms) index.emplace(r.Path, &r);
  auto has = [](const std::vector<std::string>& list, std::string_view p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };

  std::optional<RoomFrame> home;
  std::vector<RoomFrame> others;
  std::set<std::string> claimed;
  for (const floor::Space& s : spaces) {
    RoomFrame f{.Space = s, .Saved = true};
    f.Space.Outputs.clear();
    for (const std::string& p : s.Outputs) {
      // Drops repeats and paths that are no longer a house or room output. Later code can count on
      // each path being in the index.
      if (index.contains(p) && !has(f.Space.Outputs, p)) f.Space.Outputs.push_back(p);
    }
    if (s.Main) {
      if (!home) home = std::move(f);  // a second default room shows nowhere
      continue;
    }
    // Claimed outputs are kept from the default room and from frames of their own. Two stored
    // rooms may still list the same one.
    claimed.insert(f.Space.Outputs.begin(), f.Space.Outputs.end());
    others.push_back(std::move(f));
  }
  // With no default room stored, one is made up without Saved, which lets storeSpaceEdit store it
  // at its first edit.
  if (!home) home.emplace();
  home->Space.ID = "main";
  home->Space.Main = true;
  if (base::TrimSpaceUnicode(home->Space.Name).empty()) home->Space.Name = view.MainRoom;
  std::vector<std::string>& mine = home->Space.Outputs;
  // The main mix goes to the front of the default room unless the room lists it already, in which
  // case it keeps its place.
  if (index.contains("/main/1") && !has(mine, "/main/1")) mine.insert(mine.begin(), "/main/1");
  // House outputs that no other room has play in the default room, so each one shows somewhere.
  for (const Room& r : view.House) {
    if (!claimed.contains(r.Path) && !has(mine, r.Path)) mine.push_back(r.Path);
  }
  // Added only now, so that a room output the default room lists does not also get a frame below.
  claimed.insert(mine.begin(), mine.end());

  std::vector<RoomFrame> out;
  out.push_back(std::move(*home));
  for (RoomFrame& f : others) out.push_back(std::move(f));
  for (const Room& r : view.Rooms) {
    if (claimed.contains(r.Path)) continue;
    // "/mtx/3" gives "mix-mtx-3". The ID depends on the path alone, so it is the same at the next
    // read and an edit can name the frame.
    std::string id = "mix" + r.Path;
    std::replace(id.begin(), id.end(), '/', '-');
    out.push_back({.Space = {.ID = std::move(id), .Name = cardLabel(r), .Outputs = {r.Path}}});
  }
  for (size_t i = 0; i < out.size(); ++i) {
    RoomFrame& f = out[i];
    const std::string& name = f.Space.Name;
    // Several areas in one room are read from a comma in the areas or a slash or plus in the name:
    // "Hall + cry room" is shared, "Green room" is not.
    f.Shared = f.Space.Areas.find(',') != std::string::npos || name.find('/') != std::string::npos ||
               name.find('+') != std::string::npos;
    if (i == 0) continue;  // the default room's level is the mains, the whole house's
    for (const std::string& p : f.Space.Outputs) {
      if (p == "/main/1") continue;
      f.Usher = true;
      // One output fed by two or more parts is enough, as there is then something to balance. The
      // lookup finds each path, since those in a frame all come from the index.
      if (index.at(p)->Parts.size() >= 2) f.Balance = true;
    }
  }
  return out;
}

std::vector<RoomFrame> roomFrames(const Service& svc, const RoomsView& view) {
  return buildFrames(roster::savedSpaces(svc), view);
}

void UseRoomsView(const Service& svc) {
  // The hook takes the service as an argument and captures nothing, so it reads the view anew at
  // each call. If the view can't be had it gives an empty list, not an error.
  svc.State<floor::ConsoleRoomsHook>().Set([](const Service& s) {
    std::vector<floor::FloorRoom> out;
    auto view = Rooms(s);
    if (!view) return out;
    for (const Room& r : view->Rooms) {
      floor::FloorRoom f;
      f.Mix = r.Path;
      // Callers of the hook get a name to show even for an unnamed mix: number 3 becomes "Mix 3".
      f.Name = r.Name.empty() ? fmt::format("Mix {}", r.Num) : r.Name;
      f.Num = static_cast<int>(r.Num);
      f.Muted = r.Muted;
      for (const patch::OutputRow& o : r.Outs) f.Outs.push_back(o.Socket);
      out.push_back(std::move(f));
    }
    return out;
  });
}

}  // namespace tovanel::stage::rooms
