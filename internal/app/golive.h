#pragma once
// Go Live's stage manager link and outside triggers over the live console's
// core: the link's phone side shares the handoff pages' checks, and the
// OSC addresses under "/proxy/golive/" and the console buttons' GO step the
// run the Go Live page steps.

#include <memory>

#include "internal/app/core.h"
#include "internal/handoff/web/web.h"
#include "internal/showweb/golive/golive.h"
#include "internal/showweb/golivesm/golivesm.h"

namespace tovanel::app {

// The link's and the triggers' context: Go Live's, the handoff pages'
// phone side, the core's buttons for the song's tempo and the console's
// strip names.
showweb::golivesm::Context GoLiveSMOf(const Core& core, showweb::golive::Context go, handoff::web::Context links);

// Hands the core's trigger handler its Go Live step and press, and the
// buttons service its GO. Called while the run is built, before the
// relays and the buttons' watch serve. The core holds them without
// owning sm: sm holds the core's services, so owning it would keep the
// core from ever being freed; whoever serves the routes owns it, and once
// it is gone the triggers answer that Go Live has stopped.
void UseGoLiveTriggers(const Core& core, std::weak_ptr<const showweb::golivesm::Context> sm);

}  // namespace tovanel::app
