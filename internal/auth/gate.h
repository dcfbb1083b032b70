#pragma once
// The bound on memory held by Argon2id derivations running at once.

#include <cstdint>
#include <functional>

#include "internal/base/sync.h"

namespace tovanel::auth {

// A first-come, first-served gate for work that holds a known amount of
// memory. A caller waits until every caller before it is in and its own
// amount fits beside the ones running; an amount above the whole budget runs
// alone.
//
// Every password derivation passes one: its owner hands it to each hash made
// or checked. An engine's composition root makes one for all its servers, as
// the memory it bounds is the machine's.
class MemoryGate {
 public:
  // 256 MiB: four derivations with the parameters of new hashes.
  MemoryGate() : MemoryGate(4 * uint64_t{65536}) {}
  explicit MemoryGate(uint64_t budget) : budget_(budget) {}
  MemoryGate(const MemoryGate&) = delete;
  MemoryGate& operator=(const MemoryGate&) = delete;

  void Acquire(uint64_t amount) EXCLUDES(mu_);
  void Release(uint64_t amount) EXCLUDES(mu_);

  uint64_t InUse() EXCLUDES(mu_);
  // The largest amount ever held at once.
  uint64_t Peak() EXCLUDES(mu_);
  // How many callers have come to the gate (waiting ones too): the number of
  // derivations started through it.
  uint64_t Arrivals() EXCLUDES(mu_);

  // Called (outside the gate's lock) when a caller starts to wait. Set before
  // the gate is used.
  std::function<void()> OnWait;

 private:
  const uint64_t budget_;
  base::Mutex mu_;  // a leaf: the amounts and the queue's tickets
  base::CondVar cv_;
  uint64_t inUse_ GUARDED_BY(mu_) = 0;
  uint64_t peak_ GUARDED_BY(mu_) = 0;
  uint64_t nextTicket_ GUARDED_BY(mu_) = 0;
  uint64_t serving_ GUARDED_BY(mu_) = 0;
};

// Holds a gate for the lifetime of the object.
class GateHold {
 public:
  GateHold(MemoryGate& g, uint64_t amount) : g_(g), amount_(amount) { g_.Acquire(amount_); }
  ~GateHold() { g_.Release(amount_); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  MemoryGate& g_;
  uint64_t amount_;
};

}  // namespace tovanel::auth
