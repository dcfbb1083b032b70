#pragma once
// Rooms: the other places that hear the show, each fed by a matrix or a
// spare bus, and the house on the mains. A room is named, muted and leveled
// here, given the ceiling-speaker EQ, and one part of what it hears (speech,
// band, music, the main mix) is stepped up or down against the rest by a
// rebalance of its sends alone. The rooms view lists them with the house
// and livestream outputs, the free matrices, the monitor mixes and the
// venue's spaces framed against them. Every console change is one journal
// entry whose reason begins "Rooms: ".
//
//   auto view = stage::rooms::Rooms(svc);                       // read afresh each call
//   auto set = stage::rooms::SetRoom(svc, ctx, "/mtx/3", {.Name = "Cry room"});  // set->Entry, set->Notes
//   auto step = stage::rooms::RoomHears(svc, ctx, "/mtx/3", "music", -1);   // 3 dB down
//
// The floorplan pages learn the console's rooms from this view once the
// start-up code has called UseRoomsView on the service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/osc/osc.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/plain.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/roster/discover.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::rooms {


// ---- Room settings and the ceiling-speaker EQ ----

// What a caller wants changed on a room; an absent field stays as it is.
struct RoomChange {
  std::optional<std::string> Name{};
  std::optional<bool> Muted{};
  std::optional<double> FaderDB{};
};

// One setting of the ceiling-speaker EQ, at the mix path + "/eq/" + Key.
struct EQSetting {
  std::string Key{};
  osc::Value Value{nullptr};  // a number or a text, sent as it is
  std::string Say{};
};

struct EQPlan {
  std::string Path{};
  std::string Room{};
  std::vector<std::string> Lines{};
  std::vector<assistant::SetRequest> Changes{};
  bool Already = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &EQPlan::Path, "the room's mix"),
                        base::Field("room", &EQPlan::Room, "its display name"),
                        base::Field("lines", &EQPlan::Lines, "one line per change"),
                        base::Field("changes", &EQPlan::Changes, "the console writes"),
                        base::Field("already", &EQPlan::Already, base::kOmitEmpty, "nothing to change"));
  }
};
void to_json(base::Json& j, const EQPlan& v);

struct RoomSet {
  std::optional<assistant::Entry> Entry{};  // none when nothing needed changing
  // What the console made of a value it doesn't take as asked, one sentence
  // each: a level held to its -144 to +10 dB, a name fitted to its 16
  // characters without backslashes.
  std::vector<std::string> Notes{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
};
// Names, mutes and levels the room as one journal entry; none with no error
// when nothing needed changing (the lock is then not looked at). A level
// or a name the console can't take as asked is held or fitted to what it
// takes, and Notes say so, also when nothing then needs changing.
base::Result<RoomSet> SetRoom(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                              const RoomChange& change);
// The fifteen settings, a fresh list each call.
std::vector<EQSetting> ceilingSettings();
// The settings the mix does not have yet, in table order.
std::vector<EQSetting> ceilingChanges(const assistant::Values& values, std::string_view mix);
// ceilingChanges is empty: stops at the first setting the mix lacks.
bool ceilingInPlace(const assistant::Values& values, std::string_view mix);
// Whether the mix's EQ has the setting: false only once the console is
// known to run the standard EQ there without that parameter (a console
// whose mix EQ has no tilt or mix), so it is neither planned nor lacking.
bool ceilingSettable(const assistant::Values& values, std::string_view mix, const EQSetting& s);
base::Result<EQPlan> CeilingEQ(const Service& svc, std::string_view mix);

struct CeilingApplied {
  std::optional<EQPlan> Plan{};  // as planned now; absent when the room was refused
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
  // After the apply, read back: the plan's lines are those of the settings
  // that hold, and Kept says what the console kept instead ("" for none).
  std::string Kept{};
};
// Plans again; expect is the number of changes the preview showed.
CeilingApplied ApplyCeilingEQ(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                              int64_t expect);

// ---- What a room hears ----

struct RoomPart {
  std::string Key{};  // speech, band, music, main
  std::string Label{};
  std::vector<std::string> Members{};
  double LevelDB = -144;
  std::string Words{};

