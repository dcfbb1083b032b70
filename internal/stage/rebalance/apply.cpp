/*
 * Carries out a planned rebalance and remembers what a later reset needs. Rebalance plans first;
 * once the caller's token matches that plan and the rack lock allows it, the changes are written
 * in one go or through applyMeasured, which sends them in a run, reads the loudness and lets
 * closeLoop ask RebalanceProbe for corrections. After a write without error, BalanceMemory keeps
 * the starting levels and the EQ dips under the plan's key, where the planner looks them up. The
 * memories and the hook are shared through the service's State, so their methods take a lock.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/assistant/explain.h"
#include "internal/assistant/made.h"
#include "internal/meters/meters.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/rebalance_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rebalance {

// ---- The memories and the hooks ----

void RebalanceHooks::SetMeterPeak(Peak f) {
  base::MutexLock lock(mu_);
  peak_ = std::move(f);
}

// Returned by value, so the caller runs the hook with mu_ already released.
RebalanceHooks::Peak RebalanceHooks::meterPeak() const {
  base::MutexLock lock(mu_);
  return peak_;
}

std::optional<std::map<std::string, double>> BalanceMemory::balance(const std::string& key) const {
  base::MutexLock lock(bal_mu_);
  auto it = balance_.find(key);
  if (it == balance_.end()) return std::nullopt;
  return it->second;
}

std::optional<levels::CarveMemory> BalanceMemory::carve(const std::string& key) const {
  base::MutexLock lock(bal_mu_);
  auto it = carves_.find(key);
  if (it == carves_.end()) return std::nullopt;
  return it->second;
}

// Either memory is enough: a set that was only dipped, with no level moved, can be reset too.
bool BalanceMemory::has(const std::string& key) const {
  base::MutexLock lock(bal_mu_);
  return balance_.contains(key) || carves_.contains(key);
}

// Without a memory the key is erased, which is how a reset forgets the dips it has just taken out.
void BalanceMemory::keepCarve(const std::string& key, std::optional<levels::CarveMemory> memory) {
  base::MutexLock lock(bal_mu_);
  if (memory) {
    carves_[key] = std::move(*memory);
  } else {
    carves_.erase(key);
  }
}

void BalanceMemory::keepBalance(const std::string& key, const std::map<std::string, double>& before) {
  base::MutexLock lock(bal_mu_);
  // The first rebalance of the engine run wins: paths kept stay as they are.
  auto& record = balance_[key];
  // Say a lever started at -10, was moved to -6 and now goes to -3: before holds -6, but
  // try_emplace leaves the -10, which is where a reset takes it. A path seen for the first time is
  // added.
  for (const auto& [path, level] : before) record.try_emplace(path, level);
}

void BalanceMemory::dropBalance(const std::string& key) {
  base::MutexLock lock(bal_mu_);
  balance_.erase(key);
}

std::optional<levels::CarveMemory> BalanceMemory::groupCarve(const std::string& key) const {
  base::MutexLock lock(bal_mu_);
  auto it = groupCarves_.find(key);
  if (it == groupCarves_.end()) return std::nullopt;
  return it->second;
}

void BalanceMemory::setGroupCarve(const std::string& key, std::optional<levels::CarveMemory> memory) {
  base::MutexLock lock(bal_mu_);
  if (memory) {
    groupCarves_[key] = std::move(*memory);
  } else {
    groupCarves_.erase(key);
  }
}

// ---- Apply ----

namespace {

// A meter-frame hook counts as live by itself; the real meters are asked only when none is set.
bool applyMetersLive(const Service& svc) {
  if (svc.State<levels::MeasureHooks>().meterFrames()) return true;
  return svc.Meters && svc.Meters->Status().Live;
}

}  // namespace

Rebalanced Rebalance(const Service& svc, const assistant::Context& ctx, const levels::RebalanceRequest& req) {
  Planned planned = PlanRebalance(svc, req);
  if (planned.Err) return {.Plan = std::move(planned.Plan), .Err = planned.Err};
  RebalancePlan& plan = *planned.Plan;
  // Without a token the call is a preview: the plan goes back and nothing is written.
  if (req.Expect.empty()) return {.Plan = std::move(plan)};
  // The plan was made anew just now and its token comes from its changes, so a console that moved
  // since the preview gives another token. The new plan goes back beside the error.
  if (req.Expect != plan.Token) return {.Plan = std::move(plan), .Err = ErrStale};
  if (svc.RackLocked && svc.RackLocked() && !req.Confirmed) return {.Plan = std::move(plan), .Err = ErrRackLocked};
  // Nothing to write is a success without an entry. Tested before the meters, so such a request
  // passes even when they aren't live.
  if (plan.Changes.empty()) return {.Plan = std::move(plan)};
  if (req.Measure && !applyMetersLive(svc)) return {.Plan = std::move(plan), .Err = ErrNoMeters};

  const std::string reason = !req.Reason.empty() ? req.Reason : "rebalance: " + plan.Words;
  // The key the plan read the memories under: a reset's moves leave out
  // what is locked or was never moved, so they cannot name the set.
  const std::string key = plan.key;
  std::map<std::string, double> before;
  if (!req.Reset) {
    for (const levels::BalanceMove& m : plan.Moves) {
      if (m.Note != "off" && m.Note != "locked") before.emplace(m.Path, m.Before);
    }
    // The plan may move the mix's own fader or the members' common strip too. Their faders are
    // read here, before the write, under the "/fdr" path the planner uses to find the baseline.
    if (!req.Mix.empty() || req.KeepLoudness) {
      const assistant::Model model = svc.Assistant->Model();
      for (const assistant::Strip* s : {model.StripAt(req.Mix), commonOf(model, plan.Members)}) {
        if (s) before.try_emplace(s->Path + "/fdr", levels::tenth(s->Fader));
      }
    }
  }

  const assistant::Service writer = req.Actor.empty() ? *svc.Assistant : svc.Assistant->As(req.Actor);
  assistant::Entry entry;
  std::string warning;
  base::Error err;
  if (req.Measure) {
    MeasuredApply m = applyMeasured(svc, ctx, writer, plan, reason, req);
    entry = std::move(m.Entry);
    err = m.Err;
    plan.Measured = std::move(m.Report);
  } else if (auto applied =
                 !req.Actor.empty() ? writer.Set(ctx, reason, plan.Changes) : svc.Apply(ctx, reason, plan.Changes)) {
    // Made, confirmed or not: the memories follow the console either way.
    entry = std::move(applied->Entry);
    warning = assistant::WarningOf(*applied);
  } else {
    err = applied.error();
    // Stopped part way, what stays written is recorded: its entry goes
    // beside the error.
    const auto* stopped = base::As<assistant::StoppedError>(err);
    if (stopped && stopped->Entry.ID != 0) entry = stopped->Entry;
  }
  if (err) {
    Rebalanced out{.Plan = std::move(plan), .Err = err};
    if (entry.ID != 0) out.Entry = std::move(entry);
    return out;
  }

  BalanceMemory& memory = svc.State<BalanceMemory>();
  if (req.Reset) {
    memory.keepCarve(key, std::nullopt);
  } else if (plan.carveMemory) {
    // A plan that dipped nothing has no carveMemory, so dips kept from an earlier rebalance stay
    // on record.
    memory.keepCarve(key, plan.carveMemory);
  }
  // With protect monitors the key is built from strip paths, not levers, and the planner reads no
  // balance for it, so none is kept.
  if (!req.ProtectMonitors) {
    if (req.Reset) {
      memory.dropBalance(key);
    } else {
      memory.keepBalance(key, before);
    }
    plan.CanReset = !req.Reset;
  }
  return {.Plan = std::move(plan), .Entry = std::move(entry), .Warning = std::move(warning)};
}

// Builds the key from the mix and the members' levers, as the planner does without protect
// monitors. Duplicates are dropped first, as there. A member with no level path into this mix
// makes the answer false.
bool BalanceMoved(const Service& svc, std::string_view mix, const std::vector<std::string>& members) {
  std::vector<std::string> seen, levers;
  for (const std::string& m : members) {
    if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
    seen.push_back(m);
    auto lever = levelPath(m, mix);
    if (!lever) return false;
    levers.push_back(*lever);
  }
  return svc.State<BalanceMemory>().has(levels::setKey(mix, levers));
}

// ---- The measured apply ----

base::Result<std::string> loudnessAt(const assistant::Model& model, const levels::RebalanceRequest& req) {
  if (!req.Mix.empty()) return req.Mix;
  std::set<std::string> reached;
  for (const std::string& t : req.Target) {
    const assistant::Strip* s = model.StripAt(t);
    if (!s) continue;
    // Collects each destination where some target is heard, so one audible target is enough.
    for (const auto& [to, db] : model.Explain(*s).CombinedDB) {
      if (db > levels::kUnheardDB) reached.insert(to);
    }
  }
  // A main comes first, in the model's order. Failing that, the set's first label in sorted order
  // is taken, so the same routing gives the same place.
  for (const std::string& p : model.Order) {
    const assistant::Strip* s = model.StripAt(p);
    if (s && s->Kind == "main" && reached.contains(s->Label)) return s->Label;
  }
  if (reached.empty()) {
    return std::unexpected(
        base::NewError("the promoted signal doesn't reach a main, so there's nowhere to measure it"));
  }
  return *reached.begin();
}

// Plans the correction as a plain rebalance by db from the probe's current model, with the options
// that would reset, dip, measure or shift the shared bus turned off. Returns what the plan
// achieved, which limits may make less than db, or 0 when nothing can move.
base::Result<double> RebalanceProbe::Correct(const base::Context& ctx, double db) {
  levels::RebalanceRequest again = req;
  again.Delta = db;
  again.Expect.clear();
  again.KeepLoudness = again.Reset = again.Measure = again.Carve = false;
  const assistant::Model m = model();
  Planned p = planRebalanceOn(*svc, m, again);
  if (p.Err) return std::unexpected(p.Err);
  if (p.Plan->Changes.empty()) return 0.0;
  std::vector<std::string> paths;
  for (const auto& c : p.Plan->Changes) paths.push_back(c.Path);
  assistant::Context actx(ctx.Stop);
  actx.Deadline = ctx.Deadline;
  // A correction may touch levers the first plan left alone, so its paths join the run before
  // anything is sent.
  if (auto err = run->Include(actx, paths)) return std::unexpected(err);
  for (const auto& c : p.Plan->Changes) {
    if (auto err = run->Send(c.Path, c.Value)) return std::unexpected(err);
    vals.Set(c.Path, ModelValue(c.Value));
  }
  return p.Plan->Achieved;
}

MeasuredApply applyMeasured(const Service& svc, const assistant::Context& ctx, const assistant::Service& writer,
                            const RebalancePlan& plan, std::string_view reason, const levels::RebalanceRequest& req) {
  const assistant::Model model = svc.Assistant->Model();
  auto at = loudnessAt(model, req);
  if (!at) return {.Err = at.error()};
  std::string place = *at;
  if (!req.Mix.empty()) {
    const assistant::Strip* mix = model.StripAt(req.Mix);
    place = mix ? mix->Label : req.Mix;
  }
  // Must be read before the first send: the later check measures the move against this gap.
  const levels::LoudnessReading before = levels::readMembers(svc, model, plan.Members, req.Target, *at, req.Mix);

  std::vector<std::string> paths;
  for (const auto& c : plan.Changes) paths.push_back(c.Path);
  auto run = writer.Begin(ctx, paths);
  if (!run) return {.Err = run.error()};

  // The entry is written even when the request has gone: what reached the
  // console must be undoable.
  assistant::Context lasting = ctx;
  lasting.Stop = std::stop_token{};
  lasting.Deadline.reset();

  RebalanceProbe probe;
  probe.svc = &svc;
  probe.run = &*run;
  probe.vals = *model.Values;
  probe.req = req;
  probe.members = plan.Members;
  probe.at = *at;
  for (const auto& c : plan.Changes) {
    // A send that fails part way still finishes the run, so the entry covers the changes already
    // sent.
    if (auto err = run->Send(c.Path, c.Value)) {
      auto [entry, _] = run->Finish(lasting, reason);
      return {.Entry = std::move(entry), .Err = err};
    }
    probe.vals.Set(c.Path, ModelValue(c.Value));
  }

  auto [report, loopErr] = levels::closeLoop(ctx, before, req.Delta, probe);
  if (req.Verify && !loopErr && before.Stop.empty()) {
    if (auto check = probe.Read(ctx)) {
      // With a gap of -3 before and 0.9 now, the move is 3.9; if 4 was asked, the error is 0.1.
      const double moved = check->Gap - before.Gap;
      report.Check = levels::MeasureStep{
          .Gap = levels::tenth(check->Gap), .Moved = levels::tenth(moved), .Error = levels::tenth(req.Delta - moved), .Stop = check->Stop};
    }
  }
  report.At = place;
  report.Words = report.words();

  std::string why(reason);
  if (report.Corrections > 0) {
    why += fmt::format(", measured: {} correction(s), {}", report.Corrections, levels::fmtSigned(report.Corrected));
  }
  auto [entry, finishErr] = run->Finish(lasting, why);
  // A failure to finish outranks one from the loop. The entry and the report go back in both
  // cases.
  if (finishErr) return {.Entry = std::move(entry), .Report = std::move(report), .Err = finishErr};
  return {.Entry = std::move(entry), .Report = std::move(report), .Err = loopErr};
}

}  // namespace tovanel::stage::rebalance
