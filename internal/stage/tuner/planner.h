#pragma once
// The room correction planner: measured positions (one level per tuner band,
// kTunerBands in words.h) against a target curve become at most six peaking
// EQ bands, with the curve predicted once they are in. Pure: reads and
// keeps nothing.
//
//   auto c = stage::tuner::PlanCorrection(positions, floor, "natural");
//   if (c) for (const auto& b : c->EQ) show(b.Hz, b.GainDB, b.Q, b.Why);

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::stage::tuner {

// The widths the planner fits, widest first.
inline constexpr std::array<double, 7> kCorrectionQs = {0.7, 1.0, 1.4, 2.0, 2.8, 4.0, 6.0};
// The gain of one correction band, dB.
inline constexpr double kCorrectionMinGain = -9, kCorrectionMaxGain = 3;
inline constexpr size_t kCorrectionMaxBands = 6;

struct Correction {
  std::string Target{};
  std::vector<double> Bands{};     // the band centres, Hz
  std::vector<double> Measured{};  // dB relative to the room's midrange
  std::vector<double> TargetDB{};  // dB relative to its own midrange
  std::vector<double> After{};     // dB predicted with the EQ in
  std::vector<bool> Reliable{};    // far enough above the floor to correct
  std::vector<floor::EQBand> EQ{};        // sorted by frequency; empty when nothing is worth it
  int64_t Positions = 0;
  double SpreadDB = 0;            // how far the positions disagree
  std::vector<double> Check{};    // positions measured after the correction went on

  static constexpr auto Fields() {
    return base::Fields(base::Field("target", &Correction::Target, ""), base::Field("bands", &Correction::Bands, ""),
                        base::Field("measured", &Correction::Measured, ""),
                        base::Field("target_db", &Correction::TargetDB, ""),
                        base::Field("after", &Correction::After, ""),
                        base::Field("reliable", &Correction::Reliable, ""), base::Field("eq", &Correction::EQ, ""),
                        base::Field("positions", &Correction::Positions, ""),
                        base::Field("spread_db", &Correction::SpreadDB, ""),
                        base::Field("check", &Correction::Check, base::kOmitEmpty, ""));
  }
};

void to_json(base::Json& j, const Correction& c);

// positions: one or more lists of 24 levels; floor: none or 24 levels; target:
// "natural" or "flat", exactly.
base::Result<Correction> PlanCorrection(const std::vector<std::vector<double>>& positions,
                                        const std::optional<std::vector<double>>& floor, std::string_view target);

// What a band at this centre fixes, in plain words: what the room has too
// much of for a cut, what it lacks for a boost.
std::string soundWord(double hz, bool cut);

// Whether bands are ones the planner could have made (at most six, on band
// centres, -9 to +3 dB, a Q of the set): "" when so, else why not. A saved
// tuning goes back on the console only when they are.
std::string CorrectionBandsProblem(const std::vector<floor::EQBand>& bands);

}  // namespace tovanel::stage::tuner
