#pragma once
// What a caller says of a change list the console was sent: it is made once
// the stage or the change service recorded it (a Recorded came back), and
// only its words differ when the console didn't confirm every write or the
// history file doesn't hold it yet. Callers never turn that back into a
// refusal: the console has the change, so the band file, the stage's records
// and a plan's next step follow it as they follow a confirmed one, and the
// person hears the warning beside the change, with its Undo.
//
//   auto applied = svc.Apply(ctx, reason, changes);
//   if (!applied) return applied.error();           // the console never took it
//   entry = applied->Entry;                          // made
//   warning = assistant::WarningOf(*applied);        // "" when confirmed and saved

#include <string>

#include "internal/assistant/service.h"

namespace tovanel::assistant {

// The sentence a person reads beside a made change: what the console or the
// disk left unsure, empty when the console confirmed every write and the
// history holds the entry.
inline std::string WarningOf(const Recorded& r) { return r.Unsure ? r.Unsure->Message() : std::string(); }

}  // namespace tovanel::assistant
