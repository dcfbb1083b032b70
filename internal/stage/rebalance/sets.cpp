/*
 * Finds the sets of strips that can be rebalanced, and the paths and shared bus that go with them.
 * RebalanceSets takes a model from the assistant plus the band file, gathers candidate paths for
 * vocals, band and buses, and passes each list through setsPresent; a list that leaves fewer than
 * two strips makes no set. levelPath and commonOf work apart from that flow, from their arguments
 * alone: one forms a level path, the other picks the bus or main that the given strips share.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/rebalance_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rebalance {

// nlohmann::json finds these by argument-dependent lookup, which wouldn't look inside the
// anonymous namespace below.
void to_json(base::Json& j, const SetMember& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const BalanceSet& v) { base::ToJSON(j, v); }

namespace {

bool setsSendsTo(const assistant::Strip& s, std::string_view to) {
  return std::any_of(s.Sends.begin(), s.Sends.end(), [&](const assistant::Route& r) { return r.To == to; });
}

// The paths that have a strip in the model, each once, in the given order.
std::vector<SetMember> setsPresent(const assistant::Model& model, const std::vector<std::string>& paths) {
  std::vector<SetMember> out;
  std::set<std::string> taken;
  for (const std::string& p : paths) {
    const assistant::Strip* s = model.StripAt(p);
    // A path is marked as taken only once its strip is found; a repeat keeps its first position.
    if (!s || !taken.insert(p).second) continue;
    out.push_back({.Path = p, .Label = s->Label});
  }
  return out;
}

}  // namespace

base::Error rebalanceNeeds(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return ErrRebalanceNeeds;
  return {};
}

// Repeats are kept here, since setsPresent drops them later. A source with channel 0 or less
// yields no path, and a null file yields an empty list.
std::vector<std::string> bandChannels(const band::File* file) {
  std::vector<std::string> out;
  if (!file) return out;
  auto add = [&](const std::vector<band::Source>& sources) {
    for (const band::Source& s : sources) {
      if (s.Channel > 0) out.push_back(fmt::format("/ch/{}", s.Channel));
    }
  };
  for (const band::Musician& m : file->Musicians) add(m.Sources);
  if (file->Playback) add(file->Playback->Sources);
  return out;
}

base::Result<std::vector<BalanceSet>> RebalanceSets(const Service& svc) {
  if (auto err = rebalanceNeeds(svc)) return std::unexpected(err);
  const assistant::Model model = svc.Assistant->Model();
  std::optional<band::File> file;
  // A band file that fails to load isn't an error: f stays null, and the named buses can still
  // form sets.
  if (auto loaded = svc.Load()) file = std::move(*loaded);
  const band::File* f = file ? &*file : nullptr;

  std::vector<BalanceSet> out;
  if (auto m = setsPresent(model, levels::vocals(f)); m.size() >= 2) {
    out.push_back({.Key = "vocals", .Label = "Vocals", .Members = std::move(m)});
  }
  if (auto m = setsPresent(model, bandChannels(f)); m.size() >= 2) {
    out.push_back({.Key = "band", .Label = "Band", .Members = std::move(m)});
  }
  std::set<std::string> groups;
  if (f && f->Mix) {
    for (const std::string& g : f->Mix->Groups) groups.insert(base::ToUpper(g));
  }
  for (int n = 1; n <= 16; ++n) {
    const std::string bus = fmt::format("/bus/{}", n);
    const assistant::Strip* b = model.StripAt(bus);
    if (!b || b->Name.empty()) continue;
    // With no groups listed, every named bus passes. Otherwise the name must match one regardless
    // of case, so vox.bgv admits VOX.BGV.
    if (!groups.empty() && !groups.contains(base::ToUpper(b->Name))) continue;
    std::vector<std::string> feeders;
    for (const std::string& p : model.Order) {
      const assistant::Strip* s = model.StripAt(p);
      if (s && (s->Kind == "ch" || s->Kind == "aux") && setsSendsTo(*s, bus)) feeders.push_back(p);
    }
    if (auto m = setsPresent(model, feeders); m.size() >= 2) {
      out.push_back({.Key = "bus:" + bus, .Label = b->Label, .Members = std::move(m)});
    }
  }
  return out;
}

base::Result<std::string> levelPath(std::string_view member, std::string_view mix) {
  if (mix.empty()) return fmt::format("{}/fdr", member);
  // The range check also turns away numbers the console paths don't cover here: /mtx/8 gives
  // send/MX8, /mtx/9 falls through to the error.
  if (int n = levels::numberAfter(mix, "/mtx/"); n >= 1 && n <= 8) return fmt::format("{}/send/MX{}/lvl", member, n);
  if (int n = levels::numberAfter(mix, "/bus/"); n >= 1 && n <= 16) return fmt::format("{}/send/{}/lvl", member, n);
  return std::unexpected(base::Errorf("{} isn't a monitor mix (a matrix or a bus)", mix));
}

// Returns null when a member has no strip, when members is empty, or when neither a bus nor a
// single main is shared.
const assistant::Strip* commonOf(const assistant::Model& model, const std::vector<std::string>& members) {
  std::vector<const assistant::Strip*> strips;
  for (const std::string& p : members) {
    const assistant::Strip* s = model.StripAt(p);
    if (!s) return nullptr;
    strips.push_back(s);
  }
  const assistant::Strip* best = nullptr;
  size_t fewest = 0;
  for (int n = 1; n <= 16; ++n) {
    const std::string bus = fmt::format("/bus/{}", n);
    const assistant::Strip* b = model.StripAt(bus);
    if (!b || strips.empty()) continue;
    if (!std::all_of(strips.begin(), strips.end(), [&](const assistant::Strip* s) { return setsSendsTo(*s, bus); })) {
      continue;
    }
    const size_t fed = model.Feeders(bus).size();
    // The strict comparison lets the lower bus win a tie: with buses 2 and 5 both fed by 3 strips,
    // bus 2 stays.
    if (!best || fed < fewest) {
      best = b;
      fewest = fed;
    }
  }
  if (best) return best;
  std::string main;
  for (const assistant::Strip* s : strips) {
    // A strip on two mains has no single main to stand for it, so it rules out the fallback for
    // the whole group.
    if (s->Mains.size() != 1) return nullptr;
    if (!main.empty() && s->Mains[0].To != main) return nullptr;
    main = s->Mains[0].To;
  }
  return main.empty() ? nullptr : model.StripAt(main);
}

}  // namespace tovanel::stage::rebalance