  bool operator==(const RoomPart&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &RoomPart::Key, "speech, band, music or main"),
                        base::Field("label", &RoomPart::Label, "the part's name"),
                        base::Field("members", &RoomPart::Members, "the strips in it"),
                        base::Field("level_db", &RoomPart::LevelDB, "its loudest send, dB"),
                        base::Field("words", &RoomPart::Words, "its members in words"));
  }
};
void to_json(base::Json& j, const RoomPart& v);

// The parts of what the mix hears, speech, band, music, main; never fails.
std::vector<RoomPart> roomParts(const Service& svc, const std::shared_ptr<const assistant::Model>& model,
                                const std::vector<RoomFeed>& feeds);

struct RoomStep {
  std::optional<rebalance::RebalancePlan> Plan{};  // also with the "can't go further" refusal
  levels::RebalanceRequest Request{};
  base::Error Err{};
};
// Steps: -3 to -1 down, 1 to 3 up, 3 dB each. Changes nothing.
RoomStep PlanRoomHears(const Service& svc, std::string_view mix, std::string_view part, int steps);
// The step planned and applied through Rebalance as one journal entry.
rebalance::Rebalanced RoomHears(const Service& svc, const assistant::Context& ctx, std::string_view mix,
                     std::string_view part, int steps);
// The band's speech mics sent into the room on top, at -10 dB after the fader.
base::Result<assistant::Recorded> AddRoomSpeech(const Service& svc, const assistant::Context& ctx, std::string_view mix);

// ---- The rooms view ----

struct FreeMatrix {
  std::string Path{};
  int64_t Num = 0;
  bool operator==(const FreeMatrix&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &FreeMatrix::Path, "the matrix"), base::Field("num", &FreeMatrix::Num, "its number"));
  }
};

struct RoomMonitor {
  std::string Path{};
  int64_t Num = 0;
  std::string Name{};
  std::string Type{};
  std::string Who{};
  bool operator==(const RoomMonitor&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &RoomMonitor::Path, "the matrix"),
                        base::Field("num", &RoomMonitor::Num, "its number"),
                        base::Field("name", &RoomMonitor::Name, "its display name"),
                        base::Field("type", &RoomMonitor::Type, "iem, wedge or headphones"),
                        base::Field("who", &RoomMonitor::Who, base::kOmitEmpty, "whose monitor it is"));
  }
};

struct Room {
  std::string Path{};
  int64_t Num = 0;
  std::string Source{};
  std::string Name{};
  bool Muted = false;
  double FaderDB = 0;
  std::vector<RoomFeed> Feeds{};
  bool EQOn = false;
  bool CeilingEQ = false;
  std::string Locked{};
  std::vector<patch::OutputRow> Outs{};
  std::optional<patch::OutputCheck> Check{};
  std::vector<RoomPart> Parts{};
  bool AddSpeech = false;
  std::string Type{};
  bool Main = false;
  std::string TypeWhy{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &Room::Path, "the mix's console path"),
                        base::Field("num", &Room::Num, "its number"),
                        base::Field("source", &Room::Source, "its output-source id"),
                        base::Field("name", &Room::Name, "its console name"),
                        base::Field("muted", &Room::Muted, "muted"),
                        base::Field("fader_db", &Room::FaderDB, "its fader, dB"),
                        base::Field("feeds", &Room::Feeds, "what it hears"),
                        base::Field("eq_on", &Room::EQOn, "its EQ is in"),
                        base::Field("ceiling_eq", &Room::CeilingEQ, "it has the ceiling-speaker EQ"),
                        base::Field("locked", &Room::Locked, o, "why it may not be changed"),
                        base::Field("outs", &Room::Outs, "the outputs that carry it"),
                        base::Field("check", &Room::Check, o, "the outputs page's check"),
                        base::Field("parts", &Room::Parts, "the parts of what it hears"),
                        base::Field("add_speech", &Room::AddSpeech, o, "the speech mics can be added"),
                        base::Field("type", &Room::Type, "its output kind"),
                        base::Field("main", &Room::Main, o, "one of the mains"),
                        base::Field("type_why", &Room::TypeWhy, o, "why it has its type"));
  }
};

