#pragma once
// The band roster's routes, on the services they use alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"

namespace tovanel::phones {
class PhoneLinks;
}
namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::library {
class Registry;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::settings {
struct Store;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}
namespace tovanel::texting {
class Sender;
}

namespace tovanel::stage::roster::web {

struct Context {
  std::shared_ptr<Service> Stage{};  // absent: every route but the instruments answers 404
  std::shared_ptr<base::Logger> Log{};
  // The service plans, whose cue library follows a source taken out and put
  // back; absent: the cues are left as they are.
  // They also remember the people a first connect found, by role.
  std::shared_ptr<serviceplan::Store> Services{};

  // A planning session's or an active virtual console's own path for a band
  // file put on stage (it keeps a copy in its folder); unset: the live
  // console, whose configuration names the band file.
  std::function<base::Result<std::string>(const std::string& path)> BandFor{};
  // The folder new band files go to; unset or "": "bands" beside the
  // configuration file, else "bands" in the working folder.
  std::function<std::string()> BandsDir{};
  // The configuration file's editor, asked at each request; unset or none:
  // nothing is written.
  std::function<std::shared_ptr<settings::Store>()> Config{};

  // The first connect's console: the session monitor's name and serial
  // number (absent: the connected console's record key, Console; unset or
  // none: no console), and a full read asked early (unset: none can be).
  std::shared_ptr<monitor::Monitor> Monitor{};
  std::function<std::optional<std::string>()> Console{};
  std::function<bool()> RefreshState{};
  base::Clock* clock = nullptr;  // the system clock when null

  // The people's phones and mix links: text messages to phones (absent:
  // texting isn't set up), and where links handed to phones point with the
  // cloud link they read (absent: links of their own, none set).
  std::shared_ptr<texting::Sender> Texter{};
  std::shared_ptr<phones::PhoneLinks> Links{};

  // The talent library (absent: its routes answer 404), and why there is
  // none when the wiring knows ("the talent library isn't started: ..."),
  // said by the 404 in place of the sentence about the assistant.
  std::shared_ptr<library::Registry> Library{};
  std::string LibraryDown{};
};

// The roster: GET /api/stage/instruments; POST /api/stage/player,
// player/edit, instrument, remove and color; the band source editor's GET
// /api/band/edit and POST /api/band/sources. One source: POST
// /api/stage/source/edit and edit/undo, source/color, GET
// /api/stage/sourcegroups. A source out and back, playback and the venue's
// mics: POST /api/stage/source/remove and source/restore, POST
// /api/stage/playback, GET /api/stage/playback/inputs, GET and POST
// /api/stage/venue. The band chooser: GET /api/stage/bands, POST
// /api/stage/band, draft and build. First connect: GET /api/discover, POST
// /api/discover/skip, read and save. The people's phones and mix links
// under /api/stage/people, the outbox (GET /api/stage/outbox), musicians
// looked up and invited (GET /api/stage/musician, POST musician/invite).
// The talent library: GET /api/library, POST /api/library/use and
// /api/library/submit, GET /api/library/roster.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::stage::roster::web
