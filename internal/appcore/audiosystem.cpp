/*
 * Plays the sound system in memory: a write is checked against readOnly, then against a pending
 * refusal, and only an accepted one is stored, counted and announced.
 */
#include "internal/appcore/audiosystem.h"

#include <algorithm>

namespace tovanel::appcore {

base::Error MemoryAudioSystem::SetDefaultOutput(uint32_t id) {
  if (readOnly) return base::MakeError(AudioError::ReadOnly());
  // The exchange clears the status, so one refusal fails one write.
  if (refuseDefault) return base::MakeError(AudioError::Failed("the sound output", *std::exchange(refuseDefault, {}), desktop));
  defaultOutput = id;
  ++writes;
  Changed();
  return {};
}

base::Error MemoryAudioSystem::SetSystemOutput(uint32_t id) {
  if (readOnly) return base::MakeError(AudioError::ReadOnly());
  if (refuseSystem) {
    return base::MakeError(AudioError::Failed("the alert sound output", *std::exchange(refuseSystem, {}), desktop));
  }
  systemOutput = id;
  ++writes;
  Changed();
  return {};
}

std::shared_ptr<void> MemoryAudioSystem::Observe(std::function<void()> onChange) {
  auto held = std::make_shared<std::function<void()>>(std::move(onChange));
  // Held weakly, so dropping the token ends the observing.
  observers_.push_back(held);
  return held;
}

void MemoryAudioSystem::Changed() {
  std::erase_if(observers_, [](const auto& w) { return w.expired(); });
  // A copy, so a callback may call Observe during the loop.
  auto now = observers_;
  for (const auto& w : now) {
    if (auto fn = w.lock()) (*fn)();
  }
}

}  // namespace tovanel::appcore
