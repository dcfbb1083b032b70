#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::stage::volunteer {

void to_json(base::Json& j, const GroupSetupPlan& v) { base::ToJSON(j, v); }

namespace {

// Twenty steps keep each one at most 0.42 dB over the old level for the
// moment between the send coming up and the direct route going down.
constexpr int kCrossSteps = 20;
// Gains closer to flat than this are left as they are.
constexpr double kFlatGain = 0.05;
// The most any level may move for a set-up to be offered, dB.
constexpr double kSetupLimit = 0.5;

// The bus's control into the mix: its main assign or its matrix send.
std::string busInto(std::string_view bus, const assistant::Strip& mix) {
  if (mix.Kind == "mtx") return fmt::format("{}/send/MX{}", bus, mix.Num);
  return fmt::format("{}/main/{}", bus, mix.Num);
}

struct SetupRun {
  const Service& svc;
  const assistant::Model& model;
  const assistant::Strip& mix;
  GroupSetupPlan& plan;

  void set(std::string path, osc::Value v) { plan.Changes.push_back({std::move(path), std::move(v)}); }

  // Named, coloured, processing off, into the mix alone at 0 dB, on.
  void prepare(const assistant::Strip& bus, const std::string& name, const SoundGroup& group) {
    const assistant::Values& v = *model.Values;
    const std::string& at = bus.Path;
    if (bus.Name != name) set(at + "/name", name);
    if (auto color = groupColor(svc, group)) {
      set(at + "/col", static_cast<double>(color->Color));
      set(at + "/led", color->Lit ? 1.0 : 0.0);
    }
    for (const char* sw : {"dyn/on", "preins/on", "postins/on", "dly/on"}) {
      const std::string path = at + "/" + sw;
      const auto n = NumberAt(v, path);
      if (n && *n != 0) set(path, 0.0);
    }
    for (const char* band : {"l", "1", "2", "3", "4", "5", "6", "h"}) {
      const std::string path = at + "/eq/" + band + "g";
      const auto n = NumberAt(v, path);
      if (n && std::fabs(*n) >= kFlatGain) set(path, 0.0);
    }
    for (const auto& r : bus.Mains) {
      if (r.To == mix.Path) continue;
      if (const assistant::Strip* to = model.StripAt(r.To)) set(fmt::format("{}/main/{}/on", at, to->Num), 0.0);
    }
    for (const auto& r : bus.Sends) {
      if (r.To == mix.Path) continue;
      if (const assistant::Strip* to = model.StripAt(r.To)) set(fmt::format("{}/send/{}/on", at, levels::sendKey(*to)), 0.0);
    }
    const std::string into = busInto(at, mix);
    if (mix.Kind == "mtx") set(into + "/pre", 0.0);
    set(into + "/lvl", 0.0);
    set(into + "/on", 1.0);
    set(at + "/fdr", 0.0);
    set(at + "/mute", 0.0);
  }

  // A send to the bus, all the way down, tapped and panned as the part's
  // route into the mix. Only a channel or an aux input has one (sendsToBus).
  void silentSend(const assistant::Strip& part, const levels::RouteInto& route, int64_t n) {
    const assistant::Values& v = *model.Values;
    const std::string s = fmt::format("{}/send/{}", part.Path, n);
    set(s + "/lvl", levels::kSilentDB);
    if (mix.Kind == "mtx") {
      std::string mode = v.Str(route.Path + "/mode");
      set(s + "/mode", mode.empty() ? std::string("POST") : mode);
      set(s + "/plink", 0.0);
      set(s + "/pan", NumberAt(v, route.Path + "/pan").value_or(0));
      const auto plink = NumberAt(v, route.Path + "/plink");
      if (plink && *plink != 0) set(s + "/plink", *plink);
      if (const auto pon = NumberAt(v, route.Path + "/pon")) set(s + "/pon", *pon);
    } else {
      set(s + "/mode", std::string(route.Pre ? "PRE" : "POST"));
      set(s + "/plink", 0.0);
      set(s + "/pan", NumberAt(v, part.Path + "/pan").value_or(0));
    }
    set(s + "/on", 1.0);
  }

