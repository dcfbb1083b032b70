// The names people know the console's processing models by, and the models
// that compress. Codes are the console's own, matched exactly.

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "internal/assistant/vocabulary.h"

namespace tovanel::assistant {

namespace {

using Name = std::pair<std::string_view, std::string_view>;

// Each row pairs a code with the name shown for it. The two columns are the same type, so a
// swapped row would still compile and simply never be found by its code. A code is unique within
// its own table only: E88 is "Even 88 Formant" as an EQ and "Even 88 Gate" as a dynamics model,
// which is why lookups need the family as well as the code.
constexpr Name kFilterModels[] = {
    {"TILT", "Tilt"},
    {"MAX", "Maxer"},
    {"AP1", "AP90"},
    {"AP2", "AP180"},
};

// Apart from STD, these codes appear in kFXModels too, under the same names. A rename has to be
// made in both tables, or one model would carry two names.
constexpr Name kEQModels[] = {
    {"STD", "WING EQ"},     {"SOUL", "Soul Analogue"}, {"E88", "Even 88 Formant"},  {"E84", "Even 84"},
    {"F110", "Fortissimo 110"}, {"PULSAR", "Pulsar"}, {"MACH4", "Mach EQ4"},
};

// Gates, expanders and compressors share this one table, so being listed here doesn't make a model
// a compressor; kCompressorModels decides that.
constexpr Name kDynModels[] = {
    {"GATE", "Gate/Expander"},
    {"DUCK", "Ducker"},
    {"E88", "Even 88 Gate"},
    {"9000G", "Soul 9000 Gate"},
    {"D241G", "Draw More 241"},
    {"DS902", "BDX902 DeEsser"},
    {"DEQ", "Dynamic EQ"},
    {"DEQ2", "Dual Dynamic EQ"},
    {"WAVE", "Wave Designer"},
    {"PSE", "Source Extractor"},
    {"CMB", "PSE/LA Combo"},
    {"RIDE", "Auto Rider"},
    {"WARM", "Soul Warmth Pre"},
    {"COMP", "WING Compressor"},
    {"EXP", "WING Expander"},
    {"B160", "BDX 160 Comp"},
    {"B560", "BDX 560 Easy"},
    {"D241C", "Draw More Comp"},
    {"ECL33", "Even Comp/Lim"},
    {"9000C", "Soul 9000"},
    {"SBUS", "Soul Bus Comp"},
    {"RED3", "Red3 Compressor"},
    {"76LA", "76 Limiter Amp"},
    {"LA", "LA Leveler"},
    {"F670", "Fair Kid"},
    {"BLISS", "Eternal Bliss"},
    {"NSTR", "No-Stressor"},
    {"2250", "PIA2250 Rack"},
    {"L100", "LTA100 Leveler"},
    {"E88C", "E88C"},
    {"LMT", "LMT"},
    {"ONEC", "One Knob Compressor"},
};

// Asterisks are part of the code: "*SOUL*" is the channel strip and "SOUL" the EQ.
constexpr Name kFXModels[] = {
    {"HALL", "Hall Reverb"},
    {"ROOM", "Room Reverb"},
    {"CHAMBER", "Chamber Reverb"},
    {"PLATE", "Plate Reverb"},
    {"CONCERT", "Concert Reverb"},
    {"AMBI", "Ambience"},
    {"VSS3", "VSS3 Reverb"},
    {"V-ROOM", "Vintage Room"},
    {"V-REV", "Vintage Reverb"},
    {"V-PLATE", "Vintage Plate"},
    {"BPLATE", "Blue Plate"},
    {"GATED", "Gated Reverb"},
    {"REVERSE", "Reverse Reverb"},
    {"DEL/REV", "Delay/Reverb"},
    {"SHIMMER", "Shimmer Reverb"},
    {"SPRING", "Spring Reverb"},
    {"DIMCRS", "Dimension CRS"},
    {"CHORUS", "Stereo Chorus"},
    {"FLANGER", "Stereo Flanger"},
    {"ST-DL", "Stereo Delay"},
    {"TAP-DL", "UltraTap Delay"},
    {"TAPE-DL", "Tape Delay"},
    {"OILCAN", "Oilcan Delay"},
    {"BBD-DL", "BBD Delay"},
    {"PITCH", "Stereo Pitch"},
    {"D-PITCH", "Dual Pitch"},
    {"GEQ", "Graphic EQ"},
    {"PIA", "PIA 560 GEQ"},
    {"SPKMAN", "Speaker Manager"},
    {"DEQ3", "Triple DEQ"},
    {"C5-CMB", "C5-Combinator"},
    {"LIMITER", "Precision Limiter"},
    {"DE-S2", "2-Band DeEsser"},
    {"ENHANCE", "Ultra Enhancer"},
    {"EXCITER", "Exciter"},
    {"P-BASS", "Psycho Bass"},
    {"SUB", "Sub Octaver"},
    {"SUB-M", "Sub Monster"},
    {"V-IMG", "Velvet Imager"},
    {"DOUBLE", "Double Vocal"},
    {"PCORR", "Pitch Fix"},
    {"ROTARY", "Rotary Speaker"},
    {"PHASER", "Phaser"},
    {"PANNER", "Tremolo/Panner"},
    {"TAPE", "Tape Machine"},
    {"MOOD", "Mood Filter"},
    {"BODY", "BodyRez"},
    {"RACKAMP", "Rack Amp"},
    {"UKROCK", "UK Rock Amp"},
    {"ANGEL", "Angel Amp"},
    {"JAZZC", "Jazz Clean Amp"},
    {"DELUXE", "Deluxe Amp"},
    {"SOUL", "Soul Analogue"},
    {"E88", "Even 88 Formant"},
    {"E84", "Even 84"},
    {"F110", "Fortissimo 110"},
    {"PULSAR", "Pulsar"},
    {"MACH4", "Mach EQ4"},
    {"*EVEN*", "Even Channel"},
    {"*SOUL*", "Soul Channel"},
    {"*VINTAGE*", "Vintage Channel"},
    {"*BUS*", "Bus Channel"},
    {"*MASTER*", "Mastering"},
    {"EXT", "External Effect"},
};

// The array sizes come from their rows, so a lost or doubled line would otherwise compile
// unnoticed. Adding a model means raising its count here too.
static_assert(std::size(kFilterModels) == 4 && std::size(kEQModels) == 7 && std::size(kDynModels) == 32 &&
              std::size(kFXModels) == 64);

// Every code here is also a row of kDynModels, and nothing checks that at build time. Near twins
// differ by one letter: 9000C and D241C compress, while 9000G and D241G are gates and stay out.
constexpr std::string_view kCompressorModels[] = {
    "COMP", "B160", "B560", "D241C", "ECL33", "9000C", "SBUS", "RED3", "76LA", "LA",
    "F670", "BLISS", "NSTR", "2250", "L100", "E88C", "LMT", "ONEC", "CMB",
};
// These are codes of kFXModels, kept apart from the dynamics list because the two families are
// separate sets of codes.
constexpr std::string_view kCompressorFX[] = {
    "LIMITER", "C5-CMB", "*EVEN*", "*SOUL*", "*VINTAGE*", "*BUS*", "*MASTER*",
};
static_assert(std::size(kCompressorModels) == 19 && std::size(kCompressorFX) == 7);

// A linear scan in which the first match wins; an unknown code gives an empty view. The names are
// literals, so a returned view stays valid for the whole run.
std::string_view find(std::span<const Name> family, std::string_view code) {
  for (const auto& [c, name] : family) {
    if (c == code) return name;
  }
  return {};
}

bool among(std::span<const std::string_view> set, std::string_view code) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

}  // namespace

// An unknown family gives an empty span, so ModelName finds nothing in it and returns an empty
// name instead of failing.
std::span<const std::pair<std::string_view, std::string_view>> ModelFamily(std::string_view family) {
  if (family == "fx") return kFXModels;
  if (family == "dyn") return kDynModels;
  if (family == "eq") return kEQModels;
  if (family == "flt") return kFilterModels;
  return {};
}

std::string_view ModelName(std::string_view family, std::string_view code) {
  return find(ModelFamily(family), code);
}

std::string_view FXModelName(std::string_view code) { return find(kFXModels, code); }
std::string_view DynModelName(std::string_view code) { return find(kDynModels, code); }

// Takes dynamics codes only: "LMT" is true here, while the effect "LIMITER" is false and belongs
// to IsCompressorFX.
bool IsCompressorModel(std::string_view code) { return among(kCompressorModels, code); }
bool IsCompressorFX(std::string_view code) { return among(kCompressorFX, code); }

}  // namespace tovanel::assistant
