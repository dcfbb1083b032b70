#pragma once
// Level arithmetic the stage planners share. Nothing here writes to the
// console or to a file: every function reads a console model, a copy of the
// band file and the values it is handed, and answers records, sentences or
// the set requests a caller applies through the stage service.
//
//   auto plan = stage::levels::PlanBalance(members, +3, 10, -40, false, false, std::nullopt, 0);
//   auto after = stage::levels::withChanges(model, changes);
//   auto check = stage::levels::levelCheckBy(model, after, stage::levels::downstream(model, "/bus/5"));
//   auto carve = stage::levels::planCarve(svc, model, req, members, 2, memory.get());
//   auto [report, err] = stage::levels::closeLoop(ctx, before, 3, probe);
//
// The pieces, in the order a planner meets them: the balance planner and its
// words; level checks of a change list; sound groups and what carries them
// into a mix; mix levels and the monitor check; the value planner; EQ
// carving; loudness from the meters; the measured correction loop.
//
// Every recursion over the routing is bounded by a set of the strips
// visited, so loops in the console's routing end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/words.h"

namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::stage {
class Service;
struct BandChannels;
class MixTyper;
}  // namespace tovanel::stage

namespace tovanel::stage::levels {

// outputKinds (mixes/mixes.h): the output mixes by use, and the typer.
using OutputKinds = std::pair<std::map<std::string, std::string>, MixTyper>;

// ---- Words for levels ----

// "-oo" at or below -144 dB, else "%+.1f dB" of the level rounded to 0.1 dB.
std::string fmtDB(double db);
// The size rounded to 0.1 dB as "%.1f dB", no sign: -2.96 gives "3.0 dB".
std::string fmtAmount(double db);
// "%+.1f dB" of the level rounded to 0.1 dB: -0.04 gives "+0.0 dB".
std::string fmtSigned(double db);
// "off (-∞)" at or below -144 dB, else "%+.1f dB".
std::string fmtRoomDB(double db);
// fmtRoomDB, with ", muted" after it when muted.
std::string fmtLevel(double db, bool muted);
// The key a set's starting levels are kept under: the mix, "|", the paths
// sorted by bytes and joined by ",". The caller's list keeps its order.
std::string setKey(std::string_view mix, const std::vector<std::string>& paths);

// ---- The balance planner ----

// One lever of a set (no JSON form).
struct BalanceMember {
  std::string Path{};
  std::string Label{};
  double Level = 0;                 // dB; -144 is silence
  bool Target = false;              // promoted or demoted
  std::optional<double> Baseline{}; // where it stood before the set's first rebalance
  std::optional<double> Peak{};     // the meter peak expected at its current level, dBFS
  std::string Locked{};             // why it may not move; empty when it may
  std::optional<double> Max{};      // its own ceiling, dB
  std::optional<double> Min{};      // its own floor, dB
};

struct BalanceMove {
  std::string Path{};
  std::string Label{};
  bool Target = false;
  bool Common = false;  // the shared bus, main or mix moved by keep loudness
  double Before = 0;
  double After = 0;
  double Delta = 0;
  std::string Note{};
  std::vector<std::string> Paths{};  // the house levers behind a member; filled by callers

  bool operator==(const BalanceMove&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &BalanceMove::Path, "the lever's console path"),
                        base::Field("label", &BalanceMove::Label, "its name for people"),
                        base::Field("target", &BalanceMove::Target, o, "promoted or demoted"),
                        base::Field("common", &BalanceMove::Common, o, "the shared lever keep loudness moves"),
                        base::Field("before_db", &BalanceMove::Before, "its level now, dB"),
                        base::Field("after_db", &BalanceMove::After, "its planned level, dB"),
                        base::Field("delta_db", &BalanceMove::Delta, "after minus before, dB"),
                        base::Field("note", &BalanceMove::Note, o, "why it moved less or not at all"),
                        base::Field("paths", &BalanceMove::Paths, o, "the house levers behind it"));
  }
};
void to_json(base::Json& j, const BalanceMove& v);

