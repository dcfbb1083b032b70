// The venue's mics set from a request, from the three templates.

#include "internal/stage/roster/venuemics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/stage/plain.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

// A mic waiting for a channel, with the socket group it prefers.
struct Waiting {
  band::Source* Entry;
  std::string Group;
};

// The new mic takes the old one's socket and channel when the old one had a
// channel; else it waits for an assignment.
void PlaceMic(band::Source& mic, const band::Source* old, std::string_view group, std::vector<Waiting>& waiting) {
  if (old != nullptr && old->Channel > 0) {
    mic.Port = old->Port;
    mic.Channel = old->Channel;
    return;
  }
  mic.Port.clear();
  mic.Channel = 0;
  waiting.push_back(Waiting{&mic, std::string(group)});
}

int AssignOrder(const band::Source& s) {
  if (s.Kind == "talkback") return 0;
  if (s.Kind == "md-mic") return 1;
  return 2;
}

}  // namespace

band::Source roomMicTemplate() {
  return band::Source{.Name = "ROOM.MIC",
                      .Kind = "room-mic",
                      .Connector = "xlr",
                      .Phantom = true,
                      .Stand = "straight",
                      .Notes = "measurement mic: in no mix, never the house"};
}

band::Source talkbackTemplate() {
  return band::Source{.Name = "TALKBACK",
                      .Kind = "talkback",
                      .Mic = "SM58S",
                      .Connector = "xlr",
                      .Phantom = false,
                      .Stand = "desk",
                      .Notes = "at the mixing desk, with a switch on the mic: to every monitor mix, never the house"};
}

band::Source mdMicTemplate() {
  return band::Source{.Name = "MD",
                      .Kind = "md-mic",
                      .Mic = "SM58",
                      .Connector = "xlr",
                      .Phantom = false,
                      .Stand = "straight",
                      .Notes = "for the lead singer or MD to talk to the band: monitors only, never the house"};
}

void from_json(const base::Json& j, VenueRequest& v) {
  // null clears a field as "none" does; a field left out keeps the file's.
  auto left = [&](const char* key) { return !j.is_object() || !j.contains(key); };
  v.Keep = {.Room = left("room"),
            .RoomInstalled = left("room_installed"),
            .Talkback = left("talkback"),
            .MD = left("md"),
            .MDSwitched = left("md_switched"),
            .MDCrowd = left("md_crowd")};
  base::ReadField(j, "room", v.Room);
  base::ReadField(j, "room_installed", v.RoomInstalled);
  base::ReadField(j, "talkback", v.Talkback);
  base::ReadField(j, "md", v.MD);
  base::ReadField(j, "md_switched", v.MDSwitched);
  base::ReadField(j, "md_crowd", v.MDCrowd);
}

void to_json(base::Json& j, const VenueResult& v) {
  j = base::Json::object();
  j["venue"] = v.Venue ? base::Json(*v.Venue) : base::Json(nullptr);
  j["added"] = v.Added;
  j["notes"] = v.Notes;
}

