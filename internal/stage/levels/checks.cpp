#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/explain.h"
#include "internal/base/record_json.h"
#include "internal/base/sync.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {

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

namespace {

// LevelsAt of a model's inputs (channels and auxes), by strip path.
using InputLevels = std::map<std::string, std::map<std::string, double>, std::less<>>;

InputLevels inputLevels(const assistant::Model& model) {
  InputLevels out;
  for (const std::string& path : model.Order) {
    const assistant::Strip* s = model.StripAt(path);
    if (s && (s->Kind == "ch" || s->Kind == "aux")) out.emplace(path, model.LevelsAt(*s));
  }
  return out;
}

// What a service keeps (its State) for models held elsewhere: the model
// after a change list and the inputs' levels on a model. Entries are found
// by the model's address while it is alive (a weak pointer that still locks
// to it), so a model freed and another made at its address never meets the
// old entry. The lock is held only to look up and to store; the work is
// done outside it, so two callers at once may both do it, and both answers
// are the same.
class KeptLevels {
 public:
  KeptChanges after(const std::shared_ptr<const assistant::Model>& before,
                    const std::vector<assistant::SetRequest>& changes) {
    {
      base::MutexLock lock(mu_);
      for (const After& a : afters_) {
        if (holds(a.before, before.get()) && sameChanges(a.changes, changes)) return a.kept;
      }
    }
    KeptChanges made{.After = std::make_shared<const assistant::Model>(ModelAfter(*before, changes)),
                     .Token = PlanToken(changes)};
    if (!owned(before)) return made;
    base::MutexLock lock(mu_);
    std::erase_if(afters_, [](const After& a) { return a.before.expired(); });
    if (afters_.size() >= kAfters) afters_.erase(afters_.begin());
    afters_.push_back({before, changes, made});
    return made;
  }

  std::shared_ptr<const InputLevels> levels(const std::shared_ptr<const assistant::Model>& model) {
    {
      base::MutexLock lock(mu_);
      for (const Levels& l : levels_) {
        if (holds(l.model, model.get())) return l.levels;
      }
    }
    auto made = std::make_shared<const InputLevels>(inputLevels(*model));
    if (!owned(model)) return made;
    base::MutexLock lock(mu_);
    std::erase_if(levels_, [](const Levels& l) { return l.model.expired(); });
    if (levels_.size() >= kLevels) levels_.erase(levels_.begin());
    levels_.push_back({model, made});
    return made;
  }

 private:
  // A console model is some megabytes: a few views' worth are kept.
  static constexpr size_t kAfters = 4;
  static constexpr size_t kLevels = 8;

  struct After {
    std::weak_ptr<const assistant::Model> before;
    std::vector<assistant::SetRequest> changes;
    KeptChanges kept;
  };
  struct Levels {
    std::weak_ptr<const assistant::Model> model;
    std::shared_ptr<const InputLevels> levels;
  };

  static bool owned(const std::shared_ptr<const assistant::Model>& p) { return p.use_count() > 0; }
  static bool holds(const std::weak_ptr<const assistant::Model>& w, const assistant::Model* p) {
    const auto held = w.lock();
    return held && held.get() == p;
  }
  static bool sameChanges(const std::vector<assistant::SetRequest>& a, const std::vector<assistant::SetRequest>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.Path == y.Path && x.Value == y.Value;
    });
  }

  base::Mutex mu_;
  std::vector<After> afters_ GUARDED_BY(mu_);
  std::vector<Levels> levels_ GUARDED_BY(mu_);
};

KeptLevels& keptLevels(const Service& svc) { return svc.State<KeptLevels>(); }

const std::map<std::string, double>& levelsIn(const InputLevels& levels, const std::string& path) {
  static const std::map<std::string, double> none;
  auto it = levels.find(path);
  return it == levels.end() ? none : it->second;
}

LevelCheck checkLevels(const assistant::Model& before, const InputLevels& was, const InputLevels& now,
                       const std::set<std::string>& skip) {
  LevelCheck out;
  for (const std::string& path : before.Order) {
    const assistant::Strip& s = before.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    const auto& b = levelsIn(was, path);
    const auto& a = levelsIn(now, path);
    std::set<std::string> mixes;
    for (const auto& [mix, _] : b) mixes.insert(mix);
    for (const auto& [mix, _] : a) mixes.insert(mix);
    for (const std::string& mix : mixes) {
      if (skip.contains(mix)) continue;
      const double lb = levelOr(b, mix), la = levelOr(a, mix);
      const double moved = std::fabs(la - lb);
      double& worst = out.WorstByMix[mix];
      worst = std::max(worst, moved);
      ++out.Compared;
      if (moved > out.Worst) {
        out.Worst = moved;
        out.Words = fmt::format("{} in {} ({} \u2192 {})", s.Label, checkMixName(before, mix), fmtRoomDB(lb),
                                fmtRoomDB(la));
      }
    }
  }
  for (auto& [_, worst] : out.WorstByMix) worst = tenth(worst);
  out.Worst = tenth(out.Worst);
  if (out.Worst == 0) out.Words.clear();
  return out;
}

