/*
 * Turns one "louder" or "quieter" tap on a group, on one of its parts or on the master into
 * console changes, and applies them. PlanGroupStep reads the shared model, hands the step to one
 * of three planners, then tries the changes on a copy of the model and refuses when another mix
 * would move. ApplyGroupStep plans again from the present state, compares tokens, checks the locks
 * and only then writes. An EQ dip that makes room for a group outlives the step: its memory is
 * kept per mix in the service's state, and changes only after a successful write.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::stage::volunteer {

void to_json(base::Json& j, const GroupStep& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GroupStep& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const GroupStepPlan& v) { base::ToJSON(j, v); }

namespace {

// Decibels for one tap, multiplied by the number of taps: two taps on a group ask for 6 dB, two on
// the master for 4 dB.
constexpr double kGroupStep = 3;
constexpr double kMasterStep = 2;
// The balance is planned between these two levels, for the group that was tapped and for those
// moving against it.
constexpr double kStepCeiling = 6;
constexpr double kStepFloor = -40;
constexpr double kMasterLow = -90;
constexpr double kMasterHigh = 6;
// Levels are compared to 0.1 dB, so any move of another mix's level refuses.
constexpr double kOtherMixLimit = 0.05;
// A smaller move of the mix's own fader gets no row among the plan's levels.
constexpr double kOwnFaderRow = 0.05;
constexpr double kDipStep = 2;
// A remembered dip at or beyond this depth isn't deepened again: 4 dB still gets another step, 6
// dB doesn't.
constexpr double kDipDeepest = 5.95;

// What a member that has not been read yet is held still by.
constexpr std::string_view kNotRead = "Tovanel hasn't read it from the console yet";

// The words for one direction. "others" is the opposite way, for whatever gives way; "end" and
// "extreme" are for a level that has no room left.
struct StepWords {
  std::string dir, others, end, extreme;
};
StepWords stepWords(bool up) {
  if (up) return {"up", "down", "top", "loud"};
  return {"down", "up", "bottom", "quiet"};
}

// Works from the key alone, so an error can name a group that isn't in the view.
std::string lowerLabel(std::string_view key) { return base::ToLower(groupLabel(key)); }

// An unread level stops the step only when it belongs to what was tapped. Among the others it is
// held still like a locked one.
base::Error unreadTarget(const LevelMember& m) {
  return base::Errorf("{}: Tovanel hasn't read {} from the console yet", m.Member.Label, m.Member.Path);
}

// The balance's moves as changes, and the two deltas the words are made of.
struct Balanced {
  // When several levels move, the words carry one number for each side: the last target's delta
  // and the first delta among the others.
  double target = 0;
  double others = 0;
};
// Moves that are zero, locked or off send nothing to the console, but they stay in plan.Moves so
// that they can be shown with their notes. The balance is taken by value because its moves and
// notes are handed over to the plan.
Balanced takeMoves(GroupStepPlan& plan, levels::BalancePlan balance) {
  Balanced out;
  bool otherSeen = false;
  for (const auto& mv : balance.Moves) {
    if (mv.Delta == 0 || mv.Note == "locked" || mv.Note == "off") continue;
    plan.Changes.push_back({mv.Path, mv.After});
    if (mv.Target) {
      out.target = mv.Delta;
    } else if (!otherSeen) {
      out.others = mv.Delta;
      otherSeen = true;
    }
  }
  plan.Moves = std::move(balance.Moves);
  plan.Capped = std::move(balance.Notes);
  return out;
}

// The step in words, chosen by the two deltas: others names what moves
// the other way ("the music", "the rest of the music").
std::string stepSentence(const std::string& label, const std::string& others, const Balanced& d, bool up) {
  // Four outcomes: only the target moved, both sides moved, only the others moved because the
  // target is at its end, or nothing moved. The others' name is used only where their delta isn't
  // 0.
  const StepWords w = stepWords(up);
  if (d.target != 0 && d.others == 0) return fmt::format("{} {} {}", label, w.dir, levels::fmtAmount(d.target));
  if (d.target != 0) {
    return fmt::format("{} {} {}, and {} {} {}", label, w.dir, levels::fmtAmount(d.target), others, w.others,
                       levels::fmtAmount(d.others));
  }
  if (d.others != 0) {
    return fmt::format("{} at the {}, so {} {} {} instead", label, w.end, others, w.others, levels::fmtAmount(d.others));
  }
  return fmt::format("{} is as {} as it goes from here", label, w.extreme);
}

// The strip a path below it names: /ch/5/eq/3g gives /ch/5.
std::string stripPrefix(std::string_view path) {
  // The pattern is checked first because the search below relies on a second slash. In /ch/5/eq/3g
  // that slash is at 3 and the digits end at 5, which leaves /ch/5; a path that ends in its number
  // comes back whole.
  if (!re2::RE2::PartialMatch(std::string(path), Patterns().StripPrefixPattern)) return "";
  size_t at = path.find('/', 1);
  at = path.find_first_not_of("0123456789", at + 1);
  return std::string(path.substr(0, at));
}

}  // namespace

// Builds what the balance needs to know about one level: where it is, whether it may move and
// within which window. Read is kept apart from Locked so that a caller can refuse an unread target
// while leaving an unread neighbour in place.
LevelMember levelMember(const Service& svc, const assistant::Model& model, std::string_view path,
                        std::string_view label, bool target, const GroupStep& step) {
  LevelMember out;
  levels::BalanceMember& m = out.Member;
  m.Path = std::string(path);
  m.Label = std::string(label);
  m.Target = target;
  const auto level = NumberAt(*model.Values, path);
  out.Read = level.has_value();
  m.Level = level.value_or(0);
  m.Locked = svc.LockedWhy(path);
  // A level never read would be taken for 0 dB and moved from there.
  if (!out.Read && m.Locked.empty()) m.Locked = std::string(kNotRead);
  // A window sets the limits and puts the baseline halfway: -12 to -4 gives -8. Without a window
  // these fields keep their defaults.
  if (auto w = step.Windows.find(m.Path); w != step.Windows.end()) {
    m.Min = w->second.first;
    m.Max = w->second.second;
    m.Baseline = (w->second.first + w->second.second) / 2;
  }
  return out;
}

// The highest peak among the group's members with their faders where they are now. Strips missing
// from the model or without a peak are passed over, and the result is empty when none has one.
std::optional<double> groupPeak(const Service& svc, const assistant::Model& model, const SoundGroup& group) {
  std::optional<double> out;
  for (const auto& m : group.Members) {
    const assistant::Strip* s = model.StripAt(m.Path);
    if (!s) continue;
    const auto peak = rebalance::peakAfter(svc, *s, s->Fader);
    if (peak && (!out || *peak > *out)) out = peak;
  }
  return out;
}

// Adds a dip in the other groups to a step whose level can't go higher. On success it extends the
// words and the changes and leaves the new memory in the plan; nothing is stored until the console
// has taken the changes.
void addCarve(const Service& svc, const assistant::Model& model, GroupStepPlan& plan, std::string_view forPath,
              std::string_view others, const levels::CarveMemory* memory, const std::vector<levels::BalanceMember>& targets) {
  // A dip made for another channel isn't continued. This comes before the depth check, so that
  // dip's depth doesn't count against this one.
  if (memory && memory->Target != forPath) memory = nullptr;
  if (memory && memory->Depth >= kDipDeepest) {
    plan.Capped.push_back("the dip that makes room is as deep as it goes");
    return;
  }
  levels::RebalanceRequest req;
  req.Target = {std::string(forPath)};
  auto carve = levels::planCarve(svc, model, req, targets, kDipStep, memory);
  // With nothing carved, the reasons for skipped buses go to the notes and the words stay as they
  // were. An error from the planner adds no note, and the rest of the step stands.
  if (!carve || carve->Plan.Carved.empty()) {
    if (carve) {
      for (const auto& s : carve->Plan.Skipped) plan.Capped.push_back("Not dipped: " + s);
    }
    return;
  }
  plan.Words += fmt::format(", and {} makes room (a {} dip at {})", others, levels::fmtAmount(carve->Plan.Depth),
                            carve->Plan.Band.Words());
  // The changes are copied and the words built first, because the carve's plan and memory are
  // moved out right after.
  plan.Changes.insert(plan.Changes.end(), carve->Changes.begin(), carve->Changes.end());
  plan.Carve = std::move(carve->Plan);
  plan.carveMem = std::move(carve->Memory);
}

// Plans a step for a whole group against other groups. A dip that the step works against comes out
// first, as a step of its own; otherwise the levels are balanced, and only when the talking can't
// rise any further may a dip in the others be added.
base::Result<GroupStepPlan> planGroup(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                      const GroupStep& step) {
  const SoundGroup* group = view.Group(step.Group);
  if (!group) {
    return std::unexpected(base::Errorf("there's no {} in {}: give the channels their source types on the Sources page",
                                        lowerLabel(step.Group), view.MixLabel));
  }
  const bool up = step.Dir > 0;
  std::vector<std::string> against;
  // An empty list given by the caller means that nothing moves the other way. With no list at all,
  // each other group in the view does.
  if (step.Against) {
    against = *step.Against;
  } else {
    for (const auto& g : view.Groups) {
      if (g.Key != group->Key) against.push_back(g.Key);
    }
  }
  // The tapped group has to stay at index 0: the loops below tell the target from the others by
  // position. Keys that name no group in the view, or the tapped group itself, are dropped.
  std::vector<const SoundGroup*> sets{group};
  std::vector<std::string> names;
  for (const auto& key : against) {
    const SoundGroup* g = view.Group(key);
    if (!g || g == group) continue;
    sets.push_back(g);
    names.push_back(base::ToLower(g->Label));
  }

  GroupStepPlan plan;
  plan.carveKey = groupDipKey(view.Mix);
  std::optional<levels::CarveMemory> memory = groupCarve(svc, plan.carveKey);
  // When the EQ on the console no longer shows the remembered dip, it is ignored for this step.
  // The stored memory itself isn't changed here.
  if (memory && !carveValid(model, &*memory)) memory.reset();

  if (memory) {
    std::string owner;
    for (const auto& g : view.Groups) {
      if (g.Member(memory->Target)) owner = g.Key;
    }
    const bool stepsOwner = group->Key == owner;
    // Turning the dip's owner down, or another group up, undoes the reason for the dip. With a dip
    // in the music for the talking, "music up" first takes the dip out and moves no level. Once
    // applied, the memory is dropped, so the next tap reaches the levels.
    if (!owner.empty() && ((stepsOwner && !up) || (!stepsOwner && up))) {
      plan.Changes = levels::carveReset(model, &*memory);
      plan.carveDrop = true;
      plan.Words = fmt::format("The dip that made room for the {} comes out", lowerLabel(owner));
      return plan;
    }
  }

  std::vector<levels::BalanceMember> members;
  const std::optional<double> peak = groupPeak(svc, model, *group);
  for (size_t i = 0; i < sets.size(); ++i) {
    const SoundGroup& g = *sets[i];
    const bool target = i == 0;
    std::vector<std::pair<std::string, std::string>> levels;
    // A group with a bus moves by that one level; without one, each part moves by its own level
    // into the mix.
    if (g.Lever.Kind == "bus") {
      levels.emplace_back(g.Lever.Level, g.Label);
    } else {
      for (const auto& p : g.Parts) levels.emplace_back(p.Level, p.Label);
    }
    for (const auto& [path, label] : levels) {
      LevelMember m = levelMember(svc, model, path, label, target, step);
      if (target && !m.Read) return std::unexpected(unreadTarget(m));
      // Each level of the target carries the peak of the group's loudest member, not a peak of its
      // own.
      if (target) m.Member.Peak = peak;
      members.push_back(std::move(m.Member));
    }
  }

  // Zero or negative taps count as one. Three taps down give -9 dB.
  const double amount = kGroupStep * static_cast<double>(std::max<int64_t>(1, step.Taps));
  auto balance = levels::PlanBalance(members, up ? amount : -amount, kStepCeiling, kStepFloor, false, false, std::nullopt, 0);
  if (!balance) return std::unexpected(balance.error());
  const Balanced d = takeMoves(plan, std::move(*balance));

  plan.Words = stepSentence(group->Label, "the " + patch::listWords(names), d, up);

  // The dip is a last resort: asked for, upwards, for the talking, with its own level unable to
  // move and at least one other group to make room.
  if (step.Carve && up && d.target == 0 && group->Key == "talking" && sets.size() > 1) {
    std::vector<levels::BalanceMember> dips;
    std::vector<std::string> notes;
    for (size_t i = 1; i < sets.size(); ++i) {
      const SoundGroup& g = *sets[i];
      // Only a bus marked as carrying this group alone is dipped. For any other group a note says
      // what is missing, and its channels are left alone.
      if (g.Lever.Kind == "bus" && g.Lever.Only) {
        dips.push_back({.Path = g.Lever.Path, .Label = g.Lever.Label});
      } else {
        notes.push_back(fmt::format(
            "the {} has no group bus of its own for it: set up the group buses to make room without touching its "
            "channels",
            base::ToLower(g.Label)));
      }
    }
    plan.Capped.insert(plan.Capped.end(), notes.begin(), notes.end());
    if (!dips.empty() && !group->Members.empty()) {
      // The dip is planned for the group's first member. That path becomes the memory's target, by
      // which a later step finds the dip's owner and decides whether to deepen it.
      addCarve(svc, model, plan, group->Members.front().Path, "the " + patch::listWords(names),
               memory ? &*memory : nullptr, dips);
    }
  }
  return plan;
}

// Plans a step for one part against the rest of its own group; other groups aren't part of the
// balance. It sets no dip memory and asks for no drop, so applying it leaves a remembered dip in
// place.
base::Result<GroupStepPlan> planMember(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                       const GroupStep& step) {
  const SoundGroup* group = view.Group(step.Group);
  if (!group) return std::unexpected(base::Errorf("there's no {} in {}", lowerLabel(step.Group), view.MixLabel));
  const GroupPart* part = group->Part(step.Member);
  // The path is tried as given first. Only then is it cut to its strip, so that a path below it,
  // such as /ch/5/eq/3g, still finds the part /ch/5.
  if (!part) {
    if (const std::string strip = stripPrefix(step.Member); !strip.empty()) part = group->Part(strip);
  }
  if (!part) return std::unexpected(base::Errorf("that isn't part of the {}", base::ToLower(group->Label)));

  const bool up = step.Dir > 0;
  std::vector<levels::BalanceMember> members;
  for (const auto& p : group->Parts) {
    LevelMember m = levelMember(svc, model, p.Level, p.Label, p.Path == part->Path, step);
    if (m.Member.Target && !m.Read) return std::unexpected(unreadTarget(m));
    members.push_back(std::move(m.Member));
  }
  const double amount = kGroupStep * static_cast<double>(std::max<int64_t>(1, step.Taps));
  auto balance = levels::PlanBalance(members, up ? amount : -amount, kStepCeiling, kStepFloor, false, false, std::nullopt, 0);
  if (!balance) return std::unexpected(balance.error());
  GroupStepPlan plan;
  plan.carveKey = groupDipKey(view.Mix);
  const Balanced d = takeMoves(plan, std::move(*balance));

  plan.Words = stepSentence(part->Label, "the rest of the " + base::ToLower(group->Label), d, up);
  return plan;
}

// Moves the mix's own fader and nothing else, so it needs no balance. The limits are worked out
// here, and the fader's present value comes from the view.
base::Result<GroupStepPlan> planMaster(const Service& svc, const assistant::Model& /*model*/, const GroupsView& view,
                                       const GroupStep& step) {
  const std::string path = view.Master.Path + "/fdr";
  if (std::string why = svc.LockedWhy(path); !why.empty()) return std::unexpected(base::Errorf("locked: {}", why));
  const double now = view.Master.Fader;
  double lo = kMasterLow, hi = kMasterHigh;
  if (auto w = step.Windows.find(path); w != step.Windows.end()) {
    // A window can only narrow the master's range: one from -100 to 10 still ends up as -90 to 6.
    lo = std::max(kMasterLow, w->second.first);
    hi = std::min(kMasterHigh, w->second.second);
  }
  const bool up = step.Dir > 0;
  const double amount = kMasterStep * static_cast<double>(std::max<int64_t>(1, step.Taps));
  double target = now + (up ? amount : -amount);
  // From silence the first step up lands on the lowest allowed level, whatever the number of taps.
  // Counting from -144 instead, 40 taps would jump straight to -64.
  if (now <= levels::kSilentDB && up) target = lo;
  // std::clamp needs its lower bound not to exceed the upper. A window from -100 to -95 would give
  // -90 and -95, so the upper bound is raised to -90.
  target = levels::tenth(std::clamp(target, lo, std::max(lo, hi)));

  GroupStepPlan plan;
  plan.carveKey = groupDipKey(view.Mix);
  // Clamping can put the target on the wrong side of the fader. At 4 dB with a window that ends at
  // 3, "louder" would turn the master down, so the step stops here without changes.
  if ((up && target <= now) || (!up && target >= now)) {
    plan.Words = up ? "The master is as loud as it goes from here" : "The master is as quiet as it goes from here";
    return plan;
  }
  plan.Moves.push_back({.Path = path,
                        .Label = view.Master.Label,
                        .Target = true,
                        .Before = levels::tenth(now),
                        .After = target,
                        .Delta = levels::tenth(target - now)});
  plan.Changes.push_back({path, target});
  plan.Words = fmt::format("Master {} ({})", up ? "louder" : "quieter", levels::fmtAmount(target - now));
  return plan;
}

