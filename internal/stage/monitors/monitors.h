#pragma once
// The players' monitor mixes on the console's matrices: how loud each
// source starts in a person's mix (its class, the starting-level table and
// the sends that bring a matrix to that state), starting mixes for the
// whole band, and a monitor for one person on the spot. The plans are
// previews; an apply plans again, writes the reviewed changes as one
// journal entry and then records the monitors in the band file.
//
//   auto plan = stage::monitors::StartingMixesFor(svc, "");        // "missing" or "all"
//   auto [fresh, entry, err] = stage::monitors::ApplyStartingMixes(svc, ctx, "", plan->Changes.size(), plan->Token);
//
//   auto give = stage::monitors::GiveMonitorOn(svc, "Ana", "wedge", "");
//   auto [again, e, err2] = stage::monitors::ApplyGiveMonitor(svc, ctx, "Ana", "wedge", give->Path,
//                                                             give->Changes.size(), give->Token);
//
// Every planner here shares one snapshot of the console per plan (a MixCtx)
// and one classification of sources (classify), which the sound tech's
// headphone mix uses too.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/mixes/busneeds.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::monitors {


// ---- Starting send levels ----

// What a source is to a listener's mix.
enum class SourceClass {
  kOther,       // instruments, keyboards, guitars, speaking mics
  kVocal,       // a singer's vocal mic
  kRhythm,      // kick, snare, electronic drums, a stereo drum pair, bass
  kKit,         // any other source of a drummer
  kPlayback,    // playback tracks
  kClick,       // a click
  kCue,         // spoken cues
  kInEarsOnly,  // a source marked for in-ears only
  kTalkback,    // the talkback mic
  kMDMic,       // the music director's mic
  kRoomMic,     // an audience or room mic
};

// The class of a source; owner may be null (playback, the venue's mics).
SourceClass classify(const band::Source& source, const band::Musician* owner);

// The level (dB) the source starts at in the listener's mix; none when it
// does not belong in that mix at all.
std::optional<double> startLevel(const band::Musician& listener, const band::Musician* owner, std::string_view lead,
                                 const band::Source& source);
// The same for a playback bus: the tracks bus is heard as playback, the
// click-and-cue bus as a click.
std::optional<double> busLevel(const band::Musician& listener, const mixes::PlaybackBus& bus);

// One plain record of one monitor mix in a plan.
struct MixStart {
  std::string Musician{};
  std::string Mix{};
  std::string Path{};
  std::string Type{};
  bool Named = false;         // the plan gives the matrix its console name
  std::string Patched{};      // where a newly taken matrix's output already goes
  bool New = false;           // not live yet
  std::vector<std::string> Lines{};
  int64_t Sends = 0;          // sends that change
  int64_t Changes = 0;        // console changes, counted before the lock filter
  std::vector<assistant::SetRequest> set{};  // those changes (not sent to pages)
  // The live mix's own fader stays at -∞ (a new mix's is brought up): a
  // send turned on here is heard by nobody until someone brings it up.
  bool down = false;  // not sent to pages

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("musician", &MixStart::Musician, "the musician"),
                        base::Field("mix", &MixStart::Mix, "the mix's name"),
                        base::Field("path", &MixStart::Path, "the matrix"),
                        base::Field("type", &MixStart::Type, "iem, wedge, ..."),
                        base::Field("named", &MixStart::Named, o, "the plan names the matrix"),
                        base::Field("patched", &MixStart::Patched, o, "where its output already goes"),
                        base::Field("new", &MixStart::New, o, "the mix is not live yet"),
                        base::Field("lines", &MixStart::Lines, "what the plan does to it, in words"),
                        base::Field("sends", &MixStart::Sends, "sends that change"),
                        base::Field("changes", &MixStart::Changes, "console changes for it"));
  }
};
void to_json(base::Json& j, const MixStart& v);

// One source that can reach a mix and whose it is (null: playback or the
// venue's).
struct MixSrc {
  band::Source source{};
  std::shared_ptr<const band::Musician> owner{};
};

// What one plan knows of the console and the band's sources; made once per
// plan (newMixCtx) and read by every mix of it.
struct MixCtx {
  std::shared_ptr<const assistant::Values> v{};
  std::vector<MixSrc> all{};  // the musicians' sources, then playback, then the venue's on a channel
  std::string lead{};
  std::set<int64_t> bandCh{};
  std::optional<mixes::PlaybackBus> tracks{};
  std::optional<mixes::PlaybackBus> click{};

  // The playback bus through which every mix hears the source, when it is
  // on the console under its name; else none.
  std::optional<mixes::PlaybackBus> viaBus(const band::Source& source) const;
  // The changes that bring every send into the mix at path to its starting
  // state for the listener, one line and one send counted in rec per send.
  std::vector<assistant::SetRequest> sends(const band::Musician& listener, std::string_view mix, MixStart& rec) const;
  // The mix's own fader to level, then its unmute, each only when needed.
  std::vector<assistant::SetRequest> master(std::string_view mix, double level, MixStart& rec) const;
};
MixCtx newMixCtx(const assistant::Model& model, const band::File& file, std::string_view lead);

// A send as it is now: "off", "on" (no level), "-∞ dB" or "-12 dB".
std::string sendWas(const assistant::Values& values, std::string_view send);
// The fader of a typical live monitor mix of the band, whole dB: the upper
// middle of those above -40 dB and unmuted; 0 when there are none.
double typicalMixLevel(const assistant::Model& model, const band::File& file);
// Every change only names a matrix, switches its direct input or sets a
// send into a matrix (true for none).
bool mixOnly(const std::vector<assistant::SetRequest>& changes);

