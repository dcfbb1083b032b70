#pragma once
// MIDI in for the live console's user controls: every note, controller and
// program a MIDI device sends goes where `POST /api/buttons/midi` sends its
// message (buttons::Service::MIDI: a control being learned, then the GO
// button's note, then what was learned: tap, GO, song start).
//
//   services.push_back(app::MIDIDevices(core->Buttons, log));   // ALSA's sequencer
//   services.push_back(app::MIDIIn(fake, buttons, log));        // a test's source
//
// The service never fails: without a sequencer it says so once and tries
// again now and then, so a device plugged in later is read.

#include <memory>

#include "internal/app/runner.h"
#include "internal/base/log.h"

namespace tovanel::buttons {
class Service;
}
namespace tovanel::midi {
class Source;
}

namespace tovanel::app {

Service MIDIIn(std::shared_ptr<midi::Source> source, std::shared_ptr<buttons::Service> buttons,
               std::shared_ptr<base::Logger> log);

// MIDIIn over the devices of ALSA's sequencer, saying which ports it reads.
Service MIDIDevices(std::shared_ptr<buttons::Service> buttons, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::app
