#pragma once
// How many descriptors the engine may hold open at once.
//
// A service gets 1,024 by default, which a few hundred sockets use up; the
// system lets a process raise that soft limit to the hard one on its own.
// The engine does so once, at start, and works out what each listener may
// hold from what it then has.
//
//   base::DescriptorLimit l = base::RaiseDescriptorLimit();
//   log.Info("descriptors", {{"limit", l.Soft}, {"raised_from", l.Before}});

#include <cstdint>

namespace tovanel::base {

struct DescriptorLimit {
  uint64_t Before = 0;  // the soft limit found
  uint64_t Soft = 0;    // the soft limit in force now
  uint64_t Hard = 0;
};

// Raises the soft limit on open descriptors to the hard one (kept where
// the system refuses) and says what is in force.
DescriptorLimit RaiseDescriptorLimit();

// The soft limit in force now.
uint64_t OpenDescriptorLimit();

}  // namespace tovanel::base