// Plans a step without writing anything. When the step would disturb another mix, the plan comes
// back together with the error, so a caller can still see what was refused.
PlannedStep PlanGroupStep(Service& svc, const GroupStep& step) {
  if (!svc.Assistant || !svc.Assistant->Cache) return {.Err = ErrVolunteerNeeds};
  if (step.Dir == 0) return {.Err = ErrStepDirection};
  // The memo has to stay alive to the end of the function, as the model is used by reference from
  // here on.
  const auto memo = svc.Assistant->SharedModel();
  const assistant::Model& model = memo->Model();
  std::vector<GroupMix> mixes = groupMixes(svc, model);
  auto mix = groupMixIn(mixes, step.Mix);
  if (!mix) return {.Err = mix.error()};
  const GroupsView view = groupsOn(svc, memo->Shared(), *mix, false, &mixes);

  // The master is tested first, so a member given along with it is ignored. A direction of 0 was
  // refused above, so the planners can read anything not above 0 as down.
  base::Result<GroupStepPlan> planned = step.Group == "master" ? planMaster(svc, model, view, step)
                                        : !step.Member.empty() ? planMember(svc, model, view, step)
                                                               : planGroup(svc, model, view, step);
  if (!planned) return {.Err = planned.error()};
  GroupStepPlan& plan = *planned;
  // The token is made from the changes, before the check below. Planning again from a changed
  // console gives other changes, and so a token that no longer matches.
  plan.Token = PlanToken(plan.Changes);
  plan.Limit = plan.Changes.empty();

  // The changes go into a second model, which leaves the first as the "before" for the comparison
  // and the rows.
  const levels::KeptChanges kept = levels::sharedWithChanges(svc, memo->Shared(), plan.Changes);
  const assistant::Model& after = *kept.After;
  // These mixes are left out of the check, since their levels may move with the step: what
  // levels::downstream gives for this mix, and the buses the groups are moved by.
  std::set<std::string> skip = levels::downstream(model, view.Mix);
  for (const auto& g : view.Groups) {
    if (g.Lever.Kind == "bus") skip.insert(g.Lever.Path);
  }
  const levels::LevelCheck check = levels::levelCheckBy(svc, memo->Shared(), kept.After, skip);
  if (check.Worst > kOtherMixLimit) {
    return {.Plan = std::move(plan),
            .Err = base::WrapMessage(fmt::format("{}: {}", ErrWouldChangeMix.Message(), check.Words),
                                     ErrWouldChangeMix)};
  }

  std::vector<std::string> channels;
  for (const auto& g : view.Groups) {
    for (const auto& m : g.Members) channels.push_back(m.Path);
  }
  std::vector<levels::LevelChange> rows;
  const std::string own = " in " + view.MixLabel;
  // Only rows that moved and whose text ends in this mix's label are kept, so effects elsewhere
  // don't show up in the list.
  for (auto& row : levels::levelRows(svc, memo->Shared(), kept.After, view.Mix, channels)) {
    if (row.Delta && *row.Delta != 0 && row.What.ends_with(own)) rows.push_back(std::move(row));
  }
  const assistant::Strip* was = model.StripAt(view.Mix);
  const assistant::Strip* now = after.StripAt(view.Mix);
  // The fader of the mix isn't among the channels asked for above, so it gets a row of its own.
  // For a master step this is where the move shows.
  if (was && now && std::fabs(now->Fader - was->Fader) >= kOwnFaderRow) {
    rows.push_back({.What = view.MixLabel,
                    .Before = levels::fmtRoomDB(was->Fader),
                    .After = levels::fmtRoomDB(now->Fader),
                    .Delta = levels::tenth(now->Fader - was->Fader)});
  }
  plan.Levels = std::move(rows);
  return {.Plan = std::move(plan)};
}

