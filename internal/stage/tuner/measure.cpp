// Measuring within a session: the noise, the sweep of the 24 bands, the two
// quick actions on main 1, the mic's gain and the advice about it.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/stage/tuner/tuner_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::tuner {

namespace {

const base::Error& noSession() {
  static const base::Error err = base::NewError("no tuning session");
  return err;
}

// With 24 bands, a full sweep waits 24 x (300 + 5 x 100) ms, about 19 seconds; roomFast cuts each
// wait to 1 ms.
constexpr base::Duration kSettle = std::chrono::milliseconds(300);
constexpr base::Duration kBetweenReadings = std::chrono::milliseconds(100);
constexpr base::Duration kFastWait = std::chrono::milliseconds(1);
constexpr int kReadingsPerBand = 5;

}  // namespace

base::Result<RoomSession> RoomTuner::RoomNoise(bool on, std::optional<double> db) {
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r) return std::unexpected(noSession());
  r->beat = base::ClockOr(clock).Mono();
  const std::string mute = "/ch/" + std::to_string(r->rec.Noise) + "/mute";
  if (!on) {
    // Muted before the level is touched, so a failed fader send can't leave the noise playing.
    if (auto err = sendLocked(*r, mute, 1.0)) return std::unexpected(err);
    r->rec.NoiseOn = false;
  }
  if (db) {
    // Half dB steps from -60 to +5: -12.3 becomes -12.5.
    const double level = std::clamp(std::round(*db * 2) / 2, -60.0, 5.0);
    if (auto err = sendLocked(*r, "/ch/" + std::to_string(r->rec.Noise) + "/fdr", level)) return std::unexpected(err);
    r->rec.NoiseDB = level;
  }
  // The unmute comes after the level, so the noise starts at the new one.
  if (auto err = sendLocked(*r, mute, on ? 0.0 : 1.0)) return std::unexpected(err);
  r->rec.NoiseOn = on;
  if (on) r->rec.Error.clear();
  return copyOf(*r);
}

// Returns as soon as the sweep's thread is started; the result appears in the session later. Busy
// is checked and set under one lock, so two calls can't both start a sweep.
base::Error RoomTuner::RoomMeasure(std::string_view kind) {
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (!r) return noSession();
    if (!r->rec.Busy.empty()) return base::NewError("already measuring");
    if (kind == "floor") {
      if (r->rec.NoiseOn) return base::NewError("stop the noise to measure the room's own noise");
    } else if (kind == "position") {
      if (!r->rec.NoiseOn) return base::NewError("play the noise first");
      if (r->rec.Positions.size() >= kRoomMaxPositions) {
        return base::NewError("five positions is plenty: look at the result");
      }
    } else {
      return base::Errorf("measure floor or position, not {}", base::Quote(kind));
    }
    r->rec.Busy = std::string(kind);
    r->rec.Progress = 0;
    r->rec.Error.clear();
    r->rec.Sweep.clear();
    r->beat = base::ClockOr(clock).Mono();
    base::MutexLock threads(threads_mu_);
    // A sweep that has ended (busy was empty) is past its last step.
    if (sweep_.joinable()) ended_.push_back(std::move(sweep_));
    sweep_gen_ = r->gen;
    // The thread's first band needs mu_, held here, so it waits until this block is done. It gets
    // gen to tell later whether its session is still the current one.
    sweep_ = std::jthread(
        [this, gen = r->gen, k = std::string(kind)](std::stop_token stop) { sweep(stop, gen, k); });
  }
  // Called with both locks released: a sweep thread takes mu_ too, and waiting for one while
  // holding it could hang.
  joinEnded();
  return {};
}

bool RoomTuner::settle(std::stop_token stop, base::Duration d) {
  return base::ClockOr(clock).Sleep(stop, roomFast ? kFastWait : d);
}

// Takes mu_ itself, so callers mustn't hold it. A late failure of an earlier session's sweep
// leaves the current session alone.
void RoomTuner::failSweep(uint64_t gen, const base::Error& err) {
  base::MutexLock lock(mu_);
  if (!cur_ || cur_->gen != gen) return;
  cur_->rec.Error = sentenceOf(err.Message());
  cur_->rec.Busy.clear();
}

