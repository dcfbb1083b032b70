// The song's lead vocal: the only vocal on the boost bus, the other vocals
// 4 dB down with a gentle cut at 3 kHz, everything lowered remembered path
// by path so the next cue that changes the lead brings it back. What the
// players hear on stage must not change, except through the boost bus,
// which is only told.

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/cue_internal.h"
#include "internal/stage/goplan/lead.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/plain.h"
#include "internal/stage/reading.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {

namespace {

constexpr double kDuckDB = 4;
constexpr double kDuckFloorDB = -90;
constexpr double kCutHz = 3000;
constexpr double kCutDB = -3;
constexpr double kCutQ = 1.0;
const std::vector<std::string> kCutBands = {"3", "4", "2", "1"};
constexpr std::string_view kChanged = "Monitor mixes would change: ";

const base::Error ErrLeadNeedsBand = base::NewError("a song's lead needs the band file, with its vocals and boost bus");

// The value at path as a number, 0 when it is none.
double num(const assistant::Values& values, std::string_view path) { return NumberAt(values, path).value_or(0); }

// What the mix typer reads of a model: the channels' and auxes' labels (the
// people it knows) and the matrices' names, "" kept apart from a matrix the
// model doesn't hold.
std::vector<std::string> typedLabels(const assistant::Model& model) {
  std::vector<std::string> out;
  for (const std::string& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind == "ch" || s.Kind == "aux") out.push_back(s.Label);
  }
  for (int n = 1; n <= 8; ++n) {
    const assistant::Strip* s = model.StripAt(fmt::format("/mtx/{}", n));
    out.push_back(s ? "=" + s->Name : std::string());
  }
  return out;
}

}  // namespace

std::shared_ptr<const assistant::Model> CueRun::wanted() {
  if (!lastWanted || lastWantedAt != p.sets) {
    lastWanted = std::make_shared<const assistant::Model>(lastWanted ? p.modelFrom(*lastWanted) : p.model());
    lastWantedAt = p.sets;
  }
  return lastWanted;
}

const std::set<std::string>& CueRun::monitors(const assistant::Model& on) {
  std::vector<std::string> labels = typedLabels(on);
  if (!lastMonitors || labels != lastTyped) {
    // A plan without the band file leaves the typer to read it, as it
    // always did.
    lastMonitors = file ? mixes::MonitorMixes(svc, on, file) : mixes::MonitorMixes(svc, on);
    lastTyped = std::move(labels);
  }
  return *lastMonitors;
}

std::string stripOf(std::string_view path) {
  if (!path.starts_with("/ch/")) return "";
  size_t end = 4;
  while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
  return end == 4 ? "" : std::string(path.substr(0, end));
}

std::vector<std::string> duckedPaths(const std::map<std::string, double>& ducked) {
  std::set<std::string> strips;
  for (const auto& [path, _] : ducked) {
    if (std::string s = stripOf(path); !s.empty()) strips.insert(std::move(s));
  }
  return {strips.begin(), strips.end()};
}

bool duckEQ(levels::Planner& p, const assistant::Values& values, std::string_view channel,
            std::map<std::string, double>& ducked) {
  std::map<std::string, osc::Value> was;
  if (levels::eqCut(p, values, channel, kCutHz, kCutDB, kCutQ, kCutBands, "", was).empty()) return false;
  for (const auto& [path, v] : was) {
    const double* d = std::get_if<double>(&v);
    ducked.try_emplace(path, d ? *d : num(values, path));
  }
  return true;
}