struct BalancePlan {
  std::vector<BalanceMove> Moves{};  // one per member in member order, then the common lever
  double Achieved = 0;               // signed: what the targets gained on the others
  std::vector<std::string> Notes{};  // the capped sentences, in the order made
};

// How far each lever of the set moves so that the targets gain delta dB on
// the others (negative: lose), within ceiling and floor. Refusals: the floor
// not below the ceiling, a locked or silent target (unless holdTarget), no
// target at all.
base::Result<BalancePlan> PlanBalance(const std::vector<BalanceMember>& members, double delta, double ceiling,
                                      double floor, bool keepLoudness, bool holdTarget,
                                      const std::optional<BalanceMember>& common, double commonCeiling);

// ---- Level checks ----

// The model with each request's value laid over its path, built again.
assistant::Model withChanges(const assistant::Model& model, const std::vector<assistant::SetRequest>& changes);

struct LevelCheck {
  std::string Words{};                        // "Lead in Lobby (-6.0 dB → +0.0 dB)"; empty when nothing moved
  double Worst = 0;                           // the largest move, dB
  int64_t Compared = 0;                       // levels compared
  std::map<std::string, double> WorstByMix{};  // the largest move at each mix
};
// Every input's level at every mix before and after, the mixes of skip left
// out; a mix a channel does not reach counts as -144 dB.
LevelCheck levelCheckBy(const assistant::Model& before, const assistant::Model& after,
                        const std::set<std::string>& skip);

// The same three on models held by shared pointers: the model after a
// change list and every input's levels on a model are worked out once and
// kept by the service while the model is held (the latest few), since a
// view read every few seconds checks the same changes on the same console
// again and again. A model held by nobody (an aliasing pointer without an
// owner) is worked out afresh every time.
struct KeptChanges {
  std::shared_ptr<const assistant::Model> After{};
  std::string Token{};  // PlanToken of the changes
};
KeptChanges sharedWithChanges(const Service& svc, const std::shared_ptr<const assistant::Model>& model,
                              const std::vector<assistant::SetRequest>& changes);
LevelCheck levelCheckBy(const Service& svc, const std::shared_ptr<const assistant::Model>& before,
                        const std::shared_ptr<const assistant::Model>& after, const std::set<std::string>& skip);

struct MixCheck {
  std::string Label{};
  double Worst = 0;
  std::string Words{};  // "no change" or "%.1f dB at most"

  bool operator==(const MixCheck&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("label", &MixCheck::Label, "the mix, or a group of mixes with its count"),
                        base::Field("worst_db", &MixCheck::Worst, "the largest move in it, dB"),
                        base::Field("words", &MixCheck::Words, "the verdict in words"));
  }
};
void to_json(base::Json& j, const MixCheck& v);

// The verdicts for people: the mix worked on, the monitor mixes together,
// each room, stream and house mix, then every other mix together.
// kinds, when given, is outputKinds of before.
std::vector<MixCheck> mixChecks(const Service& svc, const assistant::Model& before, std::string_view mix,
                                const std::map<std::string, double>& worst, const OutputKinds* kinds = nullptr);

// One before-and-after line.
struct LevelChange {
  std::string What{};
  std::string Before{};
  std::string After{};
  std::optional<double> Delta{};

  bool operator==(const LevelChange&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("what", &LevelChange::What, "what moves, in words"),
                        base::Field("before", &LevelChange::Before, "its state before"),
                        base::Field("after", &LevelChange::After, "its state after"),
                        base::Field("delta_db", &LevelChange::Delta, base::kOmitEmpty, "the change in dB"));
  }
};
void to_json(base::Json& j, const LevelChange& v);

// The channels' levels before and after at the mix worked on, the rooms,
// the streams and the mains, channel by channel.
std::vector<LevelChange> levelRows(const Service& svc, const assistant::Model& before, const assistant::Model& after,
                                   std::string_view mix, const std::vector<std::string>& channels);
// levelRows with the levels kept for models held (sharedWithChanges);
// kinds, when given, is outputKinds of before.
std::vector<LevelChange> levelRows(const Service& svc, const std::shared_ptr<const assistant::Model>& before,
                                   const std::shared_ptr<const assistant::Model>& after, std::string_view mix,
                                   const std::vector<std::string>& channels, const OutputKinds* kinds = nullptr);