// The strip's levels from the kept ones when it is an input, else worked out.
std::map<std::string, double> stripLevels(const assistant::Model& model, const InputLevels* kept,
                                          const assistant::Strip& s) {
  if (kept) {
    if (auto it = kept->find(s.Path); it != kept->end()) return it->second;
  }
  return model.LevelsAt(s);
}

std::vector<LevelChange> rowsOf(const Service& svc, const assistant::Model& before, const assistant::Model& after,
                                const InputLevels* keptBefore, const InputLevels* keptAfter, std::string_view mix,
                                const std::vector<std::string>& channels, const OutputKinds* given) {
  std::optional<OutputKinds> read;
  if (!given) read = mixes::outputKinds(svc, before);
  const auto& kinds = (given ? *given : *read).first;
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
    const auto was = stripLevels(before, keptBefore, *b);
    const auto now = stripLevels(after, keptAfter, *a);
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

}  // namespace

LevelCheck levelCheckBy(const assistant::Model& before, const assistant::Model& after,
                        const std::set<std::string>& skip) {
  return checkLevels(before, inputLevels(before), inputLevels(after), skip);
}

KeptChanges sharedWithChanges(const Service& svc, const std::shared_ptr<const assistant::Model>& model,
                              const std::vector<assistant::SetRequest>& changes) {
  return keptLevels(svc).after(model, changes);
}

LevelCheck levelCheckBy(const Service& svc, const std::shared_ptr<const assistant::Model>& before,
                        const std::shared_ptr<const assistant::Model>& after, const std::set<std::string>& skip) {
  KeptLevels& kept = keptLevels(svc);
  const auto was = kept.levels(before);
  const auto now = kept.levels(after);
  return checkLevels(*before, *was, *now, skip);
}

std::vector<MixCheck> mixChecks(const Service& svc, const assistant::Model& before, std::string_view mix,
                                const std::map<std::string, double>& worst, const OutputKinds* given) {
  std::optional<OutputKinds> read;
  if (!given) read = mixes::outputKinds(svc, before);
  const auto& [kinds, typer] = given ? *given : *read;
  std::set<std::string> monitors = mixes::MonitorMixes(svc, before);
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
  return rowsOf(svc, before, after, nullptr, nullptr, mix, channels, nullptr);
}

