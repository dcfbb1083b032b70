/*
 * Brings the gap between a promoted signal and the others to the change asked for, by reading and
 * correcting in turn through a LoudnessProbe. closeLoop takes the gap before the move as its
 * baseline, and a pass ends in a stop, a wait for steady inputs or one bounded correction. The
 * report gathers steps on the way, and words() turns its totals into a sentence. A failed probe
 * call returns the report so far, with Words still empty.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"

namespace tovanel::stage::levels {

void to_json(base::Json& j, const MeasureStep& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LoudnessReport& v) { base::ToJSON(j, v); }

namespace {

constexpr double kToleranceDB = 1.0;
constexpr int64_t kMostCorrections = 3;
constexpr double kOneCorrectionDB = 3;
constexpr double kAllCorrectionsDB = 6;
constexpr int64_t kMostReadings = 6;
constexpr double kSteadyDB = 1.0;
// Errors are compared in tenths, so this lets an equal error through and catches growth of 0.1:
// 1.4 then 1.5 stops, 1.4 then 1.4 goes on.
constexpr double kGrownDB = 0.05;

// Every input of now is in before by label, within kSteadyDB.
bool inputsSteady(const std::optional<LoudnessReading>& before, const LoudnessReading& now) {
  // No earlier reading counts as unsteady, so the first reading can't lead to a correction. Equal
  // sizes plus a match for each label mean the same set of inputs.
  if (!before || before->Inputs.empty() || before->Inputs.size() != now.Inputs.size()) return false;
  return std::all_of(now.Inputs.begin(), now.Inputs.end(), [&](const auto& in) {
    auto it = before->Inputs.find(in.first);
    return it != before->Inputs.end() && std::fabs(it->second - in.second) <= kSteadyDB;
  });
}

}  // namespace

std::string LoudnessReport::words() const {
  if (Readings == 0) return "Not measured: " + Stopped;
  const std::string place = At.empty() ? "" : " at " + At;
  std::string out = fmt::format("Measured{}: {} {} against the others, of the {} asked", place, fmtAmount(Moved),
                                Moved >= 0 ? "louder" : "quieter", fmtAmount(Asked));
  if (Corrections > 0) {
    // Asked minus the first reading's error is what the faders did alone: 3.0 asked with 1.5 left
    // gives +1.5 dB.
    out += fmt::format(" ({} by the faders alone; {} correction", fmtSigned(Asked - OpenLoopError), Corrections);
    if (Corrections > 1) out += "s";
    out += ", " + fmtSigned(Corrected) + ")";
  } else if (Within) {
    out += " (the faders alone got it)";
  }
  if (!Stopped.empty()) out += ". Stopped: " + Stopped;
  return out;
}

std::pair<LoudnessReport, base::Error> closeLoop(const base::Context& ctx, const LoudnessReading& before,
                                                 double asked, LoudnessProbe& probe) {
  LoudnessReport report;
  report.Asked = tenth(asked);
  report.Before = tenth(before.Gap);
  if (!before.Stop.empty()) {
    report.Stopped = before.Stop;
    report.Words = "Not measured: " + before.Stop;
    return {report, {}};
  }
  std::optional<LoudnessReading> previous;
  double previous_error = std::numeric_limits<double>::infinity();
  auto finish = [&](MeasureStep step) {
    report.Stopped = step.Stop;
    report.Steps.push_back(std::move(step));
  };
  while (true) {
    auto reading = probe.Read(ctx);
    if (!reading) return {report, reading.error()};
    // A stopped reading isn't counted in Readings, so a stop at the first one yields "Not
    // measured".
    if (!reading->Stop.empty()) {
      finish(MeasureStep{.Stop = reading->Stop});
      break;
    }
    const double moved = reading->Gap - before.Gap;
    const double error = asked - moved;
    MeasureStep step{.Gap = tenth(reading->Gap), .Moved = tenth(moved), .Error = tenth(error)};
    ++report.Readings;
    if (report.Readings == 1) report.OpenLoopError = step.Error;
    report.Moved = step.Moved;
    report.Error = step.Error;

    // Tested on the unrounded error: 1.04 dB is outside even though the step shows 1.0.
    if (std::fabs(error) <= kToleranceDB) {
      report.Within = true;
      report.Steps.push_back(step);
      break;
    }
    if (report.Corrections >= kMostCorrections) {
      step.Stop = fmt::format("{} corrections is the most", kMostCorrections);
      finish(step);
      break;
    }
    // Waiting passes count too, which bounds the loop when the inputs keep changing.
    if (report.Readings >= kMostReadings) {
      step.Stop = "the inputs didn't hold steady long enough to correct";
      finish(step);
      break;
    }
    if (!inputsSteady(previous, *reading)) {
      step.Stop = "waiting for the inputs to hold steady";
      report.Steps.push_back(step);
      previous = std::move(*reading);
      continue;
    }
    if (std::fabs(step.Error) > previous_error + kGrownDB) {
      step.Stop = "the error grew after a correction";
      finish(step);
      break;
    }
    // Limits apply in turn: 3 dB at once, then a running total between -6 and +6. With 6 dB
    // already added, an error of 2 leaves 0 and stops, while -1.5 passes whole.
    double correction = std::clamp(step.Error, -kOneCorrectionDB, kOneCorrectionDB);
    correction = std::min(correction, kAllCorrectionsDB - report.Corrected);
    correction = std::max(correction, -kAllCorrectionsDB - report.Corrected);
    correction = tenth(correction);
    if (correction == 0) {
      step.Stop = fmt::format("the corrections reached {:.0f} dB", kAllCorrectionsDB);
      finish(step);
      break;
    }
    auto achieved = probe.Correct(ctx, correction);
    if (!achieved) return {report, achieved.error()};
    // The probe may move less than asked; what it achieved counts toward the total, and 0.04
    // rounds to nothing.
    const double got = tenth(*achieved);
    if (got == 0) {
      step.Stop = "nothing left to move: every level is at its limit";
      finish(step);
      break;
    }
    step.Correction = got;
    report.Corrected = tenth(report.Corrected + got);
    ++report.Corrections;
    report.Steps.push_back(step);
    previous_error = std::fabs(step.Error);
    previous = std::move(*reading);
  }
  report.Words = report.words();
  return {report, {}};
}

}  // namespace tovanel::stage::levels
