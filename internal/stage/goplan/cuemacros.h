#pragma once
// The macro manager as a GO reaches it: a cue's macros, the snapshot ones
// joined to the step's own journal entry and the others played after it.
// Go Live and the theater's scene step both plan with it.
//
//   auto cued = stage::goplan::GoWithCues(macros, plan);   // before the console write
//   for (const std::string& id : cued->Merged) macros->MarkRan(id);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/stage/goplan/goplan.h"

namespace tovanel::macros {
class Manager;
}

namespace tovanel::stage::goplan {

// A macro's end values, and whether they can be set in one go (a snap
// without a fade): then they join the step's own journal entry.
struct GoSnapped {
  std::vector<assistant::SetRequest> Changes{};
  bool InOneGo = false;
};

// A cue macro played: what the console or the disk left unsure of a snap
// written at once; none when the console confirmed every write and the
// journal file holds the entry, or when it plays on in the background.
struct GoRan {
  std::optional<assistant::MadeError> Unsure{};
};

// The macro manager as a GO reaches it; every field must be set.
struct GoMacros {
  // Unknown id: "no such cue: choose another on the Go panel or the timeline".
  std::function<base::Result<GoSnapped>(std::string_view id)> Snap{};
  // Brings every macro still playing to its end and waits for its entry.
  std::function<void()> Finish{};
  // Its last run is now, with these values.
  std::function<void(std::string_view id)> MarkRan{};
  // Plays it confirmed (a loud macro isn't asked about again), changed
  // settings not skipped, under the change service's own actor: played,
  // or the error that kept it from playing.
  std::function<base::Result<GoRan>(const assistant::Context& ctx, std::string_view id)> Run{};
  // "" for no such macro.
  std::function<std::string(std::string_view id)> Name{};
  // The rack lock.
  std::function<bool()> Locked{};
  // Every macro as id and name, in the manager's order.
  std::function<std::vector<std::pair<std::string, std::string>>()> List{};
};

// The manager behind the interface; none for none.
std::optional<GoMacros> GoMacrosOf(std::shared_ptr<macros::Manager> m);

// The macro's name, "" without a macro manager or such a macro.
std::string GoCueName(const std::optional<GoMacros>& macros, std::string_view id);

// The plan's cue macros: the snapshot ones merged into its changes (their
// end values appended), the others to run. Both in cue order.
struct GoCued {
  std::vector<std::string> Run{};
  std::vector<std::string> Merged{};
};
base::Result<GoCued> GoWithCues(const std::optional<GoMacros>& macros, GoPlan& plan);

}  // namespace tovanel::stage::goplan
