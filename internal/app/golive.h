#pragma once
// Go Live's outside triggers over a console's core, the live console's or
// a show being planned's: the OSC addresses under "/proxy/golive/" and the
// console buttons' GO step the core's one run (Core::GoLive), the one the
// Go Live page of that console's server steps. The core wires them as it
// is built, so they work with no web server at all.

#include <memory>

#include "internal/app/core.h"
#include "internal/golive/run.h"
#include "internal/golive/smlink/smlink.h"

namespace tovanel::app {

// The server's one Go Live run over the core's services, with the
// settings' edition and the server's log.
golive::Run::Parts GoLivePartsOf(const Core& core, std::function<std::string()> edition,
                                 std::shared_ptr<base::Logger> log);

// The triggers' context: the server's run and the core's buttons for the
// song's tempo.
golive::smlink::Outside GoOutsideOf(const Core& core, std::shared_ptr<const golive::Run> go);

// Hands the core's trigger handler its Go Live step and press, and the
// buttons service its GO. Called while the core is built, before the
// relays and the buttons' watch serve. The triggers hold out without
// owning it: out holds the core's services, which hold the triggers, so
// owning it would keep them from ever being freed; the core owns it
// (Core::GoOutside), and once it is gone the triggers answer that Go Live
// has stopped.
void UseGoLiveTriggers(const Core& core, std::weak_ptr<const golive::smlink::Outside> out);

}  // namespace tovanel::app
