#pragma once
// What every mix slot of the console is for (buses 1–16, mains 1–4,
// matrices 1–8): claims on free mixes while plans are previews, the
// Monitors page and its tests, the mix types set by hand for a venue, the
// classification of one slot in words, what a mix hears, the ways to a new
// room and the bus names of the band. Everything here reads the console
// model and the band file; the only writes are a venue's floorplan, through
// the venue list's one edit path (SetMixType, noteBusRoom, noteRoomUse).
//
//   auto ctx = stage::mixes::mixesCtx(svc);
//   for (const auto& path : ctx.m->Order) {
//     const auto& s = ctx.m->Strips.at(path);
//     if (s.Kind == "bus") show(ctx.classify(s));   // {"fx", "reverb send", ""}
//   }
//   auto picked = stage::mixes::pickMix(svc, model, {"/mtx/1", "/mtx/2"}, "monitors", "Sam's mix");

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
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
namespace floor { struct RoomPlaceRequest; }
}  // namespace tovanel::stage

namespace tovanel::stage::mixes {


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
// The mixes someone has: usedMixes, and every other mix the band file gives
// a musician, live on the console or not. A mix the band file still gives
// someone is theirs even while the console shows it unnamed and silent.
std::set<std::string> takenMixes(const band::File& file, const assistant::Model& model);
// The musician the band file gives the mix at path as their monitor, or
// null (the last in band order, as a person is found by name).
const band::Musician* mixGivenTo(const band::File& file, std::string_view path);
// A matrix free for a new use, the one rule every chooser asks: the
// console gives it to nobody (unnamed, nothing sent to it, unlocked), the
// band file gives it to nobody (not in taken: takenMixes, less any the
// caller may take itself), no planner but by (the one asking: "monitors"
// for someone's monitor mix, "rooms" for a room) holds a claim on it, and
// a type the venue set for it by hand is by's kind of mix.
bool freeMix(const Service& svc, const assistant::Model& model, std::string_view path,
             const std::set<std::string>& taken, std::string_view by = "monitors");

// ---- The band file's side of a monitor set-up ----

// Each musician's monitor entry and no-monitor flag, by name, and the sound
// tech: what a monitor set-up writes into the band file.
struct MonitorEntries {
  std::map<std::string, std::pair<std::optional<band::Monitor>, bool>> Musicians{};
  std::optional<band::Tech> Tech{};
  bool operator==(const MonitorEntries&) const = default;
};
MonitorEntries monitorEntriesOf(const band::File& file);
// Keeps what a set-up (the starting mixes, a monitor given, the sound
// tech) changed in the band file, from before to after, with its journal
// entry, so the journal's undo takes the band file's part back with the
// console's and a redo writes it again. In memory only, the latest few.
void rememberMonitorStep(const Service& svc, int64_t entry, const MonitorEntries& before, const MonitorEntries& after);
// The journal's hook after an undo or redo ("undo", "redo") of an entry:
// the monitor entries its set-up wrote go back, or come again, each only
// while the band file still holds what the set-up or its undo left there
// (an edit since is kept). A band file that can't be saved is logged.
void followMonitorStep(const Service& svc, const assistant::Entry& reversed, std::string_view kind);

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
  patch::OutCtx c{};
  std::optional<band::File> f{};
  std::set<std::string> ours{};                    // lower-cased person words of the band
  std::set<std::string> used{};                    // usedMixes
  std::map<std::string, band::Musician> owners{};  // live monitor mix path → musician
  std::map<std::string, band::Musician> given{};   // any other mix path the band file gives → musician
  std::set<int> speech{};                          // channels of the band's speech mics
  std::optional<BusNeeds> cb{};                    // the band's playback and routing buses
  std::map<int64_t, band::Source> srcOf{};         // console channel → band source
  std::optional<MixTyper> t{};

  SlotUse classify(const assistant::Strip& slot) const;
  // What feeds the slot in a sentence ("Vocals and Band + a direct input")
  // and how many things do: channels, mixes and the direct input.
  std::pair<std::string, int64_t> feeds(std::string_view path) const;
  // The channels and aux inputs that feed a slot, summed up: "the speech mic
  // (Pulpit)", "Kick, Snare and Hat", "8 channels, mostly drums". Not empty.
  std::string chanWords(const std::vector<const assistant::Strip*>& chans) const;
  // "vocals", "drums", "tracks", "guitars", "keys", or "".
  std::string chanKind(const assistant::Strip& ch) const;
  // The verdict on a slot the outputs context counts as a monitor mix.
  SlotUse monitorUse(const assistant::Strip& slot) const;
};
// On the model the change service holds now (it and its cache must exist).
MixesCtx mixesCtx(const Service& svc);
MixesCtx mixesCtxFor(const Service& svc, std::shared_ptr<const assistant::Model> model);
// The same on an outputs context the caller built on that model already,
// and the speech mics (speechChannels on that model) when read already.
MixesCtx mixesCtxFor(const Service& svc, patch::OutCtx out, const std::vector<feedback::Channel>* speech = nullptr);
// "Sam's in-ears", "the choir's wedge".
std::string monitorWords(const band::Musician& musician);
// A room's name as it reads after "the": "the lobby", "the LOBBY".
std::string theRoom(std::string_view name);