// The path and every strip its main assigns and sends reach, each once.
std::set<std::string> downstream(const assistant::Model& model, std::string_view path);

// ---- Sound groups ----

// "music", "talking" or "" (no group) for a source of this type; musician:
// the source belongs to a musician of the band file. A singer's voice is in
// neither group.
std::string groupOf(bool musician, const sourcetypes::Type& type);

// Whether a source of this type is a voice: a lead or backing vocal, a choir
// or speech mic, or a type of the venue's own among the voices. A voice is
// never music, in the sound groups or in an event's music, whatever its
// name says.
bool isVoice(const sourcetypes::Type& type);
// Whether the band file's source is a voice by the type the stage gives it:
// its own source type in types (nullptr: the built-in types only), else what
// it is (its kind, the answer given in Read your setup, someone singing into
// it) and then its name, its musician as the band file types them (nullptr
// for playback and venue sources).
bool isVoice(const sourcetypes::Set* types, const band::File& file, const band::Musician* musician,
             const band::Source& source);

// The one rule of what the music is, asked by the volunteers' groups, the
// events' lists and the rooms' parts alike: groupOf of the type isVoice
// finds for the band file's source ("music", "talking" or "").
std::string groupOf(const sourcetypes::Set* types, const band::File& file, const band::Musician* musician,
                    const band::Source& source);
// The same of a channel on the console that no band source is on: its
// label is all there is, so "Music Vox" is a voice and in no group, as
// "Guitar" is music and "Pastor" talking. Click and talkback lines: "".
std::string consoleGroupOf(const sourcetypes::Set* types, const std::string& label);
// Whether such a channel is a voice by its label.
bool consoleVoice(const sourcetypes::Set* types, const std::string& label);

// A named channel or aux input on the console that no band source is on,
// neither by the band file's channel nor by name as the stage finds it;
// click and talkback lines left out.
struct ConsoleOnly {
  std::string Path{};
  std::string Label{};
  std::string Group{};  // consoleGroupOf
  bool Voice = false;   // consoleVoice
};
// In the console's order; file may be nullptr (every named input is the
// console's own).
std::vector<ConsoleOnly> consoleOnly(const sourcetypes::Set* types, const assistant::Model& model,
                                     const band::File* file);

// Whether the strip's signal reaches the mix through routes above -100 dB,
// passing through buses and mains only. visited: empty for each search.
bool reachesMix(const assistant::Model& model, std::string_view strip, std::string_view mix,
                std::set<std::string>& visited);

struct GroupMember {
  std::string Path{};
  std::string Label{};
  std::string People{};  // who and what; filled by the volunteer-mix view
  std::string Type{};    // the source type's display name
  double Fader = 0;
  std::string kind{};  // the source type's id; not serialised

  bool operator==(const GroupMember&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &GroupMember::Path, "the channel's path"),
                        base::Field("label", &GroupMember::Label, "its label on the console"),
                        base::Field("people", &GroupMember::People, base::kOmitEmpty, "who and what"),
                        base::Field("type", &GroupMember::Type, "its source type"),
                        base::Field("fader_db", &GroupMember::Fader, "its fader, dB"));
  }
};
void to_json(base::Json& j, const GroupMember& v);

struct GroupMembers {
  std::map<std::string, std::vector<GroupMember>> Groups{};  // by group key, in strip order
  std::vector<std::string> Leftovers{};                      // labels of channels in no group, as found
};
// The channels that reach the mix, by sound group: the band file's sources
// first, then the console's other named inputs. Never fails.
GroupMembers groupMembersIn(const Service& svc, const assistant::Model& model, std::string_view mix);
// The same on the band's channels read already for that model.
GroupMembers groupMembersIn(const Service& svc, const assistant::Model& model, std::string_view mix,
                            const BandChannels& band);

// The sort key of a console path: channels, then auxes (+100), buses
// (+200), mains (+300), matrices (+400), anything else 1000.
int stripOrder(std::string_view path);
// The key of a send to the strip: "MX3" for a matrix, else the strip's number.
std::string sendKey(const assistant::Strip& to);

