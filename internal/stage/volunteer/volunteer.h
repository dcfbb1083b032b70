#pragma once
// Volunteer mixes: one mix of the console (the house main, another main,
// the livestream or a room) shown as its master and the sound groups
// "Music" and "Talking", each moved one step at a time while every other
// mix stays as it is; the group buses that give a group one control of its
// own, set up without an audible change; and the EQ dip that makes room for
// the talking, remembered per mix.
//
//   auto view = stage::volunteer::GroupsIn(svc, "");                 // the house
//   auto [plan, entry, err] = stage::volunteer::SetupGroups(svc, ctx, "/main/1", view->Setup->Token);
//   auto step = stage::volunteer::PlanGroupStep(svc, {.Group = "talking", .Dir = 1, .Carve = true});
//   auto done = stage::volunteer::ApplyGroupStep(svc, ctx, step.Plan->Token, "", "", req);
//   double dip = stage::volunteer::GroupDip(svc, "/main/1");
//
// Views and plans are worked out afresh from the console on every call; the
// only state kept is the bus claim a set-up plan holds (30 minutes) and the
// dip memory (rebalance/rebalance.h, BalanceMemory), both in memory only.

#include <cstdint>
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
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/levels/levels.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::volunteer {


// Without a change service on a state cache.
inline const base::Error ErrVolunteerNeeds =
    base::NewError("volunteer mixes need the state cache and the assistant (both on by default)");
// A mix that is neither the house nor one of the mains, livestreams and rooms.
inline const base::Error ErrNotGroupMix =
    base::NewError("that's not a mix a group can be in: choose the house, another main, the livestream or a room");
// A step with no direction.
inline const base::Error ErrStepDirection = base::NewError("a step is more or less");

// ---- The view ----

struct GroupLever {
  std::string Kind{};   // "bus" or "sends"
  std::string Path{};   // the group bus (bus lever only)
  std::string Label{};
  int64_t Num = 0;
  std::string Level{};  // the level that moves the group (bus lever only)
  double DB = 0;        // its value; a sends lever's highest part
  bool Only = false;    // the group bus feeds this mix alone

  bool operator==(const GroupLever&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("kind", &GroupLever::Kind, "bus: one group bus; sends: the parts' own levels"),
                        base::Field("path", &GroupLever::Path, o, "the group bus"),
                        base::Field("label", &GroupLever::Label, o, "the group bus's label"),
                        base::Field("num", &GroupLever::Num, o, "the group bus's number"),
                        base::Field("level", &GroupLever::Level, o, "the level that moves the group"),
                        base::Field("level_db", &GroupLever::DB, "that level, dB"),
                        base::Field("only", &GroupLever::Only, o, "the group bus feeds this mix alone"));
  }
};
void to_json(base::Json& j, const GroupLever& v);

struct GroupPart {
  std::string Path{};
  std::string Label{};
  std::string People{};
  std::string Kind{};  // "effects", "tracks" or ""
  std::string Level{};
  double DB = 0;

  bool operator==(const GroupPart&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("path", &GroupPart::Path, "the strip"),
                        base::Field("label", &GroupPart::Label, "its label"),
                        base::Field("people", &GroupPart::People, o, "its plain name"),
                        base::Field("kind", &GroupPart::Kind, o, "effects, tracks or nothing"),
                        base::Field("level", &GroupPart::Level, "the level the lever moves"),
                        base::Field("level_db", &GroupPart::DB, "that level, dB"));
  }
};
void to_json(base::Json& j, const GroupPart& v);

struct SoundGroup {
  std::string Key{};  // "music" or "talking"
  std::string Label{};
  std::string Mix{};
  std::vector<levels::GroupMember> Members{};
  std::vector<GroupPart> Parts{};
  GroupLever Lever{};
  std::string Words{};
  std::vector<std::string> Notes{};

  // The first member on the strip path.
  const levels::GroupMember* Member(std::string_view path) const;
  // The first part whose path or level is path.
  const GroupPart* Part(std::string_view path) const;
  // The levels that move the group: the bus lever's, else every part's.
  std::vector<std::string> Levels() const;