// ---- Rooms and what they hear ----

// Mix path → "room", "house" or "stream"; and the typer it used.
std::pair<std::map<std::string, std::string>, MixTyper> outputKinds(const Service& svc,
                                                                    const assistant::Model& model);
// The same on the typer and bus rooms of an outputs context of that model
// the caller built already.
std::pair<std::map<std::string, std::string>, MixTyper> outputKinds(const assistant::Model& model, const patch::OutCtx& out);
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
base::Error PlaceRoom(const Service& svc, const floor::RoomPlaceRequest& req);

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
// The same with the mixes context of that model the caller built already.
std::vector<RoomWay> roomWays(const Service& svc, const MixesCtx& ctx, const MixSockets& sockets);
// The channels a room can be given to hear (the change service's model).
std::vector<RoomChannel> RoomChannels(const Service& svc);
// The same on a model and speech channels the caller has already.
std::vector<RoomChannel> roomChannelsOn(const assistant::Model& model, const std::set<int>& speech);
// The free buses, uncarried ones first.
std::vector<std::string> freeBuses(const Service& svc, const assistant::Model& model);
// The sockets of the outputs page (Outputs) by the mix they carry.
MixSockets mixSockets(const Service& svc);
MixSockets mixSockets(const patch::OutputsView& page);
std::vector<RoomWay> leftoverMixes(const Service& svc, const assistant::Model& model,
                                   const MixSockets* sockets = nullptr);
std::vector<RoomWay> leftoverMixes(const Service& svc, const MixesCtx& ctx, const MixSockets& sockets);
std::vector<RoomWay> busWays(const Service& svc, const assistant::Model& model, const MixSockets* sockets = nullptr);
// Keeps a room set up on a spare bus with the current venue; false when
// there is none or the edit failed.
bool noteBusRoom(const Service& svc, std::string_view bus, std::string_view name);
// The same for a mix set up as a room on the Rooms page: its type is set
// by hand to "room" and, with place, the bus becomes one of the venue's
// rooms. False without a current venue or when the venue wasn't saved.
bool noteRoomUse(const Service& svc, std::string_view mix, std::string_view name, bool place);
// "/ch/3/send/5" for bus 5, "/ch/3/send/MX2" for matrix 2.
std::string sendBase(std::string_view source, const assistant::Strip& mix);
// "BUS.5", "MTX.2".
std::string mixID(const assistant::Strip& mix);
// "spare mix 5", "mix 2".
std::string mixWords(const assistant::Strip& mix);

// ---- The Mixes page ----

// One output socket that carries a slot.
struct MixOut {
  std::string Port{};
  std::string Socket{};
  std::string GoesTo{};
  std::string Side{};
  bool Stereo = false;
  bool Loose = false;
  bool operator==(const MixOut&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("port", &MixOut::Port, "the output's port"),
                        base::Field("socket", &MixOut::Socket, "the physical socket"),
                        base::Field("goes_to", &MixOut::GoesTo, o, "where the socket goes"),
                        base::Field("side", &MixOut::Side, o, "the side of a stereo pair"),
                        base::Field("stereo", &MixOut::Stereo, o, "one side of a stereo pair"),
                        base::Field("loose", &MixOut::Loose, o, "its stage box is not there"));
  }
};

struct MixSlot {
  std::string Path{};
  std::string Kind{};  // main, bus, mtx
  int64_t Num = 0;
  std::string Name{};
  std::string Label{};
  std::string Use{};
  std::string Words{};
  std::string Owner{};
  std::string Feeds{};
  int64_t Fed = 0;
  std::vector<MixOut> Outs{};
  std::optional<patch::OutputCheck> Check{};
  double Fader = 0;
  bool Muted = false;
  std::string Locked{};
  bool operator==(const MixSlot&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &MixSlot::Path, "the slot's path"),
                        base::Field("kind", &MixSlot::Kind, "main, bus or mtx"),
                        base::Field("num", &MixSlot::Num, "its number"),
                        base::Field("name", &MixSlot::Name, o, "its console name"),
                        base::Field("label", &MixSlot::Label, "its label"),
                        base::Field("use", &MixSlot::Use, "what it is used for"),
                        base::Field("words", &MixSlot::Words, "its use in words"),
                        base::Field("owner", &MixSlot::Owner, o, "whose mix it is"),
                        base::Field("feeds", &MixSlot::Feeds, "what feeds it"),
                        base::Field("fed", &MixSlot::Fed, "how many things feed it"),
                        base::Field("outs", &MixSlot::Outs, "the sockets that carry it"),
                        base::Field("check", &MixSlot::Check, o, "the Outputs page's check"),
                        base::Field("fader_db", &MixSlot::Fader, "its fader, dB"),
                        base::Field("muted", &MixSlot::Muted, "its mute"),
                        base::Field("locked", &MixSlot::Locked, o, "why it may not be changed"));
  }
};

