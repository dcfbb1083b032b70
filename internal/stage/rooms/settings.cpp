// A room's name, mute and level, and the fixed EQ that suits small ceiling
// speakers: a steep high-pass where they have no bass, a gentle top cut.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/patterns.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/rooms_internal.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::rooms {

void to_json(base::Json& j, const EQPlan& v) { base::ToJSON(j, v); }

namespace {

// Gives a double for the four number types, and nullopt for anything else. CeilingLacks relies on
// that to tell a setting compared by tolerance from one compared as a word.
std::optional<double> NumberOf(const osc::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

// What the console holds of a name, and the levels a room's mix takes.
constexpr size_t kConsoleNameLength = 16;
// SetRoom clamps to these two ends rather than refusing a level, and its note calls the lower one
// off.
constexpr double kRoomFloorDB = -144.0;
constexpr double kRoomTopDB = 10.0;

// The characters of a text, its backslashes not counted.
size_t nameLength(std::string_view text) {
  // Moves on by whole decoded characters, so a letter of several bytes counts once. `Cry\Room` is
  // nine bytes' worth of... eight characters here, since its backslash is skipped.
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const base::Rune r = base::DecodeRune(text.substr(i));
    if (text[i] != '\\') ++n;
    i += r.len;
  }
  return n;
}

}  // namespace

// An empty reason from LockedWhy becomes an empty error, which the callers' `if (auto locked =
// ...)` takes as leave to go on.
base::Error roomLocked(const Service& svc, std::string_view mix) {
  const std::string why = svc.LockedWhy(std::string(mix) + "/");
  if (why.empty()) return {};
  return base::Errorf("locked: {}", why);
}

// Compares each asked-for value with the model and sends what differs in one Apply. A result with
// no Entry means nothing was sent, though Notes may still say how a value was fitted.
base::Result<RoomSet> SetRoom(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                              const RoomChange& change) {
  // Held for the whole call: strip is a raw pointer from this model, and the room that first
  // supplied both is gone after the if.
  std::shared_ptr<const assistant::Model> model;
  const assistant::Strip* strip = nullptr;
  // The mains aren't rooms, yet their mute and level can be set here. Only ErrNotRoom on a main
  // path gets that far; any other failure goes back as it came.
  if (auto room = mixes::roomAt(svc, mix, change.Name.has_value())) {
    model = room->Model;
    strip = room->Strip;
  } else if (base::Is(room.error(), ErrNotRoom) && re2::RE2::FullMatch(mix, Patterns().MainPathPattern)) {
    if (change.Name) return std::unexpected(base::NewError("the mains keep their name on the console: rename the room instead"));
    model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
    strip = model->StripAt(mix);
    if (strip == nullptr) return std::unexpected(room.error());
  } else {
    return std::unexpected(room.error());
  }

  std::vector<assistant::SetRequest> changes;
  std::vector<std::string> words;
  RoomSet out;
  if (change.Name) {
    // The fitted name is compared with the trimmed text, so spaces typed around a name cause no
    // note.
    const std::string_view typed = base::TrimSpaceUnicode(*change.Name);
    const std::string name = ConsoleName(typed);
    if (name.empty()) return std::unexpected(base::NewError("give the room a name"));
    if (name != typed) {
      // Fitted as every name sent to the console is, and said: a room
      // named by half of what was typed is then no surprise.
      const bool cut = nameLength(typed) > kConsoleNameLength;
      // Sixteen letters and one backslash count as 16, so the note then speaks of the backslash
      // alone; a seventeenth letter makes it speak of both.
      const bool slashed = typed.find('\\') != std::string_view::npos;
      out.Notes.push_back(fmt::format("the console keeps {}: the room is named {}",
                                      cut && slashed ? "16 characters of a name, and no backslash"
                                      : cut          ? "16 characters of a name"
                                                     : "no backslash in a name",
                                      base::Quote(name)));
    }
    // Tested after fitting, because shortening can itself turn a longer text into a name of that
    // form.
    if (re2::RE2::FullMatch(name, Patterns().MixNamePattern)) {
      return std::unexpected(base::Errorf(
          "{} is named like a player's monitor mix: choose a room's name, like Cry room", base::Quote(name)));
    }
    if (name != strip->Name) {
      changes.push_back({.Path = strip->Path + "/name", .Value = name});
      words.push_back(strip->Name.empty() ? fmt::format("{} named {}", mixes::mixWords(*strip), name)
                                          : fmt::format("{} renamed {}", strip->Name, name));
    }
  }
  // Taken from the model as it was before this call, so a rename and a mute sent together both
  // speak of the room by its old name.
  const std::string display = RoomName(*strip);
  if (change.Muted && *change.Muted != strip->Muted) {
    changes.push_back({.Path = strip->Path + "/mute", .Value = *change.Muted ? 1.0 : 0.0});
    words.push_back(fmt::format("{} {}", display, *change.Muted ? "muted" : "unmuted"));
  }
  if (change.FaderDB) {
    // A request for 15 becomes 10 with a note; one for 4 passes unchanged and without one.
    const double level = std::clamp(*change.FaderDB, kRoomFloorDB, kRoomTopDB);
    if (level != *change.FaderDB) {
      out.Notes.push_back(fmt::format("the console's levels go from off (-144 dB) to +10 dB: fader_db {} is {}",
                                      base::FormatFloat(*change.FaderDB, 'g', 64), levels::fmtRoomDB(level)));
    }
    // A fader at -6.02 asked to go to -6.0 differs by 0.02, so nothing is sent and no entry is
    // made for it.
    if (std::abs(level - strip->Fader) >= 0.05) {
      changes.push_back({.Path = strip->Path + "/fdr", .Value = level});
      words.push_back(fmt::format("{} level to {}", display, levels::fmtRoomDB(level)));
    }
  }
  // Comes before the lock check, so asking a locked room for what it already has is no error.
  if (changes.empty()) return out;
  if (auto locked = roomLocked(svc, strip->Path)) return std::unexpected(locked);
  std::string reason = "Rooms: ";
  for (size_t i = 0; i < words.size(); ++i) reason += (i ? ", " : "") + words[i];
  auto applied = svc.Apply(ctx, reason, changes);
  if (!applied) return std::unexpected(applied.error());
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  return out;
}

