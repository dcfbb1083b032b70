#pragma once
// The cast of a show, read from the band file in use with the show's cast
// info: the actors with their body mics, the area mics over the stage, the
// pit players, the playback, every mic the show can open, what the crew
// still has to fill in, and a name for every console channel. It is made
// from the band file's version and the show's cast info alone; the engine
// keeps the last one made (theater::ShowStores), never in the file.
//
//   theater::Cast cast = theater::BuildCast(&file, show.Cast);
//   cast.Mics       // each actor's body mic and each area mic, in band-file order
//   cast.Missing    // "Ada and Sam: no pack number yet"
//
// Every musician of the file is a member of the company: one with a
// vocal-mic source is an actor, one with an area source an area member,
// one with a playback source the playback, anyone else the pit.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/theater/theater.h"

namespace tovanel::band {
struct File;
struct Source;
}  // namespace tovanel::band

namespace tovanel::theater {

// A member who is an actor, on their first vocal-mic source.
struct Actor {
  std::string Name{};  // the member's name in the band file
  std::string Character{};
  std::string Mic{};     // the body-mic kind
  std::string Pack{};    // the wireless pack's number as text
  std::string Source{};  // the vocal source's name
  int64_t Channel = 0;   // 0 when the source has none
  std::string Path{};    // "/ch/N"; "" without a channel
  bool Wireless = false;
  std::string Color{};
  bool operator==(const Actor&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &Actor::Name, "the member's name in the band file"),
                        base::Field("character", &Actor::Character, "the character played"),
                        base::Field("mic", &Actor::Mic, "the body-mic kind"),
                        base::Field("pack", &Actor::Pack, "the wireless pack's number"),
                        base::Field("source", &Actor::Source, "the vocal source's name"),
                        base::Field("channel", &Actor::Channel, "the console channel; 0 for none"),
                        base::Field("path", &Actor::Path, "the channel's path; empty for none"),
                        base::Field("wireless", &Actor::Wireless, "the mic is wireless"),
                        base::Field("color", &Actor::Color, base::kOmitEmpty, "the member's band colour"));
  }
};

// One mic the show can open.
struct Mic {
  std::string Path{};   // the channel path
  std::string Name{};   // the source's name
  std::string Who{};    // the member's name
  std::string Kind{};   // "headset", "lav", "handheld", "area" or "float"
  std::string Label{};  // the name shown for it
  bool Stereo = false;
  bool operator==(const Mic&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Mic::Path, "the channel path"),
                        base::Field("name", &Mic::Name, "the source's name"),
                        base::Field("who", &Mic::Who, "the member whose mic it is"),
                        base::Field("kind", &Mic::Kind, "headset, lav, handheld, area or float"),
                        base::Field("label", &Mic::Label, "the name shown for the mic"),
                        base::Field("stereo", &Mic::Stereo, "the source is stereo"));
  }
};

// A member of the pit or the playback.
struct Other {
  std::string Name{};
  std::string Role{};
  std::vector<std::string> Sources{};  // every source's name, in order
  std::vector<int64_t> Channels{};     // each source's channel; 0 for none
  bool operator==(const Other&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &Other::Name, "the member's name"),
                        base::Field("role", &Other::Role, "the member's role in the band file"),
                        base::Field("sources", &Other::Sources, "the member's sources"),
                        base::Field("channels", &Other::Channels, "each source's channel; 0 for none"));
  }
};

struct Cast {
  std::vector<Actor> Actors{};  // in band-file order
  std::vector<Mic> Area{};      // the area mics
  std::vector<Other> Pit{};
  std::vector<Other> Playback{};
  std::vector<Mic> Mics{};                     // body and area mics, in band-file order
  std::vector<std::string> Missing{};          // what still lacks a channel or a pack number
  std::map<std::string, std::string> Names{};  // "/ch/N" to what is plugged into it
  bool operator==(const Cast&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("actors", &Cast::Actors, "the actors"),
                        base::Field("area", &Cast::Area, "the area mics"),
                        base::Field("pit", &Cast::Pit, "the pit players"),
                        base::Field("playback", &Cast::Playback, "the playback sources' members"),
                        base::Field("mics", &Cast::Mics, "every mic the show can open"),
                        base::Field("missing", &Cast::Missing, "what still lacks a channel or a pack number"),
                        base::Field("names", &Cast::Names, "what each console channel carries"));
  }
};

// The cast of the band file (none: the empty cast) with the show's cast
// info by member name.
Cast BuildCast(const band::File* file, const std::map<std::string, CastInfo>& info);

// The body-mic kind the source's mic and name words suggest: "headset",
// "lav", else "handheld".
std::string MicKind(const band::Source& s);

void to_json(base::Json& j, const Actor& v);
void from_json(const base::Json& j, Actor& v);
void to_json(base::Json& j, const Mic& v);
void from_json(const base::Json& j, Mic& v);
void to_json(base::Json& j, const Other& v);
void from_json(const base::Json& j, Other& v);
void to_json(base::Json& j, const Cast& v);
void from_json(const base::Json& j, Cast& v);

}  // namespace tovanel::theater
