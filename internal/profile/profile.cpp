/*
 * Tidies and checks a musician's profile, turns one of its rigs into a library::Player, and maps
 * the profile types to and from JSON. Check works in place and hands each rig to CheckRig, which
 * looks ids up in the library's choices and in the Ranges table. Player reads the same tables but
 * checks nothing, so on a profile that hasn't been through Check it can meet a default rig that
 * doesn't exist or an unknown range. The only state outside the objects is constant tables built
 * on first use.
 */
#include "internal/profile/profile.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/entry.h"

namespace tovanel::profile {

namespace {

// The messages below spell these limits out as text, so a changed number needs its message changed
// too.
constexpr size_t kNameBytes = 60;
constexpr size_t kCityBytes = 60;
constexpr size_t kBioBytes = 500;
constexpr size_t kNoteBytes = 200;
constexpr size_t kMaxRigs = 10;
constexpr size_t kRigNameBytes = 40;
constexpr size_t kRigIDBytes = 40;
constexpr size_t kMaxGenres = 12;
constexpr size_t kMaxInstruments = 8;
constexpr size_t kGearBytes = 120;
constexpr size_t kMicBytes = 60;
// Must agree with the longest match of HandlePattern, or Handle would propose addresses that Check
// refuses.
constexpr size_t kHandleBytes = 40;

// One character, 1 to 38 more, and a last one make 3 to 40. Dashes may stand inside, even doubled,
// but not at either end. The pattern is compiled once, on the first call.
const re2::RE2& HandlePattern() {
  static const re2::RE2 kPattern("^[a-z0-9][a-z0-9-]{1,38}[a-z0-9]$");
  return kPattern;
}

// Case set aside character by character (the simple case mapping both
// ways), so "Acoustic", "ACOUSTIC" and "acoustic" compare equal.
std::string Fold(std::string_view s) { return base::ToLowerUnicode(base::ToUpperUnicode(s)); }

// The pointer goes into the static table, so it stays valid. An empty or unknown id gives null.
const Range* FindRange(std::string_view id) {
  for (const auto& r : Ranges()) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

bool IsChoice(const std::vector<library::Choice>& choices, std::string_view id) {
  return std::any_of(choices.begin(), choices.end(), [&](const library::Choice& c) { return c.ID == id; });
}

// Returns the first fault without naming the rig; Check puts the name in front. An empty monitor
// passes, and Player reads it as "iem".
base::Error CheckRig(const Rig& rig, const std::vector<library::Choice>& choices) {
  if (!rig.Monitor.empty() && rig.Monitor != "iem" && rig.Monitor != "wedge") {
    return base::Errorf("monitor should be iem or wedge, not {}", base::Quote(rig.Monitor));
  }
  if (rig.Instruments.size() > kMaxInstruments) return base::NewError("up to 8 instruments");
  for (const auto& in : rig.Instruments) {
    // Singing is the rig's vocals, not an instrument.
    if (in.ID == "vocals" || !IsChoice(choices, in.ID)) {
      return base::Errorf("{} isn't an instrument the library knows", base::Quote(in.ID));
    }
    if (in.Gear.size() > kGearBytes) return base::NewError("keep each gear note under 120 characters");
  }
  if (rig.Vocals) {
    const Vocals& v = *rig.Vocals;
    if (v.Sings != "lead" && v.Sings != "backing") {
      return base::Errorf("sings should be lead or backing, not {}", base::Quote(v.Sings));
    }
    if (!v.Range.empty() && FindRange(v.Range) == nullptr) return base::Errorf("{} isn't a vocal range", base::Quote(v.Range));
    if (v.Mic.size() > kMicBytes || v.Pedal.size() > kMicBytes) {
      return base::NewError("keep the mic and pedal names under 60 characters");
    }
  }
  if (rig.Instruments.empty() && !rig.Vocals) return base::NewError("a rig needs an instrument or vocals");
  return {};
}

using base::Field, base::kOmitEmpty;

// The order here is the order of the keys in the JSON written.
constexpr auto kVocalsFields =
    base::Fields(Field("sings", &Vocals::Sings, ""), Field("range", &Vocals::Range, kOmitEmpty, ""),
                 Field("mic", &Vocals::Mic, kOmitEmpty, ""), Field("wireless", &Vocals::Wireless, kOmitEmpty, ""),
                 Field("pedal", &Vocals::Pedal, kOmitEmpty, ""), Field("stereo", &Vocals::Stereo, kOmitEmpty, ""));

// An instrument carries its part's keys first, then these.
constexpr auto kInstrumentFields = base::Fields(Field("gear", &Instrument::Gear, kOmitEmpty, ""));

constexpr auto kRigFields =
    base::Fields(Field("id", &Rig::ID, ""), Field("name", &Rig::Name, ""), Field("instruments", &Rig::Instruments, ""),
                 Field("vocals", &Rig::Vocals, kOmitEmpty, ""), Field("monitor", &Rig::Monitor, kOmitEmpty, ""),
                 Field("own_iem", &Rig::OwnIEM, kOmitEmpty, ""));

// The fields without kOmitEmpty are written even when false or empty, so a reader finds
// "available":false rather than no key.
constexpr auto kProfileFields = base::Fields(
    Field("handle", &Profile::Handle, ""), Field("name", &Profile::Name, ""),
    Field("city", &Profile::City, kOmitEmpty, ""), Field("bio", &Profile::Bio, kOmitEmpty, ""),
    Field("headshot", &Profile::Headshot, kOmitEmpty, ""), Field("cover", &Profile::Cover, kOmitEmpty, ""),
    Field("rigs", &Profile::Rigs, ""), Field("default_rig", &Profile::DefaultRig, kOmitEmpty, ""),
    Field("available", &Profile::Available, ""), Field("available_note", &Profile::AvailableNote, kOmitEmpty, ""),
    Field("genres", &Profile::Genres, kOmitEmpty, ""), Field("public", &Profile::Public, ""),
    Field("findable", &Profile::Findable, ""), Field("updated", &Profile::Updated, ""));

}  // namespace

// Profiles store the ID, so renaming one makes Check refuse the profiles that use it. Higher
// decides the player's voice in Player.
const std::array<Range, 8>& Ranges() {
  static const std::array<Range, 8> kRanges = {{
      {"soprano", "Soprano", "the highest voice", true},
      {"mezzo-soprano", "Mezzo-soprano", "between soprano and alto", true},
      {"alto", "Alto", "a lower higher voice", true},
      {"contralto", "Contralto", "the lowest of the higher voices", true},
      {"countertenor", "Countertenor", "a lower voice singing high, often falsetto", true},
      {"tenor", "Tenor", "the highest of the lower voices", false},
      {"baritone", "Baritone", "between tenor and bass: most common", false},
      {"bass", "Bass", "the lowest voice", false},
  }};
  return kRanges;
}

const std::array<Mic, 13>& Mics() {
  static const std::array<Mic, 13> kMics = {{
      {"Shure SM58", false},
      {"Shure Beta 58A", false},
      {"Shure SM7B", false},
      {"Shure KSM9", true},
      {"Shure Beta 87A", true},
      {"Sennheiser e835", false},
      {"Sennheiser e935", false},
      {"Sennheiser e945", false},
      {"Neumann KMS 105", true},
      {"Audix OM7", false},
      {"Electro-Voice ND76", false},
      {"AKG C5", true},
      {"DPA d:facto", true},
  }};
  return kMics;
}

bool Condenser(std::string_view mic) {
  const std::string name = Fold(base::TrimSpaceUnicode(mic));
  // The whole name must match, not a part of it; both sides are folded because the table keeps its
  // display spelling.
  for (const auto& m : Mics()) {
    if (Fold(m.Name) == name) return m.Condenser;
  }
  return false;
}

std::string Handle(std::string_view name) {
  std::string h = library::Slug(name);
  // "Jo" becomes "musician-jo". A name with no usable letters leaves "musician-", which Check
  // refuses for its last dash.
  if (h.size() < 3) h = "musician-" + h;
  if (h.size() > kHandleBytes) {
    h.resize(kHandleBytes);
    // The cut can fall just behind a dash: 39 letters, a dash and one more letter are 41 bytes,
    // and the first 40 end in the dash. Trimming leaves 39.
    size_t start = h.find_first_not_of('-');
    size_t end = h.find_last_not_of('-');
    h = start == std::string::npos ? std::string() : h.substr(start, end - start + 1);
  }
  return h;
}

// Stops at the first fault, so what has been tidied depends on how far it got: name and handle
// always, rig names up to the faulty rig, the default rig only once all rigs have passed.
base::Error Profile::Check() {
  Name = std::string(base::TrimSpaceUnicode(Name));
  Handle = base::ToLowerUnicode(base::TrimSpaceUnicode(Handle));
  if (Name.empty() || Name.size() > kNameBytes) return base::NewError("your name: up to 60 characters");
  if (!re2::RE2::FullMatch(Handle, HandlePattern())) {
    return base::NewError("your profile address: 3\u201340 letters, digits and dashes");
  }
  if (Bio.size() > kBioBytes || City.size() > kCityBytes || AvailableNote.size() > kNoteBytes) {
    return base::NewError("keep the bio to 500 characters, the city and the gig note shorter");
  }
  if (Rigs.size() > kMaxRigs) return base::NewError("up to 10 rigs");
  const std::vector<library::Choice> choices = library::Choices();
  for (size_t i = 0; i < Rigs.size(); ++i) {
    Rig& rig = Rigs[i];
    rig.Name = std::string(base::TrimSpaceUnicode(rig.Name));
    if (rig.Name.empty() || rig.Name.size() > kRigNameBytes) {
      return base::NewError("give each rig a name, up to 40 characters");
    }
    const std::string folded = Fold(rig.Name);
    // Also set for an id that is missing or too long, so all three faults share one message.
    bool same_id = rig.ID.empty() || rig.ID.size() > kRigIDBytes;
    // Looks only at earlier rigs, whose names are already trimmed, so each pair is compared once.
    // Names compare folded, ids exactly, and a name clash is reported before an id fault.
    for (size_t k = 0; k < i; ++k) {
      if (Fold(Rigs[k].Name) == folded) return base::Errorf("two rigs are called {}", base::Quote(rig.Name));
      if (Rigs[k].ID == rig.ID) same_id = true;
    }
    if (same_id) return base::Errorf("rig {} needs its own id", base::Quote(rig.Name));
    // Wrapping keeps the original error as the cause while the message gains the rig's name.
    if (base::Error err = CheckRig(rig, choices)) return base::WrapMessage(rig.Name + ": " + err.Message(), err);
  }
  // Ids are known to be non-empty by now, so an empty DefaultRig matches none and the first rig
  // takes its place. Without rigs it ends up empty.
  const bool known = std::any_of(Rigs.begin(), Rigs.end(), [&](const Rig& r) { return r.ID == DefaultRig; });
  if (!known) DefaultRig.clear();
  if (DefaultRig.empty() && !Rigs.empty()) DefaultRig = Rigs.front().ID;
  if (Genres.size() > kMaxGenres) return base::NewError("up to 12 genres");
  return {};
}

base::Result<library::Player> Profile::Player(std::string_view rig_id) const {
  const std::string_view id = rig_id.empty() ? std::string_view(DefaultRig) : rig_id;
  const Rig* rig = nullptr;
  // Reached only when the caller named no rig and there is no default. A default that names a
  // missing rig is an error, not a fall back to the first.
  if (id.empty()) {
    if (!Rigs.empty()) rig = &Rigs.front();
  } else {
    auto it = std::find_if(Rigs.begin(), Rigs.end(), [&](const Rig& r) { return r.ID == id; });
    if (it != Rigs.end()) rig = &*it;
  }
  if (rig == nullptr) return std::unexpected(base::NewError("they don't have that rig"));

  library::Player p;
  p.Name = Name;
  p.Monitor = rig->Monitor.empty() ? "iem" : rig->Monitor;
  for (const auto& in : rig->Instruments) {
    // Only the Part is copied; the gear note travels in Notes, as "guitar: ...".
    p.Instruments.push_back(static_cast<const library::Part&>(in));
    if (!in.Gear.empty()) p.Notes.push_back(fmt::format("{}: {}", in.ID, in.Gear));
  }
  if (rig->OwnIEM) p.Notes.push_back("brings their own in-ear system");
  if (rig->Vocals) {
    const Vocals& v = *rig->Vocals;
    p.Sings = v.Sings;
    if (const Range* r = FindRange(v.Range)) {
      p.Voice = r->Higher ? "female" : "male";
      p.Notes.push_back(fmt::format("sings {}", r->Label));
    }
    p.Mic = v.Mic;
    // Looked up from the bare name, as the suffix added next would match no entry in Mics.
    // Trimming that result matters for an empty mic, which would otherwise start with a space.
    p.Phantom = Condenser(v.Mic);
    if (v.Wireless) p.Mic = std::string(base::TrimSpaceUnicode(v.Mic + " (their own wireless)"));
    if (!v.Pedal.empty()) {
      // Stereo counts only together with a pedal.
      p.VoxVia = v.Pedal;
      p.VoxStereo = v.Stereo;
    }
  }
  return p;
}

void to_json(base::Json& j, const Vocals& v) { base::ToJSONWith(j, v, kVocalsFields); }
void from_json(const base::Json& j, Vocals& v) { base::FromJSONWith(j, v, kVocalsFields); }

// The part writes the object first and gear is appended to it, so both sit side by side in one
// flat object; from_json reads both from that same object.
void to_json(base::Json& j, const Instrument& v) {
  library::to_json(j, static_cast<const library::Part&>(v));
  base::AppendJSONWith(j, v, kInstrumentFields);
}

void from_json(const base::Json& j, Instrument& v) {
  library::from_json(j, static_cast<library::Part&>(v));
  base::FromJSONWith(j, v, kInstrumentFields);
}

void to_json(base::Json& j, const Rig& v) { base::ToJSONWith(j, v, kRigFields); }
void from_json(const base::Json& j, Rig& v) { base::FromJSONWith(j, v, kRigFields); }

void to_json(base::Json& j, const Profile& v) { base::ToJSONWith(j, v, kProfileFields); }
void from_json(const base::Json& j, Profile& v) { base::FromJSONWith(j, v, kProfileFields); }

}  // namespace tovanel::profile
