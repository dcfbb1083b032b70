#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/explain.h"
#include "internal/base/record_json.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

void to_json(base::Json& j, const MixCheck& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LevelChange& v) { base::ToJSON(j, v); }

namespace {

// A mix's display name on the model; the path itself when it has no strip.
std::string checkMixName(const assistant::Model& model, std::string_view path) {
  const assistant::Strip* s = model.StripAt(path);
  return s ? RoomName(*s) : std::string(path);
}

double levelOr(const std::map<std::string, double>& levels, const std::string& mix) {
  auto it = levels.find(mix);
  return it == levels.end() ? kSilentDB : it->second;
}

// The paths sorted by strip order, then as text.
void sortByStrip(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const int ka = stripOrder(a), kb = stripOrder(b);
    return ka != kb ? ka < kb : a < b;
  });
}

std::string countedLabel(std::string_view family, size_t n) {
  if (n == 1) return std::string(family) + " (1 mix)";
  return fmt::format("{} ({} mixes)", family, n);
}

}  // namespace

assistant::Model withChanges(const assistant::Model& model, const std::vector<assistant::SetRequest>& changes) {
  return ModelAfter(model, changes);
}

LevelCheck levelCheckBy(const assistant::Model& before, const assistant::Model& after,
                        const std::set<std::string>& skip) {
  LevelCheck out;
  for (const std::string& path : before.Order) {
    const assistant::Strip& s = before.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    const auto was = before.LevelsAt(s);
    std::map<std::string, double> now;
    if (const assistant::Strip* a = after.StripAt(path)) now = after.LevelsAt(*a);
    std::set<std::string> mixes;
    for (const auto& [mix, _] : was) mixes.insert(mix);
    for (const auto& [mix, _] : now) mixes.insert(mix);
    for (const std::string& mix : mixes) {
      if (skip.contains(mix)) continue;
      const double b = levelOr(was, mix), a = levelOr(now, mix);
      const double moved = std::fabs(a - b);
      double& worst = out.WorstByMix[mix];
      worst = std::max(worst, moved);
      ++out.Compared;
      if (moved > out.Worst) {
        out.Worst = moved;
        out.Words = fmt::format("{} in {} ({} \u2192 {})", s.Label, checkMixName(before, mix), fmtRoomDB(b),
                                fmtRoomDB(a));
      }
    }
  }
  for (auto& [_, worst] : out.WorstByMix) worst = tenth(worst);
  out.Worst = tenth(out.Worst);
  if (out.Worst == 0) out.Words.clear();
  return out;
}

std::vector<MixCheck> mixChecks(const Service& svc, const assistant::Model& before, std::string_view mix,
                                const std::map<std::string, double>& worst) {
  const auto [kinds, typer] = outputKinds(svc, before);
  std::set<std::string> monitors = svc.MonitorMixes(before);
  for (int n = 1; n <= 16; ++n) {
    const assistant::Strip* bus = before.StripAt(fmt::format("/bus/{}", n));
    if (!bus || bus->Name.empty()) continue;
    const std::string type = typer.Of(*bus).Type;
    if (type == "iem" || type == "wedge" || type == "headphones") monitors.insert(bus->Path);
  }

  std::vector<std::string> family, own, rest;
  for (const auto& [path, _] : worst) {
    if (path == mix) continue;
    auto kind = kinds.find(path);
    if (monitors.contains(path)) {
      family.push_back(path);
    } else if (kind != kinds.end() && (kind->second == "stream" || kind->second == "room" || kind->second == "house")) {
      own.push_back(path);
    } else {
      rest.push_back(path);
    }
  }
  sortByStrip(own);

  auto check = [&](std::string label, const std::vector<std::string>& paths) {
    double w = 0;
    for (const auto& p : paths) {
      auto it = worst.find(p);
      if (it != worst.end()) w = std::max(w, it->second);
    }
    return MixCheck{.Label = std::move(label),
                    .Worst = w,
                    .Words = w < 0.05 ? std::string("no change") : fmt::format("{:.1f} dB at most", w)};
  };
  std::vector<MixCheck> out;
  out.push_back(check(checkMixName(before, mix), {std::string(mix)}));
  if (!family.empty()) out.push_back(check(countedLabel("In-ears and wedges", family.size()), family));
  for (const auto& p : own) out.push_back(check(checkMixName(before, p), {p}));
  if (!rest.empty()) out.push_back(check(countedLabel("Every other mix", rest.size()), rest));
  return out;
}

std::vector<LevelChange> levelRows(const Service& svc, const assistant::Model& before, const assistant::Model& after,
                                   std::string_view mix, const std::vector<std::string>& channels) {
  const auto kinds = outputKinds(svc, before).first;
  std::vector<std::string> shown;
  for (const auto& [path, kind] : kinds) {
    if (path == mix) continue;
    if (kind == "stream" || kind == "room" || path.starts_with("/main/")) shown.push_back(path);
  }
  sortByStrip(shown);
  shown.insert(shown.begin(), std::string(mix));

  std::vector<LevelChange> out;
  for (const std::string& path : channels) {
    const assistant::Strip* b = before.StripAt(path);
    const assistant::Strip* a = after.StripAt(path);
    if (!b || !a) continue;
    const auto was = before.LevelsAt(*b);
    const auto now = after.LevelsAt(*a);
    for (const std::string& m : shown) {
      if (!was.contains(m) && !now.contains(m)) continue;
      const double lb = levelOr(was, m), la = levelOr(now, m);
      out.push_back(LevelChange{.What = b->Label + " in " + checkMixName(before, m),
                                .Before = fmtRoomDB(lb),
                                .After = fmtRoomDB(la),
                                .Delta = tenth(la - lb)});
    }
  }
  return out;
}

