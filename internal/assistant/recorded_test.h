#pragma once
// For tests that look at what a change list left, made or not: its entry
// and what kept it from being made whole, each on its own.

#include <utility>

#include "internal/assistant/service.h"
#include "internal/base/error.h"

namespace tovanel::assistant {

// What kept a change list from being made whole: the error that refused
// or stopped it, or what the console or the disk left unsure; none when
// the console confirmed every write and the journal file holds the entry.
inline base::Error ErrorOf(const base::Result<Recorded>& r) {
  if (!r) return r.error();
  return r->Unsure ? r->Unsure->Make() : base::Error();
}

// The entry a change list left: its own when made, the one recording what
// stays written when it stopped part way, else none (ID 0).
inline Entry EntryOf(const base::Result<Recorded>& r) {
  if (r) return r->Entry;
  if (const auto* stopped = base::As<StoppedError>(r.error())) return stopped->Entry;
  return Entry{};
}

// Both, for a test that checks the entry beside the error.
inline std::pair<Entry, base::Error> Outcome(const base::Result<Recorded>& r) { return {EntryOf(r), ErrorOf(r)}; }

}  // namespace tovanel::assistant
