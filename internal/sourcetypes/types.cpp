/*
 * Holds the built-in source types and their presets, checks types and presets, finds a preset by
 * id or voice, and makes ids from names. On first use Keep decodes the embedded YAML with
 * ParseShipped, and PresetsIn converts each type's presets through ShippedPreset::Treatment before
 * they join the kBuiltins table. ShippedFile, ShippedPresets, Defaults and Default all read that
 * one kept object, which does not change afterwards. The checks nest: Type::Check calls
 * CheckPresets, that calls Preset::Check, and that calls Treatment::Check; each stops at its first
 * fault.
 */
#include "internal/sourcetypes/types.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/band/colors.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"

extern "C" {
// The two symbols mark the start of the embedded YAML and the byte just past its end. Keep takes
// the length from their distance, so no terminating zero is needed.
extern const char kTovanelTreatments[];
extern const char kTovanelTreatmentsEnd[];
}

namespace tovanel::sourcetypes {

namespace {

// 1 to 40 characters, the first a letter or digit: "kick-2" passes, "-kick" does not. Compiled
// once, on first use, and shared after that.
const re2::RE2& IDPattern() {
  static const re2::RE2 kPattern("^[a-z0-9][a-z0-9-]{0,39}$");
  return kPattern;
}

// Characters, not bytes: a name in any script gets the same room.
int64_t Chars(std::string_view s) {
  int64_t n = 0;
  // Each step moves on by the byte length of the character just decoded, so a two-byte letter
  // counts once. The loop condition keeps the piece handed to DecodeRune from being empty.
  for (size_t i = 0; i < s.size(); ++n) i += base::DecodeRune(s.substr(i)).len;
  return n;
}

// A row of the constant table. The views point at string literals, and Keep copies them into the
// strings of a Type. ID is also the key under which the YAML holds the type's crest and presets,
// so changing it on one side alone leaves the type without both.
struct Builtin {
  std::string_view ID, Name, Group;
  int64_t Color;
  bool Lit;
  std::string_view About;
};

// The shipped types in board order; colours are the console's palette
// indexes (band::kConsoleColorNames).
constexpr Builtin kBuiltins[] = {
    {"kick", "Kick", "drums", 9, true, "kick drum mics, inside and out"},
    {"snare", "Snare", "drums", 9, false, "snare top and bottom"},
    {"hihat", "Hi-hat", "drums", 8, false, "the hi-hat mic"},
    {"toms", "Toms", "drums", 10, false, "rack and floor toms"},
    {"cymbals", "Cymbals", "drums", 8, true, "overheads and cymbal mics, left and right"},
    {"drums", "Other drums", "drums", 9, false, "an electronic kit, drum pads, a kit on one mic"},
    {"percussion", "Percussion", "drums", 10, false, "congas, cajon, shakers, auxiliary percussion"},
    {"bass", "Bass", "instruments", 12, true, "bass guitar, upright bass, bass pedals"},
    {"electric-guitar", "Electric guitar", "instruments", 5, false, "amp mics and modelers"},
    {"acoustic-guitar", "Acoustic guitar", "instruments", 5, true, "acoustic guitar, banjo, mandolin, dobro"},
    {"keys", "Keys", "instruments", 3, false, "keyboards, synths, a stage piano's line out"},
    {"piano", "Acoustic piano", "instruments", 3, true, "a grand or upright piano on mics"},
    {"organ", "Organ", "instruments", 2, false, "a pipe organ, a Hammond, an organ's line out"},
    {"strings", "Fiddle and strings", "instruments", 6, false, "fiddle, violin, viola, cello"},
    {"horns", "Horns and winds", "instruments", 6, true, "sax, trumpet, trombone, flute, harmonica"},
    {"lead-vocal", "Singer's mic: lead", "voices", 7, true, "whoever sings lead"},
    {"backing-vocal", "Singer's mic: backing", "voices", 7, false, "harmonies and backing singers"},
    {"choir", "Choir mic", "voices", 11, false, "choir mics, hanging or on stands"},
    {"speech", "Speech mic", "voices", 4, false, "the pastor, readers, a lectern, a table mic"},
    {"playback", "Playback", "other", 1, false, "tracks, click, walk-in music"},
    {"computer", "Computer", "other", 1, true, "ProPresenter, video, a laptop"},
    {"talkback", "Talkback", "other", 1, false, "the desk's talkback mic"},
    {"ambient", "Room mic", "other", 1, false, "room and audience mics"},
    {"other", "Other", "other", 1, false, "anything else"},
};

// Ties the YAML keys to struct fields. The inner codecs are built first because the outer ones
// take them as arguments, and the whole is made once, on first use.
const base::YamlCodec<Shipped>& ShippedYaml() {
  static const base::YamlCodec<Shipped> codec = [] {
    base::YamlCodec<ShippedSource> source = base::YamlRecord<ShippedSource>("sourcetypes.ShippedSource")
                                                .Field("title", &ShippedSource::Title)
                                                .Field("url", &ShippedSource::URL);
    base::YamlCodec<ShippedComp> comp = base::YamlRecord<ShippedComp>("sourcetypes.ShippedComp")
                                            .Field("threshold_db", &ShippedComp::ThresholdDB)
                                            .Field("ratio", &ShippedComp::Ratio)
                                            .Field("makeup_db", &ShippedComp::MakeupDB);
    base::YamlCodec<ShippedPreset> preset = base::YamlRecord<ShippedPreset>("sourcetypes.ShippedPreset")
                                                .Field("id", &ShippedPreset::ID)
                                                .Field("name", &ShippedPreset::Name)
                                                .Field("about", &ShippedPreset::About)
                                                .Field("why", &ShippedPreset::Why)
                                                .Field("sources", &ShippedPreset::Sources)
                                                .Field("low_cut", &ShippedPreset::LowCut)
                                                .Field("high_cut", &ShippedPreset::HighCut)
                                                .Field("eq", &ShippedPreset::EQ)
                                                .Field("comp", &ShippedPreset::Comp, comp);
    base::YamlCodec<ShippedType> type = base::YamlRecord<ShippedType>("sourcetypes.ShippedType")
                                            .Field("crest_db", &ShippedType::Crest)
                                            .Field("presets", &ShippedType::Presets, preset);
    return base::YamlCodec<Shipped>(base::YamlRecord<Shipped>("sourcetypes.Shipped")
                                        .Field("sources", &Shipped::Sources, source)
                                        .Field("types", &Shipped::Types, type));
  }();
  return codec;
}

// An id the file does not list gives an empty result, not an error. Presets keep the file's order,
// which matters to Keep because it takes the first one as the type's own treatment.
ShippedFor PresetsIn(const Shipped& f, const std::string& id) {
  ShippedFor out;
  auto it = f.Types.find(id);
  if (it == f.Types.end()) return out;
  out.Crest = it->second.Crest;
  for (const ShippedPreset& sp : it->second.Presets) {
    // The preset's list of sources is not carried over; it can be read only through ShippedFile.
    out.Presets.push_back(
        sourcetypes::Preset{.ID = sp.ID, .Name = sp.Name, .About = sp.About, .Why = sp.Why, .Treatment = sp.Treatment()});
  }
  return out;
}

// What the engine's own file decodes to, and the built-in list made from
// it; both made once and read by any thread afterwards.
struct Kept {
  Shipped File;
  std::vector<Type> Defaults;
  // The keys are views of the ID strings inside Defaults. Adding, removing or renaming an entry
  // there after this map is filled would leave keys pointing at text that has moved or gone.
  std::unordered_map<std::string_view, size_t> ByID;  // into Defaults
};

// The static is initialised once even when several threads arrive together: the language makes the
// others wait. After that it is only read, so no lock is needed.
const Kept& Keep() {
  static const Kept kept = [] {
    Kept kept;
    const std::string_view text(kTovanelTreatments,
                                static_cast<size_t>(kTovanelTreatmentsEnd - kTovanelTreatments));
    auto file = ParseShipped(text);
    if (!file) {
      // The file is part of the build: no input of a user can get here.
      std::fprintf(stderr, "treatments.yaml: %s\n", file.error().Message().c_str());
      std::abort();
    }
    kept.File = std::move(*file);
    kept.Defaults.reserve(std::size(kBuiltins));
    for (const Builtin& b : kBuiltins) {
      Type t{.ID = std::string(b.ID), .Name = std::string(b.Name), .Group = std::string(b.Group),
             .About = std::string(b.About), .Color = band::ConsoleColor{.Color = b.Color, .Lit = b.Lit}};
      ShippedFor s = PresetsIn(kept.File, t.ID);
      // The presets are moved out of s, so from here on they are read from t.
      t.Presets = std::move(s.Presets);
      t.Crest = s.Crest;
      // A type without presets keeps an empty treatment, which leaves the channel alone.
      if (!t.Presets.empty()) t.Treatment = t.Presets.front().Treatment;
      kept.Defaults.push_back(std::move(t));
    }
    // Runs after the list is complete, since the keys refer to strings in its elements.
    for (size_t i = 0; i < kept.Defaults.size(); ++i) kept.ByID.emplace(kept.Defaults[i].ID, i);
    // Returned in place or by move, the vector keeps its storage, so the views in ByID stay valid.
    // A copy of Kept would have keys that refer to the original's strings.
    return kept;
  }();
  return kept;
}

}  // namespace

// The id is tested first because the later messages identify the preset by its name, and the name
// is tested before it is used in them.
base::Error Preset::Check() const {
  if (!re2::RE2::FullMatch(ID, IDPattern())) {
    return base::Errorf("{}: a preset's id is lowercase letters, digits and dashes", base::Quote(ID));
  }
  // A name made only of spaces counts as none.
  if (base::TrimSpaceUnicode(Name).empty()) return base::NewError("give the preset a name");
  if (Chars(Name) > kMaxNameChars) return base::Errorf("keep the preset's name under {} characters", kMaxNameChars);
  if (Chars(About) > kMaxAboutChars) return base::Errorf("{}: keep what it's for under {} characters", Name, kMaxAboutChars);
  if (Chars(Why) > kMaxWhyChars) return base::Errorf("{}: keep the reasoning under 600 characters", Name);
  // Treatment's message speaks only of the part at fault, so the preset's name goes in front to
  // show where to look.
  if (base::Error err = Treatment.Check()) return base::WrapMessage(Name + ": " + err.Message(), err);
  return {};
}

// An empty list passes. The count is tested before any preset is looked into, which bounds the
// work on a very long list.
base::Error CheckPresets(const std::vector<sourcetypes::Preset>& presets) {
  if (static_cast<int64_t>(presets.size()) > kMaxPresets) return base::Errorf("keep it to {} presets", kMaxPresets);
  for (const auto& p : presets) {
    if (base::Error err = p.Check()) return err;
  }
  // Holds views of the ids, which live as long as the caller's list. The ids have passed the
  // lowercase pattern by now, so two that differ only in case cannot get this far.
  std::set<std::string_view> seen;
  for (const auto& p : presets) {
    if (!seen.insert(p.ID).second) return base::Errorf("two presets called {}", base::Quote(p.ID));
  }
  return {};
}

// Tests the type's own fields first, then its treatment, its presets and its crest.
base::Error Type::Check() const {
  if (!re2::RE2::FullMatch(ID, IDPattern())) {
    return base::Errorf("{}: a source type's id is lowercase letters, digits and dashes", base::Quote(ID));
  }
  if (Name.empty()) return base::NewError("give the source type a name");
  if (Chars(Name) > kMaxNameChars) return base::Errorf("keep the name under {} characters", kMaxNameChars);
  if (Chars(About) > kMaxAboutChars) return base::Errorf("keep the description under {} characters", kMaxAboutChars);
  if (!Color.Valid()) return base::Errorf("{}: choose one of the console's {} colors", Name, band::kConsoleColorCount);
  // An empty group is allowed; any other must match an entry of kGroups exactly.
  if (!Group.empty() && std::find(kGroups.begin(), kGroups.end(), Group) == kGroups.end()) {
    return base::Errorf("{}: the group is one of {}", Name, fmt::join(kGroups, ", "));
  }
  // The type's own treatment is checked apart from the presets, since it is a separate copy and
  // may differ from all of them.
  if (base::Error err = Treatment.Check()) return base::WrapMessage(Name + ": " + err.Message(), err);
  if (base::Error err = CheckPresets(Presets)) return base::WrapMessage(Name + ": " + err.Message(), err);
  // Written so that NaN fails. 0 passes, and Treatment::LevelChange reads it as 12 dB.
  if (!(Crest >= 0 && Crest <= kMaxCrestDB)) return base::Errorf("{}: the crest is 0 to 30 dB", Name);
  return {};
}

std::optional<sourcetypes::Preset> Type::Preset(std::string_view id) const {
  // "default" and the empty id are answered before the list is searched, with a preset made on the
  // spot from the type's own treatment and level.
  if (id.empty() || id == "default") {
    return sourcetypes::Preset{.ID = "default", .Name = "Default for " + Name, .Treatment = Treatment, .LevelDB = LevelDB};
  }
  for (const auto& p : Presets) {
    if (p.ID == id) return p;
  }
  return std::nullopt;
}

// The result is a copy, so it outlives changes to the type. A voice that is unknown, or whose
// preset this type does not have, gets the default.
sourcetypes::Preset Type::ForVoice(std::string_view voice) const {
  if (const sourcetypes::Preset* p = VoicePreset(voice)) return *p;
  // Preset always has an answer for "default", so the optional is never empty here.
  return *Preset("default");
}

// The pointer leads into Presets and is valid only until that list changes or the type goes away.
// Null means the voice is none of the three known, or the type has no preset with the matching id.
const sourcetypes::Preset* Type::VoicePreset(std::string_view voice) const {
  std::string_view id;
  if (voice == "male") {
    id = "low-voice";
  } else if (voice == "middle") {
    id = "standard";
  } else if (voice == "female") {
    id = "high-voice";
  }
  if (id.empty()) return nullptr;
  for (const auto& p : Presets) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

std::string Slug(std::string_view name) {
  std::string s;
  bool dash = false;
  // A run of other characters becomes one dash: "Pastor's Mic #2" gives "pastor-s-mic-2". Accented
  // letters and other scripts are treated as such characters too, so "Café" gives "caf".
  for (char c : base::ToLowerUnicode(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !s.empty()) s += '-';
      dash = false;
      s += c;
    } else {
      dash = true;
    }
  }
  // Never a dash at either end: none is written before the first kept
  // character or after the last.
  if (s.size() > 32) {
    // Only ASCII has been kept, so the cut cannot split a character, though it can leave a dash at
    // the end. 32 also leaves room under the 40 of IDPattern for the number PresetID may add.
    s.resize(32);
    while (!s.empty() && s.back() == '-') s.pop_back();
  }
  // A name with no Latin letter or digit leaves nothing, and an empty id would fail the check.
  return s.empty() ? "type" : s;
}

// With "warm" and "warm-2" in the list, the name "Warm" gives "warm-3".
std::string PresetID(std::string_view name, const std::vector<sourcetypes::Preset>& presets) {
  const std::string base = Slug(name);
  auto taken = [&](const std::string& id) {
    return std::any_of(presets.begin(), presets.end(), [&](const auto& p) { return p.ID == id; });
  };
  if (!taken(base)) return base;
  // Counting from 2 has to end, because the list is finite and each number makes a different id.
  for (int n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (!taken(id)) return id;
  }
}

// A preset that names no part gives an empty treatment. One that names any part gives all four:
// the others are present but off, or flat for the EQ, so applying it also clears what an earlier
// treatment left on the channel. A preset with only a low cut therefore yields flt/hc 0, a flat EQ
// and dyn/on 0 as well.
sourcetypes::Treatment ShippedPreset::Treatment() const {
  sourcetypes::Treatment t;
  // A cut of 0 or less means that it was not given, and NaN counts the same way.
  if (!(LowCut > 0) && !(HighCut > 0) && EQ.empty() && !Comp) return t;
  // Parts that are off still go through the range checks, so they need numbers within range; a cut
  // left at 0 Hz would be refused.
  t.LowCut = Cut{.On = false, .Hz = 80};
  t.HighCut = Cut{.On = false, .Hz = 20000};
  t.Comp = sourcetypes::Comp{.On = false, .ThresholdDB = -20, .Ratio = 3, .MakeupDB = 0};
  if (LowCut > 0) t.LowCut = Cut{.On = true, .Hz = LowCut};
  if (HighCut > 0) t.HighCut = Cut{.On = true, .Hz = HighCut};
  if (EQ.empty()) {
    // Bands without gain count nothing in LevelChange, but they do overwrite the channel's earlier
    // gains.
    t.EQ = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}};
  } else {
    // Reads three numbers without testing the length; ParseShipped has made sure of it for rows
    // that come from the file.
    for (const auto& row : EQ) t.EQ.push_back(EQBand{.Hz = row[0], .GainDB = row[1], .Q = row[2]});
  }
  if (Comp) {
    t.Comp = sourcetypes::Comp{.On = true, .ThresholdDB = Comp->ThresholdDB, .Ratio = Comp->Ratio, .MakeupDB = Comp->MakeupDB};
  }
  return t;
}