struct RouteInto {
  std::string Path{};  // the control, without "/lvl"
  double Level = 0;
  bool Pre = false;
  bool Matrix = false;  // a matrix send; false for a main assign
  bool Found = false;
};
// The control that routes the strip into a matrix or a main.
RouteInto routeInto(const assistant::Model& model, const assistant::Strip* strip, std::string_view mix);

// The channels and auxes that feed the strip, directly or through others.
std::set<std::string> sourcesOf(const assistant::Model& model, std::string_view strip,
                                std::set<std::string>& visited);

struct MixParts {
  std::map<std::string, std::vector<std::string>> Groups{};  // group key → strip paths carrying only it
  std::vector<std::string> Mixture{};                        // buses and mains carrying a mixture
};
// The strips that carry each group into the mix; members: member path → group key.
MixParts mixParts(const assistant::Model& model, std::string_view mix,
                  const std::map<std::string, std::string>& members);

// ---- Mix levels and the monitor check ----

// Matrix path → the level at which the strip's signal arrives there, its
// routes added as amplitudes; above -100 dB only, as it arrives with every
// fader on the way that is all the way down taken as open (the level is
// then far below).
std::map<std::string, double> mixLevels(const assistant::Model& model, const assistant::Strip& strip);

struct MonitorCheck {
  std::string Words{};
  bool Changed = false;
};
// Each source's level into each monitor mix before and after, in one sentence;
// a route into a mix taken in or out beneath a fader all the way down is a
// change, said with the silence heard meanwhile.
MonitorCheck monitorCheck(const assistant::Model& before, const assistant::Model& after,
                          const std::set<std::string>& mons, const std::vector<std::string>& sources);

// The entries above -100 dB.
std::map<std::string, double> audible(const std::map<std::string, double>& levels);
// One line per main whose level of the channel, or the channel's mute, moves.
std::vector<LevelChange> channelLevels(const assistant::Model& before, const assistant::Model& after,
                                       std::string_view path);
// "/ch/N" of every musician's source whose kind begins "vocal" and that has
// a channel, in band order; none without a file.
std::vector<std::string> vocals(const band::File* file);

// ---- The value planner ----

// The console values one plan wants, path by path; lives for one plan.
struct Planner {
  const assistant::Model* m = nullptr;  // the console as planning began; outlives the planner
  std::vector<std::string> order{};     // paths in the order first wanted
  std::map<std::string, osc::Value> want{};
  size_t sets = 0;  // how many values were wanted, so a caller knows the model moved

  // Wants value at path; the last value wins, the first place stays.
  void set(const std::string& path, osc::Value value);
  // Wants the strip's mute on (1.0) or off (0.0).
  void mute(const assistant::Strip& strip, bool on);
  // The console's values after the plan, laid over the console's own.
  assistant::Values values() const;
  // The read model after the plan, the console's strips it leaves alone kept.
  assistant::Model model() const;
  // The same model, built from last, one this planner gave before (model or
  // modelFrom): only the strips under the values wanted since, or wanted
  // again with another value, are read again.
  assistant::Model modelFrom(const assistant::Model& last) const;
  // One request per wanted path the console does not hold already, in order.
  std::vector<assistant::SetRequest> requests() const;
};
Planner newPlanner(const assistant::Model& model);

// ---- EQ carving ----