std::vector<LevelChange> levelRows(const Service& svc, const std::shared_ptr<const assistant::Model>& before,
                                   const std::shared_ptr<const assistant::Model>& after, std::string_view mix,
                                   const std::vector<std::string>& channels, const OutputKinds* kinds) {
  KeptLevels& kept = keptLevels(svc);
  const auto was = kept.levels(before);
  const auto now = kept.levels(after);
  return rowsOf(svc, *before, *after, was.get(), now.get(), mix, channels, kinds);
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

namespace {

// A signal path holds at most this many strips, the first included.
constexpr size_t kMixPathStrips = 13;
// Buses may send to one another, and the paths through them grow with the
// power of the buses: the walk stops after this many strips, as the
// console's own route analysis does, so a plan always answers.
constexpr size_t kMixWalkSteps = 20000;

// One way into a matrix: the level it lands at, and the level it lands at
// with every fader on the way that is all the way down taken as open.
struct MixArrival {
  double Level = 0;
  double Open = 0;
};

// Follows the strip's sends and main assigns, noting every level that lands
// on a matrix. Mutes play no part: a monitor mix hears a muted strip again
// the moment it opens. Nor does a fader all the way down, the console's
// other way to silence a strip: a main pulled down between sets feeds its
// matrices again the moment it comes up, with what was moved meanwhile.
void walkMixes(const assistant::Model& model, std::string_view at, MixArrival level, std::vector<std::string>& path,
               std::map<std::string, std::vector<MixArrival>>& noted, size_t& steps) {
  const assistant::Strip* s = model.StripAt(at);
  if (!s || std::find(path.begin(), path.end(), s->Path) != path.end()) return;
  if (path.size() >= kMixPathStrips || steps >= kMixWalkSteps) return;
  ++steps;
  path.push_back(s->Path);
  const double open = s->Fader <= kSilentDB ? 0 : s->Fader;
  for (const assistant::Route& r : s->Sends) {
    const bool pre = r.Mode == "PRE" || r.Mode == "PFL";
    const MixArrival l{.Level = level.Level + r.Level + (pre ? 0 : s->Fader),
                       .Open = level.Open + r.Level + (pre ? 0 : open)};
    if (r.To.starts_with("/mtx/")) {
      noted[r.To].push_back(l);
    } else {
      walkMixes(model, r.To, l, path, noted, steps);
    }
  }
  for (const assistant::Route& r : s->Mains) {
    walkMixes(model, r.To, {.Level = level.Level + s->Fader + r.Level, .Open = level.Open + open + r.Level}, path,
              noted, steps);
  }
  path.pop_back();
}

// The amplitudes of the levels added, in dB.
double addedDB(const std::vector<double>& levels) {
  double sum = 0;
  for (double l : levels) sum += std::pow(10.0, l / 20);
  return sum <= 0 ? kSilentDB : 20 * std::log10(sum);
}

}  // namespace

std::map<std::string, double> mixLevels(const assistant::Model& model, const assistant::Strip& strip) {
  std::vector<std::string> path;
  std::map<std::string, std::vector<MixArrival>> noted;
  size_t steps = 0;
  walkMixes(model, strip.Path, {}, path, noted, steps);
  std::map<std::string, double> out;
  for (const auto& [mix, arrivals] : noted) {
    std::vector<double> levels, open;
    for (const MixArrival& a : arrivals) {
      levels.push_back(a.Level);
      open.push_back(a.Open);
    }
    if (addedDB(open) > kUnheardDB) out.emplace(mix, tenth(addedDB(levels)));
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
      const assistant::Strip* m = before.StripAt(mix);
      const std::string& name = m ? m->Label : mix;
      // A route beneath a fader all the way down lands at or below the
      // floor, the level a mix not fed at all reads: it is said as the
      // route it is and the silence the musician hears, as the mix takes
      // it up the moment that fader does.
      const bool fed = now.contains(mix), wasFed = was.contains(mix);
      if (fed != wasFed && levelOr(fed ? now : was, mix) <= kSilentDB) {
        lines.push_back(fmt::format("{} in {}: route {}, heard {} while a fader on the way is down", b->Label, name,
                                    fed ? "added" : "taken out", fmtRoomDB(kSilentDB)));
        continue;
      }
      const double change = tenth(levelOr(now, mix) - levelOr(was, mix));
      if (change == 0) continue;
      lines.push_back(fmt::format("{} in {} {:+.1f} dB", b->Label, name, change));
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
  ++sets;
  auto [it, added] = want.insert_or_assign(path, std::move(value));
  if (added) order.push_back(path);
}

void Planner::mute(const assistant::Strip& strip, bool on) { set(strip.Path + "/mute", on ? 1.0 : 0.0); }

assistant::Values Planner::values() const {
  assistant::Values out = assistant::Values::Over(m->Values);
  for (const auto& path : order) {
    assistant::Value v = ModelValue(want.at(path));
    if (!std::holds_alternative<std::monostate>(v)) out.Set(path, std::move(v));
  }
  return out;
}

assistant::Model Planner::model() const {
  return assistant::Rebuild(*m, std::make_shared<const assistant::Values>(values()), order);
}

assistant::Model Planner::modelFrom(const assistant::Model& last) const {
  if (!last.Values) return model();
  assistant::Values values = assistant::Values::Over(last.Values);
  std::vector<std::string> changed;
  for (const auto& [path, value] : want) {
    assistant::Value v = ModelValue(value);
    const assistant::Value* was = last.Values->Find(path);
    if (std::holds_alternative<std::monostate>(v)) {
      // Left at the console's own value, as values() leaves it; one the
      // console doesn't hold can't be taken back out of last's.
      const assistant::Value* own = m->Values->Find(path);
      if (!own) {
        if (!was) continue;
        return model();
      }
      v = *own;
    }
    if (was && *was == v) continue;
    values.Set(path, std::move(v));
    changed.push_back(path);
  }
  if (changed.empty()) return last;
  return assistant::Rebuild(last, std::make_shared<const assistant::Values>(std::move(values)), changed);
}

std::vector<assistant::SetRequest> Planner::requests() const {
  std::vector<assistant::SetRequest> out;
  for (const auto& path : order) {
    const osc::Value& v = want.at(path);
    if (!Same(*m->Values, path, v)) out.push_back({path, v});
  }
  return out;
}

}  // namespace tovanel::stage::levels