// Tests the form only: what the codec accepts, and three numbers to each EQ row. Ranges are left
// to Treatment::Check.
base::Result<Shipped> ParseShipped(std::string_view yaml) {
  Shipped out;
  if (base::Error err = base::DecodeYAML(yaml, ShippedYaml(), out)) return std::unexpected(err);
  // An EQ row is read by position, so each must hold all three numbers.
  for (const auto& [id, type] : out.Types) {
    for (const auto& p : type.Presets) {
      for (const auto& row : p.EQ) {
        if (row.size() != 3) {
          return std::unexpected(base::Errorf("{} {}: an EQ band is frequency, gain and Q", id, p.ID));
        }
      }
    }
  }
  return out;
}

const Shipped& ShippedFile() { return Keep().File; }

// Converts the presets afresh on each call, so the result belongs to the caller.
ShippedFor ShippedPresets(std::string_view id) { return PresetsIn(ShippedFile(), std::string(id)); }

// A copy of the whole list, which the caller may change; to read a single type, Default avoids the
// copying.
std::vector<Type> Defaults() { return Keep().Defaults; }

// The pointer leads into the kept list and holds for as long as the program runs. An unknown id
// gives null.
const Type* Default(std::string_view id) {
  const Kept& k = Keep();
  auto it = k.ByID.find(id);
  return it == k.ByID.end() ? nullptr : &k.Defaults[it->second];
}

void to_json(base::Json& j, const Preset& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Preset& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Type& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Type& v) { base::FromJSON(j, v); }

}  // namespace tovanel::sourcetypes