// A rebalance as asked: one signal (or several) against the rest of a set,
// in the faders or in one monitor mix.
struct RebalanceRequest {
  std::string Set{};                   // a set by key or label, any case
  std::vector<std::string> Members{};  // the set's strips, when no Set is named
  std::string Mix{};                   // monitor mix path; empty for the faders
  std::vector<std::string> Target{};   // the target strip paths
  double Delta = 0;
  std::optional<double> Ceiling{};
  std::optional<double> Floor{};
  bool KeepLoudness = false;
  bool Reset = false;
  std::string Expect{};  // the token of the plan shown; empty: plan only
  bool Confirmed = false;
  bool Verify = false;
  bool Measure = false;
  std::string SetLabel{};
  bool ProtectMonitors = false;
  bool HoldTarget = false;
  bool Carve = false;
  bool CarveMonitors = false;
  std::string Reason{};  // the journal's; "rebalance: " and the plan's words when empty
  std::string Actor{};   // the journal's actor; the change service's own when empty
  std::map<std::string, std::pair<double, double>> Windows{};  // lever path → its own (floor, ceiling)

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("set", &RebalanceRequest::Set, o, "a set by key or label"),
        base::Field("members", &RebalanceRequest::Members, o, "the set's strips by path"),
        base::Field("mix", &RebalanceRequest::Mix, o, "the monitor mix whose sends move"),
        base::Field("target", &RebalanceRequest::Target, "the strips to promote or demote"),
        base::Field("delta_db", &RebalanceRequest::Delta, "dB against the rest of the set"),
        base::Field("ceiling_db", &RebalanceRequest::Ceiling, o, "the highest a level goes"),
        base::Field("floor_db", &RebalanceRequest::Floor, o, "the lowest a level is pushed"),
        base::Field("keep_loudness", &RebalanceRequest::KeepLoudness, "move the lever the set shares too"),
        base::Field("reset", &RebalanceRequest::Reset, "put the set back where it started"),
        base::Field("expect", &RebalanceRequest::Expect, "the token of the plan shown"),
        base::Field("confirmed", &RebalanceRequest::Confirmed, "confirmed with the rack locked"),
        base::Field("verify", &RebalanceRequest::Verify, "a check reading after measuring"),
        base::Field("measure", &RebalanceRequest::Measure, "measure and correct on the meters"),
        base::Field("set_label", &RebalanceRequest::SetLabel, o, "the set's name in sentences"),
        base::Field("protect_monitors", &RebalanceRequest::ProtectMonitors, "move only what the house alone hears"),
        base::Field("hold_target", &RebalanceRequest::HoldTarget, "the others take the whole move"),
        base::Field("carve", &RebalanceRequest::Carve, "dip the target's band in the others' EQ"),
        base::Field("carve_monitors", &RebalanceRequest::CarveMonitors, "dip channels feeding a monitor mix too"));
  }
};
void to_json(base::Json& j, const RebalanceRequest& v);
void from_json(const base::Json& j, RebalanceRequest& v);

struct CarvePlan {
  CarveBand Band{};
  std::string For{};
  double Hz = 0;
  double Q = 0;
  double Depth = 0;
  std::vector<std::string> Carved{};
  std::vector<std::string> Skipped{};
  std::string Monitors{};
  std::string Words{};

  bool operator==(const CarvePlan&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("band", &CarvePlan::Band, "the band that is dipped"),
                        base::Field("for", &CarvePlan::For, "the strip the room is made for"),
                        base::Field("hz", &CarvePlan::Hz, "the dip's centre, Hz"),
                        base::Field("q", &CarvePlan::Q, "the dip's Q"),
                        base::Field("depth_db", &CarvePlan::Depth, "the dip's depth, dB"),
                        base::Field("carved", &CarvePlan::Carved, "the strips dipped"),
                        base::Field("skipped", &CarvePlan::Skipped, o, "the strips left alone and why"),
                        base::Field("monitors", &CarvePlan::Monitors, o, "which monitor mixes hear it"),
                        base::Field("words", &CarvePlan::Words, "the carve in one phrase"));
  }
};
void to_json(base::Json& j, const CarvePlan& v);

// What a carve did, so that the next one deepens it and a reset takes it back.
struct CarveMemory {
  std::string Target{};
  std::string Kind{};  // the key of CarveBands sourceKind gave
  double Depth = 0;
  std::map<std::string, std::string> Bands{};  // strip path → EQ band carrying the dip
  std::map<std::string, osc::Value> Was{};     // EQ path → its value before the first dip
};

// The kind of source on the strip: from the band file, else its label;
// "other" when nothing is known.
std::string sourceKind(const band::File* file, const assistant::Strip* strip);

// Wants a cut at hz, gain and q on one parametric band of the strip's EQ
// (preferred first, then bands in order), keeping each value from before
// the first cut in was. The band used, or "" when the strip has none free.
std::string eqCut(Planner& p, const assistant::Values& values, std::string_view strip, double hz, double gain,
                  double q, const std::vector<std::string>& bands, std::string_view preferred,
                  std::map<std::string, osc::Value>& was);

