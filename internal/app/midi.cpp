/*
 * Wraps a MIDI reader as a service and passes each event's bytes to the buttons, logging what they
 * answer. The general form takes its source from the caller; the device form builds a sequencer
 * that logs its ports and hands it to the first. Source, buttons and log are shared pointers held
 * by the service's closure, so they live as long as it does.
 */
#include "internal/app/midi.h"

#include "internal/assistant/service.h"
#include "internal/buttons/service.h"
#include "internal/midi/midi.h"
#include "internal/midi/sequencer.h"

namespace tovanel::app {

Service MIDIIn(std::shared_ptr<midi::Source> source, std::shared_ptr<buttons::Service> buttons,
               std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  return Service{
      "midi in",
      [source = std::move(source), buttons = std::move(buttons), log = std::move(log)](std::stop_token stop) {
        // As an OSC trigger's: no person behind it, so the change
        // service's own user and role stand for it.
        const assistant::Context ctx(stop);
        const midi::Reader reader{
            .Source = source,
            .OnEvent =
                [&](const midi::Event& e) {
                  // An error is logged with whatever text came beside it; an event with neither
                  // error nor text leaves no log line.
                  auto [said, err] = buttons->MIDI(ctx, e.Bytes());
                  if (err) {
                    log->Warn("midi: the control's action failed", {{"port", e.Port}, {"said", said}, {"error", err}});
                  } else if (!said.empty()) {
                    log->Info("midi: a control's action", {{"port", e.Port}, {"said", said}});
                  }
                },
            .Failed =
                [&](const base::Error& err) {
                  log->Warn("midi: MIDI devices aren't read", {{"error", err}});
                }};
        return reader.Serve(stop);
      }};
}

Service MIDIDevices(std::shared_ptr<buttons::Service> buttons, std::shared_ptr<base::Logger> log) {
  // Replaced before the port callback copies it, since that callback uses the log without a null
  // check.
  if (!log) log = base::DiscardLogger();
  auto seq = std::make_shared<midi::Sequencer>();
  seq->Ports = [log](const std::string& port, bool reading) {
    log->Info(reading ? "midi: reading a port" : "midi: a port is gone", {{"port", port}});
  };
  // The callback holds its own copy of the log, so moving this one away leaves it working.
  return MIDIIn(std::move(seq), std::move(buttons), std::move(log));
}

}  // namespace tovanel::app