// Carries out a step. The plan isn't taken from the caller: it is worked out again from the
// present model, and the caller's token only has to match it. An empty token skips that
// comparison.
AppliedStep ApplyGroupStep(Service& svc, const assistant::Context& ctx, std::string_view token, std::string_view actor,
                           std::string_view reason, const GroupStep& step) {
  PlannedStep planned = PlanGroupStep(svc, step);
  if (planned.Err) return {.Plan = std::move(planned.Plan), .Err = planned.Err};
  AppliedStep out{.Plan = std::move(planned.Plan)};
  const GroupStepPlan& plan = *out.Plan;
  if (!token.empty() && token != plan.Token) {
    out.Err = ErrStale;
    return out;
  }
  // A step with nowhere left to go isn't an error. The plan returns with its words, and nothing is
  // written.
  if (plan.Changes.empty()) return out;
  // All paths are checked before the first write, so one locked path keeps the whole step from
  // being sent. This covers the EQ paths of a dip as well as the levels.
  for (const auto& c : plan.Changes) {
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) {
      out.Err = base::Errorf("locked: {}", why);
      return out;
    }
  }
  const assistant::Service writer = actor.empty() ? *svc.Assistant : svc.Assistant->As(std::string(actor));
  const std::string why = reason.empty() ? "Volunteer mixes: " + plan.Words : std::string(reason);
  // Taken by the console but not confirmed is made: remembered, and said.
  auto done = writer.Set(ctx, why, plan.Changes);
  // A failed write leaves before the memory is touched, so the remembered dip still describes what
  // was there before the step.
  if (!done) {
    out.Err = done.error();
    return out;
  }
  out.Warning = assistant::WarningOf(*done);
  // Only what the console took is remembered.
  if (plan.carveDrop) {
    // An empty value clears the memory for this mix. A step that neither drops nor makes a dip
    // reaches neither branch, and the memory stays.
    setGroupCarve(svc, plan.carveKey, std::nullopt);
  } else if (plan.carveMem) {
    setGroupCarve(svc, plan.carveKey, plan.carveMem);
  }
  // The entry is moved out last, because the warning above is read from the same result.
  out.Entry = std::move(done->Entry);
  return out;
}