// ---- Starting mixes for the band ----

struct MonitorPlan {
  std::vector<MixStart> Mixes{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Warnings{};
  bool RoomSafe = false;
  std::string Scope{};
  std::vector<std::string> Missing{};
  int64_t Others = 0;
  int64_t OtherChanges = 0;
  std::vector<std::string> Patched{};
  std::string PatchedAsk{};
  int64_t Have = 0;
  // PlanToken of Changes: an apply sending another token was reviewed on
  // other changes, even when there were as many.
  std::string Token{};
  // Kept for the apply, by musician: the matrix their monitor must point
  // at, the console name a taken matrix gets, a monitor entry to create.
  std::map<std::string, std::string> assign{};
  std::map<std::string, std::string> named{};
  std::map<std::string, band::Monitor> create{};
  // After an apply that made it: what the console or the disk left unsure
  // (empty when confirmed and saved); the route says it beside the plan.
  std::string Warning{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("mixes", &MonitorPlan::Mixes, "the mixes in scope"),
                        base::Field("changes", &MonitorPlan::Changes, "the console changes"),
                        base::Field("warnings", &MonitorPlan::Warnings, "notes for the user"),
                        base::Field("room_safe", &MonitorPlan::RoomSafe, "only monitor sends and names change"),
                        base::Field("scope", &MonitorPlan::Scope, "missing or all"),
                        base::Field("missing", &MonitorPlan::Missing, "players whose mix is new"),
                        base::Field("others", &MonitorPlan::Others, "live mixes that would change"),
                        base::Field("other_changes", &MonitorPlan::OtherChanges, "their console changes"),
                        base::Field("patched", &MonitorPlan::Patched, "taken matrices already patched"),
                        base::Field("patched_ask", &MonitorPlan::PatchedAsk, o, "the question about them"),
                        base::Field("have", &MonitorPlan::Have, "players whose mix is live"),
                        base::Field("token", &MonitorPlan::Token, "the plan's token"));
  }
};
void to_json(base::Json& j, const MonitorPlan& v);

// Scope "" (the planner chooses), "missing" or "all". Errors: "the
// starting mixes are for the players with no mix, or everyone's, not %q",
// Load's, the console's not-ready error while it is still being read.
// Takes each new matrix for its player through the claims of "monitors".
base::Result<MonitorPlan> StartingMixesFor(Service& svc, std::string_view scope);
// Plans again and, when expect (the number of changes reviewed) and token
// (the reviewed plan's), each when sent, match, writes the changes as one
// journal entry ("starting monitor mixes") and the new monitor entries,
// paths and names to the band file under its edit lock; else ErrStale with
// the fresh plan. No entry when there is nothing to change on the console.
std::tuple<std::optional<MonitorPlan>, std::optional<assistant::Entry>, base::Error> ApplyStartingMixes(
    Service& svc, const assistant::Context& ctx, std::string_view scope, std::optional<int64_t> expect,
    std::string_view token = "");

// ---- A monitor for one person ----

struct GivePlan {
  std::string Musician{};
  std::string Type{};
  std::string Mix{};
  std::string Path{};
  std::vector<std::string> Lines{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Warnings{};
  std::string Token{};  // PlanToken of Changes
  // After an apply that made it: what the console or the disk left unsure
  // (empty when confirmed and saved); the route says it beside the plan.
  std::string Warning{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("musician", &GivePlan::Musician, "the person"),
                        base::Field("type", &GivePlan::Type, "iem, wedge or headphones"),
                        base::Field("mix", &GivePlan::Mix, "the matrix's console name"),
                        base::Field("path", &GivePlan::Path, "the matrix"),
                        base::Field("lines", &GivePlan::Lines, "the steps in words"),
                        base::Field("changes", &GivePlan::Changes, "the console changes"),
                        base::Field("warnings", &GivePlan::Warnings, "locked strips left alone"),
                        base::Field("token", &GivePlan::Token, "the plan's token"));
  }
};
void to_json(base::Json& j, const GivePlan& v);

// A matrix another band left behind (named like a monitor mix after
// nobody of this band, not used, nothing locked under it): its path and
// console name, both empty when there is none.
std::pair<std::string, std::string> staleMix(const Service& svc, const band::File& file,
                                             const assistant::Model& model, const std::set<std::string>& used);
// The plan for giving the person a monitor of type ("" is "iem") on the
// wanted matrix when it is free ("" for no wish). Errors: "a monitor is
// in-ears, a wedge or headphones, not %q", Load's, "no one named %q on
// stage", "%s already has a monitor mix (%s)", ErrNoFreeMonitorMix.
base::Result<GivePlan> GiveMonitorOn(const Service& svc, std::string_view name, std::string_view type,
                                     std::string_view wanted);
// Plans again on path and writes it as one journal entry ("a monitor for
// <name> (<console name>)") with the person's new monitor in the band file,
// when expect and token (each when sent) match and the plan chose path
// (when sent); else ErrStale with the fresh plan.
std::tuple<std::optional<GivePlan>, std::optional<assistant::Entry>, base::Error> ApplyGiveMonitor(
    const Service& svc, const assistant::Context& ctx, std::string_view name, std::string_view type,
    std::string_view path, std::optional<int64_t> expect, std::string_view token = "");

}  // namespace tovanel::stage::monitors
