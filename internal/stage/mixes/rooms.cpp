/*
 * Sorts the console's mixes into house, stream and room, tells what feeds a room, and finds the
 * mixes a new room could take. Most questions are answered from one model of the console together
 * with the band file, and the answers about sockets come from the outputs page, which is read once
 * and handed on. Ways to a room are leftover or unused matrices first, then spare buses. What is
 * decided about a room is kept on the floor plan of the current place, so without a venue list or
 * a current place nothing is written.
 */
#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/record_json.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/people.h"
#include "internal/stage/patterns.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

namespace {

const base::Error ErrRoomsNeedCache = base::NewError("rooms need the state cache and the assistant (both on by default)");

std::string RoomsSenderWord(std::string_view kind) {
  if (kind == "ch") return "channel";
  return std::string(kind);  // aux, bus, main read as themselves
}

// A mix with no sockets at all counts as uncarried too, since all_of is true for an empty list.
// The order within each half stays: with mix 1 carried, mix 2 on loose sockets and mix 3 on none,
// the result is 2, 3, 1.
std::vector<RoomWay>& RoomsSortUncarriedFirst(std::vector<RoomWay>& ways) {
  std::stable_partition(ways.begin(), ways.end(), [](const RoomWay& w) {
    return std::all_of(w.Sockets.begin(), w.Sockets.end(), [](const WaySocket& s) { return s.Loose; });
  });
  return ways;
}

}  // namespace

// The JSON library finds these by the namespace of their argument, so they have to stay in the
// namespace of the types and out of the unnamed one.
void to_json(base::Json& j, const WaySocket& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RoomWay& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RoomChannel& v) { base::ToJSON(j, v); }

// ---- Rooms and what they hear ----

std::vector<RoomFeed> roomFeeds(const assistant::Model& model, std::string_view mix) {
  // A direct feed comes first, then the senders in the model's order. A sender that reaches the
  // mix both by a send and by a main gives two entries. An empty list means nothing feeds the mix,
  // and that is how the callers below read it.
  std::vector<RoomFeed> out;
  if (auto d = DirectFeed(*model.Values, mix)) out.push_back(std::move(*d));
  for (const assistant::Strip* s : model.Feeders(mix)) {
    // Joined by hand: every room of a view asks for its feeds, a few dozen
    // senders each.
    std::string what;
    // The name on the console wins over the name of the source. With neither, the words are made
    // from the kind and the number, such as "channel 5" or "aux 2".
    if (!s->Name.empty() || !s->SourceName.empty()) {
      const std::string& name = s->Name.empty() ? s->SourceName : s->Name;
      what.reserve(s->Label.size() + name.size() + 3);
      what.append(s->Label).append(" (").append(name).append(")");
    } else {
      what = RoomsSenderWord(s->Kind);
      what.append(" ").append(std::to_string(s->Num));
    }
    // A feeder's routes go to other mixes as well, so each one is held against this mix before it
    // is taken.
    auto take = [&](const std::vector<assistant::Route>& routes) {
      for (const assistant::Route& r : routes) {
        if (r.To != mix) continue;
        out.push_back(RoomFeed{.Path = s->Path, .What = what, .Kind = s->Kind, .LevelDB = r.Level, .Pre = r.Mode == "PRE"});
      }
    };
    take(s->Sends);
    take(s->Mains);
  }
  return out;
}