// ---- The dip memory ----

std::string groupDipKey(std::string_view mix) { return "groups:" + std::string(mix); }

std::optional<levels::CarveMemory> groupCarve(const Service& svc, const std::string& key) {
  return svc.State<rebalance::BalanceMemory>().groupCarve(key);
}

void setGroupCarve(const Service& svc, const std::string& key, std::optional<levels::CarveMemory> memory) {
  svc.State<rebalance::BalanceMemory>().setGroupCarve(key, std::move(memory));
}

// Tells whether the console still has the dip that was remembered. The depth is stored as a
// positive number and the band's gain is its negative, so the two should add up to about 0: for a
// depth of 4, a gain of -3.85 still counts and -3.8 doesn't. One band that is off or unread makes
// the whole dip invalid, and so does a memory without bands.
bool carveValid(const assistant::Model& model, const levels::CarveMemory* memory) {
  if (!memory || memory->Bands.empty()) return false;
  for (const auto& [strip, band] : memory->Bands) {
    const auto gain = NumberAt(*model.Values, strip + "/eq/" + band + "g");
    // The small allowance keeps a band read back at exactly 0.15 dB off valid.
    if (!gain || std::fabs(*gain + memory->Depth) > 0.15 + 1e-9) return false;
  }
  return true;
}

// Gives the depth of the dip that is really on the console for a mix. It is 0 when there is no
// model to read, the mix isn't found, nothing is remembered or the EQ has been changed since.
double GroupDip(const Service& svc, std::string_view mix) {
  if (!svc.Assistant || !svc.Assistant->Cache) return 0;
  const auto memo = svc.Assistant->SharedModel();
  auto resolved = groupMix(svc, memo->Model(), mix);
  if (!resolved) return 0;
  const auto memory = groupCarve(svc, groupDipKey(*resolved));
  // A missing memory goes in as null and comes back as not valid, so the depth is read only when
  // there is one.
  return carveValid(memo->Model(), memory ? &*memory : nullptr) ? memory->Depth : 0;
}

}  // namespace tovanel::stage::volunteer