// The model is listed ahead of the band settings, and ceilingChanges keeps this order. That
// matters when the mix has another EQ, whose keys may not be those named here.
std::vector<EQSetting> ceilingSettings() {
  std::vector<EQSetting> out = {
      {"on", 1.0, "EQ on"},
      {"mdl", std::string("STD"), "the standard EQ"},
      {"leq", std::string("BW24"), "low band: a high-pass filter, 24 dB/octave"},
      {"lf", 150.0, fmt::format("high-pass at {} Hz: no bass the small speakers can't play", 150)},
      {"heq", std::string("SHV"), "high band: a shelf"},
      {"hf", 8000.0, fmt::format("the shelf from {} kHz up", 8)},
      {"hg", -4.0, fmt::format("the shelf {} dB: a gentle top cut", -4)},
  };
  // Adds the keys 1g to 6g at 0 dB, so gains left on those bands from earlier use don't stay under
  // the ceiling curve.
  for (int band = 1; band <= 6; ++band) out.push_back({fmt::format("{}g", band), 0.0, fmt::format("band {} flat", band)});
  out.push_back({"tilt", 0.0, "no tilt"});
  out.push_back({"mix", 100.0, "the EQ fully in"});
  return out;
}

namespace {

// The table is the same on every call: the rooms view asks it of every room.
const std::vector<EQSetting>& CeilingTable() {
  // Built on the first call and shared after that, so callers get a const reference and must copy
  // what they want to alter.
  static const std::vector<EQSetting> table = ceilingSettings();
  return table;
}

// The mix lacks the setting; path is room for the setting's path.
bool CeilingLacks(const assistant::Values& values, std::string_view mix, const EQSetting& s, std::string& path) {
  // A setting that can't be made counts as not lacking; otherwise ceilingInPlace could never be
  // true for a mix without that key.
  if (!ceilingSettable(values, mix, s)) return false;
  path.assign(mix).append("/eq/").append(s.Key);
  if (auto want = NumberOf(s.Value)) {
    // Keys ending in f get 2 percent: 150 Hz passes from 147 to 153, and 8000 Hz within 160 either
    // way. The other numbers must be within 0.05.
    const double tolerance = s.Key.ends_with('f') ? std::abs(*want) * 0.02 : 0.05;
    auto have = NumberAt(values, path);
    return !have || std::abs(*have - *want) > tolerance;
  }
  // The table holds only doubles and strings, so what NumberOf turned down is a string and
  // std::get can't throw.
  return !base::EqualFoldUnicode(values.Str(path), std::get<std::string>(s.Value));
}

}  // namespace