namespace {

// outputKinds on a typer of the model and its bus rooms (busRooms).
std::pair<std::map<std::string, std::string>, MixTyper> outputKindsOn(const assistant::Model& model, MixTyper typer,
                                                                      const std::set<std::string, std::less<>>& rooms) {
  // A mix that is no output is left out of the map, so callers can ask with contains. The typer is
  // moved in and handed back with the map, which lets the caller go on with the same one.
  std::map<std::string, std::string> out;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    // Somebody's monitor mix (Service::MonitorMixes, on the typer at hand).
    if (!s || PersonalMixType(typer.Of(*s).Type)) continue;
    // A matrix without a name still counts once something feeds it. The feeds are looked up for
    // nameless ones alone, since that walks through all the senders.
    if (s->Name.empty() && roomFeeds(model, path).empty()) continue;
    const std::string type = typer.Of(*s).Type;
    if (type == "fx" || type == "iem" || type == "group" || type == "wedge" || type == "headphones") continue;
    // Room is the fallback for a matrix: any type not turned away above and not house or stream
    // ends here.
    out[path] = type == "house" ? "house" : type == "stream" ? "stream" : "room";
  }
  for (int n = 1; n <= 16; ++n) {
    const std::string path = fmt::format("/bus/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    // A bus has no such fallback. It is a room when the given set says so, which wins over its
    // type, or a stream when it has a name of that type; any other bus stays out of the map.
    if (rooms.contains(path)) {
      out[path] = "room";
    } else if (!s->Name.empty() && typer.Of(*s).Type == "stream") {
      out[path] = "stream";
    }
  }
  for (int n = 1; n <= 4; ++n) {
    const std::string path = fmt::format("/main/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    // Main 1 is the house whatever it is named and whether or not anything feeds it. The other
    // mains need a name or a feed, and a type of house or stream; a main is never given as a room.
    if (n == 1) {
      out[path] = "house";
      continue;
    }
    if (s->Name.empty() && !patch::fed(model, path)) continue;
    const std::string type = typer.Of(*s).Type;
    if (type == "house" || type == "stream") out[path] = type;
  }
  return {std::move(out), std::move(typer)};
}

}  // namespace

std::pair<std::map<std::string, std::string>, MixTyper> outputKinds(const Service& svc,
                                                                    const assistant::Model& model) {
  return outputKindsOn(model, TyperOf(svc, model), patch::busRooms(svc, model));
}

std::pair<std::map<std::string, std::string>, MixTyper> outputKinds(const assistant::Model& model, const patch::OutCtx& out) {
  // Works on a copy of the caller's typer, so the one in out is not moved away.
  return outputKindsOn(model, *out.t, out.rooms);
}

// Any entry in the map will do, so a matrix or bus that is the house or a stream also gives true.
// Mains are turned away first because they are in the map as well.
bool isRoom(const Service& svc, const assistant::Model& model, const assistant::Strip& strip) {
  if (strip.Kind != "mtx" && strip.Kind != "bus") return false;
  return outputKinds(svc, model).first.contains(strip.Path);
}

// The first musician in file order wins, by the path or by the mix's name in any case. A strip
// with no name is not compared by name, or it would match a monitor whose mix is blank too. The
// tech is matched by path alone and asked last. No owner and an unreadable band file both give "".
std::string monitorOwner(const Service& svc, std::string_view mix, const assistant::Strip& strip) {
  auto file = svc.Load();
  if (!file) return "";
  for (const band::Musician& m : file->Musicians) {
    if (!m.Monitor) continue;
    if (m.Monitor->Path == mix || (!strip.Name.empty() && base::EqualFoldUnicode(m.Monitor->Mix, strip.Name))) {
      return m.Name;
    }
  }
  if (file->Tech && file->Tech->Path == mix) return file->Tech->Name;
  return "";
}

base::Result<RoomAt> roomAt(const Service& svc, std::string_view mix, bool allowFree) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrRoomsNeedCache);
  // The strip returned points into this model, and RoomAt carries both so that the pointer stays
  // good for as long as the result is kept.
  RoomAt out{.Model = assistant::SharedModelOf(svc.Assistant.get())->Shared()};
  const assistant::Model& m = *out.Model;
  const assistant::Strip* s = m.StripAt(mix);
  if (s && s->Kind == "bus" && outputKinds(svc, m).first.contains(s->Path)) {
    out.Strip = s;
    return out;
  }
  // A matrix passes by not being somebody's monitor mix, where a bus has to be a known output. A
  // bare matrix, with no name and no feed, is let through when allowFree is set, for a caller
  // about to make it a room.
  if (s && s->Kind == "mtx" && !MonitorMixes(svc, m).contains(s->Path)) {
    if (!allowFree && s->Name.empty() && roomFeeds(m, s->Path).empty()) {
      return std::unexpected(base::Errorf("mix {} isn't a room yet: name it first", s->Num));
    }
    out.Strip = s;
    return out;
  }
  return std::unexpected(ErrNotRoom);
}

