// Room links: one room of the venue, or the livestream, on a person's
// phone, or a room's own unmute-only QR page on its wall.

#include <fmt/format.h>

#include <algorithm>

#include "internal/handoff/stage/stage.h"
#include "internal/stage/rooms/rooms.h"

namespace tovanel::handoff::stage {

namespace {

constexpr double kRoomStep = 2.0;
// An usher's level starts no lower than this, so Louder is heard at once.
constexpr double kUsherFloor = -30.0;

// An output without a name goes by its number, so number 2 reads "Mix 2".
std::string MixLabel(const tovanel::stage::rooms::Room& r) { return r.Name.empty() ? fmt::format("Mix {}", r.Num) : r.Name; }

HelperMade Refused(int status, const std::string& error) { return {.Status = status, .Error = error}; }

}  // namespace

// Finds the outputs first and builds the grant by kind second, so a bad place is refused before an
// unknown kind: kind "nobody" gets 404 for a path that isn't a room and 400 for one that is. For a
// stream only Path narrows the choice; Space is just copied to the link.
HelperMade HelperLink(const tovanel::stage::rooms::RoomsView& view,
                      const std::function<base::Result<tovanel::stage::rooms::RoomOutputList>(std::string_view space)>& outputs,
                      const HelperAsk& ask, bool room_qr, const CrewWords& crew) {
  std::vector<tovanel::stage::rooms::Room> room;
  std::string label;
  if (ask.Kind == "stream") {
    for (const auto& r : view.Stream) {
      if (ask.Path.empty() || r.Path == ask.Path) room.push_back(r);
    }
    if (room.empty()) {
      return Refused(404, "there's no livestream output yet: on the Rooms page, say which output is the livestream");
    }
    label = "Livestream";
  } else if (!ask.Space.empty()) {
    auto list = outputs(ask.Space);
    if (!list) return Refused(404, list.error().Message());
    for (const auto& r : list->Outputs) {
      // The main mix is left out, as its fader moves the whole house. A space with /mtx/1, /mtx/2
      // and /main/1 keeps two outputs; one with /main/1 alone keeps none and gets the 409 below.
      if (r.Path != "/main/1") room.push_back(r);
    }
    label = list->Frame.Space.Name;
    if (room.empty()) {
      return Refused(409, label +
                              " plays the main mix only, so its level is the whole house's: give it an output of "
                              "its own first, or hand the show to " +
                              crew.HandedTo + " on " + crew.Panel);
    }
  } else {
    const tovanel::stage::rooms::Room* found = nullptr;
    for (const auto* list : {&view.Rooms, &view.House}) {
      for (const auto& r : *list) {
        // The search runs on after a match, so for a path in both lists the entry in House wins.
        if (r.Path == ask.Path && r.Path != "/main/1") found = &r;
      }
    }
    if (!found) return Refused(404, "that isn't a room: name it on the Rooms page first");
    room.push_back(*found);
    label = MixLabel(*found);
  }

  HelperMade out;
  Link& l = out.Link;
  l.Kind = ask.Kind;
  l.Name = ask.Name;
  l.Room = label;
  l.Space = ask.Space;
  Grant& g = l.Grant;
  // A single output carries the label of the place; with several, each shows its own name or
  // number so they can be told apart.
  auto own = [&](const tovanel::stage::rooms::Room& r) { return room.size() == 1 ? label : MixLabel(r); };
  if (ask.Kind == "room") {
    // Asked only once the room is found, so a wrong room still gets its 404.
    if (!room_qr) {
      HelperMade off = Refused(409, "Room QR pages are off. Turn them on in Settings, under Phones and rooms.");
      off.RoomQR = false;
      return off;
    }
    // The page is named after the room, whatever name was asked for.
    l.Name = label;
    for (const auto& r : room) g.Mutes.push_back({.Path = r.Path + "/mute", .Label = own(r), .UnmuteOnly = true});
    out.Pin = ask.Pin;
  } else if (ask.Kind == "usher" || ask.Kind == "stream") {
    const HandoffRooms rooms = HandoffRoomsFrom(view);
    for (const auto& r : room) {
      // A fader at -144 starts at -30 here, while one at -5 stays at -5.
      g.Levels.push_back(
          {.Path = r.Path + "/fdr", .Label = own(r), .Base = std::max(r.FaderDB, kUsherFloor), .Step = kRoomStep});
      g.Mutes.push_back({.Path = r.Path + "/mute",
                         .Label = own(r),
                         .MuteOnly = ask.Kind == "usher" && MainRoomOutput(rooms, label, r.Path)});
      if (r.Parts.size() >= 2) g.Parts.push_back(r.Path);
    }
  } else if (ask.Kind == "helper") {
    for (const auto& r : room) {
      // No floor for a helper: a fader at -144 keeps that base.
      g.Levels.push_back({.Path = r.Path + "/fdr", .Label = own(r), .Base = r.FaderDB, .Step = kRoomStep});
    }
  } else {
    return Refused(400, "kind is helper, room, usher or stream");
  }
  return out;
}

}  // namespace tovanel::handoff::stage
