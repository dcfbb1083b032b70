/*
 * Turns metered frames into a gap, how far the targets sit above or below the others at a
 * listening point, or a Stop text saying why it can't be used. ConsoleProbe::Read waits, rebuilds
 * the model from its values and calls readMembers, which pairs each channel's gain to that point
 * with a window of its frames. ReadLoudness then estimates the signals and adds their levels as
 * powers. Hooks kept in the service's state can replace both the meters and the wait.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/assistant/explain.h"
#include "internal/base/record_json.h"
#include "internal/meters/meters.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {

void to_json(base::Json& j, const SignalEstimate& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LoudnessReading& v) { base::ToJSON(j, v); }

namespace {

constexpr double kPlayingAboveDB = -50;
constexpr size_t kFramesPerBlock = 8;
constexpr double kGateDB = 20;
constexpr double kSilentShare = 0.3;
constexpr double kQuietOtherDB = 10;
constexpr double kUnevenDB = 3.0;
constexpr auto kMeterWindow = std::chrono::seconds(2);
constexpr auto kProbePause = std::chrono::seconds(2);

double powerOf(double db) { return std::pow(10.0, db / 10); }

struct LoudnessBlock {
  double db = kSilentDB;
  std::vector<double> frames;  // the block's playing frames
};

struct MemberReading {
  std::string label;
  double at = kSilentDB;  // level at the listening point
  SignalEstimate est;
};

}  // namespace

double powDB(double power) { return power > 0 ? 10 * std::log10(power) : kSilentDB; }

// Frames at or below -50 dB don't play. Blocks more than 20 dB under the loudest are dropped, the
// RMS averages just the playing frames of the rest, and Spread is the standard deviation of their
// block levels.
SignalEstimate EstimateSignal(const std::vector<double>& frames) {
  if (frames.empty()) return SignalEstimate{.RMS = kSilentDB, .Active = 0, .Spread = 0, .Silent = true};
  std::vector<LoudnessBlock> blocks;
  for (size_t start = 0; start < frames.size(); start += kFramesPerBlock) {
    const size_t end = std::min(frames.size(), start + kFramesPerBlock);
    LoudnessBlock b;
    double sum = 0;
    for (size_t i = start; i < end; ++i) {
      if (frames[i] > kPlayingAboveDB) {
        b.frames.push_back(frames[i]);
        sum += powerOf(frames[i]);
      }
    }
    if (b.frames.empty()) continue;
    // Divides by the whole block, not its playing frames, so a mostly quiet block ranks lower at
    // the gate: 4 of 8 frames at -20 dB give about -23 dB.
    b.db = powDB(sum / static_cast<double>(end - start));
    blocks.push_back(std::move(b));
  }
  double loudest = kSilentDB;
  for (const auto& b : blocks) loudest = std::max(loudest, b.db);

  std::vector<double> gated;
  double n = 0, sum = 0;
  for (const auto& b : blocks) {
    if (b.db < loudest - kGateDB) continue;
    gated.push_back(b.db);
    for (double f : b.frames) sum += powerOf(f);
    n += static_cast<double>(b.frames.size());
  }
  SignalEstimate out;
  out.Active = n / static_cast<double>(frames.size());
  // The loudest block passes its own gate, so n is 0 just when no frame plays; past this point
  // gated isn't empty.
  if (n == 0) return SignalEstimate{.RMS = kSilentDB, .Active = out.Active, .Spread = 0, .Silent = true};
  out.RMS = powDB(sum / n);
  // A sparse signal counts as silent but keeps its RMS: 2 of 10 frames is silent, 3 of 10 isn't.
  if (out.Active < kSilentShare) {
    out.Silent = true;
    return out;
  }
  double mean = 0;
  for (double db : gated) mean += db;
  mean /= static_cast<double>(gated.size());
  double var = 0;
  for (double db : gated) var += (db - mean) * (db - mean);
  out.Spread = std::sqrt(var / static_cast<double>(gated.size()));
  return out;
}

LoudnessReading ReadLoudness(const std::vector<LoudnessMember>& members) {
  LoudnessReading out;
  std::vector<MemberReading> targets, others;
  std::vector<std::string> silent;
  for (const LoudnessMember& m : members) {
    // Comes before the silence test, so a silent target that doesn't reach the listening point
    // can't stop the reading.
    if (m.Gain <= kUnheardDB) continue;
    const SignalEstimate est = EstimateSignal(m.Frames);
    if (est.Silent) {
      if (m.Target) silent.push_back(m.Label);
      continue;
    }
    (m.Target ? targets : others).push_back(MemberReading{.label = m.Label, .at = m.Gain + est.RMS, .est = est});
  }
  if (!silent.empty()) {
    out.Stop = JoinAnd(silent) + " isn't playing, so there's nothing to measure";
    return out;
  }
  if (targets.empty()) {
    out.Stop = "the promoted signal isn't metered";
    return out;
  }
  if (others.empty()) {
    out.Stop = "the others aren't playing, so there's nothing to measure against";
    return out;
  }
  // Levels add as powers: two signals at -10 dB combine to about -7 dB.
  auto combined = [](const std::vector<MemberReading>& rs) {
    double sum = 0;
    for (const auto& r : rs) sum += powerOf(r.at);
    return powDB(sum);
  };
  out.Target = combined(targets);
  out.Others = combined(others);
  out.Gap = out.Target - out.Others;
  std::set<std::string> other_labels;
  for (const auto* rs : {&targets, &others}) {
    // Stores the metered level without Gain; closeLoop compares these between readings to see
    // whether the inputs held steady.
    for (const auto& r : *rs) out.Inputs[r.label] = r.est.RMS;
  }
  for (const auto& r : others) other_labels.insert(r.label);
  for (const auto* rs : {&targets, &others}) {
    for (const auto& r : *rs) {
      // An other more than 10 dB under the combined others carries less than a tenth of their
      // power, so its unevenness hardly shifts Gap and is let through.
      if (other_labels.contains(r.label) && r.at < out.Others - kQuietOtherDB) continue;
      if (r.est.Spread > kUnevenDB) {
        out.Stop = fmt::format("{}'s level moves too much to measure ({:.1f} dB between moments)", r.label,
                               r.est.Spread);
        return out;
      }
    }
  }
  return out;
}

void MeasureHooks::SetFrames(Frames f) {
  base::MutexLock lock(mu_);
  frames_ = std::move(f);
}

void MeasureHooks::SetSleep(Sleep f) {
  base::MutexLock lock(mu_);
  sleep_ = std::move(f);
}

MeasureHooks::Frames MeasureHooks::meterFrames() const {
  base::MutexLock lock(mu_);
  return frames_;
}

MeasureHooks::Sleep MeasureHooks::measureSleep() const {
  base::MutexLock lock(mu_);
  return sleep_;
}

// A hook wins over the meters. With neither, or when the meters give no value, the result is
// empty, which EstimateSignal reads as silence.
std::vector<double> meterWindow(const Service& svc, int channel, base::Duration window) {
  if (auto frames = svc.State<MeasureHooks>().meterFrames()) return frames(channel, window);
  if (svc.Meters) return svc.Meters->Window(channel, window).value_or(std::vector<double>{});
  return {};
}

// A wait longer than the time left sleeps until the deadline and then fails: 2 s with 0.5 s left
// sleeps 0.5 s and returns ErrDeadlineExceeded. A sleep hook replaces all of this, the context
// check included.
base::Error measureWait(const Service& svc, const base::Context& ctx, base::Duration wait) {
  if (auto sleep = svc.State<MeasureHooks>().measureSleep()) return sleep(ctx, wait);
  if (auto err = ctx.Err()) return err;
  base::Duration left = wait;
  if (ctx.Deadline) {
    left = std::min(left, std::chrono::duration_cast<base::Duration>(*ctx.Deadline - base::Context::Clock::now()));
  }
  if (!base::ClockOr(svc.clock).Sleep(ctx.Stop, std::max(left, base::Duration::zero()))) return base::ErrStopped;
  if (left < wait) return base::ErrDeadlineExceeded;
  return {};
}

// A given mix takes precedence over at. A missing strip or route gives -144 dB, which is under
// kUnheardDB, so ReadLoudness skips that member.
double gainAt(const assistant::Model& model, const assistant::Strip* strip, std::string_view at,
              std::string_view mix) {
  if (!strip) return kSilentDB;
  if (!mix.empty()) {
    const auto levels = mixLevels(model, *strip);
    auto it = levels.find(std::string(mix));
    return it == levels.end() ? kSilentDB : it->second;
  }
  const auto heard = audible(model.Explain(*strip).CombinedDB);
  auto it = heard.find(std::string(at));
  return it == heard.end() ? kSilentDB : it->second;
}

LoudnessReading readMembers(const Service& svc, const assistant::Model& model, const std::vector<std::string>& members,
                            const std::vector<std::string>& targets, std::string_view at, std::string_view mix) {
  std::vector<LoudnessMember> set;
  for (const std::string& path : members) {
    const assistant::Strip* s = model.StripAt(path);
    const bool target = std::find(targets.begin(), targets.end(), path) != targets.end();
    // A bus among the others is left out, but as a target it ends the reading, because its share
    // can't be measured.
    if (!s || s->Kind != "ch") {
      if (!target) continue;
      return LoudnessReading{.Target = 0,
                             .Others = 0,
                             .Gap = 0,
                             .Stop = "only channels are metered, and " + (s ? s->Label : path) + " isn't one"};
    }
    set.push_back(LoudnessMember{.Label = s->Label,
                                 .Target = target,
                                 .Gain = gainAt(model, s, at, mix),
                                 .Frames = meterWindow(svc, s->Num, kMeterWindow)});
  }
  return ReadLoudness(set);
}

assistant::Model ConsoleProbe::model() const { return assistant::Build(vals); }

// Waits first, so a cut-off wait returns its error without touching the meters. Rebuilding the
// model each time lets a change to vals since the last Read show.
base::Result<LoudnessReading> ConsoleProbe::Read(const base::Context& ctx) {
  if (auto err = measureWait(*svc, ctx, kProbePause)) return std::unexpected(err);
  const assistant::Model m = model();
  return readMembers(*svc, m, members, req.Target, at, req.Mix);
}

}  // namespace tovanel::stage::levels