  bool operator==(const SoundGroup&) const = default;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("key", &SoundGroup::Key, "music or talking"),
                        base::Field("label", &SoundGroup::Label, "Music or Talking"),
                        base::Field("mix", &SoundGroup::Mix, "the mix"),
                        base::Field("members", &SoundGroup::Members, "its channels"),
                        base::Field("parts", &SoundGroup::Parts, "the strips whose levels carry it into the mix"),
                        base::Field("lever", &SoundGroup::Lever, "what moves it"),
                        base::Field("words", &SoundGroup::Words, "the lever in words"),
                        base::Field("notes", &SoundGroup::Notes, o, "members that reach the mix another way too"));
  }
};
void to_json(base::Json& j, const SoundGroup& v);

struct GroupMix {
  std::string Path{};
  std::string Label{};

  bool operator==(const GroupMix&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &GroupMix::Path, "the mix"),
                        base::Field("label", &GroupMix::Label, "its name and use"));
  }
};
void to_json(base::Json& j, const GroupMix& v);

// The group-bus set-up of one view, previewed.
struct GroupSetupPlan {
  std::string Mix{};
  std::vector<std::string> Words{};  // one phrase per group that gets a bus
  std::vector<std::string> Lines{};
  std::vector<std::string> Order{};
  std::vector<std::string> Blocked{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<levels::LevelChange> Levels{};
  std::string Check{};
  double Worst = 0;
  int64_t Checked = 0;
  std::vector<levels::MixCheck> Mixes{};
  std::string Note{};
  std::vector<std::string> ToFree{};
  std::string Token{};
  // The volunteers' mix links the set-up leaves moving levels that no
  // longer move their groups, by name; filled by whoever knows the links.
  std::vector<std::string> Breaks{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    const auto n = base::kNullWhenEmpty;
    return base::Fields(base::Field("mix", &GroupSetupPlan::Mix, "the mix"),
                        base::Field("words", &GroupSetupPlan::Words, n, "one phrase per group that gets a bus"),
                        base::Field("lines", &GroupSetupPlan::Lines, n, "what happens, in order"),
                        base::Field("order", &GroupSetupPlan::Order, "the order of the steps"),
                        base::Field("blocked", &GroupSetupPlan::Blocked, o, "why a group stays on its levels"),
                        base::Field("changes", &GroupSetupPlan::Changes, "the console writes, in order"),
                        base::Field("levels", &GroupSetupPlan::Levels, "the members' levels before and after"),
                        base::Field("check", &GroupSetupPlan::Check, "the level check in one sentence"),
                        base::Field("worst_db", &GroupSetupPlan::Worst, "the largest level change, dB"),
                        base::Field("checked", &GroupSetupPlan::Checked, "levels compared"),
                        base::Field("mixes", &GroupSetupPlan::Mixes, o, "the largest change per mix"),
                        base::Field("note", &GroupSetupPlan::Note, o, "what is heard along the way"),
                        base::Field("to_free", &GroupSetupPlan::ToFree, o, "buses that could be freed by hand"),
                        base::Field("token", &GroupSetupPlan::Token, "the plan's token"),
                        base::Field("breaks", &GroupSetupPlan::Breaks, o, "the mix links it leaves out of date"));
  }
};
void to_json(base::Json& j, const GroupSetupPlan& v);

struct GroupsView {
  std::string Mix{};
  std::string MixLabel{};
  levels::GroupMember Master{};
  std::vector<SoundGroup> Groups{};
  std::optional<GroupSetupPlan> Setup{};
  std::vector<std::string> Left{};
  std::string Follows{};
  std::vector<GroupMix> Mixes{};

  // The first group of the key.
  const SoundGroup* Group(std::string_view key) const;

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("mix", &GroupsView::Mix, "the mix"),
                        base::Field("mix_label", &GroupsView::MixLabel, "its display name"),
                        base::Field("master", &GroupsView::Master, "the mix's own fader"),
                        base::Field("groups", &GroupsView::Groups, "music, then talking, when present"),
                        base::Field("setup", &GroupsView::Setup, o, "the group-bus set-up, when it would do something"),
                        base::Field("left", &GroupsView::Left, o, "channels in no group"),
                        base::Field("follows", &GroupsView::Follows, o, "when a main feeds the mix"),
                        base::Field("mixes", &GroupsView::Mixes, "the mixes to choose from"));
  }
};
void to_json(base::Json& j, const GroupsView& v);

