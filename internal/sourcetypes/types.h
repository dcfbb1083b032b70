#pragma once
// Source types and their presets: the record of one kind of input source
// (kick, bass, lead vocal, speech mic...) with its console colour, group,
// default treatment, named presets and crest factor; the 24 built-in types
// with the starting treatments shipped in treatments.yaml; and the checks
// and small look-ups on them.
//
//   std::vector<Type> list = sourcetypes::Defaults();   // a fresh copy each call
//   auto p = list[0].ForVoice(musician.Voice);          // always a preset
//   std::string id = sourcetypes::PresetID("Soft room", type.Presets);

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/sourcetypes/treatment.h"

namespace tovanel::sourcetypes {

// The groups a type may be listed with, in the order the settings page
// shows them.
inline constexpr std::array<std::string_view, 4> kGroups = {"drums", "instruments", "voices", "other"};

// Limits of a type and of its presets.
inline constexpr int64_t kMaxTypes = 80;
inline constexpr int64_t kMaxPresets = 12;
inline constexpr int64_t kMaxNameChars = 40;
inline constexpr int64_t kMaxAboutChars = 120;
inline constexpr int64_t kMaxWhyChars = 600;
inline constexpr double kMaxCrestDB = 30;
// The crest factor taken for a type the shipped file does not know.
inline constexpr double kDefaultCrestDB = 12;

struct Preset {
  std::string ID{};     // lower-case letters, digits and dashes; unique within its type
  std::string Name{};   // up to 40 characters, not blank
  std::string About{};  // what it is for, up to 120 characters
  std::string Why{};    // the reasoning in plain words, up to 600 characters
  sourcetypes::Treatment Treatment{};
  double LevelDB = 0;  // LevelChange at the type's crest; filled in by the store

  // Nothing, or the first fault as a sentence for people.
  base::Error Check() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Preset::ID, "the preset's id within its type"),
                        base::Field("name", &Preset::Name, "the preset's name"),
                        base::Field("about", &Preset::About, base::kOmitEmpty, "what it is for"),
                        base::Field("why", &Preset::Why, base::kOmitEmpty, "the reasoning in plain words"),
                        base::Field("treatment", &Preset::Treatment, "the channel treatment"),
                        base::Field("level_db", &Preset::LevelDB, "level change in dB for the type's crest"));
  }
};

struct Type {
  std::string ID{};     // "^[a-z0-9][a-z0-9-]{0,39}$"
  std::string Name{};   // shown name, up to 40 characters, stored trimmed
  std::string Group{};  // empty or one of kGroups
  std::string About{};  // what the type covers, up to 120 characters, stored trimmed
  band::ConsoleColor Color{};
  int64_t Order = 0;  // board position from 1; computed on every read, stored as 0
  sourcetypes::Treatment Treatment{};
  std::vector<sourcetypes::Preset> Presets{};  // at most 12
  double Crest = 0;                            // dB, 0 to 30
  double LevelDB = 0;                          // LevelChange of Treatment at Crest; computed
  bool Builtin = false;                        // one of the shipped ids; computed
  bool Changed = false;                        // a built-in that differs from its shipped form; computed

  // Nothing, or the first fault as a sentence for people.
  base::Error Check() const;

  // The preset by id. An empty id or "default" gives the type's own default
  // preset ("Default for <name>", its current treatment and level figure).
  std::optional<sourcetypes::Preset> Preset(std::string_view id) const;

  // The preset to start a singer's channel with: low-voice for "male",
  // standard for "middle", high-voice for "female" when the type has it,
  // else the type's own default preset.
  sourcetypes::Preset ForVoice(std::string_view voice) const;
  // The type's own preset ForVoice gives a copy of, or nullptr where it
  // gives the default.
  const sourcetypes::Preset* VoicePreset(std::string_view voice) const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Type::ID, "the type's id"), base::Field("name", &Type::Name, "display name"),
                        base::Field("group", &Type::Group, "drums, instruments, voices, other or empty"),
                        base::Field("about", &Type::About, "what the type covers"),
                        base::Field("color", &Type::Color, "console colour and lit flag"),
                        base::Field("order", &Type::Order, "board position, 1-based"),
                        base::Field("treatment", &Type::Treatment, "default channel treatment"),
                        base::Field("presets", &Type::Presets, base::kOmitEmpty, "named alternative treatments"),
                        base::Field("crest_db", &Type::Crest, base::kOmitEmpty, "crest factor in dB"),
                        base::Field("level_db", &Type::LevelDB, "level change of the default treatment in dB"),
                        base::Field("builtin", &Type::Builtin, "one of the shipped types"),
                        base::Field("changed", &Type::Changed, "a shipped type that was edited"));
  }
};

// Nothing, or the first fault of a type's preset list: more than 12, a
// preset's own fault, an id given twice.
base::Error CheckPresets(const std::vector<sourcetypes::Preset>& presets);

// An id for a new preset called name: the slug of the name, or with "-2",
// "-3"... when the list has it already.
std::string PresetID(std::string_view name, const std::vector<sourcetypes::Preset>& presets);

// An id from a name: lower case, every run of characters other than a-z and
// 0-9 one dash, no dash at either end, at most 32 characters, "type" when
// nothing is left.
std::string Slug(std::string_view name);

// ---- The shipped file, treatments.yaml ----

struct ShippedSource {
  std::string Title{};
  std::string URL{};
};

struct ShippedComp {
  double ThresholdDB = 0;
  double Ratio = 0;
  double MakeupDB = 0;
};

struct ShippedPreset {
  std::string ID{};
  std::string Name{};
  std::string About{};
  std::string Why{};
  std::vector<std::string> Sources{};  // keys into Shipped::Sources
  double LowCut = 0;                   // Hz; 0 = off
  double HighCut = 0;                  // Hz; 0 = off
  std::vector<std::vector<double>> EQ{};  // rows of frequency Hz, gain dB, Q
  std::optional<ShippedComp> Comp{};

  // The treatment the preset stands for. One that gives no cut, EQ or
  // compressor leaves the channel alone (every part absent); any other sets
  // every part, with what it does not give switched off or flat.
  sourcetypes::Treatment Treatment() const;
};

struct ShippedType {
  double Crest = 0;
  std::vector<ShippedPreset> Presets{};
};

struct Shipped {
  std::map<std::string, ShippedSource> Sources{};
  std::map<std::string, ShippedType> Types{};
};

// Decodes a treatments file. The engine's own is read through Defaults and
// ShippedPresets.
base::Result<Shipped> ParseShipped(std::string_view yaml);

// The engine's own treatments file, decoded once on first use. A file that
// does not decode is a defect of the build: the engine stops with
// "treatments.yaml: <cause>".
const Shipped& ShippedFile();

// The presets (level figures 0) and crest factor the shipped file gives a
// type id; none and 12 dB for an id it does not know.
struct ShippedFor {
  std::vector<sourcetypes::Preset> Presets;
  double Crest = kDefaultCrestDB;
};
ShippedFor ShippedPresets(std::string_view id);

// The 24 built-in types in board order, with their shipped presets, crest
// factors and starting treatments; order, level figures and flags left at
// zero. A fresh list each call.
std::vector<Type> Defaults();

// The shipped form of a built-in type, or nullptr. The list behind it is
// built once and never changes.
const Type* Default(std::string_view id);

void to_json(base::Json& j, const Preset& v);
void from_json(const base::Json& j, Preset& v);
void to_json(base::Json& j, const Type& v);
void from_json(const base::Json& j, Type& v);

}  // namespace tovanel::sourcetypes
