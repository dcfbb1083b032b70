#pragma once
// A show's next step after one the console didn't read back. The cache at
// those paths still holds what was there before that step, so a plan made
// from it may write nothing where the console holds something else (a mic
// left open, a level left down). Every show that steps (the theater, Go
// Live, events, the changeover) reads them again before it plans, and is
// refused in words while the console doesn't answer; a second press once
// it does is planned from what it holds.
//
//   const int64_t last[] = {state.AtEntry};
//   if (base::Error err = assistant::ConfirmLast(change, ctx, last, step.Name)) return err;  // nothing changed
//   auto plan = Plan(...);                      // the cache now holds what the console does
//   if (plan.Changes.empty() && assistant::KnownGone(change, ctx, "/ch/1/mute")) return assistant::ErrConsoleGone;

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/context.h"
#include "internal/base/error.h"

namespace tovanel::assistant {

class Journal;
struct Service;

// The refusal of a step while the last one isn't read back and the console
// doesn't answer: nothing read, written or recorded, and the same press
// goes through once the console answers.
extern const base::Error ErrLastUnconfirmed;

// The paths of the entries' changes the console never read back, each
// entry followed to the undo that took it back (and no further), each path
// once, in the entries' order. Ids of 0 and entries the journal no longer
// holds are passed over.
std::vector<std::string> UnconfirmedOf(const Journal& journal, std::span<const int64_t> entries);

// Whether a whole read of the console (the cache's) ended after the entry
// and the undo that took it back: that read took what the console holds
// there, so the entry is no longer the console's to confirm. False for an
// id the journal no longer holds, or without a cache.
bool ReadWholeSince(const Service& change, int64_t entry);

// Whether the console holds the entry's change now, as a page asks while
// it shows the entry's warning: every write of it (and of the undo that
// took it back, whose value counts where both wrote) read back when it was
// made, or the console's word since (its echo, a read, a whole read that
// ended after it) holds the value sent, as a read-back compares it
// (HoldsSent). A console read with another value there, restarted say,
// doesn't hold it. None for an id the journal doesn't hold, or without a
// journal.
std::optional<bool> ConfirmedNow(const Service& change, int64_t entry);
// ConfirmedNow of an entry actor made, as a link asks of its own changes:
// none for anyone else's too, so that the link can't learn what others
// changed or when.
std::optional<bool> ConfirmedNowBy(const Service& change, int64_t entry, std::string_view actor);

// Reads those paths from the console into the cache, so the plan made next
// starts from what the console holds. Every one is read before any is
// stored: while one isn't answered the cache stays as it was and the
// refusal (ErrLastUnconfirmed) names the step by what ("Woods": "the
// console hasn't confirmed Woods yet and isn't answering, ..."). None when
// nothing is unconfirmed, or the service has no journal or console; an
// entry (with its undo) older than the end of the cache's last whole read
// counts as confirmed when that read showed its values (ConfirmedNow). While
// the console, back after being away, is read again, every step is
// refused first in state::ReadAgainWords, however the last one went: its
// copy may hold what the console held before a restart.
base::Error ConfirmLast(const Service& change, const Context& ctx, std::span<const int64_t> entries,
                        std::string_view what);

// The console is known gone (Service::Gone) and a quick read of path isn't
// answered either, as the change service looks before a change. A step
// that writes nothing is refused then (ErrConsoleGone), since a console
// that was power-cycled may hold anything. (The engine's change service
// asks nothing of a console known gone, so one back before the monitor saw
// it stays gone here until its copy is read again.)
bool KnownGone(const Service& change, const Context& ctx, std::string_view path);

}  // namespace tovanel::assistant
