#pragma once
// What every mix slot of the console is for (buses 1–16, mains 1–4,
// matrices 1–8): claims on free mixes while plans are previews, the
// Monitors page and its tests, the mix types set by hand for a venue, the
// classification of one slot in words, what a mix hears, the ways to a new
// room and the bus names of the band. Everything here reads the console
// model and the band file; the only writes are a venue's floorplan, through
// the venue list's one edit path (SetMixType, noteBusRoom).
//
//   auto ctx = stage::mixesCtx(svc);
//   for (const auto& path : ctx.m->Order) {
//     const auto& s = ctx.m->Strips.at(path);
//     if (s.Kind == "bus") show(ctx.classify(s));   // {"fx", "reverb send", ""}
//   }
//   auto picked = stage::pickMix(svc, model, {"/mtx/1", "/mtx/2"}, "monitors", "Sam's mix");

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/feedback/feedback.h"
#include "internal/stage/mixes/busneeds.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/plain.h"

namespace tovanel::stage {

class Service;
struct RoomPlaceRequest;

// ---- Claims on free mixes ----

// The paths, in order, less those a planner other than by claims.
std::vector<std::string> unclaimed(const Service& svc, const assistant::Model& model,
                                   const std::vector<std::string>& paths, std::string_view by);
// Mix path → the words of the output sockets that carry it ("A.3 (Lobby)
// and LCL.5"); empty when the Outputs page cannot be built.
std::map<std::string, std::string> patchedMixes(const Service& svc);

struct PickedMix {
  std::string Path{};                // empty when every candidate is someone else's
  std::string Patched{};             // the sockets that carry it; empty when none
  std::vector<std::string> Notes{};  // candidates passed over
  bool operator==(const PickedMix&) const = default;
};
// The bus picker preferring mixes no output carries: while an uncarried
// candidate exists, this planner's claims for the purpose on carried mixes
// are given up first.
PickedMix pickMixPatched(Service& svc, const assistant::Model& model, const std::map<std::string, std::string>& patched,
                         const std::vector<std::string>& candidates, std::string_view by, std::string_view purpose);
PickedMix pickMix(Service& svc, const assistant::Model& model, const std::vector<std::string>& candidates,
                  std::string_view by, std::string_view purpose);

// ---- Monitors ----

struct MonitorRow {
  std::string Name{};
  std::string Role{};
  std::string Color{};
  std::string Type{};
  std::string Mix{};
  std::string Path{};
  bool HasMix = false;
  bool Group = false;
  bool operator==(const MonitorRow&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    (void)o;
    return base::Fields(base::Field("name", &MonitorRow::Name, "the musician"),
                        base::Field("role", &MonitorRow::Role, o, "their role"),
                        base::Field("color", &MonitorRow::Color, o, "their console colour"),
                        base::Field("type", &MonitorRow::Type, "the monitor type"),
                        base::Field("mix", &MonitorRow::Mix, o, "the mix name"),
                        base::Field("path", &MonitorRow::Path, o, "the mix path, when live"),
                        base::Field("has_mix", &MonitorRow::HasMix, "the mix is live on the console"),
                        base::Field("group", &MonitorRow::Group, o, "a group of singers"));
  }
};
struct MonitorsView {
  std::string Band{};
  std::vector<MonitorRow> Rows{};
  int64_t Free = 0;
  bool Reading = false;
  bool operator==(const MonitorsView&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    (void)o;
    return base::Fields(base::Field("band", &MonitorsView::Band, "the band"),
                        base::Field("rows", &MonitorsView::Rows, "the performers"),
                        base::Field("free", &MonitorsView::Free, "free matrices"),
                        base::Field("reading", &MonitorsView::Reading, o, "the console is still being read"));
  }
};
void to_json(base::Json& j, const MonitorRow& v);
void to_json(base::Json& j, const MonitorsView& v);

// Every performer on stage with their monitor, and how many matrices are
// free for a new one. Fails only when the band file does not load.
base::Result<MonitorsView> Monitors(const Service& svc);
// A performer on stage: not playback, a room mic or talkback.
bool onStage(const band::Musician& musician);
// The musician's monitor is a matrix on the console that is still theirs.
bool liveMix(const assistant::Model& model, const std::optional<band::Monitor>& monitor);
// The live monitor mixes of the band, and the sound tech's path.
std::set<std::string> usedMixes(const band::File& file, const assistant::Model& model);
// An unnamed, unfed, unlocked matrix nobody uses and no other planner holds.
bool freeMix(const Service& svc, const assistant::Model& model, std::string_view path,
             const std::set<std::string>& used);

// ---- Mix types set by hand ----

// The types a mix may be set to, in this order.
const std::vector<std::string>& settableMixTypes();
// Sets (an empty type clears) what the mix at path is for, with the
// current venue's floorplan.
base::Error SetMixType(const Service& svc, std::string_view path, std::string_view type);
// "a monitor mix" without an owner, else "Sam's in-ears", "James' wedge", "Ana's mix".
std::string monitorWordsFor(std::string_view type, std::string_view owner, std::string_view reason);

// ---- What a slot is for ----

struct SlotUse {
  std::string Use{};    // monitor, fx, room, group, house, recording, boost, leftover, free, other
  std::string Words{};  // "Sam's in-ears", "the house PA", "reverb send"
  std::string Owner{};  // the person whose mix it is (monitor only)
  bool operator==(const SlotUse&) const = default;
};

// What one request knows about the console's mixes; built once, then read.
struct MixesCtx {
  const Service* s = nullptr;
  std::shared_ptr<const assistant::Model> m{};
  const assistant::Values* v = nullptr;
  OutCtx c{};
  std::optional<band::File> f{};
  std::set<std::string> ours{};                     // lower-cased person words of the band
  std::set<std::string> used{};                     // usedMixes
  std::map<std::string, band::Musician> owners{};   // live monitor mix path → musician
  std::set<int> speech{};                           // channels of the band's speech mics
  std::optional<BusNeeds> cb{};                     // the band's playback and routing buses
  std::map<int64_t, band::Source> srcOf{};          // console channel → band source
  std::optional<MixTyper> t{};

