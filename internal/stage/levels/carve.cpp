/*
 * Plans an EQ dip in the other members of a set to make room for a target, and the way back from
 * it. planCarve works out what kind of source the target is, looks up the band for that kind, and
 * has eqCut place the dip in each member that may be touched. CarveMemory links the steps: it
 * holds the depth reached, the band used on each strip and the values from before the first step.
 * The next planCarve deepens the same dip from it, and carveReset turns it into the changes that
 * restore those values.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/entry.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {

void to_json(base::Json& j, const CarvePlan& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RebalanceRequest& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RebalanceRequest& v) { base::FromJSON(j, v); }

namespace {

// The first kind pattern the text matches, or "".
std::string carveKindOf(std::string_view text) {
  // The pattern may match anywhere in the text, and the order of the list decides when several do.
  for (const auto& kp : Patterns().KindPatterns) {
    if (re2::RE2::PartialMatch(text, *kp.Pattern)) return std::string(kp.Kind);
  }
  return "";
}

// The parametric bands to try for a dip centred at hz.
std::vector<std::string> carveBandOrder(double hz) {
  // Starts with the band nearest the centre and falls back to the rest: 141 Hz tries band 1 first,
  // 2828 Hz band 3. The shelves are never offered.
  if (hz < 300) return {"1", "2", "3", "4"};
  if (hz < 1500) return {"2", "3", "1", "4"};
  return {"3", "4", "2", "1"};
}

// The gain of one EQ band; one that cannot be read counts as 0.
double bandGain(const assistant::Values& values, std::string_view strip, std::string_view band) {
  // Counting as 0 makes an unreadable band look free; eqCut catches that later, when it checks
  // that each value it will write can be read.
  return values.Num(fmt::format("{}/eq/{}g", strip, band)).value_or(0);
}

// A channel's send level counts as the channel: "/ch/12/send/MX3/lvl"
// gives "/ch/12"; any other path stays whole.
std::string carveStripOf(std::string_view path) {
  if (!path.starts_with("/ch/")) return std::string(path);
  // Starts just past "/ch/"; if no digit follows, the path is returned whole.
  size_t end = 4;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
  return std::string(end > 4 ? path.substr(0, end) : path);
}

}  // namespace

// The band file is asked first, and only for channels, since its sources are tied to channel
// numbers. A vocal source wins over the role, then the role's family counts, then the source's
// name. If none settles it, the strip's label does, and "other" is the last resort.
std::string sourceKind(const band::File* file, const assistant::Strip* strip) {
  if (file && strip && strip->Kind == "ch") {
    for (const auto& m : file->Musicians) {
      for (const auto& s : m.Sources) {
        if (s.Channel != strip->Num) continue;
        const std::string family = library::Family(m.Role);
        if (s.Kind.starts_with("vocal")) return family == "speech" ? "speech" : "vocal";
        // A speaker's source that isn't a vocal falls through to its name, so an instrument isn't
        // treated as speech.
        if (!family.empty() && family != "speech") return family;
        if (std::string kind = carveKindOf(s.Name); !kind.empty()) return kind;
      }
    }
  }
  if (strip) {
    if (std::string kind = carveKindOf(strip->Label); !kind.empty()) return kind;
  }
  return "other";
}

// Returns the band it used, or "" when it can't place the dip; in that case neither the planner
// nor the remembered values have been touched.
std::string eqCut(Planner& p, const assistant::Values& values, std::string_view strip, double hz, double gain,
                  double q, const std::vector<std::string>& bands, std::string_view preferred,
                  std::map<std::string, osc::Value>& was) {
  const std::string at(strip);
  const std::string model = values.Str(at + "/eq/mdl");
  if (!model.empty() && !base::EqualFold(model, "STD")) return "";
  const bool on = On(values, at + "/eq/on");
  if (!on) {
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      // Switching the EQ on would make every stored gain audible, so a band set to 0.5 dB or more
      // blocks it, unless it is the preferred one.
      if (std::fabs(bandGain(values, at, b)) >= 0.5 && b != preferred) return "";
    }
  }
  std::vector<std::string> candidates;
  if (!preferred.empty()) candidates.emplace_back(preferred);
  candidates.insert(candidates.end(), bands.begin(), bands.end());
  std::string band;
  for (const auto& c : candidates) {
    // The preferred band is taken whatever its gain, because it already carries the earlier dip.
    // The others must be near flat, so settings made by hand are not overwritten.
    if (c == preferred || std::fabs(bandGain(values, at, c)) < 0.5) {
      band = c;
      break;
    }
  }
  if (band.empty()) return "";

  const std::string head = at + "/eq/" + band;
  std::vector<std::pair<std::string, double>> wanted = {{head + "f", hz}, {head + "q", q}, {head + "g", gain}};
  // The switch comes last, so the band is fully set before the EQ becomes audible.
  if (!on) wanted.emplace_back(at + "/eq/on", 1.0);
  for (const auto& [path, _] : wanted) {
    // Checked for all paths before the first write, so a strip never gets half a dip and each old
    // value is there to be remembered.
    if (!values.Num(path)) return "";
  }
  // try_emplace leaves existing entries alone: a second step keeps the value from before the first
  // one.
  for (const auto& [path, _] : wanted) was.try_emplace(path, *values.Num(path));
  for (const auto& [path, v] : wanted) p.set(path, v);
  return band;
}

base::Result<CarveResult> planCarve(const Service& svc, const assistant::Model& model, const RebalanceRequest& req,
                                    const std::vector<BalanceMember>& members, double depth,
                                    const CarveMemory* memory) {
  std::optional<band::File> file;
  // Without a readable band file the plan goes on, and the kind comes from the label.
  if (auto loaded = svc.Load()) file = std::move(*loaded);
  const assistant::Strip* target = nullptr;
  for (const auto& path : req.Target) {
    if ((target = model.StripAt(path))) break;
  }
  if (!target) return std::unexpected(base::NewError("choose which member to make room for"));

  const std::string kind = sourceKind(file ? &*file : nullptr, target);
  auto row = CarveBands().find(kind);
  const CarveBand& band = row != CarveBands().end() ? row->second : kDefaultCarveBand;
  // A change of target or of kind starts afresh, as the old depth belonged to another dip.
  const bool continues = memory && memory->Target == target->Path && memory->Kind == kind;
  const double total = continues ? memory->Depth + depth : depth;

  CarveResult out;
  CarvePlan& plan = out.Plan;
  plan.Band = band;
  plan.For = target->Label;
  plan.Hz = band.Hz();
  plan.Q = band.Q();
  // This is the whole depth, not the step. After 2 dB another 2 writes a gain of -4, and 5 plus 2
  // stops at 6.
  plan.Depth = tenth(std::min(6.0, total));
  CarveMemory& next = out.Memory;
  next.Target = target->Path;
  next.Kind = kind;
  next.Depth = plan.Depth;
  if (continues) next.Was = memory->Was;

  Planner p = newPlanner(model);
  std::optional<std::set<std::string>> monitors;
  std::vector<std::string> heard;
  std::set<std::string> heard_mixes;
  const std::vector<std::string> order = carveBandOrder(plan.Hz);
  for (const BalanceMember& m : members) {
    if (m.Target) continue;
    const std::string path = carveStripOf(m.Path);
    const assistant::Strip* s = model.StripAt(path);
    // Members that are silent or unknown to the model are passed over without a reason in the
    // plan.
    if (!s || m.Level <= kSilentDB) continue;
    if (s->Kind != "ch" && s->Kind != "aux" && s->Kind != "bus") {
      plan.Skipped.push_back(m.Label + " (only channels and buses have the EQ for it)");
      continue;
    }
    if (!svc.LockedWhy(path + "/eq/").empty() || !m.Locked.empty()) {
      plan.Skipped.push_back(m.Label + " (locked)");
      continue;
    }
    // Looked up once, and only when a member gets this far.
    if (!monitors) monitors = mixes::MonitorMixes(svc, model);
    std::vector<std::string> feeds;
    for (const auto& [mix, _] : mixLevels(model, *s)) {
      if (monitors->contains(mix)) feeds.push_back(mix);
    }
    if (!feeds.empty() && req.ProtectMonitors && !req.CarveMonitors) {
      plan.Skipped.push_back(m.Label + " (it feeds a monitor mix: allow the dip there too to make room in it)");
      continue;
    }
    std::string preferred;
    if (continues) {
      if (auto it = memory->Bands.find(path); it != memory->Bands.end()) preferred = it->second;
    }
    const std::string b = eqCut(p, *model.Values, path, plan.Hz, -plan.Depth, plan.Q, order, preferred, next.Was);
    if (b.empty()) {
      plan.Skipped.push_back(m.Label + " (no free EQ band)");
      continue;
    }
    next.Bands[path] = b;
    plan.Carved.push_back(m.Label);
    if (!feeds.empty()) {
      heard.push_back(m.Label);
      for (const auto& mix : feeds) {
        const assistant::Strip* ms = model.StripAt(mix);
        heard_mixes.insert(ms ? ms->Label : mix);
      }
    }
  }
  if (!heard_mixes.empty()) {
    plan.Monitors = fmt::format("The monitor mixes hear it too, as a change of tone: {} in {}", JoinAnd(heard),
                                JoinAnd({heard_mixes.begin(), heard_mixes.end()}));
  }
  plan.Words = fmt::format("a {} dip at {} in {}", fmtAmount(plan.Depth), band.Words(),
                           plan.Carved.empty() ? std::string("none of the others") : JoinAnd(plan.Carved));
  out.Changes = p.requests();
  return out;
}

std::vector<assistant::SetRequest> carveReset(const assistant::Model& model, const CarveMemory* memory) {
  std::vector<assistant::SetRequest> out;
  if (!memory) return out;
  // std::map keeps the paths in byte order.
  for (const auto& [path, was] : memory->Was) {
    // Integers and booleans become doubles, so the restored values are compared and sent in the
    // same form as the dip's own.
    osc::Value v = was;
    if (auto* i = std::get_if<int32_t>(&was)) v = static_cast<double>(*i);
    if (auto* l = std::get_if<int64_t>(&was)) v = static_cast<double>(*l);
    if (auto* b = std::get_if<bool>(&was)) v = *b ? 1.0 : 0.0;
    // Values already back in place are left out, so a reset with nothing to undo is empty.
    if (Same(*model.Values, path, v)) continue;
    out.push_back({path, v});
  }
  return out;
}

}  // namespace tovanel::stage::levels
