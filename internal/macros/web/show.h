#pragma once
// Show mode: GET and POST /api/show, the macro rack locked or not. The
// rack comes as functions from the wiring (app::ShowModeOf), asked on every
// request, so a test hands its own:
//
//   routes.push_back(macros::web::RegisterShow({.Macros = [] { return rack; }, .Log = log}));

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::macros::web {

// The macro manager as show mode reaches it.
struct Rack {
  // Locks or unlocks the rack and keeps it; an error: nothing changed, its
  // message shown to the person as it is (the wiring names the file and
  // what to do, never the engine's path), a full disk in the disk's words.
  std::function<base::Error(bool on)> Lock{};
  std::function<bool()> Locked{};         // whether the rack is locked
  std::function<void()> FinishPlaying{};  // ends a macro still playing
};

struct ShowContext {
  // The macro manager now, asked on every request; unset or none: no
  // switch, never locked.
  std::function<std::optional<Rack>()> Macros{};
  // Why there is no switch, in words, asked when Macros gives none; unset:
  // the state cache and the assistant are what is missing.
  std::function<std::string()> Why{};
  std::shared_ptr<base::Logger> Log{};
};

// GET and POST /api/show.
admin::kit::RouteGroup RegisterShow(ShowContext c);

}  // namespace tovanel::macros::web
