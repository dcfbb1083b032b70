#pragma once
// First connect: what a console already holds, read into a proposal for a
// band file and a venue. Sources with a type and an owner, every mix in use
// with its purpose and owner, the people, the rooms, the stage boxes and
// StageConnect, and what a band file already in use says differently.
//
//   auto d = stage::roster::Discover(svc);            // only reads; nothing is cached
//   if (!d) return fail(422, d.error().Message());
//   base::Json j = *d;                        // lists are [] when empty, never null
//
// Everything here reads the console read model, the state cache's
// readiness, the current venue, the outputs view and the band file in use.
// Nothing writes.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/patch/outputs.h"

namespace tovanel::stage {
class Service;
namespace patch { struct AES50Chain; }
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// The one error of Discover.
inline constexpr std::string_view kDiscoverNeeds =
    "discovery needs the state cache and the assistant (both on by default)";

// One entry of a choice list.
struct DiscChoice {
  std::string ID{};
  std::string Words{};
  bool operator==(const DiscChoice&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &DiscChoice::ID, "the value"),
                        base::Field("words", &DiscChoice::Words, "its label"));
  }
};

// What an earlier first connect of this console already set up.
struct DiscoverHave {
  std::string Band{};
  std::string Venue{};
  bool operator==(const DiscoverHave&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("band", &DiscoverHave::Band, o, "the band file saved then"),
                        base::Field("venue", &DiscoverHave::Venue, o, "the current venue"));
  }
};

// One channel or aux strip that carries something.
struct DiscSource {
  std::string Key{};  // ch.5, aux.2
  int64_t Channel = 0;
  int64_t Aux = 0;
  std::string Name{};
  int64_t Color = 0;  // 1-based palette index
  bool Lit = false;
  std::string ColorHex{};
  int64_t Icon = 0;
  std::string Port{};
  std::string Socket{};
  bool Stereo = false;
  bool Phantom = false;
  bool Wireless = false;
  std::string Type{};
  std::string TypeWhy{};
  std::string Person{};
  std::string PersonWhy{};

  bool operator==(const DiscSource&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = DiscSource;
    return base::Fields(
        base::Field("key", &S::Key, "the strip's kind, a point and its number"),
        base::Field("channel", &S::Channel, o, "the channel number"), base::Field("aux", &S::Aux, o, "the aux number"),
        base::Field("name", &S::Name, "the strip's label"),
        base::Field("color", &S::Color, o, "the colour's place in the console palette, from 1"),
        base::Field("lit", &S::Lit, o, "the colour LED is on"),
        base::Field("color_hex", &S::ColorHex, o, "the colour as #rrggbb"),
        base::Field("icon", &S::Icon, o, "the strip's icon number"),
        base::Field("port", &S::Port, "the input socket"), base::Field("socket", &S::Socket, "the socket in words"),
        base::Field("stereo", &S::Stereo, o, "a stereo input"), base::Field("phantom", &S::Phantom, o, "48V on"),
        base::Field("wireless", &S::Wireless, o, "the name says wireless"),
        base::Field("type", &S::Type, "the source type"), base::Field("type_why", &S::TypeWhy, "why that type"),
        base::Field("person", &S::Person, "who it belongs to"),
        base::Field("person_why", &S::PersonWhy, o, "why that person"));
  }
};

// One main, bus or matrix in use.
struct DiscMix {
  std::string Path{};
  std::string Kind{};
  int64_t Num = 0;
  std::string Name{};
  std::string Label{};
  std::string Type{};
  std::string Owner{};
  std::string Why{};
  std::vector<std::string> Outs{};
  bool Stereo = false;
  int64_t Fed = 0;

  bool operator==(const DiscMix&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using M = DiscMix;
    return base::Fields(base::Field("path", &M::Path, ""), base::Field("kind", &M::Kind, ""),
                        base::Field("num", &M::Num, ""), base::Field("name", &M::Name, o, ""),
                        base::Field("label", &M::Label, ""), base::Field("type", &M::Type, ""),
                        base::Field("owner", &M::Owner, o, ""), base::Field("why", &M::Why, ""),
                        base::Field("outs", &M::Outs, ""), base::Field("stereo", &M::Stereo, o, ""),
                        base::Field("fed", &M::Fed, ""));
  }
};

// One person, group or other owner.
struct DiscPerson {
  std::string Name{};
  std::string Kind{};  // person, group, mic, playback or venue
  std::string Monitor{};
  std::string Why{};

  bool operator==(const DiscPerson&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("name", &DiscPerson::Name, ""), base::Field("kind", &DiscPerson::Kind, ""),
                        base::Field("monitor", &DiscPerson::Monitor, o, ""),
                        base::Field("why", &DiscPerson::Why, o, ""));
  }
};

// One room the console feeds.
struct DiscRoom {
  std::string Name{};
  std::string Mix{};
  bool Main = false;
  std::string Why{};