// A space of the venue as the rooms view frames it.
struct RoomFrame {
  floor::Space Space{};
  bool Saved = false;
  bool Shared = false;
  bool Usher = false;
  bool Balance = false;
  bool operator==(const RoomFrame&) const = default;
};

struct RoomsView {
  std::vector<Room> Rooms{};
  std::vector<FreeMatrix> Free{};
  std::vector<std::string> MonitorMixes{};
  std::vector<RoomMonitor> MonitorList{};
  std::vector<mixes::RoomWay> Ways{};
  std::vector<mixes::RoomChannel> Channels{};
  std::vector<RoomFrame> Spaces{};
  std::vector<Room> House{};
  std::vector<Room> Stream{};
  std::string MainRoom{};
  std::vector<roster::DiscChoice> OutputTypes{};
  bool Venue = false;
};
void to_json(base::Json& j, const FreeMatrix& v);
void to_json(base::Json& j, const RoomMonitor& v);
void to_json(base::Json& j, const Room& v);
void to_json(base::Json& j, const RoomFrame& v);
void to_json(base::Json& j, const RoomsView& v);

// The view, read afresh from the console, band file and venue list.
base::Result<RoomsView> Rooms(const Service& svc);
// The view's rooms alone, in its order, from the model given: path, number,
// name, mute and fader, with none of the feeds, parts and outputs the view
// adds. A GO finds what it opens and closes with it on the strips it reads.
std::vector<Room> RoomList(const Service& svc, const assistant::Model& model);
// One row from the strip and its feeds, before the view finishes it.
Room roomRow(const Service& svc, const assistant::Model& model, const assistant::Strip& strip,
             std::vector<RoomFeed> feeds);
// "Main mix", the output's name, "Main 2", "Spare mix 12", "Mix 3".
std::string cardLabel(const Room& out);
// The default room, the stored spaces, then the rooms of their own.
std::vector<RoomFrame> buildFrames(const std::vector<floor::Space>& spaces, const RoomsView& view);
std::vector<RoomFrame> roomFrames(const Service& svc, const RoomsView& view);

// Hands the floorplan pages (floor/floorplan_service.h) this view's rooms.
void UseRoomsView(const Service& svc);

// ---- Setting up a room ----

// The request, the same for the preview and the apply.
struct RoomSetup {
  std::string Name{};
  std::string Hears{};  // main (or empty), pastor, custom, copy
  std::vector<int64_t> Channels{};
  std::string Copy{};    // the room to copy, by its mix path
  std::string Output{};  // the socket for the room's amplifier, "A.3"
  bool Stereo = false;
  std::string GoesTo{};
  bool CeilingEQ = false;
  double LevelDB = 0;
  std::string Reuse{};  // a leftover or unused matrix chosen as the way
  std::string Bus{};    // a spare bus chosen as the way
  std::string Slot{};   // the mix the set-up was started from
  std::string Expect{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("name", &RoomSetup::Name, "the room's name"),
                        base::Field("hears", &RoomSetup::Hears, "main, pastor, custom or copy"),
                        base::Field("channels", &RoomSetup::Channels, o, "the channels, for custom"),
                        base::Field("copy", &RoomSetup::Copy, o, "the room to copy"),
                        base::Field("output", &RoomSetup::Output, o, "the output socket"),
                        base::Field("stereo", &RoomSetup::Stereo, "stereo, else mono"),
                        base::Field("goes_to", &RoomSetup::GoesTo, o, "where the socket goes"),
                        base::Field("ceiling_eq", &RoomSetup::CeilingEQ, "put the ceiling-speaker EQ on"),
                        base::Field("level_db", &RoomSetup::LevelDB, "the starting level, dB"),
                        base::Field("reuse", &RoomSetup::Reuse, o, "a leftover or unused matrix"),
                        base::Field("bus", &RoomSetup::Bus, o, "a spare bus"),
                        base::Field("slot", &RoomSetup::Slot, o, "the mix it was started from"),
                        base::Field("expect", &RoomSetup::Expect, o, "the preview's token"));
  }
};
void from_json(const base::Json& j, RoomSetup& v);

