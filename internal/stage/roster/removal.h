#pragma once
// Taking one source out of the band file with everything that only made
// sense with it (its gear on the stage plot, its place in the mix plan's
// buses and the boost's solos, its musician's singing and the lead, the
// playback rig when it was the rig's last channel), and putting it all back
// from the record the removal hands out.
//
//   auto gone = stage::roster::RemoveSource(svc, "Kofi", "kofi.gtr", false);  // gone->Undo holds everything
//   stage::roster::RestoreSource(svc, *gone->Undo);                           // and back it comes
//
// The engine keeps nothing between the two: the caller holds the restore
// record. Neither touches the console; the removal only says what a console
// channel still holds for the source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/cues/cue.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// A console channel that still carries the removed source's socket.
struct ConsoleKeeps {
  int64_t Channel = 0;
  std::string Name{};  // the console's name for it, else the source's

  bool operator==(const ConsoleKeeps&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("channel", &ConsoleKeeps::Channel, ""),
                        base::Field("name", &ConsoleKeeps::Name, ""));
  }
};

// A gear item taken away, with its place in the equipment list.
struct GearBack {
  int64_t Index = 0;
  band::Equipment Gear{};

  bool operator==(const GearBack&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("index", &GearBack::Index, ""), base::Field("gear", &GearBack::Gear, ""));
  }
};

// A bus as it was before the removal, with its place in the bus list.
struct BusBack {
  int64_t Index = 0;
  band::Bus Bus{};

  bool operator==(const BusBack&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("index", &BusBack::Index, ""), base::Field("bus", &BusBack::Bus, ""));
  }
};

// Everything a removal took, to be handed back unchanged.
struct SourceRestore {
  std::string Musician{};  // the musician as the band file spells the name, or "Playback"
  int64_t Index = 0;       // the source's place in its owner's list
  band::Source Source{};
  std::string Sings{};  // the singing the removal cleared
  std::string Voice{};
  std::optional<std::string> Lead{};  // the lead before, when the removal moved it
  std::vector<GearBack> Gear{};
  std::vector<BusBack> Buses{};
  std::vector<std::string> Solos{};         // the boost's whole solo list, when it named the source
  std::optional<band::Playback> Playback{};  // the rig without sources, when it went
  std::vector<cues::Cue> Cues{};             // kept by the web pages; the stage service never reads it

  bool operator==(const SourceRestore&) const = default;
  static constexpr auto Fields() {
    using R = SourceRestore;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("musician", &R::Musician, ""), base::Field("index", &R::Index, ""),
                        base::Field("source", &R::Source, ""), base::Field("sings", &R::Sings, o, ""),
                        base::Field("voice", &R::Voice, o, ""), base::Field("lead", &R::Lead, o, ""),
                        base::Field("gear", &R::Gear, o, ""), base::Field("buses", &R::Buses, o, ""),
                        base::Field("solos", &R::Solos, o, ""), base::Field("playback", &R::Playback, o, ""),
                        base::Field("cues", &R::Cues, o, ""));
  }
};

// What a removal took with the source, and what the console still holds.
struct SourceRemoval {
  std::string Musician{};
  std::string Source{};
  std::string Kind{};
  std::string Port{};
  int64_t Channel = 0;
  bool Stereo = false;
  std::vector<std::string> Gear{};     // gear items taken off the plot
  std::vector<std::string> Buses{};    // buses it fed, dropped ones included
  std::vector<std::string> Dropped{};  // buses left with nothing to feed them
  bool NoMic = false;                  // it was the musician's last vocal mic
  std::optional<std::string> Lead{};   // the new lead, when it moved ("" for nobody)
  bool LastPlayback = false;
  std::optional<ConsoleKeeps> Console{};
  std::optional<SourceRestore> Undo{};

  bool operator==(const SourceRemoval&) const = default;
  static constexpr auto Fields() {
    using R = SourceRemoval;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("musician", &R::Musician, ""), base::Field("source", &R::Source, ""),
        base::Field("kind", &R::Kind, ""), base::Field("port", &R::Port, o, ""),
        base::Field("channel", &R::Channel, o, ""), base::Field("stereo", &R::Stereo, o, ""),
        base::Field("gear", &R::Gear, o, ""), base::Field("buses", &R::Buses, o, ""),
        base::Field("dropped", &R::Dropped, o, ""), base::Field("no_mic", &R::NoMic, o, ""),
        base::Field("lead", &R::Lead, o, ""), base::Field("last_playback", &R::LastPlayback, o, ""),
        base::Field("console", &R::Console, o, ""), base::Field("undo", &R::Undo, o, ""));
  }
};

void to_json(base::Json& j, const ConsoleKeeps& v);
void to_json(base::Json& j, const GearBack& v);
void from_json(const base::Json& j, GearBack& v);
void to_json(base::Json& j, const BusBack& v);
void from_json(const base::Json& j, BusBack& v);
void to_json(base::Json& j, const SourceRestore& v);
void from_json(const base::Json& j, SourceRestore& v);
void to_json(base::Json& j, const SourceRemoval& v);

// A source's owner in a band file: its list of sources (changed in place)
// and the musician's index, -1 for the playback rig.
struct SourceOwner {
  std::vector<band::Source>* Sources = nullptr;
  int Index = -1;
};
// A playback name ("playback", "playback (...") goes to the playback rig
// unless a musician is called so. Errors: "there's no playback in this
// setup"; "no one named "x" in this setup".
base::Result<SourceOwner> owner(band::File& file, std::string_view name);
// The musician's name as the band file spells it, or "Playback".
std::string ownerDisplay(const band::File& file, const SourceOwner& o);

// Takes the source's references out of the file: its gear (owner/source),
// its entries in the buses (a bus left empty is dropped) and in the boost's
// solos. The records, both given or both null, get what went.
void forget(band::File& file, std::string_view owner, std::string_view source, SourceRemoval* removal,
            SourceRestore* restore);

// Takes a source (owner by name, source by name in any case) out of the
// band file with its gear, bus entries and what else only it needed; the
// answer's Undo puts it all back.
base::Result<SourceRemoval> RemoveSource(const Service& svc, std::string_view musician, std::string_view source,
                                         bool preview);

// Puts back what a removal took, into the band file as it is now.
base::Error RestoreSource(const Service& svc, const SourceRestore& record);

// The console channel that still carries the source's socket, or none.
std::optional<ConsoleKeeps> consoleKeeps(const Service& svc, const band::Source& source);

}  // namespace tovanel::stage::roster
