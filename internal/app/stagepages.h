#pragma once
// What the composition root hands the stage rooms: the stores and services
// of one console's pages (StagePages) and the web server's side they use
// (StageWeb), filled once per server the run makes; each room's context is
// built from them (FloorLibOf, NewPlaceOf, the rooms' Register calls in
// web.cpp).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/kit/webside.h"
#include "internal/alerts/alerts.h"
#include "internal/mac/mac.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/settings/current.h"
#include "internal/settings/edition.h"
#include "internal/stage/floor/firstplace.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/floor/web/web.h"

namespace tovanel::base {
class Clock;
}
namespace tovanel::texting {
class Sender;
}
namespace tovanel::library {
class Registry;
}
namespace tovanel::stage {
class Service;
namespace tuner { class RoomTuner; }
namespace floor { struct Gig; }
namespace floor { struct NewPlace; }
}
namespace tovanel::serviceplan {
class Store;
class Contacts;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::cloud {
class Client;
}
namespace tovanel::band {
class ShareStore;
struct CableSheet;
struct PlotWords;
struct PrintOptions;
}

namespace tovanel::app {

// What the floorplan library and the gig rule read, as the stage pages
// are handed them.
using stage::floor::web::ConnectedConsole;
using stage::floor::web::SharedPlan;
using stage::floor::LineupSummary;
using stage::floor::Occasion;
using stage::floor::Occasions;

struct StagePages {
  std::shared_ptr<stage::Service> Stage;  // absent: every route answers 404
  // The engine's one room tuner; absent: the tuner's routes answer as
  // without a stage service.
  std::shared_ptr<stage::tuner::RoomTuner> Tuner{};
  // The console connected now; unset or none: no console is connected.
  std::function<std::optional<ConnectedConsole>()> Console{};

  // The gear catalogue's kinds and what each links to in the plan (kind id
  // to link word); unset: imports refuse, as with a catalogue that failed
  // to load.
  std::function<base::Result<std::map<std::string, std::string>>()> GearLinks{};
  // Called once after a stage-plot import or version load was applied.
  std::function<void()> PlotSaved{};
  // Reads a plan shared with this engine by its id; unset: plan sharing is off.
  std::function<base::Result<SharedPlan>(std::string_view id)> Shared{};

  // Where the current gig comes from, per edition: the service plans
  // (standard, church), the event plans (events) and the line-up (venue,
  // festival); the theater's is the band file in use. Unset: no gig.
  Occasions Services{};
  Occasions Events{};
  std::function<LineupSummary()> Lineup{};
  base::Clock* clock = nullptr;  // the engine's local clock for "today"; the system clock when null

  // Text messages to people's phones; absent: texting isn't set up.
  std::shared_ptr<texting::Sender> Texter{};

  // Why the show is live now ("\"Sunday\" is running"), or "" when it is
  // not; asked again by auto gain before each gain. Unset: never live.
  std::function<std::string()> LiveWhy{};
  // A planning session's or an active virtual console's own path for a
  // band file put on stage (it keeps a copy in its folder); unset: the
  // live console, whose configuration names the band file.
  std::function<base::Result<std::string>(const std::string& path)> BandFor{};
  // The folder new band files go to; unset or "": "bands" beside the
  // configuration file, else "bands" in the working folder.
  std::function<std::string()> BandsDir{};
  // The talent library; absent: its routes answer 404.
  std::shared_ptr<library::Registry> Library{};
  // Why there is no talent library, when the wiring knows ("the talent
  // library isn't started: ..."); the 404 says it in place of the sentence
  // about the assistant.
  std::string LibraryDown{};

  // The house-music plan's words for the USB inputs the Mac's sound
  // arrives on ("USB 1–2"), for the patch bay's USB tape; unset or failing:
  // the tape's general words.
  std::function<base::Result<std::string>()> MacHouse{};
  // Whether the feedback guard is listening now; unset: it is not.
  std::function<bool()> FeedbackListening{};

  // The cloud link's client that bands are shared by code through, asked
  // at each request (the link is made after the pages); unset, none or one
  // without an address: sharing by code is off.
  std::function<std::shared_ptr<cloud::Client>()> Cloud{};
  // The band shares made here ("band-shares.json" in the data folder),
  // for their routes (band/web); none: nothing can be shared.
  std::shared_ptr<band::ShareStore> BandShares{};
};

// What the stage pages use of the web server's side, shared by every stage
// room's context and the handoff pages; the composition root fills it once.
using StageWeb = admin::kit::WebSide;

// The floorplan library's context (stage::floor::web::Register) from the
// pages and the web side.
stage::floor::web::Context FloorLibOf(const StagePages& pages, const StageWeb& web);

// How the pages name a place made on the way (stage::EnsureVenue): after the
// connected console, else the edition.
stage::floor::NewPlace NewPlaceOf(std::shared_ptr<const StagePages> p, const StageWeb& web);
// The folders searched for band files: "bands" beside the configuration
// file and its folder (with a settings store), and the folder above the
// band file's own.
std::vector<std::string> BandRoots(const StagePages& p, const StageWeb& web, const stage::Service& svc);



}  // namespace tovanel::app