base::Result<VenueResult> SetVenue(const Service& svc, const VenueRequest& asked, bool preview) {
  if (!asked.Keep.Room && !asked.Room.empty() && asked.Room != "ringout" && asked.Room != "rta") {
    return std::unexpected(base::NewError("the room mic is for ringout or rta"));
  }
  if (!asked.Keep.Talkback && !asked.Talkback.empty() && asked.Talkback != "mic" && asked.Talkback != "console") {
    return std::unexpected(base::NewError("talkback's switch is on the mic or the console"));
  }
  VenueResult out;
  auto work = [&](band::File& file) -> base::Error {
    out = VenueResult{};
    const std::optional<band::Venue> old = file.Venue;
    // The fields left out read from the file as it is under the lock.
    VenueRequest req = asked;
    const band::RoomMic* oldRoom = old && old->RoomMic ? &*old->RoomMic : nullptr;
    const band::Talkback* oldTalk = old && old->Talkback ? &*old->Talkback : nullptr;
    const band::MDMic* oldMD = old && old->MDMic ? &*old->MDMic : nullptr;
    if (req.Keep.Room) req.Room = oldRoom ? oldRoom->Use : "";
    if (req.Keep.RoomInstalled) req.RoomInstalled = oldRoom && oldRoom->Installed;
    if (req.Keep.Talkback) req.Talkback = oldTalk ? oldTalk->Switch : "";
    if (req.Keep.MD) req.MD = oldMD != nullptr;
    if (req.Keep.MDSwitched) req.MDSwitched = oldMD && oldMD->Switched;
    if (req.Keep.MDCrowd) req.MDCrowd = oldMD && oldMD->Crowd;
    const bool keepRoom = req.Keep.Room && req.Keep.RoomInstalled;
    const bool keepTalk = req.Keep.Talkback;
    const bool keepMD = req.Keep.MD && req.Keep.MDSwitched && req.Keep.MDCrowd;
    file.Venue = band::Venue{};
    band::Venue& venue = *file.Venue;
    std::vector<Waiting> waiting;

    // A mic the request says nothing of stays as the file has it, to the byte.
    if (keepRoom) {
      if (oldRoom) venue.RoomMic = *oldRoom;
    } else if (!req.Room.empty()) {
      band::Source mic = roomMicTemplate();
      if (req.Room == "ringout") {
        mic.Notes = "measurement mic for ringing out the room (Vezu Zazor): in no mix, never the house";
      } else {
        mic.Name = "ROOM.RTA";
        mic.Notes = "for the analyser (RTA) only: in no mix, never the house";
      }
      if (req.RoomInstalled) {
        mic.Notes = "the venue's installed room mic; " + mic.Notes;
        mic.Stand = "none";
      }
      venue.RoomMic = band::RoomMic{.Use = req.Room, .Installed = req.RoomInstalled, .Source = std::move(mic)};
    }
    if (keepTalk) {
      if (oldTalk) venue.Talkback = *oldTalk;
    } else if (req.Talkback == "mic") {
      venue.Talkback = band::Talkback{.Switch = "mic", .Source = talkbackTemplate()};
    } else if (req.Talkback == "console") {
      venue.Talkback = band::Talkback{.Switch = "console"};
      out.Notes.push_back(
          "Talkback: plug the desk mic into the console's talkback input, and set the talk button to send to the "
          "monitor mixes (never the main).");
    }
    if (keepMD) {
      if (oldMD) venue.MDMic = *oldMD;
    } else if (req.MD) {
      band::Source mic = mdMicTemplate();
      if (req.MDSwitched) {
        mic.Notes += "; a switch on the mic";
        mic.Mic = "SM58S";
      }
      if (req.MDCrowd) {
        mic.IEMOnly = true;
        mic.Notes += "; also a crowd mic: players turn it up for the audience in their in-ears (never wedges)";
      }
      band::Position at;
      if (old && old->MDMic) {
        at = old->MDMic->Position;
      } else {
        const double x = std::min(file.Stage.WidthM / 2 - 0.8, 3.2);
        at = band::Position{.XM = 0.0 - std::round(x * 10) / 10, .YM = 0.6, .Facing = 0, .Assumed = false};
      }
      venue.MDMic = band::MDMic{.Switched = req.MDSwitched, .Crowd = req.MDCrowd, .Position = at, .Source = std::move(mic)};
    }

    // Placed only now that the section holds its entries for good.
    if (venue.RoomMic && !keepRoom) {
      PlaceMic(venue.RoomMic->Source, oldRoom ? &oldRoom->Source : nullptr, "LCL", waiting);
    }
    if (venue.Talkback && venue.Talkback->Source && !keepTalk) {
      const band::Source* was = oldTalk && oldTalk->Source ? &*oldTalk->Source : nullptr;
      PlaceMic(*venue.Talkback->Source, was, "LCL", waiting);
    }
    if (venue.MDMic && !keepMD) PlaceMic(venue.MDMic->Source, oldMD ? &oldMD->Source : nullptr, "", waiting);
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Waiting& a, const Waiting& b) { return AssignOrder(*a.Entry) < AssignOrder(*b.Entry); });

    for (Waiting& w : waiting) {
      // Its own name must not count as taken while it is placed.
      std::vector<band::Source> one{*w.Entry};
      w.Entry->Name.clear();
      std::vector<AddedSource> added;
      if (auto err = assignWith(svc, file, one, true, w.Group, "", added)) return err;
      *w.Entry = std::move(one.front());
      for (AddedSource& a : added) out.Added.push_back(std::move(a));
    }

    if (!venue.RoomMic && !venue.Talkback && !venue.MDMic) file.Venue.reset();
    out.Venue = file.Venue;
    return {};
  };
  if (auto err = ChangeBand(svc, preview, work)) return std::unexpected(err);
  if (!preview) {
    for (const AddedSource& a : out.Added) {
      out.Notes.push_back(fmt::format("{} on channel {}, {}", a.Name, a.Channel, PlugWords(a.Port)));
    }
  }
  return out;
}

}  // namespace tovanel::stage::roster