// The view of the mix (empty: the house) on the console now. Refusals:
// ErrVolunteerNeeds, ErrNotGroupMix.
base::Result<GroupsView> GroupsIn(Service& svc, std::string_view mix);
// The mix to use: "/main/1" for an empty one, else one of groupMixes.
base::Result<std::string> groupMix(const Service& svc, const assistant::Model& model, std::string_view mix);
// The house first, then the other mains and the matrices that are a room or
// a livestream, each labelled with its use.
std::vector<GroupMix> groupMixes(const Service& svc, const assistant::Model& model);
// The view of a mix groupMix accepted, with the set-up plan when it would
// change something or something blocks it; withSetup false leaves the plan
// out (a step moves the groups as they are and never reads it).
// mixes, when given, is groupMixes of the same model (the caller resolved
// the mix with it).
GroupsView groupsOn(Service& svc, const std::shared_ptr<const assistant::Model>& model, std::string_view mix,
                    bool withSetup = true, std::vector<GroupMix>* mixes = nullptr);
// The view of a mix groupMix accepted as it would be with the changes in
// (a set-up's, say), on the change service's model; no set-up plan.
GroupsView groupsAfter(Service& svc, std::string_view mix, const std::vector<assistant::SetRequest>& changes);
// groupMix on the mixes groupMixes gave.
base::Result<std::string> groupMixIn(const std::vector<GroupMix>& mixes, std::string_view mix);
// The lever of the strips that carry one group into the mix, and its parts.
std::pair<GroupLever, std::vector<GroupPart>> leverFor(const assistant::Model& model, std::string_view mix,
                                                       const std::vector<std::string>& strips);
// The lever in words.
std::string leverWords(const assistant::Model& model, const SoundGroup& group);
// "Music", "Talking", "Master"; any other key as it is.
std::string groupLabel(std::string_view key);

// ---- Group buses ----

// "MX3" for matrix 3, "M1" for a main.
std::string mixSuffix(const assistant::Strip& mix);
// MUSIC M1 gives Music M1, TALKING MX2 Talking Mx2.
std::string groupBusWords(std::string_view name);
// The group's bus name on the mix: MUSIC M1, TALKING MX2.
std::string groupBusName(std::string_view key, const assistant::Strip& mix);

struct FreeGroupBus {
  std::string Path{};  // empty when no bus could be had
  std::vector<std::string> Skipped{};
};
// A bus already named for the group, else a free bus claimed for "groups".
FreeGroupBus freeGroupBus(Service& svc, const assistant::Model& model, std::string_view key, std::string_view name,
                          const std::set<std::string>& taken);
// The colour of the source type "speech" for the talking, else the members'
// most common valid colour (a tie keeps the first leader); none without one.
std::optional<band::ConsoleColor> groupColor(const Service& svc, const SoundGroup& group);
// The buses in use that the engineer could free by hand: "bus 4 (FX)", "bus 9".
std::vector<std::string> busesToFree(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                     const std::set<std::string>& taken);

// ---- The set-up ----

// None when no group of the view moves by its parts' own levels.
std::optional<GroupSetupPlan> planGroupSetup(Service& svc, const assistant::Model& model, const GroupsView& view);
// The same on a model held elsewhere (the service's shared one), whose
// level check is kept with it while it is held.
std::optional<GroupSetupPlan> planGroupSetup(Service& svc, const std::shared_ptr<const assistant::Model>& model,
                                             const GroupsView& view);
// 0.01 dB, halves away from zero; -144 for silence, -inf and NaN.
double bal2(double db);

struct GroupSetupDone {
  std::optional<GroupSetupPlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
};
// The set-up of the mix planned again and applied as one journal entry when
// token is the plan's. Refusals: the view's, ErrGroupsHaveBuses, the plan's
// first blocked line, ErrStale, "locked: %s", the apply's.
GroupSetupDone SetupGroups(Service& svc, const assistant::Context& ctx, std::string_view mix, std::string_view token);

// ---- Steps ----