  bool operator==(const DiscRoom&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &DiscRoom::Name, ""), base::Field("mix", &DiscRoom::Mix, ""),
                        base::Field("main", &DiscRoom::Main, base::kOmitEmpty, ""),
                        base::Field("why", &DiscRoom::Why, ""));
  }
};

// One box the console reports on an AES50 port.
struct DiscBox {
  std::string Label{};
  std::string Port{};
  int64_t Chain = 0;
  std::string Model{};
  int64_t First = 0;
  int64_t Last = 0;
  std::string Device{};
  std::string Status{};
  std::string State{};
  std::string Words{};
  bool Online = false;
  int64_t Inputs = 0;
  std::string Why{};
  bool Recheck = false;
  bool Have = false;
  bool Skip = false;  // never sent

  bool operator==(const DiscBox&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using B = DiscBox;
    return base::Fields(base::Field("label", &B::Label, ""), base::Field("port", &B::Port, ""),
                        base::Field("chain", &B::Chain, ""), base::Field("model", &B::Model, ""),
                        base::Field("first", &B::First, ""), base::Field("last", &B::Last, ""),
                        base::Field("device", &B::Device, o, ""), base::Field("status", &B::Status, o, ""),
                        base::Field("state", &B::State, ""), base::Field("words", &B::Words, ""),
                        base::Field("online", &B::Online, ""), base::Field("inputs", &B::Inputs, ""),
                        base::Field("why", &B::Why, ""), base::Field("recheck", &B::Recheck, o, ""),
                        base::Field("have", &B::Have, o, ""));
  }
};

// An AES50 port with nothing connected but channels patched to it.
struct DiscPort {
  std::string Port{};
  std::vector<std::string> Channels{};
  std::string Words{};

  bool operator==(const DiscPort&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &DiscPort::Port, ""), base::Field("channels", &DiscPort::Channels, ""),
                        base::Field("words", &DiscPort::Words, ""));
  }
};

// One console output on a StageConnect socket.
struct DiscSCChannel {
  std::string Port{};
  std::string Socket{};
  std::string Carries{};

  bool operator==(const DiscSCChannel&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &DiscSCChannel::Port, ""),
                        base::Field("socket", &DiscSCChannel::Socket, ""),
                        base::Field("carries", &DiscSCChannel::Carries, ""));
  }
};

struct DiscStageConnect {
  std::vector<std::string> Devices{};
  std::string Words{};
  int64_t Down = 0;
  int64_t Up = 0;
  int64_t Outs = 0;
  std::vector<DiscSCChannel> Channels{};

  bool operator==(const DiscStageConnect&) const = default;
  static constexpr auto Fields() {
    using S = DiscStageConnect;
    return base::Fields(base::Field("devices", &S::Devices, ""), base::Field("words", &S::Words, ""),
                        base::Field("down", &S::Down, ""), base::Field("up", &S::Up, ""),
                        base::Field("outs", &S::Outs, base::kOmitEmpty, ""),
                        base::Field("channels", &S::Channels, ""));
  }
};

// A save's refusal of a blank venue's name where there is a venue list.
inline constexpr std::string_view kVenueNeeded = "Where is this? Type the venue's name, then save.";

// The proposal.
struct Discovery {
  std::string Console{};
  bool Reading = false;
  std::string Band{};
  std::string Venue{};
  std::vector<DiscPerson> People{};
  std::vector<DiscSource> Sources{};
  std::vector<DiscMix> Mixes{};
  std::vector<DiscBox> Boxes{};
  std::vector<DiscPort> Ports{};
  std::optional<DiscStageConnect> StageConnect{};
  std::vector<DiscRoom> Rooms{};
  std::vector<std::string> Mismatches{};
  std::vector<std::string> Notes{};
  std::vector<DiscChoice> Types{};
  std::vector<DiscChoice> MixTypes{};
  std::vector<std::string> Colors{};
  std::optional<DiscoverHave> Have{};
  std::string BandLabel{};
  std::string VenueLabel{};
  std::string VenueHint{};
  // The sentence a save with the venue's name left blank is refused with;
  // empty where a blank name is taken.
  std::string VenueNeeded{};
  bool OurColors = false;  // never sent: keep the system's own colours
  // The reading's DiscoveryToken, sent back with its save.
  std::string Token{};

  bool operator==(const Discovery&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using D = Discovery;
    return base::Fields(
        base::Field("console", &D::Console, ""), base::Field("reading", &D::Reading, ""),
        base::Field("band", &D::Band, ""), base::Field("venue", &D::Venue, ""), base::Field("people", &D::People, ""),
        base::Field("sources", &D::Sources, ""), base::Field("mixes", &D::Mixes, ""),
        base::Field("boxes", &D::Boxes, ""), base::Field("ports", &D::Ports, ""),
        base::Field("stage_connect", &D::StageConnect, o, ""), base::Field("rooms", &D::Rooms, ""),
        base::Field("mismatches", &D::Mismatches, ""), base::Field("notes", &D::Notes, ""),
        base::Field("types", &D::Types, ""), base::Field("mix_types", &D::MixTypes, ""),
        base::Field("colors", &D::Colors, ""), base::Field("have", &D::Have, o, ""),
        base::Field("band_label", &D::BandLabel, ""), base::Field("venue_label", &D::VenueLabel, o, ""),
        base::Field("venue_hint", &D::VenueHint, o, ""), base::Field("venue_needed", &D::VenueNeeded, o, ""),
        base::Field("token", &D::Token, o, ""));
  }
};

