#pragma once
// What the show-running route files share: their registrations, the venue's
// band folder and the saved acts, and an act's name from its band file.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/handoff/handoff.h"
#include "internal/httpd/router.h"
#include "internal/showweb/showweb.h"

namespace tovanel::showweb {

// The line-up's edits, the saved acts, the import and putting an act on
// stage (lineup.cpp).
void RouteLineup(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The imported act's channel strips (strips.cpp).
void RouteStrips(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The house's own strips and ports locked in one step, and taken back
// (houselocks.cpp).
void RouteHouseLocks(const std::shared_ptr<const Context>& c, httpd::Router& t);
// The act on stage marked and put back, and the printed running order
// (night.cpp).
void RouteVenueNight(const std::shared_ptr<const Context>& c, httpd::Router& t);

// Who plays in a band file, in its order: "Ana (vocals), Ben"; "" when it
// doesn't load.
std::string ActPlayers(const std::string& band);
// The newest open stage manager's link of the night, if any.
std::optional<handoff::Link> StageManagerLink(const Context& c);
// The texts trimmed, the empty ones left out.
std::vector<std::string> NonEmptyStrings(std::initializer_list<std::string_view> texts);
// The running order's download name: the place and "running order", made
// one safe file name, and ".pdf".
std::string RunningOrderFile(std::string_view place);

// A band file the venue already has.
struct SavedAct {
  std::string Name{};
  std::string File{};      // as found, not made absolute
  int64_t Musicians = 0;
  std::string Setup{};     // the settings profile naming it; "" for one found in the band folders
};

// "bands" beside the configuration file; "" without a settings store.
std::string BandsDir(const Context& c);
// The band files in the band folders (the chooser's, each once), then those
// named by settings profiles. Never fails: files that don't load are left out.
std::vector<SavedAct> SavedActs(const Context& c);
// Whether file may be an act's band file: inside the venue's band folder or
// one of the saved acts, both compared after "..", "." and links are
// resolved, so neither a climb nor a link leads out of the folder.
base::Error CheckActFile(const Context& c, const std::string& file);

// The act's name: its band file's band name, else the file's own name.
std::string BandName(const std::string& path);

}  // namespace tovanel::showweb