  // The send comes up before the direct route goes down, step by step, the
  // two adding up to the old level in amplitude.
  void crossover(const assistant::Strip& part, const levels::RouteInto& route, int64_t n) {
    const std::string send = fmt::format("{}/send/{}/lvl", part.Path, n);
    const double level = route.Level;
    for (int k = 1; k <= kCrossSteps; ++k) {
      const double share = static_cast<double>(k) / kCrossSteps;
      set(send, bal2(level + 20 * std::log10(share)));
      set(route.Path + "/lvl", k < kCrossSteps ? bal2(level + 20 * std::log10(1 - share)) : levels::kSilentDB);
    }
    set(route.Path + "/on", 0.0);
    // The route stays off at its old level, so an undo or a hand at the desk
    // brings it back where it was.
    set(route.Path + "/lvl", level);
  }
};

// The console sends a channel or an aux input to a bus; a bus or a main
// reaches a bus no way (its sends go to the matrices only), so such a part
// keeps its own route into the mix.
bool sendsToBus(const assistant::Strip& part) { return part.Kind == "ch" || part.Kind == "aux"; }

}  // namespace

double bal2(double db) {
  if (std::isnan(db) || db <= levels::kSilentDB) return levels::kSilentDB;
  const double r = std::round(db * 100) / 100;
  return r == 0 ? 0.0 : r;
}

std::optional<GroupSetupPlan> planGroupSetup(Service& svc, const assistant::Model& model, const GroupsView& view) {
  // Held by nobody, so nothing is kept for it.
  return planGroupSetup(svc, std::shared_ptr<const assistant::Model>(std::shared_ptr<void>(), &model), view);
}