std::set<std::string> downstream(const assistant::Model& model, std::string_view path) {
  std::set<std::string> out{std::string(path)};
  // Depth first, each strip's main assigns before its sends, as the routes
  // are listed; the set stops every loop.
  std::function<void(const std::string&)> visit = [&](const std::string& at) {
    const assistant::Strip* s = model.StripAt(at);
    if (!s) return;
    for (const auto* routes : {&s->Mains, &s->Sends}) {
      for (const assistant::Route& r : *routes) {
        if (out.insert(r.To).second) visit(r.To);
      }
    }
  };
  visit(std::string(path));
  return out;
}

// ---- Mix levels and the monitor check ----

std::map<std::string, double> mixLevels(const assistant::Model& model, const assistant::Strip& strip) {
  std::map<std::string, double> out;
  for (const auto& [path, db] : model.LevelsAt(strip)) {
    if (path.starts_with("/mtx/")) out.emplace(path, db);
  }
  return out;
}

MonitorCheck monitorCheck(const assistant::Model& before, const assistant::Model& after,
                          const std::set<std::string>& mons, const std::vector<std::string>& sources) {
  std::vector<std::string> lines;
  for (const std::string& path : sources) {
    const assistant::Strip* b = before.StripAt(path);
    const assistant::Strip* a = after.StripAt(path);
    if (!b || !a) continue;
    const auto was = mixLevels(before, *b);
    const auto now = mixLevels(after, *a);
    for (const std::string& mix : mons) {
      const double change = tenth(levelOr(now, mix) - levelOr(was, mix));
      if (change == 0) continue;
      const assistant::Strip* m = before.StripAt(mix);
      lines.push_back(fmt::format("{} in {} {:+.1f} dB", b->Label, m ? m->Label : mix, change));
    }
  }
  std::sort(lines.begin(), lines.end());
  if (!lines.empty()) return {"Monitor mixes would change: " + fmt::format("{}", fmt::join(lines, ", ")), true};
  std::vector<std::string> labels;
  for (const std::string& mix : mons) {
    const assistant::Strip* m = before.StripAt(mix);
    labels.push_back(m ? m->Label : mix);
  }
  std::sort(labels.begin(), labels.end());
  if (labels.empty()) return {"Monitor mixes: none to check", false};
  return {fmt::format("Monitor mixes: no change, 0.0 dB (checked {})", fmt::join(labels, ", ")), false};
}

std::map<std::string, double> audible(const std::map<std::string, double>& levels) {
  std::map<std::string, double> out;
  for (const auto& [to, db] : levels) {
    if (db > kUnheardDB) out.emplace(to, db);
  }
  return out;
}

std::vector<LevelChange> channelLevels(const assistant::Model& before, const assistant::Model& after,
                                       std::string_view path) {
  const assistant::Strip* b = before.StripAt(path);
  const assistant::Strip* a = after.StripAt(path);
  if (!b || !a) return {};
  const auto was = audible(before.Explain(*b).CombinedDB);
  const auto now = audible(after.Explain(*a).CombinedDB);
  std::set<std::string> mains;
  for (const auto& [to, _] : was) mains.insert(to);
  for (const auto& [to, _] : now) mains.insert(to);
  std::vector<LevelChange> out;
  for (const std::string& to : mains) {
    const double lb = levelOr(was, to), la = levelOr(now, to);
    const double change = tenth(la - lb);
    if (change == 0 && b->Muted == a->Muted) continue;
    LevelChange c{.What = b->Label + " in " + to, .Before = fmtLevel(lb, b->Muted), .After = fmtLevel(la, a->Muted)};
    if (change != 0) c.Delta = change;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> vocals(const band::File* file) {
  std::vector<std::string> out;
  if (!file) return out;
  for (const auto& m : file->Musicians) {
    for (const auto& s : m.Sources) {
      if (s.Kind.starts_with("vocal") && s.Channel > 0) out.push_back(fmt::format("/ch/{}", s.Channel));
    }
  }
  return out;
}

// ---- The value planner ----

Planner newPlanner(const assistant::Model& model) { return Planner{.m = &model}; }

void Planner::set(const std::string& path, osc::Value value) {
  auto [it, added] = want.insert_or_assign(path, std::move(value));
  if (added) order.push_back(path);
}

void Planner::mute(const assistant::Strip& strip, bool on) { set(strip.Path + "/mute", on ? 1.0 : 0.0); }

assistant::Values Planner::values() const {
  assistant::Values out;
  out.Reserve(m->Values->size() + order.size());
  for (const auto& [path, v] : *m->Values) out.Set(path, v);
  for (const auto& path : order) {
    assistant::Value v = ModelValue(want.at(path));
    if (!std::holds_alternative<std::monostate>(v)) out.Set(path, std::move(v));
  }
  return out;
}

std::vector<assistant::SetRequest> Planner::requests() const {
  std::vector<assistant::SetRequest> out;
  for (const auto& path : order) {
    const osc::Value& v = want.at(path);
    if (!Same(*m->Values, path, v)) out.push_back({path, v});
  }
  return out;
}

}  // namespace tovanel::stage
