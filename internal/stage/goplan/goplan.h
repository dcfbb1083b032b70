#pragma once
// The GO planner Go Live, the theater and house music share: one reviewed
// plan per step, cue or Go panel button before anything reaches the console.
// A planner (levels.h) collects the values a step wants; finish turns them
// into a GoPlan with the writes that really change something, the locked
// strips left out, a line per mute that changes and the levels in words.
// The time points' actions (open the rooms or the mains, the Go panel, the
// shutdown, a macro) are planned here, and so are the lists the show-day
// pages need: what a cue can act on, the Go panel's channels and the rooms
// that were opened and are muted again.
//
//   auto plan = stage::goplan::PlanActions(svc, point.Actions, macros);   // nothing is written
//   auto applied = svc.Apply(ctx, "Go Live: start", plan->Changes);
//   auto targets = stage::goplan::CueTargets(svc);
//   auto alerts = stage::goplan::RoomAlerts(svc, state.Rooms);
//
//   auto cue = stage::goplan::PlanCue(svc, changes, {.Kind = "speaker", .ButtonID = id, .Panel = panel}, state);
//   if (cue) apply cue->Changes, keep cue->Lead and cue->Ducked
//   else if (auto* plan = stage::goplan::RefusedPlan(cue.error())) show *plan beside the refusal
//
// Everything here only reads the console's values in the live cache (a
// cue's or a step's plan, on the strips it touches alone), the band file
// and the rooms; the caller applies a plan's changes as one journal entry.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/cues/cue.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/reading.h"
#include "internal/stage/rooms/rooms.h"

namespace tovanel::serviceplan {
class Store;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::goplan {


// ---- The plan of one step, cue or button ----

// What a GO's plan follows from, so that a plan made before its GO is sent
// only while none of it moved: the console's values at Paths, every value
// under each strip of Under ("/bus" for every bus) and, with Labels, what
// any strip's label is made of (its name, its input and that socket's
// name); beside the console, for a plan that read them, the band file as
// the band cache held it (null: none could be read) and the venue's
// hand-set mix types.
struct PlanReads {
  std::vector<std::string> Paths{};
  std::vector<std::string> Under{};
  bool Labels = false;
  bool Band = false;
  std::shared_ptr<const band::File> File{};
  std::optional<std::map<std::string, std::string>> MixTypes{};

  // Whether the plan follows from the console's value at path.
  bool Covers(std::string_view path) const;
};
// Whether the band file and the mix types the plan read are as they were
// (always for a plan that read neither).
bool FilesStand(const Service& svc, const PlanReads& reads);

struct GoPlan {
  std::vector<std::string> Words{};
  std::vector<std::string> Lines{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<levels::LevelChange> Levels{};
  std::string Monitors{};
  std::vector<std::string> Skipped{};
  std::vector<std::string> Rooms{};  // rooms this plan unmutes, for the room alerts
  bool OpenPanel = false;
  bool Shutdown = false;
  std::vector<std::string> Cues{};  // macro ids to play, repeats kept
  std::string Lead{};
  std::string LeadNote{};
  std::map<std::string, double> Ducked{};  // path → its value before a lead lowered it; the runner keeps it
  std::string House{};
  int64_t Track = 0;
  bool Backup = false;
  // The console as a plan that read its routing saw it: every strip's
  // label, name and input, for words about who is on a channel without the
  // whole console's model. None for a plan that read less.
  std::shared_ptr<const assistant::Model> Read{};
  // What a cue's plan made for a GO (CueOptions::WordsAfter) follows from,
  // when that is known: one that writes from the values at its writes alone,
  // or one that reads the routing for a lead or a ducking brought back and
  // nothing for the rooms, the mains or house music. None for any other.
  std::shared_ptr<const PlanReads> Reads{};
  // A plan made for a GO leaves its lines and levels to this, which the
  // caller runs (WordsNow) once the console has the change; none when they
  // are there already.
  std::function<void(GoPlan&)> Later{};
};
// words, lines, changes and levels always as lists; the rest left out when
// empty; Ducked, Read, Reads and Later never.
void to_json(base::Json& j, const GoPlan& v);
// Works out the lines and levels the plan left for later, once.
void WordsNow(GoPlan& plan);

// Completes the plan from the planner: the after-model from every wanted
// value (locked ones too), the kept requests, the lock sentences once each,
// a line per mute that changes, then the outputs' and the channels' levels.
void finish(const Service& svc, GoPlan& plan, const levels::Planner& p, const std::vector<std::string>& outputs,
            const std::vector<std::string>& channels);
// The same with the lines and levels left to plan.Later, which keeps the
// model the planner reads; for a GO, whose writes don't wait for its words.
void finishLater(const Service& svc, GoPlan& plan, const levels::Planner& p, std::shared_ptr<const assistant::Model> model,
                 std::vector<std::string> outputs, std::vector<std::string> channels);

// One line per output whose mute or fader moves, a path listed twice twice.
std::vector<levels::LevelChange> outputLevels(const assistant::Model& before, const assistant::Model& after,
                                      const std::vector<std::string>& outputs);
// "muted", "on, fader all the way down" or "on at %+.1f dB".
std::string outputState(const assistant::Strip& strip);

// ---- The time points' actions ----

// A macro id to its name, "" when unknown.
using MacroNamer = std::function<std::string(std::string_view id)>;
// The namer's name for the id, else the id itself.
std::string macroName(const MacroNamer& names, std::string_view id);

// The rooms view, read once: each call reads until one read gives a view,
// then keeps it; a failed read is tried again next time.
class RoomsOnce {
 public:
  using Reader = std::function<base::Result<rooms::RoomsView>()>;
  explicit RoomsOnce(Reader read) : read_(std::move(read)) {}
  base::Result<const rooms::RoomsView*> operator()();