void to_json(base::Json& j, const DiscChoice& v);
void to_json(base::Json& j, const DiscoverHave& v);
void to_json(base::Json& j, const DiscSource& v);
void to_json(base::Json& j, const DiscMix& v);
void to_json(base::Json& j, const DiscPerson& v);
void to_json(base::Json& j, const DiscRoom& v);
void to_json(base::Json& j, const DiscBox& v);
void to_json(base::Json& j, const DiscPort& v);
void to_json(base::Json& j, const DiscSCChannel& v);
void to_json(base::Json& j, const DiscStageConnect& v);
void to_json(base::Json& j, const Discovery& v);

// Reads the console into a proposal. The only error is kDiscoverNeeds.
base::Result<Discovery> Discover(const Service& svc);

// What a save of a reading shows it was made on: the reading as read (its
// Have and Token aside) and the band file the save would replace. A save
// sent with another token was reviewed on a console or band file that has
// changed since: SaveDiscovery refuses it with ErrStale.
std::string DiscoveryToken(const Discovery& d, std::string_view previous);

// ---- The steps and their words (discover_*.cpp) ----

// What one discovery reads, built once by Discover and handed to its steps.
struct DiscCtx {
  const Service* Svc = nullptr;
  const assistant::Model* Model = nullptr;
  const assistant::Values* Values = nullptr;
  const MixTyper* Typer = nullptr;
  KnownPeople Known{};  // the people channel names stand for
  // Output rows by the source they carry (BUS.3, MAIN.1), each in the
  // outputs view's order.
  std::map<std::string, std::vector<patch::OutputRow>, std::less<>> Outs{};
  std::vector<patch::OutputRow> Rows{};  // every row, in the outputs view's order
  std::vector<DiscBox> Boxes{};

  // The boxes and the empty-port warnings.
  std::pair<std::vector<DiscBox>, std::vector<DiscPort>> discoverBoxes() const;
  std::optional<DiscStageConnect> discoverStageConnect() const;
  // The sources and the notes on strips left out.
  std::pair<std::vector<DiscSource>, std::vector<std::string>> discoverSources() const;
  std::vector<DiscMix> discoverMixes(const std::vector<DiscSource>& sources) const;
  // A socket reference in words, by the discovered boxes first.
  std::string socketOf(std::string_view ref) const;
};

// The first text that is not blank, trimmed; "" for none.
std::string firstNonBlank(std::initializer_list<std::string_view> texts);

struct TypeWhy {
  std::string Type{};
  std::string Why{};
  bool operator==(const TypeWhy&) const = default;
};
// A source's type and the reason, from its name, socket and person.
TypeWhy sourceType(std::string_view name, std::string_view port, std::string_view person);
// A source's person and the reason.
TypeWhy groupFor(const DiscSource& source, std::string_view person, bool generic);
// Labels as one phrase: "Channel 9", "Channels 9, 12 and 14", "Kick and Snare".
std::string stripList(const std::vector<std::string>& labels);
// A name that names a group rather than one person (Choir, Praise Team, Playback).
bool namesGroup(std::string_view name);
// Makes one person's name the same across sources and mixes, in place.
void samePeople(std::vector<DiscSource>& sources, std::vector<DiscMix>& mixes);
// The persons, groups and owners, with the monitor mix each one gets.
std::vector<DiscPerson> discoverPeople(const std::vector<DiscSource>& sources, const std::vector<DiscMix>& mixes);
// The owner of an unnamed mix: the person whose channels are clearly
// loudest in it, and the reason; two empty texts when no one leads.
std::pair<std::string, std::string> leader(const assistant::Model& model, std::string_view mix,
                                           const std::map<std::string, std::string, std::less<>>& named);
// A mix's own name names a room (Lobby, Sanctuary; not Main, FOH Mix or Kids.Room).
bool roomish(std::string_view name);
// The room the console is in: main 1's name when it names a room, else the
// edition's word for it.
std::string mainRoomName(const Service& svc, const assistant::Model& model);
// The warning for an AES50 port with nothing connected.
struct PortUse {
  std::string Label{};
  std::string Kind{};
  int64_t Num = 0;
  std::vector<int64_t> Ns{};
};
DiscPort emptyPort(std::string_view port, const std::vector<PortUse>& uses);
// Negative, zero or positive: first socket numbers, else byte order.
int portCompare(std::string_view a, std::string_view b);

}  // namespace tovanel::stage::roster
