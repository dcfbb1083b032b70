/*
 * Works out a rebalance without writing anything: which levers move, by how much, and the words
 * that describe it. planRebalanceOn refuses clashing options, resolves the set, reads each
 * member's level, lock and remembered baseline, then either heads back to the baselines or lets
 * PlanBalance share out the move, with EQ dips taking part of it when asked. The moves become
 * console writes, which are tried on a copy of the model to show the resulting levels and to check
 * the monitors. PlanRebalance runs it on the live model; a measured correction calls it again on
 * the probe's.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/explain.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/meters/meters.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/plain.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/rebalance_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rebalance {

void to_json(base::Json& j, const RebalancePlan& v) { base::ToJSON(j, v); }

namespace {

constexpr double kFaderCeilingDB = 6;
constexpr double kSendCeilingDB = 0;
constexpr double kHighestCeilingDB = 10;
constexpr double kDefaultFloorDB = -40;
constexpr double kLowestFloorDB = -90;
constexpr double kMetered = -120;

// The first option that rules out another, as its sentence; "" when none.
std::string planOptionClash(const levels::RebalanceRequest& r) {
  // The order decides which sentence is given when several options clash. Carve with Reset passes,
  // because a reset takes dips out and needs no amount.
  const bool mix = !r.Mix.empty();
  if (r.Measure && r.Reset) return "reset puts levels back as they were: there's nothing to measure";
  if (r.Measure && r.Carve) {
    return "the meters read the whole signal, not one band, so they can't check making room: choose one or the other";
  }
  if (r.Measure && r.KeepLoudness) {
    return "keep loudness moves the shared bus while measuring corrects the members: choose one or the other";
  }
  if (r.Measure && r.Delta == 0) return "choose how far to move it";
  if (r.Carve && !r.Reset && r.Delta <= 0) return "making room works on a promote: choose a positive amount";
  if (r.Carve && !r.Reset && mix) {
    return "making room dips the channels' EQ, which the house hears too: it isn't for a monitor mix";
  }
  if (r.ProtectMonitors && mix) return "protect monitors is for faders: a monitor mix's own sends are its mix";
  if (r.ProtectMonitors && r.KeepLoudness) {
    return "keep loudness moves a shared bus, which may feed a monitor mix: choose one or the other";
  }
  if (r.ProtectMonitors && r.Reset) return "reset isn't available with protect monitors";
  return "";
}

bool planHas(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool planFeedsMonitor(const assistant::Model& model, const assistant::Strip& s, const std::set<std::string>& mons) {
  for (const auto& [mix, _] : levels::mixLevels(model, s)) {
    if (mons.contains(mix)) return true;
  }
  return false;
}

// A strip that is missing or has no path into the mix counts as silent, so the before and after
// levels can still be compared.
double planLevelInto(const assistant::Model& model, std::string_view path, const std::string& mix) {
  const assistant::Strip* s = model.StripAt(path);
  if (!s) return levels::kSilentDB;
  const auto levels = model.LevelsAt(*s);
  auto it = levels.find(mix);
  return it == levels.end() ? levels::kSilentDB : it->second;
}

// A protect-monitors member's move over its levers, in path order.
void planSpread(const std::map<std::string, double>& levers, double delta, double ceiling, double floor,
                std::vector<assistant::SetRequest>& out) {
  // Each lever moves by the same delta and is clamped by itself. Down 5 with a floor of -40, a
  // lever at -38 stops at -40. One already at -45 is skipped, since clamping it would turn it up;
  // a lever above the ceiling is skipped likewise on the way up.
  for (const auto& [path, value] : levers) {
    double aim = levels::tenth(value + delta);
    if (delta < 0) {
      if (value < floor) continue;
      aim = std::max(aim, floor);
    } else {
      if (value > ceiling) continue;
      aim = std::min(aim, ceiling);
    }
    // A lever already at its limit gives no write.
    if (levels::tenth(value) == aim) continue;
    out.push_back({path, aim});
  }
}

}  // namespace

// Finds the levers that carry a strip to the house without reaching a monitor: its sends to buses
// and its levels into mains, leaving out destinations that feed one of the monitor mixes. The
// result is keyed by lever path, which gives planSpread its order.
std::map<std::string, double> houseLevers(const assistant::Model& model, const assistant::Strip& strip,
                                          const std::set<std::string>& monitors) {
  std::map<std::string, double> out;
  auto take = [&](const std::string& lever) {
    // A lever not read yet, or at silence, is left out: there is no level to shift.
    if (auto v = model.Values->Num(lever); v && *v > levels::kSilentDB) out[lever] = *v;
  };
  for (const assistant::Route& r : strip.Sends) {
    const int n = levels::numberAfter(r.To, "/bus/");
    const assistant::Strip* bus = n > 0 ? model.StripAt(r.To) : nullptr;
    if (!bus || planFeedsMonitor(model, *bus, monitors)) continue;
    // A bus that isn't heard anywhere is passed over, since moving a send to it would change
    // nothing audible.
    const auto heard = model.Explain(*bus).CombinedDB;
    if (!std::any_of(heard.begin(), heard.end(), [](const auto& kv) { return kv.second > levels::kUnheardDB; })) continue;
    take(fmt::format("{}/send/{}/lvl", strip.Path, n));
  }
  for (const assistant::Route& r : strip.Mains) {
    const int n = levels::numberAfter(r.To, "/main/");
    const assistant::Strip* main = n > 0 ? model.StripAt(r.To) : nullptr;
    if (!main || planFeedsMonitor(model, *main, monitors)) continue;
    take(fmt::format("{}/main/{}/lvl", strip.Path, n));
  }
  return out;
}

std::optional<double> peakAfter(const Service& svc, const assistant::Strip& strip, double level) {
  // Channels alone have a peak here; other strips give none. A hook, once set, replaces the meters
  // even when it returns nothing.
  if (strip.Kind != "ch") return std::nullopt;
  std::optional<double> peak;
  if (auto hook = svc.State<RebalanceHooks>().meterPeak()) {
    peak = hook(strip.Num);
  } else if (svc.Meters) {
    if (auto l = svc.Meters->Level(strip.Num); l && l->Peak > kMetered) peak = l->Peak;
  }
  if (!peak) return std::nullopt;
  // The peak is taken ahead of the lever, so the two add up: a peak of -12 with the lever at -5
  // comes out at -17.
  return levels::tenth(*peak + level);
}

Planned PlanRebalance(const Service& svc, const levels::RebalanceRequest& req) {
  // The needs are checked here, not in planRebalanceOn, so a correction during a measured run
  // skips them and plans on the model it is given.
  if (auto err = rebalanceNeeds(svc)) return {.Err = err};
  return planRebalanceOn(svc, svc.Assistant->Model(), req);
}

Planned planRebalanceOn(const Service& svc, const assistant::Model& model, const levels::RebalanceRequest& req,
                        const RebalanceOn& on) {
  auto fail = [](base::Error err) { return Planned{.Err = std::move(err)}; };
  if (std::string clash = planOptionClash(req); !clash.empty()) return fail(base::NewError(clash));

  // The set. When several sets answer to the name, the first gives both
  // its members and its name, so the sentences name the set that moves.
  std::vector<std::string> named = req.Members;
  std::string label = req.SetLabel;
  if (!req.Set.empty()) {
    auto sets = RebalanceSets(svc);
    if (!sets) return fail(sets.error());
    auto it = std::find_if(sets->begin(), sets->end(), [&](const BalanceSet& s) {
      return base::EqualFold(s.Key, req.Set) || base::EqualFold(s.Label, req.Set);
    });
    if (it == sets->end()) return fail(base::Errorf("no set called {}", base::Quote(req.Set)));
    // A named set replaces the members listed in the request; the two aren't merged.
    named.clear();
    for (const SetMember& m : it->Members) named.push_back(m.Path);
    // A label in capitals stays as it is, others are lowered: "BGV" stays "BGV", while "Drums"
    // becomes "the drums". A label given in the request wins.
    if (label.empty()) label = base::ToUpper(it->Label) == it->Label ? it->Label : "the " + base::ToLower(it->Label);
  }
  std::vector<std::string> members;
  for (const std::string& p : named) {
    if (!planHas(members, p)) members.push_back(p);
  }
  // A target outside the set joins it, so the balance always includes what is promoted.
  for (const std::string& t : req.Target) {
    if (!planHas(members, t)) members.push_back(t);
  }
  if (members.empty()) return fail(base::NewError("choose the set: its members, or a set's name"));
  if (req.Target.empty() && !req.Reset) return fail(base::NewError("choose which member to promote"));

  const assistant::Strip* mixStrip = nullptr;
  if (!req.Mix.empty()) {
    mixStrip = model.StripAt(req.Mix);
    if (!mixStrip || (mixStrip->Kind != "mtx" && mixStrip->Kind != "bus")) {
      return fail(base::Errorf("{} isn't a monitor mix (a matrix or a bus)", req.Mix));
    }
  }
  double ceiling = req.Mix.empty() ? kFaderCeilingDB : kSendCeilingDB;
  // A request may set its own limits, but only within the fixed ones: a ceiling of 12 becomes 10,
  // and a floor of -100 becomes -90.
  if (req.Ceiling) ceiling = std::min(*req.Ceiling, kHighestCeilingDB);
  double floor = kDefaultFloorDB;
  if (req.Floor) floor = std::max(*req.Floor, kLowestFloorDB);

  RebalancePlan plan;
  plan.Mix = req.Mix;
  plan.Members = members;
  plan.Target = req.Target;
  plan.Asked = levels::tenth(req.Delta);
  plan.Reset = req.Reset;

  std::set<std::string> monitors;
  // The caller may hand in the monitor mixes; otherwise they are looked up. Without protect
  // monitors the set stays empty.
  if (req.ProtectMonitors) monitors = on.Monitors ? *on.Monitors : mixes::MonitorMixes(svc, model);

  const assistant::Values& values = *model.Values;
  std::vector<levels::BalanceMember> bm;
  std::vector<std::string> levers;
  std::vector<std::map<std::string, double>> houses;  // per member, with protect monitors
  for (const std::string& path : members) {
    const assistant::Strip* s = model.StripAt(path);
    if (!s || (s->Kind != "ch" && s->Kind != "aux" && s->Kind != "bus" && s->Kind != "main")) {
      return fail(base::Errorf("{} isn't a channel, aux, bus or main", path));
    }
    levels::BalanceMember m{.Label = s->Label, .Target = planHas(req.Target, path)};
    if (!req.ProtectMonitors) {
      auto lever = levelPath(path, req.Mix);
      if (!lever) return fail(lever.error());
      auto level = values.Num(*lever);
      // An unread level stops the whole plan: guessing one would put the member's move, and the
      // others measured against it, on a false start.
      if (!level) return fail(base::Errorf("{}: Tovanel hasn't read {} from the console yet", s->Label, *lever));
      m.Path = *lever;
      m.Level = *level;
      m.Locked = svc.LockedWhy(*lever);
      if (auto w = req.Windows.find(*lever); w != req.Windows.end()) {
        m.Min = w->second.first;
        m.Max = w->second.second;
      }
      if (!req.Mix.empty()) {
        // The switch sits beside the level: "/ch/1/send/3/lvl" becomes "/ch/1/send/3/on". A send
        // that is off counts as silent whatever its level says.
        std::string on = *lever;
        if (on.ends_with("/lvl")) on.resize(on.size() - 4);
        if (!On(values, on + "/on")) m.Level = levels::kSilentDB;
      }
      if (m.Target) m.Peak = peakAfter(svc, *s, m.Level);
      if (!m.Locked.empty()) plan.Skipped.push_back(fmt::format("Locked, so left alone: {} ({})", m.Label, m.Locked));
      levers.push_back(*lever);
    } else {
      // Here one member stands for several levers. The loudest gives its level, and a single
      // locked lever locks the whole member, because moving only the rest would change its blend.
      auto house = houseLevers(model, *s, monitors);
      m.Path = path;
      m.Level = levels::kSilentDB;
      for (const auto& [lever, level] : house) {
        m.Level = std::max(m.Level, level);
        if (std::string why = svc.LockedWhy(lever); !why.empty()) m.Locked = why;
      }
      if (!m.Locked.empty() && !(m.Target && req.HoldTarget)) {
        plan.Skipped.push_back(fmt::format("Locked, so left alone: {} ({})", m.Label, m.Locked));
      }
      // Pushed in step with bm, so houses[i] belongs to member i; the writes below rely on that.
      houses.push_back(std::move(house));
      levers.push_back(path);
    }
    bm.push_back(std::move(m));
  }

  // The strip that can take up a shared move: the mix itself, or what the members have in common.
  // Protect monitors goes without one, as it may feed a monitor.
  const assistant::Strip* commonStrip = mixStrip ? mixStrip : commonOf(model, members);
  const double commonCeiling = mixStrip ? kSendCeilingDB : kFaderCeilingDB;
  std::optional<levels::BalanceMember> common;
  if (commonStrip && !req.ProtectMonitors) {
    const std::string fdr = commonStrip->Path + "/fdr";
    common = levels::BalanceMember{
        .Path = fdr, .Label = commonStrip->Label, .Level = commonStrip->Fader, .Locked = svc.LockedWhy(fdr)};
  }

  // Built from the levers, so the same members in another mix have memories of their own.
  const std::string key = levels::setKey(req.Mix, levers);
  BalanceMemory& memory = svc.State<BalanceMemory>();
  std::optional<std::map<std::string, double>> remembered;
  if (!req.ProtectMonitors) remembered = memory.balance(key);
  if (remembered) {
    for (levels::BalanceMember& m : bm) {
      // A member without a remembered level keeps no baseline, and a reset leaves it where it is.
      if (auto it = remembered->find(m.Path); it != remembered->end()) m.Baseline = it->second;
    }
    if (common) {
      if (auto it = remembered->find(common->Path); it != remembered->end()) common->Baseline = it->second;
    }
  }
  const std::optional<levels::CarveMemory> dips = memory.carve(key);
  const levels::CarveMemory* dipsAt = dips ? &*dips : nullptr;

  std::string targets;
  {
    std::vector<std::string> names;
    for (const levels::BalanceMember& m : bm) {
      if (m.Target) names.push_back(m.Label);
    }
    targets = JoinAnd(names);
  }

  std::vector<assistant::SetRequest> eq;
  if (req.Reset) {
    eq = levels::carveReset(model, dipsAt);
    // With no levels remembered, a reset can still take out dips; with neither, it is an empty
    // plan.
    if (!remembered) {
      plan.Words = eq.empty() ? "the balance is where it started" : "take out the dips that made room";
    } else {
      bool still = true;
      auto back = [&](const levels::BalanceMember& m, bool isCommon) {
        // For a lever at -2 that started at -5, the move is -3. Locked levers are left out of the
        // moves altogether.
        if (!m.Baseline || !m.Locked.empty()) return;
        levels::BalanceMove mv{.Path = m.Path,
                       .Label = m.Label,
                       .Target = m.Target,
                       .Common = isCommon,
                       .Before = levels::tenth(m.Level),
                       .After = levels::tenth(*m.Baseline),
                       .Delta = levels::tenth(*m.Baseline - m.Level)};
        if (mv.Delta != 0) still = false;
        plan.Moves.push_back(std::move(mv));
      };
      for (const levels::BalanceMember& m : bm) back(m, false);
      if (common) back(*common, true);
      plan.Words = "back to where " + (label.empty() ? std::string("the set") : label) + " started";
      // When the levels are already back but dips remain, the words name the dips, the only thing
      // that will change.
      if (still && !eq.empty()) plan.Words = "take out the dips that made room";
    }
  } else {
    double delta = req.Delta;
    double carved = 0;
    bool counts = false;
    if (req.Carve) {
      // The dips take up to 6 dB and the levels the rest: a promote of 8 gives 6 and 2. Below 1
      // dB, or when no member could be dipped, the dips don't count and the levels carry the full
      // amount.
      const double depth = std::min(req.Delta, 6.0);
      auto c = levels::planCarve(svc, model, req, bm, depth, dipsAt);
      if (!c) return fail(c.error());
      counts = !c->Plan.Carved.empty() && depth >= 1;
      if (counts) {
        carved = depth;
        delta = levels::tenth(req.Delta - depth);
        eq = std::move(c->Changes);
        plan.carveMemory = std::move(c->Memory);
      }
      plan.Carve = std::move(c->Plan);
    }
    auto balance = levels::PlanBalance(bm, delta, ceiling, floor, req.KeepLoudness, req.HoldTarget,
                               req.ProtectMonitors ? std::nullopt : common, commonCeiling);
    if (!balance) return fail(balance.error());
    plan.Moves = std::move(balance->Moves);
    // The dips' share is added back, so the figure compares with what was asked: 6 carved and 2 by
    // level make 8.
    plan.Achieved = levels::tenth(carved + balance->Achieved);
    plan.Capped = std::move(balance->Notes);
    if (plan.Carve) {
      if (plan.Carve->Carved.empty())
        plan.Capped.push_back("none of the others could make room, so they go down instead");
      for (const std::string& s : plan.Carve->Skipped) plan.Capped.push_back("Not dipped: " + s);
    }
    const std::string against =
        !label.empty() ? label : (mixStrip ? "the rest of " + mixStrip->Label : std::string("the others"));
    plan.Words =
        fmt::format("{} {} {} against {}", targets, req.Delta < 0 ? "down" : "up", levels::fmtAmount(plan.Achieved), against);
    if (counts) {
      // When the levels achieve nothing by themselves, the dips are the whole change and the
      // sentence leads with them.
      plan.Words = levels::tenth(balance->Achieved) == 0 ? fmt::format("make room for {}: {}", targets, plan.Carve->Words)
                                                 : plan.Words + ", with " + plan.Carve->Words;
    }
  }

  // The console writes, levels first, then the EQ.
  for (size_t i = 0; i < plan.Moves.size(); ++i) {
    levels::BalanceMove& mv = plan.Moves[i];
    // The index must match the member the move is for, so PlanBalance has to return its moves in
    // member order. A move of the common strip has no house levers.
    const bool house = req.ProtectMonitors && !mv.Common && i < houses.size();
    if (house) {
      for (const auto& [lever, _] : houses[i]) mv.Paths.push_back(lever);
    }
    // A move kept at zero, locked or off stays in Moves for display but writes nothing.
    if (mv.Delta == 0 || mv.Note == "locked" || mv.Note == "off") continue;
    if (house) {
      planSpread(houses[i], mv.Delta, ceiling, floor, plan.Changes);
    } else {
      plan.Changes.push_back({mv.Path, mv.After});
    }
  }
  // This order counts: the token is made from the list, and a measured apply sends it from first
  // to last.
  plan.Changes.insert(plan.Changes.end(), eq.begin(), eq.end());
  plan.key = key;
  // Dips alone are enough to offer a reset.
  plan.CanReset = remembered.has_value() || dips.has_value();
  if (on.Review) {
    // Made from the writes alone, so a change in wording doesn't make a plan stale.
    plan.Token = PlanToken(plan.Changes);
    for (const assistant::SetRequest& c : plan.Changes) {
      // A value not read yet is shown as an empty one.
      const assistant::Value* now = values.Find(c.Path);
      plan.Lines.push_back(model.StripChangeWords("", c.Path, now ? *now : assistant::Value{}, ModelValue(c.Value)));
    }
  }

  // The writes are applied to a model, not the console, so the levels and the monitor check below
  // describe the result before anything is sent.
  const assistant::Model after = levels::withChanges(model, plan.Changes);
  if (on.Review) {
    for (const std::string& path : members) {
      if (mixStrip) {
        // In a monitor mix, what counts is each member's level into that mix. Members whose level
        // there stays the same get no line.
        const double b = planLevelInto(model, path, req.Mix), a = planLevelInto(after, path, req.Mix);
        const double change = levels::tenth(a - b);
        if (change == 0) continue;
        plan.Levels.push_back({.What = model.StripAt(path)->Label + " in " + mixStrip->Label,
                               .Before = levels::fmtRoomDB(b),
                               .After = levels::fmtRoomDB(a),
                               .Delta = change});
      } else {
        for (levels::LevelChange& l : levels::channelLevels(model, after, path)) plan.Levels.push_back(std::move(l));
      }
    }
  }
  // Choosing house levers isn't taken as proof: the monitors are compared before and after on the
  // finished plan. If one would change, the plan goes back with the error, so the caller can still
  // show it.
  if (req.ProtectMonitors) {
    const levels::MonitorCheck check = levels::monitorCheck(model, after, monitors, members);
    plan.Monitors = check.Words;
    if (check.Changed) {
      return {.Plan = std::move(plan),
              .Err = base::WrapMessage(fmt::format("{} ({})", ErrWouldChangeMonitor.Message(), check.Words),
                                       ErrWouldChangeMonitor)};
    }
  }
  return {.Plan = std::move(plan)};
}

}  // namespace tovanel::stage::rebalance
