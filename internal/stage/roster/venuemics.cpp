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

// What the templates give a mic for the settings of its role.
band::Source RoomMicFor(std::string_view use, bool installed) {
  band::Source mic = roomMicTemplate();
  if (use == "ringout") {
    mic.Notes = "measurement mic for ringing out the room (Vezu Zazor): in no mix, never the house";
  } else {
    mic.Name = "ROOM.RTA";
    mic.Notes = "for the analyser (RTA) only: in no mix, never the house";
  }
  if (installed) {
    mic.Notes = "the venue's installed room mic; " + mic.Notes;
    mic.Stand = "none";
  }
  return mic;
}

band::Source MDMicFor(bool switched, bool crowd) {
  band::Source mic = mdMicTemplate();
  if (switched) {
    mic.Notes += "; a switch on the mic";
    mic.Mic = "SM58S";
  }
  if (crowd) {
    mic.IEMOnly = true;
    mic.Notes += "; also a crowd mic: players turn it up for the audience in their in-ears (never wedges)";
  }
  return mic;
}

// A stored mic whose role's settings change: what it holds as the template
// gave it for the old settings follows the template, and what a person
// wrote in stays, as do its socket, channel and everything else.
void Follow(band::Source& mic, const band::Source& was, const band::Source& now) {
  auto follow = [&](auto band::Source::*field) {
    if (mic.*field == was.*field) mic.*field = now.*field;
  };
  follow(&band::Source::Name);
  follow(&band::Source::Kind);
  follow(&band::Source::Mic);
  follow(&band::Source::Connector);
  follow(&band::Source::Phantom);
  follow(&band::Source::Stand);
  follow(&band::Source::Notes);
  follow(&band::Source::IEMOnly);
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
    file.Venue = band::Venue{};
    band::Venue& venue = *file.Venue;
    std::vector<Waiting> waiting;

    // A mic the file has keeps what it holds: a save that names its role's
    // settings as they are changes nothing of it, and one that changes them
    // changes only what the template gave for them. A mic new to the file
    // comes from its template and waits for a socket and channel.
    if (!req.Room.empty()) {
      band::Source mic = RoomMicFor(req.Room, req.RoomInstalled);
      if (oldRoom) {
        band::Source kept = oldRoom->Source;
        Follow(kept, RoomMicFor(oldRoom->Use, oldRoom->Installed), mic);
        mic = std::move(kept);
      }
      venue.RoomMic = band::RoomMic{.Use = req.Room, .Installed = req.RoomInstalled, .Source = std::move(mic)};
    }
    if (req.Talkback == "mic") {
      const bool had = oldTalk && oldTalk->Source;
      venue.Talkback = band::Talkback{.Switch = "mic", .Source = had ? *oldTalk->Source : talkbackTemplate()};
    } else if (req.Talkback == "console") {
      venue.Talkback = band::Talkback{.Switch = "console"};
      if (!asked.Keep.Talkback) {
        out.Notes.push_back(
            "Talkback: plug the desk mic into the console's talkback input, and set the talk button to send to the "
            "monitor mixes (never the main).");
      }
    }
    if (req.MD) {
      band::Source mic = MDMicFor(req.MDSwitched, req.MDCrowd);
      band::Position at;
      if (oldMD) {
        band::Source kept = oldMD->Source;
        Follow(kept, MDMicFor(oldMD->Switched, oldMD->Crowd), mic);
        mic = std::move(kept);
        at = oldMD->Position;
      } else {
        const double x = std::min(file.Stage.WidthM / 2 - 0.8, 3.2);
        at = band::Position{.XM = 0.0 - std::round(x * 10) / 10, .YM = 0.6, .Facing = 0, .Assumed = false};
      }
      venue.MDMic = band::MDMic{.Switched = req.MDSwitched, .Crowd = req.MDCrowd, .Position = at, .Source = std::move(mic)};
    }

    // Placed only now that the section holds its entries for good.
    auto place = [&](band::Source& mic, std::string_view group) {
      mic.Port.clear();
      mic.Channel = 0;
      waiting.push_back(Waiting{&mic, std::string(group)});
    };
    if (venue.RoomMic && !oldRoom) place(venue.RoomMic->Source, "LCL");
    if (venue.Talkback && venue.Talkback->Source && !(oldTalk && oldTalk->Source)) {
      place(*venue.Talkback->Source, "LCL");
    }
    if (venue.MDMic && !oldMD) place(venue.MDMic->Source, "");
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
