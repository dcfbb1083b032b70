// The cast from the band file.

#include "internal/theater/cast.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/theater/theater_internal.h"

namespace tovanel::theater {

void to_json(base::Json& j, const Actor& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Actor& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Mic& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Mic& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Other& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Other& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Cast& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Cast& v) { base::FromJSON(j, v); }

namespace {

struct CastKindLabel {
  std::string_view Kind;
  std::string_view Label;
};
constexpr std::array<CastKindLabel, 5> kCastKindLabels = {
    {{"headset", "Headset"}, {"lav", "Lav"}, {"handheld", "Handheld"}, {"area", "Area mic"}, {"float", "Float mic"}}};

bool castHas(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Names and the mics' Path are both built here, so a mic's name can be looked up by its path:
// channel 12 is "/ch/12" in both.
std::string castPath(int64_t channel) { return fmt::format("/ch/{}", channel); }

}  // namespace

// A kind outside the table gives an empty label. The view points at a literal, so it outlives the
// argument.
std::string_view kindLabel(std::string_view kind) {
  for (const CastKindLabel& k : kCastKindLabels) {
    if (k.Kind == kind) return k.Label;
  }
  return "";
}

// The two texts are joined with a space so that no word forms across the seam. Headset is tried
// before lav, and a source that names neither counts as handheld.
std::string MicKind(const band::Source& s) {
  const std::string words = base::ToLowerUnicode(s.Mic + " " + s.Name);
  if (castHas(words, "headset")) return "headset";
  if (castHas(words, "lav")) return "lav";
  return "handheld";
}

// An empty result means the source is no area mic, which BuildCast relies on. The mic text is
// lowered and the name raised, so a new word must be added in the matching case. Float is tried
// first: a boundary mic named "AREA L" is a float.
std::string areaKind(const band::Source& s) {
  if (s.Kind != "instrument-mic" && s.Kind != "room-mic") return "";
  const std::string mic = base::ToLowerUnicode(s.Mic);
  const std::string name = base::ToUpperUnicode(s.Name);
  if (castHas(mic, "boundary") || castHas(name, "FLOAT")) return "float";
  if (castHas(name, "AREA") || castHas(name, "CHOIR") || castHas(name, "CHORUS") || castHas(mic, "hanging")) {
    return "area";
  }
  return "";
}

bool isPlayback(const band::Source& s) {
  if (s.Kind == "playback") return true;
  const std::string name = base::ToUpperUnicode(s.Name);
  return castHas(name, "SFX") || castHas(name, "PGM") || castHas(name, "TRK");
}

// The member stands alone when the source name adds nothing: empty, the same name in another case,
// or holding a dot. Otherwise member "Nora" and source "Guitar" give "Nora: Guitar".
std::string sourceWords(std::string_view member, std::string_view source) {
  const std::string_view name = base::TrimSpaceUnicode(source);
  if (name.empty() || base::EqualFoldUnicode(name, member) || castHas(name, ".")) return std::string(member);
  return fmt::format("{}: {}", member, name);
}

Cast BuildCast(const band::File* file, const std::map<std::string, CastInfo>& info) {
  Cast cast;
  if (file == nullptr) return cast;

  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      // When two sources share a channel, try_emplace keeps the one listed first.
      if (s.Channel > 0) cast.Names.try_emplace(castPath(s.Channel), sourceWords(m.Name, s.Name));
    }
  }

  const std::map<std::string, std::string> colors = file->Colors();
  std::vector<std::string> no_channel, no_pack;
  for (const band::Musician& m : file->Musicians) {
    // The first vocal mic makes the musician an actor. Their other sources appear in Names alone,
    // since the loop moves on before the grouping further down.
    const band::Source* vocal = nullptr;
    for (const band::Source& s : m.Sources) {
      if (s.Kind == "vocal-mic") {
        vocal = &s;
        break;
      }
    }
    if (vocal != nullptr) {
      const auto known = info.find(m.Name);
      // A musician without an entry gets an empty CastInfo: no character, no pack, and a mic kind
      // worked out from the source.
      const CastInfo ci = known == info.end() ? CastInfo{} : known->second;
      Actor a{.Name = m.Name,
              .Character = ci.Character,
              .Mic = ci.Mic.empty() ? MicKind(*vocal) : ci.Mic,
              .Pack = ci.Pack,
              .Source = vocal->Name,
              .Channel = vocal->Channel,
              .Path = vocal->Channel > 0 ? castPath(vocal->Channel) : "",
              .Wireless = vocal->IsWireless()};
      if (auto c = colors.find(m.Name); c != colors.end()) a.Color = c->second;
      // An actor without a channel is still listed among the actors, but gets no mic entry, which
      // needs a path.
      if (a.Path.empty()) {
        no_channel.push_back(m.Name);
      } else {
        cast.Mics.push_back(Mic{.Path = a.Path,
                                .Name = vocal->Name,
                                .Who = m.Name,
                                .Kind = a.Mic,
                                .Label = m.Name,
                                .Stereo = vocal->Stereo});
      }
      // Has to come before the move below, which may empty the actor's Pack.
      if (a.Wireless && a.Pack.empty()) no_pack.push_back(m.Name);
      cast.Actors.push_back(std::move(a));
      continue;
    }

    Other o{.Name = m.Name, .Role = m.Role};
    bool area = false, playback = false;
    for (const band::Source& s : m.Sources) {
      o.Sources.push_back(s.Name);
      o.Channels.push_back(s.Channel);
      if (std::string kind = areaKind(s); !kind.empty()) {
        area = true;
        // Without a channel there is no path to build, so the mic is reported as missing and left
        // out of both lists.
        if (s.Channel <= 0) {
          no_channel.push_back(m.Name);
        } else {
          Mic mic{.Path = castPath(s.Channel),
                  .Name = s.Name,
                  .Who = m.Name,
                  .Kind = kind,
                  .Label = m.Name,
                  .Stereo = s.Stereo};
          cast.Area.push_back(mic);
          cast.Mics.push_back(std::move(mic));
        }
      }
      // One playback source is enough to put the musician under Playback, whatever the others are.
      playback = playback || isPlayback(s);
    }
    // A single area source keeps the musician out of both Playback and Pit, even when its channel
    // is missing.
    if (area) continue;
    (playback ? cast.Playback : cast.Pit).push_back(std::move(o));
  }

  if (!no_channel.empty()) cast.Missing.push_back(JoinAnd(no_channel) + ": no channel yet");
  if (!no_pack.empty()) {
    // Up to three names are spelled out; four become "4 actors". Only the vocal branch fills this
    // list, so the word fits everyone in it.
    const std::string who = no_pack.size() > 3 ? fmt::format("{} actors", no_pack.size()) : JoinAnd(no_pack);
    cast.Missing.push_back(who + ": no pack number yet");
  }
  return cast;
}

}  // namespace tovanel::theater