std::optional<GroupSetupPlan> planGroupSetup(Service& svc, const std::shared_ptr<const assistant::Model>& shared,
                                             const GroupsView& view) {
  const assistant::Model& model = *shared;
  const assistant::Strip* mix = model.StripAt(view.Mix);
  if (!mix) return std::nullopt;
  GroupSetupPlan plan;
  plan.Mix = view.Mix;
  SetupRun run{.svc = svc, .model = model, .mix = *mix, .plan = plan};
  std::set<std::string> taken, newBuses;
  std::vector<std::string> sources;
  bool handled = false, toFree = false;

  for (const SoundGroup& g : view.Groups) {
    if (g.Lever.Kind != "sends") continue;
    // The parts a group bus can carry; a group of buses alone moves by
    // their levels as it is, with nothing to set up.
    std::vector<const GroupPart*> through, own;
    for (const auto& p : g.Parts) {
      const assistant::Strip* s = model.StripAt(p.Path);
      if (!s) continue;
      (sendsToBus(*s) ? through : own).push_back(&p);
    }
    if (through.empty()) continue;
    handled = true;
    const std::string name = groupBusName(g.Key, *mix);
    FreeGroupBus bus = freeGroupBus(svc, model, g.Key, name, taken);
    if (!bus.Skipped.empty()) plan.Lines.push_back(fmt::format("{} skips {}", g.Label, patch::listWords(bus.Skipped)));
    if (bus.Path.empty()) {
      if (!toFree) {
        plan.ToFree = busesToFree(svc, model, view, taken);
        toFree = true;
      }
      plan.Blocked.push_back(fmt::format(
          "{} moves by its own levels into {}, so this is safe: nothing else changes. To give it a bus of its own, "
          "free one on the console (no name, nothing sent to it)",
          g.Label, view.MixLabel));
      continue;
    }
    std::vector<std::string> locked;
    for (const GroupPart* p : through) {
      if (!svc.LockedWhy(p->Path + "/").empty()) locked.push_back(p->Label);
    }
    if (!locked.empty()) {
      plan.Blocked.push_back(
          fmt::format("{}: {} locked, so it stays on its levels into {}", g.Label, patch::listWords(locked), view.MixLabel));
      continue;
    }
    taken.insert(bus.Path);
    newBuses.insert(bus.Path);
    const assistant::Strip& busStrip = *model.StripAt(bus.Path);
    run.prepare(busStrip, name, g);

    std::vector<std::pair<const assistant::Strip*, levels::RouteInto>> parts;
    std::vector<std::string> labels;
    for (const GroupPart* p : through) {
      const assistant::Strip* s = model.StripAt(p->Path);
      parts.emplace_back(s, levels::routeInto(model, s, view.Mix));
      labels.push_back(p->Label);
      std::set<std::string> visited;
      for (const auto& src : levels::sourcesOf(model, p->Path, visited)) sources.push_back(src);
    }
    for (const auto& [s, route] : parts) run.silentSend(*s, route, busStrip.Num);
    for (const auto& [s, route] : parts) run.crossover(*s, route, busStrip.Num);

    plan.Words.push_back(fmt::format("the {} on bus {} ({})", base::ToLower(g.Label), busStrip.Num, name));
    const bool one = labels.size() == 1;
    plan.Lines.push_back(fmt::format(
        "Bus {} becomes {}, at 0 dB into {} and nowhere else: {} go{} through it at the levels {} had there, and come "
        "out of {} directly. Every other mix keeps its own levels.",
        busStrip.Num, name, view.MixLabel, patch::listWords(labels), one ? "es" : "", one ? "it" : "they", view.MixLabel));
    if (!own.empty()) {
      std::vector<std::string> kept;
      for (const GroupPart* p : own) kept.push_back(p->Label);
      plan.Lines.push_back(fmt::format(
          "{} keep{} {} own level into {}: the console sends a bus only to the matrices, never to another bus, so {} "
          "moves by bus {} and {} together.",
          patch::listWords(kept), kept.size() == 1 ? "s" : "", kept.size() == 1 ? "its" : "their", view.MixLabel,
          base::ToLower(g.Label), busStrip.Num, patch::listWords(kept)));
    }
  }
  if (!handled) return std::nullopt;

  plan.Order = {
      "The bus first, while nothing is sent to it: named, at 0 dB, on, and into " + view.MixLabel + " alone.",
      "Each send to it next, all the way down (silent), from the same point in the channel and with the same pan as "
      "before.",
      fmt::format("Then each channel crosses over in {} small steps: its send comes up, then its direct route comes "
                  "down, the two always adding up to where it was (never more than 0.4 dB over, for a moment, and "
                  "never less). Then the direct route turns off.",
                  kCrossSteps)};
  plan.Note = "Nothing you can hear is muted along the way. Undo walks the same steps back.";
  if (plan.Changes.empty()) {
    plan.Token = PlanToken(plan.Changes);
    return plan;
  }

  const levels::KeptChanges kept = levels::sharedWithChanges(svc, shared, plan.Changes);
  const levels::LevelCheck check = levels::levelCheckBy(svc, shared, kept.After, newBuses);
  plan.Worst = check.Worst;
  plan.Checked = check.Compared;
  const levels::OutputKinds kinds = mixes::outputKinds(svc, model);  // for the verdicts and the rows
  plan.Mixes = levels::mixChecks(svc, model, view.Mix, check.WorstByMix, &kinds);
  std::stable_sort(sources.begin(), sources.end(),
                   [](const std::string& a, const std::string& b) { return levels::stripOrder(a) < levels::stripOrder(b); });
  std::vector<std::string> once;
  for (const auto& s : sources) {
    if (std::find(once.begin(), once.end(), s) == once.end()) once.push_back(s);
  }
  plan.Levels = levels::levelRows(svc, shared, kept.After, view.Mix, once, &kinds);

  if (check.Worst > kSetupLimit) {
    plan.Blocked.push_back(fmt::format("{} would change by {:.1f} dB, more than {:.1f} dB, so nothing was set up",
                                       check.Words, check.Worst, kSetupLimit));
    plan.Changes.clear();
    plan.Words.clear();
    plan.Lines.clear();
    plan.Check = fmt::format("Refused: {} would change by {:.1f} dB.", check.Words, check.Worst);
    plan.Token = PlanToken(plan.Changes);
    return plan;
  }
  plan.Check = fmt::format(
      "Checked {} levels (every channel at every mix): the most any moves is {:.1f} dB. The new group buses are the "
      "only mixes that hear anything new.",
      check.Compared, check.Worst);
  plan.Token = kept.Token;
  return plan;
}

GroupSetupDone SetupGroups(Service& svc, const assistant::Context& ctx, std::string_view mix, std::string_view token) {
  auto view = GroupsIn(svc, mix);
  if (!view) return {.Err = view.error()};
  if (!view->Setup) return {.Err = ErrGroupsHaveBuses};
  GroupSetupDone out{.Plan = std::move(view->Setup)};
  const GroupSetupPlan& plan = *out.Plan;
  if (plan.Changes.empty()) {
    out.Err = plan.Blocked.empty() ? ErrGroupsHaveBuses : base::NewError(plan.Blocked.front());
    return out;
  }
  if (token != plan.Token) {
    out.Err = ErrStale;
    return out;
  }
  for (const auto& c : plan.Changes) {
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) {
      out.Err = base::Errorf("locked: {}", why);
      return out;
    }
  }
  auto applied = svc.Apply(
      ctx,
      fmt::format("Volunteer mixes: {} (no level change, largest {:.1f} dB)", patch::listWords(plan.Words), plan.Worst),
      plan.Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  return out;
}

}  // namespace tovanel::stage::volunteer