base::Error PlaceRoom(const Service& svc, const floor::RoomPlaceRequest& req) {
  if (!svc.Venues) return base::NewError(std::string(floor::kNoVenueList));
  if (!svc.Venues->Current()) return ErrNoPlace;
  // The console is read before the venue list's lock is taken.
  std::string name;
  // Removing does not look at the console, so a room can be taken off the plan after its mix has
  // stopped being one.
  if (!req.Remove) {
    auto room = roomAt(svc, req.Mix, false);
    if (!room) return room.error();
    name = RoomName(*room->Strip);
  }
  constexpr size_t kMostSpeakers = 16;
  // 16 speakers pass and 17 are refused, before the plan is opened, so a refused request changes
  // nothing on it.
  if (req.Speakers && req.Speakers->size() > kMostSpeakers) {
    return base::Errorf("a room has {} speakers on the plan at most", kMostSpeakers);
  }
  return svc.Venues
      ->EditFloorplan("",
                      [&](floor::Floorplan& fp) -> base::Error {
                        auto it = std::find_if(fp.Rooms.begin(), fp.Rooms.end(),
                                               [&](const floor::RoomPlace& p) { return p.Mix == req.Mix; });
                        if (req.Remove) {
                          if (it == fp.Rooms.end()) return base::Errorf("{} isn't on the plan", req.Mix);
                          fp.Rooms.erase(it);
                          return {};
                        }
                        // push_back may move the whole list and leave the old iterator pointing
                        // nowhere, so it is set again to the new last entry.
                        if (it == fp.Rooms.end()) {
                          fp.Rooms.push_back(floor::RoomPlace{.Mix = req.Mix});
                          it = fp.Rooms.end() - 1;
                        }
                        // The name is taken from the console on every placing, so a renamed mix is
                        // put right here too.
                        it->Name = name;
                        if (req.At) it->At = floor::clampPoint(*req.At);
                        // Without a list the speakers stay as they were; a list with nothing in it
                        // clears them. The position above works the same way: left out, it is
                        // kept.
                        if (req.Speakers) {
                          it->Speakers.clear();
                          for (const floor::Point& p : *req.Speakers) it->Speakers.push_back(floor::clampPoint(p));
                        }
                        return {};
                      })
      .second;
}

// ---- Free mixes and the ways to a room ----

std::vector<std::string> freeMixes(const Service& svc, const assistant::Model& model) {
  // Every mix the band file gives someone, live or not, and the sound
  // tech's own, which feeds his headphones however blank the console shows
  // it, is taken; the rest is the monitors' rule asked by the rooms.
  auto file = svc.Load();
  // When the band file can't be read no mix is taken by name here, and freeMix is left to decide
  // on the rest.
  const std::set<std::string> taken = file ? takenMixes(*file, model) : std::set<std::string>{};
  const std::set<std::string> carried = patch::carriedMixes(*model.Values);
  std::vector<std::string> out;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    if (freeMix(svc, model, path, taken, "rooms")) out.push_back(path);
  }
  // Mixes no socket carries come first, each half in number order: of the free mixes 1, 3 and 6,
  // with 1 carried, the list is 3, 6, 1.
  std::stable_partition(out.begin(), out.end(), [&](const std::string& p) { return !carried.contains(p); });
  return out;
}

// Without the assistant or its cache the list is empty; this is not told as an error.
std::vector<RoomChannel> RoomChannels(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return {};
  const std::shared_ptr<const assistant::Model> model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  std::set<int> speech;
  for (const feedback::Channel& c : speechChannels(svc, *model)) speech.insert(static_cast<int>(c.Ch));
  return roomChannelsOn(*model, speech);
}

std::vector<RoomChannel> roomChannelsOn(const assistant::Model& model, const std::set<int>& speech) {
  std::vector<RoomChannel> out;
  for (int n = 1; n <= 40; ++n) {
    const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", n));
    if (!s) continue;
    const bool isSpeech = speech.contains(n);
    const bool source = !s->Source.empty() && !s->Source.starts_with("OFF");
    // A channel is left out when it has nothing at all: one name, source, route or place among the
    // speech mics is enough to keep it. A source that starts with OFF counts as none.
    if (s->Name.empty() && !source && s->Mains.empty() && s->Sends.empty() && !isSpeech) continue;
    // Label is used because a channel can get this far with an empty name.
    out.push_back({.Ch = n, .Name = s->Label, .Speech = isSpeech});
  }
  return out;
}