 private:
  Reader read_;
  std::optional<rooms::RoomsView> view_;
};

// The main strips in use (named, or fed by any strip), main 1 to 4.
std::vector<const assistant::Strip*> mainsInUse(const assistant::Model& model);
// The rooms an action acts on, in the view's order: all of them, the
// console paths the target lists, or by default every room whose name
// doesn't say it is a choir, chancel, stage, monitor, wedge or foldback.
std::vector<rooms::Room> goRooms(const rooms::RoomsView& view, std::string_view target, bool all);
// "the lobby and cry room"; "the rooms" for none.
std::string RoomWords(const std::vector<std::string>& names);
// Every room and every main in use muted; their paths, rooms first.
std::vector<std::string> shutdown(levels::Planner& p, const rooms::RoomsView& view);

// Adds one action to the planner and the plan; an error only when the rooms
// can't be read. Kinds it doesn't know are left alone.
base::Error planAction(levels::Planner& p, GoPlan& plan, const serviceplan::Action& action, RoomsOnce& rooms,
                       std::vector<std::string>& outputs, const MacroNamer& names);
// The reviewed plan of one time point's actions. Refusals: "Go Live needs
// the state cache and the assistant (both on by default)"; PlanReadiness's
// while the console is still read or read again.
// With words_after, the lines and levels are left to the plan's Later.
base::Result<GoPlan> PlanActions(const Service& svc, const std::vector<serviceplan::Action>& actions,
                                 const MacroNamer& names, bool words_after = false);

// ---- A cue, a Go panel button or a step as one plan ----

// Who asks and from where; every field may be empty.
struct CueOptions {
  std::string Kind{};      // the Go panel button's kind; only "speaker" changes the plan
  std::string ButtonID{};  // the button pressed
  std::vector<serviceplan::Button> Panel{};
  std::string Lead{};  // the lead chosen at the press; wins over the record's
  MacroNamer MacroName{};
  bool NoHouseCard = false;  // no live recorder card, so house music can't play
  bool WordsAfter = false;   // the lines and levels left to the plan's Later (finishLater)
  // The values the console held before a plan's writes, laid over the
  // cache's when its words are worked out once the writes are out.
  std::shared_ptr<const assistant::Values> Before{};

  // The label of the first button of Panel with ButtonID, else "this button".
  std::string selfLabel() const;
};

// A cue refused with the plan as far as it got (a monitor mix would
// change, or the other vocals' rebalance failed): not finished, it carries
// words and Monitors, no changes, which the pages show beside the refusal.
// base::Is and base::As see through to Err.
struct CueRefused {
  base::Error Err{};
  GoPlan Plan{};
  std::string Message() const { return Err.Message(); }
};
// The plan a cue's refusal came with (CueRefused), nullptr for none.
const GoPlan* RefusedPlan(const base::Error& err);

// The reviewed plan of one cues::Changes record, which the caller cleaned:
// the earlier lead's ducking carried over or brought back, the record's
// actions, mutes, levels, the other speakers' mics closed, the lead vocal
// boosted with the other vocals ducked, macros, house music and a backup.
// Refusals: "Go Live needs the state cache and the assistant (both on by
// default)"; PlanReadiness's; "a song's lead needs the band file, with its vocals and boost
// bus"; LeadChanges' own; ErrWouldChangeMonitor wrapped with its sentence,
// and the rebalance's, as a CueRefused with the plan.
base::Result<GoPlan> PlanCue(const Service& svc, const cues::Changes& changes, const CueOptions& opts,
                             const golive::live::ServiceState& state);

// The "/ch/N" at the start of the path, or "".
std::string stripOf(std::string_view path);
// The distinct channel strips behind the ducked paths, sorted as text.
std::vector<std::string> duckedPaths(const std::map<std::string, double>& ducked);
// The gentle cut on one of the vocal's free EQ bands, the values it replaces
// kept in ducked (the first value stays); whether a band was used.
bool duckEQ(levels::Planner& p, const assistant::Values& values, std::string_view channel,
            std::map<std::string, double>& ducked);
// One other vocal in the ducking's phrase, or none when nothing touched it.
std::optional<std::string> duckWords(std::string_view label, bool moved, bool cut);
// Each path once, at its first place.
std::vector<std::string> dedupe(const std::vector<std::string>& paths);

// ---- What a cue can act on ----

struct CueTarget {
  std::string Path{};
  std::string Label{};
  std::string Kind{};  // source, bus, mix or dca
  bool Muted = false;
  double Fader = 0;
  bool Vocal = false;
  bool Room = false;
  bool Main = false;
  std::string Player{};
  bool House = false;