struct GroupStep {
  std::string Mix{};
  std::string Group{};  // "music", "talking" or "master"
  std::string Member{};
  int64_t Dir = 0;
  std::optional<std::vector<std::string>> Against{};  // absent: every other group
  std::map<std::string, std::pair<double, double>> Windows{};  // level path → lowest, highest
  bool Carve = false;
  // Taps summed into this one step (a phone's, made while its last was on
  // its way): the step moves that many times as far. Not read from JSON.
  int64_t Taps = 1;

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("mix", &GroupStep::Mix, o, "the mix; empty for the house"),
        base::Field("group", &GroupStep::Group, "music, talking or master"),
        base::Field("member", &GroupStep::Member, o, "a path naming one part of the group"),
        base::Field("dir", &GroupStep::Dir, "above 0 more, below 0 less").Taking("1 for more or -1 for less"),
        base::Field("carve", &GroupStep::Carve, o, "make room with a dip when the talking tops out"));
  }
};
void to_json(base::Json& j, const GroupStep& v);
void from_json(const base::Json& j, GroupStep& v);

struct GroupStepPlan {
  std::string Words{};
  std::vector<levels::BalanceMove> Moves{};
  std::vector<std::string> Capped{};
  std::optional<levels::CarvePlan> Carve{};
  std::vector<assistant::SetRequest> Changes{};
  std::optional<std::vector<levels::LevelChange>> Levels{};  // null when the other-mix check refused
  std::string Token{};
  bool Limit = false;
  std::string carveKey{};
  std::optional<levels::CarveMemory> carveMem{};
  bool carveDrop = false;

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("words", &GroupStepPlan::Words, "the step in one sentence"),
                        base::Field("moves", &GroupStepPlan::Moves, "each lever before and after"),
                        base::Field("capped", &GroupStepPlan::Capped, o, "limits met and dips not made"),
                        base::Field("carve", &GroupStepPlan::Carve, o, "the dip this step adds or deepens"),
                        base::Field("changes", &GroupStepPlan::Changes, "the console writes, in order"),
                        base::Field("levels", &GroupStepPlan::Levels, "what changes in this mix"),
                        base::Field("token", &GroupStepPlan::Token, "the plan's token"),
                        base::Field("limit", &GroupStepPlan::Limit, o, "the step changes nothing"));
  }
};
void to_json(base::Json& j, const GroupStepPlan& v);

// A plan, an error, or the plan with the other-mix refusal.
struct PlannedStep {
  std::optional<GroupStepPlan> Plan{};
  base::Error Err{};
};
PlannedStep PlanGroupStep(Service& svc, const GroupStep& step);

struct AppliedStep {
  std::optional<GroupStepPlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made step
  base::Error Err{};
};
// The step planned again and written as one journal entry; token (when
// given) must be the plan's, actor (when given) is written into the
// journal, reason (when empty) is "Volunteer mixes: " and the words. The
// dip memory changes only after the console took the step.
AppliedStep ApplyGroupStep(Service& svc, const assistant::Context& ctx, std::string_view token, std::string_view actor,
                           std::string_view reason, const GroupStep& step);

base::Result<GroupStepPlan> planGroup(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                      const GroupStep& step);
base::Result<GroupStepPlan> planMember(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                       const GroupStep& step);
base::Result<GroupStepPlan> planMaster(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                       const GroupStep& step);

// One balance member on a level path, and whether the console's value for
// it has been read (a member that has not is held still as a locked one).
struct LevelMember {
  levels::BalanceMember Member{};
  bool Read = true;
};
LevelMember levelMember(const Service& svc, const assistant::Model& model, std::string_view path,
                        std::string_view label, bool target, const GroupStep& step);
// The highest peak the group's members give after their faders, dBFS.
std::optional<double> groupPeak(const Service& svc, const assistant::Model& model, const SoundGroup& group);
// Adds a dip in targets that makes room for the channel at forPath.
void addCarve(const Service& svc, const assistant::Model& model, GroupStepPlan& plan, std::string_view forPath,
              std::string_view others, const levels::CarveMemory* memory, const std::vector<levels::BalanceMember>& targets);

// ---- The dip memory ----

// "groups:" and the mix.
std::string groupDipKey(std::string_view mix);
std::optional<levels::CarveMemory> groupCarve(const Service& svc, const std::string& key);
void setGroupCarve(const Service& svc, const std::string& key, std::optional<levels::CarveMemory> memory);
// Every dipped band still at minus the depth, within 0.15 dB.
bool carveValid(const assistant::Model& model, const levels::CarveMemory* memory);
// The depth of the dip in place in the mix (empty: the house), or 0.
double GroupDip(const Service& svc, std::string_view mix);

}  // namespace tovanel::stage::volunteer