struct MixCounts {
  int64_t Free = 0;
  int64_t Leftover = 0;
  int64_t InUse = 0;
  bool operator==(const MixCounts&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("free", &MixCounts::Free, "free slots"),
                        base::Field("leftover", &MixCounts::Leftover, "slots left over from another band"),
                        base::Field("in_use", &MixCounts::InUse, "every other slot"));
  }
};

struct MixPerson {
  std::string Name{};
  std::string Role{};
  std::string Type{};
  bool Group = false;
  bool operator==(const MixPerson&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("name", &MixPerson::Name, "the person"),
                        base::Field("role", &MixPerson::Role, o, "their role"),
                        base::Field("type", &MixPerson::Type, o, "their monitor type"),
                        base::Field("group", &MixPerson::Group, o, "a group such as a choir"));
  }
};

struct MixesView {
  std::string Band{};
  std::vector<MixSlot> Slots{};
  MixCounts Counts{};
  std::vector<MixPerson> People{};
  std::vector<RoomChannel> Channels{};
  bool Reading = false;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("band", &MixesView::Band, o, "the band"),
                        base::Field("slots", &MixesView::Slots, "mains, buses, then matrices"),
                        base::Field("counts", &MixesView::Counts, "how the slots divide"),
                        base::Field("people", &MixesView::People, "people on stage with no monitor mix yet"),
                        base::Field("channels", &MixesView::Channels, "the channels a room can hear"),
                        base::Field("reading", &MixesView::Reading, o, "the console is being read"));
  }
};
void to_json(base::Json& j, const MixOut& v);
void to_json(base::Json& j, const MixSlot& v);
void to_json(base::Json& j, const MixCounts& v);
void to_json(base::Json& j, const MixPerson& v);
void to_json(base::Json& j, const MixesView& v);

// Every mix slot with its use, feeds, sockets, fader and lock. The one
// refusal: ErrMixesNeed.
base::Result<MixesView> Mixes(const Service& svc);

// ---- Freeing a leftover mix ----

struct FreePlan {
  std::string Path{};
  std::string Name{};  // the console name before freeing
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
  std::vector<MixOut> Outs{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &FreePlan::Path, "the slot"),
                        base::Field("name", &FreePlan::Name, "its name before freeing"),
                        base::Field("lines", &FreePlan::Lines, "what happens"),
                        base::Field("warnings", &FreePlan::Warnings, "what stays, and why"),
                        base::Field("changes", &FreePlan::Changes, "the console changes in order"),
                        base::Field("token", &FreePlan::Token, "the plan token"),
                        base::Field("outs", &FreePlan::Outs, "the sockets that carry it"));
  }
};
void to_json(base::Json& j, const FreePlan& v);

struct FreeResult {
  std::optional<FreePlan> Plan{};  // whenever one was built, also with an error
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
};
// The preview of freeing a leftover bus or matrix (unpatch: its output
// sockets carry nothing after). Changes nothing; refused in PlanReadiness's
// words (reading.h) while the console is still read or read again.
base::Result<FreePlan> PlanFree(const Service& svc, std::string_view path, bool unpatch);
// Plans again; token is the preview's (else ErrStale); one journal entry.
FreeResult FreeMix(const Service& svc, const assistant::Context& ctx, std::string_view path, bool unpatch,
                   std::string_view token);

// ---- A group bus from a free bus ----

struct GroupSetup {
  std::string Slot{};  // "/bus/N"
  std::string Name{};
  std::vector<int64_t> Channels{};
  std::string Expect{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("slot", &GroupSetup::Slot, "the bus"),
                        base::Field("name", &GroupSetup::Name, "the group's name as typed"),
                        base::Field("channels", &GroupSetup::Channels, "the channels to put in it"),
                        base::Field("expect", &GroupSetup::Expect, base::kOmitEmpty, "the preview's token"));
  }
};
void from_json(const base::Json& j, GroupSetup& v);

struct GroupPlan {
  std::string Path{};
  std::string Name{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &GroupPlan::Path, "the bus"),
                        base::Field("name", &GroupPlan::Name, "the group's name on the console"),
                        base::Field("lines", &GroupPlan::Lines, "what happens"),
                        base::Field("warnings", &GroupPlan::Warnings, "what the house hears differently"),
                        base::Field("changes", &GroupPlan::Changes, "the console changes in order"),
                        base::Field("token", &GroupPlan::Token, "the plan token"));
  }
};
void to_json(base::Json& j, const GroupPlan& v);

struct GroupResult {
  std::optional<GroupPlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
};
// The preview of a group on a free bus; sorts req.Channels. Changes nothing;
// refused as PlanFree is while the console is read.
base::Result<GroupPlan> PlanGroup(const Service& svc, GroupSetup& req);
// Plans again; req.Expect is the preview's token (else ErrStale).
GroupResult SetUpGroup(const Service& svc, const assistant::Context& ctx, GroupSetup req);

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

}  // namespace tovanel::stage::mixes