std::vector<std::string> freeBuses(const Service& svc, const assistant::Model& model) {
  auto file = svc.Load();
  // A null pointer stands for a band file that could not be read; the checks against the console
  // below still apply then.
  const std::set<std::string> names = patch::bandBusNames(file ? &*file : nullptr);
  std::set<std::string> own;
  if (file) {
    // A bus the band file gives somebody by its path is theirs even while the console shows it
    // blank, so these are gathered to be left out.
    for (const band::Musician& m : file->Musicians) {
      if (m.Monitor && !m.Monitor->Path.empty()) own.insert(m.Monitor->Path);
    }
    if (file->Tech && !file->Tech->Path.empty()) own.insert(file->Tech->Path);
  }
  const std::set<std::string> carried = patch::carriedMixes(*model.Values);
  std::vector<std::string> out;
  for (int n = 1; n <= 16; ++n) {
    const std::string path = fmt::format("/bus/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s || !s->Name.empty() || own.contains(path)) continue;
    // The bus has no name at this point, so the band's names are held against its label, in lower
    // case. Something already sent to it rules it out too.
    if (names.contains(base::ToLowerUnicode(s->Label)) || patch::fed(model, path)) continue;
    // LockedWhy gives a reason in words, and an empty one means no lock. Setting up a room would
    // write under this path.
    if (!svc.LockedWhy(path + "/").empty()) continue;
    out.push_back(path);
  }
  std::stable_partition(out.begin(), out.end(), [&](const std::string& p) { return !carried.contains(p); });
  return out;
}

MixSockets mixSockets(const Service& svc) {
  auto view = patch::Outputs(svc);
  // If the outputs page can't be made the map is empty, just as if no mix were on a socket, and
  // every mix then looks uncarried to the callers.
  if (!view) return {};
  return mixSockets(*view);
}

MixSockets mixSockets(const patch::OutputsView& page) {
  MixSockets out;
  for (const patch::OutputGroup& g : page.Groups) {
    for (const patch::OutputRow& row : g.Rows) {
      // The key is the source as the page writes it, "MTX.2" or "BUS.5". mixID builds the same
      // text for a strip, and the two have to stay alike or no sockets are found.
      if (!row.Source.starts_with("MTX.") && !row.Source.starts_with("BUS.")) continue;
      out[row.Source].push_back(WaySocket{
          .Port = row.Port, .Socket = row.Socket, .Stereo = row.Stereo, .GoesTo = row.GoesTo, .Loose = g.Key == "loose"});
    }
  }
  return out;
}

std::vector<RoomWay> leftoverMixes(const Service& svc, const assistant::Model& model, const MixSockets* given) {
  // The context keeps its model by shared pointer, so the caller's model is copied into one. A
  // null given means the outputs page is read here; an empty map is taken as it is and not read
  // again.
  const MixesCtx ctx = mixesCtxFor(svc, std::make_shared<const assistant::Model>(model));
  const MixSockets read = given ? MixSockets{} : mixSockets(svc);
  return leftoverMixes(svc, ctx, given ? *given : read);
}

std::vector<RoomWay> leftoverMixes(const Service& svc, const MixesCtx& ctx, const MixSockets& sockets) {
  std::vector<RoomWay> out;
  std::string band = ctx.f ? ctx.f->Band : "";
  if (band.empty()) band = "the band on stage";
  for (int n = 1; n <= 8; ++n) {
    const std::string path = fmt::format("/mtx/{}", n);
    const assistant::Strip* s = ctx.m->StripAt(path);
    if (!s || !svc.LockedWhy(path + "/").empty()) continue;
    // A mix set down as somebody's in-ears, wedge or headphones is not offered, even if its name
    // alone would make it look left over.
    if (auto h = ctx.c.set.find(path); h != ctx.c.set.end()) {
      if (h->second == "iem" || h->second == "wedge" || h->second == "headphones") continue;
    }
    RoomWay w{.Path = path, .Num = n, .Name = s->Name, .Fed = patch::fed(*ctx.m, path)};
    if (auto it = sockets.find(mixID(*s)); it != sockets.end()) w.Sockets = it->second;
    const std::string use = ctx.classify(*s).Use;
    if (use == "leftover") {
      std::string person = s->Name;
      // SAM.IEM is cut to SAM when the pattern matches, which gives "no one in Grace Church is
      // called SAM". A name of another form is used whole.
      std::string first, suffix;
      if (re2::RE2::FullMatch(s->Name, Patterns().MixNamePattern, &first, &suffix)) person = first;
      w.Kind = "leftover";
      w.Label = fmt::format("{} (mix {})", s->Name, n);
      w.Why = fmt::format("Left over from another band: no one in {} is called {}", band, person);
    } else if (use == "other" &&
               std::all_of(w.Sockets.begin(), w.Sockets.end(), [](const WaySocket& k) { return k.Loose; })) {
      // Reached by a mix whose use is "other" when all its sockets are loose or it has none. One
      // real socket is enough to leave it out. It may still be fed, which Fed tells the reader.
      w.Kind = "unused";
      w.Label = fmt::format("Mix {}", n);
      w.Why = "It has no name, and no socket carries it";
    } else {
      continue;
    }
    out.push_back(std::move(w));
  }
  return RoomsSortUncarriedFirst(out);
}

std::vector<RoomWay> busWays(const Service& svc, const assistant::Model& model, const MixSockets* given) {
  std::vector<RoomWay> out;
  const MixSockets read = given ? MixSockets{} : mixSockets(svc);
  const MixSockets& sockets = given ? *given : read;
  for (const std::string& path : unclaimed(svc, model, freeBuses(svc, model), "rooms")) {
    // Used without a null check because freeBuses keeps just the paths that have a strip in this
    // same model. Paths from elsewhere in this loop would need the check.
    const assistant::Strip* s = model.StripAt(path);
    RoomWay w{.Kind = "bus",
              .Path = path,
              .Num = s->Num,
              .Label = fmt::format("Spare mix {}", s->Num),
              .Why = fmt::format("Bus {} on the console: no name, nothing sent to it", s->Num)};
    if (auto it = sockets.find(mixID(*s)); it != sockets.end()) w.Sockets = it->second;
    // The way is still listed without a venue list, with words on what to turn on first, since
    // there is nowhere to keep the room.
    if (!svc.Venues) {
      w.Needs =
          "A room on a spare mix is kept with the place, next to the change history: turn the AI assistant's change "
          "history on in Settings";
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<RoomWay> roomWays(const Service& svc, const assistant::Model& model, const MixSockets* given) {
  // One read of the outputs page serves both lists.
  const MixSockets read = given ? MixSockets{} : mixSockets(svc);
  const MixSockets& sockets = given ? *given : read;
  // Leftovers stay ahead of spare buses even when they are carried and the buses are not: each
  // list has its own order and the two are not sorted together.
  std::vector<RoomWay> out = leftoverMixes(svc, model, &sockets);
  std::vector<RoomWay> buses = busWays(svc, model, &sockets);
  out.insert(out.end(), std::make_move_iterator(buses.begin()), std::make_move_iterator(buses.end()));
  return out;
}

// For a caller that already has the context and the sockets, so neither is built a second time.
std::vector<RoomWay> roomWays(const Service& svc, const MixesCtx& ctx, const MixSockets& sockets) {
  std::vector<RoomWay> out = leftoverMixes(svc, ctx, sockets);
  std::vector<RoomWay> buses = busWays(svc, *ctx.m, &sockets);
  out.insert(out.end(), std::make_move_iterator(buses.begin()), std::make_move_iterator(buses.end()));
  return out;
}

bool noteBusRoom(const Service& svc, std::string_view bus, std::string_view name) {
  if (!svc.Venues || !svc.Venues->Current()) return false;
  auto [venue, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // A bus already on the plan keeps its name and its place, so calling this twice adds nothing.
    // False means the room was not kept: no current place, or the edit failed.
    const bool known =
        std::any_of(fp.Rooms.begin(), fp.Rooms.end(), [&](const floor::RoomPlace& r) { return r.Mix == bus; });
    if (!known) fp.Rooms.push_back(floor::RoomPlace{.Mix = std::string(bus), .Name = std::string(name)});
    return {};
  });
  return !err;
}

bool noteRoomUse(const Service& svc, std::string_view mix, std::string_view name, bool place) {
  if (!svc.Venues || !svc.Venues->Current()) return false;
  auto [venue, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // The use is written each time and replaces what was set for this mix before. A place on the
    // plan is added when asked for and not there yet, so a mix can be marked as a room without
    // being drawn.
    fp.Mixes[std::string(mix)] = "room";
    const bool known =
        std::any_of(fp.Rooms.begin(), fp.Rooms.end(), [&](const floor::RoomPlace& r) { return r.Mix == mix; });
    if (place && !known) fp.Rooms.push_back(floor::RoomPlace{.Mix = std::string(mix), .Name = std::string(name)});
    return {};
  });
  return !err;
}

// From /ch/3 this gives /ch/3/send/9 for bus 9 and /ch/3/send/MX2 for matrix 2. Any kind but a bus
// is written as a matrix, so a main must not be passed in.
std::string sendBase(std::string_view source, const assistant::Strip& mix) {
  if (mix.Kind == "bus") return fmt::format("{}/send/{}", source, mix.Num);
  return fmt::format("{}/send/MX{}", source, mix.Num);
}

std::string mixID(const assistant::Strip& mix) {
  return mix.Kind == "bus" ? fmt::format("BUS.{}", mix.Num) : fmt::format("MTX.{}", mix.Num);
}

std::string mixWords(const assistant::Strip& mix) {
  return mix.Kind == "bus" ? fmt::format("spare mix {}", mix.Num) : fmt::format("mix {}", mix.Num);
}

}  // namespace tovanel::stage::mixes