struct RoomSetupPlan {
  std::string Mix{};
  int64_t Num = 0;
  std::string Source{};
  std::string Way{};  // free, leftover, unused, bus
  std::string Name{};
  std::string Reused{};
  std::string Hint{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
  bool Full = false;
  std::vector<mixes::RoomWay> Ways{};
  bool NoWay = false;
  std::optional<RoomMonitor> Adopt{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    using P = RoomSetupPlan;
    return base::Fields(base::Field("mix", &P::Mix, o, "the mix's strip path"),
                        base::Field("num", &P::Num, o, "its number"),
                        base::Field("source", &P::Source, o, "the mix as an output source"),
                        base::Field("way", &P::Way, o, "how the mix was found"),
                        base::Field("name", &P::Name, "the room's name"),
                        base::Field("reused", &P::Reused, o, "a reused matrix's name before"),
                        base::Field("hint", &P::Hint, o, "the main room's hint"),
                        base::Field("lines", &P::Lines, "what the plan does"),
                        base::Field("warnings", &P::Warnings, "warnings"),
                        base::Field("changes", &P::Changes, "the console changes in order"),
                        base::Field("token", &P::Token, "the plan token"),
                        base::Field("full", &P::Full, o, "no matrix was free"),
                        base::Field("ways", &P::Ways, "the ways to a room, when looked for"),
                        base::Field("no_way", &P::NoWay, o, "no mix could be found"),
                        base::Field("adopt", &P::Adopt, o, "a matrix named like the room already"));
  }
};
void to_json(base::Json& j, const RoomSetupPlan& v);

struct RoomSetUp {
  std::optional<RoomSetupPlan> Plan{};  // absent when planning failed
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
};
// The preview of a new room: the mix chosen (and claimed for a while),
// named, what it hears, mono or stereo, EQ, level and its socket. A plan
// with NoWay set comes back without an error.
base::Result<RoomSetupPlan> PlanRoomSetup(Service& svc, const RoomSetup& req);
// Plans again; req.Expect is the preview's token (else ErrStale). One
// journal entry; a bus room is then kept with the place and the socket's
// label stored, failing only as warnings.
RoomSetUp SetUpRoom(Service& svc, const assistant::Context& ctx, const RoomSetup& req);

// ---- The venue's rooms and what an output is for ----

// One change to the stored rooms, as the rooms page sends it: an absent
// field leaves that part as it is.
struct SpaceEdit {
  std::string ID{};  // the frame's id in the rooms view; empty for a new room
  std::optional<std::string> Name{};
  std::optional<std::string> Areas{};
  std::optional<std::string> Add{};     // an output's path to add
  std::optional<std::string> Remove{};  // an output's path to take out
  bool Delete = false;
  std::vector<std::string> Outputs{};  // a new room's outputs, in order
};
// From {id, name, areas, add, remove, delete, outputs}.
void from_json(const base::Json& j, SpaceEdit& v);

struct SpaceEdited {
  RoomFrame Frame{};
  std::string Words{};  // "Lobby gets Mix 3, Lobby feeds foyer, porch"; empty when nothing changed
};
// Adds, renames, re-areas, re-outputs or removes a stored room of the
// current venue, as one floorplan edit. Nothing changes on the console.
// Without a current venue: ErrNoPlace (by identity).
base::Result<SpaceEdited> EditSpace(const Service& svc, const SpaceEdit& edit);
// "room-N" with N above every one given (mark, raised to it and to the
// spaces' own) that no stored space has: a removed room's id never names
// another, so an edit made for it can't land on a room added since.
std::string newSpaceID(const std::vector<floor::Space>& spaces, int64_t& mark);

// The output types the rooms view offers, in order: room, house, iem, wedge, stream.
const std::vector<std::string>& outputTypes();
// Sets what an output mix is for (an empty type clears one set by hand).
base::Error SetOutputType(const Service& svc, std::string_view path, std::string_view type);

struct RoomOutputList {
  RoomFrame Frame{};
  std::vector<Room> Outputs{};  // the frame's outputs in its order
};
// One frame of the rooms view, by id, with the records of its outputs.
base::Result<RoomOutputList> RoomOutputs(const Service& svc, std::string_view id);

}  // namespace tovanel::stage::rooms
