#pragma once
// A channel treatment: the low cut, high cut, four parametric EQ bands and
// compressor that a source type (or one of its presets) asks for on a
// console input channel. Never the input gain or phantom power: the line
// check owns those.
//
// An absent part leaves that part of the channel alone; a part that is
// present but switched off keeps its numbers and only sets its switch.
//
//   if (base::Error err = t.Check()) return err;       // the console's ranges
//   for (auto& s : t.Settings()) Apply("/ch/3/" + s.Set, s.To);
//   double moved = t.LevelChange(type.Crest);          // dB, one decimal
//   Treatment even = t.Balanced(type.Crest);           // make-up chosen to keep the level

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::sourcetypes {

struct Cut {
  bool On = false;
  double Hz = 0;  // corner frequency

  bool operator==(const Cut&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("on", &Cut::On, "the cut is switched on"),
                        base::Field("hz", &Cut::Hz, "corner frequency in Hz"));
  }
};

struct EQBand {
  double Hz = 0;      // centre frequency
  double GainDB = 0;  // gain in dB
  double Q = 0;       // width as Q

  bool operator==(const EQBand&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("hz", &EQBand::Hz, "centre frequency in Hz"),
                        base::Field("gain_db", &EQBand::GainDB, "gain in dB"),
                        base::Field("q", &EQBand::Q, "width as Q"));
  }
};

struct Comp {
  bool On = false;
  double ThresholdDB = 0;
  double Ratio = 0;  // the n of n:1, any value in range; snapped on the way out
  double MakeupDB = 0;

  bool operator==(const Comp&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("on", &Comp::On, "the compressor is switched on"),
                        base::Field("threshold_db", &Comp::ThresholdDB, "threshold in dB"),
                        base::Field("ratio", &Comp::Ratio, "the n of n:1"),
                        base::Field("makeup_db", &Comp::MakeupDB, base::kOmitEmpty, "make-up gain in dB"));
  }
};

// The console's compressor ratio steps, ascending.
inline constexpr std::array<double, 13> kRatios = {1.1, 1.3, 1.5, 2, 2.5, 3, 4, 5, 7, 10, 20, 50, 100};

// The step of kRatios nearest to r; on an exact tie the lower one (6 gives
// 5, 15 gives 10).
double SnapRatio(double r);

// One setting of Treatment::Settings without its JSON value: the paths and
// reasons are the treatment's own constant texts, so a list of these can be
// kept and read by any thread for as long as the program runs.
struct ConsoleSetting {
  std::string_view Set{};  // relative to the channel's node ("flt/lc")
  double To = 0;
  bool Switch = false;  // To is a switch, 1 or 0, and Settings writes it as a whole number
  std::string_view Why{};
};

struct Treatment {
  std::optional<Cut> LowCut{};
  std::optional<Cut> HighCut{};
  std::vector<EQBand> EQ{};  // exactly four bands, or none
  std::optional<sourcetypes::Comp> Comp{};

  // Nothing when every number is within the console's ranges, else the
  // first fault as a sentence for people. A number that is not finite is
  // out of every range.
  base::Error Check() const;

  // Both set exactly the same: an absent part differs from one that is
  // present and switched off; numbers compare exactly.
  bool Equal(const Treatment& o) const;

  // The console settings that put the treatment on one channel, each path
  // relative to the channel's node ("flt/lc"), each switch first and with
  // the reason on the first setting of its part. An EQ that has not exactly
  // four bands gives no EQ settings.
  std::vector<band::Setting> Settings() const;
  // The same settings, in the same order, as they are: what a plan reads
  // the console values against.
  std::vector<ConsoleSetting> ConsoleSettings() const;

  // How many dB the treatment moves a channel's level for a source whose
  // peaks sit crest dB above its average (12 when crest is not above 0),
  // rounded to 0.1 dB.
  double LevelChange(double crest) const;

  // A copy whose compressor make-up (in half-dB steps, -6 to +24 dB) brings
  // LevelChange as near to 0 as it goes. Without a compressor, or with it
  // off, the treatment as it is.
  Treatment Balanced(double crest) const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("low_cut", &Treatment::LowCut, base::kOmitEmpty, "low cut; absent leaves it alone"),
                        base::Field("high_cut", &Treatment::HighCut, base::kOmitEmpty, "high cut; absent leaves it alone"),
                        base::Field("eq", &Treatment::EQ, base::kOmitEmpty, "four EQ bands, or none"),
                        base::Field("comp", &Treatment::Comp, base::kOmitEmpty, "compressor; absent leaves it alone"));
  }
};

void to_json(base::Json& j, const Cut& v);
void from_json(const base::Json& j, Cut& v);
void to_json(base::Json& j, const EQBand& v);
void from_json(const base::Json& j, EQBand& v);
void to_json(base::Json& j, const Comp& v);
void from_json(const base::Json& j, Comp& v);
void to_json(base::Json& j, const Treatment& v);
void from_json(const base::Json& j, Treatment& v);

}  // namespace tovanel::sourcetypes