  SlotUse classify(const assistant::Strip& slot) const;
  // The verdict on a slot the outputs context counts as a monitor mix.
  SlotUse monitorUse(const assistant::Strip& slot) const;
};
// On the model the change service holds now (it and its cache must exist).
MixesCtx mixesCtx(const Service& svc);
MixesCtx mixesCtxFor(const Service& svc, std::shared_ptr<const assistant::Model> model);
// "Sam's in-ears", "the choir's wedge".
std::string monitorWords(const band::Musician& musician);
// A room's name as it reads after "the": "the lobby", "the LOBBY".
std::string theRoom(std::string_view name);

// ---- Rooms and what they hear ----

// Mix path → "room", "house" or "stream"; and the typer it used.
std::pair<std::map<std::string, std::string>, MixTyper> outputKinds(const Service& svc,
                                                                    const assistant::Model& model);
bool isRoom(const Service& svc, const assistant::Model& model, const assistant::Strip& strip);
// The direct input, then every strip's sends and main assigns to the mix.
std::vector<RoomFeed> roomFeeds(const assistant::Model& model, std::string_view mix);
// Whose monitor the mix is, or "".
std::string monitorOwner(const Service& svc, std::string_view mix, const assistant::Strip& strip);

struct RoomAt {
  std::shared_ptr<const assistant::Model> Model{};
  const assistant::Strip* Strip = nullptr;  // into Model
};
// The room on the mix, for an operation that changes it; allowFree takes a
// free matrix too (it is about to be named). Refusals: the rooms-need error,
// "mix N isn't a room yet: name it first", ErrNotRoom.
base::Result<RoomAt> roomAt(const Service& svc, std::string_view mix, bool allowFree);
// Places the room on the mix on the current venue's plan (its marker, its
// speakers), or takes it off; the refusals of roomAt come back as they are.
// Taking a room off works even when the mix is no longer a room.
base::Error PlaceRoom(const Service& svc, const RoomPlaceRequest& req);

// ---- Free mixes and the ways to a room ----

struct WaySocket {
  std::string Port{};
  std::string Socket{};
  bool Stereo = false;
  std::string GoesTo{};
  bool Loose = false;
  bool operator==(const WaySocket&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    (void)o;
    return base::Fields(base::Field("port", &WaySocket::Port, "the socket"),
                        base::Field("socket", &WaySocket::Socket, "the socket in words"),
                        base::Field("stereo", &WaySocket::Stereo, "one side of a pair"),
                        base::Field("goes_to", &WaySocket::GoesTo, o, "where it goes"),
                        base::Field("loose", &WaySocket::Loose, o, "its stage box is not there"));
  }
};
struct RoomWay {
  std::string Kind{};  // leftover, unused, bus
  std::string Path{};
  int64_t Num = 0;
  std::string Name{};
  std::string Label{};
  std::string Why{};
  std::vector<WaySocket> Sockets{};
  bool Fed = false;
  std::string Needs{};
  bool operator==(const RoomWay&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    (void)o;
    return base::Fields(base::Field("kind", &RoomWay::Kind, "leftover, unused or bus"),
                        base::Field("path", &RoomWay::Path, "the mix"),
                        base::Field("num", &RoomWay::Num, "its number"),
                        base::Field("name", &RoomWay::Name, "its console name"),
                        base::Field("label", &RoomWay::Label, "the way in words"),
                        base::Field("why", &RoomWay::Why, "why it is offered"),
                        base::Field("sockets", &RoomWay::Sockets, "the sockets that carry it"),
                        base::Field("fed", &RoomWay::Fed, "something is sent to it"),
                        base::Field("needs", &RoomWay::Needs, o, "what must change first"));
  }
};
struct RoomChannel {
  int64_t Ch = 0;
  std::string Name{};
  bool Speech = false;
  bool operator==(const RoomChannel&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    (void)o;
    return base::Fields(base::Field("ch", &RoomChannel::Ch, "the channel"),
                        base::Field("name", &RoomChannel::Name, "its label"),
                        base::Field("speech", &RoomChannel::Speech, o, "a speech mic"));
  }
};
void to_json(base::Json& j, const WaySocket& v);
void to_json(base::Json& j, const RoomWay& v);
void to_json(base::Json& j, const RoomChannel& v);

// The matrices free for a new use, uncarried ones first.
std::vector<std::string> freeMixes(const Service& svc, const assistant::Model& model);
// Mix id ("BUS.3", "MTX.2") → the sockets that carry it.
using MixSockets = std::map<std::string, std::vector<WaySocket>>;
// leftoverMixes, then busWays. sockets, when given, is mixSockets of the
// outputs page the caller read already.
std::vector<RoomWay> roomWays(const Service& svc, const assistant::Model& model, const MixSockets* sockets = nullptr);
// The channels a room can be given to hear (the change service's model).
std::vector<RoomChannel> RoomChannels(const Service& svc);
// The free buses, uncarried ones first.
std::vector<std::string> freeBuses(const Service& svc, const assistant::Model& model);
// The sockets of the outputs page (Outputs) by the mix they carry.
MixSockets mixSockets(const Service& svc);
MixSockets mixSockets(const OutputsView& page);
std::vector<RoomWay> leftoverMixes(const Service& svc, const assistant::Model& model,
                                   const MixSockets* sockets = nullptr);
std::vector<RoomWay> busWays(const Service& svc, const assistant::Model& model, const MixSockets* sockets = nullptr);
// Keeps a room set up on a spare bus with the current venue; false when
// there is none or the edit failed.
bool noteBusRoom(const Service& svc, std::string_view bus, std::string_view name);
// "/ch/3/send/5" for bus 5, "/ch/3/send/MX2" for matrix 2.
std::string sendBase(std::string_view source, const assistant::Strip& mix);
// "BUS.5", "MTX.2".
std::string mixID(const assistant::Strip& mix);
// "spare mix 5", "mix 2".
std::string mixWords(const assistant::Strip& mix);

// ---- Speech and main 1 ----

// "talkback", "table", "lectern", "lav", "headset", "handheld", or "" for a
// source that is no PA microphone.
std::string PAMicKind(const band::Musician& musician, const band::Source& source);
// The speech channels of the band file on the model: one record per
// console channel (the first source on it), sorted by channel.
std::vector<feedback::Channel> speechChannels(const Service& svc, const assistant::Model& model);

struct MainFeed {
  std::string Path{};
  double Level = 0;
  bool operator==(const MainFeed&) const = default;
};
// What each input gives main 1, directly or through post-fader bus sends,
// at most +10 dB.
std::vector<MainFeed> mainOneFeeds(const assistant::Model& model);
// A hint when a new room is given the main room's name; else "".
std::string MainRoomHint(std::string_view name);

}  // namespace tovanel::stage