// Tunes the analyser channel to one band after another and averages its readings. mu_ is let go
// for the waits and readings, so after each relock gen is checked again.
void RoomTuner::sweep(std::stop_token stop, uint64_t gen, std::string kind) {
  static const base::Error kStopped = base::NewError("stopped before the sweep finished");
  std::vector<double> levels;
  for (double hz : kTunerBands) {
    std::shared_ptr<meters::Client> meters;
    int analyser = 0;
    {
      base::MutexLock lock(mu_);
      if (!cur_ || cur_->gen != gen) return;
      RoomRun& r = *cur_;
      // A position needs the noise to the end: stopping it ends the sweep at the next band.
      if (r.restored || (kind == "position" && !r.rec.NoiseOn)) {
        r.rec.Error = sentenceOf(kStopped.Message());
        r.rec.Busy.clear();
        return;
      }
      if (auto err = sendLocked(r, "/ch/" + std::to_string(r.rec.Analyser) + "/dynsc/f", hz)) {
        r.rec.Error = sentenceOf(err.Message());
        r.rec.Busy.clear();
        return;
      }
      // The shared pointer keeps the meters alive for the readings below, taken without mu_.
      meters = r.meters;
      analyser = static_cast<int>(r.rec.Analyser);
    }
    if (!settle(stop, kSettle)) return failSweep(gen, kStopped);
    double power = 0;
    int count = 0;
    for (int i = 0; i < kReadingsPerBand; ++i) {
      const RoomReading reading = roomRead(meters, analyser);
      if (reading.Ok) {
        // Powers are averaged, not decibels: -20 and -30 give -22.6, not -25. The -144 keeps the
        // sum above zero, so the logarithm stays finite.
        power += std::pow(10, std::max(reading.Key, -144.0) / 10);
        ++count;
      }
      if (!settle(stop, kBetweenReadings)) return failSweep(gen, kStopped);
    }
    if (count == 0) return failSweep(gen, base::NewError("no meter readings from the console"));
    levels.push_back(10 * std::log10(power / count));
    base::MutexLock lock(mu_);
    if (!cur_ || cur_->gen != gen) return;
    cur_->rec.Progress = static_cast<int64_t>(levels.size());
    cur_->rec.Sweep = levels;
  }
  base::MutexLock lock(mu_);
  if (!cur_ || cur_->gen != gen) return;
  // Reached only with each band measured, so Floor and Positions get no partial sweep from here; a
  // new floor replaces the old, a position is added.
  cur_->rec.Busy.clear();
  if (kind == "floor") {
    cur_->rec.Floor = levels;
  } else {
    cur_->rec.Positions.push_back(levels);
  }
}

base::Result<RoomSession> RoomTuner::RoomMain(std::string_view word) {
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r) return std::unexpected(noSession());
  r->beat = base::ClockOr(clock).Mono();
  base::Error err;
  if (word == "level") {
    err = sendLocked(*r, "/main/1/fdr", -10.0);
  } else if (word == "unmute") {
    err = sendLocked(*r, "/main/1/mute", 0.0);
  } else {
    return std::unexpected(base::Errorf("unmute the main or set its level, not {}", base::Quote(word)));
  }
  if (err) return std::unexpected(err);
  refreshMain(*r);
  return copyOf(*r);
}

base::Result<RoomSession> RoomTuner::RoomGain(double step) {
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r) return std::unexpected(noSession());
  if (r->gainPath.empty()) {
    return std::unexpected(base::NewError("this input has no gain to turn up here: turn it up at its source"));
  }
  r->beat = base::ClockOr(clock).Mono();
  // Whole dB from 0 to 60: 58 and a step of 3 gives 60.
  const double gain = std::clamp(std::round(r->rec.MicGain + step), 0.0, 60.0);
  if (auto err = sendLocked(*r, r->gainPath, gain)) return std::unexpected(err);
  r->rec.MicGain = gain;
  return copyOf(*r);
}

// An empty answer means no advice. A dynamic mic under +40 dB is named first, whatever the level.
std::string RoomSession::GainAdvice(double level) const {
  if (DynamicMics().contains(MicType) && MicGain < 40) {
    return fmt::format(
        "A dynamic mic like an SM57 is quiet: it needs about +45 dB of gain to hear the room, and it's at {:+.0f} dB.",
        MicGain);
  }
  // +5 is the most RoomNoise sets, so the level is called quiet only when the noise can't go
  // louder.
  const bool quiet = NoiseOn && NoiseDB >= 5 && level < -30;
  if (!quiet) return "";
  if (MicGain < 60) {
    return fmt::format(
        "Still quiet with the noise at its loudest: turn up the mic's gain ({:+.0f} dB now), the main, or the amps.",
        MicGain);
  }
  return "Still quiet with the noise and the mic's gain at their loudest: turn up the main or the amps.";
}

}  // namespace tovanel::stage::tuner