struct CarveResult {
  CarvePlan Plan{};
  std::vector<assistant::SetRequest> Changes{};
  CarveMemory Memory{};
};
// A dip in the others at the target's band, depth dB deeper than memory's
// when it continues. Refusal: "choose which member to make room for".
base::Result<CarveResult> planCarve(const Service& svc, const assistant::Model& model, const RebalanceRequest& req,
                                    const std::vector<BalanceMember>& members, double depth,
                                    const CarveMemory* memory);
// The requests that put back what the memory's dips changed, by path.
std::vector<assistant::SetRequest> carveReset(const assistant::Model& model, const CarveMemory* memory);

// ---- Loudness from the meters ----

// 10·log10(power); -144 for a power of 0 or less.
double powDB(double power);

struct SignalEstimate {
  double RMS = -144;
  double Active = 0;
  double Spread = 0;
  bool Silent = false;

  bool operator==(const SignalEstimate&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("rms_db", &SignalEstimate::RMS, "the signal's loudness while it plays, dB"),
                        base::Field("active", &SignalEstimate::Active, "the share of frames that played"),
                        base::Field("spread_db", &SignalEstimate::Spread, "how much its level moves, dB"),
                        base::Field("silent", &SignalEstimate::Silent, base::kOmitEmpty, "too quiet to measure"));
  }
};
void to_json(base::Json& j, const SignalEstimate& v);
// The estimate from one channel's meter frames, oldest first.
SignalEstimate EstimateSignal(const std::vector<double>& frames);

struct LoudnessMember {
  std::string Label{};
  bool Target = false;
  double Gain = -144;  // input to the listening point, dB
  std::vector<double> Frames{};
};

struct LoudnessReading {
  double Target = -144;
  double Others = -144;
  double Gap = 0;
  std::string Stop{};
  std::map<std::string, double> Inputs{};  // label → estimated input loudness; not serialised

  static constexpr auto Fields() {
    return base::Fields(base::Field("target_db", &LoudnessReading::Target, "the targets together, dB"),
                        base::Field("others_db", &LoudnessReading::Others, "the others together, dB"),
                        base::Field("gap_db", &LoudnessReading::Gap, "targets minus others, dB"),
                        base::Field("stop", &LoudnessReading::Stop, base::kOmitEmpty,
                                    "why this reading cannot be used"));
  }
};
void to_json(base::Json& j, const LoudnessReading& v);
// The set's reading at the listening point, or the sentence why there is none.
LoudnessReading ReadLoudness(const std::vector<LoudnessMember>& members);

// What replaces the meters and the clock for a measurement, so it runs
// without a console; kept per stage service (Service::State).
class MeasureHooks {
 public:
  using Frames = std::function<std::vector<double>(int channel, base::Duration window)>;
  using Sleep = std::function<base::Error(const base::Context& ctx, base::Duration wait)>;

  void SetFrames(Frames f) EXCLUDES(mu_);
  void SetSleep(Sleep f) EXCLUDES(mu_);
  Frames meterFrames() const EXCLUDES(mu_);
  Sleep measureSleep() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  Frames frames_ GUARDED_BY(mu_);
  Sleep sleep_ GUARDED_BY(mu_);
};

// The channel's meter frames of the last window: the hook's, else the
// meters client's, else none.
std::vector<double> meterWindow(const Service& svc, int channel, base::Duration window);
// Waits, or ends early with the context's error.
base::Error measureWait(const Service& svc, const base::Context& ctx, base::Duration wait);

// The member's gain at the listening point: into the monitor mix when mix
// is set, else at the main labelled at; -144 when it is not heard there.
double gainAt(const assistant::Model& model, const assistant::Strip* strip, std::string_view at, std::string_view mix);
// The set read from the meters: channels only.
LoudnessReading readMembers(const Service& svc, const assistant::Model& model, const std::vector<std::string>& members,
                            const std::vector<std::string>& targets, std::string_view at, std::string_view mix);

