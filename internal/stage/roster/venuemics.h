#pragma once
// The venue's own mics in the band file: a measurement mic in the room, a
// talkback mic at the desk and an MD mic on stage, none of which ever
// reaches the house. A short request says which the show has and how each
// is used; a mic new to the file is filled from its template and gets a
// socket and a channel counted down from 40, and one the file has keeps
// what it holds but what its template gave for the settings that change.
//
//   auto r = stage::roster::SetVenue(svc, {.Room = "rta", .Talkback = "mic", .MD = true}, true);  // a preview
//
// Setting the console up for them is the console set-up's venue step.

#include <optional>
#include <string>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/stage/roster/roster.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// A request built in code names every field. One read from a body marks
// the fields it left out as kept: each takes what the band file has, so a
// mic sent as the file has it, or not sent, stays in the file as it is.
struct VenueRequest {
  std::string Room{};      // "ringout", "rta" or "" for no room mic
  bool RoomInstalled = false;
  std::string Talkback{};  // "mic", "console" or "" for no talkback
  bool MD = false;
  bool MDSwitched = false;
  bool MDCrowd = false;

  struct Kept {
    bool Room = false, RoomInstalled = false, Talkback = false, MD = false, MDSwitched = false, MDCrowd = false;
  } Keep{};
};

struct VenueResult {
  std::optional<band::Venue> Venue{};  // none when the show has none of the three
  std::vector<AddedSource> Added{};    // the mics given a socket and channel now
  std::vector<std::string> Notes{};
};

void from_json(const base::Json& j, VenueRequest& v);
void to_json(base::Json& j, const VenueResult& v);

// The three templates: the room mic, the talkback mic and the MD mic.
band::Source roomMicTemplate();
band::Source talkbackTemplate();
band::Source mdMicTemplate();

// Sets the venue's own mics (room mic, talkback, MD mic) from a request.
base::Result<VenueResult> SetVenue(const Service& svc, const VenueRequest& req, bool preview);

}  // namespace tovanel::stage::roster