bool ceilingSettable(const assistant::Values& values, std::string_view mix, const EQSetting& s) {
  const std::string eq = std::string(mix) + "/eq/";
  // With another model loaded, the values can't show which keys STD will have, so every setting is
  // let through. Once STD is in, the key itself must be there.
  if (!base::EqualFoldUnicode(values.Str(eq + "mdl"), "STD")) return true;
  return values.Find(eq + s.Key) != nullptr;
}

std::vector<EQSetting> ceilingChanges(const assistant::Values& values, std::string_view mix) {
  std::vector<EQSetting> out;
  std::string path;
  for (const EQSetting& s : CeilingTable()) {
    if (CeilingLacks(values, mix, s, path)) out.push_back(s);
  }
  return out;
}

// Uses the same test as ceilingChanges and stops at the first setting that is lacking, so it is
// true exactly when that list would be empty.
bool ceilingInPlace(const assistant::Values& values, std::string_view mix) {
  std::string path;
  for (const EQSetting& s : CeilingTable()) {
    if (CeilingLacks(values, mix, s, path)) return false;
  }
  return true;
}

// Works out the plan without sending it. Changes and Lines grow together, one line for each change
// at the same index, and ApplyCeilingEQ pairs them that way.
base::Result<EQPlan> CeilingEQ(const Service& svc, std::string_view mix) {
  auto room = mixes::roomAt(svc, mix, false);
  if (!room) return std::unexpected(room.error());
  EQPlan plan{.Path = room->Strip->Path, .Room = RoomName(*room->Strip)};
  for (const EQSetting& s : ceilingChanges(*room->Model->Values, room->Strip->Path)) {
    plan.Changes.push_back({.Path = fmt::format("{}/eq/{}", room->Strip->Path, s.Key), .Value = s.Value});
    plan.Lines.push_back(UpperFirst(s.Say));
  }
  plan.Already = plan.Changes.empty();
  return plan;
}

CeilingApplied ApplyCeilingEQ(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                              int64_t expect) {
  auto plan = CeilingEQ(svc, mix);
  if (!plan) return {.Err = plan.error()};
  CeilingApplied out{.Plan = std::move(*plan)};
  // The caller passes the number of changes it was shown. If that was 15 and one has since been
  // set by hand, the fresh plan has 14 and the answer is ErrStale, with the new plan alongside.
  if (static_cast<int64_t>(out.Plan->Changes.size()) != expect) {
    out.Err = ErrStale;
    return out;
  }
  if (out.Plan->Already) return out;
  if (auto locked = roomLocked(svc, out.Plan->Path)) {
    out.Err = locked;
    return out;
  }
  auto applied = svc.Apply(ctx, "Rooms: ceiling-speaker EQ on " + out.Plan->Room, out.Plan->Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  // Read back: the lines say only what holds, the rest is named. Writes
  // the console never confirmed left the cache as it was, so it says
  // nothing of them: the warning says to look.
  if (applied->Unsure && applied->Unsure->Unconfirmed > 0) return out;
  const std::vector<assistant::Service::Kept> kept = svc.Assistant->KeptOf(out.Plan->Changes);
  if (!kept.empty()) {
    std::vector<std::string> held;
    // Drops the line of each change whose path is among the kept ones, leaving the lines that took
    // effect; Changes still lists all that was sent.
    for (size_t i = 0; i < out.Plan->Changes.size() && i < out.Plan->Lines.size(); ++i) {
      const std::string& path = out.Plan->Changes[i].Path;
      if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.Path == path; })) {
        held.push_back(out.Plan->Lines[i]);
      }
    }
    out.Plan->Lines = std::move(held);
    out.Kept = svc.Assistant->KeptWords(kept);
  }
  return out;
}

}  // namespace tovanel::stage::rooms