// ---- The measured correction loop ----

// What the loop asks of the console, so that a probe of the caller's making
// can stand in for it.
class LoudnessProbe {
 public:
  virtual ~LoudnessProbe() = default;
  // Sends a further move of db (positive: the targets up); the move achieved.
  virtual base::Result<double> Correct(const base::Context& ctx, double db) = 0;
  // Waits for the signal to settle and reads the set.
  virtual base::Result<LoudnessReading> Read(const base::Context& ctx) = 0;
};

// The console's probe during one measured rebalance. Its Correct belongs to
// the measured apply, which derives from it.
class ConsoleProbe : public LoudnessProbe {
 public:
  const Service* svc = nullptr;
  assistant::Run* run = nullptr;   // every change of this rebalance goes through it
  assistant::Values vals{};        // the console's values with this run's changes laid over them
  RebalanceRequest req{};
  std::vector<std::string> members{};
  std::string at{};  // a main's label, or the mix path

  // The read model of the working values.
  assistant::Model model() const;
  // Pauses 2 s, then reads the set on the model of the working values.
  base::Result<LoudnessReading> Read(const base::Context& ctx) override;
};

struct MeasureStep {
  double Gap = 0;
  double Moved = 0;
  double Error = 0;
  double Correction = 0;
  std::string Stop{};

  bool operator==(const MeasureStep&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("gap_db", &MeasureStep::Gap, "the measured gap, dB"),
                        base::Field("moved_db", &MeasureStep::Moved, "how far the gap moved, dB"),
                        base::Field("error_db", &MeasureStep::Error, "asked minus moved, dB"),
                        base::Field("correction_db", &MeasureStep::Correction, o, "the further move sent, dB"),
                        base::Field("stop", &MeasureStep::Stop, o, "why the loop waited or ended"));
  }
};
void to_json(base::Json& j, const MeasureStep& v);

struct LoudnessReport {
  std::string At{};
  double Asked = 0;
  double Before = 0;
  std::vector<MeasureStep> Steps{};
  double OpenLoopError = 0;
  double Moved = 0;
  double Error = 0;
  int64_t Readings = 0;
  int64_t Corrections = 0;
  double Corrected = 0;
  bool Within = false;
  std::string Stopped{};
  std::string Words{};
  std::optional<MeasureStep> Check{};

  // The report in one sentence.
  std::string words() const;

  bool operator==(const LoudnessReport&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("at", &LoudnessReport::At, "where the set was measured"),
                        base::Field("asked_db", &LoudnessReport::Asked, "the change of the gap asked for, dB"),
                        base::Field("before_gap_db", &LoudnessReport::Before, "the gap before, dB"),
                        base::Field("steps", &LoudnessReport::Steps, "one per reading"),
                        base::Field("open_loop_error_db", &LoudnessReport::OpenLoopError,
                                    "the error at the first reading, dB"),
                        base::Field("moved_db", &LoudnessReport::Moved, "the gap's move at the last reading, dB"),
                        base::Field("error_db", &LoudnessReport::Error, "the error at the last reading, dB"),
                        base::Field("readings", &LoudnessReport::Readings, "readings that gave levels"),
                        base::Field("corrections", &LoudnessReport::Corrections, "further moves sent"),
                        base::Field("corrected_db", &LoudnessReport::Corrected, "the corrections together, dB"),
                        base::Field("within", &LoudnessReport::Within, "the last reading was within 1 dB"),
                        base::Field("stopped", &LoudnessReport::Stopped, o, "why the loop ended early"),
                        base::Field("words", &LoudnessReport::Words, "the report in one sentence"),
                        base::Field("check", &LoudnessReport::Check, o, "a reading after the loop"));
  }
};
void to_json(base::Json& j, const LoudnessReport& v);

// Reads the set again and again and sends small further moves until the
// measured change of the gap is within 1 dB of asked, or a limit ends it.
// An error of the probe comes back with the report so far.
std::pair<LoudnessReport, base::Error> closeLoop(const base::Context& ctx, const LoudnessReading& before,
                                                 double asked, LoudnessProbe& probe);

}  // namespace tovanel::stage::levels