  bool operator==(const CueTarget&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &CueTarget::Path, "the strip's console path"),
                        base::Field("label", &CueTarget::Label, "its label"),
                        base::Field("kind", &CueTarget::Kind, "source, bus, mix or dca"),
                        base::Field("muted", &CueTarget::Muted, "muted now"),
                        base::Field("fader_db", &CueTarget::Fader, "its fader, dB"),
                        base::Field("vocal", &CueTarget::Vocal, o, "carries a vocal of the band"),
                        base::Field("room", &CueTarget::Room, o, "feeds one of the rooms"),
                        base::Field("main", &CueTarget::Main, o, "a main in use"),
                        base::Field("player", &CueTarget::Player, o, "whose source lands on it"),
                        base::Field("house", &CueTarget::House, o, "the house-music strip"));
  }
};
void to_json(base::Json& j, const CueTarget& v);

struct CueGroup {
  std::string ID{};
  std::string Label{};
  std::vector<std::string> Paths{};

  bool operator==(const CueGroup&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &CueGroup::ID, "the group's id"),
                        base::Field("label", &CueGroup::Label, "its name"),
                        base::Field("paths", &CueGroup::Paths, "its strips' paths"));
  }
};
void to_json(base::Json& j, const CueGroup& v);

struct CueTargetList {
  std::vector<CueTarget> Targets{};
  std::vector<CueGroup> Groups{};
  bool House = false;  // a house-music strip exists
  bool Card = false;   // the card slot holds the live recorder card
};
// Every strip a cue can act on with the ready-made groups. Never fails.
CueTargetList CueTargets(const Service& svc);

struct PanelChannel {
  std::string Path{};
  std::string Label{};
  bool Vocal = false;

  bool operator==(const PanelChannel&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &PanelChannel::Path, "the channel's path"),
                        base::Field("label", &PanelChannel::Label, "its label"),
                        base::Field("vocal", &PanelChannel::Vocal, base::kOmitEmpty, "a vocal of the band"));
  }
};
void to_json(base::Json& j, const PanelChannel& v);
// The channels the Go panel offers, vocals first. Never fails.
std::vector<PanelChannel> PanelChannels(const Service& svc);

// What the cue preview, the cue pages and Go Live share.
//
// The service whose Go panel is in use: the one of that id (its absence is
// the store's not-found error); without an id today's (the store's clock),
// else the first dated today or later, else the last one, none without
// services. A store that can't be read is its error.
base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id = "");
// Whether Go Live can run: none with the service plans and the stage
// service, else ErrGoLiveNoPlans (no plans) or ErrGoLiveNeeds (no stage
// service), in that order.
base::Error GoLiveNeeds(const serviceplan::Store* plans, const Service* svc);
// Whether the console holds the card that plays house music: the text of
// /cards/$type is exactly "WLIVE". False without a stage service, its
// change service or that one's state cache.
bool HasHouseCard(const Service* svc);
// A naming function for people's eyes: a strip's label as the cue pages
// list it (its name, the band's name for its channel, its input socket's
// name), read from the live cache on the first ask for it, else a macro's
// name (macros may be unset), else a strip's place ("bus 3"), else the
// text. Safe to share between threads.
std::function<std::string(std::string_view)> CueNamer(const Service* svc, MacroNamer macros);

// The opened rooms muted now; the rooms view is not read for none.
base::Result<std::vector<rooms::Room>> RoomAlerts(const Service& svc, const std::vector<std::string>& opened);

// The path's label: the strip's, else "Channel 3", "Bus 03"..., else the path.
std::string label(const assistant::Model& model, std::string_view path);
// Channel path → the name of the band source placed on it.
std::map<std::string, std::string> channelNames(const band::File* file);
// The band's name for an unnamed channel, else label.
std::string namedLabel(const assistant::Model& model, const std::map<std::string, std::string>& names,
                        std::string_view path);
// "/aux/1" to "/aux/8", then "/ch/1" to "/ch/40".
const std::vector<std::string>& stripPaths();
// The first of stripPaths named "HOUSE" in any case, or "".
std::string HouseStrip(const assistant::Values& values);

}  // namespace tovanel::stage::goplan