namespace {

// Whether a lock covers any part of the channel's EQ the cut may write.
bool eqLocked(const Service& svc, std::string_view channel) {
  const std::string at(channel);
  if (!svc.LockedWhy(at + "/eq/on").empty()) return true;
  for (const std::string& band : kCutBands) {
    for (const char* part : {"f", "q", "g"}) {
      if (!svc.LockedWhy(at + "/eq/" + band + part).empty()) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> duckWords(std::string_view label, bool moved, bool cut) {
  if (moved && cut) return std::string(label);
  if (moved) return std::string(label) + " (no free EQ band, so level only)";
  if (cut) return std::string(label) + " (EQ only: every way to the house also feeds a monitor mix)";
  return std::nullopt;
}

base::Error planDuckingBack(CueRun& run) {
  const std::map<std::string, double>& stored = run.state.Ducked;
  if (run.opts.Kind.empty() && run.lead.empty() && !run.shutdown) {
    run.plan.Ducked = stored;
    return {};
  }
  std::set<std::string> strips;
  for (const auto& [path, was] : stored) {
    run.p.set(path, was);
    if (std::string s = stripOf(path); !s.empty()) strips.insert(std::move(s));
  }
  run.broughtBack.assign(strips.begin(), strips.end());
  const bool clears = run.lead == "off" || run.shutdown;
  if (!run.broughtBack.empty()) {
    const levels::MonitorCheck check = levels::monitorCheck(run.model, *run.wanted(), run.monitors(run.model), run.broughtBack);
    run.plan.Monitors = check.Words;
    if (check.Changed) return run.refuse(monitorRefusal(check.Words));
    if (run.lead.empty() || clears) run.plan.Words.push_back("bring the other vocals back up");
  }
  if (clears) run.plan.Lead.clear();
  return {};
}

base::Error planLead(CueRun& run) {
  if (!run.file) return ErrLeadNeedsBand;
  const band::File& file = *run.file;
  const std::shared_ptr<const assistant::Model> was = run.wanted();
  const assistant::Model& before = *was;
  auto boost = LeadChanges(before, file, run.lead);
  if (!boost) return boost.error();
  for (const assistant::SetRequest& c : *boost) run.p.set(c.Path, c.Value);
  run.p.set(run.lead + "/mute", 0.0);
  run.plan.Lead = run.lead;
  const std::string bus = file.BoostBus();
  run.plan.Words.push_back(label(run.model, run.lead) + " leads, boosted on " + bus);
  run.channels.push_back(run.lead);

  const std::vector<std::string> vocal = levels::vocals(&file);
  // The ducking starts from the console with the boost in place.
  const std::shared_ptr<const assistant::Model> boosted = run.wanted();
  const assistant::Model& base = *boosted;
  const levels::MonitorCheck heard = levels::monitorCheck(before, base, run.monitors(before), vocal);
  if (heard.Changed) {
    std::string_view why = heard.Words;
    if (why.starts_with(kChanged)) why.remove_prefix(kChanged.size());
    run.plan.LeadNote = bus + " feeds a monitor mix, so the new lead is heard there too (" + std::string(why) + ")";
  }

  const assistant::Values& values = *base.Values;
  const std::set<std::string> mons = run.monitors(base);
  const levels::RebalanceRequest req{.Members = vocal,
                             .Target = {run.lead},
                             .Delta = kDuckDB,
                             .Floor = kDuckFloorDB,
                             .SetLabel = "the other vocals",
                             .ProtectMonitors = true,
                             .HoldTarget = true};
  // Only the changes are written: the rebalance's own review isn't shown.
  rebalance::Planned rebalanced = rebalance::planRebalanceOn(run.svc, base, req, {.Monitors = &mons, .Review = false});
  if (rebalanced.Err) {
    if (rebalanced.Plan) run.plan.Monitors = rebalanced.Plan->Monitors;
    return run.refuse(rebalanced.Err);
  }
  const rebalance::RebalancePlan& rb = *rebalanced.Plan;
  run.plan.Skipped.insert(run.plan.Skipped.end(), rb.Skipped.begin(), rb.Skipped.end());
  std::set<std::string> moved;
  for (const assistant::SetRequest& c : rb.Changes) {
    run.plan.Ducked.try_emplace(c.Path, num(values, c.Path));
    run.p.set(c.Path, c.Value);
    if (std::string s = stripOf(c.Path); !s.empty()) moved.insert(std::move(s));
  }

  std::vector<std::string> items;
  for (const std::string& ch : vocal) {
    if (ch == run.lead) continue;
    const assistant::Strip* s = base.StripAt(ch);
    if (!s) continue;
    // A locked vocal's cut would be left out of the writes, so it is
    // neither planned nor said nor remembered for the lead after (which
    // would bring back what was never lowered): the lock's own note names
    // the strip once.
    const bool cut = !eqLocked(run.svc, ch) && duckEQ(run.p, values, ch, run.plan.Ducked);
    if (auto item = duckWords(s->Label, moved.contains(ch), cut)) {
      items.push_back(std::move(*item));
      run.channels.push_back(ch);
    }
  }
  if (items.empty()) return {};
  run.plan.Words.push_back(fmt::format("the other vocals {:.0f} dB and a gentle cut at {:.0f} kHz: {}", -kDuckDB,
                                       kCutHz / 1000, JoinAnd(items)));

  std::vector<std::string> strips = duckedPaths(run.plan.Ducked);
  strips.insert(strips.end(), run.broughtBack.begin(), run.broughtBack.end());
  const levels::MonitorCheck final = levels::monitorCheck(base, *run.wanted(), mons, dedupe(strips));
  run.plan.Monitors = final.Words;
  if (final.Changed) return run.refuse(monitorRefusal(final.Words));
  return {};
}

base::Result<std::vector<assistant::SetRequest>> LeadChanges(const assistant::Model& model, const band::File& file,
                                                             std::string_view path) {
  const std::string boost = file.BoostBus();
  if (boost.empty()) return std::unexpected(base::NewError("the band file has no boost bus (mix.boost)"));
  const assistant::Strip* bus = nullptr;
  for (const auto& p : model.Order) {
    const assistant::Strip& s = model.Strips.at(p);
    if (s.Kind == "bus" && base::EqualFoldUnicode(s.Label, boost)) bus = &s;
  }
  if (!bus) return std::unexpected(base::NewError(fmt::format("no bus named {} on the console", boost)));
  const std::string num = base::HasPrefix(bus->Path, "/bus/") ? bus->Path.substr(5) : bus->Path;

  std::vector<assistant::SetRequest> out;
  for (const auto& m : file.Musicians) {
    for (const auto& src : m.Sources) {
      if (!base::HasPrefix(src.Kind, "vocal") || src.Channel == 0) continue;
      const std::string ch = fmt::format("/ch/{}", src.Channel);
      const bool want = ch == path;
      std::string sw = ch + "/send/" + num + "/on";
      if (On(*model.Values, sw) == want) continue;
      out.push_back({std::move(sw), osc::Value(int64_t{want ? 1 : 0})});
    }
  }
  return out;
}

base::Result<std::vector<assistant::SetRequest>> LeadChanges(const Service& svc, std::string_view path) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  if (!svc.Assistant) return std::unexpected(ErrNoAssistant);
  if (base::Error err = PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);
  return LeadChanges(svc.Assistant->SharedModel()->Model(), *file, path);
}

}  // namespace tovanel::stage::goplan
